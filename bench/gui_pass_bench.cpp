// The GUI pass over thousands of controls against the same quads handed straight to the 2D
// batcher, on the OpenGL device of a hidden window, in one run. Two shapes: a flat row of
// leaf controls (the common case, one batch) and the worst case, one chain of nested controls,
// where every level clips its children (a scissor, so a flush, per level). Each runs at 2500,
// 5000 and 10000 controls to show how the time grows. Needs an X server
// (xvfb-run -a ./bench_gui_pass_bench); the paired runs report the pass / batcher ratio.
#include "bench/hidden_display.h"
#include "core/vfs.h"
#include "engine/display.h"
#include "engine/gui/control.h"
#include "engine/frame/gui_pass.h"
#include "engine/registrations.h"
#include "render/gpu/device.h"
#include "script/binding.h"
#include "script/vm.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using vesk::engine::ControlObj;
using vesk::render::GuiVertex;
namespace script = vesk::script;

constexpr int kSize = 256;  // window pixels

struct World {
    vesk::Vfs vfs;
    std::unique_ptr<script::VM> vm;
    std::unique_ptr<vesk::engine::Display> display;
    std::string error;

    World() {
        display = vesk::bench::openHiddenDisplay(kSize, error);
        if (!display) return;
        vm = std::make_unique<script::VM>(vfs);
        vesk::engine::registerGeneratedApi(*vm);
        vesk::engine::registerUiNatives(*vm);
    }
    ~World() {
        vesk::render::gpu::setDevice(nullptr);
        display.reset();
    }
};

World& world() {
    static World w;
    return w;
}

// A tree of `count` controls with a background each (every fourth also a border): flat, all
// children of one root, or one chain. One-pixel quads keep rasterising out of the timing.
struct Tree {
    script::Ref<ControlObj> root;
    std::vector<script::Ref<ControlObj>> all;
    std::vector<GuiVertex> quads;  // what the pass draws, four vertices per quad, in order

    Tree(int count, bool chain) {
        script::VM& vm = *world().vm;
        auto make = [&](ControlObj* parent, float l, float t, float w, float h) {
            script::Ref<script::Object> o = vm.newObject(vm.findClass("gsControl"), nullptr);
            script::Ref<ControlObj> c(static_cast<ControlObj*>(o.get()));
            if (parent) {
                // Linked by hand: addChild looks at every ancestor, quadratic for a chain.
                c->parent = parent;
                parent->children.push_back(c);
            }
            c->flags |= script::Object::kVisible;
            c->left = l, c->top = t, c->width = w, c->height = h;
            all.push_back(c);
            return c;
        };
        root = make(nullptr, 0, 0, kSize, kSize);
        ControlObj* parent = root.get();
        for (int i = 0; i < count; ++i) {
            const float x = chain ? 0.0f : float(i % kSize), y = chain ? 0.0f : float(i / kSize % kSize);
            script::Ref<ControlObj> c = make(parent, x, y, 1.0f, 1.0f);
            c->backgroundOn = true;
            c->background = c->hotBackground = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
            if (i % 4 == 0) {
                c->borderOn = true;
                c->borderColor = 0xFFFFFFFF;
                c->borderWidth = 1;
                c->borderSides = 1;
            }
            if (chain) parent = c.get();
        }
        // The same quads, precomputed: the peer hands them to the batcher in one go.
        for (size_t i = 1; i < all.size(); ++i) {
            const ControlObj* c = all[i].get();
            const float l = c->desktopLeft(), t = c->desktopTop(), r = l + c->width, b = t + c->height;
            const uint32_t color = vesk::engine::vertexColor(c->background);
            const float inT = c->borderOn ? t + 1 : t;
            quads.insert(quads.end(), {{l, inT, 0, 0, color}, {r, inT, 1, 0, color}, {r, b, 1, 1, color}, {l, b, 0, 1, color}});
            if (c->borderOn) {
                const uint32_t white = vesk::engine::vertexColor(c->borderColor);
                quads.insert(quads.end(), {{l, inT, 0, 0, white}, {l, t, 0, 0, white}, {r, t, 0, 0, white}, {r, inT, 0, 0, white}});
            }
        }
    }
    ~Tree() {
        // Unlinked from the bottom, so that releasing a chain does not recurse.
        for (size_t i = all.size(); i-- > 1;) {
            all[i]->parent = nullptr;
            if (all[i - 1]) all[i - 1]->children.clear();
        }
    }
};

void frameStart(vesk::render::Renderer2D& r) {
    r.beginFrame(kSize, kSize, 0, false);
    r.setProjection(0, 0, kSize, kSize, kSize, kSize);
    r.setScissor(0, 0, kSize, kSize);
}

void frameEnd(vesk::render::Renderer2D& r) {
    r.endFrame();
    // Waits for the GPU: the work of the frame is part of its time.
    std::vector<uint8_t> pixel(4);
    vesk::render::gpu::dev()->readPixels(0, 0, 0, 1, 1, pixel.data());
}

void throughPass(Tree& t) {
    World& w = world();
    vesk::render::Renderer2D& r = w.display->renderer2d;
    frameStart(r);
    vesk::engine::GuiPass pass;
    pass.vm = w.vm.get();
    pass.display = w.display.get();
    pass.scissor[2] = pass.scissor[3] = kSize;
    pass.drawControl(t.root.get(), false);
    frameEnd(r);
}

void straightToBatcher(Tree& t) {
    vesk::render::Renderer2D& r = world().display->renderer2d;
    frameStart(r);
    for (size_t i = 0; i + 3 < t.quads.size(); i += 4) r.draw(0, vesk::render::Prim::Quads, &t.quads[i], 4);
    frameEnd(r);
}

bool ready(benchmark::State& state) {
    if (world().display) return true;
    state.SkipWithError(("no OpenGL display (run under an X server): " + world().error).c_str());
    return false;
}

// Both in turn in every iteration, so that the machine's load falls on both alike; the counters
// give each one's time and their ratio.
void paired(benchmark::State& state, bool chain) {
    if (!ready(state)) return;
    Tree tree(int(state.range(0)), chain);
    throughPass(tree);
    straightToBatcher(tree);
    double passSeconds = 0, batcherSeconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        throughPass(tree);
        const auto t1 = std::chrono::steady_clock::now();
        straightToBatcher(tree);
        const auto t2 = std::chrono::steady_clock::now();
        passSeconds += std::chrono::duration<double>(t1 - t0).count();
        batcherSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    }
    const double n = double(state.iterations());
    state.counters["pass_ms"] = passSeconds * 1000 / n;
    state.counters["batcher_ms"] = batcherSeconds * 1000 / n;
    state.counters["ratio"] = batcherSeconds > 0 ? passSeconds / batcherSeconds : 0;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_GuiPass_Flat_Paired(benchmark::State& state) { paired(state, false); }
void BM_GuiPass_Chain_Paired(benchmark::State& state) { paired(state, true); }
BENCHMARK(BM_GuiPass_Flat_Paired)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_GuiPass_Chain_Paired)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
