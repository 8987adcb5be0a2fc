#pragma once
// What picking reads of the simulation: the segment a pick follows and the pick views of
// pedestrians and vehicle units (the pedestrians' come from engine/sim/citizens/controllers.h, the
// stop controllers from engine/sim/transport/line_natives.h).
#include "render/math.h"

#include <cstdint>
#include <functional>

namespace vesk::script {
class Object;
}

namespace vesk::engine {

class GridObj;

// The segment a pick follows, handed to the pick views so that they can pass over what lies far
// from it.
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

// Calls fn for every vehicle unit with a model on the map, in drawing order; with a cull it passes
// over whole vehicles that cannot meet its segment, and those without a script object. The test
// hook forEachSimVehicleOverride, when set, runs instead.
void forEachSimVehicle(GridObj* grid, const std::function<void(const SimVehicleView&)>& fn, const SimPickCull* cull);
extern std::function<void(GridObj*, const std::function<void(const SimVehicleView&)>&, const SimPickCull*)>
    forEachSimVehicleOverride;

} // namespace vesk::engine
