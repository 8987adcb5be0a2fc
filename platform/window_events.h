#pragma once
// How the window reads keys and text, apart from the event loop so it can be tested whole.
#include <cstdint>
#include <string_view>
#include <vector>

namespace vesk::platform {

// The virtual key code (Windows numbering) of a key: by the layout's symbol for letters and
// digits, else by the key's physical position (an SDL scancode). 0: the key has no code.
int virtualKeyCode(int32_t symbol, int scancode);

// The code points of typed text. A high surrogate joins only a low surrogate right after it;
// any other unit stands for itself.
std::vector<uint32_t> textCodePoints(std::u16string_view text);

} // namespace vesk::platform
