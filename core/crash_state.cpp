/*
 * Keeps one mutex-guarded record that crashContext and crashLogLine fill and the two snapshot
 * functions copy out. Writers wait for the mutex as long as it takes; snapshots give up after a
 * bounded wait, so a crash while the lock is held cannot hang them.
 */
#include "core/crash_state.h"
#include "core/crash_state_internal.h"

#include <chrono>
#include <thread>

namespace vesk {

// Every program that logs links this file; the reference below makes it link the crash
// handlers too, whose static initialiser installs them before main.
extern const bool crashHandlersLinked;
namespace {
[[gnu::used]] const bool* const g_stateKeepsHandlers = &crashHandlersLinked;
}

CrashState& crashState() {
    // Left allocated so that code running during static destruction can still log.
    static CrashState* s = new CrashState();
    return *s;
}

bool crashTryLock(CrashState& s) {
    for (int i = 0; i < 50; ++i) {
        if (s.mutex.try_lock()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void crashContext(const std::string& key, const std::string& value) {
    CrashState& s = crashState();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto& e : s.context) {
        if (e.first == key) {
            e.second = value;
            return;
        }
    }
    s.context.emplace_back(key, value);
}

void crashLogLine(const std::string& line) {
    CrashState& s = crashState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.ring[s.next] = line;
    // Once the ring is full, `next` is also the oldest line's slot.
    s.next = (s.next + 1) % 200;
    if (s.count < 200) ++s.count;
}

std::vector<std::pair<std::string, std::string>> crashContextSnapshot() {
    CrashState& s = crashState();
    bool locked = crashTryLock(s);
    auto copy = s.context;
    if (locked) s.mutex.unlock();
    return copy;
}

std::vector<std::string> crashLogSnapshot() {
    CrashState& s = crashState();
    bool locked = crashTryLock(s);
    std::vector<std::string> lines;
    lines.reserve(s.count);
    // Oldest first: with next 5 and count 200, i = 0 reads slot 5 and i = 199 slot 4. Adding 200
    // undoes the unsigned wrap of next - count.
    for (unsigned i = 0; i < s.count; ++i) lines.push_back(s.ring[(s.next - s.count + i + 200) % 200]);
    if (locked) s.mutex.unlock();
    return lines;
}

} // namespace vesk
