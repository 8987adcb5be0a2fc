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
ChildResult runTestInChild(const std::string& testName, const ChildOptions& opts = {});
bool isChildProcess();

} // namespace vesk::test
