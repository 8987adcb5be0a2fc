// Map item geometry: the cover and ground-normal passes, visibility, divisions and placement of
// items.
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/curves/terrain.h"
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/maprender/render_cache.h"
#include "engine/objects/model_obj.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {

// When set, this replaces fixGridCoverArea entirely, before its null checks and clamping run.
std::function<void(script::VM&, GridObj*, int, int, int, int)> fixGridCoverAreaOverride;
// When set, this answers for itemDivision, including for item numbers out of range.
std::function<int(const GridData&, const TerrainCache&, std::uint32_t)> itemDivisionOverride;

namespace {

// What the cover pass needs of one template.
struct CoverTemplate {
    // Stays false for templates that could not be resolved; coverItems then skips their items.
    bool valid = false;
    int width = 1, length = 1, type = 0;
    std::uint32_t flags = 0, diagonals = 0;
    const ObjectObj* object = nullptr;
    int coverMap = -1;  // -1 not asked yet
};

// Whether the template has a ground-cover picture: the model path up to its last "." with
// "-y.bmp" appended, present in the file index.
bool hasCoverMap(script::VM& vm, const ObjectObj* object) {
    // A path "a/b.x" is looked up as "a/b-y.bmp". No object means no picture.
    if (!object) return false;
    const std::string& path = object->modelPath;
    const std::size_t dot = path.rfind('.');
    return vm.vfs.find((dot == std::string::npos ? path : path.substr(0, dot)) + "-y.bmp") != nullptr;
}

// The packed ground normal of one item.
std::uint32_t itemNormal(std::uint32_t flagSet, int rotation, bool diagonal) {
    // Level ground, and bridges or tunnels that also cover, get the upright normal (0, 1, 0):
    // pack(0) is 0x7F and pack(1) is 0xFE.
    const std::uint32_t slopes = flagSet & (kItemSlope1p16 | kItemSlope1p8 | kItemSlope1p4 | kItemSlope1p2);
    if (slopes == 0 || ((flagSet & (kItemBridge | kItemTunnel)) && (flagSet & kItemCover))) return 0x7FFE7Fu;
    // With several slope flags set, the shallowest wins.
    const float s = (slopes & kItemSlope1p16) ? 1.0f / 16 : (slopes & kItemSlope1p8) ? 1.0f / 8
                  : (slopes & kItemSlope1p4)  ? 1.0f / 4
                                              : 1.0f / 2;
    const int r = rotation & 3;
    static const float plainX[4] = {-1, 0, 1, 0}, plainZ[4] = {0, 1, 0, -1};
    static const float cutX[4] = {-0.5f, 0.5f, 0.5f, -0.5f}, cutZ[4] = {0.5f, 0.5f, -0.5f, -0.5f};
    // The unnormalised normal is (a, 1, b). For slope 1/2 at rotation 0 it is (-0.5, 1, 0) with
    // length 1.118, which packs to 0x46F17F.
    const float a = s * (diagonal ? cutX[r] : plainX[r]), b = s * (diagonal ? cutZ[r] : plainZ[r]);
    const float len = std::sqrt(a * a + 1 + b * b);
    auto pack = [](float n) { return static_cast<std::uint32_t>(std::nearbyint((n + 1.0f) * 127.0f)) & 0xFFu; };
    return (pack(a / len) << 16) | (pack(1.0f / len) << 8) | pack(b / len);
}

// The item pass shared by the whole-map and the rectangle pass; returns the cells that received
// cover bits. Only cells inside [x0, x1] x [z0, z1] are touched.
std::size_t coverItems(script::VM& vm, GridData& map, std::vector<CoverTemplate>& templates, std::uint32_t viewMode,
                       int x0, int z0, int x1, int z1) {
    std::size_t counted = 0;
    const std::size_t count = map.items.size();
    // Returns null for an index past the list or an unresolved template, so callers need only one
    // test.
    auto tplOf = [&](const GridData::Item& it) -> CoverTemplate* {
        return it.templateIndex < templates.size() && templates[it.templateIndex].valid ? &templates[it.templateIndex]
                                                                                        : nullptr;
    };
    for (std::size_t i = 0; i < count; ++i) {
        const GridData::Item& item = map.items[i];
        CoverTemplate* t = tplOf(item);
        if (!t || item.removed) continue;
        const std::uint32_t flagSet = t->flags | item.flags;
        const int type = item.typeOverride >= 0 ? item.typeOverride : t->type;
        // Items with a free angle are left out because the footprint only knows quarter turns.
        if ((flagSet & 0x580000u) || type == kTypeMarker || item.angle != 0.0f || item.x < 0 || item.z < 0) continue;
        const ItemFootprint fp = itemFootprint(t->width, t->length, t->diagonals, item.rotation);
        // The whole footprint must fit the map, which keeps x below map.width and so stops a cell
        // index from running into the next row.
        if (item.x + fp.sizeX > map.width || item.z + fp.sizeZ > map.height) continue;
        // The rectangle's far edge is inclusive but the footprint's end is exclusive, hence <= on
        // one side and > on the other. An item at x 4 with sizeX 2 covers 4 and 5 and is skipped
        // for x0 = 6.
        if (item.x + fp.sizeX <= x0 || item.z + fp.sizeZ <= z0 || item.x > x1 || item.z > z1) continue;

        std::uint32_t coverFlags = flagSet;
        // Links are item numbers plus one, with 0 for none. A linked tram item takes its partner's
        // flags, limited to those it has itself plus 0xC000.
        if (item.link >= 1 && item.link <= count && isTramType(t->type)) {
            const GridData::Item& linked = map.items[item.link - 1];
            if (const CoverTemplate* lt = tplOf(linked)) coverFlags = (lt->flags | linked.flags) & (flagSet | 0xC000u);
        }
        // Asked only when still unknown. fixGridCover fills the answer in beforehand, while
        // fixGridCoverArea leaves -1 and so looks up only templates that are met in its rectangle.
        if (t->coverMap < 0) t->coverMap = hasCoverMap(vm, t->object) ? 1 : 0;
        // A ground-cover picture rules the normal out. The type range is tested on the template's
        // own type, not on the item's override.
        const bool normalWanted = !(coverFlags & 0xC001u) && t->coverMap == 0 &&
                                  ((flagSet & 0x5u) || (t->type >= 1 && t->type <= 18));
        const bool coverWanted = (viewMode & 0x20u) && (coverFlags & kItemCover);
        if (!normalWanted && !coverWanted) continue;
        const std::uint32_t normal = normalWanted ? itemNormal(flagSet, item.rotation, fp.diagonals != 0) : 0;
        for (int row = 0; row < fp.sizeZ; ++row) {
            const int z = item.z + row;
            if (z < z0 || z > z1) continue;
            for (int col = 0; col < fp.sizeX; ++col) {
                const int x = item.x + col;
                if (x < x0 || x > x1) continue;
                // Straight footprints fill their cells; a diagonal one can leave cells with no
                // bits, and those get neither cover nor normal.
                const std::uint32_t bits = fp.diagonals ? itemCellCover(fp, flagSet, col, row) : kCoverFull;
                if (bits == 0) continue;
                const std::size_t cell = static_cast<std::size_t>(z) * map.width + x;
                if (coverWanted && cell < map.cellFlags.size()) {
                    // Cover bits of overlapping items add up, whereas the normal below is
                    // overwritten, so the last item in list order decides it.
                    map.cellFlags[cell] = static_cast<std::uint16_t>(map.cellFlags[cell] | bits);
                    // Counts writes: a cell under two covering items adds 2.
                    ++counted;
                }
                if (normalWanted && cell < map.cellNormals.size()) map.cellNormals[cell] = normal;
            }
        }
    }
    return counted;
}

} // namespace

// Runs over the whole map with the templates already resolved in the cache. Normals start again
// from 0, while cover bits are added to what cellFlags holds.
void fixGridCover(script::VM& vm, GridData& map, const TerrainCache& cache, std::uint32_t viewMode) {
    map.cellNormals.assign(map.cells(), 0);
    std::vector<CoverTemplate> templates(map.templateNames.size());
    for (std::size_t n = 0; n < templates.size() && n < cache.templateSlots.size(); ++n) {
        const int slot = cache.templateSlots[n];
        // A template without a usable slot keeps its default entry, and its items are passed over.
        if (slot < 0 || static_cast<std::size_t>(slot) >= cache.templates.size()) continue;
        const DrawTemplate& d = cache.templates[slot];
        templates[n] = CoverTemplate{true, d.width, d.length, d.type, d.flags, d.diagonals, d.object, -1};
    }
    // The cover-map answer is remembered per draw template.
    std::map<const ObjectObj*, int> answers;
    for (CoverTemplate& t : templates) {
        if (!t.valid) continue;
        // emplace reports whether the object is new, so templates sharing an object cost one file
        // lookup.
        auto [it, fresh] = answers.emplace(t.object, 0);
        if (fresh) it->second = hasCoverMap(vm, t.object) ? 1 : 0;
        t.coverMap = it->second;
    }
    const std::size_t counted = coverItems(vm, map, templates, viewMode, 0, 0, map.width - 1, map.height - 1);
    if ((viewMode & 0x20u) && map.width > 0 && map.height > 0) applyCurveCover(map, 0, 0, map.width - 1, map.height - 1);
    logWrite(LogLevel::Info, formatString("grid cover: %zu cell covers", counted));
}

// Redoes cover and normals for one rectangle, both corners included. It reads templates by name
// through readTemplateInfo and needs no TerrainCache.
void fixGridCoverArea(script::VM& vm, GridObj* grid, int x0, int z0, int x1, int z1) {
    if (fixGridCoverAreaOverride) return fixGridCoverAreaOverride(vm, grid, x0, z0, x1, z1);
    if (!grid || !grid->data) return;
    GridData& map = *grid->data;
    // Clamping comes first because the clearing loop indexes cells directly; a rectangle wholly
    // outside the map ends up inverted and returns.
    x0 = std::max(x0, 0);
    z0 = std::max(z0, 0);
    x1 = std::min(x1, map.width - 1);
    z1 = std::min(z1, map.height - 1);
    if (x1 < x0 || z1 < z0) return;
    // Brings the array to one entry per cell, so the loop below can write normals without a bounds
    // test.
    if (map.cellNormals.size() != map.cells()) map.cellNormals.assign(map.cells(), 0);
    for (int z = z0; z <= z1; ++z)
        for (int x = x0; x <= x1; ++x) {
            const std::size_t cell = static_cast<std::size_t>(z) * map.width + x;
            // Clears bits 8 to 11, which the passes below set again, and keeps all other cell
            // flags. Without this, cover of a removed item would stay.
            if (cell < map.cellFlags.size()) map.cellFlags[cell] &= 0xF0FFu;
            map.cellNormals[cell] = 0;
        }
    std::vector<CoverTemplate> templates(map.templateNames.size());
    for (std::size_t n = 0; n < templates.size(); ++n) {
        const TemplateInfo info = readTemplateInfo(vm, grid, map.templateNames[n]);
        if (!info.known || !info.object || !info.object->model) continue;
        templates[n] = CoverTemplate{true, info.width, info.length, info.type, info.flags, info.diagonals, info.object, -1};
    }
    // Every item reaching into the rectangle is applied again, not just changed ones, since the
    // clearing erased their share too.
    coverItems(vm, map, templates, grid->viewMode, x0, z0, x1, z1);
    if (grid->viewMode & 0x20u) applyCurveCover(map, x0, z0, x1, z1);
}

// Goes from the item to its template index, then through templateSlots to the draw template; a
// failure at either step gives null. The pointer refers into cache.templates and ends with that
// vector's storage.
const DrawTemplate* itemDrawTemplate(const GridData& map, const TerrainCache& cache, std::uint32_t item) {
    if (item >= map.items.size()) return nullptr;
    const std::uint16_t t = map.items[item].templateIndex;
    if (t >= cache.templateSlots.size()) return nullptr;
    const int slot = cache.templateSlots[t];
    return slot >= 0 && static_cast<std::size_t>(slot) < cache.templates.size() ? &cache.templates[slot] : nullptr;
}

bool gridItemVisible(const GridData& map, const TerrainCache& cache, std::uint32_t item, std::uint32_t viewMode) {
    if (item >= map.items.size()) return false;
    // Item flags add to the template's, and an override of 0 or more replaces its type. Without a
    // template both count as 0.
    auto describe = [&](std::uint32_t i, std::uint32_t& flags, int& type) {
        const GridData::Item& it = map.items[i];
        const DrawTemplate* t = itemDrawTemplate(map, cache, i);
        flags = it.flags | (t ? t->flags : 0);
        type = it.typeOverride >= 0 ? it.typeOverride : (t ? t->type : 0);
    };
    std::uint32_t flags = 0;
    int type = 0;
    describe(item, flags, type);
    // The order of tests matters: temporary items show in any view, and trees answer to bit 0x8
    // alone, before links are followed.
    if (flags & kItemTemp) return true;
    if (type == kTypeTree) return (viewMode & 0x8u) != 0;
    std::uint32_t root = item;
    // Follows links to the item that decides for the whole chain. The limit of 16 steps ends a
    // chain that loops back on itself.
    for (int step = 0; step < 16; ++step) {
        const std::uint32_t link = map.items[root].link;
        if (link == 0 || link > map.items.size()) break;
        root = link - 1;
    }
    // From here the root's flags and type count, so linked parts appear and vanish together.
    if (root != item) describe(root, flags, type);
    if ((viewMode & 0x100u) && (flags & kItemTunnel)) return true;
    // Reached by tunnels as well when the view lacks 0x100.
    if ((type >= 2 && type <= 18) || (flags & kItemAlign4)) return (viewMode & 0x10u) != 0;
    return (viewMode & 0x20u) != 0;
}

// Assigns an item to the division that holds the centre of its footprint. Returns -1 without a
// template or divisions, or when the footprint leaves the map.
int itemDivision(const GridData& map, const TerrainCache& cache, std::uint32_t item) {
    if (itemDivisionOverride) return itemDivisionOverride(map, cache, item);
    const DrawTemplate* t = itemDrawTemplate(map, cache, item);
    if (!t || cache.divisionsX < 1 || cache.divisionsZ < 1) return -1;
    const GridData::Item& it = map.items[item];
    const ItemFootprint fp = itemFootprint(t->width, t->length, t->diagonals, it.rotation);
    if (it.x < 0 || it.z < 0 || it.x + fp.sizeX > map.width || it.z + fp.sizeZ > map.height) return -1;
    const unsigned s = std::min(static_cast<unsigned>(map.divisionShift), 8u);
    // With a shift of 4, an item at x 14 and sizeX 4 has its centre at 16 and belongs to column 1,
    // though it starts in column 0. The min keeps the result inside the last column.
    const int column = std::min(cache.divisionsX - 1, (it.x + fp.sizeX / 2) >> s);
    const int row = std::min(cache.divisionsZ - 1, (it.z + fp.sizeZ / 2) >> s);
    return row * cache.divisionsX + column;
}

// Gives the position relative to the division's centre, plus turn, stretch and scale. The item
// number must be valid, as it is not checked here; a missing template falls back to default
// values.
ItemPose itemPose(const GridData& map, const TerrainCache& cache, std::uint32_t item, int division) {
    ItemPose p;
    const GridData::Item& it = map.items[item];
    const DrawTemplate* t = itemDrawTemplate(map, cache, item);
    const DrawTemplate fallback;
    if (!t) t = &fallback;
    const int N = cache.divisionCells;
    // At least 1, since the next line divides by it.
    const int dx = cache.divisionsX > 0 ? cache.divisionsX : 1;
    const int cx0 = N * (division % dx), cz0 = N * (division / dx);
    const ItemFootprint fp = itemFootprint(t->width, t->length, t->diagonals, it.rotation);
    const float f = map.cellSize;
    int h = it.height - map.baseHeight;
    const int type = it.typeOverride >= 0 ? it.typeOverride : t->type;
    // Snapped heights round h + 512 up to a multiple of 128 (an arithmetic shift floors negatives).
    if (((t->flags | it.flags) & kItemAlign4) || type == kTypeMetroStation) h = ((h + 512 + 127) >> 7) * 128;
    else h += 512;
    // Doubling keeps half cells in whole numbers until the end. With N 16, a one-cell item in the
    // first column gives 1 - 16 = -15, thus 7.5 cells left of the centre.
    p.X = static_cast<float>((it.x - cx0) * 2 + (fp.sizeX - N)) * f * 0.5f + it.offsetX;
    // 256 height units equal one cell size, so the 512 added above lifts items by two cells.
    p.Y = static_cast<float>(h) * f / 256.0f;
    p.Z = static_cast<float>((it.z - cz0) * 2 + (fp.sizeZ - N)) * f * 0.5f + it.offsetZ;
    const int r = it.rotation & 3;
    // The tables hold the exact values of a half turn plus r quarter turns, the same base angle as
    // below, so unangled items carry no rounding error from sine and cosine.
    if (it.angle == 0.0f) {
        static const float cosTable[4] = {-1, 0, 1, 0}, sinTable[4] = {0, -1, 0, 1};
        p.cosT = cosTable[r];
        p.sinT = sinTable[r];
    } else {
        const float theta = static_cast<float>(r) * 1.5707964f + 3.1415927f + it.angle;
        p.cosT = std::cos(theta);
        p.sinT = std::sin(theta);
    }
    // Diagonal templates turn a further 45 degrees (phi) and use the template's stretch.
    if (t->diagonal) {
        p.cosP = p.sinP = 0.70710677f;
        p.stretchX = t->stretchX;
        p.stretchZ = t->stretchZ;
    }
    p.k = it.scale;
    return p;
}

// Matrix form of the steps buildGridItems applies to each vertex: scale and stretch, turn by theta
// plus phi, then move. Both must agree, or animated and static items would sit differently.
render::Mat4 itemPlacement(const GridData& map, const TerrainCache& cache, std::uint32_t item, int division) {
    const ItemPose p = itemPose(map, cache, item, division);
    const float c = p.cosT * p.cosP - p.sinT * p.sinP;  // cos(theta + phi)
    const float s = p.sinT * p.cosP + p.cosT * p.sinP;  // sin(theta + phi)
    const float sx = p.k * p.stretchX, sz = p.k * p.stretchZ;
    render::Mat4 m;
    m.m[0] = sx * c;
    m.m[2] = -sx * s;
    // Height takes the scale but not the stretch, which acts along the ground only.
    m.m[5] = p.k;
    m.m[8] = sz * s;
    m.m[10] = sz * c;
    m.m[12] = p.X;
    m.m[13] = p.Y;
    m.m[14] = p.Z;
    return m;
}

} // namespace vesk::engine
