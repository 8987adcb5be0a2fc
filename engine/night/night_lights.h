#pragma once
// The night-light pass's process-wide state that other subsystems read.
#include <vector>

namespace vesk::engine {

// The night factor, from 0 (day) to 1 (full night), set once per frame by the night-light pass
// (0 until it runs). Main thread only.
float& vehicleNight01();

// Whether the day-night cycle runs, so that vehicles show lights, passengers and signs. Not built
// yet: false unless set. Main thread only.
bool& vehicleCycleOn();
// The light level, 0 to 1, of the vehicle with light hash `hash` at night factor `night`. Not
// built yet: the level set through vehicleLightsLevel (0 unless set), whatever the arguments.
float vehicleLightsOn(unsigned hash, float night);
float& vehicleLightsLevel();

// A light point the night light map adds to the lights of the current pass.
struct ExtraNightLight {
    float x = 0, y = 0, z = 0;  // world position
    float radius = 0;           // reach in world units
    float intensity = 0;        // scaled by the vehicle light pass's night ramp
    float state = 0;            // 1 drawn warm, 0 white
};
// The pass's extra light points: emptied and refilled by the traffic lights each pass. Main thread.
std::vector<ExtraNightLight>& extraNightLights();

} // namespace vesk::engine
