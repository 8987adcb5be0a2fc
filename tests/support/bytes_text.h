#pragma once
// Bytes read as text and text as bytes, for comparing file contents in tests.
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::test {

inline std::string str(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

inline std::vector<std::uint8_t> bytesOf(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

} // namespace vesk::test
