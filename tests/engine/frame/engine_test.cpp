// The engine on fixture game folders: construction and the host record, the start script's
// result, the sinks, frames, the version constants and the slow-tick log.
#include "engine/display.h"
#include "engine/engine.h"
#include "engine/runtime/host.h"
#include "script/vm.h"
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace vesk;
using vesk::engine::Engine;
using vesk::test::ChildOptions;
using vesk::test::GameFolder;
using vesk::test::GsArchive;
using vesk::test::TempDir;
using testing::HasSubstr;
using testing::Not;

namespace {

// A game folder with the start script packed in "metro.gs", an engine on it and the texts that
// reached its sinks.
struct EngineFixture {
    GameFolder game;
    TempDir user;
    // Declared after the two folders, so it is destroyed before them and never outlives the files
    // it works on.
    std::unique_ptr<Engine> engine;
    std::vector<std::string> printed;
    std::vector<std::string> errors;

    // Null packs some other script instead. The archive then exists and the start script alone is
    // missing.
    explicit EngineFixture(const std::string* initScript) {
        if (initScript) game.archive("metro.gs", GsArchive().stored("scripts/init.script", *initScript));
        else game.archive("metro.gs", GsArchive().stored("scripts/other.script", ""));
        engine = std::make_unique<Engine>(game.root(), user.path());
        // Both callbacks hold this, so a fixture has to stay where it was built.
        engine->onPrint = [this](const std::string& t) { printed.push_back(t); };
        engine->onError = [this](const std::string& t) { errors.push_back(t); };
    }
    // The first part of the path is the archive's name without its extension; the rest is the
    // entry's name inside it.
    bool init() { return engine->init(u"metro/scripts/init.script"); }
};

TEST(Engine, ConstructionStoresTheUserFolderAndMakesTheRootObject) {
    const std::string src = "print(\"hi\");";
    EngineFixture f(&src);
    EXPECT_EQ(engine::host().userFolder, f.user.path());
    ASSERT_TRUE(f.engine->root);
    EXPECT_EQ(f.engine->root->cls->name, "gsMain");
    script::Value* main = f.engine->vm->findGlobal(u"MAIN");
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(main->is(script::Tag::Object));
    // MAIN must be the root object itself, not a copy, or scripts and engine would work on
    // different variables.
    EXPECT_EQ(main->objectPtr(), f.engine->root.get());
    EXPECT_EQ(f.engine->frameCount, 0u);
    EXPECT_TRUE(f.init());
    EXPECT_EQ(f.printed, std::vector<std::string>{"hi"});
    EXPECT_TRUE(f.errors.empty());
}

TEST(Engine, HostFlagsReachTheFileSystem) {
    TempDir data;
    // Set before the engine is built, because construction hands these values to the file system.
    // The second fixture, built after they are cleared, shows the opposite result.
    engine::host().indexUserAddons = true;
    engine::host().builtinDataFolder = data.path();
    const std::string src;
    EngineFixture f(&src);
    EXPECT_TRUE(f.engine->vfs.looseGameFiles);
    ASSERT_TRUE(f.engine->vfs.dataRoot.has_value());
    EXPECT_EQ(*f.engine->vfs.dataRoot, data.path());
    engine::host().indexUserAddons = false;
    engine::host().builtinDataFolder.clear();
    EngineFixture g(&src);
    EXPECT_FALSE(g.engine->vfs.looseGameFiles);
    EXPECT_FALSE(g.engine->vfs.dataRoot.has_value());
}

// init is true only when the start script left compiled code in the root object; a top level
// that fails while running has compiled and still counts as loaded.
TEST(Engine, InitResultFollowsTheStartScriptsCode) {
    // No source means the script is not packed at all, which differs from an empty one: an empty
    // script compiles and loads. A null errorPart means that no error may be reported.
    struct Case {
        const char* name;
        std::optional<std::string> source;
        bool ok;
        const char* errorPart;
    };
    const Case cases[] = {
        {"missing", std::nullopt, false, "metro/scripts/init.script"},
        {"parse error", "print(\"a\";", false, "metro/scripts/init.script"},
        {"link error", "noSuchFunctionAnywhere();", false, "noSuchFunctionAnywhere"},
        {"runtime error", "$x = 1 / 0;", true, "Division by zero"},
        {"empty", "", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f(c.source ? &*c.source : nullptr);
        EXPECT_EQ(f.init(), c.ok);
        if (c.errorPart) {
            ASSERT_FALSE(f.errors.empty());
            // Looks at the first error, since one failure may be followed by others.
            EXPECT_THAT(f.errors.front(), HasSubstr(c.errorPart));
        } else {
            EXPECT_TRUE(f.errors.empty());
        }
        // The engine stays usable: frames run whatever init said.
        f.engine->frame(1.0f / 60.0f);
        EXPECT_EQ(f.engine->frameCount, 1u);
    }
}

// The sinks fire "onInfoMsg" / "onErrorMsg" on the root. Handlers that print or fail report
// again while the event is being fired: those texts reach the callbacks but fire no event, so
// each original text gives one round of handlers, not an endless one.
TEST(Engine, MessageEventsReachHandlersWithoutReentering) {
    const std::string src =
        "$infos = 0;\n$errs = 0;\n"
        "event this.onInfoMsg :: ($t) { $infos = $infos + 1; print(\"seen \", $t); };\n"
        "event this.onErrorMsg :: ($t) { $errs = $errs + 1; print(\"error seen\"); $x = 1 / 0; };\n"
        "print(\"hello\");\n"
        "$y = 2 / 0;\n";
    EngineFixture f(&src);
    EXPECT_TRUE(f.init());
    // "hello" fires the info event, whose handler prints "seen hello" without firing it again.
    // Then 2 / 0 fires the error event: its handler prints "error seen", which does not raise
    // infos, and fails with 1 / 0, which gives the second error but leaves errs at 1.
    EXPECT_EQ(f.printed, (std::vector<std::string>{"hello", "seen hello", "error seen"}));
    ASSERT_EQ(f.errors.size(), 2u);
    EXPECT_THAT(f.errors[0], HasSubstr("Division by zero"));
    EXPECT_THAT(f.errors[1], HasSubstr("Division by zero"));
    EXPECT_EQ(f.engine->root->findVar(u"infos")->toUtf8(), "1");
    EXPECT_EQ(f.engine->root->findVar(u"errs")->toUtf8(), "1");
    // Later texts fire the events again.
    f.engine->vm->printSink("later");
    EXPECT_EQ(f.engine->root->findVar(u"infos")->toUtf8(), "2");
}

TEST(Engine, FramesRunThreadsAndCountFrames) {
    const std::string src = "$n = 0;\nthread :: { while (true) { $n = $n + 1; skip_frame; } };\n";
    EngineFixture f(&src);
    ASSERT_TRUE(f.init());
    for (int i = 0; i < 7; ++i) f.engine->frame(1.0f / 60.0f);
    EXPECT_EQ(f.engine->frameCount, 7u);
    script::Value* n = f.engine->root->findVar(u"n");
    ASSERT_NE(n, nullptr);
    // One turn of the loop for each frame. The thread never ends, so it is still counted below.
    EXPECT_EQ(n->toUtf8(), "7");
    EXPECT_EQ(f.engine->vm->threadCount(), 1u);
}

TEST(Engine, CoreNativesAreBoundWithTheirRangesAndTheVersionConstants) {
    const std::string src =
        "print(max(2, 7), \" \", substr(\"hello\", 1, 3), \" \", vector_y(vector(1, 2, 3)));\n"
        "print(VESK_VERSION, \"|\", VESK_BUILD, \"|\", VESK_COMMIT, \"|\", VESK_BUILD_DATE);\n"
        "$m = max(1);\n";
    EngineFixture f(&src);
    // The result is not checked because the script's last line fails on purpose. max(1) comes last
    // so that both print lines have already run.
    f.init();
    ASSERT_EQ(f.printed.size(), 2u);
    EXPECT_EQ(f.printed[0], "7 ell 2.000");
    // Checks the form of the constants and not their values, which change with each build.
    EXPECT_TRUE(std::regex_match(f.printed[1], std::regex(R"(\d+\.\d+\.\d+\|\d+\|[0-9a-f]{8}\|\d{4}-\d{2}-\d{2})")))
        << f.printed[1];
    EXPECT_TRUE(f.engine->vm->findGlobal(u"VESK_BUILD")->is(script::Tag::Int));
    for (const char16_t* s : {u"VESK_VERSION", u"VESK_COMMIT", u"VESK_BUILD_DATE"}) {
        EXPECT_TRUE(f.engine->vm->findGlobal(s)->is(script::Tag::String));
    }
    ASSERT_FALSE(f.errors.empty());
    EXPECT_THAT(f.errors.front(), HasSubstr("Wrong number of arguments (1)!"));
}

TEST(Engine, QuitNativeSetsTheHostFlag) {
    // The flag belongs to the whole process. It is cleared before the run so that an old value
    // cannot pass the test, and afterwards so that later tests do not see it.
    engine::host().quit = false;
    const std::string src = "quit();";
    EngineFixture f(&src);
    EXPECT_TRUE(f.init());
    EXPECT_TRUE(engine::host().quit);
    engine::host().quit = false;
}

TEST(Engine, DeclaredButUnboundNativesAreCounted) {
    const std::string src = "start_precise_timer();\nstart_precise_timer();\n";
    EngineFixture f(&src);
    EXPECT_TRUE(f.init());
    // A call to such a native is counted under its name and is no error, so init still succeeds.
    // The [] lookup gives 0 for an unknown key, which would fail the comparison.
    EXPECT_EQ(f.engine->vm->unimplementedCalls["native start_precise_timer"], 2);
}

TEST(Engine, EffectClockWrapsOnceAt1024) {
    struct Case {
        float clock, dt, expected;
    };
    // 1023.5 + 0.5 reaches 1024 and becomes 0, 1023 + 2 gives 1, and 1000 + 1023 = 2023 gives 999.
    // These numbers are exact in a float, so plain equality works.
    const Case cases[] = {
        {0.0f, 0.5f, 0.5f}, {1023.5f, 0.5f, 0.0f}, {1023.0f, 2.0f, 1.0f}, {1000.0f, 1023.0f, 999.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(engine::advanceEffectClock(c.clock, c.dt), c.expected);
    EXPECT_EQ(engine::display(), nullptr);  // headless: no display ever opens
}

// A frame whose script thread calls a native that sleeps 300 ms; the parent reads the log.
TEST(Engine, DISABLED_SlowFrameChild) {
    // Skips the body when someone runs disabled tests directly, outside the parent test.
    if (!test::isChildProcess()) GTEST_SKIP();
    const std::string src = "thread :: { skip_frame; slowNative(); };\n";
    EngineFixture f(&src);
    // Defined before init, because an unknown function name is a link error and the script would
    // not load.
    f.engine->vm->defineFunction(u"slowNative", 0, 0, [](script::VM&, script::Object*, int, const script::Value*) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return script::Value();
    });
    ASSERT_TRUE(f.init());
    // The thread gives up its first turn with skip_frame, so the sleep falls into the second of
    // the three frames.
    for (int i = 0; i < 3; ++i) f.engine->frame(1.0f / 60.0f);
}

TEST(Engine, SlowTickIsLoggedOnlyWithLogTime) {
    ChildOptions on;
    on.env["VESK_LOG_TIME"] = "1";
    test::ChildResult r = test::runTestInChild("Engine.DISABLED_SlowFrameChild", on);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The times vary and match any number, but the frame has to be 2, where the sleep happens.
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex(R"(\[info\] slow tick: \d+ ms at frame 2 \(script threads \d+ ms, children \d+ ms\))")))
        << r.err;
    ChildOptions off;
    // Removes the variable instead of setting it to 0, so a value set for the test run itself does
    // not reach the child.
    off.env["VESK_LOG_TIME"] = std::nullopt;
    r = test::runTestInChild("Engine.DISABLED_SlowFrameChild", off);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("slow tick")));
}

} // namespace
