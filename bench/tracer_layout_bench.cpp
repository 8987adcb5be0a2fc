// One frame of a tracer organizer: every child placed over its target, then three layout passes.
// Two shapes at 50, 100, 200 and 400 tracers: spread along a row with random gaps (each tracer
// meets few neighbours) and the worst case, all tracers over one point (every pair meets in every
// pass: quadratic). The counter frame_share is the frame's part of a 16.7 ms frame.
#include "core/vfs.h"
#include "engine/gui/control.h"
#include "engine/registrations.h"
#include "engine/scene/tracers.h"
#include "script/binding.h"
#include "script/vm.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace {

using vesk::engine::ControlObj;
using vesk::script::Value;
namespace script = vesk::script;

struct TracerBenchWorld {
    vesk::Vfs vfs;
    std::unique_ptr<script::VM> vm;
    TracerBenchWorld() {
        vm = std::make_unique<script::VM>(vfs);
        vesk::engine::registerGeneratedApi(*vm);
        vesk::engine::registerUiNatives(*vm);
    }
};

TracerBenchWorld& tracerBenchWorld() {
    static TracerBenchWorld w;
    return w;
}

// A 1280 x 720 viewport whose camera looks along -z at the origin from 200 away, and an organizer
// with `count` tracers of 60 x 20 whose targets lie on the row z = 0.
struct Scene {
    script::Ref<script::Object> camera, viewport, organizer;
    std::vector<script::Ref<script::Object>> tracers;

    Scene(int count, bool onePoint) {
        script::VM& vm = *tracerBenchWorld().vm;
        camera = vm.newObject(vm.findClass("gsFixedCamera"), nullptr);
        vm.setMember(Value::object(camera.get()), u"offset", Value::vector(0, 0, 200));
        viewport = vm.newObject(vm.findClass("gsViewPort"), nullptr);
        auto* vp = static_cast<ControlObj*>(viewport.get());
        vp->width = 1280;
        vp->height = 720;
        vm.setMember(Value::object(vp), u"camera", Value::object(camera.get()));
        organizer = vm.newObject(vm.findClass("gsTracerOrganizer"), nullptr);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> across(-300, 300);
        for (int i = 0; i < count; ++i) {
            script::Ref<script::Object> t = vm.newObject(vm.findClass("gsTracerCtrl"), organizer.get());
            auto* c = static_cast<ControlObj*>(t.get());
            c->width = 60;
            c->height = 20;
            vm.setMember(Value::object(c), u"targetViewport", Value::object(vp));
            vm.setMember(Value::object(c), u"targetPosition", Value::vector(onePoint ? 0 : across(random), 0, 0));
            tracers.push_back(t);
        }
    }
};

void runTracerFrames(benchmark::State& state, bool onePoint) {
    script::VM& vm = *tracerBenchWorld().vm;
    Scene scene(static_cast<int>(state.range(0)), onePoint);
    auto* organizer = static_cast<ControlObj*>(scene.organizer.get());
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        vesk::engine::TracerViews views;  // one GUI pass
        vesk::engine::organizeTracers(vm, organizer, &views);
        benchmark::DoNotOptimize(organizer->children.back().get());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetComplexityN(state.range(0));
    state.counters["frame_share"] = seconds / static_cast<double>(state.iterations()) / 16.7e-3;
}

void BM_TracerOrganizer_Row(benchmark::State& state) { runTracerFrames(state, false); }
void BM_TracerOrganizer_OnePoint(benchmark::State& state) { runTracerFrames(state, true); }

} // namespace

BENCHMARK(BM_TracerOrganizer_Row)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(BM_TracerOrganizer_OnePoint)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMicrosecond)->Complexity();

BENCHMARK_MAIN();
