/*
 * Paints lamps into a top-down light map in CPU memory, each texel holding three colour bytes and
 * one byte of mean lamp height, and makes a round glow sprite. layoutLampMap takes the height
 * range from state.lights, sizes the map and clears it, so it must run before paintLampMap, which
 * fills a rectangle of texels. For a partial update, lampMapDirtyArea turns the changed lamps into
 * such a rectangle and paintLampMap redoes it from the whole list, so state.lights must hold the
 * new lamps by then.
 */
#include "engine/night/night_light_pass.h"

#include "engine/night/light_map.h"
#include "engine/night/mask_raster.h"
#include "render/image.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::engine {

namespace {

constexpr float kLampReach = 14.0f;  // world units a lamp lights around its head

// Byte of a summed light weight: a warm white that saturates softly.
std::uint8_t lampLightByte(float s) {
    // A weight of 1 gives 255 / 1.35, byte 189, and 255 is reached near 1.54. The curve itself
    // would level off only near 728, so the limit has to come before the narrowing cast.
    const float c = 255.0f * s / (1.0f + 0.35f * s);
    return static_cast<std::uint8_t>(std::min(std::lround(c), 255L));
}

// floor(x) as an int, limited to [lo, hi] first, so a far or non-finite position cannot overflow.
int floorWithin(double x, int lo, int hi) {
    if (!(x >= lo)) return lo;  // also NaN
    if (x > hi) return hi;
    return static_cast<int>(std::floor(x));
}

int ceilWithin(double x, int lo, int hi) {
    if (!(x >= lo)) return lo;
    if (x > hi) return hi;
    return static_cast<int>(std::ceil(x));
}

// Floor division for cell counts that may be negative (a map smaller than one division).
int floorHalf(int v) {
    // Plain division rounds towards zero: -5 / 2 is -2, while -((1 + 5) / 2) gives the floor, -3.
    return v >= 0 ? v / 2 : -((1 - v) / 2);
}

} // namespace

void layoutLampMap(LampMapState& state, int cellsX, int cellsZ, float cellSize, int divisionCells) {
    const double extentX = static_cast<double>(cellsX) * cellSize;
    const double extentZ = static_cast<double>(cellsZ) * cellSize;
    auto texels = [](double extent) {
        // One texel per 1.5 world units: 100 cells of 3 units give 200 texels, while 4 such cells
        // would give 8 and are raised to 16.
        const double n = std::ceil(extent / 1.5);
        return n >= 16 ? (n <= 2048 ? static_cast<int>(n) : 2048) : 16;  // NaN and negatives give 16
    };
    state.width = texels(extentX);
    state.height = texels(extentZ);
    // Taken from the limited count, so the texels still span the whole extent: 12 units over 16
    // texels make 0.75 each.
    state.texelX = static_cast<float>(extentX / state.width);
    state.texelZ = static_cast<float>(extentZ / state.height);
    const int c = divisionCells;
    // World position of the map's low corner. With 100 cells of 3 units and divisions of 16 it is
    // -(8 + 42) cells, or -150; with 11 cells it is -(8 - 3) cells, or -15.
    state.transform[0] = -static_cast<float>(c / 2 + floorHalf(cellsX - c)) * cellSize;
    state.transform[1] = -static_cast<float>(c / 2 + floorHalf(cellsZ - c)) * cellSize;
    state.transform[2] = static_cast<float>(1.0 / extentX);
    state.transform[3] = static_cast<float>(1.0 / extentZ);
    float minY = 0, maxY = 0;
    if (std::any_of(state.lights.begin(), state.lights.end(), [](const LampLight& l) { return std::isfinite(l.y); })) {
        minY = std::numeric_limits<float>::infinity();
        maxY = -minY;
        for (const LampLight& l : state.lights) {
            if (!std::isfinite(l.y)) continue;
            minY = std::min(minY, l.y);
            maxY = std::max(maxY, l.y);
        }
    }
    // The alpha byte stores heights relative to this range. Lamps from 0 to 10 give base -30 and
    // span 120, as 10 + 60 stays below the minimum. The range is set only here, so lamps added
    // later beyond it are clamped when painted.
    state.base = minY - 30.0f;
    state.span = std::max(maxY - minY + 60.0f, 120.0f);
    state.pixels.assign(static_cast<std::size_t>(state.width) * static_cast<std::size_t>(state.height) * 4, 0);
}

void paintLampMap(LampMapState& state, int c0, int r0, int c1, int r1) {
    c0 = std::max(c0, 0);
    r0 = std::max(r0, 0);
    c1 = std::min(c1, state.width - 1);
    r1 = std::min(r1, state.height - 1);
    if (c0 > c1 || r0 > r1) return;
    // The pixel writes below are unchecked, so a buffer that does not match the map size is
    // refused.
    if (state.pixels.size() != static_cast<std::size_t>(state.width) * static_cast<std::size_t>(state.height) * 4)
        return;
    const int areaW = c1 - c0 + 1, areaH = r1 - r0 + 1;
    // h sums the light weights and hy the weights times lamp height, so hy / h is the
    // light-weighted mean height.
    std::vector<float> h(static_cast<std::size_t>(areaW) * static_cast<std::size_t>(areaH), 0.0f);
    std::vector<float> hy(h.size(), 0.0f);
    const float originX = state.transform[0], originZ = state.transform[1];
    const float tx = state.texelX, tz = state.texelZ;
    // A map without a proper texel size (no extent) has nothing to light.
    if (std::isfinite(tx) && std::isfinite(tz) && tx > 0 && tz > 0) {
        // Every lamp is visited, not just changed ones: the rectangle is overwritten, and a lamp
        // outside it may still reach in.
        for (const LampLight& l : state.lights) {
            if (!std::isfinite(l.x) || !std::isfinite(l.y) || !std::isfinite(l.z)) continue;
            // Texel j has its centre at j + 0.5, so the half is taken off to compare lamp
            // positions with plain indices.
            const double u = (static_cast<double>(l.x) - originX) / tx - 0.5;
            const double o = (static_cast<double>(l.z) - originZ) / tz - 0.5;
            // The limits go one past the rectangle on the far side, so a lamp out of reach gets an
            // empty loop instead of the edge row.
            const int rowFrom = floorWithin(o - kLampReach / tz, r0, r1 + 1);
            const int rowTo = ceilWithin(o + kLampReach / tz, r0 - 1, r1);
            const int colFrom = floorWithin(u - kLampReach / tx, c0, c1 + 1);
            const int colTo = ceilWithin(u + kLampReach / tx, c0 - 1, c1);
            for (int i = rowFrom; i <= rowTo; ++i)
                for (int j = colFrom; j <= colTo; ++j) {
                    const float dz = (static_cast<float>(i) - static_cast<float>(o)) * tz;
                    const float dx = (static_cast<float>(j) - static_cast<float>(u)) * tx;
                    const float d2 = dz * dz + dx * dx;
                    // 196 is kLampReach squared: the factor falls to 0 at 14 units, so the light
                    // ends without a visible rim. Change both together.
                    const float e = 1.0f - d2 / 196.0f;
                    if (!(e > 0)) continue;
                    const float f = (0.7f * std::exp(-d2 / 16.0f) + 0.3f * std::exp(-d2 / 72.0f)) * e * e;
                    const std::size_t at = static_cast<std::size_t>(i - r0) * areaW + static_cast<std::size_t>(j - c0);
                    h[at] += f;
                    hy[at] += f * l.y;
                }
        }
    }
    for (int i = r0; i <= r1; ++i)
        for (int j = c0; j <= c1; ++j) {
            const std::size_t at = static_cast<std::size_t>(i - r0) * areaW + static_cast<std::size_t>(j - c0);
            std::uint8_t* px = &state.pixels[(static_cast<std::size_t>(i) * state.width + j) * 4];
            const float sum = h[at];
            // Directly under a single lamp the sum is 1, which gives the bytes 109, 156 and 189.
            px[0] = lampLightByte(0.5f * sum);
            px[1] = lampLightByte(0.78f * sum);
            px[2] = lampLightByte(sum);
            px[3] = 0;
            if (sum > 0) {
                // With base -30 and span 120, a lamp at height 0 gives 0.25, byte 64. Unlit texels
                // keep 0 and never divide by a zero sum.
                const float a = std::clamp((hy[at] / sum - state.base) / state.span, 0.0f, 1.0f);
                px[3] = static_cast<std::uint8_t>(std::lround(a * 255.0f));
            }
        }
}

namespace {

// trunc(x) as an int, limited to [lo, hi] first.
int truncWithin(double x, int lo, int hi) {
    if (!(x >= lo)) return lo;
    if (x > hi) return hi;
    return static_cast<int>(x);
}

// A total order on floats for sorting positions: numbers ascending, then every NaN, equal.
bool floatBefore(float a, float b) {
    // std::sort needs a strict weak order, which plain < does not give once NaN occurs.
    if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
    return a < b;
}

bool lampPositionBefore(const LampLight& a, const LampLight& b) {
    if (floatBefore(a.x, b.x) || floatBefore(b.x, a.x)) return floatBefore(a.x, b.x);
    if (floatBefore(a.y, b.y) || floatBefore(b.y, a.y)) return floatBefore(a.y, b.y);
    return floatBefore(a.z, b.z);
}

} // namespace

// Returns one rectangle around all changed lamps, so two distant changes also cover the ground
// between them. With no usable lamp or map the area stays as default-constructed.
TexelArea lampMapDirtyArea(const LampMapState& state, std::span<const LampLight> changed) {
    TexelArea area;
    bool any = false;
    float minX = 0, maxX = 0, minZ = 0, maxZ = 0;
    for (const LampLight& l : changed) {
        if (!std::isfinite(l.x) || !std::isfinite(l.z)) continue;
        minX = any ? std::min(minX, l.x) : l.x;
        maxX = any ? std::max(maxX, l.x) : l.x;
        minZ = any ? std::min(minZ, l.z) : l.z;
        maxZ = any ? std::max(maxZ, l.z) : l.z;
        any = true;
    }
    if (!any || state.width < 1 || state.height < 1 || !(state.texelX > 0) || !(state.texelZ > 0)) return area;
    const double originX = state.transform[0], originZ = state.transform[1];
    // The extra texel on each side covers the painter's rounding. With origin -150 and texels of
    // 1.5, a lamp at x = 0 gives columns 89 to 110, while the painter touches 90 to 109.
    area.c0 = std::max(truncWithin((minX - kLampReach - originX) / state.texelX, -1, state.width) - 1, 0);
    area.c1 = std::min(truncWithin((maxX + kLampReach - originX) / state.texelX, -1, state.width) + 1, state.width - 1);
    area.r0 = std::max(truncWithin((minZ - kLampReach - originZ) / state.texelZ, -1, state.height) - 1, 0);
    area.r1 = std::min(truncWithin((maxZ + kLampReach - originZ) / state.texelZ, -1, state.height) + 1, state.height - 1);
    return area;
}

// Walks both sorted copies and drops equal positions in pairs, so duplicates count: two lamps at
// one spot before and one after yield one change. A moved lamp appears twice, at its old and its
// new position. Only positions are compared.
std::vector<LampLight> changedLampLights(std::span<const LampLight> before, std::span<const LampLight> after) {
    std::vector<LampLight> a(before.begin(), before.end()), b(after.begin(), after.end()), out;
    std::sort(a.begin(), a.end(), lampPositionBefore);
    std::sort(b.begin(), b.end(), lampPositionBefore);
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (j == b.size() || (i < a.size() && lampPositionBefore(a[i], b[j]))) {
            out.push_back(a[i++]);
        } else if (i == a.size() || lampPositionBefore(b[j], a[i])) {
            out.push_back(b[j++]);
        } else {
            ++i;
            ++j;
        }
    }
    return out;
}

// Needs lights, touched and fresh in ascending item order. For lights of items 2, 5, 9 with 5
// touched and one fresh light of 5, the old 5 goes to removed, and the fresh one lands before 9.
// Entries already in removed are kept.
std::vector<LampLight> mergeLampLights(const std::vector<LampLight>& lights, std::span<const std::uint32_t> touched,
                                       const std::vector<LampLight>& fresh, std::vector<LampLight>& removed) {
    std::vector<LampLight> merged;
    merged.reserve(lights.size() + fresh.size());
    std::size_t f = 0;
    for (const LampLight& l : lights) {
        while (f < fresh.size() && fresh[f].item < l.item) merged.push_back(fresh[f++]);
        if (std::binary_search(touched.begin(), touched.end(), l.item)) removed.push_back(l);
        else merged.push_back(l);
    }
    merged.insert(merged.end(), fresh.begin() + static_cast<std::ptrdiff_t>(f), fresh.end());
    return merged;
}

void makeGlowTexture(render::Image& out) {
    constexpr int kSize = 64;
    Bytes bgra(static_cast<std::size_t>(kSize) * kSize * 4, 255);
    for (int i = 0; i < kSize; ++i)
        for (int j = 0; j < kSize; ++j) {
            const float x = (static_cast<float>(j) + 0.5f) / 32.0f - 1.0f;
            const float y = (static_cast<float>(i) + 0.5f) / 32.0f - 1.0f;
            const float r2 = x * x + y * y;
            float a = 0.0f;
            if (r2 < 1.0f) {
                const float fall = 1.0f - r2;
                // Near the centre the sum slightly exceeds 1, which is why it is limited below;
                // the squared fall brings it to 0 at the circle's edge. Only alpha varies, the
                // colour stays white.
                a = (0.85f * std::exp(-14.0f * r2) + 0.22f * std::exp(-3.5f * r2)) * fall * fall;
            }
            bgra[(static_cast<std::size_t>(i) * kSize + j) * 4 + 3] =
                static_cast<std::uint8_t>(std::lround(std::min(a, 1.0f) * 255.0f));
        }
    nightmask::storeMask(out, kSize, kSize, std::move(bgra), 0);
}

void addNightLights(Display&, script::VM&, const std::vector<GridObj*>&, script::Object*, render::SceneView&,
                    render::ParticleDrawList&, std::vector<render::DrawItem>&) {}

} // namespace vesk::engine
