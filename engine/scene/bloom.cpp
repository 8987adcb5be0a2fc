// Bloom over a viewport's scene with the game's bloom shaders, the multisampled scene target, and
// the housekeeping of effect targets: dropped effect objects and a changed window size.
#include "engine/scene/bloom.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/display.h"
#include "engine/scene/frame_effects.h"
#include "engine/scene/shading/programs.h"
#include "engine/scene/shadows.h"
#include "engine/scene/style_state.h"
#include "engine/scene/viewport_scene.h"
#include "render/gpu/device.h"
#include "render/shader_hook.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

namespace vesk::engine {

using render::RenderTarget;
using script::Value;

namespace {

// width, height and setting are what the caller asked for, not the sample count obtained, so a
// target made with fewer samples still matches and is not rebuilt on each call.
struct MsaaState {
    RenderTarget target;
    int width = 0, height = 0, setting = 0;
};

MsaaState& msaa() {
    static MsaaState s;
    return s;
}

// The fallback covers both a missing variable and one that resolves to undefined.
float member(script::VM& vm, script::Object* object, const char16_t* name, float fallback) {
    const Value* v = object->findVar(name);
    if (!v) return fallback;
    const Value value = vm.resolve(*v);
    if (value.isUndefined()) return fallback;
    return vm.toFloat(value);
}

// The Ref keeps the object alive as long as its entry exists, so the raw pointer used as key
// cannot come to mean another object. sweepEffects relies on the entry holding one reference.
BloomState& stateOf(script::Object* bloom) {
    auto [it, added] = bloomStates().try_emplace(bloom);
    if (added) it->second.object = script::Ref<script::Object>(bloom);
    return it->second;
}

// Leaves the programs and the initialised flag as they are; a caller that keeps the entry has to
// reset them.
void destroyBloomTargets(Display& display, BloomState& s) {
    releaseTarget(display, s.scene);
    for (RenderTarget& t : s.levels) releaseTarget(display, t);
}

void quadPass(Display& display, const RenderTarget& into, unsigned program, const unsigned* textures, int count,
              const float* custom0, const float corners[4][4], const float* rect) {
    bindPass(into, into.width, into.height);
    display.renderer3d.drawQuad(program, textures, count, custom0, corners, rect, nullptr, nullptr, false, nullptr);
}

} // namespace

// A std::map keeps its nodes in place, so a reference from stateOf stays valid while other blooms
// are added.
std::map<script::Object*, BloomState>& bloomStates() {
    static std::map<script::Object*, BloomState> states;
    return states;
}

// Gives the fractions g of the width and f of the height that a picture fills in a 2:1 level
// without changing its shape. 1920x1080 gives g = 1920 / 2160 = 0.889 and f = 1, about 455x256 of
// 512x256; 2560x1080 gives g = 1 and f = 0.844, or 512x216.
void bloomFit(int width, int height, float& g, float& f) {
    if (2.0f * float(height) < float(width)) {
        g = 1;
        f = 2.0f * float(height) / float(width);
    } else {
        g = float(width) / (2.0f * float(height));
        f = 1;
    }
}

// Moves "scale" towards the measured brightness, covering half of the distance per second: from
// 0.5 with 1.5 measured, a dt of 1 gives 1.0. The value read as target is the current scale, and
// the result is written back over it, so a scale of -1 jumps to the measured value and is then
// replaced by it.
void bloomTick(script::VM& vm, script::Object* bloom, float dt) {
    if (!bloom) return;
    const float target = member(vm, bloom, u"scale", 0.5f);
    BloomState& s = stateOf(bloom);
    float value;
    if (dt < 0.0001f || target == -1.0f) {
        value = s.measured;
    } else {
        value = target + (s.measured - target) * (1.0f - std::exp2(-dt));
        // Written as a negation so that NaN, which fails both comparisons, also becomes 1.
        if (!(value > 0 && value <= 100000.0f)) value = 1.0f;
    }
    bloom->var(u"scale") = Value::number(value);
}

// Builds programs and levels on first use, then returns a scene target of at least the asked size.
// A failure is remembered in s.failed, so later calls return null without trying again or logging.
RenderTarget* bloomSceneTarget(Display& display, script::VM& vm, script::Object* bloom, int width, int height) {
    if (!bloom) return nullptr;
    BloomState& s = stateOf(bloom);
    if (!s.initialised) {
        if (s.failed) return nullptr;
        const char* files[4] = {"shaders/bloom/scale.shader", "shaders/bloom/blur.shader",
                                "shaders/bloom/add.shader", "shaders/bloom/final.shader"};
        bool ok = true;
        for (int i = 0; i < 4; ++i) {
            s.programs[i] = combinerProgram(display, vm, files[i], 0, 0);
            ok = ok && s.programs[i] != 0;
        }
        for (int i = 0; ok && i < 4; ++i) {
            // The sizes halve from 512x256 down to 64x32. Each size exists twice because the blur
            // writes across into one target and down into the other.
            for (RenderTarget* t : {&s.levels[i], &s.levels[4 + i]}) {
                if (!display.renderer3d.makeTarget(*t, 512 >> i, 256 >> i, render::TargetFormat::Rgba16F, false,
                                                   true)) {
                    ok = false;
                    break;
                }
                // A new target's contents are undefined and the passes draw just the g by f part,
                // so the rest is cleared to black here.
                bindPass(*t, t->width, t->height);
                render::gpu::dev()->clear(true, false, 0, 0, 0, 0, 1.0f);
            }
        }
        if (!ok) {
            logWrite(LogLevel::Error, "Bloom initialization failed!");
            destroyBloomTargets(display, s);
            s.failed = true;
            return nullptr;
        }
        s.initialised = true;
    }
    RenderTarget& t = s.scene;
    const int n = display.antialiasing;
    // The target only grows while the sample setting stays the same; a smaller viewport uses a
    // part of it. With 1920x1080 present, 1280x720 reuses it and 1600x1200 makes it 1920x1200.
    if (t.framebuffer && t.width >= width && t.height >= height && s.sampleSetting == n) return &t;
    int w = width, h = height;
    if (t.framebuffer && s.sampleSetting == n) {
        w = std::max(t.width, width);
        h = std::max(t.height, height);
    }
    display.renderer3d.destroyTarget(t);
    s.sampleSetting = n;
    if (n >= 0) {
        // A setting of 8 tries 8, 6, 4, 2 and 0 samples. sampleSetting keeps the 8 that was asked
        // for, so the size and setting test above still matches after a fallback.
        for (int samples = n;; samples -= 2) {
            const int tried = std::max(samples, 0);
            if (display.renderer3d.makeSceneTarget(t, w, h, tried, false, render::TargetFormat::Rgba16F,
                                                   render::postHooksRegistered())) {
                s.samples = tried;
                return &t;
            }
            display.renderer3d.destroyTarget(t);
            if (tried <= 1) break;
        }
    }
    logWrite(LogLevel::Error, "Framebuffer initialization failed!");
    s.failed = true;
    s.initialised = false;
    return nullptr;
}

// Expects the scene to be drawn already into the target from bloomSceneTarget; without one it
// draws nothing. The passes run in a fixed order: shrink, blur each level, measure, add the
// levels, then combine with the scene.
void bloomFinish(Display& display, script::VM& vm, script::Object* bloom, int x, int y, int width, int height,
                 int framebufferWidth, int framebufferHeight, RenderTarget* out) {
    if (!bloom) return;
    auto found = bloomStates().find(bloom);
    if (found == bloomStates().end() || !found->second.initialised || !found->second.scene.framebuffer) return;
    BloomState& s = found->second;
    render::gpu::Device* device = render::gpu::dev();
    display.renderer3d.resolve(s.scene);
    // The scene target can be larger than the viewport, so sampling stops at these fractions: 1280
    // of 1920 gives 0.667.
    const float su = float(width) / float(s.scene.width), sv = float(height) / float(s.scene.height);
    float g, f;
    bloomFit(width, height, g, f);
    const float rect[4] = {0, 0, g, f};
    RenderTarget* a = s.levels;
    RenderTarget* b = s.levels + 4;
    enum { Scale, Blur, Add, Final };

    const float sceneCorners[4][4] = {{0, sv, 0, 0}, {su, sv, 0, 0}, {su, 0, 0, 0}, {0, 0, 0, 0}};
    const float scaleTexel[4] = {1.0f / 2048, 1.0f / 1024, 0, 0};
    unsigned texture = s.scene.color;
    quadPass(display, a[0], s.programs[Scale], &texture, 1, scaleTexel, sceneCorners, rect);

    const float levelCorners[4][4] = {{0, f, 0, 0}, {g, f, 0, 0}, {g, 0, 0, 0}, {0, 0, 0, 0}};
    // Level 0 blurs itself, each later one starts from the finished level above it. Going through
    // b[i] means that no pass samples the texture it draws into.
    for (int i = 0; i < 4; ++i) {
        texture = a[i == 0 ? 0 : i - 1].color;
        const float across[4] = {1.0f / float(a[i].width), 0, g, f};
        quadPass(display, b[i], s.programs[Blur], &texture, 1, across, levelCorners, rect);
        texture = b[i].color;
        const float down[4] = {0, 1.0f / float(a[i].height), g, f};
        quadPass(display, a[i], s.programs[Blur], &texture, 1, down, levelCorners, rect);
    }

    std::vector<float> red;
    // Taking comes before queueing, so the values stem from an earlier call; when there are none,
    // the old measurement stays.
    if (display.renderer3d.takeRed(a[3].color, red)) {
        double sum = 0;
        for (float v : red) sum += v;
        // 2048 is the texel count of the 64x32 level, so this is the root of the mean: 0.25
        // everywhere gives 0.5.
        float measured = static_cast<float>(std::sqrt(sum / 2048.0));
        if (!(measured > 0 && measured <= 100000.0f)) measured = 1.0f;
        s.measured = measured;
    }
    display.renderer3d.queueRed(a[3].color, 64, 32);

    const unsigned levels[4] = {a[0].color, a[1].color, a[2].color, a[3].color};
    // b[0] is free again after the blur and takes the sum of the four levels.
    quadPass(display, b[0], s.programs[Add], levels, 4, nullptr, levelCorners, rect);

    if (out) {
        device->bindFramebuffer(out->framebuffer);
        device->viewport(0, 0, width, height);
        device->scissor(0, 0, width, height);
    } else {
        device->bindFramebuffer(0);
        // The device counts rows from the bottom: y = 100 and height = 200 in a framebuffer of
        // 1080 rows start at row 780.
        device->viewport(x, framebufferHeight - y - height, width, height);
        device->scissor(x, framebufferHeight - y - height, width, height);
    }
    device->setScissorTest(true);
    const float scale = member(vm, bloom, u"scale", 0.5f);
    const float brightness = scale == -1.0f ? s.measured : scale;
    const float saturation = member(vm, bloom, u"saturation", 1.0f);
    const float lightness = member(vm, bloom, u"lightness", 0.9f);
    const float weight = member(vm, bloom, u"saturationWeight", 1.0f);
    // The brighter the scene, the smaller the first factor: the defaults give 0.9 / (0.5 * 3 +
    // 0.1) = 0.5625. The 0.1 bounds it when the brightness nears zero.
    const float custom0[4] = {lightness / (brightness * 3.0f + 0.1f), saturation, (1.0f - saturation) * weight, 0};
    // The first pair of each row spans the used part of the scene, the second that of the bloom
    // level.
    const float finalCorners[4][4] = {{0, sv, 0, f}, {su, sv, g, f}, {su, 0, g, 0}, {0, 0, 0, 0}};
    const unsigned finalTextures[2] = {s.scene.color, b[0].color};
    display.renderer3d.drawQuad(s.programs[Final], finalTextures, 2, custom0, finalCorners, nullptr, nullptr, nullptr,
                                false, nullptr);
    device->viewport(0, 0, framebufferWidth, framebufferHeight);
}

// Returns null for a setting of 0 or less, after freeing the target, and also when no sample count
// works. A setting of 8 tries 8, 6, 4 and 2.
RenderTarget* msaaTarget(Display& display, int width, int height, int samples) {
    MsaaState& m = msaa();
    if (m.target.framebuffer && m.width == width && m.height == height && m.setting == samples) return &m.target;
    if (samples <= 0) {
        display.renderer3d.destroyTarget(m.target);
        return nullptr;
    }
    for (int n = samples;; n -= 2) {
        display.renderer3d.destroyTarget(m.target);
        if (display.renderer3d.makeSceneTarget(m.target, width, height, n, false, render::TargetFormat::Rgba8,
                                               false)) {
            // m.setting still holds the previous request here, so a mere change of size does not
            // repeat the warning.
            if (n < samples && m.setting != samples)
                logWrite(LogLevel::Warn, formatString("antialiasing: %d samples unavailable, using %d", samples, n));
            m.width = width;
            m.height = height;
            m.setting = samples;
            return &m.target;
        }
        if (n <= 2) break;
    }
    display.renderer3d.destroyTarget(m.target);
    return nullptr;
}

void msaaFinish(Display& display, int x, int y, int width, int height, int framebufferHeight) {
    MsaaState& m = msaa();
    if (!m.target.framebuffer) return;
    display.renderer3d.blitToBack(m.target, x, y, width, height, framebufferHeight);
}

// A count of 1 means that the map's own reference is the last one. Targets are destroyed before
// the erase, since the entry holds their handles.
void sweepEffects(Display& display) {
    auto gone = [](script::Object* object) { return object->destroyed || object->count == 1; };
    auto& blooms = bloomStates();
    for (auto it = blooms.begin(); it != blooms.end();) {
        if (gone(it->first)) {
            destroyBloomTargets(display, it->second);
            it = blooms.erase(it);  // releases the object
        } else {
            ++it;
        }
    }
    auto& shadows = shadowStates();
    for (auto it = shadows.begin(); it != shadows.end();) {
        if (gone(it->first)) {
            display.renderer3d.destroyTarget(it->second.target);
            it = shadows.erase(it);
        } else {
            ++it;
        }
    }
}

// The bloom levels stay because their size does not depend on the window. The scene target has to
// go, as it would otherwise never shrink.
void resetSizedEffects(Display& display) {
    for (auto& [object, s] : bloomStates()) {
        display.renderer3d.destroyTarget(s.scene);
        s.sampleSetting = -1;
    }
    StylePasses& style = stylePasses();
    for (RenderTarget* t : {&style.style, &style.post, &style.blurA, &style.blurB}) display.renderer3d.destroyTarget(*t);
    display.renderer3d.destroyTarget(msaa().target);
    temporalReset(display);
    hdrReset(display);
    stereoReset(display);
}

// Without a device there is nothing to destroy the target with, so the handles are just forgotten.
void releaseTarget(Display& display, RenderTarget& t) {
    if (render::gpu::hasDevice()) display.renderer3d.destroyTarget(t);
    else t = RenderTarget{};
}

// The bloom entries stay in the map with their objects, so the same blooms work again with a later
// device.
void closeEffects(Display& display) {
    for (auto& [object, s] : bloomStates()) {
        destroyBloomTargets(display, s);
        // Programs go with the device: the next use builds them and the levels again.
        std::fill(std::begin(s.programs), std::end(s.programs), 0u);
        s.initialised = false;
        s.sampleSetting = -1;
    }
    for (auto& [object, s] : shadowStates()) releaseTarget(display, s.target);
    releaseTarget(display, msaa().target);
    msaa() = MsaaState{};
    temporalClose(display);
    hdrClose(display);
    stereoClose(display);
}

// Drops the entries with their object references and makes no device call of its own.
void bloomResetForTests() {
    bloomStates().clear();
    msaa() = MsaaState{};
}

} // namespace vesk::engine
