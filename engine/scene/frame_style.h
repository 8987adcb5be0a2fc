#pragma once
// The engine's finishing passes over a viewport's scene: mod post hooks, lens blur (depth of field
// or tilt-shift) and the colour style with vignette and film grain, drawn from the style target
// into the window; the engine's own full-screen programs; the style preview's capture. Targets and
// programs are process-wide, made on first need and kept. Main thread only.
#include "render/records.h"

#include <string>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class Display;

// The seven floats of a colour style: the first four go to the grade program as `custom0`, the
// last three as `custom1`.
struct ColorStyle {
    float p[7];
};
// Preset `style` clamped to 0..5 (0 is neutral).
const ColorStyle& colorStyle(int style);
// Strength of a vignette and a film-grain level, each clamped to 0..2.
float vignetteStrength(int level);
float grainStrength(int level);
// The film-grain frame after `seconds`: 24 a second, wrapping below 977.
int grainFrame(double seconds);

// A full-screen program from "vesk/shaders/post.vertex" and "vesk/shaders/" + `file`: 0 silently
// when a file is missing, 0 with an error logged when it does not build.
unsigned loadPostProgram(Display& display, script::VM& vm, const std::string& file, bool rays = false);

// Whether a colour style, lens blur, vignette or film grain is set, or a preview capture waits.
bool styleActive(script::VM& vm);
// Whether the viewport of `control` runs the mods' post hooks ("veskPostHooks" above 0).
bool postHooksWanted(script::VM& vm, script::Object* control);
// The target the scene is drawn into when styled (retried with fewer samples when refused); null
// when the style passes are off for good.
render::RenderTarget* styleTarget(Display& display, script::VM& vm, int width, int height, int samples);
// Copies the depth and hook data of the scene drawn elsewhere into the style target.
void styleTakeDepth(Display& display, render::RenderTarget& from, int width, int height);
// Runs post hooks (with `view`), the preview capture, lens blur and the colour style, and leaves
// the result in the window's rectangle (x, y from its top left).
void styleFinish(Display& display, script::VM& vm, int x, int y, int width, int height, float nearDistance,
                 float farDistance, float focusDistance, int framebufferWidth, int framebufferHeight,
                 const render::SceneView* view);
// The lens-blur radius in pixels the blur pass gives a point (depth and focus in world units,
// screenY 0 at the top, 1 at the bottom).
float lensBlurRadiusAt(script::VM& vm, float depth, float focusDistance, float screenY);

// Counts the frames that draw a scene; the 900th arms one preview capture.
void stylePreviewSawView();

} // namespace vesk::engine
