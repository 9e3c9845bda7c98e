// What the binding layer does when the engine cannot make what the library
// asked of it. The engine is built without exceptions: a buffer it cannot
// allocate is an error it answers while keeping what it had (a packed
// array's or an Array's resize answers ERR_OUT_OF_MEMORY and leaves the
// array as it was; a String is made empty), or an object it does not make.
// The binding layer checks each of these answers and throws
// AllocationFailure before anything is written through the engine's
// pointers. A method's call entry reports its text as the method's own error
// ("ZelkWorld.height_grid: out of memory making a PackedFloat32Array of
// 16785409 elements") and fails the call, releasing the object.
//
// It is a std::bad_alloc, so code that copes with exhausted memory copes
// with the engine's too.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

namespace engine {

// The engine's answer to an allocation it could not serve.
inline constexpr int64_t kErrOutOfMemory = 6;

class AllocationFailure : public std::bad_alloc {
 public:
  explicit AllocationFailure(const std::string& text) : text_(text) {}
  const char* what() const noexcept override { return text_.what(); }

 private:
  std::runtime_error text_;  // its copies share the text and never throw
};

// A failure the method itself reports as its call's error, as a game
// condition rather than a fault of the library: a worker thread the system
// refused ("failed to spawn thread: Resource temporarily unavailable"). The
// call entry prints "Class.method: " and the text, and fails the call.
class CallFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws the AllocationFailure for `made` ("a PackedFloat32Array of 16785409
// elements") that the engine answered `answer` to: "out of memory making "
// and `made` for ERR_OUT_OF_MEMORY, else "the engine could not make " and
// `made`, with the engine's error code (none when its call itself failed,
// answer -1).
[[noreturn]] void not_made(const std::string& made, int64_t answer);

}  // namespace engine
