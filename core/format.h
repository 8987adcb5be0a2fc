#pragma once
// printf-style formatting into a std::string.
#include <cstdio>
#include <string>

namespace vesk {

// Measures, then formats into a string of exactly that length; an error gives empty text.
template <typename... Args>
std::string formatString(const char* fmt, Args... args) {
    int n = std::snprintf(nullptr, 0, fmt, args...);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    std::snprintf(out.data(), out.size() + 1, fmt, args...);
    return out;
}

} // namespace vesk
