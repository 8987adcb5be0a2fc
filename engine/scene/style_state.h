#pragma once
// The state the style passes and the style preview share (internal to the scene folder).
#include "render/records.h"
#include "script/object.h"

#include <chrono>

namespace vesk::engine {

class Display;

struct StylePasses {
    render::RenderTarget style;  // scene target: depth texture, half-float colour, hook data when hooked
    render::RenderTarget post, blurA, blurB;  // plain, the viewport's size
    unsigned grade = 0, tiltShift = 0, depthOfField = 0, postHook = 0;
    bool styleOff = false;      // for good: programs or the style target could not be made
    bool postHooksOff = false;  // for good: the post-hook program did not build
    bool grainStarted = false;
    std::chrono::steady_clock::time_point grainStart;
};

struct StylePreview {
    render::RenderTarget capture, output;  // 480 x 270, plain
    script::Ref<script::Object> texture;   // "gsTextureVariant_OGL" handed to the scripts
    const void* textureVm = nullptr;       // the VM that made `texture`
    int style = 0, vignette = 0, grain = 0;
    int countdown = -1;  // -1 idle; frames waited while a capture is pending
    bool captured = false, renderRequested = false, saveRequested = false;
    unsigned menuProgram = 0;
    bool menuTried = false;
    unsigned savedTexture = 0;  // device texture of "style-preview.png"
    bool loadTried = false;
    int armingCount = 0;
    bool armedOnce = false;
};

inline constexpr int kPreviewWidth = 480, kPreviewHeight = 270;

StylePasses& stylePasses();
StylePreview& stylePreview();
// Ties the device objects of both to `display`: they are released when it closes.
void keepStyleObjectsWith(Display& display);
// Builds the grade, tilt-shift and depth-of-field programs when the grade program is not built;
// false, with the style turned off for good, when any of them is 0.
bool loadStylePrograms(Display& display, script::VM& vm);
// Makes `t` a plain half-float target of that size unless it already is one; false (and `t`
// destroyed) when it cannot be made.
bool ensurePlainTarget(Display& display, render::RenderTarget& t, int width, int height);
struct ColorStyle;
// Draws `texture` through the grade program with that style, vignette, grain and grain frame.
void drawGrade(Display& display, unsigned texture, const ColorStyle& style, float vignette, float grain, float frame,
               const float corners[4][4]);
// Binds a target for a full-target pass: scissor test off, viewport (0, 0, width, height).
void bindPass(const render::RenderTarget& target, int width, int height);
// Forgets every target, program, flag and the preview (tests).
void resetStyleState();

} // namespace vesk::engine
