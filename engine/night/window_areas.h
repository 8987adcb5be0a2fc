#pragma once
// Internal to engine/night: the window areas of a glass mask, the part of the window-mask
// analysis that groups glass texels into windows.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::engine::nightmask {

// A row's stretch of dilated glass: columns [x0, x1) of row y; `glass` of its texels are glass.
struct GrownRun {
    std::uint32_t y, x0, x1, glass;
};

// The areas found, and the buffers that find them (kept between calls so that a batch of maps
// does not fault in fresh pages for every one).
struct WindowAreas {
    // The glass as bits, then dilated along rows, then along columns: 64 texels a word, each row
    // starting a word.
    std::vector<std::uint64_t> glassBits, rows, grown;
    std::vector<GrownRun> runs;             // the dilated glass in scan order
    std::vector<std::uint32_t> parent;      // union-find over runs; a root is its area's first run
    std::vector<std::int32_t> areaOf;       // run to area number
    std::vector<std::size_t> glassCount;    // glass texels per area
};

// Dilates `glass` (w x h bytes, 1 for glass, else 0) by a square of radius r, rows then columns,
// and numbers the 4-connected areas of the result in scan order of their first texel. w, h > 0.
void findWindowAreas(const std::uint8_t* glass, int w, int h, int r, WindowAreas& out);

} // namespace vesk::engine::nightmask
