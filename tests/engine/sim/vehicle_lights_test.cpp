// The vehicles as the night-light pass and picking see them: the lamp band of a model, the light
// sources of buses, trains and vehicles in tunnels, and the pick views with the whole-vehicle
// cull, checked against the views without it on a seeded city.
#include "engine/map/item_stamps.h"
#include "engine/map/neighbours.h"
#include "engine/night/light_map.h"
#include "engine/night/neighbours.h"
#include "engine/sim/run/simulation.h"
#include "engine/scene/camera.h"
#include "engine/objects/model_obj.h"
#include "engine/sim/movers.h"
#include "engine/sim/pick_views.h"
#include "engine/sim/traffic.h"
#include "render/vec3_ops.h"
#include "tests/engine/sim_fixture.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstdio>
#include <limits>
#include <random>

using namespace vesk;
using namespace vesk::test;
using namespace vesk::engine;
using render::Vec3;

namespace {

// A model of a box 2.5 wide, `height` high and 12 long (z -6..6), with lamp-band vertices at 30 %
// of its height: two near the centre line at z `nearZ` and `farZ`, one 1 unit out at z 0.
std::shared_ptr<render::ObjectData> boxModel(float height, float nearZ = -5.5f, float farZ = 5.0f) {
    auto data = std::make_shared<render::ObjectData>();
    render::MeshData& mesh = data->mesh;
    const auto add = [&](float x, float y, float z) { mesh.positions.insert(mesh.positions.end(), {x, y, z}); };
    for (float x : {-1.25f, 1.25f})
        for (float y : {0.0f, height})
            for (float z : {-6.0f, 6.0f}) add(x, y, z);
    add(-0.5f, 0.3f * height, nearZ);
    add(0.5f, 0.3f * height, farZ);
    add(1.0f, 0.3f * height, 0.0f);
    mesh.boundsMin = {-1.25f, 0, -6};
    mesh.boundsMax = {1.25f, height, 6};
    return data;
}

struct LightsCity : SimGame {
    std::vector<script::Ref<script::Object>> templates;
    // A unit model of `data`, 12 long with anchors 4 in from each end.
    int vehicleModel(std::shared_ptr<render::ObjectData> data) {
        script::Ref<script::Object> obj = object("gsObject");
        auto* o = dynamic_cast<ObjectObj*>(obj.get());
        EXPECT_TRUE(o);
        o->model = std::move(data);
        templates.push_back(obj);
        sim::UnitModel m = unitModel(6, 6);
        m.frontAnchor = 4;
        m.rearAnchor = 4;
        m.templateObject = o;
        const render::Vec3 lo = o->model->mesh.boundsMin, hi = o->model->mesh.boundsMax;
        m.bounds = {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z};
        return model("vehicle" + std::to_string(s.models.size()), m);
    }
    // A mover on `nodes` with the lead unit's rear end at `pos`.
    int moverOn(std::vector<int> nodes, std::vector<sim::Unit> units, float pos) {
        const int m = sim::newMover(s);
        sim::Mover& mv = s.movers[std::size_t(m)];
        mv.state = sim::MoverState::Active;
        mv.units = std::move(units);
        float start = 0;
        for (int n : nodes) {
            mv.track.nodes.push_back(n);
            mv.track.starts.push_back(start);
            start += s.graph.nodes[std::size_t(n)].length;
        }
        mv.pos = pos;
        mv.speed = 2.5f;
        return m;
    }
    std::vector<VehicleLightSource> lights(Vec3 eye = {0, 0, 0}, float radius = 650) {
        std::vector<VehicleLightSource> out{VehicleLightSource{}};
        simVehicleLights(grid(), eye, radius, out);
        return out;
    }
};

sim::Unit unitOf(int model, bool reversed = false) {
    sim::Unit u;
    u.model = model;
    u.reversed = reversed ? 1 : 0;
    return u;
}

TEST(LightFrame, LampBandOfTheModel) {
    // The band's z extent from the vertices near the centre line; the half width from them all.
    const auto box = boxModel(3.0f);
    const float* f = lightFrame(*box);
    EXPECT_EQ(f[0], -5.5f);
    EXPECT_EQ(f[1], 5.0f);
    EXPECT_EQ(f[2], 1.0f);
    EXPECT_EQ(f[3], 0.0f);
    EXPECT_EQ(f[4], 3.0f);
    // No band vertex near the centre line: the box's z extent and half width.
    auto wide = boxModel(3.0f);
    wide->mesh.positions.resize(8 * 3);
    wide->mesh.positions.insert(wide->mesh.positions.end(), {1.25f, 1.0f, 0.0f});
    const float* w = lightFrame(*wide);
    EXPECT_EQ(w[0], -6.0f);
    EXPECT_EQ(w[1], 6.0f);
    EXPECT_EQ(w[2], 1.25f);
    // A narrow flat model: half width at least 0.3, height at least 0.1.
    auto flat = std::make_shared<render::ObjectData>();
    flat->mesh.positions = {0.1f, 0, -1, -0.1f, 0, 1};
    flat->mesh.boundsMin = {-0.1f, 0, -1};
    flat->mesh.boundsMax = {0.1f, 0, 1};
    EXPECT_EQ(lightFrame(*flat)[2], 0.3f);
    EXPECT_EQ(lightFrame(*flat)[4], 0.1f);
    // Measured once: the frame stays with the model data.
    EXPECT_EQ(lightFrame(*flat), lightFrame(*flat));
}

TEST(VehicleLights, BusFrontAndRearFromOneUnit) {
    struct Case {
        float height, frontHeight, rearHeight;
        bool tall;
    };
    for (const Case c : {Case{40, 1.0f, 1.2f, true}, Case{1, 0.55f, 0.7f, false}, Case{3, 0.9f, 1.2f, true},
                         Case{2.4f, 0.72f, 0.96f, false}}) {
        LightsCity t;
        const int road = t.lane({0, 0, 0}, {100, 0, 0});
        const int bus = t.vehicleModel(boxModel(c.height));
        const int m = t.moverOn({road}, {unitOf(bus)}, 50);
        t.s.movers[std::size_t(m)].id = 77;
        const std::vector<VehicleLightSource> out = t.lights();
        ASSERT_EQ(out.size(), 1u) << c.height;
        const VehicleLightSource& l = out[0];
        // Pose at x 56 facing +x; the model's front (z -5.5) leads, its rear (z 5) trails.
        EXPECT_NEAR(l.frontPoint.x, 61.5f, 1e-4f);
        EXPECT_NEAR(l.rearPoint.x, 51.0f, 1e-4f);
        EXPECT_NEAR(l.frontDir.x, 1.0f, 1e-6f);
        EXPECT_NEAR(l.rearDir.x, 1.0f, 1e-6f);
        EXPECT_FLOAT_EQ(l.frontHeight, c.frontHeight);
        EXPECT_FLOAT_EQ(l.rearHeight, c.rearHeight);
        EXPECT_EQ(l.tall, c.tall);
        EXPECT_FALSE(l.rail);
        EXPECT_EQ(l.halfWidth, 1.0f);
        EXPECT_EQ(l.slot, m);
        EXPECT_EQ(l.hash, (77u * 0x9E3779B1u) ^ (std::uint32_t(m) * 40503u));
        EXPECT_EQ(l.frontModel, l.rearModel);
        EXPECT_EQ(l.speed, 2.5f);
    }
}

TEST(VehicleLights, TrainsTunnelsReversedUnitsAndTheRadius) {
    LightsCity t;
    const int road = t.lane({0, 0, 0}, {200, 0, 0});
    const int tunnel = t.lane({0, 0, 50}, {200, 0, 50}, kLaneRoad | kLaneTemplateBit15);
    const int car = t.vehicleModel(boxModel(3));
    // A two-unit line vehicle, its last unit reversed; a modelless last unit leaves the rear unset.
    const int l = t.line(sim::LineType::Tram);
    const int v = t.vehicle(l, {unitOf(car), unitOf(car, true)});
    t.moverOf(v).state = sim::MoverState::Active;
    t.moverOf(v).units = t.veh(v).units;
    t.moverOf(v).track.nodes = {road};
    t.moverOf(v).track.starts = {0};
    t.moverOf(v).pos = 100;
    t.moverOn({road}, {unitOf(car), unitOf(-1)}, 30);
    t.moverOn({tunnel}, {unitOf(car)}, 30);
    std::vector<VehicleLightSource> out = t.lights({100, 0, 0});
    ASSERT_EQ(out.size(), 2u) << "the tunnel vehicle gives none";
    EXPECT_TRUE(out[0].rail) << "two units on a road";
    EXPECT_FALSE(out[0].tall);
    // The reversed last unit stands with rear end at 88: pose at 94 facing -x, trailing with its near z.
    EXPECT_NEAR(out[0].rearPoint.x, 88.5f, 1e-4f);
    EXPECT_NEAR(out[0].rearDir.x, 1.0f, 1e-6f) << "the way of travel";
    EXPECT_EQ(out[0].rearReversed, 1);
    EXPECT_FALSE(out[1].rail);
    EXPECT_EQ(out[1].rearModel, nullptr);
    EXPECT_EQ(out[1].rearHeight, 0.8f);
    EXPECT_EQ(out[1].rearPoint.x, 0.0f);
    // The radius: 650 from the front point is in, 650.1 is out.
    const float front = out[0].frontPoint.x;
    EXPECT_EQ(t.lights({front + 650.0f, 0, 0}, 650).size(), 1u);
    EXPECT_EQ(t.lights({front + 650.1f, 0, 0}, 650).size(), 0u);
    EXPECT_TRUE(t.lights({0, 0, 0}).empty() == false);
    std::vector<VehicleLightSource> none{VehicleLightSource{}};
    simVehicleLights(nullptr, {0, 0, 0}, 650, none);
    EXPECT_TRUE(none.empty());
}

// The night pass lights a real bus: a beam leaves its front point along its way of travel.
TEST(VehicleLights, TheNightPlanLightsABusAhead) {
    LightsCity t;
    const int road = t.lane({0, 0, 0}, {100, 0, 0});
    t.moverOn({road}, {unitOf(t.vehicleModel(boxModel(3)))}, 50);
    const std::vector<VehicleLightSource> sources = t.lights({56, 0, 0});
    ASSERT_EQ(sources.size(), 1u);
    BuiltUpState cells;
    LampMapState lamps;
    render::SceneView view;
    view.eye = {56, 300, 0};
    view.view = lookAtMatrix(view.eye, {56, 0, 0}, {0, 0, 1});
    view.proj = perspectiveMatrix(60, 1, 1, 2000);
    resetVehicleBeams();
    const VehicleLightPlan plan = planVehicleLights(sources, cells, lamps, view, 0.1f, 0.9f, 12, 7, nullptr);
    const bool beam = std::any_of(plan.shapes.begin(), plan.shapes.end(), [&](const LightShape& s) {
        return std::fabs(s.originX - sources[0].frontPoint.x) < 0.5f && std::fabs(s.originZ) < 0.5f && s.forwardX > 0.9f;
    });
    EXPECT_TRUE(beam) << plan.shapes.size() << " shapes";
}

std::vector<SimVehicleView> viewsOf(GridObj* grid, const SimPickCull* cull) {
    std::vector<SimVehicleView> views;
    forEachSimVehicle(grid, [&](const SimVehicleView& v) { views.push_back(v); }, cull);
    return views;
}

TEST(VehiclePickViews, UnitsInOrderAndReversedHeadings) {
    LightsCity t;
    const int track = t.lane({0, 0, 0}, {0, 0, 200});
    const int car = t.vehicleModel(boxModel(3));
    t.moverOn({track}, {unitOf(car), unitOf(car), unitOf(car, true)}, 100);
    t.moverOn({track}, {unitOf(car), unitOf(-1), unitOf(car)}, 40);
    const std::vector<SimVehicleView> views = viewsOf(t.grid(), nullptr);
    ASSERT_EQ(views.size(), 5u);
    EXPECT_EQ(views[0].unit, 0);
    EXPECT_EQ(views[1].unit, 1);
    EXPECT_EQ(views[2].unit, 2);
    EXPECT_EQ(views[3].unit, 0);
    EXPECT_EQ(views[4].unit, 2) << "a unit without a model counts but gives no view";
    EXPECT_EQ(views[0].object, nullptr) << "no cull: vehicles without an object still give views";
    EXPECT_NEAR(views[0].heading, 0.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(views[2].heading - views[1].heading), float(M_PI), 1e-5f);
    EXPECT_NEAR(views[2].dir.z, -1.0f, 1e-6f);
    EXPECT_EQ(views[0].halfSize.z, 6.0f);
    EXPECT_FLOAT_EQ(views[0].radius, render::len(views[0].halfSize));
    EXPECT_NEAR(views[0].centre.y, 1.5f, 1e-5f);
    // With a cull, vehicles without a script object are passed over.
    SimPickCull cull;
    cull.rayStart = {0, 10, 110};
    cull.rayEnd = {0, -10, 110};
    cull.columnOffset = cull.rowOffset = 96;
    cull.cellSize = 3;
    cull.minColumn = cull.minRow = 0;
    cull.maxColumn = cull.maxRow = 63;
    EXPECT_TRUE(viewsOf(t.grid(), &cull).empty());
}

// On a seeded city of random consists and tracks, the culled walk keeps every unit whose
// bounding sphere the pick segment meets.
TEST(VehiclePickViews, CullNeverDropsAUnitTheRayMeets) {
    LightsCity t;
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> coord(-80, 80), start(-40, 40), unit01(0, 1);
    std::vector<int> models;
    for (int i = 0; i < 4; ++i) {
        const int m = t.vehicleModel(boxModel(1 + 3 * unit01(rng), -5, 4));
        sim::UnitModel& um = t.s.models[std::size_t(m)];
        um.frontAnchor = 1 + 5 * unit01(rng);
        um.rearAnchor = i == 3 ? -1.5f : 1 + 5 * unit01(rng);  // one overhanging model
        models.push_back(m);
    }
    for (int v = 0; v < 60; ++v) {
        const Vec3 a{start(rng), 0, start(rng)};
        const float ang = 6.2831853f * unit01(rng);
        const Vec3 b{a.x + 20 * std::cos(ang), 0, a.z + 20 * std::sin(ang)};
        const Vec3 c{b.x + 20 * std::cos(ang + 0.5f), 0, b.z + 20 * std::sin(ang + 0.5f)};
        const int n0 = t.lane(a, b), n1 = t.lane(b, c);
        std::vector<sim::Unit> units;
        const int count = 1 + int(unit01(rng) * 3);
        for (int u = 0; u < count; ++u) units.push_back(unitOf(models[std::size_t(rng() % models.size())], unit01(rng) < 0.2f));
        const int m = t.moverOn({n0, n1}, units, 5 + 30 * unit01(rng));
        t.s.movers[std::size_t(m)].controller = t.object("gsObject");
    }
    const std::vector<SimVehicleView> all = viewsOf(t.grid(), nullptr);
    int met = 0;
    for (int r = 0; r < 300; ++r) {
        SimPickCull cull;
        cull.rayStart = {coord(rng), 40, coord(rng)};
        cull.rayEnd = {coord(rng), -5, coord(rng)};
        cull.cellSize = 3;
        cull.columnOffset = cull.rowOffset = 96;
        const auto cellOf = [&](float w) { return int(std::floor((w + 96) / 3)); };
        cull.minColumn = cellOf(std::min(cull.rayStart.x, cull.rayEnd.x));
        cull.maxColumn = cellOf(std::max(cull.rayStart.x, cull.rayEnd.x));
        cull.minRow = cellOf(std::min(cull.rayStart.z, cull.rayEnd.z));
        cull.maxRow = cellOf(std::max(cull.rayStart.z, cull.rayEnd.z));
        const std::vector<SimVehicleView> kept = viewsOf(t.grid(), &cull);
        EXPECT_LE(kept.size(), all.size());
        const Vec3 p = cull.rayStart, pq = render::sub(cull.rayEnd, cull.rayStart);
        for (const SimVehicleView& v : all) {
            const float k = std::clamp(render::dot(render::sub(v.centre, p), pq) / render::dot(pq, pq), 0.0f, 1.0f);
            if (render::distSq(v.centre, render::add(p, render::scaled(pq, k))) > v.radius * v.radius) continue;
            ++met;
            const bool found = std::any_of(kept.begin(), kept.end(), [&](const SimVehicleView& w) {
                return w.object == v.object && w.unit == v.unit;
            });
            EXPECT_TRUE(found) << "ray " << r << " unit " << v.unit;
        }
    }
    EXPECT_GT(met, 20) << "the rays meet some units";
}

// Cars driving a running simulation, picked between its frames: the roads run along the map's
// edge and past it (the map spans -96 .. 96), one car pulls a consist of ten units, and one model
// has no display name, so its cars have no controller until one is asked for. Between frames a
// car is spawned and one despawned, and the far car drives more than a block of the movers' index
// between two rounds of picks. `round` gets the frame's views without a cull, then the views of
// each segment three times over (the first culled pick after a frame passes over every mover; the
// next ones go through the index).
struct DrivingCity : LightsCity {
    int named = -1, plain = -1;
    std::vector<int> edge, cross, far;
    float farMoved = 0;  // how far the far car drove in the long stretch of frames
    DrivingCity() {
        s.vehiclesObject = object("gsScript");
        named = vehicleModel(boxModel(3));
        plain = vehicleModel(boxModel(2));
        s.models[std::size_t(named)].hasDisplayName = true;
        s.models[std::size_t(named)].speed = 4;
        s.models[std::size_t(plain)].speed = 4;
        // Long enough that nobody reaches the end of his road: the map's edge and far past it.
        edge = chain({-130, 0, 93}, {1, 0, 0}, 40);
        cross = chain({-60, 0, -130}, {0.6f, 0, 0.8f}, 40);
        far = chain({-90, 0, -92}, {1, 0, 0}, 40);
    }
    std::vector<int> chain(Vec3 from, Vec3 dir, int count) {
        std::vector<int> out;
        for (int i = 0; i < count; ++i) {
            const Vec3 a = render::add(from, render::scaled(dir, 20.0f * float(i)));
            out.push_back(lane(a, render::add(a, render::scaled(dir, 20))));
        }
        return out;
    }
    int drive(const std::vector<int>& road, std::vector<sim::Unit> units, int skip = 0) {
        const std::vector<int> path(road.begin() + skip + 1, road.end());
        return sim::spawnTraffic(vm(), s, units, road[std::size_t(skip)], path, false);
    }
    void frames(int count) {
        for (int i = 0; i < count; ++i) tickSimulation(vm(), grid(), 0.25f);
    }
    static SimPickCull cullFor(Vec3 from, Vec3 to) {
        SimPickCull cull;
        cull.rayStart = from;
        cull.rayEnd = to;
        cull.cellSize = 3;
        cull.columnOffset = cull.rowOffset = 96;
        const auto cellOf = [](float w) { return int(std::floor((w + 96) / 3)); };
        cull.minColumn = cellOf(std::min(from.x, to.x)) - 3;
        cull.maxColumn = cellOf(std::max(from.x, to.x)) + 3;
        cull.minRow = cellOf(std::min(from.z, to.z)) - 3;
        cull.maxRow = cellOf(std::max(from.z, to.z)) + 3;
        return cull;
    }
    // Segments down through the centre of every unit, and a few slanting across the map.
    std::vector<SimPickCull> segments(const std::vector<SimVehicleView>& all, std::mt19937& rng) {
        std::vector<SimPickCull> out;
        for (const SimVehicleView& v : all) out.push_back(cullFor(render::add(v.centre, {2, 20, -1}), render::add(v.centre, {-2, -20, 1})));
        std::uniform_real_distribution<float> coord(-120, 120);
        for (int i = 0; i < 12; ++i) out.push_back(cullFor({coord(rng), 30, coord(rng)}, {coord(rng), -5, coord(rng)}));
        return out;
    }
    void scenario(const std::function<void(const std::vector<SimVehicleView>&, const std::vector<SimPickCull>&)>& round) {
        std::mt19937 rng(77);
        std::vector<sim::Unit> consist(10, unitOf(named));
        consist[3] = unitOf(named, true);
        drive(edge, consist, 4);
        drive(edge, {unitOf(named)}, 1);
        const int quiet = drive(edge, {unitOf(plain)}, 0);
        drive(cross, {unitOf(named)}, 0);
        drive(cross, {unitOf(plain), unitOf(named)}, 3);
        const int farCar = drive(far, {unitOf(named)}, 0);
        const auto pickRound = [&] {
            const std::vector<SimVehicleView> all = viewsOf(grid(), nullptr);
            round(all, segments(all, rng));
        };
        const auto farX = [&] {
            for (const SimVehicleView& v : viewsOf(grid(), nullptr))
                if (v.object && v.object == s.movers[std::size_t(farCar)].controller.get()) return v.pos.x;
            return std::numeric_limits<float>::quiet_NaN();
        };
        for (int step = 0; step < 6; ++step) {
            const float before = farX();
            frames(step == 3 ? 24 : 2);
            if (step == 3) farMoved = farX() - before;
            pickRound();
            if (step == 1) {
                // Outside a frame: a car made, one dropped, a controller asked for.
                drive(cross, {unitOf(named)}, 6);
                pickRound();
                sim::despawn(vm(), s, 1);
                pickRound();
                sim::vehicleController(vm(), s, quiet);
                pickRound();
            }
        }
    }
};

bool sameViews(const std::vector<SimVehicleView>& a, const std::vector<SimVehicleView>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const SimVehicleView& x, const SimVehicleView& y) {
        return x.object == y.object && x.unit == y.unit && x.pos.x == y.pos.x && x.pos.y == y.pos.y && x.pos.z == y.pos.z;
    });
}

// The culled views are those of the pass over every mover, in its order, and hold every unit
// whose bounding sphere the segment meets.
TEST(VehiclePickViews, TheMoversIndexFollowsARunningSimulation) {
    DrivingCity t;
    int rounds = 0, met = 0, offMap = 0, longConsist = 0;
    t.scenario([&](const std::vector<SimVehicleView>& all, const std::vector<SimPickCull>& culls) {
        ++rounds;
        for (std::size_t r = 0; r < culls.size(); ++r) {
            const SimPickCull& cull = culls[r];
            const std::vector<SimVehicleView> first = viewsOf(t.grid(), &cull), again = viewsOf(t.grid(), &cull);
            EXPECT_TRUE(sameViews(first, again)) << "round " << rounds << " segment " << r << ": " << first.size() << " then "
                                                 << again.size() << " units";
            // In the order of the pass without a cull.
            std::size_t at = 0;
            for (const SimVehicleView& v : again) {
                while (at < all.size() && !(all[at].object == v.object && all[at].unit == v.unit)) ++at;
                EXPECT_LT(at, all.size()) << "round " << rounds << " segment " << r << " unit " << v.unit << " out of order";
            }
            const Vec3 p = cull.rayStart, pq = render::sub(cull.rayEnd, cull.rayStart);
            for (const SimVehicleView& v : all) {
                if (!v.object) continue;
                const float k = std::clamp(render::dot(render::sub(v.centre, p), pq) / render::dot(pq, pq), 0.0f, 1.0f);
                if (render::distSq(v.centre, render::add(p, render::scaled(pq, k))) > v.radius * v.radius) continue;
                ++met;
                offMap += std::fabs(v.pos.x) > 96 || std::fabs(v.pos.z) > 96;
                longConsist += v.unit >= 5;
                const bool found = std::any_of(again.begin(), again.end(), [&](const SimVehicleView& w) {
                    return w.object == v.object && w.unit == v.unit;
                });
                EXPECT_TRUE(found) << "round " << rounds << " segment " << r << " unit " << v.unit << " at " << v.pos.x << ", "
                                   << v.pos.z;
            }
        }
    });
    EXPECT_EQ(rounds, 9);
    EXPECT_GT(met, 100) << "the segments meet units";
    EXPECT_GT(offMap, 0) << "units past the map's edge are picked";
    EXPECT_GT(longConsist, 0) << "the back of the long consist is picked";
    EXPECT_GT(t.farMoved, 60) << "the far car drives more than a block between two rounds";
}

// Run by TheMoversIndexAgreesWithThePlainPass with VESK_DEBUG_ITEM_CACHES set: every culled pass
// is made both ways and compared.
TEST(VehiclePickViewsChild, DISABLED_IndexAgainstThePlainPass) {
    if (!test::isChildProcess()) return;
    DrivingCity t;
    int picks = 0;
    t.scenario([&](const std::vector<SimVehicleView>&, const std::vector<SimPickCull>& culls) {
        for (const SimPickCull& cull : culls)
            for (int i = 0; i < 2; ++i) {
                viewsOf(t.grid(), &cull);
                ++picks;
            }
    });
    const ItemCacheChecks checks = itemCacheChecks().at("pick movers");
    std::printf("picks %d pick movers: checks %d differ %d\n", picks, checks.checks, checks.differ);
}

TEST(VehiclePickViews, TheMoversIndexAgreesWithThePlainPass) {
    test::ChildOptions o;
    o.env["VESK_DEBUG_ITEM_CACHES"] = "1";
    const test::ChildResult r = test::runTestInChild("VehiclePickViewsChild.DISABLED_IndexAgainstThePlainPass", o);
    int picks = 0, checks = 0, differ = -1;
    const std::size_t at = r.out.find("picks ");
    ASSERT_NE(at, std::string::npos) << r.out << r.err;
    std::sscanf(r.out.c_str() + at, "picks %d pick movers: checks %d differ %d", &picks, &checks, &differ);
    EXPECT_GT(picks, 200);
    EXPECT_EQ(checks, picks);
    EXPECT_EQ(differ, 0) << r.out;
}

} // namespace
