// What settlements wear into the bare-ground grid: building footprints
// (255) with two rings round them (180, 96) and a path from the door (180,
// 96), village squares (255 core, 128 margin) and streets (255 core, 128
// margin), and country roads (217). Marks only ever raise a cell.
#pragma once

#include <cstdint>
#include <span>

#include "scene/roads/bare.hpp"
#include "scene/roads/mesh.hpp"
#include "sim/settlement/buildings.hpp"
#include "sim/settlement/layout.hpp"
#include "sim/settlement/roads.hpp"

namespace roads {

// A building whose rectangle is wider or deeper than this (or not finite)
// leaves no marks: no legal building comes near it, and a hostile size
// must not drive a loop over millions of cells.
inline constexpr double kMaxMarkSpan = 256;

// Footprint, rings and door path of a placed building with rectangle
// `rect` (see settlement::placed_rect).
void mark_building(Bare& bare, settlement::BuildingType kind, double rot, const settlement::Rect& rect);

// The village square of radius r round (px, pz): whole building cells
// within r - 2 get 255, within r + 1 at least 128.
void mark_square(Bare& bare, double px, double pz, double r);

// A village street up to `reach` (points whose running length is not above
// it; a NaN reach takes every point).
void mark_street(Bare& bare, const settlement::layout::Road& street, double reach);

// A country road: 217 within COUNTRY_ROAD width / 2 + 0.6 of each point.
void mark_road(Bare& bare, std::span<const settlement::roads::RoadPoint> line);

}  // namespace roads
