// The natives of the line panels: the gauge control, the defaults of camera, grid-object and
// viewport fields that the panels read before setting them, the on-demand render of one viewport
// (with its debug dumps) and a fresh texture for a render target.
#include "core/env_var.h"
#include "engine/display.h"
#include "engine/gui/control.h"
#include "engine/gui/neighbours.h"
#include "engine/gui/texture_natives.h"
#include "engine/gui/texture_registry.h"
#include "engine/registrations.h"
#include "script/binding.h"
#include "script/heap.h"
#include "script/vm.h"

#include <cmath>
#include <string>

namespace vesk::engine {

using script::Object;
using script::Tag;
using script::Value;
using script::VM;

namespace {

// A bar whose width follows argument 0: value x "multiplier" + "offset".
class GaugeObj final : public ControlObj {
public:
    using ControlObj::ControlObj;
    void tick(VM& vm, float dt) override;

private:
    // The stored value of the field or variable `name`, resolved; `fallback` when unset or
    // undefined.
    float setting(VM& vm, const std::u16string& name, float fallback);
};

float GaugeObj::setting(VM& vm, const std::u16string& name, float fallback) {
    const Value stored = storedMember(vm, this, name);
    return stored.isUndefined() ? fallback : vm.toFloat(stored);
}

void GaugeObj::tick(VM& vm, float dt) {
    if (!args.empty()) {
        const Value v = vm.resolve(args[0]);
        if (v.is(Tag::Bool) || v.is(Tag::Int) || v.is(Tag::Float)) {
            const float offset = setting(vm, u"offset", 0.0f);
            const float value = vm.toFloat(v);
            const float multiplier = setting(vm, u"multiplier", 1.0f);
            const float w = value * multiplier + offset;
            if (!(w == width)) setRect(vm, left, top, w, height);
        }
    }
    ControlObj::tick(vm, dt);
}

// The field reads the object's variable of its name, `fallback` while that is absent or
// undefined; writes store the variable unchanged.
void defaultedField(ClassInfo* cls, const std::u16string& name, Value fallback) {
    auto found = cls->fields.find(name);
    if (found == cls->fields.end()) return;
    found->second.get = [name, fallback](VM&, Object* o) {
        const Value* v = o->findVar(name);
        return v && !v->isUndefined() ? *v : fallback;
    };
    found->second.set = [name](VM&, Object* o, const Value& v) { o->var(name) = v; };
}

int gDumpCount = 0;  // preview images written in this process

void renderViewport(VM& vm, const Value& arg) {
    const Value v = vm.resolve(arg);
    auto* control = v.is(Tag::Object) ? dynamic_cast<ControlObj*>(v.objectPtr()) : nullptr;
    Display* d = display();
    if (!control || !d) return;
    script::Ref<Object> hold(control);
    if (!control->destroyed) renderViewportScene(*d, vm, control, nullptr);

    const char* prefix = envVar("VESK_DEBUG_PREVIEW");
    if (!prefix || gDumpCount >= 8) return;
    const Value* effects = control->findVar(u"<effects>");
    if (!effects || !effects->is(Tag::Array)) return;
    const std::vector<Value> list = effects->arrayObj()->elements;
    for (const Value& effect : list) {
        TextureObj* texture = targetEffectTexture(effect);
        if (!texture) continue;
        if (render::RenderTarget* target = d->renderTarget(texture, 0, 0)) {
            d->dumpTarget(*target, std::string(prefix) + "-" + std::to_string(gDumpCount) + ".png");
            ++gDumpCount;
        }
    }
}

Value resetTexture(VM& vm, Object* target) {
    const Value* current = target->findVar(u"<texture>");
    script::Ref<TextureObj> old =
        current && current->is(Tag::Object) ? dynamic_cast<TextureObj*>(current->objectPtr()) : nullptr;
    script::Ref<Object> made = newTargetTexture(vm, old ? old->width : 256, old ? old->height : 256);
    const Value result = made ? Value::object(made.get()) : Value::null();
    target->var(u"<texture>") = result;
    return result;
}

} // namespace

void registerLinePanelNatives(VM& vm) {
    if (ClassInfo* gauge = vm.findClass("gsGaugeCtrl")) {
        gauge->factory = [](const ClassInfo* c) -> script::Ref<Object> { return script::Ref<ControlObj>(new GaugeObj(c)); };
        if (!gauge->findField(u"offset")) addField(gauge, u"offset", FieldType::Float, false);
    }
    if (ClassInfo* camera = vm.findClass("gs3DCamera")) {
        defaultedField(camera, u"minDistance", Value::number(-1.0f));
        defaultedField(camera, u"maxDistance", Value::number(-1.0f));
    }
    if (ClassInfo* item = vm.findClass("gsGridObject")) {
        for (const char16_t* name : {u"width", u"height", u"length"}) defaultedField(item, name, Value::integer(1));
    }
    if (ClassInfo* viewport = vm.findClass("gsViewPort")) {
        defaultedField(viewport, u"minDistance", Value::number(0.1f));
        defaultedField(viewport, u"maxDistance", Value::number(400.0f));
        defaultedField(viewport, u"clearColor", Value::integer(static_cast<std::int32_t>(0xFF000000u)));
    }
    if (vm.findClass("gsVideo_OGL")) {
        implement(vm, "gsVideo_OGL", u"renderViewport", [](VM& vm, Object*, int, const Value* argv) {
            renderViewport(vm, argv[0]);
            return Value();
        });
    }
    if (vm.findClass("gsTextureTarget_OGL")) {
        implement(vm, "gsTextureTarget_OGL", u"resetTexture",
                  [](VM& vm, Object* self, int, const Value*) { return resetTexture(vm, self); });
    }
}

} // namespace vesk::engine
