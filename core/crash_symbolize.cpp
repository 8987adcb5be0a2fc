// The `symbolize` command: prints a crash report and names each "module+0xoffset" frame with
// addr2line, run directly (no shell) on the module found in the build's binaries folder.
#include "core/crash.h"
#include "core/crash_report_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vesk {

// A program may link this file without anything that logs (vesk-tool on its own): the
// reference pulls in the crash handlers, whose static initialiser installs them before main.
extern const bool crashHandlersLinked;

namespace {

[[gnu::used]] const bool* const g_symbolizeKeepsHandlers = &crashHandlersLinked;

std::filesystem::path runningExecutableFolder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return ".";
    return exe.parent_path();
}

// First line of `addr2line -f -C -e module address`: the function's name, or empty.
std::string symbolizerName(const std::string& module, const std::string& address) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> args = {"addr2line", "-f", "-C", "-e", module, address};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "addr2line", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[512];
        for (;;) {
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            // Only the first 511 bytes matter; the rest is drained so the child never blocks.
            if (out.size() < 511) out.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), 511 - out.size()));
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(fds[0]);
    std::size_t nl = out.find('\n');
    if (nl != std::string::npos) out.resize(nl);
    // addr2line answers "??" for an address it cannot name.
    if (out == "??") out.clear();
    return out;
}

} // namespace

bool crashParseFrameLine(const std::string& line, std::string& module, std::string& offsetText) {
    std::size_t plus = line.find("+0x");
    std::size_t word = line.find_first_not_of(' ');
    if (plus == std::string::npos || word == std::string::npos) return false;
    std::size_t blank = line.find(' ', word);
    if (blank == std::string::npos) blank = line.size();
    if (!(plus > word && plus < blank)) return false;
    module = line.substr(word, plus - word);
    std::size_t end = line.find(' ', plus + 1);
    offsetText = line.substr(plus + 1, (end == std::string::npos ? line.size() : end) - plus - 1);
    return true;
}

int crashSymbolize(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: vesk-tool symbolize <report.txt> [<folder with the build's binaries>]\n", stderr);
        return 2;
    }
    std::filesystem::path binaries =
        (argc > 3 && argv[3] && argv[3][0] != '\0') ? std::filesystem::path(argv[3]) : runningExecutableFolder();
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    int named = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::string module, offsetText;
        if (crashParseFrameLine(line, module, offsetText)) {
            std::filesystem::path file = binaries / module;
            std::error_code ec;
            if (std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::not_found && !ec) {
                // Modules here are position-independent: the offset from the load address
                // is the address addr2line expects.
                unsigned long long offset = std::strtoull(offsetText.c_str(), nullptr, 16);
                char address[32];
                std::snprintf(address, sizeof address, "0x%llx", offset);
                std::string name = symbolizerName(file.string(), address);
                if (!name.empty()) {
                    std::fputs("  ", stdout);
                    std::fwrite(name.data(), 1, name.size(), stdout);
                    std::fputs("  ", stdout);
                    ++named;
                }
            }
        }
        std::fputc('\n', stdout);
    }
    std::fprintf(stderr, "%d lines named (binaries from %s)\n", named, binaries.c_str());
    return 0;
}

} // namespace vesk
