// Session recordings on disk: a folder holding "frames.bin" (every room
// frame recorded, each as a 4-byte little-endian length and its bytes, no
// header) and "decoded.json" (the decoded state as compact JSON).
//
// The join frame carries the reconnection token, so a recording is a
// secret: the folder is made owner-only (0700) and both files owner-only
// (0600), and nothing is ever printed or logged. The folder must be new: a
// save into a path that exists (a folder included) or that ends in a
// separator is refused. Both files are written into a temporary folder
// beside it, which is renamed into place at the end, so a failed save
// leaves nothing behind and never half a recording; missing parent folders
// are made (0700).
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

// Writes the recording `frames` and the state of `d` into the new folder
// `dir`. Errors: "no recording folder name", "recording folder name ends
// in a separator: {dir}",
// "recording folder {dir} already exists", "recording frame {i} too large:
// {n} bytes", "decoded state too large to save" (past the JSON view's
// limits), "can't make folder {path}: {error}", "can't write {path}:
// {error}", "can't put recording in place at {dir}: {error}".
std::expected<void, std::string> save_record(std::string_view dir, std::span<const std::vector<uint8_t>> frames,
                                             const schema::Decoder& d);

}  // namespace state
