#pragma once
// The "gsSkeleton" script object of a model: a skeleton and its named animation slots, and the
// animation-name ids. Main thread only, except the name table, which any thread may use.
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
struct SkeletonData;
}

namespace vesk::engine {

class ObjectObj;

// Sampling holds the last key instead of wrapping to the first (the scripts' DONT_LOOP).
inline constexpr std::int32_t kAnimDontLoop = 0x20000;

// The id of an animation name, handed out in order of first request and never reused; 0 for the
// empty name. Any thread.
int animNameId(const std::string& name);
// The name of an id; the empty name for 0 and for ids never handed out. The reference stays
// valid for the life of the process. Any thread.
const std::string& animName(int id);

// One loaded animation of a skeleton object.
struct AnimationSlot {
    std::shared_ptr<const render::AnimationData> animation;
    std::vector<std::int32_t> boneTracks;  // per skeleton bone: its track in `animation`, or -1
    std::int32_t flags = 0;                // kAnimDontLoop
    float start = 0.0f;                    // seconds: the cropped range inside the animation
    float length = 0.0f;
    float speed = 1.0f;  // playback rate; 0 stopped
    bool enabled = true;
    std::int32_t order = 0;  // layers are applied in this order; a reloaded name keeps it
};

// The "gsSkeleton" script object: a skeleton and its named animation slots.
class SkeletonObj : public script::Object {
public:
    explicit SkeletonObj(const script::ClassInfo* cls) : script::Object(cls) {}

    // The slot named animName(id), or null (always for id <= 0). Constant time while the slots
    // stay unchanged; the id cache is rebuilt after they change.
    AnimationSlot* slotById(int id);

    std::shared_ptr<const render::SkeletonData> skeleton;  // null until loaded
    std::string path;                                      // virtual path of the skeleton file
    std::map<std::string, AnimationSlot> slots;            // by name, byte-wise order
    std::int32_t slotsVersion = 0;                         // +1 whenever slots are loaded or unloaded
    std::vector<AnimationSlot*> slotCache;                 // by name id; entry 0 stays null
    std::int32_t cacheVersion = -1;                        // the slotsVersion slotCache was built for
};

// The live skeleton object in the object's variable "skeleton", or null.
SkeletonObj* modelSkeleton(script::VM& vm, ObjectObj* object);

} // namespace vesk::engine
