// leaf: a grey-white leaf silhouette (stem on the left, tip to the right, midrib along the
// middle row) with an alpha-weighted mip chain. All arithmetic is single precision.
#include "tool/commands.h"
#include "tool/dds_argb.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vesk::tool {
namespace {

struct Texel {
    float shade;  // red, green and blue are equal
    float alpha;
};

float saturate(float t) { return t < 0.0f ? 0.0f : std::min(t, 1.0f); }

std::vector<Texel> topLevel(int n) {
    const float pi = 3.14159265358979f;
    const float h = 2.0f / static_cast<float>(n);
    std::vector<Texel> level(static_cast<std::size_t>(n) * n);
    for (int y = 0; y < n; ++y) {
        float py = (static_cast<float>(y) + 0.5f) * h - 1.0f;
        float a = std::fabs(py);
        float base = 1.0f - 0.18f * std::exp(py * py / -0.004f);
        float rib = saturate((0.05f - a) / h + 0.5f);
        for (int x = 0; x < n; ++x) {
            float px = (static_cast<float>(x) + 0.5f) * h - 1.0f;
            float t = (px + 0.75f) / 1.65f;
            float c = 0.0f;
            if (t > 0.0f && t < 1.0f) {
                // pi in single precision is a hair above pi: clamp the sine at zero.
                float s = std::max(std::sin(pi * std::pow(t, 0.8f)), 0.0f);
                // c is the half-width of the blade, greatest (0.42) near t = 0.42, a little left
                // of the middle. A negative s would make this fractional power NaN.
                c = 0.42f * std::pow(s, 0.9f);
            }
            float edge = saturate((c - a) / h + 0.5f);
            // The stem reaches to -0.7 while the blade starts at -0.75, so the two overlap where
            // they join.
            float stem = (px > -0.95f && px < -0.7f) ? rib : 0.0f;
            float alpha = std::max(stem, edge);
            // The floor of 0.05 keeps the division defined where there is no blade and c is 0.
            float shade = base - 0.1f * std::min(1.0f, a / std::max(0.05f, c));
            level[static_cast<std::size_t>(y) * n + x] = {shade, alpha};
        }
    }
    return level;
}

// Alpha-weighted 2x2 reduction, so that transparent texels do not darken the edge.
std::vector<Texel> nextLevel(const std::vector<Texel>& src, int m) {
    int half = m / 2;
    std::vector<Texel> out(static_cast<std::size_t>(half) * half);
    for (int y = 0; y < half; ++y) {
        for (int x = 0; x < half; ++x) {
            const Texel& t0 = src[static_cast<std::size_t>(2 * y) * m + 2 * x];
            const Texel& t1 = src[static_cast<std::size_t>(2 * y) * m + 2 * x + 1];
            const Texel& t2 = src[static_cast<std::size_t>(2 * y + 1) * m + 2 * x];
            const Texel& t3 = src[static_cast<std::size_t>(2 * y + 1) * m + 2 * x + 1];
            float sum = t0.alpha + t1.alpha + t2.alpha + t3.alpha;
            // Four clear texels have no weight to average with and become white. One opaque texel
            // of shade 0.8 among three clear ones gives shade 0.8 and alpha 0.25.
            float shade = 1.0f;
            if (sum > 0.0f)
                shade = (t0.alpha * t0.shade + t1.alpha * t1.shade + t2.alpha * t2.shade + t3.alpha * t3.shade) / sum;
            out[static_cast<std::size_t>(y) * half + x] = {shade, sum * 0.25f};
        }
    }
    return out;
}

std::uint8_t toByte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

} // namespace

int cmdLeaf(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: vesk-tool leaf <out.dds> <size>\n", stderr);
        return 1;
    }
    int size = std::min(readSizeArg("leaf", argv[3]), 256);
    if (size < 9) size = 8;
    // Rounding is done on the logarithm: 100 (6.64) becomes 128, but 90 (6.49) becomes 64. n is
    // thus a power of two from 8 to 256, which nextLevel can halve evenly down to 1.
    int logSize = static_cast<int>(std::lround(std::log2(static_cast<double>(size))));
    int n = 1 << logSize;
    int levels = logSize + 1;

    std::vector<std::uint8_t> bytes = ddsArgbHeader(n, levels);
    std::vector<Texel> level = topLevel(n);
    for (int m = n; m >= 1; m /= 2) {
        for (const Texel& t : level) {
            std::uint8_t grey = toByte(t.alpha > 0.0f ? t.shade * 255.0f : 255.0f);
            bytes.insert(bytes.end(), {grey, grey, grey, toByte(t.alpha * 255.0f)});
        }
        // The 1x1 level is the last: m / 2 is then 0 and ends the loop after as many passes as the
        // header was told.
        if (m > 1) level = nextLevel(level, m);
    }
    bool ok = writeDdsFile(pathFromArg(argv[2]), bytes);
    std::printf("leaf: %s %s (%d px, %d mips)\n", ok ? "wrote" : "FAILED", argv[2], n, levels);
    return ok ? 0 : 1;
}

} // namespace vesk::tool
