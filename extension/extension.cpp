#include "extension/extension.hpp"

#include "common/thread.hpp"

namespace extension {

void ZelkExtension::on_level_deinit(engine::InitLevel level) {
  // Jobs and sessions may still be running, some for objects that will
  // never be freed; none may outlive the library's code.
  if (level == engine::InitLevel::Scene) common::end_threads();
}

bool library_init(engine::GetProcAddress get_proc_address, engine::LibraryHandle library,
                  engine::InitRecord* record) {
  static ZelkExtension extension;
  return engine::binding_init(get_proc_address, library, record, extension);
}

}  // namespace extension
