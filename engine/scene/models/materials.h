#pragma once
// GPU materials of models and of script material objects. Main thread only.
#include "render/model_files.h"
#include "render/records.h"

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class Display;

// The material of one definition of a model: colours scaled by the definition's byte factors,
// textures resolved to device textures, the environment map, and the overrides that `owner`
// (the drawn object, or null) holds for the material in its variable "<material:NAME>".
render::GpuMaterial objectMaterial(Display& display, script::VM& vm, script::Object* owner,
                                   const render::MaterialDef& def);

// The material a script material object (or null) describes with its variables: "flags",
// colours as 0xAARRGGBB ints, "glossiness", "reflection", "depthOffset", "<shader>",
// "<texture0>" to "<texture6>" and "<param0>" to "<param7>".
render::GpuMaterial scriptMaterial(Display& display, script::VM& vm, script::Object* material);

} // namespace vesk::engine
