#include "engine/scene/frame_effects.h"

namespace vesk::engine {

void hdrSync(Display&, script::VM&) {}
void resetSizedEffects(Display&) {}
void leiaSrStop(Display&, bool) {}
void popoutsShutdown() {}

int stereoFrameMode(script::VM&) { return 0; }
void stereoSetEye(int) {}
int stereoEye() { return 0; }
void stereoKeepEye(Display&, int, int, int) {}
void stereoCompose(Display&, script::VM&, int, int, int, int, bool) {}
bool leiaSrPresent(Display&, script::VM&, int, int) { return false; }
LeiaSrDetection leiaSrDetected() { return {}; }

void popoutsRender(Display&, script::VM&) {}
void hdrEncode(Display&, script::VM&, int, int) {}
void temporalFrameGenSubmit(Display&, script::VM&, int, int) {}

} // namespace vesk::engine
