// Door items (level crossings): collected from the map's items whose template carries door clips,
// and stepped so that their barriers close while a train holds one of their own railway lanes.
// Doors change no lane node: keeping road vehicles off the crossing is the lane claims' work.
#include "engine/sim/transport/doors.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/sim/lane_graph.h"
#include "engine/sim/calls.h"
#include "engine/sim/side_systems.h"
#include "engine/sim/state.h"

#include <algorithm>
#include <string>

namespace vesk::engine {

namespace sim {

namespace {

// A template's door fields, read once per template and rebuild.
struct DoorTemplate {
    // Tells a template that has been read from an untouched cache entry, so that one without a
    // door is not looked up again for its next item.
    bool filled = false;
    bool door = false;  // "doorOpenLen" is not 0
    std::uint32_t flags = 0;
    float openStart = 0, openLength = 0, closeStart = 0, closeLength = 0;
};

// Tested on the flags of the template and the item combined: the first bit must be set and the
// second clear.
constexpr std::uint32_t kDoorItemBit = 0x1000;
constexpr std::uint32_t kDoorExcludedBit = 0x400000;
constexpr std::uint32_t kDoorNearOnlyBit = 0x4000000;
constexpr float kDoorActiveRange2 = 202500.0f;  // 450 units, horizontally
// Compared with the full distance including height, unlike kDoorActiveRange2, which ignores it.
constexpr float kDoorNearRange = 300.0f;

DoorTemplate readDoorTemplate(script::VM& vm, GridObj& grid, const std::string& name) {
    DoorTemplate t;
    // Set before the lookup, so a missing template also counts as read and yields a plain
    // non-door.
    t.filled = true;
    const auto found = grid.templateObjects.find(name);
    if (found == grid.templateObjects.end() || !found->second) return t;
    const script::Object* obj = found->second.get();
    t.flags = static_cast<std::uint32_t>(fieldInt(vm, obj, u"flags", 0));
    t.openStart = fieldFloat(vm, obj, u"doorOpenStart", 0);
    t.openLength = fieldFloat(vm, obj, u"doorOpenLen", 0);
    t.closeStart = fieldFloat(vm, obj, u"doorCloseStart", 0);
    t.closeLength = fieldFloat(vm, obj, u"doorCloseLen", 0);
    t.door = t.openLength != 0;
    return t;
}

// Any owner on one of the door's railway lanes counts. A door that found no such lane in
// buildDoors therefore never closes.
bool doorTrackHeld(const SimState& state, const DoorState& door) {
    for (const std::int32_t n : door.nodes)
        if (n >= 0 && std::size_t(n) < state.nodeRt.size() && state.nodeRt[std::size_t(n)].owner >= 0) return true;
    return false;
}

// VESK_SHOT_DOORS: the display saves its next frame as "<value>-<item>.png" when a door-open clip
// completes (through the side systems).
void requestDoorShot(std::uint32_t item) {
    static const char* const prefix = envVar("VESK_SHOT_DOORS");
    if (!prefix) return;
    const auto shot = sideSystems().frameShot;
    if (!shot) return;
    shot(std::string(prefix) + "-" + std::to_string(item) + ".png");
}

} // namespace

// Saves the phases by item index, empties the lists and builds them again. Without a grid or its
// data both lists stay empty and the old phases are lost.
void buildDoors(script::VM& vm, GridObj* grid, SimState& state) {
    std::unordered_map<std::uint32_t, float> phases;
    phases.max_load_factor(1.0f);
    for (const DoorState& door : state.doors) phases[door.item] = door.phase;
    state.doors.clear();
    state.doorTimes.clear();
    if (!grid || !grid->data) return;
    // The shared copy keeps the map data alive through the loop, whatever happens to grid->data
    // during the calls that take the VM.
    const std::shared_ptr<GridData> map = grid->data;

    std::vector<DoorTemplate> templates(map->templateNames.size());
    for (std::size_t i = 0; i < map->items.size(); ++i) {
        const GridData::Item& it = map->items[i];
        if (it.removed || it.templateIndex >= map->templateNames.size()) continue;
        DoorTemplate& t = templates[it.templateIndex];
        if (!t.filled) t = readDoorTemplate(vm, *grid, map->templateNames[it.templateIndex]);
        // Either side can contribute a bit. A template with 0x1000 and an item with 0x400000
        // combine to 0x401000, which fails the test below, so a single item can opt out of its
        // template's door.
        const std::uint32_t flags = t.flags | it.flags;
        if (!t.door || (flags & (kDoorItemBit | kDoorExcludedBit)) != kDoorItemBit) continue;
        DoorState door;
        door.item = static_cast<std::uint32_t>(i);
        if (i < state.graph.itemNodes.size())
            for (const int n : state.graph.itemNodes[i])
                if (n >= 0 && std::size_t(n) < state.graph.nodes.size() &&
                    (state.graph.nodes[std::size_t(n)].flags & kLaneRailway))
                    door.nodes.push_back(n);
        door.centre = itemCentre(vm, grid, static_cast<int>(i), nullptr, nullptr);
        door.openStart = t.openStart;
        door.openLength = t.openLength;
        door.closeStart = t.closeStart;
        door.closeLength = t.closeLength;
        door.nearOnly = (flags & kDoorNearOnlyBit) != 0;
        const auto kept = phases.find(door.item);
        // A new door starts at phase 0, not at the resting value -1, so without a train it first
        // plays its close clip once.
        door.phase = kept == phases.end() ? 0.0f : kept->second;
        state.doorTimes[door.item] = -1.0f;
        state.doors.push_back(std::move(door));
    }

    if (debugSim()) {
        std::size_t trackNodes = 0, crossingNodes = 0;
        for (const DoorState& door : state.doors) {
            trackNodes += door.nodes.size();
            for (const std::int32_t n : door.nodes) crossingNodes += state.graph.nodes[std::size_t(n)].crossings.size();
        }
        logWrite(LogLevel::Info, formatString("sim: %zu door items, %zu track nodes, %zu crossing road nodes",
                                              state.doors.size(), trackNodes, crossingNodes));
    }
}

// One signed phase drives both clips: 0 to 1 is progress through the open clip, 0 to -1 through
// the close clip, and either takes one unit of dt. Doors out of range are skipped and keep their
// phase, clip and doorTimes entry as they were.
void stepDoors(SimState& state, float dt) {
    recordSimCall("stepDoors", dt);
    for (DoorState& door : state.doors) {
        if (state.viewPosKnown) {
            const float dx = door.centre.x - state.viewPos.x, dy = door.centre.y - state.viewPos.y,
                        dz = door.centre.z - state.viewPos.z;
            door.active = dx * dx + dz * dz < kDoorActiveRange2;
            if (!door.active) continue;
            if (door.nearOnly && dx * dx + dy * dy + dz * dz >= kDoorNearRange * kDoorNearRange) {
                // Beyond the near range the door counts as open whatever its track says; its phase
                // stays frozen until the camera comes back.
                door.closed = false;
                continue;
            }
        } else {
            door.active = true;
        }
        const bool wasClosed = door.closed;
        if (doorTrackHeld(state, door)) {
            // Turns a position in the close clip into the matching one in the open clip, so a
            // reversal does not jump: at -0.25 the close clip is a quarter done, and the open clip
            // resumes at 0.75. From rest, -1 becomes 0, the clip's start.
            const float p = door.phase < 0 ? door.phase + 1 : door.phase;
            const float n = p + dt;
            // True just in the step that reaches the end, since the phase then stays at 1; so one
            // completed clip asks for one picture.
            if (p < 1 && n >= 1) requestDoorShot(door.item);
            door.phase = std::min(n, 1.0f);
            door.clip = door.openStart + door.phase * door.openLength;
            door.closed = true;
        } else {
            // The mirror of the conversion above: a train leaving at phase 0.4 continues the close
            // clip from -0.6, with 40 percent left to play.
            const float q = door.phase > 0 ? door.phase - 1 : door.phase;
            const float n = q - dt;
            if (n <= -1) {
                // The resting state. The clip value -1 stands for no clip playing, the same value
                // buildDoors enters before the first step.
                door.phase = -1;
                door.clip = -1;
            } else {
                door.phase = n;
                door.clip = door.closeStart - n * door.closeLength;
            }
            door.closed = false;
        }
        if (door.closed != wasClosed && debugSim())
            logWrite(LogLevel::Info, formatString("sim: door item %u %s (phase %.2f)", door.item,
                                                  door.closed ? "closes the road" : "opens the road", double(door.phase)));
        state.doorTimes[door.item] = door.clip;
    }
}

} // namespace sim

// Hands out the live map inside the state, not a copy: its values change with stepDoors and its
// entries are replaced by buildDoors.
const std::unordered_map<std::uint32_t, float>* simDoorTimes(GridObj* grid) {
    SimState* state = sim::simOf(grid);
    if (!state || !grid->data || grid->data->cells() == 0) return nullptr;
    return &state->doorTimes;
}

} // namespace vesk::engine
