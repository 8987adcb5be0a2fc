// Measuring and laying out text in a small hand-made font: widths, heights, wrapping, colour
// codes, tabs, background quads and the texel border of glyph quads.
#include "engine/gui/text_layout.h"

#include "tests/support/font_builder.h"

#include <gtest/gtest.h>

#include <cmath>

#include <random>
#include <string>
#include <vector>

using namespace vesk::engine;

namespace {

// Glyph size 0.5 (the font's line height in page units). On screen, at text size 10: 'a' is 10
// wide, 'b' 20, a space 5; 'z' (size 0) and 'y' (size -1) cannot be measured.
Font testFont() {
    Font f;
    f.size = 0.5f;
    // The glyphs share one image box and differ in advance, size and page. An advance on screen is
    // advance / size * text size, so 'b' gives 1.0 / 0.5 * 10 = 20. Only 'b' lies on page 1, which
    // lets a test tell the pages apart.
    auto put = [&](char16_t c, float advance, float size = 0.5f) {
        Glyph g;
        g.x = 0.25f;
        g.y = 0.5f;
        g.w = 0.25f;
        g.h = 0.5f;
        g.xOffset = 0.0625f;
        g.yOffset = 0.125f;
        g.advance = advance;
        g.size = size;
        g.page = c == u'b' ? 1 : 0;
        f.glyphs[c] = g;
    };
    // The space is first both in insertion and in code order. It is the fallback for characters
    // the font lacks, which therefore measure 5 at text size 10.
    put(u' ', 0.25f);
    put(u'a', 0.5f);
    put(u'b', 1.0f);
    // Dividing by these sizes would give an infinite advance for 'z' and a negative one for 'y';
    // the tests expect 0 for both.
    put(u'z', 0.5f, 0.0f);
    put(u'y', 0.5f, -1.0f);
    return f;
}

// The argument order differs from that of TextParams: the wrap width comes first here because the
// tests vary it most. Text size 10 and line height 12 differ, so mixing up the axes shows.
TextParams params(float wrap = 1000, float letterSpacing = 0, float lineSpacing = 0, float indent = 0) {
    return TextParams{10, 12, letterSpacing, lineSpacing, wrap, indent};
}

// Collects the quads in the order they are emitted. With the default background of 0 there is one
// quad per drawn glyph, so indices match the visible characters. The same page height is reported
// for every page.
std::vector<TextQuad> layout(const Font& f, std::u16string_view text, const TextParams& p,
                             std::uint32_t color = 0xFF112233, std::uint32_t background = 0,
                             bool codes = true, int pageHeight = 1, float x = 0, float y = 0) {
    std::vector<TextQuad> quads;
    layoutText(f, text, p, x, y, color, background, codes, [&](const TextQuad& q) { quads.push_back(q); },
               [&](std::int32_t) { return pageHeight; });
    return quads;
}

// Left edge of the glyph's advance box: the quad's left corner less the offset and border.
float penOf(const TextQuad& q, int pageHeight = 1) {
    // Undoes the placement for the text size 10 of params(). At page height 1 the border is 1 /
    // 0.5 = 2 lines, so the left corner lies 10 * (0.125 - 2) = -18.75 from the pen: a corner at
    // -7.75 means pen 11.
    return q.x[0] - 10 * (0.0625f / 0.5f - 1.0f / (0.5f * float(pageHeight < 2 ? 1 : pageHeight)));
}
float lineOf(const TextQuad& q) { return (q.y[0] - 12 * (0.125f / 0.5f - 2.0f)) / 12; }

// The wrap width affects the height but not the width: "aa aa" at wrap 30 is still 10 + 10 + 5 +
// 10 + 10 = 45 wide, yet two lines high. A line that ends exactly at the wrap fits, as "a aa" does
// at 35. In the height a first tab moves to 30, so the 'a' behind it ends at 40: it fits a wrap of
// 40 and breaks at 35.
TEST(TextMeasure, WidthsAndHeights) {
    const Font f = testFont();
    const struct {
        const char* what;
        std::u16string text;
        TextParams p;
        float width, height;
    } cases[] = {
        {"empty", u"", params(), 0, 12},
        {"one glyph with letter spacing", u"a", params(1000, 1), 11, 12},
        {"widest line (c falls back to the space); line spacing between lines", u"ab\nabc", params(1000, 0, 3), 35, 27},
        {"a space wraps the next word whole", u"aa aa", params(30), 45, 24},
        {"the word fits exactly", u"a aa", params(35), 35, 12},
        {"a long word breaks between characters", u"aaaaa", params(30), 50, 24},
        {"carriage returns and colour codes take no room", u"a\r\x04" u"FF0088FFa\x05", params(), 20, 12},
        {"a colour code cut short takes the rest", u"a\x04" u"FF0", params(), 10, 12},
        {"tabs widen only by their glyph; height counts tab steps", u"a\ta", params(40), 25, 12},
        {"a tab step past the wrap breaks the next glyph", u"a\ta", params(35), 25, 24},
        {"the colour code is skipped in the word after a space", u"a \x04" u"FFFFFFFFaa", params(35), 35, 12},
        {"... and counts no width there", u"a \x04" u"FFFFFFFFaa", params(34), 35, 24},
        {"unmeasurable glyphs are 0 wide", u"zyz", params(), 0, 12},
        {"line breaks only", u"\n\n", params(), 0, 36},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FLOAT_EQ(measureWidth(f, c.text, c.p), c.width);
        EXPECT_FLOAT_EQ(measureHeight(f, c.text, c.p), c.height);
    }
}

// Letter spacing is part of the advance, 10 + 1 for 'a', but is not added for control characters
// or unmeasurable glyphs, which stay at 0.
TEST(TextMeasure, CharAdvance) {
    const Font f = testFont();
    const struct {
        char16_t c;
        float advance;
    } cases[] = {{u'a', 11}, {u'b', 21}, {u' ', 6}, {u'q', 6} /* the first glyph, the space */,
                 {4, 0},     {5, 0},     {10, 0},   {13, 0},  {u'z', 0}, {u'y', 0}};
    for (const auto& c : cases) {
        // Traced as a number because some of the characters are control codes.
        SCOPED_TRACE(int(c.c));
        EXPECT_FLOAT_EQ(charAdvance(f, c.c, params(1000, 1)), c.advance);
    }
}

// Fonts whose glyphs carry no line height: a game font with an empty first entry (size 0) and a
// BMFont whose chars come before its common block (size -1). They measure 0, never infinite or
// negative widths, and lay out nothing.
TEST(TextMeasure, GlyphsWithoutALineHeightAreZeroWide) {
    vesk::test::GameFontTable table = vesk::test::gridTable(0.0625f, 0.125f);
    table[0].h = 0;
    const std::vector<std::vector<std::uint8_t>> files = {
        vesk::test::GameFontFile().floatGlyphs(table).bytes(),
        vesk::test::BmFontFile().chars({{.id = 'a', .width = 8, .xadvance = 9}}).common(32, 256, 256, 0).bytes(),
    };
    for (const auto& bytes : files) {
        Font f;
        // The page loader returns null: the checks below need glyph metrics, not page textures.
        ASSERT_TRUE(readFont(f, bytes, "f/normal.fnt", [](const std::u16string&) { return nullptr; }));
        ASSERT_FALSE(f.glyphs.empty());
        EXPECT_LE(f.glyph(u'a')->size, 0.0f);
        EXPECT_EQ(charAdvance(f, u'a', params()), 0.0f);
        EXPECT_EQ(measureWidth(f, u"aa a", params()), 0.0f);
        // Even at wrap 10 the text stays on one line, since glyphs of width 0 cannot reach the
        // wrap.
        EXPECT_EQ(measureHeight(f, u"aa a", params(10)), 12.0f);
        EXPECT_TRUE(layout(f, u"aa a", params()).empty());
    }
}

TEST(TextMeasure, FontWithoutGlyphs) {
    // Here there is no first glyph to fall back to. Line breaks still count, so the height is 2 *
    // 12 = 24 while the widths are 0.
    const Font empty;
    EXPECT_FLOAT_EQ(charAdvance(empty, u'a', params()), 0);
    EXPECT_FLOAT_EQ(measureWidth(empty, u"abc\nde", params()), 0);
    EXPECT_FLOAT_EQ(measureHeight(empty, u"abc\nde\tf", params()), 24);
    EXPECT_TRUE(layout(empty, u"abc\nde", params()).empty());
}

// Traced with letter spacing 1, "ab a" puts 'b' at 11, the space at 32 and the last 'a' at 38. Tab
// number k of a line sets the pen to k steps from the line's start, even to the left of text
// already placed: after "bb", which ends at 40, the first tab goes to 30 and the third to 90. With
// letter spacing 2 the step is 3 * (10 + 2) = 36.
TEST(TextLayout, PlacesGlyphsOnLinesAndWraps) {
    const Font f = testFont();
    const struct {
        const char* what;
        std::u16string text;
        TextParams p;
        // The second number may be a fraction: line spacing 6 is divided by the text size 10, so
        // the next line is at 1.6.
        std::vector<std::pair<float, float>> pens;  // per glyph quad: pen x (screen) and line
    } cases[] = {
        {"empty", u"", params(), {}},
        {"advances and letter spacing", u"ab a", params(1000, 1), {{0, 0}, {11, 0}, {38, 0}}},
        {"a space wraps the next word; the space stays behind", u"aa aa", params(30), {{0, 0}, {10, 0}, {0, 1}, {10, 1}}},
        {"a long word breaks between characters", u"aaaaa", params(30), {{0, 0}, {10, 0}, {20, 0}, {0, 1}, {10, 1}}},
        {"line spacing, in lines of the text size", u"a\na", params(1000, 0, 6), {{0, 0}, {0, 1.6f}}},
        {"indent on the first line only", u"a\na", params(1000, 0, 0, 7), {{7, 0}, {0, 1}}},
        {"tabs count from the line start", u"bb\ta\t\ta", params(), {{0, 0}, {20, 0}, {30, 0}, {90, 0}}},
        {"a tab after a line break", u"a\n\ta", params(), {{0, 0}, {30, 1}}},
        {"tab steps include letter spacing", u"a\ta", params(1000, 2), {{0, 0}, {36, 0}}},
        {"unmeasurable glyphs and spaces are skipped", u"aza ya", params(), {{0, 0}, {10, 0}, {25, 0}}},
        {"a last space past the wrap breaks the line", u"aaa \n", params(30), {{0, 0}, {10, 0}, {20, 0}}},
        {"colour codes take no room", u"a\x04" u"FF0000FF\x05" u"a", params(), {{0, 0}, {10, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<TextQuad> quads = layout(f, c.text, c.p);
        // The count must match before the loop indexes c.pens by quad.
        ASSERT_EQ(quads.size(), c.pens.size());
        for (std::size_t k = 0; k < quads.size(); ++k) {
            SCOPED_TRACE(k);
            // A tolerance is needed because penOf and lineOf subtract a border larger than the
            // glyph, which leaves rounding errors.
            EXPECT_NEAR(penOf(quads[k]), c.pens[k].first, 1e-4);
            EXPECT_NEAR(lineOf(quads[k]), c.pens[k].second, 1e-4);
        }
    }
}

// The eight digits are alpha, red, green and blue. The first digit of each pair is doubled, and a
// character that is no hex digit counts as 0. Alpha is then scaled by the base alpha over 256 and
// rounded down: 7 becomes 0x77 = 119, and 119 * 255 / 256 gives 118 = 0x76. Base alpha 128 turns
// 255 into 127 = 0x7F.
TEST(TextLayout, ColourCodes) {
    const Font f = testFont();
    // The literal is split after \x04 because a hex escape takes in all hex digits that follow it,
    // and the F's would become part of the character.
    const std::u16string code = u"a\x04" u"FF0088FFa";
    const struct {
        const char* what;
        std::u16string text;
        std::uint32_t base;
        bool codes;
        std::vector<std::uint32_t> colors;
    } cases[] = {
        {"alpha scaled by the base alpha 255", code, 0xFF123456, true, {0xFF123456, 0xFE0088FF}},
        {"base alpha 128", code, 0x80123456, true, {0x80123456, 0x7F0088FF}},
        {"codes off: the nine characters vanish", code, 0xFF123456, false, {0xFF123456, 0xFF123456}},
        {"only the first digit of each byte counts", u"\x04" u"7Fa9c3EZa", 0xFF000000, true, {0x76AACCEE}},
        {"lower case and other characters", u"\x04" u"f0g0b0D0a", 0xFF000000, true, {0xFE00BBDD}},
        {"back to the base colour", u"\x04" u"F0F0F0F0a\x05" u"a", 0xFF123456, true, {0xFEFFFFFF, 0xFF123456}},
        {"base colour code ignored with codes off", u"a\x05" u"a", 0xFF123456, false, {0xFF123456, 0xFF123456}},
        {"a code cut short takes the rest", u"a\x04" u"F00000F", 0xFF123456, true, {0xFF123456}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<TextQuad> quads = layout(f, c.text, params(), c.base, 0, c.codes);
        std::vector<std::uint32_t> colors;
        for (const TextQuad& q : quads) colors.push_back(q.color);
        // Comparing whole vectors also checks the number of quads, so a code character drawn as a
        // glyph would fail.
        EXPECT_EQ(colors, c.colors);
    }
}

TEST(TextLayout, BackgroundQuadsOnlyWithABackgroundAlpha) {
    const Font f = testFont();
    // The alpha decides, not the colour: white with alpha 0 adds no quads to the two glyphs.
    EXPECT_EQ(layout(f, u"ab", params(), 0xFFFFFFFF, 0x00FFFFFF).size(), 2u);
    const std::vector<TextQuad> quads = layout(f, u"ab", params(1000, 1), 0xFFFFFFFF, 0x80102030, true, 1, 100, 50);
    ASSERT_EQ(quads.size(), 4u);
    // A background spans the whole advance, letter spacing included, so neighbours meet without a
    // gap: 'a' covers 100 to 111 and 'b' 111 to 132.
    const float left[] = {100, 111};
    const float right[] = {111, 132};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        // Each background comes directly before its glyph, so the backgrounds have even indices.
        // Page -1 marks a quad without a font page.
        const TextQuad& bg = quads[2 * k];
        EXPECT_EQ(bg.page, -1);
        EXPECT_EQ(bg.color, 0x80102030u);
        EXPECT_EQ(quads[2 * k + 1].page, k);
        // Corners run top left, bottom left, bottom right, top right.
        const float xs[] = {left[k], left[k], right[k], right[k]}, ys[] = {50, 62, 62, 50};
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(bg.x[i], xs[i]);
            EXPECT_FLOAT_EQ(bg.y[i], ys[i]);
            EXPECT_EQ(bg.u[i], 0);
            EXPECT_EQ(bg.v[i], 0);
        }
    }
}

TEST(TextLayout, GlyphQuadsGrowByOneTexelOfTheirPage) {
    const Font f = testFont();
    // Page heights below 2 count as 1, so 1, 0 and -3 give the same quad and never a division by
    // zero or a negative border.
    for (int pageHeight : {512, 1, 0, -3}) {
        SCOPED_TRACE(pageHeight);
        const std::vector<TextQuad> quads = layout(f, u"a", params(), 0xFFFFFFFF, 0, true, pageHeight, 100, 50);
        ASSERT_EQ(quads.size(), 1u);
        const TextQuad& q = quads[0];
        const float n = pageHeight < 2 ? 1.0f : float(pageHeight);
        const float t = 1 / n;       // one texel in texture units
        // The same border in the other unit. Position and texture coordinates must grow together,
        // or the glyph would be stretched. For height 512, t is 1/512 and e is 1/256, so the left
        // edge is 100 + 10 * (0.125 - 1/256), about 101.21.
        const float e = 1 / (0.5f * n);  // one texel in line units
        // The image: offset (0.0625, 0.125) and size (0.25, 0.5) in page units, over a line of 0.5.
        const float x0 = 100 + 10 * (0.125f - e), x1 = 100 + 10 * (0.625f + e);
        const float y0 = 50 + 12 * (0.25f - e), y1 = 50 + 12 * (1.25f + e);
        const float xs[] = {x0, x0, x1, x1}, ys[] = {y0, y1, y1, y0};
        const float us[] = {0.25f - t, 0.25f - t, 0.5f + t, 0.5f + t}, vs[] = {0.5f - t, 1 + t, 1 + t, 0.5f - t};
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(q.x[i], xs[i]);
            EXPECT_FLOAT_EQ(q.y[i], ys[i]);
            EXPECT_FLOAT_EQ(q.u[i], us[i]);
            EXPECT_FLOAT_EQ(q.v[i], vs[i]);
        }
    }
}

// measureHeight works in screen units, layoutText in line units: on texts of glyphs, spaces,
// tabs, breaks and colour codes, with exact binary sizes, both break the same lines.
TEST(TextLayout, LinesAgreeWithMeasuredHeight) {
    const Font f = testFont();
    const std::u16string pieces[] = {u"a", u"b", u" ", u"\n", u"\t", u"\x04" u"FFFFFFFF", u"\x05", u"  "};
    // A fixed seed, and the standard defines this generator's sequence, so a failing round can be
    // repeated.
    std::mt19937 rng(45);
    for (int round = 0; round < 500; ++round) {
        std::u16string text;
        const int n = 1 + int(rng() % 30);
        for (int k = 0; k < n; ++k) text += pieces[rng() % std::size(pieces)];
        // A drawn glyph at the end puts the last quad on the last line; trailing breaks or spaces
        // would leave no quad there.
        text += u'a';
        // Advances are 8, 16 and 4 and the wrap is a multiple of 8 from 8 to 96. These are exact
        // in both units, so a line that just fits is judged the same way by both functions.
        const TextParams p{8, 16, 0, 0, float(8 * (1 + rng() % 12)), 0};
        const std::vector<TextQuad> quads = layout(f, text, p);
        ASSERT_FALSE(quads.empty());
        const float lastLine = (quads.back().y[1] - 16 * (1.25f + 2.0f)) / 16;
        EXPECT_NEAR((measureHeight(f, text, p) - 16) / 16, lastLine, 1e-4) << round;
    }
}

} // namespace
