// Piece shapes and their index, placements and their heights, and the commit of a plan.
#include "engine/tools/laying/track_pieces.h"

#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_connections.h"
#include "engine/map/item_edits.h"
#include "engine/map/item_shapes.h"
#include "engine/map/neighbours.h"
#include "engine/objects/members.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/item_records.h"
#include "engine/tools/modes.h"
#include "engine/tools/preview.h"
#include "script/object.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

namespace vesk::engine {

namespace {

// Piece caches by grid serial; an entry goes with its grid (dropPieceCache).
std::unordered_map<std::uint64_t, PieceCache>& pieceCaches() {
    // Node-based map: a PieceCache keeps its address while entries for other grids come and go,
    // which LayContext relies on when it stores a pointer to one.
    static std::unordered_map<std::uint64_t, PieceCache> caches;
    return caches;
}

int viewVarInt(script::VM& vm, script::Object* view, const char16_t* name, int fallback) {
    if (!view) return fallback;
    const std::optional<script::Value> v = templateMember(vm, view, name);
    return v ? vm.toInt(*v) : fallback;
}

// Fields the template lacks keep the PieceShape defaults. A value that fails to convert throws out
// of here, through readShape, and leaves the shape half read.
void readPieceFields(script::VM& vm, PieceShape& s) {
    script::Object* obj = s.templateObject;
    auto readInt = [&](const char16_t* name, auto& field) {
        if (const std::optional<script::Value> v = templateMember(vm, obj, name))
            field = static_cast<std::remove_reference_t<decltype(field)>>(vm.toInt(*v));
    };
    readInt(u"width", s.width);
    // Zero, negative or 1 all end as 1, so a shape covers at least one cell and placementHeight
    // has at least one terrain sample to divide by.
    if (s.width < 2) s.width = 1;
    readInt(u"length", s.length);
    if (s.length < 2) s.length = 1;
    // Script units become map units with the fraction cut off: 1.5 gives 384. minY below is scaled
    // the same way but rounded, while negHeight is taken as a plain integer.
    if (const std::optional<script::Value> v = templateMember(vm, obj, u"height"))
        s.height = static_cast<std::int32_t>(std::trunc(static_cast<double>(vm.toFloat(*v)) * 256.0));
    readInt(u"negHeight", s.negHeight);
    readInt(u"type", s.type);
    readInt(u"variation", s.variation);
    readInt(u"offsetx", s.offsetx);
    readInt(u"offsetz", s.offsetz);
    if (const std::optional<script::Value> v = templateMember(vm, obj, u"minY"))
        s.minY = static_cast<std::int32_t>(std::round(static_cast<double>(vm.toFloat(*v)) * 256.0));
    readInt(u"flags", s.flags);
    readInt(u"connections", s.connections);
    readInt(u"connections2", s.connections2);
    readInt(u"diagonals", s.diagonals);
}

// Inserts a key; an existing key keeps its rotation and takes the new shape.
void indexPiece(PieceCache& cache, const PieceKey& key, int rotation, const PieceShape* shape) {
    // With two templates under one key, the later one in templateOrder supplies the shape and the
    // first one the rotation.
    auto [it, inserted] = cache.index.try_emplace(key, PieceEntry{rotation, shape});
    if (!inserted) it->second.shape = shape;
}

// Looks in the cache first. A missing template leaves an entry with a null templateObject, so the
// next request returns null without searching the grid again. Returned pointers survive later
// inserts, because unordered_map does not move its elements when it rehashes.
const PieceShape* readShape(script::VM& vm, PieceCache& cache, GridObj* grid, const std::string& name) {
    if (auto it = cache.shapes.find(name); it != cache.shapes.end())
        return it->second.templateObject ? &it->second : nullptr;
    PieceShape& s = cache.shapes[name];
    s.name = name;
    auto tpl = grid->templateObjects.find(name);
    if (tpl == grid->templateObjects.end() || !tpl->second) return nullptr;
    s.templateObject = tpl->second.get();
    readPieceFields(vm, s);
    return &s;
}

// Reads every registered template and files it under each distinct quarter turn. This frees all
// shapes, so index and byTemplateIndex, which point into them, are emptied too, and placements
// from an older context of this grid must not be used afterwards.
void rebuildPieceIndex(script::VM& vm, PieceCache& cache, GridObj* grid) {
    cache.shapes.clear();
    cache.shapes.max_load_factor(1.0f);
    cache.index.clear();
    cache.byTemplateIndex.clear();
    cache.registry.clear();
    cache.built = false;  // until every shape was read: a field that throws leaves it for the next call
    for (const std::string& name : grid->templateOrder) {
        cache.shapes.erase(name);
        const PieceShape* s = readShape(vm, cache, grid, name);
        if (!s) continue;
        const auto type = static_cast<std::uint32_t>(s->type);
        const auto variation = static_cast<std::uint32_t>(s->variation);
        const std::uint32_t keyFlags = s->flags & piece_flags::kKeyMask;
        indexPiece(cache, {type, variation, s->connections, s->connections2, keyFlags}, 0, s);
        // Without connections every turn would give the same key, so the entry at rotation 0 is
        // enough. These entries are also the ones findPiece falls back to.
        if (s->connections == 0 && s->connections2 == 0) continue;
        // Six eighth-turns make three quarter turns, hence rotation 3, matching the 2 * rotation
        // in makePlacement. A straight mask of 68 becomes 17 here; half a turn leaves 17
        // unchanged, so that piece ends with two entries, 68 at rotation 0 and 17 at rotation 3.
        std::uint32_t c = rotateConnections(s->connections, 6);
        std::uint32_t c2 = rotateConnections(s->connections2, 6);
        indexPiece(cache, {type, variation, c, c2, keyFlags}, 3, s);
        // A piece that looks the same after a half turn needs no more entries.
        if (c == rotateConnections(c, 4) && c2 == rotateConnections(c2, 4)) continue;
        // Each further six steps go back one quarter turn: 12 steps equal 4, which is rotation 2,
        // and 18 equal 2, which is rotation 1.
        for (int rotation = 2; rotation >= 1; --rotation) {
            c = rotateConnections(c, 6);
            c2 = rotateConnections(c2, 6);
            indexPiece(cache, {type, variation, c, c2, keyFlags}, rotation, s);
        }
    }
    // Missing templates are recorded with a null object, so the registry has the same length and
    // order as templateOrder, as registryChanged expects.
    for (const std::string& name : grid->templateOrder) {
        auto tpl = grid->templateObjects.find(name);
        const script::Object* obj = tpl != grid->templateObjects.end() ? tpl->second.get() : nullptr;
        cache.registry.emplace_back(name, obj, obj ? obj->id : 0);
    }
    cache.built = true;
}

bool registryChanged(const PieceCache& cache, const GridObj* grid) {
    if (!cache.built || cache.registry.size() != grid->templateOrder.size()) return true;
    for (std::size_t i = 0; i < cache.registry.size(); ++i) {
        const auto& [name, obj, id] = cache.registry[i];
        if (name != grid->templateOrder[i]) return true;
        auto tpl = grid->templateObjects.find(name);
        const script::Object* now = tpl != grid->templateObjects.end() ? tpl->second.get() : nullptr;
        // The recorded pointer may belong to a freed object, so it is only compared, and the id is
        // read through the current one. The id tells a new object from an old one that had the
        // same address.
        if (now != obj || (now && now->id != id)) return true;
    }
    return false;
}

// step must be a power of two. Negative values go down as well: -100 with step 128 gives -128.
int roundDown(int v, int step) { return v & ~(step - 1); }

// The automatic or adjusted height of a placement from the terrain under it (steps 4 to 8).
int placementHeight(const LayContext& ctx, const PiecePlacement& p, int b, std::uint32_t all) {
    const GridData& map = *ctx.map;
    const PieceShape& s = *p.shape;
    // Off the map there is no terrain to sample, so the height returns as it came, possibly still
    // kAutoHeight and without the minY limit.
    if (p.x < 0 || p.z < 0 || p.x + p.sizeX > map.width || p.z + p.sizeZ > map.height) return b;
    // Samples are cell corners, so the far edge counts too: 4 cells from x = 8 read points 8 to
    // 12. On a map 12 wide the last point is 11.
    const int lastI = p.x + std::min(p.sizeX, map.width - 1 - p.x);
    const int lastJ = p.z + std::min(p.sizeZ, map.height - 1 - p.z);
    auto heightAt = [&](int i, int j) { return static_cast<int>(map.heights[static_cast<std::size_t>(j) * map.width + i]); };
    int highest = std::numeric_limits<int>::min(), lowest = std::numeric_limits<int>::max();
    long long total = 0;
    int samples = 0;
    for (int j = p.z; j <= lastJ; ++j)
        for (int i = p.x; i <= lastI; ++i) {
            const int h = heightAt(i, j);
            highest = std::max(highest, h);
            lowest = std::min(lowest, h);
            total += h;
            ++samples;
        }
    // Without kFollowHighest, makePlacement only gets here with b at kAutoHeight. Flag 0x40000000
    // turns off every rule in this branch, so b then stays kAutoHeight unless minY is higher.
    if (!(all & piece_flags::kFollowHighest)) {
        if ((all & 0x40014004u) == piece_flags::kBridge) {
            // Lands 65 to 192 above the highest point on a multiple of 128: 300 gives 492, then
            // 384.
            b = roundDown(highest + 192, 128);
        } else if ((all & 0x40018004u) == piece_flags::kTunnel) {
            // Lands 448 to 575 below the lowest point on a multiple of 128: 512 gives 64, then 0.
            b = roundDown(lowest - 448, 128);
        } else if ((all & 0x40000008u) == 8u) {
            // Averages only the terrain points that touch the turned footprint. On a shape with
            // diagonals, a point is left out when none of the four cells around it is covered.
            const ItemFootprint f = itemFootprint(s.width, s.length, s.diagonals, p.rotation);
            auto covered = [&](int c, int r) {
                return c >= 0 && r >= 0 && c < p.sizeX && r < p.sizeZ && itemCellCover(f, all, c, r) != 0;
            };
            int high = std::numeric_limits<int>::min();
            long long sum = 0;
            int count = 0;
            bool locked = false;
            for (int j = p.z; j <= lastJ && !locked; ++j)
                for (int i = p.x; i <= lastI; ++i) {
                    const int c = i - p.x, r = j - p.z;
                    if (f.diagonals != 0 && !covered(c - 1, r - 1) && !covered(c, r - 1) && !covered(c - 1, r) &&
                        !covered(c, r))
                        continue;
                    const int h = heightAt(i, j);
                    high = std::max(high, h);
                    // A locked cell fixes the height where the visit reaches it.
                    if (map.cellFlags[static_cast<std::size_t>(j) * map.width + i] & 0x1000) {
                        b = h;
                        // Ends both loops and skips the average, but the locked height still goes
                        // through the rounding by type below.
                        locked = true;
                        break;
                    }
                    sum += h;
                    ++count;
                }
            if (!locked && count > 0) b = static_cast<int>(sum / count);
            // Type 1 goes to the nearest multiple of 64, the others to the nearest 128: an average
            // of 170 gives 192 for type 1 and 128 otherwise. Type 17 ignores the average and picks
            // 256 or 512 from the highest point visited.
            if (s.type == 1) b = roundDown(b + 32, 64);
            else if (s.type == 17) b = high <= 384 ? 256 : 512;
            else b = roundDown(b + 64, 128);
        } else if (all & 0x40000000u) {
        } else {
            b = static_cast<int>(total / samples);
        }
    } else if (b == kAutoHeight) {
        // Rounds up to a multiple of 128: 300 gives 384, and 256 stays 256. A height given by the
        // caller skips this block and is only held to minY.
        if (s.type == 16 || (all & 0x8000000u)) b = roundDown(highest + 127, 128);
        else if (s.type == 17) b = highest <= 384 ? 256 : 512;
        else b = highest;
    }
    return std::max(b, s.minY);
}

}  // namespace

// Frees the shapes too, so no context or placement of this grid may be used after it.
void dropPieceCache(const GridObj* grid) { pieceCaches().erase(grid->serial); }

LayContext makeLayContext(script::VM& vm, script::Object* mapView, GridObj* grid) {
    PieceCache& cache = pieceCaches()[grid->serial];
    if (registryChanged(cache, grid)) rebuildPieceIndex(vm, cache, grid);
    // The template index table belongs to one map's name list, so another map empties it. The weak
    // pointer keeps the old map from staying alive, and once expired it cannot match a new map at
    // the same address.
    if (cache.mapData.lock() != grid->data) {
        cache.byTemplateIndex.clear();
        cache.mapData = grid->data;
    }
    LayContext ctx{vm, mapView, grid, grid->data.get(), &cache, mapView ? toolState(mapView) : nullptr, {}};
    ctx.editMode = toolEditMode(vm, mapView);
    ctx.toolMode = viewVarInt(vm, mapView, u"toolMode", 0);
    ctx.toolType = viewVarInt(vm, mapView, u"toolType", 0);
    ctx.toolSize = viewVarInt(vm, mapView, u"toolSize", 0);
    // Added to an item's stored height to get a plan height: with a base of 256, a stored 128
    // becomes 384.
    ctx.heightOffset = ctx.map ? 512 - static_cast<int>(ctx.map->baseHeight) : 0;
    return ctx;
}

const PieceShape* pieceShape(LayContext& ctx, const std::string& name) {
    return readShape(ctx.vm, *ctx.cache, ctx.grid, name);
}

PiecePlacement makePlacement(LayContext& ctx, const PieceShape* shape, int x, int height, int z, int rotation,
                             std::uint32_t flags) {
    PiecePlacement p;
    p.shape = shape;
    p.x = x;
    p.z = z;
    // Wraps any turn into 0 to 3: 5 becomes 1 and -1 becomes 3.
    p.rotation = rotation & 3;
    const bool turned = (p.rotation & 1) != 0;
    p.sizeX = turned ? shape->length : shape->width;
    p.sizeZ = turned ? shape->width : shape->length;
    p.flags = flags | piece_flags::kPlanned;
    p.connections = rotateConnections(shape->connections, 2 * p.rotation);
    p.connections2 = rotateConnections(shape->connections2, 2 * p.rotation);
    const std::uint32_t all = shape->flags | p.flags;
    int b = height;
    if ((shape->type == 16 || (all & 0x8000000u)) && b != kAutoHeight) b = (b + 127) & ~127;
    p.y = b;
    // A given height stands as it is, not even raised to minY, unless kFollowHighest is set on the
    // shape or the request.
    if (b != kAutoHeight && !(all & piece_flags::kFollowHighest)) return p;
    p.y = placementHeight(ctx, p, b, all);
    return p;
}

PiecePlacement findPiece(LayContext& ctx, int x, int height, int z, std::uint32_t connections,
                         std::uint32_t connections2, int type, int variation, std::uint32_t flags) {
    const auto t = static_cast<std::uint32_t>(type), v = static_cast<std::uint32_t>(variation);
    // Of the requested flags only kReplaces reaches the placement; the others just select the
    // index key.
    std::uint32_t placeFlags = flags & piece_flags::kReplaces;
    const auto& index = ctx.cache->index;
    auto it = index.find({t, v, connections, connections2, flags & piece_flags::kKeyMask});
    if (it == index.end()) {
        placeFlags |= piece_flags::kNoPiece;
        // The fallbacks drop the connections but first keep the bridge and tunnel bits, so 0x8010
        // searches with 0x8000. Then those bits go, and last the variation. Such a placement has a
        // shape to show, yet isNoPiece reports it as none.
        it = index.find({t, v, 0, 0, ((flags >> 14) & 3u) * 0x4000u});
        if (it == index.end()) it = index.find({t, v, 0, 0, 0});
        if (it == index.end()) it = index.find({t, 0, 0, 0, 0});
    }
    if (it == index.end()) {
        PiecePlacement none;
        none.x = x;
        none.y = height;
        none.z = z;
        none.flags = piece_flags::kPlanned | piece_flags::kNoPiece;
        return none;
    }
    const int r = it->second.rotation;
    const PieceShape& s = *it->second.shape;
    const int block = type == 1 ? 1 : 4;
    // Offsets are given for rotation 0 and turn with the piece inside its block. For r = 1, width
    // 2, offsetx 1 and a block at z = 8, cz is 8 + 4 - 1 - 2 = 9.
    int cx = x + s.offsetx, cz = z + s.offsetz;
    if (r == 1) cx = x + s.offsetz, cz = z + block - s.offsetx - s.width;
    else if (r == 2) cx = x + block - s.offsetx - s.width, cz = z + block - s.offsetz - s.length;
    else if (r == 3) cx = x + block - s.offsetz - s.length, cz = z + s.offsetx;
    return makePlacement(ctx, &s, cx, height, cz, r, placeFlags);
}

void pieceBlockCorner(const PiecePlacement& p, int blockSize, int& bx, int& bz) {
    bx = p.x;
    bz = p.z;
    if (!p.shape) return;
    const PieceShape& s = *p.shape;
    const int b = blockSize;
    // sizeX and sizeZ are already turned, so sizeZ stands for the width in case 1. The example in
    // findPiece runs back as 9 - 4 + 1 + 2 = 8. Only rotation 0 gives the right corner whatever
    // blockSize is.
    switch (p.rotation & 3) {
    case 0: bx = p.x - s.offsetx, bz = p.z - s.offsetz; break;
    case 1: bx = p.x - s.offsetz, bz = p.z - b + s.offsetx + p.sizeZ; break;
    case 2: bx = p.x - b + s.offsetx + p.sizeX, bz = p.z - b + s.offsetz + p.sizeZ; break;
    default: bx = p.x - b + s.offsetz + p.sizeX, bz = p.z - s.offsetx; break;
    }
}

PiecePlacement placementOfItem(LayContext& ctx, int item) {
    PiecePlacement p;
    p.item = item;
    const GridData& map = *ctx.map;
    // An index outside the map gives a placement that carries the number but has no shape, so
    // isNoPiece holds for it.
    if (item < 0 || static_cast<std::size_t>(item) >= map.items.size()) return p;
    const GridData::Item& it = map.items[static_cast<std::size_t>(item)];
    const std::size_t t = it.templateIndex;
    if (t < map.templateNames.size()) {
        // Filled in index order up to t, with null for missing templates. If reading a template
        // throws, the entries before it stay and the next call goes on from there.
        auto& table = ctx.cache->byTemplateIndex;
        while (table.size() < t + 1) table.push_back(pieceShape(ctx, map.templateNames[table.size()]));
        p.shape = table[t];
    }
    p.x = it.x;
    p.z = it.z;
    p.y = it.height + ctx.heightOffset;
    p.rotation = it.rotation & 3;
    p.flags = it.flags;
    p.itemByte = static_cast<std::int32_t>(it.aux);
    // link holds the parent's index plus one: 0 means no parent and gives -1, 5 gives item 4.
    p.parentItem = static_cast<std::int32_t>(it.link) - 1;
    if (p.shape) {
        const bool turned = (p.rotation & 1) != 0;
        p.sizeX = turned ? p.shape->length : p.shape->width;
        p.sizeZ = turned ? p.shape->width : p.shape->length;
        p.connections = rotateConnections(p.shape->connections, 2 * p.rotation);
        p.connections2 = rotateConnections(p.shape->connections2, 2 * p.rotation);
    }
    if (static_cast<std::size_t>(item) < map.itemNames.size()) p.name = map.itemNames[static_cast<std::size_t>(item)];
    return p;
}

void commitPlacements(LayContext& ctx) {
    toolClaimPreviewMap(*ctx.state, ctx.grid);
    std::vector<std::uint32_t>& preview = ctx.state->previewItems;
    preview.clear();
    // Maps each placement to its item. A parent must come before its children in placements; a
    // child of a later or skipped parent is added with parent -1.
    std::vector<std::int32_t> ids(ctx.placements.size(), -1);
    for (std::size_t i = 0; i < ctx.placements.size(); ++i) {
        PiecePlacement& p = ctx.placements[i];
        if (p.item == -1) {
            // Skipped placements leave the preview list shorter than the plan, which moves such as
            // moveTrack report as a bad plan by comparing the two sizes.
            if (!p.shape) continue;
            const int parent = p.parentPlacement >= 0 && static_cast<std::size_t>(p.parentPlacement) < ids.size()
                                   ? ids[static_cast<std::size_t>(p.parentPlacement)]
                                   : p.parentItem;
            const int y = std::clamp(p.y, -31743, 31743);
            const int added = toolAddPreview(ctx.vm, ctx.mapView, ctx.grid, p.shape->name, p.x, y, p.z, p.rotation,
                                             p.flags, parent);
            if (added < 0) continue;
            GridData& map = *ctx.grid->data;
            const auto at = static_cast<std::size_t>(added);
            // Only the low byte is kept: 300 is stored as 44.
            map.items[at].aux = static_cast<std::uint32_t>(p.itemByte) & 0xFFu;
            if (!p.name.empty()) {
                if (map.itemNames.size() < at + 1) map.itemNames.resize(at + 1);
                map.itemNames[at] = p.name;
            }
            // Marks the placement as existing, so committing the same context again lists the item
            // instead of adding a second one.
            p.item = added;
        } else {
            preview.push_back(static_cast<std::uint32_t>(p.item));
        }
        ids[i] = p.item;
    }
}

void clearLayPreview(LayContext& ctx) { clearLayPreview(ctx.vm, ctx.mapView, ctx.grid); }

void clearLayPreview(script::VM& vm, script::Object* mapView, GridObj* grid) {
    // The removal is the tool's; the laying tools also take the highlight off each piece's cells.
    const ToolState& state = *toolState(mapView);
    // previewItems are indices into one map's items; used on another grid they would name
    // unrelated items.
    if (grid->data && toolPreviewOnMap(state, grid)) {
        const GridData& map = *grid->data;
        for (auto it = state.previewItems.rbegin(); it != state.previewItems.rend(); ++it)
            if (*it < map.items.size() && !map.items[*it].removed) unselectPreviewItem(vm, grid, *it);
    }
    // Runs after the loop, which still needs the preview list and the items it names.
    toolClearPreview(vm, mapView, grid);
}

} // namespace vesk::engine
