/*
 * Checks crash reporting at two levels. Some tests call the building blocks directly: the text
 * formatters, the log tail reader, the stack line and the folder preparation. The others start a
 * helper process that really crashes, then read its exit status, its stderr and the report it
 * left, since a crash inside the test process would end the test run. Files go into a fresh
 * TempDir per test or round, so the folder and file checks see just what that run made. Report
 * directory and dialog flag are state of the test process, so the test that changes them also puts
 * them back.
 */
#include "core/crash.h"
#include "core/crash_report_internal.h"
#include "tests/support/crash_run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>

#include <sys/stat.h>
#include <unistd.h>

using namespace vesk;
using vesk::test::CrashRun;
using vesk::test::runCrashHelper;
using vesk::test::TempDir;

namespace {

// The base folder is a parameter, so a test can work out the same default folder that the helper
// uses when it is started with t.path().
std::filesystem::path defaultDirIn(const TempDir& t) { return crashDefaultReportDir(t.path()); }

// Stack entries carry their two-space indent already, while ring lines do not and get it from the
// composer. Context and gameLog stay empty, so the first composed text has neither of those parts.
CrashFacts sampleFacts() {
    CrashFacts f;
    f.timeText = "2026-01-02 03:04:05";
    f.runningSeconds = 3725;
    f.program = "vesk-tool";
    f.system = "Debian GNU/Linux 12 (bookworm) (6.1.0, x86_64)";
    f.cpus = 8;
    f.memoryMiB = 15906;
    f.what = "abort() was called (SIGABRT)";
    f.stack = {"  libc.so.6+0x3c0d0  raise", "  0x1234"};
    f.ring = {"[info] first", "[warn] second"};
    return f;
}

} // namespace

TEST(CrashReport, RunningTime) {
    const std::pair<long long, const char*> cases[] = {
        {3725, "1:02:05"}, {59, "0:00:59"}, {0, "0:00:00"}, {36000 + 59 * 60 + 1, "10:59:01"}, {-5, "0:00:00"}};
    // Hours are not padded, minutes and seconds are: 3725 = 1 * 3600 + 2 * 60 + 5 gives "1:02:05".
    // A negative time counts as zero.
    for (const auto& [secs, text] : cases) EXPECT_EQ(crashRunningTime(secs), text) << secs;
}

TEST(CrashReport, OsNameFromOsRelease) {
    const struct {
        const char* text;
        const char* name;
    } cases[] = {
        {"NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n", "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME=Plain Name\n", "Plain Name"},
        {"PRETTY_NAME=\"first\"\nPRETTY_NAME=\"second\"\n", "second"},
        {"PRETTY_NAME=\"\n", "\""},  // one character: taken whole
        {"NAME=x\n PRETTY_NAME=\"indented\"\n", "Linux"},
        {"", "Linux"},
    };
    // The key must start its line, the last match wins, and quotes are dropped only as a pair
    // around the value. Without a match the second argument is the result.
    for (const auto& c : cases) EXPECT_EQ(crashOsName(c.text, "Linux"), c.name) << c.text;
}

TEST(CrashReport, SignalWhatTexts) {
    // Only SIGSEGV and SIGBUS print the address. The 1 passed with the other signals must not show
    // up in their text.
    EXPECT_EQ(crashSignalWhat(SIGSEGV, 0x10), "access violation (SIGSEGV) at address 0x10");
    EXPECT_EQ(crashSignalWhat(SIGBUS, 0xdeadbeef), "bus error (SIGBUS) at address 0xdeadbeef");
    EXPECT_EQ(crashSignalWhat(SIGFPE, 1), "arithmetic error (SIGFPE)");
    EXPECT_EQ(crashSignalWhat(SIGILL, 1), "illegal instruction (SIGILL)");
    EXPECT_EQ(crashSignalWhat(SIGABRT, 1), "abort() was called (SIGABRT)");
    // A signal without a text of its own falls back to the bare word.
    EXPECT_EQ(crashSignalWhat(SIGTERM, 1), "signal");
}

TEST(CrashReport, ComposedTextFollowsTheLayout) {
    CrashFacts f = sampleFacts();
    std::string text = crashComposeReport(f);
    const std::string head = "Velmoor crash report\nPlease attach this file to the bug report.\n\nVersion:   Velmoor ";
    // The search below starts at head.size(), so it means nothing unless the head matched; hence
    // ASSERT.
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    // The rest of the version line depends on the build. The exact comparison therefore starts
    // after its newline, and the line itself is matched by shape further down.
    std::string afterVersion = text.substr(text.find('\n', head.size()) + 1);
    // "Where:" repeats the first stack entry without its indent. With gameLog empty the text ends
    // right after the ring lines, with no heading for the log.
    EXPECT_EQ(afterVersion,
              "Time:      2026-01-02 03:04:05, after 1:02:05 running\n"
              "Program:   vesk-tool\n"
              "System:    Debian GNU/Linux 12 (bookworm) (6.1.0, x86_64), 8 threads, 15906 MB RAM\n"
              "What:      abort() was called (SIGABRT)\n"
              "Where:     libc.so.6+0x3c0d0  raise\n"
              "\n"
              "Stack of the crashing thread:\n"
              "  libc.so.6+0x3c0d0  raise\n"
              "  0x1234\n"
              "\n"
              "Last lines of the program's output:\n"
              "  [info] first\n"
              "  [warn] second\n");
    EXPECT_TRUE(std::regex_search(text, std::regex("\nVersion:   Velmoor [^ ]+ \\(build [0-9]+, [^,]+, [^,]+, Linux\\)\n")))
        << text;

    // With no stack, "Where:" shows "?" and the stack heading stays with nothing under it. Context
    // entries follow "Where:" directly, before the blank line.
    f.stack.clear();
    f.context = {{"map", "Tramora West"}, {"mode", "drive"}};
    f.gameLog = {"game line"};
    text = crashComposeReport(f);
    EXPECT_NE(text.find("Where:     ?\n  map: Tramora West\n  mode: drive\n\nStack of the crashing thread:\n\nLast lines"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  [warn] second\n\nEnd of log_metro.txt:\n  game line\n"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST(CrashReport, GameLogTail) {
    TempDir t;
    std::string hundred;
    for (int i = 1; i <= 100; ++i) hundred += "line " + std::to_string(i) + "\r\n";
    auto tail = crashLogTail(t.write("a.txt", hundred), 40);
    ASSERT_EQ(tail.size(), 40u);
    EXPECT_EQ(tail.front(), "line 61");
    EXPECT_EQ(tail.back(), "line 100");

    // An empty or missing file gives an empty list, not an error.
    EXPECT_TRUE(crashLogTail(t.write("empty.txt", ""), 40).empty());
    EXPECT_TRUE(crashLogTail(t / "missing.txt", 40).empty());
    // The last line counts even without a newline at its end.
    EXPECT_EQ(crashLogTail(t.write("nolf.txt", "a\nb"), 40), (std::vector<std::string>{"a", "b"}));
    // A FIFO under the name must not block the report.
    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
    EXPECT_TRUE(crashLogTail(t / "fifo", 40).empty());
    std::filesystem::create_directory(t / "dir");
    // Linux lets a directory be opened for reading but fails the read, so this is a different path
    // from the missing file.
    EXPECT_TRUE(crashLogTail(t / "dir", 40).empty());
}

TEST(CrashReport, StackLineNamesModuleAndOffset) {
    std::string line = crashStackLine(reinterpret_cast<const void*>(&crashWriteReport));
    // The function is linked into the test binary, so its address resolves to that module. The
    // symbol name is optional in the pattern.
    EXPECT_TRUE(std::regex_match(line, std::regex("  test_core\\+0x[0-9a-f]+(  .+)?"))) << line;
    // No module is mapped at 0x10, which leaves the bare address.
    EXPECT_EQ(crashStackLine(reinterpret_cast<const void*>(std::uintptr_t{0x10})), "  0x10");
}

TEST(CrashReport, DefaultFolderIsPrivatePerUser) {
    TempDir t;
    auto dir = defaultDirIn(t);
    EXPECT_EQ(dir.filename().string(), "Velmoor-crashes-" + std::to_string(::geteuid()));
    ASSERT_TRUE(crashPreparePrivateDir(dir));
    struct stat st {};
    // lstat does not follow links, so the mode is that of the entry itself.
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A folder left open to others is tightened; a planted link or file is refused.
    ::chmod(dir.c_str(), 0777);
    ASSERT_TRUE(crashPreparePrivateDir(dir));
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::filesystem::remove(dir);
    std::filesystem::create_directory(t / "elsewhere");
    // The target is a real folder of the same user, so the link alone is the reason for the
    // refusal.
    std::filesystem::create_directory_symlink(t / "elsewhere", dir);
    EXPECT_FALSE(crashPreparePrivateDir(dir));
    // This removes the link, not its target, and frees the name for a plain file.
    std::filesystem::remove(dir);
    t.write(dir.filename().string(), "x");
    EXPECT_FALSE(crashPreparePrivateDir(dir));
}

TEST(CrashReport, FolderOwnedByAnotherUserIsRefused) {
    // Giving a folder to another user needs root; without it the chown below would fail.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    TempDir t;
    auto dir = defaultDirIn(t);
    std::filesystem::create_directory(dir);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(crashPreparePrivateDir(dir));
}

// The helper crashes in each way; each gives exit status 3, the notice on stderr and a report
// with its context entries and the last log lines.
TEST(CrashReport, HelperCrashTable) {
    const struct {
        const char* mode;
        const char* what;  // regex
    } cases[] = {
        {"abort", "abort\\(\\) was called \\(SIGABRT\\)"},
        {"segv", "access violation \\(SIGSEGV\\) at address 0x0"},
        {"bus", "bus error \\(SIGBUS\\) at address 0x[0-9a-f]+"},
        {"fpe", "arithmetic error \\(SIGFPE\\)"},
        {"ill", "illegal instruction \\(SIGILL\\)"},
        {"throw", "std::terminate\\(\\) was called with an uncaught exception: helper exception"},
        {"throw-int", "std::terminate\\(\\) was called with an uncaught exception"},
        {"thread-throw", "std::terminate\\(\\) was called with an uncaught exception: helper exception"},
        {"overflow", "access violation \\(SIGSEGV\\) at address 0x[0-9a-f]+"},
        {"selftest-throw", "std::terminate\\(\\) was called with an uncaught exception: VESK_CRASH_TEST throw"},
        {"selftest-terminate", "std::terminate\\(\\) was called"},
        {"selftest-null-call", "access violation \\(SIGSEGV\\) at address 0x0"},
        {"selftest-access", "(access violation \\(SIGSEGV\\)|bus error \\(SIGBUS\\)) at address 0x[0-9a-f]+"},
        {"selftest-divide", "arithmetic error \\(SIGFPE\\)"},
        {"selftest-abort", "abort\\(\\) was called \\(SIGABRT\\)"},
    };
    TempDir t;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        CrashRun run = runCrashHelper(c.mode, t.path());
        EXPECT_EQ(run.result.exitCode, 3) << run.result.err;
        // The newline after the pattern pins the end of the text: for "throw-int" a message after
        // "exception" would fail the match.
        EXPECT_TRUE(std::regex_search(run.result.err, std::regex(std::string("\n\\*\\*\\* crash: ") + c.what + "\n")))
            << run.result.err;
        EXPECT_EQ(run.reportPath.parent_path(), defaultDirIn(t));
        EXPECT_TRUE(std::regex_match(run.reportPath.filename().string(),
                                     std::regex("crash-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}\\.txt")));
        const auto& l = run.lines;
        // 19 is the shortest full report: 13 lines up to the stack heading, one stack line, a
        // blank, the output heading and three output lines.
        ASSERT_GE(l.size(), 19u) << run.report;
        EXPECT_EQ(l[0], "Velmoor crash report");
        EXPECT_EQ(l[1], "Please attach this file to the bug report.");
        EXPECT_EQ(l[2], "");
        EXPECT_EQ(l[3].rfind("Version:   Velmoor ", 0), 0u);
        EXPECT_TRUE(std::regex_match(l[4], std::regex("Time:      [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}, "
                                                      "after 0:00:[0-9]{2} running")))
            << l[4];
        EXPECT_EQ(l[5], "Program:   vesk_crash_helper");
        EXPECT_TRUE(std::regex_match(l[6], std::regex("System:    .+ \\(.+, .+\\), [1-9][0-9]* threads, [1-9][0-9]* MB RAM")))
            << l[6];
        EXPECT_TRUE(std::regex_match(l[7], std::regex(std::string("What:      ") + c.what))) << l[7];
        EXPECT_TRUE(std::regex_match(l[8], std::regex("Where:     [^ ].*"))) << l[8];
        EXPECT_EQ(l[9], "  map: test map");
        EXPECT_EQ(l[10], "  vehicle: bus 7");
        EXPECT_EQ(l[11], "");
        EXPECT_EQ(l[12], "Stack of the crashing thread:");
        // "Where:" with its padding is 11 characters wide; what follows must equal the first stack
        // line.
        EXPECT_EQ("  " + l[8].substr(11), l[13]);
        std::size_t i = 13;
        // The stack depth differs between modes, so the later lines are located from the blank
        // line that ends it.
        while (i < l.size() && !l[i].empty()) {
            EXPECT_TRUE(std::regex_match(l[i], std::regex("  ([^ ]+\\+0x[0-9a-f]+(  [^ ].*)?|0x[0-9a-f]+)"))) << l[i];
            ++i;
        }
        ASSERT_LE(i + 4, l.size());
        EXPECT_EQ(l[i + 1], "Last lines of the program's output:");
        EXPECT_EQ(l[i + 2], "  [info] helper: line 1");
        EXPECT_EQ(l[i + 4], "  [info] helper: line 3");
        // Nothing follows the third output line, as this run has no game log.
        EXPECT_EQ(l.size(), i + 5) << run.report;
        EXPECT_NE(run.report.find("helper"), std::string::npos);
    }
}

TEST(CrashReport, RingHoldsTheLast200LinesAndGameLogIsAppended) {
    TempDir t;
    std::string log;
    for (int i = 1; i <= 100; ++i) log += "game " + std::to_string(i) + "\n";
    t.write("user/log_metro.txt", log);
    vesk::test::ChildOptions o;
    o.env["VESK_HELPER_LINES"] = "250";
    CrashRun run = runCrashHelper("abort", t.path(), (t / "user" / "crashes").string(), o);
    EXPECT_EQ(run.result.exitCode, 3);
    EXPECT_EQ(run.reportPath.parent_path(), t / "user" / "crashes");
    std::string expected = "\nLast lines of the program's output:\n";
    // Of 250 lines the last 200 remain, 51 to 250; of 100 game log lines the last 40, 61 to 100.
    for (int i = 51; i <= 250; ++i) expected += "  [info] helper: line " + std::to_string(i) + "\n";
    expected += "\nEnd of log_metro.txt:\n";
    for (int i = 61; i <= 100; ++i) expected += "  game " + std::to_string(i) + "\n";
    // Guards the subtraction below, which is unsigned and would wrap for a shorter report.
    ASSERT_GE(run.report.size(), expected.size());
    EXPECT_EQ(run.report.substr(run.report.size() - expected.size()), expected);
}

TEST(CrashReport, TwoCrashingThreadsGiveOneReport) {
    // Which thread comes first is a matter of timing, so the run is repeated. Each round has its
    // own folder, or the file count would add up.
    for (int round = 0; round < 3; ++round) {
        TempDir t;
        CrashRun run = runCrashHelper("two-threads", t.path());
        EXPECT_EQ(run.result.exitCode, 3);
        const std::string& err = run.result.err;
        std::size_t first = err.find("*** crash: ");
        ASSERT_NE(first, std::string::npos) << err;
        EXPECT_EQ(err.find("*** crash: ", first + 1), std::string::npos) << err;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(defaultDirIn(t)), {}), 1);
    }
}

TEST(CrashReport, PlantedFolderGetsNoReportButTheNoticeStays) {
    TempDir t;
    std::filesystem::create_directory(t / "attacker");
    std::filesystem::create_directory_symlink(t / "attacker", defaultDirIn(t));
    CrashRun run = runCrashHelper("abort", t.path());
    EXPECT_EQ(run.result.exitCode, 3);
    EXPECT_NE(run.result.err.find("\n*** crash: abort() was called (SIGABRT)\n"), std::string::npos);
    // The notice still names the intended path, although no file is written there.
    EXPECT_NE(run.result.err.find("*** report: " + defaultDirIn(t).string() + "/crash-"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(t / "attacker"));
    EXPECT_TRUE(run.report.empty());
}

TEST(CrashReport, ReportDirSetting) {
    TempDir t;
    crashSetReportDir(t / "mine");
    EXPECT_EQ(crashReportDir(), t / "mine");
    // An empty path brings back the default. Its base is not the TempDir here, so only the folder
    // name is compared.
    crashSetReportDir({});
    EXPECT_EQ(crashReportDir().filename().string(), "Velmoor-crashes-" + std::to_string(::geteuid()));
    EXPECT_FALSE(crashDialog());
    crashSetDialog(true);
    EXPECT_TRUE(crashDialog());
    // The flag outlives this test, so it is switched off again for whatever runs later in the
    // process.
    crashSetDialog(false);
    // An unknown self-test mode only prints its line and returns.
    testing::internal::CaptureStderr();
    crashTest("nothing");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[info] VESK_CRASH_TEST=nothing\n");
}
