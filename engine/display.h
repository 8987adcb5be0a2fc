#pragma once
// The display: the game window, its GPU device and the per-frame composition. It is not owned by
// the engine; it exists only once a script opened the window (never while the host is headless).
namespace vesk::engine {

class Display {
public:
    // Seconds of the effect (phase) clock that shader effects animate with; kept in [0, 1024).
    float effectClock = 0.0f;
};

// The process's display, or null while no window was opened.
Display* display();

// The effect clock advanced by `dt`: one subtraction of 1024 once the sum reaches 1024, so the
// clock stays in [0, 1024) for any dt below 1024.
inline float advanceEffectClock(float clock, float dt) {
    const float sum = clock + dt;
    return sum >= 1024.0f ? sum - 1024.0f : sum;
}

} // namespace vesk::engine
