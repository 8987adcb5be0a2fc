#pragma once
// What the tools call in later subsystems: declared here, defined where the subsystem keeps them
// (each defining file includes this header).
#include "render/math.h"

#include <array>
#include <cstdint>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class ControlObj;
class GridObj;

// --- Controls (engine/gui) -----------------------------------------------------------------------

// The control behind a script object (destroyed or not), or null (engine/gui/control_input.cpp).
ControlObj* toolControlOf(script::Object* object);
// The script object of a control; null for null (engine/gui/control_input.cpp).
script::Object* toolObjectOf(ControlObj* control);
// The control's own pointer-move routine at (x, y) with zero deltas and no buttons, as a real
// move there: a map view rebuilds its tool's preview (engine/gui/control_input.cpp).
void controlPointerMove(script::VM& vm, ControlObj* control, float x, float y);
// The control's rectangle on the desktop: left, top, width, height; zeros for null
// (engine/gui/control_input.cpp).
std::array<float, 4> toolControlRect(ControlObj* control);
// The modifier bits of the last input event (0x100 Shift) (engine/gui/key_codes.cpp).
std::uint32_t inputModifiers();

// --- Cameras (engine/scene) ----------------------------------------------------------------------

// The camera's vectors for this moment (a null camera looks from the origin down -z)
// (engine/scene/camera.cpp).
void cameraFrame(script::VM& vm, script::Object* camera, render::Vec3& eye, render::Vec3& target,
                 render::Vec3& up);
// Near and far planes of `viewport` seen through `camera`; `reference`, when given, gets the far
// distance before it is stretched for views looking toward the horizon (engine/scene/camera.cpp).
void viewDepthRange(script::VM& vm, script::Object* viewport, script::Object* camera, float& nearPlane,
                    float& farPlane, float* reference);

// --- Map rendering (engine/maprender) ----------------------------------------------------------

// An item's activity changed: with a terrain cache of at least one division, the item's division
// gets it back in its item list when `activated` and is marked for an item rebuild either way
// (engine/maprender/terrain_cache.cpp).
void markItemActivity(GridObj* grid, std::uint32_t item, bool activated);

} // namespace vesk::engine
