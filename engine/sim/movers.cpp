// Lane claims and the movement of movers.
#include "engine/sim/movers.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/objects/model_obj.h"
#include "engine/sim/inline_nodes.h"
#include "engine/sim/traffic_maps.h"
#include "engine/sim/transport/jam_relief.h"
#include "engine/sim/unit_poses.h"
#include "script/vm.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>

namespace vesk::engine::sim {

std::uint64_t g_railShareWaits = 0;

namespace {

constexpr std::uint32_t kJunction = kLaneJunction;  // no stopping inside
constexpr std::uint32_t kWantsMark = kLaneRefused;   // any blocked mover marks it

NodeRt& rtAt(SimState& state, int node) { return state.nodeRt[static_cast<std::size_t>(node)]; }
Mover& moverAt(SimState& state, int m) { return state.movers[static_cast<std::size_t>(m)]; }

int trackSize(const Mover& mover) { return static_cast<int>(mover.track.nodes.size()); }

// The track's window holds the entry. Checked against the arrays' size when the step fills it:
// between steps nothing cuts a track short in place.
bool windowHolds(const Track& t, int index) {
    return static_cast<unsigned>(index - t.windowBase) < static_cast<unsigned>(t.windowCount);
}

// A track entry from the window or the usable end's copy where they hold it, else from the
// array. A debug build checks every copy read against the array, so an edit in place that
// leaves a copy behind shows at once.
template <class T>
T trackEntry(const Track& t, int index, const std::array<T, Track::kWindow>& window, T endCopy, const std::vector<T>& entries) {
    T value{};
    if (windowHolds(t, index)) value = window[static_cast<std::size_t>(index - t.windowBase)];
    else if (index == t.endIndex) value = endCopy;
    else return entries[static_cast<std::size_t>(index)];
    assert(std::bit_cast<std::uint32_t>(value) == std::bit_cast<std::uint32_t>(entries[static_cast<std::size_t>(index)]));
    return value;
}

} // namespace

int trackNode(const Mover& mover, int index) {
    const Track& t = mover.track;
    return trackEntry(t, index, t.windowNodes, t.endNode, t.nodes);
}
float trackStart(const Mover& mover, int index) {
    const Track& t = mover.track;
    return trackEntry(t, index, t.windowStarts, t.endStart, t.starts);
}

namespace {

// The mover's body and everything it asks about lie at or past its first held node: the index
// Track::at gives from there, found in the window when the window starts there and the answer
// lies inside it.
int trackIndex(const Mover& mover, float distance) {
    const Track& t = mover.track;
    const int from = std::max(mover.firstHeld, 0);
    if (t.windowBase == from && t.windowCount > 0 && t.windowStarts[0] <= distance) {
        for (int j = 1; j < t.windowCount; ++j)
            if (t.windowStarts[static_cast<std::size_t>(j)] > distance) return from + j - 1;
        if (from + t.windowCount == static_cast<int>(t.starts.size())) return from + t.windowCount - 1;
    }
    return static_cast<int>(t.at(distance, static_cast<std::size_t>(from)));
}

// Copies the entries from the first held one on into the window, unless it holds them already
// (or all there are).
void fillTrackWindow(Mover& mover) {
    Track& t = mover.track;
    const int from = std::max(mover.firstHeld, 0);
    const int size = static_cast<int>(std::min(t.nodes.size(), t.starts.size()));
    const int count = std::clamp(size - from, 0, Track::kWindow);
    const int end = lastUsable(mover);
    if (end != t.endIndex) {
        t.endIndex = end;
        if (end >= 0) {
            t.endNode = t.nodes[static_cast<std::size_t>(end)];
            t.endStart = t.starts[static_cast<std::size_t>(end)];
        }
    }
    if (t.windowBase == from && t.windowCount == count) return;
    t.windowBase = from;
    t.windowCount = count;
    for (int j = 0; j < count; ++j) {
        t.windowNodes[static_cast<std::size_t>(j)] = t.nodes[static_cast<std::size_t>(from + j)];
        t.windowStarts[static_cast<std::size_t>(j)] = t.starts[static_cast<std::size_t>(from + j)];
    }
}

const UnitModel* modelOf(const SimState& state, const Unit& unit) {
    return unit.model >= 0 && static_cast<std::size_t>(unit.model) < state.models.size()
               ? &state.models[static_cast<std::size_t>(unit.model)]
               : nullptr;
}

const UnitModel* leadModel(const SimState& state, const Mover& mover) {
    return mover.units.empty() ? nullptr : modelOf(state, mover.units.front());
}

float leadLength(const SimState& state, const Mover& mover) {
    return mover.units.empty() ? 0.0f : unitLength(state, mover.units.front());
}

bool isTramOnRailway(const LaneNode& n) { return n.railTwin != 0; }

std::uint32_t flagsAt(const SimState& state, int node) { return laneDriveOf(state, node).flags; }

} // namespace

float trailLength(const SimState& state, const Mover& mover) {
    float sum = 0;
    for (std::size_t i = 1; i < mover.units.size(); ++i) sum += unitLength(state, mover.units[i]);
    return sum;
}

void refreshLaneDrive(SimState& state) {
    const std::vector<LaneNode>& nodes = state.graph.nodes;
    std::vector<LaneDrive>& drive = state.laneDrive;
    std::vector<std::uint8_t>& crossed = state.laneCrossed;
    if (state.laneDriveVersion == state.graph.version && drive.size() == nodes.size()) return;
    if (state.laneDriveVersion != state.graph.version || drive.size() > nodes.size()) {
        drive.clear();
        crossed.clear();
        state.laneDriveVersion = state.graph.version;
    }
    drive.reserve(nodes.size());
    crossed.reserve(nodes.size());
    for (std::size_t i = drive.size(); i < nodes.size(); ++i) {
        drive.push_back(driveOfNode(nodes[i]));
        crossed.push_back(nodes[i].crossings.empty() ? 0 : 1);
    }
}

int lengthNodesOf(const SimState& state, const std::vector<Unit>& units, bool byLength) {
    const UnitModel* lead = units.empty() ? nullptr : modelOf(state, units.front());
    int nodes = lead ? lead->length : 1;
    if (byLength) {
        float total = 0;
        for (const Unit& u : units) total += unitLength(state, u);
        nodes = std::max(nodes, static_cast<int>(total / 6 + 0.99f));
    }
    return nodes;
}

int lastUsable(const Mover& mover) {
    const int last = trackSize(mover) - 1;
    return mover.limit >= 0 && mover.limit <= last ? mover.limit : last;
}

bool isMarked(const SimState& state, int node) {
    if (state.nodeRt[static_cast<std::size_t>(node)].mark) return true;
    if (!laneCrossedOf(state, node)) return false;
    for (int c : nodeAt(state, node).crossings)
        if (state.nodeRt[static_cast<std::size_t>(c)].mark) return true;
    return false;
}

// The entry test with the priority read only when a mark decides it: `priority()` is asked at
// most once, and only for a node that is marked or has a marked crossing (rare), so a caller can
// pass a priority that is costly to work out.
template <class Priority>
bool canEnterWith(SimState& state, int node, int m, Priority&& priority) {
    const NodeRt& rt = rtAt(state, node);
    if (rt.owner >= 0 && rt.owner != m) return false;
    if (rt.keep >= 0 && keptFor(state, rt, m)) return false;
    const std::uint32_t flags = flagsAt(state, node);
    if (flags & kLaneNoClaim) return false;
    // Without crossings, the node's own mark is all there is to ask.
    if (!laneCrossedOf(state, node)) return (flags & kWantsMark) || !rt.mark || priority();
    const LaneNode& n = nodeAt(state, node);
    if (!(flags & kWantsMark) && isMarked(state, node) && !priority()) return false;
    for (int c : n.crossings) {
        const NodeRt& crt = rtAt(state, c);
        if (crt.owner >= 0 && crt.owner != m) {
            if (isTramOnRailway(n) || isTramOnRailway(nodeAt(state, c))) ++g_railShareWaits;
            return false;
        }
        if (crt.mark && !priority()) return false;
        if (flagsAt(state, c) & kLaneNoClaim) return false;
    }
    return true;
}

bool canEnter(SimState& state, int node, int m, bool priority) {
    return canEnterWith(state, node, m, [priority] { return priority; });
}

void releaseNode(SimState& state, int m, int node) {
    NodeRt& rt = rtAt(state, node);
    if (rt.waiter == m) {
        rt.waiter = -1;
        if (rt.owner == m) rt.owner = -1;
    } else if (rt.owner == m) {
        // Handed over without a gap: the waiter owns it from now on.
        rt.owner = rt.waiter;
        rt.waiter = -1;
        if (rt.owner >= 0 && moverAt(state, rt.owner).waitNode == node) moverAt(state, rt.owner).waitNode = -1;
    }
    const std::uint32_t flags = flagsAt(state, node);
    if (moverAt(state, m).lineVehicle || (flags & kWantsMark)) rt.mark = 0;
    if (flags & kLaneRuntime) freeInlineNode(state, node);
}

void claimAhead(SimState& state, int m) {
    Mover& mv = moverAt(state, m);
    const UnitModel* lead = leadModel(state, mv);
    if (mv.state != MoverState::Active || mv.track.nodes.empty() || !lead) return;
    const int cur = trackIndex(mv, mv.pos);
    const int stop = lastUsable(mv);
    if (mv.claimEnd <= cur) mv.claimEnd = cur + 1;
    // Priority: a line vehicle, or a mover that holds a marked node. Worked out only when a node
    // ahead has to be tried: a mover that already holds enough never reads its claims' marks.
    int priorityKnown = mv.lineVehicle == 1 ? 1 : -1;
    auto hasPriority = [&] {
        if (priorityKnown < 0) {
            priorityKnown = 0;
            for (int i = cur; !priorityKnown && i < mv.claimEnd && i < trackSize(mv); ++i) priorityKnown = isMarked(state, trackNode(mv, i));
        }
        return priorityKnown == 1;
    };
    int last = mv.claimEnd;
    if (mv.claimEnd <= stop) {
        const int want = mv.bodyNodes + static_cast<int>(mv.speed / (lead->braking * 6) + 0.5f) + 1;
        // Junction-free nodes at the end of what is already claimed. Below, the count is only
        // compared with `want` and `bodyNodes`, so the scan stops once it reaches both: a mover
        // that slowed down keeps long claims, and each node read is a cache miss.
        // It is counted when first needed: a mover whose next node is refused, or whose next node
        // is a junction node, never reads it.
        const int enough = std::max(want, mv.bodyNodes);
        int run = -1;
        auto runNow = [&]() -> int& {
            if (run < 0) {
                run = 0;
                for (int i = std::min(mv.claimEnd, trackSize(mv)) - 1; i >= cur + 1 && run < enough; --i) {
                    if (flagsAt(state, trackNode(mv, i)) & kJunction) break;
                    ++run;
                }
            }
            return run;
        };
        // The front stops 1 before the end of the claims: a lead unit longer than the nodes counted
        // by `want` would stand still before it ever left the node under its rear, so the claims go
        // on until that point lies past the next node's start.
        const float front = leadLength(state, mv) + 1;
        auto leavesRearNode = [&](int end) {
            return cur + 1 >= trackSize(mv) || end <= cur + 1 ||
                   trackStart(mv, end - 1) + laneDriveOf(state, trackNode(mv, end - 1)).length - front > trackStart(mv, cur + 1);
        };
        int i = mv.claimEnd;
        for (; i <= stop; ++i) {
            if (last - cur - 1 >= want && runNow() >= want && leavesRearNode(last)) break;
            const int node = trackNode(mv, i);
            NodeRt& rt = rtAt(state, node);
            // A node another mover holds is refused whatever the priority: the scan of the claims'
            // marks is left out for it, which in dense traffic is most of the refusals.
            const bool heldByOther = rt.owner >= 0 && rt.owner != m;
            if (rt.owner != m && (heldByOther || !canEnterWith(state, node, m, hasPriority))) {
                const std::uint32_t flags = flagsAt(state, node);
                const bool markIt = mv.lineVehicle || (flags & kWantsMark);
                // Queue at the claim front; a marked node only with priority, which is read from the
                // claims before this node is marked.
                bool queue = !(flags & kJunction) && i == last && heldByOther && rt.waiter < 0 && mv.waitNode < 0;
                if (queue && (markIt || isMarked(state, node))) queue = hasPriority();
                if (markIt) rt.mark = 1;
                if (queue) {
                    rt.waiter = m;
                    mv.waitNode = node;
                }
                break;
            }
            if (flagsAt(state, node) & kJunction) {
                run = 0;
            } else if (++runNow() >= mv.bodyNodes) {
                last = i + 1;
            }
        }
        if (i > stop) last = stop + 1;
    }
    for (int i = mv.claimEnd; i < last; ++i) {
        const int node = trackNode(mv, i);
        NodeRt& rt = rtAt(state, node);
        rt.owner = m;
        if (rt.waiter == m) rt.waiter = -1;
        if (mv.waitNode == node) mv.waitNode = -1;
    }
    mv.claimEnd = std::max(mv.claimEnd, last);
}

void releaseAll(SimState& state, int m) {
    Mover& mv = moverAt(state, m);
    for (int i = std::max(mv.firstHeld, 0); i < mv.claimEnd && i < trackSize(mv); ++i) releaseNode(state, m, trackNode(mv, i));
    if (mv.waitNode >= 0) releaseNode(state, m, mv.waitNode);
    for (int i = std::max(mv.claimEnd, 0); i < trackSize(mv); ++i) {
        const int node = trackNode(mv, i);
        if (flagsAt(state, node) & kLaneRuntime) continue;
        const NodeRt& rt = rtAt(state, node);
        if (rt.owner == m || rt.waiter == m) releaseNode(state, m, node);
    }
    for (int i = std::max({mv.firstHeld, mv.claimEnd, 0}); i < trackSize(mv); ++i) {
        const int node = trackNode(mv, i);
        if (flagsAt(state, node) & kLaneRuntime) freeInlineNode(state, node);
    }
    mv.waitNode = -1;
    mv.firstHeld = 0;
    mv.claimEnd = 0;
}

void claimBody(SimState& state, int m) {
    Mover& mv = moverAt(state, m);
    if (mv.track.nodes.empty()) return;
    const int first = trackIndex(mv, std::max(0.0f, mv.pos - trailLength(state, mv)));
    const int last = trackIndex(mv, mv.pos + leadLength(state, mv));
    mv.firstHeld = first;
    mv.claimEnd = last + 1;
    for (int i = first; i <= last; ++i) {
        NodeRt& rt = rtAt(state, trackNode(mv, i));
        if (rt.owner < 0) rt.owner = m;
    }
}

float nodeCap(const LaneDrive& node, const UnitModel& model) {
    const float x = model.turning * node.curveSpeed;
    return x < node.speed ? std::max(1.5f, x) : node.speed;
}

float nodeCap(const LaneNode& node, const UnitModel& model) { return nodeCap(driveOfNode(node), model); }

float targetSpeed(const SimState& state, const Mover& mover, const UnitModel& model) {
    if (mover.track.nodes.empty()) return 0;
    const int b = trackIndex(mover, mover.pos);
    const LaneDrive first = laneDriveOf(state, trackNode(mover, b));
    float t = nodeCap(first, model);
    float u = trackStart(mover, b) + first.length - mover.pos - model.rearOffset - model.frontOffset - 1;
    const float reach = 10 / model.braking;
    const int stop = lastUsable(mover);
    // A reckless mover looks as far as its speed needs, past the end of its claims.
    const int last = mover.reckless
                         ? std::min(stop, mover.bodyNodes + b + 1 + static_cast<int>(mover.speed / (6 * model.braking) + 0.5f))
                         : std::min(stop, mover.claimEnd - 1);
    for (int i = b + 1; i <= last; ++i) {
        if (u >= reach) return t * model.speed;
        const LaneDrive n = laneDriveOf(state, trackNode(mover, i));
        t = std::min(t, std::max(0.0f, model.braking * u) + nodeCap(n, model));
        u += n.length;
    }
    if (u < reach) t = std::min(t, std::max(0.0f, model.braking * u));
    return t * model.speed;
}

void trimTrack(Mover& mover) {
    if (mover.firstHeld < 34) return;
    const int b = mover.firstHeld - 2;
    const float c = trackStart(mover, b);
    mover.track.nodes.erase(mover.track.nodes.begin(), mover.track.nodes.begin() + b);
    mover.track.starts.erase(mover.track.starts.begin(), mover.track.starts.begin() + b);
    mover.track.windowCount = 0;  // the entries moved
    mover.track.endIndex = -1;
    for (float& s : mover.track.starts) s -= c;
    mover.pos -= c;
    mover.firstHeld -= b;
    mover.claimEnd -= b;
    if (mover.limit >= 0) mover.limit -= b;
}

float freeAhead(const SimState& state, const Mover& mover) {
    const int k = lastUsable(mover);
    if (k < 0) return 0;
    return trackStart(mover, k) + laneDriveOf(state, trackNode(mover, k)).length - (mover.pos + leadLength(state, mover) + 1);
}

void startCrash(SimState& state, int m, float dt) {
    if (m < 0 || static_cast<std::size_t>(m) >= state.movers.size()) return;
    Mover& mv = moverAt(state, m);
    if (mv.state != MoverState::Active || mv.parked || mv.crashed) return;
    mv.crashed = 1;
    const float r1 = static_cast<float>(rnd(state)) / 32767 * 2 - 1;
    const float r2 = static_cast<float>(rnd(state)) / 32767 * 2 - 1;
    const float d = dt * mv.speed * 0.4f;
    mv.drift = {r1 * d, 0, r2 * d};
}

void crash(SimState& state, int m, int node, float dt) {
    state.crashCount += 1;
    const LaneNode& n = nodeAt(state, node);
    if (debugSim()) {
        const double dx = double(n.p0.x) - double(state.viewPos.x), dz = double(n.p0.z) - double(state.viewPos.z);
        logWrite(LogLevel::Info, formatString("sim: crash of mover %d at node %d (%.0f, %.0f; %.0f from the camera)", m, node,
                                              double(n.p0.x), double(n.p0.z), std::sqrt(dx * dx + dz * dz)));
    }
    if (state.vehiclesObject && state.vm)
        if (script::Object* controller = vehicleController(*state.vm, state, m)) {
            const script::Ref<script::Object> hold(controller);
            state.vm->fireEvent(state.vehiclesObject.get(), u"onCrashBegin", {script::Value::object(controller)});
        }
    startCrash(state, m, dt);
    const NodeRt rt = rtAt(state, node);
    if (rt.owner >= 0) startCrash(state, rt.owner, dt);
    for (int c : nodeAt(state, node).crossings)
        if (const int owner = rtAt(state, c).owner; owner >= 0) startCrash(state, owner, dt);
}

script::Object* vehicleController(script::VM& vm, SimState& state, int m) {
    Mover& mv = moverAt(state, m);
    if (mv.lineVehicle) {
        if (mv.vehicle < 0 || static_cast<std::size_t>(mv.vehicle) >= state.vehicles.size()) return nullptr;
        return state.vehicles[static_cast<std::size_t>(mv.vehicle)].object.get();
    }
    if (mv.controller) return mv.controller.get();
    const UnitModel* lead = leadModel(state, mv);
    const script::ClassInfo* cls = vm.findClass("gsGridVehicleController");
    if (!lead || !cls) return nullptr;
    ObjectObj* templateObject = lead->templateObject;
    script::Ref<script::Object> obj = vm.newObject(cls, state.grid);
    // newObject may run scripts: the mover and model lists must be read again.
    Mover& mover = moverAt(state, m);
    mover.controller = obj;
    obj->var(u"<model>") = templateObject ? script::Value::object(templateObject) : script::Value::null();
    obj->var(u"<instance>") = script::Value::boolean(true);
    putMember(vm, obj.get(), u"isVehicle", script::Value::boolean(true));
    obj->var(u"<id>") = script::Value::integer(mover.id);
    obj->var(u"<mover>") = script::Value::integer(m);
    if (!mover.track.nodes.empty()) setPoseFields(obj.get(), unitPose(state, mover, mover.units.front(), mover.pos), &mover.slots);
    return obj.get();
}

float roadWeatherFactor(const SimState& state, const Mover& mover) {
    if ((state.roadSpeed >= 0.999f && state.roadSpeedCleared >= 0.999f) || mover.boat || mover.aircraft || mover.rail ||
        mover.track.nodes.empty())
        return 1;
    const int node = trackNode(mover, trackIndex(mover, mover.pos));
    const std::uint32_t flags = flagsAt(state, node);
    if (!(flags & 0x900u) || (flags & 0x803000u)) return 1;
    float a = state.roadSpeed;
    if (state.trafficMaps && static_cast<std::size_t>(node) < state.trafficMaps->cleared.size() &&
        state.trafficMaps->cleared[static_cast<std::size_t>(node)] > 0.5f)
        a = state.roadSpeedCleared;
    return std::clamp(a, 0.3f, 1.0f);
}

void moveMover(SimState& state, int m, float dt) {
    Mover& mv = moverAt(state, m);
    const UnitModel* lead = leadModel(state, mv);
    if (mv.state != MoverState::Active || mv.parked || mv.track.nodes.empty() || !lead) return;
    refreshLaneDrive(state);
    fillTrackWindow(mv);
    if (!mv.crashed) claimAhead(state, m);
    float c = targetSpeed(state, mv, *lead);
    float behind = 0;
    for (std::size_t i = 1; i < mv.units.size(); ++i) {
        behind += unitLength(state, mv.units[i]);
        const UnitModel* model = modelOf(state, mv.units[i]);
        if (!model) continue;
        const int n = trackNode(mv, trackIndex(mv, std::max(0.0f, mv.pos - behind)));
        c = std::min(c, nodeCap(laneDriveOf(state, n), *model) * model->speed);
    }
    const float target = roadWeatherFactor(state, mv) * c;
    if (mv.crashed) {
        const float s = mv.speed - 4 * dt;
        mv.speed = s >= target ? target : std::max(0.0f, s);
        const float d = std::sqrt(mv.drift.x * mv.drift.x + mv.drift.y * mv.drift.y + mv.drift.z * mv.drift.z);
        if (d > 1e-6f) {
            const float grow = 1 + 0.4f * mv.speed * dt / d;
            mv.drift = {mv.drift.x * grow, mv.drift.y * grow, mv.drift.z * grow};
        }
    } else {
        const float s = mv.speed + lead->acceleration * dt;
        mv.speed = s <= target ? s : std::max(0.0f, target);
    }
    // The lead unit's front may reach the end of the last claimed node.
    const int k = std::clamp(std::min(lastUsable(mv), mv.claimEnd - 1), 0, trackSize(mv) - 1);
    const float end = trackStart(mv, k) + laneDriveOf(state, trackNode(mv, k)).length - lead->rearOffset - lead->frontOffset;
    const float old = mv.pos;
    const float next = std::min(std::max(end, mv.pos), mv.pos + 3 * mv.speed * dt);
    mv.odometer += next - mv.pos;
    mv.pos = next;
    if (next <= old + 1e-5f) {
        mv.stuckTime += dt;
        if (mv.reckless && !mv.crashed && mv.claimEnd <= lastUsable(mv) && mv.speed > 0 && k + 1 < trackSize(mv) &&
            !canEnter(state, trackNode(mv, k + 1), m, true))
            crash(state, m, trackNode(mv, k + 1), dt);
        Mover& after = moverAt(state, m);  // a crash handler may have added movers
        if (end <= after.pos) after.speed = std::min(0.0f, after.speed);
    } else {
        mv.stuckTime = 0;
    }
    Mover& mover = moverAt(state, m);
    const int r = trackIndex(mover, std::max(0.0f, mover.pos - trailLength(state, mover)));
    while (mover.firstHeld < r) {
        releaseNode(state, m, trackNode(mover, mover.firstHeld));
        ++mover.firstHeld;
    }
    trimTrack(mover);
}

void prefetchMoversAhead(const SimState& state, std::size_t i) {
    const std::size_t count = state.movers.size();
    const std::size_t lanes = state.graph.nodes.size();
    const LaneNode* nodes = state.graph.nodes.data();
    // What the step reads of a node: its packed copy while that is current, else the node.
    auto prefetchDrive = [&](const LaneNode* n) {
        const auto node = static_cast<std::size_t>(n - nodes);
        if (laneDriveCurrent(state, node)) __builtin_prefetch(&state.laneDrive[node]);
        else __builtin_prefetch(&n->length);
    };
    auto active = [&](std::size_t m) -> const Mover* {
        if (m >= count) return nullptr;
        const Mover& mv = state.movers[m];
        return mv.state == MoverState::Active && !mv.parked && !mv.track.nodes.empty() ? &mv : nullptr;
    };
    // The track entry of the claim front, or the end of the usable track for a mover at a
    // standstill (its owner asks how far that lies).
    auto frontIndex = [](const Mover& mv) {
        return static_cast<std::size_t>(std::clamp(mv.claimEnd, 0, static_cast<int>(mv.track.nodes.size()) - 1));
    };
    auto laneAt = [&](const Mover& mv, std::size_t k) -> const LaneNode* {
        const auto node = static_cast<std::size_t>(trackNode(mv, static_cast<int>(k)));
        return node < lanes ? nodes + node : nullptr;
    };
    if (const Mover* mv = active(i + 12)) {
        // Stage 1: the consist and the track entries from the first held one to the claim front.
        // The entries come from the mover's window when it holds them all.
        if (!mv->units.empty()) __builtin_prefetch(mv->units.data());
        const auto first = static_cast<std::size_t>(std::max(mv->firstHeld, 0));
        const std::size_t front = frontIndex(*mv);
        if (!windowHolds(mv->track, static_cast<int>(std::min(first, front))) || !windowHolds(mv->track, static_cast<int>(front))) {
            __builtin_prefetch(mv->track.nodes.data() + std::min(first, front));
            __builtin_prefetch(mv->track.nodes.data() + front);
            __builtin_prefetch(mv->track.starts.data() + std::min(first, front));
            __builtin_prefetch(mv->track.starts.data() + front);
        }
        if (mv->speed < 0.1f && lastUsable(*mv) != mv->track.endIndex) {
            const auto end = static_cast<std::size_t>(lastUsable(*mv));
            __builtin_prefetch(mv->track.nodes.data() + end);
            __builtin_prefetch(mv->track.starts.data() + end);
        }
    }
    if (const Mover* mv = active(i + 8)) {
        // Stage 2: the held lane nodes' packed caps, lengths and flags, the claim front's
        // occupancy and (when it has crossings) their list, and the node at the end of a halted
        // mover's track.
        const std::size_t front = frontIndex(*mv);
        const std::size_t first = std::min(static_cast<std::size_t>(std::max(mv->firstHeld, 0)), front);
        for (std::size_t k = std::max(first, front >= 6 ? front - 6 : 0); k <= front; ++k)
            if (const LaneNode* n = laneAt(*mv, k)) prefetchDrive(n);
        if (const LaneNode* n = laneAt(*mv, front)) {
            if (laneCrossedOf(state, static_cast<int>(n - nodes))) __builtin_prefetch(&n->crossings);
            if (const auto node = static_cast<std::size_t>(n - nodes); node < state.nodeRt.size()) __builtin_prefetch(&state.nodeRt[node]);
        }
        if (mv->speed < 0.1f)
            if (const LaneNode* n = laneAt(*mv, static_cast<std::size_t>(lastUsable(*mv)))) prefetchDrive(n);
    }
    if (const Mover* mv = active(i + 4)) {
        // Stage 3: the claim front's list of crossings.
        if (const LaneNode* n = laneAt(*mv, frontIndex(*mv)); n && laneCrossedOf(state, static_cast<int>(n - nodes)))
            __builtin_prefetch(n->crossings.data());
    }
    if (const Mover* mv = active(i + 2)) {
        // Stage 4: those crossings' occupancy and flags.
        if (const LaneNode* n = laneAt(*mv, frontIndex(*mv)); n && laneCrossedOf(state, static_cast<int>(n - nodes)))
            for (const int c : n->crossings) {
                const auto node = static_cast<std::size_t>(c);
                if (node >= lanes || node >= state.nodeRt.size()) continue;
                __builtin_prefetch(&state.nodeRt[node]);
                prefetchDrive(nodes + node);
            }
    }
}

int newMover(SimState& state) {
    moversChanged(state);
    if (!state.freeMovers.empty()) {
        const std::uint32_t m = state.freeMovers.back();
        state.freeMovers.pop_back();
        state.movers[m] = Mover{};
        return static_cast<int>(m);
    }
    state.movers.emplace_back();
    return static_cast<int>(state.movers.size()) - 1;
}

} // namespace vesk::engine::sim
