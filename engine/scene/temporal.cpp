// Temporal anti-aliasing, upscaling (the device's FSR or the engine's own passes), frame
// generation's hudless copy, and ray-traced ambient occlusion over a low-resolution scene.
#include "engine/scene/bloom.h"

#include "core/env_var.h"
#include "core/log.h"
#include "engine/display.h"
#include "engine/scene/frame_effects.h"
#include "engine/scene/frame_style.h"
#include "engine/scene/style_state.h"
#include "engine/runtime/settings.h"
#include "render/gpu/device.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace vesk::engine {

using render::Mat4;
using render::RenderTarget;

namespace {

using Clock = std::chrono::steady_clock;

// Draws the scene at a reduced or jittered resolution and brings it to the output size.
// temporalBegin picks the passes, makes the scene target and shifts the projection; the caller
// draws into that target, and temporalFinish adds the occlusion, then takes FSR, the engine's TAA
// or a plain scaling, whichever applies first. The matrices, the jitter and the history in this
// state link the two calls and one frame to the next, so they must run as a pair. temporalHudless
// and temporalFrameGenSubmit follow when frame generation is on.
struct TemporalState {
    RenderTarget scene;  // low resolution: half-float, sampled depth
    RenderTarget ao, aoBlur, motion, fsrOutput, history[2], hudless;
    // Names the history target that the next TAA pass reads; the other one is written, and then
    // the two change roles.
    int historyIndex = 0;
    unsigned taa = 0, upscale = 0, copy = 0, aoProgram = 0, aoBlurProgram = 0, motionProgram = 0;
    // False makes the next pass ignore earlier frames. It is cleared whenever the stored picture
    // no longer fits, as after a change of size or upscaler.
    bool historyValid = false;
    // The frame counter is kept unsigned; read as a signed 32-bit value where its sign matters.
    std::uint32_t counter = 0;
    // current and previous are free of jitter and serve the reprojection; jittered is the matrix
    // the scene was really drawn with.
    Mat4 current, previous, jittered;
    float jitter[2] = {0, 0};  // texture units
    float fsrJitter[2] = {0, 0};  // pixels
    float nearDistance = 0.1f, farDistance = 1000.0f, fovY = 1.0f;
    int outputWidth = 0, outputHeight = 0;
    bool haveLastFinish = false;
    Clock::time_point lastFinish;
    // Each flag is set after a failure, so that a program or target that cannot be made is not
    // tried again in every frame.
    bool temporalOff = false, aoOff = false, fsrOff = false;
    bool fsrBefore = false;
    bool frameGen = false;
    bool hudlessReady = false;
    render::TargetFormat hudlessFormat = render::TargetFormat::Rgba8;
};

TemporalState& temporal() {
    static TemporalState s;
    return s;
}

// The environment variable wins over the setting when it is present, even to switch off. A setting
// must be above 0, while a variable counts as on for any number but 0.
bool switchOn(script::VM& vm, const char16_t* setting, const char* env) {
    bool on = settingNumber(vm, setting, 0.0f) > 0;
    if (const char* v = envVar(env)) on = std::atoi(v) != 0;
    return on;
}

// Mirrors the digits of i behind the point, which spreads successive values evenly over 0 to 1.
// For i = 6 in base 2, the digits 110 become 0.011, which is 0.375.
float radicalInverse(unsigned i, unsigned base) {
    float result = 0, digit = 1.0f / float(base);
    while (i > 0) {
        result += float(i % base) * digit;
        i /= base;
        digit /= float(base);
    }
    return result;
}

// Keeps a target of the right size and remakes it otherwise. The format is not compared, so a
// given target must be asked for with the same format each time; the hudless copy, whose format
// varies, does its own check.
bool ensureTarget(Display& display, RenderTarget& t, int width, int height, render::TargetFormat format) {
    if (t.framebuffer && t.width == width && t.height == height) return true;
    display.renderer3d.destroyTarget(t);
    if (display.renderer3d.makeTarget(t, width, height, format, false, true)) return true;
    display.renderer3d.destroyTarget(t);
    return false;
}

constexpr float kCorners[4][4] = {{0, 1, 0, 0}, {1, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}};

// Leads from a clip position of this frame to the one in the last frame: back to the world through
// the inverse of current, then forward through previous.
Mat4 reprojection(const TemporalState& s) {
    Mat4 inverse, result;
    render::inverseGeneral(inverse, s.current);
    render::matMul(result, s.previous, inverse);
    return result;
}

} // namespace

// Gives an offset of at most half a pixel in clip units, where a whole pixel is 2 / width. The
// pattern repeats after eight frames; a counter that is negative as a signed number gives one
// fixed offset.
void temporalJitter(std::uint32_t counter, int width, int height, float& x, float& y) {
    const auto signedCounter = static_cast<std::int32_t>(counter);
    if (signedCounter < 0) {
        x = -1.0f / float(width);
        y = -1.0f / float(height);
        return;
    }
    // Index 0 would give 0 in both bases, so counting starts at 1. Counter 3 uses index 4, which
    // is 0.125 in base 2 and 0.444 in base 3, so x is -0.75 / width and y about -0.11 / height.
    const unsigned i = static_cast<unsigned>(signedCounter % 8) + 1;
    x = (radicalInverse(i, 2) - 0.5f) * 2.0f / float(width);
    y = (radicalInverse(i, 3) - 0.5f) * 2.0f / float(height);
}

// Decides what this frame does and returns an inactive pass when nothing is needed or possible;
// the scene is then to be drawn as usual. With an active pass, view.proj may come back jittered,
// and the scene must be drawn with that changed matrix.
TemporalPass temporalBegin(Display& display, script::VM& vm, int width, int height, render::SceneView& view,
                           bool bloom) {
    TemporalState& s = temporal();
    render::gpu::Device* device = render::gpu::dev();
    if (s.temporalOff || !device) return {};
    bool taa = switchOn(vm, u"veskTaa", "VESK_TAA");
    float scale = settingNumber(vm, u"veskRenderScale", 100.0f);
    if (const char* v = envVar("VESK_RENDER_SCALE")) scale = std::strtof(v, nullptr);
    // The scale is held between 50 and 100 percent: 75 turns a width of 1920 into 1440, and 20
    // counts as 50.
    const float factor = scale < 50 ? 0.5f : std::min(scale, 100.0f) / 100.0f;

    bool ao = false;
    if (device->rayQueries() && !s.aoOff) {
        ao = switchOn(vm, u"veskRtAo", "VESK_RT_AO");
        if (ao && !s.aoProgram) {
            s.aoProgram = loadPostProgram(display, vm, "ao.fragment", true);
            s.aoBlurProgram = loadPostProgram(display, vm, "aoblur.fragment");
            // The occlusion needs both programs, so one failure clears both numbers and only this
            // effect is given up.
            if (!s.aoProgram || !s.aoBlurProgram) {
                logWrite(LogLevel::Error, "temporal: the ambient occlusion programs do not build, it stays off");
                s.aoProgram = s.aoBlurProgram = 0;
                s.aoOff = true;
                ao = false;
            }
        }
    }

    int upscaler = static_cast<int>(settingNumber(vm, u"veskUpscaler", 0.0f));
    if (const char* v = envVar("VESK_UPSCALER")) upscaler = std::atoi(v);
    bool fsr = false;
    if (upscaler == 1 && device->fsrAvailable() && !s.fsrOff) {
        if (!s.motionProgram) s.motionProgram = loadPostProgram(display, vm, "motion.fragment");
        if (s.motionProgram) {
            fsr = true;
            // FSR gathers earlier frames itself, so the engine's TAA would do the same work twice.
            taa = false;
        } else {
            logWrite(LogLevel::Error, "temporal: the motion-vector program does not build, FSR stays off");
            s.fsrOff = true;
        }
    }

    const bool wanted = switchOn(vm, u"veskFrameGen", "VESK_FRAMEGEN");
    // Frame generation runs only together with FSR. The device is told in every frame that gets
    // this far, so switching the setting off takes effect at once.
    s.frameGen = fsr && wanted && device->frameGenActive();
    device->setFrameGen(s.frameGen);
    // The two paths keep their own past frames, so a switch in either direction starts afresh.
    if (fsr != s.fsrBefore) s.historyValid = false;
    s.fsrBefore = fsr;

    if (!ao && !taa && !fsr && factor > 0.999f) {
        // Frames drawn without these passes leave a gap, and blending with a picture from before
        // it would show old content.
        s.historyValid = false;
        return {};
    }
    // The three programs are set or cleared together, so checking one is enough.
    if (!s.taa) {
        s.taa = loadPostProgram(display, vm, "taa.fragment");
        s.upscale = loadPostProgram(display, vm, "upscale.fragment");
        s.copy = loadPostProgram(display, vm, "copy.fragment");
        if (!s.taa || !s.upscale || !s.copy) {
            logWrite(LogLevel::Error, "temporal: the TAA / upscaling programs do not build, both stay off");
            s.taa = s.upscale = s.copy = 0;
            s.temporalOff = true;
            return {};
        }
    }

    const int renderWidth = std::max(1, static_cast<int>(std::lround(float(width) * factor)));
    const int renderHeight = std::max(1, static_cast<int>(std::lround(float(height) * factor)));
    int samples = bloom || display.antialiasing < 1 ? 0 : display.antialiasing;
    RenderTarget& t = s.scene;
    if (!t.framebuffer || t.width != renderWidth || t.height != renderHeight || t.samples != samples) {
        // The first round tries the wanted sample count and a second one tries none. Only when the
        // target fails without multisampling is everything here turned off.
        for (;;) {
            display.renderer3d.destroyTarget(t);
            if (display.renderer3d.makeSceneTarget(t, renderWidth, renderHeight, samples, true,
                                                   render::TargetFormat::Rgba16F, false))
                break;
            display.renderer3d.destroyTarget(t);
            if (samples == 0) {
                s.temporalOff = true;
                return {};
            }
            samples = 0;
        }
    }
    // The gathered picture has the output's size, so a new window size makes it useless even if
    // the render size stays the same.
    if ((fsr || taa) && (width != s.outputWidth || height != s.outputHeight)) s.historyValid = false;
    s.outputWidth = width;
    s.outputHeight = height;

    TemporalPass pass;
    pass.active = true;
    pass.taa = taa;
    pass.ao = ao;
    pass.fsr = fsr;
    pass.renderWidth = renderWidth;
    pass.renderHeight = renderHeight;
    pass.target = &t;
    // Taken before the jitter goes into view.proj; otherwise the jitter would look like movement
    // of the camera in the reprojection.
    render::matMul(s.current, view.proj, view.view);
    s.jitter[0] = s.jitter[1] = 0;

    float ox = 0, oy = 0;
    if (fsr) {
        const float m22 = view.proj.at(2, 2), m32 = view.proj.at(2, 3), m11 = view.proj.at(1, 1);
        if (std::fabs(m22 - 1.0f) > 0.000001f && std::fabs(m22 + 1.0f) > 0.000001f && m11 > 0) {
            // Solves the projection's depth terms for the two planes: for near 1 and far 3, m22 is
            // -2 and m32 is -3, which gives -3 / -3 = 1 and -3 / -1 = 3. A matrix that would
            // divide by zero leaves the last values in place.
            s.nearDistance = m32 / (m22 - 1.0f);
            s.farDistance = m32 / (m22 + 1.0f);
            s.fovY = 2.0f * std::atan(1.0f / m11);
        }
        float jx = 0, jy = 0;
        device->fsrJitter(s.counter, unsigned(renderWidth), unsigned(width), &jx, &jy);
        ++s.counter;
        s.fsrJitter[0] = jx;
        s.fsrJitter[1] = jy;
        // Turns pixels into clip units, which span 2 across the picture: a quarter pixel at a
        // width of 1000 is 0.0005.
        ox = 2.0f * jx / float(renderWidth);
        oy = 2.0f * jy / float(renderHeight);
    } else if (taa) {
        temporalJitter(s.counter, renderWidth, renderHeight, ox, oy);
        ++s.counter;
    } else {
        s.historyValid = false;
        // The counter advances without jitter too, because the occlusion pass takes its frame
        // number from it.
        ++s.counter;
    }
    // Changing the column that multiplies z moves the picture evenly at every depth: where w is
    // -z, subtracting ox shifts the result by +ox after the divide.
    view.proj.at(0, 2) -= ox;
    view.proj.at(1, 2) -= oy;
    // Texture coordinates span 1 where clip units span 2, hence the half.
    s.jitter[0] = ox * 0.5f;
    s.jitter[1] = oy * 0.5f;
    render::matMul(s.jittered, view.proj, view.view);
    return pass;
}

// Carries the drawn scene to its destination. The order matters: the occlusion changes the scene's
// colour before an upscaler reads it, and each later way runs only if those before it did not
// deliver a picture.
void temporalFinish(Display& display, script::VM& vm, const TemporalPass& pass, int x, int y, int width, int height,
                    int framebufferWidth, int framebufferHeight, RenderTarget* out) {
    if (!pass.active || !pass.target) return;
    TemporalState& s = temporal();
    render::gpu::Device* device = render::gpu::dev();
    auto& r3 = display.renderer3d;
    RenderTarget& scene = *pass.target;
    // The passes below sample the scene's colour and depth textures, so the resolve has to come
    // first.
    r3.resolve(scene);
    const int rw = pass.renderWidth, rh = pass.renderHeight;
    const float texel[4] = {1.0f / float(rw), 1.0f / float(rh), s.jitter[0], s.jitter[1]};

    if (pass.ao) {
        if (ensureTarget(display, s.ao, rw, rh, render::TargetFormat::Rgba8) &&
            ensureTarget(display, s.aoBlur, rw, rh, render::TargetFormat::Rgba8)) {
            Mat4 inverse;
            // The depth was drawn with the jittered matrix, so only its inverse leads back to the
            // right positions.
            render::inverseGeneral(inverse, s.jittered);
            const auto signedCounter = static_cast<std::int32_t>(s.counter);
            const float custom0[4] = {1.0f / float(rw), 1.0f / float(rh), float(signedCounter % 64), 2.5f};
            const float custom1[4] = {0.85f, 0, 0, 0};
            bindPass(s.ao, rw, rh);
            unsigned depth = scene.depthTexture;
            r3.drawQuad(s.aoProgram, &depth, 1, custom0, kCorners, nullptr, custom1, inverse.m, false, nullptr);
            bindPass(s.aoBlur, rw, rh);
            const unsigned blurInputs[2] = {s.ao.color, scene.depthTexture};
            r3.drawQuad(s.aoBlurProgram, blurInputs, 2, custom0, kCorners, nullptr, nullptr, inverse.m, false,
                        nullptr);
            // Read once for the whole process, so a later change of the variable has no effect
            // here. The value 2 shows the occlusion without the scene's colours.
            static const bool aoAlone = [] {
                const char* v = envVar("VESK_RT_AO");
                return v && std::atoi(v) == 2;
            }();
            bindPass(scene, rw, rh);
            const unsigned blurred = s.aoBlur.color;
            r3.drawQuad(s.copy, &blurred, 1, nullptr, kCorners, nullptr, nullptr, nullptr, !aoAlone, nullptr);
        }
    }

    const Clock::time_point now = Clock::now();
    // A usual frame time stands in until there is an earlier finish to measure from.
    float frameMs = 16.7f;
    if (s.haveLastFinish) frameMs = std::chrono::duration<float, std::milli>(now - s.lastFinish).count();
    s.haveLastFinish = true;
    s.lastFinish = now;

    // The destination: `out` at its origin, or the window's rectangle.
    auto bindDestination = [&] {
        if (out) {
            device->bindFramebuffer(out->framebuffer);
            device->setScissorTest(false);
            device->viewport(0, 0, width, height);
        } else {
            // The caller counts y from the top, the device from the bottom: with a framebuffer
            // height of 1080, y = 100 and a height of 600, bottom is 380. The scissor keeps the
            // quad inside the window's rectangle.
            const int bottom = framebufferHeight - y - height;
            device->bindFramebuffer(0);
            device->viewport(x, bottom, width, height);
            device->scissor(x, bottom, width, height);
            device->setScissorTest(true);
        }
    };
    // Must be computed before either path below overwrites previous with current.
    const Mat4 reproject = reprojection(s);
    bool done = false;

    if (pass.fsr) {
        if (ensureTarget(display, s.motion, rw, rh, render::TargetFormat::Rgba16F) &&
            ensureTarget(display, s.fsrOutput, width, height, render::TargetFormat::Rgba16F)) {
            bindPass(s.motion, rw, rh);
            const float valid[4] = {s.historyValid ? 1.0f : 0.0f, 0, 0, 0};
            unsigned depth = scene.depthTexture;
            r3.drawQuad(s.motionProgram, &depth, 1, texel, kCorners, nullptr, valid, reproject.m, false, nullptr);
            render::gpu::Device::FsrRequest request;
            request.color = scene.color;
            request.depth = scene.depthTexture;
            request.motion = s.motion.color;
            request.output = s.fsrOutput.color;
            request.renderWidth = unsigned(rw);
            request.renderHeight = unsigned(rh);
            request.displayWidth = unsigned(width);
            request.displayHeight = unsigned(height);
            request.jitterX = s.fsrJitter[0];
            request.jitterY = s.fsrJitter[1];
            request.cameraNear = s.nearDistance;
            request.cameraFar = s.farDistance;
            request.fovY = s.fovY;
            // The limits keep a stall, such as a loading pause, from reaching the upscaler as one
            // very long frame.
            request.frameTimeMs = frameMs < 1.0f ? 1.0f : std::min(frameMs, 100.0f);
            request.sharpness = rw < width ? 0.4f : 0.2f;
            request.reset = !s.historyValid;
            if (device->fsrUpscale(request)) {
                // The matrix and the flag change only after success, so that previous always
                // belongs to the picture held as history.
                s.previous = s.current;
                s.historyValid = true;
                bindDestination();
                const unsigned upscaled = s.fsrOutput.color;
                r3.drawQuad(s.copy, &upscaled, 1, nullptr, kCorners, nullptr, nullptr, nullptr, false, nullptr);
                done = true;
            } else {
                logWrite(LogLevel::Error, "temporal: FSR failed, back to the port's upscaler");
                // pass.taa is false alongside FSR, so this frame falls through to the plain
                // scaling at the end; from the next one on, temporalBegin may choose TAA.
                s.fsrOff = true;
                s.historyValid = false;
            }
        } else {
            // Without both targets FSR is skipped for this frame only, and temporalBegin may ask
            // for it again.
            r3.destroyTarget(s.motion);
            r3.destroyTarget(s.fsrOutput);
        }
    }

    if (!done && pass.taa) {
        // A pass cannot read the texture it draws into, hence two history targets in turn.
        RenderTarget& read = s.history[s.historyIndex];
        RenderTarget& written = s.history[s.historyIndex ^ 1];
        if (!ensureTarget(display, read, width, height, render::TargetFormat::Rgba16F) ||
            !ensureTarget(display, written, width, height, render::TargetFormat::Rgba16F)) {
            s.temporalOff = true;
            return;
        }
        bindPass(written, width, height);
        const unsigned inputs[3] = {scene.color, scene.depthTexture, read.color};
        const float custom1[4] = {1.0f / float(width), 1.0f / float(height), 0.1f, s.historyValid ? 1.0f : 0.0f};
        r3.drawQuad(s.taa, inputs, 3, texel, kCorners, nullptr, custom1, reproject.m, false, nullptr);
        s.historyIndex ^= 1;
        // What was just written is now the history, so its matrix becomes the previous one.
        s.previous = s.current;
        s.historyValid = true;
        bindDestination();
        const float sharpen[4] = {1.0f / float(width), 1.0f / float(height), rw < width ? 1.0f : 0.5f, 0};
        const float output[4] = {1.0f / float(width), 1.0f / float(height), 0, 0};
        const unsigned resolved = written.color;
        r3.drawQuad(s.upscale, &resolved, 1, sharpen, kCorners, nullptr, output, nullptr, false, nullptr);
        done = true;
    }

    if (!done) {
        bindDestination();
        const unsigned colour = scene.color;
        // At equal sizes a plain copy is enough; otherwise the upscale program gets both texel
        // sizes.
        if (rw != width || rh != height) {
            const float custom0[4] = {1.0f / float(rw), 1.0f / float(rh), 0.5f, 0};
            const float custom1[4] = {1.0f / float(width), 1.0f / float(height), 0, 0};
            r3.drawQuad(s.upscale, &colour, 1, custom0, kCorners, nullptr, custom1, nullptr, false, nullptr);
        } else {
            r3.drawQuad(s.copy, &colour, 1, nullptr, kCorners, nullptr, nullptr, nullptr, false, nullptr);
        }
    }
    // Gives the caller's target the scene's depth at the output size, so that later drawing into
    // it can be hidden by the scene. The window gets no depth here.
    if (out) r3.blitDepthScaled(scene, *out, rw, rh, width, height);
    device->bindFramebuffer(0);
    device->viewport(0, 0, framebufferWidth, framebufferHeight);
    (void)vm;
}

// Keeps the finished scene from framebuffer 0, so it belongs before the HUD is drawn. It does
// nothing unless the scene fills the whole framebuffer and temporalBegin turned frame generation
// on for this frame.
void temporalHudless(Display& display, script::VM&, int x, int y, int width, int height, int framebufferWidth,
                     int framebufferHeight) {
    TemporalState& s = temporal();
    render::gpu::Device* device = render::gpu::dev();
    if (!device || x != 0 || y != 0 || width != framebufferWidth || height != framebufferHeight || !s.frameGen)
        return;
    const auto format = device->hdrActive() ? render::TargetFormat::Rgba16F : render::TargetFormat::Rgba8;
    RenderTarget& t = s.hudless;
    if (!t.framebuffer || t.width != width || t.height != height || s.hudlessFormat != format) {
        display.renderer3d.destroyTarget(t);
        if (!display.renderer3d.makeTarget(t, width, height, format, false, true)) {
            display.renderer3d.destroyTarget(t);
            return;
        }
        s.hudlessFormat = format;
    }
    device->blitFramebuffer(0, t.framebuffer, 0, 0, width, height, 0, 0, width, height, true, false);
    s.hudlessReady = true;
}

void temporalFrameGenSubmit(Display& display, script::VM& vm, int width, int height) {
    TemporalState& s = temporal();
    render::gpu::Device* device = render::gpu::dev();
    if (s.hudlessReady && device) {
        unsigned texture = s.hudless.color;
        if (device->hdrActive()) texture = hdrEncodeTexture(display, vm, texture, width, height);
        // A texture number of 0 means that the HDR encoding gave nothing, and no source is handed
        // over.
        if (texture != 0) device->setFrameGenSource(static_cast<int>(texture));
    }
    // Both flags last for one frame; the next must pass through temporalBegin and temporalHudless
    // again, so an old copy is not submitted twice.
    s.frameGen = false;
    s.hudlessReady = false;
}

// Releases the targets but keeps the programs and the counter; the next frame makes what it needs
// again.
void temporalReset(Display& display) {
    TemporalState& s = temporal();
    for (RenderTarget* t : {&s.scene, &s.ao, &s.aoBlur, &s.motion, &s.fsrOutput, &s.history[0], &s.history[1],
                            &s.hudless})
        releaseTarget(display, *t);
    s.historyValid = false;
}

void temporalClose(Display& display) {
    // The targets are released first, and the program numbers are then cleared so that
    // temporalBegin loads them anew.
    temporalReset(display);
    TemporalState& s = temporal();
    // Programs go with the device; the off-for-good flags stay for the process.
    s.taa = s.upscale = s.copy = s.aoProgram = s.aoBlurProgram = s.motionProgram = 0;
    s.frameGen = s.hudlessReady = false;
}

bool temporalHistoryValid() { return temporal().historyValid; }

// A chosen counter makes the jitter repeatable, and a value above 0x7FFFFFFF reaches the fixed
// offset in temporalJitter.
void temporalResetForTests(std::uint32_t counter) {
    temporal() = TemporalState{};
    temporal().counter = counter;
}

} // namespace vesk::engine
