#pragma once
// The map view: a slippy world map composed on the CPU from the tile table, with coarser tiles
// standing in while the current ones load, and the area drawn on top. Main thread.
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::engine {

// Background of the picture where no tile is drawn: B, G, R, A.
inline constexpr std::uint8_t kOsmViewBackground[4] = {48, 42, 38, 255};

// A view size clamped to 16..4096 pixels.
std::int32_t osmClampViewSize(std::int32_t pixels);

// Renders the current view into `picture` (width x height after clamping, stored as the view's
// size; B, G, R, A, rows top down), requesting the visible tiles it lacks. True while some
// visible tile of the current zoom is not loaded (wanted, or failed within the last 20 s).
bool osmRenderView(std::vector<std::uint8_t>& picture, std::int32_t& width, std::int32_t& height);

// Pans by view pixels; x wraps around the world, y is clamped to 0..1.
void osmPan(double dx, double dy);
// Zooms by steps around a view pixel; returns the new zoom (2..19).
std::int32_t osmZoom(std::int32_t steps, double x, double y);
// 1 for a layer above 0, else 0.
void osmSetLayer(std::int32_t layer);
void osmGoto(double lat, double lon, std::int32_t zoom);
// Positions the view once: on a start region named by the last path component of `name`, else
// on the home region of the locale, else on a fixed place.
void osmStartView(const std::string& name);

} // namespace vesk::engine
