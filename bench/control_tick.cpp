// One frame's tick of GUI controls whose text is formatted live (every frame while shown),
// against snprintf formatting the same numbers into texts of the same length (plus the widening
// of its UTF-8 result that the scripts' UTF-16 text needs). Then the worst case of the tick's
// visibility walk: controls nested in one chain, where each control looks at all its ancestors.
#include "core/text.h"
#include "core/vfs.h"
#include "engine/gui/control.h"
#include "engine/registrations.h"
#include "script/binding.h"
#include "script/vm.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using vesk::engine::ControlObj;
using vesk::script::Value;

namespace {

// 40 characters once formatted: "Line 42: speed 1234.568 km/h, 1234567 on".
const std::u16string kPattern = u"Line %i0: speed %f1 km/h, %i2 on";
const Value kArgs[] = {Value::integer(42), Value::number(1234.5678f), Value::integer(1234567)};

struct Gui {
    vesk::Vfs vfs;
    std::unique_ptr<vesk::script::VM> vm = std::make_unique<vesk::script::VM>(vfs);
    vesk::script::Ref<ControlObj> root;

    Gui() {
        vesk::engine::registerGeneratedApi(*vm);
        vesk::engine::registerUiNatives(*vm);
    }
    vesk::script::Ref<ControlObj> make(ControlObj* parent) {
        vesk::script::Ref<vesk::script::Object> o = vm->newObject(vm->findClass("gsControl"), parent);
        vesk::script::Ref<ControlObj> c(static_cast<ControlObj*>(o.get()));
        c->flags |= vesk::script::Object::kVisible;
        c->setText(*vm, kPattern);
        for (int i = 0; i < 3; ++i) vesk::engine::setControlArg(*vm, c.get(), i, kArgs[i]);
        return c;
    }
};

void BM_tickLiveControls(benchmark::State& state) {
    Gui gui;
    gui.root = gui.make(nullptr);
    for (int i = 1; i < 1000; ++i) gui.make(gui.root.get());
    gui.root->tick(*gui.vm, 1.0f / 60);
    if (gui.root->children.back().get() &&
        static_cast<ControlObj*>(gui.root->children.back().get())->displayText.size() != 40)
        state.SkipWithError("the formatted text is not 40 characters long");
    for (auto _ : state) gui.root->tick(*gui.vm, 1.0f / 60);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_tickLiveControls)->Unit(benchmark::kMicrosecond);

void BM_snprintfSameTexts(benchmark::State& state) {
    std::vector<std::u16string> texts(1000);
    for (auto _ : state) {
        for (std::u16string& out : texts) {
            char buf[64];
            const int n = std::snprintf(buf, sizeof buf, "Line %d: speed %#.3f km/h, %d on", kArgs[0].asInt(),
                                        static_cast<double>(kArgs[1].asFloat()), kArgs[2].asInt());
            out = vesk::utf8ToUtf16(std::string_view(buf, static_cast<std::size_t>(n)));
        }
        benchmark::DoNotOptimize(texts.data());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_snprintfSameTexts)->Unit(benchmark::kMicrosecond);

// Every control of a chain of n checks its n ancestors: the tick grows with n squared.
void BM_tickLiveChain(benchmark::State& state) {
    Gui gui;
    gui.root = gui.make(nullptr);
    ControlObj* last = gui.root.get();
    for (int i = 1; i < state.range(0); ++i) last = gui.make(last).get();
    for (auto _ : state) gui.root->tick(*gui.vm, 1.0f / 60);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_tickLiveChain)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
