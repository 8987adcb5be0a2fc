#pragma once
// The simulation's test hooks driven by environment switches, and the camera moves that they and
// the debug follows use.
#include "engine/sim/state.h"

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;

// Moves the game's camera through MAIN.$gameUI.setCameraPos(x, z, true); a missing "MAIN" skips
// it and errors of the call are ignored.
void moveCamera(script::VM& vm, float x, float z);

// The camera to the pose of the mover's first unit; nothing without a model or a track.
void cameraToMover(script::VM& vm, const SimState& state, const sim::Mover& mover);

// Once per frame, before the jam clock: the view point of VESK_TEST_VIEW_POINT, the follows of
// VESK_DEBUG_FOLLOW and VESK_DEBUG_FOLLOW_BOAT, and, each at its frame count of the process,
// VESK_DEBUG_CAMERA, VESK_TEST_TERMINUS, VESK_TEST_LINE, VESK_DEBUG_SAVE_AT and
// VESK_TEST_SCENARIO_CALL.
void runTestHooks(script::VM& vm, GridObj* grid, SimState& state);

} // namespace vesk::engine
