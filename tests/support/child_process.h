#pragma once
// Runs a program in a child process and captures its standard output, standard error and exit.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

struct ChildResult {
    std::string out;
    std::string err;
    int exitCode = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;     // the signal that ended it, or 0
    long maxRssKiB = 0; // the child's peak resident memory
    // From a test program's closing summary ("[==========] 3 tests from 1 test suite ran.",
    // "[  PASSED  ] 3 tests."); -1 when the child printed none (it crashed or was killed).
    int testsRan = -1;
    int testsPassed = -1;
};

struct ChildOptions {
    // Variables to set (value) or remove (nullopt) in the child's environment.
    std::map<std::string, std::optional<std::string>> env;
    std::string cwd;          // empty: the parent's
    std::string stdinText;    // written to the child's standard input
    int timeoutSeconds = 120; // the child is killed after this
    // Polled every 20 ms while the child runs: once it returns true the child is killed
    // (SIGKILL), for tests of what a killed run leaves behind.
    std::function<bool()> killWhen;
    // runTestInChild: how many tests the filter selects. 0 counts one per ':'-separated name,
    // which is right for a list of full names; a filter with a wildcard or a '-' must say.
    int expectTests = 0;
};

// Options for a child that renders with Vulkan under the validation layer.
inline ChildOptions vulkanValidated() {
    ChildOptions o;
    o.env["VESK_RENDERER"] = "vulkan";
    o.env["VESK_VK_VALIDATION"] = "1";
    return o;
}

ChildResult runChild(const std::vector<std::string>& argv, const ChildOptions& opts = {});

// vesk-tool of this build with the given arguments (argv[0] is added).
ChildResult runTool(const std::vector<std::string>& args, const ChildOptions& opts = {});

// Runs one DISABLED_ test of the current test program in a child process, for behaviour that
// depends on process-wide state read once (environment switches). The child body should check
// isChildProcess() and write what the parent checks to stdout or stderr.
// When the child prints its summary, the calling test fails unless exactly the expected number
// of tests ran and passed (ChildOptions::expectTests): a renamed child, or a filter that selects
// nothing, cannot pass as "[  PASSED  ] 0 tests".
ChildResult runTestInChild(const std::string& testName, const ChildOptions& opts = {});
// Reads the counts of a test program's closing summary into r.testsRan and r.testsPassed.
void readTestSummary(ChildResult& r);
bool isChildProcess();

} // namespace vesk::test
