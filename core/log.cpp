/*
 * Sends each accepted log line to standard error, the crash ring and, once logSetFile has opened
 * one, a file. A static initializer runs logInit before main to set the start time and the stamp
 * switch, and the functions here share one state reached through state(). The threshold is atomic,
 * so filtering takes no lock, while the mutex keeps the outputs of one line together and guards
 * the file handle.
 */
#include "core/log.h"

#include "core/crash_state.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vesk {
namespace {

const char* const kLevelNames[4] = {"debug", "info", "warn", "error"};

struct LogState {
    std::atomic<int> threshold{1};
    bool timeSwitch = false;
    std::chrono::steady_clock::time_point start;
    std::FILE* file = nullptr;
    std::mutex mutex;
};

// Created before main by logInit and kept for the whole process, so that static
// destructors of other modules may still log.
LogState* g_log = nullptr;

LogState& state() {
    if (!g_log) g_log = new LogState();
    return *g_log;
}

std::string stampLocked(const LogState& s) {
    if (!s.timeSwitch) return {};
    double secs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now() - s.start).count() / 1e9;
    char buf[24];
    std::snprintf(buf, sizeof buf, "%8.2f ", secs);
    return buf;
}

} // namespace

void logInit() {
    LogState& s = state();
    s.timeSwitch = std::getenv("VESK_LOG_TIME") != nullptr;
    s.start = std::chrono::steady_clock::now();
}

namespace {
struct LogInitializer {
    LogInitializer() { logInit(); }
} g_logInitializer;
} // namespace

void logWrite(LogLevel level, const std::string& text) {
    LogState& s = state();
    int lv = static_cast<int>(level);
    if (lv < s.threshold.load(std::memory_order_relaxed)) return;
    // The level indexes the four names below, so a value cast from outside 0 to 3 must stop here.
    if (lv < 0 || lv > 3) return;
    std::lock_guard<std::mutex> lock(s.mutex);
    // Taken once under the lock, so all outputs of a line carry the same time.
    std::string stamp = stampLocked(s);
    const char* name = kLevelNames[lv];
    std::fprintf(stderr, "%s[%s] %s\n", stamp.c_str(), name, text.c_str());
    std::string entry;
    // The 10 spare bytes cover the brackets, the space and the longest level name, 8 bytes
    // together.
    entry.reserve(stamp.size() + text.size() + 10);
    entry += stamp;
    entry += '[';
    entry += name;
    entry += "] ";
    entry += text;
    crashLogLine(entry);
    if (s.file) {
        std::fprintf(s.file, "%s[%s] %s\n", stamp.c_str(), name, text.c_str());
        std::fflush(s.file);
    }
}

void logSetLevel(LogLevel level) {
    state().threshold.store(static_cast<int>(level), std::memory_order_relaxed);
}

void logSetFile(const std::string& path) {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.file) std::fclose(s.file);
    // A failed open leaves null here, which logWrite reads as no file.
    s.file = std::fopen(path.c_str(), "w");
}

std::string logStamp() {
    LogState& s = state();
    return stampLocked(s);
}

} // namespace vesk
