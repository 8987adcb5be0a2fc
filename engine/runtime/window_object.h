#pragma once
// The game window object of the scripts ("gsWindow_OGL"): its frame-rate variables, the input
// state the mouse and key routing keep, and the tick that renders the display's frame.
#include "script/object.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace vesk::engine {

class WindowObj : public script::Object {
public:
    explicit WindowObj(const script::ClassInfo* cls) : script::Object(cls) {}

    // Updates "fps" (every 0.1 s or more), "avgFps" and "frameTime", polls the mouse, ticks the
    // children and, for the display's current window, renders the frame.
    void tick(script::VM& vm, float dt) override;
    // Chooses the input target among `inputTargets`: the last entry of the highest priority
    // (0 or more); the replaced desktop loses the input focus, the new one hit-tests its mouse.
    void updateInputTarget(script::VM& vm);

    double totalSeconds = 0;
    double secondsSinceUpdate = 0;  // since "fps" was last set
    std::uint64_t totalFrames = 0;
    std::uint64_t framesSinceUpdate = 0;

    // Input routing state (kept by the input code).
    std::vector<std::pair<std::int32_t, script::Ref<script::Object>>> inputTargets;  // (priority, desktop)
    script::Ref<script::Object> inputTarget;
    script::Ref<script::Object> frameInputTarget;  // the desktop that receives this frame's input
    bool hasFocus = true;
    float wheelRemainder = 0;
};

// The value of a declared field of `o` (through its getter) or else of its variable `name`,
// references resolved; undefined when it has neither. Never raises a script error, so the
// frame can read controls of any class.
script::Value fieldOrVariable(script::VM& vm, script::Object* o, std::u16string_view name);

// Stores a value the window shows the scripts: in its declared field of that name (read-only
// ones included), else in its variable.
void setWindowValue(script::Object* window, const std::u16string& name, const script::Value& value);

} // namespace vesk::engine
