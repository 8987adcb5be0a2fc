// Level crossings on the import's street-curve list: barriers with the street brought square to
// the rails, the rails let into the road, crossings left, the room on one street side, and the
// crossing points against GEOS's intersections of the same polylines.
#include "core/env_var.h"
#include "engine/curves/ends.h"
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "engine/map/neighbours.h"
#include "engine/realmap/build/level_crossings.h"
#include "tests/engine/curve_maps.h"
#include "tests/support/child_process.h"
#include "tests/support/geos_peer.h"
#include "tests/support/log_capture.h"
#include "tests/support/street_import_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using engine::OsmCrossingContext;
using engine::OsmCrossingSide;
using engine::OsmCurveList;
using engine::OsmRoadKind;
using engine::OsmLevelCrossing;

// A straight curve at `degrees` from +x through (cx, cz), `before` units before that point and
// `after` beyond it.
Curve crossingLine(float cx, float cz, float degrees, float before, float after, int kind, std::uint8_t flags = 0,
                   float y = 0.0f) {
    const double a = degrees * 3.14159265358979 / 180.0;
    const float dx = static_cast<float>(std::cos(a)), dz = static_cast<float>(std::sin(a));
    return straightCurve(cx - before * dx, cz - before * dz, cx + after * dx, cz + after * dz, kind, flags, y);
}

struct CrossingRun {
    std::vector<OsmLevelCrossing> crossings;
    std::string log;
};

CrossingRun runCrossings(OsmCurveList& curves) {
    CrossingRun run;
    run.log = logOf([&] { engine::osmPlaceLevelCrossings(run.crossings, curves); });
    return run;
}

std::string crossingSummary(int barriers, int inRoad, int left) {
    return "] osm: level crossings: " + std::to_string(barriers) + " with barriers, " + std::to_string(inRoad) +
           " with the rails let into the road, " + std::to_string(left) + " left\n";
}

void expectPoint(const std::array<float, 3>& p, float x, float z, float tolerance, const char* what) {
    EXPECT_NEAR(p[0], x, tolerance) << what;
    EXPECT_NEAR(p[2], z, tolerance) << what;
}

TEST(OsmLevelCrossings, WithoutDoubleTrackNothingChanges) {
    // A metro, a tram track and a double track on a bridge cross the street: none takes part.
    Curve bridge = crossingLine(0, 0, 90, 60, 60, engine::kCurveDoubleTrack);
    bridge.level = 1;
    OsmCurveList curves = {crossingLine(0, 0, 0, 60, 60, engine::kCurveSmallRoad),
                           crossingLine(0, 0, 90, 60, 60, engine::kCurveGroundMetro),
                           crossingLine(10, 0, 90, 60, 60, engine::kCurveTramTrack), bridge};
    const OsmCurveList before = curves;
    const CrossingRun run = runCrossings(curves);
    EXPECT_TRUE(run.crossings.empty());
    EXPECT_TRUE(has(run.log, crossingSummary(0, 0, 0))) << run.log;
    ASSERT_EQ(curves.size(), before.size());
    for (std::size_t i = 0; i < curves.size(); ++i) EXPECT_TRUE(engine::sameCurve(curves[i], before[i])) << i;
}

TEST(OsmLevelCrossings, RightAngleDoubleTrackGetsBarriers) {
    // The crossing point lies on a sample of both curves, so two segment pairs reach it.
    OsmCurveList curves = {crossingLine(0, 0, 0, 60, 60, engine::kCurveSmallRoad, 0x20, 1.5f),
                           crossingLine(0, 0, 90, 60, 60, engine::kCurveDoubleTrack, 0, 1.5f)};
    const CrossingRun run = runCrossings(curves);
    EXPECT_TRUE(has(run.log, crossingSummary(1, 0, 0))) << run.log;
    ASSERT_EQ(run.crossings.size(), 1u);
    const OsmLevelCrossing& c = run.crossings[0];
    EXPECT_NEAR(c.x, 0.0f, 1e-3f);
    EXPECT_NEAR(c.z, 0.0f, 1e-3f);
    EXPECT_NEAR(c.y, 1.5f, 1e-3f);
    EXPECT_NEAR(c.dirX, 0.0f, 1e-4f);
    EXPECT_EQ(c.dirY, 0.0f);
    EXPECT_NEAR(c.dirZ, 1.0f, 1e-4f);

    // Street side 0 stays at index 0, the rail before the gap at 1; then the rail after the gap
    // and street side 1 are appended.
    ASSERT_EQ(curves.size(), 4u);
    const Curve& street0 = curves[0];
    const Curve& rail0 = curves[1];
    const Curve& rail1 = curves[2];
    const Curve& street1 = curves[3];
    expectPoint(rail0.endPoint, 0, -6, 1e-3f, "rails end at C - 6d");
    expectPoint(rail1.startPoint, 0, 6, 1e-3f, "rails start at C + 6d");
    EXPECT_EQ(rail0.flags & 3, 2);
    EXPECT_EQ(rail1.flags & 3, 1);
    EXPECT_EQ(rail0.kind, engine::kCurveDoubleTrack);
    expectPoint(street0.startPoint, -60, 0, 1e-3f, "street keeps its start");
    expectPoint(street0.endPoint, -6, 0, 1e-3f, "street stops at C - 6n");
    expectPoint(street1.startPoint, 6, 0, 1e-3f, "street starts again at C + 6n");
    expectPoint(street1.endPoint, 60, 0, 1e-3f, "street keeps its end");
    EXPECT_NEAR(street0.endDir[0], 1.0f, 1e-4f);
    EXPECT_NEAR(street1.startDir[0], 1.0f, 1e-4f);
    EXPECT_EQ(street0.flags, 0x22) << "the kept part abuts the piece at its end";
    EXPECT_EQ(street1.flags, 0x21);
    EXPECT_NEAR(street0.endPoint[1], 1.5f, 1e-3f);
    // Nothing crosses any more.
    EXPECT_TRUE(engine::osmCurveCrossings(curves).empty());
}

TEST(OsmLevelCrossings, RailsLetIntoTheRoad) {
    // In the road while the centre or a point 3 units to a side lies within the street's half
    // width (its stop offset, 3 for a small road, where the rails run along it) + 0.05, walked in
    // quarter steps from the crossing: across a street 2 hw + 0.5 units; at 20 degrees 2 a with
    // a sin 20 = 3 cos 20 + 3.05.
    const double a20 = (3.0 * std::cos(0.349066) + 3.05) / std::sin(0.349066);
    struct Case {
        const char* name;
        int kind;
        std::uint8_t flags;
        float degrees;  // of the rails from +x
        double middle;  // length of the rails let into the road
    };
    const Case cases[] = {{"large road", engine::kCurveLargeRoad, 0, 90, 24.5},
                          {"avenue", engine::kCurveAvenue, 0, 90, 30.5},
                          {"roundabout", engine::kCurveSmallRoad, engine::kCurveRoundabout, 90, 12.5},
                          {"tram street", engine::kCurveSmallRoad, engine::kCurveTram, 90, 12.5},
                          {"flatter than 30 degrees", engine::kCurveSmallRoad, 0, 20, 2 * a20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OsmCurveList curves = {crossingLine(0, 0, 0, 80, 80, c.kind, c.flags, 2.0f),
                               crossingLine(0, 0, c.degrees, 80, 80, engine::kCurveDoubleTrack, 0, 0.0f)};
        const CrossingRun run = runCrossings(curves);
        EXPECT_TRUE(run.crossings.empty()) << "never barriers";
        EXPECT_TRUE(has(run.log, crossingSummary(0, 1, 0))) << run.log;
        ASSERT_EQ(curves.size(), 4u);
        const Curve& middle = curves[2];
        EXPECT_EQ(middle.level, 3);
        EXPECT_EQ(middle.kind, engine::kCurveDoubleTrack);
        EXPECT_NEAR(engine::curveLength(middle), c.middle, 0.6);
        EXPECT_NEAR(middle.startPoint[1], 2.0f, 1e-4f) << "at street height";
        EXPECT_NEAR(middle.endPoint[1], 2.0f, 1e-4f);
        EXPECT_NEAR(curves[1].endPoint[1], 2.0f, 1e-4f);
        EXPECT_NEAR(curves[3].startPoint[1], 2.0f, 1e-4f);
        EXPECT_NEAR(curves[1].startPoint[1], 0.0f, 1e-4f) << "the rails' far ends keep their height";
        EXPECT_EQ(curves[0].flags, c.flags) << "the street is not cut";
        EXPECT_TRUE(engine::sameCurve(curves[0], crossingLine(0, 0, 0, 80, 80, c.kind)));
    }
}

// Rails crossing a small road get barriers from 30 degrees up; flatter, they are let into it.
TEST(OsmLevelCrossings, BarriersFromThirtyDegrees) {
    struct Case {
        float degrees;
        int barriers, inRoad;
    };
    const Case cases[] = {{29, 0, 1}, {31, 1, 0}, {-31, 1, 0}, {149, 1, 0}, {151, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        OsmCurveList curves = {crossingLine(0, 0, 0, 80, 80, engine::kCurveSmallRoad, 0, 2.0f),
                               crossingLine(0, 0, c.degrees, 80, 80, engine::kCurveDoubleTrack, 0, 2.0f)};
        const CrossingRun run = runCrossings(curves);
        EXPECT_EQ(run.crossings.size(), static_cast<std::size_t>(c.barriers));
        EXPECT_TRUE(has(run.log, crossingSummary(c.barriers, c.inRoad, 0))) << run.log;
    }
}

TEST(OsmLevelCrossings, CrossingsThatAreLeft) {
    struct Case {
        const char* name;
        Curve street, rail;
    };
    const Case cases[] = {
        // 6 units of rails before the crossing: "track end", and the stretch in the road reaches the rail end.
        {"track end", crossingLine(0, 0, 0, 60, 60, engine::kCurveSmallRoad),
         crossingLine(0, 0, 90, 6, 60, engine::kCurveDoubleTrack)},
        // Rails along a large road for more than 45 units after the crossing.
        {"along the road", crossingLine(0, 0, 0, 80, 80, engine::kCurveLargeRoad),
         crossingLine(0, 0, 5, 80, 80, engine::kCurveDoubleTrack)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OsmCurveList curves = {c.street, c.rail};
        const CrossingRun run = runCrossings(curves);
        EXPECT_TRUE(run.crossings.empty());
        EXPECT_TRUE(has(run.log, crossingSummary(0, 0, 1))) << run.log;
        ASSERT_EQ(curves.size(), 2u);
        EXPECT_TRUE(engine::sameCurve(curves[1], c.rail));
        EXPECT_EQ(curves[1].level, 0);
    }
}

TEST(OsmLevelCrossings, CrossingOnAStreetSampleIsFound) {
    // The rails (a hair off x = 0 from the cosine of 90 degrees) cross the street at its sample
    // at x = 0: the crossing lies on the shared end of two street segments and is found once.
    for (const float before : {6.0f, 8.5f, 30.0f, 60.0f}) {
        SCOPED_TRACE(before);
        OsmCurveList curves = {crossingLine(0, 0, 0, 60, 60, engine::kCurveSmallRoad),
                               crossingLine(0, 0, 90, before, 60, engine::kCurveDoubleTrack)};
        const std::vector<engine::OsmCurveCrossing> found = engine::osmCurveCrossings(curves);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_NEAR(found[0].x, 0.0, 1e-6);
        EXPECT_NEAR(found[0].z, 0.0, 1e-6);
        EXPECT_NEAR(found[0].railArc, before, 1e-3f);
        EXPECT_NEAR(found[0].streetArc, 60.0f, 1e-3f);
    }
}

TEST(OsmLevelCrossings, TwoTracksOverOneStreetSettleEachCrossing) {
    OsmCurveList curves = {crossingLine(0, 0, 0, 100, 100, engine::kCurveSmallRoad),
                           crossingLine(-40, 0, 90, 60, 60, engine::kCurveDoubleTrack),
                           crossingLine(40, 0, 90, 60, 60, engine::kCurveDoubleTrack)};
    const CrossingRun run = runCrossings(curves);
    EXPECT_TRUE(has(run.log, crossingSummary(2, 0, 0))) << run.log;
    ASSERT_EQ(run.crossings.size(), 2u);
    EXPECT_NEAR(run.crossings[0].x, -40.0f, 1e-3f);
    EXPECT_NEAR(run.crossings[1].x, 40.0f, 1e-3f);
    EXPECT_TRUE(engine::osmCurveCrossings(curves).empty());
    // The street between the tracks ends 6 units from each.
    int between = 0;
    for (const Curve& c : curves)
        if (c.kind == engine::kCurveSmallRoad && std::fabs(c.startPoint[0] + 34.0f) < 1e-2f &&
            std::fabs(c.endPoint[0] - 34.0f) < 1e-2f)
            ++between;
    EXPECT_EQ(between, 1);
}

TEST(OsmLevelCrossings, ImportedRailwayOverAnImportedStreet) {
    // A railway and a street of the import crossing square in the middle of a 100 x 100 grid,
    // through the street graph and its curves.
    StreetImport import(100, 100);
    import.road(OsmRoadKind::Street, {{20, 50}, {80, 50}});
    import.road(OsmRoadKind::Rail, {{50, 20}, {50, 80}});
    engine::OsmStreetGraph graph = import.build();
    engine::osmDropUnfitLegs(graph);
    OsmCurveList curves = streetGraphCurves(graph);
    ASSERT_GE(curves.size(), 2u);
    const std::vector<engine::OsmCurveCrossing> before = engine::osmCurveCrossings(curves);
    ASSERT_EQ(before.size(), 1u);
    const CrossingRun run = runCrossings(curves);
    EXPECT_TRUE(has(run.log, crossingSummary(1, 0, 0))) << run.log;
    ASSERT_EQ(run.crossings.size(), 1u);
    EXPECT_NEAR(run.crossings[0].x, before[0].x, 1e-4);
    EXPECT_NEAR(run.crossings[0].z, before[0].z, 1e-4);
    EXPECT_TRUE(engine::osmCurveCrossings(curves).empty());
}

TEST(OsmLevelCrossings, ImportedRailwayOverAnImportedTramStreet) {
    // The same square crossing, the street marked as carrying tram tracks (as the applier marks
    // the streets along an imported tram line): no barriers, since the crossing piece's road has
    // no tram tracks and cutting the street around it would cut the tram line; the rails are let
    // into the street instead, at its height, over its width, and the street stays whole.
    StreetImport import(100, 100);
    import.road(OsmRoadKind::Street, {{20, 50}, {80, 50}});
    import.road(OsmRoadKind::Rail, {{50, 20}, {50, 80}});
    engine::OsmStreetGraph graph = import.build();
    engine::osmDropUnfitLegs(graph);
    OsmCurveList curves = streetGraphCurves(graph);
    int streets = 0;
    for (Curve& c : curves)
        if (c.kind == engine::kCurveSmallRoad) {
            c.flags |= engine::kCurveTram;
            ++streets;
        }
    ASSERT_EQ(streets, 1);
    const OsmCurveList before = curves;
    const std::vector<engine::OsmCurveCrossing> found = engine::osmCurveCrossings(curves);
    ASSERT_EQ(found.size(), 1u);
    const CrossingRun run = runCrossings(curves);
    EXPECT_TRUE(has(run.log, crossingSummary(0, 1, 0))) << run.log;
    EXPECT_TRUE(run.crossings.empty()) << "no crossing piece on a tram street";
    ASSERT_EQ(curves.size(), before.size() + 2);
    const Curve& street = curves[static_cast<std::size_t>(found[0].street)];
    EXPECT_TRUE(engine::sameCurve(street, before[static_cast<std::size_t>(found[0].street)])) << "the tram street is not cut";
    EXPECT_EQ(street.flags, before[static_cast<std::size_t>(found[0].street)].flags);
    int middles = 0;
    for (const Curve& c : curves) {
        EXPECT_NE(c.kind == engine::kCurveSmallRoad, &c != &street) << "one street, the same";
        if (c.kind != engine::kCurveDoubleTrack || c.level != 3) continue;
        ++middles;
        EXPECT_NEAR(engine::curveLength(c), 12.5, 0.6) << "across the street's 12 units and a quarter step each side";
        EXPECT_NEAR(c.startPoint[0], found[0].x, 1e-3);
        EXPECT_NEAR(c.endPoint[0], found[0].x, 1e-3);
        EXPECT_NEAR((c.startPoint[2] + c.endPoint[2]) / 2, found[0].z, 0.3);
    }
    EXPECT_EQ(middles, 1);
    // Only the level-3 piece crosses the street now, and no later pass takes it up.
    EXPECT_TRUE(engine::osmCurveCrossings(curves).empty());
}

// --- Room on one street side ---------------------------------------------------------------------

// A street along +x through the crossing at the origin, the rails' normal at `bend` from it.
struct SideFixture {
    OsmCurveList curves;
    OsmCrossingContext context;

    SideFixture(float before, float after, float bend, std::uint8_t flags = 0) {
        curves.push_back(crossingLine(0, 0, 0, before, after, engine::kCurveSmallRoad, flags));
        context.street = curves[0];
        context.curves = &curves;
        context.streetIndex = 0;
        context.streetLength = engine::curveLength(curves[0]);
        context.streetArc = before;
        context.bend = bend;
        context.railHeight = 0.5f;
        context.normal = {std::cos(bend), 0.0f, std::sin(bend)};
        context.crossing = {0, 0.5f, 0};
        context.end1 = {6 * context.normal.x, 0.5f, 6 * context.normal.z};
        context.end0 = {-6 * context.normal.x, 0.5f, -6 * context.normal.z};
    }
    OsmCrossingSide side(int s) const {
        OsmCrossingSide result;
        engine::osmClearCrossingSide(result, context, s);
        return result;
    }
};

TEST(OsmCrossingSide, SquareCrossingNeedsNineUnitsAlone) {
    struct Case {
        float available;
        bool piece;
    };
    for (const Case c : {Case{9.0f, true}, Case{8.9f, false}, Case{30.0f, true}}) {
        SCOPED_TRACE(c.available);
        const SideFixture f(c.available, c.available, 0.0f);
        for (int s = 0; s < 2; ++s) {
            const OsmCrossingSide r = f.side(s);
            ASSERT_TRUE(r.success);
            EXPECT_EQ(r.hasPiece, c.piece);
            if (!c.piece) continue;
            EXPECT_TRUE(r.added.empty());
            const std::array<float, 3>& end = s == 0 ? r.piece.endPoint : r.piece.startPoint;
            expectPoint(end, s == 0 ? -6.0f : 6.0f, 0, 1e-4f, "at E");
            EXPECT_FLOAT_EQ(end[1], 0.5f);
            EXPECT_EQ(r.piece.flags & 3, s == 0 ? 2 : 1);
        }
    }
}

TEST(OsmCrossingSide, JunctionAtTheFarEndNeedsSixteenUnits) {
    for (const float available : {16.0f, 15.5f}) {
        SCOPED_TRACE(available);
        SideFixture f(available, 40, 0.0f);
        // Two other streets end at the street's start.
        f.curves.push_back(crossingLine(-available, 0, 90, 0, 30, engine::kCurveSmallRoad));
        f.curves.push_back(crossingLine(-available, 0, -90, 0, 30, engine::kCurveSmallRoad));
        EXPECT_EQ(engine::osmStreetsAtEnd(f.curves[0], f.curves, 0, 0).size(), 2u);
        const OsmCrossingSide r = f.side(0);
        EXPECT_EQ(r.hasPiece, available >= 16.0f);
        if (r.hasPiece) {
            EXPECT_TRUE(r.success);
            expectPoint(r.piece.endPoint, -6, 0, 1e-4f, "at E0");
        }
    }
}

TEST(OsmCrossingSide, BentCrossingCutsFartherWithAConnector) {
    // Bend 0.1: cuts at 6 + 9.4 f for f = 1, 0.6, 0.35 (15.4, 11.64, 9.29), each needing 3 more
    // units of street; the connector from the cut to E turns both ways (E lies off the street
    // line), so the shorter the cut, the tighter it bends: at 9.29 below radius 7.
    const float bend = 0.1f;
    struct Case {
        float available;
        float cut;  // 0: no cut fits, the side is rebuilt as a stub
    };
    for (const Case c : {Case{40, 15.398f}, Case{17, 11.639f}, Case{13.5f, 0}}) {
        SCOPED_TRACE(c.available);
        const SideFixture f(c.available, c.available, bend, 0x60);
        for (int s = 0; s < 2; ++s) {
            const OsmCrossingSide r = f.side(s);
            ASSERT_TRUE(r.success);
            ASSERT_EQ(r.added.size(), 1u);
            EXPECT_EQ(r.hasPiece, c.cut > 0);
            const float sign = s == 0 ? -1.0f : 1.0f;
            if (c.cut == 0) {
                // The 8-unit stub along n.
                expectPoint(s == 0 ? r.added[0].startPoint : r.added[0].endPoint, sign * 14 * std::cos(bend),
                            sign * 14 * std::sin(bend), 1e-4f, "stub");
                continue;
            }
            EXPECT_NEAR(engine::curveLength(r.piece), c.available - c.cut, 0.05f);
            const Curve& connector = r.added[0];
            EXPECT_GE(engine::curveMinRadius(connector), 7.0f);
            const std::array<float, 3>& atRails = s == 0 ? connector.endPoint : connector.startPoint;
            const std::array<float, 3>& atPiece = s == 0 ? connector.startPoint : connector.endPoint;
            expectPoint(atRails, sign * 6 * std::cos(bend), sign * 6 * std::sin(bend), 1e-4f, "connector at E");
            expectPoint(atPiece, sign * c.cut, 0, 0.02f, "connector at the cut");
            const std::array<float, 2>& dirAtRails = s == 0 ? connector.endDir : connector.startDir;
            EXPECT_NEAR(dirAtRails[0], std::cos(bend), 1e-5f);
            EXPECT_NEAR(dirAtRails[1], std::sin(bend), 1e-5f);
            EXPECT_EQ(connector.flags, 0x60 | (s == 0 ? 2 : 1));
            EXPECT_FLOAT_EQ(connector.startHandle, std::max(0.5f, 0.4f * std::hypot(atRails[0] - atPiece[0], atRails[2] - atPiece[2])));
        }
    }
}

TEST(OsmCrossingSide, DeadEndBecomesAnEightUnitStub) {
    struct Case {
        const char* name;
        float available;
        float bend;
    };
    // Too short for any cut; or long enough, but at bend 0.5 even the longest cut (20.7) leaves a
    // connector tighter than radius 7.
    const Case cases[] = {{"short square side", 5, 0.0f}, {"bend 0.5", 40, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SideFixture f(c.available, c.available, c.bend);
        const float nx = std::cos(c.bend), nz = std::sin(c.bend);
        for (int s = 0; s < 2; ++s) {
            const OsmCrossingSide r = f.side(s);
            ASSERT_TRUE(r.success);
            EXPECT_FALSE(r.hasPiece);
            ASSERT_EQ(r.added.size(), 1u);
            const Curve& stub = r.added[0];
            const float sign = s == 0 ? -1.0f : 1.0f;
            expectPoint(s == 0 ? stub.startPoint : stub.endPoint, sign * 14 * nx, sign * 14 * nz, 1e-4f, "14 units out");
            expectPoint(s == 0 ? stub.endPoint : stub.startPoint, sign * 6 * nx, sign * 6 * nz, 1e-4f, "6 units out");
            EXPECT_FLOAT_EQ(stub.startPoint[1], 0.5f);
            EXPECT_FLOAT_EQ(stub.endPoint[1], 0.5f);
            EXPECT_NEAR(stub.startDir[0], nx, 1e-6f);
            EXPECT_NEAR(stub.endDir[1], nz, 1e-6f);
            EXPECT_FLOAT_EQ(stub.startHandle, 3.2f);
            EXPECT_EQ(stub.flags, s == 0 ? 2 : 1);
        }
    }
}

TEST(OsmCrossingSide, BlockedEndsFail) {
    {
        // The street's far end on side 0 abuts a piece.
        const SideFixture f(5, 40, 0.0f, engine::kCurveStartJoinsRoad);
        const OsmCrossingSide r = f.side(0);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.reason, "block");
        EXPECT_TRUE(f.side(1).success);
    }
    {
        // Another street touches the far end with an end that abuts a piece.
        SideFixture f(5, 40, 0.0f);
        f.curves.push_back(crossingLine(-5, 0, -90, 30, 0, engine::kCurveSmallRoad, engine::kCurveEndJoinsRoad));
        const OsmCrossingSide r = f.side(0);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.reason, "other on a block");
    }
}

TEST(OsmCrossingSide, ShortSideWithAJunctionMovesTheJunction) {
    // 8 units before the crossing, two long streets meet there: the junction moves out along n
    // to one of the tried distances from the rails and the street is rebuilt from there to E0.
    SideFixture f(8, 40, 0.0f);
    f.curves.push_back(crossingLine(-8, 0, 90, 0, 40, engine::kCurveSmallRoad));
    f.curves.push_back(crossingLine(-8, 0, -90, 40, 0, engine::kCurveSmallRoad));
    const OsmCrossingSide r = f.side(0);
    ASSERT_TRUE(r.success) << r.reason;
    EXPECT_FALSE(r.hasPiece);
    ASSERT_EQ(r.added.size(), 1u);
    const Curve& rebuilt = r.added[0];
    const float qx = rebuilt.startPoint[0];
    EXPECT_TRUE(qx == -12.0f || qx == -14.0f || qx == -16.0f || qx == -19.0f || qx == -23.0f) << qx;
    EXPECT_FLOAT_EQ(rebuilt.startPoint[2], 0.0f);
    EXPECT_FLOAT_EQ(rebuilt.startPoint[1], 0.0f) << "Q keeps the far end's height";
    expectPoint(rebuilt.endPoint, -6, 0, 1e-4f, "to E0");
    EXPECT_FLOAT_EQ(rebuilt.endPoint[1], 0.5f);
    EXPECT_EQ(rebuilt.flags, 2);
    ASSERT_EQ(r.moved.size(), 2u);
    EXPECT_EQ(r.moved[0].index, 1);
    expectPoint(r.moved[0].curve.startPoint, qx, 0, 1e-4f, "moved start");
    expectPoint(r.moved[0].curve.endPoint, -8, 40, 1e-4f, "far end stays");
    EXPECT_EQ(r.moved[1].index, 2);
    expectPoint(r.moved[1].curve.endPoint, qx, 0, 1e-4f, "moved end");
}

TEST(OsmCrossingSide, StreetsAtEndTakesRoadKindsOnly) {
    OsmCurveList curves = {straightCurve(0, 0, 30, 0)};
    const int kinds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (const int kind : kinds) curves.push_back(straightCurve(0.1f, -0.1f, 0.1f, -30, kind));
    curves.push_back(straightCurve(0.3f, 0, 0.3f, -30));  // 0.3 away: not at the end
    curves.push_back(straightCurve(0, 30, 0.15f, 0.15f));  // its end touches
    const auto at = engine::osmStreetsAtEnd(curves[0], curves, 0, 0);
    const std::vector<std::pair<int, int>> expected = {{1, 0}, {2, 0}, {3, 0}, {9, 0}, {10, 0}, {12, 1}};
    EXPECT_EQ(at, expected);
    EXPECT_TRUE(engine::osmStreetsAtEnd(curves[0], curves, 0, 1).empty());
}

// --- Against GEOS --------------------------------------------------------------------------------

TEST(OsmCurveCrossings, PointsEqualGeosIntersectionsOfTheSamples) {
    std::mt19937 rng(137);
    std::uniform_real_distribution<float> coord(-150.0f, 150.0f);
    for (int network = 0; network < 12; ++network) {
        SCOPED_TRACE(network);
        OsmCurveList curves;
        for (int i = 0; i < 6; ++i) {
            const int kinds[] = {engine::kCurveDoubleTrack, engine::kCurveSmallRoad, engine::kCurveLargeRoad,
                                 engine::kCurveAvenue, engine::kCurveAlley};
            Curve c = straightCurve(coord(rng), coord(rng), coord(rng), coord(rng), kinds[i % 5]);
            // Bent: handles off the straight line.
            c.startDir = {std::cos(static_cast<float>(i)), std::sin(static_cast<float>(i))};
            c.endDir = {std::cos(static_cast<float>(i) * 2), std::sin(static_cast<float>(i) * 2)};
            curves.push_back(c);
        }
        std::vector<std::array<double, 2>> ours;
        for (const engine::OsmCurveCrossing& c : engine::osmCurveCrossings(curves)) ours.push_back({c.x, c.z});
        std::vector<std::array<double, 2>> peer;
        for (std::size_t r = 0; r < curves.size(); ++r) {
            if (curves[r].kind != engine::kCurveDoubleTrack) continue;
            for (std::size_t s = 0; s < curves.size(); ++s) {
                if (curves[s].kind > engine::kCurveAvenue) continue;
                PlanePoints a, b;
                for (const engine::CurveSample& p : engine::sampleCurve(curves[r], 1.0f)) a.push_back({p.position.x, p.position.z});
                for (const engine::CurveSample& p : engine::sampleCurve(curves[s], 1.0f)) b.push_back({p.position.x, p.position.z});
                for (const auto& p : geosLineIntersectionPoints(a, b)) peer.push_back({p.first, p.second});
            }
        }
        auto order = [](auto& v) { std::sort(v.begin(), v.end()); };
        order(ours);
        order(peer);
        ASSERT_EQ(ours.size(), peer.size());
        for (std::size_t i = 0; i < ours.size(); ++i) {
            EXPECT_NEAR(ours[i][0], peer[i][0], 1e-3);
            EXPECT_NEAR(ours[i][1], peer[i][1], 1e-3);
        }
    }
}

// --- Debug lines (run by the ctest entry that sets VESK_DEBUG_OSM) ------------------------------

TEST(OsmLevelCrossingsDebug, DISABLED_LinesWithTheSwitch) {
    if (!isChildProcess()) return;
    ASSERT_TRUE(vesk::envVar("VESK_DEBUG_OSM"));
    struct Case {
        const char* name;
        Curve street, rail;
        const char* line;
    };
    const Case cases[] = {
        {"barriers", crossingLine(0, 0, 0, 60, 60, 0), crossingLine(0, 0, 90, 60, 60, 6),
         "] osm: level crossing at world 0.0, 0.0, height 0.0 (bend 0 deg, 0 streets moved)\n"},
        {"flat", crossingLine(0, 0, 0, 80, 80, 0), crossingLine(0, 0, 20, 80, 80, 6),
         "units (flatter than 30 deg)\n"},
        {"track end", crossingLine(0, 0, 0, 60, 60, 0), crossingLine(0, 0, 90, 8.5f, 60, 6), "rails in the road over 12.5 units (track end)\n"},
        {"large road", crossingLine(0, 0, 0, 60, 60, 1), crossingLine(0, 0, 90, 60, 60, 6), "(not a small road)\n"},
        {"tram street", crossingLine(0, 0, 0, 60, 60, 0, 4), crossingLine(0, 0, 90, 60, 60, 6), "(tram street)\n"},
        {"blocked", crossingLine(0, 0, 0, 5, 60, 0, 1), crossingLine(0, 0, 90, 60, 60, 6), "(block/)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OsmCurveList curves = {c.street, c.rail};
        const CrossingRun run = runCrossings(curves);
        EXPECT_TRUE(has(run.log, c.line)) << run.log;
    }
}

} // namespace
} // namespace vesk::test
