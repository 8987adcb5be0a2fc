// A vehicle object drawn with its trailers as one row, scaled to fit the lead vehicle's place.
#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/map/grid_object.h"
#include "engine/objects/model_obj.h"
#include "engine/scene/models/draw.h"
#include "engine/scene/frame.h"
#include "engine/scene/walk.h"
#include "engine/scene/models/skinning.h"
#include "render/model_files.h"
#include "script/vm.h"

#include <algorithm>

namespace vesk::engine {

using script::Object;
using script::Tag;
using script::Value;

namespace {

// Lays a vehicle and its listed trailers out as a row along the vehicle's local z, then shrinks
// and centres the row around the vehicle's own transform and appends draw items for it. The
// trailers are named in the object's "trailers" array and looked up among the template objects of
// the main grid. addConsistItems gathers the whole row first, since the scale depends on its full
// length, and adds items only afterwards, so a false result leaves the caller's list untouched.
// The cars are borrowed pointers, used only during the call.
struct ConsistCar {
    ObjectObj* car = nullptr;
    float offset = 0.0f;  // along the row's local z, unscaled
    bool reversed = false;
};

// The array a value holds after resolving, or null.
script::ArrayObj* arrayOf(script::VM& vm, const Value& v) {
    const Value r = vm.resolve(v);
    return r.is(Tag::Array) ? r.arrayObj() : nullptr;
}

// Follows the global MAIN to its variable "grid"; a missing or mistyped link on the way gives
// null.
GridObj* mainGrid(script::VM& vm) {
    const Value* main = vm.findGlobal(u"MAIN");
    if (!main) return nullptr;
    const Value m = vm.resolve(*main);
    if (!m.is(Tag::Object) || !m.objectPtr()) return nullptr;
    const Value* grid = m.objectPtr()->findVar(u"grid");
    if (!grid) return nullptr;
    const Value g = vm.resolve(*grid);
    return g.is(Tag::Object) ? asGrid(g.objectPtr()) : nullptr;
}

render::Mat4 translationZ(float z) {
    render::Mat4 m;
    // Element 14 is the z translation of a column-major matrix.
    m.m[14] = z;
    return m;
}

} // namespace

// Starts at `from` so that items already in the list keep their colours. The tint is packed as
// ARGB while the item wants RGBA: 0x80FF0000 becomes (1, 0, 0, 0.502).
void tintSceneItems(std::vector<render::DrawItem>& items, std::size_t from, std::uint32_t tint) {
    for (std::size_t i = from; i < items.size(); ++i) {
        render::DrawItem& item = items[i];
        item.color[0] = float((tint >> 16) & 0xFFu) / 255.0f;
        item.color[1] = float((tint >> 8) & 0xFFu) / 255.0f;
        item.color[2] = float(tint & 0xFFu) / 255.0f;
        item.color[3] = float((tint >> 24) & 0xFFu) / 255.0f;
        item.surfaceClass = 8;
    }
}

bool addConsistItems(Display& display, script::VM& vm, Object* object, std::vector<render::DrawItem>& items) {
    if (!object) return false;
    const Value* listed = object->findVar(u"trailers");
    script::ArrayObj* trailers = listed ? arrayOf(vm, *listed) : nullptr;
    if (!trailers || trailers->elements.empty()) return false;
    GridObj* grid = mainGrid(vm);
    if (!grid) return false;
    auto* lead = dynamic_cast<ObjectObj*>(object);
    if (!lead) return false;

    std::vector<ConsistCar> consist{{lead, 0.0f, false}};
    const float front = numberMemberOr(vm, object, u"frontOffset", 0.0f);
    // The cursor is the distance from the lead's origin to the end of the row so far, starting at
    // the lead's own rear.
    float cursor = numberMemberOr(vm, object, u"rearOffset", 0.0f);
    const std::vector<Value> elements = trailers->elements;  // a copy: resolving may run script
    for (const Value& element : elements) {
        script::ArrayObj* entry = arrayOf(vm, element);
        if (!entry || entry->elements.empty()) continue;
        const Value name = vm.resolve(entry->elements[0]);
        if (!name.is(Tag::String)) continue;
        auto found = grid->templateObjects.find(utf16ToUtf8(vm.toStr(name)));
        // An entry that cannot be used is skipped before the cursor moves, so it leaves no gap in
        // the row.
        if (found == grid->templateObjects.end()) continue;
        auto* trailer = dynamic_cast<ObjectObj*>(found->second.get());
        if (!trailer || !trailer->model) continue;
        // Read without raising: a value that is no truth value counts as false.
        const bool reversed = entry->elements.size() >= 2 && vm.resolve(entry->elements[1]).toBool();
        // `near` is the end that faces the lead; a reversed trailer turns its rear that way, so
        // the two offsets swap.
        const float near = numberMemberOr(vm, trailer, reversed ? u"rearOffset" : u"frontOffset", 0.0f);
        const float far = numberMemberOr(vm, trailer, reversed ? u"frontOffset" : u"rearOffset", 0.0f);
        // With a lead rear of 5 and a trailer of front 4 and rear 6, the trailer's origin lands at
        // 9 and the cursor moves on to 15.
        consist.push_back({trailer, cursor + near, reversed});
        cursor += near + far;
    }
    if (consist.size() == 1) return false;

    const float length = front + cursor;
    const float leadLength = numberMemberOr(vm, object, u"rearOffset", 0.0f) + front;
    float s = 1.0f;
    // The row may take up to 1.3 times the lead's length and is never enlarged. A lead of 5 + 5
    // with that trailer is 20 long, so s = 10 * 1.3 / 20 = 0.65. The lower bound keeps very long
    // rows visible.
    if (length > 0.0f && leadLength > 0.0f) s = std::clamp(leadLength * 1.3f / length, 0.12f, 1.0f);
    render::Mat4 scale;
    scale.m[0] = scale.m[5] = scale.m[10] = s;
    render::Mat4 base;
    render::matMul(base, objectTransform(vm, object), scale);
    // The row reaches from -front to cursor, so its middle is at (cursor - front) / 2, here 5.
    // Being the rightmost factor, the shift is in unscaled units and shrinks with the row.
    render::matMul(base, base, translationZ(-(cursor - front) / 2.0f));

    static const bool debug = envVar("VESK_DEBUG_PREVIEW") != nullptr;
    static const bool clipPose = envVar("VESK_PREVIEW_CLIP_POSE") != nullptr;
    // Counts over the whole process, so the debug output stops after 40 cars instead of filling
    // the log on each redraw.
    static int logged = 0;
    for (const ConsistCar& entry : consist) {
        ObjectObj* car = entry.car;
        render::Mat4 transform;
        render::matMul(transform, base, translationZ(entry.offset));
        // Negating the x and z axes is a half turn about y. It keeps the handedness, so faces are
        // not turned inside out, and the untouched last column leaves the car in its place.
        if (entry.reversed)
            for (int k : {0, 1, 2, 8, 9, 10}) transform.m[k] = -transform.m[k];
        const bool skinned = isSkinnedModel(vm, car);
        if (debug && logged < 40) {
            ++logged;
            logWrite(LogLevel::Info, formatString("preview car %s: skinned %d, skeleton field %d, skin bones %zu",
                                                  car->modelPath.c_str(), skinned ? 1 : 0,
                                                  car->findVar(u"skeleton") ? 1 : 0,
                                                  car->model->mesh.boneIndices.size()));
        }
        // Remembers where this car's items begin, as the skinned path appends them through another
        // function.
        const std::size_t first = items.size();
        if (skinned) {
            // Stays null unless VESK_PREVIEW_CLIP_POSE is set.
            std::shared_ptr<const std::vector<render::Mat4>> pose;
            if (clipPose)
                pose = poseFirstAnimation(vm, car, std::max(numberMemberOr(vm, car, u"doorOpenStart", 0.0f), 0.0f));
            collectSkinned(display, vm, car, transform, pose, items, 0, 1.0f);
        } else {
            // Runs before the mesh and materials are read from the car below. The item takes plain
            // pointers to them, so the car must keep both until the item has been drawn.
            prepareObjectDraw(display, vm, *car);
            render::DrawItem item;
            item.mesh = car->gpuMesh.get();
            item.materials = car->materials.get();
            item.transform = transform;
            items.push_back(std::move(item));
        }
        // The whole row takes the lead's tint; a trailer template's own tint is not used.
        tintSceneItems(items, first, lead->tint);
    }
    return true;
}

} // namespace vesk::engine
