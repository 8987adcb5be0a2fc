// Engine key codes: names, the virtual-key translation and the button bits.
#include "engine/gui/key_codes.h"

#include "core/text.h"
#include "script/heap.h"
#include "script/value.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace vesk;

namespace {

// Converts to UTF-8 so that gtest compares with the plain literals in the tables and prints
// readable text on failure.
std::string name(int code) { return utf16ToUtf8(std::u16string(engine::keyName(code))); }

// Both ends of most runs are pinned, so a shifted start or a wrong length shows: A to Z is 73 to
// 98, 26 codes. Code 0, a negative code and codes from 186 up give "Undefined".
TEST(KeyCodes, NamesAtTheEdgesOfEachRun) {
    const struct {
        int code;
        const char* name;
    } cases[] = {{0, "Undefined"},  {1, "Left"},      {72, "PageDown"},    {73, "A"},        {98, "Z"},
                 {99, "0"},         {108, "9"},       {109, "Numpad0"},    {118, "Numpad9"}, {119, "F1"},
                 {142, "F24"},      {143, "MouseLeft"}, {147, "MouseWheelDown"}, {153, "RotationZ"},
                 {154, "Button0"},  {185, "Button31"}, {186, "Undefined"}, {1000, "Undefined"}, {-1, "Undefined"}};
    for (const auto& c : cases) EXPECT_EQ(name(c.code), c.name) << c.code;

    script::Value v;
    engine::keyNameValue(v, 145);
    ASSERT_TRUE(v.is(script::Tag::String));
    EXPECT_EQ(v.str(), u"MouseRight");
}

// Ranges are checked at both ends: 65 and 90 both move up by 8, 48 and 57 by 51. Keys such as 187
// (50) and 186 (54) follow no common offset. Unmapped, negative and too large input gives 0.
TEST(KeyCodes, VirtualKeysByRangeAndOneByOne) {
    const struct {
        int virtualKey, code;
    } cases[] = {{65, 73},  {90, 98},  {48, 99},  {57, 108}, {96, 109}, {105, 118}, {112, 119}, {135, 142},
                 {28, 42},  {31, 45},  {160, 32}, {165, 37}, {219, 57}, {223, 61},  {187, 50},  {186, 54},
                 {16, 11},  {17, 9},   {18, 10},  {27, 12},  {13, 6},   {8, 5},     {37, 1},    {39, 2},
                 {250, 38}, {251, 39}, {3, 41},   {94, 0},   {136, 0},  {0, 0},     {224, 0},   {252, 0},
                 {-5, 0},   {1000, 0}};
    for (const auto& c : cases) EXPECT_EQ(engine::engineKeyOf(c.virtualKey), c.code) << c.virtualKey;
}

TEST(KeyCodes, OnlyTheGenericModifiersAndMouseButtonsHaveBits) {
    // Virtual key 16 becomes code 11, which has the shift bit; the left shift key, 160, becomes
    // code 32, which has none.
    EXPECT_EQ(engine::keyBit(engine::engineKeyOf(16)), engine::kBitShift);
    EXPECT_EQ(engine::keyBit(engine::engineKeyOf(160)), 0u);  // LeftShift
    EXPECT_EQ(engine::keyBit(9), 0x200u);
    EXPECT_EQ(engine::keyBit(10), 0x400u);
    EXPECT_EQ(engine::keyBit(143), 0x1u);
    EXPECT_EQ(engine::keyBit(144), 0x2u);
    EXPECT_EQ(engine::keyBit(145), 0x4u);
    for (int code : {0, 32, 33, 34, 35, 36, 37, 146, 147, 73}) EXPECT_EQ(engine::keyBit(code), 0u) << code;
}

// Run in a child: a process that saw no key reports no modifiers.
TEST(KeyCodesChild, DISABLED_FreshModifiers) {
    // Outside a child process, earlier tests could have changed the modifiers, so the body does
    // nothing there.
    if (!test::isChildProcess()) return;
    std::printf("modifiers %u\n", engine::inputModifiers());
}

TEST(KeyCodes, AFreshProcessHasNoModifiers) {
    const test::ChildResult r = test::runTestInChild("KeyCodesChild.DISABLED_FreshModifiers");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // An early return in the child also exits with 0; the printed line proves that the body ran.
    EXPECT_NE(r.out.find("modifiers 0\n"), std::string::npos) << r.out;
}

} // namespace
