#pragma once
// A script run with the generated API and the core, object, UI and graph natives bound: scripts
// make controls and graphs, and tests read the engine objects behind them.
#include "engine/gui/control.h"
#include "engine/registrations.h"
#include "script/binding.h"
#include "tests/support/script_run.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::test {

struct ControlWorld {
    ScriptRun run;
    ControlWorld() {
        engine::registerGeneratedApi(run.vm());
        engine::registerCoreNatives(run.vm());
        engine::registerObjectNatives(run.vm());
        engine::registerUiNatives(run.vm());
        engine::registerGraphNatives(run.vm());
    }
    script::VM& vm() { return run.vm(); }
    // Runs the source; "" when it started.
    std::string start(const std::string& source) { return run.start(source.c_str()); }
    // The engine object of the control in the script variable `var`, or null.
    template <typename T = engine::ControlObj>
    T* object(const char16_t* var) {
        const script::Value v = run.var(var);
        return v.is(script::Tag::Object) ? dynamic_cast<T*>(v.objectPtr()) : nullptr;
    }
    engine::ControlObj* control(const char16_t* var) { return object(var); }
    int intVar(const char16_t* var) { return run.var(var).toInt(); }
    // A new control of class `cls`, the last child of `parent` when given.
    script::Ref<engine::ControlObj> make(const char* cls = "gsControl", script::Object* parent = nullptr) {
        script::Ref<script::Object> o = vm().newObject(vm().findClass(cls), parent);
        return script::Ref<engine::ControlObj>(dynamic_cast<engine::ControlObj*>(o.get()));
    }
};

} // namespace vesk::test
