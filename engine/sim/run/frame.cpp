// The simulation's frame: the time speed, sub-steps of doors, citizens, traffic and lines, then
// the once-per-frame steps: the building pass, the animated parts, the fields' sync, the side steps
// installed from above (sounds, particles), snowplows and traffic maps.
#include "engine/sim/run/frame.h"

#include "engine/map/grid_object.h"
#include "engine/sim/building_pass.h"
#include "engine/sim/calls.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/movers.h"
#include "engine/sim/run/simulation.h"
#include "engine/sim/run/statistics.h"
#include "engine/sim/run/test_hooks.h"
#include "engine/sim/side_systems.h"
#include "engine/sim/traffic.h"
#include "engine/sim/traffic_maps.h"
#include "engine/sim/transport/doors.h"
#include "engine/sim/transport/jam_relief.h"
#include "engine/sim/transport/line_vehicles.h"
#include "engine/sim/transport/snowplows.h"
#include "engine/sim/unit_poses.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace vesk::engine {

using script::Value;

namespace {

// Frames counted for the statistics log, process-wide and never reset.
std::uint64_t g_statisticsFrames = 0;

// The number of sub-steps minus one; -1 when 5 x dt does not fit an int (also NaN and infinities).
int extraSubSteps(float dt) {
    const double scaled = 5.0 * static_cast<double>(dt);
    if (!std::isfinite(scaled) || scaled >= 2147483648.0 || scaled <= -2147483649.0) return -1;
    return static_cast<int>(scaled);
}

} // namespace

void stepAnimatedParts(SimState& state, float dt) {
    // A frame time that is not finite would leave every rotor at NaN for good.
    sim::recordSimCall("stepAnimatedParts", dt);
    if (!std::isfinite(dt)) return;
    for (std::size_t i = 0; i < state.movers.size(); ++i) {
        // Each consist is a block of its own: asked for a few movers ahead, so the loop does not
        // wait on memory for every mover when there are many.
        if (i + 4 < state.movers.size() && !state.movers[i + 4].units.empty()) __builtin_prefetch(state.movers[i + 4].units.data());
        sim::Mover& mv = state.movers[i];
        if (mv.state != sim::MoverState::Active || mv.parked || mv.units.empty()) continue;
        const sim::UnitModel* m = sim::unitModelOf(state, mv.units.front());
        if (!m) continue;
        float r = mv.rotor;
        if (m->frontAnchor >= 0.11f || m->rearAnchor >= 0.11f) {
            const float v = mv.speed;
            r = v <= 6 ? std::min(6.0f, 2 * v) : 2 * v - 6;
        } else {
            const sim::VehicleState* vehicle =
                mv.lineVehicle == 1 && mv.vehicle >= 0 && static_cast<std::size_t>(mv.vehicle) < state.vehicles.size()
                    ? &state.vehicles[static_cast<std::size_t>(mv.vehicle)]
                    : nullptr;
            const sim::LineState* line = vehicle && vehicle->line >= 0 && static_cast<std::size_t>(vehicle->line) < state.lines.size()
                                             ? &state.lines[static_cast<std::size_t>(vehicle->line)]
                                             : nullptr;
            const bool stopping = mv.crashed || (vehicle && (vehicle->halted || vehicle->broken));
            if (vehicle && vehicle->halted && !vehicle->broken && !mv.crashed && line && line->type == 4) {
                r = vehicle->spinUp == 1 ? std::min(std::max(0.0f, r) + 3 * dt, 12.0f) : std::max(r - 6 * dt, 0.0f);
            } else if (stopping) {
                r = r < 0 ? 0 : r * std::exp2(-dt);
            } else {
                r = r < 0 ? 12 : std::min(12.0f, r + dt);
            }
        }
        mv.rotorPhase += dt * r;
        mv.rotor = r;
    }
}

void tickSimulation(script::VM& vm, GridObj* grid, float dt) {
    SimState* found = sim::simOf(grid);
    if (!found || dt <= 0) return;
    // Held for the frame: a script run by a step may install another map.
    const std::shared_ptr<SimState> hold = grid->simulation;
    SimState& state = *hold;
    const std::optional<Value> speedMember = templateMember(vm, grid, u"timeSpeed");
    const float speed = speedMember ? vm.toFloat(*speedMember) : 1.0f;
    const float scaled = dt * speed;
    if (scaled <= 0) {
        sim::stepDoors(state, 0);
        sim::runFrameSideSteps(vm, grid, state, 0, true);
        return;
    }
    runSimulationFrame(vm, grid, state, scaled);
}

void runSimulationFrame(script::VM& vm, GridObj* grid, SimState& state, float scaled) {
    // Picks between frames see the movers where this frame leaves them.
    sim::moversChanged(state);
    if (grid) runTestHooks(vm, grid, state);
    sim::stepJamTest(vm, state, scaled);
    const int extra = extraSubSteps(scaled);
    if (extra >= 0) {
        const float sub = scaled / static_cast<float>(extra + 1);
        for (int i = 0; i <= extra; ++i) {
            sim::stepDoors(state, sub);
            sim::stepCitizens(vm, state, sub);
            sim::stepTraffic(vm, state, sub);
            for (std::size_t l = 0; l < state.lines.size(); ++l)
                if (sim::lineActive(vm, state.lines[l])) sim::stepLine(vm, state, state.lines[l], sub);
        }
    }
    sim::stepBuildingPass(vm, grid, state, scaled);
    stepAnimatedParts(state, scaled);
    sim::syncVehicleFields(state);
    sim::syncCharacterFields(state);
    sim::runFrameSideSteps(vm, grid, state, scaled, false);
    stepSnowplows(vm, grid, state, scaled);
    simTrafficMapsTick(vm, grid, state, scaled);
    if (sim::debugSim() && ++g_statisticsFrames % 600 == 0) logSimStatistics(state);
}

} // namespace vesk::engine