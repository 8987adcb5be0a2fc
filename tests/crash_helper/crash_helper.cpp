// A program that crashes on purpose in the way its first argument names, after writing a few
// log lines and a context entry. Built without sanitizers so the crash reporter's own handlers
// run. Usage: vesk_crash_helper <mode> [<report folder>]
#include "core/crash.h"
#include "core/crash_state.h"
#include "core/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

volatile int g_zero = 0;
int* volatile g_null = nullptr;

__attribute__((noinline)) void helperSegfault() {
    *g_null = 42;
    std::puts("unreachable");
}

__attribute__((noinline)) void helperBusError() {
    // Touching a mapped page beyond the end of its file raises SIGBUS.
    char name[] = "/tmp/vesk-crash-helper-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0) std::exit(70);
    ::unlink(name);
    if (::ftruncate(fd, 4096) != 0) std::exit(70);
    void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) std::exit(70);
    if (::ftruncate(fd, 0) != 0) std::exit(70);
    static_cast<volatile char*>(p)[0] = 1;
    std::puts("unreachable");
}

__attribute__((noinline)) void helperDivide() {
    volatile int r = 7 / g_zero;
    std::printf("unreachable %d\n", r);
}

__attribute__((noinline)) void helperIllegal() {
    __builtin_trap();
}

__attribute__((noinline)) void helperThrow() {
    throw std::runtime_error("helper exception");
}

__attribute__((noinline)) void helperThrowInt() {
    throw 17;
}

__attribute__((noinline)) int helperRecurse(int depth) {
    volatile char pad[256];
    pad[0] = static_cast<char>(depth);
    if (depth < 0) return 0;  // never: keeps the compiler from calling the recursion endless
    int r = helperRecurse(depth + 1) + pad[0];
    return r;
}

__attribute__((noinline)) void helperAbort() {
    std::abort();
}

// Two threads fault at nearly the same moment; the first report must end the process.
__attribute__((noinline)) void helperTwoThreads() {
    std::atomic<int> ready{0};
    auto body = [&ready] {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        helperSegfault();
    };
    std::thread a(body), b(body);
    a.join();
    b.join();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    if (argc > 2) vesk::crashSetReportDir(argv[2]);
    const char* many = std::getenv("VESK_HELPER_LINES");
    int lines = many ? std::atoi(many) : 3;
    for (int i = 1; i <= lines; ++i) vesk::logWrite(vesk::LogLevel::Info, "helper: line " + std::to_string(i));
    vesk::crashContext("map", "test map");
    vesk::crashContext("vehicle", "bus 7");
    std::string mode = argv[1];
    if (mode == "abort") helperAbort();
    else if (mode == "segv") helperSegfault();
    else if (mode == "bus") helperBusError();
    else if (mode == "fpe") helperDivide();
    else if (mode == "ill") helperIllegal();
    else if (mode == "throw") helperThrow();
    else if (mode == "throw-int") helperThrowInt();
    else if (mode == "overflow") return helperRecurse(0);
    else if (mode == "two-threads") helperTwoThreads();
    else if (mode == "thread-throw") std::thread([] { helperThrow(); }).join();
    else if (mode.rfind("selftest-", 0) == 0) vesk::crashTest(mode.c_str() + 9);
    return 0;
}
