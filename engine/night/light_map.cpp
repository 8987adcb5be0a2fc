/*
 * Holds the arithmetic behind the night lighting and the two pieces of process-wide state that its
 * passes share. The hour and a night value go through piecewise-linear curves and the eased
 * nightRamp to become light strengths, and the beam, stand and view helpers turn positions into
 * weights and fades. The shared state is one light-map render target and a lamp-map record per
 * grid serial. They are tied together when the display closes: the target is reset and each
 * record's texture becomes 0, which makes updateLampMap rebuild that map in full.
 */
#include "engine/night/light_map.h"

#include "core/log.h"
#include "engine/night/neighbours.h"
#include "engine/night/lights.h"
#include "render/math.h"
#include "render/records.h"
#include "render/renderer_3d.h"

#include <algorithm>
#include <array>
#include <limits>
#include <cmath>
#include <map>

namespace vesk::engine {

namespace {

// Like the two curves below, it starts and ends on the same value, so the light does not jump at
// midnight.
constexpr std::array<HourPoint, 15> kWindowShareCurve = {{{0, 0.15f},
                                                          {1, 0.08f},
                                                          {2.5f, 0.05f},
                                                          {4.5f, 0.04f},
                                                          {5.5f, 0.12f},
                                                          {6.5f, 0.36f},
                                                          {8, 0.30f},
                                                          {12, 0.20f},
                                                          {16, 0.28f},
                                                          {17.5f, 0.45f},
                                                          {19, 0.56f},
                                                          {21, 0.58f},
                                                          {22, 0.48f},
                                                          {23, 0.30f},
                                                          {24, 0.15f}}};
constexpr std::array<HourPoint, 8> kShopShareCurve = {
    {{0, 0.45f}, {3, 0.32f}, {6, 0.45f}, {9, 0.60f}, {17, 0.90f}, {21, 0.90f}, {22.5f, 0.72f}, {24, 0.45f}}};
constexpr std::array<HourPoint, 13> kMarketLightCurve = {{{0, 0},
                                                          {4.5f, 0},
                                                          {5.5f, 0.6f},
                                                          {6.5f, 0.9f},
                                                          {8, 0.85f},
                                                          {8.75f, 0},
                                                          {16, 0},
                                                          {17, 0.6f},
                                                          {18, 0.9f},
                                                          {20.5f, 0.8f},
                                                          {21.5f, 0.3f},
                                                          {22.25f, 0},
                                                          {24, 0}}};

// Lamp-map states by GridObj::serial; never pruned (one small record per grid ever lit).
std::map<std::uint64_t, LampMapState>& lampMapStates() {
    // References into a std::map stay valid while other grids add entries, so a caller may hold on
    // to its state.
    static std::map<std::uint64_t, LampMapState> states;
    return states;
}

} // namespace

float hourCurve(std::span<const HourPoint> points, float hour, float nanValue) {
    if (std::isnan(hour) || points.empty()) return nanValue;
    // Two reductions are needed because fmod keeps the sign: -1 becomes 23, 25 becomes 1 and 24
    // becomes 0.
    float t = std::fmod(std::fmod(hour, 24.0f) + 24.0f, 24.0f);
    if (std::isnan(t)) return nanValue;  // an infinite hour has no time of day
    for (std::size_t i = 1; i < points.size(); ++i) {
        const HourPoint& a = points[i - 1];
        const HourPoint& b = points[i];
        // Stops at the first segment ending at or after t. For the window curve at 7.25 that is
        // 6.5 to 8, and halfway from 0.36 to 0.30 gives 0.33.
        if (b.hour < t) continue;
        const float span = b.hour - a.hour;
        // Two points at the same hour form a step: the later value is taken and the division by
        // zero avoided.
        return span > 0 ? a.value + (b.value - a.value) * ((t - a.hour) / span) : b.value;
    }
    return points.back().value;
}

float windowShareAt(float hour) {
    return hourCurve(kWindowShareCurve, hour, 0.15f);
}

float shopShareAt(float hour) {
    return hourCurve(kShopShareCurve, hour, 0.45f);
}

float marketLightAt(float hour) {
    return hourCurve(kMarketLightCurve, hour, 0.0f);
}

NightValues nightValuesAt(float night, float hour) {
    NightValues v;
    // Rises between night 0.18 and 0.72; at 0.45 the ramp's input is 0.5 and so is its result.
    v.window = nightRamp((night - 0.18f) / 0.54f);  // a NaN night counts as day
    v.windowShare = windowShareAt(hour);
    v.shop = shopShareAt(hour);
    v.lampFactor = nightRamp((night - 0.32f) / 0.3f);
    return v;
}

bool pointInView(const render::SceneView& view, const render::Vec3& p) {
    render::Mat4 clip;
    render::matMul(clip, view.proj, view.view);
    const float* m = clip.m;
    // Row 2 of the clip matrix, the depth, is not computed because depth plays no part in the
    // test.
    const float x = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
    const float y = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
    const float w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    return w > 0.1f && std::fabs(x) <= 1.3f * w && std::fabs(y) <= 1.3f * w;
}

namespace {

// The shading language's smoothstep, also with e0 > e1 (falling).
float glslSmoothstep(float e0, float e1, float x) {
    return nightRamp((x - e0) / (e1 - e0));
}

} // namespace

// A beam's weight combines a soft side edge, a short rise at the start and a falloff along its
// length: halfway along the centre line it is 0.5^1.6, about 0.33, times the intensity.
float lightShapeWeight(const LightShape& shape, float along, float across) {
    float l = 0.0f;
    if (shape.length > 0.0f) {
        const float al = along / shape.length;
        const float hwid = shape.w0 + (shape.w1 - shape.w0) * std::clamp(al, 0.0f, 1.0f);
        const float q = std::fabs(across) / hwid;
        // The strict bounds keep pow from a negative base. A zero half-width makes q infinite or
        // NaN, which fails here and leaves the weight 0.
        if (al > 0.0f && al < 1.0f && q < 1.0f)
            l = glslSmoothstep(1.0f, 0.35f, q) * (0.7f + 0.3f * (1.0f - q * q)) * glslSmoothstep(0.0f, 0.1f, al) *
                std::pow(1.0f - al, 1.6f);
    } else {
        // Works on squared distances, so no root is needed: at half the radius q is 0.75 and the
        // weight 0.5625.
        const float q = 1.0f - (along * along + across * across) / (shape.w0 * shape.w0);
        if (q > 0.0f) l = q * q;
    }
    return l * shape.intensity;
}

float lightShapesBase(std::span<const LightShape> shapes) {
    float lowest = std::numeric_limits<float>::infinity();
    for (const LightShape& s : shapes) lowest = std::min(lowest, s.height);
    // With no shapes the minimum is still infinite, and the base falls back to 0.
    if (!std::isfinite(lowest)) return 0.0f;
    return std::floor((lowest - 4.0f) / 16.0f) * 16.0f;
}

float nightRamp(float t) {
    // Written as comparisons so that NaN fails the first one and becomes 0.
    t = t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f;
    return t * t * (3.0f - 2.0f * t);
}

float beamDistanceFade(float distance) {
    return nightRamp((650.0f - distance) / 130.0f);
}

float beamEdgeFade(float edge) {
    return nightRamp((edge - 40.0f) / 50.0f);
}

float marketStandLevel(std::uint32_t key, float c, float dusk) {
    const float u = static_cast<float>(nightLightMix24(key)) * (1.0f / 16777216.0f);
    // The key gives each stand a fixed threshold from 0.1 to 0.95, so stands switch one after
    // another. With u = 0.5 it is 0.525, and the stand goes from dark at c = 0.475 to full at
    // 0.575.
    const float threshold = 0.1f + 0.85f * u;
    return nightRamp((c - (threshold - 0.05f)) / 0.1f) * dusk;
}

void carMapOrigin(const render::SceneView& view, float& originX, float& originZ) {
    const float* v = view.view.m;
    const float bx = v[2], by = v[6], bz = v[10];  // the camera's backward axis
    const render::Vec3& e = view.eye;
    // Distance along the view axis to height 0: an eye at 100 with by = 0.5 gives 200. A level or
    // upward view has no useful crossing, so a fixed 200 is used.
    const float k = by > 0.05f ? std::min(e.y / by, 800.0f) : 200.0f;
    const double cx = e.x - k * bx, cz = e.z - k * bz;
    // Moving the window by whole texels keeps texel centres at the same world points while the
    // camera moves.
    originX = static_cast<float>(std::floor((cx - kCarMapSpan / 2) / kCarMapTexel) * kCarMapTexel);
    originZ = static_cast<float>(std::floor((cz - kCarMapSpan / 2) / kCarMapTexel) * kCarMapTexel);
}

render::RenderTarget* lightMapTarget(Display& display) {
    static render::RenderTarget target;
    static bool made = false, failed = false;
    if (made) return &target;
    if (failed) return nullptr;
    if (!nightRenderer3D(display).makeTarget(target, kLightMapWidth, kLightMapHeight, render::TargetFormat::Rgba16F, false,
                                       true)) {
        logWrite(LogLevel::Warn, "night lights: no light map texture");
        // Stays set for the process, so creation is not tried again.
        failed = true;
        return nullptr;
    }
    made = true;
    // The target dies with the display's device: the next display makes its own, and every lamp
    // map uploads itself again rather than pointing at a texture that is gone.
    whenThisDisplayCloses(display, [] {
        target = render::RenderTarget{};
        made = false;
        for (auto& [serial, state] : lampMapStates()) state.texture = 0;
    });
    return &target;
}

render::Vec3 placedPoint(const render::Mat4& m, const render::Vec3& p) {
    const float* a = m.m;
    return {a[0] * p.x + a[4] * p.y + a[8] * p.z + a[12], a[1] * p.x + a[5] * p.y + a[9] * p.z + a[13],
            a[2] * p.x + a[6] * p.y + a[10] * p.z + a[14]};
}

LampMapState& lampMapStateOf(const GridObj& grid) {
    // A new entry has texture 0, so its first update is a full rebuild.
    return lampMapStates()[nightGridSerial(grid)];
}

} // namespace vesk::engine
