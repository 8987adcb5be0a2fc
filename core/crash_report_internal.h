#pragma once
// The pieces of a crash report, apart from the handlers so that they can be checked alone.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vesk {

// Everything a report shows, gathered at the crash.
struct CrashFacts {
    std::string timeText;        // "%Y-%m-%d %H:%M:%S", local time
    long long runningSeconds = 0;
    std::string program;         // file name of the running executable, or empty
    std::string system;          // "<os name> (<release>, <machine>)"
    long cpus = 0;
    unsigned long long memoryMiB = 0;
    std::string what;
    std::vector<std::string> stack;  // stack lines, each beginning with two blanks
    std::vector<std::pair<std::string, std::string>> context;
    std::vector<std::string> ring;
    std::vector<std::string> gameLog;  // last lines of log_metro.txt; empty: no section
};

// The report text, every line ending in "\n".
std::string crashComposeReport(const CrashFacts& f);
// "H:MM:SS", hours unpadded.
std::string crashRunningTime(long long seconds);
// The operating-system name from the text of /etc/os-release (last PRETTY_NAME= line wins,
// surrounding double quotes dropped); `fallback` when it names none.
std::string crashOsName(const std::string& osRelease, const std::string& fallback);
// What text of a fatal signal; `address` is the faulting address.
std::string crashSignalWhat(int sig, std::uintptr_t address);
// "  module+0xoffset  symbol" or "  0xaddress" for one return address.
std::string crashStackLine(const void* address);
// The last `keep` lines of a regular file (CR before LF dropped); nothing for a missing file,
// a non-regular file (a FIFO would block) or an unreadable one.
std::vector<std::string> crashLogTail(const std::filesystem::path& file, std::size_t keep);
// Creates the per-user default report folder (mode 0700) and checks that it is a real
// folder owned by this user with no access for others; false when it must not be used.
bool crashPreparePrivateDir(const std::filesystem::path& dir);
// The module and the offset text ("0x...") of a report's frame line "  module+0xoffset  symbol";
// false for any other line. Pure.
bool crashParseFrameLine(const std::string& line, std::string& module, std::string& offsetText);
// The default report folder below `tempDir`: "Velmoor-crashes-<uid>".
std::filesystem::path crashDefaultReportDir(const std::filesystem::path& tempDir);

} // namespace vesk
