#pragma once
// Ground-plane geometry of a building's footprint: ear clipping of the outline, the passage
// through a building as a convex volume, and the clip of a ground polygon by such planes.
#include "engine/map/grid.h"

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace vesk::engine {

// World (x, z) pairs, closed implicitly; counter-clockwise means a positive shoelace sum of
// x_prev·z_i - x_i·z_prev.
using Outline = std::vector<std::pair<float, float>>;

// Three indices into an outline per triangle.
using OutlineTriangles = std::vector<std::array<std::uint64_t, 3>>;

// A world point (x, y, z) is inside when a·x + b·y + c·z + d < 0, strictly.
struct PassagePlane {
    float a = 0, b = 0, c = 0, d = 0;
};

// Something standing on a flat roof: its ground position and clearance radius.
struct RoofObject {
    float x = 0, z = 0, radius = 0;
};

// Outlines longer than this are refused by the ear clipping, whose cost grows with the cube of
// the corner count in the worst case.
constexpr std::size_t kMaxTriangulatedCorners = 1024;

// Ear clipping of a counter-clockwise outline; appends the triangles to `triangles`. Returns false
// when no ear is left (the triangles found so far stay), for an outline of more than 1024 corners
// (nothing appended) and when the ear count reaches 10000. Fewer than three points: true, nothing.
bool triangulateOutline(const Outline& outline, OutlineTriangles& triangles);

// Even-odd rule: an edge (a, b) is crossed when pz is below exactly one of a.z and b.z and px
// lies left of the edge at pz. False for an empty outline.
bool pointInOutline(const Outline& outline, float px, float pz);

// Nine (s, y) points of the vault across a passage, s from -halfWidth to +halfWidth. Empty for a
// passage with halfWidth <= 0, top <= bottom or a field that is not finite.
std::vector<std::pair<float, float>> passageArchProfile(const GridData::ProcBuilding::Passage& passage);

// The twelve planes whose common inside is the passage: the two sides, the end, the start, then
// one per vault segment. Empty for a passage that passageArchProfile refuses; callers skip it.
std::vector<PassagePlane> passageClipPlanes(const GridData::ProcBuilding::Passage& passage);

// Sutherland-Hodgman clip of a ground polygon (taken at height 0, so b is unused) by each plane
// in turn, keeping the inside. Empty as soon as fewer than three points are left; with no planes
// the input comes back unchanged.
Outline clipPolygonByPlanes(Outline polygon, std::span<const PassagePlane> planes);

} // namespace vesk::engine
