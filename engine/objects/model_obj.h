#pragma once
// The "gsObject" script object of a model, the companion scripts of model files, the model matrix
// of an object and the shared model cache. Main thread only.
#include "render/math.h"
#include "render/records.h"
#include "script/object.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk::script {
class VM;
}
namespace vesk::render {
struct ObjectData;  // a loaded model file
}

namespace vesk::engine {

struct SkinnedDraw;  // skinning.h

// Every instance of "gsObject" and of its subclasses. Members are destroyed bottom up: the model
// path, the materials, the uploaded mesh (its device objects released), then the model.
// The height bitmap of an item template: the red channel of each pixel, row 0 first.
struct TemplateHeightMap {
    int width = 0, length = 0;
    std::vector<std::uint8_t> red;  // width x length
};

class ObjectObj : public script::Object {
public:
    explicit ObjectObj(const script::ClassInfo* cls) : script::Object(cls) {}

    std::shared_ptr<render::ObjectData> model;  // shared with the model cache; null: none
    // Made from `model` by the first draw; both empty, or both belong to the current model.
    std::shared_ptr<render::GpuMesh> gpuMesh;
    std::shared_ptr<std::vector<render::GpuMaterial>> materials;
    // The meshes and materials of a skinned draw (collectSkinned); released with the object.
    std::shared_ptr<SkinnedDraw> skinned;
    std::uint32_t tint = 0xFFFFFFFF;  // 0xAARRGGBB, applied to every draw item of the object
    std::string modelPath;            // virtual path (UTF-8) of the model file

    // Placement parameters the map renderer reads for item templates ("loadGridObject" sets them).
    float placeAngle = 0.0f;
    float placeA = 1.0f;
    float placeB = 1.0f;

    // Place counts of an item template: homes and workplaces by citizen class 0..6, visits by
    // visit kind 0..12, and the citizen classes kept out as visitors (bit n = class n).
    std::array<std::int32_t, 7> homePlaces{};
    std::array<std::int32_t, 7> workPlaces{};
    std::array<std::int32_t, 13> visitPlaces{};
    std::uint32_t visitorMask = 0;

    // The template's walk map (sim::templateWalkMap reads it from the bitmap beside the model;
    // sim::setPortWalkMap gives a derived template the one the engine made) and its height map
    // (sim::templateHeightMap). Kept here so that they end with the object and never answer for
    // a later object at the same address. Empty once known: the template has none.
    std::vector<std::uint32_t> portWalkMap;
    bool hasPortWalkMap = false;
    TemplateHeightMap heightMap;
    bool heightMapKnown = false;

    // Forgets the uploaded mesh and the materials, so that the next draw makes them again.
    void dropDrawData();
};

// Gives "gsObject" (and so every class derived from it) the ObjectObj factory.
void installObjectFactory(script::VM& vm);

// The companion script of a model path: the path up to its last "." (searched over the whole
// path, folders included; the whole path without one) + ".script".
std::u16string companionScriptPath(const std::u16string& path);
// Runs the companion script of a model path with `object` as "this", when the file system has
// exactly that file; the VM reports the script's errors.
void runCompanionScript(script::VM& vm, script::Object* object, const std::u16string& path);

// The object's model matrix: translation("position") x rotation("orientation") x "scale"
// (a scale of 0, or a member that is not a number, draws at 1).
render::Mat4 objectTransform(script::VM& vm, script::Object* object);

// The model of a path (UTF-8, compared byte-wise), read once per VM and shared; null when it
// is missing or unreadable, now and on every later call (the first failure logs
// "object PATH: REASON" at level warn).
std::shared_ptr<render::ObjectData> loadObjectCached(script::VM& vm, const std::string& modelPath);
// Tests install this to hand out models without files: while set, loadObjectCached returns its
// answer and neither reads nor caches anything.
extern std::function<std::shared_ptr<render::ObjectData>(script::VM&, const std::string&)> loadObjectCachedOverride;

} // namespace vesk::engine
