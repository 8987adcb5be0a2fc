#pragma once
// The steps of the side systems that are not simulated yet (doors, citizens, aircraft, jam relief,
// building pass, snowplows, traffic maps, sounds, particles) record their calls here, so that
// tests see which of them the tick calls, in which order and with which time step.
#include <functional>
#include <string_view>

namespace vesk::engine::sim {

// Installed by tests; empty otherwise (a call then costs one test of the function).
extern std::function<void(std::string_view call, float dt)> simCallRecorder;

inline void recordSimCall(std::string_view call, float dt) {
    if (simCallRecorder) simCallRecorder(call, dt);
}

} // namespace vesk::engine::sim
