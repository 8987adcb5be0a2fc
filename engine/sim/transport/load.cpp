// Reading the agents and lines sections of a loaded map back into the simulation: the saved
// consists placed on their lanes, the lines with their stops and vehicles.
#include "engine/sim/transport/load.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/runtime/chunk_bytes.h"
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/inline_nodes.h"
#include "engine/sim/transport/line_stops.h"
#include "engine/sim/transport/line_vehicles.h"
#include "engine/sim/movers.h"
#include "engine/sim/save_format.h"
#include "engine/sim/state.h"
#include "engine/sim/traffic.h"
#include "engine/sim/transport_obj.h"
#include "engine/runtime/vec3_ops.h"
#include "script/vm.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <optional>

namespace vesk::engine::sim {

using chunk::u16At;
using chunk::u32At;
using chunk::u8At;
using script::Value;

// Runs as the last step of loadTransport, after the built-in reading and not in place of it. The
// early return on a changed map skips it.
std::function<void(script::VM&, GridObj*, SimState&, const Bytes&)> loadTransportOverride;

namespace {

// A saved path never takes more steps than this, whatever its steps word says.
constexpr std::int64_t kMaxPathSteps = 1 << 22;
// The longest consist a chain of agent records makes.
constexpr std::size_t kMaxChain = 64;

// A field of a record [payload, end): 0 beyond the record's end.
struct Record {
    ByteView b;
    std::size_t payload, end;
    // The order is tested first because the difference is unsigned and would wrap for a payload
    // past the end. In a record of 10 bytes u32(6) is read and u32(7) gives 0, not the three bytes
    // that are left.
    bool fits(std::size_t off, std::size_t n) const { return end >= payload && end - payload >= off + n; }
    std::uint32_t u32(std::size_t off) const { return fits(off, 4) ? u32At(b, payload + off) : 0; }
    std::uint16_t u16(std::size_t off) const { return fits(off, 2) ? u16At(b, payload + off) : 0; }
    std::uint8_t u8(std::size_t off) const { return fits(off, 1) ? u8At(b, payload + off) : 0; }
    float f32(std::size_t off) const { return std::bit_cast<float>(u32(off)); }
    render::Vec3 vec3(std::size_t off) const { return {f32(off), f32(off + 4), f32(off + 8)}; }
};

render::Vec3 unitOrZero(render::Vec3 v) {
    const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A zero or NaN length fails the test, so nothing is divided by it and the result is the zero
    // vector.
    return len > 0 ? render::Vec3{v.x / len, v.y / len, v.z / len} : render::Vec3{};
}


// A saved run-time lane node; directions from the saved rotations, the chord where they disagree
// or a rotation is unusable. A node whose ends or caps are unusable clears `usable`.
LaneNode inlineNodeOf(const Record& r, std::size_t& unusable, bool& usable) {
    LaneNode n;
    n.flags = r.u32(0);
    n.p0 = r.vec3(12);
    n.p1 = r.vec3(40);
    n.speed = r.f32(72);
    n.curveSpeed = r.f32(76);
    n.item = -1;
    // Bad ends and caps are counted but stay in the node as read. What keeps a mover off them is
    // loadTraffic, which drops an agent whose nodesUsable was cleared.
    for (const float v : {n.p0.x, n.p0.y, n.p0.z, n.p1.x, n.p1.y, n.p1.z})
        if (!savedFloatUsable(v, kSavedCoordLimit)) ++unusable, usable = false;
    for (const float v : {n.speed, n.curveSpeed})
        if (!savedFloatUsable(v, kSavedSpeedLimit)) ++unusable, usable = false;
    const render::Vec3 chord = unitOrZero({n.p1.x - n.p0.x, n.p1.y - n.p0.y, n.p1.z - n.p0.z});
    auto direction = [&](std::size_t off) {
        const std::array<float, 4> q{r.f32(off), r.f32(off + 4), r.f32(off + 8), r.f32(off + 12)};
        // `unusable` runs on over the whole agent, so only the change since this point tells
        // whether this rotation had a bad float. Such a rotation is replaced by the chord and
        // leaves `usable` set.
        const std::size_t before = unusable;
        for (const float v : q)
            if (!savedFloatUsable(v, kSavedQuatLimit)) ++unusable;
        if (unusable != before) return chord;
        const render::Vec3 t = quatDirection(q);
        // For unit vectors 0.2 is an angle of about 78 degrees. The finite test is needed beside
        // it because a NaN compares false with 0.2 and would pass. Where both ends coincide the
        // chord is zero, and so is the direction.
        return dot(t, chord) < 0.2f || !std::isfinite(t.x + t.y + t.z) ? chord : t;
    };
    n.t0 = direction(24);
    n.t1 = direction(52);
    return n;
}

} // namespace

SavedAgent readSavedAgent(ByteView bytes, std::size_t payload, std::size_t end, const std::vector<std::int32_t>& names) {
    const Record r{bytes, payload, std::min(end, bytes.size())};
    SavedAgent a;
    const std::uint16_t name = r.u16(0);
    a.model = name < names.size() ? names[name] : -1;
    a.bodyNodes = std::max<std::int32_t>(r.u16(4), 1);
    const std::uint32_t k = r.u16(8);
    a.seed = r.u16(10);
    // The offset is signed 16.16 fixed point: 0x00018000 gives 1.5 and 0xFFFF8000 gives -0.5.
    a.offset = static_cast<float>(static_cast<std::int32_t>(r.u32(12))) / 65536.0f;
    a.next = r.u32(16);
    a.head = r.u32(20);
    a.speed = usableSavedFloat(r.f32(24), kSavedSpeedLimit, 0.0f, a.unusableFloats);
    a.steps = static_cast<std::int32_t>(r.u32(60));
    a.flags = r.u32(64);
    a.firstKey = r.u32(68);
    a.prevKey = r.u32(72);
    const render::Vec3 drift = r.vec3(76);
    a.drift = {usableSavedFloat(drift.x, kSavedCoordLimit, 0.0f, a.unusableFloats),
               usableSavedFloat(drift.y, kSavedCoordLimit, 0.0f, a.unusableFloats),
               usableSavedFloat(drift.z, kSavedCoordLimit, 0.0f, a.unusableFloats)};
    for (std::uint32_t i = 0; i < k && r.fits(kAgentFixed + 4 * std::size_t{i}, 4); ++i)
        a.keys.push_back(r.u32(kAgentFixed + 4 * std::size_t{i}));
    if (!r.fits(kAgentFixed, 0)) return a;
    // The chunks start after the k keys the record claims, not after those that fitted. A k too
    // large for the record moves the start to its end, and the walk finds nothing.
    const std::size_t nested = std::min(r.payload + kAgentFixed + 4 * std::size_t{k}, r.end);
    ChunkWalk walk(bytes, nested, r.end);
    for (ChunkRef c; walk.next(c);) {
        const Record sub{bytes, c.payload, c.end};
        if (c.tag == kInlineNodeTag && c.size() >= kInlineNodeBytes) {
            a.nodes.push_back(inlineNodeOf(sub, a.unusableFloats, a.nodesUsable));
        } else if (c.tag == kPathChunkTag) {
            a.codeCount = sub.u32(4);
            a.codeStart = sub.u32(12);
            a.codes.clear();
            // Eight codes share one word, so 9 codes need (9 + 7) / 8 = 2 words. The sum is done
            // in 64 bits because a count near the 32-bit maximum would wrap to a small one.
            const std::uint64_t words = (std::uint64_t{a.codeCount} + 7) / 8;
            for (std::uint64_t w = 0; w < words && sub.fits(kPathFixed + 4 * w, 4); ++w)
                a.codes.push_back(sub.u32(kPathFixed + 4 * static_cast<std::size_t>(w)));
        }
    }
    return a;
}

// Walks the graph from `node`, taking at each step the link with the decoded number, and appends
// the nodes it enters but not the start. From a node with next {7, 9} link 1 leads to 9. On false
// the nodes found so far stay in `path`, so the caller must discard it.
bool decodePath(const LaneGraph& graph, const SavedAgent& head, int node, std::vector<int>& path) {
    if (head.steps <= 0) return true;
    const std::vector<int> links =
        decodeLaneSteps(head.codes, head.codeCount, head.codeStart, std::min<std::int64_t>(head.steps, kMaxPathSteps));
    for (const int link : links) {
        if (node < 0 || static_cast<std::size_t>(node) >= graph.nodes.size()) return false;
        const std::vector<int>& next = graph.nodes[static_cast<std::size_t>(node)].next;
        // The cast turns a negative link into a huge one, so one comparison refuses both ends of
        // the range.
        if (static_cast<std::size_t>(link) >= next.size()) return false;
        node = next[static_cast<std::size_t>(link)];
        path.push_back(node);
    }
    return true;
}

// Makes one mover for each chain of agents that can be placed: the chain gives the units, its last
// record the lanes the track starts with, and the head the path ahead, the speed and the position.
// `refs` runs parallel to `agents` and gets the mover at the head's index; followers and agents
// that are skipped or dropped keep -1.
void loadTraffic(script::VM& vm, SimState& state, const std::vector<SavedAgent>& agents, std::vector<SavedAgentRef>& refs) {
    moversChanged(state);
    const std::size_t n = agents.size();
    refs.assign(n, -1);
    // Agent numbers count from 1, so number 3 is agents[2] and 0 means none.
    auto valid = [&](std::uint32_t number) { return number >= 1 && number <= n; };
    std::vector<std::uint8_t> follower(n, 0);
    for (const SavedAgent& a : agents)
        if (valid(a.next)) follower[a.next - 1] = 1;
    int moving = 0, parked = 0, notPlaced = 0, boatsFlag1 = 0;
    for (std::size_t h = 0; h < n; ++h) {
        const SavedAgent& head = agents[h];
        // Agents refused here are not counted in `notPlaced`. Those that follow each other in a
        // closed ring are all followers, so none of them starts a chain.
        if (follower[h] || (head.flags & 0x200) || ((head.flags & 1) && (head.flags & 4)) || head.head != 0 || head.model < 0)
            continue;
        // A head can still lead into a ring: with 1, 2, 3 and back to 2 the walk would never end,
        // and the length limit stops it at 64 units.
        std::vector<std::size_t> chain{h};
        while (chain.size() < kMaxChain && valid(agents[chain.back()].next)) chain.push_back(agents[chain.back()].next - 1);
        const SavedAgent& last = agents[chain.back()];
        std::vector<int> own;
        // These nodes are made in the state before the agent is known to be placeable, so each way
        // out before newMover has to go through dropAgent, which frees them.
        for (const LaneNode& node : last.nodes) own.push_back(newInlineNode(state, node));
        bool ok = true;
        auto resolveKey = [&](std::uint32_t key) {
            if (key & kInlineLaneId) {
                const std::uint32_t k = key & 0x7FFFFFFFu;
                return k < own.size() ? own[k] : -1;
            }
            return state.graph.resolve(key);
        };
        std::vector<int> list;
        // A lone vehicle also gets the lane of prevKey in front of its first lane, but only when
        // the graph links the two. Otherwise that lane is just left out and the agent is not
        // dropped for it.
        if (chain.size() == 1 && last.prevKey != 0) {
            const int prev = state.graph.resolve(last.prevKey), first = state.graph.resolve(last.firstKey);
            if (prev >= 0 && first >= 0) {
                const std::vector<int>& next = state.graph.nodes[static_cast<std::size_t>(prev)].next;
                if (std::find(next.begin(), next.end(), first) != next.end()) list.push_back(prev);
            }
        }
        std::vector<std::uint32_t> keys{last.firstKey};
        keys.insert(keys.end(), last.keys.begin(), last.keys.end());
        for (const std::uint32_t key : keys) {
            const int node = resolveKey(key);
            if (node < 0) ok = false;
            else list.push_back(node);
        }
        // The path goes on from the last node of the body, so the body's keys have to be in `list`
        // first. A head with steps -1 is parked and has no path.
        if (ok && !list.empty() && head.steps != -1 && !decodePath(state.graph, head, list.back(), list)) ok = false;
        if (!last.nodesUsable) ok = false;
        // `own` holds the nodes of the last record, so the head's key may name one of them only
        // when both are the same record.
        const int position = chain.size() == 1 ? resolveKey(head.firstKey) : state.graph.resolve(head.firstKey);
        // The head must stand on a lane of the track, or its position would have no start to be
        // measured from. A lane that occurs twice counts at its first place.
        const auto at = std::find(list.begin(), list.end(), position);
        auto dropAgent = [&] {
            for (const int node : own) freeInlineNode(state, node);
            ++notPlaced;
        };
        if (!ok || list.empty() || position < 0 || at == list.end()) {
            dropAgent();
            continue;
        }
        const std::uint32_t posType = state.graph.nodes[static_cast<std::size_t>(position)].flags & kLaneTypeMask;
        if (head.steps != -1 && (head.flags & 1) && posType == kLaneWater) {
            dropAgent();
            ++boatsFlag1;
            continue;
        }
        const int m = newMover(state);
        {
            Mover& mv = state.movers[static_cast<std::size_t>(m)];
            for (const std::size_t r : chain) {
                const SavedAgent& a = agents[r];
                mv.units.push_back(Unit{a.model, static_cast<std::uint8_t>((a.flags & 2) ? 1 : 0),
                                        static_cast<std::int32_t>(paint(state, a.model, a.seed)), a.seed});
            }
            mv.state = MoverState::Active;
            mv.parked = head.steps == -1 ? 1 : 0;
            mv.rail = !mv.parked && (state.graph.nodes[static_cast<std::size_t>(position)].flags & kLaneLinkMask) == kLaneRailway;
            mv.id = head.seed;
            mv.bodyNodes = std::max(head.bodyNodes, 1);
            mv.speed = head.speed;
            mv.reckless = (head.flags & 0x800) ? 1 : 0;
            mv.crashed = (head.flags & 0x40000) ? 1 : 0;
            mv.drift = head.drift;
            for (const int node : list) appendTrackNode(mv.track, state, node);
            // The track has to be built before this line, since `starts` gives the distance at
            // which each node begins. An offset of 3.5 on a node that starts at 20 gives position
            // 23.5; a negative offset counts as 0.
            mv.pos = std::max(head.offset, 0.0f) + mv.track.starts[static_cast<std::size_t>(at - list.begin())];
        }
        refs[h] = m;
        claimBody(state, m);
        Mover& mv = state.movers[static_cast<std::size_t>(m)];
        if (mv.parked) {
            ++parked;
            continue;
        }
        ++moving;
        if (mv.rail) {
            ++state.trainCount;
        } else if (posType == kLaneAir) {
            mv.aircraft = 1;
            ++state.aircraftCount;
            // An aircraft takes its entire track at once, but a node that already has an owner
            // keeps it.
            for (const int node : mv.track.nodes)
                if (NodeRt& rt = state.nodeRt[static_cast<std::size_t>(node)]; rt.owner < 0) rt.owner = m;
            mv.firstHeld = 0;
            mv.claimEnd = static_cast<std::int32_t>(mv.track.nodes.size());
        } else if (posType == kLaneWater) {
            mv.boat = 1;
            ++state.boatCount;
        } else {
            ++state.roadVehicles;
            state.roadConsists.push_back(mv.units);
        }
        attachController(vm, state, m);
    }
    // roadConsists holds copies of the unit lists, so clearing the paint here leaves the movers'
    // own paint alone.
    for (std::vector<Unit>& consist : state.roadConsists)
        for (Unit& u : consist) u.paint = 0;
    state.loadedRoadVehicles = state.roadVehicles;
    logWrite(LogLevel::Info,
             formatString("traffic: %d moving vehicles (%d trains, %d boats), %d parked, %d not placed (%d boats with flag 1)",
                          moving, static_cast<int>(state.trainCount), static_cast<int>(state.boatCount), parked, notPlaced,
                          boatsFlag1));
}

namespace {

// One vehicle record of a line, kept until the line's stops are known.
struct VehicleEntry {
    std::uint32_t agent = 0, stop = 0;
    bool docked = false;
    float stopTime = 0;
    std::int32_t aboard = 0;
    float attractiveness = 0, odometer = 0;
    std::uint8_t breakdown = 0;
    std::int32_t savedWord = 0;
    std::vector<Unit> units;
};

// Reads the lines section. `names` must be filled before a line is read, because unitOf turns name
// numbers into models at once, and the stop controllers must be registered by then, because stopOf
// looks them up.
struct LinesReader {
    script::VM& vm;
    GridObj* grid;
    SimState& state;
    ByteView file;
    const std::vector<SavedAgent>& agents;

    std::vector<std::int32_t> names;
    std::size_t unusable = 0;  // saved floats the simulation cannot use, read as defaults

    float usable(float v, float limit, float fallback) { return usableSavedFloat(v, limit, fallback, unusable); }

    Unit unitOf(std::uint16_t name, std::uint8_t reversed) const {
        Unit u;
        u.model = name < names.size() ? names[name] : -1;
        u.reversed = reversed ? 1 : 0;
        return u;
    }

    VehicleEntry vehicleOf(const Record& r) {
        VehicleEntry e;
        e.agent = r.u32(0);
        e.stop = r.u32(4);
        e.docked = r.u32(12) != 0;
        e.stopTime = usable(r.f32(16), kSavedValueLimit, VehicleState{}.stopTime);
        e.aboard = static_cast<std::int32_t>(r.u32(32));
        e.attractiveness = usable(r.f32(40), kSavedValueLimit, VehicleState{}.attractiveness);
        e.odometer = usable(r.f32(44), kSavedValueLimit, VehicleState{}.odometer);
        const std::uint32_t units = r.u32(48);
        e.breakdown = r.u8(55);
        e.savedWord = static_cast<std::int32_t>(r.u32(56));
        // The first unit is read as not reversed whatever its byte says. The loop ends at the
        // record's end, so a damaged unit count adds no units made of zeros.
        for (std::uint32_t u = 0; u < units && r.fits(kLineVehicleFixed + 4 * std::size_t{u}, 4); ++u) {
            const std::size_t off = kLineVehicleFixed + 4 * std::size_t{u};
            e.units.push_back(unitOf(r.u16(off), u == 0 ? 0 : r.u8(off + 2)));
        }
        return e;
    }

    LineStopState stopOf(const Record& r) {
        LineStopState s;
        const std::uint32_t item = r.u32(0);
        const std::size_t items = grid && grid->data ? grid->data->items.size() : 0;
        // Saved items count from 1: item 1 is index 0, while 0 or a number beyond the map's items
        // gives -1. Without a map every stop gets -1.
        s.item = item == 0 || item > items ? -1 : static_cast<std::int32_t>(item - 1);
        if (s.item >= 0)
            if (auto it = state.stopByItem.find(static_cast<std::uint32_t>(s.item)); it != state.stopByItem.end())
                if (it->second >= 0 && static_cast<std::size_t>(it->second) < state.stopObjects.size())
                    s.controller = state.stopObjects[static_cast<std::size_t>(it->second)];
        s.timer = usable(r.f32(8), kSavedValueLimit, LineStopState{}.timer);
        s.boardedHere = static_cast<std::int32_t>(r.u32(12));
        s.saved = usable(r.f32(16), kSavedValueLimit, LineStopState{}.saved);
        // Docking is saved with the vehicle, so addVehicle fills this in once the vehicle has been
        // placed.
        s.dockedVehicle = -1;
        return s;
    }

    // Builds the line in a local value and appends it to the state last, so until then state.lines
    // has no entry for its number and helpers must be given `line` itself. Stops are read in full
    // before any vehicle is added, whatever the order of the chunks, as a vehicle names its stop
    // by number.
    void readLine(const Record& r, const script::ClassInfo* lineCls, const script::ClassInfo* vehicleCls) {
        LineState line;
        line.interval = usable(r.f32(0), kSavedValueLimit, LineState{}.interval);
        line.type = static_cast<LineType>(static_cast<std::int32_t>(r.u32(4)));
        line.savedWord = static_cast<std::int32_t>(r.u32(8));
        line.savedPercent = usable(r.f32(20), kSavedValueLimit, LineState{}.savedPercent);
        line.closed = r.u8(32) ? 1 : 0;
        const std::int32_t number = static_cast<std::int32_t>(state.lines.size());
        // Without a lines object the grid holds the line, so that it dies with the grid's objects
        // (its vehicles name it back: an object without owner would never be freed).
        script::Object* parent = state.linesObject ? state.linesObject.get() : static_cast<script::Object*>(grid);
        line.object = vm.newObject(lineCls, parent);
        if (TransportObj* t = transport(line.object.get())) t->index = number;
        script::Object* obj = line.object.get();
        putMember(vm, obj, u"type", Value::integer(static_cast<std::int32_t>(line.type)));
        putMember(vm, obj, u"ticketPrice", Value::number(usable(r.f32(24), kSavedValueLimit, 0.0f)));
        putMember(vm, obj, u"passengersTransported", Value::integer(static_cast<std::int32_t>(r.u32(28))));
        putMember(vm, obj, u"attractiveness", Value::number(1.0f));
        std::vector<VehicleEntry> entries;
        ChunkWalk walk(file, std::min(r.payload + kLineFixed, r.end), r.end);
        for (ChunkRef c; walk.next(c);) {
            const Record sub{file, c.payload, c.end};
            if (c.tag == kLineVehicleTag) entries.push_back(vehicleOf(sub));
            else if (c.tag == kLineStopTag) line.stops.push_back(stopOf(sub));
        }
        putMember(vm, obj, u"stopCount", Value::integer(static_cast<std::int32_t>(line.stops.size())));
        putMember(vm, obj, u"isClosed", Value::boolean(line.closed != 0));
        // stopOf does not set legReachable, which addVehicle tests, so the legs have to be linked
        // before the vehicles are added.
        const long unreachable = relinkLine(vm, grid, state, line);
        logWrite(LogLevel::Info, formatString("transport line %d (type %d): %zu stops, %zu vehicles, %d segments unreachable",
                                              number, static_cast<int>(line.type), line.stops.size(), entries.size(),
                                              static_cast<int>(unreachable)));
        if (vehicleCls)
            for (const VehicleEntry& e : entries) addVehicle(e, number, line, vehicleCls);
        line.firstEntry = static_cast<std::int32_t>(state.lineStops.size());
        for (std::size_t s = 0; s < line.stops.size(); ++s)
            state.lineStops.push_back(std::uint64_t{s} << 32 | static_cast<std::uint32_t>(number));
        state.lines.push_back(std::move(line));
    }

    // Adds the vehicle to the state and the line in any case, then tries to place it. After an
    // early return the vehicle still exists with its saved counters, but it has not been put on
    // the line's track.
    void addVehicle(const VehicleEntry& e, std::int32_t number, LineState& line, const script::ClassInfo* cls) {
        VehicleState v;
        v.units = e.units;
        // Only a vehicle with a breakdown may keep a stop time below 0: -3 becomes 0 when
        // breakdown is 0 and stays -3 otherwise.
        v.stopTime = !e.breakdown && !(e.stopTime > 0) ? 0 : e.stopTime;
        v.odometer = e.odometer;
        v.attractiveness = e.attractiveness;
        v.aboard = e.aboard;
        v.savedWord = e.savedWord;
        v.breakdown = e.breakdown;
        for (const Unit& u : e.units)
            if (const UnitModel* m = unitModelOf(state, u)) v.capacity += m->capacity;
        const std::int32_t index = addLineVehicle(vm, state, line, number, cls, nullptr, std::move(v));
        putMember(vm, state.vehicles[static_cast<std::size_t>(index)].object.get(), u"attractiveness",
                  Value::number(e.attractiveness));
        // A vehicle whose unit list a damaged record lost stays off the line: with no unit the save
        // has no agent to write for it, and the next load would not place it either.
        if (e.units.empty()) return;
        if (!(e.agent >= 1 && e.agent <= agents.size() && e.stop >= 1 && e.stop <= line.stops.size() &&
              line.stops[e.stop - 1].legReachable))
            return;
        VehicleState& vehicle = state.vehicles.back();
        if (!spawnLineVehicle(state, vehicle, line, static_cast<int>(e.stop - 1))) return;
        const SavedAgent& a = agents[e.agent - 1];
        Mover& mv = state.movers[static_cast<std::size_t>(vehicle.mover)];
        const int node = state.graph.resolve(a.firstKey);
        const auto at = std::find(mv.track.nodes.begin(), mv.track.nodes.end(), node);
        // spawnLineVehicle has put the mover at the start of the leg. If the saved lane is on its
        // track the mover goes on to the saved place; otherwise it stays at the start and still
        // takes over speed and flags.
        if (node >= 0 && at != mv.track.nodes.end())
            mv.pos = std::max(a.offset, 0.0f) + mv.track.starts[static_cast<std::size_t>(at - mv.track.nodes.begin())];
        mv.speed = a.speed;
        vehicle.halted = (a.flags & 0x400) ? 1 : 0;
        vehicle.broken = vehicle.breakdown && (a.flags & 0x10000) ? 1 : 0;
        if (e.docked && vehicle.nextStop >= 0 && static_cast<std::size_t>(vehicle.nextStop) < line.stops.size())
            line.stops[static_cast<std::size_t>(vehicle.nextStop)].dockedVehicle = index;
    }
};

} // namespace

// Collects the agents of all agents sections in file order. Each agent record adds one entry, even
// a damaged one, because other records refer to agents by position. The lines section is only
// noted for the caller, so it may stand before or after the agents; of several the last one
// counts.
std::vector<SavedAgent> readSavedAgents(ByteView file, const std::function<std::int32_t(const std::string&)>& modelOf,
                                        std::optional<ChunkRef>* lines) {
    std::vector<SavedAgent> agents;
    ChunkWalk sections(file, 32, fileExtent(file));
    for (ChunkRef section; sections.next(section);) {
        if (section.tag == kLinesSectionTag && lines) *lines = section;
        if (section.tag != kAgentsSectionTag) continue;
        const Record head{file, section.payload, section.end};
        const std::uint32_t nameCount = head.u32(0);
        // Names belong to one section and must precede its agents: an agent read before them gets
        // model -1.
        std::vector<std::int32_t> names;
        ChunkWalk walk(file, std::min(section.payload + 8, section.end), section.end);
        for (ChunkRef c; walk.next(c);) {
            if (c.tag == kAgentNamesTag) {
                names.clear();
                for (const std::string& name : readStringList(file, c.payload, c.end, nameCount)) names.push_back(modelOf(name));
            } else if (c.tag == kAgentTag) {
                agents.push_back(readSavedAgent(file, c.payload, c.end, names));
            }
        }
    }
    return agents;
}

// Each step needs the ones before it: the agents are read first, the stop controllers are
// registered for the stops of the lines, the line vehicles claim their lanes ahead of the other
// traffic, and the citizens are given the references to the movers that loadTraffic made.
void loadTransport(script::VM& vm, GridObj* grid, SimState& state, const Bytes& file) {
    std::optional<ChunkRef> lines;
    const std::vector<SavedAgent> agents =
        readSavedAgents(file, [&](const std::string& name) { return modelFor(vm, grid, state, name); }, &lines);
    std::size_t unusableAgentFloats = 0;
    for (const SavedAgent& a : agents) unusableAgentFloats += a.unusableFloats;
    if (unusableAgentFloats) logWrite(LogLevel::Warn, unusableFloatsWarning("agents", unusableAgentFloats));

    // Every stop item gets its stop controller, in item order. A "transportStopCreated" handler
    // may install another map (and state): the load then ends.
    if (grid && grid->data) {
        // This pointer keeps the map alive through the loop even if a handler replaces it. The
        // state has no such hold, so after each call only its address is compared before it is
        // used again.
        const std::shared_ptr<GridData> map = grid->data;
        for (std::size_t i = 0; i < map->items.size() && grid->data == map && simOf(grid) == &state; ++i)
            registerStop(vm, grid, state, static_cast<unsigned>(i));
        if (grid->data != map || simOf(grid) != &state) return;
    }

    if (lines) {
        const Record head{file, lines->payload, lines->end};
        const std::uint32_t nameCount = head.u32(0);
        // Without the line class the lines are skipped; without the vehicle class they are loaded
        // with their stops but no vehicles.
        const script::ClassInfo* lineCls = vm.findClass("gsTransportLine");
        const script::ClassInfo* vehicleCls = vm.findClass("gsTransportVehicle");
        LinesReader reader{vm, grid, state, file, agents, {}};
        ChunkWalk walk(file, std::min(lines->payload + 16, lines->end), lines->end);
        for (ChunkRef c; walk.next(c);) {
            if (c.tag == kLineNamesTag) {
                reader.names.clear();
                for (const std::string& name : readStringList(file, c.payload, c.end, nameCount))
                    reader.names.push_back(modelFor(vm, grid, state, name));
            } else if (c.tag == kLineTag && lineCls) {
                reader.readLine(Record{file, c.payload, c.end}, lineCls, vehicleCls);
            }
        }
        if (reader.unusable) logWrite(LogLevel::Warn, unusableFloatsWarning("lines", reader.unusable));
    }
    for (const VehicleState& v : state.vehicles)
        if (v.mover >= 0 && static_cast<std::size_t>(v.mover) < state.movers.size() &&
            state.movers[static_cast<std::size_t>(v.mover)].state == MoverState::Active)
            claimBody(state, v.mover);

    std::vector<SavedAgentRef> refs;
    loadTraffic(vm, state, agents, refs);
    state.loadedAgentRefs.insert(state.loadedAgentRefs.end(), refs.begin(), refs.end());
    loadCitizens(vm, grid, state, file, refs);
    if (loadTransportOverride) loadTransportOverride(vm, grid, state, file);
}

} // namespace vesk::engine::sim
