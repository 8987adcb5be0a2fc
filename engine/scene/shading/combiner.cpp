// Shader combiners and their program variants: loading ".shader" files under
// "gsShaderCombiner_OGL" objects, reducing flag words to the bits a shader distinguishes, running
// "onProgram" along the base chain and expanding each stage from its template components.
#include "engine/scene/shading/combiner.h"

#include "core/bytes.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/runtime/vm_state.h"
#include "script/vm.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace vesk::engine {

using script::Object;
using script::Ref;
using script::Tag;
using script::Value;
using script::VM;

namespace {

// The combiner state of one VM, so two VMs in one process never share combiners, components or
// the current output.
class CombinerTables final : public VmState {
public:
    explicit CombinerTables(const VM& vm);

    // Owning, never pruned; a failed load stays as a record without an object.
    script::U16Map<std::unique_ptr<ShaderCombiner>> combiners;
    // Not owning: the combiner of each script object that ran a shader file.
    std::unordered_map<const Object*, ShaderCombiner*> byObject;
    // Failures included; entries are never moved (node-based map), so references stay valid.
    script::U16Map<ShaderComponent> components;
    StageOutput* current = nullptr;
};

CombinerTables::CombinerTables(const VM& vm) : VmState(vm, typeid(CombinerTables)) {
    combiners.max_load_factor(1.0f);
    byObject.max_load_factor(1.0f);
    components.max_load_factor(1.0f);
}

CombinerTables& tablesOf(VM& vm) { return vmState<CombinerTables>(vm); }

void warn(const std::string& text) { logWrite(LogLevel::Warn, text); }

// A member of `obj` as the VM reads and converts it; 0 when the VM refuses (the script's problem,
// not the combiner's).
std::uint32_t memberInt(VM& vm, Object* obj, std::u16string_view name) {
    try {
        return static_cast<std::uint32_t>(vm.toInt(vm.resolve(vm.getMember(Value::object(obj), name))));
    } catch (const script::ScriptError&) {
        return 0;
    }
}

Value memberValue(VM& vm, Object* obj, std::u16string_view name) {
    try {
        return vm.resolve(vm.getMember(Value::object(obj), name));
    } catch (const script::ScriptError&) {
        return Value();
    }
}

void setMemberQuietly(VM& vm, Object* obj, std::u16string_view name, const Value& value) {
    try {
        vm.setMember(Value::object(obj), name, value);
    } catch (const script::ScriptError&) {
    }
}

// A map is copied into a new map with the same entries (the derived shader may change its copy);
// anything else is shared.
Value copyComponentValue(const Value& v) {
    if (!v.is(Tag::Map)) return v;
    Value copy = Value::newMap();
    for (const script::MapPair& pair : *v.mapObj()) copy.mapObj()->at(pair.key) = pair.value;
    return copy;
}

// Runs "onProgram" along the base chain, the deepest base first, each object starting from what
// its base ended with.
void prepareObjects(VM& vm, ShaderCombiner* c, std::uint32_t mat, std::uint32_t mesh, std::uint32_t env) {
    Object* obj = c->object.get();
    if (c->base) {
        prepareObjects(vm, c->base, mat, mesh, env);
        Object* from = c->base->object.get();
        for (std::u16string_view name : {u"attributes", u"textures", u"parameters"})
            setMemberQuietly(vm, obj, name, Value::integer(static_cast<std::int32_t>(memberInt(vm, from, name))));
        for (std::u16string_view name : {u"vertexComponent", u"fragmentComponent"})
            setMemberQuietly(vm, obj, name, copyComponentValue(memberValue(vm, from, name)));
    }
    vm.fireEvent(obj, u"onProgram",
                 {Value::integer(static_cast<std::int32_t>(mat)), Value::integer(static_cast<std::int32_t>(mesh)),
                  Value::integer(static_cast<std::int32_t>(env))});
}

// Makes `out` the current output for the life of the guard, then restores the previous one.
class CurrentOutput {
public:
    CurrentOutput(CombinerTables& t, StageOutput* out) : t_(t), previous_(t.current) { t.current = out; }
    ~CurrentOutput() { t_.current = previous_; }
    CurrentOutput(const CurrentOutput&) = delete;
    CurrentOutput& operator=(const CurrentOutput&) = delete;

private:
    CombinerTables& t_;
    StageOutput* previous_;
};

std::string shaderName(const ShaderCombiner* c) { return c ? utf16ToUtf8(c->path) : std::string(); }

void warnMissing(const ShaderCombiner* c, const std::u16string& component) {
    warn("shader " + shaderName(c) + ": component " + utf16ToUtf8(component) + " not found");
}

void warnBroken(const ShaderCombiner* c, const std::u16string& component) {
    warn("shader " + shaderName(c) + ": template " + utf16ToUtf8(component) + " does not compile");
}

} // namespace

ShaderCombiner* getCombiner(VM& vm, const std::u16string& path) {
    std::u16string key = path.empty() ? std::u16string(kDefaultShader) : path;
    const std::size_t first = key.find_first_not_of(u'/');
    key.erase(0, first == std::u16string::npos ? key.size() : first);

    CombinerTables& t = tablesOf(vm);
    if (auto it = t.combiners.find(key); it != t.combiners.end())
        return it->second->object ? it->second.get() : nullptr;
    ShaderCombiner* c = t.combiners.emplace(key, std::make_unique<ShaderCombiner>()).first->second.get();
    c->path = key;

    const script::ClassInfo* cls = vm.findClass("gsShaderCombiner_OGL");
    if (cls) {
        Ref<Object> obj = vm.newObject(cls, nullptr);
        // Entered before the load: "setBaseShader" in the file's top level looks its receiver up.
        t.byObject[obj.get()] = c;
        script::LoadOptions options;
        options.target = obj.get();
        vm.load(u"/" + key, options);
        if (obj->code) {
            c->object = obj;
            // Kept by the VM as well, so that its exit clears the handlers the file installed on
            // its own object (a cycle through the handler's owner).
            vm.kept.push_back(obj);
            c->matMask = memberInt(vm, obj.get(), u"matMask");
            c->meshMask = memberInt(vm, obj.get(), u"meshMask");
            c->envMask = memberInt(vm, obj.get(), u"envMask");
            return c;
        }
        t.byObject.erase(obj.get());
    }
    warn("shader " + utf16ToUtf8(key) + ": cannot load");
    return nullptr;
}

CombinerVariant* combinerVariant(VM& vm, ShaderCombiner* c, std::uint32_t matFlags, std::uint32_t meshFlags,
                                 std::uint32_t envFlags) {
    if (!c || !c->object) return nullptr;
    std::uint32_t mat = matFlags & c->matMask;
    const std::uint32_t mesh = meshFlags & c->meshMask;
    std::uint32_t env = 0;
    if (envFlags & 0x4u) {  // shadow-map render: only what decides coverage
        env = c->envMask & 0x4u;
        mat &= 0x4003u;
    } else {
        env = envFlags & c->envMask;
        if (envFlags & 0x8u) {
            env &= 0xAu;
            mat &= 0x4000u;
        }
    }
    auto [it, made] = c->variants.try_emplace(CombinerKey{mat, mesh, env});
    CombinerVariant& v = it->second;  // std::map nodes stay put while later variants are added
    if (!made) return &v;

    prepareObjects(vm, c, mat, mesh, env);
    Object* obj = c->object.get();
    v.attributes = memberInt(vm, obj, u"attributes");
    v.textures = memberInt(vm, obj, u"textures");
    v.parameters = memberInt(vm, obj, u"parameters");
    if (!expandStage(vm, c, memberValue(vm, obj, u"vertexComponent"), mat, mesh, env, v.vertex) ||
        !expandStage(vm, c, memberValue(vm, obj, u"fragmentComponent"), mat, mesh, env, v.fragment))
        v.failed = true;
    return &v;
}

bool expandStage(VM& vm, ShaderCombiner* c, const Value& component, std::uint32_t matFlags, std::uint32_t meshFlags,
                 std::uint32_t envFlags, std::string& out) {
    std::vector<std::u16string> names;
    try {
        const Value v = vm.resolve(component);
        if (v.is(Tag::Map)) {
            for (const script::MapPair& pair : *v.mapObj()) names.push_back(vm.toStr(pair.value));
        } else if (v.is(Tag::String)) {
            names.push_back(vm.toStr(v));
        }
    } catch (const script::ScriptError&) {
        return false;
    }
    if (names.empty()) return false;

    CombinerTables& t = tablesOf(vm);
    const script::ClassInfo* templateClass = vm.findClass("gsTemplate");
    Object* caller = c ? c->object.get() : nullptr;
    StageOutput output;  // shared by the stage's components: "output_once" holds across them
    for (const std::u16string& name : names) {
        const std::u16string path = vm.resolvePath(name, caller);
        const ShaderComponent& comp = loadComponent(vm, path);
        if (!comp.found) {
            warnMissing(c, path);
            return false;
        }
        if (!comp.code) {
            warnBroken(c, path);
            return false;
        }
        script::LoadOptions options;
        options.classInfo = templateClass;
        options.keep = false;
        const auto setFlags = [&](Object* o) {
            o->var(u"matFlags") = Value::integer(static_cast<std::int32_t>(matFlags));
            o->var(u"meshFlags") = Value::integer(static_cast<std::int32_t>(meshFlags));
            o->var(u"envFlags") = Value::integer(static_cast<std::int32_t>(envFlags));
            o->var(u"directionalCount") = Value::integer(static_cast<std::int32_t>((envFlags >> 8) & 0xFu));
            o->var(u"omniCount") = Value::integer(static_cast<std::int32_t>((envFlags >> 12) & 0xFu));
            o->var(u"spotCount") = Value::integer(static_cast<std::int32_t>((envFlags >> 16) & 0xFu));
        };
        Value instance;
        {
            CurrentOutput current(t, &output);
            instance = vm.loadCompiled(comp.code, kTemplateScriptName, options, setFlags);
        }
        if (!instance.is(Tag::Object) || !instance.objectPtr() || !instance.objectPtr()->code) {
            warnBroken(c, path);
            return false;
        }
    }
    out = utf16ToUtf8(output.text);
    return true;
}

const ShaderComponent& loadComponent(VM& vm, const std::u16string& path) {
    CombinerTables& t = tablesOf(vm);
    if (auto it = t.components.find(path); it != t.components.end()) return it->second;
    ShaderComponent& entry = t.components[path];

    Bytes bytes;
    // Components are bounded like script files: one byte over the limit is enough to refuse.
    if (!vm.vfs.readHead(utf16ToUtf8(path), bytes, script::kMaxScriptBytes + 1)) return entry;
    entry.found = true;
    if (bytes.size() > script::kMaxScriptBytes) return entry;
    const std::u16string text = patchComponent(path, decodeTextFile(bytes));
    std::u16string source = u"global $matFlags;\nglobal $meshFlags;\nglobal $envFlags;\nglobal $directionalCount;\n"
                            u"global $omniCount;\nglobal $spotCount;\n";
    source += templateToScript(text);
    // Compiled as a script file holding this text would be read: UTF-8 bytes, one unit per byte.
    const std::string utf8 = utf16ToUtf8(source);
    entry.code = vm.compileSource(decodeTextFile(asBytes(utf8)), kTemplateScriptName);
    return entry;
}

ShaderCombiner* combinerOfObject(VM& vm, const Object* object) {
    CombinerTables& t = tablesOf(vm);
    auto it = t.byObject.find(object);
    return it == t.byObject.end() ? nullptr : it->second;
}

StageOutput* currentStageOutput(VM& vm) { return tablesOf(vm).current; }

} // namespace vesk::engine
