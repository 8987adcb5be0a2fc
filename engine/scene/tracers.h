#pragma once
// Tracer controls ("gsTracerCtrl"): GUI controls that follow a point of the world. Each frame the
// GUI pass moves a tracer to where its viewport shows the target, fades it while the target is
// hidden or too far, and leaves the scale, stereo depth and blur hints ("<veskScale>",
// "<veskDepth>", "<veskBlur>") it applies when it draws the control. A "gsTracerOrganizer" lays
// out its tracer children so that they do not overlap. Main thread only.
#include "render/math.h"
#include "script/object.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class ControlObj;
class GridObj;

// What the tracers of one viewport need of its camera, computed once per viewport and pass.
struct TracerView {
    script::Ref<script::Object> viewport;
    bool valid = false;  // false when the viewport had no camera
    render::Vec3 eye;
    render::Vec3 forward;  // unit, from the eye to the camera target
    render::Vec3 right;    // normalize(forward x up)
    render::Vec3 up;       // right x forward
    float width = 0, height = 0;
    float tanHalf = 0;  // tan(fov / 2)
    float left = 0, top = 0;  // the viewport's desktop position
    float cameraDistance = 0;  // |target - eye|
};

// The view records of one GUI pass, one per viewport met; a lookup scans from the end: O(viewports).
struct TracerViews {
    std::vector<TracerView> views;
};

// Places one tracer over its target and applies its stereo shift; nothing for other controls.
// With views null a view record is made for this call only.
void placeTracer(script::VM& vm, ControlObj* control, TracerViews* views);
// Places one tracer; without applyShift its stereo shift is kept for organizeTracers instead.
void positionTracer(script::VM& vm, ControlObj* control, TracerViews* views, bool applyShift);
// Places the organizer's tracer children and moves them apart (three passes), then applies their
// stereo shifts. With views null a list local to the call is used.
void organizeTracers(script::VM& vm, ControlObj* organizer, TracerViews* views);
// Whether a map item at least 4 units tall (not of types 19, 21, 22, shown in the grid's view
// mode) stands across the segment.
bool segmentBlockedByItems(script::VM& vm, GridObj* grid, const render::Vec3& from, const render::Vec3& to);

// Steady-clock nanoseconds for the fades and occlusion intervals; replaced when set (tests).
extern std::function<std::int64_t()> tracerClockOverride;

} // namespace vesk::engine
