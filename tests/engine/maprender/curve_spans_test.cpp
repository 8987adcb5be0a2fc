// Curved roads drawn from templates: pieces along spans, bridges, pillars, end and transition
// pieces, one-way halves, caps, footpaths and the collector's rebuild and draw items. The
// templates are small box models whose first material tells the pieces apart.
#include "engine/curves/ends.h"
#include "engine/curves/junctions.h"
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "engine/curves/stops.h"
#include "engine/display.h"
#include "engine/map/grid_object.h"
#include "engine/maprender/curve_spans.h"
#include "engine/maprender/footpath_texture.h"
#include "engine/maprender/render_cache.h"
#include "engine/objects/model_obj.h"
#include "script/vm.h"
#include "tests/engine/curve_maps.h"
#include "tests/engine/display_world.h"
#include "tests/engine/terrain_fixture.h"
#include "tests/engine/uploaded_mesh.h"
#include "tests/support/child_process.h"
#include "tests/support/dds_builder.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using render::MeshData;
using render::Vec3;
using test::straightCurve;

// A box from (x0, y0, z0) to (x1, y1, z1) as its top and bottom faces, split at z = 0 when it
// spans it, so a right half can be told from a whole piece.
MeshData boxModel(float x0, float x1, float z0 = -0.2f, float z1 = 0.2f, float y0 = 0.0f, float y1 = 0.1f) {
    MeshData m;
    // Adds one horizontal quad with its own four vertices. The index order makes both triangles
    // face up, for the bottom face as well as the top one.
    auto quad = [&](float za, float zb, float y) {
        const std::uint32_t v = static_cast<std::uint32_t>(m.positions.size() / 3);
        m.positions.insert(m.positions.end(), {x0, y, za, x1, y, za, x1, y, zb, x0, y, zb});
        for (int k = 0; k < 4; ++k) m.normals.insert(m.normals.end(), {0, 1, 0}), m.uv0.insert(m.uv0.end(), {0, 0});
        m.indices.insert(m.indices.end(), {v, v + 2, v + 1, v, v + 3, v + 2});
    };
    // The default box crosses z = 0 and becomes four quads with 16 vertices and 24 indices; a box
    // on one side of it becomes two quads with 8 and 12. No triangle ever crosses z = 0.
    for (float y : {y0, y1}) {
        if (z0 < 0 && z1 > 0) quad(z0, 0, y), quad(0, z1, y);
        else quad(z0, z1, y);
    }
    // A single part covers the whole model, which is what lets partsOf count one part as one
    // placed piece.
    render::MeshPart p;
    p.vertexCount = static_cast<std::uint32_t>(m.positions.size() / 3);
    p.indexCount = static_cast<std::uint32_t>(m.indices.size());
    m.parts.push_back(p);
    return m;
}

// Bounds that start inside out, so the first vertex sets both corners.
struct Box {
    Vec3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
    Vec3 centre() const { return {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2}; }
};

// The box of each part of `material`, in order.
std::vector<Box> partsOf(const MeshData& mesh, int material) {
    std::vector<Box> out;
    for (const render::MeshPart& p : mesh.parts) {
        // Empty parts are skipped because their box would stay inside out and count as a piece.
        if (p.material != material || p.indexCount == 0) continue;
        Box b;
        for (std::uint32_t i = p.firstIndex; i < p.firstIndex + p.indexCount; ++i) {
            // Walks the part's indices, not its vertex range, so only vertices that triangles
            // really use widen the box.
            const std::size_t v = mesh.indices[i];
            const float x = mesh.positions[3 * v], y = mesh.positions[3 * v + 1], z = mesh.positions[3 * v + 2];
            b.lo = {std::min(b.lo.x, x), std::min(b.lo.y, y), std::min(b.lo.z, z)};
            b.hi = {std::max(b.hi.x, x), std::max(b.hi.y, y), std::max(b.hi.z, z)};
        }
        out.push_back(b);
    }
    return out;
}

std::vector<float> centresX(const std::vector<Box>& boxes) {
    std::vector<float> xs;
    for (const Box& b : boxes) xs.push_back(b.centre().x);
    return xs;
}

// The size check returns from this helper before the loop could read past the shorter list, but
// the calling test goes on after such a failure.
void expectNearAll(const std::vector<float>& got, const std::vector<float>& want, const std::string& what,
                   float tol = 0.02f) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " #" << i;
}

// A grid on a display world without a real scene. Members are destroyed in reverse order, so the
// world with its script machine and device outlives the grid and the template objects declared
// after it.
struct SpanWorld {
    test::DisplayWorld world;
    Display* display = nullptr;
    script::ClassInfo gridClass{"gsGrid"};
    script::ClassInfo objectClass{"gsObject"};
    script::Ref<GridObj> grid{new GridObj(&gridClass)};
    std::vector<script::Ref<script::Object>> keep;

    // The grid needs its data before ensureGridCache runs; after the constructor cache() can be
    // used without a check.
    explicit SpanWorld(GridData map = test::flatMap(64, 64)) {
        display = world.installAsCurrent();
        grid->data = std::make_shared<GridData>(std::move(map));
        ++grid->mapGeneration;
        ensureGridCache(*display, vm(), grid.get());
    }
    script::VM& vm() { return world.vm; }
    GridData& map() { return *grid->data; }
    TerrainCache& cache() { return *grid->renderCache; }
    // Registers a template with the grid only. The map lists its name later, when curveTemplate
    // first asks for it, so a piece that is registered but never used has no material number.
    ObjectObj* piece(const std::string& name, MeshData mesh = boxModel(-0.2f, 0.2f), int materials = 1) {
        auto* o = new ObjectObj(&objectClass);
        keep.emplace_back(o);
        render::ObjectData model;
        model.mesh = std::move(mesh);
        // Materials stay at their defaults and only their count matters. road_small_basic gets
        // three in the collector tests because the generated small road uses that many numbers in
        // a row.
        model.materials.resize(static_cast<std::size_t>(materials));
        o->model = std::make_shared<render::ObjectData>(std::move(model));
        o->modelPath = "t/" + name + ".object";
        grid->templateObjects[name] = o;
        return o;
    }
    // Made anew for each call; what one build leaves for the next is kept in the map and the
    // cache, which the context refers to.
    CurveBuildContext context() { return CurveBuildContext{map(), grid.get(), *display, vm(), cache(), -1, -1, {}}; }
    // Asking for a number also lists the template if it is not listed yet, so this changes the
    // map. A number asked for after a build is the one the build used, since a listed name keeps
    // its place.
    int material(const std::string& name) {
        CurveBuildContext ctx = context();
        return curveTemplate(ctx, name);
    }
    // Calls the span builder directly, with no small road material set. The trims are lengths cut
    // off the curve's start and end before pieces are laid out.
    MeshData spans(const test::Curve& curve, const char* piece = nullptr, float trimStart = 0, float trimEnd = 0) {
        CurveBuildContext ctx = context();
        MeshData out;
        addSpanMeshes(ctx, curve, out, piece, trimStart, trimEnd);
        return out;
    }
    MeshData curveMesh(const test::Curve& curve, float trimStart = 0, float trimEnd = 0) {
        CurveBuildContext ctx = context();
        // D is the first material of the generated small road. It is -1 in the tests that call
        // this, as they register no road_small_basic; their curves are drawn from other templates.
        ctx.D = curveTemplate(ctx, "road_small_basic");
        MeshData out;
        addCurveMesh(ctx, curve, out, false, trimStart, trimEnd);
        return out;
    }
    // Goes through the collector, which reads the grid's curves and generation and uploads to the
    // cache, whereas spans and curveMesh return a mesh and upload nothing.
    std::vector<render::DrawItem> collect() {
        std::vector<render::DrawItem> out;
        collectCurves(*display, vm(), grid.get(), cache(), out);
        return out;
    }
};

TEST(CurveSpans, TemplatesAreListedWhenTheGridKnowsThem) {
    SpanWorld w;
    w.piece("road_large_basic");
    const std::size_t before = w.map().templateNames.size();
    const int m = w.material("road_large_basic");
    // Template numbers start after the terrain's own materials, so the two can share one material
    // list.
    EXPECT_GE(m, kTerrainMaterials);
    ASSERT_EQ(w.map().templateNames.size(), before + 1);
    EXPECT_EQ(w.map().templateNames.back(), "road_large_basic");
    EXPECT_EQ(w.material("road_large_basic"), m) << "listed once";
    EXPECT_EQ(w.map().templateNames.size(), before + 1);
    // A name the grid has no object for, and an empty one, give -1 and leave the list as it was.
    EXPECT_EQ(w.material("road_unknown"), -1);
    EXPECT_EQ(w.material(""), -1);
    EXPECT_EQ(w.map().templateNames.size(), before + 1);
}

TEST(CurveSpans, PiecesSitAtTheirCentresAlongTheTrimmedLength) {
    SpanWorld w;
    w.piece("road_large_basic", boxModel(-12, 12));
    const int m = w.material("road_large_basic");
    // Trimmed length 75.6 = 3 pieces of 24 stretched by 1.05.
    const test::Curve c = straightCurve(-40, 0, 40.6f, 0, kCurveLargeRoad);
    // The curve is 80.6 long; less the trims of 2 and 3 that is 75.6. 75.6 / 24 = 3.15 gives 3
    // pieces, and 75.6 / 72 = 1.05 is their stretch.
    const float L = curveLength(c) - 2 - 3;
    const auto [n, scale] = curvePieces(c, L);
    ASSERT_EQ(n, 3);
    ASSERT_NEAR(scale, 1.05f, 1e-4f);
    const MeshData out = w.spans(c, nullptr, 2, 3);
    const std::vector<Box> pieces = partsOf(out, m);
    // Centres lie at half, one and a half and two and a half stretched pieces of 25.2 behind the
    // start trim: 12.6, 37.8 and 63 after x = -38.
    expectNearAll(centresX(pieces), {-40 + 2 + 12.6f, -40 + 2 + 37.8f, -40 + 2 + 63.0f}, "centres");
    for (const Box& b : pieces) EXPECT_NEAR(b.hi.x - b.lo.x, 24 * 1.05f, 0.02f) << "stretched by the scale";
}

TEST(CurveSpans, ShortBridgesAreDrawnAsPlainRoadsWithTheirStops) {
    // The two lengths lie on either side of the limit: 18.0 is already a bridge span, 17.9 still a
    // plain road.
    for (const float length : {17.9f, 18.0f}) {
        SpanWorld w;
        w.piece("road_large_basic");
        w.piece("bridge_rlarge_gap");
        test::Curve c = straightCurve(-length / 2, 0, length / 2, 0, kCurveLargeRoad);
        // Level 1 is what makes the curve a bridge; without it the gap template would not be
        // considered in either case.
        c.level = 1;
        c.stops.push_back({5.0f, 1, 0, 1});
        // The piece must be registered under the very name the builder will look up, so the name
        // is taken from the same function. On the span the stop is left out together with the road
        // piece.
        const std::string stop = stopTemplateName(c.stops[0], kCurveLargeRoad);
        w.piece(stop);
        const MeshData out = w.curveMesh(c);
        const bool span = length >= 18.0f;
        EXPECT_EQ(partsOf(out, w.material("bridge_rlarge_gap")).size(), span ? 1u : 0u) << length;
        EXPECT_EQ(partsOf(out, w.material("road_large_basic")).size(), span ? 0u : 1u) << length;
        EXPECT_EQ(partsOf(out, w.material(stop)).size(), span ? 0u : 1u) << length << " " << stop;
    }
}

TEST(CurveSpans, BridgePillarsAtTheThirdsBelowTheDeck) {
    struct Case {
        int kind;
        const char* gap;
        const char* pillar;
        float below;
    };
    for (const Case& k : {Case{kCurveLargeRoad, "bridge_rlarge_gap", "bridge_rlarge_pillar", 24.0f},
                          Case{kCurveRamp, "ramp_elevated_basic", "ramp_elevated_pillar", 3.0f}}) {
        SpanWorld w;
        w.piece(k.gap);
        w.piece(k.pillar);
        // Level deck at height 5, 50 long. The thirds are at x = -25 + 16.67 = -8.33 and -25 +
        // 33.33 = 8.33.
        test::Curve c = straightCurve(-25, 0, 25, 0, k.kind, 0, 5.0f);
        c.level = 1;
        const MeshData out = w.curveMesh(c);
        const std::vector<Box> pillars = partsOf(out, w.material(k.pillar));
        expectNearAll(centresX(pillars), {-25 + 50.0f / 3, -25 + 100.0f / 3}, k.gap);
        // The box model's bottom is at 0, so its lowest point is the height the pillar was placed
        // at: 5 - 24 = -19 for the large road and 5 - 3 = 2 for the ramp.
        for (const Box& b : pillars) EXPECT_NEAR(b.lo.y, 5.0f - k.below, 1e-3f) << k.gap;
    }
}

TEST(CurveSpans, BridgeEndsGoWhereTheBridgeDoesNotContinue) {
    SpanWorld w;
    w.piece("bridge_rlarge_gap");
    w.piece("bridge_rlarge_end", boxModel(0, 1));  // reaches along +x only: its side shows
    // 72 units make three pieces with centres at -24, 0 and 24; the two outer ones become end
    // pieces and the gap piece stays at 0.
    test::Curve c = straightCurve(-36, 0, 36, 0, kCurveLargeRoad);
    c.level = 1;
    MeshData out = w.curveMesh(c);
    std::vector<Box> ends = partsOf(out, w.material("bridge_rlarge_end"));
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(partsOf(out, w.material("bridge_rlarge_gap")).size(), 1u) << "3 pieces, 2 of them ends";
    // Unmirrored, the start piece covers -24 to -23. The other one is turned round and covers 23
    // to 24, so its centre falls below 24.
    EXPECT_GT(ends[0].centre().x, -24.0f) << "start end with side +1 reaches forward from its centre -24";
    EXPECT_LT(ends[1].centre().x, 24.0f) << "end piece mirrored";

    // A bridge continued at its end keeps its gap piece there.
    test::Curve next = straightCurve(36, 0, 60, 0, kCurveLargeRoad);
    next.level = 1;
    // The builder looks for a continuation among the map's curves, which were empty for the first
    // build. The next bridge starts at (36, 0), exactly where this one ends, so only the start
    // keeps an end piece.
    w.map().curves = {c, next};
    out = w.curveMesh(c);
    EXPECT_EQ(partsOf(out, w.material("bridge_rlarge_end")).size(), 1u);
    EXPECT_EQ(partsOf(out, w.material("bridge_rlarge_gap")).size(), 2u);
}

TEST(CurveSpans, ElevatedTrackPillarsOnBothSidesOfEveryJoint) {
    SpanWorld w;
    // The box fills a single quadrant beside its origin, so a pillar turned the wrong way or put
    // on the wrong side gives a different box.
    w.piece("metro_elevated_pillar", boxModel(0, 0.5f, 0, 0.5f));
    test::Curve c = straightCurve(-18, 0, 18, 0, kCurveElevatedMetro, 0, 4.0f);
    const MeshData out = w.curveMesh(c);
    const std::vector<Box> pillars = partsOf(out, w.material("metro_elevated_pillar"));
    // 36 units are three pieces of 12, which have four joints including both ends, at x = -18, -6,
    // 6 and 18, with two pillars each.
    ASSERT_EQ(pillars.size(), 2u * (3 + 1));
    for (std::size_t j = 0; j < 4; ++j) {
        // The parts come joint by joint, the pillar at +3n before the one at -3n.
        const Box& left = pillars[2 * j];
        const Box& right = pillars[2 * j + 1];
        // Placed at p + 3n with axes (t, n) and at p - 3n with axes (-t, -n).
        EXPECT_NEAR(left.lo.x, -18 + 12.0f * j, 1e-3f) << j;
        EXPECT_NEAR(left.lo.z, 3.0f, 1e-3f) << j;
        EXPECT_NEAR(right.hi.x, -18 + 12.0f * j, 1e-3f) << j;
        EXPECT_NEAR(right.hi.z, -3.0f, 1e-3f) << j;
        // The deck is at height 4 and the model's bottom at 0, so the pillar is placed at 4 - 3 =
        // 1.
        EXPECT_NEAR(left.lo.y, 1.0f, 1e-3f) << "3 below the deck";
    }
}

TEST(CurveSpans, ExpressRoadTransitionAndRampPorts) {
    SpanWorld w;
    for (const char* name : {"road_express_basic", "road_express_large_basic", "road_express_enter", "road_express_exit"})
        w.piece(name);
    // A large road ends where the express road starts, head-on.
    const test::Curve large = straightCurve(-66, 0, -36, 0, kCurveLargeRoad);
    const test::Curve express = straightCurve(-36, 0, 36, 0, kCurveExpressRoad);
    w.map().curves = {large, express};
    // Checks the precondition first: end 0 of the express road is recognised as joined to a large
    // road. If this failed, the piece counts below would say nothing about the transition.
    ASSERT_EQ(curveExpressTransition(w.map(), express, 0), kCurveLargeRoad);
    MeshData out = w.spans(express);
    // The 72 unit express road has piece centres at -24, 0 and 24. The transition takes the first,
    // next to the large road, and leaves two basic pieces.
    expectNearAll(centresX(partsOf(out, w.material("road_express_large_basic"))), {-24}, "transition first");
    expectNearAll(centresX(partsOf(out, w.material("road_express_basic"))), {0, 24}, "basic pieces");

    // A ramp leaving a port of piece 2 swaps that piece for the port's piece.
    const std::vector<RampPort> ports = expressRampPorts(w.map(), 1);
    const RampPort* port = nullptr;
    // Pieces count from 0, so piece 2 is the last one, centred at 24. If several ports belong to
    // it, the last in the list is taken.
    for (const RampPort& p : ports)
        if (p.piece == 2) port = &p;
    ASSERT_NE(port, nullptr);
    // The ramp has to run in the port's direction: for an entry it ends at the port's point after
    // 30 units, for an exit it starts there and leads 30 units away.
    const test::Curve ramp = port->enter ? straightCurve(port->point.x - 30 * port->dir.x, port->point.z - 30 * port->dir.z,
                                                         port->point.x, port->point.z, kCurveRamp)
                                         : straightCurve(port->point.x, port->point.z, port->point.x + 30 * port->dir.x,
                                                         port->point.z + 30 * port->dir.z, kCurveRamp);
    w.map().curves.push_back(ramp);
    ASSERT_EQ(usedRampPorts(w.map()).size(), 1u);
    // Which template to expect is read from the port found to be in use, so the check follows the
    // builder's own choice between entry and exit.
    const bool enter = usedRampPorts(w.map())[0].enter;
    out = w.spans(express);
    const char* portPiece = enter ? "road_express_enter" : "road_express_exit";
    expectNearAll(centresX(partsOf(out, w.material(portPiece))), {24}, portPiece, 0.5f);
    expectNearAll(centresX(partsOf(out, w.material("road_express_basic"))), {0}, "one basic piece left");
}

TEST(CurveSpans, OneWayAvenueUsesRightHalvesOfItsBasicPiece) {
    SpanWorld w;
    // The models reach from z = -1 to 1 and are split at z = 0, so a right half starts at 0 and a
    // whole piece at -1.
    w.piece("road_avenue_basic", boxModel(-1, 1, -1, 1));
    w.piece("bridge_ravenue_gap", boxModel(-1, 1, -1, 1));
    w.piece("bridge_ravenue_end", boxModel(-1, 1, -1, 1));
    const int basic = w.material("road_avenue_basic");
    // Only 0xA0, that is bits 0x80 and 0x20 together, gives halves; 0x20 alone and no flags keep
    // the piece whole.
    for (const std::uint8_t flags : {std::uint8_t{0xA0}, std::uint8_t{0x20}, std::uint8_t{0}}) {
        const MeshData out = w.spans(straightCurve(-24, 0, 24, 0, kCurveAvenue, flags));
        const std::vector<Box> pieces = partsOf(out, basic);
        ASSERT_EQ(pieces.size(), 2u) << int(flags);
        for (const Box& b : pieces) EXPECT_NEAR(b.lo.z, flags == 0xA0 ? 0.0f : -1.0f, 1e-4f) << int(flags);
    }
    // On a one-way bridge the gap and end pieces stay whole.
    test::Curve bridge = straightCurve(-36, 0, 36, 0, kCurveAvenue, 0xA0);
    bridge.level = 1;
    // 72 units give one gap piece between two end pieces. Both kinds must start at z = -1,
    // although the same flags halved the basic piece above.
    const MeshData out = w.curveMesh(bridge);
    for (const char* name : {"bridge_ravenue_gap", "bridge_ravenue_end"}) {
        const std::vector<Box> pieces = partsOf(out, w.material(name));
        ASSERT_FALSE(pieces.empty()) << name;
        for (const Box& b : pieces) EXPECT_NEAR(b.lo.z, -1.0f, 1e-4f) << name;
    }
}

TEST(CurveSpans, DeadEndCapsAndTheTramCapLinedUp) {
    for (const bool withConnections : {false, true}) {
        SpanWorld w;
        // The two models reach different distances to each side of their origins, so their edges
        // can meet only if the tram cap is moved by the difference.
        ObjectObj* road = w.piece("road_large_deadend", boxModel(-1, 2));
        ObjectObj* tram = w.piece("tram_large_deadend", boxModel(0, 0.5f));
        // In this test, templates that carry a connections variable, here with value 0, use the
        // frame for connected = false, and templates without one use the frame for true.
        if (withConnections) {
            road->var(u"connections") = script::Value::integer(0);
            tram->var(u"connections") = script::Value::integer(0);
        }
        // Nothing joins the curve at either end, so each template is placed twice, in the order
        // start, end, which is how the loop below indexes them.
        const test::Curve c = straightCurve(-30, 0, 30, 0, kCurveLargeRoad, kCurveTram);
        const MeshData out = w.spans(c);
        const std::vector<Box> roadCaps = partsOf(out, w.material("road_large_deadend"));
        const std::vector<Box> tramCaps = partsOf(out, w.material("tram_large_deadend"));
        ASSERT_EQ(roadCaps.size(), 2u) << "both ends free";
        ASSERT_EQ(tramCaps.size(), 2u);
        const bool connected = !withConnections;
        for (int end : {0, 1}) {
            // The frame comes from the same function the builder uses, with A as the direction of
            // the model's x axis. The expected edge is therefore origin.x + 2 * A.x or origin.x -
            // 1 * A.x.
            Vec3 origin, A, B;
            curveCapFrame(c, end, connected, origin, A, B);
            // The road cap's edge (largest x when connected, else smallest) and the tram cap's
            // own edge land at the same point.
            const float edge = connected ? 2.0f : -1.0f;
            const float want = origin.x + edge * A.x;
            const Box& r = roadCaps[static_cast<std::size_t>(end)];
            const Box& t = tramCaps[static_cast<std::size_t>(end)];
            // When A points towards -x the model's largest x becomes the smallest in the world.
            // With connected true and A.x = -1, the edge at 2 lies at origin.x - 2, which is the
            // box's low side.
            const bool edgeIsHigh = (A.x > 0) == connected;
            EXPECT_NEAR(edgeIsHigh ? r.hi.x : r.lo.x, want, 1e-3f) << withConnections << " end " << end;
            EXPECT_NEAR(edgeIsHigh ? t.hi.x : t.lo.x, want, 1e-3f) << withConnections << " end " << end;
        }
    }
}

TEST(CurveSpans, TramTracksFollowTheRoadPieces) {
    SpanWorld w;
    w.piece("road_large_basic");
    w.piece("tram_large_basic");
    // 48 units are two pieces of 24 centred at -12 and 12, and the tram pieces land on the same
    // centres as the road's.
    const MeshData out = w.spans(straightCurve(-24, 0, 24, 0, kCurveLargeRoad, kCurveTram));
    expectNearAll(centresX(partsOf(out, w.material("tram_large_basic"))), {-12, 12}, "tram pieces");
}

TEST(CurveSpans, StreetTrackIsTheSmallTramPieceSunkIn) {
    SpanWorld w;
    w.piece("tram_small_basic");
    test::Curve c = straightCurve(-18, 0, 18, 0, kCurveDoubleTrack);
    c.level = 3;
    const std::vector<Box> pieces = partsOf(w.curveMesh(c), w.material("tram_small_basic"));
    expectNearAll(centresX(pieces), {-12, 0, 12}, "pieces of 12");
    // The model's bottom is at 0 and the curve at height 0, so the lowest point shows the sinking
    // of 0.18 directly.
    for (const Box& b : pieces) EXPECT_NEAR(b.lo.y, -0.18f, 1e-4f);
}

TEST(CurveSpans, FootpathsClimbToTheirEndPointsInsideJunctions) {
    SpanWorld w;
    // The piece is very short along the path, so the slope hardly lowers its ends and its lowest
    // point can stand for the height at its centre.
    w.piece("alley_footpath_basic", boxModel(-0.05f, 0.05f));
    // Descends from 6 to 0, so the start point lies above the curve at the trim.
    const test::Curve c = straightCurve(0, 0, 30, 0, kCurveAlley);
    test::Curve sloped = c;
    sloped.startPoint[1] = 6.0f;
    const float trim = 3.0f;
    const std::vector<CurveSample> samples = curveShape(sloped, 0);
    // The height lost between the curve's start point and the trim, which the path has to climb
    // back on its way to the junction.
    const float h0 = 6.0f - curveAt(samples, trim).position.y;
    // The raise must be clearly larger than the 0.02 tolerance below, or a path without it would
    // pass as well.
    ASSERT_GT(h0, 0.05f);
    const MeshData out = w.spans(sloped, nullptr, trim, 0);
    const std::vector<Box> pieces = partsOf(out, w.material("alley_footpath_basic"));
    ASSERT_GE(pieces.size(), 3u);
    // Raise at arc a: (1 - S(c)) h0 with c = (a - trim) / 3, at the piece centres.
    auto S = [](float t) { return t * t * (3 - 2 * t); };
    // Pieces are laid out over the trimmed length but heights are sampled along the whole curve,
    // so the arc of a centre has the trim added again.
    const float scale = curvePieces(sloped, curveLength(sloped) - trim).second;
    for (std::size_t i = 0; i < 3; ++i) {
        const float a = (static_cast<float>(i) + 0.5f) * 3.0f * scale + trim;
        // With a scale near 1 the first centre is 1.5 behind the trim, where S(0.5) = 0.5 leaves
        // about half of h0. The second is 4.5 behind it, past the 3 unit ramp, so its raise is 0.
        const float raise = (1 - S(std::clamp((a - trim) / 3.0f, 0.0f, 1.0f))) * h0;
        EXPECT_NEAR(pieces[i].lo.y, curveAt(samples, a).position.y + raise, 0.02f) << i;
    }
    EXPECT_GT(pieces[0].lo.y - curveAt(samples, 1.5f * scale + trim).position.y, 0.3f * h0);
    // The same curve without a trim starts at its own end point, so there is no height to make up
    // and the pieces follow the curve.
    const MeshData flat = w.spans(sloped, nullptr, 0, 0);
    const std::vector<Box> untrimmed = partsOf(flat, w.material("alley_footpath_basic"));
    const float untrimmedScale = curvePieces(sloped, curveLength(sloped)).second;
    EXPECT_NEAR(untrimmed[0].lo.y, curveAt(samples, 1.5f * untrimmedScale).position.y, 0.02f) << "no trim, no raise";
}

TEST(CurveSpans, FootpathPavedByHalfItsSamples) {
    // Cell size 2 on a 16 x 16 map: the 10 samples of this path fall into cells 8, 8, 9, 10, 11,
    // 11, 12, 13, 14, 14 of row 8.
    GridData base = test::flatMap(16, 16);
    base.cellSize = 2.0f;
    const test::Curve path = straightCurve(0.1f, 0.5f, 13.5f, 0.5f, kCurveAlley);
    // The samples are 13.4 / 9 = 1.49 apart. x = 0.1 falls into cell (0.1 + 16) / 2 = 8, and so
    // does 1.59; the next, 3.08, falls into cell 9.
    ASSERT_EQ(sampleCurve(path, 1.5f).size(), 10u);
    struct Case {
        // Columns of row 8 that get yard paint, columns that get a paint edge, and one column that
        // is marked in addition, or -1 for none.
        std::vector<int> yard;
        std::vector<int> edges;
        int markCell;
        bool paved;
        const char* what;
    };
    const Case cases[] = {
        {{8, 9, 10, 12}, {}, -1, true, "5 of 10 on yard paint"},
        {{8, 9, 10}, {}, -1, false, "4 of 10"},
        {{8, 9, 10}, {12}, -1, true, "a paint edge counts"},
        {{8, 9, 10, 12}, {}, 12, false, "yard paint with bit 6 does not"},
    };
    // Cells 8, 9 and 10 hold four samples, since two lie in cell 8. Cell 12 adds the fifth and
    // reaches half of the ten, unless it is marked, which takes its vote away.
    for (const Case& k : cases) {
        GridData map = base;
        for (int x : k.yard) map.cellFlags[8 * 16 + x] |= kCellBuiltUp;
        // Paint edges are keyed by the row in the upper 16 bits and the column in the lower ones.
        for (int x : k.edges) map.paintEdges[8u << 16 | static_cast<std::uint32_t>(x)] = PaintEdge{};
        if (k.markCell >= 0) map.cellFlags[8 * 16 + k.markCell] |= kCellMark;
        EXPECT_EQ(footpathPaved(map, path), k.paved) << k.what;
    }
    // Every cell is painted here, so only the path's position beyond the map's edge at x = 16 can
    // make the result false.
    GridData all = base;
    for (auto& f : all.cellFlags) f |= kCellBuiltUp;
    EXPECT_FALSE(footpathPaved(all, straightCurve(100, 0, 120, 0, kCurveAlley))) << "outside the map";
}

// --- The collector ---------------------------------------------------------------------------

TEST(CollectCurves, RebuildsOnANewGenerationAndDrawsTheRoadMesh) {
    SpanWorld w;
    w.piece("road_small_basic", boxModel(-0.2f, 0.2f), 3);
    w.piece("road_large_basic");
    w.map().curves = {straightCurve(-30, 0, 30, 0, kCurveLargeRoad), straightCurve(-30, 20, 30, 20, kCurveSmallRoad)};
    // The cache must take over exactly this number; it is compared with the grid's on later calls
    // to decide about a rebuild.
    w.grid->curveGeneration = 5;
    std::vector<render::DrawItem> items = w.collect();
    // Both roads go into one mesh, so there is a single draw item.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].mesh, &w.cache().curveMesh);
    EXPECT_EQ(items[0].materials, &w.cache().materials);
    EXPECT_TRUE(w.cache().curveUploaded);
    EXPECT_EQ(w.cache().curveGeneration, 5u);
    EXPECT_GE(w.cache().curveMesh.radius, 1000000.0f);
    // The vertex buffer's number serves as the sign of a rebuild: it stays while the mesh is kept
    // and changes when a new one is uploaded.
    const unsigned buffer = w.cache().curveMesh.vertexBuffer;
    const int large = w.material("road_large_basic");
    int largeParts = 0, smallParts = 0;
    const int D = w.material("road_small_basic");
    for (const auto& p : w.cache().curveMesh.parts) {
        // Adds 1 for each part that matches. The small road's parts may have any of the three
        // numbers from D to D + 2.
        largeParts += p.material == large;
        smallParts += p.material >= D && p.material <= D + 2;
    }
    // 60 / 24 = 2.5 gives 3 pieces, each 20 long after scaling.
    EXPECT_EQ(largeParts, 3) << "60 units of large road: 3 pieces... of 24 stretched";
    EXPECT_GT(smallParts, 0) << "the small road's generated mesh";

    items = w.collect();
    EXPECT_EQ(w.cache().curveMesh.vertexBuffer, buffer) << "same generation: drawn, not rebuilt";
    // The generation has to be raised with each change of the curves, as the collector compares
    // that number and not the curves themselves.
    ++w.grid->curveGeneration;
    w.map().curves.pop_back();
    items = w.collect();
    EXPECT_NE(w.cache().curveMesh.vertexBuffer, buffer);
    EXPECT_EQ(w.world.device->buffers.count(buffer), 0u) << "the old mesh is released";

    // No curves left: the rebuild releases the meshes and builds none.
    w.map().curves.clear();
    ++w.grid->curveGeneration;
    EXPECT_TRUE(w.collect().empty());
    EXPECT_FALSE(w.cache().curveUploaded);
}

TEST(CollectCurves, UndergroundViewDrawsNothingButStillRebuilds) {
    SpanWorld w;
    w.piece("road_small_basic", boxModel(-0.2f, 0.2f), 3);
    w.map().curves = {straightCurve(-30, 0, 30, 0)};
    w.cache().viewMode = kViewUnderground;
    ++w.grid->curveGeneration;
    // The view mode suppresses the draw item but not the upload. The last collect below raises no
    // generation, so its item can only come from the mesh built here.
    EXPECT_TRUE(w.collect().empty());
    EXPECT_TRUE(w.cache().curveUploaded);
    w.cache().viewMode = kViewDefault;
    EXPECT_EQ(w.collect().size(), 1u);
}

TEST(CollectCurves, PreviewColourAndLift) {
    for (const bool blocked : {false, true}) {
        SpanWorld w;
        // The small road's template is needed even though the preview is a large road, because
        // without it the collector draws nothing at all.
        w.piece("road_small_basic", boxModel(-0.2f, 0.2f), 3);
        w.piece("road_large_basic");
        w.grid->previewShown = true;
        w.grid->previewBlocked = blocked;
        // The curve lies at height 2 and the template's bottom at 0, so a lift of 0.04 puts the
        // lowest vertex at 2.04. The map has no curves of its own, which leaves the preview as the
        // only item.
        w.grid->previewCurve = straightCurve(-24, 0, 24, 0, kCurveLargeRoad, 0, 2.0f);
        ++w.grid->curveGeneration;
        const std::vector<render::DrawItem> items = w.collect();
        ASSERT_EQ(items.size(), 1u) << "the preview alone";
        EXPECT_EQ(items[0].mesh, &w.cache().previewMesh);
        const std::vector<float> want = blocked ? std::vector<float>{1, 0.35f, 0.3f, 1} : std::vector<float>{0.75f, 1, 0.75f, 1};
        EXPECT_EQ(std::vector<float>(items[0].color, items[0].color + 4), want);
        float lowest = 1e9f;
        // Reads the positions back from the test device's buffers, so the lift is checked in what
        // was uploaded.
        for (std::size_t v = 0; v < w.cache().previewMesh.vertexCount; ++v)
            lowest = std::min(lowest, test::uploadedPosition(*w.world.device, w.cache().previewMesh, v).y);
        EXPECT_NEAR(lowest, 2.04f, 1e-4f) << "0.04 above the curve";
        // No generation is raised here: whether the preview shows is looked at on every call,
        // apart from the mesh build.
        w.grid->previewShown = false;
        EXPECT_TRUE(w.collect().empty()) << "a hidden preview is not drawn";
    }
}

TEST(CollectCurves, WithoutTheSmallRoadTemplateNothingIsDrawn) {
    SpanWorld w;
    w.piece("road_large_basic");
    w.map().curves = {straightCurve(-30, 0, 30, 0, kCurveLargeRoad)};
    ++w.grid->curveGeneration;
    // The collector checks for road_small_basic before drawing anything, so a large road whose own
    // template is present is dropped too.
    std::string log = test::logOf([&] { EXPECT_TRUE(w.collect().empty()); });
    EXPECT_EQ(log, "[warn] curved roads: no template road_small_basic, not drawn\n");
    log = test::logOf([&] { w.collect(); });
    EXPECT_EQ(log, "") << "once per curve change";
    // A new generation makes the collector try again and therefore warn again; with the same one
    // it stays silent.
    ++w.grid->curveGeneration;
    log = test::logOf([&] { w.collect(); });
    EXPECT_TRUE(test::has(log, "no template road_small_basic")) << log;
}

TEST(CollectCurves, FootpathsWithoutTheirPictureUseTheTemplateMaterial) {
    // This process never has "metro/objects/alleys/footpath.dds", so the footpath textures are 0.
    SpanWorld w;
    w.piece("road_small_basic", boxModel(-0.2f, 0.2f), 3);
    w.piece("alley_footpath_basic");
    w.map().curves = {straightCurve(-15, 0, 15, 0, kCurveAlley)};
    ++w.grid->curveGeneration;
    const std::vector<render::DrawItem> items = w.collect();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].mesh, &w.cache().curveMesh);
    EXPECT_FALSE(w.cache().footpathUploaded);
    // With no footpath picture every part of the path stays in the common road mesh under its
    // template's own number.
    for (const auto& p : w.cache().curveMesh.parts) EXPECT_EQ(p.material, w.material("alley_footpath_basic"));
}

// Three footpaths meeting at the origin, the one towards -x -z on unpaved ground; with the
// footpath picture present the paths go into the footpath mesh.
TEST(CollectCurves, DISABLED_FootpathMeshMaterials) {
    // Runs only in a child, because the test above counts on this process never having the
    // footpath picture.
    if (!test::isChildProcess()) return;
    for (const bool third : {true, false}) {
        GridData map = test::flatMap(32, 32);
        // The map's centre is the corner of cell (16, 16), so only the quarter with x < 16 and z <
        // 16 stays without yard paint.
        for (int z = 0; z < 32; ++z)
            for (int x = 0; x < 32; ++x)
                if (x >= 16 || z >= 16) map.cellFlags[static_cast<std::size_t>(z) * 32 + x] |= kCellBuiltUp;
        SpanWorld w(std::move(map));
        test::DdsShape shape;
        shape.width = shape.height = 32;
        // The picture has to be in place before the first collect, which is when the footpath
        // textures are asked for.
        w.world.gui.put("metro/objects/alleys/footpath.dds", test::buildDds(shape, std::vector<std::uint8_t>(32 * 32 * 4, 200)));
        w.piece("road_small_basic", boxModel(-0.2f, 0.2f), 3);
        ObjectObj* alley = w.piece("alley_footpath_basic", boxModel(-1.5f, 1.5f, -1.5f, 1.5f));
        alley->model->materials[0].textures = {"t/alley.dds"};
        // The arm at 240 degrees points to -x -z, into the unpainted quarter. The arm at 0 runs
        // along z = 0, which belongs to row 16 and is painted.
        w.map().curves = {test::armCurve(0, 0, 0, 12, kCurveAlley), test::armCurve(0, 0, 240, 12, kCurveAlley)};
        // Inserted in the middle to keep the order 0, 120, 240, so the unpaved path's parts come
        // last in both cases. The arm at 120 points to -x +z, over painted cells.
        if (third) w.map().curves.insert(w.map().curves.begin() + 1, test::armCurve(0, 0, 120, 12, kCurveAlley));
        ++w.grid->curveGeneration;
        const std::vector<render::DrawItem> items = w.collect();
        const std::vector<CurveJunction> junctions = findCurveJunctions(w.map(), nullptr);
        // Two paths meeting end to end count as a junction just as three do, so both cases get
        // junction layers.
        ASSERT_EQ(junctions.size(), 1u);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].mesh, &w.cache().footpathMesh);
        EXPECT_EQ(items[0].materials, &w.cache().footpathMaterials);
        ASSERT_TRUE(w.cache().footpathUploaded);
        ASSERT_EQ(w.cache().footpathMaterials.size(), 2u);
        for (const render::GpuMaterial& m : w.cache().footpathMaterials) {
            EXPECT_TRUE(m.flags & render::kMatAlphaTest);
            EXPECT_EQ(m.depthOffset, -3.0f);
        }
        // Material 0 shows the keyed picture, material 1 the paving.
        EXPECT_EQ(w.cache().footpathMaterials[0].textures.at(0), keyedFootpathTexture(w.vm(), 0));
        EXPECT_EQ(w.cache().footpathMaterials[1].textures.at(0), keyedFootpathTexture(w.vm(), 1));
        EXPECT_NE(keyedFootpathTexture(w.vm(), 0), 0u);
        std::string materials;
        // One digit per part is enough, as the footpath mesh has just materials 0 and 1; the
        // resulting string also records the order of the parts.
        for (const auto& p : w.cache().footpathMesh.parts) materials += std::to_string(p.material);
        std::printf("case %d parts %s\n", third, materials.c_str());
        float highest = -1e9f;
        for (std::size_t v = 0; v < w.cache().footpathMesh.vertexCount; ++v)
            highest = std::max(highest, test::uploadedPosition(*w.world.device, w.cache().footpathMesh, v).y);
        // The template's top is at 0.1 on a path at height 0, so lowering it by 0.12 leaves the
        // highest vertex at -0.02.
        EXPECT_NEAR(highest, 0.1f - 0.12f, 1e-4f) << "lowered by 0.12";
    }
    std::fflush(stdout);
}

TEST(CollectCurves, FootpathMeshMaterialsFollowThePavedVotes) {
    const test::ChildResult r = test::runTestInChild("CollectCurves.DISABLED_FootpathMeshMaterials");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // Three pieces per path; the paths on paved ground get material 1, the other 0; the
    // junction's two layers vote: two paved arms and one not make 1, one and one make 0.
    EXPECT_TRUE(test::has(r.out, "case 1 parts 111111000" "11\n")) << r.out;
    // Two paths of three pieces give 111 and 000, and the junction's two layers follow as 00: a
    // tie of one paved and one unpaved arm goes to material 0.
    EXPECT_TRUE(test::has(r.out, "case 0 parts 111000" "00\n")) << r.out;
}

// Only builds the two bridges so that the builder writes its debug lines; the parent test below
// sets the variable that turns them on and compares the text.
TEST(CurveSpans, DISABLED_DebugLines) {
    if (!test::isChildProcess()) return;
    for (const float length : {17.9f, 18.0f}) {
        SpanWorld w;
        w.piece("road_large_basic");
        w.piece("bridge_rlarge_gap");
        test::Curve c = straightCurve(-length / 2, 0, length / 2, 0, kCurveLargeRoad);
        c.level = 1;
        w.curveMesh(c);
    }
}

TEST(CurveSpans, DebugLinesOfBridgesAndSpans) {
    test::ChildOptions o;
    // Set for the child alone, so the tests in this process keep their logs free of these lines.
    o.env["VESK_DEBUG_CURVES"] = "1";
    const test::ChildResult r = test::runTestInChild("CurveSpans.DISABLED_DebugLines", o);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // Both streams are joined, so the checks do not depend on which of them the debug lines are
    // written to.
    const std::string& log = r.err + r.out;
    EXPECT_TRUE(test::has(log, "curves: bridge kind 1 from -8.9 0.0 0.0 to 8.9 0.0 0.0, length 17.9, trims 0.0 / 0.0, "
                               "plain road (short)\n"))
        << log;
    EXPECT_TRUE(test::has(log, "curves: bridge kind 1 from -9.0 0.0 0.0 to 9.0 0.0 0.0, length 18.0, trims 0.0 / 0.0, span\n"))
        << log;
    EXPECT_TRUE(test::has(log, "curves: span bridge_rlarge_gap, ")) << log;
    EXPECT_TRUE(test::has(log, "curves:   middle 0.0 0.0 0.0, ground 0.0\n")) << log;
    // Distances s run along the bridge. Its start at x = -9 lies in cell 29 and its end at x = 9
    // in cell 35, six cells of 3 units further, with the map's centre at cell 32.
    EXPECT_TRUE(test::has(log, "curves:   s  0.0 cell 29,32 road 0.0 ground top 0.0 flags 0000\n")) << log;
    EXPECT_TRUE(test::has(log, "curves:   s 18.0 cell 35,32 ")) << log;
}

} // namespace
} // namespace vesk::engine
