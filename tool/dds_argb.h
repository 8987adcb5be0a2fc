#pragma once
// Uncompressed A8R8G8B8 DDS files with a full mip chain, as softdot and leaf write them.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace vesk::tool {

// The 128-byte header (magic included) of a square texture of edge `size` with `levels` mips.
std::vector<std::uint8_t> ddsArgbHeader(int size, int levels);

// Creates the parent folders, then writes the file whole; false when any step fails.
bool writeDdsFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

} // namespace vesk::tool
