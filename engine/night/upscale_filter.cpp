// The built-in 2x upscaler: a separable Lanczos-3 filter whose result is clamped to the range of
// the four source pixels around it, then a finish per Kind.
#include "engine/night/texture_upscale.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::engine::texup {

namespace {

// Index of a neighbour `i` along a side of `n` pixels: wrapped (also for negative i) or clamped.
inline int upscaleEdgeIndex(int i, int n, bool wrap) {
    if (wrap) {
        // The remainder of a negative number is negative or zero in C++, so it is lifted back into
        // range: with n = 4, i = -1 gives -1 and then 3.
        const int m = i % n;
        return m < 0 ? m + n : m;
    }
    return std::clamp(i, 0, n - 1);
}

double lanczos3(double d) {
    // The formula below would be 0 / 0 here; 1 is its limit.
    if (d == 0) return 1.0;
    // Beyond three source pixels the window is zero, which is why six taps are enough.
    if (std::fabs(d) >= 3.0) return 0.0;
    const double px = std::numbers::pi * d;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// Doubling the size produces only two sub-pixel positions, so two rows of weights serve all output
// pixels.
std::array<std::array<float, 6>, 2> buildLanczosTaps() {
    std::array<std::array<float, 6>, 2> taps{};
    for (int phase = 0; phase < 2; ++phase) {
        // Output x = 2k + phase sits at source position (x + 0.5) / 2 - 0.5; its centre tap is
        // f = k + phase and the taps read f - 3 .. f + 2.
        const double position = (phase + 0.5) / 2.0 - 0.5;
        // Phase 0 has position -0.25 and taps at distances -2.75 to 2.25; phase 1 has position
        // 0.25 and distances -2.25 to 2.75. Both stay within the filter's reach of 3, and one row
        // mirrors the other.
        const int centre = phase;
        double w[6];
        double sum = 0;
        for (int t = 0; t < 6; ++t) {
            w[t] = lanczos3(static_cast<double>(centre - 3 + t) - position);
            sum += w[t];
        }
        // The raw weights don't sum to exactly 1. Dividing by the sum keeps flat areas at their
        // brightness.
        for (int t = 0; t < 6; ++t) taps[phase][t] = static_cast<float>(w[t] / sum);
    }
    return taps;
}

float* upscalePixel(FloatImage& im, int x, int y) { return &im.pixels[(static_cast<std::size_t>(y) * im.width + x) * 4]; }
const float* upscalePixel(const FloatImage& im, int x, int y) {
    return &im.pixels[(static_cast<std::size_t>(y) * im.width + x) * 4];
}

FloatImage blankUpscaleImage(int width, int height) {
    FloatImage im;
    im.width = width;
    im.height = height;
    // The zero fill is needed: both filter passes add their taps onto these values.
    im.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0.0f);
    return im;
}

// Mean deviation of the decoded normals from unit length: small for a true normal map.
double normalDeviation(const FloatImage& im) {
    const std::size_t count = static_cast<std::size_t>(im.width) * im.height;
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const float* p = &im.pixels[i * 4];
        // Maps 0..1 to -1..1. A mid-grey pixel decodes to length 0 and deviates by 1, while a flat
        // normal (0.5, 0.5, 1) deviates by 0.
        const double x = 2.0 * p[0] - 1.0, y = 2.0 * p[1] - 1.0, z = 2.0 * p[2] - 1.0;
        sum += std::fabs(std::sqrt(x * x + y * y + z * z) - 1.0);
    }
    return count ? sum / static_cast<double>(count) : 0.0;
}

void renormaliseNormals(FloatImage& im) {
    const std::size_t count = static_cast<std::size_t>(im.width) * im.height;
    for (std::size_t i = 0; i < count; ++i) {
        float* p = &im.pixels[i * 4];
        // Negative z is raised to 0, so filtered normals can't point into the surface.
        const float x = 2.0f * p[0] - 1.0f, y = 2.0f * p[1] - 1.0f, z = std::max(2.0f * p[2] - 1.0f, 0.0f);
        const float len = std::sqrt(x * x + y * y + z * z);
        // A vector this short has no usable direction, and dividing by its length would blow up
        // noise.
        if (len < 1e-4f) continue;
        p[0] = x / len * 0.5f + 0.5f;
        p[1] = y / len * 0.5f + 0.5f;
        p[2] = z / len * 0.5f + 0.5f;
    }
}

} // namespace

const std::array<std::array<float, 6>, 2>& lanczosTaps() {
    static const std::array<std::array<float, 6>, 2> taps = buildLanczosTaps();  // thread-safe once
    return taps;
}

// Spreads the colour of pixels at or above the alpha threshold into those below it, so filtering
// doesn't pull hidden colours into visible edges. Alpha itself is not changed.
void bleedColour(FloatImage& im, bool wrap, float threshold) {
    const int w = im.width, h = im.height;
    const std::size_t count = static_cast<std::size_t>(w) * h;
    if (count == 0) return;
    std::vector<std::uint8_t> filled(count);
    std::size_t filledCount = 0;
    for (std::size_t i = 0; i < count; ++i) {
        filled[i] = im.pixels[i * 4 + 3] >= threshold;
        filledCount += filled[i];
    }
    // Either there is no colour to spread or no pixel that needs any.
    if (filledCount == 0 || filledCount == count) return;
    // Pixels filled in this pass are marked only in `next`, so they become sources in the
    // following pass. Otherwise colour would run along the scan direction, and the result would
    // depend on the loop order.
    std::vector<std::uint8_t> next = filled;
    // Each pass reaches one pixel further, so colour travels at most 16 pixels from where it
    // started.
    for (int pass = 0; pass < 16 && filledCount < count; ++pass) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * w + x;
                if (filled[i]) continue;
                const int nx[4] = {upscaleEdgeIndex(x + 1, w, wrap), upscaleEdgeIndex(x - 1, w, wrap), x, x};
                const int ny[4] = {y, y, upscaleEdgeIndex(y + 1, h, wrap), upscaleEdgeIndex(y - 1, h, wrap)};
                float sum[3] = {0, 0, 0};
                int n = 0;
                for (int k = 0; k < 4; ++k) {
                    const std::size_t j = static_cast<std::size_t>(ny[k]) * w + nx[k];
                    if (!filled[j]) continue;
                    for (int c = 0; c < 3; ++c) sum[c] += im.pixels[j * 4 + c];
                    ++n;
                }
                if (n == 0) continue;
                for (int c = 0; c < 3; ++c) im.pixels[i * 4 + c] = sum[c] / static_cast<float>(n);
                next[i] = 1;
                ++filledCount;
            }
        }
        filled = next;
    }
    if (filledCount == count) return;
    // Pixels out of reach of the passes get the mean of all filled pixels, including those filled
    // by bleeding.
    double mean[3] = {0, 0, 0};
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!filled[i]) continue;
        for (int c = 0; c < 3; ++c) mean[c] += im.pixels[i * 4 + c];
        ++n;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (filled[i]) continue;
        for (int c = 0; c < 3; ++c) im.pixels[i * 4 + c] = static_cast<float>(mean[c] / static_cast<double>(n));
    }
}

// Adaptive sharpening: each colour channel subtracts its four direct neighbours with a weight that
// shrinks where local contrast is already high. Alpha is left alone.
void sharpen(FloatImage& im, bool wrap, float amount) {
    if (amount <= 0 || im.pixels.empty()) return;
    const float s = std::min(amount, 1.0f);
    // Amount 1 gives -1/5 and 0.6 gives -1/6.2. The divisor 1 + 4 * wt below therefore stays at
    // 0.2 or above.
    const float peak = -1.0f / (8.0f - 3.0f * s);
    // Neighbours must be read from an untouched copy, because `im` is overwritten as the loop
    // goes.
    const FloatImage src = im;
    const int w = im.width, h = im.height;
    for (int y = 0; y < h; ++y) {
        const int up = upscaleEdgeIndex(y - 1, h, wrap), down = upscaleEdgeIndex(y + 1, h, wrap);
        for (int x = 0; x < w; ++x) {
            const int left = upscaleEdgeIndex(x - 1, w, wrap), right = upscaleEdgeIndex(x + 1, w, wrap);
            float* out = upscalePixel(im, x, y);
            for (int c = 0; c < 3; ++c) {
                const float a = upscalePixel(src, left, up)[c], b = upscalePixel(src, x, up)[c], cc = upscalePixel(src, right, up)[c];
                const float d = upscalePixel(src, left, y)[c], e = upscalePixel(src, x, y)[c], f = upscalePixel(src, right, y)[c];
                const float g = upscalePixel(src, left, down)[c], hh = upscalePixel(src, x, down)[c],
                            i = upscalePixel(src, right, down)[c];
                const float crossMax = std::max({b, d, e, f, hh}), crossMin = std::min({b, d, e, f, hh});
                // Adding the extremes of the cross and of the full 3x3 area gives a range of 0..2,
                // which is why the headroom below is 2 - mx.
                const float mx = crossMax + std::max({crossMax, a, cc, g, i});
                const float mn = crossMin + std::min({crossMin, a, cc, g, i});
                // In a flat area of 0.5 both sums are 1 and amp is 1, yet the pixel stays 0.5
                // because the weights are normalised. If the cross contains a 0, as does the area,
                // amp is 0 and the pixel is unchanged. The first test avoids dividing by zero in
                // black areas.
                const float amp = mx <= 1e-5f ? 0.0f : std::clamp(std::min(mn, 2.0f - mx) / mx, 0.0f, 1.0f);
                const float wt = std::sqrt(amp) * peak;
                out[c] = std::clamp((e + wt * (b + d + f + hh)) / (1.0f + 4.0f * wt), 0.0f, 1.0f);
            }
        }
    }
}

// Bleeds, filters across, filters down, clamps, finishes by kind and converts back to bytes. The
// output arguments are written only at the end, so a false return leaves them alone.
bool upscaleLevel0(const render::Image& image, Kind kind, bool wrap, Bytes& out, int& width, int& height) {
    if (kind == Kind::Skip) return false;
    Bytes rgba;
    int w = 0, h = 0;
    if (!render::decodeRgba(image, 0, rgba, w, h) || w < 1 || h < 1) return false;
    if (kind == Kind::Ui) wrap = false;

    FloatImage src = blankUpscaleImage(w, h);
    bool transparent = false, holes = false;
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        src.pixels[i] = static_cast<float>(rgba[i]) / 255.0f;
        if (i % 4 == 3) {
            transparent |= rgba[i] != 255;
            holes |= rgba[i] == 0;
        }
    }
    // Holes are looked for in the decoded alpha, so a DXT1 image without any is treated like an
    // opaque one.
    const bool punchThrough = image.format == render::Image::Format::Dxt1 && holes;
    if (transparent && (kind == Kind::AlphaTested || kind == Kind::Ui))
        bleedColour(src, wrap, punchThrough ? 0.5f : 1.0f / 255.0f);

    const auto& taps = lanczosTaps();
    const int W = 2 * w, H = 2 * h;
    FloatImage across = blankUpscaleImage(W, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < W; ++x) {
            const std::array<float, 6>& k = taps[x & 1];
            // Output x = 5 lies at source position 2.25: f is 3 and the taps read pixels 0 to 5,
            // three on each side. For x = 4, at 1.75, f is 2 and they read -1 to 4, with -1
            // resolved by the edge rule.
            const int f = x / 2 + (x & 1);
            float* o = upscalePixel(across, x, y);
            for (int t = 0; t < 6; ++t) {
                const float* p = upscalePixel(src, upscaleEdgeIndex(f - 3 + t, w, wrap), y);
                for (int c = 0; c < 4; ++c) o[c] += k[t] * p[c];
            }
        }
    }
    FloatImage up = blankUpscaleImage(W, H);
    for (int y = 0; y < H; ++y) {
        const std::array<float, 6>& k = taps[y & 1];
        const int f = y / 2 + (y & 1);
        // The shift rounds down for negative values too: y = 0 gives row -1, which wraps or
        // clamps, where a division would give 0. For y = 5 the rows are 2 and 3.
        const int r0 = upscaleEdgeIndex((y - 1) >> 1, h, wrap), r1 = upscaleEdgeIndex(((y - 1) >> 1) + 1, h, wrap);
        for (int x = 0; x < W; ++x) {
            float* o = upscalePixel(up, x, y);
            for (int t = 0; t < 6; ++t) {
                const float* p = upscalePixel(across, x, upscaleEdgeIndex(f - 3 + t, h, wrap));
                for (int c = 0; c < 4; ++c) o[c] += k[t] * p[c];
            }
            // Clamped into the range of the 2x2 source pixels around it: no ringing.
            const int c0 = upscaleEdgeIndex((x - 1) >> 1, w, wrap), c1 = upscaleEdgeIndex(((x - 1) >> 1) + 1, w, wrap);
            // The bounds come from `src`, not from `across`, whose values may already overshoot.
            const float* q[4] = {upscalePixel(src, c0, r0), upscalePixel(src, c1, r0), upscalePixel(src, c0, r1), upscalePixel(src, c1, r1)};
            for (int c = 0; c < 4; ++c) {
                const float lo = std::min({q[0][c], q[1][c], q[2][c], q[3][c]});
                const float hi = std::max({q[0][c], q[1][c], q[2][c], q[3][c]});
                o[c] = std::clamp(o[c], lo, hi);
            }
        }
    }

    switch (kind) {
    case Kind::Colour:
    case Kind::AlphaTested: sharpen(up, wrap, 0.6f); break;
    case Kind::Ui: sharpen(up, false, 0.35f); break;
    case Kind::Normal:
        // The test reads the source, because filtering itself shortens normals. Images whose
        // vectors are not close to unit length keep their filtered values.
        if (normalDeviation(src) <= 0.1) renormaliseNormals(up);
        break;
    default: break;
    }

    out.resize(up.pixels.size());
    for (std::size_t i = 0; i < up.pixels.size(); ++i) {
        float v = up.pixels[i];
        // Filtering left soft alpha at the edges of holes. Snapping it to 0 or 1 gives bytes 0 and
        // 255, clear of the cut at 128 in encodeColourBlock.
        if (punchThrough && i % 4 == 3) v = v >= 0.5f ? 1.0f : 0.0f;
        out[i] = static_cast<std::uint8_t>(std::clamp<long>(std::lroundf(v * 255.0f), 0, 255));
    }
    width = W;
    height = H;
    return true;
}

} // namespace vesk::engine::texup
