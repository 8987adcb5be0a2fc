// Putting the game's objects on the imported map: template lookups, footprints, the recorded add,
// the front remap, the centred placement and the facing placement family.
#include "engine/realmap/build/placement.h"

#include "core/env_var.h"
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_edits.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/geometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <map>
#include <numbers>

namespace vesk::engine {

namespace {

// Centres farther out than this lie on no map (cells are 16-bit) and would not round to a long.
constexpr double kPlacementFarCells = 1.0e9;
// Item flag of the centred placements (the map model's meaning).
constexpr std::uint32_t kCentredItemFlag = 0x80000;
// Half a degree, as a float: smaller residual turns are not stored.
constexpr float kPlacementHalfDegree = 0.008726646f;

// Both osmAddItem and osmPlaceCentred add through here, so state.items gets each successful index
// once and no failed one.
std::int32_t placementAddRecorded(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::string& name,
                                  std::int32_t x, std::int32_t height, std::int32_t z, std::int32_t rotation,
                                  std::uint32_t flags) {
    if (!grid) return -1;
    const std::int32_t index = gridEditAddItem(vm, grid, name, x, height, z, rotation, flags, -1, false);
    if (index >= 0) state.items.push_back(index);
    return index;
}

std::array<std::int32_t, 4> placementFrontTable() {
    std::array<std::int32_t, 4> table{2, 1, 0, 3};
    const char* value = envVar("VESK_OSM_FRONT");
    // Any other length keeps the default table. "0123" gives the identity, and a byte such as 'A'
    // gives 65 - 48 = 17. The cast to signed char makes bytes above 127 negative on every
    // platform.
    if (value && std::strlen(value) == 4)
        for (std::size_t i = 0; i < 4; ++i) table[i] = static_cast<signed char>(value[i]) - '0';
    return table;
}

// Classes must lie in 0..255; bitset::set throws std::out_of_range for others.
std::bitset<256> placementClasses(std::initializer_list<int> classes) {
    std::bitset<256> set;
    for (int c : classes) set.set(static_cast<std::size_t>(c));
    return set;
}

// Every class but the listed ones, values above 8 included.
std::bitset<256> placementClassesBut(std::initializer_list<int> refused) {
    return ~placementClasses(refused);
}

// Marking stays on and the height stays kOsmGroundHeight, the defaults of OsmFacingRule.
OsmFacingRule placementRule(std::bitset<256> accepts, std::uint8_t writes) {
    OsmFacingRule rule;
    rule.accepts = accepts;
    rule.writes = writes;
    return rule;
}

const OsmFacingRule& placementFurnitureRule() {
    // The written class 6 is itself refused, so a second piece cannot cover a cell the first one
    // marked. Cells that keep their Road or Rail class are not protected this way.
    static const OsmFacingRule rule = placementRule(placementClassesBut({1, 3, 4, 6, 7}), 6);
    return rule;
}

// Accepted by terrace things and fence pieces: free, street, paved and parcel cells.
const OsmFacingRule& placementStreetsideRule() {
    static const OsmFacingRule rule = placementRule(placementClasses({0, 2, 5, 8}), 6);
    return rule;
}

// Accepted by square and area things: free and paved cells.
const OsmFacingRule& placementOpenGroundRule() {
    static const OsmFacingRule rule = placementRule(placementClasses({0, 5}), 6);
    return rule;
}

} // namespace

bool osmTemplateKnown(const GridObj* grid, const std::string& name) {
    // A null grid yields false, so the placements can test this first and then read grid->data
    // without a null check of their own.
    return grid && grid->templateObjects.count(name) != 0;
}

std::string osmFirstKnownTemplate(const GridObj* grid, const char* const* names, std::size_t count) {
    // Null entries in the candidate list are skipped, not taken as its end; count alone bounds the
    // loop.
    for (std::size_t i = 0; i < count; ++i)
        if (names[i] && osmTemplateKnown(grid, names[i])) return names[i];
    return {};
}

std::vector<std::string> osmKnownTemplates(const GridObj* grid, const char* const* names, std::size_t count) {
    std::vector<std::string> known;
    for (std::size_t i = 0; i < count; ++i)
        if (names[i] && osmTemplateKnown(grid, names[i])) known.emplace_back(names[i]);
    return known;
}

// The size is for the unturned template. Callers that turn it must swap the two values at an odd
// rotation, as osmPlaceByRule does.
OsmFootprint osmTemplateFootprint(script::VM& vm, GridObj* grid, const std::string& name) {
    if (!grid) return {};
    const TemplateInfo info = readTemplateInfo(vm, grid, name);
    return {info.width, info.length};
}

std::int32_t osmAddItem(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::string& name, std::int32_t x,
                        std::int32_t height, std::int32_t z, std::int32_t rotation) {
    // This does not touch osmPlacedCounts; osmPlaceByRule raises the tally itself after the add
    // succeeds.
    return placementAddRecorded(vm, grid, state, name, x, height, z, rotation, 0);
}

std::int32_t osmFrontRemap(std::int32_t quarterTurn) {
    static const std::array<std::int32_t, 4> table = placementFrontTable();
    // The mask also wraps negative turns, so -1 reads entry 3.
    return table[static_cast<std::size_t>(quarterTurn & 3)];
}

bool osmPlaceCentred(const OsmPlaceContext& context, const std::string& name, double x, double z) {
    GridObj* grid = context.grid;
    if (name.empty() || !osmTemplateKnown(grid, name) || !grid->data) return false;
    // Written as a negated "less than" so that NaN is refused too; it must come before lround,
    // whose result is unspecified for such values.
    if (!(std::fabs(x) < kPlacementFarCells && std::fabs(z) < kPlacementFarCells)) return false;
    const GridData& map = *grid->data;
    const OsmFootprint fp = osmTemplateFootprint(context.vm, grid, name);
    const long x0 = std::lround(x - fp.width * 0.5);
    const long z0 = std::lround(z - fp.length * 0.5);
    // Keeps a free cell on every side. On a map 100 wide, a footprint of width 3 may start at
    // columns 1 to 96; at 96 it covers 96 to 98 and leaves column 99 free.
    if (!(x0 > 0 && z0 > 0 && x0 + fp.width < map.width && z0 + fp.length < map.height)) return false;
    const auto cx = static_cast<std::int32_t>(x0), cz = static_cast<std::int32_t>(z0);
    const std::int32_t height = osmCornerMeanHeight(map, cx, cz);
    const std::int32_t index = placementAddRecorded(context.vm, grid, context.state, name, cx, height, cz, 0, kCentredItemFlag);
    if (index < 0) return false;
    grid->data->items[static_cast<std::size_t>(index)].flags |= kCentredItemFlag;
    return true;
}

// Every test that can refuse comes before the add, and the tally, fine angle, offsets and cell
// classes are written only after it. Keep new checks above the add, or a refusal would leave a
// half-finished placement behind.
std::int32_t osmPlaceByRule(script::VM& vm, GridObj* grid, OsmApplyState& state, const OsmFacingRule& rule,
                            const std::string& name, double x, double z, double dx, double dz) {
    if (!osmTemplateKnown(grid, name) || !grid->data) return -1;
    // Imported positions and directions: a centre beyond any map or a direction without an
    // angle cannot be placed.
    if (!(std::fabs(x) < kPlacementFarCells && std::fabs(z) < kPlacementFarCells)) return -1;
    // A (0, 0) direction passes this test and, with positive zeros, gets angle 0, the same as +x.
    // osmPlaceAreaThing replaces such a direction before it calls.
    if (!std::isfinite(dx) || !std::isfinite(dz)) return -1;
    const GridData& map = *grid->data;
    const std::int32_t W = map.width, L = map.height;
    // The lookups below index cells by j * W + i, so the class array must cover the whole map.
    if (state.cells.size() < map.cells()) return -1;
    const OsmFootprint fp = osmTemplateFootprint(vm, grid, name);

    // Quarter turn and the residual turn that the fine rotation takes up (|r| <= pi/4).
    constexpr double quarter = std::numbers::pi / 2;
    const double alpha = std::atan2(dz, dx);
    // Picks the nearest quarter turn. An angle of 100 degrees gives k = 1 and a residual of 10
    // degrees; facingTurn[1] is 2, which the default front table turns into rotation 0. Facing -z
    // gives k = -1, masked to 3, then facingTurn 0 and rotation 2.
    const long k = std::lround(alpha / quarter);
    const auto residual = static_cast<float>(alpha - static_cast<double>(k) * quarter);
    constexpr std::array<std::int32_t, 4> facingTurn{1, 2, 3, 0};
    const std::int32_t rotation = osmFrontRemap(facingTurn[static_cast<std::size_t>(k & 3)]);
    // Parity by the lowest bit: a remapped entry may be negative.
    const bool odd = (rotation & 1) != 0;
    // A template of width 2 and length 5 facing +x gets rotation 1 with the default table, so it
    // takes 5 cells along x and 2 along z.
    const std::int32_t X = odd ? fp.length : fp.width, Z = odd ? fp.width : fp.length;

    const long x0 = std::lround(x - X * 0.5);
    const long z0 = std::lround(z - Z * 0.5);
    if (!(x0 > 0 && z0 > 0 && x0 + X < W && z0 + Z < L)) return -1;

    // The covered cells: centres inside the turned rectangle, visited row by row.
    const double hx = std::max(X * 0.5 - 0.15, 0.35), hz = std::max(Z * 0.5 - 0.15, 0.35);
    // Half the diagonal of the shrunken rectangle. A square search box of this reach holds it at
    // any residual turn.
    const double reach = std::hypot(hx, hz);
    const double s = std::sin(static_cast<double>(residual)), c = std::cos(static_cast<double>(residual));
    auto accepted = [&](std::int64_t i, std::int64_t j) {
        return rule.accepts.test(state.cells[static_cast<std::size_t>(j * W + i)]);
    };
    std::vector<std::int64_t> covered;
    const auto j0 = static_cast<std::int64_t>(std::floor(z - reach)), j1 = static_cast<std::int64_t>(std::ceil(z + reach));
    const auto i0 = static_cast<std::int64_t>(std::floor(x - reach)), i1 = static_cast<std::int64_t>(std::ceil(x + reach));
    for (std::int64_t j = j0; j <= j1; ++j)
        for (std::int64_t i = i0; i <= i1; ++i) {
            const double ex = static_cast<double>(i) + 0.5 - x, ez = static_cast<double>(j) + 0.5 - z;
            // Turns the offset of the cell centre back by the residual, into the rectangle's own
            // axes. With no residual and X = 2, hx is 0.85: a centre at x = 10 covers columns 9
            // and 10, but one at 10.4 covers only column 10, as the centre of column 9 is 0.9
            // away.
            if (!(std::fabs(ex * c + ez * s) <= hx && std::fabs(-ex * s + ez * c) <= hz)) continue;
            // The bounds tests must stay ahead of accepted(), which indexes the class array
            // unchecked. One bad cell refuses the whole placement.
            if (i < 1 || i > W - 2 || j < 1 || j > L - 2 || !accepted(i, j)) return -1;
            covered.push_back(j * W + i);
        }
    if (covered.empty()) {
        // A thing smaller than a cell between cell centres stands on the cell under its centre.
        const auto i = static_cast<std::int64_t>(std::floor(x)), j = static_cast<std::int64_t>(std::floor(z));
        // A 1 by 1 thing at (10, 20) gets here: the nearest cell centres are 0.5 away on each
        // axis, beyond the 0.35 half extent, so cell (10, 20) is tested and marked instead.
        if (i < 0 || i >= W || j < 0 || j >= L || !accepted(i, j)) return -1;
        covered.push_back(j * W + i);
    }

    const auto cx = static_cast<std::int32_t>(x0), cz = static_cast<std::int32_t>(z0);
    std::int32_t height = rule.height;
    // A single cell takes the mean of its corners, a larger footprint the highest ground under its
    // turned rectangle. The product is 64-bit so that large sizes cannot overflow.
    if (height == kOsmGroundHeight)
        height = std::int64_t{fp.width} * fp.length == 1 ? osmCornerMeanHeight(map, cx, cz) : osmMaxHeightInRect(map, cx, cz, X, Z);

    const std::int32_t index = osmAddItem(vm, grid, state, name, cx, height, cz, rotation);
    if (index < 0) return -1;
    ++osmPlacedCounts()[name];

    GridData::Item& item = grid->data->items[static_cast<std::size_t>(index)];
    // The residual is stored with its sign reversed: 10 degrees becomes about -0.1745 radians.
    item.angle = std::fabs(residual) < kPlacementHalfDegree ? 0.0f : -residual;
    const float cs = grid->data->cellSize;
    const float half = cs * 0.5f;
    // Makes up for rounding the corner to whole cells. With x = 10.3 and X = 3 the corner is 9,
    // its centre 10.5, and the offset -0.2 cells, scaled to world units. Rounding moves the corner
    // by at most half a cell, so the clamp below only trims numeric excess.
    const double ox = (x - (static_cast<double>(x0) + X * 0.5)) * static_cast<double>(cs);
    const double oz = (z - (static_cast<double>(z0) + Z * 0.5)) * static_cast<double>(cs);
    item.offsetX = std::clamp(static_cast<float>(ox), -half, half);
    item.offsetZ = std::clamp(static_cast<float>(oz), -half, half);

    // Marks the cells that were tested, which can differ from the X by Z block at the rounded
    // corner.
    if (rule.marks)
        for (std::int64_t at : covered) {
            std::uint8_t& cls = state.cells[static_cast<std::size_t>(at)];
            if (cls != static_cast<std::uint8_t>(OsmCellClass::Road) && cls != static_cast<std::uint8_t>(OsmCellClass::Rail))
                cls = rule.writes;
        }
    return index;
}

std::int32_t osmPlaceFacing(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::string& name, double x,
                            double z, double dx, double dz) {
    // Class 3 is written but not accepted, so later buildings cannot cover marked cells of earlier
    // ones, while cells of class 6 may be built over.
    static const OsmFacingRule rule = placementRule(placementClasses({0, 4, 5, 6}), 3);
    return osmPlaceByRule(vm, grid, state, rule, name, x, z, dx, dz);
}

std::int32_t osmPlaceRowHouse(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::string& name, double x,
                              double z, double dx, double dz) {
    // Written cells turn from 0 to 3, so neighbouring houses may touch but cannot share a covered
    // cell.
    static const OsmFacingRule rule = placementRule(placementClasses({0}), 3);
    return osmPlaceByRule(vm, grid, state, rule, name, x, z, dx, dz);
}

std::int32_t osmPlaceFurniture(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::string& name, double x,
                               double z, double dx, double dz) {
    return osmPlaceByRule(vm, grid, state, placementFurnitureRule(), name, x, z, dx, dz);
}

std::int32_t osmPlaceAreaThing(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::vector<OsmPoint>& outline,
                               const std::string& name, double x, double z, double dx, double dz) {
    if (name.empty() || !osmTemplateKnown(grid, name) || outline.empty()) return -1;
    const OsmFootprint fp = osmTemplateFootprint(vm, grid, name);
    // A zero direction faces -z, here and in the placement itself.
    const double m = std::hypot(dx, dz);
    // dx and dz are rewritten, not just the unit vector, because osmPlaceByRule gets them below;
    // otherwise the corners would be tested for one facing and the thing placed with another.
    if (m < 1e-9) {
        dx = 0;
        dz = -1;
    }
    const double ux = m < 1e-9 ? dx : dx / m, uz = m < 1e-9 ? dz : dz / m;
    // The across vector is the unit direction turned by a right angle.
    const double vx = uz, vz = -ux;
    // The length runs along the facing and the width across it, both drawn in by 0.15 cells as in
    // osmPlaceByRule. Width 2 and length 4 at (10, 10) facing -z puts the corners at x = 10 ± 0.85
    // and z = 10 ± 1.85.
    const double a = fp.length * 0.5 - 0.15, b = fp.width * 0.5 - 0.15;
    // The footprint's corners, along the direction (a) and across it (b).
    for (const auto& [sa, sb] : {std::pair{-1.0, 1.0}, std::pair{1.0, 1.0}, std::pair{-1.0, -1.0}, std::pair{1.0, -1.0}}) {
        const OsmPoint corner{x + sa * a * ux + sb * b * vx, z + sa * a * uz + sb * b * vz};
        if (!osmInsidePolygon(outline, corner)) return -1;
    }
    return osmPlaceByRule(vm, grid, state, placementOpenGroundRule(), name, x, z, dx, dz);
}

std::int32_t osmPlaceTerraceThing(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::string& name, double x,
                                  double z, double dx, double dz) {
    return osmPlaceByRule(vm, grid, state, placementStreetsideRule(), name, x, z, dx, dz);
}

std::int32_t osmPlaceSquareThing(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::string& name, double x,
                                 double z, double dx, double dz) {
    return osmPlaceByRule(vm, grid, state, placementOpenGroundRule(), name, x, z, dx, dz);
}

std::int32_t osmPlaceJunctionSign(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::string& name,
                                  std::int32_t height, double x, double z, double dx, double dz) {
    // A copy, because the height changes from call to call while the shared furniture rule must
    // keep the terrain height.
    OsmFacingRule rule = placementFurnitureRule();
    rule.height = height;
    return osmPlaceByRule(vm, grid, state, rule, name, x, z, dx, dz);
}

std::int32_t osmPlaceAdvert(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::string& name, double x,
                            double z, double dx, double dz) {
    // Unlike the streetside rule, this refuses classes 2 and 5, so adverts stay off street and
    // paved cells.
    static const OsmFacingRule rule = placementRule(placementClasses({0, 8}), 6);
    return osmPlaceByRule(vm, grid, state, rule, name, x, z, dx, dz);
}

std::int32_t osmPlaceYardThing(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::string& name, double x,
                               double z, double dx, double dz) {
    static const OsmFacingRule rule = placementRule(placementClasses({0}), 6);
    return osmPlaceByRule(vm, grid, state, rule, name, x, z, dx, dz);
}

std::int32_t osmPlaceFencePiece(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::string& name, double x,
                                double z, double dx, double dz) {
    // Class 6 is not in the shared rule, so a piece that covers a cell already marked by the
    // previous piece returns -1; a fence walk has to expect that.
    return osmPlaceByRule(vm, grid, state, placementStreetsideRule(), name, x, z, dx, dz);
}

// The counts run on for the life of the process and nothing here resets them, so a caller that
// wants the figures of one import must clear the map first.
std::map<std::string, std::int32_t>& osmPlacedCounts() {
    static std::map<std::string, std::int32_t> counts;
    return counts;
}

} // namespace vesk::engine
