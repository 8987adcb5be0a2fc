// Transit route choice: the cheapest way from one building to another by walking to a stop,
// waiting, riding, changing lines and walking from the last stop, with its fares; the weight of
// money per citizen class; a citizen's walking speed.
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/transport/line_vehicles.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::engine::sim {

using script::Value;

namespace {

constexpr float kNoCost = std::numeric_limits<float>::infinity();  // no cost known yet
constexpr std::int64_t kGetOffReach = 50;  // cells between the last stop and the target, per axis

struct RouteQueueItem {
    float cost;
    std::uint32_t mask;
    std::int32_t entry;
};

// Heap order: the lowest cost on top, then the lower type mask.
struct RouteQueueAfter {
    bool operator()(const RouteQueueItem& a, const RouteQueueItem& b) const {
        if (a.cost != b.cost) return a.cost > b.cost;
        return a.mask > b.mask;
    }
};

struct RouteEntryFacts {
    std::int8_t usable = -1;  // -1 not decided yet
    bool centreKnown = false;
    bool appealKnown = false;
    std::int64_t cx = 0, cy = 0;
    float appeal = 1.0f;  // the stop's "attractiveness"
};

struct RouteLineFacts {
    bool appealKnown = false;
    float appeal = 0;
    bool priceKnown = false;
    float price = 0;
    std::int8_t open = -1;  // has an object, is active and has vehicles; -1 not decided yet
};

// What a transfer to an entry that resolves reads of the state, as the search first worked it
// out: the spans of the change and ride draws (their upper bounds less the lower ones, 2 and 1),
// the entry's line and its type bit, the stop's leg cost.
struct RouteRelaxFacts {
    float changeSpan = 0, rideSpan = 0;
    float legCost = 0;
    std::uint32_t bit = 0;
    std::int32_t line = 0;
};

// Kept per thread and only resized, so a search allocates nothing once warm. Between calls the
// contents mean nothing. Every array is O(entries) or O(lines); the heap holds at most one item
// per improvement of an entry's best cost.
struct RouteScratch {
    std::vector<float> best;
    std::vector<std::int32_t> from;
    std::vector<std::uint32_t> paid;  // line-type bits of the fares paid on the way
    std::vector<std::uint8_t> done;
    std::vector<RouteEntryFacts> entries;
    std::vector<RouteLineFacts> lines;
    std::vector<RouteQueueItem> heap;
    // Per entry, the script epoch (RouteSearch::epoch) in which `relax` was filled for it (0
    // never matches): within that epoch a transfer to the entry reads its facts from there.
    std::vector<std::uint64_t> relaxReady;
    std::vector<RouteRelaxFacts> relax;

    void reset(std::size_t entryCount, std::size_t lineCount) {
        best.assign(entryCount, kNoCost);
        from.assign(entryCount, -1);
        paid.assign(entryCount, 0);
        done.assign(entryCount, 0);
        entries.assign(entryCount, RouteEntryFacts{});
        lines.assign(lineCount, RouteLineFacts{});
        relaxReady.assign(entryCount, 0);
        relax.resize(entryCount);
        heap.clear();
    }
};

thread_local RouteScratch routeScratch;

// The member names the search reads again and again, hashed once per process.
const MemberKey& attractivenessName() {
    static const MemberKey name{u"attractiveness"};
    return name;
}
const MemberKey& ticketPriceName() {
    static const MemberKey name{u"ticketPrice"};
    return name;
}
const MemberKey& catchmentName() {
    static const MemberKey name{u"catchmentArea"};
    return name;
}

float numberOr(SimState& state, const script::Object* obj, const MemberKey& name, float deflt) {
    if (!obj || !state.vm) return deflt;
    const std::optional<Value> v = numberMember(*state.vm, obj, name);
    return v ? v->toFloat() : deflt;
}

class RouteSearch {
public:
    RouteSearch(SimState& state, RouteScratch& scratch, float priceWeight)
        : state_(state), s_(scratch), priceWeight_(priceWeight) {}

    int lineOf(int entry) const { return entryLine(state_.lineStops[static_cast<std::size_t>(entry)]); }
    // Moves on whenever script code has run (a member read may evaluate a macro, which could
    // change the lines): what was learnt from the state's lists holds only within one epoch.
    // Never 0.
    std::uint64_t epoch() const { return state_.vm ? state_.vm->instructionCount + 1 : 1; }
    LineState& line(int l) { return state_.lines[static_cast<std::size_t>(l)]; }
    LineStopState& stop(int entry) { return *entryStop(state_, entry); }

    bool usable(int entry) {
        RouteEntryFacts& f = s_.entries[static_cast<std::size_t>(entry)];
        if (f.usable < 0) f.usable = decideUsable(entry) ? 1 : 0;
        return f.usable == 1;
    }

    // The stop's centre cell; entries reach here only when they resolve to a stop.
    const RouteEntryFacts& centre(int entry) {
        RouteEntryFacts& f = s_.entries[static_cast<std::size_t>(entry)];
        if (!f.centreKnown) {
            const ItemInfo box = itemInfo(state_, stop(entry).item);
            f.cx = std::int64_t{box.x} + (box.width >> 1);
            f.cy = std::int64_t{box.y} + (box.length >> 1);
            f.centreKnown = true;
        }
        return f;
    }

    float appeal(int l) {
        RouteLineFacts& f = s_.lines[static_cast<std::size_t>(l)];
        if (!f.appealKnown) {
            const LineState& ln = line(l);
            const float a = member(ln.object.get(), attractivenessName(), 1.0f);
            float sum = 0;
            int count = 0;
            for (const std::int32_t v : ln.vehicles) {
                if (v < 0 || static_cast<std::size_t>(v) >= state_.vehicles.size()) continue;
                sum += state_.vehicles[static_cast<std::size_t>(v)].attractiveness;
                count += 1;
            }
            const float vehicles = count > 0 ? sum / static_cast<float>(count) : 0.0f;
            f.appeal = a * vehicles / (1.0f + ln.averageWaiting * 0.01f);
            f.appealKnown = true;
        }
        return f.appeal;
    }

    float price(int l) {
        RouteLineFacts& f = s_.lines[static_cast<std::size_t>(l)];
        if (!f.priceKnown) {
            const LineState& ln = line(l);
            f.price = ln.object ? std::max(1.0f, member(ln.object.get(), ticketPriceName(), 0.0f) - 200.0f) * priceWeight_
                                : priceWeight_;
            f.priceKnown = true;
        }
        return f.price;
    }

    float stopAppeal(int entry) {
        RouteEntryFacts& f = s_.entries[static_cast<std::size_t>(entry)];
        if (!f.appealKnown) {
            f.appeal = member(stop(entry).controller.get(), attractivenessName(), 1.0f);
            f.appealKnown = true;
        }
        return f.appeal;
    }
    float catchment(int entry) { return member(stop(entry).controller.get(), catchmentName(), 100.0f); }

private:
    float member(const script::Object* obj, const MemberKey& name, float deflt) { return numberOr(state_, obj, name, deflt); }

    bool lineOpen(int l) {
        RouteLineFacts& f = s_.lines[static_cast<std::size_t>(l)];
        if (f.open < 0) {
            const LineState& ln = line(l);
            f.open = ln.object && !ln.vehicles.empty() && state_.vm && lineActive(*state_.vm, ln) ? 1 : 0;
        }
        return f.open == 1;
    }

    bool decideUsable(int entry) {
        const LineStopState* st = entryStop(state_, entry);
        if (!st || st->item < 0 || !st->legReachable || (st->temporary & 1u)) return false;
        return nextStopEntry(state_, entry) >= 0 && lineOpen(lineOf(entry));
    }

    SimState& state_;
    RouteScratch& s_;
    float priceWeight_;
};

float cellDistance(std::int64_t ax, std::int64_t ay, std::int64_t bx, std::int64_t by) {
    const auto dx = static_cast<float>(ax - bx), dy = static_cast<float>(ay - by);
    return std::sqrt(dx * dx + dy * dy);
}

} // namespace

bool planTransitRoute(SimState& state, int start, int target, Citizen& rider, float& price, float speed, float priceWeight) {
    if (state.lineStops.empty()) return false;
    const ItemInfo a = itemInfo(state, start), b = itemInfo(state, target);
    const std::int64_t ax = std::int64_t{a.x} + (a.width >> 1), ay = std::int64_t{a.y} + (a.length >> 1);
    const std::int64_t bx = std::int64_t{b.x} + (b.width >> 1), by = std::int64_t{b.y} + (b.length >> 1);
    RouteScratch& s = routeScratch;
    s.reset(state.lineStops.size(), state.lines.size());
    RouteSearch search(state, s, priceWeight);
    const float cell = state.graph.cellSize;
    const float k = cell / speed;  // walking seconds per cell
    auto push = [&](int entry, float cost, std::uint32_t mask, int from) {
        const auto e = static_cast<std::size_t>(entry);
        s.best[e] = cost;
        s.paid[e] = mask;
        s.from[e] = from;
        s.heap.push_back({cost, mask, entry});
        std::push_heap(s.heap.begin(), s.heap.end(), RouteQueueAfter{});
    };

    const int entryCount = static_cast<int>(state.lineStops.size());
    for (int i = 0; i < entryCount; ++i) {
        if (!search.usable(i)) continue;
        const RouteEntryFacts& c = search.centre(i);
        const std::int64_t dx = c.cx - ax, dy = c.cy - ay;
        const double d2 = static_cast<double>(dx * dx + dy * dy);
        const double reach = search.catchment(i);
        if (double{cell} * double{cell} * d2 > reach * reach) continue;
        const int l = search.lineOf(i);
        const float wait = rndFloat(state, 0, 1 - 0.8f * search.stopAppeal(i));
        const float ride = rndFloat(state, 1, 2 - 0.8f * search.appeal(l));
        const float cost = k * std::sqrt(static_cast<float>(d2)) + 6 * wait + ride * search.stop(i).legCost + search.price(l);
        if (cost < s.best[static_cast<std::size_t>(i)]) push(i, cost, lineTypeBit(state.lines[static_cast<std::size_t>(l)].type), -1);
    }

    bool found = false;
    float finalCost = 0;
    int finalEntry = -1;
    while (!s.heap.empty()) {
        std::pop_heap(s.heap.begin(), s.heap.end(), RouteQueueAfter{});
        const RouteQueueItem top = s.heap.back();
        s.heap.pop_back();
        const auto e = static_cast<std::size_t>(top.entry);
        if (s.done[e] || top.cost > s.best[e] + 0.0001f) continue;
        if (found && finalCost <= top.cost) break;
        s.done[e] = 1;
        const int n = nextStopEntry(state, top.entry);
        const RouteEntryFacts cn = search.centre(n);
        if (std::llabs(cn.cx - bx) <= kGetOffReach && std::llabs(cn.cy - by) <= kGetOffReach) {
            const float total = top.cost + k * cellDistance(cn.cx, cn.cy, bx, by);
            if (!found || total < finalCost) {
                found = true;
                finalCost = total;
                finalEntry = top.entry;
            }
        }
        const float onward = rndFloat(state, 1, 2 - 0.8f * search.appeal(search.lineOf(top.entry)));
        const float rideOn = onward * search.stop(n).legCost + top.cost + 5;
        const auto ni = static_cast<std::size_t>(n);
        if (!s.done[ni] && search.usable(n) && rideOn < s.best[ni]) push(n, rideOn, top.mask, top.entry);
        // The list is read by index: pushing never touches it, but reading a script member may
        // run script code, so the list is looked up again after any such run.
        const std::uint64_t* transfers = search.stop(top.entry).transfers.data();
        std::uint64_t listEpoch = search.epoch();
        const std::size_t transferCount = search.stop(top.entry).transfers.size();
        // The scratch arrays keep their size through the search (only the heap grows).
        const std::uint64_t* const relaxReady = s.relaxReady.data();
        const RouteRelaxFacts* const relax = s.relax.data();
        const std::uint8_t* const done = s.done.data();
        const RouteEntryFacts* const facts = s.entries.data();
        for (std::size_t t = 0; t < transferCount; ++t) {
            if (search.epoch() != listEpoch) {
                transfers = search.stop(top.entry).transfers.data();
                listEpoch = search.epoch();
            }
            const std::uint64_t j64 = transfers[t];
            if (j64 < static_cast<std::uint64_t>(entryCount) && relaxReady[static_cast<std::size_t>(j64)] == listEpoch) {
                // The steps below in the same order, with what they read of the state taken
                // from the facts noted when a transfer first reached this entry.
                const auto ji = static_cast<std::size_t>(j64);
                const int j = static_cast<int>(j64);
                const RouteRelaxFacts& f = relax[ji];
                const int changeDraw = rnd(state);
                const int rideDraw = rnd(state);
                const float money = (top.mask & f.bit) ? 0.0f : search.price(f.line);
                if (done[ji]) continue;
                const RouteEntryFacts& fj = facts[ji];
                if (fj.usable == 0 || (fj.usable < 0 && !search.usable(j))) continue;
                const RouteEntryFacts& cj = fj.centreKnown ? fj : search.centre(j);
                const float legCost = search.epoch() == listEpoch ? f.legCost : search.stop(j).legCost;
                const float change = 2.0f + (static_cast<float>(changeDraw) / 32767.0f) * f.changeSpan;
                const float ride = 1.0f + (static_cast<float>(rideDraw) / 32767.0f) * f.rideSpan;
                const float cost = 6 * change + k * cellDistance(cj.cx, cj.cy, cn.cx, cn.cy) + top.cost + ride * legCost + money;
                if (cost < s.best[ji]) push(j, cost, top.mask | f.bit, top.entry);
                continue;
            }
            if (j64 >= static_cast<std::uint64_t>(entryCount) || !entryStop(state, static_cast<int>(j64))) continue;
            const int j = static_cast<int>(j64);
            const int jl = search.lineOf(j);
            const float changeHi = 3 - 0.8f * search.stopAppeal(j);
            const float change = rndFloat(state, 2, changeHi);
            const float rideHi = 2 - 0.8f * search.appeal(jl);
            const float ride = rndFloat(state, 1, rideHi);
            const std::uint32_t bit = lineTypeBit(state.lines[static_cast<std::size_t>(jl)].type);
            const auto ji = static_cast<std::size_t>(j);
            s.relax[ji] = {changeHi - 2, rideHi - 1, search.stop(j).legCost, bit, jl};
            s.relaxReady[ji] = search.epoch();
            const float money = (top.mask & bit) ? 0.0f : search.price(jl);
            if (s.done[ji] || !search.usable(j)) continue;
            const RouteEntryFacts& cj = search.centre(j);
            const float cost = 6 * change + k * cellDistance(cj.cx, cj.cy, cn.cx, cn.cy) + top.cost + ride * search.stop(j).legCost + money;
            if (cost < s.best[ji]) push(j, cost, top.mask | bit, top.entry);
        }
    }
    if (!found) return false;

    rider.routeValue = finalCost;
    rider.route.clear();
    for (int e = finalEntry; e >= 0; e = s.from[static_cast<std::size_t>(e)]) rider.route.push_back(e);
    std::reverse(rider.route.begin(), rider.route.end());
    rider.routePos = 0;
    float fares = 0;
    std::uint32_t typesPaid = 0;
    for (const std::int32_t e : rider.route) {
        const int l = search.lineOf(e);
        const std::uint32_t bit = lineTypeBit(state.lines[static_cast<std::size_t>(l)].type);
        if (typesPaid & bit) continue;
        typesPaid |= bit;
        fares += search.price(l);
    }
    price = fares;
    return true;
}

float priceSignificance(SimState& state, int cls) {
    if (!state.citizensObject || !state.vm) return 1.0f;
    const std::optional<Value> array = quietMember(*state.vm, state.citizensObject.get(), u"<priceSig>");
    const std::optional<Value> v = array ? numberElement(*state.vm, *array, cls) : std::nullopt;
    return v ? v->toFloat() : 1.0f;
}

float characterWalkSpeed(const SimState& state, const Citizen& c) {
    const std::vector<CharacterPoolEntry>& pool = state.charPools[static_cast<std::size_t>(citizenClass(c.flags))];
    if (c.charEntry < 0 || static_cast<std::size_t>(c.charEntry) >= pool.size()) return 1.3f;
    const std::int32_t model = pool[static_cast<std::size_t>(c.charEntry)].model;
    if (model < 0 || static_cast<std::size_t>(model) >= state.models.size()) return 1.3f;
    return std::max(state.models[static_cast<std::size_t>(model)].speed, 0.2f);
}

float walkSpeed(SimState& state, int citizen) {
    refreshModelPools(state);
    if (citizen < 0 || static_cast<std::size_t>(citizen) >= state.citizens.size()) return 1.3f;
    return characterWalkSpeed(state, state.citizens[static_cast<std::size_t>(citizen)]);
}

} // namespace vesk::engine::sim
