// Threads, groups and the scheduler, run from script source through compile, link and the
// frame loop (60 frames a second unless a case says otherwise).
#include "tests/support/child_process.h"
#include "tests/support/compile_cases.h"
#include "tests/support/script_run.h"

#include "core/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

namespace vesk::script {
namespace {

using test::ScriptRun;

// Every compile case that states its echo output prints exactly that when run as a top level.
TEST(ScriptRunCases, CompileCasesEchoWhatTheyState) {
    int ran = 0;
    for (const auto& c : test::kCompileCases) {
        if (!c.echoes) continue;
        SCOPED_TRACE(c.name);
        ScriptRun run;
        // Some cases call g() from a function they never call.
        run.vm().defineFunction(u"g", 0, 255, [](VM&, Object*, int, const Value*) { return Value(); });
        if (std::string e = run.start(c.source); !e.empty()) {
            ADD_FAILURE() << e;
            continue;
        }
        EXPECT_EQ(run.echoed(), c.echoes);
        EXPECT_EQ(run.reported(), "");
        ++ran;
    }
    EXPECT_GT(ran, 20);
}

struct SchedCase {
    const char* name;
    const char* source;
    int frames;
    const char* echoes;  // after the frames, lines joined by "\n"
    const char* var;     // a variable of the script object to check, or nullptr
    const char* value;   // its display text
    float dt = 1.0f / 60.0f;
};

TEST(Scheduler, Cases) {
    const SchedCase cases[] = {
        // 0.1 s waits at 1/60 s frames: the body runs in frames 1, 7, 13, ..., 55.
        {"LoopWait", "$t = 0; thread :: loop { $t++; wait 0.1; }", 60, "", "t", "10"},
        {"LoopWaitHalfFrames", "$t = 0; thread :: loop { $t++; wait 0.1; }", 30, "", "t", "5"},
        // A new thread never runs inside the instruction that makes it; the top level goes first.
        {"ThreadRunsAtNextPass", "thread :: { echo \"body\"; } echo \"top\";", 0, "top", nullptr, nullptr},
        {"ThreadRunsInFirstFrame", "thread :: { echo \"body\"; } echo \"top\";", 1, "top\nbody", nullptr, nullptr},
        // A thread started by a thread of the same group runs later in the same frame.
        {"NestedThreadSameFrame", "thread :: { echo \"outer\"; thread :: { echo \"inner\"; } echo \"outer end\"; }", 1,
         "outer\nouter end\ninner", nullptr, nullptr},
        {"SkipFrame", "thread :: { echo 1; skip_frame; echo 2; skip_frame; echo 3; }", 2, "1\n2", nullptr, nullptr},
        {"SkipFrameValueIsFrameTime", "thread :: { skip_frame; echo skip_frame; }", 3, "0.500", nullptr, nullptr,
         0.5f},
        // The poller sees $d in the frame after the setter (the poller was picked first: its
        // wake time is the earlier one).
        {"WaitUntil",
         "$d = false; thread :: { wait_until $d; echo \"woke\"; } thread :: { wait 0.05; $d = true; echo \"set\"; }",
         4, "set", nullptr, nullptr},
        {"WaitUntilWakes",
         "$d = false; thread :: { wait_until $d; echo \"woke\"; } thread :: { wait 0.05; $d = true; echo \"set\"; }",
         5, "set\nwoke", nullptr, nullptr},
        {"WaitWhile", "$n = 0; thread :: { wait_while $n < 3; echo $n; } thread :: loop { $n++; skip_frame; }", 10,
         "3", nullptr, nullptr},
        // wait 0 is due again at once: 1000 runs in one frame, then the next frame goes on.
        {"WaitZeroCapped", "$n = 0; thread :: loop { $n++; wait; }", 1, "", "n", "1000"},
        {"WaitZeroNextFrame", "$n = 0; thread :: loop { $n++; wait; }", 2, "", "n", "2000"},
        {"WaitNegativeIsDue", "$n = 0; thread :: loop { $n++; wait -1; }", 1, "", "n", "1000"},
        {"WaitHalfSecond", "thread :: { wait 0.5; echo \"late\"; }", 30, "", nullptr, nullptr},
        {"WaitHalfSecondDue", "thread :: { wait 0.5; echo \"late\"; }", 31, "late", nullptr, nullptr},
        {"EqualWakeTimesInCreationOrder", "thread :: { wait 0.1; echo \"a\"; } thread :: { wait 0.1; echo \"b\"; }",
         10, "a\nb", nullptr, nullptr},
        {"EarliestWakeFirst", "thread :: { wait 0.2; echo \"a\"; } thread :: { wait 0.1; echo \"b\"; }", 20,
         "b\na", nullptr, nullptr},
        // Named groups start paused; one resume lets them run.
        {"NamedGroupWaitsForResume", "thread \"g\" :: { echo \"in g\"; } echo \"top\";", 10, "top", nullptr, nullptr},
        {"NamedGroupResumed",
         "thread \"g\" :: { echo \"in g\"; } thread :: { wait 0.05; resume \"g\"; echo \"resumed\"; }", 10,
         "resumed\nin g", nullptr, nullptr},
        {"ResumeBeforeThread", "resume \"g\"; thread \"g\" :: { echo \"in g\"; }", 1, "in g", nullptr, nullptr},
        {"PauseOfNewGroupNeedsTwoResumes", "pause \"g\"; thread \"g\" :: { echo 1; } resume \"g\";", 5, "", nullptr,
         nullptr},
        {"PauseOfNewGroupTwoResumes", "pause \"g\"; thread \"g\" :: { echo 1; } resume \"g\"; resume \"g\";", 1, "1",
         nullptr, nullptr},
        {"EmptyGroupNameIsFirstGroup", "thread \"\" :: { echo 1; }", 1, "1", nullptr, nullptr},
        // A resume of a running group pauses it at -1; a pause brings it back to 0.
        {"ResumeOfRunningGroupPauses", "resume \"\"; thread :: { echo 1; }", 3, "", nullptr, nullptr},
        {"PauseUndoesExtraResume", "resume \"\"; thread :: { echo 1; } pause \"\";", 1, "1", nullptr, nullptr},
        // A thread pausing its own group stops the pass; the group stays frozen.
        {"PauseOwnGroupStopsPass", "thread :: { echo \"a\"; pause \"\"; } thread :: { echo \"b\"; }", 5, "a", nullptr,
         nullptr},
        // A waiting thread in a paused group keeps its wake time on a clock that stands still.
        {"PausedClockStandsStill",
         "thread \"g\" :: { wait 0.1; echo \"g\"; } resume \"g\"; thread :: { wait 0.05; pause \"g\"; "
         "wait 0.5; resume \"g\"; }",
         36, "", nullptr, nullptr},
        {"PausedClockResumes",
         "thread \"g\" :: { wait 0.1; echo \"g\"; } resume \"g\"; thread :: { wait 0.05; pause \"g\"; "
         "wait 0.5; resume \"g\"; }",
         37, "g", nullptr, nullptr},
        // A thread body gets copies of the locals: its stores do not show in the creator.
        {"ThreadCopiesLocals", "local $x = 1; thread :: { $x = 2; echo $x; } wait 0.05; echo $x;", 5, "2\n1",
         nullptr, nullptr},
        {"ThreadSharesArrays", "local $a = [1]; thread :: { $a[0] = 2; } wait 0.05; echo $a[0];", 5, "2", nullptr,
         nullptr},
        // Killing threads: delete of a handle ends it; delete of the running thread ends it at once.
        {"DeleteThread",
         "$n = 0; $h = thread :: loop { $n++; skip_frame; } thread :: { wait 0.05; delete $h; }", 10, "", "n",
         "4"},
        {"DeletedThreadReadsDestroyed",
         "$h = thread :: loop { skip_frame; } echo $h.destroyed; thread :: { delete $h; skip_frame; "
         "echo $h.destroyed; }",
         2, "false\ntrue", nullptr, nullptr},
        {"DeleteRunningThread", "$me = thread :: { echo 1; delete $me; echo 2; }", 3, "1", nullptr, nullptr},
        {"DeleteNull", "thread :: { delete null; echo 1; }", 1, "1", nullptr, nullptr},
        {"FinishedThreadIsDestroyed", "$h = thread :: { echo 1; } thread :: { skip_frame; echo $h.destroyed; }", 2,
         "1\ntrue", nullptr, nullptr},
        // Deleting this ends the running thread after destroying the object, and every thread of it.
        // Many threads due in one frame run by wake time, then in creation order; threads made,
        // ended and due again during the pass take their turns as they would in a pass over the list.
        {"ManyThreadsByWakeTime",
         "local $k; for ($k = 0; $k < 12; $k++) thread :: { wait (($k * 7) % 5) * 0.02; echo $k; }", 10,
         "0\n5\n10\n3\n8\n1\n6\n11\n4\n9\n2\n7", nullptr, nullptr},
        {"ThreadMadeMidPassAfterTheDueOnes",
         "thread :: { echo \"a\"; thread :: { echo \"c\"; } echo \"b\"; } thread :: { echo \"d\"; }", 1, "a\nb\nd\nc",
         nullptr, nullptr},
        {"DeletedBeforeItsTurn", "thread :: { delete $h; echo \"killer\"; } $h = thread :: { echo \"victim\"; }", 2,
         "killer", nullptr, nullptr},
        {"WaitZeroAmongOthers", "$n = 0; thread :: loop { $n++; wait; } thread :: { echo $n; }", 1, "1", "n", "999"},
        {"InterleavedWaits",
         "local $k; for ($k = 0; $k < 5; $k++) thread :: { local $j; for ($j = 0; $j < 3; $j++) {"
         " echo $k * 10 + $j; wait ($k % 3) * 0.02; } }",
         6, "0\n10\n20\n30\n40\n1\n2\n31\n32\n11\n41\n21\n12\n42", nullptr, nullptr},
        {"DeleteThisEndsThreads",
         "$n = 0; thread :: loop { $n++; skip_frame; } thread \"g\" :: loop { $n += 100; skip_frame; } "
         "resume \"g\"; thread :: { wait 0.05; delete this; echo \"not reached\"; }",
         10, "", "n", "304"},
    };
    for (const SchedCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptRun run;
        if (std::string e = run.start(c.source); !e.empty()) {
            ADD_FAILURE() << e;
            continue;
        }
        run.frames(c.frames, c.dt);
        EXPECT_EQ(run.echoed(), c.echoes);
        EXPECT_EQ(run.reported(), "");
        if (c.var) {
            EXPECT_EQ(run.varText(utf8ToUtf16(c.var)), c.value);
        }
    }
}

// Thread bookkeeping the cases above do not show: finished threads leave their group's list once
// per pass, named groups are made once, the group clock advances by speed times dt.
TEST(Scheduler, GroupsAndBookkeeping) {
    ScriptRun run;
    VM& vm = run.vm();
    ASSERT_EQ(run.start("thread :: { echo 1; } thread :: { wait 1; } thread \"g\" :: { echo 2; } pause \"h\";"), "");
    ASSERT_EQ(vm.groups.size(), 3u);
    EXPECT_EQ(vm.groups[1]->name, u"g");
    EXPECT_EQ(vm.groups[1]->pauseCount, 1);
    EXPECT_EQ(vm.groups[2]->name, u"h");
    EXPECT_EQ(vm.groups[2]->pauseCount, 2);
    EXPECT_EQ(vm.groups[0]->threads.size(), 3u);  // the top level, finished, stays until a pass
    run.frames(1);
    EXPECT_EQ(vm.groups[0]->threads.size(), 1u);
    EXPECT_EQ(vm.groups[1]->threads.size(), 1u);  // paused: nothing is removed
    EXPECT_EQ(vm.frameDt, 1.0f / 60.0f);
    EXPECT_DOUBLE_EQ(vm.groups[0]->clock, static_cast<double>(1.0f / 60.0f));
    EXPECT_EQ(vm.groups[1]->clock, 0.0);
    vm.groups[0]->speed = 0.0f;  // a stopped clock: waits never end, new threads still run
    run.frames(100);
    EXPECT_EQ(vm.groups[0]->threads.size(), 1u);
    EXPECT_EQ(run.echoed(), "1");
    vm.group(u"g").pauseCount = 0;
    vm.group(u"g").speed = 2.0f;
    run.frames(1, 0.25f);
    EXPECT_EQ(vm.groups[1]->clock, 0.5);
    EXPECT_EQ(run.echoed(), "1\n2");
    EXPECT_TRUE(vm.groups[1]->threads.empty());
    EXPECT_EQ(vm.threadCount(), 1u);
}

// The scheduler does nothing but store the time step when called from inside a running script.
TEST(Scheduler, NotReenteredFromNatives) {
    ScriptRun run;
    VM& vm = run.vm();
    vm.defineFunction(u"tick", 0, 0, [](VM& v, Object*, int, const Value*) {
        v.runThreads(0.5f);
        return Value();
    });
    ASSERT_EQ(run.start("thread :: { echo \"other\"; } tick(); echo \"top\";"), "");
    EXPECT_EQ(run.echoed(), "top");
    EXPECT_EQ(vm.frameDt, 0.5f);
    EXPECT_EQ(vm.groups[0]->clock, 0.0);
    EXPECT_EQ(vm.runDepth, 0);
    EXPECT_EQ(vm.currentThread, nullptr);
}

// Other exceptions of natives pass through the scheduler to its caller, with the VM's running
// thread and depth restored.
TEST(Scheduler, NativeExceptionsPassThrough) {
    ScriptRun run;
    VM& vm = run.vm();
    vm.defineFunction(u"boom", 0, 0, [](VM&, Object*, int, const Value*) -> Value {
        throw std::runtime_error("native failure");
    });
    ASSERT_EQ(run.start("thread :: { boom(); }"), "");
    EXPECT_THROW(run.frames(1), std::runtime_error);
    EXPECT_EQ(vm.runDepth, 0);
    EXPECT_EQ(vm.currentThread, nullptr);
    EXPECT_EQ(run.reported(), "");
}

// A run-time error ends only its thread; the scheduler goes on with the next due thread.
TEST(Scheduler, ErrorEndsOnlyItsThread) {
    ScriptRun run;
    ASSERT_EQ(run.start("thread :: { skip_frame;\n echo 1 / 0; }\nthread :: loop { echo \"ok\"; skip_frame; }"),
              "");
    run.frames(3);
    EXPECT_EQ(run.echoed(), "ok\nok\nok");
    EXPECT_EQ(run.reported(), "Runtime error in \"test.gs\" at line 2: Division by zero!");
    EXPECT_EQ(run.vm().threadCount(), 1u);
}

// In a child process: 299 frames, a marker, one more frame, a marker.
TEST(Scheduler, DISABLED_DebugGroupsChild) {
    if (!test::isChildProcess()) return;
    ScriptRun run;
    ASSERT_EQ(run.start("thread \"g\" :: { wait 1; } thread :: loop { wait 100; } "
                        "$k = thread \"k\" :: { } delete $k;"),
              "");
    run.frames(299);
    std::fprintf(stderr, "<299>\n");
    run.frames(1);
    std::fprintf(stderr, "<300>\n");
}

std::string dumpOf(const std::string& err) {
    std::string out;
    std::size_t at = 0;
    while (at < err.size()) {
        std::size_t end = err.find('\n', at);
        if (end == std::string::npos) end = err.size();
        std::string line = err.substr(at, end - at);
        at = end + 1;
        if (line.rfind("<", 0) == 0) {
            out += line + "\n";
            continue;
        }
        std::size_t g = line.find("] ");
        if (g == std::string::npos) continue;
        std::string text = line.substr(g + 2);
        if (text.rfind("group '", 0) == 0 || text.rfind("  thread in '", 0) == 0) out += text + "\n";
    }
    return out;
}

// VESK_DEBUG_GROUPS, set to anything (also empty), dumps the groups on every 300th frame before
// the frame's threads run.
TEST(Scheduler, DebugGroupsDump) {
    test::ChildOptions on;
    on.env["VESK_DEBUG_GROUPS"] = "";
    test::ChildResult r = test::runTestInChild("Scheduler.DISABLED_DebugGroupsChild", on);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(dumpOf(r.err),
              "<299>\n"
              "group '': paused 0 speed 1.00 time 4.98, 1 threads (1 sleeping, 0 other, next wake 100.02)\n"
              "group 'g': paused 1 speed 1.00 time 0.00, 1 threads (1 sleeping, 0 other, next wake 0.00)\n"
              "  thread in 'k': state 2, 1 frames\n"
              "group 'k': paused 1 speed 1.00 time 0.00, 1 threads (0 sleeping, 1 other, next wake -1.00)\n"
              "<300>\n");
    test::ChildOptions off;
    off.env["VESK_DEBUG_GROUPS"] = std::nullopt;
    r = test::runTestInChild("Scheduler.DISABLED_DebugGroupsChild", off);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(dumpOf(r.err), "<299>\n<300>\n");
}

} // namespace
} // namespace vesk::script
