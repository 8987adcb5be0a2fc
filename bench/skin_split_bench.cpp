// The split of a skinned mesh into bone-palette chunks (48 bones a chunk) beside assimp's
// bone-count split on the same mesh: a 225 x 225 vertex grid (100,352 triangles) skinned to 200
// bones laid out as a 20 x 10 grid, four influences a vertex. Triangles in grid order keep
// neighbouring bones together; shuffled triangles are the worst case for both, since nearly
// every triangle then brings bones the open chunk lacks.
#include "bench/assimp_grid.h"
#include "bench/grid_mesh.h"
#include "render/renderer_3d.h"

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>

namespace {

constexpr int kGrid = 225;
constexpr int kBonesX = 20, kBonesZ = 10;
constexpr int kMaxBones = 48;

struct Influence {
    uint16_t bone[4];
    float weight[4];
};

// The four bones around a vertex's place in the bone grid, weighted bilinearly.
Influence influenceOf(int x, int z) {
    const float bx = static_cast<float>(x) / (kGrid - 1) * (kBonesX - 1);
    const float bz = static_cast<float>(z) / (kGrid - 1) * (kBonesZ - 1);
    const int x0 = std::min(static_cast<int>(bx), kBonesX - 2), z0 = std::min(static_cast<int>(bz), kBonesZ - 2);
    const float fx = bx - static_cast<float>(x0), fz = bz - static_cast<float>(z0);
    Influence in;
    const int corner[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    const float w[4] = {(1 - fx) * (1 - fz), fx * (1 - fz), (1 - fx) * fz, fx * fz};
    for (int k = 0; k < 4; ++k) {
        in.bone[k] = static_cast<uint16_t>((z0 + corner[k][1]) * kBonesX + x0 + corner[k][0]);
        in.weight[k] = w[k];
    }
    return in;
}

vesk::render::MeshData ourMesh(bool shuffled) {
    vesk::render::MeshData m;
    for (int z = 0; z < kGrid; ++z)
        for (int x = 0; x < kGrid; ++x) {
            m.positions.insert(m.positions.end(), {static_cast<float>(x), 0, static_cast<float>(z)});
            m.normals.insert(m.normals.end(), {0, 1, 0});
            m.uv0.insert(m.uv0.end(), {static_cast<float>(x) / kGrid, static_cast<float>(z) / kGrid});
            const Influence in = influenceOf(x, z);
            m.boneIndices.insert(m.boneIndices.end(), in.bone, in.bone + 4);
            m.boneWeights.insert(m.boneWeights.end(), in.weight, in.weight + 4);
        }
    m.indices = vesk::bench::gridTriangles(kGrid, shuffled);
    m.parts = {{0, static_cast<uint32_t>(kGrid * kGrid), 0, static_cast<uint32_t>(m.indices.size()), 0, 0}};
    return m;
}

// The same mesh as an assimp scene, written to assimp's binary format once so that every
// iteration can start from a fresh scene.
std::string assimpBlob(bool shuffled) {
    auto scene = std::make_unique<aiScene>();
    aiMesh* mesh = vesk::bench::addGridMesh(*scene, kGrid, shuffled);
    std::vector<std::vector<aiVertexWeight>> weights(kBonesX * kBonesZ);
    for (int z = 0; z < kGrid; ++z)
        for (int x = 0; x < kGrid; ++x) {
            const unsigned v = static_cast<unsigned>(z * kGrid + x);
            mesh->mVertices[v] = aiVector3D(static_cast<float>(x), 0, static_cast<float>(z));
            mesh->mNormals[v] = aiVector3D(0, 1, 0);
            mesh->mTextureCoords[0][v] = aiVector3D(static_cast<float>(x) / kGrid, static_cast<float>(z) / kGrid, 0);
            const Influence in = influenceOf(x, z);
            for (int k = 0; k < 4; ++k)
                if (in.weight[k] > 0) weights[in.bone[k]].emplace_back(v, in.weight[k]);
        }
    mesh->mNumBones = static_cast<unsigned>(weights.size());
    mesh->mBones = new aiBone*[mesh->mNumBones];
    for (unsigned b = 0; b < mesh->mNumBones; ++b) {
        auto* bone = new aiBone();
        bone->mName = aiString("bone" + std::to_string(b));
        bone->mNumWeights = static_cast<unsigned>(weights[b].size());
        bone->mWeights = new aiVertexWeight[bone->mNumWeights];
        std::copy(weights[b].begin(), weights[b].end(), bone->mWeights);
        mesh->mBones[b] = bone;
    }
    return vesk::bench::assimpBinary(*scene);
}

void ourSplit(benchmark::State& state) {
    const vesk::render::MeshData mesh = ourMesh(state.range(0) != 0);
    size_t chunks = 0;
    for (auto _ : state) {
        vesk::render::SkinnedSplit split = vesk::render::splitSkinnedMesh(mesh, {kMaxBones, true});
        chunks = split.chunks[0].size();
        benchmark::DoNotOptimize(split.skin.data());
    }
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["triangles"] = static_cast<double>(mesh.indices.size() / 3);
}

void assimpSplit(benchmark::State& state) {
    const std::string blob = assimpBlob(state.range(0) != 0);
    if (blob.empty()) {
        state.SkipWithError("assimp cannot write its binary format");
        return;
    }
    Assimp::Importer importer;
    importer.SetPropertyInteger(AI_CONFIG_PP_SBBC_MAX_BONES, kMaxBones);
    size_t meshes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        importer.ReadFileFromMemory(blob.data(), blob.size(), 0, "assbin");
        state.ResumeTiming();
        const aiScene* scene = importer.ApplyPostProcessing(aiProcess_SplitByBoneCount);
        meshes = scene ? scene->mNumMeshes : 0;
        benchmark::DoNotOptimize(scene);
    }
    state.counters["chunks"] = static_cast<double>(meshes);
}

}  // namespace

// Argument: 0 triangles in grid order, 1 shuffled.
BENCHMARK(ourSplit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(assimpSplit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
