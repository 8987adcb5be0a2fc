#pragma once
// Waiting at stops, moods and boarding: the stops' waiting and mood counters, the stop
// controllers' "passengerCount" and "mood", and the boarding books. Every change of a citizen's
// mood or waiting goes through these calls, so the counters move in pairs with the mood bits.
#include "engine/sim/state.h"

namespace vesk::engine::sim {

void startWaiting(SimState& state, int citizen, int entry);
// No effect when the citizen does not wait.
void stopWaiting(SimState& state, int citizen);
// "passengerCount" of the controller becomes max(0, its value + delta); nothing for null.
void addStopPassengers(script::VM& vm, script::Object* controller, int delta);
// Brings the stop controller's "mood" up to date, summing every line's record of that controller;
// fires "onMoodChange" with the new mood when it changed.
void updateStopMood(SimState& state, int entry);
void setCitizenMood(SimState& state, int citizen, int mood);

struct BoardingContext {
    SimState& state;
    int citizen;
    int vehicle;
    LineStopState& stop;
    LineState& line;
};
// The waiting citizen boards vehicle record v.
void boardVehicle(BoardingContext& c, VehicleState& v);

} // namespace vesk::engine::sim
