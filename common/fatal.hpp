// Unrecoverable errors: print the message and abort the process. Only for
// the few failures that are fatal by contract (a game data document that does
// not fit its records, an unknown document name, ...).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace common {

// Prints "fatal: " + message to standard error and aborts. Never returns.
// When a hook is installed (tests only) it is called first; a hook may throw
// to hand control back to the test, otherwise the process aborts.
[[noreturn]] void fatal(std::string_view message);

using FatalHook = std::function<void(const std::string& message)>;

// Installs a hook observed by `fatal` (tests only; not thread-safe against
// concurrent fatal calls while being replaced). Returns the previous hook.
FatalHook set_fatal_hook(FatalHook hook);

}  // namespace common
