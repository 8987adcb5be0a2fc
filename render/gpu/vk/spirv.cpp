#include "render/gpu/vk/spirv.h"

namespace vesk::render::vk {

// Shader compilation is not built yet: no cache folder is used and nothing compiles.
void setCacheFolder(const std::filesystem::path&) {}
bool available() { return false; }
SpirvCacheStats cacheStats() { return {}; }

} // namespace vesk::render::vk
