// Event handlers installed by loaded scripts and fired from native code, the nesting bound of
// error reports through the sinks, and a whole script stepped frame by frame.
#include "tests/script/script_world.h"

#include <gtest/gtest.h>

namespace vesk::script {
namespace {

using test::ScriptWorld;

Value S(const char* s) { return Value::string(s); }

TEST(ScriptEvents, KeyedHandlersFireOnlyForTheirKey) {
    ScriptWorld w;
    w.folder.loose("h.script",
                   "event this.onState :: [\"idle\"] ($a) { echo \"idle \" + $a; }\n"
                   "event this.onState :: [3] ($a, $b) { echo \"three \" + $a + \" \" + $b; }\n"
                   "event this.onState :: ($a) { echo \"dropped\"; }\n"   // plain form of a keyed event
                   "event this.onKeyDown :: [\"x\"] () { echo \"dropped\"; }\n"  // keyed form of a plain one
                   "event this.onKeyDown :: ($k, $m) { echo \"first \" + $k + \" \" + defined $m; }\n"
                   "event this.onKeyDown :: () { echo \"second\"; }\n");
    VM& vm = w.start();
    Object* o = w.load(u"h.script");
    ASSERT_TRUE(w.errors.empty()) << w.errors[0];
    ASSERT_EQ(o->handlers[u"onState"].size(), 2u);
    ASSERT_EQ(o->handlers[u"onKeyDown"].size(), 2u);
    // Numbered in installation order from 1; mismatched forms took no number.
    EXPECT_EQ(o->handlers[u"onState"][0].serial, 1u);
    EXPECT_EQ(o->handlers[u"onState"][1].serial, 2u);
    EXPECT_EQ(o->handlers[u"onKeyDown"][0].serial, 3u);
    EXPECT_EQ(o->handlers[u"onKeyDown"][1].serial, 4u);
    EXPECT_EQ(utf16ToUtf8(o->handlers[u"onState"][1].condition), "3");

    Value idle = S("idle"), three = Value::integer(3), other = S("busy");
    EXPECT_TRUE(vm.fireEvent(o, u"onState", {S("a")}, &idle));
    EXPECT_EQ(w.takePrinted(), "idle a\n");
    EXPECT_TRUE(vm.fireEvent(o, u"onState", {S("a"), S("b"), S("c")}, &three));
    EXPECT_EQ(w.takePrinted(), "three a b\n");
    EXPECT_FALSE(vm.fireEvent(o, u"onState", {}, &other));
    EXPECT_FALSE(vm.fireEvent(o, u"onState", {}, nullptr));  // keyed handlers need a key
    EXPECT_EQ(w.takePrinted(), "");

    // Plain handlers run in installation order; a missing argument is undefined.
    EXPECT_TRUE(vm.fireEvent(o, u"onKeyDown", {S("k")}, nullptr));
    EXPECT_EQ(w.takePrinted(), "first k false\nsecond\n");
    EXPECT_TRUE(vm.fireEvent(o, u"onKeyDown", {S("k")}, &other));  // a filter still runs plain ones
    EXPECT_EQ(w.takePrinted(), "first k false\nsecond\n");
    EXPECT_FALSE(vm.fireEvent(o, u"onNothing", {}, nullptr));
    EXPECT_FALSE(vm.fireEvent(nullptr, u"onKeyDown", {}, nullptr));
    EXPECT_EQ(vm.threadCount(), 0u);
}

TEST(ScriptEvents, InstallingTwiceAndFromOtherObjects) {
    ScriptWorld w;
    // Installs one handler on $t twice (same unit, event, owner, condition): it stays one.
    w.folder.loose("owner.script",
                   "$t = $t; $id = $id;\n"  // variables of the file, seen inside functions
                   "function hook() { event $t.onKeyDown :: () { echo \"owner \" + $id; } }\n"
                   "hook(); hook();\n");
    w.folder.loose("bad.script", "event this.onUnknown :: () { }\n");
    w.folder.loose("bad2.script", "event $nothing.onKeyDown :: () { }\n");
    VM& vm = w.start();
    Ref<Object> target = vm.newObject(nullptr, nullptr);
    LoadOptions make;
    Ref<Object> a = vm.newObject(nullptr, nullptr), b = vm.newObject(nullptr, nullptr);
    for (auto [obj, id] : {std::pair{a.get(), 1}, std::pair{b.get(), 2}}) {
        obj->var(u"t") = Value::object(target.get());
        obj->var(u"id") = Value::integer(id);
        make.target = obj;
        vm.load(u"owner.script", make);
    }
    ASSERT_TRUE(w.errors.empty()) << w.errors[0];
    ASSERT_EQ(target->handlers[u"onKeyDown"].size(), 2u);
    EXPECT_EQ(vm.handlerSerial, 2u);
    EXPECT_EQ(a->handlerTargets.size(), 1u);
    EXPECT_TRUE(vm.fireEvent(target.get(), u"onKeyDown", {}, nullptr));
    EXPECT_EQ(w.takePrinted(), "owner 1\nowner 2\n");

    // Destroying an owner takes its handler off the target.
    vm.destroy(a.get());
    EXPECT_TRUE(vm.fireEvent(target.get(), u"onKeyDown", {}, nullptr));
    EXPECT_EQ(w.takePrinted(), "owner 2\n");
    vm.destroy(b.get());
    EXPECT_FALSE(vm.hasHandler(target.get(), u"onKeyDown"));

    w.load(u"bad.script");
    w.load(u"bad2.script");
    ASSERT_EQ(w.errors.size(), 2u);
    EXPECT_EQ(w.errors[0], "Runtime error in \"bad.script\" at line 1: Cannot set event to variant of this type!") << w.errors[0];
    EXPECT_EQ(w.errors[1], "Runtime error in \"bad2.script\" at line 1: Cannot set event to variant of this type!") << w.errors[0];
}

TEST(ScriptEvents, DestroyFiresOnDestroyAndStopsTheRemainingHandlers) {
    ScriptWorld w;
    w.folder.loose("d.script",
                   "event this.onDestroy :: () { echo \"bye \" + current.$name; }\n"
                   "event this.onKeyDown :: () { echo \"one\"; delete current; }\n"
                   "event this.onKeyDown :: () { echo \"two\"; }\n");
    VM& vm = w.start();
    Object* o = w.load(u"d.script");
    o->var(u"name") = S("d");
    Ref<Object> hold(o);
    EXPECT_TRUE(vm.fireEvent(o, u"onKeyDown", {}, nullptr));
    EXPECT_EQ(w.takePrinted(), "one\nbye d\n");
    EXPECT_TRUE(o->destroyed);
    EXPECT_FALSE(vm.fireEvent(o, u"onKeyDown", {}, nullptr));
    vm.destroy(o);  // a second destroy fires nothing
    EXPECT_EQ(w.takePrinted(), "");
    EXPECT_TRUE(w.errors.empty()) << w.errors[0];
}

TEST(ScriptEvents, FailingErrorHandlerCannotReportWithoutEnd) {
    ScriptWorld w;
    w.folder.loose("root.script",
                   "event this.onErrorMsg :: ($m) { $z = 1 / 0; }\n"
                   "$q = 1 / 0;\n");
    VM& vm = w.start();
    Ref<Object> root = vm.newObject(nullptr, nullptr);
    // The engine's sink: pass the text on, then fire "onErrorMsg" on the root object.
    vm.errorSink = [&](const std::string& s) {
        w.errors.push_back(s);
        vm.fireEvent(root.get(), u"onErrorMsg", {Value::string(utf8ToUtf16(s))}, nullptr);
    };
    LoadOptions into;
    into.target = root.get();
    vm.load(u"root.script", into);
    // The first report and three nested ones reach the sink; the fifth only the log.
    ASSERT_EQ(w.errors.size(), static_cast<std::size_t>(kMaxReportDepth));
    EXPECT_EQ(w.errors[0], "Runtime error in \"root.script\" at line 2: Division by zero!");
    for (std::size_t i = 1; i < w.errors.size(); ++i)
        EXPECT_EQ(w.errors[i], "Runtime error in \"root.script\" at line 1: Division by zero!");
    // Reports at the bound go on working afterwards.
    w.errors.clear();
    vm.report("later", nullptr);
    EXPECT_EQ(w.errors.size(), static_cast<std::size_t>(kMaxReportDepth));
    EXPECT_EQ(w.errors[0], "later");
    EXPECT_EQ(vm.runDepth, 0);
    vm.errorSink = nullptr;
    vm.destroy(root.get());
}

TEST(ScriptEvents, ConditionTextsTargetsAndGroups) {
    ScriptWorld w;
    w.folder.loose("c.script",
                   "event this.onState :: [\"\\u0141x\"] () { echo \"keyed\"; }\n"
                   "event $dead.onKeyDown :: () { }\n");
    // Loaded into a named group: the top level runs at once, its wait ends only once the group
    // has been resumed.
    w.folder.loose("g.script", "echo \"start\";\nwait 0;\necho \"resumed\";\n");
    w.folder.loose("loader.script", "$g = load \"workers\" :: \"g.script\";\n");
    VM& vm = w.start();
    Ref<Object> dead = vm.newObject(nullptr, nullptr);
    vm.destroy(dead.get());
    Ref<Object> c = vm.newObject(nullptr, nullptr);
    c->var(u"dead") = Value::object(dead.get());
    LoadOptions into;
    into.target = c.get();
    vm.load(u"c.script", into);
    ASSERT_EQ(w.errors.size(), 1u);
    EXPECT_EQ(w.errors[0], "Runtime error in \"c.script\" at line 2: Trying to use destroyed object!");
    ASSERT_TRUE(vm.hasHandler(c.get(), u"onState"));
    EXPECT_FALSE(vm.hasHandler(c.get(), u"onKeyDown"));
    // U+0141 is stored as U+0041: the condition keeps only the low byte of each unit.
    EXPECT_EQ(utf16ToUtf8(c->handlers[u"onState"][0].condition), "Ax");
    Value key = S("Ax");
    EXPECT_TRUE(vm.fireEvent(c.get(), u"onState", {}, &key));
    EXPECT_EQ(w.takePrinted(), "keyed\n");

    w.load(u"loader.script");
    EXPECT_EQ(w.takePrinted(), "start\n");
    vm.runThreads(0.1f);
    EXPECT_EQ(w.takePrinted(), "");
    vm.group(u"workers").pauseCount = 0;
    vm.runThreads(0.1f);
    EXPECT_EQ(w.takePrinted(), "resumed\n");
    vm.destroy(c.get());
}

// One script using functions with defaults, foreach, maps, with, assert, a named thread group,
// wait and wait_until, and keyed events; run frame by frame.
TEST(ScriptWorldRun, SampleScriptSteppedFrameByFrame) {
    ScriptWorld w;
    w.archive.stored("metro/scripts/init.script",
                     "function add($a, $b = 10) { return $a + $b; }\n"
                     "$sum = 0;\n"
                     "foreach ([1, 2, 3]) { $sum = $sum + current; }\n"
                     "$back = \"\";\n"
                     "foreach_reverse ([1, 2, 3]) { $back = $back + current; }\n"
                     "$m = map[\"x\", 1, \"y\", 2];\n"
                     "$m[\"z\"] = add(3);\n"
                     "$total = add($sum, $m[\"z\"]);\n"
                     "with ($m) { $wx = current[\"x\"]; }\n"
                     "assert $total == 19;\n"
                     "assert $total == 20;\n"
                     "$ticks = 0;\n"
                     "$flag = false;\n"
                     "thread \"workers\" :: { wait 1; $ticks = $ticks + 1; wait 1; $ticks = $ticks + 1; $flag = true; }\n"
                     "thread :: { wait_until $flag; echo \"flag seen \" + $ticks; }\n"
                     "resume \"workers\";\n"
                     "event this.onState :: [\"go\"] ($n) { echo \"go \" + add($n); }\n"
                     "event this.onState :: [\"stop\"] ($n) { echo \"stop \" + add($n, $n); }\n"
                     "event this.onKeyDown :: ($k) { wait 0.5; echo \"key \" + $k + \" after wait\"; }\n"
                     "echo \"top \" + $total + \" \" + $wx + \" \" + $back + \" \" + size($m);\n");
    VM& vm = w.start();
    vm.defineFunction(u"size", 1, 1, [](VM&, Object*, int, const Value* a) {
        return Value::integer(a[0].is(Tag::Map) ? static_cast<std::int32_t>(a[0].mapObj()->size()) : -1);
    });
    Object* o = w.load(u"metro/scripts/init.script");
    // sum 6, z = add(3) = 13, total = 6 + 13 = 19; only the second assert fails.
    EXPECT_EQ(w.takePrinted(), "top 19 1 321 3\n");
    ASSERT_EQ(w.errors.size(), 1u);
    EXPECT_EQ(w.errors[0], "Runtime error in \"metro/scripts/init.script\" at line 11: Assert failed!");
    EXPECT_EQ(vm.threadCount(), 2u);

    // Frame by frame at 0.5 s. The worker wakes at 1.0 and 2.0 on its group's clock, which
    // starts with the first frame; the waiter polls every frame and sees the flag a frame later.
    struct Step {
        int ticks;
        bool flag;
        const char* printed;
    } steps[] = {
        {0, false, ""},                // clocks 0.5: worker waits until 1.5, waiter polls
        {0, false, ""},                // 1.0
        {1, false, ""},                // 1.5: first tick, worker waits until 2.5
        {1, false, ""},                // 2.0
        {2, true, ""},                 // 2.5: the waiter ran before the worker in this frame
        {2, true, "flag seen 2\n"},    // 3.0
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        vm.runThreads(0.5f);
        EXPECT_EQ(o->findVar(u"ticks")->asInt(), steps[i].ticks);
        EXPECT_EQ(o->findVar(u"flag")->asBool(), steps[i].flag);
        EXPECT_EQ(w.takePrinted(), steps[i].printed);
    }
    EXPECT_EQ(vm.threadCount(), 0u);
    EXPECT_EQ(vm.group(u"workers").clock, 3.0);

    Value go = S("go"), stop = S("stop");
    EXPECT_TRUE(vm.fireEvent(o, u"onState", {Value::integer(1)}, &go));
    EXPECT_TRUE(vm.fireEvent(o, u"onState", {Value::integer(4)}, &stop));
    EXPECT_EQ(w.takePrinted(), "go 11\nstop 8\n");
    // A handler that waits: fireEvent returns at the wait; the rest runs in a later frame.
    EXPECT_TRUE(vm.fireEvent(o, u"onKeyDown", {S("A")}, nullptr));
    EXPECT_EQ(w.takePrinted(), "");
    vm.runThreads(0.25f);
    EXPECT_EQ(w.takePrinted(), "");
    vm.runThreads(0.25f);
    EXPECT_EQ(w.takePrinted(), "key A after wait\n");
    EXPECT_EQ(w.errors.size(), 1u);
}

} // namespace
} // namespace vesk::script
