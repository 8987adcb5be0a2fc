// Background traffic spawning and stepping.
#include "engine/sim/traffic.h"

#include "core/text.h"
#include "engine/map/grid_edit.h"
#include "engine/objects/model_obj.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/movers.h"
#include "engine/sim/calls.h"
#include "engine/sim/transport/aircraft.h"
#include "engine/sim/unit_poses.h"
#include "script/heap.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine::sim {

namespace {




// Distance from the lead unit's front (plus 1) to the end of the limit node; 0 on an empty track.
float distanceToLimitEnd(const SimState& state, const Mover& mv) {
    if (mv.track.nodes.empty()) return 0;
    const int last = static_cast<int>(mv.track.nodes.size()) - 1;
    const int k = mv.limit < 0 ? last : std::min(mv.limit, last);
    const float lead = mv.units.empty() ? 0.0f : unitLength(state, mv.units.front());
    return trackStart(mv, k) + laneDriveOf(state, trackNode(mv, k)).length - (mv.pos + lead + 1);
}

// A tall boat must not pass under a low road: a non-water lane in the cell starting between
// -8.5 and 10.5 high.
bool lowLaneNear(const SimState& state, int node, std::vector<int>& scratch) {
    const LaneNode& n = nodeAt(state, node);
    state.graph.query(n.cellX, n.cellZ, 1, 1, 0, scratch);
    for (int other : scratch) {
        const LaneNode& o = nodeAt(state, other);
        if ((o.flags & kLaneLinkMask) != kLaneWater && o.p0.y > -8.5f && o.p0.y < 10.5f) return true;
    }
    return false;
}

void updateDoorPhase(const SimState& state, Mover& mv) {
    mv.doorPhase = -1;
    const UnitModel* lead = mv.units.empty() ? nullptr : unitModelOf(state, mv.units.front());
    if (!lead || !lead->templateObject || !state.vm) return;
    script::VM& vm = *state.vm;
    script::Object* t = lead->templateObject;
    const std::size_t size = mv.track.nodes.size();
    if (size - mv.track.at(mv.pos) > 5 || mv.speed >= 0.1f) {
        const float height = mv.track.nodes.empty() ? 0.0f : unitPose(state, mv, mv.units.front(), mv.pos).pos.y;
        const float start2 = fieldFloat(vm, t, u"doorOpenStart2", -1);
        if (height > 20 && start2 >= 0)
            mv.doorPhase = start2 + std::min(1.0f, (height - 20) * 0.1f) * fieldFloat(vm, t, u"doorOpenLen2", 0);
    } else if (mv.stuckTime > 2) {
        mv.speed = 0;
        const float start = fieldFloat(vm, t, u"doorOpenStart", -1);
        if (start >= 0) mv.doorPhase = start + std::clamp(mv.stuckTime - 2, 0.0f, 1.0f) * fieldFloat(vm, t, u"doorOpenLen", 0);
    }
}

} // namespace

const script::ArrayObj* vehiclesArray(script::VM& vm, SimState& state, const char16_t* name, script::Value& hold) {
    if (!state.vehiclesObject) return nullptr;
    const std::optional<script::Value> member = templateMember(vm, state.vehiclesObject.get(), name);
    if (!member) return nullptr;
    hold = *member;
    return hold.is(script::Tag::Array) ? hold.arrayObj() : nullptr;
}

void appendTrackNode(Track& track, const SimState& state, int node) {
    float start = 0;
    if (!track.nodes.empty()) start = track.starts.back() + nodeAt(state, track.nodes.back()).length;
    track.nodes.push_back(node);
    track.starts.push_back(start);
}

void despawn(script::VM& vm, SimState& state, int m) {
    moversChanged(state);
    if (m < 0 || static_cast<std::size_t>(m) >= state.movers.size() || state.movers[static_cast<std::size_t>(m)].state != MoverState::Active) return;
    {
        Mover& mv = state.movers[static_cast<std::size_t>(m)];
        if (mv.crashed && mv.controller && state.vehiclesObject) {
            const script::Ref<script::Object> controller = mv.controller;
            vm.fireEvent(state.vehiclesObject.get(), u"onCrashEnd", {script::Value::object(controller.get())});
        }
    }
    releaseAll(state, m);
    Mover& mv = state.movers[static_cast<std::size_t>(m)];  // the event may have added movers
    mv.state = MoverState::Free;
    if (mv.rail) {
        state.trainCount -= 1;
    } else if (mv.boat) {
        state.boatCount -= 1;
        mv.boat = 0;
    } else if (mv.aircraft) {
        state.aircraftCount -= 1;
        mv.aircraft = 0;
    } else if (mv.plow) {
        state.plowCount -= 1;
        mv.plow = 0;
    } else if (!mv.lineVehicle && !mv.parked) {
        state.roadVehicles -= 1;
    }
    if (mv.backgroundCar) {
        state.backgroundCars -= 1;
        mv.backgroundCar = 0;
    }
    const bool keepSlot = mv.lineVehicle;
    if (script::Ref<script::Object> controller = std::move(mv.controller)) {
        controller->var(u"<instance>") = script::Value::boolean(false);
        if (!controller->destroyed) vm.destroy(controller.get());
    }
    state.despawnedCount += 1;
    if (!keepSlot) state.freeMovers.push_back(static_cast<std::uint32_t>(m));
}

int spawnTraffic(script::VM& vm, SimState& state, const std::vector<Unit>& consist, int start,
                 const std::vector<int>& path, bool train) {
    const int m = newMover(state);
    Mover& mv = state.movers[static_cast<std::size_t>(m)];
    mv.state = MoverState::Active;
    mv.rail = train;
    mv.units = consist;
    mv.id = static_cast<std::uint16_t>(rnd(state));
    for (Unit& u : mv.units) {
        u.seed = rnd(state);
        u.paint = static_cast<std::int32_t>(paint(state, u.model, static_cast<unsigned>(u.seed)));
    }
    mv.bodyNodes = lengthNodesOf(state, mv.units, true);
    appendTrackNode(mv.track, state, start);
    for (int node : path) appendTrackNode(mv.track, state, node);
    mv.pos = 0;
    claimBody(state, m);
    if (train) state.trainCount += 1;
    else state.roadVehicles += 1;
    state.spawnedCount += 1;
    attachController(vm, state, m);
    return m;
}

std::vector<Unit> consistOf(script::VM& vm, SimState& state, const script::Value& array) {
    std::vector<Unit> units;
    const script::Value v = vm.resolve(array);
    if (!v.is(script::Tag::Array)) return units;
    // Copied: modelFor may run script code.
    const std::vector<script::Value> names = v.arrayObj()->elements;
    for (const script::Value& entry : names) {
        std::u16string name = vm.toStr(entry);
        Unit unit;
        if (!name.empty() && name.front() == u'!') {
            unit.reversed = 1;
            name.erase(0, 1);
        }
        unit.model = modelFor(vm, state.grid, state, utf16ToUtf8(name));
        if (unit.model >= 0) units.push_back(unit);
    }
    return units;
}

int parkCar(script::VM&, SimState& state, const std::vector<Unit>& consist, int node) {
    if (state.nodeRt[static_cast<std::size_t>(node)].owner >= 0) return -1;
    const int m = newMover(state);
    Mover& mv = state.movers[static_cast<std::size_t>(m)];
    mv.state = MoverState::Active;
    mv.parked = 1;
    mv.units = consist;
    mv.bodyNodes = 1;
    appendTrackNode(mv.track, state, node);
    const UnitModel* lead = consist.empty() ? nullptr : unitModelOf(state, consist.front());
    const float offsets = lead ? lead->rearOffset + lead->frontOffset : 0.0f;
    mv.pos = std::max(0.0f, (nodeAt(state, node).length - offsets) * 0.5f);
    claimBody(state, m);
    return m;
}

int spawnRoadTrip(script::VM& vm, SimState& state) {
    if (state.roadStarts.empty() || state.roadEnds.empty() || state.roadConsists.empty()) return -1;
    const int s = pickSource(state, state.roadStarts);
    if (!canEnter(state, s, -2, false)) return -1;
    const float cell = state.graph.cellSize;
    const render::Vec3 from = nodeAt(state, s).p0;
    int e = -1;
    for (int tries = 0; tries < 32 && e < 0; ++tries) {
        const int candidate = pickSource(state, state.roadEnds);
        const int r2 = rnd(state);
        const render::Vec3 to = nodeAt(state, candidate).p0;
        const double dx = (double(to.x) - double(from.x)) / cell, dz = (double(to.z) - double(from.z)) / cell;
        // Near destinations are likelier: the chance falls with the squared distance in cells.
        if (536870912.0 / (dx * dx + dz * dz + 131072.0) >= double(r2 & 0xFFF)) e = candidate;
    }
    if (e < 0 || e == s) return -1;
    std::vector<int> path;
    float time = 0;
    if (!state.graph.search(s, e, false, path, time) || path.empty()) return -1;
    const std::vector<Unit> consist = state.roadConsists[static_cast<std::size_t>(rnd(state)) % state.roadConsists.size()];
    return spawnTraffic(vm, state, consist, s, path, false);
}

void spawnTrain(script::VM& vm, SimState& state) {
    if (!state.vehiclesObject) return;
    const bool cargo = rnd(state) & 1;
    script::Value hold;
    const script::ArrayObj* kinds = vehiclesArray(vm, state, cargo ? u"<cargoTrains>" : u"<passengerTrains>", hold);
    const auto& starts = cargo ? state.cargoTrainStarts : state.passengerTrainStarts;
    const auto& ends = cargo ? state.cargoTrainEnds : state.passengerTrainEnds;
    if (!kinds || kinds->elements.empty() || starts.empty() || ends.empty()) return;
    const int s = pickSource(state, starts);
    const int e = pickSource(state, ends);
    if (!canEnter(state, s, -2, true)) return;
    std::vector<int> path;
    float time = 0;
    if (!state.graph.search(s, e, true, path, time) || path.empty()) return;
    const script::Value entry = kinds->elements[static_cast<std::size_t>(rnd(state)) % kinds->elements.size()];
    const std::vector<Unit> consist = consistOf(vm, state, entry);
    if (!consist.empty()) spawnTraffic(vm, state, consist, s, path, true);
}

void spawnBoat(script::VM& vm, SimState& state) {
    script::Value hold;
    const script::ArrayObj* boats = vehiclesArray(vm, state, u"<boats>", hold);
    if (!boats || boats->elements.empty() || state.boatStarts.empty() || state.boatEnds.empty()) return;
    const int s = pickSource(state, state.boatStarts);
    if (!canEnter(state, s, -2, false)) return;
    const int e = pickSource(state, state.boatEnds);
    const render::Vec3 a = nodeAt(state, s).p0, b = nodeAt(state, e).p1;
    const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    if (dx * dx + dy * dy + dz * dz < 40000.0f) return;
    std::vector<int> path;
    float time = 0;
    if (!state.graph.search(s, e, true, path, time) || path.empty()) return;
    const script::Value entry = boats->elements[static_cast<std::size_t>(rnd(state)) % boats->elements.size()];
    const std::vector<Unit> consist = consistOf(vm, state, entry);
    if (consist.empty()) return;
    const UnitModel* lead = unitModelOf(state, consist.front());
    if (lead && lead->templateObject && fieldInt(vm, lead->templateObject, u"height", 1) > 1) {
        std::vector<int> scratch;
        if (lowLaneNear(state, s, scratch)) return;
        for (int node : path)
            if (lowLaneNear(state, node, scratch)) return;
    }
    if (state.nodeRt[static_cast<std::size_t>(s)].owner >= 0) return;
    const int m = spawnTraffic(vm, state, consist, s, path, false);
    state.movers[static_cast<std::size_t>(m)].boat = 1;
    state.roadVehicles -= 1;
    state.boatCount += 1;
}

void attachController(script::VM& vm, SimState& state, int m) {
    const Mover& mv = state.movers[static_cast<std::size_t>(m)];
    const UnitModel* lead = mv.units.empty() ? nullptr : unitModelOf(state, mv.units.front());
    if (lead && lead->hasDisplayName) vehicleController(vm, state, m);
}

void stepTraffic(script::VM& vm, SimState& state, float dt) {
    recordSimCall("stepTraffic", dt);
    for (std::size_t i = 0; i < state.movers.size(); ++i) {
        prefetchMoversAhead(state, i);
        {
            const Mover& mv = state.movers[i];
            if (mv.state != MoverState::Active || mv.lineVehicle || mv.parked) continue;
        }
        const int m = static_cast<int>(i);
        moveMover(state, m, dt);
        Mover& mv = state.movers[i];
        if (mv.aircraft) {
            if (aircraftDone(state, mv)) despawn(vm, state, m);
            else updateDoorPhase(state, mv);
        } else if (mv.boat) {
            const std::size_t size = mv.track.nodes.size();
            const std::size_t here = mv.track.at(mv.pos);
            const std::size_t remaining = size > here ? size - here - 1 : 0;
            if (remaining <= static_cast<std::size_t>(std::max(mv.bodyNodes, 0)) || mv.stuckTime > 60) despawn(vm, state, m);
        } else {
            const bool arrived = mv.speed < 0.1f && (mv.track.nodes.empty() || distanceToLimitEnd(state, mv) < 1.5f);
            const float patience = mv.rail ? 60.0f : 30.0f;
            if (!arrived && mv.stuckTime <= patience) continue;
            if (mv.stuckTime > 30) state.stuckCount += 1;
            if (mv.citizen >= 0) carArrived(vm, state, m, mv.stuckTime > 30);
            else despawn(vm, state, m);
        }
    }
    const float density = trafficDensity(state);
    const auto railStarts = static_cast<int>((state.passengerTrainStarts.size() + state.cargoTrainStarts.size()) / 4);
    if (static_cast<long long>(state.trainCount) < static_cast<long long>(density * static_cast<float>(railStarts) + 0.5f))
        spawnTrain(vm, state);
    if (state.boatCount < static_cast<std::uint32_t>(std::sqrt(static_cast<double>(state.boatStarts.size()))))
        spawnBoat(vm, state);
    stepAircraft(vm, state);
    if (state.citizensOn) {
        const auto cars = static_cast<float>(static_cast<std::int64_t>(state.roadVehicles) - state.backgroundCars);
        if (state.citizenCarAverage < 0) state.citizenCarAverage = cars;
        else state.citizenCarAverage += (cars - state.citizenCarAverage) * std::min(dt / 60.0f, 1.0f);
        const long long target = density > 1 ? static_cast<long long>((density - 1) * state.citizenCarAverage + 0.5f) : 0;
        for (int attempt = 0; attempt < 4 && static_cast<long long>(state.backgroundCars) < target; ++attempt) {
            const int m = spawnRoadTrip(vm, state);
            if (m < 0) continue;
            state.movers[static_cast<std::size_t>(m)].backgroundCar = 1;
            state.backgroundCars += 1;
        }
    } else if (static_cast<long long>(state.roadVehicles) <
               static_cast<long long>(density * static_cast<float>(state.loadedRoadVehicles))) {
        spawnRoadTrip(vm, state);
    }
}

} // namespace vesk::engine::sim
