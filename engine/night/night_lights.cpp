#include "engine/night/night_lights.h"

namespace vesk::engine {

float& vehicleNight01() {
    static float night = 0.0f;
    return night;
}

} // namespace vesk::engine
