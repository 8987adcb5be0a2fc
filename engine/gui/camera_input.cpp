// The camera input: sums of drags, wheel turns and pinches over the map view, held keys, and the
// natives the scripts read them with.
#include "engine/gui/camera_input.h"

#include "engine/gui/desktop.h"
#include "engine/gui/key_codes.h"
#include "engine/gui/window_input.h"
#include "engine/runtime/window_object.h"
#include "script/binding.h"
#include "script/vm.h"

#include <cmath>

namespace vesk::engine {

using platform::InputEvent;
using script::Value;

namespace {

// Zoom is summed as a logarithm, so steps add where their factors multiply: two steps give
// -0.3646, which is -ln 1.44. The pinch uses the same scale.
constexpr float kWheelZoom = -0.18232159f;  // -ln 1.2 per wheel step
constexpr float kWheelTurn = 0.19634955f;   // pi/16 radian per step
constexpr float kMiddleYaw = 0.0043633231f; // pi/720 radian per pixel
constexpr float kRightYaw = 0.006f;
constexpr float kPitch = 0.004f;
constexpr std::uint32_t kShiftBit = 0x100;
constexpr std::uint32_t kControlBit = 0x200;

// Codes outside 1 to kKeyCodeCount - 1 are ignored, so a negative code never becomes an index.
void setHeld(std::int32_t key, bool down) {
    if (key >= 1 && key < kKeyCodeCount) cameraInputState().keyHeld[static_cast<std::size_t>(key)] = down;
}

// Returns true when the camera takes the event. The held state of the button is recorded before
// that is decided, so "veskKeyHeld" also sees presses that go on to the controls.
bool buttonEvent(script::VM& vm, WindowObj* window, const InputEvent& e, std::vector<InputEvent>* replay) {
    CameraInputState& s = cameraInputState();
    const bool down = e.kind == InputEvent::ButtonPressed;
    if (e.button == InputEvent::Left) setHeld(kKeyMouseLeft, down);
    else if (e.button == InputEvent::Right) setHeld(kKeyMouseRight, down);
    else if (e.button == InputEvent::Middle) setHeld(kKeyMouseMiddle, down);
    if (e.button == InputEvent::Middle) {
        if (down && s.smoothCamera && (inputModifiers() & kControlBit) && overWorld(vm, window)) {
            s.middleDrag = true;
            s.middleX = e.x;
            s.middleY = e.y;
            return true;
        }
        // The release ends the drag even if Control is already up or the pointer has left the map;
        // only the start tests those.
        if (!down && s.middleDrag) {
            s.middleDrag = false;
            ++s.finishedGestures;
            return true;
        }
        return false;
    }
    if (e.button != InputEvent::Right) return false;
    if (down) {
        // The press is held back until movement shows whether it is a drag or a click. Without a
        // replay list it could not be handed on later, so it goes to the controls at once.
        if (!replay || !s.smoothCamera || s.rightPress || !overWorld(vm, window)) return false;
        s.rightPress = true;
        s.rightMoving = false;
        s.rightX = e.x;
        s.rightY = e.y;
        s.heldPress = e;
        return true;
    }
    if (!s.rightPress) return false;
    s.rightPress = false;
    // The press became a drag: it counts as a finished gesture, and the controls see neither the
    // press nor this release.
    if (s.rightMoving) {
        s.rightMoving = false;
        ++s.finishedGestures;
        return true;
    }
    // The pointer stayed within the click distance, so the press and its release are handed back
    // in that order. The event itself is still reported as taken, because its copy in the list
    // stands for it.
    if (replay) {
        replay->push_back(s.heldPress);
        replay->push_back(e);
    }
    return true;
}

} // namespace

CameraInputState& cameraInputState() {
    static CameraInputState state;
    return state;
}

// Climbs from the hovered control through its parents until it meets the "$player" object. A
// missing desktop, global or player gives false, and so does a destroyed object on the way up.
bool overWorld(script::VM& vm, WindowObj* window) {
    script::Object* target = window ? window->frameInputTarget.get() : nullptr;
    auto* desktop = target && !target->destroyed ? dynamic_cast<DesktopObj*>(target) : nullptr;
    if (!desktop) return false;
    Value* main = vm.findGlobal(u"MAIN");
    if (!main) return false;
    const Value player = vm.getMember(*main, u"$player");
    if (!player.is(script::Tag::Object) || !player.objectPtr()) return false;
    script::Object* o = desktop->hoverControl.get();
    while (o) {
        if (o->destroyed) return false;
        if (o == player.objectPtr()) return true;
        auto* c = dynamic_cast<ControlObj*>(o);
        if (!c) return false;
        o = c->parentControl();
    }
    return false;
}

bool cameraInputEvent(script::VM& vm, WindowObj* window, const InputEvent& e, std::vector<InputEvent>* replay) {
    CameraInputState& s = cameraInputState();
    switch (e.kind) {
    case InputEvent::PointerMoved:
        // The reference point follows the pointer, so each event adds only the step since the last
        // one: 10 pixels to the right add about 0.0436 radian.
        if (s.middleDrag) {
            s.dragYaw += static_cast<float>(e.x - s.middleX) * kMiddleYaw;
            s.pitch += static_cast<float>(e.y - s.middleY) * kPitch;
            s.middleX = e.x;
            s.middleY = e.y;
        }
        if (s.rightPress) {
            // Widened to 64 bits before subtracting, so that distant coordinates do not overflow
            // the difference.
            const std::int64_t dx = static_cast<std::int64_t>(e.x) - s.rightX;
            const std::int64_t dy = static_cast<std::int64_t>(e.y) - s.rightY;
            // 36 is 6 pixels squared: (5, 3) gives 34 and is still a click, (6, 0) starts the
            // drag. The press point stays put until then, so slow movement adds up and the first
            // drag step covers the whole distance from the press.
            if (!s.rightMoving && dx * dx + dy * dy < 36) return false;
            s.rightMoving = true;
            s.dragYaw += static_cast<float>(dx) * kRightYaw;
            s.pitch += static_cast<float>(dy) * kPitch;
            s.rightX = e.x;
            s.rightY = e.y;
        }
        return false;
    case InputEvent::ButtonPressed:
    case InputEvent::ButtonReleased:
        return buttonEvent(vm, window, e, replay);
    case InputEvent::Wheel:
        if (s.smoothCamera && !(inputModifiers() & kShiftBit) && overWorld(vm, window)) {
            s.wheelZoom += e.wheel * kWheelZoom;
            return true;
        }
        return false;
    case InputEvent::KeyPressed:
    case InputEvent::KeyReleased: {
        if (e.system) return false;
        // The event's own key code wins; 0 means it has none, and the code is then derived from
        // the platform key. Keys are only recorded here, and the false result leaves them to the
        // controls.
        const std::int32_t key = e.keyCode != 0 ? static_cast<std::int32_t>(e.keyCode) : engineKeyOf(e.key);
        setHeld(key, e.kind == InputEvent::KeyPressed);
        return false;
    }
    case InputEvent::HorizontalWheel:
        // The event counts as taken even when nothing is added, so the controls never get a
        // horizontal wheel turn.
        if (s.smoothCamera && overWorld(vm, window)) s.wheelTurn += e.wheel * kWheelTurn;
        return true;
    case InputEvent::Pinch:
        if (!s.smoothCamera) return true;
        if (e.phase == InputEvent::PhaseEnd) {
            ++s.finishedGestures;
            return true;
        }
        // Spreading to 1.2 times the size adds -0.182, the same as one wheel step. A scale of 0 or
        // less has no usable logarithm and is skipped.
        if (e.phase == InputEvent::PhaseUpdate && e.scale > 0) s.pinchZoom -= std::log(e.scale);
        s.gestureX = static_cast<float>(e.x);
        s.gestureY = static_cast<float>(e.y);
        return true;
    default:
        return false;
    }
}

void cameraPadInput(const CameraPad& pad) {
    CameraInputState& s = cameraInputState();
    s.padPanX += pad.panX;
    s.padPanY += pad.panY;
    s.padZoom += pad.zoom;
    s.padYaw += pad.yaw;
    s.pitch += pad.pitch;
    // Counts the change from active to inactive, so it must run before padActive is overwritten
    // with this frame's value.
    if (s.padActive == 1 && (pad.active & 1) == 0) ++s.padGesturesEnded;
    s.padActive = pad.active;
    if (pad.cameraButton == 1) ++s.padCameraButtons;
}

void registerCameraInputNatives(script::VM& vm) {
    implementGlobal(
        vm, u"veskSmoothCamera",
        [](script::VM& vm, script::Object*, int argc, const Value* argv) {
            CameraInputState& s = cameraInputState();
            if (argc >= 1) {
                s.smoothCamera = vm.truthy(argv[0]);
                // Switching the camera off drops a middle drag without counting it as finished. A
                // held right press stays, and its release still settles it.
                if (!s.smoothCamera) s.middleDrag = false;
            }
            return Value::boolean(s.smoothCamera);
        },
        0, 1);
    implementGlobal(
        vm, u"veskCameraInput",
        [](script::VM&, script::Object*, int, const Value*) {
            CameraInputState& s = cameraInputState();
            // The order is the contract with the scripts, which get 18 bare values: 0 to 7 wheel,
            // pinch and drag, 8 finished gestures, 9 whether a mouse drag is running, 10 to 14 the
            // pad sums and the pitch shared with the mouse, 15 to 17 the pad's state and counts.
            Value out = Value::newArray();
            auto& el = out.arrayObj()->elements;
            for (float f : {s.wheelZoom, s.pinchZoom, s.wheelTurn, s.dragYaw, s.gesturePanX, s.gesturePanY, s.gestureX,
                            s.gestureY})
                el.push_back(Value::number(f));
            el.push_back(Value::integer(s.finishedGestures));
            el.push_back(Value::integer(s.middleDrag ? 1 : (s.rightMoving ? 1 : 0)));
            for (float f : {s.padPanX, s.padPanY, s.padZoom, s.padYaw, s.pitch}) el.push_back(Value::number(f));
            el.push_back(Value::integer(s.padActive));
            el.push_back(Value::integer(s.padGesturesEnded));
            el.push_back(Value::integer(s.padCameraButtons));
            // Reading empties the sums and counts, so a second read straight after gets zeros
            // there. The gesture position, padActive and the drag flags describe a current state
            // and are kept.
            s.wheelZoom = s.pinchZoom = s.wheelTurn = s.dragYaw = s.gesturePanX = s.gesturePanY = 0;
            s.finishedGestures = 0;
            s.padPanX = s.padPanY = s.padZoom = s.padYaw = s.pitch = 0;
            s.padGesturesEnded = s.padCameraButtons = 0;
            return out;
        },
        0, 0);
    implementGlobal(
        vm, u"veskKeyHeld",
        [](script::VM& vm, script::Object*, int, const Value* argv) {
            const Value v = vm.resolve(argv[0]);
            if (!v.is(script::Tag::String)) return Value::boolean(false);
            const std::u16string name = vm.toStr(v);
            // Searches the codes for an exact match of the name; an unknown name counts as not
            // held.
            for (std::int32_t code = 1; code < kKeyCodeCount; ++code)
                if (keyName(code) == name) return Value::boolean(cameraInputState().keyHeld[static_cast<std::size_t>(code)]);
            return Value::boolean(false);
        },
        1, 1);
}

} // namespace vesk::engine
