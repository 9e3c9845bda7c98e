// The engine's outputs for the library's messages: its error output for call
// errors, caught faults and binding errors, its warning output, and its print
// for plain messages. Before the engine's functions are known (or after the
// library left the engine) the lines go to standard error and output.
//
// Every error and warning names where it arose: the file and line of the code
// that printed it (paths relative to the project: the build maps its own
// folders away) and, as the engine's "function", the engine method being
// called when there is one ("ZelkWorld.height_grid"), else the printing
// function's own name.
#pragma once

#include <source_location>
#include <string_view>

namespace engine {

// Any thread: the engine's error and warning outputs are thread-safe. Never
// throw: they are what catch blocks at the engine boundary call.
void print_error(std::string_view message,
                 std::source_location where = std::source_location::current()) noexcept;
void print_warning(std::string_view message,
                   std::source_location where = std::source_location::current()) noexcept;
// The same with the function named by the caller (null: as above).
void print_error_in(const char* function, std::string_view message,
                    std::source_location where = std::source_location::current()) noexcept;

// While alive, errors and warnings printed on this thread name `method` (a
// text such as "ZelkWorld.height_grid" that outlives the scope) as their
// function. Scopes nest; the call entries open one per call.
class MethodScope {
 public:
  explicit MethodScope(const char* method) noexcept;
  ~MethodScope();
  MethodScope(const MethodScope&) = delete;
  MethodScope& operator=(const MethodScope&) = delete;

 private:
  const char* previous_;
};

// A plain message through the engine's print. Printing needs engine values,
// so on the main thread only; from another thread the line goes to the
// engine's warning output instead. Lines printed before the engine's main
// loop started are printed when it starts.
void print_line(std::string_view message);

namespace detail {
// The main loop started: print the lines that waited for it.
void flush_deferred_lines();
}  // namespace detail

}  // namespace engine
