// The interpreter on arbitrary bytecode: whatever the bytes, a run ends with a result or a
// script error, never a crash or a hang; and it runs the same with the fast loop as with the
// general handlers alone (the same errors and output, the same instruction count). (Threads the code starts are not scheduled here: a
// loop that starts threads which start threads grows without bound by design.) The first bytes choose a few
// table sizes; the rest is the bytecode of a unit with one function, which the running object
// also has as its member. Run with -detect_leaks=0:
// reference cycles (an object whose variable holds a value bound to it) live on by design.
#include "core/vfs.h"
#include "script/vm.h"

#include <cstdint>
#include <string>

namespace {

// What one run shows: reported errors, printed lines and the instructions it took.
std::string runOnce(const std::uint8_t* data, std::size_t size, bool fastLoop) {
    using namespace vesk::script;
    vesk::Vfs vfs;
    VM vm(vfs);
    vm.stepBudget = 20000;
    vm.useFastLoop = fastLoop;
    std::string seen;
    vm.errorSink = [&](const std::string& s) { seen += "error: " + s + "\n"; };
    vm.printSink = [&](const std::string& s) { seen += "print: " + s + "\n"; };
    vm.defineFunction(u"native", 0, 3, [](VM& v, Object*, int argc, const Value* argv) {
        return argc > 0 ? v.resolve(argv[0]) : Value();
    });
    Ref<Code> code = Ref<Code>::make();
    code->file = u"fuzz.script";
    for (int i = 0; i < (data[0] & 7); ++i) code->intern(std::u16string(1, static_cast<char16_t>(u'a' + i)));
    Code::FunctionInfo fn;
    fn.name = u"f";
    fn.entry = data[1];
    fn.paramCount = data[2] & 3;
    fn.requiredCount = fn.paramCount / 2;
    fn.localCount = data[2] >> 4;
    code->functions.push_back(fn);
    code->functionIndex.emplace(u"f", 0);
    code->refs = {u"f", u"native"};
    code->refLines = {1, 1};
    code->topLocals = data[3] & 15;
    code->bytecode.assign(data + 4, data + size);
    vm.link(*code, nullptr);
    // The object runs the unit, so `this.f` (string 5 is "f") reads the unit's function.
    Ref<Object> obj = vm.newObject(nullptr, nullptr);
    obj->code = code;
    vm.runCode(code, 0, code->topLocals, obj.get());
    obj->code = nullptr;
    return seen + std::to_string(vm.instructionCount) + " instructions";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    if (runOnce(data, size, true) != runOnce(data, size, false)) __builtin_trap();
    return 0;
}
