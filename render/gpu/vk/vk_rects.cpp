/*
 * Cuts rectangles to image bounds with plain integer and floating-point arithmetic, making no
 * Vulkan calls. Copies and blits are handled one axis at a time by two helpers; the axes do not
 * influence each other, except that one empty axis makes the whole rectangle empty. When clipCopy
 * or clipBlit returns false the rectangle may already be half changed, as x is clipped before y,
 * so the caller must drop it.
 */
#include "render/gpu/vk/vk_rects.h"

#include <algorithm>
#include <cmath>

namespace vesk::render::vk {

namespace {

// One axis of a copy: origins s and d, length n.
bool clipCopyAxis(int& s, int& d, int& n, int sourceSize, int destinationSize) {
    int64_t s0 = s, d0 = d, len = n;
    // Skips what lies before zero on either side, by the same amount on both. With s = -3, d = 2,
    // n = 10 and sizes 5 and 8, front is 3, giving s = 0, d = 5 and a length of min(7, 5, 3) = 3.
    const int64_t front = std::max<int64_t>({0, -s0, -d0});
    s0 += front;
    d0 += front;
    len -= front;
    len = std::min<int64_t>({len, sourceSize - s0, destinationSize - d0});
    if (len <= 0) return false;
    s = static_cast<int>(s0);
    d = static_cast<int>(d0);
    n = static_cast<int>(len);
    return true;
}

// One axis of a blit: [s0, s1] maps onto [d0, d1] linearly.
bool clipBlitAxis(int& s0, int& s1, int& d0, int& d1, int sourceSize, int destinationSize) {
    if (s0 == s1 || d0 == d1) return false;
    double a0 = s0, a1 = s1, b0 = d0, b1 = d1;
    const double scale = (b1 - b0) / (a1 - a0);
    // Source to its image.
    auto clampEnds = [](double& x0, double& x1, double& y0, double& y1, double size, double k) {
        const double lo = std::min(x0, x1), hi = std::max(x0, x1);
        const double newLo = std::max(lo, 0.0), newHi = std::min(hi, size);
        if (newLo >= newHi) return false;
        auto map = [&](double x) { return y0 + (x - x0) * k; };
        const double ny0 = x0 <= x1 ? map(newLo) : map(newHi);
        const double ny1 = x0 <= x1 ? map(newHi) : map(newLo);
        x0 = x0 <= x1 ? newLo : newHi;
        x1 = x0 == newLo ? newHi : newLo;
        y0 = ny0;
        y1 = ny1;
        return true;
    };
    // The source is cut first, then the destination, each dragging the other along. Source -10..30
    // onto 0..80 with sizes 20 and 50 becomes 0..20 onto 20..60, then 0..15 onto 20..50.
    if (!clampEnds(a0, a1, b0, b1, sourceSize, scale)) return false;
    if (!clampEnds(b0, b1, a0, a1, destinationSize, 1.0 / scale)) return false;
    s0 = static_cast<int>(std::lround(a0));
    s1 = static_cast<int>(std::lround(a1));
    d0 = static_cast<int>(std::lround(b0));
    d1 = static_cast<int>(std::lround(b1));
    auto inside = [](int& v, int size) { v = std::clamp(v, 0, size); };
    inside(s0, sourceSize);
    inside(s1, sourceSize);
    inside(d0, destinationSize);
    inside(d1, destinationSize);
    return s0 != s1 && d0 != d1;
}

} // namespace

bool clipCopy(CopyRect& r, int sw, int sh, int dw, int dh) {
    if (r.width <= 0 || r.height <= 0) return false;
    return clipCopyAxis(r.sx, r.dx, r.width, sw, dw) && clipCopyAxis(r.sy, r.dy, r.height, sh, dh);
}

bool clipBlit(BlitRect& r, int sw, int sh, int dw, int dh) {
    return clipBlitAxis(r.sx0, r.sx1, r.dx0, r.dx1, sw, dw) && clipBlitAxis(r.sy0, r.sy1, r.dy0, r.dy1, sh, dh);
}

bool scissorRect(bool scissorTest, const int32_t (&s)[4], int width, int height, Rect* out) {
    int x0 = 0, y0 = 0, x1 = width, y1 = height;
    if (scissorTest) {
        auto clampTo = [](int64_t v, int size) { return static_cast<int>(std::clamp<int64_t>(v, 0, size)); };
        x0 = clampTo(s[0], width);
        y0 = clampTo(s[1], height);
        // Summed in 64 bits, since x + width can pass the int range. A negative width ends at or
        // before its start and counts as empty.
        x1 = clampTo(int64_t(s[0]) + s[2], width);
        y1 = clampTo(int64_t(s[1]) + s[3], height);
    }
    if (x0 >= x1 || y0 >= y1) return false;
    *out = {x0, y0, x1 - x0, y1 - y0};
    return true;
}

} // namespace vesk::render::vk
