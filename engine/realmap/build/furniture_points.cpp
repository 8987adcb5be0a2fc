// The imported furniture points as game objects: each kind's templates in order of preference,
// turned towards the nearest street and moved off its carriageway; street lamps remembered for
// the lamp pass; statues searched in rings around their point and scaled to their real height.
#include "engine/realmap/build/furnishing_phase.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/objects/model_obj.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/place_rules.h"
#include "engine/realmap/build/placement.h"
#include "render/model_files.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>

namespace vesk::engine {

namespace {

// Fountains inside an area this large (square cells, areas other than car parks) are large ones.
constexpr double kLargeFountainArea = 150.0;
// Street search radius (cells): statues look farther for a street to face.
constexpr double kFurnStatueReach = 8.0;
// When no street lies this near, the thing keeps its recorded position and faces -z, and a lamp
// takes the templates for one standing alone.
constexpr double kFurnStreetReach = 3.0;
// A point this close to the carriageway's edge (cells) is moved to the edge plus the margin.
constexpr double kCarriageTolerance = 0.35;
// Larger than the tolerance, so a moved point ends outside the range that triggers a move: with a
// half width of 1.0, a point at 1.2 is inside 1.35 and goes to 1.4.
constexpr double kCarriageMargin = 0.4;
// Statues: the rings searched around the point, and the scale limits.
constexpr int kStatueRings = 3;
constexpr double kStatueMinModel = 0.2;  // metres
constexpr double kStatueMinScale = 0.35;
constexpr double kStatueMaxScale = 3.0;
// A scale this close to 1 is not written to the item: a 3.0 m target over a 2.9 m model gives
// 1.034, and the statue keeps its size.
constexpr double kStatueScaleSlack = 0.04;

// Kinds placed as one object facing the street from the first known template of their row.
struct FurnitureRow {
    std::int32_t kind;
    // In order of preference; nullptr fills the second place of a row with one name, and
    // firstKnownOf passes both entries on, null included.
    std::array<const char*, 2> names;
};
// Only the default case of osmPlaceFurniturePoints reads this table, so a row for a kind with its
// own case there has no effect. The size must follow the number of rows: with too few, the rest
// become kind 0 with null names.
constexpr std::array<FurnitureRow, 14> kFurnitureRows{{
    {1, {"pbench-01", "gardenbench"}},
    {2, {"street-litterbin", "litterbin-01"}},
    {3, {"bicycle-holder-01", "bicycle-holder-02"}},
    {4, {"phone-booth", "old-phone-booth"}},
    {5, {"mailbox02", "mailbox01"}},
    {6, {"public-toilet", nullptr}},
    {11, {"kiosk-02", "kiosk-01"}},
    {12, {"street-clock", nullptr}},
    {17, {"gazebo", "pavillion"}},
    {18, {"markettableset", nullptr}},
    {26, {"ad-pole", nullptr}},
    {27, {"pollard01", "pollard02"}},
    {kFurnTaxiStand, {"taxirank", "taxirank2"}},
    {kFurnTownSign, {"areasign-01", "areasign-02"}},
}};

std::string firstKnownOf(const GridObj* grid, const std::array<const char*, 2>& names) {
    return osmFirstKnownTemplate(grid, names.data(), names.size());
}

// A test on the numeric range: every kind numbered between the two takes the statue path and
// reaches neither the switch nor the table.
bool isStatueKind(std::int32_t kind) { return kind >= kFurnMemorial && kind <= kFurnArtwork; }

// Whether the point lies inside an import area (car parks aside) large enough for a large fountain.
bool inLargeOpenArea(const ImportData& data, OsmPoint p) {
    // Each area is judged alone, so two touching areas of 100 square cells do not make a large
    // one.
    for (const OsmArea& area : data.areas)
        if (area.kind != kAreaCarPark && osmInsidePolygon(area.outline, p) &&
            osmPolygonArea(area.outline) >= kLargeFountainArea)
            return true;
    return false;
}

// The statue's templates and its usual height in metres (kind 9 by the template found).
struct StatueChoice {
    std::string name;
    double usualMetres = 3.0;
};

// The name comes back empty when the catalogue knows none of the candidates, and placeStatue then
// gives up. Outside monuments the usual height follows the point's sub value, even when the second
// template stands in for the first.
StatueChoice statueChoiceOf(const GridObj* grid, const OsmFurniturePoint& point) {
    StatueChoice choice;
    if (point.kind == kFurnMonument) {
        static constexpr std::array<const char*, 3> names{"rider-statue", "obelisk", "standing-statue"};
        choice.name = osmFirstKnownTemplate(grid, names.data(), names.size());
        choice.usualMetres = choice.name == "obelisk" ? 7.0 : 5.5;
        return choice;
    }
    // Kept, with the usual 3.0 m, for every sub value without a case below.
    std::array<const char*, 2> names{"sculpture-01", "standing-statue"};
    switch (point.sub) {
    case 1:
        names = {"standing-statue", nullptr};
        choice.usualMetres = 3.8;
        break;
    case 2:
        names = {"garden-statue-01", "standing-statue"};
        choice.usualMetres = 2.4;
        break;
    case 3:
        names = {"obelisk", "standing-statue"};
        choice.usualMetres = 4.5;
        break;
    case 5:
        names = {"garden-statue-03", "sculpture-01"};
        choice.usualMetres = 1.5;
        break;
    default: break;
    }
    choice.name = firstKnownOf(grid, names);
    return choice;
}

// The first place in rings 0 .. 3 around the point where the statue fits; -1 when none does.
std::int32_t placeStatueNear(OsmFurnishing& phase, const std::string& name, OsmPoint at, OsmPoint facing) {
    for (int r = 0; r <= kStatueRings; ++r)
        for (int dz = -r; dz <= r; ++dz)
            for (int dx = -r; dx <= r; ++dx) {
                // Skips the inner cells, which smaller rings have tried already. The four rings
                // make 1 + 8 + 16 + 24 = 49 tries at most. Within a ring the order is by row, so
                // ring 1 tries the corner (-1, -1) before the nearer (0, -1).
                if (std::max(std::abs(dx), std::abs(dz)) != r) continue;
                // The facing was worked out for the original point and stays the same for a
                // shifted place.
                const std::int32_t index =
                    osmPlaceDirect(phase.vm, phase.grid, phase.state, name, {at.x + dx, at.z + dz}, facing, osmStatueUse());
                if (index >= 0) return index;
            }
    return -1;
}

// Places first and scales afterwards, because the scale is written to the item that the placement
// returned. A statue whose model cannot be measured still counts as placed, at its unchanged
// scale.
bool placeStatue(OsmFurnishing& phase, const OsmFurniturePoint& point, OsmPoint facing) {
    const StatueChoice choice = statueChoiceOf(phase.grid, point);
    if (choice.name.empty()) return false;
    const std::int32_t index = placeStatueNear(phase, choice.name, {point.x, point.z}, facing);
    if (index < 0) return false;
    GridData& map = *phase.grid->data;
    const bool given = point.height > 0;
    const double target = given ? point.height : choice.usualMetres;
    // World units to metres through the cell: a model 4 units tall with cells of 2 units and 1.5 m
    // per cell is 4 * 1.5 / 2 = 3.0 m.
    const double model =
        osmStatueModelHeight(phase.vm, phase.grid, choice.name) * phase.state.data->metresPerCell / map.cellSize;
    if (model > kStatueMinModel) {
        const double s = osmStatueScale(target, model);
        if (std::fabs(s - 1.0) > kStatueScaleSlack) map.items[static_cast<std::size_t>(index)].scale = static_cast<float>(s);
        if (envVar("VESK_DEBUG_OSM"))
            logWrite(LogLevel::Info, formatString("osm: statue %s: model %.1f m, %s %.1f m, scale %.2f", choice.name.c_str(),
                                                  model, given ? "OSM" : "usual", target, s));
    }
    return true;
}

} // namespace

double osmStatueScale(double targetMetres, double modelMetres) {
    // Written as a negated comparison so that a NaN height also gives 1; a zero height is kept out
    // of the division below.
    if (!(modelMetres > kStatueMinModel)) return 1.0;
    // A 5.5 m target over a 2.75 m model gives 2.0; 7 m over 2 m would be 3.5 and is held to 3.0.
    return std::clamp(targetMetres / modelMetres, kStatueMinScale, kStatueMaxScale);
}

double osmStatueModelHeight(script::VM& vm, GridObj* grid, const std::string& name) {
    // Kept for the process: a statue template's model does not change while the game runs.
    static std::map<std::string, double> heights;
    if (const auto known = heights.find(name); known != heights.end()) return known->second;
    double height = 0;
    ObjectObj* object = nullptr;
    if (grid)
        if (const auto it = grid->templateObjects.find(name); it != grid->templateObjects.end())
            object = dynamic_cast<ObjectObj*>(it->second.get());
    if (object) {
        // A model loaded here is held only for the measurement and is not stored in the template
        // object.
        std::shared_ptr<render::ObjectData> model = object->model;
        if (!model && !object->modelPath.empty()) model = loadObjectCached(vm, object->modelPath);
        if (model && model->mesh.positions.size() >= 3) {
            // The object's scale, as its model matrix applies it: the length of its turned y axis.
            const render::Mat4 m = objectTransform(vm, object);
            const double scale = std::hypot(m.m[4], m.m[5], m.m[6]);
            height = static_cast<double>(model->mesh.boundsMax.y - model->mesh.boundsMin.y) * scale;
        }
    }
    // A height of 0 is remembered too, so a name that could not be measured is not tried again in
    // this process.
    heights[name] = height;
    return height;
}

std::int32_t osmPlaceFurniturePoints(OsmFurnishing& phase) {
    const ImportData& data = *phase.state.data;
    if (data.furniturePoints.empty() || !phase.grid->data) return 0;
    std::int32_t placed = 0;
    // Counts objects, not points: a recycling point can add three and a taxi stand two, so the
    // logged number can exceed the number of points. An empty name, meaning no known template,
    // places nothing.
    auto place = [&](const std::string& name, double x, double z, double fx, double fz) {
        if (name.empty()) return false;
        const bool ok = osmPlaceFurniture(phase.vm, phase.grid, phase.state, name, x, z, fx, fz) >= 0;
        placed += ok ? 1 : 0;
        return ok;
    };
    for (const OsmFurniturePoint& point : data.furniturePoints) {
        const bool statue = isStatueKind(point.kind);
        double x = point.x, z = point.z;
        const OsmStreetPoint* street = osmNearestStreet(x, z, statue ? kFurnStatueReach : kFurnStreetReach);
        // Stays in force without a street, and for a point that coincides with the street's
        // nearest point and so has no direction to it.
        double fx = 0, fz = -1;
        if (street) {
            const double dx = x - street->x, dz = z - street->z;
            const double d = std::hypot(dx, dz);
            if (d > 1e-6) {
                const double vx = dx / d, vz = dz / d;
                const double edge = street->carriageHalfWidth;
                // Statues are left where they are, since placeStatueNear looks for a free place
                // itself.
                if (!statue && d < edge + kCarriageTolerance) {
                    // Measured from the street's point along the line to the thing, so it stays on
                    // its own side of the street.
                    x = street->x + vx * (edge + kCarriageMargin);
                    z = street->z + vz * (edge + kCarriageMargin);
                }
                fx = -vx;
                fz = -vz;
            }
        }
        if (statue) {
            placed += placeStatue(phase, point, {fx, fz}) ? 1 : 0;
            continue;
        }
        const GridObj* grid = phase.grid;
        switch (point.kind) {
        case kFurnFountain: {
            // When the large fountain is refused, control goes on to the garden fountains, so the
            // point can still get one.
            if (inLargeOpenArea(data, {x, z}) && place("large-fountain", x, z, 0, -1)) break;
            static constexpr std::array<const char*, 2> garden{"garden-fountain-01", "garden-fountain-02"};
            place(firstKnownOf(grid, garden), x, z, fx, fz);
            break;
        }
        case kFurnStreetLamp: {
            static constexpr std::array<const char*, 2> small{"street-light01", "old-streetlamp"};
            static constexpr std::array<const char*, 2> large{"street-light-large", "street-light01"};
            static constexpr std::array<const char*, 2> lone{"old-streetlamp", "street-light01"};
            const bool smallStreet = street && street->kind == 0;
            const std::string name = firstKnownOf(grid, !street ? lone : smallStreet ? small : large);
            // Outside small streets the lamp is turned a quarter: a facing of (0, -1) becomes (-1,
            // 0), along the street instead of towards it. This also holds for a lamp with no
            // street near.
            const bool ok = smallStreet ? place(name, x, z, fx, fz) : place(name, x, z, fz, -fx);
            // Only lamps that were really placed are remembered, at their position after any move
            // off the carriageway.
            if (ok) phase.lampPoints.push_back({x, z});
            break;
        }
        case kFurnVending: {
            static constexpr std::array<const char*, 3> machines{"vending-machine-01", "vending-machine-02",
                                                                 "vending-machine-03"};
            // The machine depends on the final position alone, in steps of 1/64 cell, so the order
            // of the points does not change it. For x = 2.5 and z = 1 the key is 160 * 7919 + 64 =
            // 1267104. The unsigned casts make negative positions wrap in a defined way.
            const auto key = static_cast<std::uint64_t>(std::llround(x * 64)) * 7919u +
                             static_cast<std::uint64_t>(std::llround(z * 64));
            place(machines[static_cast<std::uint32_t>(osmFmix64(key)) % machines.size()], x, z, fx, fz);
            break;
        }
        case kFurnRecycling: {
            static constexpr std::array<const char*, 2> open{"trash-container-open", "trash-container"};
            // An empty name makes both outer containers drop out, while the middle one is still
            // tried.
            const std::string closed = osmTemplateKnown(grid, "trash-container") ? "trash-container" : "";
            // The row runs across the facing, so parallel to the street: with a facing of (0, -1)
            // the outer two stand at x - 1.1 and x + 1.1 with the same z.
            place(closed, x + 1.1 * fz, z - 1.1 * fx, fx, fz);
            place(firstKnownOf(grid, open), x, z, fx, fz);
            place(closed, x - 1.1 * fz, z + 1.1 * fx, fx, fz);
            break;
        }
        default: {
            const auto row = std::find_if(kFurnitureRows.begin(), kFurnitureRows.end(),
                                          [&](const FurnitureRow& r) { return r.kind == point.kind; });
            if (row == kFurnitureRows.end()) break;  // used later in the phase, or unknown
            const std::string name = firstKnownOf(grid, row->names);
            if (point.kind == kFurnTaxiStand) {
                // Two signs 3 cells apart, 1.5 to each side of the point along the street; each is
                // placed or refused on its own.
                place(name, x - 1.5 * fz, z + 1.5 * fx, fx, fz);
                place(name, x + 1.5 * fz, z - 1.5 * fx, fx, fz);
            } else if (point.kind == kFurnTownSign && street) {
                // Turned along the street's direction rather than towards the street; without a
                // street the sign takes the general placing below.
                place(name, x, z, street->dirX, street->dirZ);
            } else {
                place(name, x, z, fx, fz);
            }
            break;
        }
        }
    }
    logWrite(LogLevel::Info, formatString("osm: %d of %zu furniture points placed", placed, data.furniturePoints.size()));
    return placed;
}

} // namespace vesk::engine
