// Animation names, skeleton slots, pose sampling, character walk cycles and skinned draw items.
#include "engine/scene/models/skinning.h"

#include "engine/display.h"
#include "engine/night/vehicle_lamps.h"
#include "engine/objects/model_obj.h"
#include "engine/scene/models/draw.h"
#include "engine/scene/models/materials.h"
#include "engine/runtime/settings.h"
#include "render/model_files.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vesk::engine {

using script::Tag;
using script::Value;

namespace {

// Folder of the game's vehicle add-on packs; its models are vehicles as those under "/vehicles/".
constexpr const char* kVehiclePackFolder = "/vehiclepacks/";

// The folder may stand anywhere in the path but needs a slash on both sides, and case matters.
bool isVehicleModel(const std::string& modelPath) {
    return modelPath.find("/vehicles/") != std::string::npos || modelPath.find(kVehiclePackFolder) != std::string::npos;
}

// The rest of a time past the end of a range of length `length`: the wrapped time when the rate
// loops and the overshoot is less than a whole range, else the end.
float wrapOrHold(float time, float length, float rate) {
    // Callers pass a time at or past `length`. With length 2 and rate 1, time 2.5 wraps to 0.5,
    // while 4.5 overshoots by 2.5 and stays at 2 until the next step wraps it. With rate -1 both
    // give 2.
    const float over = time - length;
    return (rate >= 0.0f && over < length) ? over : length;
}

} // namespace

bool isSkinnedModel(script::VM& vm, ObjectObj* object) {
    const SkeletonObj* skeleton = modelSkeleton(vm, object);
    return skeleton && skeleton->skeleton && object->model && !object->model->mesh.boneIndices.empty();
}

std::shared_ptr<std::vector<render::Mat4>> samplePose(const render::SkeletonData& skeleton,
                                                      std::vector<PoseLayer> layers) {
    // Order matters because the first contributing layer sets a bone whatever its weight. Layers
    // of equal order keep the caller's sequence; a null slot sorts as 0 and is skipped below.
    std::stable_sort(layers.begin(), layers.end(), [](const PoseLayer& a, const PoseLayer& b) {
        const std::int32_t oa = a.slot ? a.slot->order : 0;
        const std::int32_t ob = b.slot ? b.slot->order : 0;
        return oa < ob;
    });
    const std::size_t n = skeleton.bones.size();
    std::vector<render::Vec3> translations(n), scales(n);
    std::vector<render::Quat> rotations(n);
    for (std::size_t i = 0; i < n; ++i) {
        const render::Bone& bone = skeleton.bones[i];
        render::Vec3& t = translations[i];
        render::Vec3& s = scales[i];
        render::Quat& q = rotations[i];
        t = bone.translation;
        s = bone.scale;
        q = bone.rotation;
        // Decided bone by bone: a bone that only a later layer covers takes that layer's sample in
        // full, not a blend with the bind pose.
        bool first = true;
        for (const PoseLayer& layer : layers) {
            const AnimationSlot* slot = layer.slot;
            // NaN counts as a weight that is not zero.
            if (!slot || !slot->enabled || layer.weight == 0.0f || !slot->animation) continue;
            if (i >= slot->boneTracks.size() || slot->boneTracks[i] < 0) continue;
            const render::AnimationData& animation = *slot->animation;
            const auto track = static_cast<std::size_t>(slot->boneTracks[i]);
            if (track >= animation.tracks.size()) continue;
            render::Vec3 st, ss;
            render::Quat sq;
            // Layer times count from the start of the crop, track times from the start of the
            // file. The slot's length is not applied here; animateCharacter keeps its own times
            // within it.
            render::sampleTrack(animation.tracks[track], animation.duration, slot->start + layer.time,
                                (slot->flags & kAnimDontLoop) != 0, st, ss, sq);
            if (first) {
                t = st;
                s = ss;
                q = sq;
                first = false;
                continue;
            }
            const float w = layer.weight;
            t = {t.x + (st.x - t.x) * w, t.y + (st.y - t.y) * w, t.z + (st.z - t.z) * w};
            s = {s.x + (ss.x - s.x) * w, s.y + (ss.y - s.y) * w, s.z + (ss.z - s.z) * w};
            // q and -q are the same rotation. Without the flip, blending (0, 0, 0, 1) with (0, 0,
            // 0, -1) at weight 0.5 would give zero instead of an unchanged rotation.
            if (q.x * sq.x + q.y * sq.y + q.z * sq.z + q.w * sq.w < 0.0f) sq = {-sq.x, -sq.y, -sq.z, -sq.w};
            render::Quat b{q.x + (sq.x - q.x) * w, q.y + (sq.y - q.y) * w, q.z + (sq.z - q.z) * w,
                           q.w + (sq.w - q.w) * w};
            // A linear blend shortens the quaternion: halfway between rotations 90 degrees apart
            // its length is about 0.92, so it is scaled back to 1.
            const float len = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z + b.w * b.w);
            if (len > 0.0f) b = {b.x / len, b.y / len, b.z / len, b.w / len};
            q = b;
        }
    }
    auto palette = std::make_shared<std::vector<render::Mat4>>();
    render::skinPalette(skeleton, translations, rotations, scales, *palette);
    return palette;
}

// A slot with speed 0 gives time 0, the start of its crop, not the moment at which it was stopped.
// A disabled slot gives the bind pose, not null.
std::shared_ptr<const std::vector<render::Mat4>> poseFirstAnimation(script::VM& vm, ObjectObj* object, float t) {
    SkeletonObj* skeleton = modelSkeleton(vm, object);
    if (!skeleton || !skeleton->skeleton || skeleton->slots.empty()) return nullptr;
    AnimationSlot& first = skeleton->slots.begin()->second;
    return samplePose(*skeleton->skeleton, {PoseLayer{&first, 1.0f, t * first.speed}});
}

// The sign of a rate only chooses between looping and holding; time advances by its absolute
// value, so nothing plays backward. Per call the steps are: switch animation if `id` changed,
// advance the fade, then advance the current animation.
bool animateCharacter(script::VM& vm, ObjectObj* object, CharacterAnimation& a, int id, float dt, float rate) {
    SkeletonObj* skeleton = modelSkeleton(vm, object);
    int fading = a.previous;
    if (id != a.current) {
        // The id is stored even without a slot, so later calls with it skip this reset. If its
        // slot appears later, the animation starts at time 0 with full weight.
        if (id == 0 || !skeleton || !skeleton->slotById(id)) {
            a.previous = 0;
            a.current = id;
            a.time = a.previousTime = 0.0f;
            a.rate = rate;
            a.blend = 1.0f;
            return false;  // no skeleton or no slot for `current`: nothing to advance
        }
        // The roles swap and the weights with them, so the pose does not jump: turning back at
        // blend 0.3 gives the returning animation 0.7.
        if (id == a.previous) {  // turning back before the fade ended
            std::swap(a.current, a.previous);
            std::swap(a.time, a.previousTime);
            a.previousRate = a.rate;
            a.blend = 1.0f - a.blend;
        } else {
            // Only two animations are kept, so a switch in mid-fade drops the older one at once.
            // When nothing played before, `previous` becomes 0 and the code below sets the blend
            // to 1, without a fade.
            a.previous = a.current;
            a.previousTime = a.time;
            a.previousRate = a.rate;
            a.current = id;
            a.time = 0.0f;
            a.blend = 0.001f;
        }
        fading = a.previous;
    }
    a.rate = rate;
    if (skeleton && fading != 0) {
        if (const AnimationSlot* slot = skeleton->slotById(fading)) {
            a.blend += 2.0f * dt;  // a fade takes half a second
            if (a.blend >= 1.0f) {
                a.blend = 1.0f;
                a.previous = 0;
            } else {
                a.previousTime += std::fabs(a.previousRate) * dt * slot->speed;
                if (a.previousTime >= slot->length) a.previousTime = wrapOrHold(a.previousTime, slot->length, a.previousRate);
            }
        } else {
            a.blend = 1.0f;
        }
    } else {
        a.blend = 1.0f;
    }
    const AnimationSlot* slot = skeleton && a.current != 0 ? skeleton->slotById(a.current) : nullptr;
    if (!slot) return false;
    a.time += std::fabs(a.rate) * dt * slot->speed;
    if (a.time < slot->length) return false;
    // With length 1.2, time 1.1, dt 0.1, rate 1.5 and speed 1, the time reaches 1.25 and wraps to
    // 0.05. A negative rate leaves it at 1.2, so following steps return true again while it is
    // held.
    a.time = wrapOrHold(a.time, slot->length, a.rate);
    return true;
}

std::shared_ptr<const std::vector<render::Mat4>> poseCharacter(script::VM& vm, ObjectObj* object,
                                                               const CharacterAnimation& anim) {
    SkeletonObj* skeleton = modelSkeleton(vm, object);
    if (!skeleton || !skeleton->skeleton) return nullptr;
    std::vector<PoseLayer> layers;
    // The two weights add up to 1, so the mix is the same whichever slot comes first. After a fade
    // the previous weight is 0 and samplePose skips it.
    if (AnimationSlot* current = skeleton->slotById(anim.current)) layers.push_back({current, anim.blend, anim.time});
    if (AnimationSlot* previous = skeleton->slotById(anim.previous))
        layers.push_back({previous, 1.0f - anim.blend, anim.previousTime});
    return samplePose(*skeleton->skeleton, std::move(layers));
}

void collectSkinned(Display& display, script::VM& vm, ObjectObj* object, const render::Mat4& world,
                    std::shared_ptr<const std::vector<render::Mat4>> bones, std::vector<render::DrawItem>& out,
                    int lod, float alpha) {
    if (!object || !object->model) return;
    if (!object->skinned) object->skinned = std::make_shared<SkinnedDraw>();
    SkinnedDraw& entry = *object->skinned;
    const render::ObjectData& model = *object->model;
    // The entry shares ownership of its model, so a new model cannot appear at the old address and
    // pass for it. Material overrides are read only in this rebuild; changing one later does not
    // refresh the list here.
    if (entry.model != object->model) {
        // The uploads release their device objects through Renderer3D::destroy.
        entry.meshes[0].reset();
        entry.meshes[1].reset();
        entry.materials.clear();
        entry.model = object->model;
        // Judged by the first mesh alone, since both meshes use the same material list.
        const bool skinned = !model.mesh.boneIndices.empty();
        const bool vehicle = isVehicleModel(object->modelPath);
        entry.materials.reserve(model.materials.size());
        for (std::size_t i = 0; i < model.materials.size(); ++i) {
            render::GpuMaterial material = objectMaterial(display, vm, object, model.materials[i]);
            if (skinned) material.meshFlags |= 0x100;
            if (vehicle) {
                VehicleLampInfo info;
                material.windowMask = vehicleLampMask(display, vm, model, static_cast<int>(i), &info);
                applyVehicleLamps(material, info);
            }
            entry.materials.push_back(std::move(material));
        }
    }
    const bool second = lod >= 1 && model.hasSecondMesh;
    std::shared_ptr<render::GpuMesh>& mesh = entry.meshes[second ? 1 : 0];
    if (!mesh) {
        // The setting is read only here: a mesh keeps the layout it was uploaded with.
        const bool indexed = settingNumber(vm, u"indexingInShaders", 0.0f) != 0.0f;
        const render::SkinLayout layout = indexed ? render::SkinLayout{48, true} : render::SkinLayout{8, false};
        mesh = ownUploadedMesh(display, display.renderer3d.upload(second ? model.secondMesh : model.mesh, layout));
    }
    // The upload is kept even when it has no parts, so it is not repeated on every call.
    if (mesh->parts.empty()) return;
    render::DrawItem item;
    // Mesh and materials are plain pointers into the object's entry: the item must be drawn before
    // the object goes or its model changes. The palette is shared and lives as long as the item.
    item.mesh = mesh.get();
    item.materials = &entry.materials;
    item.transform = world;
    for (float& c : item.color) c = 1.0f;
    item.alpha = alpha;
    item.bones = std::move(bones);
    out.push_back(std::move(item));
}

} // namespace vesk::engine
