// The MessagePack reader on arbitrary bytes; whatever it reads, the packer
// writes back into bytes that read again. Measuring the bytes agrees with
// reading them: the same failure with the same text, the same length, a
// text length never short of the text written, and for the values it calls
// simple the text written straight from the bytes is the value's text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "json/value.hpp"
#include "netclient/msgpack.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const auto m = wire::measure(bytes);
  // Values far larger decoded than their bytes are measured, not read (a
  // few kilobytes of empty maps read as megabytes, which would slow the
  // search to a crawl); the text still comes straight from the bytes.
  if (m && m->tree > (uint64_t{1} << 20)) {
    if (wire::decode(bytes, m->tree - 1)) abort();
    std::string direct;
    if (m->simple && (!wire::write_json(bytes, direct) || direct.size() > m->text)) abort();
    return 0;
  }
  wire::Unpacker u(bytes);
  auto v = u.read(0);
  if (u.pos > size) abort();
  if (m.has_value() != v.has_value()) abort();
  if (!v) {
    if (m.error() != v.error()) abort();
    if (u.pos != 0 && v.error() != "msgpack: unsupported 0xc1" && v.error().rfind("msgpack: unsupported", 0) != 0) abort();
    return 0;
  }
  if (m->size != u.pos) abort();
  const std::string text = json::write(*v);
  if (m->text < text.size()) abort();
  if (m->simple) {
    std::string direct;
    if (!wire::write_json(bytes, direct) || direct != text) abort();
  }
  auto packed = wire::Packed::copy(bytes);
  if (!packed || packed->json_text() != text || !(packed->decode() == *v)) abort();

  wire::Bytes out;
  wire::pack(out, *v);
  wire::Unpacker again(out);
  auto w = again.read(0);
  if (!w || again.pos != out.size()) abort();
  return 0;
}
