#pragma once
// Imported roads for the street graph: a grid of W x L cells with its road list, water mask (index
// x + W * z) and terrain heights (index z * W + x; empty for a map without terrain).
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "engine/map/grid.h"
#include "engine/realmap/import_data.h"
#include "engine/realmap/build/streets/graph.h"

#include <algorithm>
#include <array>
#include <map>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vesk::test {

struct StreetImport {
    int width = 200;
    int length = 200;
    float cellSize = 3.0f;
    std::vector<engine::OsmRoad> roads;
    std::vector<std::uint8_t> water;
    std::vector<std::int16_t> heights;

    StreetImport(int w = 200, int l = 200) : width(w), length(l), water(static_cast<size_t>(w) * static_cast<size_t>(l), 0) {}

    // A road of `kind` through the points, in cells.
    engine::OsmRoad& road(engine::OsmRoadKind kind, std::initializer_list<engine::OsmPoint> points) {
        engine::OsmRoad r;
        r.kind = kind;
        r.line.assign(points.begin(), points.end());
        roads.push_back(r);
        return roads.back();
    }
    // Water over the cells [x0, x1) x [z0, z1).
    StreetImport& waterCells(int x0, int x1, int z0, int z1) {
        for (int z = z0; z < z1; ++z)
            for (int x = x0; x < x1; ++x) water[static_cast<size_t>(x) + static_cast<size_t>(width) * static_cast<size_t>(z)] = 1;
        return *this;
    }
    // Terrain of `height` everywhere.
    StreetImport& terrain(std::int16_t height) {
        heights.assign(static_cast<size_t>(width) * static_cast<size_t>(length), height);
        return *this;
    }
    // Terrain `height` over the columns [x0, x1) (terrain must be set first).
    StreetImport& terrainColumns(int x0, int x1, std::int16_t height) {
        for (int z = 0; z < length; ++z)
            for (int x = x0; x < x1; ++x) heights[static_cast<size_t>(z) * static_cast<size_t>(width) + static_cast<size_t>(x)] = height;
        return *this;
    }
    engine::OsmStreetGraph build() const {
        engine::OsmStreetGraph g;
        engine::osmBuildStreetGraph(g, roads, width, length, water, heights, cellSize);
        return g;
    }
    // A world position of the graph back in cells.
    double cellX(double worldX) const { return worldX / cellSize + width / 2.0; }
    double cellZ(double worldZ) const { return worldZ / cellSize + length / 2.0; }
};

// The street-curve list of a graph as the applier makes it: one curve per live leg from nodeA to
// nodeB (heights of the nodes), end directions from osmLegEndDirection (or the leg's own for
// legs with endsGiven), handles max(length / 3, 0.5) (or the leg's), the leg's kind, flags and
// bridge level, flag bit 0 / bit 1 for a border slot at nodeA / nodeB. A curve bending tighter
// than its kind allows (less 0.05) or shorter than 5.99 (2.99 for a footpath) is left out,
// unless the leg has endsGiven or is of a rail kind 4 to 6.
inline std::vector<engine::GridData::CurveRoad> streetGraphCurves(const engine::OsmStreetGraph& graph) {
    const engine::OsmNodeLegs nodeLegs = engine::osmNodeLegs(graph);
    std::map<std::int32_t, engine::OsmNodeArms> arms;
    for (std::size_t n = 0; n < graph.nodes.size(); ++n) {
        const engine::OsmStreetNode& node = graph.nodes[n];
        const std::size_t legs = nodeLegs[n].size();
        if (!node.live || node.rail) continue;
        if (legs >= 3 || (legs == 2 && !engine::osmNodeIsStraight(graph.nodes, graph.legs, nodeLegs, static_cast<std::int32_t>(n))))
            arms[static_cast<std::int32_t>(n)] = engine::osmSpreadNodeArms(graph, nodeLegs, static_cast<std::int32_t>(n));
    }
    std::vector<engine::GridData::CurveRoad> curves;
    for (std::size_t l = 0; l < graph.legs.size(); ++l) {
        const engine::OsmStreetLeg& leg = graph.legs[l];
        if (!leg.live) continue;
        const engine::OsmStreetNode& a = graph.nodes[static_cast<std::size_t>(leg.nodeA)];
        const engine::OsmStreetNode& b = graph.nodes[static_cast<std::size_t>(leg.nodeB)];
        engine::GridData::CurveRoad c;
        c.startPoint = {static_cast<float>(a.x), a.height, static_cast<float>(a.z)};
        c.endPoint = {static_cast<float>(b.x), b.height, static_cast<float>(b.z)};
        double dx = 0, dz = 0;
        const double length = engine::osmNodeDirection(graph.nodes, leg.nodeA, leg.nodeB, dx, dz);
        if (leg.endsGiven) {
            c.startDir = {static_cast<float>(leg.dirA[0]), static_cast<float>(leg.dirA[1])};
            c.endDir = {static_cast<float>(leg.dirB[0]), static_cast<float>(leg.dirB[1])};
        } else {
            const engine::OsmLegDirectionContext context{graph, static_cast<std::int32_t>(l), arms, nodeLegs};
            double ax = 0, az = 0, bx = 0, bz = 0;
            engine::osmLegEndDirection(context, leg.nodeA, ax, az);
            engine::osmLegEndDirection(context, leg.nodeB, bx, bz);
            c.startDir = {static_cast<float>(ax), static_cast<float>(az)};
            c.endDir = {static_cast<float>(-bx), static_cast<float>(-bz)};
        }
        const float handle = leg.endsGiven ? static_cast<float>(leg.handle) : std::max(static_cast<float>(length / 3.0), 0.5f);
        c.startHandle = c.endHandle = handle;
        c.kind = leg.kind;
        c.flags = static_cast<std::uint8_t>(leg.flags | (a.slot >= 0 ? 1 : 0) | (b.slot >= 0 ? 2 : 0));
        c.level = leg.bridge ? 1 : 0;
        const bool rail = leg.kind >= 4 && leg.kind <= 6;
        const float shortest = leg.kind == engine::kCurveAlley ? 2.99f : 5.99f;
        if (!leg.endsGiven && !rail &&
            (engine::curveMinRadius(c) < engine::curveProfile(c.kind).minRadius - 0.05f || engine::curveLength(c) < shortest))
            continue;
        curves.push_back(c);
    }
    return curves;
}

} // namespace vesk::test
