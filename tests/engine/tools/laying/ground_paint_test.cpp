// Brush shapes, the paint-edge section and timeline record, and the ground painter on small maps
// built in memory; section and record bytes come from the shared grid-file builder.
#include "engine/map/grid.h"
#include "engine/tools/laying/ground_paint.h"
#include "tests/support/geos_peer.h"
#include "tests/support/grid_file_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace vesk;
using engine::BrushShape;
using engine::GridData;
using engine::PaintEdge;
using Points = std::vector<std::pair<double, double>>;

namespace {

GridData paintTestMap(int width, int height, std::uint16_t flags = 0) {
    GridData map;
    map.width = width;
    map.height = height;
    map.heights.assign(map.cells(), 0);
    map.cellFlags.assign(map.cells(), flags);
    return map;
}

Bytes paintBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::uint32_t paintCellKey(int x, int z) { return static_cast<std::uint32_t>(z) << 16 | static_cast<std::uint32_t>(x); }

std::uint16_t& paintFlags(GridData& map, int x, int z) { return map.cellFlags[static_cast<std::size_t>(z) * map.width + x]; }

// The 144 samples of a cell whose covered part is u >= edge (a vertical cut).
engine::PaintSamples samplesRightOf(double edge) {
    engine::PaintSamples s{};
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 12; ++c) s[r][c] = (c + 0.5) / 12 >= edge;
    return s;
}

} // namespace

// --- Brush shapes ---------------------------------------------------------------------------

TEST(BrushShapes, TheCurrentShapeIsClamped) {
    const struct {
        int given, stored;
    } cases[] = {{9, 3}, {-5, 0}, {2, 2}, {3, 3}, {0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(engine::setBrushShape(c.given), c.stored) << c.given;
        EXPECT_EQ(engine::brushShape(), c.stored) << c.given;
    }
}

TEST(BrushShapes, OutlinesAndBounds) {
    const Points circle = BrushShape{0, 2, 3, 1.5, {}}.outline();
    ASSERT_EQ(circle.size(), 64u);
    EXPECT_EQ(circle[0], (std::pair<double, double>{3.5, 3}));
    EXPECT_NEAR(circle[16].first, 2, 1e-12);
    EXPECT_NEAR(circle[16].second, 4.5, 1e-12);
    EXPECT_EQ((BrushShape{3, 2, 3, 1.5, {}}.outline()), circle);  // a line has the circle's geometry
    EXPECT_EQ((BrushShape{1, 2, 3, 1, {}}.outline()), (Points{{1, 2}, {3, 2}, {3, 4}, {1, 4}}));
    EXPECT_EQ((BrushShape{2, 2, 3, 1, {}}.outline()), (Points{{2, 2}, {3, 3}, {2, 4}, {1, 3}}));

    double x0, z0, x1, z1;
    BrushShape{2, 2, 3, 1, {}}.bounds(x0, z0, x1, z1);
    EXPECT_EQ((std::vector<double>{x0, z0, x1, z1}), (std::vector<double>{1, 2, 3, 4}));
    BrushShape{4, 0, 0, 9, {{1, 5}, {-2, 3}, {4, 4}}}.bounds(x0, z0, x1, z1);
    EXPECT_EQ((std::vector<double>{x0, z0, x1, z1}), (std::vector<double>{-2, 3, 4, 5}));
    BrushShape{4, 0, 0, 1, {}}.bounds(x0, z0, x1, z1);
    EXPECT_EQ((std::vector<double>{x0, z0, x1, z1}), (std::vector<double>{1e30, 1e30, -1e30, -1e30}));
}

TEST(BrushShapes, PointInPolygonEitherWinding) {
    const Points ccw{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    const Points cw{{0, 0}, {0, 4}, {4, 4}, {4, 0}};
    const struct {
        double x, z;
        bool inside;
    } cases[] = {{1, 1, true}, {4, 2, true} /* on an edge */, {0, 0, true}, {4 + 1e-10, 2, true} /* within tolerance */,
                 {4.001, 2, false}, {-0.5, 2, false}, {2, 5, false}};
    for (const Points& pts : {ccw, cw})
        for (const auto& c : cases) EXPECT_EQ((BrushShape{4, 0, 0, 3, pts}.polyContains(c.x, c.z)), c.inside) << c.x << "," << c.z;
    EXPECT_FALSE((BrushShape{4, 0, 0, 1, {{0, 0}, {4, 0}}}.polyContains(1, 0)));
}

TEST(BrushShapes, CellTouch) {
    const BrushShape square{4, 2, 2, 2, {{0, 0}, {4, 0}, {4, 4}, {0, 4}}};
    // A thin sliver from (0.1, 2.4) to (3.9, 2.6): its edges cross cells (1, 2) and (2, 2) with no
    // corner of the polygon or of the cells on the other side.
    const BrushShape thin{4, 2, 2.5, 2, {{0.1, 2.4}, {3.9, 2.45}, {3.9, 2.55}, {0.1, 2.6}}};
    const struct {
        const BrushShape* shape;
        int cx, cz;
        bool touches;
        const char* what;
    } cases[] = {
        {&square, 4, 1, false, "shares only the edge x = 4"},
        {&square, 1, 4, false, "shares only the edge z = 4"},
        {&square, 3, 3, true, "inside"},
        {&square, -1, -1, false, "shares only a corner"},
        {&thin, 1, 2, true, "crossed by the sliver's long edges"},
        {&thin, 2, 2, true, "crossed, no corner inside"},
        {&thin, 2, 1, false, "above the sliver"},
        {&thin, 0, 2, true, "holds the sliver's corners"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.shape->polyTouches(c.cx, c.cz), c.touches) << c.what;
    EXPECT_FALSE((BrushShape{4, 0, 0, 1, {{0, 0}, {4, 0}}}.polyTouches(0, 0)));
}

TEST(BrushShapes, Sweeps) {
    const BrushShape square{1, 4, 0, 1, {}};
    const BrushShape swept = square.sweptFrom(0, 0);
    EXPECT_EQ(swept.kind, 4);
    EXPECT_EQ(swept.points, (Points{{-1, -1}, {5, -1}, {5, 1}, {-1, 1}}));
    EXPECT_EQ(swept.x, 2);
    EXPECT_EQ(swept.z, 0);
    EXPECT_EQ(swept.radius, 3);

    const BrushShape still = square.sweptFrom(4, 0);
    EXPECT_EQ(still.points, (Points{{3, -1}, {5, -1}, {5, 1}, {3, 1}}));
    EXPECT_EQ(still.radius, 1);

    // Two circles: the near halves drop out; the hull holds the far half of each and is convex.
    const BrushShape disc = BrushShape{0, 10, 0, 2, {}}.sweptFrom(0, 0);
    EXPECT_EQ(disc.points.size(), 66u);  // the far 33 points of each circle
    EXPECT_TRUE(disc.polyContains(5, 1.9));
    EXPECT_FALSE(disc.polyContains(5, 2.01));
    EXPECT_TRUE(disc.polyContains(-2, 0));
    EXPECT_TRUE(disc.polyContains(12, 0));

    // A polygon moves with its centre.
    const BrushShape triangle{4, 0, 0, 1, {{-1, -1}, {1, -1}, {0, 1}}};
    const BrushShape movedTriangle = triangle.sweptFrom(-10, 0);
    EXPECT_TRUE(movedTriangle.polyContains(-10, 0));
    EXPECT_TRUE(movedTriangle.polyContains(-5, -0.5));
}

// --- Section and timeline record ------------------------------------------------------------

TEST(PaintEdgeSection, ReadsValidRecordsAndSkipsTheRest) {
    using test::GridPaintRecord;
    const std::array<float, 6> half{1, 0, -0.5f, 0, 0, 0};
    const struct {
        const char* what;
        std::vector<GridPaintRecord> records;
        std::optional<std::uint32_t> count;
        std::size_t cut;  // bytes dropped from the payload's end
        std::vector<std::uint32_t> keys;
    } cases[] = {
        {"one line", {{.x = 1, .z = 2, .kind = 3, .lines = 0x01, .planes = half}}, {}, 0, {paintCellKey(1, 2)}},
        {"combine 1 with 3 lines is skipped", {{.x = 1, .lines = 0x13, .planes = half}}, {}, 0, {}},
        {"no lines is skipped", {{.x = 1, .lines = 0x10, .planes = half}}, {}, 0, {}},
        {"x = width is skipped, width - 1 read", {{.x = 6, .planes = half}, {.x = 5, .z = 3, .planes = half}}, {}, 0, {paintCellKey(5, 3)}},
        {"z = height is skipped", {{.z = 4, .planes = half}}, {}, 0, {}},
        {"an infinite float is skipped", {{.planes = {1, 0, std::numeric_limits<float>::infinity(), 0, 0, 0}}}, {}, 0, {}},
        {"a NaN in an unused line is skipped", {{.planes = {1, 0, 0, 0, std::nanf(""), 0}}}, {}, 0, {}},
        {"count 10 over 3.5 records", {{.x = 0, .planes = half}, {.x = 1, .planes = half}, {.x = 2, .planes = half}, {.x = 3, .planes = half}}, 10u, 16, {0, 1, 2}},
        {"count 0", {{.x = 0, .planes = half}}, 0u, 0, {}},
        {"a later record for a cell wins", {{.x = 2, .kind = 1, .planes = half}, {.x = 2, .kind = 4, .planes = half}}, {}, 0, {2}},
    };
    for (const auto& c : cases) {
        GridData map = paintTestMap(6, 4);
        map.paintEdges[paintCellKey(0, 3)] = PaintEdge{.kind = 7};  // other cells' entries stay
        std::string payload = test::gridPaintPayload(c.records, c.count);
        payload.resize(payload.size() - c.cut);
        const Bytes file = paintBytes("pre." + payload + "post");
        engine::parsePaintEdgeSection(file, 4, 4 + payload.size(), map);
        std::vector<std::uint32_t> keys;
        for (const auto& [key, e] : map.paintEdges)
            if (key != paintCellKey(0, 3)) keys.push_back(key);
        EXPECT_EQ(keys, c.keys) << c.what;
        EXPECT_EQ(map.paintEdges.at(paintCellKey(0, 3)).kind, 7) << c.what;
    }
    // Byte 5 = 0x12: combine 1 with 2 lines; a kind byte of 0x0D reads as 5.
    GridData map = paintTestMap(6, 4);
    const std::string payload =
        test::gridPaintPayload({{.x = 2, .z = 1, .kind = 0x0D, .lines = 0x12, .planes = {1, 2, 3, 4, 5, 6}}});
    engine::parsePaintEdgeSection(paintBytes(payload), 0, payload.size(), map);
    const PaintEdge& e = map.paintEdges.at(paintCellKey(2, 1));
    EXPECT_EQ(e.kind, 5);
    EXPECT_EQ(e.lines, 2);
    EXPECT_EQ(e.combine, 1);
    EXPECT_EQ((std::vector<float>{e.a1, e.b1, e.c1, e.a2, e.b2, e.c2}), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    // A range past the file's end, or shorter than the count: nothing read.
    GridData other = paintTestMap(6, 4);
    engine::parsePaintEdgeSection(paintBytes(payload), 2, payload.size() + 40, other);
    engine::parsePaintEdgeSection(paintBytes(payload), 0, 3, other);
    EXPECT_TRUE(other.paintEdges.empty());
}

TEST(PaintEdgeSection, WritesRecordsInCellOrder) {
    GridData map = paintTestMap(8, 8);
    Bytes out{0xAA};
    engine::writePaintEdgeSection(map, out);
    EXPECT_EQ(out, Bytes{0xAA});  // no edges: no section
    map.paintEdges[paintCellKey(5, 1)] = PaintEdge{.kind = 2, .lines = 2, .combine = 1, .a1 = 1, .c1 = -0.5f, .b2 = 1, .c2 = -0.25f};
    map.paintEdges[paintCellKey(7, 0)] = PaintEdge{.kind = 6, .a1 = -1, .c1 = 0.75f};
    engine::writePaintEdgeSection(map, out);
    const std::string expected =
        test::gridChunk(0x07F20000, test::gridPaintPayload(
                                                {{.x = 7, .z = 0, .kind = 6, .lines = 0x01, .planes = {-1, 0, 0.75f, 0, 0, 0}},
                                                 {.x = 5, .z = 1, .kind = 2, .lines = 0x12, .planes = {1, 0, -0.5f, 0, 1, -0.25f}}}));
    EXPECT_EQ(out, paintBytes("\xAA" + expected));
    // Bytes 6 and 7 of each record are 0 even when the edge's fields hold more bits.
    GridData wide = paintTestMap(8, 8);
    wide.paintEdges[0] = PaintEdge{.kind = 3, .lines = 0x31, .combine = 3};
    Bytes written;
    engine::writePaintEdgeSection(wide, written);
    ASSERT_EQ(written.size(), 12u + 32u);
    EXPECT_EQ(written[12 + 5], 0x11);
    EXPECT_EQ(written[12 + 6], 0);
    EXPECT_EQ(written[12 + 7], 0);
}

TEST(PaintEdgeRecord, RecordApplyAndShift) {
    GridData map = paintTestMap(10, 10);
    const PaintEdge a{.kind = 1, .a1 = 1, .c1 = -0.5f}, b{.kind = 4, .lines = 2, .a1 = 1, .b2 = 1, .c2 = -0.5f};
    map.paintEdges[paintCellKey(3, 4)] = a;
    map.paintEdges[paintCellKey(5, 5)] = b;
    map.paintEdges[paintCellKey(9, 9)] = a;
    const Bytes record = engine::paintEdgeActionBytes(map, 2, 4, 4, 2);
    EXPECT_EQ(record, paintBytes(test::gridPaintAction(
                          2, 4, 4, 2,
                          {{.x = 1, .z = 0, .kind = 1, .lines = 0x01, .planes = {1, 0, -0.5f, 0, 0, 0}},
                           {.x = 3, .z = 1, .kind = 4, .lines = 0x02, .planes = {1, 0, 0, 0, 1, -0.5f}}})));

    // An empty rectangle's record is 12 bytes with count 0; applying it clears that rectangle.
    const Bytes empty = engine::paintEdgeActionBytes(map, 0, 0, 2, 2);
    EXPECT_EQ(empty, paintBytes(test::gridPaintAction(0, 0, 2, 2, {})));
    GridData cleared = map;
    int x, z, w, h;
    ASSERT_TRUE(engine::applyPaintEdgeAction(cleared, engine::paintEdgeActionBytes(paintTestMap(10, 10), 2, 4, 4, 2), x, z, w, h));
    EXPECT_EQ((std::vector<int>{x, z, w, h}), (std::vector<int>{2, 4, 4, 2}));
    EXPECT_EQ(cleared.paintEdges.size(), 1u);
    EXPECT_TRUE(cleared.paintEdges.count(paintCellKey(9, 9)));
    // Applying the record puts its edges back.
    ASSERT_TRUE(engine::applyPaintEdgeAction(cleared, record, x, z, w, h));
    EXPECT_EQ(engine::paintEdgeActionBytes(cleared, 0, 0, 10, 10), engine::paintEdgeActionBytes(map, 0, 0, 10, 10));

    // A rectangle over the map's edge clears the inside part and skips records outside the map.
    GridData edge = map;
    const Bytes over = paintBytes(test::gridPaintAction(
        -2, 8, 13, 4,
        {{.x = 0, .z = 0, .planes = {1, 0, 0, 0, 0, 0}} /* (-2, 8) */,
         {.x = 3, .z = 1, .kind = 6, .planes = {1, 0, 0, 0, 0, 0}} /* (1, 9) */,
         {.x = 12, .z = 1, .planes = {1, 0, 0, 0, 0, 0}} /* (10, 9) */,
         {.x = 4, .z = 3, .planes = {1, 0, 0, 0, 0, 0}} /* (2, 11) */}));
    ASSERT_TRUE(engine::applyPaintEdgeAction(edge, over, x, z, w, h));
    EXPECT_EQ((std::vector<int>{x, z, w, h}), (std::vector<int>{-2, 8, 13, 4}));
    EXPECT_FALSE(edge.paintEdges.count(paintCellKey(9, 9)));
    EXPECT_EQ(edge.paintEdges.at(paintCellKey(1, 9)).kind, 6);
    EXPECT_EQ(edge.paintEdges.size(), 3u);  // (3, 4), (5, 5) and (1, 9)

    // Fewer than 12 bytes: refused, nothing changed; a record cut short keeps the whole ones.
    GridData untouched = map;
    EXPECT_FALSE(engine::applyPaintEdgeAction(untouched, Bytes(record.begin(), record.begin() + 11), x, z, w, h));
    EXPECT_EQ(untouched.paintEdges.size(), 3u);
    EXPECT_TRUE(engine::applyPaintEdgeAction(untouched, Bytes(record.begin(), record.end() - 1), x, z, w, h));
    EXPECT_EQ(untouched.paintEdges.count(paintCellKey(3, 4)), 1u);
    EXPECT_EQ(untouched.paintEdges.count(paintCellKey(5, 5)), 0u);

    // Shifting moves only the first four bytes, wrapping in 16 bits.
    Bytes shifted = record;
    engine::shiftPaintEdgeAction(shifted, -3, 2);
    EXPECT_EQ(Bytes(shifted.begin() + 4, shifted.end()), Bytes(record.begin() + 4, record.end()));
    EXPECT_EQ((std::vector<int>{shifted[0], shifted[1], shifted[2], shifted[3]}), (std::vector<int>{0xFF, 0xFF, 6, 0}));
    Bytes tiny{1, 2, 3};
    engine::shiftPaintEdgeAction(tiny, 5, 5);
    EXPECT_EQ(tiny, (Bytes{1, 2, 3}));
}

// --- Fitting and painting -------------------------------------------------------------------

TEST(GroundPaint, FitPicksTheBestLineOrPair) {
    // A vertical cut at u = 0.5 fits one line exactly.
    const engine::PaintSamples half = samplesRightOf(0.5);
    std::vector<engine::PaintLine> lines;
    engine::addPaintLine(lines, 0, 1, -0.5f, 3);  // wrong: horizontal
    engine::addPaintLine(lines, 1, 0, -0.5f, 1);
    engine::addPaintLine(lines, 1, 0, -0.5004f, 1);  // the same line: weights add
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].weight, 2);
    const PaintEdge fit = engine::fitPaintEdge(half, lines);
    EXPECT_EQ(fit.lines, 1);
    EXPECT_EQ(engine::countEdgeAgreement(half, fit), 144);
    // A quarter (u >= 0.5 and v >= 0.5) needs both lines with combine 0; its complement combine 1.
    engine::PaintSamples quarter{}, threeQuarters{};
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 12; ++c) {
            quarter[r][c] = c >= 6 && r >= 6;
            threeQuarters[r][c] = c >= 6 || r >= 6;
        }
    const std::vector<engine::PaintLine> cross{{1, 0, -0.5f, 1}, {0, 1, -0.5f, 1}};
    const PaintEdge q = engine::fitPaintEdge(quarter, cross);
    EXPECT_EQ(q.lines, 2);
    EXPECT_EQ(q.combine, 0);
    EXPECT_EQ(engine::countEdgeAgreement(quarter, q), 144);
    const PaintEdge t = engine::fitPaintEdge(threeQuarters, cross);
    EXPECT_EQ(t.combine, 1);
    EXPECT_EQ(engine::countEdgeAgreement(threeQuarters, t), 144);
    // Only the six heaviest candidates count.
    std::vector<engine::PaintLine> many;
    for (int i = 0; i < 6; ++i) many.push_back({0, 1, -0.1f * static_cast<float>(i), 10.0 + i});
    many.push_back({1, 0, -0.5f, 1});
    EXPECT_LT(engine::countEdgeAgreement(half, engine::fitPaintEdge(half, many)), 144);
    // No candidate: one line of zeros, which covers everything.
    const PaintEdge none = engine::fitPaintEdge(half, {});
    EXPECT_EQ(none.lines, 1);
    EXPECT_EQ(engine::countEdgeAgreement(half, none), 72);
}

TEST(GroundPaint, SquareBrushCases) {
    // A square of radius 1.5 centred at (5, 5.6) covers x 3.5..6.5, z 4.1..7.1: cell (4, 5) lies
    // inside; its side x = 3.5 crosses cell (3, 5) with no corner of the square in it.
    const BrushShape square{1, 5, 5.6, 1.5, {}};
    GridData map = paintTestMap(12, 12);
    engine::paintShape(map, 3, square);
    EXPECT_EQ(paintFlags(map, 4, 5), 0x08 | 2);
    EXPECT_FALSE(map.paintEdges.count(paintCellKey(4, 5)));
    const PaintEdge& side = map.paintEdges.at(paintCellKey(3, 5));
    EXPECT_EQ(side.kind, 2);
    EXPECT_EQ(side.lines, 1);
    EXPECT_EQ(paintFlags(map, 3, 5), 0);
    EXPECT_EQ(engine::countEdgeAgreement(samplesRightOf(0.5), side), 144);

    // Painting variant 2 again over the full cell changes nothing; variant 3 over part of a cell
    // fully paved in variant 1 keeps the full pavement and adds a variant-3 edge.
    GridData before = map;
    engine::paintShape(map, 3, square);
    EXPECT_EQ(map.cellFlags, before.cellFlags);
    paintFlags(map, 7, 5) = 0x08 | 1;
    engine::paintShape(map, 4, BrushShape{1, 9, 5.5, 1.5, {}});  // x 7.5..10.5: half of cell 7
    EXPECT_EQ(paintFlags(map, 7, 5), 0x08 | 1);
    EXPECT_EQ(map.paintEdges.at(paintCellKey(7, 5)).kind, 3);

    // Erasing half of a fully paved cell clears its pavement and leaves an edge of the old variant.
    GridData erase = paintTestMap(6, 6);
    paintFlags(erase, 2, 2) = 0x08 | 5;
    engine::paintShape(erase, 9, BrushShape{1, 1, 2.5, 1.5, {}});  // x -0.5..2.5: the west half of cell 2
    EXPECT_EQ(paintFlags(erase, 2, 2), 0);
    const PaintEdge& rest = erase.paintEdges.at(paintCellKey(2, 2));
    EXPECT_EQ(rest.kind, 5);
    EXPECT_EQ(engine::countEdgeAgreement(samplesRightOf(0.5), rest), 144);
    // Erasing where there is neither pavement nor an edge changes nothing.
    GridData bare = paintTestMap(6, 6);
    engine::paintShape(bare, 9, BrushShape{0, 3, 3, 2, {}});
    EXPECT_TRUE(bare.paintEdges.empty());
    EXPECT_EQ(bare.cellFlags, paintTestMap(6, 6).cellFlags);
}

TEST(GroundPaint, ShapesThatPaintNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* what;
        int mode;
        BrushShape shape;
    } cases[] = {
        {"mode 0", 0, {0, 5, 5, 2, {}}},
        {"mode 10", 10, {0, 5, 5, 2, {}}},
        {"radius 0", 1, {0, 5, 5, 0, {}}},
        {"NaN radius", 1, {0, 5, 5, nan, {}}},
        {"NaN centre", 1, {1, nan, 5, 2, {}}},
        {"infinite centre", 1, {2, 5, inf, 2, {}}},
        {"a polygon with a NaN corner", 1, {4, 5, 5, 3, {{3, 3}, {7, 3}, {nan, 7}}}},
        {"far off the map", 1, {4, 1e300, 1e300, 3, {{1e300, 1e300}, {-1e300, 1e300}, {1e300, 2e300}}}},
    };
    for (const auto& c : cases) {
        GridData map = paintTestMap(10, 10);
        engine::paintShape(map, c.mode, c.shape);
        EXPECT_TRUE(map.paintEdges.empty()) << c.what;
        EXPECT_EQ(map.cellFlags, paintTestMap(10, 10).cellFlags) << c.what;
    }
}

TEST(GroundPaint, AreaCells) {
    using Cells = std::vector<std::pair<int, int>>;
    const auto cellsOf = [](const std::vector<engine::CellCover>& covers, bool full) {
        Cells out;
        for (const auto& c : covers)
            if ((c.full != 0) == full) out.emplace_back(c.x, c.z);
        return out;
    };
    EXPECT_TRUE(engine::paintAreaCells(10, 10, {}).empty());
    EXPECT_TRUE(engine::paintAreaCells(10, 10, {{{1, 1}, {5, 5}}}).empty());

    // Nested squares 0.5..7.5 and 3.5..4.5: the inner one is a hole. Full cells form the ring;
    // the four cells the hole cuts keep all but their hole quarter.
    const auto ring = engine::paintAreaCells(10, 10, {{{0.5, 0.5}, {7.5, 0.5}, {7.5, 7.5}, {0.5, 7.5}},
                                                      {{3.5, 3.5}, {4.5, 3.5}, {4.5, 4.5}, {3.5, 4.5}}});
    Cells ringCells;
    for (int z = 1; z <= 6; ++z)
        for (int x = 1; x <= 6; ++x)
            if (!(x >= 3 && x <= 4 && z >= 3 && z <= 4)) ringCells.emplace_back(x, z);
    EXPECT_EQ(cellsOf(ring, true), ringCells);
    EXPECT_EQ(cellsOf(ring, false).size(), 28u + 4u);
    for (const auto& c : ring) {
        if (c.x != 3 || c.z != 3) continue;
        EXPECT_TRUE(engine::paintEdgeCovers(c.edge, 0.25f, 0.25f));
        EXPECT_TRUE(engine::paintEdgeCovers(c.edge, 0.75f, 0.25f));
        EXPECT_FALSE(engine::paintEdgeCovers(c.edge, 0.75f, 0.75f));
    }

    // A square 1.5..4.5: boundary cells along its sides, each fitted to its half; row order.
    const auto covers = engine::paintAreaCells(10, 10, {{{1.5, 1.5}, {4.5, 1.5}, {4.5, 4.5}, {1.5, 4.5}}});
    EXPECT_EQ(cellsOf(covers, true), (Cells{{2, 2}, {3, 2}, {2, 3}, {3, 3}}));
    EXPECT_EQ(cellsOf(covers, false).size(), 12u);
    for (std::size_t i = 1; i < covers.size(); ++i)
        EXPECT_LT(paintCellKey(covers[i - 1].x, covers[i - 1].z), paintCellKey(covers[i].x, covers[i].z));
    for (const auto& c : covers)
        if (c.x == 1 && c.z == 3) EXPECT_EQ(engine::countEdgeAgreement(samplesRightOf(0.5), c.edge), 144);

    // Non-finite points are dropped: a square with a NaN corner added is still the square.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto withNan = engine::paintAreaCells(10, 10, {{{1.5, 1.5}, {4.5, 1.5}, {nan, 3}, {4.5, 4.5}, {1.5, 4.5}}});
    EXPECT_EQ(cellsOf(withNan, true), cellsOf(covers, true));
    EXPECT_EQ(cellsOf(withNan, false), cellsOf(covers, false));
    EXPECT_TRUE(engine::paintAreaCells(10, 10, {{{nan, 1}, {4, nan}, {1, 4}}}).empty());
    // Far outside the map: nothing, and no far value reaches a cell index.
    EXPECT_TRUE(engine::paintAreaCells(10, 10, {{{1e300, 1e300}, {2e300, 1e300}, {1e300, 2e300}}}).empty());
    const auto huge = engine::paintAreaCells(4, 4, {{{-1e300, -1e300}, {1e300, -1e300}, {0, 1e300}}});
    EXPECT_EQ(cellsOf(huge, true).size(), 16u);
}

// The covered part of every cell against GEOS's area of the polygon within the cell: full cells
// are wholly inside, unlisted cells wholly outside, boundary cells within the samples' and the
// fit's error.
TEST(GroundPaint, AreaCellsAgreeWithGeos) {
    Points disc;
    for (int k = 0; k < 64; ++k) disc.emplace_back(10.2 + 5.3 * std::cos(k * 0.09817477), 9.7 + 5.3 * std::sin(k * 0.09817477));
    const struct {
        const char* what;
        Points ring;
    } cases[] = {
        {"disc", disc},
        {"triangle", {{2.3, 3.1}, {17.6, 5.9}, {6.4, 18.2}}},
        {"swept square", BrushShape{1, 14.3, 12.6, 2.2, {}}.sweptFrom(4.1, 6.8).points},
        {"clockwise pentagon", {{5.5, 5.5}, {3.2, 12.4}, {9.9, 16.1}, {15.7, 11.3}, {12.2, 4.6}}},
    };
    for (const auto& c : cases) {
        const auto covers = engine::paintAreaCells(20, 20, {c.ring});
        std::map<std::pair<int, int>, double> ours;
        for (const auto& cover : covers) {
            double fraction = 1;
            if (!cover.full) {
                int covered = 0;
                for (int r = 0; r < 12; ++r)
                    for (int k = 0; k < 12; ++k) covered += engine::paintEdgeCovers(cover.edge, (k + 0.5f) / 12, (r + 0.5f) / 12);
                fraction = covered / 144.0;
            }
            ours[{cover.x, cover.z}] = fraction;
        }
        double worst = 0;
        for (int z = 0; z < 20; ++z)
            for (int x = 0; x < 20; ++x) {
                const double area = test::geosIntersectionArea(c.ring, x, z, x + 1, z + 1);
                ASSERT_GE(area, 0) << c.what;
                const auto found = ours.find({x, z});
                const double fraction = found == ours.end() ? 0 : found->second;
                worst = std::max(worst, std::abs(fraction - area));
                if (found != ours.end() && found->second == 1 && !covers.empty())
                    for (const auto& cover : covers)
                        if (cover.x == x && cover.z == z && cover.full) EXPECT_NEAR(area, 1, 1e-9) << c.what << " " << x << "," << z;
            }
        EXPECT_LT(worst, 0.06) << c.what;
    }
}

TEST(GroundPaint, AreaPaintKeepsWaterAndOldVariants) {
    const engine::PaintPolygons square{{{1.5, 1.5}, {4.5, 1.5}, {4.5, 4.5}, {1.5, 4.5}}};
    int x0, z0, x1, z1;
    GridData wet = paintTestMap(8, 8, engine::kCellWater);
    EXPECT_FALSE(engine::paintArea(wet, square, 2, x0, z0, x1, z1).empty());
    EXPECT_EQ((std::vector<int>{x0, z0, x1, z1}), (std::vector<int>{0x40000000, 0x40000000, -1, -1}));
    EXPECT_TRUE(wet.paintEdges.empty());
    EXPECT_EQ(wet.cellFlags, paintTestMap(8, 8, engine::kCellWater).cellFlags);

    GridData map = paintTestMap(8, 8);
    paintFlags(map, 2, 2) = 0x20 | 0x40 | 1;  // field and marker: cleared by the pavement
    paintFlags(map, 3, 3) = engine::kCellWater;
    engine::paintArea(map, square, 10, x0, z0, x1, z1);  // variant 10 & 7 = 2
    EXPECT_EQ((std::vector<int>{x0, z0, x1, z1}), (std::vector<int>{1, 1, 4, 4}));
    EXPECT_EQ(paintFlags(map, 2, 2), 0x08 | 2);
    EXPECT_EQ(paintFlags(map, 3, 3), engine::kCellWater);
    EXPECT_EQ(map.paintEdges.at(paintCellKey(1, 3)).kind, 2);
    EXPECT_EQ(map.paintEdges.size(), 12u);

    // The other half of an edge cell in the same variant makes the cell full.
    engine::paintArea(map, {{{0.5, 2}, {1.5, 2}, {1.5, 4}, {0.5, 4}}}, 2, x0, z0, x1, z1);
    EXPECT_EQ(paintFlags(map, 1, 3), 0x08 | 2);
    EXPECT_FALSE(map.paintEdges.count(paintCellKey(1, 3)));

    // A new variant over a small part of an edge cell: the old edge's variant holds the rest.
    GridData mixed = paintTestMap(8, 8);
    mixed.paintEdges[paintCellKey(2, 2)] = PaintEdge{.kind = 5, .a1 = -1, .c1 = 0.75f};  // u <= 0.75
    engine::paintArea(mixed, {{{2.8, 1}, {4, 1}, {4, 4}, {2.8, 4}}}, 1, x0, z0, x1, z1);  // u >= 0.8
    EXPECT_EQ(paintFlags(mixed, 2, 2), 0x08 | 5);
    EXPECT_EQ(mixed.paintEdges.at(paintCellKey(2, 2)).kind, 1);
}
