// Session recordings: the frames of a room kept in memory, up to a bound,
// and saved on disk as a folder holding "frames.bin" (every room frame
// kept, each as a 4-byte little-endian length and its bytes, no header) and
// "decoded.json" (the decoded state as compact JSON).
//
// A recording keeps at most Recording::kMaxBytes of "frames.bin" (64 MiB):
// a server that sends without pause would otherwise make a session that
// records grow by everything it sends. It keeps the frames from its start
// up to the first that does not fit and none after it, so that what is
// saved is always a whole beginning of the room's stream (a state patch
// without the ones before it could not be replayed); the first frame left
// out gives one warning.
//
// The join frame carries the reconnection token, so a recording is a
// secret: the folder is made owner-only (0700) and both files owner-only
// (0600), and nothing is ever printed or logged. The folder and its missing
// parents are made (0700); an existing folder is used as it is, so a
// recording can be saved again into the same folder.
//
// A save is all or nothing. A recording is whole when its two files belong
// to the same save: after a failed save (a file that cannot be written, a
// folder or a FIFO where "decoded.json" should go, a rename refused) each
// of the two names holds the very file it held before, byte for byte, or
// nothing when it held nothing, and no temporary file stays. Both files are
// written completely to temporary files inside the folder, both
// destinations are checked, and only then do they replace the previous ones
// together (common::replace_together). The temporary files are the library's own
// (common::create_temp), and those that a process which died mid-save left
// there are removed by the next save.
//
// Main thread (the room records while the engine thread polls it; a save
// reads the decoder); a save blocks for the duration of the writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "netclient/schema.hpp"

namespace state {

class Recording {
 public:
  // What "frames.bin" may hold at most: the frames' bytes and their 4-byte
  // lengths.
  static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;
  // The frames' records are kept in blocks of this size (the last one
  // filled as they come): no record is ever moved once kept, and fresh
  // memory is taken a block at a time.
  static constexpr std::size_t kBlock = std::size_t{1} << 20;

  explicit Recording(std::size_t max_bytes = kMaxBytes) noexcept : max_bytes_(max_bytes) {}

  // Keeps the frame's record when it fits in what is left and no frame has
  // been left out yet; true when kept. The first frame left out (or whose
  // memory could not be had) stops the recording, with a warning.
  bool add(std::span<const uint8_t> frame);

  // Frames kept, and frames left out since the recording stopped.
  uint64_t frames() const noexcept { return frames_; }
  uint64_t left_out() const noexcept { return left_out_; }
  // The size of "frames.bin" as it would be saved now.
  std::size_t bytes() const noexcept { return bytes_; }
  bool stopped() const noexcept { return stopped_; }
  // The content of "frames.bin", in pieces, in order.
  std::span<const std::vector<uint8_t>> blocks() const noexcept { return blocks_; }

  // The warning about the frame that stopped the recording, once, for the
  // engine's error output; none before or after.
  std::optional<std::string> take_warning();

 private:
  void put(std::span<const uint8_t> bytes);
  // "{n} frames ({b} bytes)": what is kept, for the warnings.
  std::string kept() const;

  std::size_t max_bytes_;
  std::vector<std::vector<uint8_t>> blocks_;
  std::size_t bytes_ = 0;
  std::size_t reserved_ = 0;  // the blocks' capacity
  uint64_t frames_ = 0;
  uint64_t left_out_ = 0;
  bool stopped_ = false;
  std::optional<std::string> warning_;
};

// Writes the recording and the state of `d` into the folder `dir`.
// Errors: "no recording folder name", "decoded state too large to save"
// (past the JSON view's limits), "can't make folder {path}: {error}" (also
// where a file stands at `dir`), "can't write {path}: {error}", and those
// of common::replace_together ("can't replace {path}: {error}").
std::expected<void, std::string> save_record(std::string_view dir, const Recording& recording,
                                             const schema::Decoder& d);

}  // namespace state
