#pragma once
// The citizen simulation: citizens, pedestrians and figures of a running map. Main thread only.
#include "core/bytes.h"
#include "engine/sim/state.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::engine::sim {

// Ends a citizen's car trip: the car (mover m) leaves the lanes; the citizen parks it near its
// target when it may and walks the rest (`stuck`: the trip ends here, without parking).
void carArrived(script::VM& vm, SimState& state, int m, bool stuck);

// A map item as the citizen simulation sees it: cell position, footprint after rotation (at
// least 1), template type, item flags or-ed with the template's and the template object.
struct ItemInfo {
    std::int32_t x = 0, y = 0;
    std::int32_t width = 1, length = 1;
    std::int32_t type = 0;
    std::uint32_t flags = 0;
    script::Object* templateObject = nullptr;  // null when the template is unknown
};

// The grid's "gsGridCitizens" object. Its variables carry the citizen settings; `clusters` is the
// cluster map of its "setClusterData": one byte per map cell, row-major with the map's width;
// empty switches the cluster test of job and destination draws off. It lives and dies with the
// object, so a new citizens object starts without clusters.
class CitizensObj : public script::Object {
public:
    explicit CitizensObj(const script::ClassInfo* cls) : script::Object(cls) {}
    std::vector<std::uint8_t> clusters;
};

// Builds the citizen state of a freshly loaded map: the walk surface, the place lists, the
// transfer entries, then the pedestrians and citizens the map file saved, linked to the movers
// made for the saved agents (`agents`, one entry per agent record). Nothing without a citizens
// object. Reports through the log only; bad bytes drop what they name, never more.
void loadCitizens(script::VM& vm, GridObj* grid, SimState& state, const Bytes& file,
                  const std::vector<SavedAgentRef>& agents);

ItemInfo itemInfo(const SimState& state, int item);
// Ends what the citizen does and makes it idle at its present place; fires "onIdle".
void sendIdle(SimState& state, int citizen, bool keepCar);
// Frees a walker row and its controller; nothing for -1 or an inactive row.
void releaseWalker(SimState& state, int walker);
// Rebuilds every line-stop entry's transfer entries: the entries of other stops within the larger
// catchment of the entry's next stop and theirs.
void buildTransferEntries(SimState& state);
// The same list by the plain pair loop over all entries; the reference the index is checked against.
void buildTransferEntriesByPairs(SimState& state);

// A line-stop entry: line index in the low 32 bits, stop position on the line in the high ones.
inline int entryLine(std::uint64_t entry) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(entry)); }
inline int entryStopPos(std::uint64_t entry) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(entry >> 32)); }

// The stop record of a line-stop entry; null when it does not resolve.
inline LineStopState* entryStop(SimState& state, int entry) {
    if (entry < 0 || static_cast<std::size_t>(entry) >= state.lineStops.size()) return nullptr;
    const std::uint64_t e = state.lineStops[static_cast<std::size_t>(entry)];
    const int l = entryLine(e), p = entryStopPos(e);
    if (l < 0 || static_cast<std::size_t>(l) >= state.lines.size()) return nullptr;
    LineState& line = state.lines[static_cast<std::size_t>(l)];
    return p >= 0 && static_cast<std::size_t>(p) < line.stops.size() ? &line.stops[static_cast<std::size_t>(p)] : nullptr;
}

// The next stop's entry of line-stop entry e on its line (-1 none): after the last stop the first
// on a circular line.
inline int nextStopEntry(const SimState& state, int entry) {
    if (entry < 0 || static_cast<std::size_t>(entry) >= state.lineStops.size()) return -1;
    const std::uint64_t e = state.lineStops[static_cast<std::size_t>(entry)];
    const int l = entryLine(e), p = entryStopPos(e);
    if (l < 0 || static_cast<std::size_t>(l) >= state.lines.size()) return -1;
    const LineState& line = state.lines[static_cast<std::size_t>(l)];
    const std::size_t stops = line.stops.size();
    std::size_t next;
    if (static_cast<std::size_t>(p) + 1 < stops) next = static_cast<std::size_t>(p) + 1;
    else if (line.closed && stops > 0) next = 0;
    else return -1;
    const std::int64_t n = std::int64_t{line.firstEntry} + static_cast<std::int64_t>(next);
    if (n < 0 || static_cast<std::uint64_t>(n) >= state.lineStops.size()) return -1;
    const std::uint64_t ne = state.lineStops[static_cast<std::size_t>(n)];
    return entryLine(ne) == l && entryStopPos(ne) == static_cast<int>(next) ? static_cast<int>(n) : -1;
}

// Map edits reaching the citizens (citizen_edits.cpp).
void citizensItemsChanged(SimState& state, const std::vector<std::uint32_t>& added,
                          const std::vector<std::uint32_t>& removed);
void addItemSlots(SimState& state, int item, float homeFactor, float jobFactor);
// Citizens waiting at or routed over a marked entry, or riding a marked line, go idle.
void citizensLeaveLineNodes(SimState& state, const std::vector<std::uint8_t>& entryMarks,
                            const std::vector<std::uint8_t>& lineMarks);
// Renumbers the entries citizens name through `entryMap` (old entry -> new); a citizen naming an
// entry the map does not hold goes idle.
void citizensRemapLineNodes(SimState& state, const std::vector<std::int32_t>& entryMap);

// Citizen states (citizen_states.cpp).
// The citizen leaves the city: idle without its car, its home and job back on the free lists,
// its controller destroyed, its row freed.
void removeCitizen(SimState& state, int citizen);
// Fires `name` on the citizens object with the citizen's controller, only when that object has a
// handler for it (the controller is made only then).
void fireCitizensEvent(SimState& state, int citizen, const char16_t* name);
// Brings the character and car pools up to date with the citizens object; they are rebuilt only
// when its "<poolsVersion>" changed. Every reader of the pools calls it first.
void refreshModelPools(SimState& state);
// Sets the citizen's target for trip code `code` of its plan: 1 its home, 2 its workplace, any
// other a destination of that kind (pickDestination), -1 when there is none. True when the trip
// is a work-day visit (code 6 or more with a place found), whose kind the flags now carry.
bool targetForTripCode(SimState& state, int citizen, int code);
// One decision of an active citizen's state machine (idle, walking, car trip, transit trip,
// stranded). Nothing for a row that is not active.
void stepCitizen(SimState& state, int citizen);

// The citizens' script API (citizen_natives.cpp): the "gsGridCitizens" natives and "count", the
// chained "gsGridObject" place natives, the controllers' natives and factories.
void registerCitizenNatives(script::VM& vm);

// Trip plans (trip_plans.cpp). Every draw goes through rnd/rndFloat in a fixed order, so a run
// repeats for a seed. Items are grid item indices, -1 none.
// Writes the citizen's day plan word: 6-bit trip kinds from bit 0 up, one set bit above the last.
void planDay(SimState& state, int citizen);
// Draws a free job near the citizen's home and takes it off its class's free list; -1 none.
int takeWorkplace(SimState& state, int citizen);
// Draws a building for a trip of `kind` (0..12) from the citizen's home; -1 none.
int pickDestination(SimState& state, int citizen, int kind);
// The citizens object's clock "date"; 0 when any piece is missing.
std::uint32_t simDate(SimState& state);
// Straight distance between the two items' centre cells, in cells.
float itemDistance(const SimState& state, int a, int b);
// The lane node where a car trip leaves or reaches the item: one of its own nodes with every bit
// of `mask`, drawn; else the nearest such node to its centre; -1 none.
int itemLaneNode(SimState& state, int item, std::uint32_t mask);
// An entry of the class's car pool, or -1 for no car.
int pickCarEntry(SimState& state, int cls);
// An entry of the class's character pool with `tag` (any tag when below 0), or -1.
int pickCharacterEntry(SimState& state, int cls, int tag);

// Transit route choice (transit_routes.cpp).
// The cheapest walk, wait, ride and change from item `start` to item `target` over the line-stop
// entries. On success `rider`'s routeValue, route (entries in riding order) and routePos (0) are
// written and `price` gets the fares; on failure nothing is changed (a search during which script
// code run by a member read changes how many lines or entries there are fails). `speed` is the
// walking speed in world units per second, `priceWeight` the weight of money. Its scratch is per
// thread.
bool planTransitRoute(SimState& state, int start, int target, Citizen& rider, float& price, float speed,
                      float priceWeight);
// The weight of money for a citizen class: "<priceSig>"[cls], else 1.
float priceSignificance(SimState& state, int cls);
// The citizen's walking speed: its character model's speed, at least 0.2; 1.3 without a model.
float walkSpeed(SimState& state, int citizen);
// The same for a row, with the pools as they stand.
float characterWalkSpeed(const SimState& state, const Citizen& c);

// Riders leaving a vehicle (riders_leaving.cpp).
// Puts every rider of line vehicle `vehicle` on foot at `point`, stranded (state 4) with the
// nearer of its two stops recorded; returns how many got off.
int evacuateRiders(SimState& state, int vehicle, const render::Vec3& point);
// Makes the citizen's pedestrian standing on walk cell (x, packed y); its row, or -1 when the
// citizen has no usable character entry.
int spawnWalkerAt(SimState& state, Citizen& row, int citizen, int x, int packedY);
// Fires "onSpawnCharacter" on the citizen's controller with the walker's controller; nothing
// when the citizen has no controller.
void fireSpawnCharacter(SimState& state, int citizen, int walker);

// One sub-step of citizens and pedestrians (engine/sim/citizens/step.cpp): move-in, the round-robin
// decisions, figure items, flying and wandering figures, walkers moving; the digest and visit log
// of VESK_DEBUG_SIM_DIGEST and VESK_DEBUG_VISITS. Also recorded (engine/sim/calls.h).
void stepCitizens(script::VM& vm, SimState& state, float dt);
// The digest line of the simulation as the digest switch logs it, numbered `call`.
std::string simDigestLine(const SimState& state, long long call);
// Writes the poses of the active walkers that have script objects to those objects; once per
// frame. Also recorded (engine/sim/calls.h).
void syncCharacterFields(SimState& state);
// The active citizens per state 0..4 (4: 4 and above) and the active walkers, for the statistics log.
struct CitizenCounts {
    std::array<int, 5> states{};
    int citizens = 0, walkers = 0, walking = 0, flying = 0, figures = 0;
};
CitizenCounts countCitizens(const SimState& state);

} // namespace vesk::engine::sim
