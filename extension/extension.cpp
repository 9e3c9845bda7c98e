#include "extension/extension.hpp"

#include "common/thread.hpp"
#include "netclient/http/lookup.hpp"

namespace extension {

void ZelkExtension::on_level_deinit(engine::InitLevel level) {
  // Jobs and sessions may still be running, some for objects that will
  // never be freed; none may outlive the library's code.
  if (level != engine::InitLevel::Scene) return;
  common::end_threads();
  // Name lookups cannot be interrupted: those the sessions just gave up get
  // a moment to return (a name from the hosts file takes microseconds); one
  // still waiting for a DNS server that does not answer keeps the library
  // loaded, as it returns into the library's code whenever it ends.
  constexpr std::chrono::milliseconds kLookupGrace{50};
  http::end_lookups(kLookupGrace);
}

bool library_init(engine::GetProcAddress get_proc_address, engine::LibraryHandle library,
                  engine::InitRecord* record) {
  static ZelkExtension extension;
  return engine::binding_init(get_proc_address, library, record, extension);
}

}  // namespace extension
