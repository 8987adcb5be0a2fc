// The last resort for a building footprint: several of the zone's templates packed into its
// convex hull, the largest first, facing the nearest street; the unbuilt rest becomes parcel
// ground that a later fill may still use.
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/categories.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/placement.h"
#include "engine/realmap/build/plots.h"

#include "engine/map/grid.h"
#include "engine/map/grid_object.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace vesk::engine {

namespace {

constexpr std::int32_t kFillMaxBuildings = 24;
constexpr double kFillTargetShare = 0.85;
// Smaller templates are street furniture rather than buildings.
constexpr std::int64_t kFillLeastCells = 6;

// The fill's zone table: the plots' table, but a government footprint may also take blockhouses.
std::vector<std::string> fillZoneCategories(const std::string& zone) {
    std::vector<std::string> categories = osmZoneCategories(zone);
    if (zone == "government") categories.emplace_back("blockhouses");
    return categories;
}

struct FillCandidate {
    std::size_t category;
    std::string name;
    std::int32_t w, l;
};

double fillHullArea(const std::vector<OsmPoint>& hull) {
    double sum = 0;
    for (std::size_t i = 0, j = hull.size() - 1; i < hull.size(); j = i++) sum += hull[j].x * hull[i].z - hull[i].x * hull[j].z;
    return std::fabs(sum) * 0.5;
}

// Buildings may stand on free cells and on the parcel ground of earlier fills.
const OsmFacingRule& fillRule() {
    static const OsmFacingRule rule = [] {
        OsmFacingRule r;
        r.accepts.set(static_cast<std::size_t>(OsmCellClass::Free));
        r.accepts.set(static_cast<std::size_t>(OsmCellClass::Parcel));
        r.writes = static_cast<std::uint8_t>(OsmCellClass::Building);
        return r;
    }();
    return rule;
}

} // namespace

std::int32_t osmFillFootprint(script::VM& vm, GridObj* grid, OsmApplyState& state, const OsmBuilding& building,
                              const script::Value& table) {
    if (!grid || !grid->data || building.outline.size() < 3) return 0;
    OsmBox box;
    if (!osmOrientedBox(building.outline.data(), building.outline.data() + building.outline.size(), box)) return 0;
    if (!(box.longSide >= 2.0 && box.shortSide >= 2.0)) return 0;
    const GridData& map = *grid->data;
    if (state.cells.size() < map.cells()) return 0;
    // No footprint of the map is larger than the map: a larger one is broken data, and its
    // lattice could be endless.
    if (box.longSide * box.shortSide > 4.0 * map.width * map.height) return 0;

    const std::vector<std::string> categories = fillZoneCategories(building.zone);
    std::vector<FillCandidate> candidates;
    for (std::size_t i = 0; i < categories.size(); ++i)
        for (const OsmCategoryTemplate& t : osmCategoryList(vm, grid, table, categories[i])) {
            const std::int32_t lo = std::min(t.width, t.length), hi = std::max(t.width, t.length);
            if (std::int64_t{t.width} * t.length >= kFillLeastCells && lo <= box.shortSide + 0.3 && hi <= box.longSide + 0.3)
                candidates.push_back({i, t.name, t.width, t.length});
        }
    if (candidates.empty()) return 0;
    std::stable_sort(candidates.begin(), candidates.end(), [](const FillCandidate& p, const FillCandidate& q) {
        if (p.category != q.category) return p.category < q.category;
        return std::int64_t{p.w} * p.l > std::int64_t{q.w} * q.l;
    });

    // The front faces the nearest street along whichever box axis points at it more.
    const double ux = box.longX, uz = box.longZ, vx = box.shortX, vz = box.shortZ;
    double fx = -vx, fz = -vz;
    if (const OsmStreetPoint* s = osmNearestStreet(box.centreX, box.centreZ, box.longSide / 2 + 6.0)) {
        const double dx = static_cast<double>(s->x) - box.centreX, dz = static_cast<double>(s->z) - box.centreZ;
        const double a = ux * dx + uz * dz, b = vx * dx + vz * dz;
        if (std::fabs(a) > std::fabs(b)) {
            fx = a > 0 ? ux : -ux;
            fz = a > 0 ? uz : -uz;
        } else {
            fx = b > 0 ? vx : -vx;
            fz = b > 0 ? vz : -vz;
        }
    }

    std::vector<OsmPoint> points = building.outline;
    const std::vector<OsmPoint> hull = osmConvexHull(points);
    if (hull.size() < 3) return 0;
    const double target = kFillTargetShare * fillHullArea(hull);

    std::int32_t placed = 0;
    double area = 0;
    auto tryAt = [&](const FillCandidate& c, OsmPoint p, double ex, double ez) {
        // The template's corners, a little inside its rectangle, must lie inside the hull.
        const double hl = c.l * 0.5 - 0.3, hw = c.w * 0.5 - 0.3;
        for (const double sl : {-1.0, 1.0})
            for (const double sw : {-1.0, 1.0}) {
                const OsmPoint corner{p.x + sl * hl * ex + sw * hw * ez, p.z + sl * hl * ez - sw * hw * ex};
                if (!osmInsidePolygon(hull, corner)) return;
            }
        if (osmPlaceByRule(vm, grid, state, fillRule(), c.name, p.x, p.z, ex, ez) < 0) return;
        ++state.buildingCount;
        ++placed;
        area += static_cast<double>(std::int64_t{c.w} * c.l);
    };
    for (const FillCandidate& c : candidates) {
        if (placed >= kFillMaxBuildings || area >= target) break;
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1 && (c.w == c.l || placed >= kFillMaxBuildings)) break;
            // Pass 2 turns the template a quarter from the front.
            const double ex = pass == 0 ? fx : -fz, ez = pass == 0 ? fz : fx;
            const double tEnd = box.shortSide / 2 - 0.5, sEnd = box.longSide / 2 - 0.5;
            for (double i = 0; placed < kFillMaxBuildings; ++i) {
                const double t = 0.5 - box.shortSide / 2 + i;
                if (t > tEnd) break;
                for (double j = 0; placed < kFillMaxBuildings; ++j) {
                    const double s = 0.5 - box.longSide / 2 + j;
                    if (s > sEnd) break;
                    tryAt(c, {box.centreX + s * ux + t * vx, box.centreZ + s * uz + t * vz}, ex, ez);
                }
            }
        }
    }

    // What the buildings left of the hull is parcel ground, open to later fills only. The hull
    // holds the outline's extreme points, so its bounds are the outline's (without non-finite
    // points).
    const OsmBounds bounds = osmOutlineBounds(hull);
    const auto x0 = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::trunc(bounds.minX)));
    const auto z0 = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::trunc(bounds.minZ)));
    const auto x1 = std::min<std::int64_t>(map.width - 2, static_cast<std::int64_t>(std::trunc(bounds.maxX)));
    const auto z1 = std::min<std::int64_t>(map.height - 2, static_cast<std::int64_t>(std::trunc(bounds.maxZ)));
    for (std::int64_t z = z0; z <= z1; ++z)
        for (std::int64_t x = x0; x <= x1; ++x) {
            std::uint8_t& cls = state.cells[static_cast<std::size_t>(z * map.width + x)];
            if (cls == static_cast<std::uint8_t>(OsmCellClass::Free) &&
                osmInsidePolygon(hull, {static_cast<double>(x) + 0.5, static_cast<double>(z) + 0.5}))
                cls = static_cast<std::uint8_t>(OsmCellClass::Parcel);
        }
    return placed;
}

} // namespace vesk::engine
