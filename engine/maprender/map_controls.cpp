/*
 * Converts between world ground points and the pixels of a map control, and applies that to pins,
 * a camera outline and two script natives. Each of these builds a fresh MapView from the map's
 * script members through mapViewOf, so no mapping is cached and a changed scale, zoom or followed
 * target counts from the next call. Pins and the camera outline take the map from their parent
 * control, while the natives work on the object they are called on. The forward mapping lives in
 * MapView, and mapToWorldPositionNative repeats it solved for x and z, so the two have to change
 * together.
 */
#include "engine/maprender/map_controls.h"

#include "engine/display.h"
#include "engine/gui/control.h"
#include "engine/scene/camera.h"
#include "engine/scene/frame.h"
#include "render/renderer_2d.h"
#include "script/vm.h"

#include <cmath>

namespace vesk::engine {

using script::Value;

namespace {

bool isA(script::VM& vm, const script::Object* o, const char* className) {
    const script::ClassInfo* cls = vm.findClass(className);
    return o && cls && o->cls->isA(cls);
}

script::Object* memberObject(script::VM& vm, script::Object* o, std::u16string_view name) {
    const Value v = memberOrUndefined(vm, o, name);
    return v.is(script::Tag::Object) ? v.objectPtr() : nullptr;
}

render::Vec3 vectorMember(script::VM& vm, script::Object* o, std::u16string_view name) {
    const Value v = memberOrUndefined(vm, o, name);
    if (!v.is(script::Tag::Vector)) return {};
    return {v.component(0), v.component(1), v.component(2)};
}

// The "position" of the object in member `name`, or null without one.
bool targetPosition(script::VM& vm, script::Object* o, render::Vec3& out) {
    // The member read is fixed to "targetModule". A target without a vector "position" still
    // counts as found and gives (0, 0, 0).
    script::Object* target = memberObject(vm, o, u"targetModule");
    if (!target) return false;
    out = vectorMember(vm, target, u"position");
    return true;
}

// The mapping of one map control.
struct MapView {
    float tx = 0, tz = 0;      // followed point
    float scale = 0.001f;      // map units per world unit
    float zoom = 0.15f;        // visible fraction of the map image
    float width = 0, height = 0;

    // The followed point lands in the middle, and a growing x moves left. With scale 0.001, zoom
    // 0.15 and width 300, a point 30 units beyond tx gives (0.5 - 0.03 / 0.15) * 300 = 90.
    float mapX(float x) const { return (0.5f - scale * (x - tx) / zoom) * width; }
    float mapY(float z) const { return (0.5f - scale * (z - tz) / zoom) * height; }
};

MapView mapViewOf(script::VM& vm, ControlObj* map) {
    MapView m;
    render::Vec3 t;
    if (targetPosition(vm, map, t)) {
        m.tx = t.x;
        m.tz = t.z;
    }
    m.scale = numberMemberOr(vm, map, u"scale", 0.001f);
    m.zoom = numberMemberOr(vm, map, u"zoom", 0.15f);
    // mapX and mapY divide by zoom, so a zero falls back to the default.
    if (m.zoom == 0.0f) m.zoom = 0.15f;
    m.width = map->width;
    m.height = map->height;
    return m;
}

// The two numbers of a (vector) or (a, b) or (a) call: the vector's components `i` and `j`.
void pairArguments(script::VM& vm, int argc, const Value* args, int i, int j, float& a, float& b) {
    // Both results start at 0, so a missing argument reads as 0. The first argument is resolved
    // before its tag is tested, since the tag decides between the vector form and the number form.
    a = b = 0;
    if (argc < 1) return;
    const Value first = vm.resolve(args[0]);
    if (first.is(script::Tag::Vector)) {
        a = first.component(i);
        b = first.component(j);
        return;
    }
    a = vm.toFloat(first);
    if (argc >= 2) b = vm.toFloat(args[1]);
}

} // namespace

bool mapImageParams(script::VM& vm, ControlObj* control, float* out) {
    if (!isA(vm, control, "gsMapCtrl")) return false;
    const MapView m = mapViewOf(vm, control);
    const render::Vec3 offset = vectorMember(vm, control, u"offset");
    // The first two values lie half a zoom below the image coordinate of the centre. With no
    // offset, a followed point at the origin and zoom 0.15 they are 0.5 - 0.075 = 0.425.
    out[0] = m.scale * (offset.x - m.tx) + 0.5f - m.zoom / 2;
    out[1] = m.scale * (offset.z - m.tz) + 0.5f - m.zoom / 2;
    out[2] = m.zoom;
    out[3] = 1.0f;
    return true;
}

void placeMapPin(script::VM& vm, ControlObj* pin) {
    if (!isA(vm, pin, "gsMapItemCtrl")) return;
    ControlObj* map = pin->parentControl();
    if (!map || !isA(vm, map, "gsMapCtrl")) return;
    render::Vec3 p;
    if (!targetPosition(vm, pin, p)) p = vectorMember(vm, pin, u"targetPos");
    const MapView m = mapViewOf(vm, map);
    // The rim is a fraction of the map's width on both axes, so it is a circle in pixels even on a
    // map that isn't square. With width 200 and 0.4 it is 80 pixels: a pin 100 to the right of the
    // centre is pulled in along its direction to 80.
    const float maxDistance = numberMemberOr(vm, map, u"maxDistance", 0.4f);
    float mx = m.mapX(p.x), my = m.mapY(p.z);
    const float cx = m.width / 2, cy = m.height / 2;
    const float dx = mx - cx, dy = my - cy;
    const float r = std::sqrt(dx * dx + dy * dy);
    // A pin at the centre stays there whatever the rim (a negative maxDistance would divide by 0).
    if (r > m.width * maxDistance && r > 0) {
        mx = cx + maxDistance * dx * m.width / r;
        my = cy + maxDistance * dy * m.height / r;
    }
    float left = mx - pin->width / 2, top = my - pin->height / 2;
    // Whole pixels, cut toward zero. A pin narrower than one pixel keeps its fractional place.
    if (pin->width >= 1) {
        left = std::trunc(left);
        top = std::trunc(top);
    }
    pin->left = left;
    pin->top = top;
}

bool drawMapFootprint(Display& display, script::VM& vm, ControlObj* control) {
    if (!isA(vm, control, "gsMapViewportCtrl")) return false;
    ControlObj* map = control->parentControl();
    ControlObj* viewport = liveControl(memberObject(vm, control, u"viewport"));
    // The height divides the aspect ratio below, so it has to be positive.
    if (!map || !viewport || viewport->height <= 0) return true;
    script::Object* camera = memberObject(vm, viewport, u"camera");
    if (!camera) return true;
    render::Vec3 eye, target, up;
    cameraFrame(vm, camera, eye, target, up);
    const auto normalised = [](render::Vec3 v) {
        const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        return len > 0 ? render::Vec3{v.x / len, v.y / len, v.z / len} : v;
    };
    const auto cross = [](const render::Vec3& a, const render::Vec3& b) {
        return render::Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    const render::Vec3 f = normalised({target.x - eye.x, target.y - eye.y, target.z - eye.z});
    const render::Vec3 s = normalised(cross(f, up));
    // f and s are perpendicular unit vectors, so u needs no normalising. It points opposite to the
    // camera's up side, which doesn't matter because the corners use both signs.
    const render::Vec3 u = cross(f, s);
    // Degrees to radians, then the half angle: a fov of 60 gives tan(30°), about 0.577. It is the
    // vertical half extent; the horizontal one follows from the aspect ratio.
    const float t = std::tan(numberMemberOr(vm, camera, u"fov", 60.0f) * 0.017453292f / 2);
    const float a = t * (viewport->width / viewport->height);
    // The corners run round the rectangle, so that neighbours in the list share a side.
    const float signs[4][2] = {{1, 1}, {1, -1}, {-1, -1}, {-1, 1}};
    const MapView m = mapViewOf(vm, map);
    const float left = map->desktopLeft(), top = map->desktopTop();
    render::GuiVertex corners[4];
    for (int i = 0; i < 4; ++i) {
        const float as = a * signs[i][0], tu = t * signs[i][1];
        const render::Vec3 d{f.x + as * s.x + tu * u.x, f.y + as * s.y + tu * u.y, f.z + as * s.z + tu * u.z};
        // Solves eye.y + k * d.y = 0, the hit with the plane y = 0: an eye at height 10 with d.y =
        // -0.5 gives k = 20. A level ray has no hit and takes k = 1 to avoid dividing by 0.
        const float k = d.y == 0.0f ? 1.0f : -eye.y / d.y;
        corners[i].x = m.mapX(eye.x + k * d.x) + left;
        corners[i].y = m.mapY(eye.z + k * d.z) + top;
        corners[i].color = 0xFFFFFFFF;
    }
    const render::GuiVertex lines[8] = {corners[0], corners[1], corners[1], corners[2],
                                        corners[2], corners[3], corners[3], corners[0]};
    display.renderer2d.draw(0, render::Prim::Lines, lines, 8);
    return true;
}

Value worldToMapPositionNative(script::VM& vm, script::Object* self, int argc, const Value* args) {
    ControlObj* map = liveControl(self);
    if (!map) return Value::vector(0, 0, 0);
    float x = 0, z = 0;
    pairArguments(vm, argc, args, 0, 2, x, z);
    const MapView m = mapViewOf(vm, map);
    return Value::vector(m.mapX(x), m.mapY(z), 0);
}

Value mapToWorldPositionNative(script::VM& vm, script::Object* self, int argc, const Value* args) {
    ControlObj* map = liveControl(self);
    // Written as negated comparisons so that a NaN size is refused along with zero and negative
    // ones.
    if (!map || !(map->width > 0) || !(map->height > 0)) return Value::vector(0, 0, 0);
    float mx = 0, my = 0;
    pairArguments(vm, argc, args, 0, 1, mx, my);
    const MapView m = mapViewOf(vm, map);
    // A scale of 0 has no inverse.
    if (m.scale == 0.0f) return Value::vector(0, 0, 0);
    // The mapping of mapX and mapY solved for the world point: pixel 90 of 300 with zoom 0.15 and
    // scale 0.001 gives tx + 0.2 * 150 = tx + 30.
    return Value::vector(m.tx + (0.5f - mx / m.width) * m.zoom / m.scale, 0,
                         m.tz + (0.5f - my / m.height) * m.zoom / m.scale);
}

} // namespace vesk::engine
