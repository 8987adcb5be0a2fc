// The draw data of model objects: their uploaded meshes and materials.
#include "engine/scene/models/draw.h"

#include "engine/display.h"
#include "engine/objects/model_obj.h"
#include "engine/particles/neighbours.h"
#include "engine/scene/models/materials.h"
#include "render/model_files.h"

namespace vesk::engine {

std::shared_ptr<render::GpuMesh> ownUploadedMesh(Display& display, render::GpuMesh mesh) {
    return std::shared_ptr<render::GpuMesh>(new render::GpuMesh(std::move(mesh)), [owner = &display](render::GpuMesh* m) {
        // The captured address is compared and never dereferenced, so the deleter may run after
        // the display is gone. The mesh record itself is freed in either case.
        if (Display* d = engine::display(); d == owner) d->renderer3d.destroy(*m);
        delete m;
    });
}

bool prepareObjectDraw(Display& display, script::VM& vm, ObjectObj& object) {
    if (!object.model) return false;
    // Both parts must be present to skip the work; if one was reset, both are made again. Material
    // overrides changed later do not show until then.
    if (object.gpuMesh && object.materials) return true;
    const render::SkinLayout layout{48, true};
    object.gpuMesh = ownUploadedMesh(display, display.renderer3d.upload(object.model->mesh, layout));
    // Filled in the order of the model's definitions and stored only when complete.
    auto materials = std::make_shared<std::vector<render::GpuMaterial>>();
    for (const render::MaterialDef& def : object.model->materials)
        materials->push_back(objectMaterial(display, vm, &object, def));
    object.materials = std::move(materials);
    return true;
}

render::DrawItem objectDrawItem(const ObjectObj& object, const render::Mat4& world) {
    render::DrawItem item;
    // The item borrows raw pointers, so the object must keep its mesh and materials until the item
    // is drawn. They are null before prepareObjectDraw has succeeded.
    item.mesh = object.gpuMesh.get();
    item.materials = object.materials.get();
    item.transform = world;
    for (float& c : item.color) c = 1.0f;
    return item;
}

} // namespace vesk::engine
