/*
 * Reads the modes of SDL's display 0 and turns them into the engine's DisplayMode. Both queries
 * start video first and convert through fromSdl; the list drops duplicates after conversion, so
 * modes that differ just in pixel format can merge into one.
 */
#include "platform/display_modes.h"
#include "platform/display_modes_internal.h"
#include "platform/video.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

namespace vesk::platform {

engine::DisplayMode convertDisplayMode(int width, int height, float pixelDensity,
                                       uint32_t pixelFormat, float refreshHz) {
    engine::DisplayMode m;
    // Points become pixels by rounding: 1280 at density 1.5 gives 1920.
    m.width = static_cast<int32_t>(std::lround(width * pixelDensity));
    m.height = static_cast<int32_t>(std::lround(height * pixelDensity));
    // FOURCC formats do not encode a bit depth in the usual way; they count as 0 and so become 32
    // below.
    int bits = SDL_ISPIXELFORMAT_FOURCC(pixelFormat) ? 0 : static_cast<int>(SDL_BITSPERPIXEL(pixelFormat));
    // 24-bit formats are stored in 32-bit pixels; both count as one 32-bit mode.
    m.bits = bits == 0 || bits == 24 ? 32 : bits;
    // An unknown rate is listed as 60 Hz.
    m.freq = refreshHz > 0.0f ? static_cast<int32_t>(std::lround(refreshHz)) : 60;
    return m;
}

void addDisplayMode(std::vector<engine::DisplayMode>& modes, const engine::DisplayMode& mode) {
    if (std::find(modes.begin(), modes.end(), mode) == modes.end()) modes.push_back(mode);
}

namespace {

// SDL2 gives modes in pixels already; the density factor is there for video systems
// that count in points.
constexpr float kModeDensity = 1.0f;

engine::DisplayMode fromSdl(const SDL_DisplayMode& m) {
    return convertDisplayMode(m.w, m.h, kModeDensity, m.format, static_cast<float>(m.refresh_rate));
}

} // namespace
} // namespace vesk::platform

namespace vesk::engine {

DisplayMode platformCurrentDisplayMode() {
    SDL_DisplayMode m{};
    if (!platform::startVideo() || SDL_GetDesktopDisplayMode(0, &m) != 0) return platform::kFallbackDisplayMode;
    return platform::fromSdl(m);
}

std::vector<DisplayMode> platformDisplayModes() {
    std::vector<DisplayMode> modes;
    if (!platform::startVideo()) return modes;
    int count = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode m{};
        // A mode SDL cannot describe is skipped and the rest are kept.
        if (SDL_GetDisplayMode(0, i, &m) == 0) platform::addDisplayMode(modes, platform::fromSdl(m));
    }
    // Also covers a negative count from SDL, for which the loop does not run.
    if (modes.empty()) modes.push_back(platformCurrentDisplayMode());
    return modes;
}

} // namespace vesk::engine
