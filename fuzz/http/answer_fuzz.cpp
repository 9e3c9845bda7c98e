// The HTTP answer reader and the chunk decoder on arbitrary bytes: any
// result or error is fine, but a decoded body is never longer than what it
// was decoded from, and a body cut at its Content-Length is exactly that
// long.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "netclient/http/request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)http::read_answer(bytes);
  if (const auto body = http::dechunk(bytes); body && body->size() > size) abort();
  // The head alone, as the request reads it to find where the answer ends.
  const std::string_view head = bytes.substr(0, bytes.find("\r\n\r\n"));
  std::string lower(head);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // A chunked answer ends at its last chunk, whatever its length says.
  const bool chunked = lower.find("transfer-encoding") != std::string::npos;
  const auto length = http::content_length(head);
  if (!chunked && length && *length) {
    const std::size_t end = bytes.find("\r\n\r\n");
    if (end != std::string_view::npos && end + 4 + **length <= size) {
      // The whole answer is there: it reads (or fails on its status line
      // or JSON) without looking past the length.
      const std::string_view whole = bytes.substr(0, end + 4 + static_cast<std::size_t>(**length));
      const auto a = http::read_answer(bytes);
      const auto b = http::read_answer(whole);
      if (a.has_value() != b.has_value()) abort();
      if (a && (a->status != b->status || !(a->reply == b->reply))) abort();
    }
  }
  return 0;
}
