/*
 * Edits a control's text while keeping the caret and selection in script variables, which are read
 * afresh on each call because scripts may change them in between. Typed characters and deletions
 * work on a copy of the text and finish in setEditText, which stores it, collapses the selection
 * and fires onChange last. Moving the caret by key or mouse writes the two variables directly,
 * without onChange.
 */
#include "engine/gui/edit_input.h"

#include "engine/gui/control.h"
#include "engine/gui/font.h"
#include "engine/gui/key_codes.h"
#include "engine/gui/text_layout.h"
#include "script/binding.h"
#include "script/vm.h"

#include <algorithm>

namespace vesk::engine {

using script::Value;

namespace {

// The members read and written here are the control's variables, whichever way a script wrote
// them: their declared fields read and write the same variables.

std::int32_t memberInt(script::VM& vm, ControlObj* c, std::u16string_view name) {
    const Value v = storedMember(vm, c, name);
    return v.isUndefined() ? 0 : vm.toInt(v);
}

std::int32_t clampTo(std::int32_t v, std::int32_t lo, std::int32_t hi) { return std::max(lo, std::min(v, hi)); }

} // namespace

void editSelection(script::VM& vm, ControlObj* c, std::int32_t& start, std::int32_t& length) {
    const auto n = static_cast<std::int32_t>(c->text.size());
    start = clampTo(memberInt(vm, c, u"selStart"), 0, n);
    // Clamped against what remains after start, so erasing the range stays in bounds: 5 characters
    // with selStart 4 and selLength 9 give start 4, length 1.
    length = clampTo(memberInt(vm, c, u"selLength"), 0, n - start);
}

bool setEditText(script::VM& vm, ControlObj* c, const std::u16string& text, std::int32_t caret) {
    c->setText(vm, text);
    storeMember(vm, c, u"selStart", Value::integer(caret));
    storeMember(vm, c, u"selLength", Value::integer(0));
    // Fired last, so the handler sees the new text and caret together.
    return vm.fireEvent(c, u"onChange", {});
}

void editControlKey(script::VM& vm, ControlObj* c, std::int32_t key) {
    const std::u16string_view name = keyName(key);
    std::int32_t start = 0, length = 0;
    editSelection(vm, c, start, length);
    const auto n = static_cast<std::int32_t>(c->text.size());
    std::u16string text = c->text;
    if (name == u"Left" || name == u"Right") {
        // Moves from the start of the selection, whatever its length: start 1 with length 3 goes
        // to 2 on Right.
        const std::int32_t caret = clampTo(start + (name == u"Left" ? -1 : 1), 0, n);
        storeMember(vm, c, u"selStart", Value::integer(caret));
        storeMember(vm, c, u"selLength", Value::integer(0));
    } else if ((name == u"Backspace" || name == u"Delete") && length >= 1) {
        text.erase(std::size_t(start), std::size_t(length));
        setEditText(vm, c, text, start);
    } else if (name == u"Backspace") {
        // Nothing stands before the caret, so the text stays and onChange does not fire.
        if (start < 1) return;
        text.erase(std::size_t(start - 1), 1);
        setEditText(vm, c, text, start - 1);
    } else if (name == u"Delete") {
        if (start >= n) return;
        text.erase(std::size_t(start), 1);
        setEditText(vm, c, text, start);
    }
}

void placeCaret(script::VM& vm, ControlObj* c, float x) {
    auto index = static_cast<std::int32_t>(c->displayText.size());
    Font* font = controlFont(vm, c);
    if (!font->glyphs.empty()) {
        TextParams params;
        float left = 0, top = 0;
        controlTextPos(c, font, params, left, top);
        const float target = c->desktopLeft() + x;
        for (std::size_t i = 0; i < c->displayText.size(); ++i) {
            const float adv = charAdvance(*font, c->displayText[i], params);
            // The first character whose middle lies beyond the target takes the caret before it.
            // With advances of 10 from 0, target 4 gives index 0 and target 12 gives index 1; past
            // the last middle the caret goes to the end.
            if (left + adv * 0.5f > target) {
                index = static_cast<std::int32_t>(i);
                break;
            }
            left += adv;
        }
    }
    // The index counts displayed characters, which may outnumber those of the text.
    storeMember(vm, c, u"selStart", Value::integer(std::min(index, static_cast<std::int32_t>(c->text.size()))));
    storeMember(vm, c, u"selLength", Value::integer(0));
}

void insertChar(script::VM& vm, ControlObj* c, std::uint32_t ch) {
    if (ch < 0x20 || ch > 0xFFFF) return;
    // Cleared before asking, so that a refusal of an earlier character does not carry over.
    storeMember(vm, c, u"rejectInput", Value::boolean(false));
    vm.fireEvent(c, u"onCheckInput", {Value::integer(static_cast<std::int32_t>(ch))});
    if (const Value reject = storedMember(vm, c, u"rejectInput"); !reject.isUndefined() && vm.truthy(reject)) return;

    // Read after onCheckInput, whose handler may have changed the text or selection.
    std::int32_t start = 0, length = 0;
    editSelection(vm, c, start, length);
    std::u16string text = c->text;
    text.erase(std::size_t(start), std::size_t(length));
    if (const Value limit = storedMember(vm, c, u"maxLength"); !limit.isUndefined()) {
        const std::int32_t m = vm.toInt(limit);
        // Measured without the selection: with limit 5, a full text with 2 characters selected
        // counts 3 and accepts the new one. When the limit does stop the character, the selection
        // is still removed. -1 means no limit.
        if (m != -1 && static_cast<std::int64_t>(text.size()) >= m) {
            setEditText(vm, c, text, start);
            return;
        }
    }
    text.insert(std::size_t(start), 1, static_cast<char16_t>(ch));
    setEditText(vm, c, text, start + 1);
}

} // namespace vesk::engine
