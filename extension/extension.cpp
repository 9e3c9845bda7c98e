#include "extension/extension.hpp"

namespace extension {

bool library_init(engine::GetProcAddress get_proc_address, engine::LibraryHandle library,
                  engine::InitRecord* record) {
  static ZelkExtension extension;
  return engine::binding_init(get_proc_address, library, record, extension);
}

}  // namespace extension
