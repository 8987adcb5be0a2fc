#pragma once
// The "gsObject" script object of a model, with the companion scripts of model files and the
// shared model cache. Only what the map's item templates use is here so far.
#include "script/object.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vesk::script {
class VM;
}
namespace vesk::render {
struct ObjectData;  // a loaded model file
}

namespace vesk::engine {

class ObjectObj : public script::Object {
public:
    explicit ObjectObj(const script::ClassInfo* cls) : script::Object(cls) {}

    std::shared_ptr<render::ObjectData> model;  // shared with the model cache; null: none
    std::string modelPath;                      // virtual path (UTF-8) of the model file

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
};

// Gives "gsObject" (and so every class derived from it) the ObjectObj factory.
void installObjectFactory(script::VM& vm);

// Runs the companion script of a model path for `object`: the path up to its last "." (the
// whole path without one) + ".script", when the file system has exactly that file.
void runCompanionScript(script::VM& vm, script::Object* object, const std::u16string& path);

// The model of a path, loaded once and shared; null when missing or unreadable. Models are not
// read yet: the result is null unless a test installs loadObjectCachedOverride.
std::shared_ptr<render::ObjectData> loadObjectCached(script::VM& vm, const std::string& modelPath);
extern std::function<std::shared_ptr<render::ObjectData>(script::VM&, const std::string&)> loadObjectCachedOverride;

} // namespace vesk::engine
