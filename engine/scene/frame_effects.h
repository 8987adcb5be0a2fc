#pragma once
// Frame effects the display calls around its settings, its frame and its teardown: HDR output,
// effect targets sized after the window, stereo eyes and autostereo output, pop-out windows and
// frame generation. Not built yet: each does nothing (stereo stays mono, nothing is detected).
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
// Stops autostereo output.
void leiaSrStop(Display& display, bool keepDetection);
// Closes the pop-out windows.
void popoutsShutdown();

// The stereo mode of this frame: 0 mono, 12 an autostereo display, other values other outputs.
int stereoFrameMode(script::VM& vm);
// Selects the eye the scene pass draws: -1 left, 1 right, 0 none.
void stereoSetEye(int eye);
// The eye being drawn; below 1 for mono and the left eye.
int stereoEye();
// Keeps the eye's composed image for stereoCompose.
void stereoKeepEye(Display& display, int eye, int width, int height);
// Composes the kept eyes into the window's frame in the given mode.
void stereoCompose(Display& display, script::VM& vm, int mode, int width, int height, int offset, bool flag);
// Presents to an autostereo display; false when it did not present.
bool leiaSrPresent(Display& display, script::VM& vm, int width, int height);

struct LeiaSrDetection {
    bool detected = false;
    std::string name;  // UTF-8
};
// What the autostereo display detection found.
LeiaSrDetection leiaSrDetected();

// Renders and presents the pop-out windows.
void popoutsRender(Display& display, script::VM& vm);
// Encodes the composed frame for HDR output when HDR is active.
void hdrEncode(Display& display, script::VM& vm, int width, int height);
// Hands the composed frame to frame generation when it is on.
void temporalFrameGenSubmit(Display& display, script::VM& vm, int width, int height);

} // namespace vesk::engine
