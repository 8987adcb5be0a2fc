// The module's state and its Web Mercator helpers.
#include "engine/realmap/state.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace vesk::engine {

OsmState& osmState() {
    // Deliberately leaked: detached threads may use it while static objects are destroyed.
    static OsmState* state = new OsmState;
    return *state;
}

double mercatorX(double lon) { return (lon + 180.0) / 360.0; }

double mercatorY(double lat) {
    const double phi = std::clamp(lat, -85.05112878, 85.05112878) * std::numbers::pi / 180.0;
    return (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / std::numbers::pi) / 2.0;
}

double mercatorLat(double y) {
    return std::atan(std::sinh((1.0 - 2.0 * y) * std::numbers::pi)) * 180.0 / std::numbers::pi;
}

double mercatorLon(double x) { return x * 360.0 - 180.0; }

double mercatorMetresPerUnit(double lat) { return 40075016.686 * std::cos(lat * std::numbers::pi / 180.0); }

double osmNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace vesk::engine
