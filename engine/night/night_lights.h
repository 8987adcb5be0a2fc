#pragma once
// The night-light pass's process-wide state that other subsystems read.

namespace vesk::engine {

// The night factor, from 0 (day) to 1 (full night), set once per frame by the night-light pass
// (0 until it runs). Main thread only.
float& vehicleNight01();

} // namespace vesk::engine
