#pragma once
// What the tools call in later subsystems: declared here, defined where the subsystem keeps them
// (each defining file includes this header).
#include "render/math.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class ControlObj;
class GridObj;
struct GridData;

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

// --- Simulation (engine/sim) ---------------------------------------------------------------------

// The height of the lanes of map item `item` (valid index) in 1/256 cell above the map's zero, as
// the lane graph places them, with its template's flags and type (engine/sim/lane_build.cpp).
std::int32_t simItemHeight(const GridData& map, std::uint32_t item, std::uint32_t templateFlags, std::int32_t templateType);

// The segment a pick follows, handed to the simulation's pick views so that they can pass over
// what lies far from it.
struct SimPickCull {
    render::Vec3 rayStart, rayEnd;
    float columnOffset = 0, rowOffset = 0;  // added to world x and z before dividing by the cell size
    float cellSize = 1;
    std::int32_t minColumn = 0, minRow = 0, maxColumn = -1, maxRow = -1;  // inclusive
};

// One pedestrian as picking sees it.
struct SimCharacterView {
    script::Object* object = nullptr;  // its controller, null when none was made (not counted)
    std::int32_t walker = -1;
    std::int32_t citizen = -1;
    render::Vec3 pos;
    float heading = 0;
    render::Vec3 centre;    // world centre of the model box under the pose
    render::Vec3 halfSize;  // model space
    float radius = 0;
};

// One vehicle unit as picking sees it.
struct SimVehicleView {
    script::Object* object = nullptr;  // the vehicle's script object
    std::int32_t unit = 0;             // index in the consist
    render::Vec3 pos;                  // the unit's pose position
    render::Vec3 dir;                  // where the model's front faces
    float heading = 0;                 // atan2(dir.x, dir.z)
    render::Vec3 centre;               // world centre of the model box under the pose
    render::Vec3 halfSize;             // model space; z is the half length
    float radius = 0;
};

// Null for a null grid, a grid without a simulation or an index outside the rows
// (engine/sim/citizens/controllers.cpp).
script::Object* simCharacterController(GridObj* grid, int index);
// Calls fn for every active pedestrian with a model that is not on a timed leg, in row order;
// with a cull only those in its cell range and, for a ray of length above 0, within 1 of it. fn
// may add pedestrians (they are visited too) but must not free rows (engine/sim/citizens/controllers.cpp).
void forEachSimCharacter(GridObj* grid, const std::function<void(const SimCharacterView&)>& fn, const SimPickCull* cull);
// Calls fn for every vehicle unit with a model on the map, in drawing order; with a cull it passes
// over whole vehicles that cannot meet its segment, and those without a script object
// (engine/sim/pick_views.cpp). The test hook forEachSimVehicleOverride, when set, runs instead.
void forEachSimVehicle(GridObj* grid, const std::function<void(const SimVehicleView&)>& fn, const SimPickCull* cull);
extern std::function<void(GridObj*, const std::function<void(const SimVehicleView&)>&, const SimPickCull*)>
    forEachSimVehicleOverride;
// The simulation's stop controller of a map item; null without grid or simulation, or when the
// item is no stop the simulation knows (engine/sim/pick_views.cpp).
script::Object* simStopController(GridObj* grid, int item);
// Every stop controller of the grid's simulation, in its order; empty without grid or simulation
// (engine/sim/transport/line_query_natives.cpp).
std::vector<script::Object*> simStopControllers(GridObj* grid);

} // namespace vesk::engine
