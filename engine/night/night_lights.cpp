/*
 * Holds night-light state shared between subsystems: the reference accessors each return a
 * function-local static, created on first call, so writes through them reach later readers.
 */
#include "engine/night/night_lights.h"

namespace vesk::engine {

float& vehicleNight01() {
    static float night = 0.0f;
    return night;
}

bool& vehicleCycleOn() {
    static bool on = false;
    return on;
}

float vehicleLightsOn(unsigned, float) { return vehicleLightsLevel(); }

float& vehicleLightsLevel() {
    static float level = 0.0f;
    return level;
}

std::vector<ExtraNightLight>& extraNightLights() {
    static std::vector<ExtraNightLight> lights;
    return lights;
}

} // namespace vesk::engine
