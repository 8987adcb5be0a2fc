#pragma once
// GLSL to SPIR-V compilation and its cache, used by the Vulkan device's programs.
#include <filesystem>

namespace vesk::render::vk {

struct SpirvCacheStats {
    int read = 0;
    double readMs = 0;
    int compiled = 0;
    double compileMs = 0;
    int rejected = 0;
};

// Where compiled programs are kept (empty: no cache).
void setCacheFolder(const std::filesystem::path& folder);
// True when this build can compile shaders.
bool available();
SpirvCacheStats cacheStats();

} // namespace vesk::render::vk
