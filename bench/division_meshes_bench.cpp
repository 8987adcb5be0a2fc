// Division meshes of the terrain cache on generated maps of 128² and 256² cells (5k and 20k
// items: 2 x 2 buildings of a 24-vertex box model and 1 x 1 trees, a quarter of the cells covered
// by paint edges, rolling terrain with some water), in 16-cell divisions:
//
// - BM_DivisionTerrain/<side>/<level>: buildDivisionTerrain of every division at that level;
// - BM_DivisionItems/<side>/<level>: buildGridItems of every division at that level.
//
// The counter "ms_per_division" is the time of one division; doubling the side quadruples the
// divisions and should leave it flat. No outside peer builds these meshes.
#include "engine/map/grid.h"
#include "engine/maprender/render_cache.h"
#include "engine/objects/model_obj.h"
#include "render/model_files.h"
#include "script/object.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace vesk;
using engine::GridData;

namespace {

// A box of 24 vertices and 12 triangles.
render::MeshData boxMesh() {
    render::MeshData m;
    const float s[2] = {-1, 1};
    for (int axis = 0; axis < 3; ++axis)
        for (float side : s) {
            // Each of the six faces adds four vertices of its own rather than sharing corners,
            // because its normal differs from its neighbours'. base is the first of them;
            // positions hold three floats per vertex.
            const std::uint32_t base = static_cast<std::uint32_t>(m.positions.size() / 3);
            for (float a : s)
                for (float b : s) {
                    float p[3];
                    p[axis] = side;
                    p[(axis + 1) % 3] = a;
                    p[(axis + 2) % 3] = b;
                    m.positions.insert(m.positions.end(), p, p + 3);
                    float n[3] = {0, 0, 0};
                    n[axis] = side;
                    m.normals.insert(m.normals.end(), n, n + 3);
                    m.uv0.insert(m.uv0.end(), {a, b});
                    m.colors.push_back(0xFF808080u);
                }
            m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base + 2, base + 1, base + 3});
        }
    render::MeshPart part;
    part.vertexCount = 24;
    part.indexCount = 36;
    m.parts.push_back(part);
    return m;
}

// Everything the builders read, for a map of one size. cls is declared before model, which is
// built with its address, and both stand before cache, whose templates hold a plain pointer to the
// model; members are destroyed in reverse, so what is pointed to outlasts its users.
struct World {
    script::ClassInfo cls{"gsObject"};
    script::Ref<engine::ObjectObj> model{new engine::ObjectObj(&cls)};
    GridData map;
    engine::TerrainCache cache;

    explicit World(int side) {
        render::ObjectData data;
        data.mesh = boxMesh();
        data.materials.resize(1);
        model->model = std::make_shared<render::ObjectData>(std::move(data));
        map.width = map.height = side;
        // Shift for 16-cell divisions (1 << 4); it has to agree with D below.
        map.divisionShift = 4;
        map.heights.resize(map.cells());
        map.cellFlags.resize(map.cells());
        std::uint32_t seed = 12345;
        // Linear congruential generator on wrapping 32-bit arithmetic, with a fixed seed, so a
        // side gives the same map on each run. Low bits of such a generator repeat quickly, so the
        // choices by thirds and quarters below shift them away first.
        auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
        for (int z = 0; z < side; ++z)
            for (int x = 0; x < side; ++x) {
                const std::size_t i = static_cast<std::size_t>(z) * side + x;
                map.heights[i] = static_cast<std::int16_t>(600 * std::sin(x * 0.05) * std::cos(z * 0.07) - 100);
                map.cellFlags[i] = static_cast<std::uint16_t>((next() >> 8) % 3 == 0 ? 0x20 | (next() & 7) : 0);
                if (map.heights[i] < -400) map.cellFlags[i] |= engine::kCellWater;
                if ((next() >> 10) % 4 == 0) {
                    engine::PaintEdge e;
                    e.kind = static_cast<std::uint8_t>(next() & 7);
                    e.lines = static_cast<std::uint8_t>(1 + (next() & 1));
                    e.combine = static_cast<std::uint8_t>(next() & 1);
                    e.a1 = 1, e.b1 = 0.5f, e.c1 = -0.6f, e.a2 = -0.3f, e.b2 = 1, e.c2 = -0.4f;
                    map.paintEdges[(static_cast<std::uint32_t>(z) << 16) | static_cast<std::uint32_t>(x)] = e;
                }
            }
        map.templateNames = {"building", "tree"};
        // Scales the count by area: 20000 items at side 256, 5000 at 128. The product is formed in
        // int, which holds it up to side 327.
        const int items = side * side * 20000 / (256 * 256);
        for (int n = 0; n < items; ++n) {
            GridData::Item it;
            it.templateIndex = static_cast<std::uint16_t>(n % 3 == 0 ? 1 : 0);
            // Positions end at side - 3, so that a 2 x 2 building starting there still lies inside
            // the map.
            it.x = static_cast<std::int16_t>(next() % static_cast<std::uint32_t>(side - 2));
            it.z = static_cast<std::int16_t>(next() % static_cast<std::uint32_t>(side - 2));
            it.rotation = static_cast<std::uint8_t>(next() & 3);
            it.height = static_cast<std::int16_t>(map.heights[static_cast<std::size_t>(it.z) * side + it.x] + 40);
            it.flags = (n % 5 == 0) ? engine::kItemEnableBase : 0;
            map.items.push_back(it);
        }
        const int D = 16;
        cache.divisionCells = D;
        cache.divisionsX = cache.divisionsZ = (side + D - 1) / D;
        cache.divisions.resize(static_cast<std::size_t>(cache.divisionsX) * cache.divisionsZ);
        // One material slot past the terrain's own, which both templates use through d.material.
        cache.materials.resize(engine::kTerrainMaterials + 1);
        cache.divisionItems.assign(cache.divisions.size(), {});
        // t matches the order of templateNames and the items' templateIndex: 0 is the 2 x 2
        // building, 1 the 1 x 1 tree.
        for (int t = 0; t < 2; ++t) {
            engine::DrawTemplate d;
            d.object = model.get();
            d.width = d.length = t == 0 ? 2 : 1;
            d.type = t == 0 ? 20 : 19;
            d.material = engine::kTerrainMaterials;
            cache.templateSlots.push_back(t);
            cache.templates.push_back(d);
        }
        engine::placeGridItems(map, cache, false);
    }
};

// Builds a world on first use and keeps it, so setup stays out of the timed loops. There is one
// slot for sides up to 128 and one for larger; within a slot the first side asked for decides the
// map, so a third size needs a slot of its own.
World& world(int side) {
    static std::unique_ptr<World> small, large;
    std::unique_ptr<World>& w = side <= 128 ? small : large;
    if (!w) w = std::make_unique<World>(side);
    return *w;
}

void BM_DivisionTerrain(benchmark::State& state) {
    World& w = world(static_cast<int>(state.range(0)));
    const int level = static_cast<int>(state.range(1));
    const int divisions = static_cast<int>(w.cache.divisions.size());
    render::MeshData mesh;
    for (auto _ : state)
        for (int d = 0; d < divisions; ++d) {
            engine::buildDivisionTerrain(w.map, w.cache, d, level, mesh);
            benchmark::DoNotOptimize(mesh.indices.data());
        }
    // kIsRate divides the value by the elapsed time and kInvert turns it over, which leaves
    // milliseconds per division: 10 iterations over 64 divisions in 0.32 s give 0.64 / 0.32 = 2,
    // inverted 0.5 ms.
    state.counters["ms_per_division"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * divisions * 1e-3,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DivisionItems(benchmark::State& state) {
    World& w = world(static_cast<int>(state.range(0)));
    const int level = static_cast<int>(state.range(1));
    const int divisions = static_cast<int>(w.cache.divisions.size());
    for (auto _ : state)
        for (int d = 0; d < divisions; ++d) {
            // A new mesh per division, unlike the terrain benchmark, which hands one mesh to all
            // calls; building and freeing its arrays is part of the time here.
            render::MeshData mesh;
            engine::buildGridItems(w.map, w.cache, d, level, mesh);
            benchmark::DoNotOptimize(mesh.indices.data());
        }
    state.counters["ms_per_division"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * divisions * 1e-3,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_DivisionTerrain)->ArgsProduct({{128, 256}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DivisionItems)->ArgsProduct({{128, 256}, {0, 1}})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
