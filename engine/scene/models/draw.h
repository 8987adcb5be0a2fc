#pragma once
// Drawing a model object: its uploaded mesh and materials, made on first need. Main thread only.
#include "render/records.h"

#include <memory>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class Display;
class ObjectObj;

// An uploaded mesh behind a shared pointer whose last holder releases its device objects, while
// `display` is still the process's display (after that its device is gone already).
std::shared_ptr<render::GpuMesh> ownUploadedMesh(Display& display, render::GpuMesh mesh);

// The object's uploaded mesh and materials, made on first need from its model (the draw data of
// a static model object); false when it has no model.
bool prepareObjectDraw(Display& display, script::VM& vm, ObjectObj& object);

// A draw item of the object's uploaded mesh and materials at `world`, tinted white; every other
// field keeps its default.
render::DrawItem objectDrawItem(const ObjectObj& object, const render::Mat4& world);

} // namespace vesk::engine
