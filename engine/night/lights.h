#pragma once
// The night-light pass's process-wide state that other subsystems read.
#include <cstdint>
#include <vector>

namespace vesk::engine {

// The night factor, from 0 (day) to 1 (full night), set once per viewport pass by the night-light
// pass (0 until it runs, and 0 while no day-night cycle runs). Main thread only.
float& vehicleNight01();
// True while the sky's day-night cycle runs in the last night-light pass. Main thread only.
bool& vehicleCycleOn();

// The lamp level (0..1) of the vehicle with `key` at night factor `night`: each key switches on
// over a 0.03-wide ramp from its own threshold in [0.12, 0.55). Pure.
float vehicleLightsOn(std::uint32_t key, float night);
// The 24-bit value of `key`'s integer mix, the source of per-vehicle and per-stand thresholds.
std::uint32_t nightLightMix24(std::uint32_t key);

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
