// The grid's snowplow properties: "veskSnowplows" (plows wanted, stored as assigned),
// "veskRoadSpeed" and "veskRoadSpeedCleared" (road speed factors, stored as floats). The values
// live among the grid object's own members; stepSnowplows reads them every tick.
#include "engine/registrations.h"
#include "script/binding.h"
#include "script/vm.h"

namespace vesk::engine {

namespace {

using script::Object;
using script::Value;

Value snowplowMemberOr(Object* obj, const char16_t* name, const Value& fallback) {
    auto it = obj->fieldValues.find(std::u16string_view(name));
    return it != obj->fieldValues.end() && !it->second.isUndefined() ? it->second : fallback;
}

void bindRoadSpeedField(script::ClassInfo* cls, const char16_t* name) {
    script::FieldInfo* f = fieldRecord(cls, name, static_cast<int>(FieldType::Float), false);
    f->get = [name](VM&, Object* o) { return snowplowMemberOr(o, name, Value::number(1.0f)); };
    f->set = [name](VM& vm, Object* o, const Value& v) { o->fieldValues[name] = Value::number(vm.toFloat(vm.resolve(v))); };
}

} // namespace

void registerSnowplowNatives(script::VM& vm) {
    script::ClassInfo* cls = vm.findClass("gsGrid");
    if (!cls) return;
    script::FieldInfo* plows = fieldRecord(cls, u"veskSnowplows", static_cast<int>(FieldType::Int), false);
    plows->get = [](VM&, Object* o) { return snowplowMemberOr(o, u"veskSnowplows", Value::integer(0)); };
    plows->set = [](VM& vm, Object* o, const Value& v) { o->fieldValues[u"veskSnowplows"] = vm.resolve(v); };
    bindRoadSpeedField(cls, u"veskRoadSpeed");
    bindRoadSpeedField(cls, u"veskRoadSpeedCleared");
}

} // namespace vesk::engine
