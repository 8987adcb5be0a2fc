#include "engine/night/night_light_pass.h"

#include "engine/night/light_map.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::engine {

namespace {

constexpr float kLampReach = 14.0f;  // world units a lamp lights around its head

// Byte of a summed light weight: a warm white that saturates softly.
std::uint8_t lampLightByte(float s) {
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
    return v >= 0 ? v / 2 : -((1 - v) / 2);
}

} // namespace

void layoutLampMap(LampMapState& state, int cellsX, int cellsZ, float cellSize, int divisionCells) {
    const double extentX = static_cast<double>(cellsX) * cellSize;
    const double extentZ = static_cast<double>(cellsZ) * cellSize;
    auto texels = [](double extent) {
        const double n = std::ceil(extent / 1.5);
        return n >= 16 ? (n <= 2048 ? static_cast<int>(n) : 2048) : 16;  // NaN and negatives give 16
    };
    state.width = texels(extentX);
    state.height = texels(extentZ);
    state.texelX = static_cast<float>(extentX / state.width);
    state.texelZ = static_cast<float>(extentZ / state.height);
    const int c = divisionCells;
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
    if (state.pixels.size() != static_cast<std::size_t>(state.width) * static_cast<std::size_t>(state.height) * 4)
        return;
    const int areaW = c1 - c0 + 1, areaH = r1 - r0 + 1;
    std::vector<float> h(static_cast<std::size_t>(areaW) * static_cast<std::size_t>(areaH), 0.0f);
    std::vector<float> hy(h.size(), 0.0f);
    const float originX = state.transform[0], originZ = state.transform[1];
    const float tx = state.texelX, tz = state.texelZ;
    // A map without a proper texel size (no extent) has nothing to light.
    if (std::isfinite(tx) && std::isfinite(tz) && tx > 0 && tz > 0) {
        for (const LampLight& l : state.lights) {
            if (!std::isfinite(l.x) || !std::isfinite(l.y) || !std::isfinite(l.z)) continue;
            const double u = (static_cast<double>(l.x) - originX) / tx - 0.5;
            const double o = (static_cast<double>(l.z) - originZ) / tz - 0.5;
            const int rowFrom = floorWithin(o - kLampReach / tz, r0, r1 + 1);
            const int rowTo = ceilWithin(o + kLampReach / tz, r0 - 1, r1);
            const int colFrom = floorWithin(u - kLampReach / tx, c0, c1 + 1);
            const int colTo = ceilWithin(u + kLampReach / tx, c0 - 1, c1);
            for (int i = rowFrom; i <= rowTo; ++i)
                for (int j = colFrom; j <= colTo; ++j) {
                    const float dz = (static_cast<float>(i) - static_cast<float>(o)) * tz;
                    const float dx = (static_cast<float>(j) - static_cast<float>(u)) * tx;
                    const float d2 = dz * dz + dx * dx;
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
            px[0] = lampLightByte(0.5f * sum);
            px[1] = lampLightByte(0.78f * sum);
            px[2] = lampLightByte(sum);
            px[3] = 0;
            if (sum > 0) {
                const float a = std::clamp((hy[at] / sum - state.base) / state.span, 0.0f, 1.0f);
                px[3] = static_cast<std::uint8_t>(std::lround(a * 255.0f));
            }
        }
}

void addNightLights(Display&, script::VM&, const std::vector<GridObj*>&, script::Object*, render::SceneView&,
                    render::ParticleDrawList&, std::vector<render::DrawItem>&) {}

} // namespace vesk::engine
