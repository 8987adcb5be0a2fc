#pragma once
// The window's arithmetic apart from the window system, so it can be tested with tables:
// points and pixels, the own caption bar, hit tests and the choice of monitors.
#include <cstdint>
#include <optional>
#include <vector>

namespace vesk::platform {

// Pixels to points and back: the density counts as 1 when it is not positive; rounded.
int pixelsToPoints(int pixels, float density);
int pointsToPixels(float points, float density);

// The caption bar's scale: (96 x display scale, rounded) / 96, or 1 when the scale is not positive.
float captionScale(float displayScale);
// The display scale as dots per inch: 96 x scale rounded, 96 when the scale is not positive.
int scaleToDpi(float displayScale);

// The own caption bar, in pixels: the close button's left edge and top, the side of its
// square, and the bar's height (0 unless the window draws its own caption and is windowed).
struct CaptionGeometry {
    float x = 0, y = 0, size = 0, height = 0;
};
CaptionGeometry captionGeometry(int pixelWidth, float scale, bool ownCaption, bool fullscreen);
float captionBarHeight(float scale); // 40 x scale rounded

// Which caption button a pixel lies on: 1 close, 4 the second button, 0 none.
int captionButtonAt(int pixelWidth, float scale, int px, int py);

// Where a point of an own-caption window lies, in the order of the window system's answers.
enum class HitArea { Normal, Draggable, TopLeft, Top, TopRight, Right, BottomRight, Bottom, BottomLeft, Left };
HitArea captionHitTest(int px, int py, int pixelWidth, int pixelHeight, float scale, bool fullscreen,
                       bool maximized);

// The client size `place` asks for: at least 160 x 90 pixels.
int placeWidth(int width);
int placeHeight(int height);

struct MonitorRect {
    int x = 0, y = 0, width = 0, height = 0;
};
// True when, for some monitor in order, twice the overlap is at least the rectangle's area
// (its width and height counted as at least 1).
bool halfOnSomeMonitor(const MonitorRect& rect, const std::vector<MonitorRect>& monitors);
// The largest readable monitor other than `own` (ties: the first), or -1.
int largestOtherMonitor(const std::vector<std::optional<MonitorRect>>& usable, int own);

} // namespace vesk::platform
