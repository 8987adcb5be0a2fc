// The scene frame state, the per-VM scene tables and member reads of script objects.
#include "engine/scene/frame.h"

#include "engine/gui/control.h"
#include "engine/scene/state.h"
#include "script/vm.h"

#include <unordered_map>
#include <utility>

namespace vesk::engine {

using script::Object;
using script::Ref;
using script::Value;
using script::VM;

namespace {

struct DepthTerms {
    float a = 0, b = 0;
};

// One per process, as the display is.
struct FrameState {
    std::int64_t frame = 0;
    Ref<Object> viewport;  // a ControlObj
    Ref<Object> camera;
    const VM* owner = nullptr;  // the VM of viewport and camera
    std::int64_t mapFrame = 0;
    // Keyed by pointer identity; emptied every frame, so a dead viewport's entry never outlives
    // the frame it was drawn in.
    std::unordered_map<const ControlObj*, DepthTerms> depth;
    FrameState() { depth.max_load_factor(1.0f); }
};

FrameState& state() {
    static FrameState s;
    return s;
}

bool recentMapPass() {
    const FrameState& s = state();
    return s.viewport && !s.viewport->destroyed && s.frame - s.mapFrame < 3;
}

} // namespace

SceneTables::SceneTables(const VM& vm) : VmState(vm, typeid(SceneTables)) {}

SceneTables::~SceneTables() { forgetFrameStateOf(vm()); }

SceneTables& sceneTables(VM& vm) { return vmState<SceneTables>(vm); }

std::map<std::string, std::shared_ptr<render::ObjectData>>& sceneModels(VM& vm) { return sceneTables(vm).models; }

void forgetFrameStateOf(const VM* vm) {
    FrameState& s = state();
    if (s.owner != vm) return;
    s.viewport = Ref<Object>();
    s.camera = Ref<Object>();
    s.owner = nullptr;
    s.depth.clear();
}

void sceneFrameBegin() {
    FrameState& s = state();
    ++s.frame;
    s.depth.clear();
}

std::int64_t sceneFrameCount() { return state().frame; }

void noteMapViewport(VM& vm, ControlObj* viewport, Object* camera) {
    sceneTables(vm);  // its release drops these references before the VM's classes go
    FrameState& s = state();
    s.viewport = Ref<Object>(viewport);
    s.camera = Ref<Object>(camera);
    s.owner = &vm;
    s.mapFrame = s.frame;
}

void noteDepthTerms(const ControlObj* viewport, float a, float b) { state().depth[viewport] = {a, b}; }

ControlObj* lastMapViewport() {
    return recentMapPass() ? static_cast<ControlObj*>(state().viewport.get()) : nullptr;
}

Object* lastMapCamera() {
    if (!recentMapPass()) return nullptr;
    Object* camera = state().camera.get();
    return camera && !camera->destroyed ? camera : nullptr;
}

bool mapViewDepthTerms(const ControlObj* viewport, float& a, float& b) {
    const FrameState& s = state();
    auto it = s.depth.find(viewport);
    if (!viewport || it == s.depth.end()) return false;
    a = it->second.a;
    b = it->second.b;
    return true;
}

Object* viewportScene(VM& vm, ControlObj* viewport) {
    const Value scene = memberOrUndefined(vm, viewport, u"scene");
    return scene.is(script::Tag::Object) ? scene.objectPtr() : nullptr;
}

Value objectMember(VM& vm, Object* object, std::u16string_view name) {
    return vm.resolve(vm.getMember(Value::object(object), name));
}

Value memberOrUndefined(VM& vm, Object* object, std::u16string_view name) {
    if (!object) return Value();
    // A declared field with the default accessors holds its value in fieldValues, and one kept
    // as a variable in the variable table; never assigned, it would read as its type's zero,
    // which callers must not take for a setting. Read-only fields compute their values.
    const script::FieldInfo* field = object->cls->findField(name);
    if (field && !field->readOnly && object->fieldValues.find(name) == object->fieldValues.end() &&
        !object->findVar(name))
        return Value();
    try {
        return objectMember(vm, object, name);
    } catch (const script::ScriptError&) {
        return Value();
    }
}

float numberMemberOr(VM& vm, Object* object, std::u16string_view name, float fallback) {
    const Value v = memberOrUndefined(vm, object, name);
    return v.is(script::Tag::Int) || v.is(script::Tag::Float) ? vm.toFloat(v) : fallback;
}

std::uint32_t colorMemberOr(VM& vm, Object* object, std::u16string_view name, std::uint32_t fallback) {
    const Value v = memberOrUndefined(vm, object, name);
    return v.is(script::Tag::Int) ? static_cast<std::uint32_t>(v.asInt()) : fallback;
}

Object* mainVariableObject(VM& vm, std::u16string_view name) {
    const Value* main = vm.findGlobal(u"MAIN");
    if (!main || !main->is(script::Tag::Object) || !main->objectPtr()) return nullptr;
    const Value* slot = main->objectPtr()->findVar(name);
    if (!slot) return nullptr;
    const Value v = vm.resolve(*slot);
    return v.is(script::Tag::Object) ? v.objectPtr() : nullptr;
}

} // namespace vesk::engine
