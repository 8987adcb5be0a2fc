/*
 * Connects the state machine to the script system. Hooks set in the constructor turn state changes
 * into script events and run compiled conditions and actions as fragments of the object's own
 * code. Loading keeps a fixed order: read the machine file, put it into the object, load the
 * companion script while compiling the transitions' texts into its unit, then enter the initial
 * state. From there tick drives the machine, and script calls queue events or reset it.
 */
#include "engine/runtime/state_machine_object.h"

#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "script/binding.h"
#include "script/compiler.h"
#include "script/load_options.h"
#include "script/vm.h"

namespace vesk::engine {

using script::Value;

StateMachineObj::StateMachineObj(script::VM& vm, const script::ClassInfo* cls) : script::Object(cls) {
    wireHooks(vm);
}

void StateMachineObj::load(MachineFile file) {
    // The assignment below replaces the whole machine, hooks included, so they are moved out first
    // and put back after. They capture the object and not the old states, so they still fit the
    // new machine.
    MachineHooks hooks = std::move(machine.hooks);
    machine = StateMachine(std::move(file));
    machine.hooks = std::move(hooks);
}

void StateMachineObj::wireHooks(script::VM& vm) {
    // The hooks run only from this object's own tick and methods, so `this` outlives them.
    machine.hooks.enter = [&vm, this](const std::u16string& state) {
        const Value filter = Value::string(state);
        vm.fireEvent(this, u"enter", {}, &filter);
    };
    machine.hooks.exit = [&vm, this](const std::u16string& state) {
        const Value filter = Value::string(state);
        vm.fireEvent(this, u"exit", {}, &filter);
    };
    machine.hooks.end = [&vm, this] { vm.fireEvent(this, u"onEnd", {}); };
    machine.hooks.condition = [&vm, this](const MachineTransition& t) {
        // Without code (a companion that failed to load or compile) a condition is false.
        if (!t.condition.compiled || !code) return false;
        const Value result = vm.runFragment(this, t.condition.offset, t.condition.localCount, true);
        // An undefined result is sorted out first and counts as false, so truthy sees only defined
        // values.
        return !result.isUndefined() && vm.truthy(result);
    };
    machine.hooks.action = [&vm, this](const MachineTransition& t) {
        if (!t.action.compiled || !code) return;
        vm.runFragment(this, t.action.offset, t.action.localCount, true);
    };
}

void StateMachineObj::tick(script::VM& vm, float dt) {
    // A handler run by the machine may drop the last other reference to this object; keep holds it
    // until the children have been ticked.
    script::Ref<script::Object> keep(this);
    machine.tick(dt);
    vm.tickChildren(this, dt);
}

std::u16string currentStateName(script::Object* obj) {
    if (auto* m = dynamic_cast<StateMachineObj*>(obj)) return m->machine.currentName();
    return u"<not a state machine>";
}

namespace {

// Compiles every condition (as an expression) and action (as statements) into the companion's
// unit before it is linked, in the transitions' sorted order.
bool compileTransitions(StateMachine& machine, script::Code& unit, std::string* error) {
    // All fragments are cleared before the first compile, so when one text fails, the transitions
    // after it are left marked as not compiled instead of holding old offsets.
    for (MachineTransition& t : machine.transitions()) {
        t.condition = {};
        t.action = {};
    }
    for (MachineTransition& t : machine.transitions()) {
        script::FragmentInfo info;
        if (t.hasCondition) {
            if (!script::compileFragment(unit, t.conditionText, true, info, error)) return false;
            t.condition = {info.entry, info.localCount, true};
        }
        if (t.hasAction) {
            if (!script::compileFragment(unit, t.actionText, false, info, error)) return false;
            t.action = {info.entry, info.localCount, true};
        }
    }
    return true;
}

Value nativeLoadStateMachine(script::VM& vm, script::Object*, int, const Value* args) {
    const std::u16string path = vm.toStr(args[0]);
    const Value ownerValue = vm.resolve(args[1]);
    script::Object* owner = ownerValue.is(script::Tag::Object) ? ownerValue.objectPtr() : nullptr;
    // Only an owner of the module class, or of one derived from it, becomes the parent. Any other
    // owner object still serves to resolve the path below.
    script::Object* parent = owner && vm.moduleClass && owner->cls->isA(vm.moduleClass) ? owner : nullptr;

    script::Ref<script::Object> made = vm.newObject(vm.findClass("gsStateMachine"), parent);
    auto* sm = dynamic_cast<StateMachineObj*>(made.get());
    if (!sm) return Value::object(made.get());

    const std::u16string resolved = vm.resolvePath(path, owner);
    const std::string resolved8 = utf16ToUtf8(resolved);
    Bytes bytes;
    if (!vm.vfs.read(resolved8, bytes)) script::VM::error(18, "File \"" + resolved8 + "\" not found!");

    MachineFile file;
    std::string error;
    // Content that is not a machine file only gives a warning: the reader leaves file empty, and
    // loading goes on with a machine that has no states.
    if (!readStateMachineFile(ByteView(bytes.data(), bytes.size()), file, &error))
        logWrite(LogLevel::Warn, resolved8 + ": " + error);
    sm->load(std::move(file));

    script::LoadOptions options;
    options.target = sm;
    // The check writes code offsets into the transitions of sm, so the machine must already be in
    // place; replacing it afterwards would lose them. made keeps sm alive throughout the load.
    options.check = [sm](script::Code& unit, std::string* message) {
        return compileTransitions(sm->machine, unit, message);
    };
    // For a resolved path of maps/door.sm this loads /maps/door.script.
    vm.load(u"/" + companionScriptPath(resolved), options);
    // A companion that failed leaves fragments that address no code: drop them.
    if (!sm->code)
        for (MachineTransition& t : sm->machine.transitions()) t.condition = t.action = {};
    sm->file = resolved;
    // The initial state is entered only after the companion is loaded, so that its handlers can
    // receive the first "enter". If the script has already started the machine itself, a second
    // reset would leave that state and start over.
    if (!sm->machine.running()) sm->machine.reset();
    return Value::object(sm);
}

} // namespace

void registerStateMachineNatives(script::VM& vm) {
    script::ClassInfo* cls = vm.findClass("gsStateMachine");
    if (!cls) cls = vm.defineClass("gsStateMachine", "gsModule");
    cls->factory = [&vm](const script::ClassInfo* c) -> script::Ref<script::Object> {
        return script::Ref<StateMachineObj>(new StateMachineObj(vm, c));
    };
    const struct {
        const char16_t* name;
        int number;
        bool keyed;
    } events[] = {{u"exit", 6, true}, {u"onEnd", 7, false}, {u"enter", 8, true}};
    // Events the class already has are kept, so registering again adds no duplicates. "enter" and
    // "exit" are keyed because their hooks pass the state's name as a filter; "onEnd" passes none.
    for (const auto& e : events)
        if (!cls->findEvent(e.name)) addEvent(cls, e.name, e.number, e.keyed);
    implement(vm, "gsStateMachine", u"perform", [](script::VM& vm, script::Object* self, int argc, const Value* args) {
        // This only queues the event, so the script sees no state change before the next tick. A
        // call without arguments queues nothing.
        if (auto* sm = dynamic_cast<StateMachineObj*>(self); sm && argc > 0) sm->machine.perform(vm.toStr(args[0]));
        return Value();
    });
    implement(vm, "gsStateMachine", u"reset", [](script::VM&, script::Object* self, int, const Value*) {
        // Unlike perform, this acts at once: the "exit" and "enter" handlers run before the call
        // returns to the script.
        if (auto* sm = dynamic_cast<StateMachineObj*>(self)) sm->machine.reset();
        return Value();
    });
    implementGlobal(vm, u"loadStateMachine", nativeLoadStateMachine, 2, 2);
}

} // namespace vesk::engine
