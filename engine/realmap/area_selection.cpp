// The import area: its natives' behaviour, hit test and drawing.
#include "engine/realmap/area_selection.h"

#include "engine/realmap/state.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {

namespace {

constexpr double kCellMetres = 3.0;
constexpr double kAreaYMin = 0.01;
constexpr double kAreaYMax = 0.99;
constexpr double kHitTolerancePixels = 6.0;

// The world is 256 pixels across at zoom 0 and each zoom step doubles that, so zoom 3 gives 2048.
double viewWorldPixels(const OsmState& s) { return 256.0 * std::ldexp(1.0, s.viewZoom); }

// The Web Mercator point under a view pixel.
void viewPixelToWorld(const OsmState& s, double x, double y, double& wx, double& wy) {
    // The view position is the world point at the middle of the view, so a pixel's offset from the
    // middle, divided by the world's pixel width, is its offset in Mercator units.
    const double scale = viewWorldPixels(s);
    wx = s.viewX + (x - s.viewWidth / 2.0) / scale;
    wy = s.viewY + (y - s.viewHeight / 2.0) / scale;
}

// Keeps a frame edge pair at least six pixels apart around its middle.
void widenToMinimum(long& low, long& high) {
    // An edge pair of 10 and 12 has the middle 11 and becomes 8 and 14.
    if (high - low > 5) return;
    const long middle = (low + high) / 2;
    low = middle - 3;
    high = middle + 3;
}

} // namespace

void osmAreaHalfSize(double& halfWidth, double& halfLength) {
    const OsmState& s = osmState();
    // Mercator stretches ground lengths with latitude, so the size in map units depends on areaY
    // and is worked out anew on each call; storing it would go stale when the area moves north or
    // south.
    const double cell = kCellMetres * s.areaScale / mercatorMetresPerUnit(mercatorLat(s.areaY));
    halfWidth = s.areaWidthCells * cell * 0.5;
    halfLength = s.areaLengthCells * cell * 0.5;
}

void osmSetArea(double x, double y) {
    OsmState& s = osmState();
    double wx = 0, wy = 0;
    viewPixelToWorld(s, x, y, wx, wy);
    s.areaX = wx;
    // Only y is clamped; x is neither limited nor wrapped here.
    s.areaY = std::clamp(wy, kAreaYMin, kAreaYMax);
    s.areaSet = true;
    s.viewMoved = true;
}

void osmPlaceArea(double lat, double lon) {
    OsmState& s = osmState();
    s.viewX = s.areaX = mercatorX(lon);
    s.viewY = s.areaY = std::clamp(mercatorY(lat), kAreaYMin, kAreaYMax);
    s.areaSet = true;
    s.viewMoved = true;
}

void osmMoveArea(double dx, double dy) {
    OsmState& s = osmState();
    const double scale = viewWorldPixels(s);
    s.areaX += dx / scale;
    s.areaY = std::clamp(s.areaY + dy / scale, kAreaYMin, kAreaYMax);
}

bool osmHitArea(double x, double y) {
    const OsmState& s = osmState();
    if (!s.areaSet) return false;
    double px = 0, py = 0, hw = 0, hl = 0;
    viewPixelToWorld(s, x, y, px, py);
    osmAreaHalfSize(hw, hl);
    // Dividing by the current world width keeps the grab margin at six screen pixels for every
    // zoom.
    const double tolerance = kHitTolerancePixels / viewWorldPixels(s);
    return std::fabs(px - s.areaX) <= hw + tolerance && std::fabs(py - s.areaY) <= hl + tolerance;
}

void osmAreaSize(std::int32_t width, std::int32_t length, double scale) {
    OsmState& s = osmState();
    s.areaWidthCells = std::max(width, 16);
    s.areaLengthCells = std::max(length, 16);
    // NaN is tested first because std::clamp would hand it back unchanged, and it would then
    // spread into every size derived from the scale.
    s.areaScale = std::isnan(scale) ? 0.25 : std::clamp(scale, 0.25, 20.0);
}

bool osmAreaDescription(std::array<double, 4>& out) {
    const OsmState& s = osmState();
    if (!s.areaSet) return false;
    out = {mercatorLat(s.areaY), mercatorLon(s.areaX), s.areaWidthCells * kCellMetres * s.areaScale / 1000.0,
           s.areaLengthCells * kCellMetres * s.areaScale / 1000.0};
    return true;
}

// Position, cell counts and scale stay stored; only the flag that the hit test and description
// check is dropped.
void osmClearArea() { osmState().areaSet = false; }

// Works in place without testing areaSet. The buffer must hold width x height x 4 bytes, and a
// second call on the same picture darkens the outside again.
void osmDrawArea(std::vector<std::uint8_t>& picture, int width, int height, double worldPixels, double left,
                 double top) {
    const OsmState& s = osmState();
    double hw = 0, hl = 0;
    osmAreaHalfSize(hw, hl);
    long x0 = std::lround((s.areaX - hw) * worldPixels - left), x1 = std::lround((s.areaX + hw) * worldPixels - left);
    long y0 = std::lround((s.areaY - hl) * worldPixels - top), y1 = std::lround((s.areaY + hl) * worldPixels - top);
    // Six pixels leave a two-pixel interior between the two-pixel frame sides, so a tiny area
    // stays visible when zoomed out.
    widenToMinimum(x0, x1);
    widenToMinimum(y0, y1);
    for (long row = 0; row < height; ++row) {
        for (long column = 0; column < width; ++column) {
            std::uint8_t* p = &picture[static_cast<std::size_t>(row * width + column) * 4];
            const bool inside = column >= x0 && column < x1 && row >= y0 && row < y1;
            if (!inside) {
                // Alpha, the fourth byte, is left alone; a colour value of 200 becomes 110.
                for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(p[c] * 0.55);
            } else if (column < x0 + 2 || column >= x1 - 2 || row < y0 + 2 || row >= y1 - 2) {
                p[0] = 96;
                p[1] = 200;
                p[2] = 232;
            }
        }
    }
}

} // namespace vesk::engine
