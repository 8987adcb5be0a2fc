// One viewport scene pass over a scene of N model objects (one draw item each) on a device that
// does nothing, drawn offscreen through a fixed camera. The counters are the CPU seconds per pass
// of the pass's phase timers: "scene" (the walk over the scene's objects), "grid", "vehicles",
// "particles", "night" (inert until their subsystems land) and "programs" (the batch that makes
// sure every material has its program); the time column is the whole pass, renderer included.
// N doubles from 5,000 to 20,000 to show how each phase grows; the shadow case adds the caster
// pass of a shadow effect. No outside peer exists for this work.
#include "engine/display.h"
#include "engine/gui/control.h"
#include "engine/scene/viewport_scene.h"
#include "render/gpu/device.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/model_file_builder.h"
#include "tests/support/null_device.h"
#include "tests/support/shader_family.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using vesk::script::Object;
using vesk::script::Ref;
using vesk::script::Value;

struct PassScene {
    std::unique_ptr<vesk::test::ScriptedGame> game;
    std::vector<Ref<Object>> kept;
    vesk::engine::ControlObj* viewport = nullptr;
    vesk::render::RenderTarget target;
    vesk::engine::ViewOverride view;

    vesk::script::VM& vm() { return game->vm(); }
    Ref<Object> make(const char* cls, Object* parent) {
        Ref<Object> o = vm().newObject(vm().findClass(cls), parent);
        o->flags |= Object::kVisible;
        kept.push_back(o);
        return o;
    }
    Value call(Object* o, const char16_t* method, std::vector<Value> args = {}) {
        return vm().call(vm().getMember(Value::object(o), method), args);
    }
};

std::vector<std::pair<std::string, std::string>> sceneFiles() {
    std::vector<std::pair<std::string, std::string>> files;
    vesk::test::MaterialRecord paint;
    paint.name = "paint";
    const auto model = vesk::test::quadsObjectFile({paint});
    files.emplace_back("models/box.object", std::string(model.begin(), model.end()));
    for (const auto& [path, text] : vesk::test::shaderFamily())
        if (path.starts_with("shaders/")) files.emplace_back(path, text);
    return files;
}

// A scene of `objects` models on a grid of 2-unit steps, a sun, and a viewport seeing it all.
std::unique_ptr<PassScene> makeScene(int objects, bool shadow) {
    auto device = std::make_unique<vesk::test::NullDevice>();
    vesk::render::gpu::setDevice(std::move(device));
    auto s = std::make_unique<PassScene>();
    s->game = std::make_unique<vesk::test::ScriptedGame>("", sceneFiles());
    auto display = std::make_unique<vesk::engine::Display>();
    std::string error;
    display->renderer2d.init(&error);
    display->renderer3d.init(&error);
    display->renderer3d.makeTarget(s->target, 640, 360, vesk::render::TargetFormat::Rgba8, true, true);
    vesk::engine::installDisplay(std::move(display));

    Ref<Object> video = s->make("gsVideo_OGL", nullptr);
    s->viewport = dynamic_cast<vesk::engine::ControlObj*>(s->make("gsViewPort", video.get()).get());
    Ref<Object> scene = s->make("gsScene", nullptr);
    Ref<Object> camera = s->make("gs3DCamera", nullptr);
    s->vm().setMember(Value::object(s->viewport), u"scene", Value::object(scene.get()));
    s->vm().setMember(Value::object(s->viewport), u"camera", Value::object(camera.get()));
    Ref<Object> sun = s->make("gsSun", scene.get());
    sun->var(u"<mesh>") = Value::boolean(true);
    const int side = 1;
    for (int i = 0; i < objects; ++i) {
        Ref<Object> o = s->make("gsObject", scene.get());
        s->call(o.get(), u"loadFromFile", {Value::string(u"models/box.object")});
        const int row = i / 200, column = i % 200;
        s->vm().setMember(Value::object(o.get()), u"position",
                          Value::vector(float(2 * side * column - 200), 0, float(2 * side * row - 100)));
    }
    if (shadow) {
        const Value made = s->call(video.get(), u"new_shadowEffect", {Value::integer(1024), Value::integer(1024)});
        Object* effect = made.objectPtr();
        s->kept.emplace_back(effect);
        s->vm().setMember(Value::object(effect), u"viewport", Value::object(s->viewport));
        effect->var(u"light") = s->vm().getMember(Value::object(sun.get()), u"light");
        s->call(s->viewport, u"addEffect", {Value::object(effect)});
    }
    s->view.eye = {0, 150, 150};
    s->view.target = {0, 0, 0};
    s->view.fov = 60;
    s->view.distance = 212;
    s->view.renderTarget = &s->target;
    s->view.width = 640;
    s->view.height = 360;
    return s;
}

void tearDown(std::unique_ptr<PassScene>& s) {
    vesk::engine::display()->renderer3d.destroyTarget(s->target);
    s->kept.clear();
    vesk::engine::installDisplay(nullptr);
    s.reset();
    vesk::render::gpu::setDevice(nullptr);
}

void viewportPass(benchmark::State& state, bool shadow) {
    std::unique_ptr<PassScene> s = makeScene(static_cast<int>(state.range(0)), shadow);
    vesk::engine::Display& display = *vesk::engine::display();
    // The first pass uploads meshes, builds materials and programs: not timed.
    vesk::engine::renderViewportScene(display, s->vm(), s->viewport, &s->view);
    static const char* const kNames[] = {"", "scene", "grid", "vehicles", "particles", "night", "programs"};
    double phases[7] = {};
    for (auto _ : state) {
        for (double& p : vesk::engine::gPhaseSeconds) p = 0;
        vesk::engine::renderViewportScene(display, s->vm(), s->viewport, &s->view);
        for (int i = 1; i < 7; ++i) phases[i] += vesk::engine::gPhaseSeconds[i];
    }
    for (int i = 1; i < 7; ++i)
        state.counters[kNames[i]] = benchmark::Counter(phases[i], benchmark::Counter::kAvgIterations);
    state.counters["caster"] = vesk::engine::lastViewportPass().casterPass ? 1 : 0;
    state.SetItemsProcessed(state.iterations() * state.range(0));
    tearDown(s);
}

void BM_ViewportPass(benchmark::State& state) { viewportPass(state, false); }
void BM_ViewportPassShadow(benchmark::State& state) { viewportPass(state, true); }

BENCHMARK(BM_ViewportPass)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewportPassShadow)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
