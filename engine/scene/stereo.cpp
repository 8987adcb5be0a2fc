// Stereo 3D output: the mode of each frame, the eyes' cameras, the eye pictures and the compose
// pass; the autostereo display's interface, inert in this build.
#include "engine/scene/frame_effects.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "core/vfs.h"
#include "engine/display.h"
#include "engine/runtime/settings.h"
#include "engine/runtime/vec3_ops.h"
#include "render/gpu/device.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace vesk::engine {

namespace {

// Draws a scene as two eye pictures and joins them in one pass, with all settings and targets in a
// single process-wide state. stereoFrameMode comes first in a frame, since it sets the separation
// and convergence that the camera functions read. For each eye the caller sets -1 or 1 with
// stereoSetEye, passes its camera through stereoCamera, draws, and has stereoKeepEye copy the
// window's picture. stereoCompose then needs both copies. Eye 0 leaves the camera alone.
struct StereoState {
    int eye = 0;
    int currentMode = 0;
    int requestedMode = 0;
    int testMode = -1;
    bool off = false;
    render::RenderTarget left, right;
    unsigned program = 0;
    bool targetsHdr = false;
    float separation = 0.025f;
    float convergence = 1.0f;
    float miniature = 1.0f;
    bool swap = false;
};

StereoState& stereo() {
    static StereoState s;
    return s;
}

struct EyeParams {
    float offset = 0;       // s: the eye's sideways distance
    float convergence = 0;  // c: the distance both eyes agree at
};


// Finds how far an eye moves sideways and the distance at which both eyes agree. It fails when eye
// and target coincide or m00 is almost 0, as both lead to a division by zero.
bool eyeParams(const render::Vec3& eye, const render::Vec3& target, float m00, float m11, EyeParams& out) {
    const StereoState& s = stereo();
    const float d = len(sub(target, eye));
    if (d < 0.0001f || std::fabs(m00) < 0.000001f) return false;
    // The plain case scales with the distance to the target: with d = 10, m00 = 1 and the default
    // settings, c is 10 and the offset 0.25.
    float c = s.convergence * d;
    float offset = c * s.separation / m00;
    const float h = eye.y - target.y;
    if (s.miniature > 0 && s.separation > 0 && h > 0.01f && std::fabs(m11) > 0.000001f) {
        // Here the camera looks down on a plane at the target's height. a is half the vertical
        // view angle and p the downward pitch, so p + a and p - a are the angles at which the
        // bottom and top edges of the picture meet that plane.
        const float a = std::atan(1.0f / m11);
        const float p = std::asin(std::clamp(h / d, -1.0f, 1.0f));
        const float hi = std::min(a + p, 1.5707f);
        const float lo = p - a;
        // h / sin(lo) is the length of the top edge's ray, and cos(a) turns it into depth along
        // the view axis. A ray at or above the horizon never meets the plane, hence the huge
        // distance.
        const float far = lo > 0.01f ? h * std::cos(a) / std::sin(lo) : 1e9f;
        if (hi > 0.01f) {
            const float near = h / std::sin(hi) * std::cos(a) * 0.85f;
            // Shift on screen follows 1 / depth, so the middle is taken between the reciprocals.
            // With h = 10, a pitch of 45 degrees and m11 = 1, near is about 6.01, far is 1e9 and c
            // becomes about 12.02.
            c = 2.0f * s.convergence / (1.0f / near + 1.0f / far);
            const float spread = std::max(1.0f / near - 1.0f / c, 1.0f / c - 1.0f / far);
            offset = d * s.miniature * 0.065f;
            // The offset is capped so that the largest shift in the visible depth range stays
            // within 1.5 times the separation. In the same example with m00 = 1, spread is about
            // 0.083 and the cap 0.45, below the 0.92 that the miniature setting asks for.
            if (spread > 1e-7f) offset = std::min(s.separation * 1.5f / (spread * m00), offset);
        }
    }
    out.offset = offset;
    out.convergence = c;
    return true;
}

bool readText(script::VM& vm, const char* path, std::string& out) {
    Bytes bytes;
    if (!vm.vfs.read(path, bytes)) return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

} // namespace

// Settles the frame's mode and strengths: settings first, then environment variables, then the
// test mode, each overriding the one before. A negative mode means automatic choice only when it
// comes from the setting; from the environment it ends as 0.
int stereoFrameMode(script::VM& vm) {
    StereoState& s = stereo();
    int mode = static_cast<int>(settingNumber(vm, u"veskStereo", -1.0f));
    if (mode < 0) mode = leiaSrDetected().detected ? 12 : 0;
    float depth = settingNumber(vm, u"veskStereoDepth", 50.0f);
    float convergence = settingNumber(vm, u"veskStereoConvergence", 100.0f);
    bool swap = settingNumber(vm, u"veskStereoSwap", 0.0f) > 0;
    float miniature = settingNumber(vm, u"veskStereoMiniature", 100.0f);
    if (const char* v = envVar("VESK_STEREO_MINIATURE")) miniature = std::strtof(v, nullptr);
    if (const char* v = envVar("VESK_STEREO")) mode = std::atoi(v);
    if (const char* v = envVar("VESK_STEREO_DEPTH")) depth = std::strtof(v, nullptr);
    if (const char* v = envVar("VESK_STEREO_CONVERGENCE")) convergence = std::strtof(v, nullptr);
    if (const char* v = envVar("VESK_STEREO_SWAP")) swap = std::atoi(v) != 0;
    if (s.testMode >= 0) mode = s.testMode;

    if (mode < 0 || mode > 12 || s.off) {
        mode = 0;
        s.requestedMode = 0;
    } else if (mode != s.requestedMode) {
        // The retry runs only when mode 12 is newly asked for. requestedMode keeps the wish even
        // if the mode falls back to 0 below, so a failing display is not retried in every frame.
        if (mode == 12) leiaSrRetry();
        s.requestedMode = mode;
    }
    if (mode == 12 && leiaSrFailed()) mode = 0;

    // The settings are percentages: depth 50 gives a separation of 0.025, convergence 100 gives
    // 1.0 within 0.25 to 4, and miniature 100 gives 1.0 within 0 to 2.
    s.separation = depth < 0 ? 0.0f : std::min(depth, 100.0f) / 100.0f * 0.05f;
    s.convergence = convergence < 25 ? 0.25f : std::min(convergence, 400.0f) / 100.0f;
    s.swap = swap;
    s.miniature = miniature < 0 ? 0.0f : std::min(miniature, 200.0f) / 100.0f;

    if (mode != s.currentMode) {
        logWrite(LogLevel::Info, formatString("stereo 3D: mode %d -> %d", s.currentMode, mode));
        if (mode != 0)
            if (render::gpu::Device* device = render::gpu::dev()) device->setFrameGen(false);
        s.currentMode = mode;
    }
    return mode;
}

// A negative value lifts the override again.
void stereoTestMode(int mode) { stereo().testMode = mode; }
int stereoEye() { return stereo().eye; }
void stereoSetEye(int eye) { stereo().eye = eye; }
float stereoSeparation() { return stereo().separation; }
float stereoConvergence() { return stereo().convergence; }

// Moves eye and target by the same sideways step, so both eyes look in parallel directions, and
// then skews the projection instead of turning the cameras. The arguments are changed in place, so
// each eye must start from the unshifted camera.
void stereoCamera(script::VM*, render::Vec3& eye, render::Vec3& target, const render::Vec3& up,
                  render::Mat4& projection) {
    const int which = stereo().eye;
    if (which == 0) return;
    const render::Vec3 f = sub(target, eye);
    const render::Vec3 right = {f.y * up.z - f.z * up.y, f.z * up.x - f.x * up.z, f.x * up.y - f.y * up.x};
    const float l = len(right);
    // Looking straight along the up vector leaves no sideways direction, and the camera stays as
    // it is.
    if (l < 0.000001f) return;
    EyeParams p;
    if (!eyeParams(eye, target, projection.at(0, 0), projection.at(1, 1), p)) return;
    const float k = static_cast<float>(which) * p.offset;
    const render::Vec3 move = {right.x / l * k, right.y / l * k, right.z / l * k};
    eye = {eye.x + move.x, eye.y + move.y, eye.z + move.z};
    target = {target.x + move.x, target.y + move.y, target.z + move.z};
    const float shift = projection.at(0, 0) * k / p.convergence;
    // Adding a multiple of the w row moves the whole picture by the same amount after the divide.
    // That cancels the camera's move exactly at the convergence distance.
    for (int c = 0; c < 4; ++c) projection.at(0, c) += projection.at(3, c) * shift;
}

// Gives the net shift that stereoCamera causes at one depth, in clip units. With convergence 10,
// offset 0.25, m00 = 1 and eye 1, depth 5 gives -0.025, depth 10 gives 0 and depth 20 gives
// 0.0125.
float stereoEyeShift(const render::Vec3& eye, const render::Vec3& target, float m00, float m11, float depth) {
    const int which = stereo().eye;
    if (which == 0 || depth <= 0.0001f) return 0;
    EyeParams p;
    if (!eyeParams(eye, target, m00, m11, p)) return 0;
    return (1.0f / p.convergence - 1.0f / depth) * static_cast<float>(which) * p.offset * m00;
}

// Copies framebuffer 0, so it has to run after an eye is drawn and before the next one overwrites
// it.
void stereoKeepEye(Display& display, int eye, int width, int height) {
    if (width < 1 || height < 1) return;
    render::gpu::Device* device = render::gpu::dev();
    if (!device) return;
    StereoState& s = stereo();
    const bool hdr = device->hdrActive();
    render::RenderTarget& t = eye < 0 ? s.left : s.right;
    if (t.framebuffer && (t.width != width || t.height != height || s.targetsHdr != hdr))
        display.renderer3d.destroyTarget(t);
    if (!t.framebuffer) {
        const auto format = hdr ? render::TargetFormat::Rgba16F : render::TargetFormat::Rgba8;
        if (!display.renderer3d.makeTarget(t, width, height, format, false, true)) {
            display.renderer3d.destroyTarget(t);
            return;
        }
        // One flag describes both targets, so it changes only with the right eye. If the left eye
        // set it, the right target would seem up to date after a switch of HDR and keep its old
        // format.
        if (eye > 0) s.targetsHdr = hdr;
    }
    device->blitFramebuffer(0, t.framebuffer, 0, 0, width, height, 0, 0, width, height, true, false);
}

bool stereoCompose(Display& display, script::VM& vm, int mode, int width, int height, unsigned framebuffer,
                   bool flip) {
    StereoState& s = stereo();
    if (!s.left.framebuffer || !s.right.framebuffer || s.left.width != width || s.right.width != width) return false;
    if (!s.program) {
        if (s.off) return false;
        std::string vertex, fragment, reason;
        if (!readText(vm, "vesk/shaders/post.vertex", vertex) ||
            !readText(vm, "vesk/shaders/stereo.fragment", fragment)) {
            reason = "vesk/shaders/stereo.fragment or post.vertex missing";
        } else {
            s.program = display.renderer3d.buildProgram(vertex, fragment, &reason, false, 0);
        }
        if (!s.program) {
            logWrite(LogLevel::Error, formatString("stereo 3D: %s; stereo stays off", reason.c_str()));
            // From here on stereoFrameMode answers 0, so the files are not read again in each
            // frame.
            s.off = true;
            return false;
        }
    }
    render::gpu::Device* device = render::gpu::dev();
    device->bindFramebuffer(framebuffer);
    device->setScissorTest(false);
    device->viewport(0, 0, width, height);
    unsigned textures[2] = {s.left.color, s.right.color};
    // Swapping exchanges the finished pictures; the cameras are not affected.
    if (s.swap) std::swap(textures[0], textures[1]);
    const float params[4] = {static_cast<float>(mode), static_cast<float>(width), static_cast<float>(height), 0};
    constexpr float kUpright[4][4] = {{0, 1, 0, 0}, {1, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}};
    constexpr float kFlipped[4][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}};
    display.renderer3d.drawQuad(s.program, textures, 2, params, flip ? kFlipped : kUpright, nullptr, nullptr, nullptr,
                                false, nullptr);
    return true;
}

void stereoReset(Display& display) {
    leiaSrStop(display, true);
    StereoState& s = stereo();
    display.renderer3d.destroyTarget(s.left);
    display.renderer3d.destroyTarget(s.right);
}

void stereoClose(Display& display) {
    StereoState& s = stereo();
    releaseTarget(display, s.left);
    releaseTarget(display, s.right);
    // With the number at 0, the next stereoCompose builds the program again.
    s.program = 0;  // programs go with the device
}

void stereoResetForTests() { stereo() = StereoState{}; }

// The autostereo display: not available in this build.
LeiaSrDetection leiaSrDetected() { return {}; }
bool leiaSrPresent(Display&, script::VM&, int, int) { return false; }
// Makes stereoFrameMode turn mode 12 into 0 in this build.
bool leiaSrFailed() { return true; }
bool leiaSrHead(float&, float&, float&) { return false; }
void leiaSrStop(Display&, bool) {}
void leiaSrRetry() {}

} // namespace vesk::engine
