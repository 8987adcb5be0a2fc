#pragma once
// The lamp masks of vehicle textures: where a vehicle's head and tail lamps, cabin windows and
// destination signs lie on its textures, for the night lighting of the scene shaders.
#include "render/image.h"
#include "render/records.h"

#include <cstdint>
#include <string>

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
    float slantScale = 0.5f;  // texture height over width, for slanted panels
    bool mirrored = false;    // the panel's texels are used on both sides with opposite orientation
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

// Finds the lamps, cabin windows and destination signs of one material of a vehicle mesh in its
// diffuse texture (and specular map, may be null) and writes the BGRA8 lamp mask with its mips.
// `info` may be null. `rail` marks trams, metros and trains; `diffusePath` is the texture's
// virtual path. True when `out` was replaced. Pure: any thread.
bool makeVehicleLampMask(const render::MeshData& mesh, int material, const render::Image& diffuse,
                         const render::Image* specular, render::Image& out, VehicleLampInfo* info, bool rail,
                         const std::string& diffusePath);

// True for a model name that holds "tram", "metro" or "train" in any letter case.
bool isRailVehicleName(const std::string& name);

// The device texture of the lamp mask of material `material` of a vehicle model (0 when there is
// none), filling `info` (null allowed) with what was found. Main thread.
std::uint32_t vehicleLampMask(Display& display, script::VM& vm, const render::ObjectData& model, int material,
                              VehicleLampInfo* info);
// Copies the cabin bands and destination signs of `info` into the material's night fields.
void applyVehicleLamps(render::GpuMaterial& material, const VehicleLampInfo& info);
// The front and rear lamp counts summed over all materials of a model (other fields default);
// makes the masks of all its materials on the way. Main thread.
VehicleLampInfo vehicleLamps(Display& display, script::VM& vm, const render::ObjectData& model);

} // namespace vesk::engine
