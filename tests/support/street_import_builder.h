#pragma once
// Imported roads for the street graph: a grid of W x L cells with its road list, water mask (index
// x + W * z) and terrain heights (index z * W + x; empty for a map without terrain).
#include "engine/realmap/import_data.h"
#include "engine/realmap/osm_street_graph.h"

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

    // A road of import kind `kind` (0 street ... 6 tram bed) through the points, in cells.
    engine::OsmRoad& road(int kind, std::initializer_list<engine::OsmPoint> points) {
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

} // namespace vesk::test
