#pragma once
// The 3D scene pass of viewport controls and its per-frame bookkeeping, as the display's frame
// calls them. Not built yet: no scene is drawn; a viewport's render-target effects are only
// cleared to its "clearColor".
#include "engine/scene/scene_frame.h"  // sceneFrameBegin, the frame's bookkeeping
#include "render/math.h"

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class Display;
class ControlObj;
// A fixed camera and offscreen target that replace a viewport's own (pop-out views).
struct ViewOverride;

// Draws the 3D scene of `viewport` into its rectangle with the current 2D projection; `override`
// null uses the control's camera and rectangle.
void renderViewportScene(Display& display, script::VM& vm, ControlObj* viewport, const ViewOverride* override);
// Gives a new effect object its field defaults: a shadow effect "maxDistance" -1; a bloom effect
// "scale" 0.5, "saturation" 1, "lightness" 0.9 and "saturationWeight" 1; others nothing.
void initEffectFields(script::Object* effect);
// Reads the head tracker for this frame: settings, the loopback UDP socket (port 4242), datagrams
// and the smoothing of the head position.
void headTrackFrame(script::VM& vm, float dt);
// Turns a camera's eye around its target by the smoothed head position.
void headTrackCamera(render::Vec3& eye, const render::Vec3& target);
// Feeds a head position without a socket; test mode lasts for the run.
void headTrackTest(float x, float y);
// 0 off, 2 a head position arrived less than 0.5 s ago, 1 otherwise.
int headTrackState();
// Closes the socket and forgets the state (tests).
void headTrackResetForTests();
// Frees effect targets whose owners are gone.
void sweepEffects(Display& display);
// Renders the style preview when one is pending.
void stylePreviewFrame(Display& display, script::VM& vm);

} // namespace vesk::engine
