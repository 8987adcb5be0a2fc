// The natives the object scripts use around placement: an item's connection mask, the ground
// level under a rectangle, the names of the things near a point and the turn the place tool shows.
#include "core/text.h"
#include "engine/curves/ends.h"
#include "engine/curves/sampling.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_edits.h"
#include "engine/map/item_shapes.h"
#include "engine/objects/model_obj.h"
#include "engine/tools/item_controllers.h"
#include "engine/tools/item_records.h"
#include "engine/tools/object_tools.h"
#include "engine/tools/modes.h"
#include "script/binding.h"
#include "script/heap.h"
#include "script/object.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace vesk::engine {

using script::Object;
using script::Tag;
using script::Value;

namespace {

Value objectNativeConnections(script::VM& vm, Object* self, int, const Value*) {
    ControlledItem c;
    // No controlled item and an invalid item both give 0, which a script cannot tell from an item
    // without connections.
    if (!controlledItem(vm, self, c)) return Value::integer(0);
    const GridItemInfo info = gridItemInfo(vm, c.grid, c.item);
    return Value::integer(info.valid ? static_cast<std::int32_t>(info.connections) : 0);
}

// The rectangle's corner range is worked out in 64 bits: x + width of two script ints may not fit
// in 32.
Value objectNativeAverageY(script::VM& vm, Object* self, int argc, const Value* args) {
    GridObj* grid = asGrid(self);
    // Without a grid, map data or all four arguments (x, z, width, depth) the level is 0.
    if (!grid || !grid->data || argc < 4) return Value::number(0.0f);
    const GridData& map = *grid->data;
    std::int64_t arg[4];
    for (int i = 0; i < 4; ++i) arg[i] = vm.toInt(vm.resolve(args[i]));
    // Both ends are inclusive: x = 2 with width 4 reads columns 2 to 6, five in all. A rectangle
    // over the edge is cut to the map: x = -3 with width 5 reads 0 to 2. A negative width can
    // leave the start beyond the end, which is caught below.
    const std::int64_t x0 = std::max<std::int64_t>(arg[0], 0), x1 = std::min<std::int64_t>(map.width - 1, arg[0] + arg[2]);
    const std::int64_t z0 = std::max<std::int64_t>(arg[1], 0), z1 = std::min<std::int64_t>(map.height - 1, arg[1] + arg[3]);
    // The height table must hold width x height entries before it is indexed below, where cell (x,
    // z) lies at z * width + x.
    if (x0 > x1 || z0 > z1 || map.heights.size() < static_cast<std::size_t>(map.width) * static_cast<std::size_t>(map.height))
        return Value::number(0.0f);
    int lowest = 0, highest = 0;
    bool any = false;
    for (std::int64_t z = z0; z <= z1; ++z)
        for (std::int64_t x = x0; x <= x1; ++x) {
            const int h = map.heights[static_cast<std::size_t>(z * map.width + x)];
            // The first cell sets both extremes, so the starting zeros never take part, even where
            // all heights are above or below 0.
            lowest = any ? std::min(lowest, h) : h;
            highest = any ? std::max(highest, h) : h;
            any = true;
        }
    // This is the midpoint of the lowest and highest cell, not the mean over all cells. Heights
    // are in 1/256 steps, so 512 halves and scales at once: 256 and 768 give 1024 / 512 = 2.0.
    return Value::number(static_cast<float>(lowest + highest) / 512.0f);
}

// A template counts as large enough to lend a place its name by its home, work or visit places.
bool namesItsPlace(const ObjectObj& t) {
    // The sums run in 64 bits, so large script-set place counts do not overflow. The limits are 10
    // home places, 20 work places over all entries, or 20 visit places over entries 3 to 5.
    const std::int64_t work = std::accumulate(t.workPlaces.begin(), t.workPlaces.end(), std::int64_t{0});
    const std::int64_t visits = std::int64_t{t.visitPlaces[3]} + t.visitPlaces[4] + t.visitPlaces[5];
    return t.homePlaces[4] > 9 || work > 19 || visits >= 20;
}

// Names near a point with their scores, each name keeping its lowest.
struct NearNames {
    std::map<std::string, float> best;
    void offer(const std::string& name, float score) {
        if (name.empty()) return;
        // The emplace leaves an existing entry alone, so a repeated name is lowered here only when
        // the new score is better.
        auto [at, added] = best.emplace(name, score);
        if (!added && score < at->second) at->second = score;
    }
};

// The cell index a world coordinate falls in, rounded halves to even; far off the map it is held
// just outside it, so the conversion to int stays defined.
int nearCellOf(double world, int cells, float cellSize) {
    // The world origin lies in the middle of the map, hence the half-map shift: with 100 cells of
    // size 8, world 0 is cell 50 and world -400 is cell 0. The caller has already turned away NaN,
    // which clamp would let through.
    const double cell = (world + static_cast<double>(cells) * cellSize / 2.0) / cellSize;
    return static_cast<int>(std::nearbyint(std::clamp(cell, -1.0, static_cast<double>(cells))));
}

// Offers the names of items around the point, with lower scores ranking better. An item can offer
// two names: its own from the map and its template's display name.
void scoreNearItems(script::VM& vm, GridObj* grid, float px, float py, float pz, bool preferStops, NearNames& names) {
    const GridData& map = *grid->data;
    const float cs = map.cellSize;
    // The search square reaches 150 world units to either side of the point; the finer test by
    // each item's own reach follows below.
    const int x0 = nearCellOf(double(px) - 150.0, map.width, cs), x1 = nearCellOf(double(px) + 150.0, map.width, cs);
    const int z0 = nearCellOf(double(pz) - 150.0, map.height, cs), z1 = nearCellOf(double(pz) + 150.0, map.height, cs);
    std::vector<std::uint32_t> near = gridItemsNear(vm, grid, x0, z0, x1, z1);
    // Sorting brings repeated indices together so that unique can drop them and each item is
    // scored once.
    std::sort(near.begin(), near.end());
    near.erase(std::unique(near.begin(), near.end()), near.end());
    for (std::uint32_t i : near) {
        const ItemShape shape = gridItemShape(vm, grid, i);
        if (shape.flags & (kItemTransportStop | kItemTemp)) continue;
        const GridData::Item& item = map.items[i];
        // The name list may be shorter than the item list; an item beyond its end has no name of
        // its own.
        const std::string own = i < map.itemNames.size() ? map.itemNames[i] : std::string();
        std::string display;
        if (item.templateIndex < map.templateNames.size()) {
            const auto t = grid->templateObjects.find(map.templateNames[item.templateIndex]);
            auto* templ = t == grid->templateObjects.end() ? nullptr : dynamic_cast<ObjectObj*>(t->second.get());
            // A template that is not an ObjectObj casts to null and offers no display name, like
            // one with too few places.
            if (templ && namesItsPlace(*templ)) {
                const Value v = vm.resolve(storedMember(vm, templ, u"displayName"));
                if (v.is(Tag::String)) display = utf16ToUtf8(v.str());
            }
        }
        if (own.empty() && display.empty()) continue;
        // Larger items are heard from further away. With cells of size 8, a marker of sizeX 30
        // reaches about 400 units; an item of 4 x 6 cells is raised to the minimum sum of 20 and
        // reaches 80.
        const float reach = shape.type == kTypeMarker ? static_cast<float>(shape.sizeX) * cs * 1.66667f
                                                      : static_cast<float>(std::max(shape.sizeX + shape.sizeZ, 20)) * cs * 0.5f;
        // The item's centre in world units: x = 10, sizeX = 4, map width 100 and cell size 8 give
        // (4 + 20 - 100) * 8 / 2 = -304. Height is stored in 1/256 of a cell.
        const float cx = static_cast<float>(shape.sizeX + 2 * item.x - map.width) * cs / 2;
        const float cy = static_cast<float>(item.height) * cs / 256;
        const float cz = static_cast<float>(shape.sizeZ + 2 * item.z - map.height) * cs / 2;
        const float dx = cx - px, dy = cy - py, dz = cz - pz;
        // The score is the squared distance measured in reaches, so a score below 4 means closer
        // than two reaches.
        float score = (dx * dx + dy * dy + dz * dz) / (reach * reach);
        // Written as a negation so that NaN, from a zero reach at zero distance, is dropped too.
        if (!(score < 4)) continue;
        // With preferStops set the other types are put back by 4, without it the markers are. As
        // raw scores lie in 0 to 4, that moves the less wanted group behind, apart from a small
        // overlap through the bonus of 1 below.
        if ((shape.type != kTypeMarker) == preferStops) score += 4;
        // An item's own name ranks one point ahead of its template's display name.
        names.offer(own, score - 1);
        names.offer(display, score);
    }
}

void scoreNearCurves(const GridData& map, float px, float py, float pz, bool preferStops, NearNames& names) {
    for (const GridData::CurveRoad& curve : map.curves) {
        if (curve.name.empty()) continue;
        const std::vector<CurveSample> shape = curveShape(curve, curveFreeEnds(map, curve));
        float distance = 0, arc = 0;
        // The nearest point is sought on the ground plane only; height enters afterwards through
        // the distance to that point.
        curveNearest(shape, px, pz, distance, arc);
        if (shape.size() < 2) continue;
        const render::Vec3 at = curveAt(shape, arc).position;
        const float dx = at.x - px, dy = at.y - py, dz = at.z - pz;
        // The reach of a curve is fixed at 15 units (15 * 15 = 225), so names count up to 30 units
        // away.
        const float t = (dx * dx + dy * dy + dz * dz) / 225.0f;
        if (!(t < 4)) continue;
        // Curve names get the same bonus of 1 as own item names, and are put back by 4 when stops
        // are preferred.
        names.offer(curve.name, t - 1 + (preferStops ? 4.0f : 0.0f));
    }
}

// A position far off the map, or not finite, names nothing.
Value objectNativeFindNames(script::VM& vm, Object* self, int argc, const Value* args) {
    Value out = Value::newArray();
    GridObj* grid = asGrid(self);
    if (!grid || !grid->data || argc < 2) return out;
    const Value at = vm.resolve(args[0]);
    if (!at.is(Tag::Vector)) return out;
    const float px = at.component(0), py = at.component(1), pz = at.component(2);
    if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(pz)) return out;
    const bool preferStops = vm.resolve(args[1]).toBool();
    // Items and curves share one table, so a name borne by both appears once, with its better
    // score.
    NearNames names;
    scoreNearItems(vm, grid, px, py, pz, preferStops, names);
    scoreNearCurves(*grid->data, px, py, pz, preferStops, names);
    std::vector<std::pair<float, std::string>> ranked;
    for (const auto& [name, score] : names.best) ranked.emplace_back(score, name);
    // The table is walked in name order and the sort is stable, so equal scores come out ordered
    // by name.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [score, name] : ranked) out.arrayObj()->elements.push_back(Value::string(utf8ToUtf16(name)));
    return out;
}

// Returns four values: turn in degrees, wheel angle in degrees, whether a single object is
// previewed, and whether it is aligned. Without a view object all four are zero.
Value objectNativePlaceToolTurn(script::VM& vm, Object*, int argc, const Value* args) {
    const Value view = argc > 0 ? vm.resolve(args[0]) : Value();
    auto result = [](float turn, float wheel, bool single, bool aligned) {
        Value out = Value::newArray();
        out.arrayObj()->elements = {Value::number(turn), Value::number(wheel), Value::integer(single ? 1 : 0),
                                    Value::integer(aligned ? 1 : 0)};
        return out;
    };
    if (!view.is(Tag::Object) || !view.objectPtr()) return result(0, 0, false, false);
    Object* control = view.objectPtr();
    const ToolState& state = *toolState(control);
    const bool single = !state.previewItems.empty() && state.singleObject;
    const bool aligned = single && state.placeCache.aligned;
    // An aligned preview takes its turn from the placement cache, and toolMode and the wheel are
    // left out; the second value is then a fixed 1, not an angle.
    if (aligned) return result(state.placeCache.turnDegrees, 1.0f, true, true);
    const Value second = vm.resolve(storedMember(vm, control, u"toolObject2"));
    // toolMode counts in steps of 45 degrees when "toolObject2" holds an object, and in quarter
    // turns otherwise.
    const double step = second.is(Tag::Object) && second.objectPtr() ? 45.0 : 90.0;
    const double wheel = static_cast<double>(state.wheelAngle) * 180.0 / std::numbers::pi;
    const double mode = vm.toInt(vm.resolve(storedMember(vm, control, u"toolMode")));
    // The added 720 keeps small negative sums out of fmod, which would return them negative: mode
    // 3 at 90 degrees with the wheel at -30 gives 960, and so 240.
    const double turn = std::fmod(mode * step + wheel + 720.0, 360.0);
    return result(static_cast<float>(turn), static_cast<float>(wheel), single, false);
}

} // namespace

void bindObjectNatives(script::VM& vm) {
    implement(vm, "gsGridItemController", u"getConnections", objectNativeConnections);
    implement(vm, "gsGrid", u"getAverageY", objectNativeAverageY);
    implement(vm, "gsGrid", u"findNames", objectNativeFindNames);
    implementGlobal(vm, u"veskPlaceToolTurn", objectNativePlaceToolTurn, 1, 1);
}

} // namespace vesk::engine
