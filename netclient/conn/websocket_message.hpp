// A WebSocket data message put together from the payloads of its frames in
// one contiguous buffer whose growth never holds its reader for long.
//
// The head of each frame announces its length, so the buffer is given room
// for the whole frame before its bytes come (pages are touched only as they
// arrive): a message of one frame is never moved. A fragmented message can
// outgrow its buffer, and a vector that grows copies everything it holds in
// one go: for a message of tens of megabytes, tens of milliseconds in the
// middle of a read that must end within 2 ms. Here a larger buffer is taken
// instead, what the old one holds moves over behind the bytes that keep
// arriving, a few bytes with every byte appended (kMovePerByte), and what is
// left once the last fragment is in moves in steps of at most kSlice: no call
// moves more than a slice or a few times the bytes it brings. The new buffer
// is at most twice what it holds when the old one is left (as a vector grown
// by doubling would be), and the old one's pages are given back to the system
// as its bytes move out, so that it takes no more memory than what still
// waits in it and freeing it at the end costs next to nothing.
//
// One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace ws {

class MessageBuffer {
 public:
  // The most bytes one `settle` moves.
  static constexpr std::size_t kSlice = std::size_t{256} << 10;
  // A buffer that holds no more than this is moved at once when it grows.
  static constexpr std::size_t kMoveAtOnce = std::size_t{64} << 10;
  // Each byte appended while others wait behind moves this many of them
  // into place: what waited (the old buffer's s bytes) has all moved after
  // s / 2 more have come, before the new buffer (at least 2 s) could fill;
  // the bytes that came meanwhile move once more, so growing moves about
  // one and a half times what the buffer held at each step.
  static constexpr std::size_t kMovePerByte = 3;
  // Bytes owed by appends move once this many are owed (or at `settle`).
  static constexpr std::size_t kMoveUnit = std::size_t{16} << 10;

  // Room is reserved ahead of the bytes up to `most_reserved` in all (the
  // message limit); past it the buffer grows as a vector does.
  explicit MessageBuffer(std::size_t most_reserved) noexcept : most_reserved_(most_reserved) {}

  // A frame of `length` more bytes of the message begins: room for them,
  // and when the buffer has to grow, at least as much again as it holds.
  void expect(std::size_t length);
  // The next bytes of the message.
  void append(std::span<const uint8_t> bytes);
  // Moves up to kSlice of the bytes waiting behind into place; true once
  // none wait.
  bool settle();
  bool settled() const noexcept { return behind_.empty(); }

  // The message's bytes so far, in place or waiting.
  std::size_t size() const noexcept { return size_; }
  // The whole message in place; only once settled.
  std::span<const uint8_t> placed() const noexcept { return placed_; }
  // The whole message (whatever still waits is moved first), leaving the
  // buffer empty.
  std::vector<uint8_t> take();
  // Empties the buffer and lets its memory go.
  void clear() noexcept;

  // Bytes moved from one place of the buffer to another since it was made
  // (not the appends): what growing has cost.
  uint64_t moved() const noexcept { return moved_; }

 private:
  struct Behind {
    std::vector<uint8_t> bytes;
    std::size_t at = 0;          // those before have moved
    std::size_t given_back = 0;  // the pages before it are given back
  };
  void move_behind(std::size_t most);

  std::size_t most_reserved_;
  // The first bytes of the message, in place; the others wait behind, in
  // order, to be appended to it.
  std::vector<uint8_t> placed_;
  std::deque<Behind> behind_;
  std::size_t size_ = 0;
  std::size_t owed_ = 0;
  uint64_t moved_ = 0;
};

}  // namespace ws
