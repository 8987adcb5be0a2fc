#pragma once
// The sun's shadow map: the fit of its perspective projection and trapezoid warp to what a camera
// sees, and the depth target of each shadow effect object. Main thread only.
#include "render/math.h"
#include "render/records.h"
#include "script/object.h"

#include <map>
#include <string>

namespace vesk::engine {

class Display;

struct ShadowFitIn {
    render::Vec3 eye;           // camera position
    render::Vec3 target;        // point the camera looks at
    render::Vec3 up;            // camera up vector
    float fov = 0;              // camera vertical field of view, degrees
    float aspect = 0;           // viewport width / height
    float nearDistance = 0;
    float farDistance = 0;      // or the effect's "maxDistance" when set and nearer
    bool clipToGround = false;  // cover the view's footprint on a ground plane, not its frustum
    float groundOffset = 0;     // ground plane height relative to the target's
    float margin = 0;           // largest growth of a trapezoid corner, light image units
    float maxDistance = -1;     // -1: none
    render::Vec3 sun;           // sun position, world space
    int32_t mapWidth = 0;       // shadow map texels
    int32_t mapHeight = 0;
};

struct ShadowFitOut {
    render::Mat4 view;        // the light's view
    render::Mat4 projection;  // the light's perspective projection
    render::Mat4 warp;        // trapezoid warp after the projection; identity when not used
    float params[4] = {0, 0, 0, 0};
    float nearDistance = 0, farDistance = 0;
    float fov = 0;  // degrees
    render::Vec3 axisZ;  // viewing axis
    render::Vec3 axisX;  // up axis
    render::Vec3 axisY;  // right axis
    // In the light's normalised image coordinates.
    float corners[4][2] = {};
    float eyePoint[2] = {0, 0};
    float trapezoid[4][2] = {};  // the grown trapezoid; zero when no warp is built
};

// Aims the light's projection at what the camera sees and builds the warp. True when the fit is
// usable; degenerate inputs give identity warps or false, never a fault. Pure.
bool fitShadow(const ShadowFitIn& in, ShadowFitOut& out);

// The depth target of a shadow effect object, made on first use ("<width>" and "<height>", 1024
// when missing, at least 1); null for a null effect and, for good, once making it failed (logged
// once per object).
render::RenderTarget* shadowTarget(Display& display, script::Object* effect);

struct ShadowState {
    script::Ref<script::Object> object;  // keeps the effect alive while its target lives
    bool failed = false;
    render::RenderTarget target;
};
// Every shadow effect's state, by object; the effect sweep removes entries of dropped objects.
std::map<script::Object*, ShadowState>& shadowStates();

// One check line of the shadow self-test: label, value got, value wanted and "ok" or "DIFF". A
// value that is not a number is a difference; `ok` tells which.
std::string shadowCheckLine(const char* label, float got, float want, float tolerance, bool& ok);

} // namespace vesk::engine
