#pragma once
// The simulation's vehicle units drawn as model objects. Main thread only.
#include "render/math.h"
#include "render/records.h"

#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class Display;
class ObjectObj;

// Appends the draw items of one vehicle unit of model object `object` at `world`: uploads its mesh
// and builds its material list, with the vehicle lamp masks, on the object's first use; a skinned
// model is posed at `animTime` of its first animation (no pose when it is negative). Nothing when
// the object has no model data.
void appendVehicleUnitItems(Display& display, script::VM& vm, ObjectObj* object, const render::Mat4& world,
                            float animTime, std::vector<render::DrawItem>& items);

} // namespace vesk::engine
