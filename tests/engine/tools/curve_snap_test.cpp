// The curve tool's snap search over curves on a 64 x 64 map of 3-unit cells (world -96..96).
#include "engine/map/grid_object.h"
#include "engine/tools/curve_snap.h"
#include "tests/engine/curve_maps.h"
#include "tests/engine/tools/tool_game.h"

#include <gtest/gtest.h>

#include <memory>

using namespace vesk;
using namespace vesk::test;

// Runs the curve tool's snap search once per table row and checks which target wins for a given
// pointer position and drawn curve kind. Each row resets the shared tool state, puts its curves on
// a fresh map and passes the pointer straight to the search, so no row depends on another. Misses
// are checked only for being misses. Hits are also checked for kind and point, then for the fields
// belonging to that kind.
TEST(CurveSnapSearch, CurveEndsBorderJunctionsAndMiddles) {
    const struct Case {
        const char* name;
        int drawn;
        std::vector<Curve> curves;
        float px, pz;
        bool snapped;
        // 0 is a free curve end or the map border, 1 an end shared by curves, 2 a point along a
        // curve. Rows that expect no snap hold zeros from here on, and these are never compared.
        int kind;
        float x, z;    // snap point
        // At a free end this points away from the curve, so a curve from (0, 0) to (40, 0) gives
        // (-1, 0) at its start. On the border it points into the map.
        float dx, dz;  // snap direction (kind 0)
    } cases[] = {
        {"free end 6.0 away", 0, {straightCurve(0, 0, 40, 0)}, -6, 0, true, 0, 0, 0, -1, 0},
        {"free end 6.1 away", 0, {straightCurve(0, 0, 40, 0)}, -6.1f, 0, false, 0, 0, 0, 0, 0},
        {"alley end within 36", 3, {straightCurve(0, 0, 0, 40, 3)}, 0, -6, true, 0, 0, 0, 0, -1},
        {"alley end past 36", 3, {straightCurve(0, 0, 0, 40, 3)}, 0, -6.1f, false, 0, 0, 0, 0, 0},
        {"alley end while drawing a small road", 0, {straightCurve(0, 0, 40, 0, 3)}, -1, 0, false, 0, 0, 0, 0, 0},
        {"end of the curve's end", 0, {straightCurve(0, 0, 40, 0)}, 42, 1, true, 0, 40, 0, 1, 0},
        {"nearer of two free ends", 0, {straightCurve(0, 0, 40, 0), straightCurve(-3, 0, -40, 0)}, -1, 0, true, 0, 0, 0,
         -1, 0},
        {"large road to an express end", 1, {straightCurve(0, 0, 40, 0, 7)}, -5, 0, true, 0, 0, 0, -1, 0},
        {"express road to an avenue end", 7, {straightCurve(0, 0, 40, 0, 2)}, -5, 0, true, 0, 0, 0, -1, 0},
        {"large road to an avenue end", 1, {straightCurve(0, 0, 40, 0, 2)}, -5, 0, false, 0, 0, 0, 0, 0},
        {"east border", 0, {}, 90, 10, true, 0, 96, 10, -1, 0},
        {"south border, z clamped", 0, {}, 3, -94, true, 0, 3, -96, 0, 1},
        {"corner tie goes to x", 0, {}, 90, 90, true, 0, 96, 90, -1, 0},
        {"too far outside", 0, {}, 108.1f, 0, false, 0, 0, 0, 0, 0},
        {"just inside the reach outside", 0, {}, 107.9f, 0, true, 0, 96, 0, -1, 0},
        {"alley cannot use the border", 3, {}, 95, 0, false, 0, 0, 0, 0, 0},
        {"shared end of two curves", 0, {straightCurve(-40, 0, 0, 0), straightCurve(0, 0, 0, 40)}, 1, 1, true, 1, 0, 0, 0,
         0},
        {"curve middle", 0, {straightCurve(-40, 0, 40, 0)}, 0, 3, true, 2, 0, 0, 0, 0},
        {"curve middle near its start", 0, {straightCurve(-40, 0, 40, 0)}, -32.1f, 1, false, 0, 0, 0, 0, 0},
        {"curve middle past 2 + half width", 0, {straightCurve(-40, 0, 40, 0)}, -31.9f, 1, true, 2, -31.9f, 0, 0, 0},
        {"alley middle while drawing a road", 0, {straightCurve(-40, 0, 40, 0, 3)}, 0, 1, false, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        engine::CurveToolState& tool = engine::curveToolState();
        // The state is reached by reference and outlives the loop body, so without this reset
        // values left by an earlier row or test would reach the search.
        tool = engine::CurveToolState{};
        tool.curveKind = c.drawn;
        ToolGame g;
        auto map = std::make_shared<engine::GridData>(curveMap(64, 64, 3));
        map->curves = c.curves;
        g.grid()->data = map;
        const engine::CurveSnap s = engine::findCurveSnap(g.vm(), g.control(), g.grid(), {c.px, 0, c.pz});
        EXPECT_EQ(s.snapped, c.snapped) << c.name;
        // A mismatch has already been reported above, and the remaining fields mean something only
        // when a snap was both expected and found.
        if (!s.snapped || !c.snapped) continue;
        EXPECT_EQ(s.kind, c.kind) << c.name;
        EXPECT_NEAR(s.point.x, c.x, 1e-3f) << c.name;
        EXPECT_NEAR(s.point.z, c.z, 1e-3f) << c.name;
        EXPECT_FALSE(s.onRoadEnd) << c.name;
        if (c.kind == 0) {
            EXPECT_NEAR(s.direction.x, c.dx, 1e-5f) << c.name;
            EXPECT_NEAR(s.direction.z, c.dz, 1e-5f) << c.name;
        }
        if (c.kind == 1) {
            EXPECT_EQ(s.arms.size(), 2u) << c.name;
            EXPECT_EQ(s.junctionHalfWidth, 6.0f) << c.name;
            // Both curves of the shared-end row are 40 long, which bounds the guard from above.
            EXPECT_GT(s.guard, 0.0f) << c.name;
            EXPECT_LE(s.guard, 40.0f) << c.name;
        }
        if (c.kind == 2) {
            // The kind 2 rows use a curve from x = -40 to 40, so the distance from its start is x
            // + 40: a snap at -31.9 lies 8.1 along a length of 80.
            EXPECT_NEAR(s.arcPosition, c.x + 40, 0.05f) << c.name;
            EXPECT_NEAR(s.curveLength, 80, 0.05f) << c.name;
            // Must be an ASSERT, because the next checks index both arms. A failure ends the whole
            // test, leaving later rows unrun.
            ASSERT_EQ(s.arms.size(), 2u) << c.name;
            // The curve runs along x, so the arms are +1 and -1 in either order.
            EXPECT_NEAR(std::fabs(s.arms[0].x), 1.0f, 1e-4f) << c.name;
            EXPECT_NEAR(s.arms[0].x, -s.arms[1].x, 1e-6f) << c.name;
        }
    }
}
