#pragma once
// Engine key codes: the names the scripts see for keys, mouse buttons, wheel steps and gamepad
// controls, the translation from the platform's virtual-key numbers, and the bits by which a
// desktop records held buttons and modifier keys.
#include <cstdint>
#include <string_view>

namespace vesk::script {
class Value;
}

namespace vesk::engine {

// Codes the input routing treats specially.
constexpr std::int32_t kKeyEnter = 6;
constexpr std::int32_t kKeyControl = 9;
constexpr std::int32_t kKeyAlt = 10;
constexpr std::int32_t kKeyShift = 11;
constexpr std::int32_t kKeyEsc = 12;
constexpr std::int32_t kKeyMouseLeft = 143;
constexpr std::int32_t kKeyMouseMiddle = 144;
constexpr std::int32_t kKeyMouseRight = 145;
constexpr std::int32_t kKeyWheelUp = 146;
constexpr std::int32_t kKeyWheelDown = 147;
constexpr std::int32_t kKeyCodeCount = 186;  // valid codes are 0 to 185

// Bits of the button word.
constexpr std::uint32_t kBitMouseLeft = 0x1;
constexpr std::uint32_t kBitMouseMiddle = 0x2;
constexpr std::uint32_t kBitMouseRight = 0x4;
constexpr std::uint32_t kBitShift = 0x100;
constexpr std::uint32_t kBitControl = 0x200;
constexpr std::uint32_t kBitAlt = 0x400;
constexpr std::uint32_t kModifierBits = kBitShift | kBitControl | kBitAlt;

// The modifier bits of the last key down or up that reached a desktop; 0 at start.
extern std::uint32_t g_modifiers;

// The key name of a code; "Undefined" for any code outside 0 to 185.
std::u16string_view keyName(std::int32_t code);
// Stores a new script string holding the key name in `out`.
void keyNameValue(script::Value& out, std::int32_t code);
// The engine key code of a platform virtual-key code; 0 for a code with no engine key.
std::int32_t engineKeyOf(std::int32_t virtualKey);
// The button-word bit of a key; 0 for keys without one.
std::uint32_t keyBit(std::int32_t code);
bool isMouseButton(std::int32_t code);
std::uint32_t inputModifiers();

} // namespace vesk::engine
