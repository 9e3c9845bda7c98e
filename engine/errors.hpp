// The engine's outputs for the library's messages: its error output for call
// errors, caught faults and binding errors, its warning output, and its print
// for plain messages. Before the engine's functions are known (or after the
// library left the engine) the lines go to standard error and output.
#pragma once

#include <string_view>

namespace engine {

// Any thread: the engine's error and warning outputs are thread-safe.
void print_error(std::string_view message);
void print_warning(std::string_view message);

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
