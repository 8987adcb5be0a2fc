#pragma once
// What the particles call in later subsystems: declared here, defined where the subsystem keeps
// them (each defining file includes this header).
#include "render/records.h"
#include "script/value.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class Display;

// --- Textures (engine/gui/texture_registry.cpp) --------------------------------------------------

// getTexture's object of `name`, seen as a plain script object.
script::Ref<script::Object> textureObject(script::VM& vm, std::u16string name);
// Display::texture of `texture` when it is a texture object; 0 for null or any other object.
std::uint32_t textureHandle(Display& display, script::VM& vm, script::Object* texture);

// --- Scene (engine/scene/shading/programs.cpp) -----------------------------------------------------

// The program of a shader variant outside the mesh passes, built on first use; 0 when none.
std::uint32_t combinerProgram(Display& display, script::VM& vm, const std::string& shader, std::uint32_t matFlags,
                              std::uint32_t passKey);

// --- Scene materials and meshes (engine/scene/models/materials.cpp, engine/scene/models/draw.cpp) --

// The material a script material object (or null) describes with its variables.
render::GpuMaterial scriptMaterial(Display& display, script::VM& vm, script::Object* material);
// An uploaded mesh whose last holder releases its device objects while `display` is the display.
std::shared_ptr<render::GpuMesh> ownUploadedMesh(Display& display, render::GpuMesh mesh);

} // namespace vesk::engine
