/*
 * Checks what the log sends to stderr, to its file and to the ring of recent lines, then the crash
 * context and how long a snapshot waits for a held lock. Tests that need a certain VESK_LOG_TIME
 * or change the level run a disabled body in a child process, and the parent examines the child's
 * stderr. The others work on the state of the test process itself, so they judge the lines and
 * entries they have just written.
 */
#include "core/crash_state.h"
#include "core/log.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/crash_state_internal.h"

using namespace vesk;
using vesk::test::ChildOptions;
using vesk::test::isChildProcess;
using vesk::test::runTestInChild;

namespace {

// The part of a child's stderr that the log wrote (gtest writes to stdout).
std::string childLog(const std::string& test, std::optional<std::string> logTime) {
    ChildOptions o;
    // Unset and empty are different cases here: nullopt removes the variable, while an empty
    // string leaves it set.
    o.env["VESK_LOG_TIME"] = logTime;
    auto r = runTestInChild(test, o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return r.err;
}

} // namespace

// Child bodies: run only through runTestInChild.
TEST(LogChild, DISABLED_Lines) {
    // No level has been set yet and the parent expects this line to be absent, so a process starts
    // with a threshold above debug.
    logWrite(LogLevel::Debug, "dropped");
    logWrite(LogLevel::Info, "vfs: info line");
    // The message is plain text and not a format: the percent signs must come out unchanged.
    logWrite(LogLevel::Warn, "100% literal %s %d");
    logWrite(LogLevel::Error, "two\nlines");
    logSetLevel(LogLevel::Error);
    logWrite(LogLevel::Warn, "below threshold");
    logSetLevel(LogLevel::Debug);
    logWrite(LogLevel::Debug, "debug now");
}

TEST(LogChild, DISABLED_Stamp) {
    // Written before the log line because the parent finds both by their position in stderr.
    std::fprintf(stderr, "stamp=<%s>\n", logStamp().c_str());
    logWrite(LogLevel::Warn, "x");
}

TEST(Log, LinesWithoutTimeSwitch) {
    std::string err = childLog("LogChild.DISABLED_Lines", std::nullopt);
    EXPECT_NE(err.find("[info] vfs: info line\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[warn] 100% literal %s %d\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[error] two\nlines\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[debug] debug now\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("dropped"), std::string::npos) << err;
    EXPECT_EQ(err.find("below threshold"), std::string::npos) << err;
    // With a start position of 0, rfind matches at the very beginning or not at all, so a stamp in
    // front of the bracket would fail this.
    EXPECT_EQ(err.rfind("[info] vfs: info line", 0), 0u) << "lines begin with the bracket: " << err;
}

namespace {
// "    0.NN " : the stamp of a line written within the first second.
bool isEarlyStamp(std::string_view s) {
    // The size is tested first so that the indexes up to 8 stay inside the text. The casts are
    // needed because isdigit is undefined for negative char values.
    return s.size() == 9 && s.substr(0, 6) == "    0." && std::isdigit((unsigned char)s[6]) &&
           std::isdigit((unsigned char)s[7]) && s[8] == ' ';
}
} // namespace

TEST(Log, EmptyTimeSwitchTurnsStampsOn) {
    for (std::string value : {"", "1"}) {
        std::string err = childLog("LogChild.DISABLED_Stamp", value);
        ASSERT_EQ(err.rfind("stamp=<", 0), 0u) << err;
        // The opening text takes 7 characters, the stamp 9, and the closing bracket with its line
        // feed 2, so the log line starts at 7 + 9 + 2 = 18.
        EXPECT_TRUE(isEarlyStamp(std::string_view(err).substr(7, 9))) << err;
        // The log line needs 18 characters more, 9 of stamp and 9 of text; stopping here keeps the
        // substr calls below from throwing on a shorter output.
        ASSERT_GE(err.size(), 18u + 18u);
        std::string_view line = std::string_view(err).substr(18);
        EXPECT_TRUE(isEarlyStamp(line.substr(0, 9))) << err;
        EXPECT_EQ(line.substr(9, 9), "[warn] x\n") << err;
    }
    std::string err = childLog("LogChild.DISABLED_Stamp", std::nullopt);
    EXPECT_EQ(err.rfind("stamp=<>\n[warn] x\n", 0), 0u) << err;
}

TEST(Log, RingKeepsLastLinesInOrder) {
    // Ring contents are process-wide; compare the tail written by this test only.
    for (int i = 1; i <= 250; ++i) logWrite(LogLevel::Info, "ring line " + std::to_string(i));
    auto lines = crashLogSnapshot();
    // The ring holds 200 lines, so of the 250 written the first 50 are pushed out and 51 to 250
    // remain.
    ASSERT_EQ(lines.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        const std::string& l = lines[static_cast<size_t>(i)];
        std::string want = "[info] ring line " + std::to_string(51 + i);
        // Compares the end of the line, so a time stamp in front does no harm. The min keeps the
        // subtraction from wrapping round when a line is shorter than the wanted text.
        EXPECT_EQ(l.substr(l.size() - std::min(l.size(), want.size())), want);
    }
}

TEST(Log, BelowThresholdReachesNoRing) {
    logWrite(LogLevel::Info, "marker before");
    logWrite(LogLevel::Debug, "never stored");
    auto lines = crashLogSnapshot();
    ASSERT_FALSE(lines.empty());
    // Had the debug line been stored, it would be the last one instead of the marker.
    EXPECT_NE(lines.back().find("marker before"), std::string::npos);
}

TEST(Log, FileGetsLinesAndIsTruncatedOnReopen) {
    vesk::test::TempDir dir;
    auto path = (dir / "log.txt").string();
    logSetFile(path);
    logWrite(LogLevel::Info, "first");
    // Read while the log still has the file open, so a line must have reached the file by the time
    // logWrite returns.
    EXPECT_NE(vesk::test::readFile(path).find("[info] first\n"), std::string::npos);
    logSetFile(path);
    logWrite(LogLevel::Warn, "second");
    std::string content = vesk::test::readFile(path);
    EXPECT_EQ(content.find("first"), std::string::npos);
    EXPECT_NE(content.find("[warn] second\n"), std::string::npos);
    // An unopenable file closes the old one; later lines do not reach it.
    logSetFile((dir / "no/such/folder/log.txt").string());
    logWrite(LogLevel::Info, "third");
    EXPECT_EQ(vesk::test::readFile(path).find("third"), std::string::npos);
}

TEST(CrashState, ContextReplacesInPlace) {
    crashContext("zz-test-a", "1");
    crashContext("zz-test-b", "2");
    crashContext("zz-test-a", "3");
    auto ctx = crashContextSnapshot();
    std::vector<std::pair<std::string, std::string>> mine;
    // Other code in the process may have set entries of its own; the prefix picks out those of
    // this test, in snapshot order.
    for (auto& e : ctx)
        if (e.first.rfind("zz-test-", 0) == 0) mine.push_back(e);
    ASSERT_EQ(mine.size(), 2u);
    // The new value takes the place of the old one, so the first key stays ahead of the second.
    EXPECT_EQ(mine[0], std::make_pair(std::string("zz-test-a"), std::string("3")));
    EXPECT_EQ(mine[1], std::make_pair(std::string("zz-test-b"), std::string("2")));
}

TEST(CrashState, SnapshotDoesNotWaitForever) {
    auto& s = crashState();
    std::atomic<bool> held{false};
    std::thread holder([&] {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Set once the lock is held, so the snapshot below cannot get in before the holder.
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    });
    while (!held) std::this_thread::yield();
    auto t0 = std::chrono::steady_clock::now();
    (void)crashLogSnapshot();
    // Measured before the join, which would otherwise add the holder's remaining sleep.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    holder.join();
    // The lower bound shows that the snapshot waits a while for the lock, the upper one that it
    // gives up before the holder lets go at 400 ms.
    EXPECT_GE(ms, 45);
    EXPECT_LT(ms, 350);
}
