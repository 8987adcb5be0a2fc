#pragma once
// The count-down of the one-shot timer ("timer(seconds)", class "gsTimerClock"): the script
// object owns one, fires "onTimeout" and destroys itself on the step that reports the timeout.
namespace vesk::engine {

class OneShotTimer {
public:
    // A timer of `seconds` (duration and remaining). A zero or negative delay times out on the
    // first step; a NaN delay never does.
    void start(float seconds) { duration = remaining = seconds; }
    // The full delay again from now.
    void restart() { remaining = duration; }
    // One frame of `dt` seconds; true when remaining has reached 0 or below (not for NaN).
    bool step(float dt) {
        remaining -= dt;
        return remaining <= 0.0f;
    }

    float duration = 0.0f;   // seconds given at creation
    float remaining = 0.0f;  // seconds left
};

} // namespace vesk::engine
