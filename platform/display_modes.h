#pragma once
// The primary display's modes. Main thread only. Video is started on first use (once per
// process); when it cannot start the list is empty and the current mode is the fallback.
#include <cstdint>
#include <vector>

namespace vesk::engine {

struct DisplayMode {
    int32_t width = 0, height = 0; // physical pixels
    int32_t bits = 0;              // bits per pixel
    int32_t freq = 0;              // refresh rate in Hz
    bool operator==(const DisplayMode&) const = default;
};

// Full-screen modes of the primary display in the system's order, each listed once;
// the current mode alone when the system lists none.
std::vector<DisplayMode> platformDisplayModes();
// The desktop mode of the primary display, or 1920 x 1080, 32 bits, 60 Hz when unknown.
DisplayMode platformCurrentDisplayMode();

} // namespace vesk::engine
