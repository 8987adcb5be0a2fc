// Model loading math beside outside peers on the same input:
// - computeTangents beside assimp's tangent step (aiProcess_CalcTangentSpace) on one
//   225 x 225 vertex grid (100,352 triangles), triangles in grid order and shuffled (the
//   shuffled order scatters the accumulator writes over the whole vertex array);
// - inverseAffine beside glm's affineInverse over 4096 bone matrices.
#include "bench/assimp_grid.h"
#include "bench/grid_mesh.h"
#include "render/model_files.h"

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

// Builds equal inputs for both sides of each pair and times only the call under test. The tangent
// pair shares kGrid, heightAt and the same normal and UV formulas; the matrix pair shares
// boneMatrices, whose fixed seed yields the same list on every call. Inputs are made before the
// timed loops, except that the assimp side reloads its scene inside the loop with the clock
// paused. A change to one mesh builder must be made in the other too, or the pair stops measuring
// the same work.
constexpr int kGrid = 225;

// A gently waving surface so that tangents differ from vertex to vertex.
float heightAt(int x, int z) { return std::sin(float(x) * 0.1f) * std::cos(float(z) * 0.13f); }

vesk::render::MeshData gridMesh(bool shuffled) {
    vesk::render::MeshData m;
    // x runs fastest, so vertex (x, z) lands at z * kGrid + x, the slot assimpBlob writes to: x =
    // 3, z = 2 gives 453.
    for (int z = 0; z < kGrid; ++z)
        for (int x = 0; x < kGrid; ++x) {
            m.positions.insert(m.positions.end(), {float(x), heightAt(x, z), float(z)});
            m.normals.insert(m.normals.end(), {0, 1, 0});
            // Dividing by kGrid keeps the last coordinate at 224/225, just under 1.
            m.uv0.insert(m.uv0.end(), {float(x) / kGrid, float(z) / kGrid});
        }
    m.indices = vesk::bench::gridTriangles(kGrid, shuffled);
    return m;
}

// The same mesh in assimp's binary format, so that every iteration starts from a fresh scene.
std::string assimpBlob(bool shuffled) {
    auto scene = std::make_unique<aiScene>();
    // The loop below stores by index and allocates nothing, so the mesh must arrive with room for
    // kGrid * kGrid positions, normals and first-channel UVs.
    aiMesh* mesh = vesk::bench::addGridMesh(*scene, kGrid, shuffled);
    for (int z = 0; z < kGrid; ++z)
        for (int x = 0; x < kGrid; ++x) {
            const unsigned v = unsigned(z * kGrid + x);
            mesh->mVertices[v] = aiVector3D(float(x), heightAt(x, z), float(z));
            mesh->mNormals[v] = aiVector3D(0, 1, 0);
            mesh->mTextureCoords[0][v] = aiVector3D(float(x) / kGrid, float(z) / kGrid, 0);
        }
    return vesk::bench::assimpBinary(*scene);
}

void ourTangents(benchmark::State& state) {
    vesk::render::MeshData mesh = gridMesh(state.range(0) != 0);
    for (auto _ : state) {
        // The mesh is not reset between passes, unlike the scene on the assimp side.
        vesk::render::computeTangents(mesh);
        benchmark::DoNotOptimize(mesh.tangents.data());
    }
    // Three indices make a triangle: 224 * 224 cells of two triangles give 301,056 indices, hence
    // 100,352.
    state.counters["triangles"] = double(mesh.indices.size() / 3);
}

void assimpTangents(benchmark::State& state) {
    const std::string blob = assimpBlob(state.range(0) != 0);
    if (blob.empty()) {
        state.SkipWithError("assimp cannot write its binary format");
        return;
    }
    Assimp::Importer importer;
    for (auto _ : state) {
        state.PauseTiming();
        // Assimp's tangent step skips a mesh that already has tangents, so without this reload
        // later passes would time almost nothing. The hint names the format, since a memory buffer
        // has no file extension.
        importer.ReadFileFromMemory(blob.data(), blob.size(), 0, "assbin");
        state.ResumeTiming();
        // The importer keeps ownership of the scene, so nothing is freed here.
        const aiScene* scene = importer.ApplyPostProcessing(aiProcess_CalcTangentSpace);
        benchmark::DoNotOptimize(scene);
    }
}

std::vector<vesk::render::Mat4> boneMatrices() {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1, 1);
    std::vector<vesk::render::Mat4> out;
    for (int i = 0; i < 4096; ++i) {
        vesk::render::Quat q{d(rng), d(rng), d(rng), d(rng)};
        const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        // Unit length makes the quaternion a pure rotation: four components of 0.4 have length 0.8
        // and become 0.5 each.
        q = {q.x / len, q.y / len, q.z / len, q.w / len};
        // Scales fall between 0.5 and 2.5, never near zero, so every matrix can be inverted.
        out.push_back(vesk::render::boneLocal({d(rng) * 10, d(rng) * 10, d(rng) * 10}, q,
                                              {1.5f + d(rng), 1.5f + d(rng), 1.5f + d(rng)}));
    }
    return out;
}

void ourInverseAffine(benchmark::State& state) {
    const std::vector<vesk::render::Mat4> in = boneMatrices();
    std::vector<vesk::render::Mat4> out(in.size());
    for (auto _ : state) {
        for (size_t i = 0; i < in.size(); ++i) out[i] = vesk::render::inverseAffine(in[i]);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts matrices, 4096 per pass, so the report gives inversions per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void glmAffineInverse(benchmark::State& state) {
    const std::vector<vesk::render::Mat4> ours = boneMatrices();
    std::vector<glm::mat4> in(ours.size()), out(ours.size());
    // Converted ahead of the loop so that the copy into glm's type is not timed.
    for (size_t i = 0; i < ours.size(); ++i) in[i] = glm::make_mat4(ours[i].m);  // both column-major
    for (auto _ : state) {
        for (size_t i = 0; i < in.size(); ++i) out[i] = glm::affineInverse(in[i]);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

}  // namespace

// Argument: 0 triangles in grid order, 1 shuffled.
BENCHMARK(ourTangents)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(assimpTangents)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ourInverseAffine)->Unit(benchmark::kMicrosecond);
BENCHMARK(glmAffineInverse)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
