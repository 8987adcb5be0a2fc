// The upscaled top level stored in the source's own pixel format, with the source's levels
// behind it; BC1 colour blocks and the DXT3/DXT5 alpha blocks.
#include "engine/night/texture_upscale.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk::engine::texup {

namespace {

// The clamp matters because solved and extrapolated endpoints can fall outside 0..255. A field
// overflowing its 5 or 6 bits would spill into its neighbour. Red 131 gives 131 * 31 / 255 = 15.9,
// stored as 16.
std::uint16_t pack565(const double rgb[3]) {
    auto field = [](double v, int top) {
        const double c = std::clamp(v, 0.0, 255.0);
        return static_cast<std::uint16_t>(std::clamp<long>(std::lroundf(static_cast<float>(c * top / 255.0)), 0, top));
    };
    return static_cast<std::uint16_t>((field(rgb[0], 31) << 11) | (field(rgb[1], 63) << 5) | field(rgb[2], 31));
}

// Truncating integer expansion: field 31 gives 255 and field 16 gives 4080 / 31 = 131. Candidate
// endpoints are measured on these expanded values, so the rounding loss of the 565 format is part
// of the error.
void expand565(std::uint16_t c, int out[3]) {
    out[0] = ((c >> 11) & 31) * 255 / 31;
    out[1] = ((c >> 5) & 63) * 255 / 63;
    out[2] = (c & 31) * 255 / 31;
}

// Squared distance weighted per channel, green heaviest: being off by 10 costs 59 in green, 30 in
// red and 11 in blue. The sums compared in the encoder are only meaningful against each other.
double blockColourError(const std::uint8_t* px, const int p[3]) {
    const double dr = px[0] - p[0], dg = px[1] - p[1], db = px[2] - p[2];
    return 0.3 * dr * dr + 0.59 * dg * dg + 0.11 * db * db;
}

// The 4x4 block at block (bx, by) of an RGBA image, pixels past the right or bottom edge
// repeating the last column or row.
void gatherUpscaledBlock(const std::uint8_t* rgba, int width, int height, int bx, int by, std::uint8_t block[64]) {
    for (int y = 0; y < 4; ++y) {
        // Clamping keeps the read inside the image when a side is not a multiple of 4. With height
        // 6, block row 1 reads rows 4, 5, 5, 5.
        const int sy = std::min(by * 4 + y, height - 1);
        for (int x = 0; x < 4; ++x) {
            const int sx = std::min(bx * 4 + x, width - 1);
            std::memcpy(block + (y * 4 + x) * 4, rgba + (static_cast<std::size_t>(sy) * width + sx) * 4, 4);
        }
    }
}

// Least-squares endpoints for fixed indices: each pixel is w * e0 + (1 - w) * e1 with w the
// weight of its index. False when the system is singular.
bool solveEndpoints(const std::uint8_t rgba[64], const bool included[16], const std::uint8_t indices[16], bool fourColour,
                    double e0[3], double e1[3]) {
    // The order follows the palette order in evaluateColourBlock: entries 0 and 1 are the
    // endpoints themselves, and entry 2 lies nearer to endpoint 0. Changing one without the other
    // would fit the wrong colours.
    static constexpr double kFourWeights[4] = {1.0, 0.0, 2.0 / 3.0, 1.0 / 3.0};
    static constexpr double kThreeWeights[3] = {1.0, 0.0, 0.5};
    double aa = 0, ab = 0, bb = 0, ax[3] = {0, 0, 0}, bx[3] = {0, 0, 0};
    for (int i = 0; i < 16; ++i) {
        if (!included[i]) continue;
        // Index 3 has no weight in three-colour mode, as it stands for no mix of the endpoints,
        // and it would read past kThreeWeights.
        if (!fourColour && indices[i] > 2) continue;
        const double a = fourColour ? kFourWeights[indices[i] & 3] : kThreeWeights[indices[i]];
        const double b = 1.0 - a;
        // Sums of the 2x2 normal equations, shared by the three channels: aa * e0 + ab * e1 = ax
        // and ab * e0 + bb * e1 = bx. Only the right-hand sides differ per channel.
        aa += a * a;
        ab += a * b;
        bb += b * b;
        for (int c = 0; c < 3; ++c) {
            ax[c] += a * rgba[i * 4 + c];
            bx[c] += b * rgba[i * 4 + c];
        }
    }
    const double det = aa * bb - ab * ab;
    // The determinant vanishes when all the pixels used have the same index. With index 0
    // everywhere, ab and bb are 0, and nothing determines e1. The outputs are left unset then, so
    // the caller must not read them.
    if (std::fabs(det) < 1e-8) return false;
    for (int c = 0; c < 3; ++c) {
        e0[c] = (bb * ax[c] - ab * bx[c]) / det;
        e1[c] = (aa * bx[c] - ab * ax[c]) / det;
    }
    return true;
}

// Low byte first, whatever the byte order of the host.
void storeBlockWord(std::uint8_t* out, std::uint16_t v) {
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
}

} // namespace

// Picks the nearest palette entry for each included pixel and returns the summed error. The mode
// comes from the flag and not from the order of c0 and c1, so the search can try pairs in either
// order; encodeColourBlock puts them in order at the end.
double evaluateColourBlock(const std::uint8_t rgba[64], const bool included[16], std::uint16_t c0, std::uint16_t c1,
                           bool fourColour, std::uint8_t indices[16]) {
    int palette[4][3];
    expand565(c0, palette[0]);
    expand565(c1, palette[1]);
    for (int c = 0; c < 3; ++c) {
        if (fourColour) {
            palette[2][c] = (2 * palette[0][c] + palette[1][c]) / 3;
            palette[3][c] = (palette[0][c] + 2 * palette[1][c]) / 3;
        } else {
            palette[2][c] = (palette[0][c] + palette[1][c]) / 2;
            palette[3][c] = 0;
        }
    }
    // In three-colour mode entry 3 is the transparent one, so opaque pixels must not choose it
    // even when black would match best.
    const int entries = fourColour ? 4 : 3;
    double error = 0;
    for (int i = 0; i < 16; ++i) {
        if (!included[i]) {
            // Excluded pixels get the transparent index and add nothing to the error.
            indices[i] = 3;
            continue;
        }
        int best = 0;
        double bestError = blockColourError(rgba + i * 4, palette[0]);
        for (int k = 1; k < entries; ++k) {
            const double e = blockColourError(rgba + i * 4, palette[k]);
            // The strict comparison keeps the lowest index on a tie, so with equal endpoints each
            // included pixel gets index 0.
            if (e < bestError) {
                bestError = e;
                best = k;
            }
        }
        indices[i] = static_cast<std::uint8_t>(best);
        error += bestError;
    }
    return error;
}

// Searches for endpoints in three stages, keeping the pair with the lowest error: the ends of the
// principal axis, a pair bracketing the mean, then least-squares refinement. Only after that are
// the endpoints ordered for the mode and the bits packed.
void encodeColourBlock(const std::uint8_t rgba[64], bool punchThrough, std::uint8_t out[8]) {
    bool included[16];
    int count = 0;
    for (int i = 0; i < 16; ++i) {
        // Alpha 127 becomes a hole and 128 stays opaque. Without punchThrough all 16 pixels count,
        // whatever their alpha.
        included[i] = !(punchThrough && rgba[i * 4 + 3] < 128);
        count += included[i];
    }
    // One hole is enough to need three-colour mode, since four-colour mode has no transparent
    // entry. With punchThrough false this is always true, as the colour half of a DXT3 or DXT5
    // block requires.
    const bool fourColour = count == 16;
    std::uint8_t indices[16];
    std::uint16_t c0 = 0, c1 = 0;
    if (count == 0) {
        // Both endpoints stay 0. Equal words select three-colour mode, where index 3 is
        // transparent, so the whole block decodes as a hole.
        std::fill(indices, indices + 16, 3);
    } else {
        double mean[3] = {0, 0, 0};
        for (int i = 0; i < 16; ++i)
            if (included[i])
                for (int c = 0; c < 3; ++c) mean[c] += rgba[i * 4 + c];
        for (double& m : mean) m /= count;
        // Unnormalised covariance: dividing by the count would only scale the matrix and leave its
        // principal axis as it is.
        double cov[3][3] = {};
        for (int i = 0; i < 16; ++i) {
            if (!included[i]) continue;
            double d[3];
            for (int c = 0; c < 3; ++c) d[c] = rgba[i * 4 + c] - mean[c];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) cov[r][c] += d[r] * d[c];
        }
        // Principal axis by power iteration, scaled to a largest component of 1 each step.
        double axis[3] = {1, 1, 1};
        for (int step = 0; step < 8; ++step) {
            double p[3];
            for (int r = 0; r < 3; ++r) p[r] = cov[r][0] * axis[0] + cov[r][1] * axis[1] + cov[r][2] * axis[2];
            const double m = std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])});
            // A block of a single colour has a zero matrix. Leaving early keeps the previous axis
            // and avoids dividing by zero, and the projections below then all come out as 0, so
            // both endpoints equal the mean.
            if (m < 1e-9) break;
            for (int r = 0; r < 3; ++r) axis[r] = p[r] / m;
        }
        const double len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        for (double& a : axis) a /= len;
        double tmin = 0, tmax = 0;
        // Takes the first included pixel as the starting range, whichever position it has in the
        // block.
        bool first = true;
        for (int i = 0; i < 16; ++i) {
            if (!included[i]) continue;
            double t = 0;
            for (int c = 0; c < 3; ++c) t += (rgba[i * 4 + c] - mean[c]) * axis[c];
            if (first || t < tmin) tmin = t;
            if (first || t > tmax) tmax = t;
            first = false;
        }
        // Inset by a sixteenth of the range at both ends.
        const double inset = (tmax - tmin) / 16.0;
        // With projections from -80 to 80 the inset is 10, and the endpoints sit at +70 and -70
        // along the axis. e0 is the high end.
        double e0[3], e1[3];
        for (int c = 0; c < 3; ++c) {
            e0[c] = mean[c] + axis[c] * (tmax - inset);
            e1[c] = mean[c] + axis[c] * (tmin + inset);
        }
        c0 = pack565(e0);
        c1 = pack565(e1);
        double error = evaluateColourBlock(rgba, included, c0, c1, fourColour, indices);

        // The pair around the mean: rounded up and rounded down per channel.
        const std::uint16_t m0 = static_cast<std::uint16_t>(
            (std::min(31, static_cast<int>(std::ceil(mean[0] * 31 / 255))) << 11) |
            (std::min(63, static_cast<int>(std::ceil(mean[1] * 63 / 255))) << 5) |
            std::min(31, static_cast<int>(std::ceil(mean[2] * 31 / 255))));
        // The bracket helps nearly flat blocks. For red 100, 100 * 31 / 255 = 12.16 gives fields
        // 13 and 12, which expand to 106 and 98. Palette entry 3 is then (106 + 2 * 98) / 3 = 100,
        // an exact hit that the nearest field alone, 98, would miss.
        const std::uint16_t m1 = static_cast<std::uint16_t>((static_cast<int>(std::floor(mean[0] * 31 / 255)) << 11) |
                                                            (static_cast<int>(std::floor(mean[1] * 63 / 255)) << 5) |
                                                            static_cast<int>(std::floor(mean[2] * 31 / 255)));
        std::uint8_t meanIndices[16];
        const double meanError = evaluateColourBlock(rgba, included, m0, m1, fourColour, meanIndices);
        if (meanError < error) {
            error = meanError;
            c0 = m0;
            c1 = m1;
            std::copy(meanIndices, meanIndices + 16, indices);
        }

        // Alternates between solving endpoints for the current indices and choosing new indices
        // for those endpoints. A round is kept only when the error falls strictly, so refinement
        // can't make the block worse.
        for (int round = 0; round < 3; ++round) {
            double s0[3], s1[3];
            if (!solveEndpoints(rgba, included, indices, fourColour, s0, s1)) break;
            const std::uint16_t n0 = pack565(s0), n1 = pack565(s1);
            // The solution packs to the pair already in use, so another evaluation would give the
            // same result.
            if (n0 == c0 && n1 == c1) break;
            std::uint8_t newIndices[16];
            const double newError = evaluateColourBlock(rgba, included, n0, n1, fourColour, newIndices);
            if (!(newError < error)) break;
            error = newError;
            c0 = n0;
            c1 = n1;
            std::copy(newIndices, newIndices + 16, indices);
        }

        // The decoder reads the mode from the word order: c0 > c1 means four colours, otherwise
        // three. Swapping the words mirrors the palette, so the indices must change with them.
        if (fourColour) {
            if (c0 < c1) {
                std::swap(c0, c1);
                for (std::uint8_t& i : indices) i ^= 1;  // 0<->1, 2<->3
            }
            // Equal words would be read as three-colour mode, where index 3 is transparent. Index
            // 0 gives the same colour in both modes.
            if (c0 == c1) std::fill(indices, indices + 16, 0);
        } else if (c0 > c1) {
            // Only the two endpoint entries trade places. The midpoint, index 2, is the same
            // either way, and index 3 must stay transparent. Equal words already select this mode
            // and need no swap.
            std::swap(c0, c1);
            for (std::uint8_t& i : indices)
                if (i < 2) i ^= 1;
        }
    }
    storeBlockWord(out, c0);
    storeBlockWord(out + 2, c1);
    std::uint32_t bits = 0;
    // Pixel 0 takes the lowest two bits and pixel 15 the highest, so each output byte holds one
    // row of four pixels.
    for (int i = 0; i < 16; ++i) bits |= static_cast<std::uint32_t>(indices[i] & 3) << (2 * i);
    for (int b = 0; b < 4; ++b) out[4 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
}

// Four bits per pixel, rounded to the nearest of 16 levels 17 apart: alpha 8 gives 0, 9 gives 1
// and 255 gives 15. The even pixel of each pair goes into the low nibble.
void encodeExplicitAlpha(const std::uint8_t rgba[64], std::uint8_t out[8]) {
    for (int i = 0; i < 8; ++i) {
        const int lo = (rgba[(2 * i) * 4 + 3] + 8) / 17;
        const int hi = (rgba[(2 * i + 1) * 4 + 3] + 8) / 17;
        out[i] = static_cast<std::uint8_t>(lo | (hi << 4));
    }
}

void encodeInterpolatedAlpha(const std::uint8_t rgba[64], std::uint8_t out[8]) {
    // Starting from the opposite extremes lets the first pixel set both bounds. The maximum goes
    // first because a0 > a1 selects the mode with eight interpolated levels.
    int a0 = 0, a1 = 255;
    for (int i = 0; i < 16; ++i) {
        a0 = std::max<int>(a0, rgba[i * 4 + 3]);
        a1 = std::min<int>(a1, rgba[i * 4 + 3]);
    }
    out[0] = static_cast<std::uint8_t>(a0);
    out[1] = static_cast<std::uint8_t>(a1);
    std::uint64_t bits = 0;
    // With uniform alpha all index bits stay 0, which selects a0 for each pixel.
    if (a0 != a1) {
        // The order is the format's own: both endpoints first, then the steps from a0 down to a1.
        // For 255 and 0, index 2 is 6 * 255 / 7 = 218.
        const int levels[8] = {a0,
                               a1,
                               (6 * a0 + a1) / 7,
                               (5 * a0 + 2 * a1) / 7,
                               (4 * a0 + 3 * a1) / 7,
                               (3 * a0 + 4 * a1) / 7,
                               (2 * a0 + 5 * a1) / 7,
                               (a0 + 6 * a1) / 7};
        for (int i = 0; i < 16; ++i) {
            const int a = rgba[i * 4 + 3];
            int best = 0;
            for (int k = 1; k < 8; ++k)
                if (std::abs(levels[k] - a) < std::abs(levels[best] - a)) best = k;
            // Sixteen 3-bit indices fill 48 bits, the six bytes behind the two endpoints.
            bits |= static_cast<std::uint64_t>(best) << (3 * i);
        }
    }
    for (int b = 0; b < 6; ++b) out[2 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
}

// `rgba` must hold exactly twice the source's width and height. The result is assembled aside and
// moved into `out` at the end, so a false return leaves `out` as it was.
bool buildUpscaled(const render::Image& source, ByteView rgba, render::Image& out) {
    if (source.cube || source.levels.empty() || source.width < 1 || source.height < 1) return false;
    const std::uint64_t W = 2 * static_cast<std::uint64_t>(source.width);
    const std::uint64_t H = 2 * static_cast<std::uint64_t>(source.height);
    if (rgba.size() != 4 * W * H) return false;
    const int w = static_cast<int>(W), h = static_cast<int>(H);

    Bytes top;
    using Format = render::Image::Format;
    switch (source.format) {
    case Format::Bgra8:
    case Format::Bgr8: {
        const int size = source.format == Format::Bgra8 ? 4 : 3;
        top.resize(W * H * size);
        for (std::uint64_t i = 0; i < W * H; ++i) {
            // Red and blue trade places between the RGBA input and the stored BGR order. For Bgr8
            // the alpha is dropped and pixels are packed without row padding.
            top[i * size + 0] = rgba[i * 4 + 2];
            top[i * size + 1] = rgba[i * 4 + 1];
            top[i * size + 2] = rgba[i * 4 + 0];
            if (size == 4) top[i * size + 3] = rgba[i * 4 + 3];
        }
        break;
    }
    case Format::Dxt1:
    case Format::Dxt3:
    case Format::Dxt5: {
        // Partly covered blocks are stored whole: a side of 6 pixels takes (6 + 3) / 4 = 2 blocks.
        const int blocksX = std::max(1, (w + 3) / 4), blocksY = std::max(1, (h + 3) / 4);
        const int blockBytes = source.format == Format::Dxt1 ? 8 : 16;
        top.resize(static_cast<std::size_t>(blocksX) * blocksY * blockBytes);
        std::uint8_t block[64];
        std::uint8_t* dst = top.data();
        for (int by = 0; by < blocksY; ++by) {
            for (int bx = 0; bx < blocksX; ++bx, dst += blockBytes) {
                gatherUpscaledBlock(rgba.data(), w, h, bx, by, block);
                if (source.format == Format::Dxt1) {
                    // DXT1 has no separate alpha block, so transparency has to go into the colour
                    // block as holes.
                    encodeColourBlock(block, true, dst);
                    continue;
                }
                if (source.format == Format::Dxt3) encodeExplicitAlpha(block, dst);
                else encodeInterpolatedAlpha(block, dst);
                // The alpha block fills the first 8 bytes and the colour block the next 8. Holes
                // are turned off because the alpha is already stored.
                encodeColourBlock(block, false, dst + 8);
            }
        }
        break;
    }
    default: return false;
    }

    render::Image result;
    result.format = source.format;
    result.width = w;
    result.height = h;
    result.cube = false;
    result.levels.push_back(std::move(top));
    // Source level 0 becomes level 1, exactly half the new top, so the chain keeps halving. A
    // mipCount of 0 counts as 1, and a count larger than the levels present is cut: mipCount 5
    // with 3 levels yields 4 levels in all.
    const std::size_t keep = std::min<std::size_t>(std::max(source.mipCount, 1), source.levels.size());
    for (std::size_t l = 0; l < keep; ++l) result.levels.push_back(source.levels[l]);
    result.mipCount = static_cast<std::int32_t>(result.levels.size());
    out = std::move(result);
    return true;
}

} // namespace vesk::engine::texup
