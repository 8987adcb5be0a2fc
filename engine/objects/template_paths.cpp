// Lane paths of item templates, kept in a hidden "<paths>" object on each template.
#include "engine/objects/template_paths.h"

#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/runtime/chunk_bytes.h"
#include "engine/objects/members.h"
#include "engine/objects/model_obj.h"
#include "engine/registrations.h"
#include "render/model_files.h"
#include "script/binding.h"
#include "script/object.h"
#include "script/vm.h"

#include <bit>
#include <cmath>
#include <map>
#include <optional>

namespace vesk::engine {

using script::Value;

namespace {

// Bits 8 to 15 and bit 28. Flags with none of these set do not choose a lane type of their own;
// see applyPathFlags.
constexpr std::uint32_t kLaneTypeMask = 0x1000FF00;

struct PathRecord {
    std::int32_t flags = 0;
    render::Vec3 p0, p1, f0, f1;
};

// One queued step, replayed by resolvePathSet in the order of the calls. Kind 1 uses `name` and
// `flags`; kind 2 uses `name` and `record`, whose own flags count; kind 0 uses neither.
struct PathSetOp {
    std::int32_t kind = 0;  // 0 read the model's points, 1 set flags, 2 add or replace
    std::string name;
    std::int32_t flags = 0;
    PathRecord record;
};

class PathSetObj : public script::Object {
public:
    explicit PathSetObj(const script::ClassInfo* cls) : script::Object(cls) {}
    ~PathSetObj() override = default;

    std::vector<PathSetOp> pending;
    // Before this is set, script calls go into `pending`; afterwards they change `paths` directly.
    bool resolved = false;
    std::map<std::string, PathRecord> paths;  // byte order of the names
};

// Finds the template's path set or creates an empty one on first use; null only when the class
// "gsObjectVariant" is not there. The result is a plain pointer, so a caller doing longer work
// with it should hold a Ref, as templatePathDefs does.
PathSetObj* pathSetOf(script::VM& vm, script::Object* templateObject) {
    if (const Value* v = templateObject->findVar(u"<paths>"); v && v->is(script::Tag::Object))
        if (auto* set = dynamic_cast<PathSetObj*>(v->objectPtr())) return set;
    const script::ClassInfo* cls = vm.findClass("gsObjectVariant");
    if (!cls) return nullptr;
    script::Ref<PathSetObj> set(new PathSetObj(cls));
    set->flags = 0;
    set->id = vm.nextObjectId++;
    templateObject->var(u"<paths>") = Value::object(set.get());
    return set.get();
}

render::Vec3 yawed(const render::Vec3& v, float c, float s) {
    // Turns about the y axis and leaves the height alone. For a quarter turn (c = 0, s = 1), (1,
    // 0, 0) becomes (0, 0, -1) and (0, 0, 1) becomes (1, 0, 0).
    return {v.x * c + v.z * s, v.y, v.z * c - v.x * s};
}

// Direction of travel of a named point: the rotation's -x axis.
render::Vec3 pointDir(const render::Quat& q) {
    // The rotated axis written out, valid for unit quaternions only; no rotation gives (-1, 0, 0).
    return {2 * (q.y * q.y + q.z * q.z) - 1, 2 * (q.w * q.z - q.x * q.y), -2 * (q.x * q.z + q.w * q.y)};
}

// Direction of travel of an "addPath" rotation: the rotation's -z axis.
render::Vec3 pathDir(const render::Quat& q) {
    // Also needs a unit quaternion; no rotation gives (0, 0, -1).
    return {2 * (q.w * q.y - q.x * q.z), -2 * (q.y * q.z + q.w * q.x), 2 * (q.x * q.x + q.y * q.y) - 1};
}

int templateType(script::VM& vm, script::Object* templateObject) {
    const std::optional<Value> v = templateMember(vm, templateObject, u"type");
    return v ? vm.toInt(*v) : 0;
}

// Collects the model's named points, sorts them by name and joins neighbours whose names match
// into paths, turned by the template's placeAngle.
void readMeshPaths(script::VM& vm, script::Object* templateObject, PathSetObj& set) {
    auto* object = dynamic_cast<ObjectObj*>(templateObject);
    if (!object || object->modelPath.empty()) return;
    // The name order puts the points of one path next to each other, which the pairing below
    // relies on. When a name occurs twice, the later point wins.
    std::map<std::string, ModelPoint> points;
    if (const std::shared_ptr<render::ObjectData> model = loadObjectCached(vm, object->modelPath)) {
        for (const render::ObjectPoint& p : model->points) {
            // The values are stored as raw 32-bit words: 0 to 2 hold the position, 3 to 6 the
            // rotation.
            auto f = [&](int i) { return std::bit_cast<float>(p.values[i]); };
            points[p.name] = ModelPoint{p.name, {f(0), f(1), f(2)}, {f(3), f(4), f(5), f(6)}};
        }
    } else {
        // A model the cache cannot load may still carry its points: scan the file itself.
        Bytes file;
        if (!vm.vfs.read(object->modelPath, file)) return;
        for (ModelPoint& point : scanModelPoints(file)) points[point.name] = std::move(point);
    }

    const float a = object->placeAngle;
    const float c = a == 0.0f ? 1.0f : std::cos(a);
    const float s = a == 0.0f ? 0.0f : std::sin(a);
    const std::int32_t flags = templateTypeLaneFlags(templateType(vm, templateObject));
    // Each point is tried with its direct successor, so a chain gives overlapping paths: "a-01",
    // "a-02" and "a-03" make path "a-01" (first to second) and path "a-02" (second to third).
    for (auto it = points.begin(); it != points.end(); ++it) {
        const auto next = std::next(it);
        if (next == points.end()) break;
        const std::string& a0 = it->first;
        const std::string& b0 = next->first;
        if (a0.size() < 4 || b0.size() < 4 || a0[1] != '-' || b0[1] != '-') continue;
        // The successor must repeat the whole name except its last character. "a-01" pairs with
        // "a-02", but "a-09" does not pair with "a-10", since "a-0" and "a-1" differ.
        if (b0.compare(0, a0.size() - 1, a0, 0, a0.size() - 1) != 0) continue;
        // The path is named after its first point and replaces an existing path of that name, one
        // from an earlier "addPath" included.
        set.paths[a0] = PathRecord{flags, yawed(it->second.position, c, s), yawed(next->second.position, c, s),
                                   yawed(pointDir(it->second.rotation), c, s),
                                   yawed(pointDir(next->second.rotation), c, s)};
    }
}

void applyPathFlags(PathSetObj& set, const std::string& name, std::int32_t flags) {
    auto it = set.paths.find(name);
    if (it == set.paths.end()) {
        logWrite(LogLevel::Debug, formatString("Path not found: %s", name.c_str()));
        return;
    }
    auto bits = static_cast<std::uint32_t>(flags);
    // Flags without a lane type keep the path's old one: 0x700 updated with 0x1 gives 0x701, while
    // 0x301 replaces it entirely. Old bits outside the mask are lost either way.
    if (!(bits & kLaneTypeMask)) bits |= static_cast<std::uint32_t>(it->second.flags) & kLaneTypeMask;
    it->second.flags = static_cast<std::int32_t>(bits);
}

void resolvePathSet(script::VM& vm, script::Object* templateObject, PathSetObj& set) {
    if (set.resolved) return;
    // Set before the work, so that a nested call returns at once instead of starting a second
    // pass.
    set.resolved = true;
    bool meshRead = false;
    // Taken out first: reading the model runs no script, but the set must not see its own queue
    // change while it walks it.
    std::vector<PathSetOp> ops = std::move(set.pending);
    set.pending.clear();
    // The order decides the result: queued flags reach a mesh path only if the mesh was marked as
    // loaded before them, otherwise applyPathFlags finds no such path and logs it.
    for (const PathSetOp& op : ops) {
        if (op.kind == 2) {
            set.paths[op.name] = op.record;
        } else if (op.kind == 0) {
            readMeshPaths(vm, templateObject, set);
            meshRead = true;
        } else {
            applyPathFlags(set, op.name, op.flags);
        }
    }
    // Without a mark in the queue the mesh comes last, so its paths replace scripted ones of the
    // same name.
    if (!meshRead) readMeshPaths(vm, templateObject, set);
}

Value setPathFlagsNative(script::VM& vm, script::Object* self, int argc, const Value* args) {
    if (!self || argc < 2) return Value();
    const std::string name = utf16ToUtf8(vm.toStr(args[0]));
    const std::int32_t flags = vm.toInt(args[1]);
    PathSetObj* set = pathSetOf(vm, self);
    if (!set) return Value();
    // Once the set is resolved nobody walks the queue again, so the change has to be made here.
    if (set->resolved) applyPathFlags(*set, name, flags);
    else set->pending.push_back(PathSetOp{1, name, flags, {}});
    return Value();
}

Value addPathNative(script::VM& vm, script::Object* self, int argc, const Value* args) {
    if (!self || argc < 2) return Value();
    const std::string name = utf16ToUtf8(vm.toStr(args[0]));
    const std::int32_t flags = vm.toInt(args[1]);
    // A missing argument or one of another type yields a default value instead of failing the
    // call; `quat` below does the same.
    auto vec = [&](int i) {
        if (i >= argc) return render::Vec3{};
        const Value v = vm.resolve(args[i]);
        return v.is(script::Tag::Vector) ? render::Vec3{v.component(0), v.component(1), v.component(2)}
                                         : render::Vec3{};
    };
    auto quat = [&](int i) {
        if (i >= argc) return render::Quat{};
        const Value v = vm.resolve(args[i]);
        return v.is(script::Tag::Quat) ? render::Quat{v.component(0), v.component(1), v.component(2), v.component(3)}
                                       : render::Quat{};
    };
    // The arguments after name and flags are start position, start rotation, end position and end
    // rotation. Unlike mesh points, they are not turned by placeAngle.
    const PathRecord record{flags, vec(2), vec(4), pathDir(quat(3)), pathDir(quat(5))};
    PathSetObj* set = pathSetOf(vm, self);
    if (!set) return Value();
    if (set->resolved) set->paths[name] = record;
    else set->pending.push_back(PathSetOp{2, name, 0, record});
    return Value();
}

} // namespace

// Each non-zero result lies inside kLaneTypeMask, so "setPathFlags" with only other bits leaves
// the lane type given here in place.
std::int32_t templateTypeLaneFlags(int type) {
    switch (type) {
    case 2: return 0x300;
    case 3: case 4: case 7: return 0x700;
    case 5: case 6: return 0x500;
    case 8: case 9: return 0x1000;
    case 10: case 11: case 12: return 0x800;
    case 13: case 14: case 15: case 16: return 0x2000;
    case 17: return 0x8000;
    case 18: return 0x4000;
    default: return 0;
    }
}

std::vector<ModelPoint> scanModelPoints(const Bytes& file) {
    using chunk::f32At;
    using chunk::u32At;
    std::vector<ModelPoint> points;
    if (file.size() < 68 || u32At(file, 0) != 0x02000000u) return points;
    // 64-bit arithmetic throughout: a length word near 2^32 must neither wrap the end nor the walk.
    const std::uint64_t end = std::min<std::uint64_t>(file.size(), std::uint64_t{u32At(file, 4)} + 8);
    // 76 is the start of the walk plus one 8-byte head. The check also keeps the unsigned `end -
    // pos` below from wrapping when the length word is small.
    if (end < 76) return points;
    std::uint64_t pos = 68;
    while (end - pos >= 8) {
        const std::uint32_t tag = u32At(file, pos);
        const std::uint64_t length = u32At(file, pos + 4);
        // The fields read here span 72 bytes from the head: the name from 12, three position
        // floats from 44 and four rotation floats from 56.
        if (tag == 0x02600000u && pos + 72 <= end) {
            ModelPoint point;
            // A name ends at its first zero byte, or after 31 characters when there is none.
            for (std::size_t i = 0; i < 31 && file[pos + 12 + i] != 0; ++i)
                point.name.push_back(static_cast<char>(file[pos + 12 + i]));
            point.position = {f32At(file, pos + 44), f32At(file, pos + 48), f32At(file, pos + 52)};
            point.rotation = {f32At(file, pos + 56), f32At(file, pos + 60), f32At(file, pos + 64), f32At(file, pos + 68)};
            points.push_back(std::move(point));
        }
        // The head's 8 bytes are added even for a length of 0, so the walk always moves on.
        pos += 8 + length;
        // Leaving here keeps pos <= end, which the subtraction in the loop condition needs.
        if (pos > end) break;
    }
    return points;
}

std::vector<TemplatePathDef> templatePathDefs(script::VM& vm, script::Object* templateObject) {
    std::vector<TemplatePathDef> out;
    if (!dynamic_cast<ObjectObj*>(templateObject)) return out;
    PathSetObj* set = pathSetOf(vm, templateObject);
    if (!set) return out;
    // Keeps the set alive while it is resolved and copied, even if the template's variable is
    // replaced meanwhile.
    script::Ref<script::Object> hold(set);
    resolvePathSet(vm, templateObject, *set);
    for (const auto& [name, r] : set->paths) out.push_back(TemplatePathDef{name, r.flags, r.p0, r.p1, r.f0, r.f1});
    return out;
}

void setTemplatePaths(script::VM& vm, script::Object* templateObject, const std::vector<TemplatePathDef>& paths) {
    if (!templateObject) return;
    PathSetObj* set = pathSetOf(vm, templateObject);
    if (!set) return;
    set->pending.clear();
    set->paths.clear();
    for (const TemplatePathDef& d : paths) set->paths[d.name] = PathRecord{d.flags, d.p0, d.p1, d.f0, d.f1};
    // Marks the set as final, so the mesh is not read into it; later "addPath" and "setPathFlags"
    // calls still change the new paths.
    set->resolved = true;
}

// The position of this mark in the queue matters: mesh paths are read at that point, between the
// script calls made before and after it.
void markTemplateMeshLoaded(script::VM& vm, script::Object* templateObject) {
    if (!templateObject) return;
    if (PathSetObj* set = pathSetOf(vm, templateObject)) set->pending.push_back(PathSetOp{0, {}, 0, {}});
}

void registerPathNatives(script::VM& vm) {
    implement(vm, "gsGridObject", u"setPathFlags", setPathFlagsNative);
    implement(vm, "gsGridObject", u"addPath", addPathNative);
}

} // namespace vesk::engine
