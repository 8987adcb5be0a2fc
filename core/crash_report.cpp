// Crash handlers and the report writer. The report is written from inside the handler of the
// crashing thread; it allocates, which is tolerable because the process ends right after and
// the 10 s alarm ends it anyway if the writer itself hangs.
#include "core/crash.h"
#include "core/crash_report_internal.h"
#include "core/crash_state.h"
#include "core/crash_state_internal.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace vesk {
namespace {

// Build constants of the product shown on the "Version:" line.
constexpr const char* kVersion = "0.1.0";
constexpr int kBuildNumber = 1;
constexpr const char* kCommit = "dev";
constexpr const char* kBuildDate = __DATE__;
constexpr const char* kPlatformName = "Linux";

// The report writer runs on this stack after a signal, so its nested buffers must fit, among them
// 8 KiB in crashLogTail and 4 KiB in executablePath.
constexpr std::size_t kAltStackSize = 65536;
constexpr int kMaxFrames = 64;
constexpr std::size_t kGameLogLines = 40;

// Set by crashInstallHandlers; the running time in a report counts from here.
std::chrono::steady_clock::time_point g_crashStart;
char* g_altStack = nullptr;
// Set by the first crash and never cleared, so a process starts at most one report.
std::atomic<bool> g_reportInProgress{false};
std::atomic<bool> g_dialog{false};

// write may accept fewer bytes than asked, so the loop advances by what was taken. An interrupted
// call is repeated; on another error the rest is dropped without notice to the caller.
void writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

void writeErr(const std::string& s) { writeAll(2, s.data(), s.size()); }

// readlink adds no terminating NUL, so the string is built from the returned length. Empty when
// the link cannot be read.
std::string executablePath() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string readSmallFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text;
    char buf[4096];
    // /etc/os-release is a few hundred bytes; anything beyond 64 KiB is not one.
    while (text.size() < 65536 && in.read(buf, sizeof buf)) text.append(buf, sizeof buf);
    // A read that hits the end of the file fails but leaves its partial block in `buf`: a
    // 5000-byte file gives 4096 bytes in the loop and 904 here.
    text.append(buf, static_cast<std::size_t>(in.gcount()));
    return text;
}

std::string systemText() {
    struct utsname u {};
    bool haveUname = ::uname(&u) == 0;
    std::string name = crashOsName(readSmallFile("/etc/os-release"), haveUname ? u.sysname : "");
    std::string text = name;
    text += " (";
    text += haveUname ? u.release : "";
    text += ", ";
    text += haveUname ? u.machine : "";
    text += ")";
    return text;
}

// Zero when sysconf does not know a value. The product is formed in 64 bits before the shift:
// 4194304 pages of 4096 bytes give 16384.
unsigned long long physicalMiB() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return (static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize)) >> 20;
}

struct CrashInstaller {
    CrashInstaller() { crashInstallHandlers(); }
};

} // namespace

// Defined here so that linking the crash state (every program that logs) also links the
// handlers; see crash_state.cpp.
extern const bool crashHandlersLinked = true;

// A libFuzzer program keeps the fatal signals to its own handlers, which save the input that
// crashed; these would end the process first and lose it. Its build leaves them out.
#ifndef VESK_FUZZ_BUILD
namespace {
// Its constructor does the installation during static initialisation. The globals that step writes
// are constant-initialised, so no later initialiser resets them.
CrashInstaller g_installer;
}
#endif

// Hours are not wrapped into days: 3725 gives "1:02:05" and 90000 gives "25:00:00". A negative
// count is shown as zero.
std::string crashRunningTime(long long seconds) {
    if (seconds < 0) seconds = 0;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", seconds / 3600, (seconds / 60) % 60, seconds % 60);
    return buf;
}

// Scans line by line for a line that starts with the key; if several do, the last one wins. A
// final line without a newline is still examined, and an empty result falls back to `fallback`.
std::string crashOsName(const std::string& osRelease, const std::string& fallback) {
    std::string name;
    std::size_t pos = 0;
    while (pos < osRelease.size()) {
        std::size_t end = osRelease.find('\n', pos);
        if (end == std::string::npos) end = osRelease.size();
        std::string line = osRelease.substr(pos, end - pos);
        pos = end + 1;
        static const char kKey[] = "PRETTY_NAME=";
        if (line.compare(0, sizeof kKey - 1, kKey) != 0) continue;
        std::string rest = line.substr(sizeof kKey - 1);
        // A value that opens with a quote loses its first and last characters, so "Foo 1" in
        // quotes becomes Foo 1. A lone quote fails the size test and stays as it is.
        if (rest.size() >= 2 && rest[0] == '"') rest = rest.substr(1, rest.size() - 2);
        name = rest;
    }
    if (name.empty()) name = fallback;
    return name;
}

// The address is printed only for the two memory faults, where it is the location that was
// accessed; for the other signals the argument is ignored.
std::string crashSignalWhat(int sig, std::uintptr_t address) {
    char buf[160];
    switch (sig) {
    case SIGSEGV:
        std::snprintf(buf, sizeof buf, "%s at address 0x%zx", "access violation (SIGSEGV)", static_cast<std::size_t>(address));
        break;
    case SIGBUS:
        std::snprintf(buf, sizeof buf, "%s at address 0x%zx", "bus error (SIGBUS)", static_cast<std::size_t>(address));
        break;
    case SIGFPE: std::snprintf(buf, sizeof buf, "arithmetic error (SIGFPE)"); break;
    case SIGILL: std::snprintf(buf, sizeof buf, "illegal instruction (SIGILL)"); break;
    case SIGABRT: std::snprintf(buf, sizeof buf, "abort() was called (SIGABRT)"); break;
    default: std::snprintf(buf, sizeof buf, "signal"); break;
    }
    return buf;
}

// Prints the offset from the module's load base, which stays the same when the module is loaded
// elsewhere: base 0x7f0000000000 and address 0x7f0000001234 give +0x1234. dladdr knows only
// dynamic symbols, so the name is often absent; without a module the raw address is printed.
// crashComposeReport relies on the two leading spaces.
std::string crashStackLine(const void* address) {
    char buf[512];
    Dl_info info{};
    if (::dladdr(address, &info) != 0 && info.dli_fname && info.dli_fname[0] != '\0') {
        const char* base = std::strrchr(info.dli_fname, '/');
        base = base ? base + 1 : info.dli_fname;
        std::size_t offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
        bool haveSymbol = info.dli_sname != nullptr;
        std::snprintf(buf, sizeof buf, "  %s+0x%zx%s%s", base, offset, haveSymbol ? "  " : "",
                      haveSymbol ? info.dli_sname : "");
    } else {
        std::snprintf(buf, sizeof buf, "  0x%zx", static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(address)));
    }
    return buf;
}

// Reads the whole file but holds at most `keep` finished lines, dropping the oldest as new ones
// arrive: a, b, c with `keep` 2 gives b, c. A file that cannot be opened gives an empty list.
std::vector<std::string> crashLogTail(const std::filesystem::path& file, std::size_t keep) {
    std::vector<std::string> out;
    // Non-blocking open: a FIFO planted under the name must not stall the report.
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return out;
    struct stat st {};
    // The type is checked on the open descriptor, so the answer concerns the very file that is
    // read below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return out;
    }
    // A single line longer than this is cut; it keeps memory bounded on a hostile file.
    constexpr std::size_t kMaxLine = 65536;
    std::deque<std::string> lines;
    std::string current;
    bool pending = false;  // a line has begun
    auto finish = [&]() {
        // Removes one carriage return, so files with CRLF line ends give the same text as those
        // with LF.
        if (!current.empty() && current.back() == '\r') current.pop_back();
        lines.push_back(std::move(current));
        // A moved-from string has unspecified content; clearing it makes the next line start
        // empty.
        current.clear();
        while (lines.size() > keep) lines.pop_front();
        pending = false;
    };
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n') {
                finish();
            } else {
                pending = true;
                // Characters over the limit are dropped, yet reading goes on to the newline, so
                // the next line still starts in the right place.
                if (current.size() < kMaxLine) current.push_back(buf[i]);
            }
        }
    }
    // Keeps a last line that has no newline: "a\nb" and "a\nb\n" both give two lines.
    if (pending) finish();
    ::close(fd);
    out.assign(lines.begin(), lines.end());
    return out;
}

// Uses the effective user id, the same id that crashPreparePrivateDir compares with the folder's
// owner.
std::filesystem::path crashDefaultReportDir(const std::filesystem::path& tempDir) {
    return tempDir / ("Velmoor-crashes-" + std::to_string(static_cast<unsigned long>(::geteuid())));
}

// True only if `dir` is a real directory owned by the effective user with no access for group or
// others. An existing folder is acceptable to mkdir and is then judged by the checks. A failure to
// create the parent is not tested here because mkdir then fails too.
bool crashPreparePrivateDir(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // lstat: a symbolic link planted under the name is refused, not followed.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    // Comes after the owner check, so only the user's own folder is changed: mode 0755 masked with
    // 077 leaves 055, and the folder is narrowed to 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
    return true;
}

// Builds the text from `f` and the build constants alone; everything that queries the system has
// been done by crashWriteReport.
std::string crashComposeReport(const CrashFacts& f) {
    std::string t;
    t.reserve(16384);
    t += "Velmoor crash report\n";
    t += "Please attach this file to the bug report.\n";
    t += "\n";
    t += "Version:   Velmoor ";
    t += kVersion;
    t += " (build " + std::to_string(kBuildNumber) + ", " + kCommit + ", " + kBuildDate + ", " + kPlatformName + ")\n";
    t += "Time:      " + f.timeText + ", after " + crashRunningTime(f.runningSeconds) + " running\n";
    t += "Program:   " + f.program + "\n";
    t += "System:    " + f.system + ", " + std::to_string(f.cpus) + " threads, " + std::to_string(f.memoryMiB) +
         " MB RAM\n";
    t += "What:      " + f.what + "\n";
    t += "Where:     ";
    // Takes the first stack line without its two-space indent: "  app+0x10" becomes "app+0x10".
    // The min keeps substr from throwing on a line shorter than two characters.
    t += f.stack.empty() ? std::string("?") : f.stack.front().substr(std::min<std::size_t>(2, f.stack.front().size()));
    t += "\n";
    for (const auto& [key, value] : f.context) t += "  " + key + ": " + value + "\n";
    t += "\nStack of the crashing thread:\n";
    for (const auto& line : f.stack) t += line + "\n";
    t += "\nLast lines of the program's output:\n";
    for (const auto& line : f.ring) t += "  " + line + "\n";
    if (!f.gameLog.empty()) {
        t += "\nEnd of log_metro.txt:\n";
        for (const auto& line : f.gameLog) t += "  " + line + "\n";
    }
    return t;
}

void crashInstallHandlers() {
    g_crashStart = std::chrono::steady_clock::now();
    // The first backtrace loads the unwinder; doing it now keeps that out of the handler.
    void* warm[4];
    ::backtrace(warm, 4);
    // Allocated and registered for release once; a repeated call reuses the same block.
    if (!g_altStack) {
        g_altStack = static_cast<char*>(std::malloc(kAltStackSize));
        std::atexit([] {
            stack_t off{};
            // The stack is disabled before it is freed, so a signal during exit is not delivered
            // onto released memory.
            off.ss_flags = SS_DISABLE;
            ::sigaltstack(&off, nullptr);
            std::free(g_altStack);
            g_altStack = nullptr;
        });
    }
    // Registered before the handlers that ask for it. A stack overflow leaves no room on the
    // normal stack, so the handler needs this one. sigaltstack acts on the calling thread only.
    if (g_altStack) {
        stack_t ss{};
        ss.ss_sp = g_altStack;
        ss.ss_size = kAltStackSize;
        ss.ss_flags = 0;
        ::sigaltstack(&ss, nullptr);
    }
    struct sigaction sa {};
    sa.sa_sigaction = crashOnSignal;
    // SA_SIGINFO supplies the fault address to crashOnSignal; SA_ONSTACK selects the alternate
    // stack where the thread has one.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &sa, nullptr);
    // A write past the file-size limit would end the process by this signal in the middle of a
    // save; ignored, the write fails with EFBIG and takes the path of any failed write.
    ::signal(SIGXFSZ, SIG_IGN);
    std::set_terminate(crashOnTerminate);
}

// Signal dispositions belong to the whole process, so only the terminate handler is set again.
void crashThreadHandlers() { std::set_terminate(crashOnTerminate); }

void crashSetReportDir(const std::filesystem::path& dir) {
    CrashState& s = crashState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.reportDir = dir;
}

std::filesystem::path crashReportDir() {
    CrashState& s = crashState();
    // The crashing thread may itself hold the mutex, so this must not wait without limit. Only a
    // lock that was obtained is released.
    bool locked = crashTryLock(s);
    std::filesystem::path dir = s.reportDir;
    if (locked) s.mutex.unlock();
    if (!dir.empty()) return dir;
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    // Falls back to the current directory when the system names no temporary folder.
    if (ec || temp.empty()) temp = ".";
    return crashDefaultReportDir(temp);
}

// Relaxed order is enough because the flag publishes no other data.
void crashSetDialog(bool on) { g_dialog.store(on, std::memory_order_relaxed); }
bool crashDialog() { return g_dialog.load(std::memory_order_relaxed); }

namespace {
// Kept out of line so the compiler cannot prove the divisor or the pointer.
volatile int g_zero = 0;
volatile int g_one = 1;  // a constant numerator lets the compiler replace 1/x by a compare
using VoidFn = void (*)();
volatile VoidFn g_nullFn = nullptr;
// Lies in the first page, which is normally unmapped, so the write in crashTest raises SIGSEGV.
volatile std::uintptr_t g_address16 = 16;
} // namespace

// The modes cover both entry points: "abort", "null-call" and "access" arrive in crashOnSignal, as
// does "divide" where the processor traps on integer division by zero; "terminate" and an uncaught
// "throw" arrive in crashOnTerminate.
void crashTest(const char* mode) {
    std::fprintf(stderr, "[info] VESK_CRASH_TEST=%s\n", mode ? mode : "");
    std::fflush(stderr);
    if (!mode) return;
    std::string m = mode;
    if (m == "abort") {
        std::abort();
    } else if (m == "throw") {
        throw std::runtime_error("VESK_CRASH_TEST throw");
    } else if (m == "null-call") {
        g_nullFn();
    } else if (m == "terminate") {
        std::terminate();
    } else if (m == "access") {
        *reinterpret_cast<volatile std::uint32_t*>(g_address16) = 1;
    } else if (m == "divide") {
        volatile int r = g_one / g_zero;
        (void)r;
    }
}

// Ends with _exit, which runs no atexit handlers; the one from crashInstallHandlers would free the
// stack this function may be running on.
void crashOnSignal(int sig, siginfo_t* info, void*) {
    std::uintptr_t address = info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
    std::string what = crashSignalWhat(sig, address);
    // Leaves out two frames, those of crashWriteReport and of this handler.
    crashWriteReport(what.c_str(), 2);
    ::signal(sig, SIG_DFL);
    ::_exit(3);
}

void crashOnTerminate() {
    std::string what = "std::terminate() was called";
    // An uncaught exception counts as current here, and rethrowing it is the way to reach its
    // text. The "throw" self-test thus adds " with an uncaught exception: VESK_CRASH_TEST throw";
    // a plain std::terminate() outside a catch block has no current exception and adds nothing.
    if (std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            what += " with an uncaught exception: ";
            what += ex.what();
        } catch (...) {
            what += " with an uncaught exception";
        }
    }
    crashWriteReport(what.c_str(), 1);
    ::_exit(3);
}

// Must stay out of line: the callers' `skip` values count this function as a frame of its own.
__attribute__((noinline)) void crashWriteReport(const char* what, int skip) {
    // A second crashing thread, or a different fault inside the writer, parks here. Returning
    // would let its handler call _exit and cut off the report being written; if the writer itself
    // is parked, the alarm ends the process.
    if (g_reportInProgress.exchange(true)) {
        for (;;) ::pause();
    }
    ::alarm(10);
    void* frames[kMaxFrames];
    int count = ::backtrace(frames, kMaxFrames);
    // A negative value would index before the start of `frames`.
    if (skip < 0) skip = 0;

    writeErr("\n*** crash: ");
    writeErr(what ? what : "");
    writeErr("\n");
    // Raw frames go to stderr before the report is gathered, so they remain even if a later step
    // hangs.
    if (count > skip) ::backtrace_symbols_fd(frames + skip, count - skip, 2);

    CrashFacts f;
    f.what = what ? what : "";
    for (int i = skip; i < count; ++i) f.stack.push_back(crashStackLine(frames[i]));

    // The default folder lies in the shared temporary folder, so it must be private to this
    // user; a folder the front end chose is created as it is.
    CrashState& s = crashState();
    bool locked = crashTryLock(s);
    // Decides which folder rule applies: a chosen folder is only created, the default one must
    // also pass crashPreparePrivateDir.
    bool chosen = !s.reportDir.empty();
    if (locked) s.mutex.unlock();
    std::filesystem::path dir = crashReportDir();
    bool dirUsable = true;
    if (chosen) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
    } else {
        dirUsable = crashPreparePrivateDir(dir);
    }

    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char name[64];
    std::strftime(name, sizeof name, "crash-%Y-%m-%d-%H%M%S", &local);
    char timeText[64];
    std::strftime(timeText, sizeof timeText, "%Y-%m-%d %H:%M:%S", &local);
    f.timeText = timeText;
    std::filesystem::path file = dir / (std::string(name) + ".txt");

    // The steady clock keeps the duration right when the wall clock is changed during the run.
    f.runningSeconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - g_crashStart).count();
    f.memoryMiB = physicalMiB();
    std::string exe = executablePath();
    std::size_t slash = exe.rfind('/');
    // "/usr/bin/app" gives "app"; an empty path from a failed lookup stays empty.
    f.program = slash == std::string::npos ? exe : exe.substr(slash + 1);
    f.cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    f.system = systemText();
    f.context = crashContextSnapshot();
    f.ring = crashLogSnapshot();
    // The log is looked for beside the report folder, not in it: for /data/crashes it is
    // /data/log_metro.txt.
    f.gameLog = crashLogTail(dir.parent_path() / "log_metro.txt", kGameLogLines);

    std::string text = crashComposeReport(f);
    // A refused default folder gets no file; the notice and frames are already on stderr.
    if (dirUsable) {
        // O_NOFOLLOW: never write through a link planted under the report's name.
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            writeAll(fd, text.data(), text.size());
            ::close(fd);
        }
    }
    char line[4200];
    std::snprintf(line, sizeof line, "*** report: %s\n", file.c_str());
    writeErr(line);
}

} // namespace vesk
