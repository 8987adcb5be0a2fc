#pragma once
// The engine object behind every GUI control of the scripts ("gsControl" and its subclasses): its
// rectangle, quad, border, text, format arguments and fade, the geometry the GUI pass draws from,
// the per-frame tick, and the relayout that follows a window resize. Main thread only.
#include "engine/gui/texture_registry.h"
#include "script/object.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

struct Font;
struct TextParams;

class ControlObj : public script::Object {
public:
    explicit ControlObj(const script::ClassInfo* cls);
    ~ControlObj() override;

    // Rectangle relative to the parent control's client origin (its desktop position plus its
    // left and top margins); the position itself for a control without a control parent.
    float left = 0, top = 0, width = 0, height = 0;
    // Insets of the client area: children, text and hit tests live inside it.
    float marginLeft = 0, marginTop = 0, marginRight = 0, marginBottom = 0;
    // Texture window of the quad; a width or height above 1 tiles the image.
    float cropLeft = 0, cropTop = 0, cropWidth = 1, cropHeight = 1;
    bool backgroundOn = false;
    bool imageSet = false;  // setImage or setShader ran: a null image then clears a slot
    std::uint32_t background = 0x00FFFFFF;     // 0xAARRGGBB; multiplies image slot 0
    std::uint32_t hotBackground = 0x00FFFFFF;  // while hot or active
    std::array<script::Ref<TextureObj>, 8> images;  // 0 on the quad, 1-7 for the shader
    std::u16string shaderPath;
    bool borderOn = false;
    std::uint32_t borderColor = 0;
    std::int32_t borderSides = 0;  // 1 top, 2 bottom, 4 left, 8 right
    float borderWidth = 0;
    bool textOn = false;
    std::uint32_t textColor = 0xFFFFFFFF;
    std::uint32_t shadowColor = 0x80000000;
    bool shadowOn = false;
    float shadowOffsetX = 0.001f, shadowOffsetY = 0.001f;
    std::u16string fontName = u"fonts/verdana";
    std::u16string fontVariant;
    float textSize = 0.015f;
    float lineHeight = 0.015f;
    float letterSpacing = 0;
    float lineSpacing = 0;
    std::int32_t textAlign = 9;  // ALIGN_TOP | ALIGN_LEFT
    std::u16string text;         // as the script set it
    std::u16string displayText;  // drawn and measured
    bool formatsText = true;     // setText looks for format specifiers
    bool liveFormat = false;     // the tick formats `text` from `args` while shown
    std::int32_t maxTextLength = -1;  // -1: no limit
    // Format arguments as "setArg" stored them (references unresolved); at least ten, at most
    // kMaxArgs entries.
    std::vector<script::Value> args;
    float visibility = 1.0f;  // multiplies the alpha of every colour
    // Fade by the distance to the traced point (tracerFade); applies once distanceFadeSet.
    float distanceFade = 1.0f;
    bool distanceFadeSet = false;
    // Fade of a tracer whose target is hidden or too far, set on the tracer and its direct
    // children (placeTracer).
    float occlusionFade = 1.0f;
    // A tracer's occlusion test and fade timing (steady-clock nanoseconds); it lives and dies
    // with the control, so a tracer made later starts afresh.
    struct TracerState {
        bool started = false;  // the first placement ran
        std::int64_t lastCheck = 0;
        std::int64_t lastUpdate = 0;
        bool occluded = false;
        float fade = 1.0f;
    };
    TracerState tracerState;
    bool blending = false;
    float blendTarget = 1.0f;
    float blendRate = 1.0f;   // visibility per second
    bool active = false;
    bool canActivate = true;
    bool clickThrough = false;
    bool clickThroughSelf = false;
    bool hot = false;
    bool pressed = false;
    float pressX = 0, pressY = 0;
    script::Ref<script::Object> activeChild;
    script::Ref<script::Object> dragTarget;
    float caretPhase = 0;  // in (-1, 1]; the caret's alpha is |caretPhase|

    // Highest argument index + 1 that "setArg" grows `args` to.
    static constexpr std::size_t kMaxArgs = 256;

    ControlObj* parentControl() const;
    // The alpha factor the control is drawn with: visibility x distance fade x occlusion fade.
    float opacity() const { return visibility * (distanceFadeSet ? distanceFade : 1.0f) * occlusionFade; }
    // This control and every control above it are enabled and visible.
    bool shown() const;
    bool isEdit() const;     // the class chain holds "gsEditCtrl"
    bool isTextSel() const;  // the class chain holds "gsTextSelCtrl"
    bool firesMouseEvents() const { return !isTextSel(); }

    // Top-left corner in desktop coordinates.
    float desktopLeft() const;
    float desktopTop() const;
    // Wholly outside the parent control's full rectangle; never for a control without one.
    bool clipped() const;
    // Stores the rectangle; fires "onChangeRect" when any value changed (NaN always changes).
    void setRect(script::VM& vm, float l, float t, float w, float h);
    // Sets `text` and `displayText`, finds format specifiers and turns the text on.
    void setText(script::VM& vm, const std::u16string& newText);
    // Caret blink, live text, fade, then the children. Errors of the live text's arguments are
    // reported through the VM and never leave the tick.
    void tick(script::VM& vm, float dt) override;

    // --- input (control_input.cpp); coordinates relative to the control's outer top-left ---
    // The control under the point, searching the children topmost first; null when nothing
    // there takes the mouse.
    ControlObj* controlAt(float x, float y);
    // Hover entry and exit, the outermost ancestor first.
    void mouseOver(script::VM& vm);
    void mouseOut(script::VM& vm);
    // Movement by (dx, dy) to (x, y); drags the drag target while pressed. Always true.
    bool mouseMove(script::VM& vm, float x, float y, float dx, float dy, std::int32_t buttons);
    // Press and release of mouse button `key` (143 to 145).
    void mouseDown(script::VM& vm, float x, float y, std::int32_t key, std::int32_t buttons);
    void mouseUp(script::VM& vm, float x, float y, std::int32_t key, std::int32_t buttons);
    // Keys: the control's events, then the active child's call.
    void keyDown(script::VM& vm, std::int32_t key, std::int32_t buttons);
    void keyUp(script::VM& vm, std::int32_t key, std::int32_t buttons);
    void keyRepeat(script::VM& vm, std::int32_t key, std::int32_t buttons);
    void keyChar(script::VM& vm, std::uint32_t ch, std::int32_t buttons);
    bool shortCut(script::VM&, std::int32_t) { return false; }
    // Makes the control its parent's last (topmost) child.
    void bringToFront();
    // Activates the control, then every ancestor control.
    void activate(script::VM& vm);
    void setActive(script::VM& vm, bool on);

private:
    // The sum of the picked (position, margin) pairs over the control and its ancestors.
    template <typename Pick>
    float desktopSum(Pick pick) const;
};

// The object as a control when it is set, not destroyed and a control; null otherwise.
ControlObj* liveControl(script::Object* o);

// "setArg": stores `value` as passed (references stay references) at `index`, growing `args`
// with undefined entries; a negative index does nothing, one of kMaxArgs or more raises script
// error 6 "Array index out of bounds".
void setControlArg(script::VM& vm, ControlObj* control, std::int32_t index, const script::Value& value);

// The colour with its alpha byte multiplied by `factor` and truncated (no clamping).
std::uint32_t mulA(std::uint32_t color, float factor);

// The control's font (getFont of fontName and fontVariant); never null, may hold no glyphs.
Font* controlFont(script::VM& vm, ControlObj* control);
// Fills the text parameters from the control and returns the desktop position of the text's
// top-left corner, by the control's alignment and margins.
void controlTextPos(ControlObj* control, Font* font, TextParams& params, float& x, float& y);

// Gives the control the rectangle and re-lays its children by the anchors their positions
// imply; the number of controls whose rectangle changed (0 when it was already that).
int placeControl(script::VM& vm, ControlObj* control, float l, float t, float w, float h);
// Resizes the full-window controls below `root` (may be null) from the old window size to the
// new one and logs the count; returns the number of controls whose rectangle changed.
int relayoutGui(script::VM& vm, script::Object* root, int oldWidth, int oldHeight, int newWidth, int newHeight);

} // namespace vesk::engine
