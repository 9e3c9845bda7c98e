// Session recordings on disk: a folder holding "frames.bin" (every room
// frame recorded, each as a 4-byte little-endian length and its bytes, no
// header) and "decoded.json" (the decoded state as compact JSON).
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
// Main thread (it reads the decoder); blocks for the duration of the writes.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "netclient/schema.hpp"

namespace state {

// Appends the "frames.bin" record of one frame. Frames are at most
// 4 GiB - 1 bytes (the length field's range).
void append_frame_record(std::string& out, std::span<const uint8_t> frame);

// Writes the recording `frames` and the state of `d` into the folder `dir`.
// Errors: "no recording folder name", "recording frame {i} too large: {n}
// bytes", "decoded state too large to save" (past the JSON view's limits),
// "can't make folder {path}: {error}" (also where a file stands at `dir`),
// "can't write {path}: {error}", and those of common::replace_together
// ("can't replace {path}: {error}").
std::expected<void, std::string> save_record(std::string_view dir, std::span<const std::vector<uint8_t>> frames,
                                             const schema::Decoder& d);

}  // namespace state
