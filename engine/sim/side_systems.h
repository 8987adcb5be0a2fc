#pragma once
// The systems above the simulation that it drives without depending on them: the side steps of
// its frame (the world sounds, then the particles), the line vehicles' sound events, the world
// sounds' natives step of its registration and the door test hook's screenshots.
// installEngineHooks (engine/engine.h) installs them at the program's start, before any engine
// registers its natives; with nothing installed the frame has no side steps, and the events and
// the natives step do nothing.
#include "engine/sim/state.h"

#include <string>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;

namespace sim {

// One side step of the frame, run once per frame after the characters' fields are synchronised.
struct FrameSideStep {
    void (*run)(script::VM& vm, GridObj* grid, SimState& state, float dt) = nullptr;
    bool inPausedFrames = false;  // also runs in a paused frame, with a frame time of 0
};

struct SideSystems {
    std::vector<FrameSideStep> frameSteps;  // in the order the frame runs them
    void (*vehicleSound)(script::VM& vm, SimState& state, int vehicle, SimSoundEvent event) = nullptr;
    void (*soundNatives)(script::VM& vm) = nullptr;
    // Asks the display to save its next frame as `path` (the door test hook, VESK_SHOT_DOORS).
    void (*frameShot)(const std::string& path) = nullptr;
};

// Replaces the installed side systems. Main thread only, like the frame that reads them.
void setSideSystems(SideSystems systems);
const SideSystems& sideSystems();

// The installed frame steps in their order with `dt`; a paused frame runs only those marked for
// it, with 0.
void runFrameSideSteps(script::VM& vm, GridObj* grid, SimState& state, float dt, bool paused);

} // namespace sim
} // namespace vesk::engine
