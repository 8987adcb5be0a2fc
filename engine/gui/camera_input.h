#pragma once
// The camera input: the scripts move their map camera from raw drags, wheel turns, trackpad
// pinches and the gamepad, summed here between their reads, while the controls keep the rest of
// the input. Also records which keys and mouse buttons are held. Main thread only.
#include "platform/input_event.h"

#include <array>
#include <cstdint>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class WindowObj;

// The camera share of one gamepad frame; rates already scaled by the frame time.
struct CameraPad {
    float panX = 0, panY = 0, zoom = 0, yaw = 0, pitch = 0;
    std::uint8_t active = 0;        // the pad moves the camera this frame
    std::uint8_t cameraButton = 0;  // 1: a camera button was pressed this frame
};

struct CameraInputState {
    bool smoothCamera = false;
    float wheelZoom = 0, pinchZoom = 0, wheelTurn = 0, dragYaw = 0;
    float gesturePanX = 0, gesturePanY = 0;
    float gestureX = -1, gestureY = -1;
    std::int32_t finishedGestures = 0;
    bool middleDrag = false;
    std::int32_t middleX = 0, middleY = 0;
    bool rightPress = false, rightMoving = false;
    std::int32_t rightX = 0, rightY = 0;
    platform::InputEvent heldPress;
    std::array<bool, 186> keyHeld{};
    float padPanX = 0, padPanY = 0, padZoom = 0, padYaw = 0, pitch = 0;
    std::uint8_t padActive = 0;
    std::int32_t padGesturesEnded = 0, padCameraButtons = 0;
};

CameraInputState& cameraInputState();

// The window's mouse is over the map view ("$player" of "MAIN") or a control inside it.
bool overWorld(script::VM& vm, WindowObj* window);
void cameraPadInput(const CameraPad& pad);
// "veskSmoothCamera", "veskCameraInput" and "veskKeyHeld".
void registerCameraInputNatives(script::VM& vm);

} // namespace vesk::engine
