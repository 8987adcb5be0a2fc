#pragma once
// Frame effects the display calls around its settings, its frame and its teardown: HDR output,
// effect targets sized after the window, stereo eyes and autostereo output, pop-out windows and
// frame generation. The autostereo display is not available in this build: nothing is detected.
// Main thread only.
#include "render/math.h"
#include "render/records.h"

#include <string>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class Display;

// Applies the HDR settings to the device.
void hdrSync(Display& display, script::VM& vm);
// Frees every effect target whose size follows the window's.
void resetSizedEffects(Display& display);
// Frees every effect target and forgets the effect programs: the display is closing, and no
// handle of its device may reach the next display's. Effect objects keep their states.
void closeEffects(Display& display);
// Frees `t` on the installed device; with no device left, only forgets its handles.
void releaseTarget(Display& display, render::RenderTarget& t);
// Stops autostereo output.
void leiaSrStop(Display& display, bool keepDetection);
// Closes the pop-out windows.
void popoutsShutdown();

// The stereo mode of this frame: 0 mono, 12 an autostereo display, other values other outputs.
int stereoFrameMode(script::VM& vm);
// Forces a stereo mode (-1 clears it; tests).
void stereoTestMode(int mode);
// Selects the eye the scene pass draws: -1 left, 1 right, 0 none.
void stereoSetEye(int eye);
// The eye being drawn; below 1 for mono and the left eye.
int stereoEye();
// Keeps the eye's composed image for stereoCompose.
void stereoKeepEye(Display& display, int eye, int width, int height);
// Composes the kept eyes into `framebuffer` in the given mode; false when nothing was drawn.
bool stereoCompose(Display& display, script::VM& vm, int mode, int width, int height, unsigned framebuffer,
                   bool flip);
// Shifts a camera for the current eye (nothing for eye 0); the VM is not used.
void stereoCamera(script::VM* vm, render::Vec3& eye, render::Vec3& target, const render::Vec3& up,
                  render::Mat4& projection);
// The horizontal shift, in normalized device coordinates, the current eye gives a point at view
// depth `depth` (0 for eye 0).
float stereoEyeShift(const render::Vec3& eye, const render::Vec3& target, float m00, float m11, float depth);
// The separation and convergence factors of the last stereoFrameMode.
float stereoSeparation();
float stereoConvergence();
// Stops the autostereo display and frees both eye pictures.
void stereoReset(Display& display);
// Frees both eye pictures and forgets the compose program (the display closes).
void stereoClose(Display& display);
// Forgets the stereo state without freeing anything (tests).
void stereoResetForTests();
// Presents to an autostereo display; false when it did not present.
bool leiaSrPresent(Display& display, script::VM& vm, int width, int height);

struct LeiaSrDetection {
    bool detected = false;
    std::string name;  // UTF-8
};
// What the autostereo display detection found.
LeiaSrDetection leiaSrDetected();
// True when the autostereo display cannot be used.
bool leiaSrFailed();
// The eye tracker's head position; false, nothing written, when it has none.
bool leiaSrHead(float& x, float& y, float& z);
// Asks for the autostereo display again.
void leiaSrRetry();

// Renders and presents the pop-out windows.
void popoutsRender(Display& display, script::VM& vm);
// Encodes the composed frame for HDR output when HDR is active.
void hdrEncode(Display& display, script::VM& vm, int width, int height);
// Expands a viewport drawn into the window (x, y from its top left) towards the HDR range.
void hdrExpandView(Display& display, script::VM& vm, int x, int y, int width, int height, int framebufferWidth,
                   int framebufferHeight);
// Encodes `texture` into the encode target; its colour texture, or 0.
unsigned hdrEncodeTexture(Display& display, script::VM& vm, unsigned texture, int width, int height);
// Frees the copy and encode targets.
void hdrReset(Display& display);
// Frees the copy and encode targets and forgets the programs (the display closes).
void hdrClose(Display& display);
// Paper white and peak in nits as last applied.
float hdrPaperWhite();
float hdrPeak();
// Forgets the HDR state without freeing anything (tests).
void hdrResetForTests();
// Hands the composed frame to frame generation when it is on.
void temporalFrameGenSubmit(Display& display, script::VM& vm, int width, int height);

} // namespace vesk::engine
