// Daily trip plans: jobs, the trips of a day, their destinations, the household car and the
// character model. The draws and their order are part of the behaviour: a run repeats for a seed.
#include "core/text.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/objects/model_obj.h"
#include "engine/sim/citizens/population.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace vesk::engine::sim {

using script::Value;

namespace {

// Draws a citizen's trips for a day and finds the places for them. planDay packs an ordered list
// of trip kinds into the plan word; takeWorkplace and pickDestination sample their lists, reject
// unsuitable candidates and give up after kPlanTries; the two entry pickers choose from the model
// pools. The place filters that draw nothing run before the distance test, which draws once, so
// moving a test shifts the random sequence that follows. Tuning values are read from script
// members of the citizens object, with a fallback when one is missing.
constexpr int kPlanTries = 32;

// An element of a list of n entries: two draws, the first giving the low 12 bits.
std::size_t drawListIndex(SimState& state, std::size_t n) {
    // The draws are separate statements because their order decides the index. With r1 = 5 and r2
    // = 1 the number is 5 | 4096 = 4101, which picks element 1 of 100. n must not be 0, so callers
    // leave on an empty list first.
    const auto r1 = static_cast<std::uint32_t>(rnd(state));
    const auto r2 = static_cast<std::uint32_t>(rnd(state));
    return static_cast<std::size_t>(((r1 & 4095u) | (r2 << 12)) % n);
}

// A member of the citizens object; none without the object or the VM.
std::optional<Value> citizensMember(SimState& state, std::u16string_view name) {
    if (!state.citizensObject || !state.vm) return std::nullopt;
    return numberMember(*state.vm, state.citizensObject.get(), name);
}

// Element `index` of an array member of the citizens object that holds a number.
std::optional<Value> citizensArrayNumber(SimState& state, const char16_t* name, std::int64_t index) {
    if (!state.citizensObject || !state.vm) return std::nullopt;
    const std::optional<Value> array = quietMember(*state.vm, state.citizensObject.get(), name);
    return array ? numberElement(*state.vm, *array, index) : std::nullopt;
}

// Element k of the class's four "<reason>" shares, truncated, when set.
std::optional<std::int32_t> reasonShare(SimState& state, int cls, int k) {
    // The array is flat with four numbers per class: share 1 of class 2 is element 9.
    const std::optional<Value> v = citizensArrayNumber(state, u"<reason>", 4 * std::int64_t{cls} + k);
    if (!v) return std::nullopt;
    return v->toInt();
}

// Held in 64 bits so that a corner plus half a size, and the squares built from the differences,
// do not overflow an int.
struct CentreCell {
    std::int64_t x = 0, y = 0;
};

// Halves round down: a place at x 10 has its centre at 12 with width 4 and at 11 with width 3.
CentreCell centreCell(const ItemInfo& info) { return {std::int64_t{info.x} + (info.width >> 1), std::int64_t{info.y} + (info.length >> 1)}; }

// Near places are taken almost always, one about 362 cells away half the time; one draw.
bool acceptDistance(SimState& state, CentreCell from, CentreCell to) {
    const std::int64_t dx = to.x - from.x, dy = to.y - from.y;
    // The added constant keeps the divisor above zero and makes distance 0 certain, as 536870912 /
    // 131072 = 4096 exceeds the largest draw, 4095. At 362 cells the sum is 262116 and the quota
    // 2048, so 2049 of the 4096 draws pass.
    const std::uint64_t s = static_cast<std::uint64_t>(dx * dx + dy * dy) + 131072u;
    const std::uint64_t quota = s > 536870912u ? 0 : 536870912u / s;
    const auto r = static_cast<std::uint64_t>(rnd(state) & 4095);
    // A quota of 0 still accepts a draw of 0, so a very distant place keeps a chance of 1 in 4096.
    return quota >= r;
}

// Looks up the corner cell of the place, not its centre. A place off the map or past the array
// counts as cluster 0, so two such places compare as equal.
std::uint8_t clusterAt(const std::vector<std::uint8_t>& clusters, const ItemInfo& info, std::int64_t mapWidth) {
    if (info.x < 0 || info.y < 0) return 0;
    const std::int64_t cell = std::int64_t{info.y} * mapWidth + info.x;
    return static_cast<std::uint64_t>(cell) < clusters.size() ? clusters[static_cast<std::size_t>(cell)] : 0;
}

// The candidate lies in the home's cluster, or no cluster map is installed. No draw.
bool sameCluster(const SimState& state, const ItemInfo& home, const ItemInfo& candidate) {
    const auto* citizens = dynamic_cast<const CitizensObj*>(state.citizensObject.get());
    if (!citizens || citizens->clusters.empty()) return true;
    const std::int64_t width = state.grid && state.grid->data ? state.grid->data->width : 0;
    return clusterAt(citizens->clusters, home, width) == clusterAt(citizens->clusters, candidate, width);
}

// A kind 3..5 destination whose template opens it on some days of a period only.
bool closedToday(SimState& state, const ItemInfo& place) {
    if (!place.templateObject || !state.vm) return false;
    const std::optional<Value> days = numberMember(*state.vm, place.templateObject, u"<openDays>");
    if (!days) return false;
    // The number packs two fields: the low 16 bits are the period, the high 16 bits the open days
    // in it. 0x00050007 is open on days 0 to 4 of every 7.
    const auto v = static_cast<std::uint32_t>(days->toInt());
    const std::uint32_t period = v & 0xFFFFu;
    if (v == 0 || period == 0) return false;
    // The corner is added to the date so that places sharing a template need not close on the same
    // day. With 5 open days in 7, date 10 at (1, 2) gives day 13, and 13 % 7 = 6 is closed.
    const std::uint32_t day = simDate(state) + static_cast<std::uint32_t>(place.x) + static_cast<std::uint32_t>(place.y);
    return day % period >= (v >> 16);
}

// A set bit keeps the class out: a mask of 4 bars class 2. A template that is not an ObjectObj
// bars nobody.
bool visitorsBarred(const ItemInfo& place, int cls) {
    const auto* templ = dynamic_cast<const ObjectObj*>(place.templateObject);
    return templ && ((templ->visitorMask >> cls) & 1u);
}

// Without the script member all bits are set, which admits pool entries with at least one mask
// bit; an entry with mask 0 fits in no case.
std::uint32_t modelMask(SimState& state) {
    const std::optional<Value> v = citizensMember(state, u"modelMask");
    return v ? static_cast<std::uint32_t>(v->toInt()) : 0xFFFFFFFFu;
}

// The pointer leads into state.citizens, so it must not be kept across anything that resizes that
// container.
Citizen* tripCitizen(SimState& state, int citizen) {
    if (citizen < 0 || static_cast<std::size_t>(citizen) >= state.citizens.size()) return nullptr;
    return &state.citizens[static_cast<std::size_t>(citizen)];
}

} // namespace

// Claims a job: the returned item leaves the class's freeJobs, so one list entry is given out
// once. The citizen's own workplace field is not written here. A result of -1 can also mean that
// 32 candidates were rejected, not that no job fits.
int takeWorkplace(SimState& state, int citizen) {
    const Citizen* c = tripCitizen(state, citizen);
    if (!c) return -1;
    const int cls = citizenClass(c->flags);
    // Only a share explicitly set to 0 ends the search here, before a number is drawn; an unset
    // share does not.
    if (const std::optional<std::int32_t> share = reasonShare(state, cls, 0); share && *share == 0) return -1;
    std::vector<std::int32_t>& jobs = state.freeJobs[static_cast<std::size_t>(cls)];
    if (jobs.empty() || c->home < 0) return -1;
    const ItemInfo home = itemInfo(state, c->home);
    for (int attempt = 0; attempt < kPlanTries; ++attempt) {
        const std::size_t at = drawListIndex(state, jobs.size());
        const std::int32_t candidate = jobs[at];
        const ItemInfo place = itemInfo(state, candidate);
        if (!sameCluster(state, home, place)) continue;
        if (!acceptDistance(state, centreCell(home), centreCell(place))) continue;
        // The last entry fills the gap, so removal costs O(1) but reorders the list, and later
        // draws index the new order.
        jobs[at] = jobs.back();
        jobs.pop_back();
        return candidate;
    }
    return -1;
}

// Makes three passes of one reason each and drops repeats, leaving one to three distinct reasons,
// plus a visit and a second work trip when the job asks for them. Kind 2 is work, 3 an errand, 4
// leisure and 5 the remainder.
void planDay(SimState& state, int citizen) {
    Citizen* c = tripCitizen(state, citizen);
    if (!c) return;
    const int cls = citizenClass(c->flags);
    const std::int64_t work = reasonShare(state, cls, 0).value_or(55);
    const std::int64_t errand = reasonShare(state, cls, 1).value_or(20);
    const std::int64_t leisure = reasonShare(state, cls, 2).value_or(35);
    const bool employed = c->workplace >= 0;
    std::vector<std::uint32_t> kinds;  // at most five: work, a visit, work again, then two reasons
    for (int pass = 0; pass < 3; ++pass) {
        std::int64_t h;
        // An employed citizen draws over 0..99, others only past the work share: with 55, h lies
        // in 55..99 and work cannot come out. A share above 99 leaves no positive range to divide
        // by, so nothing is drawn.
        if (employed) h = rnd(state) % 100;
        else if (work <= 99) h = work + rnd(state) % (100 - work);
        else h = 99;
        // The shares act as running bounds. With 55, 20 and 35, h = 54 is work, 60 an errand
        // (below 75) and 80 leisure (below 110). Kind 5 needs shares that sum to less than 100.
        const std::uint32_t kind = h < work ? 2 : h < work + errand ? 3 : h < work + errand + leisure ? 4 : 5;
        // A repeat is dropped without a new try, though its draw is spent.
        if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) continue;
        kinds.push_back(kind);
        if (kind != 2 || !employed || !state.vm) continue;
        const ItemInfo job = itemInfo(state, c->workplace);
        if (!job.templateObject) continue;
        const std::u16string member = u"<workVisit" + utf8ToUtf16(std::to_string(cls)) + u">";
        const std::optional<Value> visit = numberMember(*state.vm, job.templateObject, member);
        if (!visit) continue;
        const std::int32_t v = visit->toInt();
        // The range is tested before the draw below, so a job without a valid visit uses no random
        // number. It also keeps the kind within its 6-bit field of the plan.
        if (v < 6 || v > 12) continue;
        // Drawn before the chance is read, so the number is spent even when the array has no such
        // element.
        const float x = rndFloat(state, 0, 1);
        const std::optional<Value> chance = citizensArrayNumber(state, u"<utilProb>", v);
        if (chance && x < chance->toFloat()) {
            kinds.push_back(static_cast<std::uint32_t>(v));
            // The return to work is added past the duplicate check, because 2 is already in the
            // list.
            kinds.push_back(2);
        }
    }
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < kinds.size(); ++i) word |= kinds[i] << (6 * i);
    // Six bits per trip, the first lowest, closed by a single 1 bit as end mark. Kinds 2 and 4
    // give 2 | 4 << 6 = 258, and with the mark at bit 12 the plan is 4354. Five kinds put the mark
    // at bit 30, so the word still fits.
    c->plan = word | 1u << (6 * kinds.size());
}

// Samples like takeWorkplace but leaves the list alone, so several citizens can get the same
// place.
int pickDestination(SimState& state, int citizen, int kind) {
    const Citizen* c = tripCitizen(state, citizen);
    if (!c || kind < 0 || kind >= kTripKinds) return -1;
    const std::vector<std::int32_t>& places = state.destinations[static_cast<std::size_t>(kind)];
    if (places.empty() || c->home < 0) return -1;
    const int cls = citizenClass(c->flags);
    const ItemInfo home = itemInfo(state, c->home);
    for (int attempt = 0; attempt < kPlanTries; ++attempt) {
        const std::int32_t candidate = places[drawListIndex(state, places.size())];
        const ItemInfo place = itemInfo(state, candidate);
        // Rejecting here skips the distance draw, but the try and its two index draws are used up.
        if (!sameCluster(state, home, place) || visitorsBarred(place, cls)) continue;
        if (kind >= 3 && kind <= 5 && closedToday(state, place)) continue;
        if (!acceptDistance(state, centreCell(home), centreCell(place))) continue;
        return candidate;
    }
    return -1;
}

std::uint32_t simDate(SimState& state) {
    if (!state.citizensObject || !state.vm) return 0;
    const std::optional<Value> clock = quietMember(*state.vm, state.citizensObject.get(), u"clock");
    if (!clock) return 0;
    Value resolved;
    try {
        // Resolving can raise a script error; it becomes date 0 so that planning goes on.
        resolved = state.vm->resolve(*clock);
    } catch (const script::ScriptError&) {
        return 0;
    }
    if (!resolved.is(script::Tag::Object) || !resolved.objectPtr()) return 0;
    script::Object* clockObj = resolved.objectPtr();
    // A plain numeric member wins; the native getter below is asked only when this finds none.
    std::optional<Value> date = numberMember(*state.vm, clockObj, u"date");
    // A clock object keeps its date natively: read it through the field as a script does.
    if (const script::FieldInfo* field = clockObj->cls->findField(u"date"); !date && field && field->get) {
        try {
            const Value v = state.vm->resolve(field->get(*state.vm, clockObj));
            if (v.is(script::Tag::Int) || v.is(script::Tag::Float) || v.is(script::Tag::Bool)) date = v;
        } catch (const script::ScriptError&) {
            return 0;
        }
    }
    return date ? static_cast<std::uint32_t>(date->toInt()) : 0;
}

float itemDistance(const SimState& state, int a, int b) {
    const CentreCell ca = centreCell(itemInfo(state, a)), cb = centreCell(itemInfo(state, b));
    const auto dx = static_cast<float>(cb.x - ca.x), dy = static_cast<float>(cb.y - ca.y);
    return std::sqrt(dx * dx + dy * dy);
}

int itemLaneNode(SimState& state, int item, std::uint32_t mask) {
    if (item < 0) return -1;
    std::vector<int> own;
    if (static_cast<std::size_t>(item) < state.graph.itemNodes.size())
        for (const int n : state.graph.itemNodes[static_cast<std::size_t>(item)])
            if (n >= 0 && static_cast<std::size_t>(n) < state.graph.nodes.size() && (nodeAt(state, n).flags & mask) == mask)
                own.push_back(n);
    // One draw is spent even for a single match. Without a match no draw is made and the nearest
    // node is taken, which may belong to another item.
    if (!own.empty()) return own[static_cast<std::size_t>(rnd(state)) % own.size()];
    if (!state.vm || !state.grid) return -1;
    return state.graph.nearest(itemCentre(*state.vm, state.grid, item, nullptr, nullptr), mask);
}

int pickCarEntry(SimState& state, int cls) {
    refreshModelPools(state);
    const float x = rndFloat(state, 0, 1);
    const std::optional<Value> carMultiplier = citizensMember(state, u"carMultiplier");
    const float multiplier = carMultiplier ? carMultiplier->toFloat() : 1.0f;
    // Density is capped at 1 before the multiplier applies: density 0.5 with multiplier 1.2 gives
    // 0.6, and a draw above that means no car. The draw comes before the class check, so an
    // invalid class spends it too.
    if (x > std::min(trafficDensity(state), 1.0f) * multiplier) return -1;
    if (cls < 0 || cls >= kCitizenClasses) return -1;
    const std::vector<CarPoolEntry>& pool = state.carPools[static_cast<std::size_t>(cls)];
    const std::uint32_t mask = modelMask(state);
    std::int64_t sum = 0;
    for (const CarPoolEntry& e : pool)
        if (e.mask & mask) sum += e.weight;
    if (pool.empty() || sum <= 0) return -1;
    // A weighted pick: g walks down the eligible weights. With weights 3, 1, 2 and g = 3, the
    // first entry leaves g = 0, which is below 1, so the second is taken.
    std::int64_t g = rnd(state) % sum;
    for (std::size_t i = 0; i < pool.size(); ++i) {
        if (!(pool[i].mask & mask)) continue;
        // An entry without models still takes part with its weight and then yields -1.
        if (g < pool[i].weight) return pool[i].models.empty() ? -1 : static_cast<int>(i);
        g -= pool[i].weight;
    }
    return -1;
}

// Counts the fitting entries, draws one of them with equal chance and walks to it; both passes
// must use the same test. A negative tag accepts every tag, and no number is drawn when nothing
// fits.
int pickCharacterEntry(SimState& state, int cls, int tag) {
    refreshModelPools(state);
    if (cls < 0 || cls >= kCitizenClasses) return -1;
    const std::vector<CharacterPoolEntry>& pool = state.charPools[static_cast<std::size_t>(cls)];
    const std::uint32_t mask = modelMask(state);
    auto fits = [&](const CharacterPoolEntry& e) { return (e.mask & mask) != 0 && (tag < 0 || e.tag == tag); };
    const auto count = static_cast<int>(std::count_if(pool.begin(), pool.end(), fits));
    if (count == 0) return -1;
    int k = rnd(state) % count;
    // k drops only on entries that fit, since && skips the decrement otherwise: k = 1 passes the
    // first fit and returns the second.
    for (std::size_t i = 0; i < pool.size(); ++i)
        if (fits(pool[i]) && k-- == 0) return static_cast<int>(i);
    return -1;
}

} // namespace vesk::engine::sim
