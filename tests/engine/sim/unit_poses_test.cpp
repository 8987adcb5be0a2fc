// Unit poses: points along tracks, units between their anchors, pose quaternions and the pose
// members written to script objects.
#include "engine/sim/movers.h"
#include "engine/sim/unit_poses.h"
#include "script/object.h"
#include "tests/engine/lane_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vesk;
using namespace vesk::test;
using namespace vesk::engine;
using namespace vesk::engine::sim;
using script::Value;

namespace {

void expectNear(const Vec3& v, float x, float y, float z, const char* what = "") {
    EXPECT_NEAR(v.x, x, 1e-4f) << what;
    EXPECT_NEAR(v.y, y, 1e-4f) << what;
    EXPECT_NEAR(v.z, z, 1e-4f) << what;
}

// A track over the given lanes, starts from 0.
Track trackOver(const LaneGraph& g, std::vector<int> nodes) {
    Track t;
    float start = 0;
    for (int n : nodes) {
        t.nodes.push_back(n);
        t.starts.push_back(start);
        start += g.nodes[static_cast<std::size_t>(n)].length;
    }
    return t;
}

TEST(UnitPoses, TrackPointsAreLinearOnStraightTracksAndClampAtTheEnds) {
    LaneGraph g = emptyGraph(16, 16);
    const int a = addLane(g, straightLane({0, 1, 0}, {6, 1, 0}, kLaneRoad));
    const int b = addLane(g, straightLane({6, 1, 0}, {12, 1, 0}, kLaneRoad));
    const Track t = trackOver(g, {a, b});
    EXPECT_EQ(trackPoint(g, Track{}, 3).x, 0.0f);
    const Vec3 first = trackPoint(g, t, -5);
    EXPECT_EQ(first.x, 0.0f);  // exactly the first start
    EXPECT_EQ(first.y, 1.0f);
    const std::pair<float, float> cases[] = {{0, 0}, {1.5f, 1.5f}, {3, 3}, {6, 6}, {7.5f, 7.5f}, {12, 12}, {40, 12}};
    for (auto [d, x] : cases) expectNear(trackPoint(g, t, d), x, 1, 0, std::to_string(d).c_str());
    // The joint: both nodes give the same point.
    Track only = trackOver(g, {a});
    expectNear(trackPoint(g, only, 6), 6, 1, 0);
}

TEST(UnitPoses, JointsAreContinuousOnBends) {
    LaneGraph g = emptyGraph(16, 16);
    LaneNode first = straightLane({0, 0, 0}, {6, 0, 0}, kLaneRoad);
    LaneNode second = straightLane({6, 0, 0}, {9, 0, 5}, kLaneRoad);
    const int a = addLane(g, first), b = addLane(g, second);
    const Track t = trackOver(g, {a, b});
    const float joint = t.starts[1];
    const Vec3 before = trackPoint(g, t, joint - 1e-3f), at = trackPoint(g, t, joint), after = trackPoint(g, t, joint + 1e-3f);
    EXPECT_NEAR(before.x, at.x, 1e-2f);
    EXPECT_NEAR(after.x, at.x, 1e-2f);
    EXPECT_NEAR(before.z, at.z, 1e-2f);
    EXPECT_NEAR(after.z, at.z, 1e-2f);
}

// A state with one lane node (or a slope) and one model, and a mover on it.
struct OneUnit {
    SimState s;
    int mover = -1;
    explicit OneUnit(Vec3 p0 = {0, 0, 0}, Vec3 p1 = {12, 0, 0}) {
        s.graph = emptyGraph(16, 16);
        const int n = addLane(s.graph, straightLane(p0, p1, kLaneRoad));
        s.nodeRt.resize(s.graph.nodes.size());
        UnitModel m;
        m.frontOffset = m.rearOffset = 2;
        m.frontAnchor = m.rearAnchor = 1;
        s.models.push_back(m);
        mover = newMover(s);
        Mover& mv = s.movers[static_cast<std::size_t>(mover)];
        mv.track = trackOver(s.graph, {n});
        mv.units = {Unit{0}};
        mv.state = MoverState::Active;
    }
    Mover& mv() { return s.movers[static_cast<std::size_t>(mover)]; }
    UnitModel& model() { return s.models[0]; }
    PlacedPose pose(float d) { return unitPose(s, mv(), mv().units[0], d); }
};

TEST(UnitPoses, UnitsStandBetweenTheirAnchors) {
    OneUnit u;
    // Rear end at 3: anchors at 3 + 2 - 1 and 3 + 2 + 1; the unit stands at the rear anchor
    // plus its share of the span.
    PlacedPose p = u.pose(3);
    expectNear(p.pos, 5, 0, 0);
    expectNear(p.dir, 1, 0, 0);
    // A reversed unit stands at the same place and faces back.
    u.mv().units[0].reversed = 1;
    const PlacedPose r = u.pose(3);
    expectNear(r.pos, 5, 0, 0);
    expectNear(r.dir, -1, 0, 0);
    u.mv().units[0].reversed = 0;
    // Both anchors 0: at d + rearOffset, facing the lane's start direction.
    u.model().frontAnchor = u.model().rearAnchor = 0;
    p = u.pose(3);
    expectNear(p.pos, 5, 0, 0);
    expectNear(p.dir, 1, 0, 0);
    // The crash offset moves the pose.
    u.mv().drift = {0, 0, 2};
    expectNear(u.pose(3).pos, 5, 0, 2);
    // The lane's start direction, not its chord.
    u.s.graph.nodes[0].t0 = {0.6f, 0, 0.8f};
    expectNear(u.pose(3).dir, 0.6f, 0, 0.8f);
}

TEST(UnitPoses, ShortUnitsOnSlopesStayLevel) {
    OneUnit slope({0, 0, 0}, {12, 12, 0});
    slope.model().frontAnchor = slope.model().rearAnchor = 0.1f;  // span 0.2
    const PlacedPose p = slope.pose(2);
    EXPECT_EQ(p.dir.y, 0.0f);
    EXPECT_NEAR(p.dir.x, 1.0f, 1e-5f);
    slope.model().frontAnchor = slope.model().rearAnchor = 1;  // span 2: follows the slope
    EXPECT_NEAR(slope.pose(2).dir.y, std::sqrt(0.5f), 1e-4f);
    // Zero anchors on a slope: the lane's own direction, not levelled.
    slope.model().frontAnchor = slope.model().rearAnchor = 0;
    EXPECT_NEAR(slope.pose(2).dir.y, std::sqrt(0.5f), 1e-4f);
}

TEST(UnitPoses, PoseMatrixColumns) {
    const render::Mat4 m = poseMatrix({{1, 2, 3}, {0, 0, -1}});
    const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.m[i], expected[i], 1e-6f) << i;
}

// An object of no class: its members are plain variables.
struct Members {
    script::Ref<script::Object> obj{new script::Object(nullptr)};
    std::array<float, 4> quat(const char16_t* name) {
        const Value* v = obj->findVar(name);
        EXPECT_TRUE(v && v->is(script::Tag::Quat));
        return v ? std::array<float, 4>{v->component(0), v->component(1), v->component(2), v->component(3)} : std::array<float, 4>{};
    }
};

TEST(UnitPoses, PoseOrientations) {
    const float h = std::sqrt(0.5f);
    struct Case {
        Vec3 dir;
        std::array<float, 4> q;
    } cases[] = {{{0, 0, -1}, {0, 0, 0, 1}}, {{1, 0, 0}, {0, h, 0, h}}, {{-1, 0, 0}, {0, -h, 0, h}}, {{0, 0, 1}, {0, 1, 0, 0}}};
    for (const Case& c : cases) {
        for (bool cached : {false, true}) {
            Members m;
            FieldSlots slots;
            setPoseFields(m.obj.get(), {{4, 5, 6}, c.dir}, cached ? &slots : nullptr);
            const std::array<float, 4> q = m.quat(u"orientation");
            // q and -q are the same rotation.
            const float sign = (q[3] < 0 || (q[3] == 0 && q[1] < 0)) ? -1.0f : 1.0f;
            for (int i = 0; i < 4; ++i) EXPECT_NEAR(sign * q[i], c.q[i], 1e-5f) << c.dir.x << c.dir.z << i;
            for (const char16_t* name : {u"position", u"globalPos"}) {
                const Value* v = m.obj->findVar(name);
                ASSERT_TRUE(v && v->is(script::Tag::Vector));
                EXPECT_EQ(v->component(0), 4.0f);
                EXPECT_EQ(v->component(2), 6.0f);
            }
        }
    }
    // The exact identity for a pose facing -z.
    Members m;
    setPoseFields(m.obj.get(), {{0, 0, 0}, {0, 0, -1}}, nullptr);
    EXPECT_EQ(m.quat(u"orientation"), (std::array<float, 4>{-0.0f, -0.0f, -0.0f, 1}));
}

TEST(UnitPoses, CharacterHeadings) {
    Members m;
    setCharacterPoseFields(m.obj.get(), {1, 2, 3}, 0, nullptr);
    EXPECT_EQ(m.quat(u"orientation"), (std::array<float, 4>{0, -1, 0, -0.0f}));
    const float pi = std::numbers::pi_v<float>;
    struct Case {
        float heading;
        float y, w;
    } cases[] = {{pi, std::cos(pi / 2), std::sin(pi / 2)}, {pi / 2, std::cos(pi / 4), std::sin(pi / 4)},
                 {-pi / 2, -std::cos(-pi / 4), -std::sin(-pi / 4)}};
    for (const Case& c : cases) {
        FieldSlots slots;
        setCharacterPoseFields(m.obj.get(), {1, 2, 3}, c.heading, &slots);
        const std::array<float, 4> q = m.quat(u"orientation");
        EXPECT_NEAR(q[1], c.y, 1e-6f) << c.heading;
        EXPECT_NEAR(q[3], c.w, 1e-6f) << c.heading;
    }
}

TEST(UnitPoses, SetSlotSkipsOnlyWritesThatChangeNothing) {
    script::Ref<script::Object> a(new script::Object(nullptr)), b(new script::Object(nullptr));
    struct Case {
        Value before, written;
        bool changes;
    } cases[] = {
        {Value::vector(1, 2, 3), Value::vector(1, 2, 3), false},
        {Value::vector(0, 0, 0), Value::vector(-0.0f, 0, 0), true},  // compared bit for bit
        {Value::quat(0, 0, 0, 1), Value::quat(0, 0, 0, 1), false},
        {Value::boolean(true), Value::boolean(true), false},
        {Value::boolean(true), Value::integer(1), true},
        {Value::object(a.get()), Value::object(a.get()), false},
        {Value::object(a.get()), Value::object(b.get()), true},
    };
    for (const Case& c : cases) {
        Value slot = c.before;
        setSlot(slot, c.written);
        EXPECT_EQ(slot.tag(), c.written.tag());
        if (c.written.is(script::Tag::Vector)) {
            EXPECT_EQ(std::signbit(slot.component(0)), std::signbit(c.written.component(0)));
        }
        if (c.written.is(script::Tag::Object)) {
            EXPECT_EQ(slot.objectPtr(), c.written.objectPtr());
        }
        if (!c.changes) {
            EXPECT_EQ(c.before.tag(), slot.tag());
        }
    }
}

TEST(UnitPoses, SlotsFollowTheirObject) {
    Members m, other;
    FieldSlots slots;
    setPoseFields(m.obj.get(), {{1, 0, 0}, {0, 0, -1}}, &slots);
    EXPECT_EQ(slots.stamp, m.obj->id);
    // New variables move the old ones: the cache notices and looks them up again.
    for (int i = 0; i < 40; ++i) m.obj->var(u"extra" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + std::u16string(1, u'0' + static_cast<char16_t>(i / 26)));
    setPoseFields(m.obj.get(), {{2, 0, 0}, {0, 0, -1}}, &slots);
    EXPECT_EQ(m.obj->findVar(u"position")->component(0), 2.0f);
    other.obj->id = m.obj->id + 1;
    setPoseFields(other.obj.get(), {{3, 0, 0}, {0, 0, -1}}, &slots);
    EXPECT_EQ(other.obj->findVar(u"position")->component(0), 3.0f);
    EXPECT_EQ(m.obj->findVar(u"position")->component(0), 2.0f);
}

TEST(UnitPoses, SyncWritesPlacedVehiclesAndKeepsTheLastPose) {
    OneUnit u;
    u.mv().pos = 3;
    u.mv().lineVehicle = 1;
    VehicleState v;
    v.object = script::Ref<script::Object>(new script::Object(nullptr));
    v.units = {Unit{0}};
    v.mover = u.mover;
    u.s.vehicles.push_back(v);
    syncVehicleFields(u.s);
    script::Object* obj = u.s.vehicles[0].object.get();
    EXPECT_TRUE(obj->findVar(u"<instance>")->asBool());
    EXPECT_EQ(obj->findVar(u"position")->component(0), 5.0f);
    // Despawned: not placed any more, the pose stays as it was.
    u.mv().state = MoverState::Free;
    u.mv().pos = 9;
    syncVehicleFields(u.s);
    EXPECT_FALSE(obj->findVar(u"<instance>")->asBool());
    EXPECT_EQ(obj->findVar(u"position")->component(0), 5.0f);
    // Traffic movers write to their controller.
    u.mv().state = MoverState::Active;
    u.mv().lineVehicle = 0;
    u.mv().controller = script::Ref<script::Object>(new script::Object(nullptr));
    syncVehicleFields(u.s);
    EXPECT_EQ(u.mv().controller->findVar(u"position")->component(0), 11.0f);
}

TEST(UnitPoses, DoorPointsBesideTheNearestUnit) {
    OneUnit u;
    u.model().bounds = {-1, 0, -2, 1, 2, 2};  // 2 wide, 4 long
    u.mv().units = {Unit{0}, Unit{0}};
    u.mv().pos = 6;  // lead unit stands at 8, the second at 4
    VehicleState v;
    v.mover = u.mover;
    Vec3 out;
    ASSERT_TRUE(vehicleDoorPoint(u.s, v, {4, 0, 5}, out));
    // Beside the second unit on the +z side, 0.4 outside its half width.
    expectNear(out, 4, 0, 1.4f);
    ASSERT_TRUE(vehicleDoorPoint(u.s, v, {20, 0, -5}, out));
    expectNear(out, 9.5f, 0, -1.4f);  // along clamped to the half length less 0.5
    u.mv().state = MoverState::Free;
    EXPECT_FALSE(vehicleDoorPoint(u.s, v, {4, 0, 5}, out));
}

} // namespace
