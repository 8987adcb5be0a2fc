#include "engine/scene/viewport_scene.h"

namespace vesk::engine {

void renderViewportScene(Display&, script::VM&, ControlObj*, const ViewOverride*) {}
void sceneFrameBegin() {}
void headTrackFrame(script::VM&, float) {}
void sweepEffects(Display&) {}
void stylePreviewFrame(Display&, script::VM&) {}

} // namespace vesk::engine
