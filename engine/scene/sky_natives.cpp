// Registration of the sky natives: the "gsSky" factory, the mesh settings of the sky and the sun,
// and the distance fade of tracer controls.
#include "engine/registrations.h"
#include "engine/scene/frame.h"
#include "engine/scene/sky.h"
#include "script/binding.h"
#include "script/vm.h"

namespace vesk::engine {

using script::Object;
using script::Tag;
using script::Value;
using script::VM;

namespace {

// Keeps what the scripts ask of the sky, the sun and the tracer control on the object itself and
// builds no geometry here. The sky's segment count goes into a field of SkyObj, while the sun's
// and the fade's values become script variables with names in angle brackets. registerSkyNatives
// ties the functions to their script classes and makes new gsSky objects SkyObj, which the cast in
// skyGenerateMesh depends on.
Value skyGenerateMesh(VM& vm, Object* self, int argc, const Value* argv) {
    auto* sky = dynamic_cast<SkyObj*>(self);
    if (!sky) return Value();
    const std::int32_t n = argc >= 1 ? vm.toInt(argv[0]) : 0;
    sky->meshSegments = n < 1 ? 1 : n;
    // The mesh is dropped even when the segment count stays the same, so none made for an earlier
    // count lives on.
    sky->mesh.reset();
    const Value material = memberOrUndefined(vm, self, u"material");
    if (material.is(Tag::Object) && material.objectPtr()) {
        Object* m = material.objectPtr();
        m->var(u"<texture0>") = Value::string(u"textures/envmap.dds");
        m->var(u"<shader>") = Value::string(u"effects/sky/sky.shader");
        // The cast keeps the bit pattern in a signed script integer: 0xFFFFFFFF is stored as -1.
        m->var(u"ambient") = Value::integer(static_cast<std::int32_t>(0xFF000000u));
        m->var(u"diffuse") = Value::integer(static_cast<std::int32_t>(0xFFFFFFFFu));
        m->var(u"specular") = Value::integer(static_cast<std::int32_t>(0xFF000000u));
        m->var(u"illumination") = Value::integer(static_cast<std::int32_t>(0xFF202020u));
    }
    return Value();
}

Value sunGenerateMesh(VM& vm, Object* self, int argc, const Value* argv) {
    self->var(u"<mesh>") = Value::boolean(true);
    self->var(u"<meshSegments>") = Value::integer(argc >= 1 ? vm.toInt(argv[0]) : 0);
    self->var(u"<meshSize>") = Value::number(argc >= 2 ? vm.toFloat(argv[1]) : 0.0f);
    return Value();
}

Value enableFade(VM& vm, Object* self, int argc, const Value* argv) {
    // Missing arguments stay 0: a call with 5 and 10 stores 5, 10, 0, 0.
    float d[4] = {};
    for (int i = 0; i < 4 && i < argc; ++i) d[i] = vm.toFloat(argv[i]);
    self->var(u"<fade>") = Value::quat(d[0], d[1], d[2], d[3]);
    return Value();
}

} // namespace

void registerSkyNatives(VM& vm) {
    if (script::ClassInfo* sky = vm.findClass("gsSky")) {
        sky->factory = [](const script::ClassInfo* c) -> script::Ref<Object> {
            return script::Ref<SkyObj>(new SkyObj(c));
        };
    }
    implement(vm, "gsSky", u"generateMesh", skyGenerateMesh);
    implement(vm, "gsSun", u"generateMesh", sunGenerateMesh);
    implement(vm, "gsTracerCtrl", u"enableFade", enableFade);
}

} // namespace vesk::engine
