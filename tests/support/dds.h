#pragma once
// Reads the uncompressed A8R8G8B8 DDS files the texture commands write.
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::test {

struct DdsArgb {
    std::uint32_t width = 0, height = 0, mips = 0;
    std::vector<std::vector<std::uint8_t>> levels;  // BGRA bytes, largest level first
};

// False (with the reason in `error`) when the bytes are not such a file.
bool readDdsArgb(const std::string& bytes, DdsArgb& out, std::string* error = nullptr);

} // namespace vesk::test
