/*
 * Changes the map's curve list and keeps the terrain, the stop anchors and the record of changed
 * cells in step with it. An edit runs inside one GridEditBatch and reads the junction cells both
 * before and after the list changes, because a junction can appear or vanish together with the
 * curve. Splitting only computes two records by subdividing the curve's Bezier control points and
 * touches no map, so the halves take effect only once they are put into the list.
 */
#include "engine/curves/edits.h"

#include "core/log.h"
#include "engine/curves/ends.h"
#include "engine/curves/junctions.h"
#include "engine/curves/sampling.h"
#include "engine/curves/sections.h"
#include "engine/curves/stops.h"
#include "engine/curves/terrain.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace vesk::engine {

using Curve = GridData::CurveRoad;
using render::Vec3;

// Appends without clearing, so applyCurveEdit can gather the state before and after the edit in
// one list; a junction present in both is then listed twice.
void curveJunctionCells(const GridData& map, const Curve& curve, std::vector<std::array<int, 4>>& rects) {
    for (const CurveJunction& junction : junctionsAtCurveEnds(map, curve)) {
        std::array<int, 4> r{};
        junctionCells(map, junction, r[0], r[1], r[2], r[3]);
        rects.push_back(r);
    }
}

void applyCurveEdit(script::VM& vm, GridObj* grid, const Curve& edited, bool add) {
    if (!grid || !grid->data) return;
    if (!curveRecordUsable(edited)) {
        logWrite(LogLevel::Warn, "grid: curve edit with a value that is not finite or beyond 1e6 refused");
        return;
    }
    // A copy: the caller's record may be an element of the list that the edit moves.
    const Curve curve = edited;
    const std::shared_ptr<GridData> map = grid->data;
    GridEditBatch batch(vm, grid);
    std::vector<std::array<int, 4>> junctionRects;
    curveJunctionCells(*map, curve, junctionRects);

    auto same = std::find_if(map->curves.begin(), map->curves.end(), [&](const Curve& c) { return sameCurve(c, curve); });
    if (add) {
        // Returns before the generation or any rectangle changes, so adding a duplicate reports
        // nothing; removing a curve that is not listed ends the same way.
        if (same != map->curves.end()) return;
        map->curves.push_back(curve);
        levelTerrainUnderCurve(grid, curve);
        levelTerrainUnderJunctions(grid, curve);
    } else {
        if (same == map->curves.end()) return;
        map->curves.erase(same);
    }
    refreshCurveAnchors(*map);

    // Computed from the local copy, so it works equally after a removal, when the list no longer
    // holds the curve.
    std::array<int, 4> cells{};
    curveCells(*map, curve, cells[0], cells[1], cells[2], cells[3]);
    grid->curveChangeRects.push_back(cells);
    grid->curveChangePending = true;
    ++grid->curveGeneration;
    gridEditCellsChanged(grid, cells[0], cells[1], cells[2], cells[3], true);

    curveJunctionCells(*map, curve, junctionRects);
    for (const std::array<int, 4>& r : junctionRects) {
        grid->curveChangeRects.push_back(r);
        gridEditCellsChanged(grid, r[0], r[1], r[2], r[3], true);
    }
}

Vec3 splitCurve(const Curve& curve, float arc, Curve& first, Curve& second) {
    const Curve source = curve;  // first or second may be the caller's curve itself
    const std::vector<CurveSample> samples = curveSamples(source);
    const float length = samples.back().arc;
    // NaN fails arc == arc and becomes 0.01. The lower bound is applied last, so it wins on a
    // curve shorter than 0.02.
    float s = arc == arc ? std::min(arc, length - 0.01f) : 0.01f;
    if (s < 0.01f) s = 0.01f;

    // Finds the sample interval holding s and turns it into the Bezier parameter, taking the
    // samples as 256 equal parameter steps. With k = 65 and s halfway between samples 64 and 65, t
    // = 64.5 / 256, about 0.252.
    std::size_t k = 1;
    while (k < samples.size() - 1 && !(samples[k].arc >= s)) ++k;
    const float span = samples[k].arc - samples[k - 1].arc;
    const float f = span != 0.0f ? (s - samples[k - 1].arc) / span : 0.0f;
    const float t = (static_cast<float>(k - 1) + f) / 256.0f;

    struct P {
        float x, z;
    };
    auto lerp = [t](const P& a, const P& b) { return P{a.x + (b.x - a.x) * t, a.z + (b.z - a.z) * t}; };
    auto dist = [](const P& a, const P& b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.z - b.z) * (a.z - b.z)); };
    const P p0{source.startPoint[0], source.startPoint[2]};
    const P p3{source.endPoint[0], source.endPoint[2]};
    const P p1{p0.x + source.startHandle * source.startDir[0], p0.z + source.startHandle * source.startDir[1]};
    const P p2{p3.x - source.endHandle * source.endDir[0], p3.z - source.endHandle * source.endDir[1]};
    // De Casteljau subdivision: p0, q0, r0, split control the first half and split, r1, q2, p3 the
    // second.
    const P q0 = lerp(p0, p1), q1 = lerp(p1, p2), q2 = lerp(p2, p3);
    const P r0 = lerp(q0, q1), r1 = lerp(q1, q2);
    const P split = lerp(r0, r1);
    P d{r1.x - r0.x, r1.z - r0.z};
    if (const float len = std::sqrt(d.x * d.x + d.z * d.z); len > 0.0f) d = {d.x / len, d.z / len};
    // Height follows a smoothstep between the end heights, not the Bezier: from 0 to 8 at t = 0.25
    // it is 8 * 0.0625 * 2.5 = 1.25.
    const float h = source.startPoint[1] + (source.endPoint[1] - source.startPoint[1]) * t * t * (3.0f - 2.0f * t);

    first = source;
    second = source;
    first.endPoint = {split.x, h, split.z};
    first.endDir = {d.x, d.z};
    // Handles are the distances between the new control points, raised to at least 0.5.
    first.startHandle = std::max(dist(q0, p0), 0.5f);
    first.endHandle = std::max(dist(split, r0), 0.5f);
    second.startPoint = {split.x, h, split.z};
    second.startDir = {d.x, d.z};
    second.startHandle = std::max(dist(r1, split), 0.5f);
    second.endHandle = std::max(dist(p3, q2), 0.5f);
    // The new joint is an ordinary curve end on both halves.
    first.flags &= 0xED;
    // Clears bits 0x01 and 0x08 here, while the first half loses 0x02 and 0x10; the other low bits
    // carry over to both halves.
    second.flags &= 0xF6;
    first.stops.clear();
    second.stops.clear();
    // A stop exactly at s goes to the second half at position 0; with s = 30, a stop at 42 moves
    // to 12.
    for (const Curve::Stop& stop : source.stops) {
        if (stop.position < s) {
            first.stops.push_back(stop);
        } else {
            Curve::Stop moved = stop;
            moved.position -= s;
            second.stops.push_back(moved);
        }
    }
    return {split.x, h, split.z};
}

} // namespace vesk::engine
