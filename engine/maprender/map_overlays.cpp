// The highlight overlay (highlighted cells and selected items) and the catchment overlay (the
// buildings inside the visible stops' circles), built as world-space CPU meshes that the map
// collector uploads and draws with the identity transform.
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/maprender/render_cache.h"
#include "engine/objects/model_obj.h"
#include "render/model_files.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

namespace vesk::engine {

namespace {

constexpr std::uint32_t kItemSelected = 0x100, kItemNoOverlay = 0x400000;

// Positions and indices of one overlay half or material group.
struct Scratch {
    // Three floats a vertex. Indices count from this scratch's own first vertex; appendPart shifts
    // them to their place in the output mesh.
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    std::uint32_t vertices() const { return static_cast<std::uint32_t>(positions.size() / 3); }
};

// Column-major matrix with the translation in elements 12 to 14; the point's fourth coordinate is
// taken as 1.
void pushPoint(Scratch& s, const render::Mat4& m, const float* p) {
    const float* a = m.m;
    s.positions.insert(s.positions.end(), {a[0] * p[0] + a[4] * p[1] + a[8] * p[2] + a[12],
                                           a[1] * p[0] + a[5] * p[1] + a[9] * p[2] + a[13],
                                           a[2] * p[0] + a[6] * p[1] + a[10] * p[2] + a[14]});
}

// Appends the scratch mesh as one part of `material` with the overlays' fixed vertex attributes:
// up normal, zero texture coordinates, tangent (1, 0, 0, 1), white.
void appendPart(render::MeshData& out, const Scratch& s, int material) {
    // The first vertex and first index are the output's sizes before this part is added, so they
    // must be read before the inserts below. With 12 vertices already present, scratch index 2
    // becomes 14.
    render::MeshPart part;
    part.firstVertex = static_cast<std::uint32_t>(out.positions.size() / 3);
    part.vertexCount = s.vertices();
    part.firstIndex = static_cast<std::uint32_t>(out.indices.size());
    part.indexCount = static_cast<std::uint32_t>(s.indices.size());
    part.material = material;
    for (std::uint32_t i : s.indices) out.indices.push_back(part.firstVertex + i);
    out.positions.insert(out.positions.end(), s.positions.begin(), s.positions.end());
    // The attribute arrays have to grow by as many vertices as the positions did, or later parts
    // would read their neighbours' attributes.
    for (std::uint32_t v = 0; v < part.vertexCount; ++v) {
        out.normals.insert(out.normals.end(), {0.0f, 1.0f, 0.0f});
        out.uv0.insert(out.uv0.end(), {0.0f, 0.0f});
        out.uv1.insert(out.uv1.end(), {0.0f, 0.0f});
        out.tangents.insert(out.tangents.end(), {1.0f, 0.0f, 0.0f, 1.0f});
        out.colors.push_back(0xFFFFFFFFu);
    }
    out.parts.push_back(part);
}

// The footprint (x size, z size) of a template turned by the item's rotation.
void rotatedFootprint(const DrawTemplate& t, const GridData::Item& item, int& w, int& l) {
    w = t.width, l = t.length;
    // An odd rotation is a quarter turn one way or the other, so a 2 x 3 template covers 3 x 2
    // cells.
    if (item.rotation & 1) std::swap(w, l);
}

// One edge of a clip shape: a point Q lies outside when (Q - P) . N > 0.
struct ClipEdge {
    // A point on the edge and its outward normal, in cell units. The normal's length varies, so
    // side() is good for its sign and for ratios along one edge, not as a distance.
    float px, pz, nx, nz;
    float side(float x, float z) const { return (x - px) * nx + (z - pz) * nz; }
};

// Builds the edges that highlightCell clips against; an empty list means no clipping. A point is
// kept when it is inside every edge, so the shape is treated as convex.
std::vector<ClipEdge> clipEdges(const GridObj& grid) {
    std::vector<ClipEdge> edges;
    // A clip shape belongs to the highlight generation it was set for. With another generation it
    // is ignored and cells are drawn whole.
    if (grid.highlightClipGeneration != grid.highlightGeneration) return edges;
    const auto& poly = grid.highlightClipPolygon;
    if (poly.size() >= 3) {
        // The mean of the corners serves as the inner point. For the triangle (0, 0), (4, 0), (0,
        // 4) it is about (1.33, 1.33); the first edge has dx = 4, dz = 0, the test gives -5.33,
        // and the normal becomes (0, -4), pointing away from the triangle.
        float mx = 0, mz = 0;
        for (const auto& p : poly) mx += p[0], mz += p[1];
        mx /= static_cast<float>(poly.size()), mz /= static_cast<float>(poly.size());
        for (std::size_t j = 0; j < poly.size(); ++j) {
            const auto& p = poly[j];
            const auto& next = poly[(j + 1) % poly.size()];
            const float dx = next[0] - p[0], dz = next[1] - p[1];
            // The normal points away from the mean, whichever way the polygon turns.
            if ((mx - p[0]) * dz - (mz - p[1]) * dx > 0) edges.push_back({p[0], p[1], -dz, dx});
            else edges.push_back({p[0], p[1], dz, -dx});
        }
    } else if (grid.highlightClipRadius > 0) {
        // The circumscribed 64-gon: the circle's tangents.
        for (int i = 0; i < 64; ++i) {
            // The polygon encloses the circle, so nothing within the radius is cut. Its corners
            // reach past the circle by a factor 1 / cos(pi / 64), about 0.12 percent.
            const double a = i * 2.0 * std::numbers::pi / 64.0;
            const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
            edges.push_back({grid.highlightClipCentre[0] + grid.highlightClipRadius * c,
                             grid.highlightClipCentre[1] + grid.highlightClipRadius * s, c, s});
        }
    }
    return edges;
}

// One highlighted cell into `target`: the whole quad, or its square clipped by the edges and fanned.
void highlightCell(const GridData& map, const std::vector<ClipEdge>& edges, int x, int z, Scratch& target) {
    const int W = map.width, H = map.height;
    const float cs = map.cellSize;
    auto y = [&](int cx, int cz) {
        // Heights are stored per cell, so the far corners of the last column and row reuse the
        // last stored height. A missing height reads as 0.
        cx = std::clamp(cx, 0, W - 1), cz = std::clamp(cz, 0, H - 1);
        const std::size_t i = static_cast<std::size_t>(cz) * W + cx;
        const float h = i < map.heights.size() ? map.heights[i] : 0;
        // A height of 256 equals one cell size: 128 with cells of 3 units gives 1.5. The added
        // 0.02 lifts the overlay over that surface.
        return h * cs / 256.0f + 0.02f;
    };
    const float y00 = y(x, z), y10 = y(x + 1, z), y01 = y(x, z + 1), y11 = y(x + 1, z + 1);
    // With all four corners inside every edge, the whole square is inside, because each edge keeps
    // a half plane. Without edges this stays true.
    bool whole = true;
    for (const ClipEdge& e : edges)
        for (int c = 0; c < 4 && whole; ++c)
            if (e.side(static_cast<float>(x + (c & 1)), static_cast<float>(z + (c >> 1))) > 0) whole = false;
    const std::uint32_t base = target.vertices();
    if (whole) {
        for (int c = 0; c < 4; ++c) {
            const int cx = x + (c & 1), cz = z + (c >> 1);
            // The world origin sits at the corner of cell (W >> 1, H >> 1): with W = 5, column 2
            // starts at x = 0.
            target.positions.insert(target.positions.end(), {static_cast<float>(cx - (W >> 1)) * cs, y(cx, cz),
                                                             static_cast<float>(cz - (H >> 1)) * cs});
        }
        // Corners 0 = (x, z), 1 = (x + 1, z), 2 = (x, z + 1), 3 = (x + 1, z + 1).
        target.indices.insert(target.indices.end(), {base, base + 2, base + 1, base + 1, base + 2, base + 3});
        return;
    }
    // The unit square in ring order, as the clipping needs consecutive corners. The ring turns the
    // same way as the two triangles of the whole quad, so clipped and whole cells face the same
    // side.
    std::vector<std::array<float, 2>> pts{{0, 0}, {0, 1}, {1, 1}, {1, 0}}, next;
    // Sutherland-Hodgman clipping: each edge cuts the ring left by the one before. A corner
    // exactly on an edge is kept.
    for (const ClipEdge& e : edges) {
        if (pts.size() < 3) break;
        next.clear();
        for (std::size_t i = 0; i < pts.size(); ++i) {
            const auto& a = pts[i];
            const auto& b = pts[(i + 1) % pts.size()];
            const float s0 = e.side(x + a[0], z + a[1]), s1 = e.side(x + b[0], z + b[1]);
            if (s0 <= 0) next.push_back(a);
            if ((s0 > 0) != (s1 > 0)) {
                // The two sides differ in sign here, so the divisor can't be 0. With s0 = -1 and
                // s1 = 3 the crossing lies at t = 0.25.
                const float t = s0 / (s0 - s1);
                next.push_back({a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])});
            }
        }
        pts.swap(next);
    }
    if (pts.size() < 3) return;
    for (const auto& p : pts) {
        const float u = p[0], v = p[1];
        // Bilinear between the corner heights, so a cut cell meets its whole neighbours at the
        // same height along their shared side.
        const float Y = y00 * (1 - u) * (1 - v) + y10 * u * (1 - v) + y01 * (1 - u) * v + y11 * u * v;
        target.positions.insert(target.positions.end(), {(static_cast<float>(x - (W >> 1)) + u) * cs, Y,
                                                         (static_cast<float>(z - (H >> 1)) + v) * cs});
    }
    // A fan from the first point: five points give three triangles. It relies on the clipped ring
    // being convex.
    for (std::uint32_t k = 2; k < pts.size(); ++k) target.indices.insert(target.indices.end(), {base, base + k - 1, base + k});
}

// The division's transform times the item's placement.
render::Mat4 itemWorld(const GridData& map, const TerrainCache& cache, std::uint32_t item, int division) {
    // The division indexes the cache unchecked; both callers reject a negative or too large one
    // first.
    render::Mat4 world;
    render::matMul(world, cache.divisions[static_cast<std::size_t>(division)].transform,
                   itemPlacement(map, cache, item, division));
    return world;
}

} // namespace

// Collects cells and items into two scratches, positive and negative, that become at most one part
// each. Whatever `out` held is replaced, even when nothing is highlighted.
void buildHighlightOverlay(const GridData& map, const GridObj& grid, const TerrainCache& cache, render::MeshData& out) {
    Scratch positive, negative;
    const int W = map.width, H = map.height;
    if (W > 0 && H > 0) {
        const std::vector<ClipEdge> edges = clipEdges(grid);
        for (std::uint32_t c : grid.highlightedCells) {
            // The highlighted list may name cells that the map or its flag array doesn't have;
            // these are skipped before the flags are read.
            if (c >= map.cellFlags.size() || c >= map.cells()) continue;
            const std::uint16_t flags = map.cellFlags[c];
            // Being listed isn't enough: the cell must also carry 0x4000. The bit 0x8000 then
            // sends it to the negative half.
            if (!(flags & 0x4000)) continue;
            highlightCell(map, edges, static_cast<int>(c % static_cast<std::uint32_t>(W)),
                          static_cast<int>(c / static_cast<std::uint32_t>(W)), (flags & 0x8000) ? negative : positive);
        }
    }
    for (std::uint32_t i : grid.selectedItems) {
        if (i >= map.items.size()) continue;
        const GridData::Item& item = map.items[i];
        // The masked comparison demands the selected bit and the absence of the other two in one
        // test.
        if (item.removed || (item.flags & (kItemSelected | kItemSpecial1 | kItemNoOverlay)) != kItemSelected ||
            item.typeOverride == kTypeMarker || map.curveAnchors.count(i))
            continue;
        const DrawTemplate* t = itemDrawTemplate(map, cache, i);
        if (!t) continue;
        int w, l;
        rotatedFootprint(*t, item, w, l);
        // The turned footprint has to lie wholly on the map: with W = 100, an item 3 wide at x =
        // 98 is left out.
        if (item.x < 0 || item.z < 0 || item.x + w > W || item.z + l > H) continue;
        const int division = itemDivision(map, cache, i);
        if (division < 0 || static_cast<std::size_t>(division) >= cache.divisions.size() || !t->object ||
            !t->object->model)
            continue;
        const render::MeshData& mesh = t->object->model->mesh;
        const render::Mat4 world = itemWorld(map, cache, i, division);
        Scratch& target = (item.flags & kItemError) ? negative : positive;
        const std::uint32_t base = target.vertices();
        const std::size_t vertices = mesh.positions.size() / 3;
        // Every vertex is copied, used or not, so a mesh index needs no more than `base` added.
        for (std::size_t v = 0; v < vertices; ++v) pushPoint(target, world, &mesh.positions[v * 3]);
        // Whole triangles only, and only those naming vertices of the mesh.
        for (std::size_t k = 0; k + 2 < mesh.indices.size(); k += 3) {
            const std::uint32_t a = mesh.indices[k], b = mesh.indices[k + 1], c = mesh.indices[k + 2];
            if (a >= vertices || b >= vertices || c >= vertices) continue;
            target.indices.insert(target.indices.end(), {base + a, base + b, base + c});
        }
    }
    out = render::MeshData{};
    // A negative material index leaves that half out. The positive part comes first when both
    // exist.
    if (!positive.indices.empty() && cache.positiveMaterial >= 0) appendPart(out, positive, cache.positiveMaterial);
    if (!negative.indices.empty() && cache.negativeMaterial >= 0) appendPart(out, negative, cache.negativeMaterial);
    computeMeshBounds(out);
}

// Each circle is three floats: x, z and radius in world units. It narrows the search to the
// divisions near the circle, then tests the buildings listed there by their centre.
void catchmentBuildings(const GridData& map, const TerrainCache& cache, const float* circles, std::size_t count,
                        std::vector<std::uint32_t>& out) {
    out.clear();
    if (!circles || count == 0 || cache.divisionCells <= 0 || cache.divisionsX <= 0 || cache.divisionsZ <= 0) return;
    const float cs = map.cellSize > 0 ? map.cellSize : 3.0f;
    const float D = static_cast<float>(cache.divisionCells);
    const int W = map.width, H = map.height;
    // floor(v) as a division index, kept within -2 .. limit + 1 so that no cast overflows.
    auto divisionOf = [](float v, int limit) {
        const double f = std::floor(static_cast<double>(v));
        // Negated so that NaN also ends up at -2. A huge value is capped at limit + 1, which the
        // clamping of the range below brings back onto the map.
        if (!(f >= -2.0)) return -2;
        return static_cast<int>(std::min(f, static_cast<double>(limit) + 1.0));
    };
    for (std::size_t k = 0; k < count; ++k) {
        const float x = circles[k * 3], z = circles[k * 3 + 1], r = circles[k * 3 + 2];
        // One division more on either side, so a building listed next to the division its centre
        // falls in is still tested. With z = 0, r = 60, cells of 3, H = 256 and D = 32, the bounds
        // are 3.4 and 4.6, giving rows 2 to 5.
        const int r0 = std::max(divisionOf(((z - r) / cs + static_cast<float>(H >> 1)) / D, cache.divisionsZ) - 1, 0);
        const int r1 = std::min(divisionOf(((z + r) / cs + static_cast<float>(H >> 1)) / D, cache.divisionsZ) + 1,
                                cache.divisionsZ - 1);
        const int c0 = std::max(divisionOf(((x - r) / cs + static_cast<float>(W >> 1)) / D, cache.divisionsX) - 1, 0);
        const int c1 = std::min(divisionOf(((x + r) / cs + static_cast<float>(W >> 1)) / D, cache.divisionsX) + 1,
                                cache.divisionsX - 1);
        for (int row = r0; row <= r1; ++row)
            for (int column = c0; column <= c1; ++column) {
                const std::size_t division = static_cast<std::size_t>(row) * cache.divisionsX + column;
                if (division >= cache.divisionItems.size()) continue;
                std::uint32_t mode = cache.viewMode;
                // In the underground view, a division without a mark, or past the end of the
                // marks, is tested with mode 198 instead.
                if (mode == kViewUnderground)
                    mode = division < cache.markedDivisions.size() && cache.markedDivisions[division] ? kViewUnderground
                                                                                                      : 198;
                for (std::uint32_t i : cache.divisionItems[division]) {
                    if (i >= map.items.size()) continue;
                    const GridData::Item& item = map.items[i];
                    if (item.removed || item.typeOverride == kTypeMarker || (item.flags & (kItemSpecial1 | kItemNoOverlay)))
                        continue;
                    const DrawTemplate* t = itemDrawTemplate(map, cache, i);
                    if (!t || t->type != kTypeBuilding || !t->object || !t->object->model) continue;
                    if (mode != kViewDefault && !gridItemVisible(map, cache, i, mode)) continue;
                    int w, l;
                    rotatedFootprint(*t, item, w, l);
                    // The centre is a whole cell, rounded down: x = 130 and w = 3 on a map 256
                    // wide give (130 + 1 - 128) * 3 = 9.
                    const float cx = static_cast<float>(item.x + (w >> 1) - (W >> 1)) * cs;
                    const float cz = static_cast<float>(item.z + (l >> 1) - (H >> 1)) * cs;
                    // Squared distances avoid the root. A centre exactly on the circle is outside.
                    if (r * r > (cx - x) * (cx - x) + (cz - z) * (cz - z)) out.push_back(i);
                }
            }
    }
    // Circles that overlap add the same building more than once, and unique() removes neighbours
    // only, hence the sort before it.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

// Builds the mesh for one division at one detail level. Items of other divisions in the list are
// passed over, so the same list can serve each division in turn.
void buildCatchmentBuildings(const GridData& map, const TerrainCache& cache, const std::vector<std::uint32_t>& items,
                             int division, int level, render::MeshData& out) {
    // By material, ascending: one output part each.
    std::map<int, Scratch> groups;
    for (std::uint32_t i : items) {
        if (i >= map.items.size()) continue;
        const DrawTemplate* t = itemDrawTemplate(map, cache, i);
        if (!t || division < 0 || static_cast<std::size_t>(division) >= cache.divisions.size() ||
            itemDivision(map, cache, i) != division || !t->object || !t->object->model)
            continue;
        const render::ObjectData& model = *t->object->model;
        const render::MeshData* mesh = &model.mesh;
        // From level 1 on the second mesh is used if the model has one. Without it the full mesh
        // stays, unless the item or its template carries the hide flag.
        if (level >= 1) {
            if (model.hasSecondMesh) mesh = &model.secondMesh;
            else if ((map.items[i].flags | t->flags) & kItemHideLod) continue;
        }
        if (mesh->positions.empty() || mesh->parts.empty()) continue;
        const render::Mat4 world = itemWorld(map, cache, i, division);
        const std::uint64_t vertices = mesh->positions.size() / 3;
        for (const render::MeshPart& part : mesh->parts) {
            const std::uint64_t v0 = part.firstVertex, v1 = v0 + part.vertexCount;
            // Sums are taken in 64 bits so that they can't wrap past the check. A part that
            // reaches beyond its mesh is dropped whole.
            if (v1 > vertices || std::uint64_t{part.firstIndex} + part.indexCount > mesh->indices.size()) continue;
            // The template's material is an offset on the part's: part 1 with offset 10 goes to
            // group 11, shared with any other building that arrives at 11.
            Scratch& g = groups[part.material + t->material];
            const std::uint32_t base = g.vertices();
            for (std::uint64_t v = v0; v < v1; ++v) pushPoint(g, world, &mesh->positions[v * 3]);
            // A triangle naming a vertex outside the part's range is dropped whole, so that the
            // triangles after it keep their corners; an incomplete last triangle goes too.
            for (std::uint32_t k = 0; k + 2 < part.indexCount; k += 3) {
                const std::uint32_t* tri = &mesh->indices[part.firstIndex + k];
                if (tri[0] < v0 || tri[0] >= v1 || tri[1] < v0 || tri[1] >= v1 || tri[2] < v0 || tri[2] >= v1) continue;
                // From mesh numbering to group numbering: index 105 in a part starting at 100,
                // with 40 vertices already in the group, becomes 45.
                for (int c = 0; c < 3; ++c) g.indices.push_back(static_cast<std::uint32_t>(tri[c] - v0) + base);
            }
        }
    }
    out = render::MeshData{};
    for (const auto& [material, g] : groups)
        if (!g.indices.empty()) appendPart(out, g, material);
    computeMeshBounds(out);
}

} // namespace vesk::engine
