#include "engine/tools/picking.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_shapes.h"
#include "engine/map/item_stamps.h"
#include "engine/map/neighbours.h"
#include "engine/runtime/segment_clip.h"
#include "engine/runtime/settings.h"
#include "engine/sim/citizens/controllers.h"
#include "engine/sim/pick_views.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/modes.h"
#include "engine/runtime/vec3_ops.h"
#include "script/binding.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>

namespace vesk::engine {

using render::Vec3;
using script::Tag;
using script::Value;

namespace {

// A template member as a number: ints as they are, floats truncated toward zero (saturating);
// anything else is `fallback`.
std::int32_t pickTemplateInt(script::VM& vm, script::Object* object, std::u16string_view name, std::int32_t fallback) {
    const Value v = vm.resolve(storedMember(vm, object, name));
    if (v.is(Tag::Int)) return v.asInt();
    if (!v.is(Tag::Float)) return fallback;
    const double f = v.toFloat();
    if (std::isnan(f)) return 0;
    return static_cast<std::int32_t>(std::clamp(f, -2147483648.0, 2147483647.0));
}

std::int32_t pickTemplateHeightX256(script::VM& vm, script::Object* object) {
    const Value v = vm.resolve(storedMember(vm, object, u"height"));
    double h = 0;
    if (v.is(Tag::Int)) h = v.asInt();
    else if (v.is(Tag::Float)) h = v.toFloat();
    h *= 256.0;
    if (std::isnan(h)) return 0;
    return static_cast<std::int32_t>(std::clamp(h, -2147483648.0, 2147483647.0));
}

PickTemplateInfo readPickTemplate(script::VM& vm, script::Object* object) {
    PickTemplateInfo info;
    info.object = object;
    info.width = std::max(pickTemplateInt(vm, object, u"width", 1), 1);
    info.length = std::max(pickTemplateInt(vm, object, u"length", 1), 1);
    info.type = pickTemplateInt(vm, object, u"type", 0);
    info.heightX256 = pickTemplateHeightX256(vm, object);
    info.flags = pickTemplateInt(vm, object, u"flags", 0);
    info.diagonals = pickTemplateInt(vm, object, u"diagonals", 0);
    const Value name = vm.resolve(storedMember(vm, object, u"displayName"));
    info.hasDisplayName = name.is(Tag::String) && !name.str().empty();
    return info;
}

bool anchorOnMap(const GridData& map, const GridData::Item& item) {
    return item.x >= 0 && item.x < map.width && item.z >= 0 && item.z < map.height;
}

std::size_t bucketOf(const PickCache& cache, const GridData::Item& item) {
    return static_cast<std::size_t>(item.z / cache.blockSize) * static_cast<std::size_t>(cache.blocksX) +
           static_cast<std::size_t>(item.x / cache.blockSize);
}

// The block index of the map's items as a full rebuild makes it, into `cache`'s layout fields.
void buildPickBuckets(const GridData& map, PickCache& cache) {
    const std::uint32_t shift = static_cast<std::uint32_t>(map.divisionShift);
    cache.blockSize = shift >= 8 ? 256 : 1 << shift;
    cache.blocksX = (std::max(map.width, 0) + cache.blockSize - 1) / cache.blockSize;
    cache.blocksZ = (std::max(map.height, 0) + cache.blockSize - 1) / cache.blockSize;
    cache.buckets.assign(static_cast<std::size_t>(cache.blocksX) * static_cast<std::size_t>(cache.blocksZ), {});
    for (std::uint32_t i = 0; i < map.items.size(); ++i) {
        const GridData::Item& item = map.items[i];
        if (!item.removed && anchorOnMap(map, item)) {
            cache.buckets[bucketOf(cache, item)].push_back(i);
            cache.itemHeightMost = std::max<std::int32_t>(cache.itemHeightMost, item.height);
        }
    }
}

void updatePickBuckets(const GridData& map, PickCache& cache, const std::vector<std::uint32_t>& touched) {
    for (std::uint32_t i : touched) {
        if (i >= map.items.size()) continue;
        const GridData::Item& item = map.items[i];
        // The tree that holds the item, and the one of the block it is in now, are made again.
        if (i < cache.plateTreeOf.size() && cache.plateTreeOf[i] != PickCache::kNoPlateTree)
            cache.plateTreeStale[cache.plateTreeOf[i]] = 1;
        if (!anchorOnMap(map, item)) continue;
        if (bucketOf(cache, item) < cache.plateTreeStale.size()) cache.plateTreeStale[bucketOf(cache, item)] = 1;
        std::vector<std::uint32_t>& bucket = cache.buckets[bucketOf(cache, item)];
        const auto at = std::lower_bound(bucket.begin(), bucket.end(), i);
        const bool present = at != bucket.end() && *at == i;
        if (present && item.removed) bucket.erase(at);
        else if (!present && !item.removed) bucket.insert(at, i);
        if (!item.removed) cache.itemHeightMost = std::max<std::int32_t>(cache.itemHeightMost, item.height);
    }
}

} // namespace

PickCache& pickCache(script::VM& vm, GridObj* grid) {
    if (!grid->pickIndex) grid->pickIndex = std::make_shared<PickCache>();
    PickCache& cache = *grid->pickIndex;
    if (!grid->data) return cache;
    const GridData& map = *grid->data;
    const std::shared_ptr<const GridData> built = cache.map.lock();
    const bool sameMap = built.get() == grid->data.get();
    if (sameMap && cache.changeStamp == grid->itemStamp) return cache;
    if (sameMap) {
        std::vector<std::uint32_t> touched;
        if (gridItemsTouchedSince(grid, cache.changeStamp, touched)) {
            cache.changeStamp = grid->itemStamp;
            refreshPickTemplates(vm, grid, cache);
            updatePickBuckets(map, cache, touched);
            if (gridDebugItemCaches()) {
                PickCache fresh;
                buildPickBuckets(map, fresh);
                gridItemCacheChecked("picking", fresh.buckets == cache.buckets && fresh.itemHeightMost <= cache.itemHeightMost &&
                                                    cache.templates.size() == map.templateNames.size());
            }
            return cache;
        }
    }
    // A new map's item indices name other items: its controllers are not ours to keep.
    auto controllers = std::move(cache.controllers);
    if (!sameMap) controllers.clear();
    cache = PickCache{};
    cache.map = grid->data;
    cache.changeStamp = grid->itemStamp;
    refreshPickTemplates(vm, grid, cache);
    buildPickBuckets(map, cache);
    cache.controllers = std::move(controllers);
    return cache;
}

void refreshPickTemplates(script::VM& vm, GridObj* grid, PickCache& cache) {
    if (!grid || !grid->data) return;
    const std::vector<std::string>& names = grid->data->templateNames;
    bool changed = cache.templates.size() != names.size();
    cache.templates.resize(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (cache.templates[i].object) continue;
        const auto found = grid->templateObjects.find(names[i]);
        if (found != grid->templateObjects.end() && found->second) {
            cache.templates[i] = readPickTemplate(vm, found->second.get());
            changed = true;
        }
    }
    // The plates depend on the templates: every tree is made again.
    if (!changed) return;
    std::fill(cache.plateTreeStale.begin(), cache.plateTreeStale.end(), std::uint8_t{1});
    cache.plateSideMost = 2;
    for (const PickTemplateInfo& t : cache.templates)
        if (t.object) cache.plateSideMost = std::max({cache.plateSideMost, t.width, t.length});
}

bool itemShownInView(const std::vector<GridData::Item>& items, const std::vector<PickTemplateInfo>& templates,
                     std::uint32_t item, std::uint32_t viewMode) {
    auto flagsOf = [&](const GridData::Item& it) {
        const std::uint32_t own = it.flags;
        return it.templateIndex < templates.size() ? own | static_cast<std::uint32_t>(templates[it.templateIndex].flags) : own;
    };
    const GridData::Item& it = items[item];
    if (flagsOf(it) & 0x100000u) return true;
    if (it.templateIndex < templates.size() && templates[it.templateIndex].type == 19) return (viewMode & 0x8u) != 0;
    const GridData::Item* root = &it;
    for (int step = 0; step < 16 && root->link != 0 && root->link <= items.size(); ++step) root = &items[root->link - 1];
    const std::uint32_t g = flagsOf(*root);
    const bool plain = root->templateIndex >= templates.size() || templates[root->templateIndex].type < 2 ||
                       templates[root->templateIndex].type >= 19;
    if ((viewMode & 0x100u) && (g & 0x8000u)) return true;
    if (plain && !(g & 0x8000000u)) return (viewMode & 0x20u) != 0;
    return (viewMode & 0x10u) != 0;
}

namespace {

Vec3 pickNormalised(Vec3 v) {
    const float l = len(v);
    return l > 0 ? scaled(v, 1.0f / l) : v;
}

// Where the segment from + t d meets the parallelogram corner + u e1 + v e2 (u, v in [0, 1]):
// t, or NaN when it misses or runs parallel to it.
float segmentMeetsParallelogram(Vec3 from, Vec3 d, Vec3 corner, Vec3 e1, Vec3 e2) {
    constexpr float kMiss = std::numeric_limits<float>::quiet_NaN();
    const Vec3 p = cross(d, e2);
    const float det = dot(e1, p);
    if (det == 0.0f || !std::isfinite(det)) return kMiss;
    const float inv = 1.0f / det;
    const Vec3 s = sub(from, corner);
    const float u = dot(s, p) * inv;
    if (!(u >= 0.0f && u <= 1.0f)) return kMiss;
    const Vec3 q = cross(s, e1);
    const float v = dot(d, q) * inv;
    if (!(v >= 0.0f && v <= 1.0f)) return kMiss;
    return dot(e2, q) * inv;
}

// The map frame of one pick: cell size, world half extents and the clamped cell of a point.
struct PickFrame {
    const GridData& map;
    float cs;
    float halfW, halfL;
    // Cells are clamped to the map widened by 4 before converting, so far or non-finite points
    // stay defined and bounded.
    int cellOfX(float x) const { return clampedCell((x + halfW) / cs, map.width); }
    int cellOfZ(float z) const { return clampedCell((z + halfL) / cs, map.height); }
    static int clampedCell(float c, int size) {
        if (std::isnan(c)) return -4;
        return static_cast<int>(std::clamp(c, -4.0f, static_cast<float>(size) + 4.0f));
    }
};

// Map height units of a world height, rounded to nearest and kept within 32 bits.
std::int32_t pickHeightUnits(float y, float cs) {
    const double h = std::round(static_cast<double>(y) / cs * 256.0);
    if (std::isnan(h)) return 0;
    return static_cast<std::int32_t>(std::clamp(h, -2147483648.0, 2147483647.0));
}

struct PickBox {
    int minX, minZ, maxX, maxZ;
    bool holds(int x, int z, int margin) const {
        return x >= minX - margin && x <= maxX + margin && z >= minZ - margin && z <= maxZ + margin;
    }
};

// Whether two picks found the same: for the debug comparisons of a fast path with a plain one.
bool sameHit(const Hit& a, const Hit& b) {
    return a.t == b.t && a.cellX == b.cellX && a.cellZ == b.cellZ && a.item == b.item && a.vehicle == b.vehicle &&
           a.character == b.character && a.level == b.level;
}

// What every test records when it finds something nearer than the hit so far.
void recordPickHit(Hit& hit, float t, int cx, int cz, int item, script::Object* vehicle, script::Object* character,
                   int level) {
    hit.t = t;
    hit.cellX = cx;
    hit.cellZ = cz;
    hit.item = item;
    hit.vehicle = vehicle;
    hit.character = character;
    hit.level = level;
}

// The vehicles, then the walkers, that the segment meets before hit.t; the simulation is handed
// `cull` for the vehicles and `walkerCull` for the walkers.
void pickSimObjects(GridObj* grid, const PickFrame& frame, const PickBox& box, Vec3 from, Vec3 to, float invLen,
                    const SimPickCull* cull, const SimPickCull* walkerCull, Hit& hit, bool roughFirst = true) {
    const Vec3 d = sub(to, from);
    const float dd = dot(d, d);
    const float invDD = dd > 0 ? 1.0f / dd : 0.0f;
    const float magnitude = std::max({std::fabs(from.x), std::fabs(from.y), std::fabs(from.z), std::fabs(to.x), std::fabs(to.y),
                                      std::fabs(to.z)});
    // Each test is handed over through a closure of one reference, which the std::function keeps
    // without allocating.
    const auto vehicleTest = [&](const SimVehicleView& v) {
        // The rectangle lies within its length, the box centre's offset and the 1.3 x 0.8 of its
        // cross section of the pose position, and a hit, pulled back by 2, may lie up to 2 past
        // the segment's end: a segment that passes farther off (with room for any rounding)
        // cannot meet it. Not finite: the exact test decides.
        if (roughFirst) {
            const Vec3 e = sub(v.pos, from);
            const float k = std::clamp(dot(e, d) * invDD, 0.0f, 1.0f);
            const float gap = distSq(v.pos, add(from, scaled(d, k)));
            // First against a room at least as wide worked out without square roots (a length
            // is at most the sum of its parts' sizes; the last factor covers the rounding), as
            // most vehicles the cull lets through lie far off.
            const Vec3 off = sub(v.centre, v.pos);
            const float reachAbove = std::fabs(off.x) + std::fabs(off.y) + std::fabs(off.z) + std::max(v.halfSize.z, 0.5f) + 1.6f + 2.0f;
            const float roomAbove =
                (reachAbove + 0.01f + 1e-4f * (magnitude + reachAbove + std::fabs(v.pos.x) + std::fabs(v.pos.y) + std::fabs(v.pos.z))) *
                1.001f;
            if (gap > roomAbove * roomAbove) return;
            const float reach = len(off) + std::max(v.halfSize.z, 0.5f) + 1.6f + 2.0f;
            const float room = reach + 0.01f + 1e-4f * (magnitude + reach + len(v.pos));
            if (gap > room * room) return;
        }
        // The segment's cell box only now: the rough test passes over most of what the cull
        // lets through, and costs less than finding the cell.
        const int cx = frame.cellOfX(v.pos.x), cz = frame.cellOfZ(v.pos.z);
        if (!box.holds(cx, cz, 3)) return;
        const Vec3 forward = pickNormalised(v.dir);
        const Vec3 side = pickNormalised(cross(Vec3{0, 1, 0}, forward));
        const Vec3 vertical = cross(forward, side);
        const float halfLength = std::max(v.halfSize.z, 0.5f);
        const Vec3 corner = add(add(add(v.pos, scaled(forward, dot(sub(v.centre, v.pos), forward) - halfLength)),
                                    scaled(side, -1.3f)),
                                scaled(vertical, 0.8f));
        const float t = segmentMeetsParallelogram(from, d, corner, scaled(forward, 2 * halfLength), scaled(side, 2.6f));
        const float pulled = t - 2 * invLen;
        if (!(pulled >= 0 && pulled < hit.t)) return;
        recordPickHit(hit, pulled, cx, cz, -1, v.object, hit.character, pickHeightUnits(v.pos.y, frame.cs));
    };
    forEachSimVehicle(grid, [&vehicleTest](const SimVehicleView& v) { vehicleTest(v); }, cull);
    const auto walkerTest = [&](const SimCharacterView& w) {
        const int cx = frame.cellOfX(w.pos.x), cz = frame.cellOfZ(w.pos.z);
        if (!box.holds(cx, cz, 3)) return;
        const Vec3 c{w.pos.x, w.pos.y + 1.0f, w.pos.z};
        const Vec3 e = sub(from, c);
        float lineDistance = 0;
        if (dd > 0) {
            const Vec3 n = cross(d, e);
            const float sq = dot(n, n) / dd;
            if (!(sq < 1.0f)) return;
            lineDistance = std::sqrt(sq);
        }
        const float t = (len(e) - 2 + lineDistance) * invLen;
        if (!(t >= 0 && t < hit.t)) return;
        script::Object* character = w.object ? w.object : simCharacterController(grid, w.walker);
        if (!character) return;
        recordPickHit(hit, t, cx, cz, -1, nullptr, character, pickHeightUnits(w.pos.y, frame.cs));
    };
    forEachSimCharacter(grid, [&walkerTest](const SimCharacterView& w) { walkerTest(w); }, walkerCull);
}

bool pickCullSwitchIs(const char* wanted) {
    static const char* const value = envVar("VESK_DEBUG_NO_PICK_CULL");
    if (!wanted) return value == nullptr;
    return value && std::strcmp(value, wanted) == 0;
}

bool itemTypeShown(const PickTemplateInfo& t, bool showMarkers) {
    if (t.type == 21 || t.type == 22) return showMarkers;
    if (t.type == 0) return t.hasDisplayName || showMarkers;
    if (t.type < 19) return true;
    return t.hasDisplayName || showMarkers;
}

// Where an item's pick plate lies: a flat rectangle from `corner` spanning e1 along x and e2
// along z, on the cells px .. px + pw - 1, pz .. pz + pl - 1.
struct ItemPlate {
    ItemFootprint fp;
    int px, pz, pw, pl;
    Vec3 corner, e1, e2;
};

ItemPlate itemPlate(const GridData& map, const GridData::Item& item, const PickTemplateInfo& t, float cs) {
    ItemPlate p;
    p.fp = itemFootprint(t.width, t.length, static_cast<std::uint32_t>(t.diagonals), item.rotation);
    p.px = item.x, p.pz = item.z, p.pw = p.fp.sizeX, p.pl = p.fp.sizeZ;
    if (t.type == 21 && t.heightX256 >= 1024 && p.fp.sizeX >= 2) {
        p.px = item.x + p.fp.sizeX / 2 - 1;
        p.pz = item.z + p.fp.sizeZ / 2 - 1;
        p.pw = p.pl = 2;
    }
    const int k = t.heightX256 >= 1024 ? 64 : t.heightX256 >> 4;
    const float plateY = (item.link ? 1.0f : 0.0f) + static_cast<float>(item.height + k) * cs / 256.0f;
    p.corner = Vec3{static_cast<float>(p.px - map.width / 2) * cs - 0.05f, plateY,
                    static_cast<float>(p.pz - map.height / 2) * cs - 0.05f};
    p.e1 = Vec3{p.pw * cs + 0.1f, 0, 0};
    p.e2 = Vec3{0, 0, p.pl * cs + 0.1f};
    return p;
}

// The order the block-by-block pass meets items in: by block, then by index. Of items met at
// the same distance the first in this order is kept.
std::uint64_t itemPassKey(std::size_t block, std::uint32_t index) { return std::uint64_t(block) << 32 | index; }

struct ItemPass {
    const PickCache& cache;
    const PickFrame& frame;
    const PickBox& box;
    Vec3 from, d;
    int level;
    std::uint32_t viewMode;
    bool showMarkers;
    Hit& hit;
    // The key of the item hit so far in this pass; none until one is.
    bool found = false;
    std::uint64_t foundKey = 0;

    // Whether an item met at tHit would replace the hit so far (all else granted).
    bool mayRecord(float tHit, std::uint64_t key) const {
        return tHit >= 0 && (tHit < hit.t || (found && tHit == hit.t && key < foundKey));
    }
    // Tests one item of the cache's blocks; an item at the distance of the one so far replaces it
    // when it comes first in the block-by-block order.
    void test(std::uint32_t index, std::uint64_t key) {
        const GridData& map = frame.map;
        const GridData::Item& item = map.items[index];
        if (item.templateIndex >= cache.templates.size()) return;
        const PickTemplateInfo& t = cache.templates[item.templateIndex];
        if (!t.object) return;
        const std::uint32_t f = static_cast<std::uint32_t>(t.flags) | item.flags;
        if (f & 0x580000u) return;
        if (level != kNoPickLevel && !(f & 0x8000u)) return;
        if (!itemShownInView(map.items, cache.templates, index, viewMode)) return;
        if (!itemTypeShown(t, showMarkers)) return;
        const ItemPlate p = itemPlate(map, item, t, frame.cs);
        if (item.x + p.fp.sizeX <= box.minX || item.x > box.maxX || item.z + p.fp.sizeZ <= box.minZ || item.z > box.maxZ) return;
        const float tHit = segmentMeetsParallelogram(from, d, p.corner, p.e1, p.e2);
        if (!mayRecord(tHit, key)) return;
        const Vec3 at = add(from, scaled(d, tHit));
        const int hx = std::clamp(frame.cellOfX(at.x), p.px, p.px + p.pw - 1);
        const int hz = std::clamp(frame.cellOfZ(at.z), p.pz, p.pz + p.pl - 1);
        if (!itemCellCover(p.fp, f, hx - item.x, hz - item.z)) return;
        // Linked parts that stand for their parent report it; the chain is bounded so that a
        // cycle of links cannot hold the pick.
        std::uint32_t reported = index;
        for (int step = 0; step < 16; ++step) {
            const GridData::Item& r = map.items[reported];
            std::uint32_t rf = r.flags;
            if (r.templateIndex < cache.templates.size()) rf |= static_cast<std::uint32_t>(cache.templates[r.templateIndex].flags);
            if ((rf & 0x6000000u) != 0x6000000u || r.link == 0 || r.link > map.items.size()) break;
            reported = r.link - 1;
        }
        recordPickHit(hit, tHit, hx, hz, static_cast<int>(reported), nullptr, nullptr, item.height - map.baseHeight + 512);
        found = true;
        foundKey = key;
    }
};

// The blocks whose items a pick tests: those of the segment's cell box widened by one block.
struct BlockRange {
    int bx0, bx1, bz0, bz1;
};

BlockRange pickBlockRange(const PickCache& cache, const PickBox& box) {
    return {std::max(box.minX / cache.blockSize - 1, 0), std::min(box.maxX / cache.blockSize + 1, cache.blocksX - 1),
            std::max(box.minZ / cache.blockSize - 1, 0), std::min(box.maxZ / cache.blockSize + 1, cache.blocksZ - 1)};
}

// Every item of the blocks in turn.
void pickItemsPlain(const PickCache& cache, ItemPass& pass) {
    const BlockRange r = pickBlockRange(cache, pass.box);
    for (int bz = r.bz0; bz <= r.bz1; ++bz)
        for (int bx = r.bx0; bx <= r.bx1; ++bx) {
            const std::size_t block = static_cast<std::size_t>(bz) * cache.blocksX + bx;
            for (std::uint32_t index : cache.buckets[block]) pass.test(index, itemPassKey(block, index));
        }
}

// A plate's box is widened by this much (and a little more far from the origin), so that the
// box test never passes over a plate that the exact test would meet, whatever the rounding.
float plateSlack(float magnitude) { return 0.01f + 1e-4f * magnitude; }

void makePlateTree(const GridData& map, PickCache& cache, std::size_t block) {
    PickCache::PlateTree& tree = cache.plateTrees[block];
    for (std::uint32_t index : tree.items)
        if (index < cache.plateTreeOf.size() && cache.plateTreeOf[index] == block) cache.plateTreeOf[index] = PickCache::kNoPlateTree;
    tree.nodes.clear();
    tree.items.clear();
    tree.plates.clear();
    cache.plateTreeStale[block] = 0;
    cache.plateRoots[block].empty = true;
    struct Box {
        float lo[3], hi[3];
        std::uint32_t index;
        PickCache::LeafPlate plate;
        float centre(int axis) const { return lo[axis] + hi[axis]; }
    };
    std::vector<Box> boxes;
    const float cs = map.cellSize;
    for (std::uint32_t index : cache.buckets[block]) {
        const GridData::Item& item = map.items[index];
        if (item.templateIndex >= cache.templates.size() || !cache.templates[item.templateIndex].object) continue;
        const ItemPlate p = itemPlate(map, item, cache.templates[item.templateIndex], cs);
        const Vec3 far = add(add(p.corner, p.e1), p.e2);
        Box b;
        b.index = index;
        b.plate = {{p.corner.x, p.corner.y, p.corner.z}, p.e1.x, p.e2.z};
        const float lo[3] = {std::min(p.corner.x, far.x), std::min(p.corner.y, far.y), std::min(p.corner.z, far.z)};
        const float hi[3] = {std::max(p.corner.x, far.x), std::max(p.corner.y, far.y), std::max(p.corner.z, far.z)};
        for (int a = 0; a < 3; ++a) {
            const float slack = plateSlack(std::max(std::fabs(lo[a]), std::fabs(hi[a])));
            b.lo[a] = lo[a] - slack;
            b.hi[a] = hi[a] + slack;
        }
        if (!std::isfinite(b.lo[0] + b.lo[1] + b.lo[2] + b.hi[0] + b.hi[1] + b.hi[2])) {
            // A plate the box test cannot bound is met by every segment.
            for (int a = 0; a < 3; ++a) b.lo[a] = -std::numeric_limits<float>::infinity(), b.hi[a] = std::numeric_limits<float>::infinity();
        }
        boxes.push_back(b);
    }
    if (boxes.empty()) return;
    if (cache.plateTreeOf.size() < map.items.size()) cache.plateTreeOf.resize(map.items.size(), PickCache::kNoPlateTree);
    // Top down, halving at the median centre along the box's longest side, four plates a leaf.
    constexpr std::size_t kLeaf = 4;
    struct Span {
        std::uint32_t node, begin, end;
    };
    std::vector<Span> todo{{0, 0, static_cast<std::uint32_t>(boxes.size())}};
    tree.nodes.emplace_back();
    while (!todo.empty()) {
        const Span span = todo.back();
        todo.pop_back();
        PickCache::PlateNode node;
        for (int a = 0; a < 3; ++a) node.lo[a] = std::numeric_limits<float>::infinity(), node.hi[a] = -node.lo[a];
        for (std::uint32_t i = span.begin; i < span.end; ++i)
            for (int a = 0; a < 3; ++a) {
                node.lo[a] = std::min(node.lo[a], boxes[i].lo[a]);
                node.hi[a] = std::max(node.hi[a], boxes[i].hi[a]);
            }
        if (span.end - span.begin <= kLeaf) {
            node.first = static_cast<std::uint32_t>(tree.items.size());
            node.count = span.end - span.begin;
            for (std::uint32_t i = span.begin; i < span.end; ++i) {
                tree.items.push_back(boxes[i].index);
                tree.plates.push_back(boxes[i].plate);
                cache.plateTreeOf[boxes[i].index] = static_cast<std::uint32_t>(block);
            }
        } else {
            int axis = 0;
            for (int a = 1; a < 3; ++a)
                if (node.hi[a] - node.lo[a] > node.hi[axis] - node.lo[axis]) axis = a;
            const std::uint32_t mid = span.begin + (span.end - span.begin) / 2;
            std::nth_element(boxes.begin() + span.begin, boxes.begin() + mid, boxes.begin() + span.end,
                             [axis](const Box& a, const Box& b) {
                                 return a.centre(axis) < b.centre(axis) || (a.centre(axis) == b.centre(axis) && a.index < b.index);
                             });
            node.first = static_cast<std::uint32_t>(tree.nodes.size());
            tree.nodes.emplace_back();
            tree.nodes.emplace_back();
            todo.push_back({node.first, span.begin, mid});
            todo.push_back({node.first + 1, mid, span.end});
        }
        tree.nodes[span.node] = node;
    }
    PickCache::PlateRoot& root = cache.plateRoots[block];
    std::copy(std::begin(tree.nodes[0].lo), std::end(tree.nodes[0].lo), root.lo);
    std::copy(std::begin(tree.nodes[0].hi), std::end(tree.nodes[0].hi), root.hi);
    root.empty = false;
}

// The segment from + t d (t from 0 to 1) against boxes: the fraction where it enters one.
struct SegmentSlabs {
    float from[3], inv[3];
    bool flat[3];
    SegmentSlabs(Vec3 f, Vec3 d) {
        const float o[3] = {f.x, f.y, f.z}, v[3] = {d.x, d.y, d.z};
        for (int a = 0; a < 3; ++a) {
            from[a] = o[a];
            flat[a] = !(std::fabs(v[a]) > 1e-30f);
            inv[a] = flat[a] ? 0.0f : 1.0f / v[a];
        }
    }
    // False when the segment misses the box before `limit`; else `enter` is where it goes in.
    bool enters(const float lo[3], const float hi[3], float limit, float& enter) const {
        float t0 = 0, t1 = limit;
        for (int a = 0; a < 3; ++a) {
            if (flat[a]) {
                if (!(from[a] >= lo[a] && from[a] <= hi[a])) return false;
                continue;
            }
            float n = (lo[a] - from[a]) * inv[a], x = (hi[a] - from[a]) * inv[a];
            if (n > x) std::swap(n, x);
            t0 = std::max(t0, n);
            t1 = std::min(t1, x);
            if (!(t0 <= t1)) return false;
        }
        enter = t0;
        return true;
    }
    // Narrows [t0, t1] to the part of the segment within lo .. hi along `axis`; false when the
    // segment runs beside that range (no part of it is within).
    bool clip(int axis, float lo, float hi, float& t0, float& t1) const {
        if (flat[axis]) return from[axis] >= lo && from[axis] <= hi;
        const float n = (lo - from[axis]) * inv[axis], x = (hi - from[axis]) * inv[axis];
        t0 = std::max(t0, std::min(n, x));
        t1 = std::min(t1, std::max(n, x));
        return true;
    }
};

// A box entered after hit.t by more than this cannot hold a plate met before it.
constexpr float kPlateTreeSlackT = 1e-4f;

// The blocks' plate trees, nearest block first; the same hit as pickItemsPlain.
void pickItemsByTree(PickCache& cache, ItemPass& pass) {
    const BlockRange r = pickBlockRange(cache, pass.box);
    if (cache.plateTrees.size() != cache.buckets.size()) {
        cache.plateTrees.assign(cache.buckets.size(), {});
        cache.plateRoots.assign(cache.buckets.size(), {});
        cache.plateTreeStale.assign(cache.buckets.size(), 1);
        cache.plateTreeOf.assign(pass.frame.map.items.size(), PickCache::kNoPlateTree);
    }
    const SegmentSlabs slabs(pass.from, pass.d);
    using Entry = PickCache::BlockEntry;
    std::vector<Entry>& blocks = cache.blockScratch;
    blocks.clear();
    const PickFrame& frame = pass.frame;
    const GridData& map = frame.map;
    const float cs = frame.cs, blockSide = cs * static_cast<float>(cache.blockSize);
    // A block's plates lie within its cells widened by the longest template side, and their
    // boxes a little more; a cell more is kept for the rounding here.
    const float widen0 = (static_cast<float>(cache.plateSideMost) + 1.0f) * cs;
    const float widen = widen0 + 0.1f + 2 * plateSlack(frame.halfW + frame.halfL + widen0);
    // Only the part of the segment not above every plate (with a unit more than the boxes'
    // widening kept for the rounding here) meets a root box.
    float yT0 = 0, yT1 = 1;
    {
        const float top = 1.0f + static_cast<float>(static_cast<double>(cache.itemHeightMost) + 64.0) * cs / 256.0f;
        const float yHi = top + 1.0f + 2 * plateSlack(std::max({std::fabs(top), std::fabs(pass.from.y), std::fabs(pass.from.y + pass.d.y)}));
        if (std::isfinite(yHi) && !slabs.clip(1, -std::numeric_limits<float>::infinity(), yHi, yT0, yT1)) yT0 = 2;
    }
    for (int bz = r.bz0; bz <= r.bz1; ++bz) {
        // Only the blocks of the row whose plates' x range the segment's part over the row's
        // widened z range comes near: the segment misses the others' root boxes.
        int bxLo = r.bx0, bxHi = r.bx1;
        const float zLo = static_cast<float>(bz * cache.blockSize - map.height / 2) * cs - widen;
        const float zHi = zLo + blockSide + 2 * widen;
        float t0 = yT0, t1 = yT1;
        if (!slabs.clip(2, zLo, zHi, t0, t1)) t0 = 2;
        if (t0 > t1) continue;
        const float xa = pass.from.x + t0 * pass.d.x, xb = pass.from.x + t1 * pass.d.x;
        const float half = static_cast<float>(map.width / 2);
        const float lo = ((std::min(xa, xb) - widen) / cs + half) / static_cast<float>(cache.blockSize);
        const float hi = ((std::max(xa, xb) + widen) / cs + half) / static_cast<float>(cache.blockSize);
        if (std::isfinite(lo) && std::isfinite(hi)) {
            bxLo = static_cast<int>(std::floor(std::clamp(lo, static_cast<float>(r.bx0), static_cast<float>(r.bx1) + 1)));
            bxHi = std::min(static_cast<int>(std::floor(std::clamp(hi, static_cast<float>(r.bx0), static_cast<float>(r.bx1)))), r.bx1);
        }
        for (int bx = bxLo; bx <= bxHi; ++bx) {
            const std::size_t block = static_cast<std::size_t>(bz) * cache.blocksX + bx;
            if (cache.plateTreeStale[block]) makePlateTree(pass.frame.map, cache, block);
            const PickCache::PlateRoot& root = cache.plateRoots[block];
            float enter = 0;
            if (!root.empty && slabs.enters(root.lo, root.hi, 1.0f, enter))
                blocks.push_back({enter, static_cast<std::uint32_t>(block)});
        }
    }
    std::sort(blocks.begin(), blocks.end(),
              [](const Entry& a, const Entry& b) { return a.enter < b.enter || (a.enter == b.enter && a.block < b.block); });
    // Each node on the stack was entered before the hit so far when it was pushed; it is tested
    // again when taken, as the hit may have come nearer.
    std::uint32_t stack[64];
    for (const Entry& b : blocks) {
        if (b.enter > pass.hit.t + kPlateTreeSlackT) break;
        const PickCache::PlateTree& tree = cache.plateTrees[b.block];
        int top = 0;
        stack[top++] = 0;
        while (top > 0) {
            const PickCache::PlateNode& node = tree.nodes[stack[--top]];
            const float limit = std::min(pass.hit.t + kPlateTreeSlackT, 1.0f);
            float enter = 0;
            if (!slabs.enters(node.lo, node.hi, limit, enter)) continue;
            if (node.count > 0) {
                // The plate first, from the leaf: only an item met before the hit so far is
                // read from the map.
                for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
                    const PickCache::LeafPlate& lp = tree.plates[i];
                    const std::uint64_t key = itemPassKey(b.block, tree.items[i]);
                    const float tHit = segmentMeetsParallelogram(pass.from, pass.d, Vec3{lp.corner[0], lp.corner[1], lp.corner[2]},
                                                                 Vec3{lp.alongX, 0, 0}, Vec3{0, 0, lp.alongZ});
                    if (pass.mayRecord(tHit, key)) pass.test(tree.items[i], key);
                }
                continue;
            }
            float enterA = 0, enterB = 0;
            const bool inA = slabs.enters(tree.nodes[node.first].lo, tree.nodes[node.first].hi, limit, enterA);
            const bool inB = slabs.enters(tree.nodes[node.first + 1].lo, tree.nodes[node.first + 1].hi, limit, enterB);
            // The nearer child goes on last, to be taken first.
            if (inA && inB) {
                const bool aFirst = enterA <= enterB;
                stack[top++] = node.first + (aFirst ? 1 : 0);
                stack[top++] = node.first + (aFirst ? 0 : 1);
            } else if (inA) {
                stack[top++] = node.first;
            } else if (inB) {
                stack[top++] = node.first + 1;
            }
        }
    }
}

void pickItems(PickCache& cache, const PickFrame& frame, const PickBox& box, Vec3 from, Vec3 to, int level,
               std::uint32_t viewMode, bool showMarkers, Hit& hit) {
    ItemPass pass{cache, frame, box, from, sub(to, from), level, viewMode, showMarkers, hit};
    if (gridDebugItemCaches()) {
        Hit plain = hit;
        ItemPass check{cache, frame, box, from, sub(to, from), level, viewMode, showMarkers, plain};
        pickItemsPlain(cache, check);
        pickItemsByTree(cache, pass);
        gridItemCacheChecked("pick tree", sameHit(plain, hit));
        return;
    }
    pickItemsByTree(cache, pass);
}

void pickCell(const PickFrame& frame, int cx, int cz, Vec3 from, Vec3 d, int level, Hit& hit) {
    const GridData& map = frame.map;
    if (cx < 0 || cz < 0 || cx >= map.width || cz >= map.height) return;
    const std::size_t at = static_cast<std::size_t>(cz) * map.width + cx;
    const float cs = frame.cs;
    float h0, hx, hz;
    if (level != kNoPickLevel) {
        h0 = hx = hz = static_cast<float>(level) * cs / 256.0f;
    } else {
        h0 = map.heights[at] * cs / 256.0f;
        hx = map.heights[cx + 1 < map.width ? at + 1 : at] * cs / 256.0f;
        hz = map.heights[cz + 1 < map.height ? at + map.width : at] * cs / 256.0f;
    }
    const Vec3 corner{static_cast<float>(cx - map.width / 2) * cs, h0, static_cast<float>(cz - map.height / 2) * cs};
    const float t = segmentMeetsParallelogram(from, d, corner, Vec3{cs, hx - h0, 0}, Vec3{0, hz - h0, cs});
    if (!(t >= 0 && t < hit.t)) return;
    // A covered cell is passed over; its flags are read only for a cell the segment meets.
    if (level == kNoPickLevel && (map.cellFlags[at] & 0x0F00u) == 0x0F00u &&
        !(at < map.curveCover.size() && map.curveCover[at] != 0))
        return;
    recordPickHit(hit, t, cx, cz, -1, nullptr, nullptr, level != kNoPickLevel ? level : ((map.heights[at] + 128) & ~255));
}

// The part of the segment (fractions t0 to t1) over the map widened by 4 cells on every side.
bool clipToMap(const PickFrame& frame, Vec3 from, Vec3 d, float& t0, float& t1) {
    const float margin = 4 * frame.cs;
    const float lo[2] = {-frame.halfW - margin, -frame.halfL - margin};
    const float hi[2] = {frame.halfW + margin, frame.halfL + margin};
    const float p[2] = {from.x, from.z}, v[2] = {d.x, d.z};
    return clipSegmentToRect(p, v, lo, hi, t0, t1);
}

// The cache's terrain tiles made for the map's heights as they are now: when the heights changed
// since (their stamp counts every write) or the map has another size, every tile is marked not
// made.
void prepareTerrainTiles(PickCache& cache, const GridData& map) {
    if (cache.terrainWidth == map.width && cache.terrainLength == map.height && cache.terrainStamp == map.heights.stamp())
        return;
    constexpr int kTile = PickCache::kTerrainTile;
    cache.terrainTilesX = (std::max(map.width, 0) + kTile - 1) / kTile;
    const int tilesZ = (std::max(map.height, 0) + kTile - 1) / kTile;
    cache.terrainTiles.assign(static_cast<std::size_t>(cache.terrainTilesX) * static_cast<std::size_t>(tilesZ), {});
    cache.terrainWidth = map.width;
    cache.terrainLength = map.height;
    cache.terrainStamp = map.heights.stamp();
    cache.terrainWhole = {};
    cache.terrainWalksSinceChange = 0;
}

// The whole map's lowest and highest terrain, made now when it is not made yet: a cell's surface
// lies within its corners' range widened by that range on each side (hx + hz - h0).
const PickCache::TerrainTile& terrainWholeOf(PickCache& cache, const GridData& map) {
    PickCache::TerrainTile& whole = cache.terrainWhole;
    if (whole.lo <= whole.hi) return whole;
    const std::size_t cells = map.cells();
    if (cells == 0) return whole;
    std::int32_t lo = map.heights[0], hi = lo;
    const std::int16_t* h = map.heights.data();
    for (std::size_t i = 1; i < cells; ++i) {
        lo = std::min<std::int32_t>(lo, h[i]);
        hi = std::max<std::int32_t>(hi, h[i]);
    }
    whole = {2 * lo - hi, 2 * hi - lo};
    return whole;
}

// One tile's lowest and highest terrain, made now when it is not made yet: over every cell of
// the tile the corners the cell test reads (a corner past the map's edge is the cell's own) and
// the fourth corner of its parallelogram.
const PickCache::TerrainTile& terrainTileOf(PickCache& cache, const GridData& map, int tx, int tz) {
    constexpr int kTile = PickCache::kTerrainTile;
    PickCache::TerrainTile& tile = cache.terrainTiles[static_cast<std::size_t>(tz) * cache.terrainTilesX + tx];
    if (tile.lo <= tile.hi) return tile;
    std::int32_t lo = std::numeric_limits<std::int32_t>::max(), hi = std::numeric_limits<std::int32_t>::min();
    const int w = map.width;
    for (int z = tz * kTile; z < std::min(tz * kTile + kTile, map.height); ++z)
        for (int x = tx * kTile; x < std::min(tx * kTile + kTile, w); ++x) {
            const std::size_t at = static_cast<std::size_t>(z) * w + x;
            const std::int32_t h0 = map.heights[at];
            const std::int32_t hx = map.heights[x + 1 < w ? at + 1 : at];
            const std::int32_t hz = map.heights[z + 1 < map.height ? at + w : at];
            const std::int32_t far = hx + hz - h0;
            lo = std::min({lo, h0, hx, hz, far});
            hi = std::max({hi, h0, hx, hz, far});
        }
    tile = {lo, hi};
    return tile;
}

// Whether the cell test may meet a cell, by its terrain tile: a segment that misses the tile's
// box (its cells' extent, from its lowest to its highest terrain) widened for rounding meets no
// cell of it, and one that misses the cell's part of that box meets not that cell. The answers
// are kept for the last tiles asked, one per parity of the tile's column and row, as the walk
// asks cell by cell and its cells near a tile corner lie in up to four tiles.
struct TerrainTileFilter {
    PickCache& cache;
    const PickFrame& frame;
    SegmentSlabs slabs;
    float segmentMagnitude;
    int width, length;  // the map's cells
    int keptX[4] = {-1, -1, -1, -1}, keptZ[4] = {-1, -1, -1, -1};
    bool keptMeets[4] = {};
    float keptLo[4] = {}, keptHi[4] = {};  // the tile's box's widened heights
    // A cell's sides are widened by this much for cellMayMeet: the walk's cells lie within the map
    // widened by 4 cells.
    float cellSlack;

    TerrainTileFilter(PickCache& c, const PickFrame& f, Vec3 from, Vec3 to)
        : cache(c), frame(f), slabs(from, sub(to, from)),
          segmentMagnitude(std::max({std::fabs(from.x), std::fabs(from.y), std::fabs(from.z), std::fabs(to.x), std::fabs(to.y),
                                     std::fabs(to.z)})),
          width(f.map.width), length(f.map.height),
          cellSlack(plateSlack(std::max({segmentMagnitude, f.halfW + 4 * f.cs, f.halfL + 4 * f.cs}))) {
        prepareTerrainTiles(cache, frame.map);
        if (cache.terrainWalksSinceChange < 2) ++cache.terrainWalksSinceChange;
        if (cache.terrainWalksSinceChange < 2) return;
        const PickCache::TerrainTile& whole = terrainWholeOf(cache, frame.map);
        if (!(whole.lo <= whole.hi)) return;
        // The part of the segment between the whole map's lowest and highest terrain, widened
        // as a tile's box.
        const float cs = frame.cs;
        const float yLo = static_cast<float>(whole.lo) * cs / 256.0f, yHi = static_cast<float>(whole.hi) * cs / 256.0f;
        const float ySlack = plateSlack(std::max({std::fabs(yLo), std::fabs(yHi), segmentMagnitude}));
        const float lo = yLo - ySlack, hi = yHi + ySlack;
        if (!std::isfinite(lo) || !std::isfinite(hi)) return;
        if (!slabs.clip(1, lo, hi, bandT0, bandT1)) bandT0 = 2, bandT1 = -1;
    }
    // The fractions of the segment outside which it is above or below all terrain (widened for
    // rounding): the whole segment until the whole map's range is made.
    float bandT0 = -std::numeric_limits<float>::infinity(), bandT1 = std::numeric_limits<float>::infinity();
    // Whether the cell test may meet the cell before `limit`: false when the segment misses the
    // box of the cell's extent (its sides widened for rounding) from its tile's lowest to its
    // highest terrain (widened as for the tile), or the tile's box, or comes over it only after
    // `limit`. The cell test meets a cell only where the segment is over it, at a height of its
    // surface.
    bool cellMayMeet(int cx, int cz, float limit) {
        // The cell test itself passes over cells off the map.
        if (cx < 0 || cz < 0 || cx >= width || cz >= length) return true;
        const int tx = cx / PickCache::kTerrainTile, tz = cz / PickCache::kTerrainTile;
        const int slot = (tx & 1) | (tz & 1) << 1;
        if (!(keptX[slot] == tx && keptZ[slot] == tz ? keptMeets[slot] : decide(tx, tz, slot))) return false;
        const float cs = frame.cs;
        const float x0 = static_cast<float>(cx - width / 2) * cs, z0 = static_cast<float>(cz - length / 2) * cs;
        const float lo[3] = {x0 - cellSlack, keptLo[slot], z0 - cellSlack};
        const float hi[3] = {x0 + cs + cellSlack, keptHi[slot], z0 + cs + cellSlack};
        float enter = 0;
        return slabs.enters(lo, hi, limit, enter);
    }
    // Whether no cell of tile (tx, tz) (tile of a cell: its column and row shifted right by
    // the tile's bits, also off the map) may be met: a tile wholly off the map, or one asked
    // already whose box the segment misses.
    bool tilePassedOver(int tx, int tz) const {
        constexpr int kTile = PickCache::kTerrainTile;
        if (tx < 0 || tz < 0 || tx * kTile >= width || tz * kTile >= length) return true;
        const int slot = (tx & 1) | (tz & 1) << 1;
        return keptX[slot] == tx && keptZ[slot] == tz && !keptMeets[slot];
    }
    bool decide(int tx, int tz, int slot) {
        constexpr int kTile = PickCache::kTerrainTile;
        const GridData& map = frame.map;
        const PickCache::TerrainTile& tile = terrainTileOf(cache, map, tx, tz);
        const float cs = frame.cs;
        const float yLo = static_cast<float>(tile.lo) * cs / 256.0f, yHi = static_cast<float>(tile.hi) * cs / 256.0f;
        // The sides are widened by cellSlack, at least what their own size and the segment's ask.
        const float ySlack = plateSlack(std::max({std::fabs(yLo), std::fabs(yHi), segmentMagnitude}));
        const float widened[2][3] = {
            {static_cast<float>(tx * kTile - map.width / 2) * cs - cellSlack, yLo - ySlack,
             static_cast<float>(tz * kTile - map.height / 2) * cs - cellSlack},
            {static_cast<float>(std::min(tx * kTile + kTile, map.width) - map.width / 2) * cs + cellSlack, yHi + ySlack,
             static_cast<float>(std::min(tz * kTile + kTile, map.height) - map.height / 2) * cs + cellSlack}};
        float enter = 0;
        keptX[slot] = tx;
        keptZ[slot] = tz;
        keptMeets[slot] = slabs.enters(widened[0], widened[1], 1.0f, enter);
        keptLo[slot] = widened[0][1];
        keptHi[slot] = widened[1][1];
        return keptMeets[slot];
    }
};

// Walks the cells under the segment in steps of at most one cell per axis, testing each cell it
// enters; only the part over the map is walked. With `stopPastHit` the walk ends where every cell
// still ahead lies beyond hit.t: a cell is met only where the segment passes over it, and the
// cells of a step lie within two cell diagonals of the step's point (four cell sides are kept).
// With `tiles` the cells whose part of their terrain tile's box the segment misses, or comes over
// only after the hit so far, are not tested (the same hit).
void pickCells(const PickFrame& frame, Vec3 from, Vec3 to, int level, Hit& hit, bool stopPastHit,
               TerrainTileFilter* tiles = nullptr) {
    const Vec3 d = sub(to, from);
    float t0 = 0, t1 = 1;
    if (!clipToMap(frame, from, d, t0, t1)) return;
    const Vec3 a = add(from, scaled(d, t0)), b = add(from, scaled(d, t1));
    const int ax = frame.cellOfX(a.x), az = frame.cellOfZ(a.z);
    const int m = std::max(std::abs(frame.cellOfX(b.x) - ax), std::abs(frame.cellOfZ(b.z) - az));
    const float cs = frame.cs;
    const float stepX = (b.x - a.x) / static_cast<float>(m + 1), stepZ = (b.z - a.z) / static_cast<float>(m + 1);
    int cx = ax, cz = az;
    float ox = a.x - static_cast<float>(cx - frame.map.width / 2) * cs;
    float oz = a.z - static_cast<float>(cz - frame.map.height / 2) * cs;
    const float across = std::sqrt(d.x * d.x + d.z * d.z);
    const bool mayStop = stopPastHit && across > 0 && std::isfinite(across);
    const float behind = mayStop ? 4 * cs / across : 0.0f;
    // The cells of a step come over the segment within twice `behind` of the step's fraction
    // (its point and the step's size, with room): a step whose cells all come before the part of
    // the segment within the terrain's heights tests none, and none after that part is walked.
    const bool banded = tiles && mayStop && std::isfinite(behind) && m > 0;
    const float stepT = banded ? (t1 - t0) / static_cast<float>(m + 1) : 0.0f;
    const auto test = [&](int x, int z) {
        if (tiles && !tiles->cellMayMeet(x, z, hit.t)) return;
        pickCell(frame, x, z, from, d, level, hit);
    };
    static_assert(PickCache::kTerrainTile == 8);
    for (int i = 0; i <= m; ++i) {
        // Nothing is past a hit at the segment's end.
        if (mayStop && hit.t < 1.0f && t0 + (t1 - t0) * static_cast<float>(i) / static_cast<float>(m + 1) - behind > hit.t)
            break;
        const int oldX = cx, oldZ = cz;
        ox += stepX;
        oz += stepZ;
        if (ox >= cs) ox -= cs, ++cx;
        else if (ox < 0) ox += cs, --cx;
        if (oz >= cs) oz -= cs, ++cz;
        else if (oz < 0) oz += cs, --cz;
        if (banded) {
            const float at = t0 + stepT * static_cast<float>(i);
            if (at + 2 * behind < tiles->bandT0) continue;
            if (at - 2 * behind > tiles->bandT1) break;
        }
        // A step within one tile that is passed over tests none of its cells.
        if (tiles && (cx >> 3) == (oldX >> 3) && (cz >> 3) == (oldZ >> 3) && tiles->tilePassedOver(cx >> 3, cz >> 3)) continue;
        // The step's cells in turn, from one place so that the test is made inline.
        const int stepCells[3][2] = {{cx, oldZ}, {oldX, cz}, {cx, cz}};
        for (int k = cx != oldX && cz != oldZ ? 0 : 2; k < 3; ++k) test(stepCells[k][0], stepCells[k][1]);
    }
}

// The cull for the vehicles once an item was met at itemT: the part of the segment where a
// vehicle could still come first (a vehicle's hit is pulled back by 2 toward the eye; one unit
// and a little more are kept for rounding), with its own cell range; the whole cull when that
// part is the whole segment.
SimPickCull cullUpTo(const SimPickCull& whole, const PickFrame& frame, Vec3 from, Vec3 d, float invLen, float itemT) {
    const float upTo = itemT + 3 * invLen + 1e-4f;
    if (!(upTo < 1.0f)) return whole;
    SimPickCull cut = whole;
    cut.rayEnd = add(from, scaled(d, upTo));
    const int fx = frame.cellOfX(from.x), fz = frame.cellOfZ(from.z);
    const int ex = frame.cellOfX(cut.rayEnd.x), ez = frame.cellOfZ(cut.rayEnd.z);
    cut.minColumn = std::min(fx, ex) - 3;
    cut.minRow = std::min(fz, ez) - 3;
    cut.maxColumn = std::max(fx, ex) + 3;
    cut.maxRow = std::max(fz, ez) + 3;
    return cut;
}

bool pickFinite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

} // namespace

bool cameraRay(script::VM& vm, script::Object* control, Vec3& from, Vec3& to, float px, float py) {
    if (!control) return false;
    const Value camera = vm.resolve(storedMember(vm, control, u"camera"));
    const Value viewportValue = vm.resolve(storedMember(vm, control, u"viewport"));
    if (!camera.is(Tag::Object) || !camera.objectPtr() || !viewportValue.is(Tag::Object)) return false;
    ControlObj* viewport = toolControlOf(viewportValue.objectPtr());
    const auto [left, top, width, height] = toolControlRect(viewport);
    if (!viewport || !(width > 0) || !(height > 0)) return false;
    Vec3 eye, target, up;
    cameraFrame(vm, camera.objectPtr(), eye, target, up);
    float nearPlane = 0, farPlane = 0;
    viewDepthRange(vm, viewportValue.objectPtr(), camera.objectPtr(), nearPlane, farPlane, nullptr);
    float stretch = settingNumber(vm, u"veskViewDistance", 2.0f);
    stretch = std::isnan(stretch) ? 2.0f : std::clamp(stretch, 0.5f, 4.0f);
    const float far = farPlane * stretch;
    const Value fovValue = vm.resolve(storedMember(vm, camera.objectPtr(), u"fov"));
    const float fov = fovValue.is(Tag::Int) || fovValue.is(Tag::Float) ? fovValue.toFloat() : 60.0f;
    const float tanHalf = std::tan(fov * std::numbers::pi_v<float> / 360.0f);
    const float ndcX = 2 * (px - left) / width - 1;
    const float ndcY = 1 - 2 * (py - top) / height;
    const Vec3 forward = pickNormalised(sub(target, eye));
    const Vec3 right = pickNormalised(cross(forward, up));
    const Vec3 upward = cross(right, forward);
    from = eye;
    to = add(eye, scaled(add(add(forward, scaled(right, ndcX * tanHalf * width / height)),
                             scaled(upward, ndcY * tanHalf)),
                         far));
    return true;
}

Hit intersectGrid(script::VM& vm, GridObj* grid, const Vec3& from, const Vec3& to, bool noItems, bool sims, int level) {
    Hit hit;
    if (!grid || !grid->data || grid->data->cells() == 0) return hit;
    // A camera a script put at infinity or NaN has no segment to follow.
    if (!pickFinite(from) || !pickFinite(to)) return hit;
    const std::shared_ptr<GridData> hold = grid->data;
    const GridData& map = *hold;
    if (map.heights.size() < map.cells() || map.cellFlags.size() < map.cells() || !(map.cellSize > 0)) return hit;
    PickCache& cache = pickCache(vm, grid);
    const float cs = map.cellSize;
    const PickFrame frame{map, cs, static_cast<float>(map.width) * cs / 2, static_cast<float>(map.height) * cs / 2};
    const int fx = frame.cellOfX(from.x), fz = frame.cellOfZ(from.z);
    const int tx = frame.cellOfX(to.x), tz = frame.cellOfZ(to.z);
    const PickBox box{std::min(fx, tx), std::min(fz, tz), std::max(fx, tx), std::max(fz, tz)};
    const Vec3 d = sub(to, from);
    const float length = len(d);
    const float invLen = length < 0.1f ? 10.0f : 1.0f / length;
    const bool showMarkers = vm.resolve(storedMember(vm, grid, u"showMarkers")).toBool();
    const std::uint32_t viewMode = grid->viewMode;

    // The cells walk: on the hit so far, which a cell replaces only when it is nearer.
    const auto walkCells = [&](Hit& onto) {
        // On a level every cell is on its plane: the terrain tiles say nothing of it.
        std::optional<TerrainTileFilter> tiles;
        if (level == kNoPickLevel) tiles.emplace(cache, frame, from, to);
        TerrainTileFilter* filter = tiles ? &*tiles : nullptr;
        if (gridDebugItemCaches()) {
            // The whole walk testing every cell against the walk that stops past the hit and
            // passes by tiles.
            Hit plain = onto;
            pickCells(frame, from, to, level, plain, false);
            pickCells(frame, from, to, level, onto, true, filter);
            gridItemCacheChecked("pick cells", sameHit(plain, onto));
        } else {
            pickCells(frame, from, to, level, onto, true, filter);
        }
    };
    // With view mode bit 1 the terrain is met by distance, whatever else was hit; else only
    // when nothing else was.
    const bool cellsByDistance = (viewMode & 0x2u) != 0;
    if (!sims) {
        if (!noItems && !cache.buckets.empty()) pickItems(cache, frame, box, from, to, level, viewMode, showMarkers, hit);
        if (hit.t >= 1.0f || cellsByDistance) walkCells(hit);
        return hit;
    }
    SimPickCull cull;
    cull.rayStart = from;
    cull.rayEnd = to;
    cull.columnOffset = frame.halfW;
    cull.rowOffset = frame.halfL;
    cull.cellSize = cs;
    cull.minColumn = box.minX - 3;
    cull.minRow = box.minZ - 3;
    cull.maxColumn = box.maxX + 3;
    cull.maxRow = box.maxZ + 3;
    // The items first, and when the terrain is met by distance the cells after them: the
    // vehicles are then looked for only along the segment up to what was met. A vehicle met at
    // that distance or nearer still wins, as it did when the vehicles came first (a cell wins
    // only when it is nearer than everything else), and the items' and cells' own orders of ties
    // are theirs alone.
    Hit itemHit;
    if (!noItems && !cache.buckets.empty()) pickItems(cache, frame, box, from, to, level, viewMode, showMarkers, itemHit);
    Hit nearHit = itemHit;
    if (cellsByDistance) walkCells(nearHit);
    const SimPickCull vehicleCull = cullUpTo(cull, frame, from, d, invLen, nearHit.t);
    const auto mergedWith = [](const Hit& sim, const Hit& near) { return sim.t < 1.0f && sim.t <= near.t ? sim : near; };
    const auto merged = [&](const Hit& sim) { return mergedWith(sim, nearHit); };
    Hit simHit;
    if (pickCullSwitchIs(nullptr) && gridDebugItemCaches()) {
        // The vehicles' rough test against the exact test alone.
        Hit exact;
        pickSimObjects(grid, frame, box, from, to, invLen, &vehicleCull, &cull, exact, false);
        pickSimObjects(grid, frame, box, from, to, invLen, &vehicleCull, &cull, simHit);
        gridItemCacheChecked("pick vehicles", sameHit(exact, simHit));
        // Against the vehicles first on the whole segment, then the items, then the cells.
        Hit inOrder;
        pickSimObjects(grid, frame, box, from, to, invLen, &cull, &cull, inOrder);
        if (!noItems && !cache.buckets.empty()) {
            ItemPass pass{cache, frame, box, from, d, level, viewMode, showMarkers, inOrder};
            pickItemsByTree(cache, pass);
        }
        if (inOrder.t >= 1.0f || cellsByDistance) pickCells(frame, from, to, level, inOrder, false);
        Hit fast = merged(simHit);
        if (fast.t >= 1.0f && !cellsByDistance) pickCells(frame, from, to, level, fast, false);
        gridItemCacheChecked("pick order", sameHit(inOrder, fast));
    } else if (pickCullSwitchIs(nullptr)) {
        pickSimObjects(grid, frame, box, from, to, invLen, &vehicleCull, &cull, simHit);
    } else if (pickCullSwitchIs("check")) {
        // The vehicles up to the item met, culled and not, each with the items: a vehicle past
        // the cells met is hidden whether culled or not.
        const SimPickCull itemCull = cullUpTo(cull, frame, from, d, invLen, itemHit.t);
        Hit unculled;
        pickSimObjects(grid, frame, box, from, to, invLen, &itemCull, &cull, simHit);
        pickSimObjects(grid, frame, box, from, to, invLen, nullptr, nullptr, unculled);
        const Hit a = mergedWith(simHit, itemHit), b = mergedWith(unculled, itemHit);
        if (a.t != b.t || a.vehicle != b.vehicle || a.character != b.character || a.cellX != b.cellX || a.cellZ != b.cellZ)
            logWrite(LogLevel::Error,
                     formatString("pick cull: t %.5f vehicle %p character %p, without the cull t %.5f vehicle %p character %p",
                                  double(a.t), static_cast<void*>(a.vehicle), static_cast<void*>(a.character),
                                  double(b.t), static_cast<void*>(b.vehicle), static_cast<void*>(b.character)));
    } else {
        pickSimObjects(grid, frame, box, from, to, invLen, nullptr, nullptr, simHit);
    }
    hit = merged(simHit);
    if (hit.t >= 1.0f && !cellsByDistance) walkCells(hit);
    return hit;
}

ToolPick toolPickLevel(script::VM& vm, ControlObj* mapView, float x, float y, int level, bool noItems) {
    ToolPick pick;
    script::Object* view = toolObjectOf(mapView);
    GridObj* grid = toolGrid(vm, view);
    if (!grid) return pick;
    Vec3 from, to;
    const std::array<float, 4> rect = toolControlRect(mapView);
    if (!cameraRay(vm, view, from, to, rect[0] + x, rect[1] + y)) return pick;
    const Hit hit = intersectGrid(vm, grid, from, to, noItems, false, level);
    if (!(hit.t < 1.0f)) return pick;
    pick.hit = true;
    pick.cellX = hit.cellX;
    pick.cellZ = hit.cellZ;
    pick.item = hit.item;
    pick.point = add(from, scaled(sub(to, from), hit.t));
    pick.level = hit.level;
    return pick;
}

ToolPick toolPick(script::VM& vm, ControlObj* mapView, float x, float y, bool noItems) {
    return toolPickLevel(vm, mapView, x, y, kNoPickLevel, noItems);
}

} // namespace vesk::engine
