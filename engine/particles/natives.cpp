// The particle classes: factories of "gsParticleEmitter" (and its derived classes) and
// "gsParticleEngine", their members and methods, and the two emitter lists of "gsGrid".
#include "core/text.h"
#include "engine/curves/math.h"
#include "engine/particles/neighbours.h"
#include "engine/particles/particles.h"
#include "engine/registrations.h"
#include "script/binding.h"
#include "script/heap.h"
#include "script/vm.h"

namespace vesk::engine {

using render::Vec3;
using script::Object;
using script::Tag;
using script::Value;
using script::VM;

namespace {

// Yields null for any other class, which is why every accessor and method below tests the result
// before using it.
ParticleEmitterObj* asEmitter(Object* o) { return dynamic_cast<ParticleEmitterObj*>(o); }
ParticleEngineObj* asParticleEngine(Object* o) { return dynamic_cast<ParticleEngineObj*>(o); }

Value vectorValue(const Vec3& v) { return Value::vector(v.x, v.y, v.z); }
// A resolved vector, or (0, 0, 0) for anything else.
Vec3 vectorOrZero(VM& vm, const Value& v) {
    const Value r = vm.resolve(v);
    return r.is(Tag::Vector) ? Vec3{r.component(0), r.component(1), r.component(2)} : Vec3{};
}

// The value stored in the object's own slot of a member that has no engine field behind it.
Value storedField(Object* o, const char16_t* name) {
    auto it = o->fieldValues.find(std::u16string_view(name));
    // An absent slot and one holding undefined both read as null, so a script sees the same value
    // in either case.
    return it != o->fieldValues.end() && !it->second.isUndefined() ? it->second : Value::null();
}

// Ties a script member to a float field of the object. The accessors capture the member pointer
// and the cast, so one template serves emitters and engines alike. On an object of another class
// reading gives 0 and writing does nothing.
template <typename Obj, typename Cast>
void bindFloat(script::ClassInfo* cls, const char16_t* name, float Obj::*member, Cast cast) {
    script::FieldInfo* f = fieldRecord(cls, name, 4, false);
    f->get = [member, cast](VM&, Object* o) {
        Obj* e = cast(o);
        return Value::number(e ? e->*member : 0.0f);
    };
    f->set = [member, cast](VM& vm, Object* o, const Value& v) {
        if (Obj* e = cast(o)) e->*member = vm.toFloat(vm.resolve(v));
    };
}

// Like bindFloat, for vectors. With `unit` set the value is normalised when written, so readers of
// the field need not do it: (0, 0, 5) is stored as (0, 0, 1).
template <typename Obj, typename Cast>
void bindVector(script::ClassInfo* cls, const char16_t* name, Vec3 Obj::*member, Cast cast, bool unit = false) {
    script::FieldInfo* f = fieldRecord(cls, name, 7, false);
    f->get = [member, cast](VM&, Object* o) {
        Obj* e = cast(o);
        return vectorValue(e ? e->*member : Vec3{});
    };
    f->set = [member, cast, unit](VM& vm, Object* o, const Value& v) {
        Obj* e = cast(o);
        if (!e) return;
        // Anything that does not resolve to a vector is stored as zero; the old value is not kept.
        const Vec3 value = vectorOrZero(vm, v);
        e->*member = unit ? normalised(value) : value;
    };
}

// Accepts any script value and stores its truth after resolving it. It needs no cast argument
// because only emitters have flags.
void bindFlag(script::ClassInfo* cls, const char16_t* name, bool ParticleEmitterObj::*member) {
    script::FieldInfo* f = fieldRecord(cls, name, 2, false);
    f->get = [member](VM&, Object* o) {
        ParticleEmitterObj* e = asEmitter(o);
        return Value::boolean(e && e->*member);
    };
    f->set = [member](VM& vm, Object* o, const Value& v) {
        if (ParticleEmitterObj* e = asEmitter(o)) e->*member = vm.truthy(vm.resolve(v));
    };
}

// Connects the script members of an emitter to its fields. Plain fields go through the bind
// helpers; the members written out by hand convert, compute or mirror their value.
void bindEmitterMembers(script::ClassInfo* cls) {
    const auto cast = asEmitter;
    bindFlag(cls, u"active", &ParticleEmitterObj::active);
    bindFlag(cls, u"autoemit", &ParticleEmitterObj::autoemit);
    bindFlag(cls, u"sortParticles", &ParticleEmitterObj::sortParticles);
    // Script names need not match the field names: the last three entries carry a prefix that the
    // fields lack. A new float member only needs a row here.
    const std::pair<const char16_t*, float ParticleEmitterObj::*> floats[] = {
        {u"planeSize", &ParticleEmitterObj::planeSize},
        {u"particleSize", &ParticleEmitterObj::particleSize},
        {u"particleAirResist", &ParticleEmitterObj::particleAirResist},
        {u"density", &ParticleEmitterObj::density},
        {u"ownerVelocity", &ParticleEmitterObj::ownerVelocity},
        {u"maxDistance", &ParticleEmitterObj::maxDistance},
        {u"minParticleSpeed", &ParticleEmitterObj::minParticleSpeed},
        {u"maxParticleSpeed", &ParticleEmitterObj::maxParticleSpeed},
        {u"minParticleAngle", &ParticleEmitterObj::minParticleAngle},
        {u"maxParticleAngle", &ParticleEmitterObj::maxParticleAngle},
        {u"minParticleOrient", &ParticleEmitterObj::minParticleOrient},
        {u"maxParticleOrient", &ParticleEmitterObj::maxParticleOrient},
        {u"minParticleLife", &ParticleEmitterObj::minParticleLife},
        {u"maxParticleLife", &ParticleEmitterObj::maxParticleLife},
        {u"minOnTime", &ParticleEmitterObj::minOnTime},
        {u"maxOnTime", &ParticleEmitterObj::maxOnTime},
        {u"minOffTime", &ParticleEmitterObj::minOffTime},
        {u"maxOffTime", &ParticleEmitterObj::maxOffTime},
        {u"veskStretch", &ParticleEmitterObj::stretch},
        {u"veskLand", &ParticleEmitterObj::land},
        {u"veskFlutter", &ParticleEmitterObj::flutter},
    };
    for (const auto& [name, member] : floats) bindFloat(cls, name, member, cast);
    bindVector(cls, u"gravitation", &ParticleEmitterObj::gravitation, cast);
    bindVector(cls, u"veskEmitBox", &ParticleEmitterObj::emitBox, cast);
    bindVector(cls, u"direction", &ParticleEmitterObj::direction, cast, true);
    bindVector(cls, u"position", &ParticleEmitterObj::position, cast);

    script::FieldInfo* blend = fieldRecord(cls, u"particleBlend", 3, false);
    blend->get = [](VM&, Object* o) {
        ParticleEmitterObj* e = asEmitter(o);
        // The fallback of 1 is the same as the field's initial value.
        return Value::integer(e ? e->particleBlend : 1);
    };
    blend->set = [](VM& vm, Object* o, const Value& v) {
        if (ParticleEmitterObj* e = asEmitter(o)) e->particleBlend = vm.toInt(vm.resolve(v));
    };
    script::FieldInfo* conditions = fieldRecord(cls, u"conditions", 3, false);
    conditions->get = [](VM&, Object* o) {
        ParticleEmitterObj* e = asEmitter(o);
        return Value::integer(e ? static_cast<std::int32_t>(e->conditions) : 0);
    };
    conditions->set = [](VM& vm, Object* o, const Value& v) {
        // The script side has signed integers and the field is unsigned, so the casts carry the
        // bits across both ways: writing -1 sets all 32 bits and reads back as -1.
        if (ParticleEmitterObj* e = asEmitter(o)) e->conditions = static_cast<std::uint32_t>(vm.toInt(vm.resolve(v)));
    };

    // globalPos has no storage of its own; it is position plus the origin of the parent chain,
    // worked out at each access. With the origin at (10, 0, 5) and position (1, 2, 0) it reads
    // (11, 2, 5), and writing (12, 2, 5) stores position (2, 2, 0).
    script::FieldInfo* global = fieldRecord(cls, u"globalPos", 7, false);
    global->get = [](VM& vm, Object* o) {
        ParticleEmitterObj* e = asEmitter(o);
        if (!e) return vectorValue({});
        const Vec3 origin = emitterParentOrigin(vm, *e);
        return vectorValue({origin.x + e->position.x, origin.y + e->position.y, origin.z + e->position.z});
    };
    global->set = [](VM& vm, Object* o, const Value& v) {
        ParticleEmitterObj* e = asEmitter(o);
        if (!e) return;
        const Vec3 to = vectorOrZero(vm, v), origin = emitterParentOrigin(vm, *e);
        e->position = {to.x - origin.x, to.y - origin.y, to.z - origin.z};
    };

    // Two copies are kept: the script's own value, returned on reading, and treeKinds, the names
    // in UTF-8 that the tree emitters compare with model names.
    script::FieldInfo* trees = fieldRecord(cls, u"veskTrees", 0, false);
    trees->get = [](VM&, Object* o) { return storedField(o, u"veskTrees"); };
    trees->set = [](VM& vm, Object* o, const Value& v) {
        const Value value = vm.resolve(v);
        o->fieldValues[u"veskTrees"] = value;
        ParticleEmitterObj* e = asEmitter(o);
        if (!e) return;
        // The names are taken over at assignment and replace the earlier ones. Assigning anything
        // but an array leaves the list empty, which the tree emitters take as every kind.
        e->treeKinds.clear();
        if (value.is(Tag::Array))
            for (const Value& name : value.arrayObj()->elements) e->treeKinds.push_back(utf16ToUtf8(vm.toStr(name)));
    };
}

// Reuses the emitter's helpers with the engine's cast, so the same rules hold for values of the
// wrong type.
void bindEngineMembers(script::ClassInfo* cls) {
    bindFloat(cls, u"timeSpeed", &ParticleEngineObj::timeSpeed, asParticleEngine);
    bindVector(cls, u"windVelocity", &ParticleEngineObj::windVelocity, asParticleEngine);
}

// A "gsGrid" list of emitters that the simulation drives: listed emitters stop emitting by
// themselves, for good.
void bindGridEmitterList(script::ClassInfo* grid, const char16_t* name) {
    script::FieldInfo* f = fieldRecord(grid, name, 0, false);
    f->get = [name](VM&, Object* o) { return storedField(o, name); };
    f->set = [name](VM& vm, Object* o, const Value& v) {
        const Value value = vm.resolve(v);
        // The resolved value is stored whatever its type, so a script reads back what it assigned;
        // only the elements of an array are marked. listedEmitters looks the member up again at
        // each call.
        o->fieldValues[name] = value;
        if (!value.is(Tag::Array)) return;
        // Elements that are not emitters are passed over without an error, just as listedEmitters
        // skips them.
        for (const Value& element : value.arrayObj()->elements)
            if (ParticleEmitterObj* e = element.is(Tag::Object) ? asEmitter(element.objectPtr()) : nullptr)
                e->simOwned = true;
    };
}

using TermList = std::vector<ParticleTerm> ParticleEmitterObj::*;

// One body for the three term methods; the template argument picks the list to append to. The
// weight is converted at once, but the source is stored as passed, so that its value can be read
// anew at every use.
template <TermList list>
Value addTerm(VM& vm, Object* self, int argc, const Value* argv) {
    ParticleEmitterObj* e = asEmitter(self);
    if (!e || argc < 2) return Value();
    (e->*list).push_back(ParticleTerm{vm.toFloat(argv[0]), argv[1]});
    return Value();
}

// Appends a range, so repeated calls build up a list. Colours arrive as signed integers and keep
// their bits: -1 becomes 0xFFFFFFFF.
Value addColorRange(VM& vm, Object* self, int argc, const Value* argv) {
    ParticleEmitterObj* e = asEmitter(self);
    if (!e || argc < 2) return Value();
    e->colorRanges.push_back(
        ColorRange{static_cast<std::uint32_t>(vm.toInt(argv[0])), static_cast<std::uint32_t>(vm.toInt(argv[1]))});
    return Value();
}

Value addEmitPosition(VM& vm, Object* self, int argc, const Value* argv) {
    ParticleEmitterObj* e = asEmitter(self);
    if (!e || argc < 1) return Value();
    // The second argument is optional and a missing one means relative to the emitter. The argc
    // test has to come first, as argv[1] does not exist in that case.
    e->emitPositions.push_back(EmitPosition{vectorOrZero(vm, argv[0]), argc < 2 || vm.truthy(argv[1])});
    return Value();
}

Value setParticleScale(VM& vm, Object* self, int argc, const Value* argv) {
    ParticleEmitterObj* e = asEmitter(self);
    // All three values are set together or, with fewer arguments, none of them.
    if (!e || argc < 3) return Value();
    e->scaleRate = vm.toFloat(argv[0]);
    e->scaleStart = vm.toFloat(argv[1]);
    e->scaleEnd = vm.toFloat(argv[2]);
    return Value();
}

// Emits a burst at once, whatever autoemit says; without an argument the count is 1. When
// particles are switched off the call does nothing.
Value instantEmit(VM& vm, Object* self, int argc, const Value* argv) {
    ParticleEmitterObj* e = asEmitter(self);
    if (!e || particlesSwitchedOff()) return Value();
    emitBurst(vm, *e, argc >= 1 ? vm.toInt(argv[0]) : 1);
    return Value();
}

Value setTexture(VM& vm, Object* self, int argc, const Value* argv) {
    ParticleEmitterObj* e = asEmitter(self);
    if (!e || argc < 1) return Value();
    // The emitter holds a counted reference to the texture object, and a second call replaces it.
    e->texture = textureObject(vm, vm.toStr(argv[0]));
    return Value();
}

} // namespace

// Looks the classes up by name and attaches factories, members and methods. Each class may be
// absent, in which case its part is skipped.
void registerParticleNatives(VM& vm) {
    const script::ClassInfo* emitting = vm.findClass("gsEmittingParticleEmitter");
    const script::ClassInfo* contrail = vm.findClass("gsBoatContrain");
    script::ClassInfo* emitter = vm.findClass("gsParticleEmitter");
    if (emitter) {
        // `cls` is the class being created, which can be a derived one. The two class tests are
        // made here once and kept as flags, and a base class that was not found leaves its flag
        // false.
        emitter->factory = [emitting, contrail](const script::ClassInfo* cls) {
            auto* e = new ParticleEmitterObj(cls);
            e->isEmitting = emitting && cls->isA(emitting);
            e->isContrail = contrail && cls->isA(contrail);
            return script::Ref<Object>(e);
        };
    }
    if (script::ClassInfo* engine = vm.findClass("gsParticleEngine")) {
        engine->factory = [](const script::ClassInfo* cls) { return script::Ref<Object>(new ParticleEngineObj(cls)); };
        bindEngineMembers(engine);
    }
    if (script::ClassInfo* grid = vm.findClass("gsGrid")) {
        bindGridEmitterList(grid, u"veskVehicleEmitters");
        bindGridEmitterList(vm.findClass("gsGrid"), u"veskTreeEmitters");
    }
    // The engine and grid parts come before this return, so they are registered even when there is
    // no emitter class.
    if (!emitter) return;
    bindEmitterMembers(emitter);
    implement(vm, "gsParticleEmitter", u"addColorRange", addColorRange);
    implement(vm, "gsParticleEmitter", u"addEmitPosition", addEmitPosition);
    implement(vm, "gsParticleEmitter", u"setParticleScale", setParticleScale);
    // Each instantiation of addTerm is a function of its own, bound to one of the three term
    // lists.
    implement(vm, "gsParticleEmitter", u"addDensityTerm", addTerm<&ParticleEmitterObj::densityTerms>);
    implement(vm, "gsParticleEmitter", u"addSpeedTerm", addTerm<&ParticleEmitterObj::speedTerms>);
    implement(vm, "gsParticleEmitter", u"addAlphaTerm", addTerm<&ParticleEmitterObj::alphaTerms>);
    implement(vm, "gsParticleEmitter", u"instantEmit", instantEmit);
    implement(vm, "gsParticleEmitter", u"setTexture", setTexture);
}

} // namespace vesk::engine
