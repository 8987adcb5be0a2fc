#pragma once
// The 3D scene pass of viewport controls and its per-frame bookkeeping, as the display's frame
// calls them.
#include "engine/gui/neighbours.h"
#include "engine/scene/frame.h"  // sceneFrameBegin, the frame's bookkeeping
#include "render/math.h"
#include "render/records.h"

#include <cstdint>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class Display;
class ControlObj;
// A fixed camera and offscreen target that replace a viewport's own (pop-out views). The caller
// owns it.
struct ViewOverride {
    render::Vec3 eye;         // camera position, world space
    render::Vec3 target;      // point looked at
    render::Vec3 up{0, 1, 0};
    float fov = 60;           // vertical, degrees
    float distance = 0;       // camera distance that sets the depth range
    render::RenderTarget* renderTarget = nullptr;  // null draws nothing
    std::int32_t width = 1, height = 1;            // pixels; below 1 counts as 1
};

// What the last renderViewportScene that reached its draw decided, for tests and the bench.
struct ViewportPassRecord {
    std::uint64_t passes = 0;  // passes that reached the draw so far
    std::uint32_t passKey = 0;
    bool casterPass = false;
    std::uint32_t casterKey = 0;
    std::uint8_t casterCullFront = 0;
    float shadowDistance = 0;  // the farthest distance the shadow map was fitted to
    bool rayScene = false;  // the ray-tracing scene was built
    std::uint8_t sunOn = 0;
    render::Vec3 sun;
    int x = 0, y = 0, width = 0, height = 0;  // output rectangle, top-left origin
    int renderWidth = 0, renderHeight = 0;
    bool offscreen = false;
    bool stereoEye = false;
    bool temporal = false;
    float nearPlane = 0, farPlane = 0, drawDistance = 0;
    int waitForPipelines = 0;  // gWaitForPipelines while the pass drew
};
const ViewportPassRecord& lastViewportPass();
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
