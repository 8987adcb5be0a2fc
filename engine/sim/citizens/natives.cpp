// The citizens' script API: the citizens object's settings, pools and counters, the citizen and
// character controllers, and the citizen side of the templates' "addWorkPlaces" and
// "addVisitPlaces". Natives store settings and read state; the simulation reads the settings.
// They raise no errors of their own: only argument conversions do, before anything is stored.
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/map/bmp_reader.h"
#include "engine/map/grid_object.h"
#include "engine/map/neighbours.h"
#include "engine/objects/model_obj.h"
#include "engine/sim/citizens/controllers.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/transport_obj.h"
#include "script/binding.h"
#include "script/heap.h"
#include "script/vm.h"

#include <algorithm>
#include <functional>
#include <string>

namespace vesk::engine::sim {

using script::Object;
using script::Tag;
using script::Value;

namespace {

// The trip counters of SimState::citizenStats in the order the natives name them.
constexpr const char16_t* kTripCounterNatives[] = {u"getWalkCount", u"getDriveCount", u"getTravelCount", u"getCanTravelCount",
                                                   u"getPriceTooHighCount"};

// A missing argument reads as undefined, so natives can convert arguments they were not given
// without testing argc first.
Value argAt(script::VM& vm, int argc, const Value* argv, int i) { return i < argc ? vm.resolve(argv[i]) : Value(); }

// Finds the simulation through the grid above the receiver. Null means there is no grid or no
// simulation; the pointer is borrowed from the grid.
SimState* citizensSim(Object* self) {
    GridObj* grid = gridAbove(self);
    return grid ? grid->simulation.get() : nullptr;
}

// Must hold before a class number from a script is used as an index into the per-class tables.
bool inClassRange(int cls) { return cls >= 0 && cls < kCitizenClasses; }

// The receiver's array variable `name`, made (replacing anything that is not an array) when needed.
script::ArrayObj* arrayVariable(Object* obj, const char16_t* name) {
    Value& v = obj->var(std::u16string(name));
    // A value of another type is replaced by an empty array, so the result is never null.
    if (!v.is(Tag::Array) || !v.arrayObj()) v = Value::newArray();
    return v.arrayObj();
}

void setArrayElement(Object* obj, const char16_t* name, std::size_t index, const Value& value) {
    script::ArrayObj* array = arrayVariable(obj, name);
    // Grows the array as needed and leaves the gap undefined: writing element 10 of an empty array
    // makes 11 elements, 0 to 9 of them undefined.
    if (array->elements.size() <= index) array->elements.resize(index + 1);
    array->elements[index] = value;
}

// Every native here that changes the character or car pools calls this, so a reader can tell by
// the number that they changed. The first change stores 1. The resets remove the pools but not
// this counter, so it never falls back to an earlier value.
void bumpPoolsVersion(script::VM& vm, Object* obj) {
    const Value* held = obj->findVar(u"<poolsVersion>");
    const int now = held && !held->isUndefined() ? vm.toInt(*held) : 0;
    obj->var(u"<poolsVersion>") = Value::integer(now + 1);
}

Value objectOrNull(Object* obj) { return obj ? Value::object(obj) : Value::null(); }

// Null for a model index outside the table and for a model without a template object.
Value modelObject(const SimState& state, int model) {
    if (model < 0 || static_cast<std::size_t>(model) >= state.models.size()) return Value::null();
    return objectOrNull(state.models[static_cast<std::size_t>(model)].templateObject);
}

// --- "gsGridCitizens" -------------------------------------------------------------------------

Value addCharacterNative(script::VM& vm, Object* self, int argc, const Value* argv) {
    // Four or more arguments are class, mask, tag and model. With two or three, the second is the
    // model, and mask and tag become -1.
    if (argc < 2) return Value();
    const bool full = argc >= 4;
    const int cls = vm.toInt(argAt(vm, argc, argv, 0));
    const int mask = full ? vm.toInt(argAt(vm, argc, argv, 1)) : -1;
    const int tag = full ? vm.toInt(argAt(vm, argc, argv, 2)) : -1;
    const Value model = argAt(vm, argc, argv, full ? 3 : 1);
    Value record = Value::newArray();
    // The record always has these four elements in this order, whichever form was called. It is
    // added only after the conversions, so a failing one leaves the pools as they were.
    record.arrayObj()->elements = {Value::integer(cls), Value::integer(mask), Value::integer(tag), model};
    arrayVariable(self, u"<charPools>")->elements.push_back(record);
    bumpPoolsVersion(vm, self);
    return Value();
}

// Keeps the arguments as given, in number and type, with no conversion or range test.
Value addCarNative(script::VM& vm, Object* self, int argc, const Value* argv) {
    Value record = Value::newArray();
    for (int i = 0; i < argc; ++i) record.arrayObj()->elements.push_back(vm.resolve(argv[i]));
    arrayVariable(self, u"<carPools>")->elements.push_back(record);
    bumpPoolsVersion(vm, self);
    return Value();
}

Value setReasonProbabilityNative(script::VM& vm, Object* self, int argc, const Value* argv) {
    if (argc < 2) return Value();
    const int cls = vm.toInt(argAt(vm, argc, argv, 0));
    if (!inClassRange(cls)) return Value();
    std::vector<int> shares;
    // The shares are all converted before the first is stored, so an error in a later argument
    // does not leave a class half changed. Arguments after the fourth share are ignored.
    for (int i = 1; i < argc && i <= 4; ++i) shares.push_back(vm.toInt(argAt(vm, argc, argv, i)));
    // Each class owns four neighbouring elements: class 2 writes from element 8 up to 11. With
    // fewer than four shares the remaining elements keep their old values.
    for (std::size_t i = 0; i < shares.size(); ++i)
        setArrayElement(self, u"<reason>", static_cast<std::size_t>(4 * cls) + i, Value::integer(shares[i]));
    return Value();
}

// Element `index` (below `count`) of the array variable `name` becomes the float of the second argument.
Value setFloatElement(script::VM& vm, Object* self, int argc, const Value* argv, const char16_t* name, int count) {
    // An index out of range returns before the second argument is converted, so a bad value raises
    // no error there.
    const int index = vm.toInt(argAt(vm, argc, argv, 0));
    if (index < 0 || index >= count) return Value();
    const float value = vm.toFloat(argAt(vm, argc, argv, 1));
    setArrayElement(self, name, static_cast<std::size_t>(index), Value::number(value));
    return Value();
}

// The classes named by the arguments (0..6 only); all seven when there are none and `allByDefault`.
std::vector<int> classesOf(script::VM& vm, int argc, const Value* argv, bool allByDefault) {
    // A class named twice is kept twice and then counts twice in the sums. When arguments are
    // given but none is in range, the list stays empty and does not fall back to all seven.
    std::vector<int> classes;
    for (int i = 0; i < argc; ++i) {
        const int cls = vm.toInt(argAt(vm, argc, argv, i));
        if (inClassRange(cls)) classes.push_back(cls);
    }
    if (argc == 0 && allByDefault)
        for (int cls = 0; cls < kCitizenClasses; ++cls) classes.push_back(cls);
    return classes;
}

// Total homes are the free slots plus the citizens of the class, each counted as filling one: 12
// free slots and 30 citizens give 42. The arguments are converted first, so a bad one raises its
// error even without a simulation.
Value homeCountNative(script::VM& vm, Object* self, int argc, const Value* argv) {
    const std::vector<int> classes = classesOf(vm, argc, argv, true);
    const SimState* state = citizensSim(self);
    if (!state) return Value::integer(0);
    std::int64_t n = 0;
    for (const int cls : classes)
        n += static_cast<std::int64_t>(state->freeHomes[static_cast<std::size_t>(cls)].size()) + state->classCount[static_cast<std::size_t>(cls)];
    return Value::integer(static_cast<std::int32_t>(n));
}

Value workplaceCountNative(script::VM& vm, Object* self, int argc, const Value* argv) {
    const std::vector<int> classes = classesOf(vm, argc, argv, true);
    const SimState* state = citizensSim(self);
    if (!state) return Value::integer(0);
    std::int64_t n = 0;
    for (const int cls : classes) {
        const auto k = static_cast<std::size_t>(cls);
        // Filled workplaces are the citizens who are not jobless: 5 free jobs, 30 citizens and 4
        // jobless give 5 + 30 - 4 = 31.
        n += static_cast<std::int64_t>(state->freeJobs[k].size()) + state->classCount[k] - state->joblessCount[k];
    }
    return Value::integer(static_cast<std::int32_t>(n));
}

// Unlike the two counts, a call without classes gives 0 and not the figure for all seven.
Value unemploymentNative(script::VM& vm, Object* self, int argc, const Value* argv) {
    const std::vector<int> classes = classesOf(vm, argc, argv, false);
    const SimState* state = citizensSim(self);
    if (!state || classes.empty()) return Value::number(0.0f);
    std::int64_t jobless = 0, citizens = 0;
    for (const int cls : classes) {
        jobless += state->joblessCount[static_cast<std::size_t>(cls)];
        citizens += state->classCount[static_cast<std::size_t>(cls)];
    }
    // One ratio over all the named classes, not the mean of their ratios: 1 jobless of 10 and 9 of
    // 30 give 10 / 40 = 0.25. Without citizens the result is 0, which avoids a division by zero.
    return Value::number(citizens == 0 ? 0.0f : static_cast<float>(jobless) / static_cast<float>(citizens));
}

// Makes one native per counter, with the counter number captured in the closure.
NativeFn tripCounterNative(int counter) {
    return [counter](script::VM& vm, Object* self, int argc, const Value* argv) {
        const int cls = vm.toInt(argAt(vm, argc, argv, 0));
        const SimState* state = citizensSim(self);
        if (!state) return Value::integer(0);
        // The counters lie one after another with seven classes each: counter 2 starts at 14, so
        // its class 3 is element 17.
        const std::size_t base = static_cast<std::size_t>(counter) * kCitizenClasses;
        // Class -1 asks for the sum over all classes; other numbers out of range give 0.
        if (cls == -1) {
            std::uint32_t sum = 0;
            for (int k = 0; k < kCitizenClasses; ++k) sum += state->citizenStats[base + static_cast<std::size_t>(k)];
            return Value::integer(static_cast<std::int32_t>(sum));
        }
        if (!inClassRange(cls)) return Value::integer(0);
        return Value::integer(static_cast<std::int32_t>(state->citizenStats[base + static_cast<std::size_t>(cls)]));
    };
}

// Clears the whole statistics array, so all counters restart together for every class.
Value resetTripCountsNative(script::VM&, Object* self, int, const Value*) {
    if (SimState* state = citizensSim(self)) state->citizenStats.fill(0);
    return Value();
}

Value findCitizenNative(script::VM& vm, Object* self, int argc, const Value* argv) {
    const int id = vm.toInt(argAt(vm, argc, argv, 0));
    SimState* state = citizensSim(self);
    if (!state) return Value::null();
    // "getID" returns the unsigned id as a signed number. This cast undoes that, so an id that
    // came out negative is still found.
    const auto it = state->citizenById.find(static_cast<std::uint32_t>(id));
    if (it == state->citizenById.end()) return Value::null();
    // Creates the controller when the citizen has none yet, so a search can make an object.
    return objectOrNull(citizenController(*state, it->second));
}

Value randomCitizenNative(script::VM&, Object* self, int, const Value*) {
    SimState* state = citizensSim(self);
    if (!state || state->citizenById.empty()) return Value::null();
    const auto r1 = static_cast<std::uint32_t>(rnd(*state));
    const auto r2 = static_cast<std::uint32_t>(rnd(*state));
    // Takes the first citizen whose id is not below the drawn number and wraps to the lowest id
    // past the end: with ids 5 and 900, a draw of 6 gives 900 and a draw of 901 gives 5. An id
    // that follows a wide gap is therefore drawn more often.
    auto it = state->citizenById.lower_bound(r1 * 32768u + r2);
    if (it == state->citizenById.end()) it = state->citizenById.begin();
    return objectOrNull(citizenController(*state, it->second));
}

Value setClusterDataNative(script::VM& vm, Object* self, int argc, const Value* argv) {
    const std::string path = utf16ToUtf8(vm.toStr(argAt(vm, argc, argv, 0)));
    auto* citizens = dynamic_cast<CitizensObj*>(self);
    if (!citizens) return Value();
    // The old clusters go before the file is read, so a failed read leaves none rather than the
    // previous map.
    citizens->clusters.clear();
    Bytes file;
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    if (!vm.vfs.read(path, file, nullptr) || !parseBmp(file, width, height, pixels)) {
        logWrite(LogLevel::Warn, formatString("setClusterData: cannot read %s", path.c_str()));
        return Value();
    }
    citizens->clusters.reserve(pixels.size());
    // Keeps only bits 16 to 23 of each pixel, one byte per pixel in the reader's order: 0x00123456
    // becomes 0x12.
    for (const std::uint32_t p : pixels) citizens->clusters.push_back(static_cast<std::uint8_t>(p >> 16));
    logWrite(LogLevel::Info, formatString("setClusterData: %s, %dx%d", path.c_str(), width, height));
    return Value();
}

Value resetTrafficNative(script::VM&, Object* self, int, const Value*) {
    SimState* state = citizensSim(self);
    if (!state) return Value();
    // Brings the pools up to date before the loop, since the entries picked below are indices into
    // them.
    refreshModelPools(*state);
    for (std::size_t i = 0; i < state->citizens.size(); ++i) {
        if (!state->citizens[i].active) continue;
        // Only citizens in state 0x20 are sent idle; the others go on with what they are doing but
        // may still get a new car entry.
        if ((state->citizens[i].flags & kCitizenStateMask) == 0x20) sendIdle(*state, static_cast<int>(i), false);
        // sendIdle fires "onIdle": the row is read again.
        if (i >= state->citizens.size() || !state->citizens[i].active || (state->citizens[i].flags & 0xFF000u) != 0) continue;
        // The pick is held in a local and the row indexed again to store it, so no reference is
        // kept across the call.
        const int entry = pickCarEntry(*state, citizenClass(state->citizens[i].flags));
        state->citizens[i].carEntry = entry;
    }
    return Value();
}

Value characterModelNative(script::VM& vm, Object* self, int argc, const Value* argv) {
    const int cls = vm.toInt(argAt(vm, argc, argv, 0));
    // Without a second argument the tag is -1, the same value "addCharacter" stores in its short
    // form.
    const int tag = argc > 1 ? vm.toInt(argAt(vm, argc, argv, 1)) : -1;
    SimState* state = citizensSim(self);
    if (!state || !inClassRange(cls)) return Value::null();
    const int entry = pickCharacterEntry(*state, cls, tag);
    const auto& pool = state->charPools[static_cast<std::size_t>(cls)];
    // The entry is an index into the class's pool; a failed pick or an empty pool ends here as
    // null.
    if (entry < 0 || static_cast<std::size_t>(entry) >= pool.size()) return Value::null();
    return modelObject(*state, pool[static_cast<std::size_t>(entry)].model);
}

// Adds up the class counts at each read, so the "count" field needs no stored value to be kept in
// step. Without a simulation it is 0.
Value citizenCountGetter(script::VM&, Object* self) {
    const SimState* state = citizensSim(self);
    std::int64_t n = 0;
    if (state)
        for (const std::int32_t c : state->classCount) n += c;
    return Value::integer(static_cast<std::int32_t>(n));
}

// --- "gsGridObject": the citizen side of the place natives -----------------------------------

// Installs `mine` in front of the class's current binding of `name`: mine runs first, then the
// earlier binding, whose result is returned (undefined without one).
void chainInFront(script::VM& vm, const char* className, const char16_t* name, NativeFn mine) {
    script::ClassInfo* cls = vm.findClass(className);
    if (!cls) return;
    NativeFn earlier;
    // The earlier body must be copied before implement replaces it, or it would be lost. Only a
    // binding that exists at this moment is chained; one installed later under the same name
    // replaces the whole chain.
    if (const auto it = cls->methods.find(std::u16string(name)); it != cls->methods.end()) earlier = it->second.body;
    implement(vm, className, name, [mine = std::move(mine), earlier](script::VM& vm, Object* self, int argc, const Value* argv) {
        // The result of mine is dropped, so the caller sees what the earlier binding returned.
        mine(vm, self, argc, argv);
        return earlier ? earlier(vm, self, argc, argv) : Value();
    });
}

Value workVisitNative(script::VM& vm, Object* self, int argc, const Value* argv) {
    if (argc < 3) return Value();
    const int cls = vm.toInt(argAt(vm, argc, argv, 0));
    const int kind = vm.toInt(argAt(vm, argc, argv, 2));
    // One variable per class: class 3 is stored as "<workVisit3>". A second call for the same
    // class overwrites the first.
    self->var(u"<workVisit" + utf8ToUtf16(std::to_string(cls)) + u">") = Value::integer(kind);
    return Value();
}

Value openDaysNative(script::VM& vm, Object* self, int argc, const Value* argv) {
    if (argc < 4) return Value();
    const auto days = static_cast<std::uint32_t>(vm.toInt(argAt(vm, argc, argv, 2)));
    const auto period = static_cast<std::uint32_t>(vm.toInt(argAt(vm, argc, argv, 3)));
    // Packs both numbers into one integer, days in the upper 16 bits and period in the lower: 3
    // and 7 give 3 * 65536 + 7 = 196615. The mask keeps a large or negative period from spilling
    // into the days.
    self->var(u"<openDays>") = Value::integer(static_cast<std::int32_t>(days << 16 | (period & 0xFFFFu)));
    return Value();
}

// --- Controllers ----------------------------------------------------------------------------

struct ControllerRow {
    // Holding the state here keeps it alive while a native runs, even if a script lets go of the
    // grid meanwhile.
    std::shared_ptr<SimState> state;
    int index = -1;
};

// The live state and index behind a linked controller whose index lies within `rows`.
template <typename Rows>
ControllerRow linkedRow(Object* self, Rows SimState::*rows) {
    TransportObj* t = transport(self);
    if (!t) return {};
    // The lock fails once the simulation is gone, so a controller that outlives it yields an empty
    // result instead of a stale pointer.
    std::shared_ptr<SimState> state = t->sim.lock();
    // Only the range is tested. Whether the row is still active is left to the caller.
    if (!state || t->index < 0 || static_cast<std::size_t>(t->index) >= ((*state).*rows).size()) return {};
    return {std::move(state), t->index};
}

using CitizenGetter = std::function<Value(script::VM&, SimState&, const Citizen&, int)>;

// The getter runs on the receiver's active citizen row; null when there is none.
NativeFn citizenGetter(CitizenGetter getter) {
    return [getter = std::move(getter)](script::VM& vm, Object* self, int, const Value*) {
        const ControllerRow row = linkedRow(self, &SimState::citizens);
        if (!row.state || !row.state->citizens[static_cast<std::size_t>(row.index)].active) return Value::null();
        // The getter receives a reference into the table, so it must copy what it needs before a
        // call that could add rows.
        return getter(vm, *row.state, row.state->citizens[static_cast<std::size_t>(row.index)], row.index);
    };
}

Value itemControllerOf(script::VM& vm, SimState& state, int item) {
    // Home, workplace, start and target use -1 for "none", which becomes null here.
    if (item < 0 || !state.grid) return Value::null();
    const script::Ref<Object> controller = gridItemController(vm, state.grid, static_cast<std::uint32_t>(item));
    return objectOrNull(controller.get());
}

Value charModelOf(script::VM&, SimState& state, const Citizen& c, int) {
    // Class and entry are read out before the refresh, so nothing is taken from c afterwards. The
    // pool is looked up after it, because the refresh may rebuild the pools.
    const int cls = citizenClass(c.flags);
    const int entry = c.charEntry;
    refreshModelPools(state);
    const auto& pool = state.charPools[static_cast<std::size_t>(cls)];
    if (entry < 0 || static_cast<std::size_t>(entry) >= pool.size()) return Value::null();
    return modelObject(state, pool[static_cast<std::size_t>(entry)].model);
}

Value carModelOf(script::VM&, SimState& state, const Citizen& c, int) {
    const int cls = citizenClass(c.flags);
    const int entry = c.carEntry;
    refreshModelPools(state);
    const auto& pool = state.carPools[static_cast<std::size_t>(cls)];
    // An entry may list several car models; the first one stands for all of them, and an empty
    // list gives null.
    if (entry < 0 || static_cast<std::size_t>(entry) >= pool.size() || pool[static_cast<std::size_t>(entry)].models.empty())
        return Value::null();
    return modelObject(state, pool[static_cast<std::size_t>(entry)].models.front());
}

Value vehicleOfCitizen(script::VM&, SimState& state, const Citizen& c, int) {
    // A vehicle being ridden comes before the citizen's own mover: the mover is looked at only
    // when vehicle is -1.
    if (c.vehicle != -1) {
        if (c.vehicle < 0 || static_cast<std::size_t>(c.vehicle) >= state.vehicles.size()) return Value::null();
        return objectOrNull(state.vehicles[static_cast<std::size_t>(c.vehicle)].object.get());
    }
    if (c.mover < 0 || static_cast<std::size_t>(c.mover) >= state.movers.size()) return Value::null();
    const Mover& mv = state.movers[static_cast<std::size_t>(c.mover)];
    // A free mover row may still hold an old controller, so its state is tested before the object
    // is given out.
    return mv.state != MoverState::Free ? objectOrNull(mv.controller.get()) : Value::null();
}

Value usedTransportNative(script::VM& vm, Object* self, int argc, const Value* argv) {
    const ControllerRow row = linkedRow(self, &SimState::citizens);
    const Value bit = argAt(vm, argc, argv, 0);
    // Converted before the row is tested, so a bad argument raises its error even on a controller
    // without a citizen.
    const int b = argc > 0 ? vm.toInt(bit) : 0;
    if (!row.state || !row.state->citizens[static_cast<std::size_t>(row.index)].active) return Value::integer(0);
    const std::uint32_t mask = row.state->citizens[static_cast<std::size_t>(row.index)].usedTransport;
    // Without an argument the whole mask is returned as an integer, otherwise one bit as a
    // boolean.
    if (argc == 0) return Value::integer(static_cast<std::int32_t>(mask));
    // Only the low five bits of the argument count, which keeps the shift within 0 to 31: with a
    // mask of 5, bits 0 and 2 are true and bit 1 is false, and 34 reads bit 2 again.
    return Value::boolean(((mask >> (static_cast<std::uint32_t>(b) & 31u)) & 1u) != 0);
}

Value characterCitizenNative(script::VM&, Object* self, int, const Value*) {
    const ControllerRow row = linkedRow(self, &SimState::walkers);
    if (!row.state) return Value::null();
    // A citizen of -1 marks a pedestrian without one, which gives null.
    const int citizen = row.state->walkers[static_cast<std::size_t>(row.index)].citizen;
    return citizen == -1 ? Value::null() : objectOrNull(citizenController(*row.state, citizen));
}

Value vehicleCitizenNative(script::VM& vm, Object* self, int, const Value*) {
    // A vehicle controller carries its mover's index in the variable "<mover>". Without it the
    // index is -1 and the result null.
    const Value* held = self->findVar(u"<mover>");
    const int m = held && !held->isUndefined() ? vm.toInt(*held) : -1;
    SimState* state = citizensSim(self);
    if (!state || m < 0 || static_cast<std::size_t>(m) >= state->movers.size()) return Value::null();
    const int citizen = state->movers[static_cast<std::size_t>(m)].citizen;
    return citizen == -1 ? Value::null() : objectOrNull(citizenController(*state, citizen));
}

// Lets a declared method take `minArgs` to `maxArgs` arguments. The API declares "addCharacter"
// with exactly 4, "setReasonProbability" with 5 and "getUnemployment" with at least 1, but the
// natives serve shorter calls ((class, model); a class and one to four shares; no class at all),
// which the declared counts would turn away before the native runs.
void widenArguments(script::VM& vm, const char* className, const char16_t* name, int minArgs, int maxArgs) {
    script::ClassInfo* cls = vm.findClass(className);
    if (!cls) return;
    const auto it = cls->methods.find(std::u16string(name));
    if (it == cls->methods.end()) return;
    // The range can only grow: a method declared with exactly 4 arguments and widened by 0 to 255
    // takes 0 to 255, while a wider declared range stays as it is.
    it->second.minArgs = std::min(it->second.minArgs, minArgs);
    it->second.maxArgs = std::max(it->second.maxArgs, maxArgs);
}

} // namespace

void registerCitizenNatives(script::VM& vm) {
    // Comes first so that objects of the three classes are made with the C++ types on which the
    // natives below rely.
    installCitizenFactories(vm);

    const char* citizens = "gsGridCitizens";
    implement(vm, citizens, u"addCharacter", addCharacterNative);
    implement(vm, citizens, u"addCar", addCarNative);
    implement(vm, citizens, u"resetCharacters", [](script::VM& vm, Object* self, int, const Value*) {
        // Dropping the variable empties the pool; the next "addCharacter" makes a new array.
        self->removeVar(u"<charPools>");
        bumpPoolsVersion(vm, self);
        return Value();
    });
    implement(vm, citizens, u"resetCars", [](script::VM& vm, Object* self, int, const Value*) {
        self->removeVar(u"<carPools>");
        bumpPoolsVersion(vm, self);
        return Value();
    });
    // Clears both pools with a single step of the version, and leaves shares, price and
    // probability settings alone.
    implement(vm, citizens, u"clearGameData", [](script::VM& vm, Object* self, int, const Value*) {
        self->removeVar(u"<charPools>");
        self->removeVar(u"<carPools>");
        bumpPoolsVersion(vm, self);
        return Value();
    });
    implement(vm, citizens, u"setReasonProbability", setReasonProbabilityNative);
    // One float per citizen class, whereas "setUtilProbability" below holds one per trip kind.
    implement(vm, citizens, u"setPriceSignificance", [](script::VM& vm, Object* self, int argc, const Value* argv) {
        return setFloatElement(vm, self, argc, argv, u"<priceSig>", kCitizenClasses);
    });
    implement(vm, citizens, u"setUtilProbability", [](script::VM& vm, Object* self, int argc, const Value* argv) {
        return setFloatElement(vm, self, argc, argv, u"<utilProb>", kTripKinds);
    });

    // The citizen side only records its own arguments on the template; the earlier binding still
    // does its work and gives the result.
    chainInFront(vm, "gsGridObject", u"addWorkPlaces", workVisitNative);
    chainInFront(vm, "gsGridObject", u"addVisitPlaces", openDaysNative);

    if (script::ClassInfo* cls = vm.findClass(citizens)) {
        script::FieldInfo* count = fieldRecord(cls, u"count", static_cast<int>(FieldType::Int), true);
        count->get = citizenCountGetter;
    }

    implement(vm, citizens, u"getHomeCount", homeCountNative);
    implement(vm, citizens, u"getWorkplaceCount", workplaceCountNative);
    implement(vm, citizens, u"getUnemployment", unemploymentNative);
    // The index picks both the name and the block of counters, so the order of the names must
    // match the order of the statistics.
    for (int k = 0; k < 5; ++k) implement(vm, citizens, kTripCounterNatives[k], tripCounterNative(k));
    implement(vm, citizens, u"resetTripCounts", resetTripCountsNative);
    implement(vm, citizens, u"findCitizen", findCitizenNative);
    implement(vm, citizens, u"getRandomCitizen", randomCitizenNative);
    implement(vm, citizens, u"setClusterData", setClusterDataNative);
    implement(vm, citizens, u"resetTraffic", resetTrafficNative);
    implement(vm, citizens, u"getCharacter", characterModelNative);
    // With the declared counts out of the way, the natives must check argc themselves:
    // "addCharacter" and "setReasonProbability" do nothing below two arguments.
    widenArguments(vm, citizens, u"addCharacter", 0, 255);
    widenArguments(vm, citizens, u"setReasonProbability", 0, 255);
    widenArguments(vm, citizens, u"getUnemployment", 0, 255);

    const char* controller = "gsGridCitizenController";
    implement(vm, controller, u"getID",
              citizenGetter([](script::VM&, SimState&, const Citizen& c, int) { return Value::integer(static_cast<std::int32_t>(c.id)); }));
    // The class is the lowest four bits of the flags.
    implement(vm, controller, u"getClass",
              citizenGetter([](script::VM&, SimState&, const Citizen& c, int) { return Value::integer(static_cast<std::int32_t>(c.flags & 0xF)); }));
    // The state is returned where it stands, not shifted down: state 0x20 comes out as 32, not 2.
    implement(vm, controller, u"getState",
              citizenGetter([](script::VM&, SimState&, const Citizen& c, int) { return Value::integer(static_cast<std::int32_t>(c.flags & 0xF0)); }));
    implement(vm, controller, u"getMood",
              citizenGetter([](script::VM&, SimState&, const Citizen& c, int) { return Value::integer(citizenMood(c.flags)); }));
    implement(vm, controller, u"getHome",
              citizenGetter([](script::VM& vm, SimState& s, const Citizen& c, int) { return itemControllerOf(vm, s, c.home); }));
    implement(vm, controller, u"getWorkplace",
              citizenGetter([](script::VM& vm, SimState& s, const Citizen& c, int) { return itemControllerOf(vm, s, c.workplace); }));
    implement(vm, controller, u"getStart",
              citizenGetter([](script::VM& vm, SimState& s, const Citizen& c, int) { return itemControllerOf(vm, s, c.start); }));
    implement(vm, controller, u"getTarget",
              citizenGetter([](script::VM& vm, SimState& s, const Citizen& c, int) { return itemControllerOf(vm, s, c.target); }));
    implement(vm, controller, u"getCharModel", citizenGetter(charModelOf));
    implement(vm, controller, u"getCarModel", citizenGetter(carModelOf));
    // Makes the pedestrian's controller on demand. A walker of -1 means the citizen has no
    // pedestrian now.
    implement(vm, controller, u"getCharacter", citizenGetter([](script::VM&, SimState& s, const Citizen& c, int) {
                  return c.walker == -1 ? Value::null() : objectOrNull(walkerController(s, c.walker));
              }));
    implement(vm, controller, u"getVehicle", citizenGetter(vehicleOfCitizen));
    // Bound directly and not through citizenGetter, because it takes an argument and answers 0,
    // not null, without an active citizen.
    implement(vm, controller, u"usedTransport", usedTransportNative);

    // These two lead back from a pedestrian or a vehicle to its citizen, the reverse of
    // "getCharacter" and of the mover part of "getVehicle".
    implement(vm, "gsGridCharacterController", u"getCitizen", characterCitizenNative);
    implement(vm, "gsGridVehicleController", u"getCitizen", vehicleCitizenNative);
}

} // namespace vesk::engine::sim
