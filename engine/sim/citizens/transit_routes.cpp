// Transit route choice: the cheapest way from one building to another by walking to a stop,
// waiting, riding, changing lines and walking from the last stop, with its fares; the weight of
// money per citizen class; a citizen's walking speed.
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/citizens/route_queue.h"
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

// What the search knows of one entry. One cache line, so that a transfer to the entry reads
// everything it needs from one place. relaxReady, best, usable, done and the two flags are set
// anew for every search (clearEntry); the rest counts only once written in the search
// (a transfer to a settled entry may work its cost out from a centre left from before and
// throw it away).
struct alignas(64) RouteEntry {
    // The script epoch (RouteSearch::epoch) in which the relax facts (changeSpan to line) were
    // noted: within that epoch a transfer to the entry reads them from here. 0 never matches.
    std::uint64_t relaxReady = 0;
    std::int64_t cx = 0, cy = 0;  // the stop's centre cell, once centreKnown
    float best = kNoCost;
    // What a transfer to the entry reads of the state, as the search first worked it out: the
    // spans of the change and ride draws (their upper bounds less the lower ones, 2 and 1), the
    // stop's leg cost, the entry's line type bit and its line.
    float changeSpan = 0, rideSpan = 0, legCost = 0;
    std::uint32_t bit = 0;
    std::int32_t line = 0;
    std::int32_t from = -1;  // the entry this one was reached from; written with `best`
    float appeal = 1.0f;     // the stop's "attractiveness", once appealKnown
    std::int8_t usable = -1;  // -1 not decided yet
    std::uint8_t done = 0;
    bool centreKnown = false;
    bool appealKnown = false;
};

// Sets the facts of an entry that hold for one search only to what a search starts from.
inline void clearEntry(RouteEntry& e) {
    e.relaxReady = 0;
    e.best = kNoCost;
    e.usable = -1;
    e.done = 0;
    e.centreKnown = false;
    e.appealKnown = false;
}

struct RouteLineFacts {
    bool appealKnown = false;
    float appeal = 0;
    bool priceKnown = false;
    float price = 0;
    std::int8_t open = -1;  // has an object, is active and has vehicles; -1 not decided yet
};

// A transfer of a settled entry's list that is to be priced: its place in the list and the
// number of draws the transfers before it in the list make (two for each that resolves).
struct RouteTransfer {
    std::uint32_t at;
    std::uint32_t drawsBefore;
};

// Where the members the search reads sit on the stop controllers and line objects; they hold
// across searches for as long as the objects keep their variables (MemberHint).
struct RouteEntryHints {
    MemberHint catchment, appeal;
};
struct RouteLineHints {
    MemberHint appeal, price, active;
};

// Kept per thread and only resized, so a search allocates nothing once warm. Between calls the
// contents of entries, lines and heap mean nothing; the hints are checked on every use. Every
// array is O(entries) or O(lines); the heap holds at most one item per improvement of an
// entry's best cost.
struct RouteScratch {
    std::vector<RouteEntry> entries;
    std::vector<RouteLineFacts> lines;
    std::vector<RouteQueueItem> heap;
    std::vector<RouteEntryHints> entryHints;
    std::vector<RouteLineHints> lineHints;
    std::vector<RouteTransfer> batch;  // the transfers of one settled entry to price, at most its list's length
    std::vector<RndSkip> skips;        // skips[n]: n draws; grown to twice the longest list seen, kept
    std::vector<std::int32_t> route;   // the route found, first entry first

    // Sizes the arrays for a search; the entries themselves are cleared one by one as the
    // search's first loop comes to them (clearEntry), before anything reads them.
    void reset(std::size_t entryCount, std::size_t lineCount) {
        entries.resize(entryCount);
        lines.assign(lineCount, RouteLineFacts{});
        if (entryHints.size() < entryCount) entryHints.resize(entryCount);
        if (lineHints.size() < lineCount) lineHints.resize(lineCount);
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

float numberOr(SimState& state, const script::Object* obj, const MemberKey& name, MemberHint& hint, float deflt) {
    if (!obj || !state.vm) return deflt;
    if (const Value* plain = plainNumberAt(obj, hint)) return plain->toFloat();
    if (memberAbsentAt(obj, hint)) return deflt;
    const std::optional<Value> v = numberMember(*state.vm, obj, name, hint);
    return v ? v->toFloat() : deflt;
}

// Thrown when script code run by a member read has changed how many lines or entries there are
// (a script may edit the lines from anywhere): the search's arrays and what it holds of the
// lists no longer fit them, and it ends without a route.
struct RouteNetworkChanged {};

class RouteSearch {
public:
    RouteSearch(SimState& state, RouteScratch& scratch, float priceWeight)
        : state_(state), s_(scratch), priceWeight_(priceWeight), entryCount_(state.lineStops.size()),
          lineCount_(state.lines.size()) {}

    int lineOf(int entry) const { return entryLine(state_.lineStops[static_cast<std::size_t>(entry)]); }
    // Moves on whenever script code has run (a member read may evaluate a macro, which could
    // change the lines): what was learnt from the state's lists holds only within one epoch.
    // Never 0.
    std::uint64_t epoch() const { return state_.vm ? state_.vm->instructionCount + 1 : 1; }
    LineState& line(int l) { return state_.lines[static_cast<std::size_t>(l)]; }
    LineStopState& stop(int entry) { return *entryStop(state_, entry); }

    bool usable(int entry) {
        RouteEntry& f = s_.entries[static_cast<std::size_t>(entry)];
        if (f.usable < 0) f.usable = decideUsable(entry) ? 1 : 0;
        return f.usable == 1;
    }

    // The stop's centre cell; entries reach here only when they resolve to a stop.
    const RouteEntry& centre(int entry) {
        RouteEntry& f = s_.entries[static_cast<std::size_t>(entry)];
        if (!f.centreKnown) noteCentre(f, stop(entry));
        return f;
    }
    void noteCentre(RouteEntry& f, const LineStopState& st) {
        const ItemInfo box = itemInfo(state_, st.item);
        f.cx = std::int64_t{box.x} + (box.width >> 1);
        f.cy = std::int64_t{box.y} + (box.length >> 1);
        f.centreKnown = true;
    }

    float appeal(int l) {
        RouteLineFacts& f = s_.lines[static_cast<std::size_t>(l)];
        if (!f.appealKnown) {
            const LineState& ln = line(l);
            const float a = member(ln.object.get(), attractivenessName(), lineHint(l).appeal, 1.0f);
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
            f.price = ln.object ? std::max(1.0f, member(ln.object.get(), ticketPriceName(), lineHint(l).price, 0.0f) - 200.0f) * priceWeight_
                                : priceWeight_;
            f.priceKnown = true;
        }
        return f.price;
    }

    float stopAppeal(int entry) {
        RouteEntry& f = s_.entries[static_cast<std::size_t>(entry)];
        if (!f.appealKnown) {
            f.appeal = member(stop(entry).controller.get(), attractivenessName(), entryHint(entry).appeal, 1.0f);
            f.appealKnown = true;
        }
        return f.appeal;
    }
    float catchment(int entry, const LineStopState& st) {
        return member(st.controller.get(), catchmentName(), entryHint(entry).catchment, 100.0f);
    }

    // Whether an entry not decided yet, whose stop record is `st` (null when it does not
    // resolve), is usable: what usable() decides for it.
    bool decideUsable(int entry, const LineStopState* st) {
        if (!st || st->item < 0 || !st->legReachable || (st->temporary & 1u)) return false;
        return nextStopEntry(state_, entry) >= 0 && lineOpen(lineOf(entry));
    }

private:
    float member(const script::Object* obj, const MemberKey& name, MemberHint& hint, float deflt) {
        const std::uint64_t before = epoch();
        const float v = numberOr(state_, obj, name, hint, deflt);
        checkNetwork(before);
        return v;
    }
    // After a call that may run script code, begun in epoch `before`.
    void checkNetwork(std::uint64_t before) const {
        if (epoch() != before && (state_.lineStops.size() != entryCount_ || state_.lines.size() != lineCount_))
            throw RouteNetworkChanged{};
    }
    RouteEntryHints& entryHint(int entry) { return s_.entryHints[static_cast<std::size_t>(entry)]; }
    RouteLineHints& lineHint(int l) { return s_.lineHints[static_cast<std::size_t>(l)]; }

    bool lineOpen(int l) {
        RouteLineFacts& f = s_.lines[static_cast<std::size_t>(l)];
        if (f.open < 0) {
            const LineState& ln = line(l);
            const std::uint64_t before = epoch();
            f.open = ln.object && !ln.vehicles.empty() && state_.vm && lineActive(*state_.vm, ln, lineHint(l).active) ? 1 : 0;
            checkNetwork(before);
        }
        return f.open == 1;
    }

    bool decideUsable(int entry) { return decideUsable(entry, entryStop(state_, entry)); }

    SimState& state_;
    RouteScratch& s_;
    float priceWeight_;
    std::size_t entryCount_, lineCount_;  // as the search began
};

float cellDistance(std::int64_t ax, std::int64_t ay, std::int64_t bx, std::int64_t by) {
    const auto dx = static_cast<float>(ax - bx), dy = static_cast<float>(ay - by);
    return std::sqrt(dx * dx + dy * dy);
}

// The first pass of relaxTransfers over transfers [from, to) of a list: writes the transfers
// that need work to `batch`, each with the draws before it in the walk, adds the draws of all to
// `draws` and returns how many it wrote. Kept out of line: the loop is the search's hottest, and
// on its own it keeps what it reads in registers.
[[gnu::noinline]] std::size_t gatherTransfers(SimState& state, const std::uint64_t* transfers, std::size_t from, std::size_t to,
                                              std::uint64_t entryCount, const RouteEntry* entries, const RouteLineFacts* lineFacts,
                                              std::uint64_t listEpoch, std::uint32_t mask, RouteTransfer* batch, std::uint32_t& draws) {
    std::size_t count = 0;
    std::uint32_t n = draws;
    for (std::size_t t = from; t < to; ++t) {
        // The entries of a list lie all over the array: the one some transfers on is fetched
        // while this one is looked at (past the list's end, nothing is fetched).
        if (t + 8 < to && transfers[t + 8] < entryCount) __builtin_prefetch(&entries[static_cast<std::size_t>(transfers[t + 8])]);
        const std::uint64_t j64 = transfers[t];
        if (j64 >= entryCount) continue;
        const RouteEntry& e = entries[static_cast<std::size_t>(j64)];
        const bool reached = e.relaxReady == listEpoch;
        if (!reached && !entryStop(state, static_cast<int>(j64))) continue;
        // Passed over: an entry reached before, settled or found unusable, whose fare is paid
        // or known (an unknown fare is read from its line's member, settled or not): the second
        // pass would draw for it and do nothing else. Written always and kept unless passed
        // over, without a branch on which.
        const bool fareKnown = reached && ((mask & e.bit) != 0 || lineFacts[static_cast<std::size_t>(e.line)].priceKnown);
        batch[count] = {static_cast<std::uint32_t>(t), n};
        count += static_cast<std::size_t>(!(reached & ((e.done != 0) | (e.usable == 0)) & fareKnown));
        n += 2;
    }
    draws = n;
    return count;
}

// Prices the transfers of settled entry `top`, whose next stop's centre is (ncx, ncy), and
// pushes each that lowers an entry's cost: the work, the pushes and the draws of one walk over
// the list in its order, where every transfer to an entry that resolves draws the change and
// ride factors, whether or not the entry is settled. The walk is taken in two passes. The
// first gathers the transfers that need work, passing over those to settled or unusable entries
// reached before whose fare is known (which draw and do nothing else) and counting the draws
// before each (gatherTransfers); the second prices them, each with its draws worked out from
// the seed by RndSkip, so that neither the settled entries nor the generator hold it up. The
// seed goes back to the state before anything that may read it (a member read may run script
// code) and at the end; after script code has run the list is looked up again and gathered anew
// from the next transfer on.
template <typename Push>
void relaxTransfers(SimState& state, RouteSearch& search, RouteScratch& s, int entryCount, const RouteQueueItem top,
                    std::int64_t ncx, std::int64_t ncy, float k, const Push& push) {
    RouteEntry* const entries = s.entries.data();
    const RouteLineFacts* const lineFacts = s.lines.data();
    const std::uint64_t* transfers = search.stop(top.entry).transfers.data();
    std::uint64_t listEpoch = search.epoch();
    std::size_t transferCount = search.stop(top.entry).transfers.size();
    RouteTransfer* batch = nullptr;
    const RndSkip* skips = nullptr;
    const auto fit = [&] {
        if (s.batch.size() < transferCount) s.batch.resize(transferCount);
        while (s.skips.size() <= 2 * transferCount) s.skips.push_back(s.skips.empty() ? RndSkip{} : s.skips.back().then());
        batch = s.batch.data();
        skips = s.skips.data();
    };
    fit();
    // The state's seed stood at `base` after the first `baseDraws` draws of the walk.
    std::uint32_t base = state.seed;
    std::uint32_t baseDraws = 0;
    std::uint32_t draws = 0;  // the draws of the transfers gathered so far
    std::size_t from = 0;
    while (from < transferCount) {
        const std::size_t count = gatherTransfers(state, transfers, from, transferCount, static_cast<std::uint64_t>(entryCount),
                                                  entries, lineFacts, listEpoch, top.mask(), batch, draws);
        from = transferCount;
        for (std::size_t c = 0; c < count; ++c) {
            const std::size_t t = batch[c].at;
            const std::uint32_t before = batch[c].drawsBefore - baseDraws;
            const int j = static_cast<int>(transfers[t]);
            RouteEntry& f = entries[static_cast<std::size_t>(j)];
            bool called = false;  // whether anything that may run script code was called
            if (f.relaxReady == listEpoch) {
                // An entry reached before in this epoch: the steps of the first reach below in
                // the same order, with what they read of the state taken from the facts noted then.
                const int changeDraw = rndOf(skips[before + 1].apply(base));
                std::uint32_t seed = skips[before + 2].apply(base);
                const int rideDraw = rndOf(seed);
                float money = 0.0f;
                if (!(top.mask() & f.bit)) {
                    const RouteLineFacts& lf = lineFacts[static_cast<std::size_t>(f.line)];
                    if (lf.priceKnown) {
                        money = lf.price;
                    } else {
                        state.seed = seed;
                        money = search.price(f.line);
                        seed = state.seed;
                        called = true;
                    }
                }
                const float change = 2.0f + (static_cast<float>(changeDraw) / 32767.0f) * f.changeSpan;
                const float ride = 1.0f + (static_cast<float>(rideDraw) / 32767.0f) * f.rideSpan;
                // A settled entry (reached since it was gathered) is passed over and a usable one
                // with its centre known is priced, both without a call; the cost is worked out
                // for either (a settled entry may hold any centre), so that the one branch on
                // the two, seldom taken, is the push.
                const bool settledOrReady = (f.done != 0) | ((f.usable > 0) & f.centreKnown);
                if (settledOrReady && (!called || search.epoch() == listEpoch)) {
                    const float cost = 6 * change + k * cellDistance(f.cx, f.cy, ncx, ncy) + top.cost + ride * f.legCost + money;
                    if ((f.done == 0) & (cost < f.best)) push(j, cost, top.mask() | f.bit, top.entry);
                } else if (!f.done) {
                    state.seed = seed;
                    if (f.usable > 0 || (f.usable < 0 && search.usable(j))) {
                        const RouteEntry& cj = search.centre(j);
                        const float legCost = search.epoch() == listEpoch ? f.legCost : search.stop(j).legCost;
                        const float cost = 6 * change + k * cellDistance(cj.cx, cj.cy, ncx, ncy) + top.cost + ride * legCost + money;
                        if (cost < f.best) push(j, cost, top.mask() | f.bit, top.entry);
                    }
                    seed = state.seed;
                    called = true;
                }
                if (called) base = seed;
            } else {
                // The first reach of the entry in this epoch.
                state.seed = skips[before].apply(base);
                const int jl = search.lineOf(j);
                const float changeHi = 3 - 0.8f * search.stopAppeal(j);
                const float change = rndFloat(state, 2, changeHi);
                const float rideHi = 2 - 0.8f * search.appeal(jl);
                const float ride = rndFloat(state, 1, rideHi);
                const std::uint32_t bit = lineTypeBit(state.lines[static_cast<std::size_t>(jl)].type);
                f.changeSpan = changeHi - 2;
                f.rideSpan = rideHi - 1;
                f.legCost = search.stop(j).legCost;
                f.bit = bit;
                f.line = jl;
                f.relaxReady = search.epoch();
                const float money = (top.mask() & bit) ? 0.0f : search.price(jl);
                if (!f.done && search.usable(j)) {
                    const RouteEntry& cj = search.centre(j);
                    const float cost = 6 * change + k * cellDistance(cj.cx, cj.cy, ncx, ncy) + top.cost + ride * search.stop(j).legCost + money;
                    if (cost < f.best) push(j, cost, top.mask() | bit, top.entry);
                }
                base = state.seed;
                called = true;
            }
            if (!called) continue;
            baseDraws = batch[c].drawsBefore + 2;
            if (search.epoch() != listEpoch) {
                // The list may have been built anew, longer or shorter.
                transfers = search.stop(top.entry).transfers.data();
                transferCount = search.stop(top.entry).transfers.size();
                fit();
                listEpoch = search.epoch();
                from = t + 1;
                draws = baseDraws;
                break;
            }
        }
    }
    state.seed = skips[draws - baseDraws].apply(base);
}

// planTransitRoute, which ends it without a route when the lines change under it.
bool searchTransitRoute(SimState& state, int start, int target, Citizen& rider, float& price, float speed, float priceWeight) {
    if (state.lineStops.empty()) return false;
    const ItemInfo a = itemInfo(state, start), b = itemInfo(state, target);
    const std::int64_t ax = std::int64_t{a.x} + (a.width >> 1), ay = std::int64_t{a.y} + (a.length >> 1);
    const std::int64_t bx = std::int64_t{b.x} + (b.width >> 1), by = std::int64_t{b.y} + (b.length >> 1);
    RouteScratch& s = routeScratch;
    s.reset(state.lineStops.size(), state.lines.size());
    RouteSearch search(state, s, priceWeight);
    // The scratch arrays keep their size through the search (only the heap grows).
    RouteEntry* const entries = s.entries.data();
    const float cell = state.graph.cellSize;
    const float k = cell / speed;  // walking seconds per cell
    auto push = [&](int entry, float cost, std::uint32_t mask, int from) {
        RouteEntry& e = entries[static_cast<std::size_t>(entry)];
        e.best = cost;
        e.from = from;
        routeQueuePush(s.heap, {cost, mask, entry});
    };

    const int entryCount = static_cast<int>(state.lineStops.size());
    // The one walk over all entries clears each (until it is through, the search reads only the
    // facts of the entry it stands at) and takes the steps of usable(i), centre(i) and the
    // catchment's read, with the stop record looked up once, and again only after script code
    // has run (the lists may have changed).
    for (int i = 0; i < entryCount; ++i) {
        RouteEntry& c = entries[static_cast<std::size_t>(i)];
        clearEntry(c);
        const std::uint64_t epoch = search.epoch();
        const LineStopState* st = entryStop(state, i);
        c.usable = search.decideUsable(i, st) ? 1 : 0;
        if (!c.usable) continue;
        if (search.epoch() != epoch) st = &search.stop(i);
        search.noteCentre(c, *st);
        if (search.epoch() != epoch) st = &search.stop(i);
        const std::int64_t dx = c.cx - ax, dy = c.cy - ay;
        const double d2 = static_cast<double>(dx * dx + dy * dy);
        const double reach = search.catchment(i, *st);
        if (double{cell} * double{cell} * d2 > reach * reach) continue;
        const int l = search.lineOf(i);
        const float wait = rndFloat(state, 0, 1 - 0.8f * search.stopAppeal(i));
        const float ride = rndFloat(state, 1, 2 - 0.8f * search.appeal(l));
        const float cost = k * std::sqrt(static_cast<float>(d2)) + 6 * wait + ride * search.stop(i).legCost + search.price(l);
        if (cost < entries[static_cast<std::size_t>(i)].best) push(i, cost, lineTypeBit(state.lines[static_cast<std::size_t>(l)].type), -1);
    }

    bool found = false;
    float finalCost = 0;
    int finalEntry = -1;
    while (!s.heap.empty()) {
        const RouteQueueItem top = routeQueuePop(s.heap);
        RouteEntry& settled = entries[static_cast<std::size_t>(top.entry)];
        if (settled.done || top.cost > settled.best + 0.0001f) continue;
        if (found && finalCost <= top.cost) break;
        settled.done = 1;
        const int n = nextStopEntry(state, top.entry);
        const RouteEntry& cn = search.centre(n);
        const std::int64_t ncx = cn.cx, ncy = cn.cy;
        if (std::llabs(ncx - bx) <= kGetOffReach && std::llabs(ncy - by) <= kGetOffReach) {
            const float total = top.cost + k * cellDistance(ncx, ncy, bx, by);
            if (!found || total < finalCost) {
                found = true;
                finalCost = total;
                finalEntry = top.entry;
            }
        }
        const float onward = rndFloat(state, 1, 2 - 0.8f * search.appeal(search.lineOf(top.entry)));
        const float rideOn = onward * search.stop(n).legCost + top.cost + 5;
        const RouteEntry& onwardEntry = entries[static_cast<std::size_t>(n)];
        if (!onwardEntry.done && search.usable(n) && rideOn < onwardEntry.best) push(n, rideOn, top.mask(), top.entry);
        relaxTransfers(state, search, s, entryCount, top, ncx, ncy, k, push);
    }
    if (!found) return false;

    std::size_t hops = 0;
    for (int e = finalEntry; e >= 0; e = entries[static_cast<std::size_t>(e)].from) ++hops;
    s.route.assign(hops, 0);  // filled from the end
    for (int e = finalEntry; e >= 0; e = entries[static_cast<std::size_t>(e)].from) s.route[--hops] = e;
    float fares = 0;
    std::uint32_t typesPaid = 0;
    for (const std::int32_t e : s.route) {
        const int l = search.lineOf(e);
        const std::uint32_t bit = lineTypeBit(state.lines[static_cast<std::size_t>(l)].type);
        if (typesPaid & bit) continue;
        typesPaid |= bit;
        fares += search.price(l);
    }
    // The rider takes the route only now: nothing of it is written when the search ends early.
    rider.routeValue = finalCost;
    rider.route.assign(s.route.begin(), s.route.end());
    rider.routePos = 0;
    price = fares;
    return true;
}

} // namespace

bool planTransitRoute(SimState& state, int start, int target, Citizen& rider, float& price, float speed, float priceWeight) {
    try {
        return searchTransitRoute(state, start, target, rider, price, speed, priceWeight);
    } catch (const RouteNetworkChanged&) {
        return false;
    }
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
