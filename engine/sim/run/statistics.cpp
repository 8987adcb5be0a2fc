// The statistics log of VESK_DEBUG_SIM: traffic, aircraft, citizens and pedestrians, line
// vehicles' passengers, waiting movers and the doors' holders.
#include "engine/sim/run/statistics.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/citizens/walk_cells.h"
#include "engine/sim/movers.h"
#include "engine/sim/traffic.h"
#include "engine/sim/unit_poses.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::engine {

using sim::nodeAt;

namespace {

// One box per unit: the mover, its centre, direction and half length.
struct UnitBox {
    // Index into state.movers. overlappingPairs compares it so that two units of one mover are
    // never counted as a pair.
    int mover;
    render::Vec3 centre, dir;
    // Half of the model's frontOffset plus rearOffset, measured along dir from centre.
    float half;
};

// Walks the mover's units from front to back and adds one box for each unit that has a model. The
// caller has to pass a valid mover index and a mover whose track has nodes, as both callers in
// overlappingPairs check first.
void addBoxes(const SimState& state, int m, std::vector<UnitBox>& boxes) {
    const sim::Mover& mv = state.movers[static_cast<std::size_t>(m)];
    // Position along the track of the current unit. With pos 100 and three units whose offsets are
    // 5 in front and 4 behind, the units are placed at 100, 91 and 82.
    float at = mv.pos;
    for (std::size_t i = 0; i < mv.units.size(); ++i) {
        const sim::UnitModel* model = sim::unitModelOf(state, mv.units[i]);
        // This step comes before the skip below, so a unit without a model still takes up 6 units
        // of track and the units behind it keep their places.
        if (i > 0) at -= model ? model->frontOffset + model->rearOffset : 6.0f;
        if (!model || mv.parked) continue;
        const sim::PlacedPose pose = sim::unitPose(state, mv, mv.units[i], at);
        // The placed position need not be the middle of the unit, so the box is moved along its
        // direction by half the difference of the offsets. Offsets of 5 in front and 3 behind give
        // a shift of 1 and a half length of 4.
        const float shift = (model->frontOffset - model->rearOffset) / 2;
        boxes.push_back({m, {pose.pos.x + pose.dir.x * shift, pose.pos.y + pose.dir.y * shift, pose.pos.z + pose.dir.z * shift},
                         pose.dir, (model->frontOffset + model->rearOffset) / 2});
    }
}

// Collects the boxes in two passes, line vehicles through their vehicle records and the other
// movers directly, then compares every pair of boxes once. The result counts pairs of units, not
// of movers, so two long trains in one place can add several.
int overlappingPairs(const SimState& state) {
    std::vector<UnitBox> boxes;
    for (const sim::VehicleState& v : state.vehicles) {
        // A vehicle's mover index can be negative or past the end; such a vehicle has nothing
        // placed to compare.
        if (v.mover < 0 || static_cast<std::size_t>(v.mover) >= state.movers.size()) continue;
        const sim::Mover& mv = state.movers[static_cast<std::size_t>(v.mover)];
        if (mv.state == sim::MoverState::Active && !mv.track.nodes.empty()) addBoxes(state, v.mover, boxes);
    }
    for (std::size_t m = 0; m < state.movers.size(); ++m) {
        const sim::Mover& mv = state.movers[m];
        // Movers flagged lineVehicle are left to the first pass. Without this test their boxes
        // would be added twice.
        if (mv.state == sim::MoverState::Active && !mv.lineVehicle && !mv.track.nodes.empty()) addBoxes(state, static_cast<int>(m), boxes);
    }
    // Quadratic, but only every 600th frame with the debug switch on.
    int pairs = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i)
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            const UnitBox &a = boxes[i], &b = boxes[j];
            // Coupled units of one mover sit close together by design and are not an overlap.
            if (a.mover == b.mover) continue;
            const render::Vec3 d{b.centre.x - a.centre.x, b.centre.y - a.centre.y, b.centre.z - a.centre.z};
            // A cheap rejection before the square root. The limit of 2 in height also keeps a
            // vehicle on a bridge apart from one on the road below.
            if (std::fabs(d.x) > 12 || std::fabs(d.y) > 2 || std::fabs(d.z) > 12) continue;
            // Splits the distance into a part along a's direction and the rest across it. With
            // half lengths of 2.5 each the limit along is 4, so centres 3 apart along and 1 across
            // count as a pair, while centres 4.5 apart along do not. Only a's direction is used,
            // b's plays no part.
            const float along = std::fabs(a.dir.x * d.x + a.dir.y * d.y + a.dir.z * d.z);
            // Rounding can make the difference slightly negative, and the square root of that
            // would be NaN, so it is held at zero.
            const float across = std::sqrt(std::max(0.0f, d.x * d.x + d.y * d.y + d.z * d.z - along * along));
            if (along < (a.half + b.half) * 0.8f && across < 1.2f) ++pairs;
        }
    return pairs;
}

// Why a mover waits: behind a vehicle, at a crossing, at a marker or before a junction.
int waitClass(const SimState& state, int m) {
    // The result is an index into the waits array of logSimStatistics. The tests run in order and
    // the first match wins, so a mover held up by both a vehicle and a marker counts as behind the
    // vehicle. claimEnd is used as an index unchecked: claimsWithinUsable must have returned true
    // for this mover.
    const sim::Mover& mv = state.movers[static_cast<std::size_t>(m)];
    const int n = mv.track.nodes[static_cast<std::size_t>(mv.claimEnd)];
    const int owner = state.nodeRt[static_cast<std::size_t>(n)].owner;
    // A negative owner means that nobody holds the node, and the mover's own claim does not block
    // it.
    if (owner >= 0 && owner != m) return 0;
    const LaneNode& node = nodeAt(state, n);
    // Looks at every successor of the node, not just the one on the mover's route, so a held side
    // branch also gives class 1.
    for (int next : node.next) {
        const int o = state.nodeRt[static_cast<std::size_t>(next)].owner;
        if (o >= 0 && o != m) return 1;
    }
    // Only a mark of exactly 1 counts, and only on a node without the kLaneRefused flag.
    auto marked = [&](int k) { return state.nodeRt[static_cast<std::size_t>(k)].mark == 1 && !(nodeAt(state, k).flags & kLaneRefused); };
    if (marked(n)) return 2;
    for (int next : node.next)
        if (marked(next)) return 2;
    // The remaining class: neither an owner nor a mark around the claim's end explains the wait.
    return 3;
}

// Guard for indexing the track by claimEnd, used before waitClass and in the door report. The
// empty track is ruled out first, so lastUsable is not asked about one.
bool claimsWithinUsable(const sim::Mover& mv) {
    return !mv.track.nodes.empty() && mv.claimEnd >= 0 && mv.claimEnd <= sim::lastUsable(mv);
}

// visible and hidden together give all counted walkers. The other three are subsets of visible and
// can overlap one another.
struct PedestrianTally {
    int visible = 0, hidden = 0, overWater = 0, unwalkable = 0, walking = 0;
};

// The citizens' pedestrians (walkers that are not figures): shown (not timed) or hidden, those
// shown over water or on a quarter cell of the walk surface that is not walkable, and those
// walking a path. Each shown one over water is logged.
PedestrianTally tallyPedestrians(const SimState& state) {
    PedestrianTally n;
    // Without a grid or its data the walkers are still counted as visible, hidden or walking, but
    // no cell is tested.
    const GridData* map = state.grid ? state.grid->data.get() : nullptr;
    const float s = state.graph.cellSize;
    for (const sim::Walker& w : state.walkers) {
        if (!w.active || w.kind != 0) continue;
        // Needs a negative timer and path left to walk. A walker with a timer of exactly zero is
        // visible but not walking.
        if (w.timer < 0 && w.pathPos < w.path.size()) n.walking += 1;
        if (w.timer > 0) {
            n.hidden += 1;
            continue;
        }
        n.visible += 1;
        if (!map) continue;
        // World coordinates have their origin at the middle of the map, and a cell has four
        // quarter cells per side. With a cell size of 8 and a width of 64, x = 10 gives (1.25 +
        // 32) * 4 = 133, which lies in cell 33. floor keeps positions just outside the map
        // negative, where a plain cast would round them to 0.
        const auto qx = static_cast<std::int32_t>(std::floor((w.pos.x / s + map->width * 0.5f) * 4));
        const auto qz = static_cast<std::int32_t>(std::floor((w.pos.z / s + map->height * 0.5f) * 4));
        // pathPos can be past the end once the path is finished; the last path position then still
        // gives the layer.
        const std::size_t at = w.path.empty() ? 0 : std::min<std::size_t>(w.pathPos, w.path.size() - 1);
        const std::uint32_t layer = w.path.empty() ? 0u : static_cast<std::uint32_t>(sim::walkPosLayer(w.path[at]));
        // Packs the row into the low 13 bits and the layer above them: row 133 on layer 2 gives
        // 16384 + 133 = 16517. A negative row sets the high bits, so it fails the layer 0 test
        // below.
        const std::uint32_t r = static_cast<std::uint32_t>(qz) | layer << 13;
        // Passes only for layer 0 with a row that is not negative, so a walker on another layer is
        // not reported as over water.
        if (r <= 0x1FFF && map->width > 0 && map->height > 0) {
            // The clamp tests a walker beyond the map's edge against the nearest border cell.
            const int cx = std::clamp(qx / 4, 0, map->width - 1), cz = std::clamp(qz / 4, 0, map->height - 1);
            const std::size_t cell = static_cast<std::size_t>(cz) * static_cast<std::size_t>(map->width) + static_cast<std::size_t>(cx);
            if (cell < map->cellFlags.size() && (map->cellFlags[cell] & kCellWater)) {
                const int citizen = w.citizen;
                const std::uint32_t flags =
                    citizen >= 0 && static_cast<std::size_t>(citizen) < state.citizens.size() ? state.citizens[static_cast<std::size_t>(citizen)].flags : 0;
                logWrite(LogLevel::Info, formatString("sim: over water at (%.1f, %.1f, %.1f) q (%d, %d) citizen %d state %x path %zu/%zu",
                                                      double(w.pos.x), double(w.pos.y), double(w.pos.z), qx, static_cast<int>(r), citizen,
                                                      flags, static_cast<std::size_t>(w.pathPos), w.path.size()));
                n.overWater += 1;
            }
        }
        // The shift is done on the signed value, so a negative row comes out as a negative layer
        // and is caught by the l <= 0 test.
        const int z = static_cast<int>(r & 0x1FFF), l = static_cast<std::int32_t>(r) >> 13;
        bool bad;
        if (qx < 0 || qx >= 4 * state.walkWidth || z >= 4 * state.walkLength) bad = true;
        else if (r <= 0x1FFF) bad = sim::walkValueAt(state, qx, z, 0) == 0;
        else bad = l <= 0 || sim::walkValueAt(state, qx, z, l) == 0;
        n.unwalkable += bad;
    }
    return n;
}

} // namespace

// The lines come out in a fixed order, but tallyPedestrians writes its own lines for walkers over
// water before the citizens' summary.
void logSimStatistics(SimState& state) {
    // Citizen cars are the road vehicles less the background cars. The boat cap shown is the whole
    // part of the square root of the number of boat starts, so 50 starts give 7.
    logWrite(LogLevel::Info,
             formatString("sim: traffic %d road (%d citizen cars, avg %.0f; %d background at density %.2f), %d trains, %d boats (cap %d), "
                          "%d aircraft (runway entries %zu, gates %zu/%zu, exits %zu); %d spawned, %d despawned (%d stuck); "
                          "%d overlapping pairs",
                          static_cast<int>(state.roadVehicles), static_cast<int>(state.roadVehicles - state.backgroundCars),
                          double(state.citizenCarAverage), static_cast<int>(state.backgroundCars), double(sim::trafficDensity(state)),
                          static_cast<int>(state.trainCount), static_cast<int>(state.boatCount),
                          static_cast<int>(std::sqrt(static_cast<double>(state.boatStarts.size()))), static_cast<int>(state.aircraftCount),
                          state.airStarts.size(), state.gateEnds.size(), state.gateStarts.size(), state.airEnds.size(),
                          static_cast<int>(state.spawnedCount), static_cast<int>(state.despawnedCount), static_cast<int>(state.stuckCount),
                          overlappingPairs(state)));
    if (sim::g_railShareWaits != 0)
        logWrite(LogLevel::Info, formatString("sim: trams and trains waited for each other on shared track %d times",
                                              static_cast<int>(sim::g_railShareWaits)));
    for (const sim::Mover& mv : state.movers) {
        // The later tests protect the calls below, which need a first unit with a model and a
        // track with nodes.
        if (mv.state != sim::MoverState::Active || !mv.aircraft || mv.units.empty() || !sim::unitModelOf(state, mv.units.front()) || mv.track.nodes.empty()) continue;
        const sim::PlacedPose pose = sim::unitPose(state, mv, mv.units.front(), mv.pos);
        const std::size_t size = mv.track.nodes.size();
        // Index of the track node at the mover's position, or 0 when the track has no starts. On a
        // track of 10 nodes, index 3 is logged as 6 of 10 nodes left.
        const std::size_t at = mv.track.starts.empty() ? 0 : mv.track.at(mv.pos);
        logWrite(LogLevel::Info, formatString("sim: aircraft at (%.0f, %.0f, %.0f), speed %.1f, %zu of %zu nodes left", double(pose.pos.x),
                                              double(pose.pos.y), double(pose.pos.z), double(mv.speed), size - 1 - at, size));
    }
    int held = 0, parked = 0;
    std::string passengers;
    for (const sim::VehicleState& v : state.vehicles) {
        held += v.hold;
        // Each entry brings its own leading space, because the format string joins the list
        // directly to the word before it.
        passengers += formatString(" %d/%d", v.aboard, v.capacity);
    }
    for (const sim::Mover& mv : state.movers)
        if (mv.state != sim::MoverState::Free) parked += mv.parked;
    const sim::CitizenCounts people = sim::countCitizens(state);
    const PedestrianTally shown = tallyPedestrians(state);
    logWrite(LogLevel::Info,
             formatString("sim: citizens %d (idle %d, walk %d, drive %d, travel %d, other %d); %d trips, %d boarded (%d door walks, "
                          "%d now reserved), %d alighted, %d cars; pedestrians %d drawn + %d off screen; passengers%s; parked: %d now, "
                          "%d parked, %d taken again; %d utility trips; %d breakdowns, %d evacuated, %d replanned; animals %d flying, "
                          "%d on the ground (%zu spawn points)",
                          people.citizens, people.states[0], people.states[1], people.states[2], people.states[3], people.states[4],
                          state.tripCount, state.boardedCount, state.doorWalks, held, state.alightedCount, state.carTrips, shown.visible,
                          shown.hidden, passengers.c_str(), parked, state.parkedCount, state.unparkedCount, state.utilityTrips,
                          state.breakdownCount, state.evacuatedCount, state.replannedCount, people.flying, people.figures,
                          state.animalSpawns.size()));
    logWrite(LogLevel::Info, formatString("sim: pedestrians shown %d: %d over water cells, %d on unwalkable quarter cells", shown.visible,
                                          shown.overWater, shown.unwalkable));
    logWrite(LogLevel::Info,
             formatString("sim: %d pedestrians walking a path; %d paths (%d failed: %d at the search cap, %d without a connection), "
                          "path q-cells: %d pavement, %d crossing, %d open, %d blocked",
                          shown.walking, state.pathCount, state.pathsFailed, state.pathsAtCap, state.pathsUnconnected, state.pavementCells,
                          state.crossingCells, state.openCells, state.blockedCells));
    long long marks = 0;
    for (const sim::NodeRt& rt : state.nodeRt) marks += rt.mark;
    // The slots follow the return values of waitClass, and the log text below names them in the
    // same order.
    int waits[4] = {0, 0, 0, 0};
    for (std::size_t m = 0; m < state.movers.size(); ++m) {
        const sim::Mover& mv = state.movers[m];
        // claimsWithinUsable has to stay ahead of waitClass, which indexes the track by claimEnd.
        if (mv.state == sim::MoverState::Active && !mv.parked && mv.stuckTime >= 10 && claimsWithinUsable(mv)) ++waits[waitClass(state, static_cast<int>(m))];
    }
    logWrite(LogLevel::Info,
             formatString("sim: %d marked nodes; waiting > 10 s: %d behind a vehicle, %d at a crossing, %d at a marker, %d before a junction",
                          static_cast<int>(marks), waits[0], waits[1], waits[2], waits[3]));
    for (const sim::DoorState& door : state.doors) {
        if (!door.active) continue;
        std::string holders, waiting;
        for (int node : door.nodes) {
            // Door nodes and their owners are both checked before use. A mover that owns several
            // of the door's nodes is listed once for each of them.
            if (node < 0 || static_cast<std::size_t>(node) >= state.nodeRt.size()) continue;
            const int owner = state.nodeRt[static_cast<std::size_t>(node)].owner;
            if (owner < 0 || static_cast<std::size_t>(owner) >= state.movers.size()) continue;
            const sim::Mover& mv = state.movers[static_cast<std::size_t>(owner)];
            // The "dead" mark shows a node still owned by a mover whose entry is already Free.
            holders += formatString(" %d(%s%s v%.1f wait %.0f)", owner, mv.rail ? "train" : "car", mv.state == sim::MoverState::Free ? " dead" : "",
                                    double(mv.speed), double(mv.stuckTime));
        }
        for (std::size_t m = 0; m < state.movers.size(); ++m) {
            const sim::Mover& mv = state.movers[m];
            // Leaves the road movers that are practically standing still and whose claim can be
            // looked up on their track.
            if (mv.state != sim::MoverState::Active || mv.parked || mv.rail || !claimsWithinUsable(mv) || mv.speed > 0.1f) continue;
            const int n = mv.track.nodes[static_cast<std::size_t>(mv.claimEnd)];
            auto isDoor = [&](int k) { return std::find(door.nodes.begin(), door.nodes.end(), k) != door.nodes.end(); };
            // A claim that already ends on the door is not waiting in front of it.
            if (isDoor(n)) continue;
            const auto& next = nodeAt(state, n).next;
            // Lists the mover when any successor of its last claimed node belongs to the door,
            // whether or not its route leads there.
            if (std::any_of(next.begin(), next.end(), isDoor)) waiting += " " + std::to_string(m);
        }
        logWrite(LogLevel::Info, formatString("sim: door item %u phase %.2f clip %.2f; track held by%s; cars waiting:%s", door.item,
                                              double(door.phase), double(door.clip), holders.empty() ? " nobody" : holders.c_str(),
                                              waiting.empty() ? " none" : waiting.c_str()));
    }
}

} // namespace vesk::engine
