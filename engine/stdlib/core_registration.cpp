// Binding of the script standard library: the version constants, then the global functions of
// the core table, each checked against its declared argument range before its body runs.
#include "engine/runtime/host.h"
#include "engine/stdlib/native_services.h"
#include "engine/registrations.h"
#include "engine/stdlib/script_library.h"
#include "script/binding.h"
#include "script/vm.h"

#include <memory>

#ifndef VESK_VERSION_TEXT
#define VESK_VERSION_TEXT "0.0.0"
#endif
#ifndef VESK_BUILD_NUMBER
#define VESK_BUILD_NUMBER 0
#endif
#ifndef VESK_COMMIT_TEXT
#define VESK_COMMIT_TEXT "00000000"
#endif
#ifndef VESK_BUILD_DATE_TEXT
#define VESK_BUILD_DATE_TEXT "1970-01-01"
#endif

namespace vesk::engine {

using script::Value;

namespace {

void setGlobal(script::VM& vm, const std::u16string& name, Value value) {
    vm.globals[name] = std::move(value);
}

// Keeps the declared argument range (a name the API does not declare gets 0 to 255).
void bindGlobal(script::VM& vm, std::u16string_view name, script::NativeFn body) {
    implementGlobal(vm, std::u16string(name), std::move(body), -1, -1);
}

} // namespace

void registerCoreNatives(script::VM& vm) {
    setGlobal(vm, u"VESK_VERSION", Value::string(VESK_VERSION_TEXT));
    setGlobal(vm, u"VESK_BUILD", Value::integer(VESK_BUILD_NUMBER));
    setGlobal(vm, u"VESK_COMMIT", Value::string(VESK_COMMIT_TEXT));
    setGlobal(vm, u"VESK_BUILD_DATE", Value::string(VESK_BUILD_DATE_TEXT));

    // One set of services per VM, shared by every body bound here and living as long as they do.
    auto services = std::make_shared<NativeServices>();
    script::VM* vmp = &vm;
    services->print = [vmp](const std::string& text) {
        if (vmp->printSink) vmp->printSink(text);
    };
    services->group = [vmp](std::u16string_view name) -> script::ThreadGroup& {
        return vmp->group(std::u16string(name));
    };
    services->resolve = [vmp](const Value& v) { return vmp->resolve(v); };
    services->userFolder = [] { return host().userFolder; };

    for (const CoreNativeEntry& entry : coreNatives()) {
        bindGlobal(vm, entry.name,
                   [services, entry](script::VM&, script::Object*, int argc, const Value* argv) {
                       checkArgCount(argc, entry.minArgs, entry.maxArgs);
                       return entry.body(*services, argc, argv);
                   });
    }

    registerFileNatives(vm);
    registerVariableNatives(vm);
    registerReflectionNatives(vm);
    registerModuleNatives(vm);

    // "quit": the host stops stepping frames before the next one.
    bindGlobal(vm, u"quit", [](script::VM&, script::Object*, int argc, const Value*) {
        checkArgCount(argc, 0, 0);
        host().quit = true;
        return Value();
    });

    registerUserdataNative(vm);
}

} // namespace vesk::engine
