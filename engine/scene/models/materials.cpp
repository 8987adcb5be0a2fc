// Materials of model definitions and of script material objects.
#include "engine/scene/models/materials.h"

#include "core/text.h"
#include "engine/display.h"
#include "engine/gui/texture_registry.h"
#include "engine/particles/neighbours.h"
#include "script/vm.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vesk::engine {

using render::GpuMaterial;
using script::Object;
using script::Tag;
using script::Value;
using script::VM;

namespace {

// A variable of the object resolved; undefined when absent or unreadable.
Value readVar(VM& vm, Object* o, const std::u16string& name) {
    Value* slot = o->findVar(name);
    if (!slot) return Value();
    // A script error while resolving must not stop the drawing; the variable then reads as
    // undefined.
    try {
        return vm.resolve(*slot);
    } catch (const script::ScriptError&) {
        return Value();
    }
}

// Hands the variable, resolved, to `convert` (which converts by the VM's rules); false when the
// variable is absent or does not convert.
template <typename Convert>
bool convertVar(VM& vm, Object* o, const std::u16string& name, Convert convert) {
    if (!o->findVar(name)) return false;
    try {
        // The callers assign inside `convert` after the conversion, so a failed one leaves their
        // value untouched. That is what lets them preset a default and ignore the result.
        convert(readVar(vm, o, name));
        return true;
    } catch (const script::ScriptError&) {
        return false;
    }
}
bool intVar(VM& vm, Object* o, const std::u16string& name, std::int32_t& out) {
    return convertVar(vm, o, name, [&](const Value& v) { out = vm.toInt(v); });
}
bool floatVar(VM& vm, Object* o, const std::u16string& name, float& out) {
    return convertVar(vm, o, name, [&](const Value& v) { out = vm.toFloat(v); });
}
bool stringVar(VM& vm, Object* o, const std::u16string& name, std::u16string& out) {
    return convertVar(vm, o, name, [&](const Value& v) { out = vm.toStr(v); });
}

// The four words of a value's inline payload as floats (a quaternion gives x, y, z, w). Values
// that hold a heap object give zeros: their payload is an address, not numbers.
void payloadFloats(const Value& v, float out[4]) {
    if (v.isCounted()) {
        std::fill(out, out + 4, 0.0f);
        return;
    }
    // The bytes are copied as they stand, with no numeric conversion.
    std::memcpy(out, v.payloadBytes(), 4 * sizeof(float));
}

void setParams(VM& vm, Object* o, GpuMaterial& m) {
    for (int i = 0; i < 8; ++i) {
        const std::u16string name = u"<param" + utf8ToUtf16(std::to_string(i)) + u">";
        // A parameter that is absent keeps what the material already holds in that row.
        if (o->findVar(name)) payloadFloats(readVar(vm, o, name), m.custom[i]);
    }
}

// Splits 0xAARRGGBB into red, green, blue, alpha: 0xFF808080 gives 0.502 three times and 1.0.
void colorOf(std::uint32_t argb, float out[4]) {
    out[0] = static_cast<float>((argb >> 16) & 0xFF) / 255.0f;
    out[1] = static_cast<float>((argb >> 8) & 0xFF) / 255.0f;
    out[2] = static_cast<float>(argb & 0xFF) / 255.0f;
    out[3] = static_cast<float>(argb >> 24) / 255.0f;
}

void copy4(const float from[4], float to[4]) { std::memcpy(to, from, 4 * sizeof(float)); }

} // namespace

// Builds the material from the model's definition first, then lets the owner's material object of
// the same name replace its flags, shader and parameters. Colours and textures stay those of the
// definition.
GpuMaterial objectMaterial(Display& display, VM& vm, Object* owner, const render::MaterialDef& def) {
    GpuMaterial m;
    m.flags = def.flags;
    copy4(def.ambient, m.ambient);
    copy4(def.diffuse, m.diffuse);
    copy4(def.specular, m.specular);
    copy4(def.emission, m.emission);
    // The divisor is 256: 255 is the "unchanged" value and skips the scaling.
    if (def.opacity != 255) m.diffuse[3] *= static_cast<float>(def.opacity) / 256.0f;
    const unsigned s = def.specularLevel;
    // A self-illumination of 10 keeps the emission colour as it is, 0 turns it off.
    const float e = static_cast<float>(def.selfIllumination) * 0.1f;
    for (int i = 0; i < 3; ++i) {
        // With a specular map the level replaces the colour: level 128 gives (128 * 255) >> 8 =
        // 127, so 127 / 255 = 0.498 in all three channels. Without one it scales the colour, 128
        // halving it.
        if (def.flags & render::kMatSpecularMap) m.specular[i] = static_cast<float>((s * 255) >> 8) / 255.0f;
        else m.specular[i] *= static_cast<float>(s) / 256.0f;
        m.emission[i] *= e;
    }
    m.shininess = std::max(static_cast<float>(def.glossiness), 1.0f);
    m.reflection = static_cast<float>(def.reflection) / 255.0f;

    for (const std::string& path : def.textures) {
        script::Ref<TextureObj> texture = getTexture(vm, utf8ToUtf16(path));
        const std::uint32_t handle = texture ? display.texture(vm, texture.get()) : 0;
        const bool cube = texture && texture->isCube;
        // Pushed even when the handle is 0, so that an index here matches the one in the
        // definition's texture list.
        m.textures.push_back(handle);
        m.textureIsCube.push_back(cube ? 1 : 0);
        // Tests the definition's flags; an override's flags are read further down and do not
        // affect this choice.
        if ((def.flags & render::kMatReflection) && path == "textures/envmap.dds" && cube) m.envMap = handle;
    }

    if (!owner) return m;
    const Value override = readVar(vm, owner, u"<material:" + utf8ToUtf16(def.name) + u">");
    if (!override.is(Tag::Object) || !override.objectPtr()) return m;
    Object* o = override.objectPtr();
    std::int32_t flags = 0;
    // Flags are replaced as a whole, not merged, and only if the variable exists and converts to
    // an integer.
    if (intVar(vm, o, u"flags", flags)) m.flags = static_cast<std::uint32_t>(flags);
    std::u16string shader;
    if (stringVar(vm, o, u"<shader>", shader)) m.shader = utf16ToUtf8(shader);
    setParams(vm, o, m);
    return m;
}

GpuMaterial scriptMaterial(Display& display, VM& vm, Object* material) {
    GpuMaterial m;
    if (!material) {
        // Without a material object the result is an opaque mid grey with no textures.
        const float grey[4] = {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1.0f};
        copy4(grey, m.ambient);
        copy4(grey, m.diffuse);
        return m;
    }
    std::int32_t flags = 0;
    intVar(vm, material, u"flags", flags);
    m.flags = static_cast<std::uint32_t>(flags);
    struct Colour {
        const char16_t* name;
        std::uint32_t fallback;
        float* out;
    };
    for (const Colour& c : {Colour{u"ambient", 0xFF808080u, m.ambient}, Colour{u"diffuse", 0xFF808080u, m.diffuse},
                            Colour{u"specular", 0xFF000000u, m.specular},
                            Colour{u"illumination", 0xFF000000u, m.emission}}) {
        // Script integers are signed, so the colour passes through int32 and back with its bits
        // unchanged. The fallback stays when the variable is absent or does not convert.
        std::int32_t argb = static_cast<std::int32_t>(c.fallback);
        intVar(vm, material, c.name, argb);
        colorOf(static_cast<std::uint32_t>(argb), c.out);
    }
    // Absent numbers read as 0.0: a material without "glossiness" has shininess 0.
    m.shininess = 0.0f;
    floatVar(vm, material, u"glossiness", m.shininess);
    // These two keep the defaults of GpuMaterial when absent.
    floatVar(vm, material, u"reflection", m.reflection);
    floatVar(vm, material, u"depthOffset", m.depthOffset);
    std::u16string shader;
    if (stringVar(vm, material, u"<shader>", shader)) m.shader = utf16ToUtf8(shader);

    for (std::size_t slot = 0; slot < 7; ++slot) {
        std::u16string path;
        if (!stringVar(vm, material, u"<texture" + utf8ToUtf16(std::to_string(slot)) + u">", path)) continue;
        script::Ref<TextureObj> texture = getTexture(vm, path);
        // Slots keep their numbers: if only slot 3 is set, the list grows to 4 entries and 0 to 2
        // stay empty with handle 0. Slots after the last one set add no entries.
        if (m.textures.size() < slot + 1) {
            m.textures.resize(slot + 1, 0);
            m.textureIsCube.resize(slot + 1, 0);
        }
        const std::uint32_t handle = texture ? display.texture(vm, texture.get()) : 0;
        m.textures[slot] = handle;
        m.textureIsCube[slot] = texture && texture->isCube ? 1 : 0;
        // With several cube textures the highest slot wins.
        if (m.textureIsCube[slot]) m.envMap = handle;
    }
    setParams(vm, material, m);
    return m;
}

} // namespace vesk::engine
