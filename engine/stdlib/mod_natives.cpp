// The mod natives: "veskMods" lists the enabled mods, "veskShaderUniform" and "veskShaderTexture"
// fill the renderer's hook tables that every program it draws with reads.
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/runtime/mods.h"
#include "engine/registrations.h"
#include "render/shader_hook.h"
#include "script/binding.h"
#include "script/heap.h"
#include "script/value.h"

#include <array>

namespace vesk::engine {

namespace {

using script::Value;

// Hook textures take the units from this one upward; there is room for this many.
constexpr int kFirstHookUnit = 13;
// With these two values the first sampler gets unit 13, and a second, different sampler is
// refused.
constexpr int kHookUnits = 1;

Value text(const std::string& utf8) { return Value::string(utf8ToUtf16(utf8)); }

std::string argText(VM& vm, const Value& v) { return utf16ToUtf8(vm.toStr(v)); }

// The array and its maps are built anew on each call from the mod records, so a script that edits
// the result changes no ModInfo.
Value modsNative(VM&, script::Object*, int, const Value*) {
    Value list = Value::newArray();
    for (const ModInfo& mod : mods()) {
        Value entry = Value::newMap();
        script::MapObj* m = entry.mapObj();
        m->at(text("id")) = text(mod.id);
        m->at(text("name")) = text(mod.name);
        m->at(text("version")) = text(mod.version);
        std::string path = "/";
        path += modPrefix(mod);
        m->at(text("path")) = text(path);
        m->at(text("builtIn")) = Value::boolean(mod.builtIn);
        list.arrayObj()->elements.push_back(entry);
    }
    return list;
}

// With fewer than two arguments nothing is stored and the call returns the default Value.
Value shaderUniformNative(VM& vm, script::Object*, int argc, const Value* args) {
    if (argc < 2) return Value();
    const std::string name = argText(vm, args[0]);
    const Value v = vm.resolve(args[1]);
    // Components the value doesn't supply stay 0: the number 0.5 is stored as (0.5, 0, 0, 0) and
    // the vector (1, 2, 3) as (1, 2, 3, 0).
    std::array<float, 4> value{};
    if (v.is(script::Tag::Vector)) {
        for (int i = 0; i < 3; ++i) value[i] = v.component(i);
    } else if (v.is(script::Tag::Quat)) {
        for (int i = 0; i < 4; ++i) value[i] = v.component(i);
    } else {
        value[0] = vm.toFloat(v);
    }
    render::shaderHookUniforms()[name] = value;
    return Value();
}

// Returns true once the table pairs the sampler with the file, and false when an argument is
// missing or no unit is left.
Value shaderTextureNative(VM& vm, script::Object*, int argc, const Value* args) {
    if (argc < 2) return Value::boolean(false);
    const std::string sampler = argText(vm, args[0]);
    const std::string file = argText(vm, args[1]);
    auto& textures = render::shaderHookTextures();
    // Known samplers are looked for before the room check, so a sampler can be given another file
    // even when the table is full, and it keeps its unit.
    for (render::HookTexture& t : textures) {
        if (t.sampler != sampler) continue;
        // Re-pointed: the scene pass loads the new texture on its next map scene.
        t.file = file;
        t.texture = 0;
        t.requested = false;
        return Value::boolean(true);
    }
    if (textures.size() < static_cast<std::size_t>(kHookUnits)) {
        // The unit follows from the table's length (entry 0 gets 13 + 0), so units stay distinct
        // only while entries are appended and not removed.
        const int unit = kFirstHookUnit + static_cast<int>(textures.size());
        textures.push_back({sampler, file, unit, 0, false});
        logWrite(LogLevel::Info, formatString("mods: texture %s for %s on unit %d", file.c_str(), sampler.c_str(), unit));
        return Value::boolean(true);
    }
    std::string taken;
    // Each name brings its own leading space, which is why the message has none after "by:".
    for (const render::HookTexture& t : textures) taken += " " + t.sampler;
    logWrite(LogLevel::Warn, formatString("mods: no texture unit left for %s (%s); all %d taken by:%s", sampler.c_str(),
                                          file.c_str(), kHookUnits, taken.c_str()));
    return Value::boolean(false);
}

} // namespace

void registerModNatives(VM& vm) {
    implementGlobal(vm, u"veskMods", modsNative, -1, -1);
    implementGlobal(vm, u"veskShaderUniform", shaderUniformNative, -1, -1);
    implementGlobal(vm, u"veskShaderTexture", shaderTextureNative, -1, -1);
}

} // namespace vesk::engine
