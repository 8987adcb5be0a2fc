/*
 * Builds new map templates out of loaded ones: a script object, a mesh transformed and cut from
 * source meshes, and height profiles that bend meshes and paths. A maker starts with
 * addDerivedTemplate, fills a model from newDerivedModel through appendClippedMesh, hands it to
 * setDerivedModel and ends with commit. The outcome is kept in the grid, as a registered template
 * or a failed name, and derivedTemplateSettled reads both so that callers do not repeat the work.
 * Profile users call crossingProfile first, since the height and slope functions rely on its
 * sorted points.
 */
#include "engine/curves/derived_templates.h"

#include "core/text.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/objects/template_paths.h"
#include "render/model_files.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vesk::engine {

using script::Value;

// The pointer is borrowed from the grid's map, so a caller that runs scripts or edits the map
// should hold a Ref. An entry that is not an ObjectObj counts as missing.
ObjectObj* findTemplate(GridObj* grid, const std::string& name) {
    if (!grid) return nullptr;
    auto it = grid->templateObjects.find(name);
    if (it == grid->templateObjects.end() || !it->second) return nullptr;
    return dynamic_cast<ObjectObj*>(it->second.get());
}

float templateInt(script::VM& vm, script::Object* templateObject, std::u16string_view field) {
    const std::optional<Value> v = templateMember(vm, templateObject, std::u16string(field));
    // An absent field converts like an empty value: the VM's "Cannot read valueless variant!".
    return static_cast<float>(vm.toInt(v ? *v : Value()));
}

void setTemplateInt(script::VM& vm, script::Object* templateObject, const std::u16string& field, std::int32_t value) {
    putMember(vm, templateObject, field, Value::integer(value));
}

PendingTemplate::PendingTemplate(GridObj* grid, std::string name, script::Ref<ObjectObj> object)
    : grid_(grid), name_(std::move(name)), object_(std::move(object)) {}

PendingTemplate::PendingTemplate(PendingTemplate&& o) noexcept
    : grid_(o.grid_), name_(std::move(o.name_)), object_(std::move(o.object_)), done_(o.done_) {
    // Disarms the moved-from object, so that just the new holder can record a failure.
    o.done_ = true;
}

PendingTemplate::~PendingTemplate() {
    // Reached without commit on an early return or an exception; the name is then not tried again
    // by callers that ask derivedTemplateSettled. A pending template without an object records
    // nothing.
    if (object_ && !done_ && grid_) grid_->failedDerivedTemplates.insert(name_);
}

void PendingTemplate::commit() {
    // A second commit does nothing, which keeps the name from entering templateOrder twice. An
    // existing template of that name is not looked for here, so callers check before they start.
    if (!object_ || done_ || !grid_) return;
    grid_->templateObjects[name_] = script::Ref<script::Object>(object_.get());
    grid_->templateOrder.push_back(name_);
    done_ = true;
}

bool derivedTemplateSettled(GridObj* grid, const std::string& name) {
    return findTemplate(grid, name) || (grid && grid->failedDerivedTemplates.count(name));
}

PendingTemplate addDerivedTemplate(script::VM& vm, GridObj* grid, const std::string& name, ObjectObj* source) {
    script::Ref<script::Object> made = vm.newObject(vm.findClass("gsGridObject"), nullptr);
    auto* object = dynamic_cast<ObjectObj*>(made.get());
    // The empty result tests false for the makers and leaves no failed name behind.
    if (!object || !source) return PendingTemplate(grid, name, nullptr);
    // Created before the script runs, so that an exception from here on marks the name as failed.
    PendingTemplate pending(grid, name, script::Ref<ObjectObj>(object));
    putMember(vm, object, u"idName", Value::string(utf8ToUtf16(name)));
    // Copied before the companion script runs, so the script already finds it on the object.
    if (const Value* package = source->findVar(u"<package>")) object->var(u"<package>") = *package;
    runCompanionScript(vm, object, utf8ToUtf16(source->modelPath));
    object->modelPath = source->modelPath;
    return pending;
}

std::shared_ptr<render::ObjectData> newDerivedModel(const std::string& name, const render::ObjectData& headerSource) {
    auto model = std::make_shared<render::ObjectData>();
    model->name = name;
    // Copies just the header; mesh and materials start empty for appendClippedMesh to fill.
    std::copy(std::begin(headerSource.header), std::end(headerSource.header), model->header);
    return model;
}

namespace {

// Vertices this close to a plane count as kept on either side of it, so an edge lying on the plane
// is not cut by rounding errors.
constexpr float kOnPlane = 1e-5f;

// The source vertex v with the defaults of what the mesh lacks for it.
V sourceVertex(const render::MeshData& m, std::size_t v, std::uint16_t bone) {
    V out;
    // An array counts for v only if it reaches past v's last component: with 3 per vertex, v = 4
    // needs 15 entries. Positions are read unchecked, so the caller must have tested the index.
    auto has = [v](const auto& array, std::size_t per) { return array.size() >= per * (v + 1); };
    out.position = {m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]};
    if (has(m.normals, 3)) out.normal = {m.normals[3 * v], m.normals[3 * v + 1], m.normals[3 * v + 2]};
    if (has(m.uv0, 2)) std::copy_n(&m.uv0[2 * v], 2, out.uv);
    if (has(m.uv1, 2)) std::copy_n(&m.uv1[2 * v], 2, out.uv2);
    if (has(m.tangents, 4)) std::copy_n(&m.tangents[4 * v], 4, out.tangent);
    if (has(m.colors, 1)) out.colour = m.colors[v];
    // A mesh without bone indices is bound to the bone the caller names. One whose bone arrays are
    // too short for v keeps the defaults of V instead.
    if (m.boneIndices.empty()) {
        out.bones[0] = bone;
    } else if (has(m.boneIndices, 4) && has(m.boneWeights, 4)) {
        std::copy_n(&m.boneIndices[4 * v], 4, out.bones);
        std::copy_n(&m.boneWeights[4 * v], 4, out.weights);
    }
    return out;
}

float axisOf(const render::Vec3& p, std::uint32_t axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

bool kept(const V& v, const ClipPlane& plane) {
    const float d = axisOf(v.position, plane.axis) - plane.coordinate;
    return plane.keepAbove ? d >= -kOnPlane : d <= kOnPlane;
}

float lerp(float a, float b, float t) { return a + (b - a) * t; }

V crossing(const V& s, const V& e, const ClipPlane& plane) {
    const float a = axisOf(s.position, plane.axis) - plane.coordinate;
    const float b = axisOf(e.position, plane.axis) - plane.coordinate;
    // clip calls this only when one end is kept and the other is not, so a and b differ and the
    // divisor is not zero. For a = 1 and b = -3, t is 0.25: a quarter of the way from s to e, with
    // the bones of s.
    const float t = a / (a - b);
    V out = t < 0.5f ? s : e;  // bones, weights and drop whole from the nearer end
    out.position = {lerp(s.position.x, e.position.x, t), lerp(s.position.y, e.position.y, t),
                    lerp(s.position.z, e.position.z, t)};
    render::Vec3 n{lerp(s.normal.x, e.normal.x, t), lerp(s.normal.y, e.normal.y, t), lerp(s.normal.z, e.normal.z, t)};
    const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // Blending two unit normals shortens them, hence the new length; a zero normal stays zero.
    if (length > 0) n = {n.x / length, n.y / length, n.z / length};
    out.normal = n;
    for (int i = 0; i < 2; ++i) {
        out.uv[i] = lerp(s.uv[i], e.uv[i], t);
        out.uv2[i] = lerp(s.uv2[i], e.uv2[i], t);
    }
    for (int i = 0; i < 4; ++i) out.tangent[i] = lerp(s.tangent[i], e.tangent[i], t);
    std::uint32_t colour = 0;
    // Blends byte by byte, since blending the whole number would carry from one channel into the
    // next. From 0 to 255 at t = 0.25 gives 63.75, stored as 64. The clamp matters because t can
    // fall slightly outside 0..1 for an end within kOnPlane.
    for (int shift = 0; shift < 32; shift += 8) {
        const float c = lerp(static_cast<float>((s.colour >> shift) & 0xFF), static_cast<float>((e.colour >> shift) & 0xFF), t);
        colour |= static_cast<std::uint32_t>(std::clamp(std::lround(c), 0L, 255L)) << shift;
    }
    out.colour = colour;
    return out;
}

// Walks the edges in order, keeping the start if it is inside and adding a point where the edge
// changes sides. With A and B inside and C outside the result is A, B, a point on BC and a point
// on CA. The winding is preserved, and a polygon wholly outside comes back empty.
void clip(std::vector<V>& polygon, const ClipPlane& plane) {
    std::vector<V> out;
    out.reserve(polygon.size() + 1);
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const V& s = polygon[i];
        const V& e = polygon[(i + 1) % polygon.size()];
        const bool ks = kept(s, plane), ke = kept(e, plane);
        if (ks) out.push_back(s);
        if (ks != ke) out.push_back(crossing(s, e, plane));
    }
    polygon = std::move(out);
}

// Writes the defaults too where the source had no data, so the arrays stay parallel. Calls that
// fill one mesh must agree on copySkin, or the bone arrays no longer line up with the vertices.
void appendClippedVertex(render::MeshData& m, const V& v, bool copySkin) {
    m.positions.insert(m.positions.end(), {v.position.x, v.position.y, v.position.z});
    m.normals.insert(m.normals.end(), {v.normal.x, v.normal.y, v.normal.z});
    m.uv0.insert(m.uv0.end(), v.uv, v.uv + 2);
    m.uv1.insert(m.uv1.end(), v.uv2, v.uv2 + 2);
    m.tangents.insert(m.tangents.end(), v.tangent, v.tangent + 4);
    m.colors.push_back(v.colour);
    if (copySkin) {
        m.boneIndices.insert(m.boneIndices.end(), v.bones, v.bones + 4);
        m.boneWeights.insert(m.boneWeights.end(), v.weights, v.weights + 4);
    }
}

} // namespace

void appendClippedMesh(render::ObjectData& target, const render::ObjectData& source, const VertexTransform& transform,
                       const std::vector<ClipPlane>& planes, bool copySkin, std::uint16_t bone) {
    // Thrown before the target is touched, so a failed call leaves it unchanged.
    if (!transform) throw std::invalid_argument("appendClippedMesh: no vertex transform");
    const render::MeshData& src = source.mesh;
    render::MeshData& dst = target.mesh;
    // Material numbers of the copied parts move up by this: with 2 materials already in the
    // target, source material 1 becomes 3.
    const auto m0 = static_cast<std::int32_t>(target.materials.size());
    target.materials.insert(target.materials.end(), source.materials.begin(), source.materials.end());
    const std::size_t vertexCount = src.positions.size() / 3;
    std::vector<V> polygon;
    for (const render::MeshPart& part : src.parts) {
        if (part.indexCount < 3) continue;
        const auto firstVertex = static_cast<std::uint32_t>(dst.positions.size() / 3);
        const auto firstIndex = static_cast<std::uint32_t>(dst.indices.size());
        // A part reaching past the index list keeps the triangles that are there.
        const std::size_t begin = std::min<std::size_t>(part.firstIndex, src.indices.size());
        // With 100 indices, a part of 30 starting at 90 ends at 100; the loop below takes three
        // triangles and leaves the odd index.
        const std::size_t end = std::min<std::size_t>(begin + part.indexCount, src.indices.size());
        for (std::size_t i = begin; i + 3 <= end; i += 3) {
            polygon.clear();
            bool dropped = false;
            for (std::size_t k = 0; k < 3; ++k) {
                const std::uint32_t index = src.indices[i + k];
                if (index >= vertexCount) {
                    dropped = true;  // a triangle naming a missing vertex is left out
                    break;
                }
                V v = sourceVertex(src, index, bone);
                // The transform comes before the clipping, so the planes are in the coordinates of
                // the target. One vertex marked drop removes its whole triangle.
                transform(v);
                dropped = dropped || v.drop;
                polygon.push_back(v);
            }
            if (dropped) continue;
            // The planes cut one after another, so what remains lies on the kept side of each of
            // them.
            for (const ClipPlane& plane : planes) {
                if (polygon.size() < 3) break;
                clip(polygon, plane);
            }
            if (polygon.size() < 3) continue;
            const auto base = static_cast<std::uint32_t>(dst.positions.size() / 3);
            for (const V& v : polygon) appendClippedVertex(dst, v, copySkin);
            // Fans the polygon out from its first vertex, which works because a clipped triangle
            // stays convex. Four vertices at base 10 give 10, 11, 12 and 10, 12, 13; indices count
            // from the start of the mesh, not of the part.
            for (std::uint32_t k = 1; k + 1 < polygon.size(); ++k) dst.indices.insert(dst.indices.end(), {base, base + k, base + k + 1});
        }
        // Vertices and indices are added together, so a part that was cut away entirely leaves
        // neither, and no empty part is stored.
        if (dst.indices.size() == firstIndex) continue;
        render::MeshPart out;
        out.firstVertex = firstVertex;
        out.vertexCount = static_cast<std::uint32_t>(dst.positions.size() / 3) - firstVertex;
        out.firstIndex = firstIndex;
        out.indexCount = static_cast<std::uint32_t>(dst.indices.size()) - firstIndex;
        out.material = part.material + m0;
        out.color = part.color;
        dst.parts.push_back(out);
    }
}

// Call it after the last appendClippedMesh, since radius and bounds are taken from the vertices
// present now. The radius is measured from the model's origin, not from the centre of the box.
void setDerivedModel(ObjectObj* object, std::shared_ptr<render::ObjectData> model) {
    if (!object || !model) return;
    render::MeshData& m = model->mesh;
    m.radius = 0;
    // Starts inside out so that the first vertex sets both corners.
    m.boundsMin = {1e30f, 1e30f, 1e30f};
    m.boundsMax = {-1e30f, -1e30f, -1e30f};
    for (std::size_t i = 0; i + 3 <= m.positions.size(); i += 3) {
        const float x = m.positions[i], y = m.positions[i + 1], z = m.positions[i + 2];
        m.radius = std::max(m.radius, std::sqrt(x * x + y * y + z * z));
        m.boundsMin = {std::min(m.boundsMin.x, x), std::min(m.boundsMin.y, y), std::min(m.boundsMin.z, z)};
        m.boundsMax = {std::max(m.boundsMax.x, x), std::max(m.boundsMax.y, y), std::max(m.boundsMax.z, z)};
    }
    object->dropDrawData();
    object->model = std::move(model);
}

CrossingProfile crossingProfile(const std::vector<TemplatePathDef>& paths) {
    CrossingProfile profile;
    for (const TemplatePathDef& p : paths) {
        // Takes paths of constant z on the side z <= 0 and without flag 0x1000, so the profile
        // depends on x alone.
        if ((static_cast<std::uint32_t>(p.flags) & 0x1000) || std::abs(p.p0.z - p.p1.z) > 0.01f || p.p0.z > 0) continue;
        const float dx = p.p1.x - p.p0.x, dy = p.p1.y - p.p0.y, dz = p.p1.z - p.p0.z;
        // Turns the end directions into Bezier control points a third of the chord away. A level
        // path from x = -12 to 12 with directions (1, 0, 0) has its controls at -4 and 4.
        const float third = std::sqrt(dx * dx + dy * dy + dz * dz) / 3;
        const render::Vec3 c1{p.p0.x + p.f0.x * third, p.p0.y + p.f0.y * third, p.p0.z + p.f0.z * third};
        const render::Vec3 c2{p.p1.x - p.f1.x * third, p.p1.y - p.f1.y * third, p.p1.z - p.f1.z * third};
        for (int i = 0; i <= 32; ++i) {
            const float t = static_cast<float>(i) / 32, u = 1 - t;
            const float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
            profile.points.emplace_back(a * p.p0.x + b * c1.x + c * c2.x + d * p.p1.x,
                                        a * p.p0.y + b * c1.y + c * c2.y + d * p.p1.y);
        }
    }
    // Merges the samples of all accepted paths by x, then by height; profileHeight needs this
    // order. The base height is that of the lowest x.
    std::sort(profile.points.begin(), profile.points.end());
    if (!profile.points.empty()) {
        profile.baseHeight = profile.points.front().second;
        profile.firstX = profile.points.front().first;
        profile.lastX = profile.points.back().first;
    }
    return profile;
}

float profileHeight(const CrossingProfile& profile, float x) {
    const auto& pts = profile.points;
    // Beyond the ends, and exactly on them, the height is the base height, so whatever lies
    // outside the crossing is not lifted.
    if (pts.size() < 2 || x <= profile.firstX || x >= profile.lastX) return profile.baseHeight;
    const auto it = std::find_if(pts.begin(), pts.end(), [x](const auto& p) { return !(p.first < x); });
    if (it == pts.end()) return profile.baseHeight;
    if (it == pts.begin()) return it->second;
    // a lies strictly left of x and b does not, so points sharing one x never form the pair.
    // Between (0, 0.2) and (2, 0.6), x = 0.5 gives 0.2 + 0.4 * 0.5 / 2 = 0.3.
    const auto& a = *(it - 1);
    const auto& b = *it;
    return a.second + (b.second - a.second) * (x - a.first) / std::max(b.first - a.first, 1e-6f);
}

float profileSlope(const CrossingProfile& profile, float x) {
    // Central difference over 0.1 in x: heights 0.30 and 0.32 give a slope of 0.2. Near an end one
    // sample can fall outside and read the base height.
    return (profileHeight(profile, x + 0.05f) - profileHeight(profile, x - 0.05f)) / 0.1f;
}

void liftPathPoint(const CrossingProfile& profile, render::Vec3& point, render::Vec3& direction) {
    const float s = profileSlope(profile, point.x);
    point.y += profileHeight(profile, point.x) - profile.baseHeight;
    // The climb follows the direction's x part: at slope 0.5, (1, 0, 0) turns upwards and (-1, 0,
    // 0) downwards, while a direction purely along z is unchanged apart from its length.
    render::Vec3 d{direction.x, s * direction.x + direction.y, direction.z};
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (length > 0) d = {d.x / length, d.y / length, d.z / length};
    direction = d;
}

std::size_t derivedTriangles(const render::ObjectData& model) { return model.mesh.indices.size() / 3; }

} // namespace vesk::engine
