// The citizen sub-step: move-in, the round-robin decisions, figure items, flying and wandering
// figures and the walkers' movement; the simulation digest and the visit log of the debug switches.
// Every draw goes through rnd in the order below, so a run repeats for a seed.
#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_edits.h"
#include "engine/objects/skeleton_obj.h"
#include "engine/sim/citizens/controllers.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/lane_build.h"
#include "engine/sim/neighbours.h"
#include "engine/sim/calls.h"
#include "engine/sim/citizens/walk_cells.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vesk::engine::sim {

namespace {

constexpr std::uint32_t kItemMarked = 0x80000;  // item flag bit 19: counted by the visit log
constexpr float kFlyLookEvery = 0.25f;          // seconds of figure time between looks at a flying figure
// Measured in summed figure time, so with 20 wandering figures a look comes every half second and
// a given figure has its turn about every 10 seconds.
constexpr float kWanderLookEvery = 10.0f;
constexpr int kWanderSteps = 64;
constexpr int kFlyHeightAbove = 1536;           // 1/256 cell: six cells above the ground

// The name is looked up on the first call only; the static keeps the id for the rest of the run.
int animIdle() {
    static const int id = animNameId("idle");
    return id;
}
int animWalk() {
    static const int id = animNameId("walk");
    return id;
}

// Null without a grid or without its data. The pointer is borrowed and does not keep the data
// alive.
const GridData* stepMapOf(const SimState& state) { return state.grid ? state.grid->data.get() : nullptr; }

// Item lists in the state hold plain indices that can outlast the item, so an index counts only
// while it is in range and not flagged removed.
bool liveItem(const SimState& state, int item) {
    const GridData* map = stepMapOf(state);
    return map && item >= 0 && static_cast<std::size_t>(item) < map->items.size() && !map->items[static_cast<std::size_t>(item)].removed;
}

// Takes a random entry of a free home list out of it: ((r1 & 4095) | r2 << 12) mod length.
std::int32_t drawHome(SimState& state, std::vector<std::int32_t>& homes) {
    // The two draws are separate statements because operands within one expression have no fixed
    // order, and a swap would change the run for a seed.
    const auto r1 = static_cast<std::uint32_t>(rnd(state));
    const auto r2 = static_cast<std::uint32_t>(rnd(state));
    // The list must not be empty, or this divides by zero. With r1 = 5000, r2 = 3 and 10 homes:
    // 904 | 12288 = 13192, so entry 2 is taken.
    const std::size_t at = ((r1 & 4095u) | r2 << 12) % homes.size();
    const std::int32_t home = homes[at];
    // The last entry fills the gap, which makes removal cheap but changes the list order, and
    // later draws depend on that order.
    homes[at] = homes.back();
    homes.pop_back();
    return home;
}

// Gives a new citizen a plan and a first target. The plan packs trip codes of 6 bits each, the
// next one lowest; starting at a random code keeps newcomers from all beginning their day at the
// same point.
void startTheDay(SimState& state, int row) {
    planDay(state, row);
    Citizen& c = state.citizens[static_cast<std::size_t>(row)];
    int digits = 0;
    // Counts the 6-bit groups up to the highest non-zero one; an empty plan counts as one below,
    // so the modulo never sees zero.
    for (std::uint32_t p = c.plan; p != 0; p >>= 6) ++digits;
    digits = std::max(digits, 1);
    // Drops the codes before the chosen start: with 3 codes and a draw of 7, 7 % 3 = 1, so the
    // plan moves down 6 bits and the second code comes first. A plan of one code uses no draw.
    if (digits > 1) c.plan >>= 6 * (static_cast<std::uint32_t>(rnd(state)) % static_cast<std::uint32_t>(digits));
    targetForTripCode(state, row, static_cast<int>(c.plan & 63));
    // Looked up again instead of reusing c, so nothing here depends on the reference outliving the
    // call above.
    Citizen& e = state.citizens[static_cast<std::size_t>(row)];
    // -1 means no target was found for the code; the citizen then gets an empty plan and heads for
    // home.
    if (e.target == -1) {
        e.plan = 0;
        e.target = e.home;
    }
}

// Fills the free homes of each class with new citizens, one home per pass, until the list is
// empty. Rows are indexed afresh at each write because the calls in between can run scripts, which
// could invalidate a held reference. The caller has checked that citizensObject is set.
void moveIn(script::VM& vm, SimState& state) {
    script::Object* citizens = state.citizensObject.get();
    for (int cls = 0; cls < kCitizenClasses; ++cls) {
        refreshModelPools(state);
        const auto k = static_cast<std::size_t>(cls);
        // Without a character model for the class nobody moves in; the homes stay listed and are
        // tried again in the next step.
        if (state.charPools[k].empty() || state.freeHomes[k].empty()) continue;
        while (!state.freeHomes[k].empty()) {
            const int row = newCitizenRow(state);
            state.citizens[static_cast<std::size_t>(row)].active = 1;
            const int cycle = std::max(1, fieldInt(vm, citizens, u"maxCycleDuration", 600));
            // A random start value spreads the countdowns, so citizens who move in together do not
            // all fall due together. The lower bound of 1 on cycle prevents a modulo by zero.
            state.citizens[static_cast<std::size_t>(row)].countdown = rnd(state) % cycle;
            std::uint32_t id;
            // Joins two 15-bit halves into a 30-bit id, r1 on top: r1 = 1 and r2 = 2 give 32770. A
            // taken id costs two more draws, so the number of draws depends on who already lives
            // here.
            do {
                const auto r1 = static_cast<std::uint32_t>(rnd(state));
                const auto r2 = static_cast<std::uint32_t>(rnd(state));
                id = (r2 & 0x7FFFu) | (r1 & 0x7FFFu) << 15;
            } while (state.citizenById.count(id));
            state.citizens[static_cast<std::size_t>(row)].id = id;
            // Assigns the whole word, so the row starts with its class and no other flag set.
            state.citizens[static_cast<std::size_t>(row)].flags = static_cast<std::uint32_t>(cls);
            // The pools are refreshed before each pick, since the calls before it may have changed
            // the models they list.
            refreshModelPools(state);
            const int car = pickCarEntry(state, cls);
            state.citizens[static_cast<std::size_t>(row)].carEntry = car;
            refreshModelPools(state);
            const int look = pickCharacterEntry(state, cls, -1);
            state.citizens[static_cast<std::size_t>(row)].charEntry = look;
            if (state.freeHomes[k].empty()) {  // a script run by the draws above took the last home
                // At this point the row is in neither citizenById nor the class counts, so
                // resetting it and returning its index undoes everything.
                state.citizens[static_cast<std::size_t>(row)] = Citizen{};
                state.freeCitizens.push_back(row);
                break;
            }
            state.citizens[static_cast<std::size_t>(row)].home = drawHome(state, state.freeHomes[k]);
            const int r = rnd(state);
            // joblessRate is a percentage: at 10, remainders 10 to 99 look for work and 0 to 9 do
            // not. The draw is made in either case, so the rate does not shift the draw sequence
            // here.
            if (fieldInt(vm, citizens, u"joblessRate", 0) <= r % 100) {
                const int job = takeWorkplace(state, row);
                state.citizens[static_cast<std::size_t>(row)].workplace = job;
            }
            // Registered and counted only once home and workplace are settled; beyond this point
            // the row can no longer simply be reset as above.
            state.citizenById[id] = row;
            state.classCount[k] += 1;
            // Tests the row and not the draw, so a citizen left with workplace -1 after a search
            // counts as jobless too.
            if (state.citizens[static_cast<std::size_t>(row)].workplace == -1) state.joblessCount[k] += 1;
            startTheDay(state, row);
        }
    }
}

// Visits citizens in turn at a rate of one visit per active citizen and second, spread evenly over
// the steps. With 100 active, dt 0.016 and a carry of 0.5, acc is 2.1: two visits now, and 0.1 is
// carried over.
void visitCitizens(SimState& state, float dt) {
    int active = 0;
    for (const Citizen& c : state.citizens) active += c.active;
    const float acc = static_cast<float>(active) * dt + state.visitCarry;
    // At most one visit per active citizen in a step. What a long step leaves over stays in the
    // carry: 10 active and dt 3 give 10 visits and a carry of 20.
    const int visits = std::min(active, static_cast<int>(acc));
    state.visitCarry = acc - static_cast<float>(visits);
    // A visit may remove citizens: a whole pass over the rows without an active one ends the loop.
    std::size_t passed = 0;
    for (int done = 0; done < visits && passed <= state.citizens.size();) {
        // The cursor lives in the state and continues where the last step stopped; it is checked
        // on each pass because the row count can change between visits.
        if (state.visitCursor < 0 || static_cast<std::size_t>(state.visitCursor) >= state.citizens.size()) state.visitCursor = 0;
        if (state.citizens.empty()) break;
        // Advanced before the visit, so a removed citizen cannot hold the cursor on its row.
        const int ci = state.visitCursor++;
        if (!state.citizens[static_cast<std::size_t>(ci)].active) {
            // Skipping an unused row costs no visit, only progress towards the limit that ends the
            // loop.
            ++passed;
            continue;
        }
        passed = 0;
        ++done;
        Citizen& c = state.citizens[static_cast<std::size_t>(ci)];
        // A citizen without a home takes a random free one of the same class, and is removed when
        // there is none.
        if (c.home < 0) {
            std::vector<std::int32_t>& homes = state.freeHomes[static_cast<std::size_t>(citizenClass(c.flags))];
            if (homes.empty()) {
                removeCitizen(state, ci);
                continue;
            }
            const std::int32_t home = drawHome(state, homes);
            state.citizens[static_cast<std::size_t>(ci)].home = home;
            // The free list may still name an item that is gone from the map. The entry has
            // already been taken out by the draw, so it cannot come up again.
            if (!liveItem(state, home)) {
                removeCitizen(state, ci);
                continue;
            }
        }
        stepCitizen(state, ci);
    }
}

// Turns queued map items into walkers of their own: the item supplies model, place and kind, and
// is then removed from the grid. An entry that fails a check is dropped from the queue while its
// item stays where it is.
void placeFigures(script::VM& vm, SimState& state) {
    if (state.animalSpawns.empty() || !state.grid) return;
    GridObj* grid = state.grid;
    // Taken over before the loop, so entries queued while it runs go into the emptied list and
    // wait for the next step instead of disturbing this iteration.
    const std::vector<std::uint32_t> queue = std::move(state.animalSpawns);
    state.animalSpawns.clear();
    const float s = state.graph.cellSize;
    GridEditBatch batch(vm, grid);
    for (const std::uint32_t item : queue) {
        // Fetched for each entry, so it is judged against the grid as the previous removal left
        // it; the shared pointer keeps that data alive while it is used below.
        const std::shared_ptr<GridData> map = grid->data;
        if (!map || !liveItem(state, static_cast<int>(item))) continue;
        const ItemInfo info = itemInfo(state, static_cast<int>(item));
        if (!info.templateObject) continue;
        // A copy, so the item's place and template index stay readable whatever the following
        // calls do to the map.
        const GridData::Item it = map->items[item];
        const int offsetx = fieldInt(vm, info.templateObject, u"offsetx", 0);
        if (it.templateIndex >= map->templateNames.size()) continue;
        const int model = modelFor(vm, grid, state, map->templateNames[it.templateIndex]);
        if (model < 0 || static_cast<std::size_t>(model) >= state.models.size()) continue;
        const int row = newWalkerRow(state);
        Walker& w = state.walkers[static_cast<std::size_t>(row)];
        w.active = 1;
        w.model = model;
        // Kind 1 flies and kind 2 wanders on the ground; a template with a non-zero offsetx makes
        // a wanderer. Kind 0 is left out of both figure lists in stepCitizens.
        w.kind = offsetx != 0 ? 2 : 1;
        w.speed = std::max(state.models[static_cast<std::size_t>(model)].speed, 0.2f);
        const int o = w.kind == 2 ? 1 : 0;
        // A map cell is four walk cells wide. A wanderer starts one walk cell in from the corner:
        // an item at x 10, z 3 gives 41, 13, while a flying figure gets 40, 12.
        const int x = o + 4 * it.x, y = o + 4 * it.z;
        // Home is kept as a block of 8 by 8 map cells, x in the low byte and z in the high byte: x
        // 20, z 9 lie in blocks 2 and 1, giving 0x0102. towardsHome compares these bytes with
        // goals.
        w.homeBlock = static_cast<std::uint16_t>(((it.z / 8) & 0xFF) << 8 | ((it.x / 8) & 0xFF));
        w.pos = walkPoint(state, x, y);
        if (w.kind == 1) {
            const std::int32_t templateFlags = fieldInt(vm, info.templateObject, u"flags", 0);
            // Heights count in 1/256 of a cell. The draw adds up to just under 16 cells to the
            // item's height and the fixed six.
            const int h = (rnd(state) & 4095) + itemHeight(*map, it, static_cast<std::uint32_t>(templateFlags), info.type) + kFlyHeightAbove;
            Walker& f = state.walkers[static_cast<std::size_t>(row)];
            f.pos.y = static_cast<float>(h) * s / 256.0f;
            // The goal is the starting place itself, so the first look finds the figure arrived
            // and picks a real one.
            f.goalX = x;
            f.goalHeight = static_cast<std::int32_t>(f.pos.y * 256.0f / s);
            f.goalY = y;
        }
        Walker& v = state.walkers[static_cast<std::size_t>(row)];
        // A path of one entry with pathPos behind it reads as arrived. The entry is still needed,
        // because the first stroll starts from path.back().
        v.path.assign(1, static_cast<WalkPos>(x) | static_cast<WalkPos>(y) << 16);
        v.pathPos = 1;
        gridEditRemoveItem(vm, grid, item);
    }
}

// The home block's byte against the goal's block: +1 when home lies further, -1 nearer, 0 same.
int towardsHome(int homeByte, int goal) {
    // 32 walk cells are the same 8 map cells that homeBlock counts. Goal 70 lies in block 2, so a
    // home byte of 4 gives +1.
    const int block = goal >> 5;
    return homeByte > block ? 1 : homeByte < block ? -1 : 0;
}

// Gives flying figures new goals, one figure per look and in rotation. With 8 figures and dt 0.05,
// acc grows by 0.4: one look, and 0.15 stays for the next step. Each figure is thus looked at
// about four times a second.
void lookAtFlyingFigures(SimState& state, const std::vector<int>& flying, float dt) {
    float& acc = state.figureCarry[0];
    acc += static_cast<float>(flying.size()) * dt;
    const int maxX = 4 * state.walkWidth - 1, maxY = 4 * state.walkLength - 1;
    while (acc >= kFlyLookEvery && !flying.empty()) {
        // Unsigned, so the remainder is a valid index even after the stored cursor has run past
        // the signed range.
        auto cursor = static_cast<std::uint32_t>(state.figureCursor[0]);
        const int wi = flying[cursor % flying.size()];
        state.figureCursor[0] = static_cast<std::int32_t>(cursor + 1);
        Walker& w = state.walkers[static_cast<std::size_t>(wi)];
        const render::Vec3 goal = walkPoint(state, w.goalX, w.goalY);
        const float dx = goal.x - w.pos.x, dz = goal.z - w.pos.z;
        // A new goal is chosen within 8 world units on the ground plane; height is ignored, so a
        // figure may turn before it has finished climbing.
        if (dx * dx + dz * dz < 64.0f) {
            const float d = std::sqrt(dx * dx + dz * dz);
            // Carries the goal on by up to 15 walk cells in the present direction of flight, which
            // gives wide curves instead of sharp turns. Almost on the goal there is no usable
            // direction, and the division would fail.
            const int tx = d > 0.0001f ? static_cast<int>(dx / d * 15) : 0;
            const int tz = d > 0.0001f ? static_cast<int>(dz / d * 15) : 0;
            // The draw less 2 scatters by -2 to 2, and the home term pulls back by one cell. From
            // goal 100 with home further on, a draw of 4 and tx 10: 100 + 1 + 4 + 10 - 2 = 113.
            const int gx = w.goalX + towardsHome(w.homeBlock & 0xFF, w.goalX) + rnd(state) % 5 + tx - 2;
            const int gy = w.goalY + towardsHome(w.homeBlock >> 8, w.goalY) + rnd(state) % 5 + tz - 2;
            // With an empty walk grid maxX is -1; the inner max keeps the upper bound from falling
            // below the lower one, which clamp does not allow.
            w.goalX = std::clamp(gx, 0, std::max(maxX, 0));
            w.goalY = std::clamp(gy, 0, std::max(maxY, 0));
            w.goalHeight = static_cast<std::int32_t>(walkHeight(state, w.goalX, w.goalY)) + kFlyHeightAbove + (rnd(state) & 2047);
        }
        // Paid whether or not a goal was set, otherwise a figure still far from its goal would
        // keep the loop running.
        acc -= kFlyLookEvery;
    }
}

// Open ground on the cell's layer, inside the walk grid on all four sides.
bool openForWandering(const SimState& state, int x, int y, int layer) {
    if (x < 0 || y < 0 || x >= 4 * state.walkWidth || y >= 4 * state.walkLength) return false;
    return walkValueAt(state, x, y, layer) == 3;
}

// Gives rested wanderers a new random stroll, sharing out looks by the same carry and cursor
// scheme as for flying figures but with slot 1 of each. moveWalkers then walks the path.
void lookAtWanderingFigures(SimState& state, const std::vector<int>& wandering, float dt) {
    float& acc = state.figureCarry[1];
    acc += static_cast<float>(wandering.size()) * dt;
    while (acc >= kWanderLookEvery && !wandering.empty()) {
        auto cursor = static_cast<std::uint32_t>(state.figureCursor[1]);
        const int wi = wandering[cursor % wandering.size()];
        state.figureCursor[1] = static_cast<std::int32_t>(cursor + 1);
        acc -= kWanderLookEvery;
        Walker& w = state.walkers[static_cast<std::size_t>(wi)];
        // A timer of 0 has run out, and a negative one means walking, finished once pathPos
        // reaches the end. A positive timer is still counting, so the figure is left alone.
        const bool rested = w.timer == 0 || (w.timer < 0 && w.pathPos >= w.path.size());
        if (!rested) continue;
        // The stroll continues from the last path entry, not from the drawn position, so it begins
        // on an exact walk cell and layer.
        const WalkPos s0 = w.path.empty() ? walkPos(0, 0, 0) : w.path.back();
        std::vector<WalkPos> path{s0};
        int x = walkPosX(s0), y = walkPosY(s0);
        const int layer = walkPosLayer(s0);
        for (int step = 0; step < kWanderSteps; ++step) {
            int d = rnd(state) & 7;
            int nx = x + kWalkDx[d], ny = y + kWalkDy[d];
            if (!openForWandering(state, nx, ny, layer)) {
                // A blocked direction is swapped once for one of its two neighbours in the table,
                // wrapping at 8: 0 becomes 1 or 7. If that is blocked too, the stroll ends there.
                // The extra draw happens only when the first direction is blocked.
                d = (rnd(state) & 1) ? (d + 1) & 7 : (d + 7) & 7;
                nx = x + kWalkDx[d];
                ny = y + kWalkDy[d];
                if (!openForWandering(state, nx, ny, layer)) break;
            }
            x = nx;
            y = ny;
            path.push_back(walkPos(x, y, layer));
        }
        w.path = std::move(path);
        // Entry 0 is where the figure already stands. If not even one step was possible the path
        // ends here as well, and the figure idles until a later look.
        w.pathPos = 1;
        w.timer = -1;
    }
}

void animateWalker(script::VM& vm, SimState& state, Walker& w, int id, float dt, float rate) {
    if (w.model < 0 || static_cast<std::size_t>(w.model) >= state.models.size()) return;
    animateSimWalker(vm, state.models[static_cast<std::size_t>(w.model)], w.anim, id, dt, rate);
}

// Moves each flying figure straight towards its goal in three dimensions. The speed counts cells
// per second here, hence the factor of the cell size.
void moveFlyingFigures(script::VM& vm, SimState& state, const std::vector<int>& flying, float dt) {
    const float s = state.graph.cellSize;
    for (const int wi : flying) {
        Walker& w = state.walkers[static_cast<std::size_t>(wi)];
        render::Vec3 goal = walkPoint(state, w.goalX, w.goalY);
        goal.y = static_cast<float>(w.goalHeight) * s / 256.0f;
        const float dx = goal.x - w.pos.x, dy = goal.y - w.pos.y, dz = goal.z - w.pos.z;
        const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (d > 0.001f) {
            // Limited to the remaining distance, so a long step lands on the goal instead of
            // overshooting it.
            const float step = std::min(d, s * w.speed * dt);
            w.pos = {w.pos.x + dx * step / d, w.pos.y + dy * step / d, w.pos.z + dz * step / d};
            // A purely vertical move has no direction on the ground, so the old heading stays.
            if (dx * dx + dz * dz > 1e-6f) w.heading = std::atan2(dx, dz);
        }
        animateWalker(vm, state, w, animWalk(), dt, w.speed);
    }
}

// Moves walkers of kinds 0 and 2 along their paths; flying figures have their own routine. A
// negative timer means walking, while zero or more means a timed wait that ends at dest.
void moveWalkers(script::VM& vm, SimState& state, float dt) {
    for (Walker& w : state.walkers) {
        if (!w.active || w.kind == 1) continue;
        if (w.timer < 0) {
            if (w.pathPos < w.path.size()) animateWalker(vm, state, w, animWalk(), dt, w.speed);
            else animateWalker(vm, state, w, animIdle(), dt, 1.0f);
        }
        if (w.timer >= 0) {
            w.timer = std::max(w.timer - dt, 0.0f);
            // The position jumps to dest when the time is up, and is set again in each step until
            // something makes the timer negative.
            if (w.timer == 0) w.pos = w.dest;
            continue;
        }
        // The distance for this step can cover several path points. With 5 units and points 2 and
        // then 4 units apart, the first uses 2 and the remaining 3 lead three quarters of the way
        // to the second.
        float budget = w.speed * dt;
        while (budget > 0 && w.pathPos < w.path.size()) {
            const WalkPos e = w.path[static_cast<std::size_t>(w.pathPos)];
            const render::Vec3 p = walkPoint(state, walkPosX(e), static_cast<int>(e >> 16));
            const float dx = p.x - w.pos.x, dz = p.z - w.pos.z;
            // Only ground distance uses up the budget; height is blended in by the same fraction,
            // so slopes do not slow a walker.
            const float h = std::sqrt(dx * dx + dz * dz);
            if (h > 0.0001f) w.heading = std::atan2(dx, dz);
            // Here budget is above 0, so h is too and the division holds. An exact match falls
            // through and counts the point as reached.
            if (budget < h) {
                const float f = budget / h;
                w.pos = {w.pos.x + dx * f, w.pos.y + (p.y - w.pos.y) * f, w.pos.z + dz * f};
                break;
            }
            w.pos = p;
            budget -= h;
            w.pathPos += 1;
        }
    }
}

// --- Digest ---------------------------------------------------------------------------------

// FNV-1a, 64-bit prime, with the digest's own start value.
struct DigestHash {
    std::uint64_t h = 0x14650FB0739D0383ull;
    void bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) {
            h ^= b[i];
            h *= 0x100000001B3ull;
        }
    }
    void byte(std::uint8_t v) { bytes(&v, 1); }
    void u32(std::uint32_t v) {
        // The bytes are laid out by hand, low byte first, so the digest does not depend on the
        // machine's byte order.
        const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v >> 16),
                                    static_cast<unsigned char>(v >> 24)};
        bytes(b, 4);
    }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void f32(float v) {
        std::uint32_t w;
        // Hashes the exact bit pattern, so the smallest rounding difference shows, and 0 and -0
        // count as different.
        std::memcpy(&w, &v, 4);
        u32(w);
    }
    void u64(std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    }
    void vec(const render::Vec3& v) {
        f32(v.x);
        f32(v.y);
        f32(v.z);
    }
    void text(const std::string& s) {
        // The length goes in first, otherwise "ab" followed by "c" would hash like "a" followed by
        // "bc".
        u64(s.size());
        bytes(s.data(), s.size());
    }
    template <typename T, typename F>
    void list(const std::vector<T>& items, F each) {
        u64(items.size());
        for (const T& item : items) each(item);
    }
};

// Adds the active rows to the caller's counter, which must start at zero. The order of the fields
// is part of the result: changing it makes new digests incomparable with earlier ones.
std::uint64_t hashCitizens(const SimState& state, int& active) {
    DigestHash d;
    for (const Citizen& c : state.citizens) {
        d.byte(c.active);
        // An unused row adds only its active byte; its stale fields do not matter, but its place
        // among the rows does.
        if (!c.active) continue;
        ++active;
        d.u32(c.flags);
        d.u32(c.id);
        d.u32(c.plan);
        d.u32(c.usedTransport);
        for (const std::int32_t v : {c.countdown, c.waited, c.walker, c.mover, c.waitStop, c.vehicle, c.home, c.workplace, c.start, c.target,
                                     c.charEntry, c.carEntry, c.startNode, c.targetNode, std::int32_t{c.hasRoute}, std::int32_t{c.carKept}})
            d.i32(v);
        d.i32(c.leftAtStop);
        d.i32(c.routePos);
        d.f32(c.routeValue);
        d.list(c.route, [&](std::int32_t e) { d.i32(e); });
    }
    return d.h;
}

// Builds two hashes in one pass, so a difference in animation alone can be told from one in
// movement. Animations go in by name, which keeps the result independent of how ids are numbered.
std::uint64_t hashWalkers(const SimState& state, int& active, std::uint64_t& anim) {
    DigestHash d, a;
    for (const Walker& w : state.walkers) {
        d.byte(w.active);
        if (!w.active) continue;
        ++active;
        d.i32(w.model);
        d.i32(w.citizen);
        d.u64(w.pathPos);
        d.vec(w.pos);
        d.f32(w.heading);
        d.f32(w.speed);
        d.f32(w.timer);
        d.vec(w.dest);
        d.byte(w.kind);
        d.list(w.path, [&](WalkPos p) { d.u32(p); });
        a.text(animName(w.anim.current));
        a.text(animName(w.anim.previous));
        for (const float v : {w.anim.time, w.anim.previousTime, w.anim.blend, w.anim.rate, w.anim.previousRate}) a.f32(v);
    }
    anim = a.h;
    return d.h;
}

// Every mover field the tick writes.
std::uint64_t hashMovers(const SimState& state) {
    DigestHash d;
    for (const Mover& m : state.movers) {
        d.byte(static_cast<std::uint8_t>(m.state));
        // The remaining fields of a free mover are left out, as for unused citizen rows.
        if (m.state == MoverState::Free) continue;
        d.f32(m.pos);
        d.f32(m.speed);
        d.i32(m.citizen);
        d.byte(m.parked);
        d.f32(m.stuckTime);
        d.i32(m.firstHeld);
        d.i32(m.claimEnd);
        d.i32(m.limit);
        d.i32(m.waitNode);
        d.byte(m.crashed);
        d.vec(m.drift);
        d.f32(m.odometer);
        d.f32(m.doorPhase);
        d.list(m.track.nodes, [&](std::int32_t n) { d.i32(n); });
        d.list(m.units, [&](const Unit& u) {
            d.i32(u.model);
            d.i32(u.paint);
            d.i32(u.seed);
        });
    }
    return d.h;
}

// Every line-vehicle, line and stop field the tick writes.
std::uint64_t hashLines(const SimState& state) {
    DigestHash d;
    for (const VehicleState& v : state.vehicles) {
        d.i32(v.aboard);
        d.i32(v.hold);
        d.i32(v.mover);
        d.i32(v.prevStop);
        d.i32(v.nextStop);
        d.f32(v.stopTime);
        d.byte(v.halted);
        d.byte(v.broken);
        d.f32(v.doorPhase);
        d.f32(v.odometer);
        d.byte(v.jammed);
        d.i32(v.respawnStop);
        d.f32(v.respawnWait);
    }
    for (const LineState& line : state.lines) {
        d.f32(line.averageWaiting);
        d.u64(line.stops.size());
        for (const LineStopState& stop : line.stops) {
            d.i32(stop.waiting[0]);
            d.i32(stop.boardedHere);
            d.i32(stop.totalWaited);
            d.i32(stop.waiting[1]);
            d.i32(stop.waiting[2]);
            d.i32(stop.waiting[3]);
            d.f32(stop.timer);
            d.i32(stop.dockedVehicle);
        }
    }
    return d.h;
}

// Read once per run. An unset variable or text without a leading number gives 0, which
// stepCitizens takes as off.
int digestPeriod() {
    static const int period = [] {
        const char* v = envVar("VESK_DEBUG_SIM_DIGEST");
        return v ? std::atoi(v) : 0;
    }();
    return period;
}

bool visitLogOn() {
    // Only the presence of the variable counts; its value is not looked at.
    static const bool on = envVar("VESK_DEBUG_VISITS") != nullptr;
    return on;
}

// These two belong to the process and not to a SimState, so several simulations would share the
// count and the clock.
long long g_digestCalls = 0;
float g_visitClock = 0;

// Unlike liveItem this does not look at the removed flag, so a marked item still counts after its
// removal.
bool itemMarked(const SimState& state, int item) {
    const GridData* map = stepMapOf(state);
    if (!map || item < 0 || static_cast<std::size_t>(item) >= map->items.size()) return false;
    return (map->items[static_cast<std::size_t>(item)].flags & kItemMarked) != 0;
}

// Writes two lines of marked/total pairs: destinations, free homes and free jobs, then where
// active citizens live, work and travel. The second line splits the destinations by trip kind.
void logVisits(const SimState& state) {
    std::size_t poolMarked = 0, pool = 0, homesMarked = 0, homes = 0, jobsMarked = 0, jobs = 0;
    std::string types;
    for (int k = 0; k < kTripKinds; ++k) {
        std::size_t marked = 0;
        for (const std::int32_t item : state.destinations[static_cast<std::size_t>(k)]) marked += itemMarked(state, item);
        poolMarked += marked;
        pool += state.destinations[static_cast<std::size_t>(k)].size();
        types += formatString(" %d:%zu/%zu", k, marked, state.destinations[static_cast<std::size_t>(k)].size());
    }
    for (int k = 0; k < kCitizenClasses; ++k) {
        for (const std::int32_t item : state.freeHomes[static_cast<std::size_t>(k)]) homesMarked += itemMarked(state, item);
        for (const std::int32_t item : state.freeJobs[static_cast<std::size_t>(k)]) jobsMarked += itemMarked(state, item);
        homes += state.freeHomes[static_cast<std::size_t>(k)].size();
        jobs += state.freeJobs[static_cast<std::size_t>(k)].size();
    }
    int people = 0, atHome = 0, atJob = 0, onTrip = 0, endsMarked = 0, ends = 0;
    const GridData* map = stepMapOf(state);
    auto valid = [&](int item) { return map && item >= 0 && static_cast<std::size_t>(item) < map->items.size(); };
    for (const Citizen& c : state.citizens) {
        if (!c.active) continue;
        ++people;
        atHome += itemMarked(state, c.home);
        atJob += itemMarked(state, c.workplace);
        // A trip counts once even when both of its ends are marked.
        onTrip += itemMarked(state, c.target) || itemMarked(state, c.start);
        for (const int end : {c.start, c.target}) {
            // Ends that are the citizen's own home or workplace are left out, so only visits
            // elsewhere remain. From home to a marked shop adds 1 to both ends and endsMarked.
            if (!valid(end) || end == c.home || end == c.workplace) continue;
            ++ends;
            endsMarked += itemMarked(state, end);
        }
    }
    logWrite(LogLevel::Info, formatString("visits: pool %zu/%zu h %zu/%zu j %zu/%zu; %d ppl home %d job %d trip %d visit %d/%d", poolMarked, pool,
                                          homesMarked, homes, jobsMarked, jobs, people, atHome, atJob, onTrip, endsMarked, ends));
    logWrite(LogLevel::Info, formatString("visits: types%s", types.c_str()));
}

} // namespace

// Each part has its own hash, so comparing the lines of two runs at the same call shows which part
// first went apart.
std::string simDigestLine(const SimState& state, long long call) {
    int citizens = 0, walkers = 0;
    std::uint64_t anim = 0;
    const std::uint64_t citizenHash = hashCitizens(state, citizens);
    const std::uint64_t walkerHash = hashWalkers(state, walkers, anim);
    return formatString("sim digest %lld: seed %08x, citizens %d %016llx, walkers %d %016llx anim %016llx, movers %016llx, lines %016llx; "
                        "trips %d boarded %d alighted %d cars %d walks %d failed %d",
                        call, state.seed, citizens, static_cast<unsigned long long>(citizenHash), walkers,
                        static_cast<unsigned long long>(walkerHash), static_cast<unsigned long long>(anim),
                        static_cast<unsigned long long>(hashMovers(state)), static_cast<unsigned long long>(hashLines(state)), state.tripCount,
                        state.boardedCount, state.alightedCount, state.carTrips, state.pathCount, state.pathsFailed);
}

CitizenCounts countCitizens(const SimState& state) {
    CitizenCounts n;
    for (const Citizen& c : state.citizens) {
        if (!c.active) continue;
        n.citizens += 1;
        // States above 4 share the last counter, which keeps the index within the array.
        n.states[static_cast<std::size_t>(std::min(citizenState(c.flags), 4))] += 1;
    }
    for (const Walker& w : state.walkers) {
        if (!w.active) continue;
        n.walkers += 1;
        // Counts walkers with path left and no timer running; the conditions add 0 or 1.
        n.walking += w.timer < 0 && w.pathPos < w.path.size();
        n.flying += w.kind == 1;
        n.figures += w.kind == 2;
    }
    return n;
}

// Runs one step in a fixed order, as the draws must repeat. Newcomers move in first and can be
// visited at once; queued figures are placed before the lists are built, so they take part in the
// same step; goals and strolls are chosen before anything moves. The digest and visit log run even
// while citizens are switched off.
void stepCitizens(script::VM& vm, SimState& state, float dt) {
    recordSimCall("stepCitizens", dt);
    if (state.citizensOn && state.citizensObject && state.citizensObject->enabled()) {
        moveIn(vm, state);
        visitCitizens(state, dt);
        placeFigures(vm, state);
        // Holds row indices and not pointers, collected after placeFigures because that may add
        // walkers.
        std::vector<int> flying, wandering;
        for (std::size_t i = 0; i < state.walkers.size(); ++i) {
            const Walker& w = state.walkers[i];
            if (!w.active || w.kind == 0) continue;
            (w.kind == 1 ? flying : wandering).push_back(static_cast<int>(i));
        }
        lookAtFlyingFigures(state, flying, dt);
        lookAtWanderingFigures(state, wandering, dt);
        moveFlyingFigures(vm, state, flying, dt);
        moveWalkers(vm, state, dt);
    }
    // Logs on every period-th call: with a period of 100, on calls 100, 200 and so on.
    if (const int period = digestPeriod(); period > 0) {
        ++g_digestCalls;
        if (g_digestCalls % period == 0) logWrite(LogLevel::Info, simDigestLine(state, g_digestCalls));
    }
    if (visitLogOn()) {
        g_visitClock += dt;
        if (g_visitClock >= 30.0f) {
            g_visitClock = 0;
            logVisits(state);
        }
    }
}

} // namespace vesk::engine::sim
