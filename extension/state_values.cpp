/*
 * Turns plain C++ results from the netclient state code and the built-in tables into values
 * scripts can hold, and script arrays back into plain vectors for the ruler tables. Nothing is
 * kept between calls: each function reads its arguments, asks the core for an answer and packs it.
 * An answer the core cannot give becomes a neutral value (nil, a transparent colour or an empty
 * Dictionary) instead of an error. Counters and columns pass through the small helpers at the top,
 * which settle range and ownership.
 */
#include "extension/state_values.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "extension/helpers.hpp"
#include "extension/json_values.hpp"
#include "netclient/state/buildings.hpp"
#include "netclient/state/path.hpp"
#include "netclient/state/sides.hpp"
#include "tables/tables.hpp"

namespace extension {
namespace {

// Script integers are signed, so a count above the int64_t maximum is held there; a bare cast of
// 2^63 would come out negative. The comparison is made unsigned, before the cast.
int64_t as_int(uint64_t n) {
  return static_cast<int64_t>(std::min<uint64_t>(n, std::numeric_limits<int64_t>::max()));
}

std::vector<std::string> texts(const engine::PackedStringArray& a) {
  std::vector<std::string> out;
  out.reserve(a.size());
  for (const auto& s : a) out.push_back(s.utf8());
  return out;
}

// Taken by value so that a caller's std::move carries the buffer through to the packed array; T
// follows from the vector's element type.
template <class T>
engine::PackedArray<T> packed(std::vector<T> v) {
  return engine::PackedArray<T>(std::move(v));
}

}  // namespace

engine::Variant state_value(const schema::Decoder* d, std::string_view session_id, std::string_view path) {
  if (d == nullptr) return {};
  const auto v = state::value(*d, session_id, path);
  return v ? json_to_variant(*v) : engine::Variant();
}

engine::Variant table_value(std::string_view name) {
  for (const auto& [file, text] : tables::FILES) {
    if (file != name) continue;
    const auto parsed = json::parse(text);
    // A matching name ends the search even when its text does not parse; the answer is then nil.
    return parsed ? json_to_variant(*parsed) : engine::Variant();
  }
  return {};
}

engine::Color ruler_color(const zelk::Rulers& rulers, std::string_view id) {
  const auto rgb = state::ruler_rgb(rulers, id);
  if (!rgb) return {0, 0, 0, 0};
  // The colour is packed as 0xRRGGBB and higher bits are masked off: 0xff8000 gives red 255/255 =
  // 1, green 128/255, about 0.502, and blue 0.
  return {static_cast<float>((*rgb >> 16) & 0xff) / 255.0f, static_cast<float>((*rgb >> 8) & 0xff) / 255.0f,
          static_cast<float>(*rgb & 0xff) / 255.0f, 1.0f};
}

zelk::Rulers::Fixed teams_table(const engine::PackedStringArray& red, const engine::PackedStringArray& blue) {
  return state::teams(texts(red), texts(blue));
}

zelk::Rulers::Fixed sides_table(const engine::PackedStringArray& owners, const engine::PackedInt32Array& colours) {
  // The span borrows the script array's storage without copying, so it is good only while colours
  // lives.
  return state::sides(texts(owners), std::span<const int32_t>(colours.ptr(), colours.size()));
}

engine::Dictionary buildings_value(const schema::Decoder* d, const zelk::Rulers& rulers) {
  engine::Dictionary out;
  if (d == nullptr) return out;
  auto b = state::export_buildings(*d, rulers);
  if (!b) return out;
  // Read while the export is still whole: the numeric columns below are moved out of it, so each
  // may be used only once and nothing may read them afterwards.
  put(out, "count", as_int(b->count()));
  put(out, "keys", packed_texts(b->keys));
  put(out, "types", packed_texts(b->types));
  put(out, "settlements", packed_texts(b->settlements));
  put(out, "xforms", packed(std::move(b->xforms)));
  put(out, "cells", packed(std::move(b->cells)));
  put(out, "walls", packed(std::move(b->walls)));
  put(out, "hp", packed(std::move(b->hp)));
  put(out, "levels", packed(std::move(b->levels)));
  put(out, "banners", packed(std::move(b->banners)));
  put(out, "rects", packed(std::move(b->rects)));
  put(out, "barred", packed(std::move(b->barred)));
  put(out, "old", packed(std::move(b->old)));
  return out;
}

engine::Dictionary stats_value(const state::Stats& s) {
  engine::Dictionary out;
  // -1 marks a time with no measurement yet, which keeps it apart from a real 0 ms.
  put(out, "ping_ms", s.ping_ms.value_or(-1.0));
  put(out, "ping_p50", s.ping_p50.value_or(-1.0));
  put(out, "ping_p99", s.ping_p99.value_or(-1.0));
  put(out, "pings", as_int(s.pings));
  put(out, "frames", as_int(s.frames));
  put(out, "patches", as_int(s.patches));
  put(out, "messages", as_int(s.messages));
  // Converted to double before dividing, so fractions survive: 2560 bytes give 2.5, and 1500
  // microseconds below give 1.5 ms.
  put(out, "kb", static_cast<double>(s.bytes) / 1024);
  put(out, "decode_ms", static_cast<double>(s.decode_us) / 1000);
  put(out, "decode_max_ms", static_cast<double>(s.decode_max_us) / 1000);
  put(out, "join_ms", s.join_ms.value_or(-1.0));
  put(out, "gen_ms", s.gen_ms);
  put(out, "world", s.world.value_or(0));
  put(out, "code", s.code);
  put(out, "server_errors", as_int(s.server_errors));
  // Without movement figures these keys are absent, not zero, so a reader has to check for them.
  if (const auto& m = s.movement) {
    put(out, "moves", as_int(m->moves));
    put(out, "teleports", as_int(m->teleports));
    put(out, "moves_clamped", as_int(m->moves_clamped));
    put(out, "snapbacks", as_int(m->snapbacks));
    put(out, "swim_s", m->swim_s);
    put(out, "boat_s", m->boat_s);
    put(out, "air_s", m->air_s);
    put(out, "crouch_s", m->crouch_s);
    put(out, "walked_m", m->walked_m);
    put(out, "pushes", as_int(m->pushes));
    put(out, "held_steps", as_int(m->held_steps));
  }
  put(out, "rejoins", as_int(s.rejoins));
  put(out, "solids", as_int(s.solids));
  put(out, "depleted", as_int(s.depleted));
  if (const auto& d = s.decoder) {
    put(out, "decode_errors", as_int(d->decode_errors));
    put(out, "last_error", d->last_error);
    put(out, "refs", as_int(d->refs));
    put(out, "reachable", as_int(d->reachable));
    // Entry counts sit in a nested Dictionary keyed by name, which keeps those names from
    // colliding with the statistics' own keys.
    engine::Dictionary counts;
    for (const auto& c : d->counts) put(counts, c.name, as_int(c.entries));
    put(out, "counts", std::move(counts));
  }
  return out;
}

}  // namespace extension
