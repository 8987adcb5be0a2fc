#pragma once
// Skeletal animation of model objects: the animation-name ids, the "gsSkeleton" script object
// with its animation slots, pose sampling from weighted layers, the walk cycles of simulated
// characters, and the draw item of a skinned object with its bone palette. Main thread only,
// except the name table, which any thread may use.
#include "engine/objects/skeleton_obj.h"
#include "render/math.h"
#include "render/records.h"
#include "script/object.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vesk::script {
class VM;
}
namespace vesk::render {
struct AnimationData;
struct ObjectData;
struct SkeletonData;
}

namespace vesk::engine {

class Display;
class ObjectObj;

// One input of the pose sampler.
struct PoseLayer {
    AnimationSlot* slot = nullptr;
    float weight = 0.0f;
    float time = 0.0f;  // seconds inside the slot's cropped range
};

// The animation state of one simulated character; a zeroed record means no animation.
struct CharacterAnimation {
    std::int32_t current = 0;   // name id of the playing animation
    std::int32_t previous = 0;  // name id of the animation fading out
    float time = 0.0f;
    float previousTime = 0.0f;
    float blend = 0.0f;  // weight of `current` against `previous`
    float rate = 0.0f;
    float previousRate = 0.0f;
};

// The object has a loaded skeleton and its model's mesh carries bone indices.
bool isSkinnedModel(script::VM& vm, ObjectObj* object);

// The bone palette of the skeleton posed by the layers (applied in slot order: the first that
// contributes sets a bone, later ones blend toward their sample by their weight). Bones that no
// layer covers keep the bind pose.
std::shared_ptr<std::vector<render::Mat4>> samplePose(const render::SkeletonData& skeleton,
                                                      std::vector<PoseLayer> layers);

// The pose of the object's first slot (least name) at t x its speed; null without a live
// skeleton object, a loaded skeleton or a slot.
std::shared_ptr<const std::vector<render::Mat4>> poseFirstAnimation(script::VM& vm, ObjectObj* object, float t);

// Advances a character by dt toward animation `id` at `rate`, fading the previous animation
// out over half a second. True when the current animation reached its end in this step; a
// negative rate plays once and holds the end, any other rate loops.
bool animateCharacter(script::VM& vm, ObjectObj* object, CharacterAnimation& anim, int id, float dt, float rate);
// The character's palette (the bind pose when neither of its animations has a slot); null
// without a live skeleton object with a loaded skeleton.
std::shared_ptr<const std::vector<render::Mat4>> poseCharacter(script::VM& vm, ObjectObj* object,
                                                               const CharacterAnimation& anim);

// Appends at most one draw item of a skinned object with the palette `bones`, uploading its
// mesh (the second mesh when lod >= 1 and the model has one) and building its materials on
// first use; they live with the object and are made again when its model changes.
void collectSkinned(Display& display, script::VM& vm, ObjectObj* object, const render::Mat4& world,
                    std::shared_ptr<const std::vector<render::Mat4>> bones, std::vector<render::DrawItem>& out,
                    int lod, float alpha);

// The draw data of a skinned object, kept on the object (ObjectObj::skinned): the model it was
// made for, its uploads of the model's mesh and second mesh (null: not uploaded yet) and one
// material per material definition. Draw items point into it, so it is never moved.
struct SkinnedDraw {
    std::shared_ptr<render::ObjectData> model;
    std::shared_ptr<render::GpuMesh> meshes[2];
    std::vector<render::GpuMaterial> materials;
};

} // namespace vesk::engine
