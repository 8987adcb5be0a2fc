// The clock, one-shot timer and state-machine objects and the object fields, driven by scripts
// of a fixture game folder run by the engine frame by frame.
#include "core/text.h"
#include "engine/runtime/clock_object.h"
#include "engine/engine.h"
#include "engine/runtime/state_machine_object.h"
#include "engine/runtime/timer_object.h"
#include "engine/registrations.h"
#include "script/binding.h"
#include "script/vm.h"
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/script_run.h"
#include "tests/support/state_machine_file.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace vesk;
using testing::ElementsAre;
using testing::HasSubstr;
using vesk::test::GameFolder;
using vesk::test::GsArchive;
using vesk::test::MachineFileBuilder;
using vesk::test::MachineTransitionSpec;
using vesk::test::TempDir;

namespace {

constexpr float kFrame = 1.0f / 60.0f;

// A game whose "metro.gs" holds the start script and any further files, an engine on it, and
// the texts that reached its sinks.
struct Game {
    // Both folders are declared before the engine, so they are destroyed after it and exist for as
    // long as it does.
    GameFolder game;
    TempDir user;
    std::unique_ptr<engine::Engine> engine;
    std::vector<std::string> printed;
    std::vector<std::string> errors;

    explicit Game(const std::string& init, std::vector<std::pair<std::string, std::string>> files = {}) {
        GsArchive a;
        a.stored("scripts/init.script", init);
        for (auto& [name, content] : files) a.stored(name, content);
        game.archive("metro.gs", a);
        engine = std::make_unique<engine::Engine>(game.root(), user.path());
        // The sinks hold the address of this object, so a Game has to stay where it was built.
        // They are set before init so that output of the start script is caught too.
        engine->onPrint = [this](const std::string& t) { printed.push_back(t); };
        engine->onError = [this](const std::string& t) { errors.push_back(t); };
        engine->init(u"metro/scripts/init.script");
    }
    // Passes the same step for each frame, so the time run is n * dt; 60 default frames make about
    // one second.
    void frames(int n, float dt = kFrame) {
        for (int i = 0; i < n; ++i) engine->frame(dt);
    }
    // Looks up a variable of the start script by its name without the dollar sign. Missing
    // variables and values of another kind both give null. The pointer does not own the object.
    script::Object* var(const char16_t* name) {
        script::Value* v = engine->root->findVar(name);
        return v && v->is(script::Tag::Object) ? v->objectPtr() : nullptr;
    }
    // Empties the list while returning it, so the next check sees only what was printed since.
    std::vector<std::string> takePrinted() { return std::exchange(printed, {}); }
};

// Throws instead of returning null, since it hands out a reference into the live object. A missing
// variable and an object of another class end the same way, because dynamic_cast passes null
// through.
engine::GameClock& clockOf(Game& g, const char16_t* name) {
    auto* c = dynamic_cast<engine::ClockObj*>(g.var(name));
    if (!c) throw std::runtime_error("no clock");
    return c->clock;
}

// Six arguments are hour, minute, second, day, month and year: 6:30 is 23400 seconds, hence
// 23400000 ms. Two arguments are milliseconds and a day number, so 5000 reads as 5 seconds and day
// 719528 as 1970-1-1. Without arguments time and date are both zero.
TEST(ClockObject, ClockStartsFromHoursMinutesSecondsAndMkdate) {
    Game g("$c = clock(6, 30, 0, 15, 3, 2024);\n"
           "print(\"\" + $c.time + \" \" + $c.years + \"-\" + $c.months + \"-\" + $c.days + \" \" + $c.hours + \":\" + $c.minutes);\n"
           "$d = clock(); print(\"\" + $d.time + \" \" + $d.date + \" \" + $d.years);\n"
           "$e = clock(5000, 719528); print(\"\" + $e.seconds + \" \" + $e.years + \"-\" + $e.months + \"-\" + $e.days);\n");
    EXPECT_THAT(g.errors, ElementsAre());
    EXPECT_THAT(g.printed, ElementsAre("23400000 2024-3-15 6:30", "0 0 0", "5 1970-1-1"));
    ASSERT_NE(g.var(u"c"), nullptr);
    // The object hangs below the root because the start script runs there.
    EXPECT_EQ(g.var(u"c")->parent, g.engine->root.get());
}

TEST(ClockObject, WrongArgumentCountIsARuntimeErrorWithCode11Text) {
    Game g("clock(1, 2, 3);\nprint(\"after\");\n");
    ASSERT_FALSE(g.errors.empty());
    EXPECT_THAT(g.errors[0], HasSubstr("Wrong number of arguments (3)!"));
    // The failing call ends the script, so the print after it is not reached.
    EXPECT_THAT(g.printed, ElementsAre());
}

// At speed 60 each frame adds about 1/60 * 60 * 1000 = 1000 ms. The frame time is not exact in
// binary, so the sum may end just short of 60000, which the lower bound allows for.
TEST(ClockObject, Speed60Over60FramesAdvancesOneMinute) {
    Game g("$c = clock(); $c.speed = 60;\n");
    g.frames(60);
    engine::GameClock& c = clockOf(g, u"c");
    // Rounding stays in carry: at most one millisecond may still wait there.
    EXPECT_GE(c.time(), 59'999);
    EXPECT_LE(c.time(), 60'000);
    // The parts must add up to the total again. Hours can be left out because the clock has run
    // for no more than a minute.
    EXPECT_EQ(c.minutes() * 60'000 + c.seconds() * 1000 + c.mseconds(), c.time());
}

// 86399990 is 10 ms before midnight and one frame is about 16.7 ms, so the first frame crosses it.
// The hour handler runs before the day handler and already sees hour 0. Day numbers count from 0,
// so date 1 is the second day of the month, and the month handler stays silent.
TEST(ClockObject, CrossingMidnightFiresHourThenDay) {
    Game g("$c = clock(86399990);\n"
           "event $c.onHour :: () { print(\"hour \" + $c.hours); }\n"
           "event $c.onDay :: () { print(\"day \" + $c.days); }\n"
           "event $c.onMonth :: () { print(\"month\"); }\n");
    EXPECT_THAT(g.errors, ElementsAre());
    g.frames(1);
    EXPECT_THAT(g.takePrinted(), ElementsAre("hour 0", "day 2"));
    EXPECT_EQ(clockOf(g, u"c").date(), 1);
    g.frames(1);  // within the same hour: nothing
    EXPECT_THAT(g.takePrinted(), ElementsAre());
}

// The clock starts at 1:30. Setting 5500000 stays within that hour and fires nothing, while
// 7200000 is 2:00 exactly and fires onHour during the assignment, before any frame has run. The
// write to hours comes last because it fails and ends the script.
TEST(ClockObject, FieldsWriteThroughAndPausedStopsTheAdvance) {
    Game g("$c = clock(5400000);\n"
           "event $c.onHour :: () { print(\"hour \" + $c.hours); }\n"
           "$c.time = 5500000; $c.time = 7200000; $c.paused = 1;\n"
           "$c.hours = 9;\n");
    EXPECT_THAT(g.printed, ElementsAre("hour 2"));
    EXPECT_FALSE(g.errors.empty());  // hours is read-only
    // Half a second passes, yet the time stays at exactly the value that was assigned.
    g.frames(30);
    EXPECT_EQ(clockOf(g, u"c").time(), 7'200'000);
}

// 0.5 s is 30 frames of 1/60 s, so 29 frames must stay silent and the next one fires.
TEST(TimerObject, HalfASecondFiresInThe30thFrameAndDestroysTheTimer) {
    Game g("$t = timer(0.5);\n"
           "event $t.onTimeout :: () { print(\"timeout\"); }\n");
    EXPECT_THAT(g.errors, ElementsAre());
    script::Object* t = g.var(u"t");
    ASSERT_NE(dynamic_cast<engine::TimerObj*>(t), nullptr);
    g.frames(29);
    EXPECT_THAT(g.printed, ElementsAre());
    g.frames(1);
    EXPECT_THAT(g.takePrinted(), ElementsAre("timeout"));
    // The pointer was fetched before the timer fired; the object is marked destroyed but can still
    // be read here.
    EXPECT_TRUE(t->destroyed);
    // Longer than another full period, so a timer that started over would show itself.
    g.frames(40);
    EXPECT_THAT(g.printed, ElementsAre());
}

// Cancelling marks $t destroyed at once, without its handler running, while $u goes on by itself.
TEST(TimerObject, CancelAndRestart) {
    Game g("$t = timer(0.5); event $t.onTimeout :: () { print(\"t\"); }\n"
           "$u = timer(0.5); event $u.onTimeout :: () { print(\"u\"); $u.restart(); }\n"
           "$t.cancel();\n");
    EXPECT_TRUE(g.var(u"t")->destroyed);
    g.frames(15);
    // Restarted halfway, the timer needs the full 30 frames again. Had it kept its 15 elapsed
    // frames, it would fire within the next 29.
    dynamic_cast<engine::TimerObj*>(g.var(u"u"))->timer.restart();
    g.frames(29);
    EXPECT_THAT(g.printed, ElementsAre());
    g.frames(1);
    // Restarting from the handler does not keep the timer.
    EXPECT_THAT(g.takePrinted(), ElementsAre("u"));
    EXPECT_TRUE(g.var(u"u")->destroyed);
    g.frames(60);
    EXPECT_THAT(g.printed, ElementsAre());
}

// zeta (initial), alpha (initial), wait (timed 1.5 s), end (final). From alpha "go" has two
// transitions: sequence 2 to end under a condition that reads undefined, sequence 5 to wait.
std::string tutorialMachine() {
    MachineFileBuilder b;
    // zeta is added before alpha although it sorts after it, so a machine that started in the
    // first state of the file would be noticed.
    const auto zeta = b.state("zeta", 4);
    const auto alpha = b.state("alpha", 4);
    const auto wait = b.state("wait", 2, 1.5f);
    const auto end = b.state("end", 8);
    // The transition with the higher sequence number is added first, so trying them in file order
    // would not pass for trying them by sequence.
    b.transition({.event = "go", .source = alpha, .target = wait, .sequence = 5});
    b.transition({.event = "go", .source = alpha, .target = end, .sequence = 2, .conditions = {"$notSet"}});
    // The action prints $n before raising it, so the first timeout prints "act 1" and leaves $n at
    // 2.
    b.transition({.event = "timeout", .source = wait, .target = zeta, .actions = {"print(\"act \" + $n); $n = $n + 1;"}});
    // Flag 1 makes this a return transition; it names no target because the target is the state
    // that was active before.
    b.transition({.event = "back", .source = zeta, .flags = 1});
    b.transition({.event = "fin", .source = wait, .target = end, .conditions = {"$n > 0"}});
    return b.bytes();
}

// Runs with the machine and provides the $n that its conditions and actions use. The enter
// handlers are filtered by state name, so entering alpha or end prints nothing.
const std::string kTutorialCompanion =
    "$n = 1;\n"
    "event this.enter :: [\"wait\"] () { print(\"enter wait\"); }\n"
    "event this.enter :: [\"zeta\"] () { print(\"enter zeta\"); }\n"
    "event this.onEnd :: () { print(\"end\"); }\n";

// Converts the name to UTF-8 for comparison. Null and objects that are no machine are accepted as
// well and give a marker text.
std::string currentOf(Game& g, const char16_t* name) {
    return utf16ToUtf8(engine::currentStateName(g.var(name)));
}

// Follows one machine through its whole life: alpha, wait, zeta, back to wait, then the end.
TEST(StateMachineObject, LoadEntersTheFirstInitialStateByNameAndRunsTheSequence) {
    Game g("$main = loadStateMachine(\"tut.sm\", this);\n$main.perform(\"go\");\n",
           {{"scripts/tut.sm", tutorialMachine()}, {"scripts/tut.script", kTutorialCompanion}});
    EXPECT_THAT(g.errors, ElementsAre());
    script::Object* m = g.var(u"main");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->parent, g.engine->root.get());
    // perform has already been called by the start script, but the event waits for the next frame,
    // so the machine is still in its initial state.
    EXPECT_EQ(currentOf(g, u"main"), "alpha");
    EXPECT_EQ(utf16ToUtf8(m->file), "metro/scripts/tut.sm");

    g.frames(1);  // "go": the conditional transition reads undefined, so sequence 5 wins
    EXPECT_EQ(currentOf(g, u"main"), "wait");
    EXPECT_THAT(g.takePrinted(), ElementsAre("enter wait"));

    g.frames(80);  // 81/60 s < 1.5 s
    EXPECT_EQ(currentOf(g, u"main"), "wait");
    // 1.5 s is 90 frames, which these 20 take the machine past. The action of the transition
    // prints before the enter handler of its target.
    g.frames(20);
    EXPECT_EQ(currentOf(g, u"main"), "zeta");
    EXPECT_THAT(g.takePrinted(), ElementsAre("act 1", "enter zeta"));

    auto* sm = dynamic_cast<engine::StateMachineObj*>(m);
    sm->machine.perform(u"back");  // return: back to the state zeta was entered from
    g.frames(1);
    EXPECT_EQ(currentOf(g, u"main"), "wait");
    // $n is 2 by now. Only one frame is run after this, so the timeout of wait cannot come first.
    sm->machine.perform(u"fin");  // condition $n > 0 holds after the action
    g.frames(1);
    // A machine that reaches a final state has no current state any more, and onEnd tells the
    // script so.
    EXPECT_EQ(currentOf(g, u"main"), "<none>");
    EXPECT_THAT(g.takePrinted(), ElementsAre("enter wait", "end"));
}

// There is no earlier state to return to, so the machine ends up without a current state and
// reports no error.
TEST(StateMachineObject, ReturnFromTheFirstStateMakesTheMachineIdle) {
    MachineFileBuilder b;
    const auto a = b.state("a", 4);
    b.transition({.event = "back", .source = a, .flags = 1});
    Game g("$main = loadStateMachine(\"m.sm\", this); $main.perform(\"back\");\n",
           {{"scripts/m.sm", b.bytes()}, {"scripts/m.script", ""}});
    EXPECT_EQ(currentOf(g, u"main"), "a");
    g.frames(1);
    EXPECT_EQ(currentOf(g, u"main"), "<none>");
    EXPECT_THAT(g.errors, ElementsAre());
}

// Only a missing machine file leaves $main without an object. A file that is not a machine gives
// an object without states and no error. A missing companion script or a condition that does not
// compile is reported, but the machine has still entered its state.
TEST(StateMachineObject, LoadFailures) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        const char* error;     // expected in the first error text, "" for none
        const char* current;
    };
    // The cases share this one-state machine. The last case adds its transition to a copy, so the
    // others keep a machine without transitions.
    MachineFileBuilder b;
    b.state("only", 4);
    const std::vector<Case> cases = {
        {"missing file", {}, "File \"metro/scripts/m.sm\" not found!", "<missing>"},
        {"no magic", {{"scripts/m.sm", "not a machine at all"}, {"scripts/m.script", ""}}, "", "<none>"},
        {"missing companion", {{"scripts/m.sm", b.bytes()}}, "not found", "only"},
        {"condition that does not compile",
         {{"scripts/m.sm", MachineFileBuilder(b).transition({.event = "x", .source = 0, .target = 0, .conditions = {"1 +"}}).bytes()},
          {"scripts/m.script", ""}},
         "Compiler error",
         "only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g("$main = loadStateMachine(\"m.sm\", this);\n", c.files);
        // An empty text stands for a load that has to stay silent.
        if (*c.error) {
            ASSERT_FALSE(g.errors.empty());
            EXPECT_THAT(g.errors[0], HasSubstr(c.error));
        } else {
            EXPECT_THAT(g.errors, ElementsAre());
        }
        const std::string current = g.var(u"main") ? currentOf(g, u"main") : "<missing>";
        EXPECT_EQ(current, c.current);
        // Frames are run after a failed load as well, since the engine has to keep going with
        // whatever it left behind.
        g.frames(2);
    }
}

// The root is a live object of another kind, and it gives the same marker as null.
TEST(StateMachineObject, CurrentStateNameOfOtherObjects) {
    EXPECT_EQ(engine::currentStateName(nullptr), u"<not a state machine>");
    Game g("");
    EXPECT_EQ(engine::currentStateName(g.engine->root.get()), u"<not a state machine>");
}

// Each write must leave the other two flags alone: visible goes on and off again, then enabled
// goes off, and audible stays true throughout.
TEST(ObjectFields, ModuleFlagsReadAndWriteOneBitEach) {
    Game g("$c = clock();\n"
           "print(\"\" + $c.enabled + \" \" + $c.visible + \" \" + $c.audible);\n"
           "$c.visible = 1; $c.visible = 0; $c.enabled = 0;\n"
           "print(\"\" + $c.enabled + \" \" + $c.visible + \" \" + $c.audible);\n"
           "$c.speed = 3600;\n");
    EXPECT_THAT(g.errors, ElementsAre());
    EXPECT_THAT(g.printed, ElementsAre("true false true", "false false true"));
    // At speed 3600 ten frames would add about 600 seconds, so even a single tick would be seen.
    g.frames(10);  // a disabled clock is not ticked
    EXPECT_EQ(clockOf(g, u"c").time(), 0);
}

// Reading a field creates its object and stores it in the owner. The graph gets the grid as its
// parent, while the material gets none.
TEST(ObjectFields, SubObjectsAreMadeOnFirstReadAndKept) {
    Game g("");
    script::VM& vm = *g.engine->vm;
    script::Ref<script::Object> grid = vm.newObject(vm.findClass("gsGrid"), nullptr);
    ASSERT_TRUE(grid);
    const script::Value v = script::Value::object(grid.get());
    script::Value graph = vm.getMember(v, u"graph");
    ASSERT_TRUE(graph.is(script::Tag::Object));
    ASSERT_NE(graph.objectPtr(), nullptr);
    EXPECT_EQ(graph.objectPtr()->cls->name, "gsGridGraph");
    EXPECT_EQ(graph.objectPtr()->parent, grid.get());
    // The second read must give the same object, or anything set on the first one would be lost to
    // scripts.
    EXPECT_EQ(vm.getMember(v, u"graph").objectPtr(), graph.objectPtr());

    script::Value material = vm.getMember(v, u"material");
    ASSERT_NE(material.objectPtr(), nullptr);
    EXPECT_EQ(material.objectPtr()->cls->name, "gsMaterialVariant");
    EXPECT_EQ(material.objectPtr()->parent, nullptr);

    // A stored non-object is replaced by a fresh object on the next read.
    grid->var(u"graph") = script::Value::integer(5);
    script::Value again = vm.getMember(v, u"graph");
    ASSERT_TRUE(again.is(script::Tag::Object));
    // An object value can hold a null pointer, so the tag alone does not prove that a new object
    // was made.
    EXPECT_NE(again.objectPtr(), nullptr);
    EXPECT_EQ(again.objectPtr()->cls->name, "gsGridGraph");
}

// A VM whose API lacks the sub-object's class: the field reads as the null object, stored in the
// owner's variable, and the script runs on.
TEST(ObjectFields, SubObjectOfAnUnknownClassIsNull) {
    test::ScriptRun run;
    script::VM& vm = run.vm();
    engine::registerGeneratedApi(vm);
    // The class is there only after the API has been registered. The count of 1 proves that it was
    // really removed; otherwise the test would not cover a missing class.
    ASSERT_EQ(vm.classes.erase("gsGridGraph"), 1u);
    engine::registerObjectNatives(vm);
    script::Ref<script::Object> grid = vm.newObject(vm.findClass("gsGrid"), nullptr);
    // Stored as a global, which is why the script writes grid without a dollar sign.
    vm.globals[u"grid"] = script::Value::object(grid.get());
    ASSERT_EQ(run.start("$a = grid.graph;\n"
                        "$b = grid.graph;\n"
                        "$same = $a == $b;\n"
                        "$isNull = $a == null;\n"
                        "$text = \"\" + $a;\n"
                        "$v = grid.vehicles;\n"
                        "$after = 1;\n"),
              "");
    EXPECT_EQ(run.reported(), "");
    // Both reads must give a plain null, so a second read does not fail where the first one
    // succeeded.
    for (const char16_t* name : {u"a", u"b"}) EXPECT_TRUE(run.var(name).is(script::Tag::Null)) << run.varText(name);
    EXPECT_EQ(run.varText(u"same"), "true");
    EXPECT_EQ(run.varText(u"isNull"), "true");
    EXPECT_EQ(run.varText(u"after"), "1");
    ASSERT_NE(run.var(u"v").objectPtr(), nullptr);  // a known class is still made
    EXPECT_EQ(run.var(u"v").objectPtr()->cls->name, "gsGridVehicles");
    // Looks in the grid itself: the null was written to its variable by the read and not merely
    // returned.
    const script::Value* stored = grid->findVar(u"graph");
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(stored->is(script::Tag::Null));
}

// Both variables load the same file, yet each machine keeps its own state. Only $main gets the
// event, so $system must still show its initial state.
TEST(RunCommand, SummaryPrintsTheStateOfTheMainAndSystemMachines) {
    MachineFileBuilder b;
    const auto s = b.state("start", 4);
    // Neither initial nor final, so a machine in this state can only have come here by the "go"
    // transition.
    const auto next = b.state("next");
    b.transition({.event = "go", .source = s, .target = next});
    GameFolder game;
    game.archive("metro.gs", GsArchive()
                                 .stored("scripts/init.script",
                                         "$system = loadStateMachine(\"m.sm\", this);\n"
                                         "$main = loadStateMachine(\"m.sm\", this);\n$main.perform(\"go\");\n")
                                 .stored("scripts/m.sm", b.bytes())
                                 .stored("scripts/m.script", ""));
    TempDir user;
    const test::ChildResult r = test::runTool({"run", game.root().string(), "3", user.path().string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Searched for as parts of the output, so other lines of the summary may change freely.
    EXPECT_THAT(r.out, HasSubstr("state machine $system: start\n"));
    EXPECT_THAT(r.out, HasSubstr("state machine $main: next\n"));
}

} // namespace
