// HDR output: settings kept in step with the device, viewports expanded towards the display's
// range, and the frame encoded for the HDR10 swapchain.
#include "engine/scene/frame_effects.h"

#include "core/env_var.h"
#include "core/log.h"
#include "engine/display.h"
#include "engine/scene/frame_style.h"
#include "engine/runtime/settings.h"
#include "render/gpu/device.h"

#include <algorithm>
#include <cstdlib>

namespace vesk::engine {

namespace {

// The defaults stand until the first hdrSync. `failed` outlasts hdrReset and hdrClose;
// hdrResetForTests clears it.
struct HdrState {
    float paperWhite = 200, peak = 1000;
    bool failed = false;
    unsigned expand = 0, encode = 0;
    render::RenderTarget copy;    // grows, never shrinks
    render::RenderTarget output;  // exactly the size last asked for
};

HdrState& hdr() {
    static HdrState s;
    return s;
}

// The HDR draws ask this first. It is true only with an active HDR device and both programs, which
// are built by the first call that gets this far.
bool hdrReady(Display& display, script::VM& vm) {
    HdrState& s = hdr();
    render::gpu::Device* device = render::gpu::dev();
    if (s.failed || !device || !device->hdrActive()) return false;
    if (s.expand && s.encode) return true;
    s.expand = loadPostProgram(display, vm, "hdrexpand.fragment");
    s.encode = loadPostProgram(display, vm, "hdrencode.fragment");
    if (s.expand && s.encode) return true;
    logWrite(LogLevel::Error, "hdr: the HDR programs do not build, the output stays SDR");
    // The flag is needed besides switching HDR off: hdrSync passes `on && !failed` and would
    // otherwise switch it on again.
    s.failed = true;
    device->setHdr(false, s.paperWhite, s.peak);
    return false;
}

// Copies the window's rectangle into the copy target's lower left corner; the texture
// coordinates of the copied part come back in `corners`.
bool copyWindow(Display& display, int x, int y, int width, int height, float corners[4][4]) {
    HdrState& s = hdr();
    render::RenderTarget& t = s.copy;
    // Each side grows by itself, so alternating viewport shapes do not rebuild the target every
    // time: a 1920x600 target asked for 800x900 becomes 1920x900 and then serves both.
    if (!t.framebuffer || t.width < width || t.height < height) {
        const int w = std::max(t.width, width), h = std::max(t.height, height);
        display.renderer3d.destroyTarget(t);
        if (!display.renderer3d.makeTarget(t, w, h, render::TargetFormat::Rgba16F, false, true)) {
            display.renderer3d.destroyTarget(t);
            return false;
        }
    }
    // The window is copied because the following pass draws into it and must not sample it at the
    // same time.
    render::gpu::dev()->blitFramebuffer(0, t.framebuffer, x, y, x + width, y + height, 0, 0, width, height, true,
                                        false);
    // The target may be larger than the copy, so sampling stops at the copied part: 800 of 1920
    // columns gives u = 0.417.
    const float u = float(width) / float(t.width), v = float(height) / float(t.height);
    const float c[4][4] = {{0, v, 0, 0}, {u, v, 0, 0}, {u, 0, 0, 0}, {0, 0, 0, 0}};
    std::copy(&c[0][0], &c[0][0] + 16, &corners[0][0]);
    return true;
}

} // namespace

void hdrSync(Display&, script::VM& vm) {
    HdrState& s = hdr();
    bool on = settingNumber(vm, u"veskHdr", 0.0f) > 0;
    // Environment variables win over settings. atoi reads text that is no number as 0, which turns
    // HDR off.
    if (const char* v = envVar("VESK_HDR")) on = std::atoi(v) != 0;
    float paper = settingNumber(vm, u"veskHdrPaperWhite", 200.0f);
    if (const char* v = envVar("VESK_HDR_PAPER")) paper = std::strtof(v, nullptr);
    float peak = settingNumber(vm, u"veskHdrPeak", 1000.0f);
    if (const char* v = envVar("VESK_HDR_PEAK")) peak = std::strtof(v, nullptr);
    s.paperWhite = paper < 80 ? 80.0f : std::min(paper, 500.0f);
    // Peak is held at no less than 400 and no less than paper white: paper 200 with peak 300 gives
    // 400, paper 450 with peak 420 gives 450. The factor in hdrExpandView thus stays at 1 or
    // above.
    const float floor = std::max(s.paperWhite, 400.0f);
    s.peak = peak < floor ? floor : std::min(peak, 10000.0f);
    if (render::gpu::Device* device = render::gpu::dev()) device->setHdr(on && !s.failed, s.paperWhite, s.peak);
}

void hdrExpandView(Display& display, script::VM& vm, int x, int y, int width, int height, int framebufferWidth,
                   int framebufferHeight) {
    if (width <= 0 || height <= 0 || !hdrReady(display, vm)) return;
    // The device counts rows from the bottom, `y` from the top.
    const int bottom = framebufferHeight - y - height;
    float corners[4][4];
    if (!copyWindow(display, x, bottom, width, height, corners)) return;
    HdrState& s = hdr();
    render::gpu::Device* device = render::gpu::dev();
    device->bindFramebuffer(0);
    device->viewport(x, bottom, width, height);
    device->scissor(x, bottom, width, height);
    device->setScissorTest(true);
    // The factor takes a third of the headroom above paper white: peak 1000 over paper 200 gives
    // (5 - 1) / 3 + 1 = 2.33, and equal values give 1.
    const float custom0[4] = {(s.peak / s.paperWhite - 1.0f) / 3.0f + 1.0f, 0.6f, 0, 0};
    const unsigned texture = s.copy.color;
    display.renderer3d.drawQuad(s.expand, &texture, 1, custom0, corners, nullptr, nullptr, nullptr, false, nullptr);
    // Lifts the clip to this viewport, so later drawing reaches the whole framebuffer.
    device->setScissorTest(false);
    device->viewport(0, 0, framebufferWidth, framebufferHeight);
}

// Rewrites the window in place, from a copy of itself. Drawing meant to be encoded must be
// finished by then, and a second call would encode the encoded picture again.
void hdrEncode(Display& display, script::VM& vm, int width, int height) {
    if (width <= 0 || height <= 0 || !hdrReady(display, vm)) return;
    float corners[4][4];
    if (!copyWindow(display, 0, 0, width, height, corners)) return;
    HdrState& s = hdr();
    render::gpu::Device* device = render::gpu::dev();
    device->bindFramebuffer(0);
    device->setScissorTest(false);
    device->viewport(0, 0, width, height);
    const float custom0[4] = {s.paperWhite, s.peak, 0, 0};
    const unsigned texture = s.copy.color;
    display.renderer3d.drawQuad(s.encode, &texture, 1, custom0, corners, nullptr, nullptr, nullptr, false, nullptr);
}

// The returned texture belongs to the output target: callers must not free it, and a call with
// another size, hdrReset or hdrClose ends its life. 0 means that nothing was encoded.
unsigned hdrEncodeTexture(Display& display, script::VM& vm, unsigned texture, int width, int height) {
    if (width < 1 || height < 1 || texture == 0 || !hdrReady(display, vm)) return 0;
    HdrState& s = hdr();
    render::RenderTarget& t = s.output;
    if (!t.framebuffer || t.width != width || t.height != height) {
        display.renderer3d.destroyTarget(t);
        if (!display.renderer3d.makeTarget(t, width, height, render::TargetFormat::Rgba16F, false, true)) {
            display.renderer3d.destroyTarget(t);
            return 0;
        }
    }
    render::gpu::Device* device = render::gpu::dev();
    device->bindFramebuffer(t.framebuffer);
    device->setScissorTest(false);
    device->viewport(0, 0, width, height);
    const float custom0[4] = {s.paperWhite, s.peak, 0, 0};
    // The source is sampled whole, unlike the partly filled copy target, so the coordinates run
    // from 0 to 1.
    constexpr float kCorners[4][4] = {{0, 1, 0, 0}, {1, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}};
    display.renderer3d.drawQuad(s.encode, &texture, 1, custom0, kCorners, nullptr, nullptr, nullptr, false, nullptr);
    device->bindFramebuffer(0);
    device->viewport(0, 0, width, height);
    return t.color;
}

// Programs and the `failed` flag stay, so the next draw only has to make its targets again.
void hdrReset(Display& display) {
    HdrState& s = hdr();
    releaseTarget(display, s.copy);
    releaseTarget(display, s.output);
}

void hdrClose(Display& display) {
    hdrReset(display);
    HdrState& s = hdr();
    s.expand = s.encode = 0;  // programs go with the device
}

// These are the values after hdrSync's limits, not the raw settings.
float hdrPaperWhite() { return hdr().paperWhite; }
float hdrPeak() { return hdr().peak; }
void hdrResetForTests() { hdr() = HdrState{}; }

} // namespace vesk::engine
