#pragma once
// Cameras of the scripts ("gs3DCamera", smoothed "gsFloatingCamera"): their eye, target and up
// vectors, the smoothed state of floating cameras, the near and far planes of a view and the
// view and projection matrices. Missing or mistyped members take their defaults; nothing here
// fails. Main thread only.
#include "engine/objects/neighbours.h"
#include "engine/tools/neighbours.h"
#include "render/math.h"

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

// cameraFrame and viewDepthRange: declared with the picking that calls them (engine/tools/neighbours.h).
// The point the camera orbits: its (smoothed) position, or its target object's position.
render::Vec3 cameraPivot(script::VM& vm, script::Object* camera);
// A floating camera: of class "gsFloatingCamera" (or derived) with the variable "<orient>".
bool isFloatingCamera(script::VM& vm, script::Object* camera);
// Advances the smoothed state of a camera by dt seconds (dt < 0 counts as 0), or, on reset or
// the first call, sets it to the camera's members.
void floatingCameraStep(script::VM& vm, script::Object* camera, bool reset, float dt);
// The depth range of a view placed `distance` from its target with `fov` degrees (a pop-out
// view), given the eye and target and the reference from viewDepthRange.
void overrideDepthRange(float distance, float fov, const render::Vec3& eye, const render::Vec3& target,
                        float& nearPlane, float& farPlane, float& reference);

// Look-at view matrix, column-major.
render::Mat4 lookAtMatrix(const render::Vec3& eye, const render::Vec3& target, const render::Vec3& up);
// Perspective projection with `fov` degrees vertically and depth from `nearPlane` to
// `drawDistance`.
render::Mat4 perspectiveMatrix(float fov, float aspect, float nearPlane, float drawDistance);

// The Hamilton product a ⊗ b (the rotation by a quaternion, rotateByQuat, is declared with the
// model objects that use it: engine/objects/neighbours.h).
render::Quat quatProduct(const render::Quat& a, const render::Quat& b);

} // namespace vesk::engine
