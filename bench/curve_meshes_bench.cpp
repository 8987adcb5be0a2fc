// Generated curve geometry for networks of 1000, 2000 and 4000 small-road curves on a 512 x 512
// map (the lattice of bent roads meeting in junctions of two to four arms):
//
// - BM_CurveAndJunctionMeshes: the small-road mesh of every curve (trimmed into its junctions)
//   and the mesh of every junction, appended into one MeshData as the map renderer does. The free
//   ends and trims are found before the timing (they belong to the network, not to the builders).
// - BM_BendPieceAlongEveryCurve: a 2000-triangle piece (12 long, sliced at 1.5) bent along each
//   curve, the way the renderer bends template pieces of the other curve kinds (into a mesh
//   emptied per curve, keeping its capacity).
// - BM_SliceVersusClipper: the same 2000 triangles cut into slabs 1.5 wide, by sliceMeshAlongX and
//   by Clipper (libpolyclipping) intersecting each triangle with the slab rectangles it spans, in
//   the same run; the ratio is ours / Clipper's. Clipper cuts only (x, z) outlines on an integer
//   grid, ours carries all ten floats of every vertex and writes a mesh.
#include "engine/curves/ends.h"
#include "engine/curves/junctions.h"
#include "engine/curves/mesh.h"
#include "engine/curves/junction_mesh.h"
#include "engine/curves/mesh_shaping.h"
#include "engine/curves/planar_uv.h"

#include "bench/curve_lattice.h"

#include <benchmark/benchmark.h>
#include <clipper.hpp>

#include <chrono>
#include <cmath>
#include <map>
#include <vector>

using namespace vesk;
using engine::GridData;
using render::MeshData;

namespace {

// The lattice with its free ends, trims and junctions worked out once.
struct Network {
    GridData map;
    std::vector<engine::CurveJunction> junctions;
    std::vector<engine::CurveEnds> ends;
    std::vector<std::pair<float, float>> trims;
};

const Network& network(int count) {
    static std::map<int, Network> cache;
    auto it = cache.find(count);
    if (it != cache.end()) return it->second;
    Network n;
    n.map = bench::curveLattice(count, true);
    n.junctions = engine::findCurveJunctions(n.map);
    for (std::size_t i = 0; i < n.map.curves.size(); ++i) {
        n.ends.push_back(engine::curveFreeEnds(n.map, n.map.curves[i]));
        float a = 0, b = 0;
        engine::curveTrims(n.junctions, static_cast<int>(i), a, b);
        n.trims.push_back({a, b});
    }
    return cache.emplace(count, std::move(n)).first->second;
}

engine::PlanarUV roadFit() {
    engine::PlanarUV f;
    f.dUdx = 1.0f / 12.0f, f.dVdz = 1.0f / 12.0f;
    f.minX = -6, f.maxX = 6, f.minZ = -6, f.maxZ = 6;
    f.valid = true;
    return f;
}

void BM_CurveAndJunctionMeshes(benchmark::State& state) {
    const Network& n = network(static_cast<int>(state.range(0)));
    const engine::PlanarUV fit = roadFit();
    std::size_t triangles = 0;
    for (auto _ : state) {
        MeshData mesh;
        for (std::size_t i = 0; i < n.map.curves.size(); ++i)
            engine::buildCurveMesh(n.map.curves[i], n.ends[i], 0, 1, 2, mesh, 3, n.trims[i].first, n.trims[i].second,
                                   false, false);
        for (const engine::CurveJunction& j : n.junctions) engine::buildJunctionMesh(j, 0, fit, 2, mesh, 1, 3);
        triangles = mesh.indices.size() / 3;
        benchmark::DoNotOptimize(mesh.positions.data());
    }
    state.counters["junctions"] = static_cast<double>(n.junctions.size());
    state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_CurveAndJunctionMeshes)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

// 2000 triangles: a 50 x 20 grid of quads over x -6..6 and z -3..3, in one part.
MeshData piece() {
    MeshData m;
    const int nx = 50, nz = 20;
    for (int j = 0; j <= nz; ++j)
        for (int i = 0; i <= nx; ++i) {
            m.positions.insert(m.positions.end(), {-6.0f + 12.0f * i / nx, 0.1f * (i % 3), -3.0f + 6.0f * j / nz});
            m.normals.insert(m.normals.end(), {0, 1, 0});
            m.uv0.insert(m.uv0.end(), {static_cast<float>(i) / nx, static_cast<float>(j) / nz});
        }
    for (int j = 0; j < nz; ++j)
        for (int i = 0; i < nx; ++i) {
            const auto a = static_cast<std::uint32_t>(j * (nx + 1) + i), b = a + 1, c = a + nx + 1, d = c + 1;
            m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
        }
    m.parts.push_back({0, static_cast<std::uint32_t>(m.positions.size() / 3), 0,
                       static_cast<std::uint32_t>(m.indices.size()), 0, 0xFFFFFFFFu});
    return m;
}

void BM_BendPieceAlongEveryCurve(benchmark::State& state) {
    const Network& n = network(static_cast<int>(state.range(0)));
    const MeshData sliced = engine::sliceMeshAlongX(piece(), 1.5f, 0);
    std::vector<std::vector<engine::CurveSample>> samples;
    for (const auto& c : n.map.curves) samples.push_back(engine::curveSamples(c));
    MeshData mesh;  // one curve's piece at a time: all of them at once would hold 15 million vertices
    for (auto _ : state) {
        for (const auto& s : samples) {
            mesh.positions.clear(), mesh.normals.clear(), mesh.uv0.clear(), mesh.uv1.clear();
            mesh.indices.clear(), mesh.parts.clear();
            engine::appendBentMesh(sliced, 0, s, s.back().arc * 0.5f, 1, 0, mesh, 1, 0);
            benchmark::DoNotOptimize(mesh.positions.data());
        }
    }
    state.counters["source_triangles"] = static_cast<double>(piece().indices.size() / 3);
}
BENCHMARK(BM_BendPieceAlongEveryCurve)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

double seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_SliceVersusClipper(benchmark::State& state) {
    const MeshData source = piece();
    constexpr double kScale = 1e6;  // Clipper's integer grid: a micrometre of a unit
    constexpr float kStep = 1.5f;
    double ours = 0, theirs = 0;
    std::size_t ourPolygons = 0, theirPolygons = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        const MeshData cut = engine::sliceMeshAlongX(source, kStep, 0);
        ours = seconds(t0);
        ourPolygons = cut.indices.size();
        benchmark::DoNotOptimize(cut.positions.data());

        t0 = std::chrono::steady_clock::now();
        std::size_t polygons = 0;
        for (std::size_t t = 0; t + 3 <= source.indices.size(); t += 3) {
            ClipperLib::Path tri;
            double lo = 1e30, hi = -1e30;
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t v = source.indices[t + k];
                const double x = source.positions[3 * v], z = source.positions[3 * v + 2];
                lo = std::min(lo, x), hi = std::max(hi, x);
                tri.push_back({static_cast<ClipperLib::cInt>(std::llround(x * kScale)),
                               static_cast<ClipperLib::cInt>(std::llround(z * kScale))});
            }
            const double k0 = std::floor(lo / kStep), k1 = std::max(std::ceil(hi / kStep), k0 + 1);
            for (double k = k0; k < k1; k += 1) {
                const auto x0 = static_cast<ClipperLib::cInt>(std::llround(k * kStep * kScale));
                const auto x1 = static_cast<ClipperLib::cInt>(std::llround((k + 1) * kStep * kScale));
                const ClipperLib::cInt big = static_cast<ClipperLib::cInt>(1e4 * kScale);
                ClipperLib::Path slab{{x0, -big}, {x1, -big}, {x1, big}, {x0, big}};
                ClipperLib::Clipper clipper;
                clipper.AddPath(tri, ClipperLib::ptSubject, true);
                clipper.AddPath(slab, ClipperLib::ptClip, true);
                ClipperLib::Paths out;
                clipper.Execute(ClipperLib::ctIntersection, out, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
                polygons += out.size();
            }
        }
        theirs = seconds(t0);
        theirPolygons = polygons;
        state.SetIterationTime(ours);
    }
    state.counters["ours_ms"] = ours * 1e3;
    state.counters["clipper_ms"] = theirs * 1e3;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
    state.counters["our_indices"] = static_cast<double>(ourPolygons);
    state.counters["clipper_polygons"] = static_cast<double>(theirPolygons);
}
BENCHMARK(BM_SliceVersusClipper)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
