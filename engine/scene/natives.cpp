// The scene natives: model objects ("gsObject"), their material overrides ("gsMaterialVariant"),
// the light and fog adjustments of "gsScene", the camera positions and reset of "gs3DCamera",
// and the sun's mesh flag.
#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/objects/model_obj.h"
#include "engine/registrations.h"
#include "engine/scene/camera.h"
#include "render/model_files.h"
#include "script/binding.h"
#include "script/vm.h"

#include <string>

namespace vesk::engine {

using script::Object;
using script::Tag;
using script::Value;

namespace {

// Backs the scene script classes with C++ functions and fields, all bound by registerSceneNatives.
// Most natives keep what a script passes as variables on the script object itself, under bracketed
// names made here: numbered(u"<texture", 3) gives "<texture3>". Only loadFromFile and colorize
// write to members of ObjectObj. Calls with too few arguments, or with a slot or index out of
// range, change nothing and report no error.
std::u16string numbered(const char16_t* prefix, std::int32_t n) {
    return prefix + utf8ToUtf16(std::to_string(n)) + u">";
}

// Each class is looked up on its own, so one that is not found skips only its own fields.
void declareSceneFields(VM& vm) {
    if (script::ClassInfo* scene = vm.findClass("gsScene")) {
        struct Adjustment {
            const char16_t* name;
            FieldType type;
            float fallback;
        };
        const Adjustment adjustments[] = {
            {u"veskLightScale", FieldType::Float, 1.0f},    {u"veskAmbientScale", FieldType::Float, 1.0f},
            {u"veskLightDesaturate", FieldType::Float, 0.0f}, {u"veskFogScale", FieldType::Float, 1.0f},
            {u"veskSurfaceDiffuse", FieldType::Float, 1.0f}, {u"veskSurfaceSpecular", FieldType::Float, 1.0f},
            {u"veskFogTint", FieldType::Int, 0.0f},          {u"veskLightTint", FieldType::Int, 0.0f},
            {u"veskPostHooks", FieldType::Float, 0.0f},
        };
        // The one float fallback serves both types: an Int field gets it converted, so 0.0f is
        // declared as integer 0 and the value's tag agrees with the field's type.
        for (const Adjustment& a : adjustments)
            addVariableField(scene, a.name, a.type,
                          a.type == FieldType::Int ? Value::integer(static_cast<std::int32_t>(a.fallback))
                                                   : Value::number(a.fallback));
    }
    if (script::ClassInfo* camera = vm.findClass("gs3DCamera")) {
        for (bool eyeField : {true, false}) {
            script::FieldInfo f;
            f.name = eyeField ? u"veskEyePosition" : u"veskLookPosition";
            f.type = static_cast<std::int32_t>(FieldType::Vector);
            f.readOnly = true;
            // Nothing is stored for these two fields: each read works out the camera frame anew
            // and picks one point of it. The lambda captures the flag by value because it outlives
            // the loop.
            f.get = [eyeField](VM& vm, Object* self) {
                render::Vec3 eye, target, up;
                cameraFrame(vm, self, eye, target, up);
                const render::Vec3& p = eyeField ? eye : target;
                return Value::vector(p.x, p.y, p.z);
            };
            // std::move is only a cast here; f is emptied by the assignment, after its name has
            // served as the key.
            camera->fields[f.name] = std::move(f);
        }
    }
    // The smoothed camera and the material overrides keep these settings as variables, where
    // the camera step and the materials read them; scripts reach them through the fields.
    if (script::ClassInfo* floating = vm.findClass("gsFloatingCamera")) {
        addVariableField(floating, u"smoothness", FieldType::Float, Value::number(0.1f));
        addVariableField(floating, u"currentPosition", FieldType::Vector, Value());
    }
    if (script::ClassInfo* material = vm.findClass("gsMaterialVariant")) {
        for (const char16_t* name : {u"flags", u"ambient", u"diffuse", u"specular", u"illumination"})
            addVariableField(material, name, FieldType::Int, Value::integer(0));
        for (const char16_t* name : {u"glossiness", u"reflection", u"depthOffset"})
            addVariableField(material, name, FieldType::Float, Value::number(0.0f));
    }
}

// Returns false, with the earlier model still in place, when self is no ObjectObj, the path is
// missing or the model cannot be had.
Value loadFromFile(VM& vm, Object* self, int argc, const Value* argv) {
    auto* object = dynamic_cast<ObjectObj*>(self);
    if (!object || argc < 1) return Value::boolean(false);
    const std::u16string path = vm.resolvePath(vm.toStr(argv[0]), self);
    // The companion script and the onLoaded handlers can drop the last script reference to this
    // object; the hold keeps it alive until the return.
    script::Ref<Object> hold(self);
    // Runs before the model is looked up, so what the script did to the object stays even when
    // loading then fails.
    runCompanionScript(vm, self, path);
    std::shared_ptr<render::ObjectData> model = loadObjectCached(vm, utf16ToUtf8(path));
    if (!model) return Value::boolean(false);
    object->model = std::move(model);
    object->dropDrawData();
    // Fired last, so that handlers already find the new model on the object; a failed load never
    // gets here.
    vm.fireEvent(self, u"onLoaded", {});
    return Value::boolean(true);
}

// Slots run from 0 to 6. The name is only stored here; no texture is loaded.
Value setTexture(VM& vm, Object* self, int argc, const Value* argv) {
    if (argc < 2) return Value();
    const std::int32_t slot = vm.toInt(argv[0]);
    if (slot < 0 || slot > 6) return Value();
    self->var(numbered(u"<texture", slot)) = Value::string(vm.toStr(argv[1]));
    if (slot == 0) {
        // A missing flags variable counts as 0. Only bit 0x4000 is added and the others stay:
        // 0x0003 becomes 0x4003.
        const Value* flags = self->findVar(u"flags");
        const std::int32_t old = flags ? vm.toInt(*flags) : 0;
        self->var(u"flags") = Value::integer(old | 0x4000);
    }
    return Value();
}

Value setShader(VM& vm, Object* self, int argc, const Value* argv) {
    if (argc < 1) return Value();
    std::u16string path = vm.toStr(argv[0]);
    // Only one leading slash goes: "/a/b" is stored as "a/b".
    if (!path.empty() && path[0] == u'/') path.erase(0, 1);
    self->var(u"<shader>") = Value::string(std::move(path));
    return Value();
}

// Indices run from 0 to 7, and a value that does not resolve to a quat is dropped, leaving the
// earlier one.
Value setShaderParams(VM& vm, Object* self, int argc, const Value* argv) {
    if (argc < 2) return Value();
    const std::int32_t index = vm.toInt(argv[0]);
    const Value v = vm.resolve(argv[1]);
    if (index < 0 || index > 7 || !v.is(Tag::Quat)) return Value();
    self->var(numbered(u"<param", index)) = v;
    return Value();
}

// Makes the shaderParams field another way to reach parameter 0: it reads and writes the same
// "<param0>" variable as setShaderParams with index 0. Unset, it reads as four zeros; a write of
// anything but a quat is ignored.
void declareShaderParams(VM& vm) {
    script::ClassInfo* material = vm.findClass("gsMaterialVariant");
    if (!material) return;
    script::FieldInfo f;
    f.name = u"shaderParams";
    f.type = static_cast<std::int32_t>(FieldType::Vector);
    f.get = [](VM&, Object* self) {
        const Value* v = self->findVar(u"<param0>");
        return v ? *v : Value::quat(0, 0, 0, 0);
    };
    f.set = [](VM& vm, Object* self, const Value& value) {
        const Value v = vm.resolve(value);
        if (v.is(Tag::Quat)) self->var(u"<param0>") = v;
    };
    material->fields[f.name] = std::move(f);
}

// Hands out one override object per material name. The first request makes it and keeps it in a
// variable of the model object; later ones return that same object, so changes made through it add
// up. The name must equal a material of the current model exactly, case included, even when an
// override for it was made earlier.
Value getMaterial(VM& vm, Object* self, int argc, const Value* argv) {
    auto* object = dynamic_cast<ObjectObj*>(self);
    if (!object || !object->model || argc < 1) return Value::null();
    const std::u16string name = vm.toStr(argv[0]);
    const std::string wanted = utf16ToUtf8(name);
    const render::MaterialDef* found = nullptr;
    for (const render::MaterialDef& def : object->model->materials) {
        if (def.name == wanted) {
            found = &def;
            break;
        }
    }
    if (!found) {
        // The names the model does have are gathered and logged only with this variable set; the
        // script sees null either way.
        if (envVar("VESK_DEBUG_MATERIALS")) {
            std::string names;
            for (const render::MaterialDef& def : object->model->materials) names += " \"" + def.name + "\"";
            logWrite(LogLevel::Info, formatString("getMaterial(\"%s\") on %s: not among%s", wanted.c_str(),
                                                  object->modelPath.c_str(), names.c_str()));
        }
        return Value::null();
    }
    const std::u16string key = u"<material:" + name + u">";
    // A variable that no longer holds a live object falls through and is replaced by a new
    // override.
    if (const Value* existing = self->findVar(key); existing && existing->is(Tag::Object) && existing->objectPtr())
        return *existing;
    script::Ref<Object> variant = vm.newObject(vm.findClass("gsMaterialVariant"), nullptr);
    // Starts from the model material's own flags, so that setTexture adds its bit to them and not
    // to 0.
    variant->var(u"flags") = Value::integer(static_cast<std::int32_t>(found->flags));
    const Value result = Value::object(variant.get());
    self->var(key) = result;
    return result;
}

// Bound on gs3DCamera but acts only on gsFloatingCamera and classes derived from it; for other
// cameras it does nothing.
Value resetCamera(VM& vm, Object* self, int, const Value*) {
    if (self->cls->isA(vm.findClass("gsFloatingCamera"))) floatingCameraStep(vm, self, true, 0.0f);
    return Value();
}

// Only sets the flag; no mesh is built in this call.
Value generateMesh(VM&, Object* self, int, const Value*) {
    self->var(u"<mesh>") = Value::boolean(true);
    return Value();
}

Value colorize(VM& vm, Object* self, int argc, const Value* argv) {
    auto* object = dynamic_cast<ObjectObj*>(self);
    // The cast keeps all 32 bits, so a script's -1 becomes 0xFFFFFFFF.
    if (object && argc >= 1) object->tint = static_cast<std::uint32_t>(vm.toInt(argv[0]));
    return Value();
}

} // namespace

void registerSceneNatives(VM& vm) {
    // The gsObject natives cast self to ObjectObj and do nothing useful for an object of another
    // C++ type, so the class needs its factory before scripts create objects.
    installObjectFactory(vm);
    declareSceneFields(vm);
    implement(vm, "gsObject", u"loadFromFile", loadFromFile);
    implement(vm, "gsMaterialVariant", u"setTexture", setTexture);
    implement(vm, "gsMaterialVariant", u"setShader", setShader);
    implement(vm, "gsMaterialVariant", u"setShaderParams", setShaderParams);
    declareShaderParams(vm);
    implement(vm, "gsObject", u"getMaterial", getMaterial);
    implement(vm, "gs3DCamera", u"reset", resetCamera);
    implement(vm, "gsSun", u"generateMesh", generateMesh);
    implement(vm, "gsObject", u"colorize", colorize);
}

} // namespace vesk::engine
