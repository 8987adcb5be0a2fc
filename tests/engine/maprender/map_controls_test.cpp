// Map controls: the mapping between world ground points and map pixels, the image parameters,
// pins held on the map's rim, the two position natives and the outline of a viewport's ground.
#include "engine/maprender/map_controls.h"

#include "engine/display.h"
#include "engine/gui/control.h"
#include "engine/scene/camera.h"
#include "tests/engine/display_world.h"
#include "tests/engine/gui_draws.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk;
using engine::ControlObj;
using script::Value;

namespace {

// Shared setup for the tests below: a map control of 200 by 200 pixels that follows an element at
// x 30, z -20. With scale 0.01 and zoom 0.5, one world unit spans 0.01 / 0.5 * 200 = 4 map pixels,
// and the followed point lies at pixel (100, 100). The expected values below are worked out from
// these numbers, so changing one of them means redoing the others.
struct MapWorld : test::DisplayWorld {
    // Both references are members of the derived struct, so they are released before the base and
    // its vm are destroyed.
    script::Ref<script::Object> followed;
    script::Ref<ControlObj> map;

    MapWorld() {
        engine::registerMinimapNatives(vm);
        followed = vm.newObject(vm.findClass("gs3DElement"), nullptr);
        set(followed.get(), u"position", Value::vector(30, 0, -20));
        map = make("gsMapCtrl", nullptr, 100, 50, 200, 200);
        set(map.get(), u"targetModule", Value::object(followed.get()));
        set(map.get(), u"scale", Value::number(0.01f));
        set(map.get(), u"zoom", Value::number(0.5f));
    }
    // The size and place are written straight to the control's fields, while the other properties
    // go through set and the script member path. A null parent makes a control that stands alone.
    script::Ref<ControlObj> make(const char* cls, script::Object* parent, float l, float t, float w, float h) {
        script::Ref<script::Object> o = vm.newObject(vm.findClass(cls), parent);
        script::Ref<ControlObj> c(dynamic_cast<ControlObj*>(o.get()));
        EXPECT_TRUE(c) << cls;
        c->left = l, c->top = t, c->width = w, c->height = h;
        return c;
    }
    void set(script::Object* o, const char16_t* name, const Value& v) { vm.setMember(Value::object(o), name, v); }
    Value call(script::Object* o, const char16_t* name, std::vector<Value> args) {
        return vm.call(vm.getMember(Value::object(o), name), args);
    }
    // A tolerance of 0 demands exactly equal components. The ASSERT leaves only this helper, so
    // the calling test goes on after a value that is not a vector.
    static void expectVector(const Value& v, float x, float y, float z, float tolerance, const std::string& what) {
        ASSERT_TRUE(v.is(script::Tag::Vector)) << what;
        EXPECT_NEAR(v.component(0), x, tolerance) << what;
        EXPECT_NEAR(v.component(1), y, tolerance) << what;
        EXPECT_NEAR(v.component(2), z, tolerance) << what;
    }
};

TEST(MapControls, ImageParamsFollowTheTargetAndZeroZoomMeansTheDefault) {
    MapWorld w;
    w.set(w.map.get(), u"offset", Value::vector(50, 7, 80));
    float p[4] = {};
    ASSERT_TRUE(engine::mapImageParams(w.vm, w.map.get(), p));
    // 0.01 * 20 + 0.5 - 0.25 = 0.45, where 0.25 is half the zoom. The second value is 0.01 * 100 +
    // 0.25 = 1.25. The offset's y of 7 enters neither.
    EXPECT_FLOAT_EQ(p[0], 0.01f * (50 - 30) + 0.5f - 0.25f);
    EXPECT_FLOAT_EQ(p[1], 0.01f * (80 + 20) + 0.5f - 0.25f);
    EXPECT_FLOAT_EQ(p[2], 0.5f);
    EXPECT_FLOAT_EQ(p[3], 1.0f);
    // The default is found by comparison: zoom 0 must give the same parameters and the same map
    // position as an explicit 0.15.
    w.set(w.map.get(), u"zoom", Value::number(0.0f));
    float zero[4] = {};
    ASSERT_TRUE(engine::mapImageParams(w.vm, w.map.get(), zero));
    const Value atZero = w.call(w.map.get(), u"worldToMapPosition", {Value::vector(130, 0, 40)});
    w.set(w.map.get(), u"zoom", Value::number(0.15f));
    float fifteen[4] = {};
    ASSERT_TRUE(engine::mapImageParams(w.vm, w.map.get(), fifteen));
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(zero[i], fifteen[i]) << i;
    const Value atFifteen = w.call(w.map.get(), u"worldToMapPosition", {Value::vector(130, 0, 40)});
    MapWorld::expectVector(atZero, atFifteen.component(0), atFifteen.component(1), 0, 0, "zoom 0");
    // Other controls have no image mapping.
    auto plain = w.make("gsControl", nullptr, 0, 0, 10, 10);
    EXPECT_FALSE(engine::mapImageParams(w.vm, plain.get(), p));
}

TEST(MapControls, PinsSitOnTheirPointOrAreHeldOnTheRim) {
    MapWorld w;
    auto pin = w.make("gsMapItemCtrl", w.map.get(), 0, 0, 10, 6);
    w.set(pin.get(), u"targetPos", Value::vector(30, 5, -20));
    engine::placeMapPin(w.vm, pin.get());
    // The pin is centred on its point: 100 - 10 / 2 = 95 across and 100 - 6 / 2 = 97 down. The
    // target's height of 5 plays no part.
    EXPECT_EQ(pin->left, 95.0f);
    EXPECT_EQ(pin->top, 97.0f);
    // Ten control widths off along +x (toward the left): held at w * maxDistance = 80.
    const float far = 10 * 0.5f / 0.01f;
    // 500 units times 4 pixels would put the pin 2000 pixels to the left, so the rim at 80 decides
    // and left becomes 15.
    w.set(pin.get(), u"targetPos", Value::vector(30 + far, 0, -20));
    engine::placeMapPin(w.vm, pin.get());
    EXPECT_EQ(pin->left, 100.0f - 80.0f - 5.0f);
    EXPECT_EQ(pin->top, 97.0f);
    // A target object wins over targetPos; a pin narrower than 1 is not truncated.
    auto target = w.vm.newObject(w.vm.findClass("gs3DElement"), nullptr);
    w.set(target.get(), u"position", Value::vector(30 - 3.3f, 0, -20));
    // targetPos still holds the far point here, so the pin would stay on the rim if the object did
    // not take precedence.
    w.set(pin.get(), u"targetModule", Value::object(target.get()));
    pin->width = 0.5f;
    engine::placeMapPin(w.vm, pin.get());
    // A smaller x lies to the right: 3.3 units * 4 = 13.2 pixels, so left is 113.2 - 0.25 =
    // 112.95, with its fraction kept.
    EXPECT_NEAR(pin->left, 100.0f + 3.3f * 0.01f / 0.5f * 200.0f - 0.25f, 1e-4);
    EXPECT_EQ(pin->top, 100.0f - 3.0f);
    pin->width = 10;
    engine::placeMapPin(w.vm, pin.get());
    // At width 10 the same point gives 108.2, which is cut to 108.
    EXPECT_EQ(pin->left, std::trunc(100.0f + 3.3f * 0.01f / 0.5f * 200.0f - 5.0f));
    // A negative rim keeps a pin at the centre where it is (no division by its zero distance).
    w.set(w.map.get(), u"maxDistance", Value::number(-0.2f));
    w.set(target.get(), u"position", Value::vector(30, 0, -20));
    engine::placeMapPin(w.vm, pin.get());
    EXPECT_EQ(pin->left, 95.0f);
    EXPECT_EQ(pin->top, 97.0f);
    // Pins outside a map control stay where they are.
    auto loose = w.make("gsMapItemCtrl", nullptr, 1, 2, 10, 6);
    auto plainParent = w.make("gsControl", nullptr, 0, 0, 100, 100);
    auto orphan = w.make("gsMapItemCtrl", plainParent.get(), 3, 4, 10, 6);
    engine::placeMapPin(w.vm, loose.get());
    engine::placeMapPin(w.vm, orphan.get());
    EXPECT_EQ(loose->left, 1.0f);
    EXPECT_EQ(orphan->top, 4.0f);
}

// Each point goes to map pixels and back, then the same trip is made with plain numbers in place
// of vectors. For (0, 0) the map position is (0.5 + 0.6) * 200 = 220 and (0.5 - 0.4) * 200 = 20,
// and the way back gives 30 + (0.5 - 1.1) * 50 = 0.
TEST(MapControls, PositionNativesAreInverseOverATableOfPoints) {
    MapWorld w;
    const float points[][2] = {{30, -20}, {0, 0}, {-250.5f, 13}, {1000, -1000}, {31.25f, -19.75f}, {-7, 400}};
    for (const auto& p : points) {
        // The height of 99 must vanish: the map position has 0 as its third component, and the way
        // back returns y 0.
        const Value m = w.call(w.map.get(), u"worldToMapPosition", {Value::vector(p[0], 99, p[1])});
        ASSERT_TRUE(m.is(script::Tag::Vector));
        EXPECT_NEAR(m.component(0), (0.5f - 0.01f * (p[0] - 30) / 0.5f) * 200, 1e-3);
        EXPECT_EQ(m.component(2), 0.0f);
        const Value back = w.call(w.map.get(), u"mapToWorldPosition", {m});
        // Float error grows with the coordinates, so the tolerance does too: 0.001 at the origin
        // and about 2 at (1000, -1000).
        MapWorld::expectVector(back, p[0], 0, p[1], 1e-3f * (1 + std::fabs(p[0]) + std::fabs(p[1])), "round trip");
        const Value numbers = w.call(w.map.get(), u"worldToMapPosition", {Value::number(p[0]), Value::number(p[1])});
        MapWorld::expectVector(numbers, m.component(0), m.component(1), 0, 0, "(x, z)");
        const Value pixels =
            w.call(w.map.get(), u"mapToWorldPosition", {Value::number(m.component(0)), Value::number(m.component(1))});
        MapWorld::expectVector(pixels, back.component(0), 0, back.component(2), 0, "(mx, my)");
    }
    // One number: z is 0.
    const Value one = w.call(w.map.get(), u"worldToMapPosition", {Value::integer(30)});
    MapWorld::expectVector(one, 100, (0.5f - 0.01f * 20 / 0.5f) * 200, 0, 1e-4f, "(x)");
    // A zero scale or size has no inverse.
    w.set(w.map.get(), u"scale", Value::number(0.0f));
    MapWorld::expectVector(w.call(w.map.get(), u"mapToWorldPosition", {Value::vector(3, 4, 0)}), 0, 0, 0, 0, "scale 0");
    // The scale is restored first, so that the zero width alone causes the next result.
    w.set(w.map.get(), u"scale", Value::number(0.01f));
    w.map->width = 0;
    MapWorld::expectVector(w.call(w.map.get(), u"mapToWorldPosition", {Value::vector(3, 4, 0)}), 0, 0, 0, 0, "width 0");
    // On an object that is not a control both give zero.
    auto element = w.vm.newObject(w.vm.findClass("gs3DElement"), nullptr);
    const Value arg = Value::vector(1, 2, 3);
    // The natives are called directly here, with an argument count and pointer, so the element
    // needs no such script members.
    MapWorld::expectVector(engine::worldToMapPositionNative(w.vm, element.get(), 1, &arg), 0, 0, 0, 0, "not a control");
    MapWorld::expectVector(engine::mapToWorldPositionNative(w.vm, element.get(), 1, &arg), 0, 0, 0, 0, "not a control");
}

// The line vertices drawn for the footprint control in one frame.
std::vector<render::GuiVertex> drawFootprint(MapWorld& w, ControlObj* c, bool& handled) {
    render::Renderer2D& r = w.display->renderer2d;
    r.beginFrame(1280, 720, 0, true);
    r.setProjection(0, 0, 1280, 720, 1280, 720);
    // The device keeps the draws of earlier calls, so the count taken here limits the result to
    // this frame.
    const std::size_t from = w.device->draws.size();
    handled = engine::drawMapFootprint(*w.display, w.vm, c);
    r.endFrame();
    std::vector<render::GuiVertex> out;
    for (std::size_t i = from; i < w.device->draws.size(); ++i)
        if (w.device->draws[i].primitive == 1)
            for (const render::GuiVertex& v : test::drawnVertices(w.device->draws[i])) out.push_back(v);
    return out;
}

TEST(MapControls, FootprintOutlinesTheGroundSeenByTheViewportCamera) {
    MapWorld w;
    auto footprint = w.make("gsMapViewportCtrl", w.map.get(), 0, 0, 0, 0);
    bool handled = false;
    EXPECT_TRUE(drawFootprint(w, footprint.get(), handled).empty());
    // A footprint control without a viewport or camera still counts as handled, although it draws
    // nothing. Only the plain control below is refused, even though its parent is the map.
    EXPECT_TRUE(handled);
    auto viewport = w.make("gsViewPort", nullptr, 0, 0, 640, 360);
    w.set(footprint.get(), u"viewport", Value::object(viewport.get()));
    EXPECT_TRUE(drawFootprint(w, footprint.get(), handled).empty());  // no camera
    EXPECT_TRUE(handled);
    auto plain = w.make("gsControl", w.map.get(), 0, 0, 10, 10);
    EXPECT_TRUE(drawFootprint(w, plain.get(), handled).empty());
    EXPECT_FALSE(handled);

    auto camera = w.vm.newObject(w.vm.findClass("gs3DCamera"), nullptr);
    auto pivot = w.vm.newObject(w.vm.findClass("gs3DElement"), nullptr);
    w.set(pivot.get(), u"position", Value::vector(40, 0, -10));
    w.set(camera.get(), u"target", Value::object(pivot.get()));
    w.set(camera.get(), u"offset", Value::vector(0, 0, 60));
    // A quarter turn down about x, then a little to the side: the camera looks at the ground.
    const float a = 0.6f, b = 0.2f;
    // The quaternion takes half angles: a tilts by 1.2 radians about x and b turns by 0.4 about y.
    // The four squares add up to 1, so it needs no normalising.
    w.set(camera.get(), u"orientation",
          Value::quat(-std::sin(a) * std::cos(b), std::cos(a) * std::sin(b), std::sin(a) * std::sin(b),
                      std::cos(a) * std::cos(b)));
    w.set(camera.get(), u"fov", Value::number(50.0f));
    w.set(viewport.get(), u"camera", Value::object(camera.get()));
    render::Vec3 eye, target, up;
    engine::cameraFrame(w.vm, camera.get(), eye, target, up);
    // The corner rays can only meet the ground in front of the camera if it stands above y 0 and
    // looks down, so the test stops here otherwise.
    ASSERT_GT(eye.y, 1.0f);
    ASSERT_LT(target.y, eye.y);

    // The corner-ray rule by hand, in double precision.
    auto norm = [](double v[3]) {
        const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int i = 0; i < 3; ++i) v[i] /= l;
    };
    double f[3] = {target.x - eye.x, target.y - eye.y, target.z - eye.z};
    norm(f);
    // s is forward cross up and points right. u below is forward cross s, which points down in the
    // picture, so a sign of +1 on u means the lower edge.
    double s[3] = {f[1] * up.z - f[2] * up.y, f[2] * up.x - f[0] * up.z, f[0] * up.y - f[1] * up.x};
    norm(s);
    const double u[3] = {f[1] * s[2] - f[2] * s[1], f[2] * s[0] - f[0] * s[2], f[0] * s[1] - f[1] * s[0]};
    // The field of view is vertical: t is tan 25 degrees, about 0.466, and the viewport's 640 to
    // 360 ratio widens it to about 0.829 for h.
    const double t = std::tan(50.0 * 0.017453292 / 2), h = t * 640.0 / 360.0;
    // The corners run round the picture: lower right, upper right, upper left, lower left.
    // Neighbours in this table share an edge, which the segment order further down relies on.
    const double signs[4][2] = {{1, 1}, {1, -1}, {-1, -1}, {-1, 1}};
    double px[4], py[4];
    for (int i = 0; i < 4; ++i) {
        double d[3];
        for (int k = 0; k < 3; ++k) d[k] = f[k] + signs[i][0] * h * s[k] + signs[i][1] * t * u[k];
        // k scales the ray until it has dropped by the eye's height: from 56 up with d[1] = -0.8,
        // k is 70. A level ray never gets there, so 1 stands in and avoids dividing by zero.
        const double k = d[1] == 0 ? 1.0 : -eye.y / d[1];
        const double gx = eye.x + k * d[0], gz = eye.z + k * d[2];
        py[i] = (0.5 - 0.01 * (gz + 20) / 0.5) * 200 + 50;
        px[i] = (0.5 - 0.01 * (gx - 30) / 0.5) * 200 + 100;  // the map follows (30, -20); desktop (100, 50)
    }
    const std::vector<render::GuiVertex> lines = drawFootprint(w, footprint.get(), handled);
    EXPECT_TRUE(handled);
    ASSERT_EQ(lines.size(), 8u);
    // Each pair of vertices is one segment, and the last pair returns to corner 0 to close the
    // outline.
    const int order[8] = {0, 1, 1, 2, 2, 3, 3, 0};
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(lines[static_cast<std::size_t>(i)].x, px[order[i]], 1e-4 * (1 + std::fabs(px[order[i]]))) << i;
        EXPECT_NEAR(lines[static_cast<std::size_t>(i)].y, py[order[i]], 1e-4 * (1 + std::fabs(py[order[i]]))) << i;
        EXPECT_EQ(lines[static_cast<std::size_t>(i)].color, 0xFFFFFFFFu);
        EXPECT_EQ(lines[static_cast<std::size_t>(i)].u, 0.0f);
    }
    // A viewport of no height draws nothing.
    viewport->height = 0;
    EXPECT_TRUE(drawFootprint(w, footprint.get(), handled).empty());
}

} // namespace
