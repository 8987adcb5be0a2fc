// Traffic lights and signs on the corners of the street junctions, direction signs up long main
// streets, one-way signs and signposts at footpath crossings; and the rows of every sign model
// that VESK_OSM_SIGNTEST lays out for inspection.
#include "engine/realmap/build/streets/dressing.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/curves/junctions.h"
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/furnishing.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/place_rules.h"
#include "engine/realmap/build/placement.h"

#include <array>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

namespace vesk::engine {

namespace {

// Traffic node kinds of the import record.
constexpr std::int32_t kNodeSignal = 22;
constexpr std::int32_t kNodeStop = 23;
constexpr std::int32_t kNodeGiveWay = 24;

// A stop or give-way node steers an arm's sign within this many cells of the point 3 units up
// the arm.
constexpr double kSignNodeReach = 4.0;
// Direction signs stand this far up a major arm whose curve is longer than kDirectionLongest.
constexpr double kDirectionUp = 25.0;
constexpr float kDirectionLongest = 45.0f;

const char* const kSignpostNames[] = {"signpost"};

// Built on the first call and kept for the rest of the run, so the returned reference stays valid.
const std::vector<std::vector<const char*>>& signTestRows() {
    static const std::vector<std::vector<const char*>> rows = {
        {"traffic-sign01", "traffic-sign02", "traffic-sign03", "traffic-sign04", "traffic-sign05", "traffic-sign07",
         "traffic-sign08"},
        {"traffic-sign09", "traffic-sign10", "traffic-sign11", "traffic-sign13", "traffic-lights01", "traffic-lights02",
         "junctionsign"},
        {"areasign-01", "areasign-02", "parking-sign", "signpost"},
    };
    return rows;
}

// Every sign model in rows at the world point VESK_OSM_SIGNTEST names ("x,z"), facing both ways;
// unknown names leave their place empty.
void placeSignTestRows(script::VM& vm, GridObj* grid, OsmApplyState& state, const char* value) {
    // Text that does not parse leaves the 0 it started with, so "120" alone gives the point (120,
    // 0).
    double x = 0, z = 0;
    std::sscanf(value, "%lf,%lf", &x, &z);
    const GridData& map = *grid->data;
    const OsmPoint origin = osmCellOfWorld(map, x, z);
    OsmFacingRule use = osmDirectUse({}, kOsmGroundHeight, false);
    // With every bit set, no cell class turns a model away, whatever the rows happen to lie on.
    use.accepts.set();
    double r = 0;
    for (const std::vector<const char*>& row : signTestRows()) {
        if (row.empty()) {
            r += 5;
            continue;
        }
        for (int side : {-1, 1}) {
            for (std::size_t j = 0; j < row.size(); ++j)
                if (osmTemplateKnown(grid, row[j]))
                    osmPlaceDirect(vm, grid, state, row[j], {origin.x + 1.6 * static_cast<double>(j), origin.z + r},
                                   {0, static_cast<double>(side)}, use);
            r += 2.5;
        }
    }
}

// A footpath crossing in a green area gets a signpost on about half of them.
bool signpostWanted(const GridData& map, const std::vector<std::uint8_t>& green, OsmPoint c) {
    // Only cells at least one cell inside the grid's edge count. The test is written as a negation
    // so that a NaN coordinate also fails, before the casts below.
    if (green.empty() || !(c.x >= 1 && c.x < map.width - 1 && c.z >= 1 && c.z < map.height - 1)) return false;
    const std::size_t at = static_cast<std::size_t>(c.z) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(c.x);
    // A green map shorter than the grid reads as not green past its end.
    if (at >= green.size() || green[at] == 0) return false;
    // The choice hangs on the crossing's place alone, not on the order in which the junctions
    // come.
    return (osmPositionHash(c, 16, 131, 1) & 1) == 0;
}

// What the helpers share during one osmPlaceJunctionSigns call. It holds references to that call's
// locals, so it must not outlive the call; increments to counts land directly in the result that
// is returned.
struct SignJunctionContext {
    script::VM& vm;
    GridObj* grid;
    OsmApplyState& state;
    const std::array<std::string, static_cast<std::size_t>(OsmSignKind::Count)>& names;
    OsmJunctionSignCounts& counts;
    bool debug;
};

// Takes a world position and converts it to cells; the direction (fx, fz) is handed on unchanged.
// Gives -1 when the grid has no template for the kind; callers count a result of 0 or more as a
// placed sign.
std::int32_t placeSign(SignJunctionContext& ctx, OsmSignKind kind, std::int32_t height, double wx, double wz, double fx,
                       double fz) {
    // The array has exactly Count entries, so Count itself, which signJunctionArms uses for "no
    // sign", must be filtered out before the call.
    const std::string& name = ctx.names[static_cast<std::size_t>(kind)];
    if (name.empty()) return -1;
    const OsmPoint at = osmCellOfWorld(*ctx.grid->data, wx, wz);
    return osmPlaceJunctionSign(ctx.vm, ctx.grid, ctx.state, name, height, at.x, at.z, fx, fz);
}

// The last stop or give-way node within reach of `at` (cells), or 0.
std::int32_t signNodeNear(const std::vector<OsmTrafficNode>& nodes, OsmPoint at) {
    // Distances are not compared: a give-way node 3 cells away wins over a stop node 1 cell away
    // if it comes later in the list.
    std::int32_t kind = 0;
    for (const OsmTrafficNode& n : nodes)
        if ((n.kind == kNodeStop || n.kind == kNodeGiveWay) && std::hypot(n.x - at.x, n.z - at.z) < kSignNodeReach)
            kind = n.kind;
    return kind;
}

// Both `at` and `reach` are in cells, and a node exactly at `reach` does not count.
bool signalNear(const std::vector<OsmTrafficNode>& nodes, OsmPoint at, double reach) {
    for (const OsmTrafficNode& n : nodes)
        if (n.kind == kNodeSignal && std::hypot(n.x - at.x, n.z - at.z) < reach) return true;
    return false;
}

// Gives each arm its signs. `big` is the number of arms whose kind is above 0. An arm can get a
// corner sign and a direction sign, since the two are decided separately; an arm with oneWay 2
// gets neither.
void signJunctionArms(SignJunctionContext& ctx, const CurveJunction& junction, bool lights, int big) {
    const GridData& map = *ctx.grid->data;
    const std::vector<OsmTrafficNode>& nodes = ctx.state.data->trafficNodes;
    for (const CurveArm& arm : junction.arms) {
        const CurveProfile& profile = curveProfile(arm.kind);
        // Sideways distance of the corner signs from the arm's axis: 0.7 past the kerb, but at
        // least 0.3 inside the profile's edge. With a half width of 8, a kerb offset of 6 gives
        // 6.7 and one of 7.5 gives 7.7.
        const double w = profile.halfWidth, m = std::min(w - 0.3, profile.kerbOffset + 0.7);
        const double px = arm.point.x, pz = arm.point.z, dx = arm.dir.x, dz = arm.dir.z;
        const bool major = arm.kind > 0;
        // Such an arm gets at most a one-way sign, directed back at the junction and standing on
        // the opposite side from the corner signs: for an arm along (1, 0) it is at +m in z, they
        // are at -m. The rest is skipped even when the sign finds no place.
        if (arm.oneWay == 2) {
            if (arm.kind <= kCurveAvenue &&
                placeSign(ctx, OsmSignKind::OneWay, kOsmGroundHeight, px + 1.2 * dx - m * dz, pz + 1.2 * dz + m * dx, -dx,
                          -dz) >= 0)
                ++ctx.counts.oneWay;
            continue;
        }
        const std::int32_t node = signNodeNear(nodes, osmCellOfWorld(map, px + 3 * dx, pz + 3 * dz));
        OsmSignKind corner = OsmSignKind::Count;
        // The order decides. Lights win over any node, a mapped node wins over the rule for minor
        // arms, and a minor arm without a node gives way only where at least two major arms meet.
        // Whatever is left, such as a major arm without a node, stays at Count and gets no sign.
        if (lights) corner = major ? OsmSignKind::LightsArm : OsmSignKind::Lights;
        else if (node == kNodeGiveWay) corner = OsmSignKind::GiveWay;
        else if (node == kNodeStop) corner = OsmSignKind::Stop;
        else if (!major && big >= 2) corner = OsmSignKind::GiveWay;
        if (corner != OsmSignKind::Count) {
            const double wx = px + 0.8 * dx + m * dz, wz = pz + 0.8 * dz - m * dx;
            // Signs are directed up the arm, lights a quarter turn from it: for an arm along (1,
            // 0) a sign gets (1, 0) and a light (0, -1), which points away from the arm's axis.
            // The height follows the arm's end point instead of the ground.
            if (placeSign(ctx, corner, osmHeightUnits(map, arm.point.y), wx, wz, lights ? dz : dx, lights ? -dx : dz) >= 0) {
                ++(lights ? ctx.counts.lights : ctx.counts.signs);
                if (ctx.debug)
                    logWrite(LogLevel::Info, formatString("osm: %s at world %.0f, %.0f (junction at %.0f, %.0f)",
                                                          ctx.names[static_cast<std::size_t>(corner)].c_str(), wx, wz,
                                                          static_cast<double>(junction.center.x),
                                                          static_cast<double>(junction.center.z)));
            }
        }
        // The placing call stands last so that it runs only when all the tests hold, and the index
        // is checked before the curve is read. The position follows the arm's straight direction,
        // not the bend of the curve: for an arm along (0, 1) with half width 8 it is 7.5 in x and
        // 25 in z from the arm's point.
        if (big >= 3 && major && arm.curve >= 0 && static_cast<std::size_t>(arm.curve) < map.curves.size() &&
            curveLength(map.curves[static_cast<std::size_t>(arm.curve)]) > kDirectionLongest &&
            placeSign(ctx, OsmSignKind::Direction, kOsmGroundHeight, px + kDirectionUp * dx + (w - 0.5) * dz,
                      pz + kDirectionUp * dz - (w - 0.5) * dx, dx, dz) >= 0)
            ++ctx.counts.direction;
    }
}

} // namespace

// Returns zero counts without touching the map in grid-road mode or when the grid or the import
// data is absent. The test rows come in addition to the normal signs and are not counted.
OsmJunctionSignCounts osmPlaceJunctionSigns(script::VM& vm, GridObj* grid, OsmApplyState& state) {
    OsmJunctionSignCounts counts;
    if (state.gridRoads || !grid || !grid->data || !state.data) return counts;
    if (const char* test = std::getenv("VESK_OSM_SIGNTEST")) placeSignTestRows(vm, grid, state, test);

    const auto names = osmSignTemplates(grid);
    const std::string signpost = osmFirstKnownTemplate(grid, kSignpostNames, std::size(kSignpostNames));
    SignJunctionContext ctx{vm, grid, state, names, counts, envVar("VESK_DEBUG_OSM") != nullptr};
    const std::vector<CurveJunction> junctions = findCurveJunctions(*grid->data);
    const std::vector<OsmTrafficNode>& nodes = state.data->trafficNodes;
    for (const CurveJunction& junction : junctions) {
        // Bends and road ends have fewer than three arms and get nothing; the footpath branch
        // below also relies on arms 0 and 1 being there.
        if (junction.arms.size() < 3) continue;
        bool bad = false, footpaths = true;
        int big = 0;
        for (const CurveArm& arm : junction.arms) {
            // A pure footpath crossing is `bad` too, so its branch has to come before the `bad`
            // test; a crossing where no signpost is wanted then ends at that test.
            bad = bad || arm.kind >= kCurveAlley || arm.roundabout;
            footpaths = footpaths && arm.kind == kCurveAlley;
            big += arm.kind > 0 ? 1 : 0;
        }
        const GridData& map = *grid->data;
        const OsmPoint centre = osmCellOfWorld(map, junction.center.x, junction.center.z);
        if (footpaths && signpostWanted(map, state.data->greenCells, centre)) {
            // The signpost stands between the first two arms, along the sum of their directions.
            const render::Vec3 a = junction.arms[0].dir, b = junction.arms[1].dir;
            double dx = a.x + b.x, dy = a.y + b.y, dz = a.z + b.z;
            if (std::hypot(dx, dz) > 0.1) {
                const double full = std::sqrt(dx * dx + dy * dy + dz * dz);
                dx /= full;
                dz /= full;
            } else {
                // Two opposite arms cancel out and give no usable sum, so the sign goes at right
                // angles to the first: arms along (1, 0) and (-1, 0) give (0, 1).
                dx = -a.z;
                dz = a.x;
            }
            const double reach = curveProfile(kCurveAlley).halfWidth + junction.radius + 0.8;
            const OsmPoint at = osmCellOfWorld(map, junction.center.x + dx * reach, junction.center.z + dz * reach);
            if (osmPlaceJunctionSign(vm, grid, state, signpost, kOsmGroundHeight, at.x, at.z, -dx, -dz) >= 0) ++counts.signs;
            continue;
        }
        if (bad) continue;
        // Either the layout asks for lights, with four or more arms of which at least three are
        // major, or a mapped signal is near. The radius is in world units and the nodes in cells:
        // a radius of 12 with a cell size of 3 gives a reach of 7 cells.
        const bool lights = (big >= 3 && junction.arms.size() > 3) ||
                            signalNear(nodes, centre, junction.radius / map.cellSize + 3.0);
        signJunctionArms(ctx, junction, lights, big);
    }
    logWrite(LogLevel::Info,
             formatString("osm: %d traffic lights, %d signs, %d direction signs, %d one-way signs at %zu junctions (%zu OSM "
                          "traffic nodes)",
                          counts.lights, counts.signs, counts.direction, counts.oneWay, junctions.size(), nodes.size()));
    return counts;
}

} // namespace vesk::engine
