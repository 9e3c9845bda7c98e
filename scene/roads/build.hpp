// The road build: turns one snapshot of the replicated settlement state into
// one mesh item per village (streets, square, stones, footbridges), one per
// country road between a settlement and its owner's home (with bridges), and
// a complete new bare-ground grid. It runs on a worker thread.
//
// Two things keep a build cheap. Village street plans are kept in `Shared`
// per settlement, keyed by a text that changes only when the village centre
// or its owner's number of tiles changes. And every item carries a
// signature of what its mesh was made from: an item whose signature is in
// `known` unchanged is only listed as alive, not made again. The grid is
// made from scratch every time, for every item.
#pragma once

#include <map>
#include <optional>
#include <stop_token>
#include <string>

#include "scene/roads/bare.hpp"
#include "scene/roads/records.hpp"

namespace roads {

// Item id -> signature of the items the scripts already hold.
using Signatures = std::map<std::string, std::string>;

// Runs a build. The finished grid is published as the process-wide
// bare-ground grid (roads::publish) before the result is returned. None when
// `stop` was requested before the build finished (nothing is published
// then).
std::optional<Built> rebuild(Shared& shared, const Snap& snap, const Signatures& known, std::stop_token stop = {});

// ---- the texts a build keys on, exposed for tests ----

// The level as a signature writes it: the shortest text that reads back to
// the same number ("2", "2.5").
std::string level_text(double level);
// tiles ":" toFixed(cx, 1) "," toFixed(cz, 1).
std::string plan_key(uint64_t tiles, double cx, double cz);
// plan key ":" the sorted point texts joined by ";" ":" level.
std::string village_signature(const std::string& plan_key, std::span<const XZ> points, double level);
// toFixed(first, 0) ">" toFixed(last, 0) ":" number of points.
std::string road_signature(std::span<const settlement::roads::RoadPoint> line);

}  // namespace roads
