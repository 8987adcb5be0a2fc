/*
 * Runs the symbolize command as a child process and compares its exit code, standard output and
 * standard error with fixed text or patterns. One test feeds it the report of a helper that really
 * crashes, so frames must be named from real binaries. Another puts a shell script called
 * addr2line at the front of PATH; the script logs the arguments it receives, and the test reads
 * that log back.
 */
#include "tests/support/child_process.h"
#include "tests/support/crash_run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include <sys/stat.h>

using vesk::test::ChildOptions;
using vesk::test::runTool;
using vesk::test::TempDir;

namespace {
const std::string kGeneralUsage =
    "usage:\n"
    "  vesk-tool vfs <gameDir> stats|verify|list [prefix]|cat <path> [out]\n"
    "  vesk-tool parse-all <gameDir> [maxShown]\n"
    "  vesk-tool parse <file>\n";
const std::string kOwnUsage = "usage: vesk-tool symbolize <report.txt> [<folder with the build's binaries>]\n";

// An addr2line stand-in that records its arguments, one a line, and answers a fixed name.
std::filesystem::path writeStubSymbolizer(const TempDir& t) {
    auto stub = t.write("stubbin/addr2line",
                        "#!/bin/sh\n"
                        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$STUB_LOG\"\n"
                        "printf 'stub_function()\\n/src/x.cpp:12\\n'\n");
    ::chmod(stub.c_str(), 0755);
    // The folder is returned, not the script, because the caller puts it on PATH.
    return stub.parent_path();
}
} // namespace

TEST(Symbolize, UsageAndUnreadableReport) {
    auto r = runTool({"symbolize"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, kOwnUsage + kGeneralUsage);
    EXPECT_EQ(r.out, "");

    r = runTool({"symbolize", "/nonexistent/report.txt"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "cannot read /nonexistent/report.txt\n");
}

TEST(Symbolize, NamesTheHelpersFrames) {
    TempDir t;
    auto run = vesk::test::runCrashHelper("segv", t.path());
    ASSERT_EQ(run.result.exitCode, 3);
    ASSERT_FALSE(run.report.empty()) << run.result.err;
    std::string binaries = std::filesystem::path(vesk::test::crashHelperPath()).parent_path().string();
    auto r = runTool({"symbolize", run.reportPath.string(), binaries});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n  vesk_crash_helper\\+0x[0-9a-f]+  [^\n]*helperSegfault\\(\\)  \n")))
        << r.out;
    EXPECT_TRUE(std::regex_match(r.err, std::regex("[1-9][0-9]* lines named \\(binaries from " + binaries + "\\)\n")))
        << r.err;
    // Every report line comes through, in order.
    EXPECT_EQ(r.out.rfind("Velmoor crash report\n", 0), 0u);
    EXPECT_NE(r.out.find("\n  [info] helper: line 3\n"), std::string::npos);
}

TEST(Symbolize, ArgumentsReachTheSymbolizerUnaltered) {
    TempDir t;
    auto stubDir = writeStubSymbolizer(t);
    // A binaries folder whose name a shell would split or expand.
    const std::string binDir = (t / "bin dir 'q\" $HOME `x`").string();
    t.write("bin dir 'q\" $HOME `x`/tool", "");
    // Only the second line gains a name. The first is not indented, "other" has no file in the
    // folder, the fourth has no module, and "zz" is no hex offset. The first line also ends in
    // \r\n and must come out with a plain \n.
    auto report = t.write("report.txt",
                          "Where:     tool+0x1a2b  sym\r\n"
                          "  tool+0x1a2b  sym\n"
                          "  other+0x10\n"
                          "  0x7fff0000\n"
                          "tool+zz\n");
    ChildOptions o;
    o.env["PATH"] = stubDir.string() + ":" + std::getenv("PATH");
    o.env["STUB_LOG"] = (t / "args.txt").string();
    auto r = runTool({"symbolize", report.string(), binDir}, o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "Where:     tool+0x1a2b  sym\n"
              "  tool+0x1a2b  sym  stub_function()  \n"
              "  other+0x10\n"
              "  0x7fff0000\n"
              "tool+zz\n");
    EXPECT_EQ(r.err, "1 lines named (binaries from " + binDir + ")\n");
    // The folder must arrive as one logged line; a shell in between would have split it or
    // replaced $HOME. The stub appends to its log, so a second call would show up here as extra
    // lines.
    EXPECT_EQ(vesk::test::readFile(t / "args.txt"), "-f\n-C\n-e\n" + binDir + "/tool\n0x1a2b\n");
}
