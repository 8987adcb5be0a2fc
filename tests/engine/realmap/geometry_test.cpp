// The import's polygon and cell geometry: hull and minimum-area rectangle (also against GEOS),
// the oriented box and long axis, the chamfer distance, the street-point index with its nearest
// street, and the highest terrain over a rectangle.
#include "engine/map/grid.h"
#include "engine/realmap/geometry.h"
#include "tests/engine/curve_maps.h"
#include "tests/support/cgal_peer.h"
#include "tests/support/child_process.h"
#include "tests/support/geos_peer.h"
#include "tests/support/outline_shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using engine::OsmPoint;

struct RectCase {
    const char* name;
    std::vector<OsmPoint> points;
    double along, across, centreX, centreZ;
};

TEST(OsmGeometryRect, WorkedRectanglesAndTheFirstEdgeOnEqualAreas) {
    const RectCase cases[] = {
        {"4x2 in order", {{0, 0}, {4, 0}, {4, 2}, {0, 2}}, 4, 2, 2, 1},
        {"4x2 shuffled with repeats", {{4, 2}, {0, 0}, {0, 2}, {4, 0}, {0, 0}, {4, 2}}, 4, 2, 2, 1},
        {"4x2 with a point on an edge", {{0, 0}, {2, 0}, {4, 0}, {4, 2}, {0, 2}, {4, 1}}, 4, 2, 2, 1},
        {"2x4", {{0, 0}, {2, 0}, {2, 4}, {0, 4}}, 2, 4, 1, 2},
    };
    for (const RectCase& c : cases) {
        std::vector<OsmPoint> points = c.points;
        double angle = 9, along = 9, across = 9, cx = 9, cz = 9;
        ASSERT_TRUE(engine::osmMinAreaRect(points, angle, along, across, cx, cz)) << c.name;
        EXPECT_EQ(angle, 0.0) << c.name;
        EXPECT_DOUBLE_EQ(along, c.along) << c.name;
        EXPECT_DOUBLE_EQ(across, c.across) << c.name;
        EXPECT_DOUBLE_EQ(cx, c.centreX) << c.name;
        EXPECT_DOUBLE_EQ(cz, c.centreZ) << c.name;
        // The list belongs to the call: sorted, repeats gone.
        EXPECT_TRUE(std::is_sorted(points.begin(), points.end(), [](const OsmPoint& a, const OsmPoint& b) {
            return a.x < b.x || (a.x == b.x && a.z < b.z);
        })) << c.name;
    }
    const std::vector<OsmPoint> tall = {{0, 0}, {2, 0}, {2, 4}, {0, 4}};
    engine::OsmBox box;
    ASSERT_TRUE(engine::osmOrientedBox(tall.data(), tall.data() + tall.size(), box));
    EXPECT_NEAR(box.longX, 0, 1e-15);
    EXPECT_DOUBLE_EQ(box.longZ, 1);
    EXPECT_DOUBLE_EQ(box.shortX, -1);
    EXPECT_NEAR(box.shortZ, 0, 1e-15);
    EXPECT_DOUBLE_EQ(box.longSide, 4);
    EXPECT_DOUBLE_EQ(box.shortSide, 2);
    EXPECT_DOUBLE_EQ(box.centreX, 1);
    EXPECT_DOUBLE_EQ(box.centreZ, 2);
    EXPECT_DOUBLE_EQ(engine::osmLongAxisAngle(tall.data(), tall.data() + tall.size()), std::numbers::pi / 2);
    const std::vector<OsmPoint> wide = {{0, 0}, {4, 0}, {4, 2}, {0, 2}};
    EXPECT_EQ(engine::osmLongAxisAngle(wide.data(), wide.data() + wide.size()), 0.0);
    // The square keeps its edge direction.
    const std::vector<OsmPoint> square = {{0, 0}, {3, 0}, {3, 3}, {0, 3}};
    ASSERT_TRUE(engine::osmOrientedBox(square.data(), square.data() + square.size(), box));
    EXPECT_DOUBLE_EQ(box.longX, 1);
    EXPECT_DOUBLE_EQ(box.longSide, 3);
}

TEST(OsmGeometryRect, DegenerateSetsLeaveTheOutputs) {
    const std::vector<std::vector<OsmPoint>> sets = {
        {{0, 0}, {1, 1}, {2, 2}, {5, 5}},  // one line
        {{0, 0}, {3, 1}, {0, 0}, {3, 1}},  // two distinct points
        {{2, 2}, {2, 2}, {2, 2}},          // one point three times
        {{1, 1}, {2, 2}},                  // too few
        {{0, 0}, {4, 0}, {std::nan(""), 3}, {4, std::numeric_limits<double>::infinity()}},  // two finite
    };
    for (const auto& set : sets) {
        std::vector<OsmPoint> points = set;
        double angle = 7, along = 7, across = 7, cx = 7, cz = 7;
        EXPECT_FALSE(engine::osmMinAreaRect(points, angle, along, across, cx, cz)) << set.size();
        EXPECT_EQ(angle + along + across + cx + cz, 35.0);
        engine::OsmBox box;
        box.centreX = 42;
        EXPECT_FALSE(engine::osmOrientedBox(set.data(), set.data() + set.size(), box));
        EXPECT_EQ(box.centreX, 42);
        EXPECT_EQ(engine::osmLongAxisAngle(set.data(), set.data() + set.size()), 0.0);
    }
}

// Random sets (outlines of buildings and loose clouds): our hull has GEOS's corners, our
// rectangle has CGAL's minimum area and is never larger than GEOS's rotated rectangle.
TEST(OsmGeometryRect, HullAndRectangleAgainstGeos) {
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        ShapeRandom rnd(seed * 7919u);
        std::vector<OsmPoint> points;
        const int n = 3 + static_cast<int>(rnd.next() * 40);
        if (seed % 2) {
            for (const auto& [x, z] : radialOutline(n, seed, 5, 30)) points.push_back({x + 100.0, z + 50.0});
        } else {
            for (int i = 0; i < n; ++i) points.push_back({std::round(rnd.next() * 20) / 2, std::round(rnd.next() * 20) / 2});
        }
        PlanePoints plane;
        for (const OsmPoint& p : points) plane.emplace_back(p.x, p.z);
        std::vector<OsmPoint> copy = points;
        const std::vector<OsmPoint> hull = engine::osmConvexHull(copy);
        PlanePoints geosHull = geosConvexHullRing(plane);
        if (geosHull.size() < 3) {
            EXPECT_LT(hull.size(), 3u) << seed;
            continue;
        }
        PlanePoints ours;
        for (const OsmPoint& p : hull) ours.emplace_back(p.x, p.z);
        std::sort(ours.begin(), ours.end());
        std::sort(geosHull.begin(), geosHull.end());
        EXPECT_EQ(ours, geosHull) << seed;

        double angle = 0, along = 0, across = 0, cx = 0, cz = 0;
        std::vector<OsmPoint> again = points;
        ASSERT_TRUE(engine::osmMinAreaRect(again, angle, along, across, cx, cz)) << seed;
        const double geosArea = geosMinimumRotatedRectangleArea(plane);
        ASSERT_GT(geosArea, 0) << seed;
        EXPECT_LE(along * across, geosArea * (1 + 1e-9)) << seed;
        const double cgalArea = cgalMinRectangleArea(plane);
        EXPECT_NEAR(along * across, cgalArea, cgalArea * 1e-9) << seed;
        // Every point lies in our rectangle.
        const double c = std::cos(angle), s = std::sin(angle);
        for (const OsmPoint& p : points) {
            EXPECT_LE(std::fabs((p.x - cx) * c + (p.z - cz) * s), along / 2 + 1e-9) << seed;
            EXPECT_LE(std::fabs(-(p.x - cx) * s + (p.z - cz) * c), across / 2 + 1e-9) << seed;
        }
    }
}

TEST(OsmGeometryChamfer, ThreeByThreeAndBounds) {
    std::vector<float> field(9, 1e9f);
    field[0] = 0;
    engine::osmChamferDistance(9, 3, 3, field.data());
    const float expected[9] = {0, 1, 2, 1, 1.4142f, 2.4142f, 2, 2.4142f, 2.8284f};
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(field[static_cast<std::size_t>(i)], expected[i]) << i;

    // Rows do not wrap: a seed at the right end of row 0 reaches row 1's left end only through
    // the grid (distance 3 + 1 on a 4 x 2 field, not 1).
    std::vector<float> rows(8, 1e9f);
    rows[3] = 0;
    engine::osmChamferDistance(8, 4, 2, rows.data());
    EXPECT_FLOAT_EQ(rows[4], 1.4142f * 1 + 2);
    EXPECT_FLOAT_EQ(rows[0], 3);

    // A count that is not W x H, or no cells, leaves the field as it was.
    std::vector<float> odd(6, 1e9f);
    odd[0] = 0;
    engine::osmChamferDistance(5, 3, 2, odd.data());
    engine::osmChamferDistance(0, 3, 2, odd.data());
    EXPECT_EQ(odd[1], 1e9f);
}

// Random seed fields against scipy's exact Euclidean distance transform: the chamfer stays
// within 0.9999 and 1.0824 of it.
TEST(OsmGeometryChamfer, AgainstScipyDistanceTransform) {
    // Six fields in one run of the reference: one seed, then more and more.
    std::vector<std::vector<float>> fields;
    std::string input;
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        ShapeRandom rnd(seed * 104729u);
        const int width = 40 + static_cast<int>(seed) * 7, height = 30 + static_cast<int>(seed) * 5;
        const int seeds = seed == 1 ? 1 : static_cast<int>(seed) * 6;
        std::vector<float> field(static_cast<std::size_t>(width * height), 1e9f);
        input += std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(seeds) + "\n";
        for (int i = 0; i < seeds; ++i) {
            const int at = static_cast<int>(rnd.next() * width * height);
            field[static_cast<std::size_t>(at)] = 0;
            input += std::to_string(at) + "\n";
        }
        engine::osmChamferDistance(static_cast<std::int64_t>(field.size()), width, height, field.data());
        fields.push_back(std::move(field));
    }
    ChildOptions o;
    o.stdinText = input;
    const ChildResult py = runChild({VESK_DEBIAN_PYTHON, std::string(VESK_SOURCE_DIR) + "/tests/engine/realmap/chamfer_reference.py"}, o);
    ASSERT_EQ(py.exitCode, 0) << py.err;
    std::vector<double> exact;
    for (std::size_t at = 0, next = 0; at < py.out.size(); at = next + 1) {
        next = py.out.find('\n', at);
        if (next == std::string::npos) next = py.out.size();
        if (next > at) exact.push_back(std::stod(py.out.substr(at, next - at)));
    }
    std::size_t read = 0;
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const std::vector<float>& field = fields[f];
        ASSERT_LE(read + field.size(), exact.size()) << f;
        double least = 2, most = 0;
        for (std::size_t i = 0; i < field.size(); ++i, ++read) {
            if (exact[read] == 0) {
                EXPECT_EQ(field[i], 0.0f) << f << " " << i;
                continue;
            }
            least = std::min(least, field[i] / exact[read]);
            most = std::max(most, field[i] / exact[read]);
        }
        EXPECT_GE(least, 0.9999) << f;
        EXPECT_LE(most, 1.0824) << f;
    }
    EXPECT_EQ(read, exact.size());
}

// A 64 x 64 map of cell size 3: cell (x, z) lies at world ((x - 32) * 3, (z - 32) * 3).
engine::GridData streetIndexMap() { return curveMap(64, 64, 3.0f); }

// A straight street along x over cells 12 .. 52 at cell row z.
Curve streetAlongX(double cellZ, int kind = 0) {
    return straightCurve(-60.0f, static_cast<float>((cellZ - 32) * 3), 60.0f, static_cast<float>((cellZ - 32) * 3), kind);
}

TEST(OsmStreetIndex, RebuildTakesStreetKindsEveryTwoUnits) {
    engine::GridData map = streetIndexMap();
    for (int kind = 0; kind <= 9; ++kind) map.curves.push_back(streetAlongX(4 + 5 * kind, kind));
    engine::osmRebuildStreetIndex(map);
    const engine::OsmStreetIndex& index = engine::osmStreetIndex();
    std::vector<int> perCurve(10, 0);
    for (const engine::OsmStreetPoint& p : index.points) ++perCurve[static_cast<std::size_t>(p.curve)];
    // 120 units at a step of 2: 61 samples for kinds 0, 1, 2, 7 and 8, none for the others.
    EXPECT_EQ(perCurve, (std::vector<int>{61, 61, 61, 0, 0, 0, 0, 61, 61, 0}));
    const engine::OsmStreetPoint& first = index.points.front();
    EXPECT_FLOAT_EQ(first.x, 12);
    EXPECT_FLOAT_EQ(first.z, 4);
    EXPECT_FLOAT_EQ(first.dirX, 1);
    EXPECT_NEAR(first.dirZ, 0, 1e-6);
    EXPECT_FLOAT_EQ(first.halfWidth, 2);
    EXPECT_FLOAT_EQ(first.carriageHalfWidth, 1);
    EXPECT_EQ(first.kind, 0);
    const engine::OsmStreetPoint& tenth = index.points[10];
    EXPECT_NEAR(tenth.along, 20.0 / 3, 1e-4);
    std::size_t bucketed = 0;
    for (const auto& [key, members] : index.buckets) {
        for (std::uint32_t at : members) {
            EXPECT_EQ(key.first, static_cast<int>(std::floor(index.points[at].x / 8)));
            EXPECT_EQ(key.second, static_cast<int>(std::floor(index.points[at].z / 8)));
        }
        EXPECT_TRUE(std::is_sorted(members.begin(), members.end()));
        bucketed += members.size();
    }
    EXPECT_EQ(bucketed, index.points.size());
    // Rebuilding on a map without streets empties it.
    engine::osmRebuildStreetIndex(streetIndexMap());
    EXPECT_TRUE(engine::osmStreetIndex().points.empty());
    EXPECT_EQ(engine::osmNearestStreet(32, 32, 100), nullptr);
}

TEST(OsmStreetIndex, NearestStreetEdgeDistanceTiesAndReach) {
    engine::GridData map = streetIndexMap();
    // Two streets 4 cells on either side of z = 16, the bucket line: the upper one first in the list.
    map.curves.push_back(streetAlongX(20));
    map.curves.push_back(streetAlongX(12));
    engine::osmRebuildStreetIndex(map);
    double edge = -1;
    const engine::OsmStreetPoint* p = engine::osmNearestStreet(32, 16, 10, &edge);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->curve, 1) << "the lower z bucket wins a tie";
    EXPECT_NEAR(edge, 4 - 2, 1e-5);
    EXPECT_FLOAT_EQ(p->x, 32);
    // Closer to the upper street: it wins.
    p = engine::osmNearestStreet(32, 17, 10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->curve, 0);
    // On the street surface the edge distance is negative.
    p = engine::osmNearestStreet(32, 20.5, 1, &edge);
    ASSERT_NE(p, nullptr);
    EXPECT_LT(edge, 0);
    // An edge distance equal to the radius is not found; just above it is.
    engine::osmNearestStreet(32, 30, 100, &edge);
    EXPECT_EQ(engine::osmNearestStreet(32, 30, edge), nullptr);
    EXPECT_NE(engine::osmNearestStreet(32, 30, std::nextafter(edge, 1e9)), nullptr);
    // Out of reach, a negative radius, and a radius far beyond the map.
    EXPECT_EQ(engine::osmNearestStreet(32, 60, 5), nullptr);
    EXPECT_EQ(engine::osmNearestStreet(32, 16, -1), nullptr);
    p = engine::osmNearestStreet(32, 16, 1e12);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->curve, 1);
    engine::osmRebuildStreetIndex(streetIndexMap());
}

TEST(OsmGeometrySpans, SegmentSpanInBox) {
    const engine::OsmBounds box{0, 0, 10, 5};
    struct Case {
        const char* what;
        engine::OsmPoint start, dir;
        double length;
        double from, to;  // from > to: misses
    };
    const Case cases[] = {
        {"inside", {2, 2}, {1, 0}, 3, 0, 3},
        {"enters and leaves", {-4, 1}, {1, 0}, 20, 4, 14},
        {"backwards", {12, 1}, {-1, 0}, 20, 2, 12},
        {"diagonal through a corner", {-1, -1}, {0.6, 0.8}, 20, 1 / 0.6, 7.5},
        {"along an edge", {-2, 5}, {1, 0}, 4, 2, 4},
        {"beside the box", {-2, 6}, {1, 0}, 30, 1, 0},
        {"short of the box", {-9, 1}, {1, 0}, 5, 9, 5},
    };
    for (const Case& c : cases) {
        const engine::OsmSpan span = engine::osmSegmentSpanInBox(c.start, c.dir, c.length, box);
        if (c.from > c.to) {
            EXPECT_GT(span.from, span.to) << c.what;
            continue;
        }
        EXPECT_NEAR(span.from, c.from, 1e-12) << c.what;
        EXPECT_NEAR(span.to, c.to, 1e-12) << c.what;
    }
}

TEST(OsmGeometryHeights, MaxHeightInRectCutsAndClamps) {
    engine::GridData map = curveMap(6, 5, 3.0f);
    for (int z = 0; z < 5; ++z)
        for (int x = 0; x < 6; ++x) map.heights[static_cast<std::size_t>(z * 6 + x)] = static_cast<std::int16_t>(10 * x + z - 40);
    struct Case {
        int x0, z0, dx, dz, expected;
    };
    const Case cases[] = {
        {2, 3, 0, 0, 20 + 3 - 40},    // one cell
        {1, 1, 2, 1, 30 + 2 - 40},    // x 1..3, z 1..2
        {3, 2, 10, 10, 50 + 4 - 40},  // cut at W - 1 and H - 1
        {6, 0, 0, 0, -32768},         // start beyond the far edge
        {0, 5, 3, 3, -32768},
        {-3, -2, 4, 3, 10 + 1 - 40},  // a negative start is read from 0: x 0..1, z 0..1
        {-9, 0, 2, 0, -32768},        // nothing left after the clamp
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine::osmMaxHeightInRect(map, c.x0, c.z0, c.dx, c.dz), c.expected) << c.x0 << "," << c.z0;
    map.heights.clear();  // no terrain: every height reads 0
    EXPECT_EQ(engine::osmMaxHeightInRect(map, 1, 1, 2, 2), 0);
}

} // namespace
} // namespace vesk::test
