// The server address parser on arbitrary text: an address that parses,
// written back from its parts, parses to the same parts, and its WebSocket
// address is formed without failing.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "netclient/http/endpoint.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  const auto e = http::Endpoint::parse(url);
  if (!e) {
    if (e.error().empty()) abort();
    return 0;
  }
  (void)e->ws_url("/p/r?sessionId=s");
  const std::string again = fmt::format("{}://{}:{}{}", e->tls ? "https" : "http", e->host, e->port, e->prefix);
  const auto f = http::Endpoint::parse(again);
  if (!f || f->host != e->host || f->port != e->port || f->prefix != e->prefix || f->tls != e->tls) abort();
  return 0;
}
