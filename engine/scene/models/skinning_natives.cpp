// The skeleton script API: "loadSkeleton" of "gsObject" and the animation methods of
// "gsSkeleton", over per-VM caches of decoded skeleton and animation files.
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/objects/model_obj.h"
#include "engine/registrations.h"
#include "engine/scene/models/skinning.h"
#include "engine/scene/models/skinning_files.h"
#include "engine/runtime/vm_state.h"
#include "render/model_files.h"
#include "script/binding.h"
#include "script/vm.h"

#include <cmath>
#include <string>
#include <unordered_map>

namespace vesk::engine {

using script::Object;
using script::Tag;
using script::Value;

namespace {

// Decoded skeleton and animation files by virtual path, shared by every object that shows them.
// A file that failed is kept as null and not read again. Only grows.
class SkinningFiles final : public VmState {
public:
    explicit SkinningFiles(const VM& vm) : VmState(vm, typeid(SkinningFiles)) {}
    std::unordered_map<std::string, std::shared_ptr<const render::SkeletonData>> skeletons;
    std::unordered_map<std::string, std::shared_ptr<const render::AnimationData>> animations;
};

// The cached decode of `path`; the first failure logs "<kind> PATH: REASON" at level warn, a
// damaged file that still loads "<kind> PATH: damaged file, FAULT".
template <class Data, class Load>
std::shared_ptr<const Data> cachedFile(VM& vm, std::unordered_map<std::string, std::shared_ptr<const Data>>& cache,
                                       const std::string& path, const char* kind, Load load) {
    auto it = cache.find(path);
    if (it != cache.end()) return it->second;
    auto data = std::make_shared<Data>();
    std::string error;
    std::shared_ptr<const Data> kept;
    if (load(path, vfsReader(vm), *data, &error)) {
        // From here on the data is shared and read-only. On failure `kept` stays null and whatever
        // the loader had filled in is dropped.
        kept = std::move(data);
        if (!error.empty())
            logWrite(LogLevel::Warn, formatString("%s %s: damaged file, %s", kind, path.c_str(), error.c_str()));
    } else {
        logWrite(LogLevel::Warn, formatString("%s %s: %s", kind, path.c_str(), error.c_str()));
    }
    cache.emplace(path, kept);
    return kept;
}

Value loadSkeletonNative(VM& vm, Object* self, int argc, const Value* argv) {
    if (!self || argc < 1) return Value();
    const std::string path = utf16ToUtf8(vm.resolvePath(vm.toStr(argv[0]), self));
    // A path the file system does not have is neither logged nor cached, so a later call can still
    // find it. The object then keeps its present skeleton, which is returned.
    if (!vm.vfs.find(path)) {
        const Value* current = self->findVar(u"skeleton");
        return current ? *current : Value();
    }
    auto& files = vmState<SkinningFiles>(vm);
    std::shared_ptr<const render::SkeletonData> data =
        cachedFile(vm, files.skeletons, path, "skeleton", &render::loadSkeleton);
    if (!data) return Value();
    // Each successful call makes a new script object, even for the same path: the decoded file is
    // shared, but slots of the former skeleton are not carried over. `made` holds the object until
    // the variable does.
    script::Ref<Object> made = vm.newObject(vm.findClass("gsSkeleton"), self);
    auto* skeleton = dynamic_cast<SkeletonObj*>(made.get());
    if (!skeleton || skeleton->destroyed) return Value();
    skeleton->skeleton = std::move(data);
    skeleton->path = path;
    self->var(u"skeleton") = Value::object(skeleton);
    return Value::object(skeleton);
}

// Script code can still hold a skeleton after it was destroyed, so the natives go through this
// check. It also gives null for a null `self` or an object of another class.
SkeletonObj* liveSkeleton(Object* self) {
    auto* skeleton = dynamic_cast<SkeletonObj*>(self);
    return skeleton && !skeleton->destroyed ? skeleton : nullptr;
}

Value loadAnimationNative(VM& vm, Object* self, int argc, const Value* argv) {
    SkeletonObj* skeleton = liveSkeleton(self);
    if (!skeleton || !skeleton->skeleton || argc < 2) return Value();
    const std::string file = utf16ToUtf8(vm.toStr(argv[1]));
    std::string path;
    // A leading slash means the root of the file system: "/anims/walk" becomes "anims/walk". Any
    // other name is relative to the skeleton's folder: with the skeleton at "men/a/body", "walk"
    // becomes "men/a/walk".
    if (!file.empty() && file[0] == '/') {
        path = file.substr(1);
    } else {
        const std::size_t slash = skeleton->path.rfind('/');
        path = (slash == std::string::npos ? std::string() : skeleton->path.substr(0, slash + 1)) + file;
    }
    auto& files = vmState<SkinningFiles>(vm);
    std::shared_ptr<const render::AnimationData> animation =
        cachedFile(vm, files.animations, path, "animation", &render::loadAnimation);
    // Leaves before any slot is touched, so a failed load keeps the animation already under that
    // name.
    if (!animation) return Value();
    const std::int32_t flags = argc >= 3 ? vm.toInt(argv[2]) : 0;

    AnimationSlot slot;
    // Bones and tracks are matched by name once, here, so that samplePose can go from bone to
    // track by index. -1 marks a bone without a track. Tracks of unknown bones are ignored, and of
    // two tracks with one name the first wins.
    slot.boneTracks.assign(skeleton->skeleton->bones.size(), -1);
    for (std::size_t k = 0; k < animation->tracks.size(); ++k) {
        const std::int32_t bone = skeleton->skeleton->find(animation->tracks[k].name);
        if (bone >= 0 && slot.boneTracks[static_cast<std::size_t>(bone)] < 0)
            slot.boneTracks[static_cast<std::size_t>(bone)] = static_cast<std::int32_t>(k);
    }
    slot.flags = flags;
    slot.length = animation->duration;
    // Must come after the last use of `animation`, which is null once moved.
    slot.animation = std::move(animation);
    const std::string name = utf16ToUtf8(vm.toStr(argv[0]));
    // Reloading a name keeps its place in the blend order: with slots of order 0 and 1, reloading
    // the first keeps 0, while a new name gets 2. Everything else is replaced, so an earlier crop,
    // speed or enabled state is lost.
    auto existing = skeleton->slots.find(name);
    slot.order = existing != skeleton->slots.end() ? existing->second.order
                                                   : static_cast<std::int32_t>(skeleton->slots.size());
    skeleton->slots[name] = std::move(slot);
    ++skeleton->slotsVersion;
    return Value();
}

Value unloadAnimationNative(VM& vm, Object* self, int argc, const Value* argv) {
    SkeletonObj* skeleton = liveSkeleton(self);
    if (!skeleton || argc < 1) return Value();
    // Pointers to this slot end here; the pose functions build and use their layers within one
    // call, so none is left over. The version rises even when no slot had the name.
    skeleton->slots.erase(utf16ToUtf8(vm.toStr(argv[0])));
    ++skeleton->slotsVersion;
    return Value();
}

// The slot named by the first argument of a "gsSkeleton" native, or null.
AnimationSlot* namedSlot(VM& vm, Object* self, int argc, const Value* argv) {
    SkeletonObj* skeleton = liveSkeleton(self);
    if (!skeleton || argc < 1) return nullptr;
    auto it = skeleton->slots.find(utf16ToUtf8(vm.toStr(argv[0])));
    return it == skeleton->slots.end() ? nullptr : &it->second;
}

Value cropAnimation(VM& vm, Object* self, int argc, const Value* argv) {
    AnimationSlot* slot = namedSlot(vm, self, argc, argv);
    if (!slot || argc < 3) return Value();
    const float start = vm.toFloat(argv[1]);
    const float length = vm.toFloat(argv[2]);
    const float duration = slot->animation ? slot->animation->duration : 0.0f;
    // fmax/fmin take the bound for NaN.
    slot->start = std::fmin(std::fmax(start, 0.0f), duration);
    slot->length = std::fmin(std::fmax(length, 0.0f), duration - slot->start);
    return Value();
}

Value playAnimation(VM& vm, Object* self, int argc, const Value* argv) {
    AnimationSlot* slot = namedSlot(vm, self, argc, argv);
    if (!slot || argc < 2) return Value();
    // Speed multiplies the rate and the step: at speed 0.5, rate 1 and dt 0.1 a character's
    // animation moves by 0.05 seconds. Playing neither resets a time nor enables a disabled slot.
    slot->speed = vm.toFloat(argv[1]);
    if (argc >= 3) vm.truthy(argv[2]);  // the loop flag: converted, not used by posing
    return Value();
}

Value stopAnimation(VM& vm, Object* self, int argc, const Value* argv) {
    // The slot goes on contributing to poses. In animateCharacter its time merely stands still, so
    // the character freezes in place.
    if (AnimationSlot* slot = namedSlot(vm, self, argc, argv)) slot->speed = 0.0f;
    return Value();
}

Value rewindAnimation(VM& vm, Object* self, int argc, const Value* argv) {
    // Only the conversion of the name has an effect: play times are held by the callers of the
    // pose functions, not by the slot.
    namedSlot(vm, self, argc, argv);
    return Value();
}

// "setAnimationPos", "blendAnimation" and "setAnimationBlend": their argument is converted (its
// errors are the script's), but nothing that posing reads keeps it.
Value convertSecondArgument(VM& vm, Object* self, int argc, const Value* argv) {
    if (namedSlot(vm, self, argc, argv) && argc >= 2) vm.toFloat(argv[1]);
    return Value();
}

Value enableAnimation(VM& vm, Object* self, int argc, const Value* argv) {
    // Without a second argument the slot is enabled. The flag is read by samplePose only, so a
    // disabled animation still advances in animateCharacter and comes back further on.
    if (AnimationSlot* slot = namedSlot(vm, self, argc, argv)) slot->enabled = argc >= 2 ? vm.truthy(argv[1]) : true;
    return Value();
}

Value disableAnimation(VM& vm, Object* self, int argc, const Value* argv) {
    if (AnimationSlot* slot = namedSlot(vm, self, argc, argv)) slot->enabled = false;
    return Value();
}

} // namespace

// The reader refers to the VM's file system without owning it, so it must not outlive the VM.
// cachedFile uses it for a single load.
render::ModelFileReader vfsReader(VM& vm) {
    const Vfs& vfs = vm.vfs;
    return [&vfs](const std::string& path, std::vector<std::uint8_t>& bytes) { return vfs.read(path, bytes); };
}

void registerSkinningNatives(VM& vm) {
    // The factory makes the VM create SkeletonObj instances for this class; without it the casts
    // in loadSkeletonNative and liveSkeleton would fail. The class must therefore be known to the
    // VM before this runs.
    if (script::ClassInfo* cls = vm.findClass("gsSkeleton")) {
        cls->factory = [](const script::ClassInfo* c) -> script::Ref<Object> {
            return script::Ref<SkeletonObj>(new SkeletonObj(c));
        };
    }
    implement(vm, "gsObject", u"loadSkeleton", loadSkeletonNative);
    implement(vm, "gsSkeleton", u"loadAnimation", loadAnimationNative);
    implement(vm, "gsSkeleton", u"unloadAnimation", unloadAnimationNative);
    implement(vm, "gsSkeleton", u"cropAnimation", cropAnimation);
    implement(vm, "gsSkeleton", u"playAnimation", playAnimation);
    implement(vm, "gsSkeleton", u"stopAnimation", stopAnimation);
    implement(vm, "gsSkeleton", u"rewindAnimation", rewindAnimation);
    implement(vm, "gsSkeleton", u"setAnimationPos", convertSecondArgument);
    implement(vm, "gsSkeleton", u"enableAnimation", enableAnimation);
    implement(vm, "gsSkeleton", u"disableAnimation", disableAnimation);
    implement(vm, "gsSkeleton", u"blendAnimation", convertSecondArgument);
    implement(vm, "gsSkeleton", u"setAnimationBlend", convertSecondArgument);
}

} // namespace vesk::engine
