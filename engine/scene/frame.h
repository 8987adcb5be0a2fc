#pragma once
// What the viewport passes of one displayed frame share: the frame counter, the last map viewport
// drawn on screen with its camera (the pop-out views follow it), and the depth terms stereo eyes
// recorded per viewport; plus member reads of script objects. Main thread only.
#include "engine/objects/neighbours.h"
#include "script/value.h"

#include <cstdint>
#include <string_view>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class ControlObj;

// Once per displayed frame before any viewport: counts the frame and forgets the depth terms.
void sceneFrameBegin();
// Frames counted by sceneFrameBegin so far.
std::int64_t sceneFrameCount();

// An on-screen pass with map objects drew `viewport` through `camera` in this frame. The
// references are held until the next such pass, or until the VM that owns them goes.
void noteMapViewport(script::VM& vm, ControlObj* viewport, script::Object* camera);
// A stereo eye of a map viewport drew with projection elements 10 and 14 (a, b) this frame.
void noteDepthTerms(const ControlObj* viewport, float a, float b);

// The last map viewport while it is alive and drawn in this frame or one of the two before;
// else null.
ControlObj* lastMapViewport();
// That pass's camera under the same rule (and alive); else null.
script::Object* lastMapCamera();
// True with the viewport's recorded terms when a stereo eye recorded them this frame; false
// (a and b untouched) otherwise.
bool mapViewDepthTerms(const ControlObj* viewport, float& a, float& b);

// The viewport's "scene" member when it is an object (not counted), else null.
script::Object* viewportScene(script::VM& vm, ControlObj* viewport);

// The object's member read through the VM's member access and resolved (references read
// through, macros evaluated). A missing member raises the VM's error, as in a script.
script::Value objectMember(script::VM& vm, script::Object* object, std::u16string_view name);

// memberOrUndefined: engine/objects/neighbours.h.
// memberOrUndefined as a number (an int or float), else `fallback`.
float numberMemberOr(script::VM& vm, script::Object* object, std::u16string_view name, float fallback);
// memberOrUndefined as a colour int (0xAARRGGBB), else `fallback` (a float colour too).
std::uint32_t colorMemberOr(script::VM& vm, script::Object* object, std::u16string_view name, std::uint32_t fallback);
// The object held in MAIN's variable `name` (references resolved), or null.
script::Object* mainVariableObject(script::VM& vm, std::u16string_view name);

} // namespace vesk::engine
