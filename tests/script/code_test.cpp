/*
 * Checks that Code numbers interned texts in first-seen order and maps a bytecode offset to its
 * source line.
 */
#include "script/code.h"

#include <gtest/gtest.h>

using namespace vesk::script;

TEST(Code, InternGivesOneIndexPerText) {
    auto code = Ref<Code>::make();
    EXPECT_EQ(code->intern(u"a"), 0u);
    EXPECT_EQ(code->intern(u""), 1u);
    EXPECT_EQ(code->intern(u"a"), 0u);
    EXPECT_EQ(code->strings.size(), 2u);
}

TEST(Code, LineAt) {
    auto code = Ref<Code>::make();
    EXPECT_EQ(code->lineAt(0), 0);
    code->lines = {{4, 10}, {9, 11}, {9, 12}, {20, 3}};
    struct Case { std::uint32_t pc; std::int32_t line; };
    // Two entries share offset 9 and the later one wins, so 9 gives 12.
    const Case cases[] = {{0, 0}, {3, 0}, {4, 10}, {8, 10}, {9, 12}, {19, 12}, {20, 3}, {1000, 3}};
    for (const auto& c : cases) EXPECT_EQ(code->lineAt(c.pc), c.line) << c.pc;
}
