#pragma once
// What the log (standard error) receives while a piece of test code runs.
#include "core/crash_state.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace vesk::test {

template <typename Fn>
std::string logOf(Fn fn) {
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// How many times `part` occurs in `text` (overlapping occurrences count).
inline size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// True when the log, as the crash ring keeps it, holds a line that ends in "] " + text.
inline bool logged(const std::string& text) {
    for (const std::string& line : crashLogSnapshot())
        if (line.size() >= text.size() + 2 && line.compare(line.size() - text.size(), text.size(), text) == 0 &&
            line.compare(line.size() - text.size() - 2, 2, "] ") == 0)
            return true;
    return false;
}

} // namespace vesk::test
