// The books of waiting at stops, moods and boarding.
#include "engine/sim/citizens/stop_waiting.h"

#include "engine/objects/members.h"
#include "engine/sim/citizens/controllers.h"
#include "engine/sim/citizens/population.h"
#include "script/vm.h"

#include <algorithm>

namespace vesk::engine::sim {

using script::Value;

namespace {

// Null for a row out of range. The pointer is good only until the citizen list changes, so callers
// fetch it again after events.
Citizen* citizenRow(SimState& state, int row) {
    return row >= 0 && static_cast<std::size_t>(row) < state.citizens.size() ? &state.citizens[static_cast<std::size_t>(row)]
                                                                              : nullptr;
}

// Lowers or raises the stop's counter of `mood` (nothing for mood 0); never below 0.
void countMood(LineStopState& stop, int mood, int delta) {
    if (mood < 1 || mood > 3) return;
    // Slot 0 holds the total of all waiting, so the range check above also protects it from being
    // counted as a mood.
    std::int32_t& n = stop.waiting[static_cast<std::size_t>(mood)];
    n = std::max(n + delta, 0);
}

} // namespace

// Keeps the script-visible passengerCount in step with waiting[0]; it is never written below 0.
void addStopPassengers(script::VM& vm, script::Object* controller, int delta) {
    if (!controller) return;
    const int now = fieldInt(vm, controller, u"passengerCount", 0);
    putMember(vm, controller, u"passengerCount", Value::integer(std::max(0, now + delta)));
}

// Books a citizen in at a stop, or changes nothing if either is not found. Expects a citizen who
// is not waiting: waitStop is overwritten without counting down a previous stop.
void startWaiting(SimState& state, int citizen, int entry) {
    Citizen* c = citizenRow(state, citizen);
    LineStopState* stop = entryStop(state, entry);
    if (!c || !stop) return;
    c->waitStop = entry;
    stop->waiting[0] += 1;
    if (state.vm) addStopPassengers(*state.vm, stop->controller.get(), 1);
    countMood(*stop, citizenMood(c->flags), 1);
}

void stopWaiting(SimState& state, int citizen) {
    Citizen* c = citizenRow(state, citizen);
    if (!c || c->waitStop == -1) return;
    const int entry = c->waitStop;
    // Cleared before the counters change and the event fires, so a repeated call for this citizen
    // returns early and does not count down twice.
    c->waitStop = -1;
    if (LineStopState* stop = entryStop(state, entry)) {
        countMood(*stop, citizenMood(c->flags), -1);
        stop->waiting[0] = std::max(stop->waiting[0] - 1, 0);
        if (state.vm) addStopPassengers(*state.vm, stop->controller.get(), -1);
    }
    updateStopMood(state, entry);
}

// Sets the stop's mood from its waiting citizens and tells the script when it changes.
void updateStopMood(SimState& state, int entry) {
    const LineStopState* stop = entryStop(state, entry);
    if (!stop || !stop->controller || !state.vm) return;
    // Held: the handler may change the lines.
    const script::Ref<script::Object> controller = stop->controller;
    // Summed over all lines, since stops of several lines can share one controller and so one
    // mood. One citizen in mood 3 and four in mood 1 give s3 = 1, s1 = 4 and thus mood 1.
    std::int64_t s1 = 0, s2 = 0, s3 = 0;
    for (const LineState& line : state.lines)
        for (const LineStopState& st : line.stops)
            if (st.controller.get() == controller.get()) {
                s1 += st.waiting[1];
                s2 += st.waiting[2];
                s3 += st.waiting[3];
            }
    // A lone citizen in mood 3 does not sour the stop.
    const int mood = s3 > 1 ? 3 : s2 > 0 ? 2 : s1 > 0 ? 1 : 0;
    script::VM& vm = *state.vm;
    if (mood == fieldInt(vm, controller.get(), u"mood", 0)) return;
    // Stored before the event, so the handler sees the new mood and a nested update with the same
    // result ends at the comparison above.
    putMember(vm, controller.get(), u"mood", Value::integer(mood));
    vm.fireEvent(controller.get(), u"onMoodChange", {Value::integer(mood)});
}

void setCitizenMood(SimState& state, int citizen, int mood) {
    Citizen* c = citizenRow(state, citizen);
    if (!c) return;
    mood = std::clamp(mood, 0, 3);
    const int old = citizenMood(c->flags);
    if (mood == old) return;
    // A waiting citizen is also counted by mood at the stop, so the count has to move along with
    // the flag; the total stays the same.
    LineStopState* stop = c->waitStop != -1 ? entryStop(state, c->waitStop) : nullptr;
    if (stop) {
        countMood(*stop, old, -1);
        countMood(*stop, mood, 1);
    }
    // Each mood has its own bit, so the old one is cleared first: mood 1 sets 0x1000000 and mood 3
    // sets 0x4000000. Mood 0 is the absence of all three.
    c->flags &= ~kCitizenMoodMask;
    if (mood != 0) c->flags |= 0x800000u << mood;
    if (c->waitStop != -1) updateStopMood(state, c->waitStop);
    // The stop's handler may have removed the citizen, so the row is looked up again before it is
    // used.
    c = citizenRow(state, citizen);
    if (c && c->walker != -1) fireCitizensEvent(state, citizen, u"onCitizenMood");
}

// Moves a citizen from the stop into the vehicle: first the walker and the vehicle, stop and line
// figures, then the waiting books, then the events.
void boardVehicle(BoardingContext& ctx, VehicleState& v) {
    SimState& state = ctx.state;
    Citizen* c = citizenRow(state, ctx.citizen);
    if (!c) return;
    const std::int32_t waited = c->waited;
    releaseWalker(state, c->walker);
    c->walker = -1;
    c->vehicle = ctx.vehicle;
    v.aboard += 1;
    ctx.stop.boardedHere += 1;
    ctx.stop.totalWaited += waited;
    // A running average in which the new wait weighs 5 percent: 40 and a wait of 100 give 38 + 5 =
    // 43.
    ctx.line.averageWaiting = ctx.line.averageWaiting * 0.95f + static_cast<float>(waited) * 0.05f;
    if (c->waitStop != -1) {
        const int entry = c->waitStop;
        if (LineStopState* stop = entryStop(state, entry)) {
            countMood(*stop, citizenMood(c->flags), -1);
            stop->waiting[0] = std::max(stop->waiting[0], 1) - 1;
            if (state.vm) addStopPassengers(*state.vm, stop->controller.get(), -1);
        }
        // Cleared before the mood event, so a handler does not find the citizen still waiting.
        c->waitStop = -1;
        updateStopMood(state, entry);
        c = citizenRow(state, ctx.citizen);
        if (!c) return;
    }
    const std::uint32_t typeBit = lineTypeBit(ctx.line.type);
    // Read before the bit is set below, so the handler learns whether the citizen had used this
    // line type before.
    const bool ridden = (c->usedTransport & typeBit) != 0;
    // Holds a reference of its own, so the object lasts through both events whatever the first
    // handler does.
    const script::Ref<script::Object> vehicleObject = v.object;
    if (script::Object* controller = citizenController(state, ctx.citizen); controller && state.vm)
        state.vm->fireEvent(vehicleObject.get(), u"onGetPassenger",
                            {Value::object(controller), Value::integer(waited), Value::boolean(ridden)});
    c = citizenRow(state, ctx.citizen);
    if (!c) return;
    c->usedTransport |= typeBit;
    c->waited = 0;
    state.boardedCount += 1;
    // Fired last, when the ride is fully booked and the wait reset.
    if (state.vm)
        fireCitizenEvent(*state.vm, state.citizens, ctx.citizen, u"onSpawnVehicle",
                         {vehicleObject ? Value::object(vehicleObject.get()) : Value::null()});
}

} // namespace vesk::engine::sim
