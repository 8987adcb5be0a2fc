// People for the imported city: procedural buildings are drawn, not game templates, so the
// templates that carry residents, workers, shoppers and visitors are set inside them; sights in
// open ground get visitor places around them.
#include "engine/realmap/build/furnishing_phase.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/place_rules.h"
#include "engine/realmap/build/placement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace vesk::engine {

namespace {

// Use values of procedural buildings (as the buildings phase sets their type).
constexpr std::int32_t kUseNone = 0;  // industry, railway, farm
constexpr std::int32_t kUseOffice = 3;
constexpr std::int32_t kUseShop = 4;
constexpr std::int32_t kUseSight = 5;  // palaces, castles, churches and above

// Visitor places lie on every other cell of rings 0 .. 4, two cells apart.
constexpr int kVisitorRings = 4;
constexpr double kVisitorSpacing = 2.0;
// A sight inside a building adds at most this many sight carriers to it.
constexpr std::int32_t kSightsInside = 3;
// Height of one floor, world units.
constexpr double kFloorHeight = 3.2;

struct CarrierTemplates {
    std::string sight, market, office, housing;
};

CarrierTemplates carrierTemplatesOf(const GridObj* grid) {
    static constexpr std::array<const char*, 1> sight{"sculpture-01"};
    static constexpr std::array<const char*, 1> market{"marketstand01"};
    static constexpr std::array<const char*, 2> office{"office-building01", "officebuilding01"};
    static constexpr std::array<const char*, 2> housing{"apartment01", "blockhouse01"};
    return {osmFirstKnownTemplate(grid, sight.data(), sight.size()), osmFirstKnownTemplate(grid, market.data(), market.size()),
            osmFirstKnownTemplate(grid, office.data(), office.size()),
            osmFirstKnownTemplate(grid, housing.data(), housing.size())};
}

// A building's footprint in cells of the grid.
std::vector<OsmPoint> footprintCells(const GridData& map, const GridData::ProcBuilding& building) {
    std::vector<OsmPoint> outline;
    outline.reserve(building.corners.size());
    const double cs = map.cellSize;
    for (const auto& [x, z] : building.corners) outline.push_back({x / cs + map.width / 2.0, z / cs + map.height / 2.0});
    return outline;
}

// The cells of the map whose centres lie inside the outline, row by row.
std::vector<OsmPoint> cellCentresInside(const GridData& map, const std::vector<OsmPoint>& outline) {
    std::vector<OsmPoint> centres;
    const OsmBounds b = osmOutlineBounds(outline);
    if (!(b.minX <= b.maxX && b.minZ <= b.maxZ)) return centres;
    // Cells beyond the map take nothing: the scan stays on it.
    const auto x0 = static_cast<std::int32_t>(std::clamp(std::floor(b.minX), 0.0, map.width - 1.0));
    const auto x1 = static_cast<std::int32_t>(std::clamp(std::floor(b.maxX), -1.0, map.width - 1.0));
    const auto z0 = static_cast<std::int32_t>(std::clamp(std::floor(b.minZ), 0.0, map.height - 1.0));
    const auto z1 = static_cast<std::int32_t>(std::clamp(std::floor(b.maxZ), -1.0, map.height - 1.0));
    for (std::int32_t z = z0; z <= z1; ++z)
        for (std::int32_t x = x0; x <= x1; ++x)
            if (const OsmPoint c{x + 0.5, z + 0.5}; osmInsidePolygon(outline, c)) centres.push_back(c);
    return centres;
}

// Visitor places around a sight in open ground; returns the places made.
std::int32_t placeVisitors(const OsmPlaceContext& context, const std::string& name, const OsmSight& sight) {
    const GridData& map = *context.grid->data;
    const std::vector<std::uint8_t>& cells = context.state.cells;
    std::int32_t made = 0;
    for (int r = 0; r <= kVisitorRings && made < sight.weight; ++r)
        for (int dz = -r; dz <= r && made < sight.weight; ++dz)
            for (int dx = -r; dx <= r && made < sight.weight; ++dx) {
                if (std::max(std::abs(dx), std::abs(dz)) != r || (dx + dz) % 2 != 0) continue;
                const double x = sight.x + kVisitorSpacing * dx, z = sight.z + kVisitorSpacing * dz;
                const double cx = std::floor(x), cz = std::floor(z);
                if (!(cx >= 1 && cx <= map.width - 2 && cz >= 1 && cz <= map.height - 2)) continue;
                const std::size_t at = static_cast<std::size_t>(cz) * static_cast<std::size_t>(map.width) +
                                       static_cast<std::size_t>(cx);
                const auto cls = static_cast<OsmCellClass>(at < cells.size() ? cells[at] : 0);
                if (cls == OsmCellClass::Water || cls == OsmCellClass::Road || cls == OsmCellClass::Rail) continue;
                if (osmPlaceCentred(context, name, x, z)) ++made;
            }
    return made;
}

} // namespace

std::int32_t osmCarrierCount(std::int32_t use, double area, double height) {
    if (use == kUseNone) return 0;
    // Footprints and heights come from map files: the caps are applied before rounding, so a
    // huge or broken figure gives the cap (fmin and fmax pass over a NaN) and never overflows.
    const double floors = std::fmax(height / kFloorHeight, 1.0);
    double count = 0;
    if (use >= kUseSight) count = std::fmin(area / 900.0, 5.0);
    else if (use == kUseShop) count = std::fmin(area * floors / 200.0, 16.0);
    else if (use == kUseOffice) count = std::fmin(area * floors / 6000.0, 6.0);
    else count = std::fmin(area * floors / 700.0, 12.0);
    return static_cast<std::int32_t>(std::max(std::lround(std::fmax(count, 0.0)), 1L));
}

void osmPlacePeople(OsmFurnishing& phase) {
    if (!phase.grid->data) return;
    const GridData& map = *phase.grid->data;
    const ImportData& data = *phase.state.data;
    const OsmPlaceContext context{phase.vm, phase.grid, phase.state};
    const CarrierTemplates templates = carrierTemplatesOf(phase.grid);

    std::vector<std::vector<OsmPoint>> footprints;
    footprints.reserve(map.procBuildings.size());
    for (const GridData::ProcBuilding& building : map.procBuildings) footprints.push_back(footprintCells(map, building));

    std::vector<std::int32_t> visitorsInside(footprints.size(), 0);
    std::int32_t visitorPlaces = 0;
    for (const OsmSight& sight : data.sights) {
        const auto inside = std::find_if(footprints.begin(), footprints.end(), [&](const std::vector<OsmPoint>& outline) {
            return osmInsidePolygon(outline, {sight.x, sight.z});
        });
        if (inside != footprints.end()) visitorsInside[static_cast<std::size_t>(inside - footprints.begin())] += sight.weight;
        else visitorPlaces += placeVisitors(context, templates.sight, sight);
    }

    std::int32_t carriers = 0;
    const double squareMetres = data.metresPerCell * data.metresPerCell;
    for (std::size_t b = 0; b < footprints.size(); ++b) {
        const GridData::ProcBuilding& building = map.procBuildings[b];
        const std::int32_t use = building.type;
        const std::string& own = use == 1 || use == 2 ? templates.housing
                                 : use == kUseOffice  ? templates.office
                                 : use == kUseShop    ? templates.market
                                 : use >= kUseSight   ? templates.sight
                                                      : std::string();
        std::vector<std::pair<std::string, std::int32_t>> entries;
        if (!own.empty())
            entries.emplace_back(own, osmCarrierCount(use, osmPolygonArea(footprints[b]) * squareMetres, building.height));
        if (visitorsInside[b] >= 1) entries.emplace_back(templates.sight, std::min(visitorsInside[b], kSightsInside));
        if (entries.empty()) continue;
        const std::vector<OsmPoint> cells = cellCentresInside(map, footprints[b]);
        const auto n = static_cast<std::int64_t>(cells.size());
        if (n == 0) continue;
        std::int64_t t = 0;
        for (const auto& [name, count] : entries) {
            const std::int64_t step = std::max<std::int64_t>(1, n / count);
            for (std::int32_t k = 0; k < count; ++k, t += step) {
                const OsmPoint& c = cells[static_cast<std::size_t>((t + step / 2) % n)];
                if (osmPlaceCentred(context, name, c.x, c.z)) ++carriers;
            }
        }
    }
    logWrite(LogLevel::Info, formatString("osm: people: %d carriers in %zu procedural buildings, %d visitor places at %zu sights",
                                          carriers, map.procBuildings.size(), visitorPlaces, data.sights.size()));
}

} // namespace vesk::engine
