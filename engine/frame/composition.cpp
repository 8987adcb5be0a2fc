// The display's frame: the scene and GUI of every top-level viewport control per eye, the FPS
// readout, stereo output, captures, pop-outs, screenshots, HDR and frame generation, present,
// then the benchmark and the slow-frame log.
#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/display.h"
#include "engine/runtime/frame_stats.h"
#include "engine/gui/control.h"
#include "engine/frame/gui_pass.h"
#include "engine/runtime/host.h"
#include "engine/scene/frame_effects.h"
#include "engine/scene/viewport_scene.h"
#include "engine/runtime/window_object.h"
#include "render/gpu/device.h"
#include "render/renderer_3d.h"
#include "script/vm.h"

#include <cmath>
#include <cstring>

namespace vesk::engine {

// External linkage, unlike the helpers below. renderFrame zeroes all eight entries near its start,
// so a value must be read before the next frame begins.
double gPhaseSeconds[8] = {};

namespace {

using Clock = std::chrono::steady_clock;

// The scene and the GUI of one visible top-level control of the video object.
void drawViewport(Display& d, script::VM& vm, ControlObj* viewport, int windowHeight) {
    render::Renderer2D& r = d.renderer2d;
    // The field chooses the unit of the control's rectangle. With it, the numbers are script
    // pixels multiplied by the UI scale; without it, they are fractions of the window height on
    // both axes, so a width of 1.0 in a 1920x1080 window covers 1080 pixels, not 1920.
    const script::Value pixelField = fieldOrVariable(vm, viewport, u"pixelCoordinates");
    const bool pixelCoordinates = !pixelField.isUndefined() && vm.truthy(pixelField);
    const float s = pixelCoordinates ? d.uiScale : float(windowHeight);
    const float x = s * viewport->left, y = s * viewport->top, cw = s * viewport->width, ch = s * viewport->height;
    // Written as negated comparisons so that a NaN size is rejected along with zero and negative
    // ones; it also keeps the division by ch below from dividing by zero.
    if (!(cw > 0) || !(ch > 0)) return;
    // The projection keeps the control's own units: script pixels in pixel mode, otherwise a
    // height of 1 and a width equal to the aspect ratio, about 1.78 for 1920x1080.
    const float projW = pixelCoordinates ? viewport->width : cw / ch;
    const float projH = pixelCoordinates ? viewport->height : 1.0f;
    r.setProjection(x, y, cw, ch, projW, projH);
    renderViewportScene(d, vm, viewport, nullptr);
    // Set again so that the GUI starts from this viewport's projection, whatever the scene pass
    // used on the shared renderer.
    r.setProjection(x, y, cw, ch, projW, projH);
    const int scissor[4] = {int(x), int(y), int(cw), int(ch)};
    r.setScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
    if (host().guiOff) return;
    GuiPass pass;
    pass.vm = &vm;
    pass.display = &d;
    pass.offset[0] = x;
    pass.offset[1] = y;
    // Device pixels per GUI unit, matching the projection: the UI scale in pixel mode, the
    // viewport's pixel height otherwise.
    pass.scale = pixelCoordinates ? d.uiScale : ch;
    std::memcpy(pass.scissor, scissor, sizeof scissor);
    // A copy: drawing may run script code (shader effects) that changes the list.
    const std::vector<script::Ref<script::Object>> children = viewport->children;
    for (const script::Ref<script::Object>& child : children)
        if (auto* c = dynamic_cast<ControlObj*>(child.get())) pass.drawControl(c, false);
}

} // namespace

void Display::renderFrame(script::VM& vm, script::Object* windowObj, script::Object* video) {
    static const bool logTime = envVar("VESK_LOG_TIME") != nullptr;
    static const char* const frameStatsRange = envVar("VESK_FRAME_STATS");
    const Clock::time_point t0 = Clock::now();
    if (frameStatsRange && std::strchr(frameStatsRange, ':')) frameStatistics(*this, frameStatsRange, t0);

    for (double& phase : gPhaseSeconds) phase = 0;
    FrameCost cost;
    cost.logTime = logTime;
    cost.start = t0;
    // These totals are sampled before any work so that the frame's own links and pipelines can be
    // told apart from earlier ones when cost reaches slowFrameLog.
    cost.programsLinked = render::gProgramsLinked;
    cost.linkSeconds = render::gLinkSeconds;
    render::gpu::Device* device = render::gpu::dev();
    cost.pipelinesMade = device->pipelinesMade();
    cost.pipelineMs = device->pipelineMs();

    sceneFrameBegin();
    syncRenderSettings(vm);
    headTrackFrame(vm, vm.frameDt);
    sweepEffects(*this);
    stylePreviewFrame(*this, vm);

    const int w = window->pixelWidth(), h = window->pixelHeight();
    const script::Value backgroundField = fieldOrVariable(vm, windowObj, u"background");
    const uint32_t background = backgroundField.isUndefined() ? 0 : uint32_t(vm.toInt(backgroundField));
    renderer2d.time = effectClock;
    renderer2d.sharpScale = nearestUiFilter && uiScale > 1 ? uiScale : 0.0f;

    const int mode = stereoFrameMode(vm);
    // Mode 0 draws once without an eye; any other mode draws the whole scene and GUI twice, eye -1
    // and then eye 1.
    const int eyes = mode != 0 ? 2 : 1;
    for (int e = 0; e < eyes; ++e) {
        if (mode != 0) stereoSetEye(e == 0 ? -1 : 1);
        renderer2d.beginFrame(w, h, background, e == 0);
        if (video) {
            const std::vector<script::Ref<script::Object>> tops = video->children;
            for (const script::Ref<script::Object>& top : tops) {
                auto* viewport = dynamic_cast<ControlObj*>(top.get());
                if (viewport && (viewport->flags & script::Object::kVisible)) drawViewport(*this, vm, viewport, h);
            }
        }
        if (!host().guiOff) drawFpsReadout(vm);
        renderer2d.endFrame();
        // Each eye has to be kept after its endFrame and before the next beginFrame starts the
        // other eye on the same renderer.
        if (mode != 0) stereoKeepEye(*this, e == 0 ? -1 : 1, w, h);
    }

    // The platform hook takes no text-input rectangle here; the request lasts one frame.
    window->frameHook();
    textInputRect.set = false;

    // Runs on every frame of another mode, not just at the moment of switching away from mode 12.
    if (mode != 12) leiaSrStop(*this, true);
    if (mode != 0) {
        stereoSetEye(0);
        if (mode == 12) {
            // When this presentation fails, the two kept eyes are still composed, using mode 1.
            if (!leiaSrPresent(*this, vm, w, h)) stereoCompose(*this, vm, 1, w, h, 0, false);
        } else {
            stereoCompose(*this, vm, mode, w, h, 0, false);
        }
        renderer2d.resume();
    }

    if (frameCapture) {
        // The request is moved out and cleared before the call, so it fires once, and a callback
        // that sets a new capture keeps it for the next frame.
        const std::function<void(const uint8_t*, int, int)> capture = std::move(frameCapture);
        frameCapture = nullptr;
        const std::vector<uint8_t> pixels = renderer2d.readPixels();
        capture(pixels.data(), renderer2d.targetWidth, renderer2d.targetHeight);
    }

    popoutsRender(*this, vm);

    std::filesystem::path hdrPath;
    if (!screenshotPath.empty()) {
        const std::string shown = screenshotPath.string();
        if (saveScreenshot(screenshotPath)) logWrite(LogLevel::Info, formatString("screenshot: %s", shown.c_str()));
        else logWrite(LogLevel::Error, formatString("screenshot failed: %s", shown.c_str()));
        static const bool hdrDump = envVar("VESK_HDR_DUMP") != nullptr;
        if (hdrDump && device->hdrActive()) {
            // For "shot.png" this gives "shot-pq.png" in the same folder. Only the path is
            // prepared here; the second image is saved after hdrEncode, while the first one shows
            // the frame before it.
            std::filesystem::path stem = screenshotPath.stem();
            stem += "-pq.png";
            hdrPath = screenshotPath.parent_path() / stem;
        }
        screenshotPath.clear();
    }

    hdrEncode(*this, vm, w, h);
    temporalFrameGenSubmit(*this, vm, w, h);
    if (!hdrPath.empty() && saveScreenshot(hdrPath))
        logWrite(LogLevel::Info, formatString("screenshot: %s", hdrPath.string().c_str()));

    // Taken before endFrame, so the milliseconds given to benchFrame leave out whatever time that
    // call spends.
    const Clock::time_point t1 = Clock::now();
    device->endFrame();
    benchFrame(std::chrono::duration<double, std::milli>(t1 - t0).count());
    slowFrameLog(cost);
}

} // namespace vesk::engine
