#pragma once
// Junctions of curve roads, derived from coinciding curve ends whenever they are needed (never
// stored): their arms, covered cells, outline polygon and the trims of the curves inside them.
// Pure functions of the map; main thread.
#include "engine/curves/sampling.h"
#include "engine/map/grid.h"
#include "render/math.h"

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace vesk::engine {

// One curve leaving a junction.
struct CurveArm {
    int curve = -1;        // index in the map's curve list
    int kind = 0;          // that curve's kind
    int end = 0;           // 0: the curve's start lies at the junction, 1: its end
    float trim = 0.0f;     // arc of the curve inside the junction circle, from that end
    render::Vec3 point;    // the sample where the curve leaves the circle
    render::Vec3 dir;      // unit ground direction there, away from the junction
    bool tram = false;     // flag 0x04 or kind 9
    int oneWay = 0;        // 0 two-way; 1 traffic arrives from this arm, 2 it leaves into it
    bool singleLane = false;
    bool roundabout = false;
};

struct CurveJunction {
    render::Vec3 center;   // mean of the member end points
    int kind = 0;          // kind of the end that started the group
    float radius = 0.0f;   // at most 40
    std::vector<CurveArm> arms;  // sorted by angle around the centre
};

// The junctions of the map, in the order of the ends that started them. With `filter`, only ends
// within 1 of a filter point start a group (an empty filter gives none). Sorts the ends by x, so
// grouping is O(n log n) over the ends; each member curve is sampled once.
std::vector<CurveJunction> findCurveJunctions(const GridData& map, const std::vector<render::Vec3>* filter = nullptr);
// Every curve's samples (curveSamples) and its trims at start and end, as findCurveJunctions and
// curveTrims give them, for one curve at a time.
using CurveVisit = std::function<void(std::size_t curve, std::vector<CurveSample>& samples, float startTrim, float endTrim)>;
// The junctions as findCurveJunctions finds them without a filter, each curve sampled once: in
// index order every curve is sampled, its arms made, and `visit` called with the samples (which
// it may take) and its trims.
std::vector<CurveJunction> findCurveJunctions(const GridData& map, const CurveVisit& visit);
// The clamped cell rectangle of the outer outline widened by 3; x0 > x1 without arms.
void junctionCells(const GridData& map, const CurveJunction& junction, int& x0, int& z0, int& x1, int& z1);
// The closed outline at the centre's height: mode 0 along the kerb lines, otherwise the outer
// edge; `offset` widens (or, negative, insets) it; `segments` points per rounded corner.
std::vector<render::Vec3> junctionOutline(const CurveJunction& junction, int mode, float offset, int segments);
// Even-odd test in the ground plane; an empty outline contains nothing.
bool insideOutline(const std::vector<render::Vec3>& outline, float x, float z);
// The trims of curve `curveIndex` at its start and end (0 outside every junction).
void curveTrims(const std::vector<CurveJunction>& junctions, int curveIndex, float& startTrim, float& endTrim);
// The trims of every curve 0 .. curveCount - 1 as (start, end), in one pass over the junctions:
// element i holds what curveTrims gives for curve i.
std::vector<std::pair<float, float>> curveTrimTable(const std::vector<CurveJunction>& junctions, std::size_t curveCount);
// Where the tram track of one direction meets the junction edge; false when a one-way arm has
// no such direction.
bool junctionTramEnd(const CurveJunction& junction, const CurveArm& arm, bool arriving, render::Vec3& point);
// The junctions at the two ends of `curve` (alley junctions only for an alley).
std::vector<CurveJunction> junctionsAtCurveEnds(const GridData& map, const GridData::CurveRoad& curve);

} // namespace vesk::engine
