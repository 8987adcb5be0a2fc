#pragma once
// Uncompressed A8R8G8B8 DDS files with a full mip chain, as softdot and leaf write them.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace vesk::tool {

// The 128-byte header (magic included) of a square texture of edge `size` with `levels` mips.
std::vector<std::uint8_t> ddsArgbHeader(int size, int levels);

// The size argument of softdot and leaf, read as a decimal integer the way atoi reads it (a text
// that is no number gives 0). A text that is not a whole number ("abc", "12px", "") is said on
// standard error, naming the command, so it is not taken silently.
int readSizeArg(const char* command, const char* text);

// Creates the parent folders, then writes the file whole; false when any step fails.
bool writeDdsFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

} // namespace vesk::tool
