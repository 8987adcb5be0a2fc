// The particle engine's tick and the collection of its particles into a draw list with its sort,
// at 6,000, 12,000 and the cap of 24,000 particles. No outside peer does this work, so each
// benchmark also times a plain baseline over the same data in the same run: a struct-of-arrays
// loop of the same motion for the tick, std::sort of the same distance keys (then the gather)
// for the collection. Counters: "baseline_ms" per frame and "ratio" (our wall time per frame
// over the baseline's); the time column is ours, per frame. The collection runs with the particles in the engine
// nearest first (the sort reverses everything), farthest first (already in order) and shuffled.
#include "engine/display.h"
#include "engine/particles/collector.h"
#include "engine/particles/particles.h"
#include "render/gpu/device.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/null_device.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using vesk::engine::Particle;
using vesk::engine::ParticleEngineObj;
using vesk::script::Value;

// A scene with its engine and one visible emitter of still, long-lived particles.
struct ParticleBenchScene {
    std::unique_ptr<vesk::test::ScriptedGame> game;
    ParticleEngineObj* engine = nullptr;
    vesk::script::Object* emitter = nullptr;

    ParticleBenchScene() {
        vesk::render::gpu::setDevice(std::make_unique<vesk::test::NullDevice>());
        game = std::make_unique<vesk::test::ScriptedGame>(
            "$scene = new_scene(this);\n$engine = new_particleEngine($scene);\n$scene.particleEngine = $engine;\n"
            "$e = new_particleEmitter($scene);\n$e.visible = true;\n$e.minParticleLife = 1e6; $e.maxParticleLife = 1e6;\n"
            "$e.minParticleSpeed = 0; $e.maxParticleSpeed = 0.5;\n");
        engine = dynamic_cast<ParticleEngineObj*>(game->var(u"engine"));
        emitter = game->var(u"e");
        auto display = std::make_unique<vesk::engine::Display>();
        std::string error;
        display->renderer2d.init(&error);
        display->renderer3d.init(&error);
        vesk::engine::installDisplay(std::move(display));
    }
    ~ParticleBenchScene() {
        vesk::engine::installDisplay(nullptr);
        game.reset();
        vesk::render::gpu::setDevice(nullptr);
    }
    vesk::script::VM& vm() { return game->vm(); }
    // One particle at z = distance in front of the camera at the origin, spread across the view.
    void emitAt(float distance, float side) {
        vm().setMember(Value::object(emitter), u"position", Value::vector(side, 0, distance));
        vm().call(vm().getMember(Value::object(emitter), u"instantEmit"), {});
    }
};

// 0 nearest first, 1 farthest first, 2 shuffled.
std::vector<float> distancesInEngineOrder(int n, int order) {
    std::vector<float> d(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) d[static_cast<std::size_t>(i)] = 10.0f + 0.01f * static_cast<float>(i);
    if (order == 1) std::reverse(d.begin(), d.end());
    if (order == 2) std::shuffle(d.begin(), d.end(), std::mt19937(7));
    return d;
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The same motion as the engine's sub-step, on separate arrays: the cost of the arithmetic alone.
struct SoaParticles {
    std::vector<float> px, py, pz, vx, vy, vz, age;
    void step(float h, float k, float gy) {
        const std::size_t n = px.size();
        for (std::size_t i = 0; i < n; ++i) {
            age[i] += h;
            px[i] += h * vx[i];
            py[i] += h * vy[i];
            pz[i] += h * vz[i];
            vx[i] += h * (-k * vx[i]);
            vy[i] += h * (gy - k * vy[i]);
            vz[i] += h * (-k * vz[i]);
        }
    }
};

void BM_ParticleTick(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    ParticleBenchScene s;
    const std::vector<float> d = distancesInEngineOrder(n, 2);
    for (int i = 0; i < n; ++i) s.emitAt(d[static_cast<std::size_t>(i)], static_cast<float>(i % 7) - 3);
    const float dt = 1.0f / 60;
    const auto ours = std::chrono::steady_clock::now();
    for (auto _ : state) s.engine->tick(s.vm(), dt);
    const double oursMs = msSince(ours) / static_cast<double>(state.iterations());

    SoaParticles soa;
    for (const Particle& p : s.engine->particles) {
        soa.px.push_back(p.position.x), soa.py.push_back(p.position.y), soa.pz.push_back(p.position.z);
        soa.vx.push_back(p.velocity.x), soa.vy.push_back(p.velocity.y), soa.vz.push_back(p.velocity.z);
        soa.age.push_back(p.age);
    }
    const auto start = std::chrono::steady_clock::now();
    for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) {
        soa.step(dt, 0.1f, -9.81f);
        benchmark::DoNotOptimize(soa.py.data());
    }
    const double baseline = msSince(start) / static_cast<double>(state.iterations());
    state.counters["baseline_ms"] = baseline;
    state.counters["ratio"] = oursMs / baseline;  // wall time per frame, ours over the baseline
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_ParticleCollect(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int order = static_cast<int>(state.range(1));
    ParticleBenchScene s;
    const std::vector<float> d = distancesInEngineOrder(n, order);
    for (int i = 0; i < n; ++i) s.emitAt(d[static_cast<std::size_t>(i)], static_cast<float>(i % 7) - 3);
    vesk::engine::Display& display = *vesk::engine::display();
    const vesk::render::Mat4 viewProjection;
    vesk::render::ParticleDrawList list;
    const auto ours = std::chrono::steady_clock::now();
    for (auto _ : state) {
        list.styles.clear();
        list.particles.clear();
        vesk::engine::collectParticles(display, s.vm(), s.game->var(u"scene"), {0, 0, 0}, {0, 0, 1}, viewProjection,
                                       0.5f, list);
        benchmark::DoNotOptimize(list.particles.data());
    }
    const double oursMs = msSince(ours) / static_cast<double>(state.iterations());
    if (static_cast<int>(list.particles.size()) != n) state.SkipWithError("not every particle was collected");

    // The baseline: the same keys sorted farthest first, then the records gathered in that order.
    struct Key {
        float d2;
        std::uint32_t index;
    };
    std::vector<Key> keys(static_cast<std::size_t>(n));
    std::vector<Particle> gathered(static_cast<std::size_t>(n));
    const auto start = std::chrono::steady_clock::now();
    for (benchmark::IterationCount it = 0; it < state.iterations(); ++it) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const auto& p = s.engine->particles[i].position;
            keys[i] = {p.x * p.x + p.y * p.y + p.z * p.z, static_cast<std::uint32_t>(i)};
        }
        std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.d2 > b.d2; });
        for (std::size_t i = 0; i < keys.size(); ++i) gathered[i] = s.engine->particles[keys[i].index];
        benchmark::DoNotOptimize(gathered.data());
    }
    const double baseline = msSince(start) / static_cast<double>(state.iterations());
    state.counters["baseline_ms"] = baseline;
    state.counters["ratio"] = oursMs / baseline;  // wall time per frame, ours over the baseline
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_ParticleTick)->Arg(6000)->Arg(12000)->Arg(24000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParticleCollect)
    ->ArgsProduct({{6000, 12000, 24000}, {0, 1, 2}})
    ->ArgNames({"particles", "order"})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
