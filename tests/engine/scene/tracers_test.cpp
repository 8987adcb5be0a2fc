// Tracer controls as a game sets them up: a viewport with a fixed camera over a 64 x 64 map (cell
// size 3), tracers following world points or stop controllers, and an organizer keeping them
// apart; the fades run on an injected clock.
#include "engine/scene/tracers.h"

#include "engine/gui/control.h"
#include "engine/scene/frame_effects.h"
#include "engine/scene/frame.h"
#include "engine/tools/item_controllers.h"
#include "tests/engine/item_game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::test;
using engine::ControlObj;
using render::Vec3;
using script::Object;
using script::Value;

namespace {

constexpr float kHiddenAt = -10000.0f;
constexpr std::uint32_t kTracerStopFlag = 0x2000;

// Templates: a 1 x 1 stop (one unit high), then blockers of 1 x 1 cells by height and type.
enum TracerTemplate : std::uint16_t { kTracerStop = 0, kTracerTall = 1, kTracerShort = 2 };

// A 640 x 480 viewport at the desktop origin whose fixed camera (fov 90: tan of the half angle
// is 1) looks along -z; a stop item at cell (32, 32) with its controller $stop.
struct TracerGame : ItemGame {
    std::int64_t now = 1'000'000'000;

    TracerGame()
        : ItemGame("$g = new_grid(this);\n$g.setSize(64, 64);\n"
                   "$cam = new_fixedCamera(this);\n$cam.fov = 90;\n"
                   "$vp = new_viewport(this);\n$vp.width = 640;\n$vp.height = 480;\n$vp.camera = $cam;\n") {
        for (const std::string& e : errors) ADD_FAILURE() << e;
        engine::tracerClockOverride = [this] { return now; };
        tpl("stop", {.type = 20, .flags = kTracerStopFlag});
        tpl("tall", {.type = 4, .height = 2});
        tpl("short", {.type = 4, .height = 1});
        build({"stop", "tall", "short"}, {at(kTracerStop, 32, 32)});
    }
    ~TracerGame() { engine::tracerClockOverride = nullptr; }

    Value v(Object* o) { return Value::object(o); }
    void set(Object* o, const char16_t* name, Value value) { vm().setMember(v(o), name, value); }
    // The camera at `target` from `distance` along +z, tilted down by `pitch` radians.
    void look(Vec3 target, float distance, float pitch = 0) {
        Object* cam = var(u"cam");
        set(cam, u"orientation", Value::quat(-std::sin(pitch / 2), 0, 0, std::cos(pitch / 2)));
        set(cam, u"offset", Value::vector(0, 0, distance));
        set(cam, u"position", Value::vector(target.x, target.y, target.z));
    }
    ControlObj* tracer(Object* parent, Vec3 target, float w = 20, float h = 10) {
        const Value made = vm().call(*vm().findGlobal(u"new_tracerControl"), {parent ? v(parent) : v(engine->root.get())});
        auto* c = dynamic_cast<ControlObj*>(made.objectPtr());
        EXPECT_NE(c, nullptr);
        set(c, u"targetViewport", v(var(u"vp")));
        set(c, u"targetPosition", Value::vector(target.x, target.y, target.z));
        set(c, u"width", Value::number(w));
        set(c, u"height", Value::number(h));
        return c;
    }
    Object* stop() { return engine::itemController(vm(), grid(), 0); }
    // The stop item's world position (its controller's "globalPos").
    Vec3 stopAt() {
        const Value p = vm().resolve(vm().getMember(v(stop()), u"globalPos"));
        return {p.component(0), p.component(1), p.component(2)};
    }
    void place(ControlObj* c) { engine::placeTracer(vm(), c, nullptr); }
    float number(Object* o, const char16_t* name) {
        const Value* x = o->findVar(name);
        return x ? vm().toFloat(*x) : -1;
    }
};

TEST(Tracers, PlacedAtTheTargetsProjectionByTheirAnchor) {
    TracerGame g;
    g.look({0, 0, 0}, 100);  // eye (0, 0, 100): depth 100 at the origin
    struct Case {
        const char* what;
        Vec3 target;
        Value anchorX, anchorY;
        float left, top;
    } const cases[] = {
        {"centre, anchors 0.5 by default", {0, 0, 0}, Value(), Value(), 310, 235},
        {"bottom-left corner on the target", {0, 0, 0}, Value::number(0), Value::number(1), 320, 230},
        {"top-right corner on the target", {0, 0, 0}, Value::integer(1), Value::integer(0), 300, 240},
        // ndc x = 50 / (100 x 640 / 480) = 0.375: 320 x 1.375; ndc y = 50 / 100: 240 x 0.5
        {"right and up", {50, 50, 0}, Value::number(0), Value::number(0), 440, 120},
        {"behind the camera", {0, 0, 150}, Value(), Value(), kHiddenAt, kHiddenAt},
        {"right of the viewport", {140, 0, 0}, Value(), Value(), kHiddenAt, kHiddenAt},
        {"below the viewport", {0, -101, 0}, Value(), Value(), kHiddenAt, kHiddenAt},
    };
    for (const Case& k : cases) {
        ControlObj* t = g.tracer(nullptr, k.target);
        if (!k.anchorX.isUndefined()) g.set(t, u"anchorX", k.anchorX);
        if (!k.anchorY.isUndefined()) g.set(t, u"anchorY", k.anchorY);
        g.place(t);
        EXPECT_FLOAT_EQ(t->left, k.left) << k.what;
        EXPECT_FLOAT_EQ(t->top, k.top) << k.what;
        EXPECT_EQ(t->findVar(u"<veskScale>"), nullptr) << k.what << ": no stop, no scale";
        EXPECT_EQ(t->findVar(u"<veskDepth>"), nullptr) << k.what << ": no stereo eye";
    }

    // Inside a parent control at (100, 50) the position counts from the parent.
    const Value parent = g.vm().call(*g.vm().findGlobal(u"new_control"), {g.v(g.engine->root.get())});
    g.set(parent.objectPtr(), u"left", Value::number(100));
    g.set(parent.objectPtr(), u"top", Value::number(50));
    ControlObj* child = g.tracer(parent.objectPtr(), {0, 0, 0});
    g.place(child);
    EXPECT_FLOAT_EQ(child->left, 210);
    EXPECT_FLOAT_EQ(child->top, 185);
}

TEST(Tracers, WithoutViewportCameraOrTargetNothingChanges) {
    TracerGame g;
    g.look({0, 0, 0}, 100);
    ControlObj* t = g.tracer(nullptr, {0, 0, 0});
    const auto untouched = [&](const char* what) {
        t->left = 7, t->top = 8;
        g.place(t);
        EXPECT_EQ(t->left, 7) << what;
        EXPECT_EQ(t->top, 8) << what;
    };
    g.set(t, u"targetViewport", Value::null());
    untouched("no viewport");
    g.set(t, u"targetViewport", g.v(g.var(u"cam")));
    untouched("the viewport is no control");
    const Value bare = g.vm().call(*g.vm().findGlobal(u"new_viewport"), {g.v(g.engine->root.get())});
    g.set(bare.objectPtr(), u"width", Value::number(640));
    g.set(bare.objectPtr(), u"height", Value::number(480));
    g.set(t, u"targetViewport", bare);
    untouched("a viewport without camera");
    g.set(t, u"targetViewport", g.v(g.var(u"vp")));
    g.set(g.var(u"vp"), u"width", Value::number(0));
    untouched("a viewport of no width");
    g.set(g.var(u"vp"), u"width", Value::number(640));

    // A plain control is not a tracer; a tracer without a target follows the origin.
    const Value plain = g.vm().call(*g.vm().findGlobal(u"new_control"), {g.v(g.engine->root.get())});
    auto* p = dynamic_cast<ControlObj*>(plain.objectPtr());
    p->left = 7;
    g.place(p);
    EXPECT_EQ(p->left, 7);
    g.set(t, u"targetPosition", Value::integer(3));
    g.place(t);
    EXPECT_FLOAT_EQ(t->left, 310);
}

TEST(Tracers, AFarStopFadesOutInHalfASecondAndHides) {
    TracerGame g;
    const Vec3 s = g.stopAt();
    g.look({s.x, s.y + 5, s.z}, 10);  // camera distance 10: beyond 10 x 2.2 + 120 = 142 is too far
    ControlObj* t = g.tracer(nullptr, {0, 0, 0});
    g.set(t, u"targetModule", g.v(g.stop()));
    g.place(t);
    EXPECT_GT(t->left, 0) << "near: shown at once";
    EXPECT_EQ(t->occlusionFade, 1.0f);
    EXPECT_EQ(t->findVar(u"<veskFaded>"), nullptr);

    g.set(t, u"targetPosition", Value::vector(0, 0, -200));
    const float fades[] = {0.8f, 0.6f, 0.4f, 0.2f};
    for (const float f : fades) {
        g.now += 100'000'000;
        g.place(t);
        EXPECT_NEAR(t->occlusionFade, f, 1e-5f);
        EXPECT_GT(t->left, 0) << f;
        ASSERT_NE(t->findVar(u"<veskFaded>"), nullptr);
        // camera distance 10, depth 210: (10 / 210)^0.75 raised to 0.45
        EXPECT_FLOAT_EQ(g.number(t, u"<veskScale>"), 0.45f);
    }
    g.now += 100'000'000;
    g.place(t);
    EXPECT_EQ(t->left, kHiddenAt) << "below 0.01";
    EXPECT_EQ(t->top, kHiddenAt);

    // Back near: it fades in again at 2 per second, at most a quarter second per frame.
    g.set(t, u"targetPosition", Value::vector(0, 0, -30));  // depth 40: (10 / 40)^0.75 = 0.354 -> 0.45
    g.now += 1'000'000'000;
    g.place(t);
    EXPECT_NEAR(t->occlusionFade, 0.5f, 1e-5f);
    EXPECT_FLOAT_EQ(g.number(t, u"<veskScale>"), 0.45f);
    g.now += 250'000'000;
    g.place(t);
    EXPECT_EQ(t->occlusionFade, 1.0f);
    EXPECT_EQ(t->findVar(u"<veskFaded>"), nullptr);
}

TEST(Tracers, ANewStopTracerBehindAHillIsHiddenInItsFirstFrame) {
    TracerGame g;
    const Vec3 s = g.stopAt();
    g.look({s.x, s.y + 5, s.z}, 100);  // low view: level, camera distance 100
    const auto firstFrame = [&] {
        ControlObj* t = g.tracer(nullptr, {0, 0, 0});
        g.set(t, u"targetModule", g.v(g.stop()));
        g.place(t);
        return t;
    };
    ControlObj* clear = firstFrame();
    EXPECT_GT(clear->left, 0) << "nothing in between";

    // A hill 20 units high across the line of sight, 30 units in front of the stop.
    for (int x = 28; x <= 37; ++x)
        for (int z = 41; z <= 43; ++z) g.map().heights[static_cast<std::size_t>(z) * 64 + x] = 20 * 256 / 3;
    ControlObj* hidden = firstFrame();
    EXPECT_EQ(hidden->left, kHiddenAt);
    EXPECT_EQ(hidden->top, kHiddenAt);

    // The first tracer keeps its last test until 150 ms have passed, then fades out.
    g.now += 100'000'000;
    g.place(clear);
    EXPECT_EQ(clear->occlusionFade, 1.0f);
    g.now += 100'000'000;
    g.place(clear);
    EXPECT_NEAR(clear->occlusionFade, 0.8f, 1e-5f);
}

TEST(Tracers, ATracerMadeWhereADestroyedOneLivedStartsAfresh) {
    TracerGame g;
    const Vec3 s = g.stopAt();
    g.look({s.x, s.y + 5, s.z}, 10);
    for (int i = 0; i < 20; ++i) {
        ControlObj* far = g.tracer(nullptr, {0, 0, -200});
        g.set(far, u"targetModule", g.v(g.stop()));
        g.place(far);
        ASSERT_EQ(far->left, kHiddenAt);
        g.vm().destroy(far);
        g.engine->root->removeChild(far);

        ControlObj* near = g.tracer(nullptr, {0, 0, 0});
        g.set(near, u"targetModule", g.v(g.stop()));
        g.place(near);
        EXPECT_GT(near->left, 0) << i;
        EXPECT_EQ(near->occlusionFade, 1.0f) << i;
        g.vm().destroy(near);
        g.engine->root->removeChild(near);
    }
}

TEST(Tracers, AnOrganizerMovesOverlappingTracersApart) {
    TracerGame g;
    g.look({0, 0, 0}, 100);
    const Value organizer = g.vm().call(*g.vm().findGlobal(u"new_tracerOrganizer"), {g.v(g.engine->root.get())});
    auto* o = dynamic_cast<ControlObj*>(organizer.objectPtr());
    ASSERT_NE(o, nullptr);
    ControlObj* first = g.tracer(o, {0, 0, 0});
    ControlObj* second = g.tracer(o, {0, 0, 0});
    ControlObj* fixed = g.tracer(o, {0, 0, 0});
    g.set(fixed, u"organize", Value::integer(0));
    ControlObj* behind = g.tracer(o, {0, 0, 150});
    engine::organizeTracers(g.vm(), o, nullptr);

    // Each pass moves both by a third of their overlap o (less 0.001): o' = 0.34 o + 0.002.
    float overlap = 10;
    for (int pass = 0; pass < 3; ++pass) overlap = 0.34f * overlap + 0.002f;
    EXPECT_NEAR(first->top, 235 - (10 - overlap) / 2, 1e-3f) << "the first child goes up";
    EXPECT_NEAR(second->top, 235 + (10 - overlap) / 2, 1e-3f);
    EXPECT_FLOAT_EQ(first->left, 310);
    EXPECT_FLOAT_EQ(second->left, 310);
    EXPECT_FLOAT_EQ(fixed->left, 310) << "organize 0: placed, never moved";
    EXPECT_FLOAT_EQ(fixed->top, 235);
    EXPECT_EQ(behind->left, kHiddenAt);
    EXPECT_EQ(behind->top, kHiddenAt);

    // Overlapping less across than down, they move apart sideways.
    g.set(second, u"targetPosition", Value::vector(5, 0, 0));  // 5 x 320 / 133.3 = 12 to the right
    engine::organizeTracers(g.vm(), o, nullptr);
    EXPECT_LT(first->left, 310);
    EXPECT_GT(second->left, 322);
    EXPECT_FLOAT_EQ(first->top, 235);
    EXPECT_FLOAT_EQ(second->top, 235);
}

TEST(Tracers, StereoDepthAndShift) {
    TracerGame g;
    g.look({0, 0, 0}, 100);
    ControlObj* alone = g.tracer(nullptr, {0, 0, -50});
    alone->var(u"<veskDepth>") = Value::number(0.5f);
    g.place(alone);
    const float mono = alone->left;
    EXPECT_EQ(alone->findVar(u"<veskDepth>"), nullptr) << "erased without a stereo eye";

    engine::stereoTestMode(1);
    engine::stereoSetEye(1);
    g.place(alone);
    const float shifted = alone->left;
    const Value organizer = g.vm().call(*g.vm().findGlobal(u"new_tracerOrganizer"), {g.v(g.engine->root.get())});
    auto* o = dynamic_cast<ControlObj*>(organizer.objectPtr());
    ControlObj* inside = g.tracer(o, {0, 0, -50});
    engine::organizeTracers(g.vm(), o, nullptr);
    const float organized = inside->left;
    engine::stereoSetEye(-1);
    g.place(alone);
    const float otherEye = alone->left;
    engine::stereoSetEye(0);
    engine::stereoTestMode(-1);
    EXPECT_EQ(alone->findVar(u"<veskDepth>"), nullptr) << "no grid: no depth";
    EXPECT_NE(shifted, mono);
    EXPECT_NEAR(otherEye - mono, mono - shifted, 1e-3f) << "the eyes shift apart by the same amount";
    EXPECT_FLOAT_EQ(organized, shifted) << "the shift is added after the layout";
}

// In stereo, a tracer on an item of a map gets the depth the map view noted for its projection:
// b / max(0.5, depth - 12 for a stop, - 4 for another item) - a, kept within -1 and 1. The eye
// looks straight at the item from `distance`, which is then its depth.
TEST(Tracers, StereoDepthFromTheMapViewsTerms) {
    TracerGame g;
    g.build({"stop", "tall", "short"}, {at(kTracerStop, 32, 32), at(kTracerTall, 36, 32)});
    auto* vp = dynamic_cast<ControlObj*>(g.var(u"vp"));
    ASSERT_NE(vp, nullptr);
    struct Case {
        const char* what;
        std::uint32_t item;
        float distance, a, b;
        float want;
    };
    const Case cases[] = {
        {"a stop", 0, 100, 0.05f, 8.8f, 0.05f},               // 8.8 / 88 - 0.05
        {"another item", 1, 100, -0.1f, 9.6f, 0.2f},          // 9.6 / 96 + 0.1
        {"a stop nearer than 12.5", 0, 10, 0.1f, 0.3f, 0.5f}, // 0.3 / 0.5 - 0.1
        {"another item nearer than 4.5", 1, 3, 0.1f, 0.3f, 0.5f},
        {"far beyond: 1", 0, 100, -1.0f, 400.0f, 1},
        {"far before: -1", 1, 100, 1.0f, -400.0f, -1},
    };
    engine::stereoTestMode(1);
    engine::stereoSetEye(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Object* module = engine::itemController(g.vm(), g.grid(), c.item);
        ASSERT_NE(module, nullptr);
        const Value p = g.vm().resolve(g.vm().getMember(g.v(module), u"globalPos"));
        g.look({p.component(0), p.component(1), p.component(2)}, c.distance);
        ControlObj* t = g.tracer(nullptr, {0, 0, 0});
        g.set(t, u"targetModule", g.v(module));
        engine::noteDepthTerms(vp, c.a, c.b);
        g.place(t);
        ASSERT_NE(t->findVar(u"<veskDepth>"), nullptr);
        EXPECT_NEAR(g.number(t, u"<veskDepth>"), c.want, 1e-5f);
    }
    engine::stereoSetEye(0);
    engine::stereoTestMode(-1);
}

// Straight segments across a 64 x 64 map at cell size 3, 2 units above the ground; items are
// 1 x 1 at cell (32, 32), which spans x and z from 0 to 3.
TEST(SegmentBlockedByItems, TallItemsBlockOthersNever) {
    TracerGame g;
    struct Case {
        const char* what;
        int type;
        int height;  // cells
        std::uint32_t flags;
        Vec3 from, to;
        bool blocked;
    } const cases[] = {
        {"tall box across", 4, 2, 0, {-10, 2, 1.5f}, {10, 2, 1.5f}, true},
        {"segment beside it", 4, 2, 0, {-10, 2, 4}, {10, 2, 4}, false},
        {"segment above it", 4, 2, 0, {-10, 7, 1.5f}, {10, 7, 1.5f}, false},
        {"segment ends before it", 4, 2, 0, {-10, 2, 1.5f}, {-1, 2, 1.5f}, false},
        {"vertical segment through it", 4, 2, 0, {1, 20, 1}, {1, -1, 1}, true},
        {"lower than 4 units", 4, 1, 0, {-10, 2, 1.5f}, {10, 2, 1.5f}, false},
        {"type 19", 19, 2, 0, {-10, 2, 1.5f}, {10, 2, 1.5f}, false},
        {"type 21", 21, 2, 0, {-10, 2, 1.5f}, {10, 2, 1.5f}, false},
        {"type 22", 22, 2, 0, {-10, 2, 1.5f}, {10, 2, 1.5f}, false},
        {"preview flag", 4, 2, 0x100000, {-10, 2, 1.5f}, {10, 2, 1.5f}, false},
        {"flag 0x80000", 4, 2, 0x80000, {-10, 2, 1.5f}, {10, 2, 1.5f}, false},
    };
    for (const Case& k : cases) {
        g.set(g.grid(), u"viewMode", Value::integer(0x30));  // items of every type shown
        g.tpl("x", {.type = k.type, .height = k.height});
        g.build({"x"}, {at(0, 32, 32, 0, k.flags)});
        EXPECT_EQ(engine::segmentBlockedByItems(g.vm(), g.grid(), k.from, k.to), k.blocked) << k.what;
    }
    EXPECT_FALSE(engine::segmentBlockedByItems(g.vm(), nullptr, {-10, 2, 1.5f}, {10, 2, 1.5f}));
    g.tpl("x", {.type = 4, .height = 2});
    g.build({"x"}, {at(0, 32, 32, 0)});
    g.set(g.grid(), u"viewMode", Value::integer(0));
    EXPECT_FALSE(engine::segmentBlockedByItems(g.vm(), g.grid(), {-10, 2, 1.5f}, {10, 2, 1.5f})) << "hidden in the view mode";
}

} // namespace
