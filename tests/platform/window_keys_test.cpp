// Key codes and typed text as the window reports them.
#include "platform/window_events.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <map>

using namespace vesk::platform;

namespace {

// Virtual key codes by USB keyboard usage number, written out from the key table.
std::map<int, int> keyCodesByUsage() {
    std::map<int, int> m;
    for (int i = 0; i < 12; ++i) m[58 + i] = 112 + i;  // F1..F12
    for (int i = 0; i < 12; ++i) m[104 + i] = 124 + i; // F13..F24
    // Usages 89..97 give 97..105. Keypad 0 comes after 9 among the usages but before 1 among the
    // codes, so it gets its own line.
    for (int i = 0; i < 9; ++i) m[89 + i] = 97 + i;    // keypad 1..9
    m[98] = 96;
    for (int i = 0; i < 26; ++i) m[4 + i] = 65 + i;    // A..Z
    // The digit row has the same twist: usages 30..38 give 49..57 for 1 to 9, and 0 at usage 39
    // goes back to 48.
    for (int i = 0; i < 9; ++i) m[30 + i] = 49 + i;    // 1..9
    m[39] = 48;
    // The irregular pairs, usage first. Several usages may share one code: 40 and 88 both give 13,
    // and 224, 227, 228 and 231 all give 17. The map can therefore not be turned round to find a
    // key from its code.
    const std::pair<int, int> rest[] = {
        {40, 13}, {88, 13}, {41, 27}, {42, 8}, {43, 9}, {44, 32}, {45, 189}, {46, 187}, {47, 219}, {48, 221},
        {49, 220}, {51, 186}, {52, 222}, {53, 192}, {54, 188}, {55, 190}, {56, 191}, {57, 20}, {70, 44},
        {71, 145}, {72, 19}, {73, 45}, {74, 36}, {75, 33}, {76, 46}, {77, 35}, {78, 34}, {79, 39}, {80, 37},
        {81, 40}, {82, 38}, {83, 144}, {84, 111}, {85, 106}, {86, 109}, {87, 107}, {99, 110}, {133, 110},
        {100, 226}, {101, 93}, {117, 47}, {119, 41}, {156, 12}, {224, 17}, {228, 17}, {227, 17}, {231, 17},
        {225, 16}, {229, 16}, {226, 18}, {230, 18},
    };
    for (auto [usage, code] : rest) m[usage] = code;
    // Beyond the keyboard page SDL2 numbers the application Back key 270 and Sleep 282.
    m[270] = 27;
    m[282] = 95;
    return m;
}

} // namespace

// With an unknown symbol only the physical position can decide. The loop covers the whole scancode
// range, so a scancode missing from the expected map must return 0, and a code added to the real
// table by accident shows up as well.
TEST(KeyTable, EveryPhysicalKey) {
    const std::map<int, int> expected = keyCodesByUsage();
    for (int scancode = 0; scancode < SDL_NUM_SCANCODES; ++scancode) {
        auto found = expected.find(scancode);
        EXPECT_EQ(virtualKeyCode(SDLK_UNKNOWN, scancode), found == expected.end() ? 0 : found->second)
            << "scancode " << scancode << " (" << SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode)) << ")";
    }
    EXPECT_EQ(virtualKeyCode(SDLK_UNKNOWN, 50), 0) << "non-US hash has no code";
}

// Letter and digit symbols take precedence over the position; any other symbol falls back to it.
// So Q on the physical A key gives 81, while the accented 0xE9 on the physical 2 gives 50. Keypad
// 5 gives 101 and not 53 or 55, because its symbol is not the plain digit.
TEST(KeyTable, LayoutLettersAndDigitsWin) {
    struct Case { const char* name; int32_t symbol; int scancode; int code; } cases[] = {
        {"AZERTY: the key labelled A", SDLK_a, SDL_SCANCODE_Q, 65},
        {"AZERTY: the key labelled Q", SDLK_q, SDL_SCANCODE_A, 81},
        {"AZERTY: & is the physical 1", SDLK_AMPERSAND, SDL_SCANCODE_1, 49},
        {"AZERTY: é is the physical 2", 0xE9, SDL_SCANCODE_2, 50},
        {"QWERTZ: the key labelled Z", SDLK_z, SDL_SCANCODE_Y, 90},
        {"a digit symbol", SDLK_7, SDL_SCANCODE_7, 55},
        {"keypad keys go by position", SDLK_KP_5, SDL_SCANCODE_KP_5, 101},
        {"Escape", SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 27},
        {"an unmapped key", SDLK_UNKNOWN, SDL_SCANCODE_MUTE, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(virtualKeyCode(c.symbol, c.scancode), c.code) << c.name;
}

// A surrogate pair joins into one code point: 0x10000 + (0xD83D - 0xD800) * 0x400 + (0xDE00 -
// 0xDC00) = 128512. An unpaired half is passed on as its own value and does not swallow the unit
// after it. With two high halves before a low one, the first stands alone and the second pairs.
TEST(TypedText, CodePoints) {
    struct Case { const char* name; std::u16string text; std::vector<uint32_t> points; } cases[] = {
        {"accent and emoji", u"\u00E9\U0001F600", {233, 128512}},
        {"plain", u"Ab", {65, 98}},
        {"high surrogate before a letter", std::u16string{char16_t(0xD83D), u'A'}, {0xD83D, 65}},
        {"high surrogate at the end", std::u16string{char16_t(0xD83D)}, {0xD83D}},
        {"two high surrogates then a low", std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
         {0xD83D, 128512}},
        {"lone low surrogate", std::u16string{char16_t(0xDE00), u'x'}, {0xDE00, 120}},
        {"empty", u"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(textCodePoints(c.text), c.points) << c.name;
}
