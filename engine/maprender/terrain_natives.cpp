// "veskPrewarmGrid": builds the terrain cache of MAIN's grid and draws one view ahead of time
// during the loading screen, so that meshes, programs and pipelines exist before the first frame.
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/display.h"
#include "engine/gui/control.h"
#include "engine/map/grid_object.h"
#include "engine/maprender/render_cache.h"
#include "engine/registrations.h"
#include "engine/scene/viewport_scene.h"
#include "render/gpu/device.h"
#include "render/renderer_3d.h"
#include "render/shader_hook.h"
#include "script/binding.h"
#include "script/script_error.h"
#include "script/vm.h"

#include <chrono>
#include <optional>

namespace vesk::engine {

// When set, it stands in for renderViewportScene in both draws made ahead.
std::function<void(Display&, script::VM&, script::Object* viewport)> prewarmDrawOverride;

namespace {

using script::Value;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Raises gWaitForPipelines for its lifetime, so that the per-frame build budgets are off while
// the view is drawn ahead and on again whatever ends the draw.
struct WaitForPipelines {
    WaitForPipelines() { ++render::gWaitForPipelines; }
    ~WaitForPipelines() { --render::gWaitForPipelines; }
    // A copy would lower the counter a second time without having raised it.
    WaitForPipelines(const WaitForPipelines&) = delete;
    WaitForPipelines& operator=(const WaitForPipelines&) = delete;
};

void drawView(Display& display, script::VM& vm, ControlObj* viewport) {
    if (prewarmDrawOverride) prewarmDrawOverride(display, vm, viewport);
    else renderViewportScene(display, vm, viewport, nullptr);
}

// Draws the first view with MAIN's scene and camera in the viewport (twice with post hooks, so
// that their programs are built too). Script errors end the draws quietly.
void drawAhead(Display& display, script::VM& vm, script::Object* main) {
    // A missing variable, or a viewport that is no control, ends the function before anything is
    // changed.
    const Value* viewportVar = main->findVar(u"viewport");
    const Value* sceneVar = main->findVar(u"scene");
    const Value* cameraVar = main->findVar(u"camera");
    if (!viewportVar || !sceneVar || !cameraVar) return;
    const Value viewportValue = vm.resolve(*viewportVar);
    auto* viewport = viewportValue.is(script::Tag::Object) ? dynamic_cast<ControlObj*>(viewportValue.objectPtr()) : nullptr;
    if (!viewport) return;
    // Keeps the viewport alive through the draws, whatever script does with MAIN's variable
    // meanwhile.
    const script::Ref<script::Object> hold(viewport);
    const WaitForPipelines wait;
    try {
        const Value control = Value::object(viewport);
        // The old scene and camera are read before the swap so that they can be set back after the
        // draws.
        const Value oldScene = vm.getMember(control, u"scene");
        const Value oldCamera = vm.getMember(control, u"camera");
        vm.setMember(control, u"scene", *sceneVar);
        vm.setMember(control, u"camera", *cameraVar);
        drawView(display, vm, viewport);
        const Value scene = vm.resolve(*sceneVar);
        // The second draw is made only when post hooks are registered and the scene does not have
        // them switched on already; if it does, the first draw ran with them.
        if (scene.is(script::Tag::Object) && scene.objectPtr() && render::postHooksRegistered()) {
            script::Object* sceneObj = scene.objectPtr();
            const Value* hooks = sceneObj->findVar(u"veskPostHooks");
            // A copy, because the assignment below overwrites the variable the pointer refers to.
            // No value means the variable did not exist, and then it is removed after the draw
            // instead of being set back.
            const std::optional<Value> old = hooks ? std::optional<Value>(*hooks) : std::nullopt;
            // Only an Int or Float above 0 counts as on; 0, a negative number or another type
            // leads to the second draw.
            const bool on = old && (old->is(script::Tag::Int) || old->is(script::Tag::Float)) && vm.toFloat(*old) > 0.0f;
            if (!on) {
                sceneObj->var(u"veskPostHooks") = Value::number(1.0f);
                drawView(display, vm, viewport);
                if (old) sceneObj->var(u"veskPostHooks") = *old;
                else sceneObj->removeVar(u"veskPostHooks");
            }
        }
        vm.setMember(control, u"scene", oldScene);
        vm.setMember(control, u"camera", oldCamera);
    } catch (const script::ScriptError&) {
        // The draw ends here; the caller still logs and saves the pipeline cache.
    }
}

// Works in a fixed order: find MAIN and its grid, build the cache, draw, then log and save. A
// missing object on the way ends it quietly, and script gets an empty value in every case.
Value prewarmGrid(script::VM& vm, script::Object*, int, const Value*) {
    Display* display = engine::display();
    const Value* mainVar = vm.findGlobal(u"MAIN");
    if (!mainVar) return Value();
    const Value main = vm.resolve(*mainVar);
    if (!main.is(script::Tag::Object) || !main.objectPtr()) return Value();
    script::Object* mainObj = main.objectPtr();
    const script::Ref<script::Object> holdMain(mainObj);
    const Value* gridVar = mainObj->findVar(u"grid");
    if (!gridVar) return Value();
    const Value gridValue = vm.resolve(*gridVar);
    GridObj* grid = gridValue.is(script::Tag::Object) ? asGrid(gridValue.objectPtr()) : nullptr;
    if (!grid || !display || !grid->data) return Value();
    const script::Ref<script::Object> holdGrid(grid);

    const Clock::time_point t0 = Clock::now();
    ensureGridCache(*display, vm, grid);
    const Clock::time_point t1 = Clock::now();
    // The counters are read after the cache is built, so the differences logged below cover the
    // drawing alone.
    const int programs = render::gProgramsLinked;
    const double linkSeconds = render::gLinkSeconds;
    render::gpu::Device* device = render::gpu::hasDevice() ? render::gpu::dev() : nullptr;
    const int pipelines = device ? device->pipelinesMade() : 0;

    drawAhead(*display, vm, mainObj);

    const Clock::time_point t2 = Clock::now();
    // Asked for again instead of reusing the pointer from before the draw. Without a device back
    // then the starting count is 0, so all pipelines of a new one are counted.
    device = render::gpu::hasDevice() ? render::gpu::dev() : nullptr;
    logWrite(LogLevel::Info,
             formatString("grid cache prepared on the loading screen in %.0f ms, first view drawn ahead in %.0f ms "
                          "(%d shader programs, %.0f ms linking them, %d pipelines)",
                          millisecondsSince(t0, t1), millisecondsSince(t1, t2), render::gProgramsLinked - programs,
                          (render::gLinkSeconds - linkSeconds) * 1000.0, device ? device->pipelinesMade() - pipelines : 0));
    // Saved last, so that the pipelines made by the draws are included.
    if (device) device->savePipelineCache();
    return Value();
}

} // namespace

void registerTerrainNatives(script::VM& vm) { implementGlobal(vm, u"veskPrewarmGrid", prewarmGrid); }

} // namespace vesk::engine
