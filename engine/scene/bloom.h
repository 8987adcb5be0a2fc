#pragma once
// Bloom over a viewport's scene, the multisampled scene target, and the temporal passes: the
// functions the viewport scene pass calls around its scene. Main thread only.
#include "render/math.h"
#include "render/records.h"
#include "script/object.h"

#include <cstdint>
#include <map>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class Display;

struct BloomState {
    bool failed = false;
    bool initialised = false;
    render::RenderTarget scene;  // half-float, multisampled when possible; only grows
    int samples = 0;
    int sampleSetting = 0;         // the display's antialiasing it was made for; -1 forces a rebuild
    render::RenderTarget levels[8];  // A0..A3 then B0..B3, 512 x 256 >> i
    unsigned programs[4] = {};       // scale, blur, add, final
    float measured = 0;
    script::Ref<script::Object> object;
};
// Every bloom effect's state, by object; the effect sweep removes dropped ones.
std::map<script::Object*, BloomState>& bloomStates();

// The part (g, f) of the 2:1 bloom levels a width x height view fills.
void bloomFit(int width, int height, float& g, float& f);
// Eases the effect's "scale" towards the measured brightness.
void bloomTick(script::VM& vm, script::Object* bloom, float dt);
// The target to draw the viewport's scene into; null when bloom cannot run.
render::RenderTarget* bloomSceneTarget(Display& display, script::VM& vm, script::Object* bloom, int width,
                                       int height);
// The bloom passes and the composite into `out`, or the window's rectangle (x, y from its top
// left) when `out` is null.
void bloomFinish(Display& display, script::VM& vm, script::Object* bloom, int x, int y, int width, int height,
                 int framebufferWidth, int framebufferHeight, render::RenderTarget* out);
// The multisampled scene target; null when `samples` is 0 or below or no count works.
render::RenderTarget* msaaTarget(Display& display, int width, int height, int samples);
// Resolves the MSAA target into the window's rectangle (x, y from its top left).
void msaaFinish(Display& display, int x, int y, int width, int height, int framebufferHeight);
// Forgets every bloom state and the MSAA target without freeing (tests).
void bloomResetForTests();

struct TemporalPass {
    bool active = false;
    bool taa = false;
    bool ao = false;
    bool fsr = false;
    int32_t renderWidth = 1, renderHeight = 1;
    render::RenderTarget* target = nullptr;
};

// Decides the temporal passes of a view and prepares its low-resolution target; may jitter
// `view`'s projection. `bloom`: the viewport runs bloom (no samples then).
TemporalPass temporalBegin(Display& display, script::VM& vm, int width, int height, render::SceneView& view,
                           bool bloom);
// Brings the low-resolution scene to the viewport's size, into `out` or the window's rectangle.
void temporalFinish(Display& display, script::VM& vm, const TemporalPass& pass, int x, int y, int width, int height,
                    int framebufferWidth, int framebufferHeight, render::RenderTarget* out);
// Copies the window for frame generation before the GUI is drawn.
void temporalHudless(Display& display, script::VM& vm, int x, int y, int width, int height, int framebufferWidth,
                     int framebufferHeight);
// Frees the temporal targets and drops the history.
void temporalReset(Display& display);
// Frees the temporal targets and forgets the programs (the display closes).
void temporalClose(Display& display);
// The projection offset of TAA frame `counter` (its low 32 bits as the frame counter), in clip
// units, for a render of width x height.
void temporalJitter(std::uint32_t counter, int width, int height, float& x, float& y);
// The last FSR request handed to the device and whether the history is valid (tests).
bool temporalHistoryValid();
// Forgets the temporal state without freeing (tests); `counter` starts the frame counter.
void temporalResetForTests(std::uint32_t counter = 0);

} // namespace vesk::engine
