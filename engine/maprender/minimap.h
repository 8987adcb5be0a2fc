#pragma once
// The minimap: a small picture of a whole map painted on the CPU, one 0xAARRGGBB word per pixel,
// from the cell flags, the items, the curved roads and, with a running simulation, the stops and
// the paths of the transport lines. Main thread only (the curve mask cache is not locked).
#include <cstdint>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;
class ObjectObj;
struct GridData;
struct SimState;

// One entry per name of the map's template table, in that order.
struct MinimapTemplate {
    ObjectObj* object = nullptr;  // the grid's template object; null when there is none
    int width = 1;                // "width" and "length"; absent or below 2 give 1
    int length = 1;
    int type = 0;
    std::uint32_t flags = 0;
    std::uint32_t diagonals = 0;
};

// The template table of `map`, looked up in `grid`'s registry.
std::vector<MinimapTemplate> minimapTemplates(script::VM& vm, GridObj* grid, const GridData& map);

// The picture: min(map width, width) x min(map height, height) pixels, each side at most 256,
// row by row; empty when either requested side is below 1 or the map has no cells. `viewMode`
// holds the thematic view in bits 16..19 and its filter in bits 12..14; `sim` may be null.
std::vector<std::uint32_t> renderMinimap(const GridData& map, const std::vector<MinimapTemplate>& templates, int width,
                                         int height, unsigned viewMode, const SimState* sim);

// renderMinimap with view mode 254, with the grid's simulation when `map` is the grid's own map.
std::vector<std::uint32_t> renderGridThumbnail(script::VM& vm, const GridObj& grid, const GridData& map, int width,
                                               int height);

// How many times the process-wide curve mask was computed (for tests of its cache).
std::uint64_t minimapCurveMaskBuilds();

} // namespace vesk::engine
