#pragma once
// What the log (standard error) receives while a piece of test code runs.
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

} // namespace vesk::test
