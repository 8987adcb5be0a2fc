#pragma once
// Pedestrian paths on the layered walk grid: setting a walker off, the search front with its
// box, snapping and failure log, the production A* (dense or hashed node table, side slot in
// front of a 4-ary heap) and the plain reference A* it is checked against. Main thread; the
// search scratch is per thread.
#include "engine/sim/state.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::engine::sim {

// One search: an inclusive box in walk cells, the layer count, both ends and the expansion cap
// (the search stops after layers x cap expansions).
struct WalkSearch {
    std::int32_t x0 = 0, x1 = -1, y0 = 0, y1 = -1;
    std::int32_t width = 0, height = 0;  // x1 - x0 + 1, y1 - y0 + 1
    std::int32_t layers = 1;
    std::int32_t startX = 0, startY = 0, startLayer = 0;
    std::int32_t goalX = 0, goalY = 0;
    std::int32_t cap = 60000;
};

// Sets the walker off from walk cell (fromX, fromPackedY) to (toX, toPackedY) (packed y: y with
// the layer in bits 13-15). Near the focus point a path is searched; far from it, or when no
// path is found near it, the walker is timed or put at its target.
void startWalk(SimState& state, int walker, int fromX, int fromPackedY, int toX, int toPackedY);
// Searches from start to goal (snapping blocked ends); on success `path` runs from the start to
// the goal, both included. `wide` centres a larger box on the goal.
bool findWalkPath(SimState& state, int startX, int startPackedY, int goalX, int goalPackedY, std::vector<WalkPos>& path,
                  bool wide, bool logFailure);
// The production search and the reference search; `expanded` receives the expansions either way.
bool searchWalk(SimState& state, const WalkSearch& request, std::vector<WalkPos>& path, std::int64_t& expanded);
bool searchWalkReference(SimState& state, const WalkSearch& request, std::vector<WalkPos>& path, std::int64_t& expanded);
// Moves (x, y, layer) onto the nearest usable walk cell within 40 rings inside the box; leaves it
// when there is none.
void snapToWalkable(const SimState& state, const WalkSearch& box, int& x, int& y, int& layer, bool groundAnyHeight);
// " <template>@<height>" for every live item standing on the map cell of walk cell (x, y).
std::string describeWalkCell(const SimState& state, int x, int y);

// Which node table the last searchWalk on this thread used.
enum class WalkTable { Dense, Sparse, Reference };
WalkTable lastWalkTable();
// The dense table's generation on this thread; setting it lets a test reach the wrap-around.
std::uint32_t walkDenseGeneration();
void setWalkDenseGeneration(std::uint32_t generation);

} // namespace vesk::engine::sim
