// Citizen states, incidents and arrival: the model pools, one decision of a citizen's state
// machine (idle, walking, car trip, transit trip, stranded), the removal of a citizen, the arrival
// of its car and the citizens-object event call.
//
// Script events fired from here may run scripts that add citizens or walkers, which reallocates
// the row tables: rows are looked up again by index after every event, never held across one.
#include "core/env_var.h"
#include "engine/map/grid_object.h"
#include "engine/sim/citizens/controllers.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/movers.h"
#include "engine/sim/calls.h"
#include "engine/sim/citizens/stop_waiting.h"
#include "engine/sim/traffic.h"
#include "engine/sim/unit_poses.h"
#include "engine/sim/citizens/walk_search.h"
#include "engine/sim/citizens/walk_surface.h"
#include "engine/sim/citizens/walk_cells.h"
#include "script/binding.h"
#include "script/heap.h"
#include "script/vm.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace vesk::engine::sim {

using script::Tag;
using script::Value;

namespace {

// Set by stepStranded when it chooses walking. stepWalking then starts a second walk from the
// present cell instead of taking the finished one as the arrival.
constexpr std::uint32_t kCitizenWalksOn = 0x400;        // the walk ends another leg (after a re-plan)
constexpr std::uint32_t kCitizenVisitKindMask = 0xFF000;  // bits 12-19: the visit kind of a work-day trip
constexpr float kLongestWalk = 250.0f;                 // world units a walking trip may cover

// The trip counters of SimState::citizenStats, 7 classes each.
enum CitizenStat { kStatWalks = 0, kStatDrives = 1, kStatTravels = 2, kStatCanTravel = 3, kStatPriceTooHigh = 4 };

// The reference holds only until the citizens table grows, so callers take it afresh after
// anything that may fire an event.
Citizen& stateCitizen(SimState& state, int ci) { return state.citizens[static_cast<std::size_t>(ci)]; }

// The counters lie by trip kind, then by class: kStatTravels (2) for class 3 is index 2 * 7 + 3 =
// 17.
void countTrip(SimState& state, CitizenStat stat, int cls) { state.citizenStats[static_cast<std::size_t>(stat * kCitizenClasses + cls)] += 1; }

// Replaces bits 4-7 only: state 3 is stored as 0x30 and the other flags stay as they were.
void setCitizenState(Citizen& c, int s) { c.flags = (c.flags & ~kCitizenStateMask) | (static_cast<std::uint32_t>(s) & 0xF) << 4; }

int visitKindOf(const Citizen& c) { return static_cast<int>((c.flags & kCitizenVisitKindMask) >> 12); }

// An index out of range and a row no longer active both give null, so an outdated walker number is
// treated as no walker.
Walker* citizenWalker(SimState& state, int walker) {
    if (walker < 0 || static_cast<std::size_t>(walker) >= state.walkers.size()) return nullptr;
    Walker& w = state.walkers[static_cast<std::size_t>(walker)];
    return w.active ? &w : nullptr;
}

// A walker is done at rest (timer 0) or at the end of its path; a missing walker counts as done.
bool walkerDone(SimState& state, int walker) {
    // Because a missing walker is done, a citizen that could not get a pedestrian moves on through
    // its states instead of waiting for ever.
    const Walker* w = citizenWalker(state, walker);
    if (!w) return true;
    return w->timer == 0 || (w->timer < 0 && w->pathPos >= w->path.size());
}

// Where a finished walk ended, used as the start of the next one so that the pedestrian goes on
// from where it stands. Gives 0 without a walker or a path.
WalkPos walkerLastCell(SimState& state, int walker) {
    const Walker* w = citizenWalker(state, walker);
    return w && !w->path.empty() ? w->path.back() : 0;
}

// Packed y of a walk position: y with the layer in bits 13-15.
int packedYOf(WalkPos p) { return static_cast<int>(p >> 16); }

void walkBetween(SimState& state, int walker, WalkPos from, WalkPos to) {
    startWalk(state, walker, walkPosX(from), packedYOf(from), walkPosX(to), packedYOf(to));
}

// The walk cell of a world point on the ground: round(4 x (coordinate / cell size + size / 2)),
// kept within the walk grid: a lane ending on the map's edge would otherwise give the cell one
// past it, where no walk can start.
WalkPos groundCellOf(const SimState& state, float x, float z) {
    const float s = state.graph.cellSize;
    return walkPos(walkCellOf(x, s, state.graph.width, 0xFFFF), walkCellOf(z, s, state.graph.height, 0x1FFF), 0);
}

// Makes the citizen's pedestrian on `cell`; its row or -1.
int spawnCitizenWalker(SimState& state, int ci, WalkPos cell) {
    return spawnWalkerAt(state, stateCitizen(state, ci), ci, walkPosX(cell), packedYOf(cell));
}

// Gives null for a freed row, so a citizen whose mover is gone is handled like one without a car.
Mover* citizenMover(SimState& state, const Citizen& c) {
    if (c.mover < 0 || static_cast<std::size_t>(c.mover) >= state.movers.size()) return nullptr;
    Mover& mv = state.movers[static_cast<std::size_t>(c.mover)];
    return mv.state != MoverState::Free ? &mv : nullptr;
}

bool hasParkedCar(SimState& state, const Citizen& c) {
    const Mover* mv = citizenMover(state, c);
    return mv && mv->parked;
}

// Takes the citizen's parked car off the map.
void removeParkedCar(SimState& state, int ci) {
    Citizen& c = stateCitizen(state, ci);
    // The mover's number is copied and its link to the citizen cut before the despawn. The citizen
    // is then looked up again, and its own link and parked flag are cleared even if no mover was
    // found.
    const int m = c.mover;
    if (Mover* mv = citizenMover(state, c)) {
        mv->citizen = -1;
        if (state.vm) despawn(*state.vm, state, m);
    }
    Citizen& d = stateCitizen(state, ci);
    d.mover = -1;
    d.flags &= ~kCitizenParked;
}

void arriveAndIdle(SimState& state, int ci, bool keepCar) {
    // The event comes before the reset, so handlers still see the trip that ended. A handler may
    // also remove the citizen, hence the test before sendIdle.
    fireCitizensEvent(state, ci, u"onCitizenArrive");
    if (stateCitizen(state, ci).active) sendIdle(state, ci, keepCar);
}

bool carEntryHasModels(const SimState& state, const Citizen& c) {
    const auto& pool = state.carPools[static_cast<std::size_t>(citizenClass(c.flags))];
    return c.carEntry >= 0 && static_cast<std::size_t>(c.carEntry) < pool.size() && !pool[static_cast<std::size_t>(c.carEntry)].models.empty();
}

float horizontalDistance(const render::Vec3& a, const render::Vec3& b) {
    const float dx = a.x - b.x, dz = a.z - b.z;
    return std::sqrt(dx * dx + dz * dz);
}

std::uint32_t citizensModelMask(SimState& state) {
    // Without a readable mask all bits are set, so an entry with a non-zero mask of its own
    // passes.
    if (!state.vm || !state.citizensObject) return 0xFFFFFFFFu;
    const std::optional<Value> v = numberMember(*state.vm, state.citizensObject.get(), u"modelMask");
    return v ? static_cast<std::uint32_t>(v->toInt()) : 0xFFFFFFFFu;
}

int citizensInt(SimState& state, const char16_t* name, int deflt) {
    if (!state.vm || !state.citizensObject) return deflt;
    return fieldInt(*state.vm, state.citizensObject.get(), name, deflt);
}

// The stay at a place open on some days: the visits until the place's period ends, less the
// open days. Signed, so that an offset past the days left gives the shortest stay, not a wrapped
// 2^31 - 1.
std::int32_t openDaysStay(std::uint32_t date, const ItemInfo& target, std::int32_t openDays) {
    // The low 16 bits of openDays are the period and must not be 0, which the caller checks; the
    // high bits are an offset. With date 10, x 2, y 3, period 7 and offset 2: 15 % 7 + 2 = 3, and
    // (7 - 3) * 216 / 25 = 34 visits.
    const std::int64_t period = openDays & 0xFFFF;
    const std::int64_t offset = (static_cast<std::int64_t>(date) + target.x + target.y) % period + (openDays >> 16);
    const std::int64_t visits = (period - offset) * 216 / 25;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(visits, 10, INT32_MAX));
}

// --- State 0: idle --------------------------------------------------------------------------

void newDay(SimState& state, int ci) {
    Citizen& c = stateCitizen(state, ci);
    const auto cls = static_cast<std::size_t>(citizenClass(c.flags));
    // Drawn once a day whether or not the citizen has a job. The number and order of draws decide
    // the later random results, so a draw must not be moved or skipped.
    const int r = rnd(state);
    // A rate of 5 takes the job when r % 100 is 0 to 4. The job goes back to the free list of its
    // class, and since the search below is the other branch, a citizen dismissed today looks for
    // work on its next new day at the earliest.
    if (r % 100 < citizensInt(state, u"joblessRate", 0) && c.workplace >= 0) {
        state.freeJobs[cls].push_back(c.workplace);
        c.workplace = -1;
        state.joblessCount[cls] += 1;
    } else if (c.workplace < 0) {
        const int job = takeWorkplace(state, ci);
        if (job >= 0) {
            stateCitizen(state, ci).workplace = job;
            // Tested first so that the count of jobless never goes below 0.
            if (state.joblessCount[cls] > 0) state.joblessCount[cls] -= 1;
        }
    }
    planDay(state, ci);
    Citizen& d = stateCitizen(state, ci);
    // The day starts at home with no target, which makes stepIdle take the first trip code from
    // the plan just made.
    d.start = d.home;
    d.target = -1;
}

struct CarChoice {
    // True when the citizen has a parked car and the draw came out for driving; stepIdle then no
    // longer lets a quicker walk win over the car.
    bool countsParked = false;
    // -1 means no car trip: driving was not considered or no route was found.
    float time = -1;  // D
    // The part of `time` that stands for cost, kept apart so that stepIdle can compare the trips
    // without prices.
    float priceShare = 0;
    std::vector<int> route;
};

// Estimates the car trip and leaves the lane nodes it used in the citizen's startNode and
// targetNode, where leaveByCar reads them later.
CarChoice chooseCar(SimState& state, int ci, float walkTime, float speed, float priceWeight) {
    CarChoice car;
    Citizen& c = stateCitizen(state, ci);
    const bool parked = hasParkedCar(state, c);
    const bool visit = visitKindOf(c) != 0;
    bool considers = false;
    if (parked || carEntryHasModels(state, c)) {
        const float t = trafficDensity(state);
        // A density of 1 or more lets the citizen drive without a draw; a density of 0.3 does so
        // in about 3 of 10 cases. Citizens with neither a parked car nor models for a new one draw
        // nothing.
        considers = t >= 1 || rndFloat(state, 0, 1) < t;
        car.countsParked = parked && considers;
    }
    // A work visit goes by car without regard to the draw. Others need a walk time of at least
    // 100, or a parked car that counts.
    if (!(visit || (considers && walkTime >= 100) || car.countsParked)) return car;
    Citizen& d = stateCitizen(state, ci);
    if (car.countsParked) {
        const Mover& mv = state.movers[static_cast<std::size_t>(d.mover)];
        // A parked car starts from the lane nearest to where it stands; otherwise the trip starts
        // at the lane of the start item.
        d.startNode = mv.track.nodes.empty() ? -1 : state.graph.nearest(nodeAt(state, mv.track.nodes.front()).p0, 0x10100);
    } else {
        d.startNode = d.start >= 0 ? itemLaneNode(state, d.start, 0x10100) : -1;
    }
    const int target = stateCitizen(state, ci).target;
    const int targetNode = itemLaneNode(state, target, 0x20100);
    Citizen& e = stateCitizen(state, ci);
    e.targetNode = targetNode;
    float time = 0;
    if (e.startNode < 0 || e.targetNode < 0 || !state.graph.search(e.startNode, e.targetNode, false, car.route, time)) return car;
    if (!state.vm || !state.grid) return car;
    const render::Vec3 from = itemCentre(*state.vm, state.grid, e.start, nullptr, nullptr);
    const render::Vec3 to = itemCentre(*state.vm, state.grid, e.target, nullptr, nullptr);
    // The straight lines from the start item to the beginning of the first lane and from the end
    // of the last lane to the target, both covered on foot.
    const float legs = horizontalDistance(from, nodeAt(state, e.startNode).p0) + horizontalDistance(nodeAt(state, e.targetNode).p1, to);
    car.priceShare = time * 0.1f * priceWeight;
    // Driving time is raised by a tenth times the price weight. With 200 of driving, weight 0.5
    // and walks that take 10, the price share is 10 and the total 10 + 200 * 1.05 = 220.
    car.time = legs / speed + time * (1 + 0.1f * priceWeight);
    return car;
}

// Chooses the next trip: new day if the plan is used up, a target from the plan, then the cheapest
// of transit, walking and car. Only the state is set here; the movement starts on the citizen's
// next step.
void stepIdle(SimState& state, int ci) {
    {
        const Citizen& c = stateCitizen(state, ci);
        // Both must be over, the stay and the last walk, because the old pedestrian is released
        // when the trip starts.
        if (c.countdown != 0 || !walkerDone(state, c.walker)) return;
    }
    if (stateCitizen(state, ci).plan == 0) newDay(state, ci);
    const int cls = citizenClass(stateCitizen(state, ci).flags);
    // About one idle step in 32 that gets this far changes the citizen's look and car. The kind is
    // tested first, so work visits make no draw.
    if (visitKindOf(stateCitizen(state, ci)) == 0 && (rnd(state) & 31) == 0) {
        const Citizen& c = stateCitizen(state, ci);
        const auto& pool = state.charPools[static_cast<std::size_t>(cls)];
        const int tag = c.charEntry >= 0 && static_cast<std::size_t>(c.charEntry) < pool.size() ? pool[static_cast<std::size_t>(c.charEntry)].tag : -1;
        const int look = pickCharacterEntry(state, cls, tag);
        // The old look stays when no entry is picked, while the car entry below is stored whatever
        // the result.
        if (look >= 0) stateCitizen(state, ci).charEntry = look;
        const int car = pickCarEntry(state, cls);
        stateCitizen(state, ci).carEntry = car;
    }
    // Stays -1 when the target was already set, so the open-days stay at the end is then not used.
    int tripCode = -1;
    if (stateCitizen(state, ci).target == -1) {
        if (stateCitizen(state, ci).plan == 0) {
            sendIdle(state, ci, true);
            return;
        }
        // Trip codes are 6 bits each, the lowest first. A plan of 129 (2 * 64 + 1) gives code 1
        // and leaves 2. Codes that yield no target are passed over until one does or the plan is
        // empty.
        while (stateCitizen(state, ci).target == -1 && stateCitizen(state, ci).plan != 0) {
            Citizen& c = stateCitizen(state, ci);
            tripCode = static_cast<int>(c.plan & 63);
            c.plan >>= 6;
            if (targetForTripCode(state, ci, tripCode)) state.utilityTrips += 1;
        }
    }
    {
        const Citizen& c = stateCitizen(state, ci);
        // A plan used up without a place to go ends the day here as well.
        if (c.target == c.start || c.start == -1 || c.target == -1) {
            sendIdle(state, ci, true);
            return;
        }
    }
    // Trip start.
    state.tripCount += 1;
    // The pedestrian of the last trip goes, and its number with it; a walker below 0 is how the
    // trip states know that they have yet to make one.
    releaseWalker(state, stateCitizen(state, ci).walker);
    stateCitizen(state, ci).walker = -1;
    stateCitizen(state, ci).flags &= ~kCitizenWalksOn;
    const float speed = walkSpeed(state, ci);
    const bool visit = visitKindOf(stateCitizen(state, ci)) != 0;
    const float cell = state.graph.cellSize;
    const int start = stateCitizen(state, ci).start, target = stateCitizen(state, ci).target;
    // Distance in cells times the cell size, over the speed. A work visit gets -1, which marks
    // walking as not on offer in the comparisons below.
    const float walkTime = visit ? -1.0f : itemDistance(state, start, target) * cell / speed;
    const float priceWeight = priceSignificance(state, cls);
    CarChoice car = chooseCar(state, ci, walkTime, speed, priceWeight);

    // A spare record takes the planned route, so the citizen's own row changes only if transit is
    // chosen.
    Citizen transit;
    float fares = 0;
    const bool found = !visit && planTransitRoute(state, start, target, transit, fares, speed, priceWeight);
    const float routeCost = transit.routeValue;
    int newState = 0;
    // Transit must be strictly cheaper than both others; on a tie the car or the walk is taken. A
    // negative time means that this way of travel is not on offer and is left out.
    if (found && (car.time < 0 || routeCost < car.time) && (walkTime < 0 || routeCost < walkTime)) {
        Citizen& c = stateCitizen(state, ci);
        setCitizenState(c, 3);
        c.routeValue = transit.routeValue;
        c.route = std::move(transit.route);
        c.routePos = transit.routePos;
        c.hasRoute = 1;
        countTrip(state, kStatTravels, cls);
        countTrip(state, kStatCanTravel, cls);
        newState = 3;
    } else if (car.time < 0 || (!car.countsParked && walkTime >= 0 && car.time >= walkTime)) {
        countTrip(state, kStatWalks, cls);
        if (found) {
            countTrip(state, kStatCanTravel, cls);
            // Counts the trips that transit would have won without fares: a walk of 120 against a
            // route cost of 130 with fares of 20 is lost, yet 130 - 20 = 110 would have been less.
            if (walkTime > routeCost - fares) countTrip(state, kStatPriceTooHigh, cls);
        }
        // Speed times walk time is the distance again. Beyond 250 units, or without a walk time,
        // the citizen counts as arrived without moving and still gets a stay below, unless a
        // handler removed it.
        if (walkTime < 0 || speed * walkTime > kLongestWalk) {
            arriveAndIdle(state, ci, false);
            if (!stateCitizen(state, ci).active) return;
        } else {
            setCitizenState(stateCitizen(state, ci), 1);
            newState = 1;
        }
    } else {
        Citizen& c = stateCitizen(state, ci);
        setCitizenState(c, 2);
        c.carRoute.assign(car.route.begin(), car.route.end());
        c.carRouteFrom = c.startNode;
        c.carRouteTo = c.targetNode;
        // The route is kept with its end nodes and the graph's version, so leaveByCar can tell
        // whether it still holds by the time the citizen drives off.
        c.carRouteVersion = state.graph.version;
        newState = 2;
        if (!visit) {
            countTrip(state, kStatDrives, cls);
            if (found) {
                countTrip(state, kStatCanTravel, cls);
                // Prices are left out on both sides: the car's time without its price share
                // against the route's cost without fares.
                if (car.time - car.priceShare > routeCost - fares) countTrip(state, kStatPriceTooHigh, cls);
            }
        }
    }
    // A citizen that goes without its parked car loses it, which frees the place where it stood.
    if (newState != 2 && hasParkedCar(state, stateCitizen(state, ci))) removeParkedCar(state, ci);

    // Stay time at the target.
    const int lo = citizensInt(state, u"minCycleDuration", 0), hi = citizensInt(state, u"maxCycleDuration", 600);
    if (tripCode >= 3 && tripCode <= 5) {
        const ItemInfo place = itemInfo(state, target);
        const std::int32_t openDays =
            place.templateObject && state.vm ? fieldInt(*state.vm, place.templateObject, u"<openDays>", 0) : 0;
        // The low half is the period that openDaysStay divides by, so 0 there must fall through to
        // the ordinary stay.
        if (openDays != 0 && (openDays & 0xFFFF) != 0) {
            const std::int32_t stay = openDaysStay(simDate(state), place, openDays);
            stateCitizen(state, ci).countdown = stay;
            return;
        }
    }
    // Both ends are included: 10 and 12 give 10 + r % 3, so 10, 11 or 12. The 64-bit sum cannot
    // overflow for far-apart settings, and without a range nothing is drawn.
    const std::int64_t stay = lo < hi ? lo + rnd(state) % (static_cast<std::int64_t>(hi) - lo + 1) : lo;
    stateCitizen(state, ci).countdown = static_cast<std::int32_t>(std::max<std::int64_t>(stay, 0));
}

// --- State 1: walking -----------------------------------------------------------------------

// Makes the citizen's pedestrian at its start's entrance and sets it off to `place`'s, with
// "onSpawnCharacter"; false when the citizen has no character to walk with.
bool walkFromStart(SimState& state, int ci, int place) {
    const WalkPos from = itemEntrance(state, stateCitizen(state, ci).start);
    const WalkPos to = itemEntrance(state, place);
    const int w = spawnCitizenWalker(state, ci, from);
    if (w < 0) return false;
    walkBetween(state, w, from, to);
    // Fired after the walk is set, so handlers meet a pedestrian that is already on its way.
    fireSpawnCharacter(state, ci, w);
    return true;
}

// The first step makes the pedestrian and later ones wait for it. The end of its walk is the
// arrival, unless a flag asks for one more walk.
void stepWalking(SimState& state, int ci) {
    const Citizen& c = stateCitizen(state, ci);
    if (c.walker < 0) {
        if (!walkFromStart(state, ci, c.target)) arriveAndIdle(state, ci, false);
        return;
    }
    if (!walkerDone(state, c.walker)) return;
    if (!(c.flags & (kCitizenLastLeg | kCitizenWalksOn))) {
        arriveAndIdle(state, ci, false);
        return;
    }
    // Cleared before the second walk starts, so that its end counts as the arrival and not as the
    // start of a third.
    stateCitizen(state, ci).flags &= ~(kCitizenLastLeg | kCitizenWalksOn);
    const int w = stateCitizen(state, ci).walker;
    walkBetween(state, w, walkerLastCell(state, w), itemEntrance(state, stateCitizen(state, ci).target));
}

// --- State 2: car trip ----------------------------------------------------------------------

bool crashSwitchReady(SimState& state, const Mover& mv) {
    // Read once, at the first call; a later change of the variable has no effect. Unset or not a
    // number gives 0, which turns the switch off.
    static const int limit = [] {
        const char* v = envVar("VESK_TEST_CRASH");
        return v ? std::atoi(v) : 0;
    }();
    if (limit <= 0 || state.crashCount >= static_cast<std::uint32_t>(limit) || !state.viewPosKnown || mv.track.nodes.empty()) return false;
    const std::size_t at = std::min(mv.track.at(mv.pos), mv.track.nodes.size() - 1);
    const render::Vec3& p = nodeAt(state, mv.track.nodes[at]).p0;
    const float dx = p.x - state.viewPos.x, dz = p.z - state.viewPos.z;
    // Compares squares: 22500 is 150 * 150, so the car must be within 150 units of the view,
    // height left out.
    return dx * dx + dz * dz < 22500.0f;
}

void driveIncidents(SimState& state, int ci) {
    Mover* mv = citizenMover(state, stateCitizen(state, ci));
    if (!mv || mv->speed <= 1 || mv->crashed || mv->testPinned) return;
    bool start = false;
    // Two draws: 1 in 32768, then 1 in 4, so about 1 in 131072 for a step. The second is made only
    // if the first hits, and none when events are disabled, which affects the random sequence
    // after it.
    if (state.vm && state.grid && fieldInt(*state.vm, state.grid, u"disableEvents", 0) == 0 && (rnd(state) & 0x7FFF) == 0 &&
        (rnd(state) & 3) == 0)
        start = true;
    if (!start && crashSwitchReady(state, *mv)) start = true;
    if (!start) return;
    // Counted here, where the incident starts, so that the test switch stops at its number.
    mv->crashed = 1;
    state.crashCount += 1;
}

std::vector<Unit> unitsOfEntry(const CarPoolEntry& entry) {
    std::vector<Unit> units;
    for (const std::int32_t model : entry.models) {
        Unit u;
        u.model = model;
        units.push_back(u);
    }
    return units;
}

// The units of the citizen's car when it has none parked: its class's pool entry, or for a work
// visit an entry of the visit-kind pool drawn by weight.
std::vector<Unit> unitsToDrive(SimState& state, int ci) {
    const Citizen& c = stateCitizen(state, ci);
    const int cls = citizenClass(c.flags), kind = visitKindOf(c);
    if (kind < 6) {
        const auto& pool = state.carPools[static_cast<std::size_t>(cls)];
        if (c.carEntry < 0 || static_cast<std::size_t>(c.carEntry) >= pool.size()) return {};
        return unitsOfEntry(pool[static_cast<std::size_t>(c.carEntry)]);
    }
    // The key is the one refreshModelPools stores under; classes are below 7, so keys do not
    // collide: class 2 with kind 8 is 2 + 7 * 8 = 58.
    const auto it = state.visitCarPools.find(cls + 7 * kind);
    if (it == state.visitCarPools.end()) return {};
    const std::uint32_t mask = citizensModelMask(state);
    std::int64_t sum = 0;
    for (const CarPoolEntry& e : it->second)
        if (e.mask & mask) sum += e.weight;
    if (sum <= 0) return {};
    // With weights 3 and 5, g runs from 0 to 7: 0 to 2 take the first entry, 3 to 7 the second.
    // Both loops must filter by the same mask, or the sum would not match the entries walked.
    std::int64_t g = rnd(state) % sum;
    for (const CarPoolEntry& e : it->second) {
        if (!(e.mask & mask)) continue;
        if (g < e.weight) return unitsOfEntry(e);
        g -= e.weight;
    }
    return {};
}

// Drives off with the units of the parked car if given, otherwise with new ones. Missing units,
// lane nodes or route end the trip as an arrival without a drive.
void leaveByCar(SimState& state, int ci, std::vector<Unit> units) {
    if (units.empty()) units = unitsToDrive(state, ci);
    const Citizen& c = stateCitizen(state, ci);
    if (units.empty() || c.startNode < 0 || c.targetNode < 0) {
        arriveAndIdle(state, ci, false);
        return;
    }
    if (!canEnter(state, c.startNode, -2, false)) return;  // tried again at the next visit
    std::vector<int> route;
    Citizen& r = stateCitizen(state, ci);
    // The route found in stepIdle is used only for the same two nodes and an unchanged graph;
    // otherwise the search runs again. It is used once and then cleared.
    if (!r.carRoute.empty() && r.carRouteFrom == r.startNode && r.carRouteTo == r.targetNode && r.carRouteVersion == state.graph.version) {
        route.assign(r.carRoute.begin(), r.carRoute.end());
        r.carRoute.clear();
    } else {
        float time = 0;
        if (!state.graph.search(r.startNode, r.targetNode, false, route, time)) {
            arriveAndIdle(state, ci, false);
            return;
        }
    }
    if (!state.vm) return;
    const std::uint32_t id = stateCitizen(state, ci).id;
    for (Unit& u : units) {
        // Paint and seed come from the citizen's id and not from a draw, so they take nothing from
        // the random sequence. A paint of 0 leaves the unit as it is.
        if (const unsigned p = paint(state, u.model, id)) u.paint = static_cast<std::int32_t>(p);
        u.seed = static_cast<std::int32_t>(id & 0xFFFF);
    }
    const int m = spawnTraffic(*state.vm, state, units, stateCitizen(state, ci).startNode, route, false);
    // The links go both ways: carArrived finds the citizen through the mover, and the citizen's
    // step finds the mover through its row.
    state.movers[static_cast<std::size_t>(m)].citizen = ci;
    Citizen& d = stateCitizen(state, ci);
    d.mover = m;
    d.flags |= kCitizenDriving;
    state.carTrips += 1;
    // The counted reference keeps the vehicle's object alive while handlers run, even if they take
    // the mover away.
    const script::Ref<script::Object> vehicle = state.movers[static_cast<std::size_t>(m)].controller;
    if (vehicle) fireCitizenEvent(*state.vm, state.citizens, ci, u"onSpawnVehicle", {Value::object(vehicle.get())});
}

void stepCarTrip(SimState& state, int ci) {
    const Citizen& c = stateCitizen(state, ci);
    // The flags are tested from the end of the trip backwards: the walk from the car, the drive,
    // then the walk to a parked car. carArrived clears the driving flag and sets this one.
    if (c.flags & kCitizenLastLeg) {
        if (walkerDone(state, c.walker)) arriveAndIdle(state, ci, true);
        return;
    }
    if (c.flags & kCitizenDriving) {
        driveIncidents(state, ci);
        return;
    }
    const bool parked = hasParkedCar(state, c);
    // Here carKept is 0 until the walk to the parked car has been ordered, and 1 while it lasts,
    // so the walk starts once.
    if (parked && c.carKept == 0) {
        const Mover& mv = state.movers[static_cast<std::size_t>(c.mover)];
        const WalkPos carCell = mv.track.nodes.empty() ? 0
                                                       : groundCellOf(state, nodeAt(state, mv.track.nodes.front()).p0.x,
                                                                      nodeAt(state, mv.track.nodes.front()).p0.z);
        const WalkPos entrance = itemEntrance(state, c.start);
        int w = c.walker;
        if (w < 0) w = spawnCitizenWalker(state, ci, entrance);
        // A pedestrian that is already there goes on from its last cell; one without a path starts
        // at the entrance.
        if (w >= 0) walkBetween(state, w, citizenWalker(state, w)->path.empty() ? entrance : walkerLastCell(state, w), carCell);
        stateCitizen(state, ci).carKept = 1;
        return;
    }
    if (c.carKept == 1 && !walkerDone(state, c.walker)) return;
    std::vector<Unit> units;
    if (parked) {
        const int m = c.mover;
        // The units are copied before the despawn clears the row, so the citizen drives off in the
        // same car that stood there.
        units = state.movers[static_cast<std::size_t>(m)].units;
        state.movers[static_cast<std::size_t>(m)].citizen = -1;
        if (state.vm) despawn(*state.vm, state, m);
        Citizen& d = stateCitizen(state, ci);
        d.mover = -1;
        d.flags &= ~kCitizenParked;
        state.unparkedCount += 1;
    }
    Citizen& d = stateCitizen(state, ci);
    d.carKept = 0;
    releaseWalker(state, d.walker);
    stateCitizen(state, ci).walker = -1;
    leaveByCar(state, ci, std::move(units));
}

// --- State 3: transit trip ------------------------------------------------------------------

LineState* lineOfEntry(SimState& state, int entry) {
    // Gives null for an entry outside the table and for an entry of a line that is gone; callers
    // must test it.
    if (entry < 0 || static_cast<std::size_t>(entry) >= state.lineStops.size()) return nullptr;
    const int l = entryLine(state.lineStops[static_cast<std::size_t>(entry)]);
    return l >= 0 && static_cast<std::size_t>(l) < state.lines.size() ? &state.lines[static_cast<std::size_t>(l)] : nullptr;
}

int stopItemOfEntry(SimState& state, int entry) {
    const LineStopState* stop = entryStop(state, entry);
    return stop ? stop->item : -1;
}

void setMoodIfChanged(SimState& state, int ci, int mood) {
    if (citizenMood(stateCitizen(state, ci).flags) != mood) setCitizenMood(state, ci, mood);
}

void giveUpWaiting(SimState& state, int ci) {
    setCitizenMood(state, ci, 3);
    Citizen& c = stateCitizen(state, ci);
    // With the position at the end of the route, stepTransit finds no further stop when the walk
    // back to the start is over, and sends the citizen idle.
    c.routePos = static_cast<std::int32_t>(c.route.size());
    stopWaiting(state, ci);
    const Citizen& d = stateCitizen(state, ci);
    if (d.walker < 0) {
        sendIdle(state, ci, false);
        return;
    }
    walkBetween(state, d.walker, walkerLastCell(state, d.walker), itemEntrance(state, d.start));
}

void stepWaiting(SimState& state, int ci) {
    // Line and stop are found from the entry afresh on this step, so a stop or line removed while
    // the citizen waits ends the trip here.
    const int entry = stateCitizen(state, ci).waitStop;
    LineState* line = lineOfEntry(state, entry);
    LineStopState* stop = entryStop(state, entry);
    if (!line || !stop) {
        sendIdle(state, ci, false);
        return;
    }
    const int v = stop->dockedVehicle >= 0 && static_cast<std::size_t>(stop->dockedVehicle) < state.vehicles.size() ? stop->dockedVehicle : -1;
    // While waiting, the driving flag means that the citizen is on its way to the vehicle's door
    // with a place held for it.
    if (stateCitizen(state, ci).flags & kCitizenDriving) {
        if (!walkerDone(state, stateCitizen(state, ci).walker)) return;
        stateCitizen(state, ci).flags &= ~kCitizenDriving;
        if (v < 0) {
            sendIdle(state, ci, false);
            return;
        }
        VehicleState& vehicle = state.vehicles[static_cast<std::size_t>(v)];
        // The held place is given back before boarding, so that the citizen is not counted both as
        // held and as aboard. If the vehicle has gone, the trip ends above.
        vehicle.hold = std::max(vehicle.hold - 1, 0);
        BoardingContext board{state, ci, v, *stop, *line};
        boardVehicle(board, vehicle);
        return;
    }
    if (v >= 0) {
        VehicleState& vehicle = state.vehicles[static_cast<std::size_t>(v)];
        const Citizen& c = stateCitizen(state, ci);
        const int mood = citizenMood(c.flags);
        // The more impatient board first: mood 0 lets waiting moods 1 and 2 go ahead, and mood 1
        // lets mood 2.
        const bool yields = (mood < 2 && stop->waiting[2] > 0) || (mood == 0 && stop->waiting[1] > 0);
        // Places held for citizens walking to the door count as taken: 38 aboard and 2 held fill a
        // capacity of 40.
        const bool room = vehicle.aboard + vehicle.hold < vehicle.capacity;
        if (room && vehicle.doorPhase < 10 && !yields && !vehicle.closedToBoarding && walkerDone(state, c.walker)) {
            if (mood == 1 || mood == 2) setCitizenMood(state, ci, 0);
            const int w = stateCitizen(state, ci).walker;
            render::Vec3 door;
            const Walker* walker = citizenWalker(state, w);
            // The door must be within 40 units (1600 is 40 * 40, height left out). Without such a
            // door point or a walker the citizen boards at once, without the walk.
            if (walker && vehicleDoorPoint(state, state.vehicles[static_cast<std::size_t>(v)], walker->pos, door) &&
                (door.x - walker->pos.x) * (door.x - walker->pos.x) + (door.z - walker->pos.z) * (door.z - walker->pos.z) < 1600.0f) {
                VehicleState& held = state.vehicles[static_cast<std::size_t>(v)];
                held.hold += 1;
                state.doorWalks += 1;
                stateCitizen(state, ci).flags |= kCitizenDriving;
                // groundCellOf gives layer 0, so the pedestrian's own layer is put back into both
                // ends; the walk then stays on the level of the stop.
                const int layer = walker->path.empty() ? 0 : walkPosLayer(walker->path.back());
                const WalkPos from = groundCellOf(state, walker->pos.x, walker->pos.z);
                const WalkPos to = groundCellOf(state, door.x, door.z);
                walkBetween(state, w, walkPos(walkPosX(from), walkPosY(from), layer), walkPos(walkPosX(to), walkPosY(to), layer));
                return;
            }
            LineStopState* again = entryStop(state, entry);
            LineState* againLine = lineOfEntry(state, entry);
            if (!again || !againLine) return;
            BoardingContext board{state, ci, v, *again, *againLine};
            boardVehicle(board, state.vehicles[static_cast<std::size_t>(v)]);
            return;
        }
    }
    // Waiting on.
    Citizen& c = stateCitizen(state, ci);
    // Patience comes from the low byte of the id, so the limit is 256 to 511. For a byte of 100 it
    // is 356, with mood 1 at 178 and mood 2 at (300 + 768) / 4 = 267, half and three quarters of
    // the way.
    const std::int32_t patience = static_cast<std::int32_t>(c.id & 0xFF), limit = patience + 256;
    const std::uint32_t typeBit = lineTypeBit(line->type);
    // The price is weighed at every eighth count, the first included, and only for a type of line
    // the citizen has not used yet.
    if (c.waited % 8 == 0 && !(c.usedTransport & typeBit) && line->object && state.vm) {
        const float d = itemDistance(state, stop->item, c.target);
        const float price = fieldFloat(*state.vm, line->object.get(), u"ticketPrice", 0.0f);
        const float weight = priceSignificance(state, citizenClass(c.flags));
        const float speed = walkSpeed(state, ci);
        // What the ticket costs above 300, weighted, against 0.4 of the walking time from here. At
        // price 500 and weight 0.5 that is 100, so a walk of less than 250 makes the citizen give
        // up on this same step.
        if ((price - 300) * weight > d * state.graph.cellSize / speed * 0.4f)
            stateCitizen(state, ci).waited = std::max(stateCitizen(state, ci).waited, limit);
    }
    Citizen& e = stateCitizen(state, ci);
    if (e.waited >= limit) {
        giveUpWaiting(state, ci);
        return;
    }
    e.waited += 1;
    if (e.waited == limit / 2) setMoodIfChanged(state, ci, 1);
    else if (e.waited == (3 * patience + 768) / 4) setMoodIfChanged(state, ci, 2);
}

void stepRiding(SimState& state, int ci) {
    const int v = stateCitizen(state, ci).vehicle;
    if (v < 0 || static_cast<std::size_t>(v) >= state.vehicles.size()) {
        sendIdle(state, ci, false);
        return;
    }
    VehicleState& vehicle = state.vehicles[static_cast<std::size_t>(v)];
    if (vehicle.line < 0 || static_cast<std::size_t>(vehicle.line) >= state.lines.size()) {
        sendIdle(state, ci, false);
        return;
    }
    LineState& line = state.lines[static_cast<std::size_t>(vehicle.line)];
    // Null when the vehicle has no mover in use. The docking checks below still run first, and
    // only then is the citizen sent idle.
    const Mover* mv = vehicle.mover >= 0 && static_cast<std::size_t>(vehicle.mover) < state.movers.size() &&
                              state.movers[static_cast<std::size_t>(vehicle.mover)].state != MoverState::Free
                          ? &state.movers[static_cast<std::size_t>(vehicle.mover)]
                          : nullptr;
    auto stopItem = [&](int i) {
        return i >= 0 && static_cast<std::size_t>(i) < line.stops.size() ? line.stops[static_cast<std::size_t>(i)].item : -1;
    };
    // Gets off onto `cell`, or at the entrance of `item` without one (nowhere without either).
    auto leaveOnFoot = [&](int item, std::optional<WalkPos> cell) {
        vehicle.aboard = std::max(vehicle.aboard - 1, 0);
        Citizen& c = stateCitizen(state, ci);
        c.vehicle = -1;
        // Tells stepTransit that the pedestrian has just got off and must walk on to the next stop
        // or the target.
        c.flags |= kCitizenLastLeg;
        if (!cell && item < 0) return;
        const int w = spawnCitizenWalker(state, ci, cell ? *cell : itemEntrance(state, item));
        if (w >= 0) fireSpawnCharacter(state, ci, w);
    };
    // A vehicle pinned by the jam test strands its riders too; they get off where it stands.
    if (mv && (vehicle.broken || mv->testPinned) && mv->speed < 0.1f) {
        const int item = stopItem(vehicle.nextStop);
        std::optional<WalkPos> cell;
        if (mv->testPinned && !mv->track.nodes.empty()) {
            const render::Vec3 p = trackPoint(state.graph, mv->track, mv->pos);
            cell = groundCellOf(state, p.x + mv->drift.x, p.z + mv->drift.z);
        }
        leaveOnFoot(item, cell);
        setCitizenMood(state, ci, 3);
        Citizen& c = stateCitizen(state, ci);
        c.hasRoute = 0;
        c.routeValue = 0;
        c.route.clear();
        // Stranded as in evacuateRiders, but with the stop ahead recorded; stepStranded plans
        // again from it.
        c.leftAtStop = item;
        setCitizenState(c, 4);
        state.evacuatedCount += 1;
        return;
    }
    const int at = vehicle.nextStop;
    if (at >= 0 && static_cast<std::size_t>(at) < line.stops.size() && line.stops[static_cast<std::size_t>(at)].dockedVehicle == v) {
        const Citizen& c = stateCitizen(state, ci);
        const int here = line.firstEntry + at;
        // The route lists the stops from which the citizen rides on. If the next entry is this
        // stop, it stays aboard; if the route is used up or names an entry elsewhere, this is
        // where it gets off.
        if (!(c.routePos >= 0 && static_cast<std::size_t>(c.routePos) < c.route.size() && c.route[static_cast<std::size_t>(c.routePos)] == here)) {
            if (line.object && state.vm) {
                const int carried = fieldInt(*state.vm, line.object.get(), u"passengersTransported", 0);
                storeMember(*state.vm, line.object.get(), u"passengersTransported", Value::integer(carried + 1));
            }
            state.alightedCount += 1;
            vehicle.alighted += 1;
            leaveOnFoot(stopItem(at), std::nullopt);
            return;
        }
    } else {
        Citizen& c = stateCitizen(state, ci);
        // Steps past a stop once the vehicle has left it. With entries 20 and 21, leaving 20 moves
        // on to 21; the citizen stays aboard there, leaving 21 uses up the route, and it gets off
        // at 22.
        if (c.routePos >= 0 && static_cast<std::size_t>(c.routePos) < c.route.size() &&
            c.route[static_cast<std::size_t>(c.routePos)] == line.firstEntry + vehicle.prevStop)
            c.routePos += 1;
    }
    if (!mv) sendIdle(state, ci, false);
}

// The phases are told apart by fields: waitStop set and no vehicle is waiting, a vehicle is
// riding, and neither is a walk to a stop, between stops or to the target.
void stepTransit(SimState& state, int ci) {
    {
        const Citizen& c = stateCitizen(state, ci);
        if (!c.hasRoute || c.route.empty()) {
            sendIdle(state, ci, false);
            return;
        }
        if (c.waitStop != -1 && c.vehicle == -1) {
            stepWaiting(state, ci);
            return;
        }
        if (c.vehicle != -1) {
            stepRiding(state, ci);
            return;
        }
    }
    Citizen& c = stateCitizen(state, ci);
    // No pedestrian and no ride behind it: the trip begins with the walk from the start to the
    // first stop.
    if (c.walker < 0 && !(c.flags & kCitizenLastLeg)) {
        if (!walkFromStart(state, ci, stopItemOfEntry(state, c.route.front()))) sendIdle(state, ci, false);
        return;
    }
    // Got off, or planned again, but without a pedestrian: the walk is left out and the citizen
    // waits at the next stop directly.
    if (c.walker < 0) {
        c.flags &= ~kCitizenLastLeg;
    } else {
        if (!walkerDone(state, c.walker)) return;
        if (c.flags & kCitizenLastLeg) {
            c.flags &= ~kCitizenLastLeg;
            int place;
            // Entries left mean a change, so the walk goes to the next stop. Otherwise the last
            // ride is over and the arrival event is fired now, before the walk to the target's
            // entrance.
            if (static_cast<std::size_t>(std::max(c.routePos, 0)) < c.route.size()) {
                place = stopItemOfEntry(state, c.route[static_cast<std::size_t>(c.routePos)]);
            } else {
                place = c.target;
                fireCitizensEvent(state, ci, u"onCitizenArrive");
            }
            // Read again, since the arrival event may have changed the tables.
            const int w = stateCitizen(state, ci).walker;
            if (citizenWalker(state, w)) walkBetween(state, w, walkerLastCell(state, w), itemEntrance(state, place));
            return;
        }
    }
    Citizen& d = stateCitizen(state, ci);
    // The pedestrian has reached a stop of the route and starts waiting there with a fresh count;
    // with the route used up it has reached the target and the trip ends.
    if (d.routePos >= 0 && static_cast<std::size_t>(d.routePos) < d.route.size()) {
        startWaiting(state, ci, d.route[static_cast<std::size_t>(d.routePos)]);
        stateCitizen(state, ci).waited = 0;
        return;
    }
    sendIdle(state, ci, false);
}

// --- State 4: stranded ----------------------------------------------------------------------

void stepStranded(SimState& state, int ci) {
    Citizen& c = stateCitizen(state, ci);
    if (!walkerDone(state, c.walker)) return;
    // The recorded stop is used once and then cleared; without one the start of the trip serves as
    // the place to plan from.
    const int place = c.leftAtStop != -1 ? c.leftAtStop : c.start;
    c.leftAtStop = -1;
    c.flags &= ~kCitizenLastLeg;
    const int target = c.target;
    const float speed = walkSpeed(state, ci);
    const float walkTime = itemDistance(state, place, target) * state.graph.cellSize / speed;
    Citizen transit;
    float fares = 0;
    const float weight = priceSignificance(state, citizenClass(stateCitizen(state, ci).flags));
    if (place >= 0 && target >= 0 && planTransitRoute(state, place, target, transit, fares, speed, weight) && transit.routeValue < walkTime) {
        Citizen& d = stateCitizen(state, ci);
        setCitizenState(d, 3);
        // Makes stepTransit send the pedestrian from where it stands to the first stop of the new
        // route, instead of making one at the trip's start.
        d.flags |= kCitizenLastLeg;
        d.routeValue = transit.routeValue;
        d.route = std::move(transit.route);
        d.routePos = transit.routePos;
        d.hasRoute = 1;
        state.replannedCount += 1;
        return;
    }
    // Without a cheaper route the citizen walks the rest if it is at most 250 units. A negative
    // time is ruled out first; otherwise the trip ends below.
    if (walkTime >= 0 && speed * walkTime <= kLongestWalk) {
        Citizen& d = stateCitizen(state, ci);
        setCitizenState(d, 1);
        d.flags |= kCitizenWalksOn;
        state.replannedCount += 1;
        return;
    }
    sendIdle(state, ci, false);
}

// One "<charPools>" or "<carPools>" element: the array's values resolved, none for a non-array.
std::optional<std::vector<Value>> poolRecord(script::VM& vm, const Value& element) {
    const Value v = vm.resolve(element);
    if (!v.is(Tag::Array) || !v.arrayObj()) return std::nullopt;
    std::vector<Value> out;
    for (const Value& e : v.arrayObj()->elements) out.push_back(vm.resolve(e));
    return out;
}

// Booleans count as numbers here, so true and false are accepted in a record's number fields.
bool poolNumber(const Value& v) { return v.is(Tag::Int) || v.is(Tag::Float) || v.is(Tag::Bool); }

} // namespace

// Sets the target for one code of the day plan: 1 home, 2 workplace, others a picked place. The
// target may come out as -1, and stepIdle then tries the next code. True is returned only for a
// work visit that found a place.
bool targetForTripCode(SimState& state, int citizen, int code) {
    Citizen& c = stateCitizen(state, citizen);
    if (code == 1) {
        c.target = c.home;
        return false;
    }
    if (code == 2) {
        c.target = c.workplace;
        return false;
    }
    const int place = pickDestination(state, citizen, code);
    Citizen& d = stateCitizen(state, citizen);
    d.target = place;
    if (code < 6 || place < 0) return false;
    // The code itself is the visit kind: code 7 sets 0x7000. It is added to the bits already
    // there, so they must be clear beforehand.
    d.flags |= static_cast<std::uint32_t>(code) << 12;
    return true;
}

void refreshModelPools(SimState& state) {
    if (!state.vm || !state.citizensObject) return;
    script::VM& vm = *state.vm;
    script::Object* citizens = state.citizensObject.get();
    const std::optional<Value> version = numberMember(vm, citizens, u"<poolsVersion>");
    const auto now = static_cast<std::uint32_t>(version ? version->toInt() : 0);
    if (now == state.poolsVersion) return;
    // Stored before the rebuild, so a call made while models are loading returns at once instead
    // of starting a second one.
    state.poolsVersion = now;
    for (auto& pool : state.charPools) pool.clear();
    for (auto& pool : state.carPools) pool.clear();
    state.visitCarPools.clear();
    // Names resolve through modelFor, which may load templates: read the arrays into copies first.
    std::vector<std::vector<Value>> chars, cars;
    for (auto [name, out] : {std::pair{u"<charPools>", &chars}, std::pair{u"<carPools>", &cars}}) {
        const std::optional<Value> array = quietMember(vm, citizens, name);
        if (!array || !array->is(Tag::Array) || !array->arrayObj()) continue;
        // The elements are copied, as resolving them may touch the script's own array.
        const std::vector<Value> elements = array->arrayObj()->elements;
        for (const Value& e : elements)
            if (std::optional<std::vector<Value>> record = poolRecord(vm, e)) out->push_back(std::move(*record));
    }
    for (const std::vector<Value>& r : chars) {
        // A malformed record is dropped, so a citizen's charEntry counts the entries kept and not
        // the elements of the script array.
        if (r.size() < 4 || !poolNumber(r[0]) || !poolNumber(r[1]) || !poolNumber(r[2])) continue;
        const int cls = r[0].toInt();
        if (cls < 0 || cls >= kCitizenClasses) continue;
        const int model = modelFor(vm, state.grid, state, r[3].toUtf8());
        if (model < 0) continue;
        state.charPools[static_cast<std::size_t>(cls)].push_back(
            CharacterPoolEntry{model, static_cast<std::uint32_t>(r[1].toInt()), r[2].toInt()});
    }
    for (const std::vector<Value>& r : cars) {
        if (r.size() < 4 || !poolNumber(r[0]) || !poolNumber(r[1]) || !poolNumber(r[2]) || !poolNumber(r[3])) continue;
        const int kind = r[0].toInt(), cls = r[1].toInt();
        if (kind < 0 || kind >= kTripKinds || cls < 0 || cls >= kCitizenClasses) continue;
        CarPoolEntry entry;
        entry.mask = static_cast<std::uint32_t>(r[2].toInt());
        entry.weight = r[3].toInt();
        // Names without a model are left out, but the entry is kept even if none remain, so that
        // carEntryHasModels has to test for it.
        for (std::size_t i = 4; i < r.size(); ++i)
            if (const int model = modelFor(vm, state.grid, state, r[i].toUtf8()); model >= 0) entry.models.push_back(model);
        // Kind 0 is the citizens' own cars; the other kinds are kept apart under the key that
        // unitsToDrive looks up.
        if (kind == 0) state.carPools[static_cast<std::size_t>(cls)].push_back(std::move(entry));
        else state.visitCarPools[cls + 7 * kind].push_back(std::move(entry));
    }
}

void stepCitizen(SimState& state, int ci) {
    if (ci < 0 || static_cast<std::size_t>(ci) >= state.citizens.size() || !stateCitizen(state, ci).active) return;
    Citizen& c = stateCitizen(state, ci);
    // A negative count (a saved one, or a stay from negative cycle settings) would never reach 0
    // and hold the citizen idle for good: it counts as run down.
    c.countdown = c.countdown > 0 ? c.countdown - 1 : 0;
    // One step of one state. Values above 4 are handled as stranded, which ends in a new plan or
    // idle.
    switch (citizenState(c.flags)) {
    case 0: stepIdle(state, ci); break;
    case 1: stepWalking(state, ci); break;
    case 2: stepCarTrip(state, ci); break;
    case 3: stepTransit(state, ci); break;
    default: stepStranded(state, ci); break;
    }
}

void removeCitizen(SimState& state, int citizen) {
    if (citizen < 0 || static_cast<std::size_t>(citizen) >= state.citizens.size()) return;
    if (!state.citizens[static_cast<std::size_t>(citizen)].active) return;
    // Goes idle first, while the row still holds what the trip uses. Home and job are then given
    // back by class, before the row is blanked.
    sendIdle(state, citizen, false);
    Citizen& c = state.citizens[static_cast<std::size_t>(citizen)];
    const auto cls = static_cast<std::size_t>(citizenClass(c.flags));
    if (c.home >= 0) state.freeHomes[cls].push_back(c.home);
    if (c.workplace >= 0) state.freeJobs[cls].push_back(c.workplace);
    else if (state.joblessCount[cls] > 0) state.joblessCount[cls] -= 1;
    if (state.classCount[cls] > 0) state.classCount[cls] -= 1;
    // The id is erased only if it still points to this row, so another citizen's entry under the
    // same id is kept.
    if (auto it = state.citizenById.find(c.id); it != state.citizenById.end() && it->second == citizen) state.citizenById.erase(it);
    // Taken out of the row before it is blanked, and destroyed last, when the row is already on
    // the free list; script that runs then no longer finds the old citizen there.
    const script::Ref<script::Object> controller = std::move(c.controller);
    c = Citizen{};
    state.freeCitizens.push_back(citizen);
    if (controller && !controller->destroyed && state.vm) state.vm->destroy(controller.get());
}

void carArrived(script::VM& vm, SimState& state, int m, bool stuck) {
    moversChanged(state);
    recordSimCall(stuck ? "carArrived stuck" : "carArrived", 0);
    if (m < 0 || static_cast<std::size_t>(m) >= state.movers.size()) return;
    Mover& mv = state.movers[static_cast<std::size_t>(m)];
    render::Vec3 end;
    // The end point, the units and the citizen are read before the despawn, after which the row
    // may hold something else.
    if (!mv.track.nodes.empty()) end = nodeAt(state, mv.track.nodes.back()).p1;
    std::vector<Unit> units = mv.units;
    const int ci = mv.citizen;
    // Cut before the despawn, so the mover going away is not taken for the citizen's own doing,
    // and the citizen's side is cleared below.
    mv.citizen = -1;
    despawn(vm, state, m);
    if (ci < 0 || static_cast<std::size_t>(ci) >= state.citizens.size() || !stateCitizen(state, ci).active) return;
    Citizen& c = stateCitizen(state, ci);
    c.mover = -1;
    c.flags &= ~kCitizenDriving;
    // A car that got stuck, or a target that is gone, ends the trip here without parking or a
    // walk.
    if (stuck || c.target < 0) {
        arriveAndIdle(state, ci, false);
        return;
    }
    const ItemInfo target = itemInfo(state, c.target);
    // Only a car of a single unit is parked, and not on a work visit or at a target of types 1 to
    // 7. Otherwise the citizen walks from the end of the track and no car stays.
    if ((target.type < 1 || target.type > 7) && visitKindOf(c) == 0 && units.size() == 1) {
        std::vector<int> spots;
        const auto item = static_cast<std::size_t>(c.target);
        // The target's own free lanes come first; only if there are none are those around the
        // car's end tried.
        if (item < state.graph.itemNodes.size())
            for (const int n : state.graph.itemNodes[item])
                if (n >= 0 && static_cast<std::size_t>(n) < state.graph.nodes.size() && (nodeAt(state, n).flags & kLaneNoCrossing) &&
                    state.nodeRt[static_cast<std::size_t>(n)].owner == -1)
                    spots.push_back(n);
        if (spots.empty()) {
            // The query's own margin of 3 cells makes this the 6 x 6 cells from 3 before the car's.
            const int cx = static_cast<int>(std::floor(state.graph.width * 0.5 + static_cast<double>(end.x / state.graph.cellSize)));
            const int cz = static_cast<int>(std::floor(state.graph.height * 0.5 + static_cast<double>(end.z / state.graph.cellSize)));
            std::vector<int> near;
            state.graph.query(cx, cz, -1, -1, kLaneNoCrossing, near);
            for (const int n : near)
                if (state.nodeRt[static_cast<std::size_t>(n)].owner == -1) spots.push_back(n);
        }
        if (!spots.empty()) {
            // Drawn only when there is a free place, so an arrival without one leaves the random
            // sequence alone.
            const int node = spots[static_cast<std::size_t>(rnd(state)) % spots.size()];
            const int parked = parkCar(vm, state, units, node);
            if (parked >= 0) {
                state.movers[static_cast<std::size_t>(parked)].citizen = ci;
                Citizen& d = stateCitizen(state, ci);
                d.mover = parked;
                d.flags |= kCitizenParked;
                // The walk then begins at the parked car. If parking fails, it begins at the end
                // of the track and the citizen has no car.
                end = nodeAt(state, node).p0;
                state.parkedCount += 1;
            }
        }
    }
    const WalkPos from = groundCellOf(state, end.x, end.z);
    const int w = spawnCitizenWalker(state, ci, from);
    if (w >= 0) walkBetween(state, w, from, itemEntrance(state, stateCitizen(state, ci).target));
    // Set even without a pedestrian; stepCarTrip then takes the missing walker as done and ends
    // the trip on the next step.
    stateCitizen(state, ci).flags |= kCitizenLastLeg;
}

void fireCitizensEvent(SimState& state, int citizen, const char16_t* name) {
    const script::Ref<script::Object> citizens = state.citizensObject;
    // The handler is looked for before the controller is asked for, so nothing is done for events
    // that no script listens to. The reference taken above keeps the citizens object alive while
    // handlers run.
    if (!citizens || !state.vm || !state.vm->hasHandler(citizens.get(), name)) return;
    script::Object* controller = citizenController(state, citizen);
    state.vm->fireEvent(citizens.get(), name, {controller ? script::Value::object(controller) : script::Value::null()});
}

} // namespace vesk::engine::sim
