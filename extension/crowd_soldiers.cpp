// ZelkCrowd's soldier side: the intake of the soldier frames.
#include <array>

#include "extension/crowd.hpp"
#include "extension/crowd_read.hpp"
#include "extension/helpers.hpp"

namespace extension {

namespace {

// Each value is the index of its key in kKeyNames, so both lists must keep the same order; kSlots
// comes last and gives the count, 10.
enum Slot : std::size_t { kCount, kKeys, kKinds, kXforms, kFlags, kNames, kDetails, kRealms, kSwings, kDraws, kSlots };

constexpr std::array<std::string_view, kSlots> kKeyNames = {"count", "keys",    "kinds",  "xforms", "flags",
                                                            "names", "details", "realms", "swings", "draws"};

// The texts of a list, copied into `out` (whose strings keep their storage
// from frame to frame).
std::span<const std::string> copy_texts(const engine::Variant* v, engine::PackedStringArray& converted,
                                        std::vector<std::string>& out) {
  const std::span<const engine::String> list = crowd_read::texts(v, converted);
  const std::size_t n = list.size();
  // Only grows, so a shorter list leaves old texts behind its end.
  if (out.size() < n) out.resize(n);
  for (std::size_t i = 0; i < n; ++i) list[i].utf8_into(out[i]);
  // The texts are copied by now, so the converted array can go. This lets feed() use a single
  // holder for all its text lists.
  if (!converted.is_empty()) converted = {};
  // Covers n texts and not out.size(): with 50 strings kept and 30 in this frame, the core sees
  // 30.
  return {out.data(), n};
}

}  // namespace

// Gathers the frame into spans, hands them to the core and returns the bytes it leaves in taken_.
// people_feed fills the same member, so its contents last only until the next intake.
engine::PackedByteArray ZelkCrowd::feed(const engine::Dictionary& frame, float dt, float delay) {
  namespace rd = crowd_read;
  std::array<const engine::Variant*, kSlots> at{};
  rd::find(frame, kKeyNames, at);
  SoldierScratch& s = soldier_scratch_;
  engine::PackedStringArray converted;

  soldiers::feed::Frame f;
  f.count = rd::integer(at[kCount]);
  f.keys = copy_texts(at[kKeys], converted, s.keys);
  f.kinds = rd::ints(at[kKinds], s.kinds);
  f.xforms = rd::floats(at[kXforms], s.xforms);
  f.flags = rd::ints(at[kFlags], s.flags);
  f.names = copy_texts(at[kNames], converted, s.names);
  f.details = copy_texts(at[kDetails], converted, s.details);
  f.realms = rd::ints(at[kRealms], s.realms);
  f.swings = copy_texts(at[kSwings], converted, s.swings);
  f.draws = copy_texts(at[kDraws], converted, s.draws);

  core_.feed(f, dt, delay, taken_);

  // The text lists were released in copy_texts, which leaves the number arrays. This must follow
  // the core's call, since the spans in f may point into them.
  for (engine::PackedInt32Array* a : {&s.kinds, &s.flags, &s.realms})
    if (!a->is_empty()) *a = {};
  if (!s.xforms.is_empty()) s.xforms = {};
  return packed(std::span<const uint8_t>(taken_));
}

}  // namespace extension
