// Static map items merged per division into one mesh grouped by material and colour, and the
// animated items drawn one by one.
#include "engine/map/grid.h"
#include "engine/maprender/render_cache.h"
#include "engine/night/window_masks.h"
#include "engine/objects/model_obj.h"
#include "engine/scene/models/skinning.h"
#include "render/model_files.h"

#include <cmath>
#include <utility>

namespace vesk::engine {

namespace {

// The view mode items of a division are tested against; kViewDefault lets every item pass.
std::uint32_t divisionView(const TerrainCache& cache, int division) {
    // In the underground view, unmarked divisions use 198. It has none of the bits 0x8, 0x10, 0x20
    // and 0x100, so gridItemVisible accepts only temporary items there.
    if (cache.viewMode != kViewUnderground) return cache.viewMode;
    const bool marked = division >= 0 && static_cast<std::size_t>(division) < cache.markedDivisions.size() &&
                        cache.markedDivisions[static_cast<std::size_t>(division)] != 0;
    return marked ? kViewUnderground : 198;
}

bool passesView(const GridData& map, const TerrainCache& cache, std::uint32_t item, std::uint32_t view) {
    // The default view skips the visibility test altogether, including its tree and link rules.
    return view == kViewDefault || gridItemVisible(map, cache, item, view);
}

// A part's ranges lie inside the mesh and its indices inside its vertex range.
bool partUsable(const render::MeshData& mesh, const render::MeshPart& part) {
    const std::uint64_t vertices = mesh.positions.size() / 3;
    // Sums are made in 64 bits because two large 32-bit values could wrap around and pass the
    // test.
    if (std::uint64_t{part.firstVertex} + part.vertexCount > vertices) return false;
    if (std::uint64_t{part.firstIndex} + part.indexCount > mesh.indices.size()) return false;
    for (std::uint32_t i = 0; i < part.indexCount; ++i) {
        // Indices count from the start of the mesh, not of the part. buildGridItems subtracts
        // firstVertex from them, which would wrap for a smaller index.
        const std::uint32_t index = mesh.indices[part.firstIndex + i];
        if (index < part.firstVertex || std::uint64_t{index} >= std::uint64_t{part.firstVertex} + part.vertexCount)
            return false;
    }
    return true;
}

// The tree's per-item random value in [0, 1), from its cell and height.
float treeRandom(const GridData::Item& item) {
    // Depends on nothing but cell and height, so a tree keeps its value each time its division is
    // rebuilt. The casts make negative input and overflow well defined.
    std::uint32_t n = (static_cast<std::uint32_t>(item.x) * 73856093u) ^ (static_cast<std::uint32_t>(item.z) * 19349663u) ^
                      (static_cast<std::uint32_t>(item.height) * 83492791u);
    n ^= n >> 13;
    n *= 1540483477u;
    // The first term has 24 bits and the shifted one 17, so their XOR stays below 16777216 and the
    // quotient below 1.
    return static_cast<float>(static_cast<double>((n & 0xFFFFFFu) ^ (n >> 15)) / 16777216.0);
}

// Vertices of one output part, collected across items. The attribute arrays grow together for
// every vertex, and indices count from the group's first vertex.
struct Group {
    std::vector<float> positions, normals, uv0, uv1, tangents;
    std::vector<std::uint32_t> colors, indices;
};

} // namespace

// The box starts inverted so that the first vertex sets both corners; a mesh without vertices
// keeps it that way, with radius 0. The radius is measured from the origin, not from the middle of
// the box.
void computeMeshBounds(render::MeshData& mesh) {
    mesh.boundsMin = {1e30f, 1e30f, 1e30f};
    mesh.boundsMax = {-1e30f, -1e30f, -1e30f};
    float radius2 = 0;
    for (std::size_t i = 0; i + 2 < mesh.positions.size(); i += 3) {
        const float x = mesh.positions[i], y = mesh.positions[i + 1], z = mesh.positions[i + 2];
        mesh.boundsMin = {std::min(mesh.boundsMin.x, x), std::min(mesh.boundsMin.y, y), std::min(mesh.boundsMin.z, z)};
        mesh.boundsMax = {std::max(mesh.boundsMax.x, x), std::max(mesh.boundsMax.y, y), std::max(mesh.boundsMax.z, z)};
        radius2 = std::max(radius2, x * x + y * y + z * z);
    }
    mesh.radius = std::sqrt(radius2);
}

// Gathers vertices into groups in division space, then appends the groups to out one after
// another. Level 0 uses the main meshes and higher levels the second ones where present.
void buildGridItems(const GridData& map, const TerrainCache& cache, int division, int level, render::MeshData& out) {
    // Set before the early return so that an invalid division still leaves defined, empty bounds.
    out.boundsMin = {1e30f, 1e30f, 1e30f};
    out.boundsMax = {-1e30f, -1e30f, -1e30f};
    out.radius = 0;
    if (division < 0 || static_cast<std::size_t>(division) >= cache.divisionItems.size()) return;
    const std::uint32_t view = divisionView(cache, division);
    // Ordered by material, then colour: one output part each. O(log groups) per part.
    std::map<std::pair<int, std::uint32_t>, Group> groups;

    for (std::uint32_t index : cache.divisionItems[static_cast<std::size_t>(division)]) {
        if (index >= map.items.size()) continue;
        const GridData::Item& item = map.items[index];
        const DrawTemplate* t = itemDrawTemplate(map, cache, index);
        if (!t || !t->object || !t->object->model || item.removed || item.typeOverride == kTypeMarker) continue;
        // Animated templates are left to collectSkinnedItems, which skips the unanimated ones, so
        // no item is drawn by both.
        if (!passesView(map, cache, index, view) || t->animated) continue;
        const render::ObjectData& model = *t->object->model;
        const render::MeshData* mesh = &model.mesh;
        if (level >= 1) {
            // Without a second mesh, a distant item is dropped if it carries kItemHideLod and
            // otherwise keeps its full mesh.
            if (model.hasSecondMesh) mesh = &model.secondMesh;
            else if ((t->flags | item.flags) & kItemHideLod) continue;
        }
        const std::size_t vertexCount = mesh->positions.size() / 3;
        if (vertexCount == 0) continue;
        // An attribute array too short for all vertices counts as absent, so the vertex loop can
        // read it without checks and fills in defaults instead.
        const bool hasNormals = mesh->normals.size() >= vertexCount * 3;
        const bool hasUv0 = mesh->uv0.size() >= vertexCount * 2;
        const bool hasUv1 = mesh->uv1.size() >= vertexCount * 2;
        const bool hasTangents = mesh->tangents.size() >= vertexCount * 4;
        const bool hasColors = mesh->colors.size() >= vertexCount;

        const ItemPose p = itemPose(map, cache, index, division);
        const float sx = p.stretchX * p.k, sz = p.stretchZ * p.k;
        const std::uint32_t stored = index < cache.itemColors.size() ? cache.itemColors[index] : 0;
        // A stored colour of 0 means none was set and becomes opaque white.
        const std::uint32_t colour = stored != 0 ? stored : 0xFFFFFFFFu;
        const auto seed = static_cast<std::uint32_t>(buildingSeed(item.x, item.height, item.z));
        const bool tree = t->type == kTypeTree;
        const float treeR = tree ? treeRandom(item) : 0.0f;
        // Turns a ground vector by phi, then theta.
        auto turnPhi = [&](float a, float b, float& ao, float& bo) {
            ao = a * p.cosP + b * p.sinP;
            bo = b * p.cosP - a * p.sinP;
        };
        auto turnTheta = [&](float a, float b, float& xo, float& zo) {
            xo = a * p.cosT + b * p.sinT;
            zo = b * p.cosT - a * p.sinT;
        };

        for (const render::MeshPart& part : mesh->parts) {
            // A broken part is left out alone; the other parts of the mesh still go in.
            if (!partUsable(*mesh, part)) continue;
            // Part materials are numbered within the model, and t->material is where they begin in
            // the shared list.
            int m = t->material + part.material;
            // aux 1 to 4 picks a variation, so aux 2 reads entry 1, and a negative entry means
            // none. Parts whose model material has flag 0x80000000 keep their own material.
            if (t->storeMesh && item.aux >= 1 && item.aux <= 4 && t->variationMaterial[item.aux - 1] >= 0 &&
                !(part.material >= 0 && static_cast<std::size_t>(part.material) < model.materials.size() &&
                  (model.materials[static_cast<std::size_t>(part.material)].flags & 0x8000000u)))
                m = t->variationMaterial[item.aux - 1];
            const bool nightMasked = m >= 0 && static_cast<std::size_t>(m) < cache.materials.size() &&
                                     cache.materials[static_cast<std::size_t>(m)].windowMask != 0;
            // Keyed by the final material, after any variation, so parts of different items merge
            // when material and colour match.
            Group& g = groups[{m, colour}];
            // Vertices already in the group; this part's indices are moved up by that many.
            const auto base = static_cast<std::uint32_t>(g.positions.size() / 3);
            for (std::uint32_t v = part.firstVertex; v < part.firstVertex + part.vertexCount; ++v) {
                const float x = mesh->positions[v * 3], y = mesh->positions[v * 3 + 1], z = mesh->positions[v * 3 + 2];
                float a1, b1, ox, oz;
                turnPhi(x * sx, z * sz, a1, b1);
                turnTheta(a1, b1, ox, oz);
                g.positions.insert(g.positions.end(), {ox + p.X, y * p.k + p.Y, oz + p.Z});
                const std::uint32_t vc = hasColors ? mesh->colors[v] : 0xFFFFFFFFu;
                float nx = 0, ny = 0, nz = 0;
                // Vertices with black RGB take the direction from the item's origin as their
                // normal. a1 and b1 have been turned by phi already, so only theta is left to
                // apply.
                if (t->vertexGeneration && (vc & 0xFFFFFFu) == 0) {
                    float n[3] = {a1, y, b1};
                    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                    // A vertex exactly at the origin has no direction and keeps a zero normal
                    // instead of dividing by 0.
                    if (len > 0)
                        for (float& c : n) c /= len;
                    turnTheta(n[0], n[2], nx, nz);
                    ny = n[1];
                } else if (hasNormals) {
                    float a2, b2;
                    turnPhi(mesh->normals[v * 3], mesh->normals[v * 3 + 2], a2, b2);
                    turnTheta(a2, b2, nx, nz);
                    ny = mesh->normals[v * 3 + 1];
                }
                g.normals.insert(g.normals.end(), {nx, ny, nz});
                g.uv0.insert(g.uv0.end(), {hasUv0 ? mesh->uv0[v * 2] : 0.0f, hasUv0 ? mesh->uv0[v * 2 + 1] : 0.0f});
                // For trees the second UV set carries the base height and the random value, in
                // place of any coordinates the mesh has.
                if (tree) g.uv1.insert(g.uv1.end(), {p.Y, treeR});
                else if (hasUv1) g.uv1.insert(g.uv1.end(), {mesh->uv1[v * 2], mesh->uv1[v * 2 + 1]});
                else g.uv1.insert(g.uv1.end(), {0.0f, 0.0f});
                if (hasTangents) {
                    float a2, b2, tx, tz;
                    turnPhi(mesh->tangents[v * 4], mesh->tangents[v * 4 + 2], a2, b2);
                    turnTheta(a2, b2, tx, tz);
                    // The fourth tangent component is a sign, not a direction, so it is copied
                    // without turning.
                    g.tangents.insert(g.tangents.end(), {tx, mesh->tangents[v * 4 + 1], tz, mesh->tangents[v * 4 + 3]});
                } else {
                    g.tangents.insert(g.tangents.end(), {1.0f, 0.0f, 0.0f, 1.0f});
                }
                // For materials with a window mask the top byte gives way to the seed's low 8
                // bits: seed 0x1234 and colour 0xFF808080 give 0x34808080.
                g.colors.push_back(nightMasked ? (vc & 0xFFFFFFu) | (seed << 24) : vc);
            }
            // With firstVertex 100 and base 40, index 103 becomes 43.
            for (std::uint32_t i = 0; i < part.indexCount; ++i)
                g.indices.push_back(base + (mesh->indices[part.firstIndex + i] - part.firstVertex));
        }
    }

    // The map yields groups in key order, so equal input gives the same part order.
    for (auto& [key, g] : groups) {
        render::MeshPart part;
        // Taken before the group's vertices are appended, because the offset has to point at where
        // they will begin.
        part.firstVertex = static_cast<std::uint32_t>(out.positions.size() / 3);
        part.vertexCount = static_cast<std::uint32_t>(g.positions.size() / 3);
        part.firstIndex = static_cast<std::uint32_t>(out.indices.size());
        part.indexCount = static_cast<std::uint32_t>(g.indices.size());
        part.material = key.first;
        part.color = key.second;
        for (std::uint32_t i : g.indices) out.indices.push_back(part.firstVertex + i);
        out.positions.insert(out.positions.end(), g.positions.begin(), g.positions.end());
        out.normals.insert(out.normals.end(), g.normals.begin(), g.normals.end());
        out.uv0.insert(out.uv0.end(), g.uv0.begin(), g.uv0.end());
        out.uv1.insert(out.uv1.end(), g.uv1.begin(), g.uv1.end());
        out.tangents.insert(out.tangents.end(), g.tangents.begin(), g.tangents.end());
        out.colors.insert(out.colors.end(), g.colors.begin(), g.colors.end());
        out.parts.push_back(part);
    }
    // Covers everything in out, including whatever it held before the call.
    computeMeshBounds(out);
}

// Appends draw items for the animated templates of one division. The caller owns poses and
// doorTimes; poses is filled here, so calls sharing one map should be for the same time.
void collectSkinnedItems(Display& display, script::VM& vm, const GridData& map, const TerrainCache& cache,
                         int division, const render::Mat4& divisionTransform, float distance, int level,
                         double time, bool shadowOnly, const std::unordered_map<unsigned, float>* doorTimes,
                         std::map<const ObjectObj*, std::shared_ptr<const std::vector<render::Mat4>>>& poses,
                         std::vector<render::DrawItem>& out) {
    if (division < 0 || static_cast<std::size_t>(division) >= cache.divisionItems.size()) return;
    const std::uint32_t view = divisionView(cache, division);
    for (std::uint32_t index : cache.divisionItems[static_cast<std::size_t>(division)]) {
        if (index >= map.items.size()) continue;
        const GridData::Item& item = map.items[index];
        const DrawTemplate* t = itemDrawTemplate(map, cache, index);
        if (!t || !t->object || item.removed || item.typeOverride == kTypeMarker || !t->animated ||
            (item.flags & kItemSpecial1))
            continue;
        if (!passesView(map, cache, index, view)) continue;
        const std::uint32_t flagSet = item.flags | t->flags;
        // Same rule as for static items, except that an object without a model also counts as
        // having no second mesh.
        if (level > 0 && !(t->object->model && t->object->model->hasSecondMesh) && (flagSet & kItemHideLod)) continue;

        // Stays null when hidden, 400 or more away, or without an animation time; collectSkinned
        // is still called then.
        std::shared_ptr<const std::vector<render::Mat4>> pose;
        const bool hidden = (flagSet & kItemHidden) != 0;
        // These crossings run on a time of their own from doorTimes, keyed by item number, so
        // their pose is not shared through poses. A time of -1 counts as no entry.
        if ((flagSet & kItemCrossTrack) && t->doorOpenLen != 0.0f) {
            if (!hidden && doorTimes && distance < 400.0f) {
                auto found = doorTimes->find(index);
                if (found != doorTimes->end() && found->second != -1.0f) pose = poseFirstAnimation(vm, t->object, found->second);
            }
        } else if (distance < 400.0f && t->doorOpenLen > 0.0f && !hidden) {
            // Other animations loop with the global time, so items of one object share a pose and
            // it is computed once. With length 4 and start 1, time 10 gives 2 + 1 = 3.
            auto& cached = poses[t->object];
            if (!cached)
                cached = poseFirstAnimation(vm, t->object,
                                            static_cast<float>(std::fmod(time, static_cast<double>(t->doorOpenLen)) +
                                                               static_cast<double>(t->doorOpenStart)));
            pose = cached;
        }
        render::Mat4 transform;
        // itemPlacement is relative to the division, so the division's transform has to be
        // combined with it.
        render::matMul(transform, divisionTransform, itemPlacement(map, cache, index, division));
        // Marks where this item's entries begin, as collectSkinned may add several; earlier ones
        // must not be recoloured.
        const std::size_t first = out.size();
        collectSkinned(display, vm, t->object, transform, pose, out, level, 1.0f);
        const std::uint32_t c = index < cache.itemColors.size() ? cache.itemColors[index] : 0;
        for (std::size_t i = first; i < out.size(); ++i) {
            // Set ahead of the colour test so that items without a colour get it too.
            out[i].shadowOnly = shadowOnly ? 1 : 0;
            if (c == 0) continue;
            // The colour is packed with alpha on top, then red, green and blue: 0x80FF0000 becomes
            // (1, 0, 0, 0.502).
            out[i].color[0] = static_cast<float>((c >> 16) & 255u) / 255.0f;
            out[i].color[1] = static_cast<float>((c >> 8) & 255u) / 255.0f;
            out[i].color[2] = static_cast<float>(c & 255u) / 255.0f;
            out[i].color[3] = static_cast<float>(c >> 24) / 255.0f;
        }
    }
}

} // namespace vesk::engine
