// The hit test run on every mouse move: controlAt over a tree of 1,000 controls (10 panels of 9
// groups of 10 buttons), against a flat scan of the same rectangles in desktop coordinates,
// topmost first, as a plain list would do it. Both must find the same control for every point.
#include "core/vfs.h"
#include "engine/gui/control.h"
#include "engine/registrations.h"
#include "script/binding.h"
#include "script/vm.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using vesk::engine::ControlObj;

namespace {

struct Rect {
    float l, t, r, b;
    ControlObj* control;
};

struct Tree {
    vesk::Vfs vfs;
    std::unique_ptr<vesk::script::VM> vm = std::make_unique<vesk::script::VM>(vfs);
    vesk::script::Ref<ControlObj> root;
    std::vector<Rect> flat;  // in drawing order: parents before children, later siblings later
    std::vector<std::pair<float, float>> points;

    Tree() {
        vesk::engine::registerGeneratedApi(*vm);
        vesk::engine::registerUiNatives(*vm);
        root = make(nullptr, 0, 0, 1000, 1000);
        int count = 0;
        for (int p = 0; p < 10; ++p) {
            ControlObj* panel = make(root.get(), float(p % 5) * 200, float(p / 5) * 500, 190, 490).get();
            ++count;
            for (int g = 0; g < 9; ++g) {
                ControlObj* group = make(panel, 5, 5 + float(g) * 54, 180, 50).get();
                ++count;
                for (int b = 0; b < 10; ++b) {
                    make(group, 2 + float(b) * 17.5f, 5, 16, 40);
                    ++count;
                }
            }
        }
        std::uint32_t seed = 12345;
        for (int i = 0; i < 1024; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float x = float(seed >> 8 & 1023) * (1000.0f / 1024);
            seed = seed * 1664525u + 1013904223u;
            const float y = float(seed >> 8 & 1023) * (1000.0f / 1024);
            points.emplace_back(x, y);
        }
    }
    vesk::script::Ref<ControlObj> make(ControlObj* parent, float l, float t, float w, float h) {
        vesk::script::Ref<vesk::script::Object> o = vm->newObject(vm->findClass("gsControl"), parent);
        vesk::script::Ref<ControlObj> c(static_cast<ControlObj*>(o.get()));
        c->flags |= vesk::script::Object::kVisible | vesk::script::Object::kEnabled;
        c->left = l, c->top = t, c->width = w, c->height = h;
        const float dl = c->desktopLeft(), dt = c->desktopTop();
        flat.push_back({dl, dt, dl + w, dt + h, c.get()});
        return c;
    }
    // The deepest, topmost rectangle holding the point: the last one in drawing order.
    ControlObj* scan(float x, float y) const {
        for (std::size_t i = flat.size(); i-- > 0;) {
            const Rect& r = flat[i];
            if (x >= r.l && x <= r.r && y >= r.t && y <= r.b) return r.control;
        }
        return nullptr;
    }
};

Tree& tree() {
    static Tree t;
    return t;
}

void BM_controlAtTree(benchmark::State& state) {
    Tree& t = tree();
    for (const auto& [x, y] : t.points)
        if (t.root->controlAt(x, y) != t.scan(x, y)) state.SkipWithError("the hit test and the scan disagree");
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& [x, y] = t.points[i++ & 1023];
        benchmark::DoNotOptimize(t.root->controlAt(x, y));
    }
    state.counters["controls"] = double(t.flat.size());
}
BENCHMARK(BM_controlAtTree);

void BM_flatScanPeer(benchmark::State& state) {
    Tree& t = tree();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& [x, y] = t.points[i++ & 1023];
        benchmark::DoNotOptimize(t.scan(x, y));
    }
}
BENCHMARK(BM_flatScanPeer);

} // namespace

BENCHMARK_MAIN();
