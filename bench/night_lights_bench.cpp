// The night lights' CPU work: the lamp map of a 1000 x 1000-cell map (2000 x 2000 texels) with
// 5,000 lamps painted in full against the repaint after one lamp edit; and the vehicles' light
// plan for 500 vehicles in one light-map window (spatial hash of 32-unit cells) against an
// all-pairs probe of the same cone test, at 250, 500 and 1,000 vehicles to show the growth.
// CPU time in ms; no outside peer.
#include "engine/night/light_map.h"
#include "engine/night/neighbours.h"
#include "render/math.h"
#include "render/records.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace vesk;

engine::LampMapState cityLampMap(int lamps) {
    engine::LampMapState s;
    std::mt19937 rng(117);
    std::uniform_real_distribution<float> at(-1500.0f, 1500.0f), height(4.0f, 9.0f);
    for (int i = 0; i < lamps; ++i) s.lights.push_back({at(rng), height(rng), at(rng), static_cast<std::uint32_t>(i)});
    engine::layoutLampMap(s, 1000, 1000, 3.0f, 16);
    return s;
}

void BM_LampMapFullRebuild(benchmark::State& state) {
    engine::LampMapState s = cityLampMap(5000);
    for (auto _ : state) {
        engine::layoutLampMap(s, 1000, 1000, 3.0f, 16);
        engine::paintLampMap(s, 0, 0, s.width - 1, s.height - 1);
        benchmark::DoNotOptimize(s.pixels.data());
    }
    state.counters["texels"] = static_cast<double>(s.width) * s.height;
}
BENCHMARK(BM_LampMapFullRebuild)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_LampMapOneLampEdit(benchmark::State& state) {
    engine::LampMapState s = cityLampMap(5000);
    engine::paintLampMap(s, 0, 0, s.width - 1, s.height - 1);
    int n = 0;
    for (auto _ : state) {
        const std::vector<engine::LampLight> before = s.lights;
        s.lights[2500].x += (n++ % 2) ? 5.0f : -5.0f;  // one lamp moves back and forth
        const engine::TexelArea area = engine::lampMapDirtyArea(s, engine::changedLampLights(before, s.lights));
        engine::paintLampMap(s, area.c0, area.r0, area.c1, area.r1);
        benchmark::DoNotOptimize(s.pixels.data());
    }
}
BENCHMARK(BM_LampMapOneLampEdit)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// `count` vehicles on a grid of streets 40 apart inside the window around (0, 0), heading along
// x or z, some in lines close behind one another.
std::vector<engine::VehicleLightSource> streetTraffic(int count) {
    std::vector<engine::VehicleLightSource> cars;
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> street(-10, 10);
    std::uniform_real_distribution<float> along(-400.0f, 400.0f);
    for (int i = 0; i < count; ++i) {
        engine::VehicleLightSource v;
        const bool alongX = i % 2 == 0;
        const float s = static_cast<float>(street(rng)) * 40.0f, a = along(rng);
        v.frontPoint = alongX ? render::Vec3{a, 0, s} : render::Vec3{s, 0, a};
        v.frontDir = alongX ? render::Vec3{1, 0, 0} : render::Vec3{0, 0, 1};
        v.rearDir = v.frontDir;
        v.rearPoint = {v.frontPoint.x - 4 * v.frontDir.x, 0, v.frontPoint.z - 4 * v.frontDir.z};
        v.halfWidth = 0.9f;
        v.frontHeight = 0.8f;
        v.speed = 8;
        v.slot = i;
        v.hash = static_cast<std::uint32_t>(i) * 2654435761u;
        cars.push_back(v);
    }
    return cars;
}

render::SceneView topDownView() {
    render::SceneView v;
    v.eye = {0, 400, 0};
    v.view.m[2] = 0;
    v.view.m[6] = 1;
    v.view.m[10] = 0;
    return v;
}

void BM_VehicleLightPlanHashed(benchmark::State& state) {
    const std::vector<engine::VehicleLightSource> cars = streetTraffic(static_cast<int>(state.range(0)));
    const engine::BuiltUpState cells;
    const engine::LampMapState lamps;
    const render::SceneView view = topDownView();
    for (auto _ : state) {
        engine::VehicleLightPlan plan = engine::planVehicleLights(cars, cells, lamps, view, 1.0f / 60, 0.9f, 21, 0, nullptr);
        benchmark::DoNotOptimize(plan.shapes.data());
    }
}
BENCHMARK(BM_VehicleLightPlanHashed)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The baseline: every light tests every other light's front and rear points with the same cone.
void BM_VehicleProbeAllPairs(benchmark::State& state) {
    const std::vector<engine::VehicleLightSource> cars = streetTraffic(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int blocked = 0;
        for (const engine::VehicleLightSource& L : cars) {
            const render::Vec3 d = L.frontDir;
            const float sl = std::sqrt(d.x * d.x + d.z * d.z);
            const render::Vec3 side{d.z / sl, 0, -d.x / sl};
            bool hit = false;
            for (const engine::VehicleLightSource& M : cars) {
                if (M.slot == L.slot) continue;
                for (const render::Vec3* Q : {&M.frontPoint, &M.rearPoint}) {
                    const float rx = Q->x - L.frontPoint.x, ry = Q->y - L.frontPoint.y, rz = Q->z - L.frontPoint.z;
                    const float a = rx * d.x + ry * d.y + rz * d.z;
                    const float c = std::fabs(rx * side.x + rz * side.z);
                    if (a > 1 && a < 90 && c < 0.3f * a + 4 && std::fabs(ry) < 8) hit = true;
                }
            }
            blocked += hit ? 1 : 0;
        }
        benchmark::DoNotOptimize(blocked);
    }
}
BENCHMARK(BM_VehicleProbeAllPairs)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();
