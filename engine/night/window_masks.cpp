// Window masks of building textures: glass found in the specular map, grouped into window areas,
// classed through the mesh and painted into one of four channels; and the batch that computes
// them on worker threads.
#include "engine/night/window_masks.h"

#include "core/format.h"
#include "core/log.h"
#include "core/vfs.h"
#include "engine/night/mask_raster.h"
#include "engine/night/neighbours.h"
#include "engine/night/window_areas.h"
#include "script/vm.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <thread>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk::engine {

using nightmask::GrownRun;
using nightmask::WindowAreas;
using nightmask::findWindowAreas;

namespace {

constexpr float kWindowShopHeight = 4.2f;

std::uint32_t windowMix(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// floor(v) as a 32-bit int, saturated; a cell number of absurd positions stays defined.
std::int32_t windowCellOf(double v) {
    const double f = std::floor(v);
    if (!(f > -2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    if (f > 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(f);
}

bool failWindow(WindowMaskInfo* info, const char* reason) {
    if (info) info->reason = reason;
    return false;
}

// Per texel of the mesh rasterised in texture space: which heights cover it and its mean position,
// one record a texel (a texel's sums sit together). Kept all zero between analyses: an analysis
// clears the texels it touched.
struct TexelCoverage {
    float positionSum[3];
    std::uint16_t samples;
    std::uint8_t heightBits;  // 1 below shop height, 2 above
};

struct WindowCoverage {
    std::vector<TexelCoverage> texels;
    // The texels covered in this analysis, the first touchedCount (each once: at most one a
    // texel, so room for all is made at once).
    std::vector<std::uint32_t> touched;
    std::size_t touchedCount = 0;

    void fit(std::size_t n) {
        if (texels.size() < n) texels.resize(n, TexelCoverage{});
        if (touched.size() < n) touched.resize(n);
    }
    void clearTouched() {
        for (std::size_t i = 0; i < touchedCount; ++i) texels[touched[i]] = TexelCoverage{};
        touchedCount = 0;
    }
};

// nightmask::rasteriseUvTriangle over the texels set in `only` alone. The texel-centre terms of
// the weights are multiplied out once per column and once per row: the same operations on the
// same operands as there, so the same weights and the same texels. `columns` is scratch.
template <class Fn>
void rasteriseUvTriangleOver(const render::MeshData& mesh, std::uint32_t a, std::uint32_t b, std::uint32_t c, int width,
                             int height, float minWeight, const std::uint8_t* only, std::vector<float>& columns,
                             Fn&& fn) {
    nightmask::UvTexelTriangle t;
    if (!nightmask::uvTexelTriangle(mesh, a, b, c, width, height, t)) return;
    const float x0 = t.x0, y0 = t.y0, x1 = t.x1, y1 = t.y1, x2 = t.x2, y2 = t.y2, inv = t.inv;
    const int colFirst = t.colFirst, colLast = t.colLast, rowFirst = t.rowFirst, rowLast = t.rowLast;
    const float dy2 = y2 - y0, dy1 = y1 - y0, dx2 = x2 - x0, dx1 = x1 - x0;
    const auto span = static_cast<std::size_t>(colLast - colFirst + 1);
    columns.resize(2 * span);
    float* const across2 = columns.data();  // (px - x0) * (y2 - y0)
    float* const across1 = across2 + span;  // (px - x0) * (y1 - y0)
    for (std::size_t i = 0; i < span; ++i) {
        const float px = static_cast<float>(colFirst + static_cast<int>(i)) + 0.5f;
        across2[i] = (px - x0) * dy2;
        across1[i] = (px - x0) * dy1;
    }
    for (int row = rowFirst; row <= rowLast; ++row) {
        const std::uint8_t* const at = only + static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + colFirst;
        // The row's first and last texels of `only`, eight texels at a time: on a little-endian
        // machine the first set byte of a word is its lowest, the last its highest.
        constexpr bool kLittle = std::endian::native == std::endian::little;
        std::size_t first = 0;
        std::uint64_t eight = 0;
        while (first + 8 <= span && (std::memcpy(&eight, at + first, 8), eight == 0)) first += 8;
        if (kLittle && first + 8 <= span) first += static_cast<std::size_t>(std::countr_zero(eight)) / 8;
        while (first < span && !at[first]) ++first;
        if (first == span) continue;
        std::size_t last = span;  // one past the row's last texel of `only`
        while (last >= first + 8 && (std::memcpy(&eight, at + last - 8, 8), eight == 0)) last -= 8;
        if (kLittle && last >= first + 8) last -= static_cast<std::size_t>(std::countl_zero(eight)) / 8;
        while (!at[last - 1]) --last;
        const float py = static_cast<float>(row) + 0.5f;
        const float down2 = dx2 * (py - y0), down1 = dx1 * (py - y0);
        // Weights only for the texels of `only`.
        for (std::size_t i = first; i < last; ++i) {
            if (!at[i]) continue;
            const float w1 = (across2[i] - down2) * inv;
            const float w2 = (down1 - across1[i]) * inv;
            const float w0 = 1.0f - w1 - w2;
            if (!(w0 >= minWeight && w1 >= minWeight && w2 >= minWeight)) continue;  // NaN fails too
            fn(colFirst + static_cast<int>(i), row, w0, w1, w2);
        }
    }
}

// The coverage of the glass texels alone: no other texel's coverage is ever read.
void rasteriseWindowMesh(const render::MeshData& mesh, int material, int w, int h, const std::uint8_t* glass,
                         WindowCoverage& cover, std::vector<float>& columns) {
    cover.fit(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    if (mesh.uv0.size() < 2 * static_cast<std::size_t>(nightmask::vertexCountOf(mesh))) return;
    // Raw pointers and the corners copied out: a byte store could alias the vectors' own fields.
    TexelCoverage* const texels = cover.texels.data();
    std::uint32_t* const touched = cover.touched.data();
    std::size_t touchedCount = cover.touchedCount;
    const auto width = static_cast<std::size_t>(w);
    nightmask::forEachPartTriangle(mesh, [&](const render::MeshPart& part, std::uint32_t a, std::uint32_t b,
                                             std::uint32_t c) {
        if (part.material != material) return;
        float pa[3], pb[3], pc[3];
        for (int k = 0; k < 3; ++k) {
            pa[k] = mesh.positions[3 * std::size_t{a} + k];
            pb[k] = mesh.positions[3 * std::size_t{b} + k];
            pc[k] = mesh.positions[3 * std::size_t{c} + k];
        }
        rasteriseUvTriangleOver(mesh, a, b, c, w, h, -0.02f, glass, columns, [&](int x, int y, float w0, float w1, float w2) {
            // As interpolate3 weighs the corners.
            float p[3];
            for (int k = 0; k < 3; ++k) p[k] = pa[k] * w0 + pb[k] * w1 + pc[k] * w2;
            const std::size_t t = static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
            TexelCoverage& texel = texels[t];
            if (texel.heightBits == 0) touched[touchedCount++] = static_cast<std::uint32_t>(t);
            texel.heightBits |= p[1] < kWindowShopHeight ? 1 : 2;
            if (texel.samples < 65535) {
                texel.positionSum[0] += p[0];
                texel.positionSum[1] += p[1];
                texel.positionSum[2] += p[2];
                ++texel.samples;
            }
        });
    });
    cover.touchedCount = touchedCount;
}

// The analysis's working buffers, kept by each thread between analyses so that a batch of maps
// does not fault in fresh pages for every one.
struct WindowScratch {
    Bytes specular, illumination;
    std::vector<std::uint8_t> level, lit, glass;
    WindowAreas areas;
    std::vector<float> columns;
    WindowCoverage cover;
};

WindowScratch& windowScratch() {
    thread_local WindowScratch scratch;
    return scratch;
}

// The set bits of a word, without a library call where the target has no population count.
int bitCount(std::uint64_t v) {
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>((v * 0x0101010101010101ull) >> 56);
}

// lroundf of a value in [0, 255]: the whole part, one more from a half up.
std::uint8_t roundedByte(float v) {
    const int whole = static_cast<int>(v);
    return static_cast<std::uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

// The analysis level of an uncompressed BGRA map as stored, with its size, when it would decode
// (a level in range of a map that is no cube, holding all its bytes); else null.
const Bytes* storedBgraLevel(const render::Image& image, int& width, int& height) {
    const int level = nightmask::analysisLevel(image);
    if (image.format != render::Image::Format::Bgra8 || image.cube || level < 0 ||
        static_cast<std::size_t>(level) >= image.levels.size())
        return nullptr;
    const auto side = [level](int v) { return level >= 31 ? 1 : std::max(1, v >> level); };
    const int w = side(image.width), h = side(image.height);
    const Bytes& bytes = image.levels[static_cast<std::size_t>(level)];
    if (bytes.size() < render::levelSize(image.format, w, h)) return nullptr;
    width = w;
    height = h;
    return &bytes;
}

std::uint32_t rootRun(std::vector<std::uint32_t>& parent, std::uint32_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

} // namespace

void buildMaskMips(render::Image& image, int flags) {
    image.levels.resize(1);
    image.mipCount = 1;
    int w = image.width, h = image.height;
    if (w <= 1 && h <= 1) return;
    while (true) {
        const Bytes& src = image.levels.back();
        const int nw = std::max(1, w / 2), nh = std::max(1, h / 2);
        Bytes level(static_cast<std::size_t>(nw) * static_cast<std::size_t>(nh) * 4);
        if (flags == 0 && w >= 2 && h >= 2) {
            // Every channel averaged, no edge clamped: the 2 x 2 texels of each are rows 2y, 2y + 1
            // and columns 2x, 2x + 1.
            for (int y = 0; y < nh; ++y) {
                const std::uint8_t* r0 = src.data() + static_cast<std::size_t>(2 * y) * w * 4;
                const std::uint8_t* r1 = r0 + static_cast<std::size_t>(w) * 4;
                std::uint8_t* d = level.data() + static_cast<std::size_t>(y) * nw * 4;
                int x = 0;
                if constexpr (std::endian::native == std::endian::little) {
                    // Two texels of each row as one word: the even and the odd bytes in 16-bit
                    // lanes, the rows and then the two texels added lane-wise (at most 1020, no
                    // carry between lanes), rounded and packed back.
                    constexpr std::uint64_t kEven = 0x00FF00FF00FF00FFull;
                    for (; x < nw; ++x) {
                        std::uint64_t a = 0, c = 0;
                        std::memcpy(&a, r0 + 8 * x, 8);
                        std::memcpy(&c, r1 + 8 * x, 8);
                        std::uint64_t even = (a & kEven) + (c & kEven), odd = ((a >> 8) & kEven) + ((c >> 8) & kEven);
                        even += even >> 32;  // lanes 0, 1: bytes 0 and 2 of the four texels
                        odd += odd >> 32;    // bytes 1 and 3
                        const std::uint64_t q0 = ((even + 0x00020002u) >> 2) & 0x00FF00FFu;
                        const std::uint64_t q1 = ((odd + 0x00020002u) >> 2) & 0x00FF00FFu;
                        const auto texel = static_cast<std::uint32_t>(q0 | (q1 << 8));
                        std::memcpy(d + 4 * x, &texel, 4);
                    }
                }
                for (; x < nw; ++x)
                    for (int k = 0; k < 4; ++k)
                        d[4 * x + k] = static_cast<std::uint8_t>(
                            (r0[8 * x + k] + r0[8 * x + 4 + k] + r1[8 * x + k] + r1[8 * x + 4 + k] + 2) >> 2);
            }
            image.levels.push_back(std::move(level));
            ++image.mipCount;
            if (nw == 1 && nh == 1) break;
            w = nw;
            h = nh;
            continue;
        }
        for (int y = 0; y < nh; ++y) {
            const int r0 = std::min(2 * y, h - 1), r1 = std::min(2 * y + 1, h - 1);
            for (int x = 0; x < nw; ++x) {
                const int c0 = std::min(2 * x, w - 1), c1 = std::min(2 * x + 1, w - 1);
                const std::size_t s[4] = {(static_cast<std::size_t>(r0) * w + c0) * 4, (static_cast<std::size_t>(r0) * w + c1) * 4,
                                          (static_cast<std::size_t>(r1) * w + c0) * 4, (static_cast<std::size_t>(r1) * w + c1) * 4};
                std::uint8_t* d = &level[(static_cast<std::size_t>(y) * nw + x) * 4];
                for (int k = 0; k < 4; ++k) {
                    const int a = src[s[0] + k], b = src[s[1] + k], c = src[s[2] + k], e = src[s[3] + k];
                    d[k] = (flags >> k) & 1 ? static_cast<std::uint8_t>(std::max({a, b, c, e}))
                                            : static_cast<std::uint8_t>((a + b + c + e + 2) >> 2);
                }
            }
        }
        image.levels.push_back(std::move(level));
        ++image.mipCount;
        if (nw == 1 && nh == 1) break;
        w = nw;
        h = nh;
    }
}

namespace nightmask {

void findWindowAreas(const std::uint8_t* glass, int w, int h, int r, WindowAreas& out) {
    // The glass as bits, 64 texels a word, each row starting a word (bit x % 64 of word x / 64;
    // the bits past w are clear). Square dilation, rows then columns: a texel is set when any
    // texel within r of it along the row (then the column) is.
    const int cw = w, ch = h;
    const std::size_t words = (static_cast<std::size_t>(w) + 63) / 64;
    const std::size_t total = words * static_cast<std::size_t>(h);
    const std::uint64_t lastMask = w % 64 == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << (w % 64)) - 1;
    std::vector<std::uint64_t>& bits = out.glassBits;
    std::vector<std::uint64_t>& rows = out.rows;
    std::vector<std::uint64_t>& grown = out.grown;
    bits.resize(total);
    rows.resize(total);
    grown.resize(total);
    for (int y = 0; y < ch; ++y) {
        const std::uint8_t* const from = glass + static_cast<std::size_t>(y) * cw;
        std::uint64_t* const to = bits.data() + static_cast<std::size_t>(y) * words;
        for (std::size_t k = 0; k < words; ++k) {
            const int x0 = static_cast<int>(64 * k), x1 = std::min(cw, x0 + 64);
            std::uint64_t word = 0;
            int x = x0;
            // Bytes are 0 or 1: the top byte of eight bytes' product with 0x0102040810204080
            // holds byte i at bit i (no two partial products meet, so nothing carries).
            for (; x + 8 <= x1; x += 8) {
                std::uint64_t eight = 0;
                std::memcpy(&eight, from + x, 8);
                if constexpr (std::endian::native != std::endian::little) eight = __builtin_bswap64(eight);
                word |= ((eight * 0x0102040810204080ull) >> 56) << (x - x0);
            }
            for (; x < x1; ++x) word |= std::uint64_t{from[x] != 0} << (x - x0);
            to[k] = word;
        }
    }
    // Row bits moved by `by` texels: bit x of the result is bit x + by of `from` (0 outside).
    const auto orShifted = [words](const std::uint64_t* from, std::uint64_t* to, long by) {
        const long span = static_cast<long>(words);
        const long wordShift = by >= 0 ? by / 64 : -((-by + 63) / 64);
        const int bitShift = static_cast<int>(by - 64 * wordShift);  // 0..63
        for (long k = 0; k < span; ++k) {
            const long lo = k + wordShift, hi = lo + 1;
            std::uint64_t v = 0;
            if (lo >= 0 && lo < span) v = from[lo] >> bitShift;
            if (bitShift != 0 && hi >= 0 && hi < span) v |= from[hi] << (64 - bitShift);
            to[k] |= v;
        }
    };
    const long reach = std::min(r, cw - 1);
    for (int y = 0; y < ch; ++y) {
        const std::uint64_t* const from = bits.data() + static_cast<std::size_t>(y) * words;
        std::uint64_t* const to = rows.data() + static_cast<std::size_t>(y) * words;
        std::memcpy(to, from, words * sizeof(std::uint64_t));
        for (long k = 1; k <= reach; ++k) {
            orShifted(from, to, k);
            orShifted(from, to, -k);
        }
        to[words - 1] &= lastMask;
    }
    for (int y = 0; y < ch; ++y) {
        std::uint64_t* const to = grown.data() + static_cast<std::size_t>(y) * words;
        const int first = std::max(0, y - r);
        std::memcpy(to, rows.data() + static_cast<std::size_t>(first) * words, words * sizeof(std::uint64_t));
        for (int k = first + 1; k <= std::min(ch - 1, y + r); ++k) {
            const std::uint64_t* const from = rows.data() + static_cast<std::size_t>(k) * words;
            for (std::size_t i = 0; i < words; ++i) to[i] |= from[i];
        }
    }

    // 4-connected window areas of the dilated glass, numbered in scan order of their first
    // texel. The dilated glass is cut into runs along rows, in scan order; runs of neighbouring
    // rows that share a column join. The root of an area is its lowest-numbered run, which holds
    // its first texel, so numbering the roots in run order numbers the areas as a scan would.
    std::vector<GrownRun>& runs = out.runs;
    std::vector<std::uint32_t>& parent = out.parent;
    runs.clear();
    parent.clear();
    {
        const std::size_t width = static_cast<std::size_t>(cw);
        std::size_t above = 0, aboveEnd = 0;  // the runs of the row above
        for (int y = 0; y < ch; ++y) {
            const std::uint64_t* const row = grown.data() + static_cast<std::size_t>(y) * words;
            const std::uint64_t* const glassRow = bits.data() + static_cast<std::size_t>(y) * words;
            const std::size_t first = runs.size();
            std::size_t x = 0;
            while (x < width) {
                // The next set texel from x, then the next clear one from there.
                std::size_t k = x / 64;
                std::uint64_t word = row[k] & (~std::uint64_t{0} << (x % 64));
                while (word == 0 && ++k < words) word = row[k];
                if (word == 0) break;
                const std::size_t x0 = 64 * k + static_cast<std::size_t>(std::countr_zero(word));
                word = ~row[k] & (~std::uint64_t{0} << (x0 % 64));
                while (word == 0 && ++k < words) word = ~row[k];
                x = word == 0 ? width : std::min(width, 64 * k + static_cast<std::size_t>(std::countr_zero(word)));
                // The glass texels of [x0, x).
                std::uint32_t glassCount = 0;
                for (std::size_t j = x0 / 64; j <= (x - 1) / 64; ++j) {
                    std::uint64_t g = glassRow[j];
                    if (j == x0 / 64) g &= ~std::uint64_t{0} << (x0 % 64);
                    if (j == (x - 1) / 64 && x % 64 != 0) g &= (std::uint64_t{1} << (x % 64)) - 1;
                    glassCount += static_cast<std::uint32_t>(bitCount(g));
                }
                const auto id = static_cast<std::uint32_t>(runs.size());
                runs.push_back({static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(x),
                                glassCount});
                parent.push_back(id);
                // Runs above that end before this one starts join no later run either.
                while (above < aboveEnd && runs[above].x1 <= static_cast<std::uint32_t>(x0)) ++above;
                for (std::size_t j = above; j < aboveEnd && runs[j].x0 < static_cast<std::uint32_t>(x); ++j) {
                    const std::uint32_t ra = rootRun(parent, static_cast<std::uint32_t>(j)), rb = rootRun(parent, id);
                    if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
                }
            }
            above = first;
            aboveEnd = runs.size();
        }
    }
    std::vector<std::int32_t>& areaOf = out.areaOf;
    areaOf.resize(runs.size());
    std::vector<std::size_t>& glassCount = out.glassCount;
    glassCount.clear();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::uint32_t root = rootRun(parent, static_cast<std::uint32_t>(i));
        if (root == i) {
            areaOf[i] = static_cast<std::int32_t>(glassCount.size());
            glassCount.push_back(0);
        } else {
            areaOf[i] = areaOf[root];
        }
        glassCount[static_cast<std::size_t>(areaOf[i])] += runs[i].glass;
    }
}

} // namespace nightmask

bool makeWindowMask(const render::Image& specular, const render::Image* illumination, render::Image& out,
                    WindowMaskInfo* info, const render::MeshData* mesh, int materialIndex) {
    WindowScratch& scratch = windowScratch();
    // The level's texels: an uncompressed BGRA level is read where it is stored (the largest of
    // the three colour bytes is the same in either order), any other is decoded first.
    Bytes& specularRgba = scratch.specular;
    int w = 0, h = 0;
    const std::uint8_t* rgba = nullptr;
    if (const Bytes* stored = storedBgraLevel(specular, w, h)) {
        rgba = stored->data();
    } else {
        if (!nightmask::decodeAnalysisLevel(specular, specularRgba, w, h)) return failWindow(info, "specular map not decodable");
        rgba = specularRgba.data();
    }
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);

    // Specular level of a texel (max of R, G, B; its value is level / 255) and the level that the
    // brightest 0.5 % reach. Four histograms, so that neighbouring texels of one level do not
    // wait on each other's count.
    std::vector<std::uint8_t>& level = scratch.level;
    level.resize(n);
    std::uint32_t histograms[4][256] = {};
    std::size_t histogram[256] = {};
    {
        std::uint8_t* const levelAt = level.data();
        std::size_t t = 0;
#if defined(__SSE2__)
        // Sixteen texels at a time: in each texel's 32-bit lane the bytes moved down by one and
        // by two texel bytes, the byte-wise maximum, its lowest byte kept and the lanes packed.
        {
            const __m128i low = _mm_set1_epi32(0xFF);
            const auto levels4 = [low](const std::uint8_t* p) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const __m128i m = _mm_max_epu8(_mm_max_epu8(v, _mm_srli_epi32(v, 8)), _mm_srli_epi32(v, 16));
                return _mm_and_si128(m, low);
            };
            for (; t + 16 <= n; t += 16) {
                const std::uint8_t* const p = rgba + 4 * t;
                const __m128i a = _mm_packs_epi32(levels4(p), levels4(p + 16));
                const __m128i b = _mm_packs_epi32(levels4(p + 32), levels4(p + 48));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(levelAt + t), _mm_packus_epi16(a, b));
            }
        }
#endif
        for (; t < n; ++t) levelAt[t] = std::max({rgba[4 * t], rgba[4 * t + 1], rgba[4 * t + 2]});
        // Counted in blocks that cannot overflow a 32-bit count, into the full counts.
        for (std::size_t block = 0; block < n; block += std::size_t{1} << 30) {
            const std::size_t end = std::min(n, block + (std::size_t{1} << 30));
            std::size_t t = block;
            for (; t + 4 <= end; t += 4) {
                ++histograms[0][levelAt[t]];
                ++histograms[1][levelAt[t + 1]];
                ++histograms[2][levelAt[t + 2]];
                ++histograms[3][levelAt[t + 3]];
            }
            for (; t < end; ++t) ++histograms[0][levelAt[t]];
            for (int m = 0; m < 256; ++m) {
                histogram[m] += std::size_t{histograms[0][m]} + histograms[1][m] + histograms[2][m] + histograms[3][m];
                histograms[0][m] = histograms[1][m] = histograms[2][m] = histograms[3][m] = 0;
            }
        }
    }
    float value[256];
    for (int m = 0; m < 256; ++m) value[m] = static_cast<float>(m) / 255.0f;
    const std::size_t target = n / 200;
    int bright = 0;
    std::size_t sum = 0;
    for (int v = 255; v >= 1; --v) {
        sum += histogram[v];
        if (sum >= target) {
            bright = v;
            break;
        }
    }
    if (static_cast<float>(bright) / 255.0f < 0.22f) return failWindow(info, "no glass in the specular map");
    const float g = std::clamp(static_cast<float>(bright) / 255.0f * 0.5f, 0.2f, 0.4f);
    if (info) info->glass = g;
    // Values grow with the level: the glass (value above g) is every level from glassFrom on.
    int glassFrom = 256;
    while (glassFrom > 0 && value[glassFrom - 1] > g) --glassFrom;

    // Texels the illumination map lights already glow by themselves.
    std::vector<std::uint8_t>& lit = scratch.lit;
    bool anyLit = false;
    Bytes& illum = scratch.illumination;
    int w2 = 0, h2 = 0;
    if (illumination && nightmask::decodeAnalysisLevel(*illumination, illum, w2, h2) && h > 0) {
        lit.assign(n, 0);
        std::size_t litCount = 0;
        for (int y = 0; y < h; ++y) {
            const std::size_t iy = static_cast<std::size_t>(static_cast<std::int64_t>(y) * h2 / h);
            for (int x = 0; x < w; ++x) {
                const std::size_t ix = static_cast<std::size_t>(static_cast<std::int64_t>(x) * w2 / w);
                const std::uint8_t* p = &illum[(iy * static_cast<std::size_t>(w2) + ix) * 4];
                if (std::max({p[0], p[1], p[2]}) > 40) {
                    lit[static_cast<std::size_t>(y) * w + x] = 1;
                    ++litCount;
                }
            }
        }
        if (litCount > n / 12) return failWindow(info, "the illumination map lights it");
        anyLit = litCount > 0;
    }

    std::vector<std::uint8_t>& glass = scratch.glass;
    glass.resize(n);
    {
        // Raw pointers: a byte store could alias the vectors' own fields and reload them.
        const std::uint8_t* const levelAt = level.data();
        std::uint8_t* const glassAt = glass.data();
        // Compared as bytes (a level above 255 leaves no glass), so that the loops run on whole
        // vectors of texels.
        if (glassFrom > 255) {
            std::memset(glassAt, 0, n);
        } else {
            const auto from = static_cast<std::uint8_t>(glassFrom);
            if (anyLit) {
                const std::uint8_t* const litAt = lit.data();
                for (std::size_t t = 0; t < n; ++t)
                    glassAt[t] = static_cast<std::uint8_t>((levelAt[t] >= from) & (litAt[t] == 0));
            } else {
                for (std::size_t t = 0; t < n; ++t) glassAt[t] = static_cast<std::uint8_t>(levelAt[t] >= from);
            }
        }
    }

    WindowAreas& found = scratch.areas;
    findWindowAreas(glass.data(), w, h, std::max(1, w / 128), found);
    const std::vector<GrownRun>& runs = found.runs;
    const std::vector<std::int32_t>& areaOf = found.areaOf;
    const std::vector<std::size_t>& glassCount = found.glassCount;
    const int cw = w;
    const std::size_t areas = glassCount.size();

    std::vector<std::size_t> low(areas, 0), positioned(areas, 0);
    std::vector<double> meanSum(3 * areas, 0.0);
    if (mesh) {
        WindowCoverage& cover = scratch.cover;
        rasteriseWindowMesh(*mesh, materialIndex, w, h, glass.data(), cover, scratch.columns);
        // Runs in scan order visit each area's texels in scan order: its sums add up as before.
        const std::uint8_t* const glassAt = glass.data();
        const TexelCoverage* const texels = cover.texels.data();
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const GrownRun& run = runs[i];
            if (run.glass == 0) continue;
            const auto c = static_cast<std::size_t>(areaOf[i]);
            std::size_t lowCount = low[c], positionedCount = positioned[c];
            double s0 = meanSum[3 * c], s1 = meanSum[3 * c + 1], s2 = meanSum[3 * c + 2];
            const std::size_t rowStart = static_cast<std::size_t>(run.y) * static_cast<std::size_t>(cw);
            for (std::size_t t = rowStart + run.x0; t < rowStart + run.x1; ++t) {
                // Only glass texels were rasterised; the others' coverage is all zero.
                if (!glassAt[t]) continue;
                const TexelCoverage& texel = texels[t];
                lowCount += texel.heightBits == 1;
                positionedCount += texel.samples > 0;
                // A texel of one sample (most of them) is its own mean: no division. An
                // uncovered texel adds its zero sums: a sum that starts at +0 never becomes -0,
                // so adding +0 leaves it as it was.
                if (texel.samples <= 1) {
                    s0 += static_cast<double>(texel.positionSum[0]);
                    s1 += static_cast<double>(texel.positionSum[1]);
                    s2 += static_cast<double>(texel.positionSum[2]);
                } else {
                    s0 += static_cast<double>(texel.positionSum[0]) / texel.samples;
                    s1 += static_cast<double>(texel.positionSum[1]) / texel.samples;
                    s2 += static_cast<double>(texel.positionSum[2]) / texel.samples;
                }
            }
            low[c] = lowCount;
            positioned[c] = positionedCount;
            meanSum[3 * c] = s0;
            meanSum[3 * c + 1] = s1;
            meanSum[3 * c + 2] = s2;
        }
        cover.clearTouched();
    }

    // Accepted areas: their channel (0..3) and strength; -1 for dropped ones.
    std::vector<int> channel(areas, -1);
    std::vector<float> strength(areas, 0.0f);
    int accepted = 0;
    const std::size_t tooLarge = 3 * n / 50;
    for (std::size_t i = 0; i < areas; ++i) {
        if (glassCount[i] == 0) continue;
        if (glassCount[i] > tooLarge && !(info && info->keepLarge)) {
            if (info) ++info->rejected;
            continue;
        }
        std::uint32_t hash;
        if (positioned[i] > 0) {
            const double count = static_cast<double>(positioned[i]);
            const auto cx = static_cast<std::uint32_t>(windowCellOf(meanSum[3 * i] / count * 0.5));
            const auto cy = static_cast<std::uint32_t>(windowCellOf(meanSum[3 * i + 1] / count * 0.5));
            const auto cz = static_cast<std::uint32_t>(windowCellOf(meanSum[3 * i + 2] / count * 0.5));
            hash = windowMix(windowMix(windowMix(cx * 0x9E3779B9u) ^ (cy * 0x85EBCA6Bu)) ^ (cz * 0xC2B2AE35u));
            if (info) ++info->placed;
        } else {
            hash = windowMix(windowMix(0x632BE5ABu + static_cast<std::uint32_t>(i) * 0x9E3779B9u) ^
                             static_cast<std::uint32_t>(w));
        }
        if (low[i] * 10 >= glassCount[i] * 6) {
            channel[i] = 3;
            if (info) ++info->shop;
        } else {
            channel[i] = static_cast<int>((hash >> 20) % 3);
        }
        strength[i] = static_cast<float>(hash & 0xFFFF) * 0.5f / 65535.0f + 0.5f;
        ++accepted;
        if (info) ++info->windows;
    }
    if (accepted == 0) return failWindow(info, info ? "no window-sized glass" : nullptr);

    // Soft edges from the specular values themselves: below g - 0.07 nothing, above g + 0.07 full.
    // The edge depends on the level alone: one table entry per level, a * 255 as painted.
    const float lo = g - 0.07f;
    const float width = (g + 0.07f) - lo;
    float edge[256];
    for (int m = 0; m < 256; ++m) {
        const float u = std::clamp((value[m] - lo) / width, 0.0f, 1.0f);
        edge[m] = u * u * (3.0f - 2.0f * u);
    }
    float edge255[256];
    for (int m = 0; m < 256; ++m) edge255[m] = edge[m] * 255.0f;
    // Where the edge is 0 (at most 0: it is never negative), edge255 is 0 and so is the painted
    // byte.
    std::uint8_t strongLevel[256];
    for (int m = 0; m < 256; ++m) strongLevel[m] = edge[m] > 0.5f ? 1 : 0;
    Bytes painted(n * 4, 0);
    std::size_t strong = 0;
    const std::uint8_t* const litAt = anyLit ? lit.data() : nullptr;
    const std::uint8_t* const levelAt = level.data();
    std::uint8_t* const paintedAt = painted.data();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const GrownRun& run = runs[i];
        const auto c = static_cast<std::size_t>(areaOf[i]);
        if (channel[c] < 0) continue;
        const auto byte = static_cast<std::size_t>(channel[c]);
        const float b = strength[c];
        const std::size_t rowStart = static_cast<std::size_t>(run.y) * static_cast<std::size_t>(cw);
        const std::size_t end = rowStart + run.x1;
        if (litAt) {
            for (std::size_t t = rowStart + run.x0; t < end; ++t) {
                if (litAt[t]) continue;
                const std::uint8_t m = levelAt[t];
                if (edge[m] <= 0.0f) continue;
                paintedAt[4 * t + byte] = roundedByte(edge255[m] * b);
                if (edge[m] > 0.5f) ++strong;
            }
            continue;
        }
        // Without lit texels, no branch: a texel of no edge paints 0 over its 0 (runs do not
        // overlap).
        for (std::size_t t = rowStart + run.x0; t < end; ++t) {
            const std::uint8_t m = levelAt[t];
            paintedAt[4 * t + byte] = roundedByte(edge255[m] * b);
            strong += strongLevel[m];
        }
    }
    if (info) info->litShare = static_cast<float>(strong) / static_cast<float>(n);
    nightmask::storeMask(out, w, h, std::move(painted), 0);
    return true;
}

namespace {

// One material's analysis in a batch: filled on the main thread, run on a worker, finished on
// the main thread.
struct WindowMaskJob {
    const Vfs* vfs = nullptr;
    const render::MeshData* mesh = nullptr;
    int material = -1;
    std::string key;
    std::string specularPath, illuminationPath;
    std::string modelPath;
    render::Image image;
    WindowMaskInfo info;
    bool ok = false;
    bool far = false;
};

// Key text (specular path "|" illumination path) to texture id; 0 is cached too. Main thread.
std::map<std::string, int>& windowMaskCache() {
    static auto* cache = new std::map<std::string, int>();
    return *cache;
}

bool windowMaskSources(const render::MaterialDef& material, const std::string& modelPath, std::string& specular,
                       std::string& illumination) {
    if (modelPath.find("/buildings/") == std::string::npos) return false;
    if ((material.flags & 0x4000) == 0 || (material.flags & 0x10) == 0) return false;
    const std::size_t p = 1 + ((material.flags >> 10) & 3);
    if (p >= material.textures.size()) return false;
    specular = material.textures[p];
    illumination.clear();
    if (material.flags & 0x20000) {
        const std::size_t q = p + 1 + ((material.flags & 0x8) ? 1 : 0);
        if (q < material.textures.size()) illumination = material.textures[q];
    }
    return true;
}

bool prepareWindowJob(const Vfs& vfs, const render::MaterialDef& material, const std::string& modelPath,
                      WindowMaskJob& job, const render::MeshData* mesh, int materialIndex) {
    job.vfs = &vfs;
    job.mesh = mesh;
    job.material = materialIndex;
    if (!windowMaskSources(material, modelPath, job.specularPath, job.illuminationPath)) return false;
    job.key = job.specularPath + "|" + job.illuminationPath;
    if (windowMaskCache().count(job.key)) return false;
    job.modelPath = modelPath;
    return true;
}

void runWindowJob(WindowMaskJob& job) {
    Bytes specularBytes, illumBytes;
    job.vfs->read(job.specularPath, specularBytes);
    render::Image specularImage, illum;
    bool illumOk = false;
    if (!job.illuminationPath.empty() && job.vfs->read(job.illuminationPath, illumBytes))
        illumOk = render::parseDds(illumBytes, illum, nullptr);
    job.info.keepLarge = job.specularPath.find("window") != std::string::npos;
    job.ok = !specularBytes.empty() && render::parseDds(specularBytes, specularImage, nullptr) &&
             makeWindowMask(specularImage, illumOk ? &illum : nullptr, job.image, &job.info, job.mesh, job.material);
}

void finishWindowJob(Display& display, WindowMaskJob& job) {
    const int id = job.ok ? static_cast<int>(maskRenderer(display).createTexture(job.image, 0)) : 0;
    job.image = render::Image();
    if (nightmask::debugNight()) {
        const WindowMaskInfo& i = job.info;
        logWrite(LogLevel::Info,
                 formatString("night: windows %s (%s): %d windows (%d shop, %d placed on the %s model), %d rejected, "
                              "glass > %.2f, %.1f %% %s",
                              job.specularPath.c_str(), job.modelPath.c_str(), i.windows, i.shop, i.placed,
                              job.far ? "far" : "near", i.rejected, static_cast<double>(i.glass),
                              static_cast<double>(i.litShare) * 100.0, i.reason ? i.reason : ""));
    }
    windowMaskCache().emplace(job.key, id);
}

int windowWorkerCount(int asked) {
    if (asked > 0) return asked;
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : static_cast<int>(std::min(hardware, 8u));
}

bool windowMeshUses(const render::MeshData& mesh, int material) {
    return std::any_of(mesh.parts.begin(), mesh.parts.end(),
                       [material](const render::MeshPart& p) { return p.material == material; });
}

} // namespace

void prepareWindowMasks(Display& display, script::VM& vm,
                        const std::vector<std::pair<const render::ObjectData*, std::string>>& models, int workers) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<WindowMaskJob> jobs;
    std::set<std::string> taken;
    for (const auto& [object, modelPath] : models) {
        if (!object) continue;
        for (std::size_t i = 0; i < object->materials.size(); ++i) {
            const int index = static_cast<int>(i);
            WindowMaskJob job;
            const render::MeshData* mesh = &object->mesh;
            if (!windowMeshUses(object->mesh, index) && object->hasSecondMesh &&
                windowMeshUses(object->secondMesh, index)) {
                mesh = &object->secondMesh;
                job.far = true;
            }
            if (!prepareWindowJob(vm.vfs, object->materials[i], modelPath, job, mesh, index)) continue;
            if (!taken.insert(job.key).second) continue;
            jobs.push_back(std::move(job));
        }
    }
    if (jobs.empty()) return;

    // Workers share only the job counter; each job record is touched by one worker.
    std::atomic<std::uint64_t> next{0};
    std::vector<std::thread> threads;
    const int count = windowWorkerCount(workers);
    for (int t = 0; t < count; ++t)
        threads.emplace_back([&jobs, &next] {
            for (std::uint64_t i = next.fetch_add(1); i < jobs.size(); i = next.fetch_add(1))
                runWindowJob(jobs[static_cast<std::size_t>(i)]);
        });
    for (std::thread& thread : threads) thread.join();
    for (WindowMaskJob& job : jobs) finishWindowJob(display, job);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    logWrite(LogLevel::Info, formatString("night lights: %zu window masks in %lld ms", jobs.size(),
                                          static_cast<long long>(ms.count())));
}

int buildingWindowMask(Display& display, script::VM& vm, const render::MaterialDef& material,
                       const std::string& modelPath, const render::MeshData* mesh, int materialIndex) {
    std::string specular, illumination;
    if (!windowMaskSources(material, modelPath, specular, illumination)) return 0;
    auto& cache = windowMaskCache();
    const auto found = cache.find(specular + "|" + illumination);
    if (found != cache.end()) return found->second;
    WindowMaskJob job;
    if (!prepareWindowJob(vm.vfs, material, modelPath, job, mesh, materialIndex)) return 0;
    runWindowJob(job);
    finishWindowJob(display, job);
    return cache[job.key];
}

} // namespace vesk::engine
