#pragma once
// GLSL to SPIR-V compilation and its cache, used by the Vulkan device's programs.
// The renderer's programs are OpenGL GLSL 3.30; compileProgram rewrites a vertex and fragment
// pair for Vulkan, compiles it with glslang and keeps the result in a checked cache file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vesk::render::vk {

struct SpirvCacheStats {
    int read = 0;      // programs taken from the cache
    int compiled = 0;  // programs compiled
    int rejected = 0;  // compiled programs whose cache file existed but was refused
    double readMs = 0;
    double compiledMs = 0;
};

// One reflected uniform.
struct Uniform {
    std::string name;  // block prefix removed; arrays end in "[0]"
    int offset = 0;    // byte offset in the uniform block
    int count = 1;     // array length, at least 1
    int stride = 0;    // bytes between array elements of a block member
    int matrixStride = 0;
    int columns = 0;   // matrix columns, 0 for non-matrices
    int components = 1;
    bool isInt = false;
    bool isSampler = false;
    bool isCube = false;
    bool isShadow = false;
    bool isAccel = false;
    int binding = -1;  // descriptor binding in set 0 for samplers and the scene; -1 for block members
};

// A compiled program with the reflection the device needs.
struct ProgramSpirv {
    std::vector<uint32_t> vertexWords;
    std::vector<uint32_t> fragmentWords;
    std::vector<Uniform> uniforms;
    int blockBinding = -1;  // binding of the "vesk_Uniforms" block in set 0, -1 when absent
    int blockSize = 0;
    std::vector<int> inputs;  // vertex input locations read, each 0 to 63
    bool readsBindless = false;
};

// Where compiled programs are kept (empty: no cache). The folder's parent is the cache root: the
// folder itself is made and entered from there without following a link.
void setCacheFolder(const std::filesystem::path& folder);
// True when this build can compile shaders.
bool available();
SpirvCacheStats cacheStats();

// Compiles a vertex and fragment pair written for OpenGL into Vulkan SPIR-V. `bindings` gives
// attribute locations by name. False with the reason in *log (when given) on failure.
// Safe to call from several threads at once.
bool compileProgram(const std::string& vertexText, const std::string& fragmentText,
                    const std::vector<std::pair<int, const char*>>& bindings, ProgramSpirv& out,
                    std::string* log);

// The pieces compileProgram is made of, open to tests.
namespace spirv_detail {

struct Texts {
    std::string vertex;
    std::string fragment;
};
// The text rewrites: input and varying locations, version, extension line, depth remap.
Texts rewriteTexts(const std::string& vertexText, const std::string& fragmentText,
                   const std::vector<std::pair<int, const char*>>& bindings);
// The two-lane hash over a payload, folded into one checksum.
uint64_t checksum(const uint8_t* data, size_t size);
// The cache file name of a program: 16 hexadecimal digits and ".spv".
std::string cacheFileName(const std::string& vertexText, const std::string& fragmentText,
                          const std::vector<std::pair<int, const char*>>& bindings);

} // namespace spirv_detail

} // namespace vesk::render::vk
