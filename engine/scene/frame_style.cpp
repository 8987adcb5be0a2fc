/*
 * Finishes a drawn viewport: styleTarget hands out an off-screen scene target, and styleFinish
 * carries its resolved colour texture through optional post-hook, preview-capture and lens-blur
 * steps before the grade pass writes the window. An optional step that cannot get its target is
 * skipped, and the picture so far goes on unchanged. A caller gets styleTarget, draws the scene
 * into it or brings depth over with styleTakeDepth, then calls styleFinish. Targets, programs and
 * off flags sit in process-wide state, which keepStyleObjectsWith ties to the display whose device
 * holds them, so that its closing drops the handles.
 */
#include "engine/scene/frame_style.h"

#include "core/log.h"
#include "core/format.h"
#include "core/vfs.h"
#include "engine/display.h"
#include "engine/gui/texture_registry.h"
#include "engine/scene/style_state.h"
#include "engine/runtime/settings.h"
#include "render/glsl_translate.h"
#include "render/gpu/device.h"
#include "render/shader_hook.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace vesk::engine {

using render::RenderTarget;

namespace {

constexpr ColorStyle kStyles[6] = {
    {{1, 0, 1, 1, 0, 0, 0}},
    {{1.12f, 0.45f, 1.06f, 1.03f, 0.05f, 0, 0}},
    {{1.05f, 0.15f, 1.03f, 1.02f, 0.45f, 0, 0}},
    {{0.98f, 0.1f, 1.04f, 1, -0.4f, 0, 0}},
    {{0.92f, 0.2f, 1.12f, 0.98f, 0.1f, -0.15f, 1}},
    {{0, 0, 1.15f, 1.02f, 0, 0, 0}},
};
// Per lens-blur mode: largest radius in pixels and circle-of-confusion scale.
constexpr float kBlurRadius[4] = {0, 6, 10, 8};
// Mode 3 has no scale because tilt-shift takes its blur from the distance to the band, not from
// depth.
constexpr float kBlurScale[4] = {0, 120, 250, 0};
// The band of tilt-shift: centre, half-width in focus, width of the fade.
constexpr float kTiltBand[3] = {0.5f, 0.1f, 0.35f};

// Full-screen passes sample the previous picture upright: the top of the quad reads v = 1.
constexpr float kPassCorners[4][4] = {{0, 1, 0, 1}, {1, 1, 0, 1}, {1, 0, 0, 1}, {0, 0, 0, 1}};

// Also read on its own by styleFinish, which builds the post-hook program from it.
const char kPostVertex[] = "vesk/shaders/post.vertex";

// A setting as the style passes read it: truncated towards zero, 0 for a missing or non-number
// value (NaN included), large values held at the int range.
int settingLevel(script::VM& vm, std::u16string_view key) {
    const float v = settingNumber(vm, key, 0.0f);
    // NaN alone differs from itself; std::clamp would pass it on to the cast.
    if (!(v == v)) return 0;
    // 2.7 gives 2 and -0.5 gives 0. The bounds are the largest float magnitude below 2^31, so the
    // cast cannot overflow, which would be undefined behaviour.
    return static_cast<int>(std::clamp(v, -2147483520.0f, 2147483520.0f));
}

// On false `out` is left as it was.
bool readText(script::VM& vm, const std::string& path, std::string& out) {
    Bytes bytes;
    if (!vm.vfs.read(path, bytes)) return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

// Registered post hooks, asked until the answer is yes: the registry only grows.
bool hooksRegistered() {
    static bool registered = false;
    // A yes is kept and a no is asked again, so hooks registered later are still noticed.
    if (!registered) registered = render::postHooksRegistered();
    return registered;
}

} // namespace

// Out-of-range settings take the nearest preset: 9 gives preset 5 and -1 gives preset 0.
const ColorStyle& colorStyle(int style) { return kStyles[std::clamp(style, 0, 5)]; }

float vignetteStrength(int level) {
    constexpr float kStrength[3] = {0, 0.3f, 0.55f};
    return kStrength[std::clamp(level, 0, 2)];
}

float grainStrength(int level) {
    constexpr float kStrength[3] = {0, 0.035f, 0.06f};
    return kStrength[std::clamp(level, 0, 2)];
}

// The negated test also sends NaN to 0. After 41 seconds, 984 mod 977 gives frame 7; the result
// stays in 0..976, so it converts to float exactly however long the program runs.
int grainFrame(double seconds) {
    if (!(seconds > 0)) return 0;
    return static_cast<int>(std::fmod(std::floor(seconds * 24.0), 977.0));
}

StylePasses& stylePasses() {
    static StylePasses passes;
    return passes;
}

StylePreview& stylePreview() {
    static StylePreview preview;
    return preview;
}

namespace {
Display* gStyleDisplay = nullptr;  // the display whose device holds the style objects
}

// Must run before a style object is made on `display`. Repeated calls return at once, so the
// remembered display gets a single close hook.
void keepStyleObjectsWith(Display& display) {
    if (gStyleDisplay == &display) return;
    gStyleDisplay = &display;
    display.closeHooks.push_back([](Display& d) {
        StylePasses& s = stylePasses();
        // This needs the device still installed. The zeroed handles make the next display build
        // its own objects.
        for (RenderTarget* t : {&s.style, &s.post, &s.blurA, &s.blurB}) d.renderer3d.destroyTarget(*t);
        // Programs go with the device.
        s.grade = s.tiltShift = s.depthOfField = s.postHook = 0;
        StylePreview& p = stylePreview();
        d.renderer3d.destroyTarget(p.capture);
        d.renderer3d.destroyTarget(p.output);
        if (p.savedTexture) render::gpu::dev()->destroyTexture(p.savedTexture);
        p.savedTexture = 0;
        p.loadTried = false;
        p.menuProgram = 0;
        p.menuTried = false;
        p.captured = false;
        // The texture object can outlive the device, so it must not keep a handle into it.
        if (auto* texture = dynamic_cast<TextureObj*>(p.texture.get())) {
            texture->deviceTexture = 0;
        }
        // Another display may have taken over meanwhile; its registration then stays.
        if (gStyleDisplay == &d) gStyleDisplay = nullptr;
    });
}

// Puts back the defaults without freeing any target, program or texture. Clearing gStyleDisplay
// lets the next keepStyleObjectsWith register a hook again.
void resetStyleState() {
    stylePasses() = StylePasses{};
    stylePreview() = StylePreview{};
    gStyleDisplay = nullptr;
}

// Draws into the framebuffer and viewport already bound, so callers bind first. The style's seven
// floats are split over two four-float parameters padded with 0, and a third carries vignette and
// grain.
void drawGrade(Display& display, unsigned texture, const ColorStyle& style, float vignette, float grain, float frame,
               const float corners[4][4]) {
    const float custom0[4] = {style.p[0], style.p[1], style.p[2], style.p[3]};
    const float custom1[4] = {style.p[4], style.p[5], style.p[6], 0};
    const float custom2[4] = {vignette, grain, frame, 0};
    display.renderer3d.drawQuad(stylePasses().grade, &texture, 1, custom0, corners, nullptr, custom1, nullptr, false,
                                custom2);
}

// Scissor is turned off because a rectangle left from window drawing would cut the pass.
void bindPass(const RenderTarget& target, int width, int height) {
    render::gpu::Device* d = render::gpu::dev();
    d->bindFramebuffer(target.framebuffer);
    d->setScissorTest(false);
    d->viewport(0, 0, width, height);
}

// Keeps `t` when it is already a single-sampled target of exactly this size without depth or hook
// data, else rebuilds it. On false the target has been destroyed, and callers skip their pass.
bool ensurePlainTarget(Display& display, RenderTarget& t, int width, int height) {
    keepStyleObjectsWith(display);
    if (t.framebuffer && t.width == width && t.height == height && t.samples == 0 && !t.depthTexture && !t.hookData)
        return true;
    display.renderer3d.destroyTarget(t);
    if (display.renderer3d.makeTarget(t, width, height, render::TargetFormat::Rgba16F, false, true)) return true;
    display.renderer3d.destroyTarget(t);
    return false;
}

unsigned loadPostProgram(Display& display, script::VM& vm, const std::string& file, bool rays) {
    std::string vertex, fragment;
    if (!readText(vm, kPostVertex, vertex) || !readText(vm, "vesk/shaders/" + file, fragment)) return 0;
    std::string error;
    const unsigned program =
        display.renderer3d.buildProgram(vertex, fragment, &error, false, rays ? render::kRayShadows : 0u);
    if (program == 0) logWrite(LogLevel::Error, formatString("vesk/shaders/%s: %s", file.c_str(), error.c_str()));
    return program;
}

bool loadStylePrograms(Display& display, script::VM& vm) {
    StylePasses& s = stylePasses();
    // The grade program stands for all three, since a partial load zeroes them together below.
    if (s.grade) return true;
    keepStyleObjectsWith(display);
    s.grade = loadPostProgram(display, vm, "grade.fragment");
    s.tiltShift = loadPostProgram(display, vm, "tiltshift.fragment");
    s.depthOfField = loadPostProgram(display, vm, "dof.fragment");
    if (s.grade && s.tiltShift && s.depthOfField) return true;
    s.grade = s.tiltShift = s.depthOfField = 0;
    // Stops the load from being repeated every frame: styleTarget returns null from here on, until
    // the state is reset.
    s.styleOff = true;
    return false;
}

bool styleActive(script::VM& vm) {
    for (const char16_t* key : {u"veskColorStyle", u"veskLensBlur", u"veskVignette", u"veskFilmGrain"})
        if (settingLevel(vm, key) > 0) return true;
    // A waiting capture counts as active because styleFinish is what takes it.
    return stylePreview().countdown >= 0;
}

bool postHooksWanted(script::VM& vm, script::Object* control) {
    // The cheap checks come first, so the script member is looked up only when a hook exists and
    // its program has not failed.
    if (!hooksRegistered() || !control || stylePasses().postHooksOff) return false;
    const script::Value* member = control->findVar(u"veskPostHooks");
    return member && vm.toFloat(vm.resolve(*member)) > 0;
}

RenderTarget* styleTarget(Display& display, script::VM& vm, int width, int height, int samples) {
    StylePasses& s = stylePasses();
    if (s.styleOff) return nullptr;
    if (!loadStylePrograms(display, vm)) return nullptr;
    RenderTarget& t = s.style;
    int n = std::max(samples, 0);
    for (;;) {
        // Hooks may register between frames, and the target then needs its hook-data texture, so a
        // mismatch rebuilds it.
        const bool hooks = render::postHooksRegistered();
        if (t.framebuffer && t.width == width && t.height == height && t.samples == n && t.depthTexture &&
            (t.hookData != 0) == hooks)
            return &t;
        display.renderer3d.destroyTarget(t);
        if (display.renderer3d.makeSceneTarget(t, width, height, n, true, render::TargetFormat::Rgba16F, hooks))
            return &t;
        display.renderer3d.destroyTarget(t);
        // A refused 8-sample target is tried again with 6, 4, 2 and then 0 samples; a refusal at 0
        // turns the style passes off.
        if (n > 1) {
            n -= 2;
            continue;
        }
        s.styleOff = true;
        return nullptr;
    }
}

// For a scene drawn in another target: lens blur and post hooks read depth and hook data from the
// style target. Colour is not copied here.
void styleTakeDepth(Display& display, RenderTarget& from, int width, int height) {
    RenderTarget& t = stylePasses().style;
    if (!t.framebuffer) return;
    if (t.depthTexture) display.renderer3d.blitDepth(from, t, width, height);
    display.renderer3d.blitHookData(from, t, width, height);
}

void styleFinish(Display& display, script::VM& vm, int x, int y, int width, int height, float nearDistance,
                 float farDistance, float focusDistance, int framebufferWidth, int framebufferHeight,
                 const render::SceneView* view) {
    StylePasses& s = stylePasses();
    render::gpu::Device* d = render::gpu::dev();
    render::Renderer3D& r3 = display.renderer3d;
    if (!s.style.framebuffer || !s.grade || width < 1 || height < 1) return;
    // Resolving comes first so that the passes can sample a plain texture. `current` then names
    // the newest picture, and the hook and blur passes replace it with their own output.
    r3.resolve(s.style);
    unsigned current = s.style.color;

    if (view) {
        // The program is built at first use. One failure sets postHooksOff, which stops further
        // tries and also makes postHooksWanted answer false.
        if (!s.postHook && !s.postHooksOff) {
            std::string vertex, error = "vesk/shaders/post.vertex cannot be read";
            if (readText(vm, kPostVertex, vertex)) s.postHook = r3.buildPostHookProgram(vertex, &error);
            if (!s.postHook) {
                logWrite(LogLevel::Error, "post hooks: the program does not build: " + error);
                s.postHooksOff = true;
            }
        }
        if (s.postHook && ensurePlainTarget(display, s.post, width, height)) {
            bindPass(s.post, width, height);
            r3.postHookState(*view, s.postHook);
            const unsigned textures[3] = {current, s.style.depthTexture, s.style.hookData};
            const float texel[4] = {1.0f / float(width), 1.0f / float(height), 0, 0};
            r3.drawQuad(s.postHook, textures, 3, texel, kPassCorners, nullptr, nullptr, nullptr, false, nullptr);
            current = s.post.color;
        }
    }

    StylePreview& preview = stylePreview();
    // The capture comes after the hooks but before blur and colour style, and uses the neutral
    // preset, so it shows the scene without them. If its target cannot be made, countdown stays as
    // it is and a later frame tries again.
    if (preview.countdown >= 0 && ensurePlainTarget(display, preview.capture, kPreviewWidth, kPreviewHeight)) {
        bindPass(preview.capture, kPreviewWidth, kPreviewHeight);
        drawGrade(display, current, colorStyle(0), 0, 0, 0, kPassCorners);
        preview.captured = true;
        preview.renderRequested = true;
        preview.saveRequested = true;
        preview.countdown = -1;
    }

    // Only the upper end is held here: a negative level fails the test below before it can index
    // the tables.
    const int mode = std::min(settingLevel(vm, u"veskLensBlur"), 3);
    if (mode > 0 && ensurePlainTarget(display, s.blurA, width, height) &&
        ensurePlainTarget(display, s.blurB, width, height)) {
        const bool tilt = mode == 3;
        const unsigned program = tilt ? s.tiltShift : s.depthOfField;
        // Tilt-shift gets its band, depth of field its near, far and focus distances and the blur
        // scale. The focus is held at 1 or more, as in lensBlurRadiusAt.
        const float custom1[4] = {tilt ? kTiltBand[0] : nearDistance, tilt ? kTiltBand[1] : farDistance,
                                  tilt ? kTiltBand[2] : std::max(1.0f, focusDistance), tilt ? 0 : kBlurScale[mode]};
        const float across[4] = {1.0f / float(width), 0, kBlurRadius[mode], 0};
        const float down[4] = {0, 1.0f / float(height), kBlurRadius[mode], 0};
        unsigned textures[2] = {current, s.style.depthTexture};
        const int count = tilt ? 1 : 2;
        // The first pass steps along x, the second along y over the first one's output. Two
        // targets are needed because a pass must not sample the texture it is writing.
        bindPass(s.blurA, width, height);
        r3.drawQuad(program, textures, count, across, kPassCorners, nullptr, custom1, nullptr, false, nullptr);
        textures[0] = s.blurA.color;
        bindPass(s.blurB, width, height);
        r3.drawQuad(program, textures, count, down, kPassCorners, nullptr, custom1, nullptr, false, nullptr);
        current = s.blurB.color;
    }

    const auto now = std::chrono::steady_clock::now();
    // The grain clock starts with the first finished view and runs in real time, so grain speed
    // does not follow the frame rate.
    if (!s.grainStarted) {
        s.grainStarted = true;
        s.grainStart = now;
    }
    const double seconds = std::chrono::duration<double>(now - s.grainStart).count();
    d->bindFramebuffer(0);
    // `y` counts from the top, the framebuffer from the bottom: a view 400 high at y 100 in a
    // framebuffer 1080 high starts at 580.
    const int windowY = framebufferHeight - height - y;
    d->viewport(x, windowY, width, height);
    d->scissor(x, windowY, width, height);
    d->setScissorTest(true);
    drawGrade(display, current, colorStyle(settingLevel(vm, u"veskColorStyle")),
              vignetteStrength(settingLevel(vm, u"veskVignette")), grainStrength(settingLevel(vm, u"veskFilmGrain")),
              float(grainFrame(seconds)), kPassCorners);
    d->viewport(0, 0, framebufferWidth, framebufferHeight);
}

float lensBlurRadiusAt(script::VM& vm, float depth, float focusDistance, float screenY) {
    const int mode = std::clamp(settingLevel(vm, u"veskLensBlur"), 0, 3);
    if (mode <= 0) return 0;
    if (mode == 3) {
        // For screenY 0.8, t is (0.3 - 0.1) / 0.35 = 0.571; its smoothstep, 0.606, times 8 gives
        // about 4.9 pixels.
        const float t = std::clamp((std::fabs(screenY - kTiltBand[0]) - kTiltBand[1]) / kTiltBand[2], 0.0f, 1.0f);
        return (3 - 2 * t) * t * t * kBlurRadius[3];
    }
    // The floors keep both divisions finite. Points nearer than the focus get 0.35 of the
    // reciprocal difference. With mode 1 and focus 100, depth 200 gives 0.005 * 120 * 6 = 3.6
    // pixels and depth 50 about 2.5.
    const float dd = std::max(depth, 0.1f), f = std::max(focusDistance, 1.0f);
    const float c = dd > f ? 1 / f - 1 / dd : (1 / dd - 1 / f) * 0.35f;
    return std::clamp(c * kBlurScale[mode], 0.0f, 1.0f) * kBlurRadius[mode];
}

void stylePreviewSawView() {
    StylePreview& p = stylePreview();
    if (p.armedOnce) return;
    const int before = p.armingCount++;
    // `before` is the count ahead of this call: starting from 0, the 900th call sees 899 and arms.
    if (before > 898) {
        p.armedOnce = true;
        // A capture that is already waiting keeps its countdown.
        if (p.countdown < 0) {
            p.countdown = 0;
            p.captured = false;
        }
    }
}

} // namespace vesk::engine
