// The beaches of the place pass: umbrellas over the sand at a comfortable distance from the
// water, a kiosk with table sets where the sand is widest, litter bins and toilets along the edge,
// two motorboats off the shore, and the summary line of the squares and beaches.
#include "engine/realmap/build/furnishing_phase.h"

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
#include <iterator>
#include <string>
#include <vector>

namespace vesk::engine {

namespace {

constexpr double kBeachNoWater = 13;        // the water distance when no water is within reach
constexpr std::int32_t kBeachWaterReach = 12;
constexpr std::int32_t kBeachThingCap = 400;
constexpr std::int32_t kBeachBinCap = 8;

// The beach's view of the water layer.
struct BeachWater {
    const std::vector<std::uint8_t>& cells;
    std::int32_t width, length;

    bool wet(double x, double z) const {
        if (!(x >= 0 && z >= 0 && x < width && z < length)) return false;
        return cells[static_cast<std::size_t>(z) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] != 0;
    }
    // The distance from q to the nearest water cell within 12 cells of its cell; 13 for none.
    double distance(OsmPoint q) const {
        if (!std::isfinite(q.x) || !std::isfinite(q.z) || std::fabs(q.x) > 1e9 || std::fabs(q.z) > 1e9) return kBeachNoWater;
        const auto cx = static_cast<std::int64_t>(std::floor(q.x)), cz = static_cast<std::int64_t>(std::floor(q.z));
        double best = kBeachNoWater;
        for (std::int64_t dz = -kBeachWaterReach; dz <= kBeachWaterReach; ++dz)
            for (std::int64_t dx = -kBeachWaterReach; dx <= kBeachWaterReach; ++dx) {
                const std::int64_t x = cx + dx, z = cz + dz;
                if (x < 0 || z < 0 || x >= width || z >= length) continue;
                if (cells[static_cast<std::size_t>(z * width + x)] == 0) continue;
                best = std::min(best, std::hypot(static_cast<double>(dx), static_cast<double>(dz)));
            }
        return best;
    }
};

struct BeachRun {
    OsmFurnishing& phase;
    const std::vector<OsmPoint>& outline;
    const BeachWater& water;
    OsmPoint nearPoint{0, 0}, farPoint{0, 0};
    double nearDistance = 1e9, farDistance = -1;
    std::int32_t things = 0, bins = 0;

    bool placeInside(const std::string& name, OsmPoint at, OsmPoint facing) {
        if (name.empty()) return false;
        if (osmPlaceAreaThing(phase.vm, phase.grid, phase.state, outline, name, at.x, at.z, facing.x, facing.z) < 0) return false;
        ++things;
        return true;
    }
};

// The scattered grid of umbrellas, which also finds the sand nearest and farthest from the water.
void beachUmbrellas(BeachRun& run, const OsmBox& box, std::uint64_t hb) {
    const OsmPoint u{box.longX, box.longZ}, v{box.shortX, box.shortZ};
    for (double t = 1 - box.shortSide / 2; t <= box.shortSide / 2 - 1 && run.things < kBeachThingCap; t += 3.8)
        for (double s = 1 - box.longSide / 2; s <= box.longSide / 2 - 1 && run.things < kBeachThingCap; s += 3.2) {
            const auto k = static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::lround(5 * (t + 900))) + (hb & 0xFFFFFFFFu) +
                                                      613u * static_cast<std::uint64_t>(std::lround(5 * (s + 900))));
            const auto h = static_cast<std::uint32_t>(osmFmix64(k));
            const double a = h % 100, b = (h >> 8) % 100;
            const double ds = s + (a / 100 - 0.5) * 1.6, dt = t + (b / 100 - 0.5) * 1.6;
            const OsmPoint q{box.centreX + ds * u.x + dt * v.x, box.centreZ + ds * u.z + dt * v.z};
            if (!osmInsidePolygon(run.outline, q)) continue;
            const double d = run.water.distance(q);
            if (d < run.nearDistance) {
                run.nearPoint = q;
                run.nearDistance = d;
            }
            if (d < kBeachNoWater && d > run.farDistance) {
                run.farPoint = q;
                run.farDistance = d;
            }
            if (d >= 2 && d <= 12.5 && (h >> 16) % 10 >= 3) run.placeInside("marketumbrella", q, v);
        }
}

// The kiosk at the widest sand facing the nearest street (or the water), with its table sets.
void beachKiosk(BeachRun& run) {
    static const char* const kKiosks[] = {"kiosk-03", "kiosk-02"};
    const OsmPoint f = run.farPoint, n = run.nearPoint;
    OsmPoint target = n;
    if (const OsmStreetPoint* street = osmNearestStreet(f.x, f.z, 20)) target = {street->x, street->z};
    const std::string kiosk = osmFirstKnownTemplate(run.phase.grid, kKiosks, std::size(kKiosks));
    if (!run.placeInside(kiosk, f, {target.x - f.x, target.z - f.z})) return;
    const double len = std::max(std::hypot(n.x - f.x, n.z - f.z), 1e-6);
    const OsmPoint w{(n.x - f.x) / len, (n.z - f.z) / len}, m{w.z, -w.x};
    for (const double side : {2.6, 0.0, -2.6})
        run.placeInside("markettableset", {f.x + 2.6 * w.x + side * m.x, f.z + 2.6 * w.z + side * m.z}, w);
}

// Bins, and toilets on a large beach, every 6 cells along the edge just inside it.
void beachEdgeThings(BeachRun& run, double area) {
    static const char* const kBin[] = {"street-litterbin"};
    static const char* const kToilet[] = {"public-toilet"};
    const double perimeter = osmOutlinePerimeter(run.outline);
    if (!(perimeter > 3)) return;
    const std::string bin = osmFirstKnownTemplate(run.phase.grid, kBin, 1);
    const std::string toilet = osmFirstKnownTemplate(run.phase.grid, kToilet, 1);
    for (std::int64_t k = 0; 3.0 + 6.0 * static_cast<double>(k) < perimeter; ++k) {
        OsmPoint q, n;
        if (!osmOutlineEdgeSpot(run.outline, 3.0 + 6.0 * static_cast<double>(k), 1.0, q, n)) break;
        const OsmPoint f{q.x + n.x, q.z + n.z};
        if (!osmInsidePolygon(run.outline, f) || run.bins >= kBeachBinCap || run.water.distance(f) < 3) continue;
        if (run.placeInside(k % 5 == 2 && area >= 300 ? toilet : bin, f, n)) ++run.bins;
    }
}

// Two motorboats off the shore, each only over water.
void beachBoats(BeachRun& run) {
    const OsmPoint f = run.farPoint, n = run.nearPoint;
    const double len = std::hypot(n.x - f.x, n.z - f.z);
    if (!(run.nearDistance < 3) || !(len > 1e-6)) return;
    const OsmPoint w{(n.x - f.x) / len, (n.z - f.z) / len}, side{-w.z, w.x};
    struct Try {
        const char* name;
        double out, across;
    };
    for (const Try& boat : {Try{"motorboat-01a", 4, 2}, Try{"motorboat-02", 7, -3}}) {
        const OsmPoint q{n.x + boat.out * w.x + boat.across * side.x, n.z + boat.out * w.z + boat.across * side.z};
        if (!run.water.wet(std::floor(q.x), std::floor(q.z))) continue;
        if (osmPlaceDirect(run.phase.vm, run.phase.grid, run.phase.state, boat.name, q, side, osmBoatUse()) >= 0) ++run.things;
    }
}

std::int32_t furnishBeach(OsmFurnishing& phase, const std::vector<OsmPoint>& outline, const BeachWater& water) {
    const double area = osmPolygonArea(outline);
    OsmBox box;
    if (area < 20 || !osmOrientedBox(outline.data(), outline.data() + outline.size(), box)) return 0;
    // An outline far larger than the map is broken data: its grid and edge would be walked step by step.
    if (!(box.longSide <= osmPlaceReach(*phase.grid->data))) return 0;
    const OsmPoint first = outline.front();
    const std::uint64_t hb =
        osmFmix64(static_cast<std::uint64_t>(std::llround(64 * first.z)) + 77u * static_cast<std::uint64_t>(std::llround(64 * first.x))) * 23u;
    BeachRun run{phase, outline, water};
    beachUmbrellas(run, box, hb);
    if (run.farDistance > 3) {
        beachKiosk(run);
        beachEdgeThings(run, area);
    }
    beachBoats(run);
    return run.things;
}

} // namespace

void osmFurnishBeaches(OsmFurnishing& phase) {
    std::int32_t onBeaches = 0;
    const GridData* map = phase.grid ? phase.grid->data.get() : nullptr;
    if (map && phase.state.data && phase.state.data->waterCells.size() == map->cells()) {
        const BeachWater water{phase.state.data->waterCells, map->width, map->height};
        for (const std::vector<OsmPoint>& outline : phase.state.data->beaches) onBeaches += furnishBeach(phase, outline, water);
    }
    logWrite(LogLevel::Info, formatString("osm: %d things filling squares, %d on beaches", phase.thingsFillingSquares, onBeaches));
}

} // namespace vesk::engine
