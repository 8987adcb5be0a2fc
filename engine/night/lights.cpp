#include "engine/night/lights.h"

#include "engine/night/light_map.h"

namespace vesk::engine {

float& vehicleNight01() {
    static float night = 0.0f;
    return night;
}

bool& vehicleCycleOn() {
    static bool on = false;
    return on;
}

std::uint32_t nightLightMix24(std::uint32_t key) {
    std::uint32_t h = key;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h >> 8;
}

float vehicleLightsOn(std::uint32_t key, float night) {
    // Single precision in this order: the thresholds stay below 0.55, so 0.58 is on for every key.
    const float threshold = static_cast<float>(nightLightMix24(key)) * (1.0f / 16777216.0f) * 0.43f + 0.12f;
    return nightRamp((night - threshold) / ((threshold + 0.03f) - threshold));  // a NaN night: off
}

std::vector<ExtraNightLight>& extraNightLights() {
    static std::vector<ExtraNightLight> lights;
    return lights;
}

} // namespace vesk::engine
