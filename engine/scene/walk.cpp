// The walk over a scene's object tree: maps, suns, the sky, and the draw items of model objects.
#include "engine/scene/walk.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid_object.h"
#include "engine/objects/model_obj.h"
#include "engine/scene/models/draw.h"
#include "engine/scene/frame.h"
#include "engine/scene/models/skinning.h"
#include "render/model_files.h"
#include "script/vm.h"

#include <algorithm>

namespace vesk::engine {

using script::Object;

namespace {

void drawModelObject(Display& display, script::VM& vm, ObjectObj& object, std::vector<render::DrawItem>& items) {
    // A row of trailers replaces the object's own drawing, so nothing more may be added for it.
    if (addConsistItems(display, vm, &object, items)) return;
    // Marks where this object's items begin, so the tint leaves earlier objects alone.
    const std::size_t first = items.size();
    if (isSkinnedModel(vm, &object)) {
        const float start = numberMemberOr(vm, &object, u"doorOpenStart", 0.0f);
        // Negative start times are raised to 0 before the pose is taken.
        const auto pose = poseFirstAnimation(vm, &object, std::max(start, 0.0f));
        collectSkinned(display, vm, &object, objectTransform(vm, &object), pose, items, 0, 1.0f);
        tintSceneItems(items, first, object.tint);
        return;
    }
    static const bool debug = envVar("VESK_DEBUG_PREVIEW") != nullptr;
    static int seen = 0;
    if (debug && seen++ < 30) {
        const render::MeshData& mesh = object.model->mesh;
        logWrite(LogLevel::Info, formatString("scene object %s: skeleton field %d, skin bones %zu, vertices %zu",
                                              object.modelPath.c_str(), object.findVar(u"skeleton") ? 1 : 0,
                                              mesh.boneIndices.size(), mesh.positions.size() / 3));
    }
    // Has to come before the item is filled, because the item takes the mesh and materials from
    // the object. They are plain pointers, so the object must keep both alive until the draw.
    prepareObjectDraw(display, vm, object);
    render::DrawItem item;
    item.mesh = object.gpuMesh.get();
    item.materials = object.materials.get();
    item.transform = objectTransform(vm, &object);
    items.push_back(std::move(item));
    tintSceneItems(items, first, object.tint);
}

} // namespace

void collectSceneObjects(Display& display, script::VM& vm, Object* object, std::vector<render::DrawItem>& items,
                         std::vector<Object*>& suns, std::vector<GridObj*>& maps, Object*& sky,
                         const script::ClassInfo* skyClass, const script::ClassInfo* sunClass) {
    if (!object) return;
    // A copy: drawing an object may run script that changes the tree.
    const std::vector<script::Ref<Object>> children = object->children;
    for (const script::Ref<Object>& ref : children) {
        Object* child = ref.get();
        // The copied references keep the children alive, but script run for an earlier sibling may
        // have destroyed this one, so it is tested at its turn.
        if (!child || child->destroyed) continue;
        // Comes before the visibility test so that a hidden but enabled sky still counts. A later
        // match overwrites an earlier one.
        if (skyClass && child->cls->isA(skyClass) && child->enabled()) sky = child;
        // Skips the whole subtree: a visible model under a hidden parent is not drawn.
        if ((child->flags & Object::kVisible) == 0) continue;
        if (GridObj* grid = asGrid(child)) maps.push_back(grid);
        if (auto* model = dynamic_cast<ObjectObj*>(child); model && model->model)
            drawModelObject(display, vm, *model, items);
        if (sunClass && child->cls->isA(sunClass)) suns.push_back(child);
        // Maps and models are walked into as well, so objects nested below them are found.
        collectSceneObjects(display, vm, child, items, suns, maps, sky, skyClass, sunClass);
    }
}

} // namespace vesk::engine
