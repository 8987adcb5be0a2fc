// The terrain mesh of one division of the terrain cache: ground by material with paint-edge
// clipping and item cover, water, skirts, the water's side at the map edge and base walls.
#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/map/grid.h"
#include "engine/maprender/render_cache.h"
#include "render/model_files.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vesk::engine {

namespace {

// Heights here are raw map units, 256 to one cell size, as heightY converts them. With a cell size
// of 3, the water at -320 lies at y -3.75, the underground floor at -24 and the skirt bottom at
// -96.
constexpr int kWaterSurface = -320;
constexpr int kUndergroundFloor = -2048;
constexpr int kSkirtBottom = -8192;
// Material numbers that addPart stores in the mesh parts. Numbers 0 to 16 are the ground surfaces
// that build passes to addSurface, so these must stay clear of that range.
constexpr int kMaterialEarth = 19, kMaterialWater = 17, kMaterialEdge = 18, kMaterialBase = 20;
constexpr int kMaterialWaterEdge = 21;

// One vertex before addVertex spreads it over the mesh's parallel arrays. Kept as a plain value so
// that cell centres and clipped points can be copied, averaged and interpolated before they get an
// index.
struct TerrainVertex {
    float position[3] = {};
    float normal[3] = {};
    float uv0[2] = {};
    std::uint32_t color = 0xFF000000u;  // bytes R, G, B, A in memory order
    float uv1[2] = {};
};

// A vertex of a clipped polygon with its place in the cell (0..1 along x and z).
struct ClipVertex {
    // u and w are kept apart from the position because paint edges are given in cell coordinates;
    // clipping tests u and w and carries every other attribute along by the same factor.
    TerrainVertex v;
    float u = 0, w = 0;
};
using Polygon = std::vector<ClipVertex>;

// The arguments are not masked, so each must be at most 255 or it would spill into the next
// channel. byteOf reads the channels back in the same order.
std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}
std::uint32_t byteOf(std::uint32_t c, int i) { return (c >> (8 * i)) & 0xFFu; }

// A zero vector is left as it is, which avoids a division by zero.
void normalise(float n[3]) {
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len > 0) {
        n[0] /= len;
        n[1] /= len;
        n[2] /= len;
    }
}

// Turns the y of a normal into a slope weight: 0 from about 0.952 upwards (nearly level), 0.22 at
// 0.9, and 1 from about 0.714 downwards.
float steepness(float ny) { return std::clamp(4.0f - 4.2f * ny, 0.0f, 1.0f); }

// A half-plane a*u + b*v + c >= 0 (or <= 0 when `below`).
struct HalfPlane {
    float a, b, c;
    bool below;
};

// Builds one division's mesh and is spent afterwards, since build moves the mesh out. Every add
// method appends vertices and indices to the same mesh and closes with one part covering the
// indices it added. The ground surfaces read the prepared grid_; water, floor, skirts and walls
// look heights up directly. Positions are relative to the centre of the division, while texture
// coordinates of ground and water come from map coordinates, so that neighbouring divisions
// continue each other's pattern.
class TerrainBuilder {
public:
    TerrainBuilder(GridData& map, TerrainCache& cache, int division, int lod)
        : map_(map), cache_(cache), division_(division), lod_(lod) {
        // Divisions are numbered row by row. With 16 cells a side and 4 columns, division 5 is
        // column 1, row 1 and starts at cell (16, 16). The lower bounds of 1 keep the divisions
        // below from dividing by zero when the cache is not laid out yet.
        D_ = std::max(cache.divisionCells, 1);
        const int columns = std::max(cache.divisionsX, 1);
        firstX_ = D_ * (division % columns);
        firstZ_ = D_ * (division / columns);
        cs_ = map.cellSize;
        mode_ = static_cast<int>(cache.viewMode);
        // The underground view opens only marked divisions. A marked one records the sides where
        // it borders an existing unmarked division, because addSkirts has to close the ground
        // there. The order -z, +z, -x, +x must match side().
        if (mode_ == static_cast<int>(kViewUnderground)) {
            if (marked(division)) {
                const int dx = division % columns, dz = division / columns;
                const int neighbour[4][2] = {{dx, dz - 1}, {dx, dz + 1}, {dx - 1, dz}, {dx + 1, dz}};
                for (int s = 0; s < 4; ++s) {
                    const auto [nx, nz] = neighbour[s];
                    cut_[s] = nx >= 0 && nz >= 0 && nx < cache.divisionsX && nz < cache.divisionsZ &&
                              !marked(nz * cache.divisionsX + nx);
                }
            } else {
                // An unmarked division is drawn closed. 198 has bits 0x2 and 0x4 set and 0x20
                // clear, so build gives it the plain earth surface and water instead of the floor.
                // The new value also makes every later comparison with kViewUnderground false.
                mode_ = 198;
            }
        }
    }

    void build(render::MeshData& out) {
        // The grid must come first, since addSurface and cellCentre read its vertices.
        buildGrid();
        // Bit 0x2 chooses the ground over the underground floor, and 0x20 chooses the painted
        // materials over plain earth. Each material is a pass of its own over all cells, so its
        // indices stay in one run for addPart.
        if (mode_ & 0x2) {
            if (mode_ & 0x20)
                for (int m = 0; m <= 16; ++m) addSurface(m);
            else
                addSurface(kMaterialEarth);
        } else {
            addFloor();
        }
        if (mode_ & 0x4) addWater();
        addSkirts();
        if (mode_ & 0x4) addWaterEdges();
        addBaseWalls();
        // Tangents and bounds need the finished geometry, so they follow the last append.
        render::computeTangents(mesh_);
        computeMeshBounds(mesh_);
        out = std::move(mesh_);
    }

private:
    GridData& map_;
    TerrainCache& cache_;
    int division_;
    int lod_;
    int D_ = 16, firstX_ = 0, firstZ_ = 0;
    float cs_ = 3.0f;
    // The view mode bits that this division really uses; the constructor may replace the cache's
    // mode. Tests below must use this value and not cache_.viewMode.
    int mode_ = static_cast<int>(kViewDefault);
    // Sides facing an unmarked neighbour in the underground view, in side() order; all false in
    // every other case.
    bool cut_[4] = {false, false, false, false};
    // (D_ + 1) squared corner points, row by row along z. They are templates only: a point enters
    // the mesh once a surface emits it, and each material emits its own copy.
    std::vector<TerrainVertex> grid_;
    render::MeshData mesh_;

    // A division number outside the list counts as unmarked, so an empty list marks nothing.
    bool marked(int d) const {
        return d >= 0 && static_cast<std::size_t>(d) < cache_.markedDivisions.size() && cache_.markedDivisions[d] != 0;
    }
    int clampX(int x) const { return std::clamp(x, 0, std::max(map_.width - 1, 0)); }
    int clampZ(int z) const { return std::clamp(z, 0, std::max(map_.height - 1, 0)); }
    // Coordinates are clamped to the map before indexing, so a lookup past the border repeats the
    // border cell. The filters and the last row of grid points rely on this. Callers that must
    // tell the outside apart test inMap first.
    std::size_t cellIndex(int x, int z) const { return static_cast<std::size_t>(clampZ(z)) * map_.width + clampX(x); }
    int h(int x, int z) const {
        const std::size_t i = cellIndex(x, z);
        return i < map_.heights.size() ? map_.heights[i] : 0;
    }
    std::uint16_t flags(int x, int z) const {
        const std::size_t i = cellIndex(x, z);
        return i < map_.cellFlags.size() ? map_.cellFlags[i] : 0;
    }
    bool inMap(int x, int z) const { return x >= 0 && z >= 0 && x < map_.width && z < map_.height; }
    // Puts the origin in the middle of the division: with 16 cells of size 3, k = 0 gives -24 and
    // k = 16 gives 24. Divisions are square, so z uses it too.
    float localX(int k) const { return static_cast<float>(k) * cs_ - static_cast<float>(D_) * cs_ / 2; }
    float heightY(int height) const { return static_cast<float>(height) * cs_ / 256.0f; }

    // All five arrays grow together, because the returned index is worked out from the positions
    // alone and has to fit the others as well.
    std::uint32_t addVertex(const TerrainVertex& v) {
        const auto index = static_cast<std::uint32_t>(mesh_.positions.size() / 3);
        mesh_.positions.insert(mesh_.positions.end(), v.position, v.position + 3);
        mesh_.normals.insert(mesh_.normals.end(), v.normal, v.normal + 3);
        mesh_.uv0.insert(mesh_.uv0.end(), v.uv0, v.uv0 + 2);
        mesh_.colors.push_back(v.color);
        mesh_.uv1.insert(mesh_.uv1.end(), v.uv1, v.uv1 + 2);
        return index;
    }
    // Covers the indices appended since startIndex. Nothing appended means no part, so the add
    // methods need no check of their own for an empty result.
    void addPart(int material, std::size_t startIndex) {
        if (mesh_.indices.size() <= startIndex) return;
        render::MeshPart part;
        part.firstIndex = static_cast<std::uint32_t>(startIndex);
        part.indexCount = static_cast<std::uint32_t>(mesh_.indices.size() - startIndex);
        part.material = material;
        mesh_.parts.push_back(part);
    }
    void triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) { mesh_.indices.insert(mesh_.indices.end(), {a, b, c}); }

    // The smoothed height normal of grid point (x, z) (clamped lookups).
    std::array<float, 2> centralDifference(int x, int z) const {
        // Lower neighbour minus higher neighbour, so ground rising along an axis gives a negative
        // value and the normal leans back against the slope. The result is in height units over a
        // span of two cells.
        return {static_cast<float>(h(x - 1, z) - h(x + 1, z)), static_cast<float>(h(x, z - 1) - h(x, z + 1))};
    }
    // Blends the differences at the four surrounding grid points bilinearly. Rounding down with
    // floor, not by truncation, keeps the fractions within 0..1 for points left of or above the
    // map.
    std::array<float, 2> sampleDifference(float px, float pz) const {
        const float fx0 = std::floor(px), fz0 = std::floor(pz);
        const float fx = px - fx0, fz = pz - fz0;
        const int x0 = static_cast<int>(fx0), z0 = static_cast<int>(fz0);
        const auto a = centralDifference(x0, z0), b = centralDifference(x0 + 1, z0);
        const auto c = centralDifference(x0, z0 + 1), d = centralDifference(x0 + 1, z0 + 1);
        std::array<float, 2> r{};
        for (int i = 0; i < 2; ++i)
            r[i] = (a[i] * (1 - fx) + b[i] * fx) * (1 - fz) + (c[i] * (1 - fx) + d[i] * fx) * fz;
        return r;
    }
    void heightNormal(int x, int z, float n[3]) const {
        std::array<float, 2> c = centralDifference(x, z);
        // The variable is read once, on the first call, and then holds for the whole run. When it
        // is set, the plain central difference is used without smoothing.
        static const bool sharp = envVar("VESK_DEBUG_TERRAIN_SHARP") != nullptr;
        if (!sharp) {
            // Finds the main slope direction over a window wider than the central difference,
            // weighting the middle row double, so that a single bumpy point does not turn it.
            float gx = 0, gz = 0;
            for (int r = -1; r <= 1; ++r) {
                const float w = r == 0 ? 2.0f : 1.0f;
                const int zz = z + r, xx = x + r;
                gx += w * static_cast<float>((h(x - 2, zz) - h(x, zz)) + 2 * (h(x - 1, zz) - h(x + 1, zz)) + (h(x, zz) - h(x + 2, zz)));
                gz += w * static_cast<float>((h(xx, z - 2) - h(xx, z)) + 2 * (h(xx, z - 1) - h(xx, z + 1)) + (h(xx, z) - h(xx, z + 2)));
            }
            const float len = std::sqrt(gx * gx + gz * gz);
            // On nearly flat ground the direction would be noise and the division unstable, so the
            // plain difference stays.
            if (len >= 0.001f) {
                // The gradient turned by 90 degrees runs along the contour line. Averaging there
                // smooths steps along a slope without blurring its top and foot. The weights are 2
                // for the point, 1.5 at distance 1 and 0.75 at distance 2, in total 6.5.
                const float dx = -gz / len, dz = gx / len;
                float sum[2] = {2 * c[0], 2 * c[1]};
                float weights = 2;
                for (int t : {-2, -1, 1, 2}) {
                    const float w = (t == 1 || t == -1) ? 1.5f : 0.75f;
                    const auto s = sampleDifference(static_cast<float>(x) + t * dx, static_cast<float>(z) + t * dz);
                    sum[0] += w * s[0];
                    sum[1] += w * s[1];
                    weights += w;
                }
                c = {sum[0] / weights, sum[1] / weights};
            }
        }
        // 512 is two cells in height units, the span of the difference. Ground rising 256 per cell
        // along x gives -512, so the vector is (-1, 1, 0) before normalising, which is a 45 degree
        // slope.
        n[0] = c[0] / 512;
        n[1] = 1;
        n[2] = c[1] / 512;
        normalise(n);
    }

    void buildGrid() {
        const int side = D_ + 1;
        grid_.assign(static_cast<std::size_t>(side) * side, TerrainVertex{});
        // Stored cell normals count only when there is one for each cell; with any other size the
        // heights alone decide.
        const bool haveNormals = map_.cellNormals.size() == map_.cells() && !map_.cellNormals.empty();
        for (int l = 0; l <= D_; ++l)
            for (int k = 0; k <= D_; ++k) {
                TerrainVertex& v = grid_[static_cast<std::size_t>(l) * side + k];
                // Height and flags come from the clamped cell, while position and texture
                // coordinates keep the unclamped one. The last grid line at the map edge therefore
                // lies in its right place with the height of the border cell.
                const int x = clampX(firstX_ + k), z = clampZ(firstZ_ + l);
                v.position[0] = localX(k);
                v.position[1] = heightY(h(x, z));
                v.position[2] = localX(l);
                v.uv0[0] = static_cast<float>(firstX_ + k) * 0.125f;
                v.uv0[1] = static_cast<float>(firstZ_ + l) * 0.125f;
                bool ground = false;
                if (haveNormals) {
                    float sum[3] = {0, 0, 0};
                    // A grid point touches up to four cells. Cells before the first row or column
                    // are skipped, and a packed value of 0 means the cell has no stored normal.
                    for (const auto& [cx, cz] : {std::pair{x, z}, {x - 1, z}, {x, z - 1}, {x - 1, z - 1}}) {
                        if (cx < 0 || cz < 0) continue;
                        const std::uint32_t p = map_.cellNormals[static_cast<std::size_t>(cz) * map_.width + cx];
                        if (p == 0) continue;
                        ground = true;
                        // Each byte maps 0 to -1, 127 to 0 and 254 to 1. The sum is normalised
                        // afterwards, so the small excess at 255 and the number of cells summed do
                        // not matter.
                        sum[0] += static_cast<float>((p >> 16) & 0xFFu) / 127.0f - 1;
                        sum[1] += static_cast<float>((p >> 8) & 0xFFu) / 127.0f - 1;
                        sum[2] += static_cast<float>(p & 0xFFu) / 127.0f - 1;
                    }
                    if (ground) {
                        normalise(sum);
                        std::copy(sum, sum + 3, v.normal);
                    }
                }
                const std::uint16_t f = flags(x, z);
                // A point with a stored normal from any touching cell stays black with uv1 at
                // zero, so none of the paint, water or steepness values below reach it.
                if (ground) {
                    v.color = rgba(0, 0, 0, 255);
                    continue;
                }
                heightNormal(x, z, v.normal);
                // The order of the tests matters: 0x40 wins over 0x28, and only a cell with none
                // of these bits shows its low three bits, as steps of 32 up to 224.
                const std::uint32_t red = (f & 0x40) ? 255u : (f & 0x28) ? 0u : (f & 7u) * 32u;
                v.color = rgba(red, 0, 0, 255);
                float u = 0;
                const std::pair<int, int> others[3] = {{x - 1, z}, {x, z - 1}, {x - 1, z - 1}};
                // A cell with bit 0x20 gives its grid point 1 only if the neighbouring cells
                // inside the map carry the bit and the same low three bits. A border between two
                // kinds thus drops to 0 along the shared points.
                if (f & 0x20) {
                    bool all = true;
                    for (const auto& [ox, oz] : others)
                        if (ox >= 0 && oz >= 0) {
                            const std::uint16_t g = flags(ox, oz);
                            all = all && (g & 0x20) && (g & 7) == (f & 7);
                        }
                    u = all ? 1.0f : 0.0f;
                } else {
                    // Water in any touching cell raises the point to 1, so the value reaches over
                    // the shore.
                    bool water = (f & kCellWater) != 0;
                    int n = 1, lit = (f & 0x80) ? 1 : 0;
                    for (const auto& [ox, oz] : others)
                        if (ox >= 0 && oz >= 0) {
                            const std::uint16_t g = flags(ox, oz);
                            water = water || (g & kCellWater);
                            ++n;
                            lit += (g & 0x80) ? 1 : 0;
                        }
                    u = water ? 1.0f : 0.0f;
                    // Twice the share of touching cells with bit 0x80, which can go up to 2: one
                    // of four gives 0.5, two give 1, four give 2. Counting only cells inside the
                    // map keeps the share right at the border, where n may be 1.
                    if (!(f & 0x08) && lit > 0) u = std::max(u, 2.0f * static_cast<float>(lit) / static_cast<float>(n));
                }
                v.uv1[0] = u;
                v.uv1[1] = steepness(v.normal[1]);
            }
    }

    const TerrainVertex& gridVertex(int k, int l) const { return grid_[static_cast<std::size_t>(l) * (D_ + 1) + k]; }

    // The centre vertex of cell (cx, cz) of the division.
    TerrainVertex cellCentre(int cx, int cz, std::uint16_t L) const {
        // The corners are numbered with x running first; the averages and masks below depend on
        // this order.
        const TerrainVertex* p[4] = {&gridVertex(cx, cz), &gridVertex(cx + 1, cz), &gridVertex(cx, cz + 1),
                                     &gridVertex(cx + 1, cz + 1)};  // p00, p10, p01, p11
        // Starts as a copy of p00, so position and uv0 need only half a cell added; 0.0625 is half
        // of the 0.125 that buildGrid uses per cell.
        TerrainVertex c = *p[0];
        c.position[0] += cs_ / 2;
        c.position[2] += cs_ / 2;
        c.uv0[0] += 0.0625f;
        c.uv0[1] += 0.0625f;
        // Averages normal, uv1[0] and the colour bytes of the given corners. Colours are summed
        // per channel, since adding packed values would carry between them; the integer division
        // rounds down.
        auto mean = [&](std::initializer_list<const TerrainVertex*> vs, bool normalised) {
            float n[3] = {0, 0, 0}, u = 0;
            std::uint32_t bytes[4] = {0, 0, 0, 0};
            for (const TerrainVertex* v : vs) {
                for (int i = 0; i < 3; ++i) n[i] += v->normal[i];
                u += v->uv1[0];
                for (int i = 0; i < 4; ++i) bytes[i] += byteOf(v->color, i);
            }
            const auto count = static_cast<float>(vs.size());
            for (float& x : n) x /= count;
            if (normalised) normalise(n);
            std::copy(n, n + 3, c.normal);
            c.uv1[0] = u / count;
            const auto k = static_cast<std::uint32_t>(vs.size());
            c.color = rgba(bytes[0] / k, bytes[1] / k, bytes[2] / k, bytes[3] / k);
        };
        // Each mask stands for two cover bits set together and selects one corner: 0x900 p00,
        // 0x300 p10, 0xC00 p01 and 0x600 p11. The centre then takes that corner's height instead
        // of the mean of all four.
        const bool p900 = (L & 0x900) == 0x900, p300 = (L & 0x300) == 0x300, pC00 = (L & 0xC00) == 0xC00,
                   p600 = (L & 0x600) == 0x600;
        if (p900 || p300 || pC00 || p600) {
            const TerrainVertex* inside = p900 ? p[0] : p300 ? p[1] : pC00 ? p[2] : p[3];
            c.position[1] = inside->position[1];
            // Both directions of pair at once, as in 0xB00, which holds 0x900 and 0x300. No single
            // diagonal is left to average along, so the normal comes from the cell's stored one or
            // points straight up, and the colour from one corner.
            if ((p900 || p600) && (p300 || pC00)) {
                float n[3] = {0, 1, 0};
                const int x = firstX_ + cx, z = firstZ_ + cz;
                if (map_.cellNormals.size() == map_.cells() && inMap(x, z)) {
                    const std::uint32_t q = map_.cellNormals[static_cast<std::size_t>(z) * map_.width + x];
                    if (q != 0) {
                        n[0] = static_cast<float>((q >> 16) & 0xFFu) / 127.0f - 1;
                        n[1] = static_cast<float>((q >> 8) & 0xFFu) / 127.0f - 1;
                        n[2] = static_cast<float>(q & 0xFFu) / 127.0f - 1;
                    }
                }
                std::copy(n, n + 3, c.normal);
                c.uv1[0] = 0;
                c.color = p900 ? p[3]->color : p[0]->color;
            } else if (p300 || pC00) {
                // The selected corner is p10 or p01, so the centre lies on the diagonal between
                // the other two, p00 and p11, and takes the average of these. The next branch does
                // the same for the opposite diagonal.
                mean({p[0], p[3]}, false);
            } else {
                mean({p[1], p[2]}, false);
            }
        } else {
            c.position[1] = (p[0]->position[1] + p[1]->position[1] + p[2]->position[1] + p[3]->position[1]) / 4;
            mean({p[0], p[1], p[2], p[3]}, true);
        }
        c.uv1[1] = steepness(c.normal[1]);
        // A lone cell with bit 0x20 can have 0 at all its corners, because its neighbours differ.
        // Setting the centre to 1 keeps the value visible inside the cell while it still fades out
        // at the rim.
        if (c.uv1[0] == 0 && (L & 0x20)) c.uv1[0] = 1;
        return c;
    }

    // Sutherland-Hodgman: the part of `poly` on the kept side of the half-plane.
    static Polygon clipPolygon(const Polygon& poly, const HalfPlane& plane) {
        Polygon out;
        // Negating the distance for `below` turns both kinds of half-plane into the same test,
        // value >= 0. Points exactly on the line are kept on either side, so a region and its
        // complement share their border.
        auto value = [&](const ClipVertex& v) {
            const float d = plane.a * v.u + plane.b * v.w + plane.c;
            return plane.below ? -d : d;
        };
        for (std::size_t i = 0; i < poly.size(); ++i) {
            const ClipVertex& a = poly[i];
            const ClipVertex& b = poly[(i + 1) % poly.size()];
            const float da = value(a), db = value(b);
            if (da >= 0) out.push_back(a);
            // The edge crosses the line only when one end is kept and the other is not, so da - db
            // cannot be zero. With da = 0.25 and db = -0.75 the new point lies at t = 0.25.
            if ((da >= 0) != (db >= 0)) {
                const float t = da / (da - db);
                ClipVertex m;
                auto lerp = [t](float x, float y) { return x + (y - x) * t; };
                for (int k = 0; k < 3; ++k) {
                    m.v.position[k] = lerp(a.v.position[k], b.v.position[k]);
                    m.v.normal[k] = lerp(a.v.normal[k], b.v.normal[k]);
                }
                // Interpolated normals come out shorter than 1, so they are brought back to unit
                // length.
                normalise(m.v.normal);
                for (int k = 0; k < 2; ++k) {
                    m.v.uv0[k] = lerp(a.v.uv0[k], b.v.uv0[k]);
                    m.v.uv1[k] = lerp(a.v.uv1[k], b.v.uv1[k]);
                }
                std::uint32_t bytes[4];
                for (int k = 0; k < 4; ++k)
                    bytes[k] = static_cast<std::uint32_t>(std::clamp(
                        std::lround(lerp(static_cast<float>(byteOf(a.v.color, k)), static_cast<float>(byteOf(b.v.color, k)))),
                        0L, 255L));
                m.v.color = rgba(bytes[0], bytes[1], bytes[2], bytes[3]);
                m.u = lerp(a.u, b.u);
                m.w = lerp(a.w, b.w);
                out.push_back(m);
            }
        }
        return out;
    }

    // Emits the triangles of material `a` over the whole division. A cell takes part if its flags
    // select the material or if a paint edge brings the material into it.
    void addSurface(int a) {
        const std::size_t start = mesh_.indices.size();
        const int side = D_ + 1;
        // Mesh index of each grid point already emitted for this material, or -1. Neighbouring
        // cells share these corners; centres and clipped points get vertices of their own.
        std::vector<std::int64_t> shared(static_cast<std::size_t>(side) * side, -1);
        const float uvScale = a == kMaterialEarth ? 0.5f : 1.0f;
        auto emit = [&](TerrainVertex v) {
            v.uv0[0] *= uvScale;
            v.uv0[1] *= uvScale;
            return addVertex(v);
        };
        auto corner = [&](int k, int l) {
            std::int64_t& slot = shared[static_cast<std::size_t>(l) * side + k];
            if (slot < 0) slot = emit(gridVertex(k, l));
            return static_cast<std::uint32_t>(slot);
        };
        for (int cz = 0; cz < D_; ++cz)
            for (int cx = 0; cx < D_; ++cx) {
                const int x = firstX_ + cx, z = firstZ_ + cz;
                if (!inMap(x, z)) continue;
                const std::uint16_t L = flags(x, z);
                bool belongs = a == kMaterialEarth;
                // Bit 0x40 sends a cell to material 0 whatever its other bits are. Otherwise 0x08
                // selects 1 to 8 and 0x20 selects 9 to 16 by the low three bits: flags 0x0A give
                // material 3, flags 0x23 material 12.
                if (a == 0) belongs = !(L & 0x28) || (L & 0x40);
                if (a >= 1 && a <= 8) belongs = (L & 7) == a - 1 && (L & 0x48) == 0x08;
                if (a >= 9 && a <= 16) belongs = (L & 7) == a - 9 && (L & 0x60) == 0x20;
                const PaintEdge* edge = nullptr;
                if (a != kMaterialEarth) {
                    // Paint edges are keyed by z in the upper 16 bits and x in the lower. Plain
                    // earth skips the lookup, so its cells are never clipped.
                    auto it = map_.paintEdges.find((static_cast<std::uint32_t>(z) << 16) | static_cast<std::uint32_t>(x));
                    if (it != map_.paintEdges.end()) edge = &it->second;
                }
                // An edge of kind k brings in material k + 1, which may differ from the cell's
                // own. Such a cell is visited in both passes, once for each side of the edge.
                const bool concerns = edge && edge->kind + 1 == a;
                if ((L & kCoverFull) == kCoverFull || (!belongs && !concerns)) continue;
                const bool pair = (L & 0x900) == 0x900 || (L & 0x300) == 0x300 || (L & 0xC00) == 0xC00 || (L & 0x600) == 0x600;
                // When the edge has the same material as the cell there is nothing to separate,
                // and the cell is drawn whole. Under a pair of cover bits the edge is ignored and
                // only the cell's own material is drawn.
                if (edge && !(belongs && concerns)) {
                    if (pair) {
                        if (!belongs) continue;
                    } else {
                        clipCell(cx, cz, L, *edge, concerns, emit);
                        continue;
                    }
                }
                // The coarser form drops the centre and uses two triangles. It suits only fully
                // open cells, since cover removes a cell's triangles one side at a time and needs
                // the centre.
                if (lod_ == 1 && (L & kCoverFull) == 0) {
                    const std::uint32_t p00 = corner(cx, cz), p10 = corner(cx + 1, cz), p01 = corner(cx, cz + 1),
                                        p11 = corner(cx + 1, cz + 1);
                    triangle(p00, p01, p10);
                    triangle(p10, p01, p11);
                    continue;
                }
                // Four triangles around the centre, one per side, each left out when its side is
                // covered. The corner order makes them face upwards, as in the two-triangle form.
                const std::uint32_t c = emit(cellCentre(cx, cz, L));
                if (!(L & kCoverBottom)) triangle(corner(cx, cz), c, corner(cx + 1, cz));
                if (!(L & kCoverLeft)) triangle(corner(cx, cz + 1), c, corner(cx, cz));
                if (!(L & kCoverRight)) triangle(corner(cx + 1, cz), c, corner(cx + 1, cz + 1));
                if (!(L & kCoverTop)) triangle(corner(cx + 1, cz + 1), c, corner(cx, cz + 1));
            }
        addPart(a, start);
    }

    // The uncovered triangles of a cell cut by a paint edge: the edge's region for the edge's
    // material (`inside`), its complement for the cell's own.
    template <class Emit>
    void clipCell(int cx, int cz, std::uint16_t L, const PaintEdge& edge, bool inside, Emit& emit) {
        // Corners are taken by value, with their place in the cell, because clipping makes new
        // vertices and must not alter the shared grid.
        auto at = [&](int k, int l, float u, float w) {
            ClipVertex c;
            c.v = gridVertex(k, l);
            c.u = u;
            c.w = w;
            return c;
        };
        ClipVertex centre;
        centre.v = cellCentre(cx, cz, L);
        centre.u = centre.w = 0.5f;
        const ClipVertex p00 = at(cx, cz, 0, 0), p10 = at(cx + 1, cz, 1, 0), p01 = at(cx, cz + 1, 0, 1),
                         p11 = at(cx + 1, cz + 1, 1, 1);
        std::vector<Polygon> triangles;
        // Clipping the same four triangles as the unclipped cell keeps the surface shape identical
        // on both sides of the paint edge.
        if (!(L & kCoverBottom)) triangles.push_back({p00, centre, p10});
        if (!(L & kCoverLeft)) triangles.push_back({p01, centre, p00});
        if (!(L & kCoverRight)) triangles.push_back({p10, centre, p11});
        if (!(L & kCoverTop)) triangles.push_back({p11, centre, p01});
        const HalfPlane l1{edge.a1, edge.b1, edge.c1, false}, l2{edge.a2, edge.b2, edge.c2, false};
        auto flip = [](HalfPlane p) {
            p.below = !p.below;
            return p;
        };
        // Each entry is a list of half-planes that must all hold, so each describes a convex
        // piece. The pieces of one region do not overlap, which prevents doubled triangles.
        std::vector<std::vector<HalfPlane>> pieces;
        if (edge.lines < 2) {
            pieces = {{inside ? l1 : flip(l1)}};
        } else if (!edge.combine) {
            // Without `combine` the region is where both lines hold. Its complement is not convex,
            // so it is split into the part outside l1 and the part inside l1 but outside l2.
            if (inside) pieces = {{l1, l2}};
            else pieces = {{flip(l1)}, {l1, flip(l2)}};
        } else {
            // With `combine` either line is enough, so here the region itself needs two pieces,
            // while the complement is the single area outside both.
            if (inside) pieces = {{l1}, {flip(l1), l2}};
            else pieces = {{flip(l1), flip(l2)}};
        }
        for (const Polygon& t : triangles)
            for (const auto& planes : pieces) {
                Polygon poly = t;
                for (const HalfPlane& p : planes) poly = clipPolygon(poly, p);
                // A triangle lying entirely on the dropped side leaves no polygon, and one
                // touching the line at a point may leave fewer than three vertices.
                if (poly.size() < 3) continue;
                // Clipping a triangle by half-planes leaves it convex, so a fan from the first
                // vertex fills it without overlap.
                const std::uint32_t first = emit(poly[0].v);
                std::uint32_t previous = emit(poly[1].v);
                for (std::size_t i = 2; i < poly.size(); ++i) {
                    const std::uint32_t current = emit(poly[i].v);
                    triangle(first, previous, current);
                    previous = current;
                }
            }
    }

    // Flat quads at height `level` over the cells of the division that `wanted` accepts, with
    // shared grid vertices: uv0 = map coordinates * uvScale, alpha from the grid point's height.
    template <class Wanted, class Alpha>
    void addFlat(int material, int level, float uvScale, Wanted wanted, Alpha alpha) {
        const std::size_t start = mesh_.indices.size();
        const int side = D_ + 1;
        std::vector<std::int64_t> shared(static_cast<std::size_t>(side) * side, -1);
        auto corner = [&](int k, int l) {
            std::int64_t& slot = shared[static_cast<std::size_t>(l) * side + k];
            // `alpha` runs once per shared grid point, not per cell, so neighbouring quads blend
            // smoothly. It must return at most 255, as rgba does not mask it.
            if (slot < 0) {
                TerrainVertex v;
                v.position[0] = localX(k);
                v.position[1] = heightY(level);
                v.position[2] = localX(l);
                v.normal[1] = 1;
                v.uv0[0] = static_cast<float>(firstX_ + k) * uvScale;
                v.uv0[1] = static_cast<float>(firstZ_ + l) * uvScale;
                v.color = rgba(128, 128, 128, alpha(h(firstX_ + k, firstZ_ + l)));
                slot = addVertex(v);
            }
            return static_cast<std::uint32_t>(slot);
        };
        for (int cz = 0; cz < D_; ++cz)
            for (int cx = 0; cx < D_; ++cx) {
                const int x = firstX_ + cx, z = firstZ_ + cz;
                // The last division may reach past the map; those cells get no quad.
                if (!inMap(x, z) || !wanted(x, z)) continue;
                triangle(corner(cx, cz), corner(cx, cz + 1), corner(cx + 1, cz));
                triangle(corner(cx + 1, cz), corner(cx, cz + 1), corner(cx + 1, cz + 1));
            }
        addPart(material, start);
    }

    // The underground view's floor under a marked division.
    void addFloor() {
        // With cs_ / 64 per cell the texture repeats every 64 world units, whatever the cell size.
        addFlat(kMaterialEarth, kUndergroundFloor, cs_ / 64, [](int, int) { return true; },
                [](int) { return 255u; });
    }

    // The water surface; alpha is the depth of the ground below it.
    void addWater() {
        // Alpha is 0 where the ground reaches the water level and grows by one for every 4 height
        // units below it: ground at -720 gives 100, and from -1340 down it stays at 255. The clamp
        // also catches ground above the water.
        addFlat(kMaterialWater, kWaterSurface, cs_ * 0.5f, [&](int x, int z) { return (flags(x, z) & kCellWater) != 0; },
                [](int ground) { return static_cast<std::uint32_t>(std::clamp((-ground - 320) >> 2, 0, 255)); });
    }

    // A side of the division: its outward normal, whether it lies at the map edge, and its grid
    // points (local k, l) in order.
    struct Side {
        float normal[3];
        bool atEdge;
        std::vector<std::pair<int, int>> points;
    };
    // Numbers the sides 0 to 3 as -z, +z, -x, +x, the order used by cut_. The points stop at the
    // map edge if the division reaches beyond it: with a width of 40 and a division starting at
    // 32, alongX is 8 and the side has 9 points.
    Side side(int s) const {
        Side r{{0, 0, 0}, false, {}};
        const int alongX = std::min(map_.width - firstX_, D_), alongZ = std::min(map_.height - firstZ_, D_);
        switch (s) {
        case 0:
            r.normal[2] = -1;
            r.atEdge = firstZ_ == 0;
            for (int i = 0; i <= alongX; ++i) r.points.emplace_back(i, 0);
            break;
        case 1:
            r.normal[2] = 1;
            r.atEdge = firstZ_ + D_ >= map_.height;
            for (int i = 0; i <= alongX; ++i) r.points.emplace_back(i, alongZ);
            break;
        case 2:
            r.normal[0] = -1;
            r.atEdge = firstX_ == 0;
            for (int i = 0; i <= alongZ; ++i) r.points.emplace_back(0, i);
            break;
        default:
            r.normal[0] = 1;
            r.atEdge = firstX_ + D_ >= map_.width;
            for (int i = 0; i <= alongZ; ++i) r.points.emplace_back(alongX, i);
            break;
        }
        return r;
    }

    // Vertical walls from the ground down to kSkirtBottom, at the map edge and at the cuts of the
    // underground view. Cut walls have their normal turned inwards, as they are seen from within
    // the opened division.
    void addSkirts() {
        const std::size_t start = mesh_.indices.size();
        for (int s = 0; s < 4; ++s) {
            Side sd = side(s);
            if (!sd.atEdge && !cut_[s]) continue;
            if (!sd.atEdge)
                for (float& c : sd.normal) c = -c;
            std::vector<std::uint32_t> pairs;
            for (const auto& [k, l] : sd.points) {
                const int ground = h(firstX_ + k, firstZ_ + l);
                int top = ground;
                // In an opened division the outer wall begins at the floor, as the ground above it
                // is not drawn. Cut walls keep the full ground height.
                if (sd.atEdge && mode_ == static_cast<int>(kViewUnderground) && top >= kUndergroundFloor) top = kUndergroundFloor;
                TerrainVertex v;
                v.position[0] = localX(k);
                v.position[2] = localX(l);
                std::copy(sd.normal, sd.normal + 3, v.normal);
                v.color = rgba(128, 128, 128, 255);
                v.uv0[0] = static_cast<float>(k + l) / 16;
                v.position[1] = heightY(top);
                // Runs from 0 at the ground to 1 at the bottom, even if the top was lowered:
                // ground 0 with a top of -2048 gives 0.25, so the texture is cut off and not
                // squeezed. The limit of -8191 keeps the divisor above zero.
                v.uv0[1] = 1.0f - static_cast<float>(top - kSkirtBottom) / static_cast<float>(std::max(ground, -8191) - kSkirtBottom);
                pairs.push_back(addVertex(v));
                v.position[1] = heightY(kSkirtBottom);
                v.uv0[1] = 1;
                pairs.push_back(addVertex(v));
            }
            // Wind by the upright quad, so that flat stretches (top at the bottom) agree.
            for (std::size_t i = 0; i + 3 < pairs.size(); i += 2) windQuad(pairs[i], pairs[i + 1], pairs[i + 2], pairs[i + 3], sd.normal);
        }
        addPart(kMaterialEdge, start);
    }

    // The two triangles (top i, bottom i, top i+1) and (bottom i, top i+1, bottom i+1), each
    // wound so that (B - A) x (C - A) points along `n`, judged on the upright wall (bottom
    // straight below top) so that stretches where the ground reaches the bottom agree.
    void windQuad(std::uint32_t t0, std::uint32_t b0, std::uint32_t t1, std::uint32_t b1, const float n[3]) {
        // These pointers stay valid because only indices are appended here; adding a vertex in
        // between could move the positions.
        const float* A = &mesh_.positions[static_cast<std::size_t>(t0) * 3];
        const float* C = &mesh_.positions[static_cast<std::size_t>(t1) * 3];
        // (top i, bottom i, top i+1): (0, -1, 0) x run; the second triangle faces the other way.
        const float run[2] = {C[0] - A[0], C[2] - A[2]};
        // The cross product of straight down with the run (rx, rz) is (-rz, 0, rx), and this is
        // its dot product with n. On side 0 the run goes along +x and n is -z, so the result is
        // negative and the second order is used.
        const bool along = -run[1] * n[0] + run[0] * n[2] >= 0;
        if (along) {
            triangle(t0, b0, t1);
            triangle(b0, b1, t1);
        } else {
            triangle(t0, t1, b0);
            triangle(b0, t1, b1);
        }
    }

    // Closes the water body at the map edge with a wall between the ground and the water surface.
    // Inner borders and cuts get none.
    void addWaterEdges() {
        const std::size_t start = mesh_.indices.size();
        for (int s = 0; s < 4; ++s) {
            const Side sd = side(s);
            if (!sd.atEdge || sd.points.size() < 2) continue;
            // The border cells along the side: cell i lies between points i and i + 1.
            auto cellOf = [&](std::size_t i) {
                const auto [k, l] = sd.points[i];
                // On the +x and +z sides the points lie one past the last cell, so one is taken
                // off to reach the border cell.
                const int kk = s == 3 ? k - 1 : k, ll = s == 1 ? l - 1 : l;
                return flags(firstX_ + kk, firstZ_ + ll);
            };
            // Sides without water are left before any vertex is added, so they leave no unused
            // vertices in the mesh.
            bool any = false;
            for (std::size_t i = 0; i + 1 < sd.points.size(); ++i) any = any || (cellOf(i) & kCellWater);
            if (!any) continue;
            std::vector<std::uint32_t> pairs;
            for (const auto& [k, l] : sd.points) {
                const int ground = h(firstX_ + k - (s == 3 ? 1 : 0), firstZ_ + l - (s == 1 ? 1 : 0));
                TerrainVertex v;
                v.position[0] = localX(k);
                v.position[2] = localX(l);
                std::copy(sd.normal, sd.normal + 3, v.normal);
                v.color = rgba(128, 128, 128, 255);
                // Where the ground reaches the surface, both vertices of the pair meet and the
                // wall shrinks to nothing at the shore. uv0[0] is 1 at the surface and 0 at
                // submerged ground.
                v.position[1] = heightY(std::min(ground, kWaterSurface));
                v.uv0[0] = ground >= kWaterSurface ? 1.0f : 0.0f;
                pairs.push_back(addVertex(v));
                v.position[1] = heightY(kWaterSurface);
                v.uv0[0] = 1;
                pairs.push_back(addVertex(v));
            }
            for (std::size_t i = 0; i + 1 < sd.points.size(); ++i) {
                // Every point has its pair, but only water cells get a quad; pair i and pair i + 1
                // enclose cell i.
                if (!(cellOf(i) & kCellWater)) continue;
                const std::uint32_t t0 = pairs[2 * i], b0 = pairs[2 * i + 1], t1 = pairs[2 * i + 2], b1 = pairs[2 * i + 3];
                triangle(t0, t1, b0);
                triangle(b0, t1, b1);
            }
        }
        addPart(kMaterialWaterEdge, start);
    }

    // Adds walls between the ground and the base level of the items listed for this division,
    // along each footprint outline. A division without an item list gets none.
    void addBaseWalls() {
        if (division_ < 0 || static_cast<std::size_t>(division_) >= cache_.divisionItems.size()) return;
        const std::size_t start = mesh_.indices.size();
        static const bool debug = envVar("VESK_DEBUG_BASE") != nullptr;
        const int W = map_.width, H = map_.height;
        for (std::uint32_t index : cache_.divisionItems[static_cast<std::size_t>(division_)]) {
            const DrawTemplate* t = itemDrawTemplate(map_, cache_, index);
            if (!t) continue;
            const GridData::Item& item = map_.items[index];
            // Template and item flags are joined first, so a bit set in either one counts.
            if (item.removed || ((t->flags | item.flags) & 0x400001u) != kItemEnableBase) continue;
            // Uses the division's own mode, so items in an unmarked division are judged by the
            // replaced value during the underground view.
            if (!gridItemVisible(map_, cache_, index, static_cast<std::uint32_t>(mode_))) continue;
            const ItemFootprint fp = itemFootprint(t->width, t->length, t->diagonals, item.rotation);
            const int x = item.x, z = item.z, w = fp.sizeX, l = fp.sizeZ;
            if (x < 0 || z < 0 || x + w > W || z + l > H) continue;
            // Brings the item's height to the scale of the terrain heights, so that it can be
            // compared with h directly.
            const int base = item.height - map_.baseHeight + 512;
            int lo = h(x, z), hi = lo;
            // The range includes the far border points of the footprint but stops at the last map
            // row: z 60 with length 4 on a map 64 high covers rows 60 to 63.
            for (int pz = z; pz <= z + std::min(l, H - 1 - z); ++pz)
                for (int px = x; px <= x + std::min(w, W - 1 - x); ++px) {
                    lo = std::min(lo, h(px, pz));
                    hi = std::max(hi, h(px, pz));
                }
            // Ground level with the base over the whole footprint needs no wall.
            if (lo == base && hi == base) continue;
            if (debug)
                logWrite(LogLevel::Info,
                         formatString("base walls: item %u %s at %d,%d size %dx%d y %d ground %d..%d world %.0f,%.0f", index,
                                      map_.templateNames[item.templateIndex].c_str(), x, z, w, l, base, lo, hi,
                                      static_cast<double>((static_cast<float>(w) / 2 + static_cast<float>(x - W / 2)) * cs_),
                                      static_cast<double>((static_cast<float>(l) / 2 + static_cast<float>(z - H / 2)) * cs_)));
            // Four bits per corner give the length of its diagonal cut in cells: c0 at (x + w, z),
            // c1 at (x + w, z + l), c2 at (x, z + l) and c3 at (x, z). A value of 0x0002 cuts two
            // cells off the first corner only.
            const int c0 = fp.diagonals & 15, c1 = (fp.diagonals >> 4) & 15, c2 = (fp.diagonals >> 8) & 15,
                      c3 = (fp.diagonals >> 12) & 15;
            constexpr float s = 0.70710677f;
            struct Piece {
                int x0, z0, x1, z1;
                float nx, nz;
                bool cut;
            };
            // The diagonal cuts come first, then the straight edges between them, shortened by the
            // cuts at both ends. All run the same way round the footprint and carry inward
            // normals; the fixed triangle order below depends on that direction.
            const Piece pieces[8] = {
                {x + w - c0, z, x + w, z + c0, -s, s, true},       {x + w, z + l - c1, x + w - c1, z + l, -s, -s, true},
                {x + c2, z + l, x, z + l - c2, s, -s, true},       {x, z + c3, x + c3, z, s, s, true},
                {x + c3, z, x + w - c0, z, 0, 1, false},           {x + w, z + c0, x + w, z + l - c1, -1, 0, false},
                {x + w - c1, z + l, x + c2, z + l, 0, -1, false},  {x, z + l - c2, x, z + c3, 1, 0, false},
            };
            for (const Piece& p : pieces) {
                // A diagonal moves by the same amount in x and z, so the larger difference counts
                // its unit steps. Corners without a cut have zero steps and are skipped.
                const int steps = std::max(std::abs(p.x1 - p.x0), std::abs(p.z1 - p.z0));
                if (steps == 0) continue;
                const int sx = (p.x1 > p.x0) - (p.x1 < p.x0), sz = (p.z1 > p.z0) - (p.z1 < p.z0);
                // Each piece starts new vertices, because the normals change at the corners.
                const auto first = static_cast<std::uint32_t>(mesh_.positions.size() / 3);
                for (int i = 0; i <= steps; ++i) {
                    const int px = p.x0 + sx * i, pz = p.z0 + sz * i;
                    const int ground = h(px, pz);
                    const int lx = px - firstX_, lz = pz - firstZ_;
                    // If the ground stands above the base the wall faces into the footprint,
                    // otherwise it faces outwards.
                    const float flip = base < ground ? 1.0f : -1.0f;
                    TerrainVertex v;
                    v.position[0] = localX(lx);
                    v.position[2] = localX(lz);
                    v.normal[0] = p.nx * flip;
                    v.normal[2] = p.nz * flip;
                    v.color = rgba(128, 128, 128, 255);
                    // Straight edges advance by 0.25 per cell; only one of lx and lz changes along
                    // them, so their sum works for both directions. A diagonal step is longer by
                    // the square root of 2, and 0.3535 keeps the texture at the same density.
                    v.uv0[0] = p.cut ? static_cast<float>(lz) * 0.35355338f : static_cast<float>(lx + lz) * 0.25f;
                    v.position[1] = heightY(ground);
                    // One repeat per 1024 height units is four cells, the same density as 0.25 per
                    // cell along the wall.
                    v.uv0[1] = static_cast<float>(ground) * (-1.0f / 1024);
                    addVertex(v);
                    v.position[1] = heightY(base);
                    v.uv0[1] = static_cast<float>(base) * (-1.0f / 1024);
                    addVertex(v);
                }
                for (int i = 0; i < steps; ++i) {
                    const std::uint32_t k = first + 2 * static_cast<std::uint32_t>(i);
                    // One order serves both cases: when the base lies above the ground, the two
                    // rows of vertices swap places in space, which turns the triangles round
                    // together with the flipped normal.
                    triangle(k, k + 1, k + 2);
                    triangle(k + 2, k + 1, k + 3);
                }
            }
        }
        addPart(kMaterialBase, start);
    }
};

} // namespace

// Replaces the whole content of `out`. The builder holds references to map and cache, so both must
// stay unchanged while it runs.
void buildDivisionTerrain(GridData& map, TerrainCache& cache, int division, int lod, render::MeshData& out) {
    TerrainBuilder builder(map, cache, division, lod);
    builder.build(out);
}

} // namespace vesk::engine
