// The natives of the shader combiner files and of the component templates: "setBaseShader" on
// "gsShaderCombiner_OGL", "output" and "output_once" on "gsTemplate".
#include "engine/registrations.h"
#include "engine/scene/shading/combiner.h"
#include "script/binding.h"
#include "script/vm.h"

namespace vesk::engine {

using script::Object;
using script::Value;

namespace {

// True when `base` is `c` or reaches it through its own bases: making it c's base would close a
// loop that variant preparation would follow without end.
bool reaches(const ShaderCombiner* base, const ShaderCombiner* c) {
    for (const ShaderCombiner* b = base; b; b = b->base)
        if (b == c) return true;
    return false;
}

Value setBaseShader(VM& vm, Object* self, int argc, const Value* argv) {
    ShaderCombiner* c = combinerOfObject(vm, self);
    if (!c || argc < 1) return Value();
    const std::u16string name = vm.toStr(argv[0]);
    ShaderCombiner* base = getCombiner(vm, vm.resolvePath(name, self));
    if (!base || reaches(base, c)) return Value();
    c->base = base;
    vm.setMember(Value::object(self), u"matMask", Value::integer(static_cast<std::int32_t>(base->matMask)));
    vm.setMember(Value::object(self), u"meshMask", Value::integer(static_cast<std::int32_t>(base->meshMask)));
    vm.setMember(Value::object(self), u"envMask", Value::integer(static_cast<std::int32_t>(base->envMask)));
    return Value();
}

// Appends to the stage being expanded; a stage may not grow past what a script string may hold.
void append(VM& vm, StageOutput& out, const std::u16string& text) {
    if (out.text.size() + text.size() > script::kMaxStringLength) VM::fail("shader stage text too long");
    out.text += text;
}

Value output(VM& vm, Object*, int argc, const Value* argv) {
    StageOutput* out = currentStageOutput(vm);
    if (!out || argc < 1) return Value();
    append(vm, *out, vm.toStr(argv[0]));
    return Value();
}

Value outputOnce(VM& vm, Object*, int argc, const Value* argv) {
    StageOutput* out = currentStageOutput(vm);
    if (!out || argc < 1) return Value();
    std::u16string text = vm.toStr(argv[0]);
    if (out->once.insert(text).second) append(vm, *out, text);
    return Value();
}

} // namespace

void registerShaderNatives(script::VM& vm) {
    implement(vm, "gsShaderCombiner_OGL", u"setBaseShader", setBaseShader);
    implement(vm, "gsTemplate", u"output", output);
    implement(vm, "gsTemplate", u"output_once", outputOnce);
}

} // namespace vesk::engine
