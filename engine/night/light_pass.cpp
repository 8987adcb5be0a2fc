/*
 * Keeps a grid's street-lamp map up to date and hands the night lighting to the scene view.
 * addNightLights drives it: it derives the night values, picks the lit grid, brings that grid's
 * lamp map up to date, fills the view's fields and, once dark enough, runs the vehicles' pass.
 * updateLampMap collects lamp lights from the map's items, finds which of them changed, paints
 * those texels on the CPU and uploads them into the lamp half of the shared light-map target.
 * LampMapState carries everything between calls; its lights must be in place before layoutLampMap,
 * and the layout before paintLampMap.
 */
#include "engine/night/light_pass.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/night/light_map.h"
#include "engine/night/mask_raster.h"
#include "engine/night/neighbours.h"
#include "engine/night/lights.h"
#include "engine/night/passenger_atlas.h"
#include "engine/night/sign_atlas.h"
#include "engine/night/window_masks.h"
#include "render/gpu/device.h"
#include "render/image.h"
#include "render/model_files.h"
#include "script/vm.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace vesk::engine {

namespace {

constexpr float kLampReach = 14.0f;  // world units a lamp lights around its head

// Byte of a summed light weight: a warm white that saturates softly.
std::uint8_t lampLightByte(float s) {
    // A weight of 1 gives 189, and 255 is reached at about 1.54, so overlapping lamps brighten the
    // ground without clipping at once.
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

} // namespace

// Reads state.lights for the height range, so the new lights must already be stored. It leaves the
// pixels black; the caller paints them afterwards.
void layoutLampMap(LampMapState& state, int cellsX, int cellsZ, float cellSize, int divisionCells) {
    const double extentX = static_cast<double>(cellsX) * cellSize;
    const double extentZ = static_cast<double>(cellsZ) * cellSize;
    auto texels = [](double extent) {
        const double n = std::ceil(extent / 1.5);
        // Aims at 1.5 units per texel: 900 units give 600 texels. The cap of 2048 is the width of
        // the target and the number of rows in its lamp half, so 6000 units get 2048 texels of
        // about 2.93 units.
        return n >= 16 ? (n <= 2048 ? static_cast<int>(n) : 2048) : 16;  // NaN and negatives give 16
    };
    state.width = texels(extentX);
    state.height = texels(extentZ);
    // Taken from the rounded count so that the texels cover the extent exactly: 100 units give 67
    // texels of about 1.49.
    state.texelX = static_cast<float>(extentX / state.width);
    state.texelZ = static_cast<float>(extentZ / state.height);
    state.transform[0] = mapOriginOf(cellsX, cellSize, divisionCells);
    state.transform[1] = mapOriginOf(cellsZ, cellSize, divisionCells);
    state.transform[2] = static_cast<float>(1.0 / extentX);
    state.transform[3] = static_cast<float>(1.0 / extentZ);
    // Without a lamp of finite height both stay 0, which gives base -30 and span 120.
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
    // The margin of 30 units on both sides lets a later lamp stand somewhat higher or lower
    // without forcing a rebuild through outsideHeightRange. Lamps from 5 to 15 give base -25 and
    // span 120, the minimum.
    state.base = minY - 30.0f;
    state.span = std::max(maxY - minY + 60.0f, 120.0f);
    state.pixels.assign(static_cast<std::size_t>(state.width) * static_cast<std::size_t>(state.height) * 4, 0);
}

// Sums the lamps into scratch buffers for the area, then overwrites its pixels. Because nothing is
// added to the old bytes, light from removed lamps disappears and repainting the same area is
// harmless.
void paintLampMap(LampMapState& state, int c0, int r0, int c1, int r1) {
    c0 = std::max(c0, 0);
    r0 = std::max(r0, 0);
    c1 = std::min(c1, state.width - 1);
    r1 = std::min(r1, state.height - 1);
    if (c0 > c1 || r0 > r1) return;
    // The buffer must have the size that layoutLampMap gave it; otherwise nothing is painted
    // rather than indexing outside it.
    if (state.pixels.size() != static_cast<std::size_t>(state.width) * static_cast<std::size_t>(state.height) * 4)
        return;
    const int areaW = c1 - c0 + 1, areaH = r1 - r0 + 1;
    // h holds the summed weights and hy the weights times lamp height, so hy / h is the weighted
    // mean height.
    std::vector<float> h(static_cast<std::size_t>(areaW) * static_cast<std::size_t>(areaH), 0.0f);
    std::vector<float> hy(h.size(), 0.0f);
    const float originX = state.transform[0], originZ = state.transform[1];
    const float tx = state.texelX, tz = state.texelZ;
    // A map without a proper texel size (no extent) has nothing to light.
    if (std::isfinite(tx) && std::isfinite(tz) && tx > 0 && tz > 0) {
        // Float sums depend on their order, so lights are added in list order for a partial
        // repaint to match a full one.
        for (const LampLight& l : state.lights) {
            if (!std::isfinite(l.x) || !std::isfinite(l.y) || !std::isfinite(l.z)) continue;
            // Texel centres lie half a texel in, so subtracting 0.5 puts whole numbers on the
            // centres. Double keeps precision for positions far from the origin.
            const double u = (static_cast<double>(l.x) - originX) / tx - 0.5;
            const double o = (static_cast<double>(l.z) - originZ) / tz - 0.5;
            // The limits reach one past the area on the far side, so a lamp out of reach yields a
            // first index above the last and the loops do not run.
            const int rowFrom = floorWithin(o - kLampReach / tz, r0, r1 + 1);
            const int rowTo = ceilWithin(o + kLampReach / tz, r0 - 1, r1);
            const int colFrom = floorWithin(u - kLampReach / tx, c0, c1 + 1);
            const int colTo = ceilWithin(u + kLampReach / tx, c0 - 1, c1);
            for (int i = rowFrom; i <= rowTo; ++i)
                for (int j = colFrom; j <= colTo; ++j) {
                    const float dz = (static_cast<float>(i) - static_cast<float>(o)) * tz;
                    const float dx = (static_cast<float>(j) - static_cast<float>(u)) * tx;
                    const float d2 = dz * dz + dx * dx;
                    // 196 is the reach squared. The factor e * e takes the light smoothly to 0 at
                    // 14 units: the weight is 1 under the lamp and about 0.10 at 7 units.
                    const float e = 1.0f - d2 / 196.0f;
                    if (!(e > 0)) continue;
                    const float f = (0.7f * std::exp(-d2 / 16.0f) + 0.3f * std::exp(-d2 / 72.0f)) * e * e;
                    const std::size_t at = static_cast<std::size_t>(i - r0) * areaW + static_cast<std::size_t>(j - c0);
                    h[at] += f;
                    hy[at] += f * l.y;
                }
        }
    }
    // Covers texels that no lamp reaches too, writing zeros there.
    for (int i = r0; i <= r1; ++i)
        for (int j = c0; j <= c1; ++j) {
            const std::size_t at = static_cast<std::size_t>(i - r0) * areaW + static_cast<std::size_t>(j - c0);
            std::uint8_t* px = &state.pixels[(static_cast<std::size_t>(i) * state.width + j) * 4];
            const float sum = h[at];
            // The smaller sums for blue and green make the light warm: a sum of 1 gives blue 109,
            // green 156 and red 189.
            px[0] = lampLightByte(0.5f * sum);
            px[1] = lampLightByte(0.78f * sum);
            px[2] = lampLightByte(sum);
            px[3] = 0;
            // An unlit texel keeps alpha 0, which also avoids dividing by zero. Two equally strong
            // lamps at heights 5 and 15 average 10; with base -25 and span 120 that becomes 74.
            if (sum > 0) {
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
    // std::sort needs a strict weak ordering, which plain < does not give once a NaN is among the
    // values.
    if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
    return a < b;
}

// Compares x, then y, then z. The item is left out, so a lamp now carried by another item at the
// same place counts as unchanged.
bool lampPositionBefore(const LampLight& a, const LampLight& b) {
    if (floatBefore(a.x, b.x) || floatBefore(b.x, a.x)) return floatBefore(a.x, b.x);
    if (floatBefore(a.y, b.y) || floatBefore(b.y, a.y)) return floatBefore(a.y, b.y);
    return floatBefore(a.z, b.z);
}

} // namespace

TexelArea lampMapDirtyArea(const LampMapState& state, std::span<const LampLight> changed) {
    TexelArea area;
    bool any = false;
    float minX = 0, maxX = 0, minZ = 0, maxZ = 0;
    for (const LampLight& l : changed) {
        // paintLampMap skips such lights, so they touch no texels, and they would spoil the
        // bounding box.
        if (!std::isfinite(l.x) || !std::isfinite(l.z)) continue;
        minX = any ? std::min(minX, l.x) : l.x;
        maxX = any ? std::max(maxX, l.x) : l.x;
        minZ = any ? std::min(minZ, l.z) : l.z;
        maxZ = any ? std::max(maxZ, l.z) : l.z;
        any = true;
    }
    if (!any || state.width < 1 || state.height < 1 || !(state.texelX > 0) || !(state.texelZ > 0)) return area;
    const double originX = state.transform[0], originZ = state.transform[1];
    // With origin 0 and texels of 1.5 units, a lamp at 100 gives columns 56 to 77. Limiting to -1
    // and the map size before the cast avoids integer overflow. A lamp far outside the map still
    // yields a strip at the edge, not an empty area.
    area.c0 = std::max(truncWithin((minX - kLampReach - originX) / state.texelX, -1, state.width) - 1, 0);
    area.c1 = std::min(truncWithin((maxX + kLampReach - originX) / state.texelX, -1, state.width) + 1, state.width - 1);
    area.r0 = std::max(truncWithin((minZ - kLampReach - originZ) / state.texelZ, -1, state.height) - 1, 0);
    area.r1 = std::min(truncWithin((maxZ + kLampReach - originZ) / state.texelZ, -1, state.height) + 1, state.height - 1);
    return area;
}

std::vector<LampLight> changedLampLights(std::span<const LampLight> before, std::span<const LampLight> after) {
    std::vector<LampLight> a(before.begin(), before.end()), b(after.begin(), after.end()), out;
    std::sort(a.begin(), a.end(), lampPositionBefore);
    std::sort(b.begin(), b.end(), lampPositionBefore);
    std::size_t i = 0, j = 0;
    // Walks both sorted lists together, and an equal pair cancels one record from each. Before {A,
    // B, B} and after {B, C} give A, B, C.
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

// Keeps item order while swapping records: lights of items 1, 2, 4 with 2 and 3 touched and fresh
// lights for both become 1, 2, 3, 4, and the old 2 goes to `removed`. The binary search needs
// `touched` in ascending order.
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
    // Adds fresh lights whose items come at or after the last old one.
    merged.insert(merged.end(), fresh.begin() + static_cast<std::ptrdiff_t>(f), fresh.end());
    return merged;
}

void makeGlowTexture(render::Image& out) {
    constexpr int kSize = 64;
    Bytes bgra(static_cast<std::size_t>(kSize) * kSize * 4, 255);
    for (int i = 0; i < kSize; ++i)
        for (int j = 0; j < kSize; ++j) {
            // Maps texel centres into -1 to 1, so the unit circle touches the texture's edges.
            const float x = (static_cast<float>(j) + 0.5f) / 32.0f - 1.0f;
            const float y = (static_cast<float>(i) + 0.5f) / 32.0f - 1.0f;
            const float r2 = x * x + y * y;
            float a = 0.0f;
            if (r2 < 1.0f) {
                const float fall = 1.0f - r2;
                // A narrow bright core plus a wide halo, with fall * fall bringing both to 0 at
                // the circle. The centre adds up to 1.07, hence the limit to 1 before the byte
                // conversion.
                a = (0.85f * std::exp(-14.0f * r2) + 0.22f * std::exp(-3.5f * r2)) * fall * fall;
            }
            bgra[(static_cast<std::size_t>(i) * kSize + j) * 4 + 3] =
                static_cast<std::uint8_t>(std::lround(std::min(a, 1.0f) * 255.0f));
        }
    nightmask::storeMask(out, kSize, kSize, std::move(bgra), 0);
}

void makeGlowMaterial(render::GpuMaterial& out, std::uint32_t texture) {
    // Starts from defaults so that nothing of a reused material is left over.
    out = render::GpuMaterial{};
    out.flags = 0x5300;  // diffuse map, two-sided, point sprites, additive by alpha
    const float black[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1};
    std::copy(black, black + 4, out.ambient);
    std::copy(black, black + 4, out.diffuse);
    std::copy(black, black + 4, out.specular);
    std::copy(white, white + 4, out.emission);
    out.shader = "shaders/particles/particles.shader";
    out.textures = {texture};
    out.textureIsCube = {0};
}

namespace {

// An item is lit by lamps of its own unless a road being laid conflicts with it.
constexpr std::uint32_t kItemConflict = 0x400000;

// The model test comes first because the later ones dereference it. Templates that already have a
// glow material or have no lamp heads do not count.
bool templateIsLamp(const NightTemplateInfo& t) {
    return t.model && isLampTemplate(t.name) && !hasGlowMaterial(t.model->materials) &&
           !lampHeadsOf(*t.model, t.name).empty();
}

bool sameLampLights(const std::vector<LampLight>& a, const std::vector<LampLight>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const LampLight& p, const LampLight& q) {
        return p.x == q.x && p.y == q.y && p.z == q.z && p.item == q.item;
    });
}

// Such a lamp would have its height clamped in alpha, so updateLampMap lays the map out again. A
// NaN height fails both comparisons and does not count.
bool outsideHeightRange(const LampMapState& state, const std::vector<LampLight>& lights) {
    return std::any_of(lights.begin(), lights.end(), [&](const LampLight& l) {
        return l.y < state.base || l.y > state.base + state.span;
    });
}



} // namespace

void uploadLampMap(Display& display, LampMapState& state, const TexelArea& area, bool all) {
    render::RenderTarget* target = lightMapTarget(display);
    // The texture stays 0 here, so the next updateLampMap takes the full path again.
    if (!target) return;
    // Lets work already queued in the renderer go ahead of the direct texture writes.
    maskRenderer(display).flush();
    render::gpu::Device* d = render::gpu::dev();
    if (all) {
        // Clears the whole half first, as a smaller map would otherwise leave the previous one's
        // light beside and below it.
        const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(kLightMapWidth) * kLampMapFirstRow * 4, 0);
        d->textureSubImage(target->color, 0, 0, kLampMapFirstRow, kLightMapWidth, kLampMapFirstRow,
                           render::gpu::PixelLayout::Bgra8, zeros.data());
        d->textureSubImage(target->color, 0, 0, kLampMapFirstRow, state.width, state.height,
                           render::gpu::PixelLayout::Bgra8, state.pixels.data());
    } else if (!area.empty()) {
        // Sends full rows even when few columns changed, because the pixels are stored row after
        // row and whole rows form one continuous block.
        d->textureSubImage(target->color, 0, 0, kLampMapFirstRow + area.r0, state.width, area.r1 - area.r0 + 1,
                           render::gpu::PixelLayout::Bgra8,
                           state.pixels.data() + static_cast<std::size_t>(area.r0) * state.width * 4);
    }
    state.texture = target->color;
}

// Appends nothing for a removed item, one without a template entry or one that is not a lamp, so
// callers can pass any item of the map.
void itemLampLights(const GridObj& grid, std::uint32_t item, const std::vector<std::uint8_t>* lampFlags,
                    std::vector<LampLight>& out) {
    NightItemInfo info;
    if (!nightItemInfo(grid, item, info) || info.removed || info.entry < 0) return;
    NightTemplateInfo t;
    const bool known = nightTemplateInfo(grid, info.entry, t);
    // With flags the lamp test is a lookup; without them the template is examined, which suits the
    // few items of an incremental update.
    const bool lamp = lampFlags ? static_cast<std::size_t>(info.entry) < lampFlags->size() &&
                                      (*lampFlags)[static_cast<std::size_t>(info.entry)] != 0
                                : known && templateIsLamp(t);
    if (!lamp || !known || !t.model) return;
    // The conflict flag counts whether it is set on the item or on its template.
    if (((info.flags | t.flags) & kItemConflict) != 0 || info.division < 0) return;
    for (const render::Vec3& h : lampHeadsOf(*t.model, t.name)) {
        const render::Vec3 p = placedPoint(info.transform, h);
        out.push_back({p.x, p.y, p.z, item});
    }
}

std::vector<LampLight> collectLampLights(const GridObj& grid) {
    std::vector<LampLight> lights;
    NightMapInfo map;
    if (!nightMapInfo(grid, map)) return lights;
    // Tests each template once instead of once per item. The max keeps a negative count from
    // turning into a huge size.
    std::vector<std::uint8_t> lampFlags(static_cast<std::size_t>(std::max(map.templateEntries, 0)), 0);
    for (int e = 0; e < map.templateEntries; ++e) {
        NightTemplateInfo t;
        lampFlags[static_cast<std::size_t>(e)] = nightTemplateInfo(grid, e, t) && templateIsLamp(t) ? 1 : 0;
    }
    // Ascending items give the order that mergeLampLights and sameLampLights rely on.
    for (std::uint32_t i = 0; i < map.items; ++i) itemLampLights(grid, i, &lampFlags, lights);
    return lights;
}

// Has two routes to the new light list: from the items touched since the last stamp, or by
// collecting all lamps and comparing them with the stored ones. Both end in a list of changed
// lights that decides between no work, an area and a full rebuild.
LampMapUpdate updateLampMap(Display& display, const GridObj& grid, LampMapState& state) {
    NightMapInfo map;
    if (!nightMapInfo(grid, map)) return LampMapUpdate::Unchanged;
    if (state.generation == map.generation && state.stamp == map.stamp && state.texture != 0)
        return LampMapUpdate::Unchanged;
    const auto start = std::chrono::steady_clock::now();
    // The layout belongs to one map generation, and without a texture there is nothing to update
    // in part.
    bool full = state.texture == 0 || state.builtGeneration != map.generation;
    bool incremental = false;
    std::vector<LampLight> changed;
    std::vector<std::uint32_t> touched;
    // Fails when the touched items since state.stamp cannot be listed; the other branch then
    // compares complete lists.
    if (!full && state.generation == map.generation && nightItemsTouchedSince(grid, state.stamp, touched)) {
        incremental = true;
        std::vector<LampLight> fresh, removed;
        for (const std::uint32_t i : touched)
            if (i < map.items) itemLampLights(grid, i, nullptr, fresh);
        std::vector<LampLight> merged = mergeLampLights(state.lights, touched, fresh, removed);
        // Only touched items are compared. An item touched without its lamps moving appears on
        // both sides and cancels out.
        changed = changedLampLights(removed, fresh);
        if (nightDebugItemCaches()) nightItemCacheChecked("lamp heads", sameLampLights(merged, collectLampLights(grid)));
        // Stored before the early return, so the same touched items are not examined again next
        // time.
        state.generation = map.generation;
        state.stamp = map.stamp;
        state.lights = std::move(merged);
        if (changed.empty()) return LampMapUpdate::Unchanged;
        if (outsideHeightRange(state, changed)) full = true;
    } else {
        std::vector<LampLight> lights = collectLampLights(grid);
        state.generation = map.generation;
        state.stamp = map.stamp;
        if (!full) {
            // Compares item numbers as well as positions, since later merges find records by item.
            if (sameLampLights(lights, state.lights)) {
                state.lights = std::move(lights);
                return LampMapUpdate::Unchanged;
            }
            if (!lights.empty() && outsideHeightRange(state, lights)) full = true;
            else changed = changedLampLights(state.lights, lights);
        }
        state.lights = std::move(lights);
    }
    TexelArea area;
    if (full) {
        state.builtGeneration = map.generation;
        // Uses the lights moved into the state above, so it cannot run earlier.
        layoutLampMap(state, map.cellsX, map.cellsZ, map.cellSize, map.divisionCells);
        area = TexelArea{0, 0, state.width - 1, state.height - 1};
    } else {
        // Empty when only item numbers shifted; then nothing is painted and no rows are sent.
        area = lampMapDirtyArea(state, changed);
    }
    if (!area.empty()) paintLampMap(state, area.c0, area.r0, area.c1, area.r1);
    // Repaints a zeroed copy in full and compares the bytes, which shows up a dirty area that was
    // too small.
    if (!full && incremental && nightDebugItemCaches()) {
        LampMapState fresh = state;
        std::fill(fresh.pixels.begin(), fresh.pixels.end(), 0);
        paintLampMap(fresh, 0, 0, fresh.width - 1, fresh.height - 1);
        nightItemCacheChecked("lamp map", fresh.pixels == state.pixels);
    }
    uploadLampMap(display, state, area, full);
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    logWrite(LogLevel::Info, formatString("night lights: %zu lamp heads, lamp map %dx%d (%s %dx%d texels) in %lld ms",
                                          state.lights.size(), state.width, state.height, full ? "all" : "area",
                                          area.empty() ? 0 : area.c1 - area.c0 + 1,
                                          area.empty() ? 0 : area.r1 - area.r0 + 1, ms));
    return full ? LampMapUpdate::All : LampMapUpdate::Area;
}

namespace {

// The night lights' glow material, made on first use through the display that draws it and
// dropped when that display closes (its texture belongs to that display's device).
struct NightGlow {
    render::GpuMaterial material;
    bool made = false;
};
NightGlow& nightGlow() {
    static NightGlow g;
    return g;
}

const render::GpuMaterial& nightGlowMaterial(Display& display) {
    NightGlow& g = nightGlow();
    if (g.made) return g.material;
    render::Image image;
    makeGlowTexture(image);
    // Goes through the same renderer that the close callback uses to destroy the texture.
    makeGlowMaterial(g.material, maskRenderer(display).createTexture(image, 0));
    g.made = true;
    // The callback keeps a reference to the display and uses its renderer, so it has to run while
    // the display still works. Resetting the record lets the next display make its own glow.
    whenThisDisplayCloses(display, [&display] {
        NightGlow& closing = nightGlow();
        for (const std::uint32_t t : closing.material.textures)
            if (t != 0) maskRenderer(display).destroyTexture(t);
        closing = NightGlow{};
    });
    return g.material;
}

// The lit grid: the last one with a map, a terrain cache and at least one item.
GridObj* litGrid(const std::vector<GridObj*>& maps, NightMapInfo& info) {
    for (auto it = maps.rbegin(); it != maps.rend(); ++it)
        if (*it && nightMapInfo(**it, info) && info.items > 0) return *it;
    return nullptr;
}

} // namespace

void addNightLights(Display& display, script::VM& vm, const std::vector<GridObj*>& maps, script::Object* sky,
                    render::SceneView& view, render::ParticleDrawList& particles, std::vector<render::DrawItem>&) {
    const NightSky night = nightSkyOf(sky);
    // Reset before the early returns, so a pass without a night cycle, a grid or a surface view
    // leaves the vehicles' night state off.
    vehicleNight01() = 0.0f;
    vehicleCycleOn() = false;
    // Set before the cycle check, so the view gets both atlases whether or not there is a night.
    view.passengerAtlas = passengerAtlasTexture(vm.vfs, view.passengerInfo);
    view.signAtlas = signAtlasTexture();
    if (!night.cycle) return;
    const NightValues values = nightValuesAt(night.night, night.hour);
    view.night[0] = values.window;
    view.night[1] = values.windowShare;
    // Stays 0 unless the lamps are ramping up, in which case it is set together with the lamp map.
    view.night[2] = 0;
    view.night[3] = night.night;
    view.shop = values.shop;
    NightMapInfo map;
    GridObj* grid = litGrid(maps, map);
    if (!grid) return;
    LampMapState& lamps = lampMapStateOf(*grid);
    // Runs even while the lamps are off, so the map is ready at dusk and changes are taken up as
    // they come.
    updateLampMap(display, *grid, lamps);
    if ((map.viewMode & 0xfff08fffu) == 0x180u) return;  // the underground view has no night lighting
    // The style's index is the list size before the push; the sprites refer to the glow material
    // by it, so these two lines keep their order.
    const int glowStyle = static_cast<int>(particles.styles.size());
    particles.styles.push_back({&nightGlowMaterial(display), 0x100});
    if (values.lampFactor > 0) {
        view.night[2] = 1.9f * values.lampFactor;
        view.lampMap = lamps.texture;
        std::copy(lamps.transform, lamps.transform + 4, view.lampMapXf);
        view.lampHeight[0] = lamps.base;
        view.lampHeight[1] = lamps.span;
        // The share of the whole texture that this map fills: 600 x 600 texels give about 0.29
        // across and 0.15 down.
        view.lampHeight[2] = static_cast<float>(lamps.width) / kLightMapWidth;
        view.lampHeight[3] = static_cast<float>(lamps.height) / kLightMapHeight;
    }
    vehicleNight01() = night.night;
    vehicleCycleOn() = true;
    // Vehicles light up earlier than the rest: window light starts above night 0.18 and the street
    // lamps above 0.32.
    if (night.night > 0.08f)
        vehicleLightPass(display, vm, *grid, lamps, view, glowStyle, night.night, night.hour, particles.particles);
}

} // namespace vesk::engine
