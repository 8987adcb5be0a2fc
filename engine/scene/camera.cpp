// Camera vectors, floating-camera smoothing, depth ranges and the view and projection matrices.
#include "engine/scene/camera.h"

#include "core/env_var.h"
#include "engine/scene/frame.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vesk::engine {

using render::Mat4;
using render::Quat;
using render::Vec3;
using script::Object;
using script::Tag;
using script::Value;
using script::VM;

namespace {

// Turns a script camera's members into eye, target and up vectors, a depth range and matrices.
// floatingCameraStep is the writer: it keeps eased copies of the camera's members in variables on
// the camera object itself, and cameraPivot, cameraFrame and viewDepthRange read those instead of
// the plain members once "<orient>" exists. Until the first step, a floating camera is therefore
// treated like an ordinary one. The matrix functions at the end use only their arguments.
constexpr float kPi = 3.14159265358979f;

Vec3 add(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 scaled(const Vec3& a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float length(const Vec3& a) { return std::sqrt(dot(a, a)); }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Quat quatOf(const Value& v) {
    if (!v.is(Tag::Quat)) return Quat{};
    return {v.component(0), v.component(1), v.component(2), v.component(3)};
}
Vec3 vecOf(const Value& v) {
    if (!v.is(Tag::Vector)) return Vec3{};
    return {v.component(0), v.component(1), v.component(2)};
}
Value quatValue(const Quat& q) { return Value::quat(q.x, q.y, q.z, q.w); }
Value vecValue(const Vec3& v) { return Value::vector(v.x, v.y, v.z); }

// A number member (int or float), else the default.
float numberOf(const Value& v, float fallback) {
    if (v.is(Tag::Int)) return static_cast<float>(v.asInt());
    if (v.is(Tag::Float)) return v.asFloat();
    return fallback;
}
// Undefined and null are ruled out before toBool, so an absent member counts as false.
bool truthOf(const Value& v) { return !v.isUndefined() && !v.is(Tag::Null) && v.toBool(); }

Value member(VM& vm, Object* o, const char16_t* name) { return memberOrUndefined(vm, o, name); }

// A variable of the camera converted by the VM; the default when absent, undefined or not
// convertible.
float floatVar(VM& vm, Object* o, const char16_t* name, float fallback) {
    Value* slot = o ? o->findVar(name) : nullptr;
    if (!slot) return fallback;
    // Resolving and converting can raise a script error; it ends here, so a bad variable costs
    // only its own value and the frame goes on.
    try {
        const Value v = vm.resolve(*slot);
        if (v.isUndefined()) return fallback;
        return vm.toFloat(v);
    } catch (const script::ScriptError&) {
        return fallback;
    }
}
Value varOf(Object* o, const char16_t* name) {
    Value* slot = o ? o->findVar(name) : nullptr;
    return slot ? *slot : Value();
}

bool floatingClass(VM& vm, Object* camera) {
    return camera && camera->cls->isA(vm.findClass("gsFloatingCamera"));
}

// VESK_DEBUG_TOPDOWN when set to a non-empty value.
const char* topdownSwitch() {
    const char* v = envVar("VESK_DEBUG_TOPDOWN");
    return v && *v ? v : nullptr;
}

// The pitch below the horizon and the half field of view; false when eye and target coincide.
bool viewPitch(const Vec3& eye, const Vec3& target, float fov, float& pitch, float& half) {
    const float d = length(sub(target, eye));
    // Written as a negated comparison so that a NaN distance is rejected too.
    if (!(d > 0.001f)) return false;
    // Rounding can push the ratio just past 1, where asin gives NaN, hence the clamp. An eye 10
    // above a target 20 away gives asin(0.5), or 30 degrees.
    pitch = std::asin(std::clamp((eye.y - target.y) / d, -1.0f, 1.0f));
    half = kPi * fov / 360.0f;
    return true;
}

} // namespace

// Computes v + 2w(u x v) + 2u x (u x v), which is a pure rotation only for a unit quaternion. A
// quarter turn about y, (0, 0.707, 0, 0.707), takes (0, 0, 1) to (1, 0, 0).
Vec3 rotateByQuat(const Quat& q, const Vec3& v) {
    const Vec3 u{q.x, q.y, q.z};
    const Vec3 t = scaled(cross(u, v), 2.0f);
    return add(add(v, scaled(t, q.w)), cross(u, t));
}

// The order matters: rotating by the product applies b first, then a.
Quat quatProduct(const Quat& a, const Quat& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// The class test comes first because it also rejects a null camera before findVar is reached.
bool isFloatingCamera(VM& vm, Object* camera) { return floatingClass(vm, camera) && camera->findVar(u"<orient>"); }

Vec3 cameraPivot(VM& vm, Object* camera) {
    if (!camera) return Vec3{};
    Vec3 pivot;
    if (isFloatingCamera(vm, camera) && truthOf(member(vm, camera, u"smoothPosition")))
        pivot = vecOf(varOf(camera, u"currentPosition"));
    else
        pivot = vecOf(member(vm, camera, u"position"));
    const Value target = member(vm, camera, u"target");
    // An object in "target" wins over both the plain and the smoothed position, so a camera
    // following an object is not eased in position.
    if (target.is(Tag::Object)) pivot = vecOf(member(vm, target.objectPtr(), u"position"));
    return pivot;
}

void cameraFrame(VM& vm, Object* camera, Vec3& eye, Vec3& target, Vec3& up) {
    const bool floating = isFloatingCamera(vm, camera);
    Quat q = quatOf(floating ? varOf(camera, u"<orient>") : member(vm, camera, u"orientation"));
    if (truthOf(member(vm, camera, u"lookback"))) {
        const float c = std::cos(kPi / 2.0f);  // single precision: -4.371139e-8
        // Multiplying from the left turns the finished orientation half way round the world's y
        // axis: the eye swings to the opposite side of the pivot and keeps its height.
        q = quatProduct(Quat{0, -1, 0, c}, q);
    }
    const Vec3 pivot = cameraPivot(vm, camera);
    const Vec3 o = vecOf(floating ? varOf(camera, u"<offset>") : member(vm, camera, u"offset"));
    eye = add(pivot, rotateByQuat(q, o));
    // The target lies straight ahead of the eye along local -z, at the pivot's depth but at least
    // 1 unit away. An offset z of 10 puts it at 0; an offset z of 0.5 puts it at -0.5, so eye and
    // target never meet for small or negative offsets.
    target = add(pivot, rotateByQuat(q, Vec3{o.x, o.y, std::min(o.z - 1.0f, 0.0f)}));
    up = rotateByQuat(q, Vec3{0, 1, 0});

    const char* topdown = floating ? topdownSwitch() : nullptr;
    if (!topdown) return;
    float a = 0, b = 0, c = 200, d = 0, e = 0, f = 0;
    const int n = std::sscanf(topdown, "%f,%f,%f,%f,%f,%f", &a, &b, &c, &d, &e, &f);
    // Four or more numbers place the eye at distance d from the point (a, e, b), turned by f
    // degrees and raised by c. "10,20,5,50" gives eye (10, 5, 70) and target (10, 0, 20).
    if (n >= 4 && d != 0) {
        const float r = f * 0.017453292f;
        eye = {a + d * std::sin(r), c + e, b + d * std::cos(r)};
        target = {a, e, b};
        up = {0, 1, 0};
    } else if (n >= 2) {
        eye = {a, c, b};
        target = {a, 0, b};
        // Looking straight down, the y axis would be parallel to the view and lookAtMatrix could
        // not build a side vector from it, so -z serves as up.
        up = {0, 0, -1};
    }
}

void floatingCameraStep(VM& vm, Object* camera, bool reset, float dt) {
    if (!camera) return;
    const Quat orientation = quatOf(member(vm, camera, u"orientation"));
    const Vec3 position = vecOf(member(vm, camera, u"position"));
    const Vec3 offset = vecOf(member(vm, camera, u"offset"));
    const float minDistance = numberOf(member(vm, camera, u"minDistance"), -1.0f);
    const float maxDistance = numberOf(member(vm, camera, u"maxDistance"), -1.0f);
    const bool smoothPosition = truthOf(member(vm, camera, u"smoothPosition"));

    if (reset || !camera->findVar(u"<orient>")) {
        // Creating this variable is what makes isFloatingCamera true for a camera of the floating
        // class.
        camera->var(u"<orient>") = quatValue(orientation);
        camera->var(u"<offset>") = vecValue(offset);
        camera->var(u"<minDistance>") = Value::number(minDistance);
        camera->var(u"<maxDistance>") = Value::number(maxDistance);
        camera->var(u"currentPosition") = vecValue(position);
        return;
    }

    // k is the share of the old state that survives the step. As a power of dt it doesn't depend
    // on the frame rate: with smoothness 0.1, two steps of 0.5 s keep 0.316 each, together the 0.1
    // of a single 1 s step. A dt of 0 gives k = 1 and changes nothing.
    const float k = std::pow(floatVar(vm, camera, u"smoothness", 0.1f), std::max(dt, 0.0f));
    // Locking freezes only the eased orientation; position, offset and distances still move below.
    if (!truthOf(member(vm, camera, u"lockOrient"))) {
        Quat p = quatOf(varOf(camera, u"<orient>"));
        const Quat& g = orientation;
        float cosine = p.x * g.x + p.y * g.y + p.z * g.z + p.w * g.w;
        // A quaternion and its negative are the same rotation; flipping the sign makes the blend
        // take the shorter way round.
        if (cosine < 0) {
            p = {-p.x, -p.y, -p.z, -p.w};
            cosine = -cosine;
        }
        float wp = k, wg = 1.0f - k;
        // Spherical weights divide by sin(theta), which vanishes for nearly equal orientations, so
        // those keep the linear weights. This also keeps a cosine rounded above 1 away from acos.
        if (cosine < 0.9995f) {
            const float theta = std::acos(cosine);
            const float s = std::sin(theta);
            wp = std::sin(k * theta) / s;
            wg = std::sin((1.0f - k) * theta) / s;
        }
        Quat r{wp * p.x + wg * g.x, wp * p.y + wg * g.y, wp * p.z + wg * g.z, wp * p.w + wg * g.w};
        const float len = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w);
        // The linear weights shorten the result slightly; rotateByQuat needs unit length.
        if (len > 0) r = {r.x / len, r.y / len, r.z / len, r.w / len};
        camera->var(u"<orient>") = quatValue(r);
    }
    if (smoothPosition) {
        const Vec3 current = vecOf(varOf(camera, u"currentPosition"));
        camera->var(u"currentPosition") = vecValue(add(scaled(current, k), scaled(position, 1.0f - k)));
    }
    const Vec3 smoothedOffset = vecOf(varOf(camera, u"<offset>"));
    camera->var(u"<offset>") = vecValue(add(scaled(smoothedOffset, k), scaled(offset, 1.0f - k)));
    const float smoothedMin = floatVar(vm, camera, u"<minDistance>", 0.0f);
    const float smoothedMax = floatVar(vm, camera, u"<maxDistance>", 0.0f);
    camera->var(u"<minDistance>") = Value::number(k * smoothedMin + (1.0f - k) * minDistance);
    camera->var(u"<maxDistance>") = Value::number(k * smoothedMax + (1.0f - k) * maxDistance);
}

void viewDepthRange(VM& vm, Object* viewport, Object* camera, float& nearPlane, float& farPlane, float* reference) {
    nearPlane = numberOf(member(vm, viewport, u"minDistance"), 0.1f);
    farPlane = numberOf(member(vm, viewport, u"maxDistance"), 400.0f);
    const bool floating = isFloatingCamera(vm, camera);
    // -1 stands for "not set" in both camera distances.
    float cmin = numberOf(member(vm, camera, u"minDistance"), -1.0f);
    float cmax = numberOf(member(vm, camera, u"maxDistance"), -1.0f);
    if (floating && camera->findVar(u"<minDistance>")) {
        cmin = floatVar(vm, camera, u"<minDistance>", -1.0f);
        cmax = floatVar(vm, camera, u"<maxDistance>", -1.0f);
    }
    // The camera can only narrow the viewport's range: with a near plane of 0.1, a camera minimum
    // of 2 raises it to 2 and one of 0.05 is ignored.
    if (cmin != -1.0f && cmin >= nearPlane) nearPlane = cmin;
    if (cmax != -1.0f) farPlane = std::min(farPlane, cmax);

    const Value* smoothedOffset = floating ? camera->findVar(u"<offset>") : nullptr;
    if (smoothedOffset) {
        // A tenth of the eased offset's length: an offset of 150 gives 15, one of 5 gives the
        // lower bound 1. It is applied as a minimum, so it can pull the near plane closer but not
        // push it away.
        float n = std::clamp(0.1f * length(vecOf(*smoothedOffset)), 1.0f, 30.0f);
        if (topdownSwitch()) {
            farPlane = std::max(farPlane, 8000.0f);
            n = 2.0f;
        }
        nearPlane = std::min(nearPlane, n);
    }
    // Stored before the horizon adjustment below, so the caller gets the configured distance and
    // not the extended one.
    if (reference) *reference = farPlane;
    if (!smoothedOffset) return;

    Vec3 eye, target, up;
    cameraFrame(vm, camera, eye, target, up);
    float pitch = 0, half = 0;
    if (!viewPitch(eye, target, numberOf(member(vm, camera, u"fov"), 60.0f), pitch, half)) return;
    float horizon = 4000.0f;
    // pitch - half is how far the upper edge of the view points below the horizontal. Near or
    // above the horizontal it meets no ground, and the 4000 limit stays.
    if (pitch - half > 0.01f) {
        const float h = std::max(eye.y - target.y, 1.0f);
        // Depth along the view axis at which the upper edge meets the ground at the target's
        // height. With pitch 60, half 30 degrees and h = 100 it is 0.866 * 100 / 0.5 = 173; a far
        // plane of 150 then becomes 199.
        horizon = std::cos(half) * h / std::sin(pitch - half);
    }
    if (farPlane < horizon) farPlane = std::min(1.15f * horizon, 4000.0f);
}

void overrideDepthRange(float distance, float fov, const Vec3& eye, const Vec3& target, float& nearPlane,
                        float& farPlane, float& reference) {
    nearPlane = 0.1f * distance < 1.0f ? 1.0f : std::min(0.1f * distance, 30.0f);
    farPlane = distance + 160.0f;
    float pitch = 0, half = 0;
    if (viewPitch(eye, target, fov, pitch, half)) {
        float horizon = 4000.0f;
        if (pitch - half > 0.01f) {
            // The height comes from the given distance and the pitch, not from the eye, because
            // the view may stand at another distance than the eye passed in.
            const float h = std::max(distance * std::sin(std::max(pitch, 0.05f)), 1.0f);
            horizon = std::cos(half) * h / std::sin(pitch - half);
        }
        if (horizon > farPlane) farPlane = std::min(1.15f * horizon, 4000.0f);
    }
    // A positive reference from viewDepthRange is kept; anything else, NaN included, is replaced.
    if (!(reference > 0)) reference = farPlane;
}

Mat4 lookAtMatrix(const Vec3& eye, const Vec3& target, const Vec3& up) {
    // Points from the target back to the eye, as the camera looks along its own -z.
    Vec3 f = sub(eye, target);
    const float fl = length(f);
    if (fl > 0) f = scaled(f, 1.0f / fl);
    // `up` must not be parallel to the view direction: the cross product would be zero and the
    // matrix would lose two of its axes.
    Vec3 s = cross(up, f);
    const float sl = length(s);
    if (sl > 0) s = scaled(s, 1.0f / sl);
    const Vec3 u = cross(f, s);
    Mat4 m;
    const float cols[16] = {s.x, u.x, f.x, 0, s.y, u.y, f.y, 0, s.z, u.z, f.z, 0,
                            -dot(s, eye), -dot(u, eye), -dot(f, eye), 1};
    std::copy(cols, cols + 16, m.m);
    return m;
}

Mat4 perspectiveMatrix(float fov, float aspect, float nearPlane, float drawDistance) {
    const float t = std::tan(kPi * fov / 360.0f);
    Mat4 m;
    std::fill(m.m, m.m + 16, 0.0f);
    m.m[0] = 1.0f / (t * aspect);
    m.m[5] = 1.0f / t;
    // Together with m[14] this maps the near plane to -1 and drawDistance to 1 after the division
    // by w = -z. With planes 1 and 3 the terms are -2 and -3: z = -1 gives -1, z = -3 gives 3 / 3
    // = 1. The planes must differ.
    m.m[10] = (nearPlane + drawDistance) / (nearPlane - drawDistance);
    m.m[11] = -1.0f;
    m.m[14] = 2.0f * drawDistance * nearPlane / (nearPlane - drawDistance);
    return m;
}

} // namespace vesk::engine
