// Fitting the street graph's legs to their junctions: the arms of a node spread apart, the room a
// junction needs, and the sweeps that drop, merge or collapse the legs too short for it.
#include "engine/realmap/build/streets/graph.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/curves/profile.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::engine {

namespace {

constexpr double kArmMinGap = 0.5585053606381855;  // 32 degrees

// One leg as seen from a node. The angle is in radians from the x axis toward z; spreading may
// push it past half a turn until it is wrapped again.
struct NodeArm {
    std::int32_t leg = 0;
    double angle = 0;
    float halfWidth = 0;
};

// `node` must be one of the leg's ends; for any other node the answer is simply nodeA.
std::int32_t legFarEnd(const OsmStreetLeg& leg, std::int32_t node) { return leg.nodeA == node ? leg.nodeB : leg.nodeA; }

// The unit vector from `node` to `far`, left as it is when at most 1e-9 long.
void legUnitFrom(const std::vector<OsmStreetNode>& nodes, std::int32_t node, std::int32_t far, double& ux, double& uz) {
    osmNodeDirection(nodes, node, far, ux, uz);
}

// Whether a too-short leg may be merged away through `node`.
bool legMergeableAt(const OsmStreetGraph& graph, const OsmNodeLegs& nodeLegs, std::int32_t node) {
    const OsmStreetNode& n = graph.nodes[static_cast<size_t>(node)];
    const auto& list = nodeLegs[static_cast<size_t>(node)];
    // A junction mark, a pin or a border slot holds the node in place, so it must not vanish in a
    // merge.
    if (list.size() != 2 || n.junction || n.pinned || n.slot >= 0) return false;
    const OsmStreetLeg& l1 = graph.legs[static_cast<size_t>(list[0])];
    const OsmStreetLeg& l2 = graph.legs[static_cast<size_t>(list[1])];
    // The merged leg keeps a single record, so kind, flags and bridge state must agree or one
    // leg's values would be lost.
    if (l1.kind != l2.kind || l1.flags != l2.flags || l1.bridge != l2.bridge) return false;
    double ax, az, bx, bz;
    legUnitFrom(graph.nodes, node, legFarEnd(l1, node), ax, az);
    legUnitFrom(graph.nodes, node, legFarEnd(l2, node), bx, bz);
    // The cosine of the angle between the legs: below -0.5 means more than 120 degrees. Legs at
    // 150 degrees give -0.87 and pass, a right angle gives 0 and does not.
    return ax * bx + az * bz < -0.5;
}

// Merges the two legs at `node` into the incoming one; false when they may not be merged there.
bool mergeLegsAt(OsmStreetGraph& graph, const OsmNodeLegs& nodeLegs, std::int32_t node, std::vector<std::uint8_t>& touched) {
    // Needs exactly two legs at the node, which legMergeableAt has to establish first.
    const auto& list = nodeLegs[static_cast<size_t>(node)];
    OsmStreetLeg& first = graph.legs[static_cast<size_t>(list[0])];
    OsmStreetLeg& second = graph.legs[static_cast<size_t>(list[1])];
    const bool headToTail = (first.nodeB == node && second.nodeA == node) || (first.nodeA == node && second.nodeB == node);
    if (!headToTail) {
        // Joining legs that both start or both end here means turning one round, which would
        // reverse the traffic of a one-way road.
        if ((first.flags & kCurveOneWay) || (second.flags & kCurveOneWay)) return false;
        if (first.nodeB == node && second.nodeB == node)
            std::swap(second.nodeA, second.nodeB);
        else
            std::swap(first.nodeA, first.nodeB);
    }
    // From here one leg ends at the node and the other starts there. The first is extended: 5 to 7
    // and 7 to 9 become 5 to 9.
    OsmStreetLeg& kept = first.nodeB == node ? first : second;
    OsmStreetLeg& removed = first.nodeB == node ? second : first;
    // Both legs join the same two nodes, so merging them would leave a leg from a node to itself.
    if (kept.nodeA == removed.nodeB) return false;
    kept.nodeB = removed.nodeB;
    removed.live = 0;
    graph.nodes[static_cast<size_t>(node)].live = 0;
    // The lengths and needs worked out at the start of the sweep no longer hold around these three
    // nodes; marking them leaves their other legs to the next sweep.
    touched[static_cast<size_t>(node)] = 1;
    touched[static_cast<size_t>(kept.nodeA)] = 1;
    touched[static_cast<size_t>(kept.nodeB)] = 1;
    ++graph.legsMerged;
    return true;
}

// Melts the leg's two ends into one node. nodeA survives unless only nodeB is pinned; the caller
// drops the leg instead when both are pinned or either has a border slot.
void collapseLeg(OsmStreetGraph& graph, std::int32_t legIndex, std::vector<std::uint8_t>& touched) {
    OsmStreetLeg& leg = graph.legs[static_cast<size_t>(legIndex)];
    std::int32_t survivor = leg.nodeA, other = leg.nodeB;
    if (graph.nodes[static_cast<size_t>(other)].pinned && !graph.nodes[static_cast<size_t>(survivor)].pinned) std::swap(survivor, other);
    OsmStreetNode& keep = graph.nodes[static_cast<size_t>(survivor)];
    OsmStreetNode& gone = graph.nodes[static_cast<size_t>(other)];
    // A free survivor moves to the middle, so ends at x 10 and 14 meet at 12; a pinned one stays
    // where it is.
    if (!keep.pinned) {
        keep.x = (keep.x + gone.x) / 2;
        keep.z = (keep.z + gone.z) / 2;
    }
    // Without the mark, a survivor left with two legs can count as straight or be merged through
    // in a later sweep.
    keep.junction = 0;
    // Goes over the whole graph, because the sweep's node lists were made before any change and
    // may not name every leg that now hangs on these nodes.
    for (OsmStreetLeg& l : graph.legs) {
        if (!l.live) continue;
        if (l.nodeA == other) l.nodeA = survivor;
        if (l.nodeB == other) l.nodeB = survivor;
    }
    // This leg now runs from the survivor to itself, so it has to go before the pairs are
    // collected.
    leg.live = 0;
    gone.live = 0;
    // Moving legs to the survivor can create loops and doubles. Of several live legs between the
    // same two nodes, whatever their direction or kind, the one with the lowest index stays. These
    // removals are not added to legsDropped.
    std::map<std::pair<std::int32_t, std::int32_t>, bool> pairs;
    for (OsmStreetLeg& l : graph.legs) {
        if (!l.live) continue;
        if (l.nodeA == l.nodeB) {
            l.live = 0;
            continue;
        }
        const auto key = std::minmax(l.nodeA, l.nodeB);
        if (!pairs.emplace(key, true).second) l.live = 0;
    }
    touched[static_cast<size_t>(survivor)] = 1;
    ++graph.legsMerged;
}

} // namespace

// For nodes at most 1e-9 apart the vector stays unscaled and close to zero, so a caller that needs
// a unit direction has to look at the returned distance.
double osmNodeDirection(const std::vector<OsmStreetNode>& nodes, std::int32_t first, std::int32_t second, double& dx,
                        double& dz) {
    const OsmStreetNode& a = nodes[static_cast<size_t>(first)];
    const OsmStreetNode& b = nodes[static_cast<size_t>(second)];
    dx = b.x - a.x;
    dz = b.z - a.z;
    const double d = std::hypot(dx, dz);
    if (d > 1e-9) {
        dx /= d;
        dz /= d;
    }
    return d;
}

// A snapshot: it does not follow later changes to the graph, so it is rebuilt for each sweep. Dead
// nodes keep an empty entry, which lets node indices be used directly.
OsmNodeLegs osmNodeLegs(const OsmStreetGraph& graph) {
    OsmNodeLegs out(graph.nodes.size());
    for (size_t i = 0; i < graph.legs.size(); ++i) {
        const OsmStreetLeg& leg = graph.legs[i];
        if (!leg.live) continue;
        out[static_cast<size_t>(leg.nodeA)].push_back(static_cast<std::int32_t>(i));
        out[static_cast<size_t>(leg.nodeB)].push_back(static_cast<std::int32_t>(i));
    }
    return out;
}

// Compares the legs' kind only; legMergeableAt also asks for equal flags and bridge state, so a
// straight node is not always one that can be merged away.
bool osmNodeIsStraight(const std::vector<OsmStreetNode>& nodes, const std::vector<OsmStreetLeg>& legs,
                       const OsmNodeLegs& nodeLegs, std::int32_t node) {
    const auto& list = nodeLegs[static_cast<size_t>(node)];
    if (list.size() != 2) return false;
    const OsmStreetNode& n = nodes[static_cast<size_t>(node)];
    if (n.junction || n.slot >= 0 || n.pinned) return false;
    const OsmStreetLeg& l1 = legs[static_cast<size_t>(list[0])];
    const OsmStreetLeg& l2 = legs[static_cast<size_t>(list[1])];
    if (l1.kind != l2.kind) return false;
    double ax, az, bx, bz;
    legUnitFrom(nodes, node, legFarEnd(l1, node), ax, az);
    legUnitFrom(nodes, node, legFarEnd(l2, node), bx, bz);
    return ax * bx + az * bz < -0.5;
}

// Takes the angle of each leg at the node, pushes neighbours apart where they are too close, then
// finds how far out the widest pair of road edges still overlaps. The graph itself is not changed.
OsmNodeArms osmSpreadNodeArms(const OsmStreetGraph& graph, const OsmNodeLegs& nodeLegs, std::int32_t node) {
    const OsmStreetNode& n = graph.nodes[static_cast<size_t>(node)];
    OsmNodeArms result;
    std::vector<NodeArm> arms;
    for (std::int32_t legIndex : nodeLegs[static_cast<size_t>(node)]) {
        const OsmStreetLeg& leg = graph.legs[static_cast<size_t>(legIndex)];
        double x, z;
        // dirA leaves nodeA, while dirB arrives at nodeB in the leg's direction, so it is turned
        // round to point away from the node.
        if (leg.endsGiven) {
            x = leg.nodeA == node ? leg.dirA[0] : -leg.dirB[0];
            z = leg.nodeA == node ? leg.dirA[1] : -leg.dirB[1];
        } else {
            legUnitFrom(graph.nodes, node, legFarEnd(leg, node), x, z);
        }
        arms.push_back({legIndex, std::atan2(z, x), curveProfile(leg.kind).halfWidth});
    }
    if (arms.empty()) {
        result.radius = n.footpath ? 0.5 : 1.0;
        return result;
    }
    auto byAngle = [](const NodeArm& a, const NodeArm& b) { return a.angle < b.angle; };
    std::sort(arms.begin(), arms.end(), byAngle);
    const double twoPi = 2 * std::numbers::pi;
    if (arms.size() >= 2) {
        // Pushing one pair apart can squeeze the next, hence several passes; the limit ends the
        // loop when the arms do not settle.
        for (int pass = 0; pass < 6; ++pass) {
            bool changed = false;
            for (size_t i = 0; i < arms.size(); ++i) {
                const size_t j = (i + 1) % arms.size();
                // The last arm's neighbour is the first one a full turn later: arms at -170 and
                // 170 degrees are 20 degrees apart across the wrap, not 340.
                const double next = arms[j].angle + (j == 0 ? twoPi : 0);
                const double gap = next - arms[i].angle;
                if (gap < kArmMinGap) {
                    // Each arm takes half of what is lacking plus a little extra, so rounding does
                    // not leave the pair just short again. A gap of 20 degrees turns each by about
                    // 6.3 and ends near 32.6.
                    const double d = (kArmMinGap - gap) / 2 + 0.005;
                    arms[i].angle -= d;
                    arms[j].angle += d;
                    changed = true;
                }
            }
            if (!changed) break;
            // The next pass finds neighbours by their order, so the angles are wrapped to half a
            // turn either way and sorted again.
            for (NodeArm& arm : arms) arm.angle = std::remainder(arm.angle, twoPi);
            std::sort(arms.begin(), arms.end(), byAngle);
        }
    }
    double radius = 0;
    for (const NodeArm& arm : arms) radius = std::max(radius, static_cast<double>(arm.halfWidth));
    if (arms.size() >= 2) {
        for (size_t i = 0; i < arms.size(); ++i) {
            const size_t j = (i + 1) % arms.size();
            const double gap = arms[j].angle + (j == 0 ? twoPi : 0) - arms[i].angle;
            // The edges of two equally wide roads meet at halfWidth / tan(gap / 2) from the node:
            // a half width of 8 gives 8 at 90 degrees and about 28 at 32 degrees. From about 177
            // degrees on they do not meet near the node, and a gap close to zero would blow up the
            // quotient, so both are left out.
            if (gap > 0.01 && gap < 3.0915926535897933)
                radius = std::max(radius, std::max(arms[i].halfWidth, arms[j].halfWidth) / std::tan(gap / 2));
        }
    }
    radius += n.footpath ? 0.5 : 1.0;
    result.radius = std::min(radius, 40.0);
    // These are the spread directions, which can differ from the straight line to the leg's other
    // end.
    for (const NodeArm& arm : arms) result.directions[arm.leg] = {std::cos(arm.angle), std::sin(arm.angle)};
    return result;
}

// The first source that applies wins: the border slot, the spread arms, the line through a
// straight node, the line through a rail node, and last the plain line to the other end. The
// result is 1 for the first two and otherwise the distance between the two nodes that gave the
// direction, which need not be the leg's own length.
double osmLegEndDirection(const OsmLegDirectionContext& context, std::int32_t node, double& dx, double& dz) {
    const OsmStreetGraph& graph = context.graph;
    const OsmStreetLeg& leg = graph.legs[static_cast<size_t>(context.leg)];
    const std::int32_t other = legFarEnd(leg, node);
    const OsmStreetNode& n = graph.nodes[static_cast<size_t>(node)];
    if (n.slot >= 0 && static_cast<size_t>(n.slot) < graph.slots.size()) {
        dx = graph.slots[static_cast<size_t>(n.slot)].dx;
        dz = graph.slots[static_cast<size_t>(n.slot)].dz;
        return 1.0;
    }
    const auto arms = context.arms.find(node);
    if (arms != context.arms.end()) {
        const auto dir = arms->second.directions.find(context.leg);
        if (dir != arms->second.directions.end()) {
            dx = dir->second.first;
            dz = dir->second.second;
            return 1.0;
        }
    }
    const auto& list = context.nodeLegs[static_cast<size_t>(node)];
    if (osmNodeIsStraight(graph.nodes, graph.legs, context.nodeLegs, node)) {
        // The direction runs from the neighbour on the other side to this leg's far end, so the
        // two legs get opposite directions and the road passes without a kink. With the node at
        // (10, 0) and neighbours at (0, 0) and (20, 4), the leg to (20, 4) leaves along (20, 4)
        // scaled to unit length.
        const std::int32_t otherLeg = list[0] == context.leg ? list[1] : list[0];
        return osmNodeDirection(graph.nodes, legFarEnd(graph.legs[static_cast<size_t>(otherLeg)], node), other, dx, dz);
    }
    // On a rail node the leg most nearly opposite to this one is taken as its continuation,
    // provided they meet at over 120 degrees. The start value 2 is above any cosine, so the first
    // candidate always replaces it.
    if (n.rail && list.size() > 1) {
        double ox, oz;
        legUnitFrom(graph.nodes, node, other, ox, oz);
        double best = 2;
        std::int32_t bestFar = -1;
        for (std::int32_t l : list) {
            if (l == context.leg) continue;
            const std::int32_t far = legFarEnd(graph.legs[static_cast<size_t>(l)], node);
            double ux, uz;
            legUnitFrom(graph.nodes, node, far, ux, uz);
            const double dot = ux * ox + uz * oz;
            if (dot < best) {
                best = dot;
                bestFar = far;
            }
        }
        if (bestFar >= 0 && best < -0.5) return osmNodeDirection(graph.nodes, bestFar, other, dx, dz);
    }
    return osmNodeDirection(graph.nodes, node, other, dx, dz);
}

// Each sweep measures all live legs on one snapshot and handles the short ones; whatever touches a
// changed node waits for the next sweep, which measures afresh.
void osmDropUnfitLegs(OsmStreetGraph& graph) {
    const bool debug = envVar("VESK_DEBUG_OSM") != nullptr;
    for (int sweep = 0; sweep < 40; ++sweep) {
        const OsmNodeLegs nodeLegs = osmNodeLegs(graph);
        // -1 means not worked out yet; needAt fills a value in on first use and it holds for this
        // sweep only.
        std::vector<double> need(graph.nodes.size(), -1.0);
        std::vector<std::uint8_t> touched(graph.nodes.size(), 0);
        std::vector<std::pair<double, std::int32_t>> order;
        for (size_t i = 0; i < graph.legs.size(); ++i) {
            const OsmStreetLeg& leg = graph.legs[i];
            if (!leg.live) continue;
            double dx, dz;
            order.push_back({osmNodeDirection(graph.nodes, leg.nodeA, leg.nodeB, dx, dz), static_cast<std::int32_t>(i)});
        }
        // Shortest first, ties by leg index, so the result does not depend on the sort. Handling a
        // short leg blocks its longer neighbours for this sweep, and they may fit once it is gone.
        std::sort(order.begin(), order.end());
        // The room a node takes from its legs: the junction radius where three or more legs meet
        // or two meet without being straight, and 0 for rail nodes, straight nodes and dead ends.
        auto needAt = [&](std::int32_t node) {
            double& value = need[static_cast<size_t>(node)];
            if (value >= 0) return value;
            const size_t count = nodeLegs[static_cast<size_t>(node)].size();
            if (graph.nodes[static_cast<size_t>(node)].rail)
                value = 0;
            else if (count > 2 || (count == 2 && !osmNodeIsStraight(graph.nodes, graph.legs, nodeLegs, node)))
                value = osmSpreadNodeArms(graph, nodeLegs, node).radius;
            else
                value = 0;
            return value;
        };
        bool changed = false;
        for (const auto& [length, legIndex] : order) {
            OsmStreetLeg& leg = graph.legs[static_cast<size_t>(legIndex)];
            if (!leg.live || leg.endsGiven) continue;
            const std::int32_t a = leg.nodeA, b = leg.nodeB;
            if (touched[static_cast<size_t>(a)] || touched[static_cast<size_t>(b)]) continue;
            const double needA = needAt(a), needB = needAt(b);
            // Needs of 8 and 5 ask for 9 + 6 + 1 = 16 units. With no need at either end, the floor
            // of 3 for an alley or 6 for other kinds applies. A leg of exactly the required length
            // stays.
            const double required = std::max(leg.kind == kCurveAlley ? 3.0 : 6.0,
                                             (needA > 0 ? needA + 1 : 0) + (needB > 0 ? needB + 1 : 0) + 1);
            if (length >= required) continue;
            // Merging comes first because it keeps the road connected. A refusal by mergeLegsAt
            // marks nothing as touched, so the other end and then the drop or collapse can still
            // be tried.
            if (legMergeableAt(graph, nodeLegs, a) && mergeLegsAt(graph, nodeLegs, a, touched)) {
                changed = true;
                continue;
            }
            if (legMergeableAt(graph, nodeLegs, b) && mergeLegsAt(graph, nodeLegs, b, touched)) {
                changed = true;
                continue;
            }
            const OsmStreetNode& na = graph.nodes[static_cast<size_t>(a)];
            const OsmStreetNode& nb = graph.nodes[static_cast<size_t>(b)];
            // Collapsing is only for a leg between two nodes that both need room. A stub with a
            // free end is dropped, as is a leg at a border slot, whose node must stay on the
            // border, or one between two pinned nodes, neither of which may move.
            if (!(needA > 0 && needB > 0) || na.slot >= 0 || nb.slot >= 0 || (na.pinned && nb.pinned)) {
                leg.live = 0;
                // Both ends have lost an arm, so their needs have to be worked out again before
                // their other legs are judged.
                touched[static_cast<size_t>(a)] = touched[static_cast<size_t>(b)] = 1;
                ++graph.legsDropped;
                if (debug)
                    logWrite(LogLevel::Info,
                             formatString("streets: leg dropped at (%.0f,%.0f)-(%.0f,%.0f) kind %d len %.1f need %.1f, "
                                          "arms %zu/%zu, radius %.1f/%.1f, exit %d/%d",
                                          na.x, na.z, nb.x, nb.z, leg.kind, length, required,
                                          nodeLegs[static_cast<size_t>(a)].size(), nodeLegs[static_cast<size_t>(b)].size(),
                                          needA, needB, na.slot, nb.slot));
            } else {
                collapseLeg(graph, legIndex, touched);
            }
            changed = true;
        }
        if (!changed) break;
    }
    // Counted afresh, since the last sweep may have changed the graph after taking its lists.
    const OsmNodeLegs finalLegs = osmNodeLegs(graph);
    for (size_t i = 0; i < graph.nodes.size(); ++i)
        if (finalLegs[i].empty()) graph.nodes[i].live = 0;
    // The slot itself stays in the list with node -1, so the slot indices held by other nodes
    // remain right.
    for (OsmBorderSlot& slot : graph.slots)
        if (slot.node >= 0 && !graph.nodes[static_cast<size_t>(slot.node)].live) slot.node = -1;
}

} // namespace vesk::engine
