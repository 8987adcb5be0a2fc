#pragma once
// The lane paths of item templates: named points of the template's model paired into paths,
// "addPath" and "setPathFlags" from scripts, applied in order on first demand.
#include "core/bytes.h"
#include "render/math.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

struct TemplatePathDef {
    std::string name;
    std::int32_t flags = 0;  // lane flags; bits 8..15 the lane type
    render::Vec3 p0, p1;     // template frame, y up
    render::Vec3 f0, f1;     // directions of travel at the ends
};

// One named point of a model file.
struct ModelPoint {
    std::string name;
    render::Vec3 position;
    render::Quat rotation;
};

// The template's paths in name order (resolving queued script calls first); empty for null or
// a non-template object.
std::vector<TemplatePathDef> templatePathDefs(script::VM& vm, script::Object* templateObject);
// Replaces the template's paths; neither queued calls nor the model contribute afterwards.
void setTemplatePaths(script::VM& vm, script::Object* templateObject, const std::vector<TemplatePathDef>& paths);
// Notes that an item template's mesh is loaded, so that its lane paths may now be read.
void markTemplateMeshLoaded(script::VM& vm, script::Object* templateObject);
// Binds "addPath" and "setPathFlags" of "gsGridObject".
void registerPathNatives(script::VM& vm);
// Lane flags of mesh paths for a template type (0 for types without lanes).
std::int32_t templateTypeLaneFlags(int type);
// The named points of a model file's bytes, in file order; empty when it is not a model file.
std::vector<ModelPoint> scanModelPoints(const Bytes& file);

} // namespace vesk::engine
