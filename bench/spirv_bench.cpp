// Vulkan program compilation: a SPIR-V cache hit against a glslang compile of the same pair,
// with glslangValidator (the reference compiler, run as a child process) compiling the same
// rewritten texts in the same run.
#include "render/gpu/vk/spirv.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using vesk::render::vk::ProgramSpirv;

// The #version directive must come first in GLSL, so the text starts right after the parenthesis.
// Multiplying the lights term by 0.0 leaves gl_Position unchanged while the source still uses a
// uniform array and gl_VertexID.
const char* const kVertex = R"(#version 330 core
in vec3 position;
in vec3 normal;
in vec2 texCoord;
uniform mat4 transform;
uniform mat3 normalMatrix;
uniform vec4 lights[4];
out vec3 worldNormal;
out vec2 uv;
void main() {
  worldNormal = normalMatrix * normal;
  uv = texCoord;
  gl_Position = transform * vec4(position, 1.0) + lights[gl_VertexID % 4] * 0.0;
}
)";

// Its inputs pair with kVertex's outputs by name and type, so worldNormal and uv must change in
// both texts together.
const char* const kFragment = R"(#version 330 core
in vec3 worldNormal;
in vec2 uv;
uniform sampler2D image;
uniform sampler2DShadow shadow;
uniform vec3 sunDirection;
out vec4 result;
void main() {
  float lit = max(dot(normalize(worldNormal), sunDirection), 0.0);
  result = texture(image, uv) * lit * texture(shadow, vec3(uv, 0.5));
}
)";

// The names must match the vertex inputs of kVertex.
const std::vector<std::pair<int, const char*>> kBindings = {{0, "position"}, {1, "normal"}, {2, "texCoord"}};

// The process id keeps concurrent runs apart. Two benchmarks share this folder and each deletes it
// when done, so neither can count on files left by the other.
std::filesystem::path benchFolder() {
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vesk_spirv_bench_" + std::to_string(getpid()));
    return folder;
}

void BM_SpirvCompile(benchmark::State& state) {
    vesk::render::vk::setCacheFolder({});
    for (auto _ : state) {
        ProgramSpirv p;
        if (!vesk::render::vk::compileProgram(kVertex, kFragment, kBindings, p, nullptr))
            state.SkipWithError("compile failed");
        benchmark::DoNotOptimize(p.vertexWords.data());
    }
}
BENCHMARK(BM_SpirvCompile)->Unit(benchmark::kMillisecond);

void BM_SpirvCacheHit(benchmark::State& state) {
    vesk::render::vk::setCacheFolder(benchFolder());
    ProgramSpirv first;
    // Fills the cache before timing starts, so that the loop measures reads alone.
    vesk::render::vk::compileProgram(kVertex, kFragment, kBindings, first, nullptr);
    for (auto _ : state) {
        ProgramSpirv p;
        vesk::render::vk::compileProgram(kVertex, kFragment, kBindings, p, nullptr);
        benchmark::DoNotOptimize(p.vertexWords.data());
    }
    vesk::render::vk::setCacheFolder({});
    // A run of 500 iterations with 499 reads is reported as an error, so a compile is not passed
    // off as a hit.
    if (vesk::render::vk::cacheStats().read < int(state.iterations())) state.SkipWithError("cache missed");
    std::error_code ec;
    std::filesystem::remove_all(benchFolder(), ec);
}
BENCHMARK(BM_SpirvCacheHit)->Unit(benchmark::kMillisecond);

// glslangValidator on the same texts after our rewrites, both stages linked, one process per pair.
void BM_GlslangValidator(benchmark::State& state) {
    const auto texts = vesk::render::vk::spirv_detail::rewriteTexts(kVertex, kFragment, kBindings);
    const auto folder = benchFolder() / "peer";
    std::filesystem::create_directories(folder);
    // Each temporary stream closes at the end of its statement, so the text is on disk before the
    // child process opens it.
    std::ofstream(folder / "program.vert") << texts.vertex;
    std::ofstream(folder / "program.frag") << texts.fragment;
    // Changing directory first puts the output files in the scratch folder, and the quotes allow
    // spaces in its path.
    const std::string command = "cd '" + folder.string() +
                                "' && /usr/bin/glslangValidator -V -R --aml --amb --target-env vulkan1.3 -l "
                                "program.vert program.frag > /dev/null";
    // The child's work shows up in wall time, not in this process's CPU time.
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("glslangValidator failed");
    }
    std::error_code ec;
    std::filesystem::remove_all(benchFolder(), ec);
}
BENCHMARK(BM_GlslangValidator)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
