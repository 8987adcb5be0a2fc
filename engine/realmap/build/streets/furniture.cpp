// Street furniture: which sign templates to use, the advert lists, whether a street is built up,
// and the rows of station platform pieces.
#include "engine/realmap/build/furnishing.h"

#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/placement.h"

#include <cmath>
#include <cstdlib>
#include <iterator>

namespace vesk::engine {

namespace {

const char* const kSignLights[] = {"traffic-lights01"};
const char* const kSignGiveWay[] = {"traffic-sign01"};
const char* const kSignStop[] = {"traffic-sign08", "traffic-sign01"};
const char* const kSignDirection[] = {"junctionsign"};
const char* const kSignOneWay[] = {"traffic-sign09"};

// One row ties an environment switch to the fallback list that osmPickSignTemplate tries; count is
// the length of defaults, since the bare pointer does not carry it.
struct SignKindRow {
    const char* switchName;
    const char* const* defaults;
    std::size_t count;
};
// In OsmSignKind order.
const SignKindRow kSignKindRows[] = {
    {"VESK_OSM_SIGN_LIGHTS", kSignLights, std::size(kSignLights)},
    {"VESK_OSM_SIGN_LIGHTSARM", kSignLights, std::size(kSignLights)},
    {"VESK_OSM_SIGN_GIVEWAY", kSignGiveWay, std::size(kSignGiveWay)},
    {"VESK_OSM_SIGN_STOP", kSignStop, std::size(kSignStop)},
    {"VESK_OSM_SIGN_DIRECTION", kSignDirection, std::size(kSignDirection)},
    {"VESK_OSM_SIGN_ONEWAY", kSignOneWay, std::size(kSignOneWay)},
};
// Catches a missing or surplus row, but not two swapped rows: osmSignTemplates uses the same index
// for the row and for the result, so a swap would silently give one sign kind the templates of
// another.
static_assert(std::size(kSignKindRows) == static_cast<std::size_t>(OsmSignKind::Count));

const char* const kCityAdverts[] = {"cityad-02", "cityad-03", "cityad-04"};
const char* const kStreetAdverts[] = {"street-ad-01", "street-ad-02", "street-ad-03",  "street-ad-04", "street-ad-05",
                                      "street-ad-06", "street-ad-07", "sliding-ad-01", "sliding-ad-02"};
const char* const kWallAdverts[] = {"wallad-01", "wallad-02", "wallad-03", "wallad-04", "wallad-05", "wallad-06"};

// Samples every 2 cells, 3 each way.
constexpr int kBuiltUpReach = 6;
// The samples form a 7 x 7 square (-6, -4 ... 6 each way), so 6 building hits out of at most 49
// make a street built up.
constexpr int kBuiltUpLeast = 6;

// Platform pieces stand 4 cells apart, 22 cells each way of the station.
constexpr int kStationRowReach = 22;
// From -22 in steps of 4 the row visits -22, -18 ... -2, 2 ... 22: twelve places, none of them at
// the station point itself.
constexpr int kStationRowStep = 4;

} // namespace

std::string osmPickSignTemplate(const GridObj* grid, const char* switchName, const char* const* defaults,
                                std::size_t count) {
    // Plain getenv at each call, so a switch changed between two runs is seen.
    const char* chosen = std::getenv(switchName);
    // A switch that is unset, or that names a template the grid does not know, falls through to
    // the defaults instead of failing.
    if (chosen && osmTemplateKnown(grid, chosen)) return chosen;
    return osmFirstKnownTemplate(grid, defaults, count);
}

std::array<std::string, static_cast<std::size_t>(OsmSignKind::Count)> osmSignTemplates(const GridObj* grid) {
    std::array<std::string, static_cast<std::size_t>(OsmSignKind::Count)> out;
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = osmPickSignTemplate(grid, kSignKindRows[i].switchName, kSignKindRows[i].defaults, kSignKindRows[i].count);
    return out;
}

OsmAdvertTemplates osmAdvertTemplates(const GridObj* grid) {
    return {osmKnownTemplates(grid, kCityAdverts, std::size(kCityAdverts)),
            osmKnownTemplates(grid, kStreetAdverts, std::size(kStreetAdverts)),
            osmKnownTemplates(grid, kWallAdverts, std::size(kWallAdverts))};
}

bool osmBuiltUpAround(std::int32_t width, std::int32_t length, const OsmApplyState& state, double x, double z) {
    // Written as a negated test so that NaN is refused too; the bound keeps the later sums and
    // casts in range.
    if (!(std::fabs(x) < 1e9 && std::fabs(z) < 1e9)) return false;
    int built = 0;
    for (int dz = -kBuiltUpReach; dz <= kBuiltUpReach; dz += 2) {
        const double zz = std::floor(z + dz);
        // Row 0 is skipped along with everything below it, which also keeps negative values away
        // from the unsigned cast.
        if (zz <= 0) continue;
        for (int dx = -kBuiltUpReach; dx <= kBuiltUpReach; dx += 2) {
            const double xx = std::floor(x + dx);
            // The outermost cells on each side do not count, so a street near the border has fewer
            // samples but must still reach the same 6 hits.
            if (xx <= 0 || xx >= width - 1 || zz >= length - 1) continue;
            const std::size_t at = static_cast<std::size_t>(zz) * static_cast<std::size_t>(width) + static_cast<std::size_t>(xx);
            // The size test covers a cell raster that is smaller than width x length.
            if (at < state.cells.size() && state.cells[at] == static_cast<std::uint8_t>(OsmCellClass::Building)) ++built;
        }
    }
    return built >= kBuiltUpLeast;
}

// Moves a wished platform position onto the nearest street sample that continues the station's own
// line; without such a sample the position comes back unchanged.
OsmPoint osmStationSnap(const OsmStationRow& row, double x, double z) {
    const OsmStreetSample& b = row.station;
    const OsmStreetSample* snap = nullptr;
    double best = 0;
    for (const OsmStreetSample& p : row.samples) {
        // Samples of other streets qualify only when nearly parallel: with unit directions, 0.95
        // allows about 18 degrees. The absolute value accepts a street drawn the opposite way.
        if (p.street != b.street && std::fabs(p.dirX * row.dirX + p.dirZ * row.dirZ) < 0.95) continue;
        // The offset across the row must stay under 1.5, so a parallel street beside the station
        // is not picked up.
        if (!(std::fabs((p.x - b.x) * row.normalX + (p.z - b.z) * row.normalZ) < 1.5)) continue;
        const double d = std::hypot(p.x - x, p.z - z);
        if (!snap || d < best) {
            snap = &p;
            best = d;
        }
    }
    return snap ? OsmPoint{snap->x, snap->z} : OsmPoint{x, z};
}

// Lays one line of pieces, shifted by offset along the row's normal; the sign of facing decides
// which way along that normal they look. row.placed is added to, not reset, so several calls on
// one row accumulate.
void osmPlaceStationRow(OsmStationRow& row, double offset, double facing) {
    const OsmStreetSample& b = row.station;
    for (int t = -kStationRowReach; t <= kStationRowReach; t += kStationRowStep) {
        const OsmPoint at = osmStationSnap(row, b.x + t * row.dirX, b.z + t * row.dirZ);
        if (osmPlaceFacing(row.vm, row.grid, row.state, row.platform, at.x + offset * row.normalX, at.z + offset * row.normalZ,
                           facing * row.normalX, facing * row.normalZ) >= 0)
            ++row.placed;
    }
}

} // namespace vesk::engine
