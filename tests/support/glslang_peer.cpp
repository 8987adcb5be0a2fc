/*
 * Checks shader text and SPIR-V words by running glslangValidator and spirv-val as child processes
 * on files in a fresh temporary folder. An empty string means the tools accepted the input;
 * otherwise the string holds the failing tool's path, exit code and output.
 */
#include "tests/support/glslang_peer.h"

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace vesk::test {

namespace {

// Both tools come with the project's packages, at the system's place.
const char* const kGlslang = "/usr/bin/glslangValidator";
const char* const kSpirvVal = "/usr/bin/spirv-val";

std::string report(const char* tool, const ChildResult& r) {
    // The exit code alone decides, so warnings printed by a successful run are dropped.
    if (r.exitCode == 0) return {};
    return std::string(tool) + " exit " + std::to_string(r.exitCode) + ": " + r.out + r.err;
}

} // namespace

std::string glslangOpenGl(const std::string& text, const std::string& stage) {
    TempDir dir;
    // The validator picks the shader stage from the file extension, so a stage of "frag" gives
    // program.frag.
    const auto file = dir.write("program." + stage, text);
    return report(kGlslang, runChild({kGlslang, file.string()}));
}

std::string glslangVulkan(const std::string& text, const std::string& stage) {
    TempDir dir;
    const auto file = dir.write("program." + stage, text);
    const auto spv = dir / "program.spv";
    // The relaxed rules admit default uniforms, and the two automatic mappings assign missing
    // locations and bindings.
    const ChildResult compiled = runChild({kGlslang, "-V", "-R", "--aml", "--amb", "--target-env",
                                           "vulkan1.2", file.string(), "-o", spv.string()});
    // A failed compile returns here, as spirv-val would have no valid module to read.
    if (compiled.exitCode != 0) return report(kGlslang, compiled);
    return report(kSpirvVal, runChild({kSpirvVal, "--target-env", "vulkan1.2", spv.string()}));
}

std::string spirvValidate(const std::vector<uint32_t>& words, const std::string& targetEnv) {
    TempDir dir;
    std::string bytes(words.size() * 4, '\0');
    // Words are written low byte first: 0x07230203 becomes 03 02 23 07.
    for (size_t i = 0; i < words.size(); ++i)
        for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = char(words[i] >> (8 * b));
    const auto spv = dir.write("program.spv", bytes);
    return report(kSpirvVal, runChild({kSpirvVal, "--target-env", targetEnv, spv.string()}));
}

} // namespace vesk::test
