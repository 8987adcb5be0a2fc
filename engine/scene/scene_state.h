#pragma once
// Scene state that belongs to one VM: the model cache, and the guard that drops the frame
// state's references into the VM's objects when the VM goes. Internal to engine/scene.
#include "render/model_files.h"
#include "script/object.h"

#include <map>
#include <memory>
#include <string>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

// Kept by its VM, so it is released with the VM's kept objects, before the classes.
class SceneTables final : public script::Object {
public:
    SceneTables(const script::ClassInfo* cls, const script::VM* vm);
    ~SceneTables() override;

    // Path (UTF-8 bytes as given, compared byte-wise) -> model; an empty pointer records a path
    // that failed. Only grows: O(log n) per lookup.
    std::map<std::string, std::shared_ptr<render::ObjectData>> models;

private:
    const script::VM* vm_;
};

SceneTables& sceneTables(script::VM& vm);

// Drops the frame state's references when they came from `vm` (scene_frame.cpp).
void forgetFrameStateOf(const script::VM* vm);

} // namespace vesk::engine
