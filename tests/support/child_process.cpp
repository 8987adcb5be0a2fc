/*
 * Forks and executes a program, then serves its three pipes from one poll loop until both outputs
 * close, and finally reaps it for its exit status and peak memory. runTool and runTestInChild only
 * prepare arguments and environment and hand over to runChild. For a test child, the captured
 * stdout is then parsed for the gtest counts, which are checked against the expected number in the
 * calling test. An environment variable set by runTestInChild is what isChildProcess looks for on
 * the other side.
 */
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared at global scope to name the C library's variable; inside the namespace it would be a
// different one.
extern char** environ;

namespace vesk::test {
namespace {

std::string selfExe() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) throw std::runtime_error("cannot read /proc/self/exe");
    // readlink adds no terminating zero, so the length comes from its return value.
    return std::string(buf, static_cast<size_t>(n));
}

} // namespace

ChildResult runChild(const std::vector<std::string>& argv, const ChildOptions& opts) {
    int outPipe[2], errPipe[2], inPipe[2];
    if (pipe(outPipe) || pipe(errPipe) || pipe(inPipe)) throw std::runtime_error("pipe failed");

    // Build the environment before fork: the child must not allocate.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    for (const auto& [k, v] : opts.env) {
        if (v) env[k] = *v;
        else env.erase(k);
    }
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    // The pointers refer into envStrings, which must be complete by now: growing it later could
    // move the strings.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& s : argCopy) args.push_back(s.data());
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // The child must drop its copy of stdin's write end too, or it would never see end of file
        // on its own input.
        close(inPipe[0]); close(inPipe[1]);
        close(outPipe[0]); close(outPipe[1]);
        close(errPipe[0]); close(errPipe[1]);
        if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(127);
        // execve does no PATH search, so argv[0] must be a path. A failed exec, like a failed
        // chdir, shows up as exit code 127; _exit keeps the child from flushing stdio buffers
        // copied from the parent.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // With the parent's write ends closed, read returns 0 once the last holder of the child's
    // output ends is gone; that is what ends the loop below.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);

    // Feed stdin without blocking on a full pipe.
    size_t inPos = 0;
    int inFd = inPipe[1];
    if (opts.stdinText.empty()) { close(inFd); inFd = -1; }
    else fcntl(inFd, F_SETFL, O_NONBLOCK);

    ChildResult r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opts.timeoutSeconds);
    bool outOpen = true, errOpen = true, killed = false;
    char buf[65536];
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {outPipe[0], POLLIN, 0};
        if (errOpen) fds[n++] = {errPipe[0], POLLIN, 0};
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now()).count());
        // After the kill the loop goes on, to collect output still in the pipes. The remaining
        // time may be negative by then, which poll would take as no timeout, hence the fixed
        // second.
        if (left <= 0 || (!killed && opts.killWhen && opts.killWhen())) {
            if (!killed) { kill(pid, SIGKILL); killed = true; }
            left = 1000;
        }
        if (!killed && opts.killWhen) left = std::min(left, 20);
        if (poll(fds, n, left) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            // Hang-ups count as well as data: read returns what is left, then 0.
            if (!fds[i].revents) continue;
            if (fds[i].fd == inFd) {
                ssize_t w = write(inFd, opts.stdinText.data() + inPos, opts.stdinText.size() - inPos);
                if (w > 0) inPos += static_cast<size_t>(w);
                // Closing after the last byte gives the child its end of file.
                if (w < 0 || inPos == opts.stdinText.size()) { close(inFd); inFd = -1; }
                continue;
            }
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got <= 0) {
                if (fds[i].fd == outPipe[0]) outOpen = false; else errOpen = false;
            } else if (fds[i].fd == outPipe[0]) {
                r.out.append(buf, static_cast<size_t>(got));
            } else {
                r.err.append(buf, static_cast<size_t>(got));
            }
        }
    }
    if (inFd >= 0) close(inFd);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    struct rusage usage {};
    // wait4 reports the usage of this child, where getrusage(RUSAGE_CHILDREN) would mix in earlier
    // ones.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {}
    r.maxRssKiB = usage.ru_maxrss;
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

ChildResult runTool(const std::vector<std::string>& args, const ChildOptions& opts) {
    std::vector<std::string> argv{VESK_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return runChild(argv, opts);
}

void readTestSummary(ChildResult& r) {
    r.testsRan = r.testsPassed = -1;
    // The count follows the marker; "1 test" and "N tests" alike.
    const auto countAfter = [&](const std::string& marker, const char* tail) {
        const std::size_t at = r.out.rfind(marker);
        if (at == std::string::npos) return -1;
        const char* p = r.out.c_str() + at + marker.size();
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        // "3 tests from 1 test suite ran." parses as 3, while the opening "Running 3 tests" has no
        // leading digit and yields -1.
        if (end == p || std::strncmp(end, " test", 5) != 0) return -1;
        if (tail && std::strstr(end, tail) == nullptr) return -1;
        return static_cast<int>(n);
    };
    r.testsRan = countAfter("[==========] ", " ran.");
    // A summary without a passed line counts as 0 passed, so -1 keeps meaning that there was no
    // summary.
    if (r.testsRan >= 0) r.testsPassed = std::max(countAfter("[  PASSED  ] ", nullptr), 0);
}

ChildResult runTestInChild(const std::string& testName, const ChildOptions& opts) {
    ChildOptions o = opts;
    o.env["VESK_TEST_CHILD"] = "1";
    ChildResult r = runChild({selfExe(), "--gtest_also_run_disabled_tests", "--gtest_brief=1",
                              "--gtest_filter=" + testName}, o);
    readTestSummary(r);
    int expected = opts.expectTests;
    if (expected == 0) {
        if (testName.find_first_of("*?-") != std::string::npos) {
            ADD_FAILURE() << "runTestInChild(\"" << testName << "\"): a filter with a wildcard or a '-' "
                          << "needs ChildOptions::expectTests";
            return r;
        }
        // "A.x:A.y" holds one colon, so two tests are expected.
        expected = 1 + static_cast<int>(std::count(testName.begin(), testName.end(), ':'));
    }
    // A child that crashed or was killed prints no summary: the caller checks how it ended.
    if (r.testsRan < 0) return r;
    EXPECT_EQ(r.testsRan, expected) << "tests that ran in the child \"" << testName << "\"\n" << r.out;
    EXPECT_EQ(r.testsPassed, expected) << "tests that passed in the child \"" << testName << "\"\n" << r.out;
    return r;
}

// Only the variable's presence matters, not its value.
bool isChildProcess() { return std::getenv("VESK_TEST_CHILD") != nullptr; }

} // namespace vesk::test
