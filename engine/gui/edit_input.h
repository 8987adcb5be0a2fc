#pragma once
// Text input of the text-selection and edit controls: the selection kept in the script members
// "selStart" and "selLength", caret placement by mouse, the editing keys, typed characters.
#include <cstdint>
#include <string>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class ControlObj;

// The selection, clamped to the text: start in 0..n, length in 0..n - start; a missing or
// undefined member reads as 0.
void editSelection(script::VM& vm, ControlObj* control, std::int32_t& start, std::int32_t& length);
// Sets the text, puts the caret at `caret` with nothing selected and fires "onChange"; true when a
// handler ran.
bool setEditText(script::VM& vm, ControlObj* control, const std::u16string& text, std::int32_t caret);
// Left, Right, Backspace and Delete of an edit control; other keys do nothing.
void editControlKey(script::VM& vm, ControlObj* control, std::int32_t key);
// Puts the caret of a text-selection control at the character boundary nearest to x (relative
// to the control) and clears the selection.
void placeCaret(script::VM& vm, ControlObj* control, float x);
// A typed character: asked of the scripts through "onCheckInput", then it replaces the
// selection unless "maxLength" stops it.
void insertChar(script::VM& vm, ControlObj* control, std::uint32_t ch);

} // namespace vesk::engine
