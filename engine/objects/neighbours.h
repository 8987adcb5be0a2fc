#pragma once
// What the model objects call in later subsystems: declared here, defined where the subsystem
// keeps them (each defining file includes this header).
#include "render/math.h"
#include "render/model_files.h"
#include "script/value.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

// --- Scene ---------------------------------------------------------------------------------------

// objectMember for readers that take defaults: undefined for a null object, a missing member,
// a writable declared field never assigned on this object (neither as a field value nor as a
// variable), or any error of the read (engine/scene/frame.cpp).
script::Value memberOrUndefined(script::VM& vm, script::Object* object, std::u16string_view name);

// The reader callback of the model file readers over the VM's virtual file system; it holds a
// reference to that file system (engine/scene/models/skinning_natives.cpp).
render::ModelFileReader vfsReader(script::VM& vm);

// Rotation of v by the unit quaternion q (engine/scene/camera.cpp).
render::Vec3 rotateByQuat(const render::Quat& q, const render::Vec3& v);

// The VM's model cache, kept with the scene's state of the VM: path (UTF-8 bytes as given,
// compared byte-wise) -> model; an empty pointer records a path that failed
// (engine/scene/frame.cpp).
std::map<std::string, std::shared_ptr<render::ObjectData>>& sceneModels(script::VM& vm);

} // namespace vesk::engine
