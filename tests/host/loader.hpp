// The loaded library, as far as other parts of the host need it.
#pragma once

namespace host::detail {

// p is the token of the library being loaded or loaded.
bool known_library(const void* p);

}  // namespace host::detail
