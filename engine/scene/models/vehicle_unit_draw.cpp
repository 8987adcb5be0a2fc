// The simulation's vehicle units drawn as model objects: the object's upload and its material list
// with the vehicle lamp masks, made once, and the skinned path for models with a skeleton.
#include "engine/scene/models/vehicle_unit_draw.h"

#include "engine/display.h"
#include "engine/night/vehicle_lamps.h"
#include "engine/objects/model_obj.h"
#include "engine/scene/models/draw.h"
#include "engine/scene/models/materials.h"
#include "engine/scene/models/skinning.h"

namespace vesk::engine {

namespace {

// The object's mesh and vehicle materials, made on its first use; they stay with the object.
void prepareVehicleUnit(Display& display, script::VM& vm, ObjectObj& object) {
    if (object.gpuMesh && object.materials) return;
    const render::ObjectData& model = *object.model;
    object.gpuMesh = ownUploadedMesh(display, display.renderer3d.upload(model.mesh, render::SkinLayout{48, true}));
    auto materials = std::make_shared<std::vector<render::GpuMaterial>>();
    materials->reserve(model.materials.size());
    for (std::size_t i = 0; i < model.materials.size(); ++i) {
        render::GpuMaterial material = objectMaterial(display, vm, &object, model.materials[i]);
        VehicleLampInfo info;
        material.windowMask = vehicleLampMask(display, vm, model, static_cast<int>(i), &info);
        applyVehicleLamps(material, info);
        material.nightKind = 1;  // a passenger vehicle: cabin, passengers and signs at night
        materials->push_back(std::move(material));
    }
    object.materials = std::move(materials);
}

} // namespace

void appendVehicleUnitItems(Display& display, script::VM& vm, ObjectObj* object, const render::Mat4& world,
                            float animTime, std::vector<render::DrawItem>& items) {
    if (!object || !object->model) return;
    if (isSkinnedModel(vm, object)) {
        std::shared_ptr<const std::vector<render::Mat4>> pose;
        if (animTime >= 0) pose = poseFirstAnimation(vm, object, animTime);
        collectSkinned(display, vm, object, world, std::move(pose), items, 0, 1.0f);
        return;
    }
    prepareVehicleUnit(display, vm, *object);
    items.push_back(objectDrawItem(*object, world));
}

} // namespace vesk::engine
