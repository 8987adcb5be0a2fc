// Citizens and pedestrians of a loaded map: the loader, the item lookup, going idle, freeing a
// walker and the transfer entries between line stops.
#include "engine/sim/citizens/population.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/objects/model_obj.h"
#include "engine/sim/citizens/controllers.h"
#include "engine/sim/citizens/sections.h"
#include "engine/sim/lane_graph.h"
#include "engine/sim/movers.h"
#include "engine/sim/save_format.h"
#include "engine/sim/calls.h"
#include "engine/sim/citizens/stop_waiting.h"
#include "engine/sim/traffic.h"
#include "engine/sim/citizens/walk_cells.h"
#include "engine/sim/citizens/walk_surface.h"
#include "engine/sim/unit_poses.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <unordered_map>

namespace vesk::engine::sim {

using script::Value;

namespace {

// An item with any one of these bits set is kept out of the animal spawn list that loadCitizens
// fills.
constexpr std::uint32_t kFigureBlockFlags = 0x700000;  // item flag bits 20-22

const GridData* mapOf(const SimState& state) { return state.grid ? state.grid->data.get() : nullptr; }

// The fallback 1.0 is neutral because the callers use the result as a factor: with no citizens
// object or no VM the slot counts stay unscaled.
float citizensMember(SimState& state, const char16_t* name) {
    if (!state.citizensObject || !state.vm) return 1.0f;
    return fieldFloat(*state.vm, state.citizensObject.get(), name, 1.0f);
}

// The reset comes first because the stamps of items and curves build on an empty grid. The tally
// pointer stays null outside debug runs, which skips both the counting per item name and the
// second log line.
void stampWalkSurface(SimState& state, const GridData& map) {
    resetWalkGrid(state, map);
    WaterTally tally;
    WaterTally* water = debugSim() ? &tally : nullptr;
    std::size_t accepted = 0, own = 0;
    const int x1 = map.width - 1, y1 = map.height - 1;
    for (std::size_t i = 0; i < map.items.size(); ++i) {
        bool ownHeight = false;
        if (stampItemWalk(state, static_cast<int>(i), 0, 0, x1, y1, ownHeight, water)) {
            accepted += 1;
            // The bool adds 0 or 1. It is declared anew for each item, so one item's own height
            // cannot be counted for the next.
            own += ownHeight;
        }
    }
    stampCurveWalk(state, 0, 0, x1, y1);
    logWrite(LogLevel::Info, formatString("citizens: walk surface from %zu items (%zu on their own height), %zu cells with decks, "
                                          "up to %d per cell",
                                          accepted, own, state.walkLayers.size(), state.walkLayerMax));
    if (!water) return;
    std::vector<std::pair<int, std::string>> counts;
    for (const auto& [name, n] : tally) counts.emplace_back(n, name);
    // Pairs compare by count first and then by name, so the largest counts lead and equal counts
    // come in a fixed order. The log line takes only the first 12.
    std::sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a > b; });
    std::string text;
    for (std::size_t i = 0; i < counts.size() && i < 12; ++i) text += " " + counts[i].second + ":" + std::to_string(counts[i].first);
    logWrite(LogLevel::Info, formatString("citizens: water cells made walkable by items:%s", text.c_str()));
}

// Clearing before filling keeps a second load from listing a slot twice. The lists must be
// complete before loadCitizenRows, which takes the slots of the saved citizens out of them again.
// Population density scales homes but not jobs.
void fillPlaceLists(SimState& state, const GridData& map) {
    const float homeFactor = citizensMember(state, u"homeMultiplier") * populationDensity(state);
    const float jobFactor = citizensMember(state, u"workplaceMultiplier");
    for (auto& list : state.freeHomes) list.clear();
    for (auto& list : state.freeJobs) list.clear();
    for (auto& list : state.destinations) list.clear();
    for (std::size_t i = 0; i < map.items.size(); ++i) addItemSlots(state, static_cast<int>(i), homeFactor, jobFactor);
}

// The positions of every item in one free list, so that taking an item's first slot costs
// O(log n) instead of a scan of the list: a load of n citizens into n slots would otherwise be
// quadratic. The list changes exactly as the scan would change it: the first entry equal to the
// item is replaced by the list's last entry.
class FreeSlotIndex {
public:
    // Keeps a reference to the list and records positions in it, so the list must outlive the
    // index and may change only through take() while the index is in use.
    explicit FreeSlotIndex(std::vector<std::int32_t>& list) : list_(list) {
        for (std::size_t i = 0; i < list.size(); ++i) at_[list[i]].insert(i);
    }
    // Takes the lowest position of the item and fills the gap with the last entry. With the list 7
    // 4 7 9, take(7) moves the 9 to position 0 and leaves 9 4 7; a second take(7) finds position
    // 2, which is the last, and just pops it, leaving 9 4. False means that no slot of the item is
    // left.
    bool take(std::int32_t item) {
        const auto it = at_.find(item);
        if (it == at_.end() || it->second.empty()) return false;
        const std::size_t p = *it->second.begin(), last = list_.size() - 1;
        it->second.erase(it->second.begin());
        if (p != last) {
            const std::int32_t moved = list_[last];
            std::set<std::size_t>& positions = at_[moved];
            // The moved entry may be the same item as the one taken. That works because p has
            // already left the set: for 7 4 7 the set goes from 0 and 2 to just 2, and then to 0.
            positions.erase(last);
            positions.insert(p);
            list_[p] = moved;
        }
        list_.pop_back();
        return true;
    }

private:
    std::vector<std::int32_t>& list_;
    std::unordered_map<std::int32_t, std::set<std::size_t>> at_;  // item -> its positions, ascending
};

// The walkers of the pedestrians sections; the saved-walker table in the state.
void loadWalkers(SimState& state, const SavedPedestrians& saved) {
    const GridData* map = mapOf(state);
    const float cell = map ? laneCellSize(*map) : 3.0f;
    // A failed lookup is stored as -1, which differs from -2, so a name without a model is also
    // looked up only once however many walkers use it.
    std::vector<std::int32_t> modelOfName(saved.names.size(), -2);  // -2: not looked up yet
    std::vector<std::int32_t> refs;
    refs.reserve(saved.walkers.size());
    std::size_t continuing = 0, steps = 0, goalsMoved = 0;
    // Each unit of walkWidth and walkLength spans 4 goal cells, so a walkWidth of 100 gives a
    // largest goal x of 399. The floor of 0 keeps the upper bound of the clamp from falling below
    // its lower bound when the grid is empty.
    const std::int64_t maxGoalX = std::max<std::int64_t>(4 * std::int64_t{state.walkWidth} - 1, 0);
    const std::int64_t maxGoalY = std::max<std::int64_t>(4 * std::int64_t{state.walkLength} - 1, 0);
    for (const SavedWalker& s : saved.walkers) {
        std::int32_t model = -1;
        if (s.name >= 0 && static_cast<std::size_t>(s.name) < saved.names.size()) {
            std::int32_t& m = modelOfName[static_cast<std::size_t>(s.name)];
            if (m == -2) m = state.vm ? modelFor(*state.vm, state.grid, state, saved.names[static_cast<std::size_t>(s.name)]) : -1;
            model = m;
        }
        if (model < 0 || static_cast<std::size_t>(model) >= state.models.size() || !s.usable) {
            // A dropped walker still gets an entry, since citizens and the flying list name
            // walkers by their number in the file. Without it every later reference would shift by
            // one.
            refs.push_back(-1);
            continue;
        }
        const int row = newWalkerRow(state);
        refs.push_back(row);
        Walker& w = state.walkers[static_cast<std::size_t>(row)];
        w.active = 1;
        w.model = model;
        w.speed = std::max(state.models[static_cast<std::size_t>(model)].speed, 0.2f);
        w.pos = s.pos;
        // In double, as the writer turns it back: a load and a save give the stored angle again.
        // An angle that does not come back so (0 reads as a heading just past pi, which is saved
        // just below a full turn; a NaN) is read as the angle the save will write, so that the
        // next load reads the same heading and the save after it the same speed vector.
        float stored = s.storedHeading;
        w.heading = static_cast<float>(std::numbers::pi - static_cast<double>(stored));
        // A NaN never compares equal, so it enters the loop like any other angle that does not
        // come back. The limit of three rounds ends the loop even for a value that never settles.
        for (int again = 0; again < 3 && !(storedHeading(w.heading) == stored); ++again) {
            stored = storedHeading(w.heading);
            w.heading = static_cast<float>(std::numbers::pi - static_cast<double>(stored));
        }
        const bool figure = s.homeBlock != 0;
        if (figure) {
            w.kind = 2;
            w.homeBlock = s.homeBlock;
            // A figure's goal is a walk cell: a word beyond the walk grid (2^31 reads negative)
            // would overflow the goal arithmetic of the figure step. Kept within the grid.
            const std::int64_t savedX = static_cast<std::int32_t>(s.x), savedY = static_cast<std::int32_t>(s.y);
            const std::int64_t gx = std::clamp(savedX, std::int64_t{0}, maxGoalX), gy = std::clamp(savedY, std::int64_t{0}, maxGoalY);
            goalsMoved += gx != savedX || gy != savedY;
            w.goalX = static_cast<std::int32_t>(gx);
            w.goalHeight = static_cast<std::int32_t>(s.goalHeight);
            w.goalY = static_cast<std::int32_t>(gy);
        }
        // Only the low 13 bits of the y word are the cell, as in the packed form used for the
        // destination below, where the layer starts at bit 13: a word of 0x2005 gives y 5. The
        // layer is found from the saved height instead.
        int x = static_cast<int>(s.x & 0xFFFF), y = static_cast<int>(s.y & 0x1FFF);
        // A figure's cell is read from its goal words, and the save writes the cell back there:
        // one beyond the walk grid is kept within it as its goal is, or the next load warns again.
        if (figure) {
            x = static_cast<int>(std::min<std::int64_t>(x, maxGoalX));
            y = static_cast<int>(std::min<std::int64_t>(y, maxGoalY));
        }
        // Height in 1/256 of a cell: with a cell size of 3, a y of 6 becomes 512. A lookup that
        // finds no layer at this height falls back to layer 0.
        float height = s.pos.y * 256.0f / cell;
        int layer = std::max(walkLayerAt(state, x, y, false, height), 0);
        // The path starts with the cell the walker stands on, so a size of 1 means that there is
        // nowhere to go.
        w.path.push_back(walkPos(x, y, layer));
        if (!figure && s.hasPath) {
            WalkStepContext step{x, y, height, layer, state, w};
            int previous = -1;
            // The reader cut the codes to the chunk; a repeat adds at most 8 entries.
            for (std::size_t i = 0; i < s.codes.size() && w.path.size() <= s.steps; ++i) {
                // A code below 8 is a step; a higher one repeats the last step code - 7 times.
                // Codes 2 and 10 thus make four steps of 2: one, then three more. A repeat with no
                // step before it is ignored, as previous is still -1.
                const int code = s.codes[i];
                if (code < 8) {
                    walkStep(step, code);
                    previous = code;
                } else if (previous >= 0) {
                    for (int k = 0; k < code - 7; ++k) walkStep(step, previous);
                }
            }
        }
        if (w.path.size() > 1) {
            const WalkPos last = w.path.back();
            w.dest = walkPoint(state, walkPosX(last), walkPosY(last) | walkPosLayer(last) << 13);
            // Entry 0 is the cell the walker is already on, so the walk goes on towards entry 1.
            w.pathPos = 1;
            continuing += 1;
            steps += w.path.size() - 1;
        }
    }
    // The numbers count from 1. Those out of range or naming a dropped walker are skipped. This
    // runs after the walker loop and so turns a figure's kind 2 into 1 as well.
    for (const std::uint32_t n : saved.flying)
        if (n >= 1 && n <= refs.size() && refs[n - 1] >= 0) state.walkers[static_cast<std::size_t>(refs[n - 1])].kind = 1;
    // loadCitizenRows resolves the walker numbers of the citizens through this table, so the
    // walkers have to be loaded before the citizens.
    state.loadedWalkerRefs = std::move(refs);
    if (saved.unusableFloats) logWrite(LogLevel::Warn, unusableFloatsWarning("pedestrians", saved.unusableFloats));
    if (goalsMoved)
        logWrite(LogLevel::Warn, formatString("citizens: %zu saved figures have a goal outside the walk grid; moved to its edge",
                                              goalsMoved));
    if (debugSim())
        logWrite(LogLevel::Info, formatString("citizens: %zu loaded pedestrians continue a saved walk (%zu steps)", continuing, steps));
}

// The mood a saved wait gives: w against the patience p.
int savedMood(std::int32_t w, std::uint32_t id) {
    // The patience is the low byte of the id, and the limits lie at a half, three quarters and the
    // whole of p + 256. For p = 100, mood 1 starts at a wait of 178, mood 2 at 267 and mood 3 at
    // 357. A negative wait gives 0.
    const std::int64_t p = id & 0xFF, waited = w;
    if (waited > p + 256) return 3;
    if (waited >= (3 * p + 768) / 4) return 2;
    if (waited >= (p + 256) / 2) return 1;
    return 0;
}

struct CitizenLoadCounts {
    int loaded = 0, waiting = 0, riding = 0, homesNotFound = 0;
};

// Turns the file's references, which count from 1, into row indices, with -1 for what does not
// resolve. Rows are handled in file order, so when two citizens claim the same last slot, walker
// or car, the earlier one gets it.
void loadCitizenRows(SimState& state, const SavedCitizens& saved, const std::vector<SavedAgentRef>& agents, CitizenLoadCounts& n) {
    const GridData* map = mapOf(state);
    const std::uint64_t itemCount = map ? map->items.size() : 0;
    // 0 means none and n means index n - 1. With 500 items, 1 gives 0, 500 gives 499 and 501 gives
    // -1. Without a map the count is 0 and everything becomes -1.
    auto item = [&](std::uint32_t v) { return v == 0 || v > itemCount ? -1 : static_cast<std::int32_t>(v - 1); };
    state.citizenStats = saved.stats;
    if (saved.unusableFloats) logWrite(LogLevel::Warn, unusableFloatsWarning("citizens", saved.unusableFloats));
    std::vector<FreeSlotIndex> homes, jobs;
    for (int k = 0; k < kCitizenClasses; ++k) {
        homes.emplace_back(state.freeHomes[static_cast<std::size_t>(k)]);
        jobs.emplace_back(state.freeJobs[static_cast<std::size_t>(k)]);
    }
    for (const SavedCitizen& s : saved.citizens) {
        const int row = newCitizenRow(state);
        // Looks the row up by its index again, which stays right even if a call in between has
        // moved the vector's storage. This is why the later parts of the loop take fresh
        // references.
        auto C = [&]() -> Citizen& { return state.citizens[static_cast<std::size_t>(row)]; };
        Citizen& c = C();
        c.active = 1;
        c.flags = s.flags;
        c.id = s.id;
        c.plan = s.plan;
        c.usedTransport = s.usedTransport;
        c.countdown = s.countdown;
        c.waited = s.waited;
        c.home = item(s.home);
        c.workplace = item(s.workplace);
        c.start = item(s.start);
        c.target = item(s.target);
        // Any negative entry would index a pool backwards: -1 is the only "none".
        c.charEntry = s.charEntry < 0 ? -1 : s.charEntry;
        c.carEntry = s.carEntry < 0 ? -1 : s.carEntry;
        const auto cls = static_cast<std::size_t>(citizenClass(c.flags));
        // A saved home counts only while the item still has a free slot for this class. If a home
        // has one slot left and two citizens name it, the second stays in the city without a home.
        // A lost workplace makes the citizen count as jobless below.
        if (c.home >= 0 && !homes[cls].take(c.home)) {
            c.home = -1;
            n.homesNotFound += 1;
        }
        if (c.workplace >= 0 && !jobs[cls].take(c.workplace)) c.workplace = -1;
        if (s.walker >= 1 && s.walker <= state.loadedWalkerRefs.size()) {
            const std::int32_t w = state.loadedWalkerRefs[s.walker - 1];
            // A walker another citizen already took stays with it: two citizens holding one row
            // would leave one of them naming a freed (later reused) row when the other lets go.
            if (w >= 0 && static_cast<std::size_t>(w) < state.walkers.size() && state.walkers[static_cast<std::size_t>(w)].active &&
                state.walkers[static_cast<std::size_t>(w)].citizen == -1) {
                c.walker = w;
                state.walkers[static_cast<std::size_t>(w)].citizen = row;
            }
        }
        if (s.agent >= 1 && s.agent <= agents.size()) {
            const SavedAgentRef m = agents[s.agent - 1];
            // Likewise a car belongs to one citizen.
            if (m >= 0 && static_cast<std::size_t>(m) < state.movers.size() && state.movers[static_cast<std::size_t>(m)].state != MoverState::Free &&
                state.movers[static_cast<std::size_t>(m)].citizen == -1) {
                Mover& mv = state.movers[static_cast<std::size_t>(m)];
                c.mover = m;
                mv.citizen = row;
                // Beside a parked car the citizen stays on foot and keeps its walker. In the other
                // case it sits in the car, so its walker is freed, or it would be on the map
                // twice.
                if (mv.parked == 1) {
                    c.flags |= kCitizenParked;
                } else {
                    c.flags |= kCitizenDriving;
                    releaseWalker(state, c.walker);
                    c.walker = -1;
                }
                // The paint is worked out from the citizen's id. A result of 0 leaves the unit's
                // paint as it was.
                for (Unit& u : mv.units)
                    if (const unsigned p = paint(state, u.model, c.id)) u.paint = static_cast<std::int32_t>(p);
            }
        }
        if (s.vehicle >= 1 && s.vehicle <= state.vehicles.size()) {
            c.vehicle = static_cast<std::int32_t>(s.vehicle - 1);
            n.riding += 1;
        }
        // The first complete route whose entries all resolve is used. One bad entry drops the
        // whole route, because leaving out just that entry would shift the stops that routePos
        // counts through.
        for (const SavedCitizen::Route& r : s.routes) {
            if (c.hasRoute) break;
            if (!r.complete) continue;
            const bool valid = std::all_of(r.entries.begin(), r.entries.end(),
                                           [&](std::uint32_t e) { return e >= 1 && e <= state.lineStops.size(); });
            if (!valid) continue;
            c.routeValue = r.cost;
            c.route.clear();
            for (const std::uint32_t e : r.entries) c.route.push_back(static_cast<std::int32_t>(e - 1));
            c.routePos = static_cast<std::int32_t>(r.pos);
            c.hasRoute = 1;
        }
        if (s.entry >= 1 && s.entry <= state.lineStops.size()) {
            c.flags &= ~0xF000000u;
            startWaiting(state, row, static_cast<int>(s.entry - 1));
            n.waiting += 1;
            // The mood comes from the wait in the saved record, not from the row, so nothing
            // startWaiting does to the row's own counter can change it.
            setCitizenMood(state, row, savedMood(s.waited, s.id));
        }
        Citizen& d = C();
        // A transit trip cannot go on without a route, so the citizen becomes idle. The test has
        // to follow the route loop, which sets hasRoute.
        if (citizenState(d.flags) == 3 && !d.hasRoute) d.flags &= ~kCitizenStateMask;
        // A car trip whose car was not found gets its lane nodes chosen anew from the start and
        // target items, and loses the driving flag, which would otherwise claim a car it does not
        // have.
        if (citizenState(d.flags) == 2 && !(d.flags & kCitizenLastLeg) && d.mover == -1) {
            d.startNode = d.start >= 0 ? itemLaneNode(state, d.start, 0x10100) : -1;
            d.targetNode = d.target >= 0 ? itemLaneNode(state, d.target, 0x20100) : -1;
            d.flags &= ~kCitizenDriving;
        }
        Citizen& e = C();
        // If two saved citizens share an id, the later row is the one found by it. The class
        // counts come last because the jobless count depends on whether the workplace could be
        // taken.
        state.citizenById[e.id] = row;
        state.classCount[cls] += 1;
        if (e.workplace == -1) state.joblessCount[cls] += 1;
        n.loaded += 1;
    }
}

// True for a mover in use that belongs to no citizen and has none of the special roles tested
// here. A mover with backgroundCar set is excluded too, despite the name of this function.
bool backgroundMover(const Mover& mv) {
    return mv.state != MoverState::Free && mv.citizen == -1 && !mv.lineVehicle && !mv.parked && !mv.rail && !mv.boat && !mv.aircraft && !mv.plow &&
           !mv.backgroundCar && !mv.crashed && !mv.reckless;
}

// Each car stays with probability d, so a density of 0.25 removes about three in four. Cars of
// citizens go through sendIdle, so that their owners end the trip as well; the others are simply
// despawned. At 1 or above nothing is drawn.
void thinTraffic(SimState& state) {
    const float d = trafficDensity(state);
    if (!(d < 1.0f)) return;
    int removed = 0;
    // The size is read again on each round and c is not used after sendIdle, which fires a script
    // event that could change the citizens.
    for (std::size_t i = 0; i < state.citizens.size(); ++i) {
        const Citizen& c = state.citizens[i];
        if (!c.active || citizenState(c.flags) != 2 || c.mover < 0 || static_cast<std::size_t>(c.mover) >= state.movers.size()) continue;
        const Mover& mv = state.movers[static_cast<std::size_t>(c.mover)];
        if (mv.state == MoverState::Free || mv.parked) continue;
        if (rndFloat(state, 0, 1) >= d) {
            sendIdle(state, static_cast<int>(i), false);
            removed += 1;
        }
    }
    for (std::size_t m = 0; m < state.movers.size(); ++m) {
        if (!backgroundMover(state.movers[m])) continue;
        // The draw stands before the VM test, so the number of random values used does not depend
        // on whether a VM is there.
        if (rndFloat(state, 0, 1) >= d && state.vm) {
            despawn(*state.vm, state, static_cast<int>(m));
            removed += 1;
        }
    }
    logWrite(LogLevel::Info, formatString("citizens: %d cars taken off for the traffic density %.2f", removed, double(d)));
}

} // namespace

void loadCitizens(script::VM& vm, GridObj* grid, SimState& state, const Bytes& file, const std::vector<SavedAgentRef>& agents) {
    if (!state.citizensObject) return;
    if (!state.vm) state.vm = &vm;
    if (!state.grid) state.grid = grid;
    // Held for the whole load: scripts run by events may install another map.
    const std::shared_ptr<GridData> hold = grid ? grid->data : nullptr;
    // Takes the place of the map when there is no grid, so the steps below run over zero items
    // without null tests.
    static const GridData kNoMap;
    const GridData& map = hold ? *hold : kNoMap;
    // The grid is still reset here, which leaves no walk surface of an earlier map behind, and the
    // return comes before citizensOn could be set.
    if (!walkGridFits(map)) {
        // Walk positions could not address its cells: citizens stay off this map.
        resetWalkGrid(state, map);
        logWrite(LogLevel::Warn, formatString("citizens: off: the map of %d x %d cells is larger than the walk grid allows (%d x %d)",
                                              map.width, map.height, kWalkMaxMapWidth, kWalkMaxMapLength));
        return;
    }
    // The order matters: loadWalkers reads the walk grid and its layers, and loadCitizenRows needs
    // the free lists and the walker table. Thinning then works on citizens already linked to their
    // cars.
    stampWalkSurface(state, map);
    fillPlaceLists(state, map);
    buildTransferEntries(state);

    loadWalkers(state, readSavedPedestrians(file));
    for (std::size_t i = 0; i < map.items.size(); ++i) {
        const GridData::Item& it = map.items[i];
        if (it.removed || (it.flags & kFigureBlockFlags)) continue;
        if (itemInfo(state, static_cast<int>(i)).type == 22) state.animalSpawns.push_back(static_cast<std::uint32_t>(i));
    }
    CitizenLoadCounts n;
    loadCitizenRows(state, readSavedCitizens(file), agents, n);
    thinTraffic(state);
    // Walkers of kind 0 exist only for a citizen, so one that nobody claimed is freed; flying ones
    // and figures live without an owner. This has to wait until the citizens have taken theirs.
    for (std::size_t w = 0; w < state.walkers.size(); ++w) {
        const Walker& walker = state.walkers[w];
        if (walker.active && walker.kind == 0 && walker.citizen == -1) releaseWalker(state, static_cast<int>(w));
    }
    int freeHomes = 0, housed = 0;
    for (const auto& list : state.freeHomes) freeHomes += static_cast<int>(list.size());
    for (const Citizen& c : state.citizens) housed += c.active && c.home >= 0;
    // Each housed citizen took its slot off a free list, so free plus housed gives all home slots.
    // Homes alone are enough to switch the simulation on, even with no citizen saved.
    if (freeHomes + housed > 0 || n.loaded > 0) state.citizensOn = true;
    std::size_t walkers = 0;
    for (const Walker& w : state.walkers) walkers += w.active;
    logWrite(LogLevel::Info, formatString("citizens: %d loaded (%d waiting at stops, %d riding), %d home slots (%d free, %d saved "
                                          "homes not found), %zu pedestrians",
                                          n.loaded, n.waiting, n.riding, freeHomes + housed, freeHomes, n.homesNotFound, walkers));
}

// Fills in what it can and returns early when something is missing: a bad index gives all
// defaults, and an unknown template still gives position and item flags with a 1 by 1 footprint.
ItemInfo itemInfo(const SimState& state, int item) {
    ItemInfo info;
    const GridData* map = mapOf(state);
    if (!map || item < 0 || static_cast<std::size_t>(item) >= map->items.size()) return info;
    const GridData::Item& it = map->items[static_cast<std::size_t>(item)];
    info.x = it.x;
    // The item's z is the second map axis and becomes y here.
    info.y = it.z;
    info.flags = it.flags;
    if (it.templateIndex >= map->templateNames.size() || !state.vm) return info;
    const auto t = state.grid->templateObjects.find(map->templateNames[it.templateIndex]);
    if (t == state.grid->templateObjects.end() || !t->second) return info;
    script::VM& vm = *state.vm;
    script::Object* obj = t->second.get();
    static const MemberKey widthKey{u"width"}, lengthKey{u"length"}, typeKey{u"type"}, flagsKey{u"flags"};
    int width = fieldInt(vm, obj, widthKey, 1), length = fieldInt(vm, obj, lengthKey, 1);
    // Missing, zero and negative sizes all become 1, so a footprint is never empty. An odd
    // rotation then swaps the sides: 2 by 3 becomes 3 by 2.
    width = width < 2 ? 1 : width;
    length = length < 2 ? 1 : length;
    if (it.rotation & 1) std::swap(width, length);
    info.width = width;
    info.length = length;
    info.type = fieldInt(vm, obj, typeKey, 0);
    info.flags |= static_cast<std::uint32_t>(fieldInt(vm, obj, flagsKey, 0));
    // Null when the template object is of another class, although its size, type and flags have
    // been read by then.
    info.templateObject = dynamic_cast<ObjectObj*>(obj);
    return info;
}

// Undoes each tie in turn: walker, car, route, stop and vehicle. The row is fetched again after
// calls that may run script code. With keepCar the mover stays linked to the citizen.
void sendIdle(SimState& state, int citizen, bool keepCar) {
    if (citizen < 0 || static_cast<std::size_t>(citizen) >= state.citizens.size()) return;
    auto C = [&]() -> Citizen& { return state.citizens[static_cast<std::size_t>(citizen)]; };
    releaseWalker(state, C().walker);
    C().walker = -1;
    if (!keepCar) {
        const int m = C().mover;
        // The mover is removed only while it still names this citizen, so a row since given to
        // someone else is left alone. The link is cut before despawn, which then meets a car
        // without an owner.
        if (m >= 0 && static_cast<std::size_t>(m) < state.movers.size() && state.movers[static_cast<std::size_t>(m)].state != MoverState::Free &&
            state.movers[static_cast<std::size_t>(m)].citizen == citizen) {
            state.movers[static_cast<std::size_t>(m)].citizen = -1;
            if (state.vm) despawn(*state.vm, state, m);
        }
        C().mover = -1;
        C().flags &= ~kCitizenParked;
    }
    Citizen& c = C();
    c.hasRoute = 0;
    c.routeValue = 0;
    c.route.clear();
    c.routePos = 0;
    c.carKept = 0;
    // On a transit trip with the driving flag set but not yet aboard, the citizen counts in the
    // hold of the vehicle docked at its stop. That share is given back before stopWaiting, while
    // waitStop still names the stop.
    if (citizenState(c.flags) == 3 && (c.flags & kCitizenDriving) && c.vehicle == -1 && c.waitStop != -1) {
        if (const LineStopState* stop = entryStop(state, c.waitStop))
            if (stop->dockedVehicle >= 0 && static_cast<std::size_t>(stop->dockedVehicle) < state.vehicles.size()) {
                std::int32_t& hold = state.vehicles[static_cast<std::size_t>(stop->dockedVehicle)].hold;
                hold = std::max(hold - 1, 0);
            }
        c.flags &= ~0x1C0u;
    }
    stopWaiting(state, citizen);
    Citizen& d = C();
    if (d.vehicle >= 0) {
        if (static_cast<std::size_t>(d.vehicle) < state.vehicles.size()) {
            std::int32_t& aboard = state.vehicles[static_cast<std::size_t>(d.vehicle)].aboard;
            aboard = std::max(aboard - 1, 0);
        }
        d.vehicle = -1;
    }
    // Has to be worked out before target is cleared below.
    const bool atWork = d.target != -1 && d.target == d.workplace;
    // The citizen is placed at its target even if it was still on the way there; without a target
    // it is placed at home, or nowhere (-1) if it has none.
    d.start = d.target != -1 ? d.target : d.home;
    d.target = -1;
    d.startNode = -1;
    d.targetNode = -1;
    // Both masks clear bits 4-11 and 24-26. Coming from work also clears bits 12-19, which
    // otherwise survive.
    d.flags &= atWork ? 0xF8F0000Fu : 0xF8FFF00Fu;
    d.carRoute.clear();
    d.usedTransport = 0;
    d.waited = 0;
    // Fired last, so a handler sees the finished idle state, and no reference to the row is used
    // after it.
    if (state.vm) fireCitizenEvent(*state.vm, state.citizens, citizen, u"onIdle", {});
}

// The row goes on the free list and can be handed out again, so the caller must also drop its own
// index, as sendIdle does. The active test keeps a second call from listing the row twice.
void releaseWalker(SimState& state, int walker) {
    if (walker < 0 || static_cast<std::size_t>(walker) >= state.walkers.size()) return;
    Walker& w = state.walkers[static_cast<std::size_t>(walker)];
    if (!w.active) return;
    w.active = 0;
    // The object is moved out and the row freed before destroy runs, so code reached from there
    // finds the walker already gone and a nested release of the same row returns at once.
    const script::Ref<script::Object> object = std::move(w.object);
    w.object = {};
    state.freeWalkers.push_back(walker);
    if (!object) return;
    object->var(u"<instance>") = Value::null();
    // An object that is already destroyed is not destroyed again; its reference is just dropped.
    if (!object->destroyed && state.vm) state.vm->destroy(object.get());
}

void syncCharacterFields(SimState& state) {
    recordSimCall("syncCharacterFields", 0);
    // The pose goes one way, from the walker row to its object, so the row stays the one source of
    // position and heading.
    for (Walker& w : state.walkers)
        if (w.active && w.object) setCharacterPoseFields(w.object.get(), w.pos, w.heading, &w.slots);
}

} // namespace vesk::engine::sim
