// Phase 2 of the applier: the street graph turned into street curves and committed, the border
// stubs laid as road blocks, the grid-road blocks and road runs recorded by phase 1, and the
// road cells under every item.
#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/curves/junctions.h"
#include "engine/curves/sampling.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/realmap/apply/applier.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/level_crossings.h"
#include "engine/realmap/state.h"
#include "engine/realmap/build/streets/graph.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/laying/lay_context.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/laying/road_network.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace vesk::engine {

namespace {

// Turns the street graph into committed curves, and lays the road blocks and road runs recorded
// earlier, in slices bounded by a time budget. The curve pass works on one graph whose nodes and
// legs are switched off through their live field and not erased, so the indices held by legs,
// slots and arms stay valid. Track chains and roundabouts are settled first, then the border stubs
// fix the outer nodes, then heights and bridges are set, and the curves are derived last because
// they copy the node positions. Graph positions are world units centred on the map; cell positions
// are those divided by the cell size plus half the map size.
bool streetTrackKind(std::int32_t kind) { return kind == 4 || kind == 5 || kind == 6; }

// Drops track chains that end in the open: one chain per pass, at most 400 passes.
void dropOpenTrackChains(OsmStreetGraph& graph, double bx, double bz) {
    // The graph is centred on the origin, so bx and bz are half extents. A track reaching past
    // them runs off the map and does not count as ending in the open.
    const auto inside = [&](std::int32_t n) {
        return std::fabs(graph.nodes[n].x) <= bx && std::fabs(graph.nodes[n].z) <= bz;
    };
    int dropped = 0;
    for (int pass = 0; pass < 400; ++pass) {
        // The lists are rebuilt in each pass because a dropped chain changes its end node: a
        // junction of three tracks becomes a plain pass-through, and a chain that stopped there
        // now runs on. A leg with both ends on one node is listed once.
        std::vector<std::vector<std::int32_t>> tracks(graph.nodes.size());
        for (std::size_t i = 0; i < graph.legs.size(); ++i) {
            const OsmStreetLeg& leg = graph.legs[i];
            if (!leg.live || !streetTrackKind(leg.kind)) continue;
            tracks[leg.nodeA].push_back(static_cast<std::int32_t>(i));
            if (leg.nodeB != leg.nodeA) tracks[leg.nodeB].push_back(static_cast<std::int32_t>(i));
        }
        bool droppedOne = false;
        for (std::size_t s = 0; s < graph.nodes.size() && !droppedOne; ++s) {
            const auto startNode = static_cast<std::int32_t>(s);
            // A chain starts at a node inside the map with exactly one track leg, and is followed
            // through nodes with two.
            if (tracks[s].size() != 1 || !inside(startNode)) continue;
            std::vector<std::int32_t> chain;
            std::int32_t node = startNode;
            std::int32_t leg = tracks[s][0];
            double length = 0;
            bool keep = false;
            for (;;) {
                const OsmStreetLeg& l = graph.legs[leg];
                const std::int32_t next = l.nodeA == node ? l.nodeB : l.nodeA;
                // Straight node distances divided by the cell size, so the limits below are in
                // cells.
                length += std::hypot(graph.nodes[next].x - graph.nodes[node].x, graph.nodes[next].z - graph.nodes[node].z) /
                          graph.cellSize;
                chain.push_back(leg);
                node = next;
                if (!inside(node)) {
                    keep = true;
                    break;
                }
                if (tracks[node].size() != 2) break;
                const std::int32_t other = tracks[node][0] == leg ? tracks[node][1] : tracks[node][0];
                if (std::find(chain.begin(), chain.end(), other) != chain.end()) {
                    keep = true;  // closes on itself
                    break;
                }
                leg = other;
            }
            if (keep) continue;
            const std::size_t endLegs = tracks[node].size();
            // A spur off a junction goes when shorter than 120 cells, a piece open at both ends
            // when shorter than 400. A 300-cell chain therefore stays as a spur but is dropped
            // when isolated.
            const bool drop = (endLegs >= 3 && length < 120.0) || (endLegs == 1 && length < 400.0);
            if (!drop) continue;
            for (std::int32_t c : chain) graph.legs[c].live = 0;
            dropped += static_cast<int>(chain.size());
            droppedOne = true;
        }
        if (!droppedOne) break;
    }
    if (dropped != 0) logWrite(LogLevel::Info, formatString("osm: %d track legs ending in the open dropped", dropped));
}

// Replaces every group of three or more nodes joined by roundabout legs by a ring of one-way
// arcs through one point per arm (arms within 20 degrees share a point), no arc over 90 degrees.
void buildRoundabouts(OsmStreetGraph& graph, bool debug) {
    constexpr double kPi = 3.14159265358979323846;
    const std::size_t nodeCount = graph.nodes.size();
    // The count is taken before any ring is built. Nodes added later have indices from nodeCount
    // up, belong to no group and must not be used to index parent or inGroup.
    std::vector<std::int32_t> parent(nodeCount);
    for (std::size_t i = 0; i < nodeCount; ++i) parent[i] = static_cast<std::int32_t>(i);
    const auto root = [&](std::int32_t n) {
        while (parent[n] != n) n = parent[n] = parent[parent[n]];
        return n;
    };
    for (const OsmStreetLeg& leg : graph.legs) {
        if (!leg.live || !(leg.flags & 0x80)) continue;
        const std::int32_t ra = root(leg.nodeA);
        const std::int32_t rb = root(leg.nodeB);
        // The lower index becomes the root, so a group is keyed by its smallest node and the map
        // visits the groups in a fixed order.
        if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
    }
    std::map<std::int32_t, std::vector<std::int32_t>> groups;
    for (std::size_t i = 0; i < nodeCount; ++i) groups[root(static_cast<std::int32_t>(i))].push_back(static_cast<std::int32_t>(i));
    for (const auto& [groupRoot, members] : groups) {
        // Nodes without roundabout legs are groups of one, so this test also passes over the
        // ordinary nodes.
        if (members.size() < 3) continue;
        std::vector<std::uint8_t> inGroup(nodeCount, 0);
        double cx = 0, cz = 0;
        for (std::int32_t n : members) {
            inGroup[n] = 1;
            cx += graph.nodes[n].x;
            cz += graph.nodes[n].z;
        }
        cx /= static_cast<double>(members.size());
        cz /= static_cast<double>(members.size());
        double meanRadius = 0;
        for (std::int32_t n : members) meanRadius += std::hypot(graph.nodes[n].x - cx, graph.nodes[n].z - cz);
        meanRadius /= static_cast<double>(members.size());

        struct Arm {
            std::int32_t leg;
            std::int32_t node;
            double angle;
        };
        std::vector<Arm> arms;
        bool singleLane = false;
        for (std::size_t i = 0; i < graph.legs.size(); ++i) {
            OsmStreetLeg& leg = graph.legs[i];
            if (!leg.live) continue;
            if (leg.flags & 0x80) {
                // Testing one end is enough, since the union put both ends of such a leg in the
                // same group. The range check spares the arcs of rings already built, which carry
                // 0x80 too but join new nodes.
                if (leg.nodeA < static_cast<std::int32_t>(nodeCount) && inGroup[leg.nodeA]) {
                    leg.live = 0;
                    singleLane = singleLane || (leg.flags & 0x40);
                }
                continue;
            }
            // A leg with both ends in the group yields two arms, one for each end, and each end is
            // reattached on its own.
            for (const std::int32_t end : {leg.nodeA, leg.nodeB}) {
                if (end >= static_cast<std::int32_t>(nodeCount) || !inGroup[end]) continue;
                arms.push_back({static_cast<std::int32_t>(i), end,
                                std::atan2(graph.nodes[end].z - cz, graph.nodes[end].x - cx)});
            }
        }
        // The radius grows with the arms so that they have room. Three arms ask for 4 + 13.5 =
        // 17.5, which wins over a mean radius of 12; from eight arms on the result is the cap of
        // 40.
        const double radius = std::clamp(std::max(meanRadius, 4.0 + 4.5 * static_cast<double>(arms.size())), 10.0, 40.0);
        if (debug) {
            logWrite(LogLevel::Info, formatString("osm: roundabout at world %.1f, %.1f, radius %.1f, %zu arms", cx, cz,
                                                  radius, arms.size()));
        }
        for (std::int32_t n : members) graph.nodes[n].live = 0;

        std::vector<std::pair<double, std::int32_t>> ring;  // angle, node
        // Appending may move the node array, so callers get an index and must hold no reference
        // into graph.nodes across the call.
        const auto addRingPoint = [&](double angle) {
            OsmStreetNode node;
            node.x = cx + radius * std::cos(angle);
            node.z = cz + radius * std::sin(angle);
            node.pinned = 1;
            graph.nodes.push_back(node);
            ring.emplace_back(angle, static_cast<std::int32_t>(graph.nodes.size() - 1));
            return ring.back().second;
        };
        std::stable_sort(arms.begin(), arms.end(), [](const Arm& l, const Arm& r) { return l.angle < r.angle; });
        for (const Arm& arm : arms) {
            std::int32_t point = -1;
            for (const auto& [angle, node] : ring) {
                // The remainder folds the difference into half a turn either way, so arms at 175
                // and -175 degrees count as 10 apart and share a point.
                const double d = std::fabs(std::remainder(arm.angle - angle, 2 * kPi));
                if (d <= 20.0 * kPi / 180.0) {
                    point = node;
                    break;
                }
            }
            // The shared point stays at the angle of the arm that created it. Arms at 0, 15 and 30
            // degrees give points at 0 and 30, because the third is compared with the point at 0
            // and not with the second arm.
            if (point < 0) point = addRingPoint(arm.angle);
            OsmStreetLeg& leg = graph.legs[arm.leg];
            if (leg.nodeA == arm.node) leg.nodeA = point;
            else leg.nodeB = point;
        }
        // A roundabout without arms still gets a ring: one point leaves a gap of a full turn,
        // which the loop below splits into four arcs.
        if (ring.empty()) addRingPoint(0.0);
        std::stable_sort(ring.begin(), ring.end());
        // addRingPoint appends to ring while the gaps are being walked, so the walk is limited to
        // the points present before it and copies their angles out.
        const std::size_t given = ring.size();
        for (std::size_t i = 0; i < given; ++i) {
            const double from = ring[i].first;
            const double to = i + 1 < given ? ring[i + 1].first : ring[0].first + 2 * kPi;
            const double gap = to - from;
            // A gap of 200 degrees gives ceil(2.22) = 3 arcs and so two extra points. The small
            // subtraction keeps a gap of exactly 90 degrees from being split by rounding error.
            const int n = static_cast<int>(std::ceil(gap / (kPi / 2) - 1e-6));
            for (int k = 1; k < n; ++k) addRingPoint(from + gap * k / n);
        }
        // The extra points were appended at the end, and the next loop joins neighbours by
        // position, so the order by angle has to be restored.
        std::stable_sort(ring.begin(), ring.end());
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const auto& [phi, p] = ring[i];
            const auto& [psi, q] = ring[(i + 1) % ring.size()];
            double arc = psi - phi;
            if (arc <= 0) arc += 2 * kPi;
            OsmStreetLeg leg;
            // Each arc runs from the larger angle to the smaller. The end directions below are the
            // circle's tangents for that sense of travel, so swapping the nodes alone would give a
            // kinked curve.
            leg.nodeA = q;
            leg.nodeB = p;
            leg.kind = 0;
            leg.flags = static_cast<std::uint8_t>(0x80 | 0x20 | (singleLane ? 0x40 : 0));
            leg.endsGiven = 1;
            leg.dirA[0] = std::sin(psi);
            leg.dirA[1] = -std::cos(psi);
            leg.dirB[0] = std::sin(phi);
            leg.dirB[1] = -std::cos(phi);
            // The usual handle length for a cubic that approximates a circular arc. A quarter turn
            // at radius 17.5 gives about 0.552 * 17.5 = 9.7.
            leg.handle = std::tan(arc / 4.0) * radius * 4.0 / 3.0;
            graph.legs.push_back(leg);
        }
    }
}

// Lays the border stubs as road blocks and moves each pinned node onto its block's open end.
void layBorderStubs(script::VM& vm, ControlObj* control, GridObj* grid, OsmApplyState& state, OsmStreetGraph& graph) {
    std::map<std::pair<int, int>, unsigned> masks;
    for (const OsmBorderSlot& slot : graph.slots) {
        if (slot.node < 0) continue;
        static constexpr unsigned kSideBit[4] = {4, 64, 16, 1};
        const unsigned m = kSideBit[std::clamp(slot.side, 0, 3)];
        unsigned end = m;
        // The inner cell gets the side's bit and the bit of the opposite side, so its road runs
        // straight through: 4 gives 4 | 64, and 16 gives 16 | 1. The border cell gets the single
        // side bit.
        unsigned through = m | ((m * 16) & 0x50) | (m >> 4);
        if (slot.roadType == 5) {
            end <<= 8;
            through <<= 8;
        }
        // Slots that share a cell merge their masks, so the network builder sees one entry with
        // all their directions.
        masks[{slot.borderX, slot.borderZ}] |= end;
        masks[{slot.innerX, slot.innerZ}] |= through;
    }
    if (!masks.empty()) {
        std::vector<unsigned> placed;
        state.roadPieceCount = static_cast<std::int32_t>(toolBuildRoadNetwork(vm, control, grid, masks, placed));
        for (unsigned item : placed) state.items.push_back(static_cast<std::int32_t>(item));
    }
    for (OsmBorderSlot& slot : graph.slots) {
        if (slot.node < 0) continue;
        OsmStreetNode& node = graph.nodes[slot.node];
        bool pinned = false;
        for (const RoadEnd& end : findSmallRoadEnds(vm, control, grid, slot.roadType, static_cast<float>(slot.x),
                                                    static_cast<float>(slot.z), 9.0f)) {
            if (end.deadEnd || end.tramBlock) continue;
            const double len = std::hypot(end.direction[0], end.direction[2]);
            if (len <= 0) continue;
            // The end must point within about 26 degrees of the slot's direction, given a slot
            // direction of unit length. This rejects the block's other ends when several are found
            // near the slot.
            if ((end.direction[0] * slot.dx + end.direction[2] * slot.dz) / len < 0.9) continue;
            node.x = end.point[0];
            node.z = end.point[2];
            // The block's height is taken over as well. The ground height loop in streetCurvePass
            // skips nodes that have a slot, so the curve meets the block at this height.
            node.height = end.point[1];
            pinned = true;
            break;
        }
        // Without a usable end the link is cleared on both sides. The node then gets a ground
        // height like any other, its curves get no border flag, and the slot is missing from the
        // stub count.
        if (!pinned) {
            node.slot = -1;
            slot.node = -1;
        }
    }
}

// The smallest radius a curve of each kind may have.
double streetKindMinRadius(std::int32_t kind) {
    switch (kind) {
    case 0: return 6.0;
    case 1: return 15.0;
    case 2: return 18.0;
    case 3: return 3.0;
    default: return 20.0;
    }
}

// Turns the live legs into curves, making tight bends junctions or dropping the legs that cannot
// fit, in at most five rounds.
OsmCurveList streetLegsToCurves(OsmStreetGraph& graph, bool debug) {
    OsmCurveList curves;
    for (int iteration = 0; iteration < 5; ++iteration) {
        // Legs dropped or nodes made junctions in the previous round change what meets at each
        // node, so the leg lists and arms are derived afresh in every round.
        osmDropUnfitLegs(graph);
        const OsmNodeLegs nodeLegs = osmNodeLegs(graph);
        std::map<std::int32_t, OsmNodeArms> arms;
        for (std::size_t n = 0; n < graph.nodes.size(); ++n) {
            const OsmStreetNode& node = graph.nodes[n];
            const auto index = static_cast<std::int32_t>(n);
            // Rail nodes keep their legs' own directions, so switches run on straight through.
            if (!node.live || node.rail) continue;
            const std::size_t count = nodeLegs[n].size();
            const bool straight = !node.junction && osmNodeIsStraight(graph.nodes, graph.legs, nodeLegs, index);
            // Arms are spread where three or more legs meet, or where two meet without running
            // straight on. A node marked as a junction further down lands here in the next round.
            if (count >= 3 || (count == 2 && !straight)) arms[index] = osmSpreadNodeArms(graph, nodeLegs, index);
        }
        // The list holds the results of one round only; curves from an earlier round may have used
        // directions that no longer apply.
        curves.clear();
        bool changed = false;
        for (std::size_t i = 0; i < graph.legs.size(); ++i) {
            OsmStreetLeg& leg = graph.legs[i];
            if (!leg.live) continue;
            const OsmStreetNode& a = graph.nodes[leg.nodeA];
            const OsmStreetNode& b = graph.nodes[leg.nodeB];
            GridData::CurveRoad curve;
            curve.startPoint = {static_cast<float>(a.x), a.height, static_cast<float>(a.z)};
            curve.endPoint = {static_cast<float>(b.x), b.height, static_cast<float>(b.z)};
            curve.kind = leg.kind;
            curve.flags = leg.flags;
            curve.level = leg.bridge;
            if (leg.endsGiven) {
                curve.startDir = {static_cast<float>(leg.dirA[0]), static_cast<float>(leg.dirA[1])};
                curve.endDir = {static_cast<float>(leg.dirB[0]), static_cast<float>(leg.dirB[1])};
                curve.startHandle = curve.endHandle = static_cast<float>(leg.handle);
            } else {
                const OsmLegDirectionContext context{graph, static_cast<std::int32_t>(i), arms, nodeLegs};
                double ax = 0, az = 0, bx = 0, bz = 0;
                osmLegEndDirection(context, leg.nodeA, ax, az);
                osmLegEndDirection(context, leg.nodeB, bx, bz);
                curve.startDir = {static_cast<float>(ax), static_cast<float>(az)};
                // Both directions of a curve point along its travel from A to B, as they do on the
                // ring arcs, hence the changed sign at B.
                curve.endDir = {static_cast<float>(-bx), static_cast<float>(-bz)};
                // A third of the chord spaces the control points evenly on a straight leg; the
                // minimum keeps very short legs from having handles near zero.
                const double handle = std::max(std::hypot(b.x - a.x, b.z - a.z) / 3.0, 0.5);
                curve.startHandle = curve.endHandle = static_cast<float>(handle);
                if (a.slot >= 0) curve.flags |= 0x01;
                if (b.slot >= 0) curve.flags |= 0x02;
            }
            const double radius = curveMinRadius(curve);
            const double length = curveLength(curve);
            // The small margins absorb rounding: a kind 1 curve passes at radius 14.96 against a
            // limit of 15, since 14.95 is enough.
            const bool fits = radius >= streetKindMinRadius(leg.kind) - 0.05 && length >= (leg.kind == 3 ? 2.99 : 5.99);
            // Ring arcs and tracks are kept whatever their radius, because dropping one would open
            // the ring or break the line.
            if (fits || leg.endsGiven || streetTrackKind(leg.kind)) {
                curves.push_back(std::move(curve));
                continue;
            }
            bool marked = false;
            for (const std::int32_t end : {leg.nodeA, leg.nodeB}) {
                OsmStreetNode& node = graph.nodes[end];
                const std::vector<std::int32_t>& legs = nodeLegs[end];
                // The bend must be a free node with exactly two legs. Border and ring nodes keep
                // their fixed place and role.
                if (legs.size() != 2 || node.junction || node.slot >= 0 || node.pinned) continue;
                const OsmStreetLeg& l0 = graph.legs[legs[0]];
                const OsmStreetLeg& l1 = graph.legs[legs[1]];
                if (l0.kind != l1.kind) continue;
                double d0x = 0, d0z = 0, d1x = 0, d1z = 0;
                osmNodeDirection(graph.nodes, end, l0.nodeA == end ? l0.nodeB : l0.nodeA, d0x, d0z);
                osmNodeDirection(graph.nodes, end, l1.nodeA == end ? l1.nodeB : l1.nodeA, d1x, d1z);
                // A dot product below -0.5 means the legs open by more than 120 degrees, a turn of
                // less than 60. A sharper bend is not made a junction.
                if (d0x * d1x + d0z * d1z >= -0.5) continue;
                node.junction = 1;
                ++graph.bendsMadeJunctions;
                marked = true;
            }
            changed = changed || marked;
            // In the first four rounds a marked leg stays live and is tried again with spread
            // arms. In the fifth no retry follows, so the leg is dropped in spite of the mark.
            if (marked && iteration < 4) continue;
            leg.live = 0;
            ++graph.legsDropped;
            changed = true;
            if (debug) {
                logWrite(LogLevel::Info,
                         formatString("streets: curve dropped at (%.0f,%.0f)-(%.0f,%.0f) kind %d radius %.1f length %.1f",
                                      a.x, a.z, b.x, b.z, leg.kind, radius, length));
            }
        }
        // A round without changes has a curve for every live leg, so the list is complete.
        if (!changed) break;
    }
    return curves;
}

// Gives flag bit 2 (tram tracks in the street) to every ground-level street curve of which at
// least 60 % of the samples lie along an imported tram line; segments are looked up in 8-cell buckets.
void markTramStreets(const GridData& map, const ImportData& data, OsmCurveList& curves, bool debug) {
    using Bucket = std::pair<int, int>;
    const auto eligible = [](const GridData::CurveRoad& curve) {
        return curve.kind >= 0 && curve.kind <= 2 && curve.level == 0 && !(curve.flags & 0x80);
    };
    // The curves' samples first: only their buckets are looked into, so a tram segment is
    // bucketed there alone (its bounding box may span a continent).
    std::vector<std::vector<CurveSample>> curveSamples(curves.size());
    // The bounds start inverted. If no curve is eligible they stay so, and the loop over the tram
    // lines skips every segment.
    double minBx = 1e300, maxBx = -1e300, minBz = 1e300, maxBz = -1e300;
    for (std::size_t c = 0; c < curves.size(); ++c) {
        if (!eligible(curves[c])) continue;
        curveSamples[c] = sampleCurve(curves[c], 3.0f);
        for (const CurveSample& sample : curveSamples[c]) {
            const double bx = std::floor((sample.position.x / map.cellSize + map.width * 0.5) / 8.0);
            const double bz = std::floor((sample.position.z / map.cellSize + map.height * 0.5) / 8.0);
            minBx = std::min(minBx, bx);
            maxBx = std::max(maxBx, bx);
            minBz = std::min(minBz, bz);
            maxBz = std::max(maxBz, bz);
        }
    }
    std::map<Bucket, std::vector<std::pair<OsmPoint, OsmPoint>>> buckets;
    for (const std::vector<OsmPoint>& line : data.tramLines) {
        for (std::size_t i = 1; i < line.size() && minBx <= maxBx; ++i) {
            const OsmPoint p = line[i - 1];
            const OsmPoint q = line[i];
            // The limits are clamped to the sampled area while still doubles, so the casts to int
            // below see just buckets near the streets and not far-off coordinates.
            const double bx0 = std::max(minBx, std::floor(std::min(p.x, q.x) / 8.0));
            const double bx1 = std::min(maxBx, std::floor(std::max(p.x, q.x) / 8.0));
            const double bz0 = std::max(minBz, std::floor(std::min(p.z, q.z) / 8.0));
            const double bz1 = std::min(maxBz, std::floor(std::max(p.z, q.z) / 8.0));
            if (!(bx0 <= bx1 && bz0 <= bz1)) continue;
            for (int bz = static_cast<int>(bz0); bz <= static_cast<int>(bz1); ++bz)
                for (int bx = static_cast<int>(bx0); bx <= static_cast<int>(bx1); ++bx) buckets[{bx, bz}].emplace_back(p, q);
        }
    }
    int marked = 0;
    for (std::size_t c = 0; c < curves.size(); ++c) {
        GridData::CurveRoad& curve = curves[c];
        if (!eligible(curve)) continue;
        static constexpr double kStreetHalfWidth[3] = {6.0, 12.0, 15.0};
        // The tolerance is in cells: half the street plus half a cell, but at least 1.5. With
        // cells of 8 units, kind 1 gives 12 / 8 + 0.5 = 2, while kind 0 gives 1.25 and is raised
        // to 1.5.
        const double tolerance = std::max(1.5, kStreetHalfWidth[curve.kind] / map.cellSize + 0.5);
        const std::vector<CurveSample>& samples = curveSamples[c];
        std::size_t hits = 0;
        for (const CurveSample& sample : samples) {
            const double x = sample.position.x / map.cellSize + map.width * 0.5;
            const double z = sample.position.z / map.cellSize + map.height * 0.5;
            const auto found = buckets.find({static_cast<int>(std::floor(x / 8.0)), static_cast<int>(std::floor(z / 8.0))});
            if (found == buckets.end()) continue;
            for (const auto& [p, q] : found->second) {
                const double sx = q.x - p.x;
                const double sz = q.z - p.z;
                const double len2 = sx * sx + sz * sz;
                // The sample is projected onto the segment and held between its ends. A segment of
                // zero length is treated as the point p, which avoids dividing by zero.
                const double t = len2 > 0 ? std::clamp(((x - p.x) * sx + (z - p.z) * sz) / len2, 0.0, 1.0) : 0.0;
                if (std::hypot(x - (p.x + t * sx), z - (p.z + t * sz)) <= tolerance) {
                    ++hits;
                    break;
                }
            }
        }
        // The 60 % test in whole numbers: of 10 samples, 6 hits are enough (60 < 60 is false) and
        // 5 are not.
        if (hits * 10 < samples.size() * 6) continue;
        curve.flags |= 0x04;
        ++marked;
        if (debug) {
            logWrite(LogLevel::Info, formatString("osm: tram tracks on a curve at world %.0f, %.0f",
                                                  (curve.startPoint[0] + curve.endPoint[0]) * 0.5,
                                                  (curve.startPoint[2] + curve.endPoint[2]) * 0.5));
        }
    }
    logWrite(LogLevel::Info,
             formatString("osm: %zu tram lines, %d street curves with tram tracks", data.tramLines.size(), marked));
}

// The street-curve pass: graph, cleaning, heights, curves, commit and summary.
void streetCurvePass(script::VM& vm, GridObj* grid, ControlObj* control, OsmApplyState& state) {
    const ImportData& data = *state.data;
    GridData& map = *grid->data;
    const bool debug = envVar("VESK_DEBUG_OSM") != nullptr;
    OsmStreetGraph graph;
    osmBuildStreetGraph(graph, data.roads, map.width, map.height, data.waterCells, map.heights, map.cellSize);
    // Half the map less a margin of four cells: a map 200 cells wide with cells of 8 units gives
    // (100 - 4) * 8 = 768.
    const double bx = (map.width * 0.5 - 4.0) * map.cellSize;
    const double bz = (map.height * 0.5 - 4.0) * map.cellSize;
    dropOpenTrackChains(graph, bx, bz);
    buildRoundabouts(graph, debug);

    osmDropUnfitLegs(graph);
    // The stubs come before the heights and curves because they move the border nodes onto the
    // blocks actually placed.
    layBorderStubs(vm, control, grid, state, graph);

    const std::size_t cellCount = static_cast<std::size_t>(map.width) * static_cast<std::size_t>(map.height);
    // Bank heights need one water and one terrain value per map cell. These size checks are also
    // what makes the indexing in wet and in the loop below valid.
    const bool banks = !data.terrainHeights.empty() && data.waterCells.size() == cellCount &&
                       data.terrainHeights.size() == cellCount;
    const auto wet = [&](int x, int z) {
        const std::size_t i = static_cast<std::size_t>(z) * map.width + x;
        return data.waterCells[i] != 0 || (data.drawnWaterCells.size() == cellCount && data.drawnWaterCells[i] != 0);
    };
    for (OsmStreetNode& node : graph.nodes) {
        if (!node.live || node.slot >= 0) continue;
        node.height = static_cast<float>(osmStreetGroundHeight(map, node.x, node.z));
        if (!banks) continue;
        // Near the bank a node stands at least a little above the dry ground around it.
        const int cx = static_cast<int>(std::floor(node.x / map.cellSize + map.width * 0.5));
        const int cz = static_cast<int>(std::floor(node.z / map.cellSize + map.height * 0.5));
        bool nearBank = false;
        double sum = 0;
        int count = 0;
        // Water is looked for within three cells, but dry ground is averaged within two, so a node
        // can be near a bank and still have no dry cell to average.
        for (int dz = -3; dz <= 3; ++dz) {
            for (int dx = -3; dx <= 3; ++dx) {
                const int x = cx + dx;
                const int z = cz + dz;
                if (x < 0 || z < 0 || x >= map.width || z >= map.height) continue;
                const bool w = wet(x, z);
                nearBank = nearBank || w;
                if (!w && std::abs(dx) <= 2 && std::abs(dz) <= 2) {
                    sum += data.terrainHeights[static_cast<std::size_t>(z) * map.width + x];
                    ++count;
                }
            }
        }
        if (nearBank && count > 0) {
            // A mean terrain value of 512 with cells of 8 units gives 512 / 256 * 8 + 0.2 = 16.2.
            // Taking the maximum means a node is lifted but not lowered.
            node.height = std::max(node.height, static_cast<float>(0.2 + sum / count / 256.0 * map.cellSize));
        }
    }

    // Bridges are raised from the ground heights set above, and before the curves copy the node
    // heights.
    const std::size_t bridgeRuns = osmRaiseStreetBridges(graph, map, data.waterCells);
    if (debug) logWrite(LogLevel::Info, formatString("osm: %zu bridge runs", bridgeRuns));

    OsmCurveList curves = streetLegsToCurves(graph, debug);
    if (!data.tramLines.empty()) markTramStreets(map, data, curves, debug);

    std::vector<OsmLevelCrossing> crossings;
    osmPlaceLevelCrossings(crossings, curves);
    osmCommitStreetCurves(vm, grid, state.timeline.get(), curves);
    // The grid's data is tested again after the commit and used through grid from here on, not
    // through the earlier reference.
    if (grid->data) osmMarkCurveCells(*grid->data, curves.data(), curves.data() + curves.size(), state.cells);
    osmPlaceCrossingPieces(vm, grid, state, crossings);
    if (debug && grid->data) {
        int curve = -1;
        const float above = osmGroundAboveCurves(*grid->data, curves, curve);
        logWrite(LogLevel::Info, formatString("osm: ground above pavement: %.2f (curve %d)", above, curve));
    }
    state.curveCount = static_cast<std::int32_t>(curves.size());
    if (const char* rails = envVar("VESK_DEBUG_OSM_RAILS"); rails && grid->data) {
        osmWriteRailsDebugImage(*grid->data, data, rails);
    }
    std::size_t stubs = 0;
    for (const OsmBorderSlot& slot : graph.slots) stubs += slot.node >= 0 ? 1 : 0;
    logWrite(LogLevel::Info,
             formatString("osm: streets: %zu curves, %zu edge stubs, %d legs merged, %d dropped, %d bends made junctions",
                          curves.size(), stubs, graph.legsMerged, graph.legsDropped, graph.bendsMadeJunctions));
    if (envVar("VESK_DEBUG_CURVES") && grid->data) {
        logWrite(LogLevel::Info, formatString("osm: %zu curve junctions", findCurveJunctions(*grid->data).size()));
    }
}

} // namespace

bool osmApplyStreets(script::VM& vm, GridObj* grid, script::Object* controlObject, OsmApplyState& state,
                     double start, double budget) {
    ControlObj* control = toolControlOf(controlObject);
    const auto spent = [&] { return osmNow() - start > budget; };
    // The curve pass is not divided by the budget: it runs whole in one call, before any road run
    // has moved the cursor.
    if (state.cursor == 0 && !state.gridRoads && !state.data->roads.empty()) streetCurvePass(vm, grid, control, state);

    if (!state.roadBlocks.empty()) {
        std::map<std::pair<int, int>, unsigned> masks;
        // Plain assignment, so a cell recorded twice keeps its last mask; the masks are not merged
        // as they are for the border stubs.
        for (const auto& [cell, mask] : state.roadBlocks) masks[{cell[0], cell[1]}] = mask;
        // Emptied before building, so a call that resumes after the budget ran out does not lay
        // the same blocks again.
        state.roadBlocks.clear();
        const auto entries = static_cast<std::int32_t>(masks.size());
        std::vector<unsigned> placed;
        state.roadPieceCount = static_cast<std::int32_t>(toolBuildRoadNetwork(vm, control, grid, masks, placed));
        // Cells that got no piece: 40 masks and 37 pieces leave 3.
        state.blocksWithout = entries - state.roadPieceCount;
        for (unsigned item : placed) state.items.push_back(static_cast<std::int32_t>(item));
        if (spent()) {
            osmReportApplyProgress(6, 0.5f);
            return false;
        }
    }
    while (state.cursor < state.roadJobs.size()) {
        const std::array<std::int32_t, 6>& run = state.roadJobs[state.cursor];
        // The cursor moves before the run is laid and the budget is checked after it. Each call
        // therefore lays at least one remaining run, and none is laid twice.
        ++state.cursor;
        toolLayRoad(vm, control, grid, run[0], run[1], run[2], run[3], run[4], run[5]);
        if (spent()) {
            osmReportApplyProgress(6, static_cast<float>(state.cursor) / static_cast<float>(state.roadJobs.size()));
            return false;
        }
    }

    if (grid->data) {
        const GridData& map = *grid->data;
        // The class map is written only when it has one entry per map cell, since the index below
        // relies on that layout.
        if (state.cells.size() == static_cast<std::size_t>(map.width) * static_cast<std::size_t>(map.height)) {
            for (std::size_t i = 0; i < map.items.size(); ++i) {
                if (grid->data->items[i].removed) continue;
                int x = 0, z = 0, w = 0, l = 0;
                gridItemRect(vm, grid, static_cast<std::uint32_t>(i), x, z, w, l);
                if (!grid->data) break;
                // The item's rectangle is clipped to the map: x = -2 with a width of 4 marks
                // columns 0 and 1.
                const int x1 = std::min(x + w, map.width);
                const int z1 = std::min(z + l, map.height);
                for (int cz = std::max(z, 0); cz < z1; ++cz) {
                    for (int cx = std::max(x, 0); cx < x1; ++cx) {
                        // Each item still on the grid marks its cells, whatever kind it is, and
                        // replaces any class the cell had before.
                        state.cells[static_cast<std::size_t>(cz) * map.width + cx] =
                            static_cast<std::uint8_t>(OsmCellClass::Road);
                    }
                }
            }
        }
    }
    // Phase and cursor change together; a cursor left at the end of the road runs would be a wrong
    // starting position for the next phase.
    state.phase = OsmApplyPhase::Buildings;
    state.cursor = 0;
    return true;
}

} // namespace vesk::engine
