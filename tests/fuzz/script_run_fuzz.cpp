// Script source through the whole road: decode, parse, compile, link, run the top level and step
// the threads it starts for a few frames, under a small step budget per run and a cap on live
// threads. Whatever the text, the load ends with a status and the frames end, never a crash or a
// hang. The file system is empty and in memory, and no native that reaches the disk is bound.
// Run with -detect_leaks=0: reference cycles (an object whose variable holds a value bound to it)
// live on by design.
#include "core/bytes.h"
#include "core/vfs.h"
#include "script/load_options.h"
#include "script/object.h"
#include "script/vm.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk::script;
    vesk::Vfs vfs;
    vfs.write("memory/fuzz.script", vesk::ByteView(data, size));
    VM vm(vfs);
    vm.stepBudget = 20000;
    std::size_t reported = 0;
    vm.errorSink = [&](const std::string&) { ++reported; };
    vm.printSink = [](const std::string&) {};
    vm.defineFunction(u"native", 0, 3, [](VM& v, Object*, int argc, const Value* argv) {
        return argc > 0 ? v.resolve(argv[0]) : Value();
    });
    LoadStatus status = LoadStatus::NotFound;
    const Value obj = vm.load(u"memory/fuzz.script", {}, &status);
    if (status != LoadStatus::Started && reported == 0) __builtin_trap();  // every failure is reported
    if (!obj.is(Tag::Object)) __builtin_trap();
    // A few frames of the threads it started; threads that start threads are cut by the cap.
    for (int frame = 0; frame < 4 && vm.threadCount() < 2000; ++frame) vm.runThreads(1.0f / 60.0f);
    return 0;
}
