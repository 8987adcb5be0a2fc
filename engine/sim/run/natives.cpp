// Registration of the simulation natives: the steps run in a fixed order because a later step
// replaces what an earlier one bound under the same class and name.
#include "engine/objects/template_paths.h"
#include "engine/registrations.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/transport/line_natives.h"
#include "engine/sim/calls.h"
#include "engine/sim/save.h"
#include "engine/sim/side_systems.h"
#include "engine/sim/transport_obj.h"
#include "script/binding.h"

#include <functional>
#include <string>

namespace vesk::engine {

using script::Object;
using script::Tag;
using script::Value;

namespace {

// "veskPopulationDensity" and "veskTrafficDensity": kept in the receiver's variable of the same
// name, 1.0 until set; the simulation clamps what it reads.
void installDensityField(VM& vm, const char* className, const char16_t* name) {
    ClassInfo* cls = vm.findClass(className);
    if (!cls) return;
    script::FieldInfo* f = fieldRecord(cls, name, 0, false);
    const std::u16string key(name);
    f->get = [key](VM&, Object* obj) {
        const Value* held = obj->findVar(key);
        return held && !held->isUndefined() ? *held : Value::number(1.0f);
    };
    f->set = [key](VM& vm, Object* obj, const Value& value) {
        const float density = vm.toFloat(vm.resolve(value));
        obj->var(key) = Value::number(density);
    };
}

// "setAirplanes" stores each value; the train and boat tables store consists, so a single name
// becomes a consist of one.
NativeFn vehicleTableSetter(std::u16string table, bool consists) {
    return [table = std::move(table), consists](VM& vm, Object* self, int argc, const Value* argv) {
        Value* list = self->findVar(table);
        if (argc == 0 || !list || !list->is(Tag::Array)) {
            self->var(table) = Value::newArray();
            list = self->findVar(table);
        }
        const Value keep = *list;  // a resolved argument may run script that replaces the variable
        std::vector<Value>& elements = keep.arrayObj()->elements;
        for (int i = 0; i < argc; ++i) {
            Value v = vm.resolve(argv[i]);
            if (consists && !v.is(Tag::Array)) {
                Value one = Value::newArray();
                one.arrayObj()->elements.push_back(std::move(v));
                v = std::move(one);
            }
            elements.push_back(std::move(v));
        }
        return Value();
    };
}

// The table a train or boat setter fills, by the fourth letter of its name.
std::u16string consistTable(std::u16string_view native) {
    const char16_t letter = native.size() > 3 ? native[3] : u'\0';
    return letter == u'B' ? u"<boats>" : letter == u'P' ? u"<passengerTrains>" : u"<cargoTrains>";
}

// A line vehicle's field: the linked vehicle's member, else the object's own variable.
void installVehicleField(ClassInfo* cls, const char16_t* name, int typeCode,
                         std::function<Value(const sim::VehicleState&)> read,
                         std::function<void(sim::VehicleState&, const Value&)> write) {
    script::FieldInfo* f = fieldRecord(cls, name, typeCode, !write);
    const std::u16string key(name);
    f->get = [key, read = std::move(read)](VM&, Object* obj) {
        if (const sim::VehicleState* v = sim::vehicleOf(obj)) return read(*v);
        const Value* held = obj->findVar(key);
        return held ? *held : Value();
    };
    if (!write) return;
    f->set = [key, write = std::move(write)](VM& vm, Object* obj, const Value& value) {
        const Value resolved = vm.resolve(value);
        if (sim::VehicleState* v = sim::vehicleOf(obj)) write(*v, resolved);
        else obj->var(key) = resolved;
    };
}

void installVehicleFields(VM& vm) {
    ClassInfo* cls = vm.findClass("gsTransportVehicle");
    if (!cls) return;
    using V = sim::VehicleState;
    installVehicleField(cls, u"capacity", 3, [](const V& v) { return Value::integer(v.capacity); }, nullptr);
    installVehicleField(cls, u"passengerCount", 3, [](const V& v) { return Value::integer(v.aboard); }, nullptr);
    installVehicleField(cls, u"stopTime", 4, [](const V& v) { return Value::number(v.stopTime); },
                        [](V& v, const Value& x) { v.stopTime = x.toFloat(); });
    installVehicleField(cls, u"attractiveness", 4, [](const V& v) { return Value::number(v.attractiveness); },
                        [](V& v, const Value& x) { v.attractiveness = x.toFloat(); });
    installVehicleField(cls, u"travelDistance", 4, [](const V& v) { return Value::number(v.odometer); },
                        [](V& v, const Value& x) { v.odometer = x.toFloat(); });
    installVehicleField(cls, u"passengersTransported", 3, [](const V& v) { return Value::integer(v.savedWord); },
                        [](V& v, const Value& x) { v.savedWord = x.toInt(); });
    installVehicleField(cls, u"broken", 2, [](const V& v) { return Value::boolean(v.breakdown != 0); },
                        [](V& v, const Value& x) { v.breakdown = x.toBool() ? 1 : 0; });
}

} // namespace

void registerSimNatives(script::VM& vm) {
    // Each step is reported to the side-call recorder, so tests see the order.
    const auto step = [](const char* name) { sim::recordSimCall(name, 0); };
    step("registerPathNatives");
    registerPathNatives(vm);
    step("registerSimSoundNatives");
    if (const auto natives = sim::sideSystems().soundNatives) natives(vm);
    step("densityFields");
    installDensityField(vm, "gsGridCitizens", u"veskPopulationDensity");
    installDensityField(vm, "gsGridVehicles", u"veskTrafficDensity");
    step("registerCitizenNatives");
    sim::registerCitizenNatives(vm);
    step("transportFactories");
    installTransportFactories(vm);
    step("vehicleTables");
    implement(vm, "gsGridVehicles", u"setAirplanes", vehicleTableSetter(u"<airplanes>", false));
    for (const char16_t* name : {u"setPassengerTrains", u"setCargoTrains", u"setBoats"})
        implement(vm, "gsGridVehicles", name, vehicleTableSetter(consistTable(name), true));
    step("getID");
    implement(vm, "gsGridVehicleController", u"getID", [](VM&, Object* self, int, const Value*) {
        const Value* id = self->findVar(u"<id>");
        return id ? *id : Value::integer(0);
    });
    step("registerLineQueryNatives");
    registerLineQueryNatives(vm);
    step("vehicleFields");
    installVehicleFields(vm);
    step("isSpawned");
    implement(vm, "gsTransportVehicle", u"isSpawned",
              [](VM&, Object* self, int, const Value*) { return Value::boolean(sim::vehicleSpawned(self)); });
    step("registerLineNatives");
    registerLineNatives(vm);
}

} // namespace vesk::engine
