// The MessagePack reader on arbitrary bytes; whatever it reads, the packer
// writes back into bytes that read again.
#include <cstdint>
#include <cstdlib>

#include "netclient/msgpack.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wire::Unpacker u(std::span<const uint8_t>(data, size));
  auto v = u.read(0);
  if (u.pos > size) abort();
  if (!v) {
    if (u.pos != 0 && v.error() != "msgpack: unsupported 0xc1" && v.error().rfind("msgpack: unsupported", 0) != 0) abort();
    return 0;
  }
  wire::Bytes out;
  wire::pack(out, *v);
  wire::Unpacker again(out);
  auto w = again.read(0);
  if (!w || again.pos != out.size()) abort();
  return 0;
}
