#pragma once
// The kit of derived item templates: templates the engine makes itself out of loaded ones (tram
// switches, crossing pieces). A maker creates the template object aside, assembles its model from
// transformed and clipped copies of source meshes, sets its lane paths and fields, and registers
// it only when it is complete. Main thread only.
#include "engine/objects/model_obj.h"
#include "render/math.h"
#include "script/object.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::script {
class VM;
}
namespace vesk::render {
struct ObjectData;
}

namespace vesk::engine {

class GridObj;
struct TemplatePathDef;

// The working vertex a transform sees: every attribute of one source vertex, with defaults for
// what the source mesh lacks.
struct V {
    render::Vec3 position;
    render::Vec3 normal{0, 1, 0};
    float uv[2] = {0, 0};
    float uv2[2] = {0, 0};
    float tangent[4] = {1, 0, 0, 1};
    std::uint32_t colour = 0xFFFFFFFF;
    std::uint16_t bones[4] = {0, 0, 0, 0};
    float weights[4] = {1, 0, 0, 0};
    bool drop = false;  // set by a transform: the whole triangle is left out
};

// Called once per corner of every source triangle, before clipping.
using VertexTransform = std::function<void(V&)>;

// An axis-aligned half space: keepAbove keeps position[axis] - coordinate >= -1e-5, otherwise
// <= 1e-5.
struct ClipPlane {
    std::uint32_t axis = 0;  // 0 x, 1 y, 2 z
    float coordinate = 0;
    bool keepAbove = true;
};

// The height of a crossing's level paths along x.
struct CrossingProfile {
    std::vector<std::pair<float, float>> points;  // (x, height), ascending by x, ties by height
    float baseHeight = -0.2f;
    float firstX = 0;
    float lastX = 0;
};

// The template object of that name when it is an ObjectObj, else null.
ObjectObj* findTemplate(GridObj* grid, const std::string& name);
// The integer value of a template's field, as a float; raises the VM's run-time error for a
// field that holds no value.
float templateInt(script::VM& vm, script::Object* templateObject, std::u16string_view field);
// Stores an integer in a template's field the way the scripts do.
void setTemplateInt(script::VM& vm, script::Object* templateObject, const std::u16string& field, std::int32_t value);

// A derived template being made. It runs its source's companion script and takes the source's
// object path and package, but stays out of the grid's template table until `commit`. One that
// is dropped uncommitted leaves its name among the grid's failed derived templates, so that later
// calls do not make it again.
class PendingTemplate {
public:
    PendingTemplate(GridObj* grid, std::string name, script::Ref<ObjectObj> object);
    PendingTemplate(PendingTemplate&&) noexcept;
    PendingTemplate& operator=(PendingTemplate&&) = delete;
    ~PendingTemplate();

    explicit operator bool() const { return object_ != nullptr; }
    ObjectObj* get() const { return object_.get(); }
    ObjectObj* operator->() const { return object_.get(); }
    // Registers the template in the grid's table and name list.
    void commit();

private:
    GridObj* grid_;
    std::string name_;
    script::Ref<ObjectObj> object_;
    bool done_ = false;
};

// The template has been made, or making it failed after its object was created.
bool derivedTemplateSettled(GridObj* grid, const std::string& name);

// Creates the object of a derived template: an instance of "gsGridObject" with "idName", the
// source's "<package>", what the source's companion script sets and the source's object path;
// empty when the VM has no such class or its instance is no ObjectObj.
PendingTemplate addDerivedTemplate(script::VM& vm, GridObj* grid, const std::string& name, ObjectObj* source);

// A new model named `name` with the header values of `headerSource` and nothing else.
std::shared_ptr<render::ObjectData> newDerivedModel(const std::string& name, const render::ObjectData& headerSource);
// Appends the source's render mesh and materials to the target's: each triangle transformed,
// clipped by the planes in order and fanned; bone numbers and weights only with copySkin (for a
// source without bone numbers, (bone, 0, 0, 0) weighted (1, 0, 0, 0)). Throws
// std::invalid_argument for an empty transform.
void appendClippedMesh(render::ObjectData& target, const render::ObjectData& source, const VertexTransform& transform,
                       const std::vector<ClipPlane>& planes, bool copySkin, std::uint16_t bone);
// Computes the model's radius and bounds and makes it the object's model.
void setDerivedModel(ObjectObj* object, std::shared_ptr<render::ObjectData> model);

// The profile of the level paths among a crossing's path definitions (paths along x at z <= 0
// without flag 0x1000), 33 samples of each.
CrossingProfile crossingProfile(const std::vector<TemplatePathDef>& paths);
float profileHeight(const CrossingProfile& profile, float x);
float profileSlope(const CrossingProfile& profile, float x);
// Raises a path point by the profile's height above its base and tilts its direction along
// the profile's slope.
void liftPathPoint(const CrossingProfile& profile, render::Vec3& point, render::Vec3& direction);

// The number of whole triangles of a model's render mesh.
std::size_t derivedTriangles(const render::ObjectData& model);

} // namespace vesk::engine
