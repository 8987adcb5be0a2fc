/*
 * Maps platform virtual-key numbers to engine key codes, and engine codes to names and button-word
 * bits. An engine code is an index into one table of 186 names, so the order of the name lists,
 * the offsets in the translation ranges and the constants in the header must agree; moving a name
 * changes the meaning of its code. Code 0, "Undefined", is the common answer for whatever has no
 * entry. The name table is built on first use, and the modifier word is the only state here that
 * changes afterwards.
 */
#include "engine/gui/key_codes.h"

#include "engine/tools/neighbours.h"

#include "script/value.h"

#include <array>
#include <string>

namespace vesk::engine {

std::uint32_t g_modifiers = 0;

namespace {

constexpr std::u16string_view kNamed[] = {
    u"Undefined", u"Left", u"Right", u"Up", u"Down", u"Backspace", u"Enter", u"Space", u"Tab", u"Control",
    u"Alt", u"Shift", u"Esc", u"Pause", u"Clear", u"Select", u"Print", u"Execute", u"PrintScreen", u"Help",
    u"Multiply", u"Add", u"Separator", u"Subtract", u"Decimal", u"Divide", u"CapsLock", u"NumLock",
    u"ScrollLock", u"LeftWin", u"RightWin", u"Applications", u"LeftShift", u"RightShift", u"LeftControl",
    u"RightControl", u"LeftAlt", u"RightAlt", u"Play", u"Zoom", u"Sleep", u"Cancel", u"Convert",
    u"NonConvert", u"Accept", u"ModeChange", u"Kana", u"Junja", u"Final", u"Hanja", u"Plus", u"Comma",
    u"Minus", u"Period", u"Oem1", u"Oem2", u"Oem3", u"Oem4", u"Oem5", u"Oem6", u"Oem7", u"Oem8", u"Ax",
    u"Oem102", u"IcoHelp", u"Ico00", u"NumpadEqual", u"Insert", u"Delete", u"Home", u"End", u"PageUp",
    u"PageDown"};
// Letters start at code 73, right after this list, so its length is part of the numbering. A name
// added or dropped stops the build here instead of shifting codes silently.
static_assert(std::size(kNamed) == 73);

constexpr std::u16string_view kMouseAndAxes[] = {u"MouseLeft",     u"MouseMiddle", u"MouseRight", u"MouseWheelUp",
                                                 u"MouseWheelDown", u"AxisX",       u"AxisY",      u"AxisZ",
                                                 u"RotationX",      u"RotationY",   u"RotationZ"};

// The names of the numbered runs ("A", "0", "Numpad0", "F1", "Button0"...), built once and
// never freed, like the fixed ones.
struct NameTable {
    // The blocks filled below meet without gaps: 0-72 fixed names, 73-98 letters, 99-108 digits,
    // 109-118 numpad, 119-142 function keys, 143-153 mouse and axes, 154-185 buttons.
    std::array<std::u16string, kKeyCodeCount> names;
    NameTable() {
        for (std::size_t i = 0; i < std::size(kNamed); ++i) names[i] = kNamed[i];
        for (int i = 0; i < 26; ++i) names[std::size_t(73 + i)] = std::u16string(1, char16_t(u'A' + i));
        for (int i = 0; i < 10; ++i) names[std::size_t(99 + i)] = std::u16string(1, char16_t(u'0' + i));
        for (int i = 0; i < 10; ++i) names[std::size_t(109 + i)] = named(u"Numpad", i);
        // Function keys count from 1, unlike the other numbered runs: code 119 is "F1" and 142 is
        // "F24".
        for (int i = 0; i < 24; ++i) names[std::size_t(119 + i)] = named(u"F", i + 1);
        for (std::size_t i = 0; i < std::size(kMouseAndAxes); ++i) names[143 + i] = kMouseAndAxes[i];
        for (int i = 0; i < 32; ++i) names[std::size_t(154 + i)] = named(u"Button", i);
    }
    // A name and a number of one or two digits, appended in place (a literal + string sets off a
    // false overlap alarm in GCC 12).
    static std::u16string named(const char16_t* name, int n) {
        std::u16string s = name;
        // The tens digit is written only when there is one: 7 gives "7", 24 gives "2" then "4". A
        // number of 100 or more would not come out as digits.
        if (n >= 10) s += char16_t(u'0' + n / 10);
        s += char16_t(u'0' + n % 10);
        return s;
    }
};

const NameTable& nameTable() {
    static const NameTable* table = new NameTable();  // constant data, never freed
    return *table;
}

struct Single {
    std::int32_t virtualKey, code;
};
// Virtual keys that fit no run with a constant offset, as pairs of virtual key and engine code.
// For example, 38 gives 3, "Up", and 39 gives 2, "Right", so the arrows are not in the same order
// on both sides.
constexpr Single kSingles[] = {
    {3, 41},   {8, 5},    {9, 8},    {12, 14},  {13, 6},   {16, 11},  {17, 9},   {18, 10},  {19, 13},
    {20, 26},  {21, 46},  {23, 47},  {24, 48},  {25, 49},  {27, 12},  {32, 7},   {33, 71},  {34, 72},
    {35, 70},  {36, 69},  {37, 1},   {38, 3},   {39, 2},   {40, 4},   {41, 15},  {42, 16},  {43, 17},
    {44, 18},  {45, 67},  {46, 68},  {47, 19},  {91, 29},  {92, 30},  {93, 31},  {95, 40},  {106, 20},
    {107, 21}, {108, 22}, {109, 23}, {110, 24}, {111, 25}, {144, 27}, {145, 28}, {146, 66}, {186, 54},
    {187, 50}, {188, 51}, {189, 52}, {190, 53}, {191, 55}, {192, 56}, {225, 62}, {226, 63}, {227, 64},
    {228, 65}, {250, 38}, {251, 39}};

} // namespace

// The view points into the table that is never freed, so it stays valid after the return. Codes
// below 0 or above 185 are read as code 0.
std::u16string_view keyName(std::int32_t code) {
    if (code < 0 || code >= kKeyCodeCount) code = 0;
    return nameTable().names[std::size_t(code)];
}

void keyNameValue(script::Value& out, std::int32_t code) { out = script::Value::string(std::u16string(keyName(code))); }

std::int32_t engineKeyOf(std::int32_t vk) {
    struct Range {
        std::int32_t first, last, offset;
    };
    // Each run is shifted by a fixed offset: virtual key 65 plus 8 is 73, "A"; 112 plus 7 is 119,
    // "F1"; 160 minus 128 is 32, "LeftShift". Both ends are inclusive.
    static constexpr Range kRanges[] = {{48, 57, 51},   {65, 90, 8},      {96, 105, 13},  {112, 135, 7},
                                        {28, 31, 14},   {160, 165, -128}, {219, 223, -162}};
    for (const Range& r : kRanges)
        if (vk >= r.first && vk <= r.last) return vk + r.offset;
    for (const Single& s : kSingles)
        if (s.virtualKey == vk) return s.code;
    return 0;
}

// Only the general Shift, Control and Alt codes carry a bit. The sided ones, such as "LeftShift"
// with code 32, give 0.
std::uint32_t keyBit(std::int32_t code) {
    switch (code) {
    case kKeyMouseLeft: return kBitMouseLeft;
    case kKeyMouseMiddle: return kBitMouseMiddle;
    case kKeyMouseRight: return kBitMouseRight;
    case kKeyShift: return kBitShift;
    case kKeyControl: return kBitControl;
    case kKeyAlt: return kBitAlt;
    default: return 0;
    }
}

// Relies on left, middle and right having consecutive codes, 143 to 145. Wheel steps start at 146
// and do not count as buttons.
bool isMouseButton(std::int32_t code) { return code >= kKeyMouseLeft && code <= kKeyMouseRight; }

std::uint32_t inputModifiers() { return g_modifiers; }

} // namespace vesk::engine
