// A game building on an imported footprint: the footprint's rectangle turned to its street, the
// template chosen by zone, terrace, corner or fast food, and its copies put on free cells.
#include "engine/realmap/build/plots.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/categories.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/placement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>

namespace vesk::engine {

namespace {

constexpr double kPlotQuarter = std::numbers::pi / 2;
// Positions farther out than this lie on no map and would not round to a long.
constexpr double kPlotFarCells = 1.0e9;
// A street line this many cells beyond a side still counts for that side.
constexpr std::int32_t kPlotStreetReach = 4;
constexpr std::int32_t kPlotNoStreet = 99;
constexpr std::int32_t kPlotMaxCopies = 16;

bool plotNoTurn() {
    static const bool noTurn = envVar("VESK_OSM_NOTURN") != nullptr;
    return noTurn;
}

struct PlotOption {
    const OsmCategoryTemplate* tpl;
    std::int32_t a, b, rotated;
    double fill;
};

// The cells of the try at origin (x, z) with centre `p`, or false when one is not free.
bool plotCellsAt(const GridData& map, const OsmApplyState& state, const OsmPlotLayout& plot, std::int64_t ox,
                 std::int64_t oz, OsmPoint p, std::vector<std::size_t>& cells) {
    const std::int64_t W = map.width, L = map.height;
    cells.clear();
    auto freeCell = [&](std::int64_t x, std::int64_t z) {
        if (x < 1 || x > W - 2 || z < 1 || z > L - 2) return false;
        const auto at = static_cast<std::size_t>(z * W + x);
        if (state.cells[at] != static_cast<std::uint8_t>(OsmCellClass::Free)) return false;
        cells.push_back(at);
        return true;
    };
    if (plot.r == 0) {
        if (ox < 1 || oz < 1 || ox + plot.a > W - 2 || oz + plot.b > L - 2) return false;
        for (std::int64_t z = oz; z < oz + plot.b; ++z)
            for (std::int64_t x = ox; x < ox + plot.a; ++x)
                if (!freeCell(x, z)) return false;
        return true;
    }
    // Turned: the cells whose centres the turned rectangle holds, a terrace's a little inside it.
    const double margin = plot.footprint->isTerrace == 1 ? -0.15 : 0.2;
    const double hx = plot.a / 2.0 + margin, hz = plot.b / 2.0 + margin;
    const double reach = std::hypot(hx, hz);
    const auto z0 = static_cast<std::int64_t>(std::floor(p.z - reach)), z1 = static_cast<std::int64_t>(std::ceil(p.z + reach));
    const auto x0 = static_cast<std::int64_t>(std::floor(p.x - reach)), x1 = static_cast<std::int64_t>(std::ceil(p.x + reach));
    for (std::int64_t z = z0; z <= z1; ++z)
        for (std::int64_t x = x0; x <= x1; ++x) {
            const double dx = static_cast<double>(x) + 0.5 - p.x, dz = static_cast<double>(z) + 0.5 - p.z;
            if (std::fabs(dx * plot.cosR + dz * plot.sinR) <= hx && std::fabs(-dx * plot.sinR + dz * plot.cosR) <= hz &&
                !freeCell(x, z))
                return false;
        }
    // A copy smaller than a cell between cell centres still stands on the cell under its centre,
    // which must be free like any other.
    if (cells.empty())
        return freeCell(static_cast<std::int64_t>(std::floor(p.x)), static_cast<std::int64_t>(std::floor(p.z)));
    return true;
}

// How many cells beyond each side (0 -z, 1 +x, 2 +z, 3 -x) of the rectangle the nearest street
// cell lies, up to kPlotStreetReach; kPlotNoStreet when none is that near.
std::array<std::int32_t, 4> plotStreetDistances(const GridData& map, const OsmApplyState& state, std::int64_t ox,
                                                std::int64_t oz, std::int32_t a, std::int32_t b) {
    const std::int64_t W = map.width, L = map.height;
    auto street = [&](std::int64_t x, std::int64_t z) {
        return x >= 0 && x < W && z >= 0 && z < L &&
               state.cells[static_cast<std::size_t>(z * W + x)] == static_cast<std::uint8_t>(OsmCellClass::Road);
    };
    auto row = [&](std::int64_t z) {
        for (std::int64_t x = ox; x < ox + a; ++x)
            if (street(x, z)) return true;
        return false;
    };
    auto column = [&](std::int64_t x) {
        for (std::int64_t z = oz; z < oz + b; ++z)
            if (street(x, z)) return true;
        return false;
    };
    std::array<std::int32_t, 4> dist{kPlotNoStreet, kPlotNoStreet, kPlotNoStreet, kPlotNoStreet};
    for (std::int32_t d = kPlotStreetReach; d >= 1; --d) {
        if (row(oz - d)) dist[0] = d;
        if (column(ox + a - 1 + d)) dist[1] = d;
        if (row(oz + b - 1 + d)) dist[2] = d;
        if (column(ox - d)) dist[3] = d;
    }
    return dist;
}

// One try of a copy at origin (x, z) with centre p: true when the item was added.
bool plotTryAt(script::VM& vm, GridObj* grid, OsmApplyState& state, const OsmPlotLayout& plot, std::int64_t ox,
               std::int64_t oz, OsmPoint p) {
    const GridData& map = *grid->data;
    std::vector<std::size_t> cells;
    if (!plotCellsAt(map, state, plot, ox, oz, p, cells)) return false;

    // The front: the street side when its axis matches the copy's, else the nearer of the two
    // sides across its depth, the footprint's id breaking a tie.
    std::int32_t side = plot.streetSide;
    if (side < 0 || (side & 1) != plot.rotated) {
        const std::array<std::int32_t, 4> dist = plotStreetDistances(map, state, ox, oz, plot.a, plot.b);
        const std::int32_t s0 = plot.rotated, s1 = plot.rotated + 2;
        if (dist[static_cast<std::size_t>(s1)] != dist[static_cast<std::size_t>(s0)])
            side = dist[static_cast<std::size_t>(s1)] < dist[static_cast<std::size_t>(s0)] ? s1 : s0;
        else
            side = (osmFmix64(plot.footprint->osmId + 7) & 1) == 0 ? s1 : s0;
    }
    const std::int32_t front = osmFrontRemap(side);
    // The item keeps the parity of the layout so that its a x b cells stay the ones tested.
    const std::int32_t rotation = (front & 1) == plot.rotated ? front : (front + 1) & 3;

    const auto x = static_cast<std::int32_t>(ox), z = static_cast<std::int32_t>(oz);
    const std::int32_t height = osmMaxHeightInRect(map, x, z, plot.a, plot.b);
    const std::int32_t index = osmAddItem(vm, grid, state, plot.name, x, height, z, rotation);
    if (index < 0) return false;
    if (plot.r != 0) {
        GridData::Item& item = grid->data->items[static_cast<std::size_t>(index)];
        const float cs = grid->data->cellSize;
        const float half = cs * 0.5f;
        item.angle = static_cast<float>(-plot.r);
        const double offX = static_cast<double>(cs) * (p.x - (static_cast<double>(ox) + plot.a / 2.0));
        const double offZ = static_cast<double>(cs) * (p.z - (static_cast<double>(oz) + plot.b / 2.0));
        item.offsetX = std::clamp(static_cast<float>(offX), -half, half);
        item.offsetZ = std::clamp(static_cast<float>(offZ), -half, half);
    }
    for (std::size_t at : cells) state.cells[at] = static_cast<std::uint8_t>(OsmCellClass::Building);
    ++state.buildingCount;
    return true;
}

// One attempt of a copy with local centre (lx, lz): its origin, then the rings of the spiral.
bool plotAttempt(script::VM& vm, GridObj* grid, OsmApplyState& state, const OsmPlotLayout& plot, double lx, double lz) {
    const OsmPoint p{plot.centre.x + lx * plot.cosR - lz * plot.sinR, plot.centre.z + lx * plot.sinR + lz * plot.cosR};
    if (!(std::fabs(p.x) < kPlotFarCells && std::fabs(p.z) < kPlotFarCells)) return false;
    if (plot.nx * plot.nz >= 2 && plot.footprint->isWay == 1 && !osmInsidePolygon(plot.footprint->outline, p)) return false;
    const long x0 = std::lround(p.x - plot.a / 2.0), z0 = std::lround(p.z - plot.b / 2.0);
    for (long k = 0; k <= 2; ++k)
        for (long dz = -k; dz <= k; ++dz)
            for (long dx = -k; dx <= k; ++dx) {
                if (std::max(std::labs(dx), std::labs(dz)) != k) continue;
                const OsmPoint moved{p.x + static_cast<double>(dx), p.z + static_cast<double>(dz)};
                if (plotTryAt(vm, grid, state, plot, x0 + dx, z0 + dz, moved)) return true;
            }
    return false;
}

// The footprint is a fast-food restaurant by its own tag or, for a single way, by a fast-food
// point inside it; never a terrace or a member of a wall-to-wall row.
bool plotIsFastFood(const OsmApplyState& state, const OsmBuilding& building) {
    if (building.isTerrace == 1 || building.rowIndex >= 0) return false;
    if (building.fastFood == 1) return true;
    if (building.isWay != 1 || !state.data) return false;
    return std::any_of(state.data->fastFoodPoints.begin(), state.data->fastFoodPoints.end(),
                       [&](const OsmPoint& p) { return osmInsidePolygon(building.outline, p); });
}

bool plotFits(const OsmCategoryTemplate& t, double ex, double ez) {
    return (t.width <= ex + 0.6 && t.length <= ez + 0.6) || (t.length <= ex + 0.6 && t.width <= ez + 0.6);
}

} // namespace

std::vector<std::string> osmZoneCategories(const std::string& zone) {
    static const std::map<std::string, std::vector<std::string>> table{
        {"residential", {"residential", "blockhouses"}},
        {"blockhouses", {"blockhouses", "residential"}},
        {"commercial", {"commercial", "workplace", "blockhouses"}},
        {"workplace", {"workplace", "commercial"}},
        {"industry", {"industry", "workplace"}},
        {"government", {"government", "workplace", "commercial"}},
        {"farm", {"farm", "residential"}},
        {"railway", {"railway", "industry"}},
    };
    const auto it = table.find(zone);
    if (it != table.end()) return it->second;
    return {zone, "residential"};
}

bool osmNearStreetCorner(double x, double z, double radius) {
    const OsmStreetIndex& index = osmStreetIndex();
    if (index.points.empty() || !(radius >= 0) || !(std::fabs(x) < kPlotFarCells && std::fabs(z) < kPlotFarCells))
        return false;
    const auto bz0 = static_cast<std::int64_t>(std::floor((z - radius) / 8)), bz1 = static_cast<std::int64_t>(std::floor((z + radius) / 8));
    const auto bx0 = static_cast<std::int64_t>(std::floor((x - radius) / 8)), bx1 = static_cast<std::int64_t>(std::floor((x + radius) / 8));
    std::vector<const OsmStreetPoint*> near;
    // Only the buckets that exist are visited: a large radius costs no more than the index.
    for (const auto& [key, members] : index.buckets) {
        if (key.first < bx0 || key.first > bx1 || key.second < bz0 || key.second > bz1) continue;
        for (std::uint32_t i : members) {
            const OsmStreetPoint& p = index.points[i];
            if (std::hypot(static_cast<double>(p.x) - x, static_cast<double>(p.z) - z) - p.halfWidth <= radius) near.push_back(&p);
        }
    }
    for (std::size_t i = 0; i < near.size(); ++i)
        for (std::size_t j = i + 1; j < near.size(); ++j)
            if (std::fabs(near[i]->dirX * near[j]->dirZ - near[i]->dirZ * near[j]->dirX) > 0.7071f) return true;
    return false;
}

bool osmPlanGameBuilding(script::VM& vm, GridObj* grid, const OsmApplyState& state, const OsmBuilding& building,
                         const script::Value& table, bool streetFacing, OsmPlotLayout& layout) {
    if (building.outline.size() < 3 || !grid || !grid->data) return false;
    std::vector<OsmPoint> points = building.outline;
    double theta = 0, eu = 0, ev = 0;
    OsmPoint c;
    if (!osmMinAreaRect(points, theta, eu, ev, c.x, c.z)) return false;

    const OsmStreetPoint* street = streetFacing ? osmNearestStreet(c.x, c.z, std::max(eu, ev) * 0.5 + 4.0) : nullptr;
    if (street) {
        // Square to the street when that is within 30 degrees of the footprint's own angle.
        const double phi = std::atan2(static_cast<double>(street->dirZ), static_cast<double>(street->dirX));
        const double snapped = std::round((theta - phi) / kPlotQuarter) * kPlotQuarter + phi;
        if (std::fabs(snapped - theta) < std::numbers::pi / 6) theta = snapped;
    }

    const double degrees = std::fmod(std::fabs(theta * 180.0 / std::numbers::pi), 180.0);
    const bool across = degrees > 45.0 && degrees < 135.0;
    const double ex = across ? ev : eu, ez = across ? eu : ev;
    if (ex < 0.8 || ez < 0.8) return false;
    // No footprint of the map is larger than the map: a larger one is broken data.
    if (ex * ez > 4.0 * static_cast<double>(grid->data->width) * static_cast<double>(grid->data->height)) return false;

    double r = theta - std::round(theta / kPlotQuarter) * kPlotQuarter;
    if (plotNoTurn() || std::fabs(r) < std::numbers::pi / 180.0) r = 0;

    std::int32_t side = -1;
    if (street) {
        const double dx = static_cast<double>(street->x) - c.x, dz = static_cast<double>(street->z) - c.z;
        const double p = dx * std::cos(r) + dz * std::sin(r), q = -dx * std::sin(r) + dz * std::cos(r);
        side = std::fabs(p) > std::fabs(q) ? (p > 0 ? 1 : 3) : (q > 0 ? 2 : 0);
    }

    OsmCategoryList candidates;
    const bool terraced = building.isTerrace == 1;
    if (terraced) {
        const OsmCategoryList& houses = osmCategoryList(vm, grid, table, "blockhouses");
        const bool corner = std::min(ex, ez) >= 5.5 && std::min(ex, ez) * 1.4 > std::max(ex, ez) &&
                            osmNearStreetCorner(c.x, c.z, std::max(ex, ez) * 0.5 + 3.0);
        for (const OsmCategoryTemplate& t : houses) {
            const bool keep = corner ? t.name.starts_with("cornerhouse") || t.name == "small-townbuilding04"
                                     : t.name.starts_with("cityhouse") ||
                                           (t.name.starts_with("small-townbuilding") && t.name != "small-townbuilding04");
            if (keep) candidates.push_back(t);
        }
        if (std::none_of(candidates.begin(), candidates.end(), [&](const OsmCategoryTemplate& t) { return plotFits(t, ex, ez); }))
            candidates.clear();
    }
    bool fastFood = false;
    if (plotIsFastFood(state, building)) {
        for (const OsmCategoryTemplate& t : osmCategoryList(vm, grid, table, "commercial"))
            if (t.name == "fastfood" && 3.0 * t.width * t.length >= eu * ev) candidates.push_back(t);
        fastFood = !candidates.empty();
        if (fastFood && envVar("VESK_DEBUG_OSM")) {
            const GridData& map = *grid->data;
            logWrite(LogLevel::Info, formatString("osm: fast food restaurant at world %.0f, %.0f",
                                                  (c.x - map.width * 0.5) * static_cast<double>(map.cellSize),
                                                  (c.z - map.height * 0.5) * static_cast<double>(map.cellSize)));
        }
    }
    if (candidates.empty())
        for (const std::string& category : osmZoneCategories(building.zone)) {
            const OsmCategoryList& list = osmCategoryList(vm, grid, table, category);
            if (!list.empty()) {
                candidates = list;
                break;
            }
        }

    // Each candidate in the orientations that fit; the smallest is remembered fitting or not.
    const double area = eu * ev;
    std::vector<PlotOption> options;
    const OsmCategoryTemplate* smallest = nullptr;
    for (const OsmCategoryTemplate& t : candidates) {
        const std::int64_t cells = std::int64_t{t.width} * t.length;
        if (!smallest || cells < std::int64_t{smallest->width} * smallest->length) smallest = &t;
        const double fill = static_cast<double>(cells) / area;
        if (t.width <= ex + 0.6 && t.length <= ez + 0.6) options.push_back({&t, t.width, t.length, 0, fill});
        if (t.length <= ex + 0.6 && t.width <= ez + 0.6) options.push_back({&t, t.length, t.width, 1, fill});
    }
    double best = 0;
    for (const PlotOption& o : options) best = std::max(best, o.fill);
    std::vector<const PlotOption*> good, chosen;
    for (const PlotOption& o : options)
        if (o.fill >= 0.85 * best) good.push_back(&o);
    chosen = good;
    if (side != -1) {
        // Prefer the orientation whose front can face the street.
        chosen.clear();
        for (const PlotOption* o : good)
            if (o->rotated == (side & 1)) chosen.push_back(o);
        if (chosen.empty())
            for (const PlotOption& o : options)
                if (o.rotated == (side & 1) && o.fill >= 0.6 * best) chosen.push_back(&o);
        if (chosen.empty()) chosen = good;
    }

    layout = OsmPlotLayout{};
    if (!chosen.empty()) {
        const auto pick = static_cast<std::uint32_t>(osmFmix64(building.osmId)) % static_cast<std::uint32_t>(chosen.size());
        const PlotOption& o = *chosen[pick];
        layout.name = o.tpl->name;
        layout.a = o.a;
        layout.b = o.b;
        layout.rotated = o.rotated;
        if (o.fill < (terraced ? 0.7 : 0.45) && building.isWay == 1 && !fastFood) {
            // A small template repeats over the plot, at most 16 times. Either count beyond 16
            // comes down to 16 in the loop below anyway, and so the product cannot overflow.
            const double most = kPlotMaxCopies;
            layout.nz = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::min(ez / o.b, most)));
            layout.nx = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::min(ex / o.a, most)));
            while (layout.nx * layout.nz > kPlotMaxCopies) {
                if (layout.nx > layout.nz) --layout.nx;
                else --layout.nz;
            }
            if (terraced && side >= 0) {
                if (side & 1) layout.nx = 1;
                else layout.nz = 1;
            }
        }
    } else {
        if (!smallest || static_cast<double>(std::int64_t{smallest->width} * smallest->length) > 1.8 * area) return false;
        // The smallest template anyway, its longer side along the rectangle's longer extent.
        layout.name = smallest->name;
        layout.rotated = (ex <= ez) != (smallest->width > smallest->length) ? 0 : 1;
        layout.a = layout.rotated ? smallest->length : smallest->width;
        layout.b = layout.rotated ? smallest->width : smallest->length;
    }
    layout.centre = c;
    layout.r = r;
    layout.cosR = std::cos(r);
    layout.sinR = std::sin(r);
    layout.extentX = ex;
    layout.extentZ = ez;
    layout.streetSide = side;
    layout.footprint = &building;
    // A lone copy moves flush against the side that faces the street.
    if ((side == 1 || side == 3) && layout.nx == 1) layout.shiftX = std::max(0.0, (ex - layout.a) / 2) * (side == 3 ? -1 : 1);
    if ((side == 0 || side == 2) && layout.nz == 1) layout.shiftZ = std::max(0.0, (ez - layout.b) / 2) * (side == 0 ? -1 : 1);
    return true;
}

void osmPlacePlotTiles(script::VM& vm, GridObj* grid, OsmApplyState& state, const OsmPlotLayout& layout) {
    if (!grid || !grid->data || !layout.footprint || layout.nx < 1 || layout.nz < 1) return;
    if (state.cells.size() < grid->data->cells()) return;
    const double tx = layout.extentX / layout.nx, tz = layout.extentZ / layout.nz;
    const bool shifted = layout.shiftX != 0 || layout.shiftZ != 0;
    for (std::int32_t i = 0; i < layout.nz; ++i)
        for (std::int32_t j = 0; j < layout.nx; ++j) {
            const double lx = (j + 0.5) * tx - layout.extentX / 2, lz = (i + 0.5) * tz - layout.extentZ / 2;
            if (plotAttempt(vm, grid, state, layout, lx + layout.shiftX, lz + layout.shiftZ)) continue;
            if (shifted) plotAttempt(vm, grid, state, layout, lx, lz);
        }
}

void osmPlaceGameBuilding(script::VM& vm, GridObj* grid, OsmApplyState& state, const OsmBuilding& building,
                          const script::Value& table, bool streetFacing) {
    OsmPlotLayout layout;
    if (osmPlanGameBuilding(vm, grid, state, building, table, streetFacing, layout)) osmPlacePlotTiles(vm, grid, state, layout);
}

} // namespace vesk::engine
