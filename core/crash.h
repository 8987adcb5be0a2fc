#pragma once
// The crash reporter: handlers installed before main (except in a fuzz build, whose programs keep
// the fatal signals to libFuzzer), reports written to the crash-report folder.
// A fatal signal or std::terminate ends the process with status 3 after a report.
#include <filesystem>
#include <signal.h>

namespace vesk {

// Start-up step, run by a static initialiser before main; safe to call again.
void crashInstallHandlers();
// Installs the crash terminate handler again (for threads of runtimes that reset it).
void crashThreadHandlers();

// The report folder; an empty path selects the default (see crashReportDir).
void crashSetReportDir(const std::filesystem::path& dir);
// The stored folder, or the default: a per-user folder "Velmoor-crashes-<uid>" in the
// temporary folder. Never blocks for more than about 50 ms.
std::filesystem::path crashReportDir();

// A flag for a front end; nothing here reads it. No lock.
void crashSetDialog(bool on);
bool crashDialog();

// Self-test: prints the mode, then raises the fault the mode names ("abort", "throw",
// "null-call", "terminate", "access", "divide"); any other mode returns.
void crashTest(const char* mode);

// The handlers; they write the report and end the process with _exit(3).
[[noreturn]] void crashOnSignal(int sig, siginfo_t* info, void* context);
[[noreturn]] void crashOnTerminate();
// Writes the notice on stderr and the report; `skip` innermost frames are left out.
void crashWriteReport(const char* what, int skip);

// The `symbolize` command: names the stack frames of a crash report.
int crashSymbolize(int argc, char** argv);

} // namespace vesk
