/*
 * Builds small meshes, path definitions and grid templates in memory, so a test can derive
 * templates from pieces whose every corner it knows. Pieces runs the scripted game: `add` enters
 * an object in the grid under its name and fills it, `port` runs the crossing port on a name, and
 * `find`, `field` and `paths` read back what came of it. The free helpers build the input meshes
 * and search the resulting meshes and the log. Templates have to be added before the port that
 * works from them.
 */
#pragma once
// Source pieces for the derived track templates: in-memory models, path definitions, and a
// fixture game whose grid object holds templates registered the way "loadGridObject" does.
#include "core/text.h"
#include "engine/curves/crossing_templates.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/objects/model_obj.h"
#include "engine/objects/template_paths.h"
#include "render/model_files.h"
#include "script/vm.h"
#include "tests/engine/scripted_game.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::engine::test_pieces {

using render::ObjectData;
using render::Vec3;
using script::Value;

// One triangle per entry of `tris`, all in one part; bones (4 per vertex, weight 1 on slot 0)
// when `bones` is given (one bone per triangle).
inline std::shared_ptr<ObjectData> model(const std::vector<std::array<Vec3, 3>>& tris, const std::vector<std::uint16_t>& bones = {}) {
    auto o = std::make_shared<ObjectData>();
    for (std::size_t t = 0; t < tris.size(); ++t) {
        for (const Vec3& c : tris[t]) {
            // The index is taken before the position is appended, so it names the vertex about to
            // be added. Corners are not shared between triangles: two triangles give six vertices
            // and the indices 0 to 5.
            o->mesh.indices.push_back(static_cast<std::uint32_t>(o->mesh.positions.size() / 3));
            o->mesh.positions.insert(o->mesh.positions.end(), {c.x, c.y, c.z});
            if (!bones.empty()) {
                // A non-empty `bones` needs an entry for each triangle, since `bones[t]` is read
                // without a range check.
                o->mesh.boneIndices.insert(o->mesh.boneIndices.end(), {bones[t], 0, 0, 0});
                o->mesh.boneWeights.insert(o->mesh.boneWeights.end(), {1, 0, 0, 0});
            }
        }
    }
    render::MeshPart part;
    part.vertexCount = static_cast<std::uint32_t>(o->mesh.positions.size() / 3);
    part.indexCount = static_cast<std::uint32_t>(o->mesh.indices.size());
    o->mesh.parts.push_back(part);
    o->materials.resize(1);
    return o;
}

inline std::array<Vec3, 3> tri(Vec3 a, Vec3 b, Vec3 c) { return {a, b, c}; }

inline TemplatePathDef path(const char* name, std::int32_t flags, Vec3 p0, Vec3 p1, Vec3 f0, Vec3 f1) {
    return TemplatePathDef{name, flags, p0, p1, f0, f1};
}

// Positions are a flat array of three floats per vertex, so vertex 2 starts at element 6. `v` must
// be below a third of the array's size.
inline Vec3 positionOf(const ObjectData& o, std::size_t v) {
    return {o.mesh.positions[3 * v], o.mesh.positions[3 * v + 1], o.mesh.positions[3 * v + 2]};
}

// Each axis may differ by less than 1e-4, so a corner that went through float arithmetic still
// matches. An empty mesh gives false.
inline bool hasVertex(const ObjectData& o, Vec3 p) {
    for (std::size_t v = 0; v < o.mesh.positions.size() / 3; ++v) {
        const Vec3 q = positionOf(o, v);
        if (std::abs(q.x - p.x) < 1e-4f && std::abs(q.y - p.y) < 1e-4f && std::abs(q.z - p.z) < 1e-4f) return true;
    }
    return false;
}

// Lines of the log that begin with `prefix` after the level tag.
inline std::vector<std::string> lines(const std::string& log, const std::string& prefix) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < log.size()) {
        const std::size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // The whole line is searched, so a tag such as "[info] " in front does not keep it out.
        if (line.find(prefix) != std::string::npos) out.push_back(line);
        // The last line may lack its newline. A log that ends in one gives no empty line at the
        // end, because `at` then equals the size.
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

// A fixture game with a grid object `$g` and the given files.
struct Pieces {
    test::ScriptedGame g;
    explicit Pieces(const std::vector<std::pair<std::string, std::string>>& files = {})
        : g("$g = new_grid(this);\n", files) {}

    script::VM& vm() { return g.vm(); }
    GridObj* grid() { return g.grid(); }

    // Registers a template like "loadGridObject" does: its companion script runs on it.
    ObjectObj* add(const std::string& name, const std::string& objectPath, std::shared_ptr<ObjectData> m,
                   std::vector<std::pair<const char16_t*, int>> fields = {}, std::vector<TemplatePathDef> paths = {}) {
        script::Ref<script::Object> made = vm().newObject(vm().findClass("gsGridObject"), nullptr);
        auto* o = dynamic_cast<ObjectObj*>(made.get());
        EXPECT_TRUE(o);
        putMember(vm(), o, u"idName", Value::string(utf8ToUtf16(name)));
        grid()->templateObjects[name] = made;
        grid()->templateOrder.push_back(name);
        // The companion script runs before the model, fields and paths are set, so what the test
        // passes is written last and stands over anything the script gave the same members.
        runCompanionScript(vm(), o, utf8ToUtf16(objectPath));
        o->modelPath = objectPath;
        o->model = std::move(m);
        for (const auto& [field, value] : fields) setTemplateInt(vm(), o, field, value);
        setTemplatePaths(vm(), o, paths);
        return o;
    }
    ObjectObj* find(const std::string& name) { return findTemplate(grid(), name); }
    // Returned by value, so a test can keep the order from before a port and compare it with the
    // one after.
    std::vector<std::string> order() { return grid()->templateOrder; }
    int field(ObjectObj* o, const char16_t* name) {
        const std::optional<Value> v = templateMember(vm(), o, name);
        // -999 marks a member without a value, which a test can then tell from a member set to 0.
        return v ? vm().toInt(*v) : -999;
    }
    std::vector<TemplatePathDef> paths(ObjectObj* o) { return templatePathDefs(vm(), o); }
    void port(const std::string& name) { portCrossingTemplates(vm(), grid(), name); }
};

} // namespace vesk::engine::test_pieces
