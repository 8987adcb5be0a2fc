#pragma once
// Conversion of the video system's modes, apart from the video system so it can be tested.
#include "platform/display_modes.h"

#include <cstdint>
#include <vector>

namespace vesk::platform {

inline constexpr engine::DisplayMode kFallbackDisplayMode{1920, 1080, 32, 60};

// One mode as the video system gives it: size in points, pixel density, SDL pixel format
// and refresh rate in Hz (0 or less when unknown).
engine::DisplayMode convertDisplayMode(int width, int height, float pixelDensity,
                                       uint32_t pixelFormat, float refreshHz);
// Appends `mode` unless an equal one is already listed.
void addDisplayMode(std::vector<engine::DisplayMode>& modes, const engine::DisplayMode& mode);

} // namespace vesk::platform
