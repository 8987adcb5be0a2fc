// "getAreaY" and "getAreaType": summaries of the map around a point, sampled on a lattice of
// every fourth cell inside a circle.
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_native_bodies.h"
#include "engine/map/grid_object.h"
#include "engine/map/neighbours.h"
#include "script/vm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>

namespace vesk::engine {

using script::Value;

namespace {

// Nearest integer, halves to even; held within +-2^30 so that far-away points cannot overflow
// the cell arithmetic (NaN reads as 0).
std::int64_t cellOf(double v) {
    const double r = std::nearbyint(v);
    if (!(r == r)) return 0;
    return static_cast<std::int64_t>(std::clamp(r, -1073741824.0, 1073741824.0));
}

// A circle in world units turned into cells, its bounding square clipped to the map. A circle
// wholly off the map or of negative size leaves an inverted range, so sample() visits nothing.
struct Area {
    std::int64_t cx = 0, cz = 0, radius = 0;
    std::int64_t c0 = 0, c1 = -1, r0 = 0, r1 = -1;  // inclusive column and row ranges

    Area(const GridData& map, float x, float z, float size) {
        const double cs = map.cellSize;
        // The map is centred on the world origin, so half its extent is added first. With 100
        // columns of 3 units, x = 30 gives (150 + 30) / 3 = column 60; size is a diameter, so 60
        // gives a radius of 10 cells and columns 50 to 70.
        cx = cellOf((map.width * cs * 0.5 + x) / cs);
        cz = cellOf((map.height * cs * 0.5 + z) / cs);
        radius = cellOf(size * 0.5 / cs);
        c0 = std::max<std::int64_t>(cx - radius, 0);
        c1 = std::min<std::int64_t>(map.width - 1, cx + radius);
        r0 = std::max<std::int64_t>(cz - radius, 0);
        r1 = std::min<std::int64_t>(map.height - 1, cz + radius);
    }
    // Calls f(column, row, squared distance) for each lattice cell inside the circle.
    template <typename F>
    void sample(F f) const {
        // The lattice starts at the clipped corner, not at the centre: columns 50 to 70 are read
        // at 50, 54, 58, 62, 66 and 70, so centre column 60 is passed over.
        for (std::int64_t r = r0; r <= r1; r += 4)
            for (std::int64_t c = c0; c <= c1; c += 4) {
                const std::int64_t d2 = (r - cz) * (r - cz) + (c - cx) * (c - cx);
                // Strictly inside: with a radius of 0 no cell passes, so callers may divide by the
                // squared radius.
                if (d2 < radius * radius) f(c, r, d2);
            }
    }
};

// The map of a grid receiver, or null.
const GridData* mapOf(script::Object* self) {
    const GridObj* grid = asGrid(self);
    return grid && grid->data ? grid->data.get() : nullptr;
}

} // namespace

// Highest ground inside the circle after fading with distance, in world units. It is a maximum,
// not a mean, and starts from 0, so ground below map height 0 yields 0.
Value getAreaY(script::VM& vm, script::Object* self, int argc, const Value* args) {
    const GridData* map = mapOf(self);
    if (!map || argc < 3) return Value::number(0.0f);
    const Area area(*map, vm.toFloat(args[0]), vm.toFloat(args[1]), vm.toFloat(args[2]));
    if (area.c0 > area.c1) return Value::number(0.0f);
    const double r2 = static_cast<double>(area.radius * area.radius);
    double best = 0.0;
    area.sample([&](std::int64_t c, std::int64_t r, std::int64_t d2) {
        const std::size_t cell = static_cast<std::size_t>(r) * map->width + static_cast<std::size_t>(c);
        if (cell >= map->heights.size()) return;
        // A raised cosine over the squared distance: 1 at the centre, 0.5 where d2 is half of r2,
        // near 0 at the rim. At that halfway point a height of 512 counts as 256, which with cells
        // of 3 units comes out as 3.0.
        const double weight = std::sin(std::numbers::pi * d2 / r2 + std::numbers::pi / 2) * 0.5 + 0.5;
        best = std::max(best, std::nearbyint(map->heights[cell] * weight));
    });
    return Value::number(static_cast<float>(map->cellSize * best / 256.0));
}

Value getAreaType(script::VM& vm, script::Object* self, int argc, const Value* args) {
    GridObj* grid = asGrid(self);
    const GridData* map = mapOf(self);
    if (!map || argc < 3) return Value::integer(0);
    const float x = vm.toFloat(args[0]), z = vm.toFloat(args[1]), size = vm.toFloat(args[2]);
    const Area area(*map, x, z, size);
    // These numbers are both the result and the values accepted from a template's ambience member,
    // so their order matters.
    enum { Urban, Open, Water, Industrial, Harbour };
    // Unsigned, so that absurd script-given footprints wrap instead of overflowing; read as signed.
    std::array<std::uint32_t, 5> counts{};
    area.sample([&](std::int64_t c, std::int64_t r, std::int64_t) {
        const std::size_t cell = static_cast<std::size_t>(r) * map->width + static_cast<std::size_t>(c);
        const std::uint16_t flags = cell < map->cellFlags.size() ? map->cellFlags[cell] : 0;
        // Water is tested first, so a covered water cell counts as water; a cell without an entry
        // in cellFlags counts as open.
        if (flags & kCellWater) ++counts[Water];
        else if (flags & (kCellItemCover | kCellBuiltUp)) ++counts[Urban];
        else ++counts[Open];
    });

    struct Ambience {
        int kind = -1;
        std::uint32_t footprint = 0;  // width * length
    };
    std::vector<Ambience> ambience(map->templateNames.size());
    bool any = false;
    for (std::size_t i = 0; i < ambience.size(); ++i) {
        auto it = grid->templateObjects.find(map->templateNames[i]);
        if (it == grid->templateObjects.end() || !it->second) continue;
        script::Object* obj = it->second.get();
        const std::optional<Value> kind = templateMember(vm, obj, u"ambience");
        const int k = kind ? vm.toInt(*kind) : -1;
        if (k < 0 || k > 4) continue;
        auto side = [&](const char16_t* name) {
            const std::optional<Value> v = templateMember(vm, obj, name);
            return std::max(v ? vm.toInt(*v) : 1, 1);
        };
        ambience[i] = {k, static_cast<std::uint32_t>(side(u"width")) * static_cast<std::uint32_t>(side(u"length"))};
        any = true;
    }
    if (any && area.c0 <= area.c1 && area.r0 <= area.r1) {
        // Items are matched by whole divisions, not by the circle: with shift 4, columns 50 to 70
        // touch divisions 3 and 4, so an origin anywhere in columns 48 to 79 passes the column
        // test. The mask keeps the shift count defined.
        const int shift = map->divisionShift & 31;
        const std::int64_t dc0 = area.c0 >> shift, dc1 = area.c1 >> shift;
        const std::int64_t dr0 = area.r0 >> shift, dr1 = area.r1 >> shift;
        for (const GridData::Item& item : map->items) {
            if (item.removed || item.templateIndex >= ambience.size()) continue;
            const Ambience& a = ambience[item.templateIndex];
            if (a.kind < 0) continue;
            const std::int64_t dc = item.x >> shift, dr = item.z >> shift;
            if (dc < dc0 || dc > dc1 || dr < dr0 || dr > dr1) continue;
            // Footprints count double and harbours eightfold, against 1 per sampled cell: a 3 by 2
            // harbour adds 48, the same footprint of another kind 12.
            counts[a.kind] += a.footprint << (a.kind == Harbour ? 3 : 1);
        }
    }
    std::array<std::int32_t, 5> signedCounts{};
    for (std::size_t i = 0; i < counts.size(); ++i) signedCounts[i] = static_cast<std::int32_t>(counts[i]);
    // The first of equal maxima wins, so a tie goes to the lower number, and a circle with no
    // counts gives 0.
    const int result = static_cast<int>(std::max_element(signedCounts.begin(), signedCounts.end()) - signedCounts.begin());
    if (soundDebug())
        logWrite(LogLevel::Info,
                 formatString("audio: getAreaType(%.0f, %.0f, %.0f): urban %d, open %d, water %d, industrial %d, "
                              "harbour %d -> %d",
                              static_cast<double>(x), static_cast<double>(z), static_cast<double>(size), signedCounts[Urban], signedCounts[Open],
                              signedCounts[Water], signedCounts[Industrial], signedCounts[Harbour], result));
    return Value::integer(result);
}

} // namespace vesk::engine
