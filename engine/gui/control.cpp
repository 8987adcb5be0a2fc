#include "engine/gui/control.h"

#include "engine/stdlib/format_pattern.h"
#include "engine/gui/font.h"
#include "engine/gui/text_layout.h"
#include "engine/tools/modes.h"
#include "script/binding.h"
#include "script/vm.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace vesk::engine {

using script::Object;
using script::Value;

namespace {

bool classChainHas(const script::ClassInfo* c, const char* name) {
    for (; c; c = c->parent)
        if (c->name == name) return true;
    return false;
}

// Keeps the caret phase in (-1, 1] by whole steps of 2, without a loop whose length a script's
// blink speed could make endless; a phase that is no number any more starts again at 0.
float wrapCaretPhase(float p) {
    if (!std::isfinite(p)) return 0.0f;
    if (p <= 1.0f) return p;
    const double steps = std::ceil((double(p) - 1.0) / 2.0);
    return static_cast<float>(double(p) - 2.0 * steps);
}

// The blink speed of an edit control: its "blinkSpeed" as the script set it, else 2 changes of
// phase per second.
float blinkSpeed(script::VM& vm, Object* o) {
    const Value v = storedMember(vm, o, u"blinkSpeed");
    return v.isUndefined() ? 2.0f : vm.toFloat(v);
}

// The live text is shown only while the control and all its control ancestors are visible.
bool liveTextVisible(const ControlObj* c) {
    for (; c; c = c->parentControl())
        if (!(c->flags & Object::kVisible)) return false;
    return true;
}

} // namespace

ControlObj::ControlObj(const script::ClassInfo* c) : Object(c), args(10) {}

ControlObj::~ControlObj() { forgetToolState(this); }

ControlObj* ControlObj::parentControl() const { return dynamic_cast<ControlObj*>(parent); }

bool ControlObj::shown() const {
    constexpr std::uint32_t kShown = kEnabled | kVisible;
    for (const ControlObj* c = this; c; c = c->parentControl())
        if ((c->flags & kShown) != kShown) return false;
    return true;
}

bool ControlObj::isEdit() const { return classChainHas(cls, "gsEditCtrl"); }
bool ControlObj::isTextSel() const { return classChainHas(cls, "gsTextSelCtrl"); }

// Summed from the top control down, as the nested form (parent's position + its margin + own)
// adds, without recursion: trees may be deep. Ancestors up to 32 levels are listed in place.
template <typename Pick>
float ControlObj::desktopSum(Pick pick) const {
    const ControlObj* local[32];
    std::vector<const ControlObj*> deep;
    std::size_t n = 0;
    for (const ControlObj* c = this; c; c = c->parentControl()) {
        if (n < 32) local[n] = c;
        else {
            if (deep.empty()) deep.assign(local, local + 32);
            deep.push_back(c);
        }
        ++n;
    }
    const ControlObj* const* chain = deep.empty() ? local : deep.data();
    float sum = pick(chain[n - 1]).first;
    for (std::size_t i = n - 1; i-- > 0;) sum = sum + pick(chain[i + 1]).second + pick(chain[i]).first;
    return sum;
}

float ControlObj::desktopLeft() const {
    return desktopSum([](const ControlObj* c) { return std::pair(c->left, c->marginLeft); });
}

float ControlObj::desktopTop() const {
    return desktopSum([](const ControlObj* c) { return std::pair(c->top, c->marginTop); });
}

bool ControlObj::clipped() const {
    const ControlObj* p = parentControl();
    if (!p) return false;
    return left >= p->width || top >= p->height || left + width <= 0 || top + height <= 0;
}

void ControlObj::setRect(script::VM& vm, float l, float t, float w, float h) {
    // Written as "not equal" so that a NaN on either side counts as a change.
    const bool changed = !(l == left) || !(t == top) || !(w == width) || !(h == height);
    left = l;
    top = t;
    width = w;
    height = h;
    if (changed) vm.fireEvent(this, u"onChangeRect", {});
}

void ControlObj::setText(script::VM&, const std::u16string& newText) {
    text = newText;
    displayText = newText;
    if (formatsText) {
        liveFormat = false;
        bool sawPercent = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != u'%') continue;
            sawPercent = true;
            if (i + 1 == text.size()) break;
            if (text[i + 1] == u'%') {
                ++i;
                continue;
            }
            liveFormat = true;
            break;
        }
        if (!liveFormat && sawPercent) {
            // Each "%" reached goes; the character that moves into its place is stepped over,
            // so "%%" leaves one.
            for (std::size_t j = 0; j < displayText.size(); ++j)
                if (displayText[j] == u'%') displayText.erase(j, 1);
        }
    }
    textOn = true;
    if (liveFormat) displayText.clear();
}

void ControlObj::tick(script::VM& vm, float dt) {
    try {
        if (active && isEdit()) caretPhase = wrapCaretPhase(caretPhase + blinkSpeed(vm, this) * dt);

        if (liveFormat && liveTextVisible(this)) {
            // A copy: the arguments' macros run script, which may call setArg on this control.
            const Value shown[10] = {args[0], args[1], args[2], args[3], args[4],
                                     args[5], args[6], args[7], args[8], args[9]};
            displayText = formatPattern(text, shown, 10, [&vm](const Value& v) { return vm.resolve(v); });
            if (maxTextLength != -1 && displayText.size() > std::size_t(std::max(maxTextLength, 0)))
                displayText.resize(std::size_t(std::max(maxTextLength, 0)));
        }
    } catch (const script::ScriptError& e) {
        // The tick runs outside any script thread: the error is reported, the frame goes on.
        vm.report(e.what(), nullptr);
    }

    if (blending) {
        // An endless rate (a fade of no time) over a tick of no time makes no step, not NaN.
        const float step = dt * blendRate;
        if (!std::isnan(step)) visibility += step;
        // A fade of rate 0 that starts at its target (blend to 0 on a hidden control) has
        // reached it: it ends too, instead of running for ever with the control left shown.
        if ((blendRate > 0 && visibility >= blendTarget) || (blendRate < 0 && visibility <= blendTarget) ||
            (blendRate == 0 && visibility == blendTarget)) {
            blending = false;
            visibility = blendTarget;
            if (blendTarget == 0) flags &= ~kVisible;
        }
        shadowOn = true;
    }

    vm.tickChildren(this, dt);
}

void setControlArg(script::VM&, ControlObj* c, std::int32_t index, const Value& value) {
    if (index < 0) return;
    if (std::size_t(index) >= ControlObj::kMaxArgs) script::VM::error(6, "Array index out of bounds");
    if (std::size_t(index) >= c->args.size()) c->args.resize(std::size_t(index) + 1);
    c->args[std::size_t(index)] = value;
}

std::uint32_t mulA(std::uint32_t color, float factor) {
    const float scaled = static_cast<float>(color >> 24) * factor;
    // Factors outside 0..1 are the caller's; only the low byte of the product is kept, and a
    // product no int can hold keeps nothing instead of being undefined.
    const std::int64_t a = std::isfinite(scaled) && std::fabs(scaled) < 2147483648.0f ? std::int64_t(scaled) : 0;
    return (std::uint32_t(a) << 24) | (color & 0x00FFFFFFu);
}

Font* controlFont(script::VM& vm, ControlObj* control) {
    return getFont(vm, control->fontName, control->fontVariant);
}

void controlTextPos(ControlObj* c, Font* font, TextParams& params, float& x, float& y) {
    params.size = c->textSize;
    params.lineHeight = c->lineHeight;
    params.letterSpacing = c->letterSpacing;
    params.lineSpacing = c->lineSpacing;
    params.indent = 0;
    const float dl = c->desktopLeft(), dt = c->desktopTop();
    const float clientWidth = c->width - c->marginLeft - c->marginRight;
    const float clientHeight = c->height - c->marginTop - c->marginBottom;
    constexpr std::int32_t kMiddle = 2, kBottom = 4, kCenter = 16, kRight = 32;

    if (c->textAlign & kRight) {
        x = dl + c->width - c->marginRight - measureWidth(*font, c->displayText, params);
        params.wrapWidth = 10000;
    } else if (c->textAlign & kCenter) {
        double offset = (double(clientWidth) - measureWidth(*font, c->displayText, params)) * 0.5;
        if (c->textSize >= 4) offset = std::trunc(offset);
        x = static_cast<float>(dl + (c->marginLeft + offset));
        params.wrapWidth = 10000;
    } else {
        x = dl + c->marginLeft;
        params.wrapWidth = clientWidth;
    }

    if (c->textAlign & kBottom) {
        y = dt + c->height - c->marginBottom - measureHeight(*font, c->displayText, params);
    } else if (c->textAlign & kMiddle) {
        double offset = (double(clientHeight) - measureHeight(*font, c->displayText, params)) * 0.5;
        if (c->lineHeight >= 4) offset = std::trunc(offset);
        y = static_cast<float>(dt + (c->marginTop + offset));
    } else {
        y = dt + c->marginTop;
    }
}

} // namespace vesk::engine
