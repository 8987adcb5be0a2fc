// The car parks of the place pass: rows of parking bays across each car park, a short paved way
// from its edge to the nearest street, a parking sign at the way's mouth, and the summary line of
// the squares and car parks.
#include "engine/realmap/build/furnishing_phase.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/outline_walk.h"
#include "engine/realmap/build/place_rules.h"
#include "engine/realmap/build/placement.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::engine {

namespace {

constexpr std::int32_t kCarParkBayCap = 3000;
constexpr double kCarParkAisle = 2.4;
constexpr double kCarParkWayReach = 12;  // how far a street point may lie from the edge sample
constexpr double kCarParkWayGap = 8;     // the longest way, cells

struct CarParkTotals {
    std::int32_t bays = 0, ways = 0, signs = 0;
};

// Row ends and bay steps are sums of tenths: a short side of exactly 6.6 cells ends its second row
// at 3.3000000000000003 against a half side of 3.3, and a row 6.1 cells long puts its last bay at
// 2.5500000000000003 against 2.55. Comparisons allow this much.
constexpr double kCarParkRowSlack = 1e-9;

// The row centres across the short side Sp, from the edge row on.
std::vector<double> carParkRows(double shortSide) {
    const double h = shortSide / 2;
    const double e0 = 0.2 - h;
    std::vector<double> rows{e0 + 1};
    double a = e0 + 2 + kCarParkAisle, b = a + 2;
    while (b <= h + kCarParkRowSlack) {
        rows.push_back(a + 1);
        double c = b;
        if (b + 2 <= h - 0.1 + kCarParkRowSlack) {
            rows.push_back(b + 1);
            c = b + 2;
        }
        a = c + kCarParkAisle;
        b = a + 2;
    }
    return rows;
}

// The bays of one car park, at most `room`. Returns the bays placed.
std::int32_t placeCarParkBays(OsmFurnishing& phase, const std::vector<OsmPoint>& outline, std::int32_t room) {
    OsmBox box;
    if (!osmOrientedBox(outline.data(), outline.data() + outline.size(), box) || box.shortSide < 2.2) return 0;
    // An outline far larger than the map is broken data: its rows would be walked cell by cell.
    const GridData& map = *phase.grid->data;
    if (!(box.longSide <= osmPlaceReach(map))) return 0;
    const OsmPoint u{box.longX, box.longZ}, v{box.shortX, box.shortZ};
    const auto inside = [&](double qx, double qz, double su, double sv) {
        return osmInsidePolygon(outline, {qx + su * u.x + sv * v.x, qz + su * u.z + sv * v.z});
    };
    std::int32_t placed = 0;
    for (const double r : carParkRows(box.shortSide))
        for (double t = -box.longSide / 2 + 0.6; t <= box.longSide / 2 - 0.5 + kCarParkRowSlack && placed < room; t += 1.0) {
            const double qx = box.centreX + t * u.x + r * v.x, qz = box.centreZ + t * u.z + r * v.z;
            if (!inside(qx, qz, 0.45, 0.95) || !inside(qx, qz, 0.45, -0.95) || !inside(qx, qz, -0.45, 0.95) ||
                !inside(qx, qz, -0.45, -0.95))
                continue;
            if (osmPlaceDirect(phase.vm, phase.grid, phase.state, "parking-space", {qx, qz}, v, osmCarParkBayUse()) >= 0)
                ++placed;
        }
    return placed;
}

// The best way found from a car park's edge to a street.
struct CarParkWay {
    double gap = 1e9;
    OsmPoint s, p, e, n;
    double r = 0;
};

bool carParkWayBlocked(const OsmApplyState& state, const GridData& map, const CarParkWay& way, double distance, double hw) {
    for (double t = way.r; t <= distance; t += 0.5) {
        const double cx = way.s.x + t * way.e.x, cz = way.s.z + t * way.e.z;
        for (const double side : {-hw, 0.0, hw}) {
            const double fx = std::floor(cx + side * way.n.x), fz = std::floor(cz + side * way.n.z);
            if (fx < 1 || fz < 1 || fx > map.width - 2 || fz > map.height - 2) return true;
            const std::size_t i = static_cast<std::size_t>(fz) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(fx);
            switch (static_cast<OsmCellClass>(state.cells[i])) {
            case OsmCellClass::Water:
            case OsmCellClass::Building:
            case OsmCellClass::Tree:
            case OsmCellClass::Object:
            case OsmCellClass::Rail: return true;
            default: break;
            }
        }
    }
    return false;
}

// The sample of the outline's edges nearest a small street, over a clear path.
CarParkWay findCarParkWay(const OsmApplyState& state, const GridData& map, const std::vector<OsmPoint>& outline, double hw) {
    CarParkWay best;
    for (std::size_t k = 0; k < outline.size(); ++k) {
        const OsmPoint a = outline[k], b = outline[(k + 1) % outline.size()];
        const double length = std::hypot(b.x - a.x, b.z - a.z);
        if (!std::isfinite(length)) continue;
        const auto samples = static_cast<std::int64_t>(std::max(1.0, std::trunc(std::min(2 * length, 1e6))));
        // Street points lie on the map: samples farther off than the reach find none.
        std::int64_t first = 0, last = samples - 1;
        if (length > 0) {
            const OsmSpan span = osmSegmentSpanInBox(a, {(b.x - a.x) / length, (b.z - a.z) / length}, length,
                                                     {-kCarParkWayReach - 1, -kCarParkWayReach - 1,
                                                      map.width + kCarParkWayReach + 1, map.height + kCarParkWayReach + 1});
            if (!(span.from <= span.to)) continue;
            const double perSample = length / static_cast<double>(samples);
            first = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(span.from / perSample)) - 1);
            last = std::min<std::int64_t>(samples - 1, static_cast<std::int64_t>(std::ceil(span.to / perSample)) + 1);
        }
        for (std::int64_t j = first; j <= last; ++j) {
            const double f = static_cast<double>(j) / static_cast<double>(samples);
            const OsmPoint p{a.x + f * (b.x - a.x), a.z + f * (b.z - a.z)};
            const OsmStreetPoint* street = osmNearestStreet(p.x, p.z, kCarParkWayReach);
            if (!street || street->kind >= 3) continue;
            const OsmPoint s{street->x, street->z};
            if (osmInsidePolygon(outline, s)) continue;
            const double distance = std::hypot(p.x - s.x, p.z - s.z);
            if (distance < 1e-6) continue;
            const double r = street->halfWidth;
            const double gap = distance - r;
            if (gap > kCarParkWayGap || !(gap < best.gap)) continue;
            CarParkWay way{gap, s, p, {(p.x - s.x) / distance, (p.z - s.z) / distance}, {}, r};
            way.n = {-way.e.z, way.e.x};
            if (distance >= r && carParkWayBlocked(state, map, way, distance, hw)) continue;
            best = way;
        }
    }
    return best;
}

// The painted way and the sign at its mouth.
void connectCarPark(OsmFurnishing& phase, const std::vector<OsmPoint>& outline, CarParkTotals& totals) {
    GridData& map = *phase.grid->data;
    const double hw = 2.5 / std::max(0.5, phase.state.data->metresPerCell);
    const CarParkWay way = findCarParkWay(phase.state, map, outline, hw);
    if (!(way.gap <= kCarParkWayGap)) return;
    const OsmPoint s = way.s, p = way.p, e = way.e, n = way.n;
    if (way.gap > 0.2) {
        const double mouth = way.r - 0.4;
        const std::vector<OsmPoint> quad{{p.x + e.x + hw * n.x, p.z + e.z + hw * n.z},
                                         {s.x + mouth * e.x + hw * n.x, s.z + mouth * e.z + hw * n.z},
                                         {s.x + mouth * e.x - hw * n.x, s.z + mouth * e.z - hw * n.z},
                                         {p.x + e.x - hw * n.x, p.z + e.z - hw * n.z}};
        std::vector<std::uint8_t>& cells = phase.state.cells;
        const auto paintable = [&](std::int32_t i) {
            const auto at = static_cast<std::size_t>(i);
            if (at >= cells.size() || (map.cellFlags[at] & 0x48) == 8) return false;
            const auto k = static_cast<OsmCellClass>(cells[at]);
            return k == OsmCellClass::Free || k == OsmCellClass::Road || k == OsmCellClass::Paved || k == OsmCellClass::Parcel;
        };
        for (const std::int32_t i : osmPaintPath(phase.paint, quad, paintable))
            if (static_cast<OsmCellClass>(cells[static_cast<std::size_t>(i)]) != OsmCellClass::Road)
                cells[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(OsmCellClass::Paved);
        ++totals.ways;
    }
    if (!osmTemplateKnown(phase.grid, "parking-sign")) return;
    const double along = way.r - 0.35, aside = hw + 0.7;
    const OsmPoint m{s.x + along * e.x, s.z + along * e.z};
    for (const double side : {aside, -aside}) {
        const OsmPoint at{m.x + side * n.x, m.z + side * n.z};
        if (osmPlaceDirect(phase.vm, phase.grid, phase.state, "parking-sign", at, {-e.x, -e.z}, osmParkingSignUse()) < 0)
            continue;
        ++totals.signs;
        if (envVar("VESK_DEBUG_OSM"))
            logWrite(LogLevel::Info, formatString("osm: parking way at world %.0f, %.0f (gap %.1f cells)",
                                                  (s.x - map.width / 2.0) * map.cellSize,
                                                  (s.z - map.height / 2.0) * map.cellSize, way.gap));
        break;
    }
}

} // namespace

void osmFurnishCarParks(OsmFurnishing& phase) {
    CarParkTotals totals;
    const GridData* map = phase.grid ? phase.grid->data.get() : nullptr;
    if (map && phase.state.data && phase.state.cells.size() == map->cells()) {
        std::vector<const std::vector<OsmPoint>*> carParks;
        for (const OsmArea& area : phase.state.data->areas)
            if (area.kind == kAreaCarPark) carParks.push_back(&area.outline);
        const bool bayKnown = osmTemplateKnown(phase.grid, "parking-space");
        for (const std::vector<OsmPoint>* outline : carParks) {
            if (totals.bays >= kCarParkBayCap || !bayKnown || osmPolygonArea(*outline) < 6) continue;
            totals.bays += placeCarParkBays(phase, *outline, kCarParkBayCap - totals.bays);
        }
        for (const std::vector<OsmPoint>* outline : carParks)
            if (outline->size() >= 3 && osmPolygonArea(*outline) >= 12 && osmOutlinePerimeter(*outline) <= 4 * osmPlaceReach(*map))
                connectCarPark(phase, *outline, totals);
    }
    logWrite(LogLevel::Info, formatString("osm: %d squares furnished, %d parking bays, %d ways into car parks, %d parking signs",
                                          phase.squaresFurnished, totals.bays, totals.ways, totals.signs));
}

} // namespace vesk::engine
