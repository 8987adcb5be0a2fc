/*
 * Lets scripts create and drive a GameClock through the "gsClock" class. The registered factory
 * hooks the clock's change callback, which fires the script event first and then calls the
 * process-wide listener. Changes are reported from a tick or from a script writing the date or
 * time, while the start values given by the global "clock" are set silently. Handlers run inside
 * those calls, so they can alter the very clock that is reporting.
 */
#include "engine/runtime/clock_object.h"

#include "script/binding.h"
#include "script/vm.h"

namespace vesk::engine {

using script::Value;

namespace {

ClockChangeListener& clockListener() {
    static ClockChangeListener listener = nullptr;
    return listener;
}

const char16_t* changeEvent(ClockChange change) {
    switch (change) {
    case ClockChange::Hour: return u"onHour";
    case ClockChange::Day: return u"onDay";
    case ClockChange::Month: return u"onMonth";
    case ClockChange::Year: return u"onYear";
    }
    return u"onHour";
}

// Hooks the clock's change reports to the object's events. The object outlives every report:
// reports happen only inside its own tick or field writes.
void wireEvents(script::VM& vm, ClockObj* obj) {
    obj->clock.onChange = [&vm, obj](ClockChange change) {
        // Holds a reference across both calls, so a handler that drops the last script reference
        // does not destroy the object before the listener receives it.
        script::Ref<script::Object> keep(obj);
        vm.fireEvent(obj, changeEvent(change), {});
        // Read after the event, so a listener replaced by the handler already applies to this
        // change.
        if (const ClockChangeListener listener = clockListener()) listener(vm, obj, change);
    };
}

ClockObj* asClock(script::Object* self) { return dynamic_cast<ClockObj*>(self); }

// A field pair over a ClockObj; objects of other types read undefined and ignore writes.
void clockField(script::ClassInfo* cls, const std::u16string& name, int type, bool readOnly,
                std::function<Value(ClockObj&)> get, std::function<void(script::VM&, ClockObj&, const Value&)> set) {
    script::FieldInfo& f = cls->fields[name];
    f.name = name;
    f.type = type;
    f.readOnly = readOnly;
    f.get = [get](script::VM&, script::Object* self) {
        ClockObj* c = asClock(self);
        return c ? get(*c) : Value();
    };
    if (set) {
        f.set = [set](script::VM& vm, script::Object* self, const Value& v) {
            if (ClockObj* c = asClock(self)) set(vm, *c, vm.resolve(v));
        };
    } else {
        f.set = nullptr;
    }
}

Value nativeClock(script::VM& vm, script::Object*, int argc, const Value* args) {
    if (auto message = clockArgumentCountError(argc)) script::VM::error(11, *message);
    script::Object* parent = nullptr;
    if (Value* main = vm.findGlobal(u"MAIN"); main && main->is(script::Tag::Object)) parent = main->objectPtr();
    script::Ref<script::Object> made = vm.newObject(vm.findClass("gsClock"), parent);
    ClockObj* c = asClock(made.get());
    if (!c) return Value::object(made.get());
    std::int32_t time = 0, date = 0;
    // One argument is the time in milliseconds, two are the time and the day number; with six,
    // both are computed below.
    if (argc == 1 || argc == 2) time = vm.toInt(args[0]);
    if (argc == 2) date = vm.toInt(args[1]);
    if (argc == 6) {
        // clock(6, 30, 0, ...) starts at ((6 × 60 + 30) × 60 + 0) × 1000 = 23400000 ms.
        time = clockStartTime(vm.toInt(args[0]), vm.toInt(args[1]), vm.toInt(args[2]));
        if (Value* mkdate = vm.findGlobal(u"mkdate"); mkdate && !mkdate->isUndefined()) {
            // A copy, so the function being called stays the same even if the call reassigns the
            // global. Without "mkdate" the date stays 0.
            const Value fn = *mkdate;
            date = vm.toInt(vm.call(fn, {args[3], args[4], args[5]}));
        }
    }
    // With no arguments the object keeps its present time and date, but start still runs to fill
    // the broken-down fields without events.
    if (argc != 0) c->clock.start(time, date);
    else c->clock.start(c->clock.time(), c->clock.date());
    return Value::object(c);
}

} // namespace

void setClockChangeListener(ClockChangeListener listener) { clockListener() = listener; }

void ClockObj::tick(script::VM& vm, float dt) {
    // Covers an object built without the factory, whose callback is still empty.
    if (!clock.onChange) wireEvents(vm, this);
    clock.advance(dt);
    // Children get the unscaled frame time, even when the clock is paused, and they tick after the
    // clock has moved.
    vm.tickChildren(this, dt);
}

void registerClockNatives(script::VM& vm) {
    script::ClassInfo* cls = vm.findClass("gsClock");
    if (!cls) cls = vm.defineClass("gsClock", "gsModule");
    cls->factory = [&vm](const script::ClassInfo* c) -> script::Ref<script::Object> {
        script::Ref<ClockObj> obj(new ClockObj(c));
        wireEvents(vm, obj.get());
        return obj;
    };
    constexpr int kBool = 2, kInt = 3, kFloat = 4;
    clockField(cls, u"speed", kFloat, false, [](ClockObj& c) { return Value::number(c.clock.speed); },
               [](script::VM&, ClockObj& c, const Value& v) { c.clock.speed = v.toFloat(); });
    clockField(cls, u"date", kInt, false, [](ClockObj& c) { return Value::integer(c.clock.date()); },
               [](script::VM&, ClockObj& c, const Value& v) { c.clock.setDate(v.toInt()); });
    clockField(cls, u"time", kInt, false, [](ClockObj& c) { return Value::integer(c.clock.time()); },
               [](script::VM&, ClockObj& c, const Value& v) { c.clock.setTime(v.toInt()); });
    clockField(cls, u"paused", kBool, false, [](ClockObj& c) { return Value::boolean(c.clock.paused); },
               [](script::VM&, ClockObj& c, const Value& v) { c.clock.paused = v.toBool(); });
    const struct {
        const char16_t* name;
        std::int32_t (GameClock::*read)() const;
    } readOnly[] = {{u"mseconds", &GameClock::mseconds}, {u"seconds", &GameClock::seconds},
                    {u"minutes", &GameClock::minutes},   {u"hours", &GameClock::hours},
                    {u"days", &GameClock::days},         {u"months", &GameClock::months},
                    {u"years", &GameClock::years}};
    for (const auto& f : readOnly) {
        // Copied into the getter, because the table is local to this function and the getters
        // outlive it.
        auto read = f.read;
        clockField(cls, f.name, kInt, true, [read](ClockObj& c) { return Value::integer((c.clock.*read)()); }, nullptr);
    }
    for (const char16_t* event : {u"onHour", u"onDay", u"onMonth", u"onYear"})
        if (!cls->findEvent(event)) addEvent(cls, event, 0, false);
    implementGlobal(vm, u"clock", nativeClock, 0, 255);
}

} // namespace vesk::engine
