#include "netclient/conn/websocket_message.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace ws {

namespace {

// A buffer left behind is let go of a part at a time once it holds this
// much, in parts of at least kLetGoPart.
constexpr std::size_t kLetGoAbove = std::size_t{1} << 20;
constexpr std::size_t kLetGoPart = std::size_t{256} << 10;

// Gives the pages wholly inside [begin, end) back to the system: their bytes
// are not read again, and the buffer that holds them is freed later.
// Freeing a buffer of tens of megabytes whose pages are all in memory takes
// milliseconds (5 ms for 32 MiB on a virtual machine), which would land in
// a single read; given back as the bytes move out, it costs a little with
// each move. Pages given back read as zeros if touched again (the allocator
// may write into them when the buffer is freed).
void give_back(const uint8_t* begin, const uint8_t* end) noexcept {
#if defined(__APPLE__)
  constexpr int kAdvice = MADV_FREE;
#else
  constexpr int kAdvice = MADV_DONTNEED;
#endif
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  if (page == 0 || (page & (page - 1)) != 0) return;
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
  const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(end) & ~(page - 1);
  if (from < to) (void)::madvise(reinterpret_cast<void*>(from), to - from, kAdvice);
}

}  // namespace

void MessageBuffer::expect(std::size_t length) {
  if (length > most_reserved_ - std::min(size_, most_reserved_)) return;
  const std::size_t want = size_ + length;
  if (want <= placed_.capacity()) return;
  const std::size_t room = std::max(want, std::min(2 * std::max(placed_.capacity(), size_), most_reserved_));
  if (behind_.empty() && placed_.size() <= kMoveAtOnce) {
    moved_ += placed_.size();
    placed_.reserve(room);
    return;
  }
  // What is in place now comes first, before anything already waiting.
  std::vector<uint8_t> fresh;
  fresh.reserve(room);
  behind_.push_front(Behind{std::exchange(placed_, std::move(fresh)), 0});
}

void MessageBuffer::append(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  size_ += bytes.size();
  if (behind_.empty()) {
    placed_.insert(placed_.end(), bytes.begin(), bytes.end());
    return;
  }
  // Behind the others: into the room the last one waiting has left (the
  // old buffer's, at first), the rest into a piece of its own.
  std::vector<uint8_t>& last = behind_.back().bytes;
  const std::size_t n = std::min(bytes.size(), last.capacity() - last.size());
  last.insert(last.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  if (n < bytes.size()) {
    std::vector<uint8_t> piece;
    piece.reserve(std::max(bytes.size() - n, kMoveAtOnce));
    piece.assign(bytes.begin() + static_cast<std::ptrdiff_t>(n), bytes.end());
    behind_.push_back(Behind{std::move(piece), 0});
  }
  owed_ += kMovePerByte * bytes.size();
  if (owed_ >= kMoveUnit) move_behind(std::exchange(owed_, 0));
}

bool MessageBuffer::settle() {
  move_behind(kSlice);
  return settled();
}

void MessageBuffer::move_behind(std::size_t most) {
  while (most > 0 && !behind_.empty()) {
    Behind& b = behind_.front();
    const std::size_t n = std::min(most, b.bytes.size() - b.at);
    const auto from = b.bytes.begin() + static_cast<std::ptrdiff_t>(b.at);
    placed_.insert(placed_.end(), from, from + static_cast<std::ptrdiff_t>(n));
    b.at += n;
    most -= n;
    moved_ += n;
    if (b.at == b.bytes.size()) {
      behind_.pop_front();
    } else if (b.bytes.capacity() >= kLetGoAbove && b.at - b.given_back >= kLetGoPart) {
      give_back(b.bytes.data() + b.given_back, b.bytes.data() + b.at);
      b.given_back = b.at;
    }
  }
  if (behind_.empty()) owed_ = 0;
}

std::vector<uint8_t> MessageBuffer::take() {
  while (!settle()) {
  }
  size_ = 0;
  return std::exchange(placed_, {});
}

void MessageBuffer::clear() noexcept {
  placed_ = {};
  behind_.clear();
  size_ = 0;
  owed_ = 0;
}

}  // namespace ws
