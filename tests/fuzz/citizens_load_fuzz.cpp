// The citizen loader on arbitrary map bytes: a small state with one walker model, two cars (one
// parked), a two-stop line with one vehicle, and no grid. Whatever the bytes, the load ends
// without reading out of bounds, and the rows it makes are bounded by the bytes: a walker costs
// at least its record, a path step at least half a byte (eight steps a code at most), a citizen
// its record, and every link it keeps resolves.
#include "core/bytes.h"
#include "core/vfs.h"
#include "engine/sim/citizens/sections.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/state.h"
#include "script/object.h"
#include "script/vm.h"

#include <cstddef>
#include <cstdint>

using namespace vesk::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vesk::Bytes file(data, data + size);
    const sim::SavedPedestrians people = sim::readSavedPedestrians(file);
    const sim::SavedCitizens citizens = sim::readSavedCitizens(file);
    if (people.walkers.size() + citizens.citizens.size() > size / 8 + 1) __builtin_trap();
    std::size_t codes = 0, routes = 0;
    for (const sim::SavedWalker& w : people.walkers) codes += w.codes.size();
    for (const sim::SavedCitizen& c : citizens.citizens)
        for (const auto& r : c.routes) routes += r.entries.size();
    if (codes > 2 * size || routes > size / 4) __builtin_trap();

    vesk::Vfs vfs;
    vesk::script::VM vm(vfs);
    vm.printSink = [](const std::string&) {};
    vm.errorSink = [](const std::string&) {};
    SimState state;
    state.vm = &vm;
    state.citizensObject = vm.newObject(nullptr, nullptr);
    sim::UnitModel walker;
    walker.speed = 1;
    state.models.push_back(walker);
    state.modelByName["walker"] = 0;
    state.movers.resize(2);
    for (sim::Mover& m : state.movers) m.state = sim::MoverState::Active;
    state.movers[1].parked = 1;
    sim::LineState line;
    line.stops.resize(2);
    line.vehicles = {0};
    state.lines.push_back(std::move(line));
    state.lineStops = {0, std::uint64_t{1} << 32};
    state.vehicles.resize(1);
    state.vehicles[0].line = 0;
    sim::loadCitizens(vm, nullptr, state, file, {0, 1, -1});

    std::size_t steps = 0;
    for (const sim::Walker& w : state.walkers) steps += w.path.size();
    if (steps > 8 * codes + state.walkers.size()) __builtin_trap();
    for (const sim::Citizen& c : state.citizens) {
        if (c.walker >= 0 && (static_cast<std::size_t>(c.walker) >= state.walkers.size() || !state.walkers[c.walker].active)) __builtin_trap();
        if (c.waitStop >= 2 || c.vehicle >= 1 || c.mover >= 2 || c.charEntry < -1 || c.carEntry < -1) __builtin_trap();
        for (const std::int32_t e : c.route)
            if (e < 0 || e >= 2) __builtin_trap();
    }
    for (const sim::LineStopState& s : state.lines[0].stops)
        if (s.waiting[0] < 0 || s.waiting[1] < 0 || s.waiting[2] < 0 || s.waiting[3] < 0) __builtin_trap();
    return 0;
}
