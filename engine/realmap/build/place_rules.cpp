// The furnishing's shared rules: seeds, polygon area and mean, the direct placement with its uses,
// the path paint and the market areas.
#include "engine/realmap/build/place_rules.h"

#include "engine/realmap/geometry.h"

#include <cmath>

namespace vesk::engine {

namespace {

// Items of the boats stand at this height (grid height units), below any shore.
constexpr std::int32_t kOsmBoatHeight = -320;
// The paint code of path strips.
constexpr std::int32_t kOsmPathPaintCode = 1;

} // namespace

// Coordinates are rounded to 1/64 cell first, so points that round to the same sixty-fourths share
// a seed. For (1.5, 2) the rounded values are 96 and 128, and the hash gets 96 * 1000003 + 128 =
// 96000416. Coordinates must be finite, since llround has no defined result for the rest.
std::uint32_t osmPlaceSeed(OsmPoint point) {
    // Unsigned products wrap; the rounded coordinates enter as their two's-complement bits.
    const auto x = static_cast<std::uint64_t>(std::llround(64.0 * point.x));
    const auto z = static_cast<std::uint64_t>(std::llround(64.0 * point.z));
    return static_cast<std::uint32_t>(osmFmix64(x * 1000003u + z));
}

// The absolute value makes the winding irrelevant. For (0,0), (2,0), (2,3), (0,3) the only nonzero
// term is (2 + 2) * (0 - 3) = -12, which gives 6.
double osmPolygonArea(const std::vector<OsmPoint>& polygon) {
    double sum = 0;
    // On an empty polygon size() - 1 wraps around, but the loop body never runs, so prev is not
    // used as an index.
    for (std::size_t i = 0, prev = polygon.size() - 1; i < polygon.size(); prev = i++)
        sum += (polygon[prev].x + polygon[i].x) * (polygon[prev].z - polygon[i].z);
    return std::fabs(sum) / 2;
}

// A closing point that repeats the first counts twice: the corners of a 4 by 4 square at the
// origin give (2, 2), with (0, 0) repeated they give (1.6, 1.6).
OsmPoint osmOutlineMean(const std::vector<OsmPoint>& polygon) {
    OsmPoint mean{0, 0};
    if (polygon.empty()) return mean;
    for (const OsmPoint& p : polygon) {
        mean.x += p.x;
        mean.z += p.z;
    }
    const auto n = static_cast<double>(polygon.size());
    return {mean.x / n, mean.z / n};
}

OsmFacingRule osmDirectUse(std::initializer_list<OsmCellClass> accepts, std::int32_t height, bool marks) {
    OsmFacingRule use;
    // An empty list leaves every bit clear, a rule that refuses all cells until the caller fills
    // accepts.
    for (OsmCellClass c : accepts) use.accepts.set(static_cast<std::size_t>(c));
    use.writes = static_cast<std::uint8_t>(OsmCellClass::Object);
    use.marks = marks;
    use.height = height;
    return use;
}

std::int32_t osmPlaceDirect(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::string& name, OsmPoint at,
                            OsmPoint direction, const OsmFacingRule& use) {
    return osmPlaceByRule(vm, grid, state, use, name, at.x, at.z, direction.x, direction.z);
}

const OsmFacingRule& osmPitchAnimationUse() {
    static const OsmFacingRule use =
        osmDirectUse({OsmCellClass::Free, OsmCellClass::Paved, OsmCellClass::Object}, kOsmGroundHeight, true);
    return use;
}

const OsmFacingRule& osmBoatUse() {
    // The covered cells stay Water, so this use does not keep a later boat off them.
    static const OsmFacingRule use = osmDirectUse({OsmCellClass::Water}, kOsmBoatHeight, false);
    return use;
}

const OsmFacingRule& osmCarParkBayUse() {
    static const OsmFacingRule use = osmDirectUse({OsmCellClass::Free, OsmCellClass::Paved}, kOsmGroundHeight, true);
    return use;
}

const OsmFacingRule& osmParkingSignUse() {
    static const OsmFacingRule use = osmDirectUse(
        {OsmCellClass::Free, OsmCellClass::Road, OsmCellClass::Paved, OsmCellClass::Parcel}, kOsmGroundHeight, true);
    return use;
}

const OsmFacingRule& osmStationFurnitureUse() {
    static const OsmFacingRule use = [] {
        OsmFacingRule u = osmDirectUse({}, kOsmGroundHeight, false);
        // Setting all 256 bits first also accepts class bytes that have no enumerator.
        u.accepts.set();
        u.accepts.reset(static_cast<std::size_t>(OsmCellClass::Water));
        return u;
    }();
    return use;
}

const OsmFacingRule& osmStatueUse() {
    static const OsmFacingRule use = osmDirectUse({OsmCellClass::Free, OsmCellClass::Paved}, kOsmGroundHeight, true);
    return use;
}

OsmPathPaint osmPathPaintContext(GridData& grid, OsmApplyState& state) {
    OsmPathPaint paint{grid};
    paint.cellArea = &state.cellArea;
    return paint;
}

std::vector<std::int32_t> osmPaintPath(OsmPathPaint& paint, const std::vector<OsmPoint>& polygon,
                                       const std::function<bool(std::int32_t)>& filter) {
    return osmPaintPolygons(paint, {polygon}, kOsmPathPaintCode, filter);
}

// The set is ordered by address, which can differ between runs, so use it for membership and let
// no result depend on its iteration order.
std::set<const OsmArea*>& osmMarketAreas() {
    static std::set<const OsmArea*> areas;
    return areas;
}

} // namespace vesk::engine
