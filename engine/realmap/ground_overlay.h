#pragma once
// The satellite picture laid under an imported grid: one process-wide record, written by the
// import's applier and the overlay natives, read by the map renderer each frame. Main thread only.
#include <cstdint>
#include <vector>

namespace vesk::engine {

struct GroundOverlay {
    std::vector<std::uint8_t> pixels;  // 4 bytes per pixel, rows of `width`, top row first; empty: none
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool shown = false;
    float opacity = 0.75f;
    std::uint64_t revision = 0;  // +1 whenever `pixels` or `shown` change
    // GridObj::mapGeneration of the grid the picture belongs to; -1 none.
    std::int64_t gridSerial = -1;
};

// The record, built on first use and kept until exit.
GroundOverlay& groundOverlay();

} // namespace vesk::engine
