#pragma once
// Scene state that belongs to one VM: the model cache, and the guard that drops the frame
// state's references into the VM's objects when the VM goes. Internal to engine/scene.
#include "engine/runtime/vm_state.h"
#include "render/model_files.h"

#include <map>
#include <memory>
#include <string>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class SceneTables final : public VmState {
public:
    explicit SceneTables(const script::VM& vm);
    // Drops the frame state's references into this VM's objects.
    ~SceneTables() override;

    // Path (UTF-8 bytes as given, compared byte-wise) -> model; an empty pointer records a path
    // that failed. Only grows: O(log n) per lookup.
    std::map<std::string, std::shared_ptr<render::ObjectData>> models;
};

SceneTables& sceneTables(script::VM& vm);

// Drops the frame state's references when they came from `vm` (frame.cpp).
void forgetFrameStateOf(const script::VM* vm);

} // namespace vesk::engine
