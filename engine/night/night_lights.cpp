#include "engine/night/night_lights.h"

namespace vesk::engine {

float& vehicleNight01() {
    static float night = 0.0f;
    return night;
}

std::vector<ExtraNightLight>& extraNightLights() {
    static std::vector<ExtraNightLight> lights;
    return lights;
}

} // namespace vesk::engine
