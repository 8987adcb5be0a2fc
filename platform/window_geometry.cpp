/*
 * Computes sizes, caption bar layout, hit areas and monitor choices from plain numbers, with no
 * calls to the window system and no state kept between calls. The caption functions share one
 * layout: `captionGeometry` places the close button, `captionButtonAt` derives both buttons' areas
 * from it, and `captionHitTest` uses that answer to keep the buttons out of the draggable bar.
 * Lengths are given for scale 1 and rounded one by one after scaling.
 */
#include "platform/window_geometry.h"

#include <algorithm>
#include <cmath>

namespace vesk::platform {

namespace {

float usableDensity(float density) { return density > 0.0f ? density : 1.0f; }
float scaled(float value, float scale) { return std::round(value * scale); }

} // namespace

int pixelsToPoints(int pixels, float density) {
    return static_cast<int>(std::lround(static_cast<double>(pixels) / usableDensity(density)));
}

int pointsToPixels(float points, float density) {
    return static_cast<int>(std::lround(static_cast<double>(points) * usableDensity(density)));
}

float captionScale(float displayScale) {
    // Written as a negated test so that NaN also ends up at scale 1.
    if (!(displayScale > 0.0f)) return 1.0f;
    // Snaps to whole dots per inch: 1.3 gives 124.8, rounded to 125, so the scale becomes about
    // 1.302.
    return std::round(96.0f * displayScale) / 96.0f;
}

int scaleToDpi(float displayScale) {
    if (!(displayScale > 0.0f)) return 96;
    return static_cast<int>(std::lround(96.0 * displayScale));
}

CaptionGeometry captionGeometry(int pixelWidth, float scale, bool ownCaption, bool fullscreen) {
    CaptionGeometry g;
    g.size = scaled(32, scale);
    // The left edge is measured from the right side: at scale 1 and 1280 pixels it is 1236, and
    // the 32 pixel square leaves a margin of 12.
    g.x = static_cast<float>(pixelWidth) - scaled(44, scale);
    g.y = scaled(10, scale);
    g.height = ownCaption && !fullscreen ? captionBarHeight(scale) : 0.0f;
    return g;
}

float captionBarHeight(float scale) { return scaled(40, scale); }

int captionButtonAt(int pixelWidth, float scale, int px, int py) {
    // The two flags affect only the bar height, which is not used here, so the answer does not
    // depend on full screen.
    const CaptionGeometry g = captionGeometry(pixelWidth, scale, true, false);
    const float pad = scaled(4, scale);
    auto inside = [&](float left) {
        // The padding makes each area 40 wide at scale 1, equal to the step between buttons, so
        // they meet without a gap: for 1280 pixels the second covers 1192 to 1231 and close 1232
        // to 1271. Both reach down to row 45, below the 40 pixel bar.
        return left - pad <= px && px < left + g.size + pad && g.y - pad <= py && py < g.y + g.size + pad;
    };
    if (inside(g.x)) return 1;
    if (inside(g.x - scaled(40, scale))) return 4;
    return 0;
}

HitArea captionHitTest(int px, int py, int pixelWidth, int pixelHeight, float scale, bool fullscreen,
                       bool maximized) {
    if (fullscreen) return HitArea::Normal;
    // A maximized window has no resize borders, so its top rows drag the window instead.
    if (!maximized) {
        const float t = scaled(6, scale);
        const bool left = px < t, right = px >= pixelWidth - t;
        const bool top = py < t, bottom = py >= pixelHeight - t;
        // Corners must be tested before edges: the point (3, 3) is also on the top and left edges,
        // which would otherwise win.
        if (top && left) return HitArea::TopLeft;
        if (top && right) return HitArea::TopRight;
        if (bottom && left) return HitArea::BottomLeft;
        if (bottom && right) return HitArea::BottomRight;
        if (top) return HitArea::Top;
        if (bottom) return HitArea::Bottom;
        if (left) return HitArea::Left;
        if (right) return HitArea::Right;
    }
    // Button pixels fall through to `Normal`, so that presses there arrive as ordinary mouse
    // events instead of starting a window drag.
    if (py >= 0 && py < captionBarHeight(scale) && captionButtonAt(pixelWidth, scale, px, py) == 0)
        return HitArea::Draggable;
    return HitArea::Normal;
}

int placeWidth(int width) { return std::max(width, 160); }
int placeHeight(int height) { return std::max(height, 90); }

bool halfOnSomeMonitor(const MonitorRect& rect, const std::vector<MonitorRect>& monitors) {
    // Sums and areas use 64 bits because extreme positions and sizes would overflow `int`.
    const int64_t w = std::max(rect.width, 1), h = std::max(rect.height, 1);
    const int64_t x0 = rect.x, y0 = rect.y, x1 = x0 + w, y1 = y0 + h;
    for (const MonitorRect& m : monitors) {
        const int64_t ix = std::min<int64_t>(x1, int64_t{m.x} + m.width) - std::max<int64_t>(x0, m.x);
        const int64_t iy = std::min<int64_t>(y1, int64_t{m.y} + m.height) - std::max<int64_t>(y0, m.y);
        // Needed before multiplying: a monitor missed on both axes gives two negative lengths,
        // whose product would look like an overlap.
        if (ix <= 0 || iy <= 0) continue;
        // Exactly half is enough: 800 x 600 at x = -400 on a monitor starting at 0 overlaps by
        // 240000, and twice that equals 480000. Overlaps with different monitors are not added up.
        if (2 * ix * iy >= w * h) return true;
    }
    return false;
}

int largestOtherMonitor(const std::vector<std::optional<MonitorRect>>& usable, int own) {
    int best = -1;
    // Starting below zero lets even a monitor of zero area be chosen over none.
    int64_t bestArea = -1;
    for (int i = 0; i < static_cast<int>(usable.size()); ++i) {
        if (i == own || !usable[i]) continue;
        const int64_t area = int64_t{usable[i]->width} * usable[i]->height;
        if (area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    return best;
}

} // namespace vesk::platform
