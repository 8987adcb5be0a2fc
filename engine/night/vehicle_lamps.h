#pragma once
// The lamp masks of vehicle textures: where a vehicle's head and tail lamps, cabin windows and
// destination signs lie on its textures, for the night lighting of the scene shaders.
// Not built yet: no mask is made and materials keep their night fields.
#include "render/records.h"

#include <cstdint>

namespace vesk::script {
class VM;
}
namespace vesk::render {
struct ObjectData;
}

namespace vesk::engine {

class Display;

// One destination-sign panel on a vehicle texture.
struct DestinationSign {
    float rect[4] = {};  // (u0, v0, u1, v1) in texture coordinates
    float aspect = 1.0f;
    bool flipS = false;
    bool flipT = false;
    bool rotated = false;
    std::int32_t style = 0;  // 0 dot matrix, 1 solid lit display, 2 printed plate
    float color[3] = {1.0f, 0.6f, 0.15f};
    float boardU0 = 0.0f;
    float boardU1 = 0.0f;
    float boardAspect = 1.0f;
    bool numberLast = false;
    float slant = 0.0f;
    float slantScale = 0.5f;
};

// What the mask of one vehicle material found; a fresh record has no lamps, windows or signs.
struct VehicleLampInfo {
    std::int32_t front = 0;
    std::int32_t rear = 0;
    std::int32_t windows = 0;
    float cabinLow = 0.0f;
    float cabinHigh = 0.0f;
    float upperLow = 0.0f;
    float upperHigh = 0.0f;
    std::int32_t endGlass = 0;
    DestinationSign signs[3];
    std::int32_t signCount = 0;
};

// The device texture of the lamp mask of material `material` of a vehicle model (0 when there is
// none), filling `info` (null allowed) with what was found. Main thread.
std::uint32_t vehicleLampMask(Display& display, script::VM& vm, const render::ObjectData& model, int material,
                              VehicleLampInfo* info);
// Copies the cabin bands and destination signs of `info` into the material's night fields.
void applyVehicleLamps(render::GpuMaterial& material, const VehicleLampInfo& info);

} // namespace vesk::engine
