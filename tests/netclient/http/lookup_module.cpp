// A small shared library holding the name lookup, loaded and closed by
// http_lookup_child as the engine loads and closes the game's library: its
// lookup threads must never run its code once it is unmapped.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

#include "netclient/http/endpoint.hpp"
#include "netclient/http/lookup.hpp"
#include "netclient/http/stream.hpp"

// Connects to `url` within `timeout_ms`; 1 when connected, else 0 with the
// error in `error`.
extern "C" __attribute__((visibility("default"))) int zelk_lookup_module_connect(const char* url, int timeout_ms,
                                                                                 char* error, std::size_t size) {
  const auto endpoint = http::Endpoint::parse(url);
  if (!endpoint) {
    std::snprintf(error, size, "%s", endpoint.error().c_str());
    return 0;
  }
  const auto s = http::Stream::connect(*endpoint, std::chrono::milliseconds(timeout_ms));
  std::snprintf(error, size, "%s", s ? "" : s.error().c_str());
  return s ? 1 : 0;
}

// What the library's end does with the lookups; how many still run.
extern "C" __attribute__((visibility("default"))) std::size_t zelk_lookup_module_end(int grace_ms) {
  return http::end_lookups(std::chrono::milliseconds(grace_ms));
}
