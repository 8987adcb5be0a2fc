// Bitmap fonts: the game's own font files and binary BMFont files, read from a fixture file
// system, merged variants, the glyph fallback and the font cache.
#include "engine/gui/font.h"

#include "core/text.h"
#include "tests/engine/gui_world.h"
#include "tests/support/dds_builder.h"
#include "tests/support/font_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesk;
using engine::Font;
using engine::getFont;
using engine::Glyph;
using test::BmChar;
using test::BmFontFile;
using test::GameFontFile;
using test::GuiWorld;

namespace {

using test::ddsHeader;

// Reads bytes as if they were the file at `path`, pages named but not registered.
struct Read {
    Font font;
    // The names in the order the reader asked for them, which is also the order of the page
    // indices.
    std::vector<std::string> pageNames;
    bool ok = false;
    // "ok" keeps the result for this first file; a later add returns its own result and leaves
    // "ok" as it is.
    explicit Read(const std::vector<std::uint8_t>& bytes, const std::string& path = "fonts/t/normal.font") {
        ok = add(bytes, path);
    }
    // May be called again on the same font to merge a variant, as the cache does. The callback
    // notes the requested name and hands back an empty reference, so page names can be checked
    // without a texture or a file system.
    bool add(const std::vector<std::uint8_t>& bytes, const std::string& path) {
        return engine::readFont(font, bytes, path, [this](const std::u16string& name) {
            pageNames.push_back(utf16ToUtf8(name));
            return script::Ref<engine::TextureObj>();
        });
    }
    // Searches the map itself, because Font::glyph would answer a missing code with the fallback
    // glyph and hide the loss. Throwing also avoids the empty entry that operator[] would add to
    // the map.
    const Glyph& at(char16_t c) {
        auto it = font.glyphs.find(c);
        if (it == font.glyphs.end()) throw std::runtime_error("no glyph");
        return it->second;
    }
};

TEST(GameFont, FloatAndFixedTablesGiveGlyphsOfEveryCode) {
    for (bool fixed : {false, true}) {
        SCOPED_TRACE(fixed ? "fixed" : "float");
        test::GameFontTable table = test::gridTable(0.0625f, 0.125f);
        // Gives this entry a width unlike its neighbours', so that a table read at the wrong
        // offset shows up in the width and the advance below.
        table[65].w = 0.25f;
        GameFontFile file;
        if (fixed) file.fixedGlyphs(table);
        else file.floatGlyphs(table);
        Read r(file.bytes(), "fonts/t/normal.font");
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.pageNames, std::vector<std::string>{"fonts/t/normal.dds"});
        EXPECT_FLOAT_EQ(r.font.size, 0.125f) << "entry 0's height";
        // The 256 codes of the table, plus the seven Unicode aliases listed in the next test.
        EXPECT_EQ(r.font.glyphs.size(), 256u + 7u);
        const Glyph& a = r.at(65);
        // 65 is 4 * 16 + 1, so the grid places it at x 4/16 and y 1/16.
        EXPECT_FLOAT_EQ(a.x, 4.0f / 16);
        EXPECT_FLOAT_EQ(a.y, 1.0f / 16);
        EXPECT_FLOAT_EQ(a.w, 0.25f);
        // The advance equals the glyph's own width, and the offset stays 0.
        EXPECT_FLOAT_EQ(a.advance, 0.25f);
        EXPECT_FLOAT_EQ(a.xOffset, 0.0f);
        EXPECT_FLOAT_EQ(a.size, 0.125f);
        EXPECT_EQ(a.page, 0);
    }
}

TEST(GameFont, Windows1252CodesAlsoAnswerTheirUnicodeCharacters) {
    test::GameFontTable table = test::gridTable(0.0625f, 0.125f);
    Read r(GameFontFile().floatGlyphs(table).bytes());
    const std::pair<char16_t, char16_t> aliases[] = {{133, 0x2026}, {140, 0x0152}, {146, 0x2019}, {147, 0x201C},
                                                     {148, 0x201D}, {150, 0x2013}, {156, 0x0153}};
    for (auto [code, unicode] : aliases) {
        SCOPED_TRACE(int(unicode));
        // A missing alias would fall back to the glyph of code 0, whose grid position differs from
        // those of the listed codes, so comparing positions is enough to catch it.
        EXPECT_EQ(r.font.glyph(unicode)->x, r.at(code).x);
        EXPECT_EQ(r.font.glyph(unicode)->y, r.at(code).y);
    }
    // Counts the map entries, since glyph(0x20AC) would return the fallback and look like a hit.
    EXPECT_EQ(r.font.glyphs.count(0x20AC), 0u) << "the euro sign (128) is not aliased";
}

TEST(GameFont, ChunksAndTruncation) {
    // The two tables differ in width and height, so the width of 65 tells which chunk was kept and
    // the size tells which one set the line.
    test::GameFontTable one = test::gridTable(0.0625f, 0.125f), two = test::gridTable(0.5f, 0.25f);
    const std::vector<std::uint8_t> table = GameFontFile().floatGlyphs(one).bytes();
    std::vector<std::uint8_t> cut = table;
    // A whole file is 4112 bytes, 8 of header and 4104 of chunk. This leaves 4111, and the table
    // is then dropped entirely instead of being read up to the cut.
    cut.resize(8 + 4103);  // one byte short of the chunk's table
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::size_t glyphs;
        // -1 is the size of a font that no table has given a size.
        float size;
        float width65;
    } cases[] = {
        {"whole", table, 263, 0.125f, 0.0625f},
        {"table one byte short", cut, 0, -1.0f, 0},
        {"later chunk wins, size from the first", GameFontFile().floatGlyphs(one).fixedGlyphs(two).bytes(), 263, 0.125f, 0.5f},
        {"other tags are skipped", GameFontFile().chunk(0x12345678, {1, 2, 3}).floatGlyphs(two).bytes(), 263, 0.25f, 0.5f},
        {"payload length ends the chunks", GameFontFile().floatGlyphs(one).floatGlyphs(two).bytes(4104), 263, 0.125f, 0.0625f},
        {"payload length too short for any chunk", GameFontFile().floatGlyphs(one).bytes(15), 0, -1.0f, 0},
        {"header only", GameFontFile().bytes(), 0, -1.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The argument of bytes() in the table replaces the payload length in the header: 4104
        // covers exactly the first chunk, so the second is present in the file but not read, and
        // 15 covers no full chunk.
        Read r(c.bytes);
        // A cut or empty table does not make the load fail; the page is named as well, since its
        // name comes from the path and not from the chunks.
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.pageNames.size(), 1u);
        EXPECT_EQ(r.font.glyphs.size(), c.glyphs);
        EXPECT_FLOAT_EQ(r.font.size, c.size);
        if (c.glyphs) {
            EXPECT_FLOAT_EQ(r.at(65).w, c.width65);
        }
    }
}

// The first four bytes pick the format, and a game font tag in seven bytes is still refused. A
// file of just eight bytes with the right tag loads, as a font without glyphs.
TEST(FontFile, MagicAndLengthDecideWhetherItLoads) {
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool ok;
    } cases[] = {
        {"empty", {}, false},
        {"seven bytes", {0, 0, 0, 3, 0, 0, 0}, false},
        {"other magic", {0, 0, 0, 4, 0, 0, 0, 0}, false},
        {"BMFont of another version", {'B', 'M', 'F', 2, 0, 0, 0, 0}, false},
        {"game font header", {0, 0, 0, 3, 0, 0, 0, 0}, true},
        {"BMFont without blocks", {'B', 'M', 'F', 3, 0, 0, 0, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Read r(c.bytes);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_TRUE(r.font.glyphs.empty());
    }
}

// The game font replaces everything from the last dot of the whole path, even when that dot is in
// a folder name: "fonts/t.v2/normal" gives "fonts/t.dds". A BMFont page name is put after the last
// slash or backslash, so the dot in the folder does no harm there.
TEST(PageNames, GameFontDropsFromTheLastDotAndBmFontKeepsItsFolder) {
    const struct {
        const char* path;
        const char* gamePage;
        const char* bmPage;
    } cases[] = {
        {"fonts/t/normal.font", "fonts/t/normal.dds", "fonts/t/p.dds"},
        {"fonts/t.v2/normal", "fonts/t.dds", "fonts/t.v2/p.dds"},
        {"fonts\\t\\bold.fnt", "fonts\\t\\bold.dds", "fonts\\t\\p.dds"},
        {"normal", "normal.dds", "p.dds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Read game(GameFontFile().bytes(), c.path);
        EXPECT_EQ(game.pageNames, std::vector<std::string>{c.gamePage});
        // The common block must announce one page, or the name in the pages block would not be
        // read.
        Read bm(BmFontFile().common(32, 256, 256, 1).pages({"p.dds"}).bytes(), c.path);
        EXPECT_EQ(bm.pageNames, std::vector<std::string>{c.bmPage});
    }
}

TEST(BmFont, CommonBlockScalesToPageUnitsAndAddsTexelsToAdvances) {
    // The page is 256 texels each way, so values in texels are divided by 256: the line of 32
    // becomes the size 0.125.
    BmChar a{.id = 65, .x = 16, .y = 32, .width = 10, .height = 20, .xoffset = 1, .yoffset = 3, .xadvance = 12, .page = 1};
    BmChar ellipsis{.id = 133, .x = 64, .xadvance = 30};
    Read r(BmFontFile().info().common(32, 256, 256, 2).pages({"a_0.dds", "a_1.dds"}).chars({a, ellipsis}).bytes(),
           "fonts/b/normal.fnt");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.pageNames, (std::vector<std::string>{"fonts/b/a_0.dds", "fonts/b/a_1.dds"}));
    EXPECT_FLOAT_EQ(r.font.size, 0.125f);
    const Glyph& g = r.at(65);
    EXPECT_FLOAT_EQ(g.x, 16.0f / 256);
    EXPECT_FLOAT_EQ(g.y, 32.0f / 256);
    EXPECT_FLOAT_EQ(g.w, 10.0f / 256);
    EXPECT_FLOAT_EQ(g.h, 20.0f / 256);
    EXPECT_FLOAT_EQ(g.xOffset, 1.0f / 256);
    EXPECT_FLOAT_EQ(g.yOffset, 3.0f / 256);
    // The division is one of whole numbers: 32 / 20 is 1, plus 1 makes 2 texels, so the advance of
    // 12 becomes 14 / 256.
    EXPECT_FLOAT_EQ(g.advance, (12.0f + 2.0f) / 256) << "32 / 20 + 1 = 2 texels more";
    EXPECT_FLOAT_EQ(g.size, 0.125f);
    EXPECT_EQ(g.page, 1);
    EXPECT_FLOAT_EQ(r.font.glyph(0x2026)->x, 64.0f / 256);
    // Codes 65 and 133, and the alias 0x2026 that 133 gets here just as in a game font.
    EXPECT_EQ(r.font.glyphs.size(), 3u);
}

TEST(BmFont, BlockOrderAndTruncation) {
    BmChar a{.id = 65, .x = 16, .width = 8, .xadvance = 9};
    BmChar b{.id = 0x10042, .x = 8, .xadvance = 4};  // the low 16 bits name the glyph
    const std::vector<std::uint8_t> whole = BmFontFile().common(32, 256, 256, 1).pages({"p.dds"}).chars({a, b}).bytes();
    std::vector<std::uint8_t> cutRecord = whole;
    // Takes one byte off the last record; the records before it are kept.
    cutRecord.resize(whole.size() - 1);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::vector<char16_t> codes;
        float size;
        // Where the case expects no glyphs this is a filler and is not compared.
        float x65;
        std::size_t pages;
    } cases[] = {
        {"whole", whole, {65, 66}, 0.125f, 16.0f / 256, 1},
        {"last record cut", cutRecord, {65}, 0.125f, 16.0f / 256, 1},
        {"chars before common keep texels", BmFontFile().chars({a}).common(32, 256, 256, 1).bytes(), {65}, -1.0f, 16.0f, 0},
        {"nothing after the chars is read",
         BmFontFile().common(32, 256, 256, 1).chars({a}).pages({"p.dds"}).chars({b}).bytes(), {65}, 0.125f, 16.0f / 256, 0},
        {"a chars block short of a record ends the file",
         BmFontFile().common(32, 256, 256, 1).block(4, std::vector<std::uint8_t>(19)).chars({a}).bytes(), {}, 0.125f, 0, 0},
        {"pages without a common block are not read", BmFontFile().pages({"p.dds"}).chars({a}).bytes(), {65}, -1.0f, 16.0f, 0},
        {"pages beyond the announced count are not read",
         BmFontFile().common(32, 256, 256, 1).pages({"p.dds", "q.dds"}).bytes(), {}, 0.125f, 0, 1},
        {"negative block size counts as 0",
         BmFontFile().block(1, {}, -5).common(32, 256, 256, 0).chars({a}).bytes(), {65}, 0.125f, 16.0f / 256, 0},
        {"kerning and unknown blocks", BmFontFile().block(9, {1, 2, 3}).common(32, 256, 256, 0).chars({a}).block(5, {0}).bytes(),
         {65}, 0.125f, 16.0f / 256, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Blocks are taken in file order, and the scale comes from a common block already read:
        // with chars first, x stays 16 texels and the size stays -1. The chars block ends the
        // reading, so pages or further chars behind it have no effect, and blocks of other types
        // are stepped over by their size.
        Read r(c.bytes, "f/normal.fnt");
        EXPECT_TRUE(r.ok);
        std::vector<char16_t> codes;
        for (const auto& [code, g] : r.font.glyphs) codes.push_back(code);
        EXPECT_EQ(codes, c.codes);
        EXPECT_FLOAT_EQ(r.font.size, c.size);
        // Read::at throws for a missing code, so the cases without glyphs stop here.
        if (!c.codes.empty()) {
            EXPECT_FLOAT_EQ(r.at(65).x, c.x65);
            EXPECT_FLOAT_EQ(r.at(65).size, c.size);
        }
        EXPECT_EQ(r.pageNames.size(), c.pages);
    }
}

TEST(BmFont, VariantIsCentredInTheFontsLineAndAppendsItsPages) {
    BmChar a{.id = 65, .yoffset = 2, .xadvance = 10};
    // Page 0 of the variant's own file; after the merge it has to be counted from the end of the
    // pages the font already holds.
    BmChar b{.id = 66, .yoffset = 2, .xadvance = 10, .page = 0};
    Read r(BmFontFile().common(32, 256, 256, 1).pages({"base.dds"}).chars({a}).bytes(), "f/normal.fnt");
    // Merges into the font just read, whose line of 32 texels stays the reference for centring the
    // variant's line of 20.
    ASSERT_TRUE(r.add(BmFontFile().common(20, 256, 256, 1).pages({"bold.dds"}).chars({b}).bytes(), "f/bold.fnt"));
    EXPECT_FLOAT_EQ(r.font.size, 0.125f) << "only the first file sets the size";
    EXPECT_EQ(r.pageNames, (std::vector<std::string>{"f/base.dds", "f/bold.dds"}));
    EXPECT_FLOAT_EQ(r.at(65).yOffset, 2.0f / 256);
    EXPECT_FLOAT_EQ(r.at(66).yOffset, (2.0f + 6.0f) / 256) << "(32 - 20) / 2 texels down";
    EXPECT_FLOAT_EQ(r.at(66).advance, (10.0f + 2.0f) / 256) << "20 / 20 + 1 texels more";
    // The base file brought one page, so the variant's page 0 becomes 1.
    EXPECT_EQ(r.at(66).page, 1);

    // A variant of a taller line moves up: (20 - 35) / 2 = -7.5 texels, truncated to -7.
    Read up(BmFontFile().common(20, 256, 256, 0).chars({a}).bytes(), "f/normal.fnt");
    ASSERT_TRUE(up.add(BmFontFile().common(35, 256, 256, 0).chars({b}).bytes(), "f/big.fnt"));
    // Truncation goes towards zero: the offset of 2 becomes 2 - 7 = -5 texels, where rounding down
    // would give -6.
    EXPECT_FLOAT_EQ(up.at(66).yOffset, (2.0f - 7.0f) / 256);
}

// The fallback must follow the map as it changes: tests add codes and replace glyphs directly in
// "glyphs", without telling the font, and the next lookup has to see it.
TEST(Glyph, MissingCodesFallBackToTheSmallestCode) {
    Font font;
    // An empty font has no fallback either, so callers must expect null.
    EXPECT_EQ(font.glyph(u'a'), nullptr);
    font.glyphs[u'b'].x = 2;
    EXPECT_EQ(font.glyph(u'z')->x, 2);
    font.glyphs[u'a'].x = 1;  // a smaller code becomes the fallback
    EXPECT_EQ(font.glyph(u'b')->x, 2);
    EXPECT_EQ(font.glyph(u'z')->x, 1);
    EXPECT_EQ(font.glyph(0)->x, 1);
    EXPECT_EQ(font.glyph(0x4E00)->x, 1);
    font.glyphs[u'a'].x = 5;  // replaced in place
    EXPECT_EQ(font.glyph(u'z')->x, 5);
    font.glyphs[0x4E00].x = 7;
    EXPECT_EQ(font.glyph(0x4E00)->x, 7);
    EXPECT_EQ(font.glyph(u'z')->x, 5);

    Font copy = font;  // answers from its own glyphs
    font.glyphs.clear();
    // Compares addresses, not values: the copy must point into its own map, as a pointer carried
    // over from the original would dangle once that map is cleared.
    EXPECT_EQ(copy.glyph(u'z'), &copy.glyphs.at(u'a'));
    copy = Font();
    // Assigning an empty font must also forget any fallback found before.
    EXPECT_EQ(copy.glyph(u'z'), nullptr);
}

// --- the font cache ----------------------------------------------------------------------------

std::vector<std::uint8_t> bmFont(std::int16_t advance) {
    // A font with the single glyph 65, so a count of 1 identifies it against the 263 of a full
    // game font table.
    return BmFontFile().common(32, 256, 256, 1).pages({"page.dds"}).chars({{.id = 65, .xadvance = advance}}).bytes();
}

TEST(FontCache, MissingFolderWarnsOnceAndGivesAnEmptyFont) {
    GuiWorld w;
    testing::internal::CaptureStderr();
    Font* f = getFont(*w.vm, u"fonts/none");
    // Asking for a variant of a missing font returns the same cached entry and must not warn a
    // second time.
    Font* again = getFont(*w.vm, u"fonts/none", u"bold");
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f, again);
    EXPECT_TRUE(f->glyphs.empty());
    EXPECT_FLOAT_EQ(f->size, -1.0f);
    EXPECT_THAT(log, testing::HasSubstr("[warn] font not found: fonts/none\n"));
    // First and last occurrence coincide when the text appears once. They would also coincide if
    // it were absent, which the check above rules out.
    EXPECT_EQ(log.find("font not found"), log.rfind("font not found")) << log;
}

TEST(FontCache, BaseFileIsNormalFntBeforeNormalFontAndRegistersItsPages) {
    GuiWorld w;
    w.put("fonts/a/normal.fnt", bmFont(10));
    w.put("fonts/a/normal.font", GameFontFile().floatGlyphs(test::gridTable(0.1f, 0.1f)).bytes());
    w.put("fonts/a/page.dds", ddsHeader(256, 256));
    w.put("fonts/b/normal.font", GameFontFile().floatGlyphs(test::gridTable(0.1f, 0.1f)).bytes());
    w.put("fonts/c/normal.fnt", {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'});
    w.put("fonts/c/normal.font", GameFontFile().floatGlyphs(test::gridTable(0.1f, 0.1f)).bytes());

    Font* a = getFont(*w.vm, u"fonts/a");
    // One glyph means that normal.fnt was read; normal.font beside it would have given 263.
    EXPECT_EQ(a->glyphs.size(), 1u);
    ASSERT_EQ(a->pages.size(), 1u);
    EXPECT_EQ(a->pages[0]->name, u"fonts/a/page.dds");
    EXPECT_EQ(a->pages[0]->height, 256);

    Font* b = getFont(*w.vm, u"fonts/b");
    EXPECT_EQ(b->glyphs.size(), 263u);
    ASSERT_EQ(b->pages.size(), 1u);
    EXPECT_EQ(b->pages[0]->name, u"textures/default.dds") << "a missing page is the default texture";

    testing::internal::CaptureStderr();
    // The valid normal.font in this folder is not tried once normal.fnt could be read, so the
    // result is the empty font and the usual warning.
    Font* c = getFont(*w.vm, u"fonts/c");
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("font not found: fonts/c"));
    EXPECT_TRUE(c->glyphs.empty()) << "a readable normal.fnt is the base even when it is no font";

    // The cache goes by the name as it was given, while leading slashes and backslashes are
    // dropped to find the files.
    Font* slashed = getFont(*w.vm, u"//\\fonts/a");
    EXPECT_NE(slashed, a) << "another name, another entry";
    EXPECT_EQ(slashed->glyphs.size(), 1u) << "from the same files";
}

// A damaged font file still loads as far as it holds, with a warning naming its fault; a sound
// one, the empty one included, loads without a word.
TEST(FontCache, DamagedFilesLoadWithTheirFaultNamed) {
    const std::vector<std::uint8_t> table = GameFontFile().floatGlyphs(test::gridTable(0.1f, 0.1f)).bytes();
    std::vector<std::uint8_t> cut = table;
    cut.resize(2000);
    // Sixty-four zero bytes that get a valid tag below. The game font then announces an empty
    // payload, 8 + 0 bytes against 64 held; the BMFont has its first block right after the tag, at
    // byte 4, with type 0.
    std::vector<std::uint8_t> gameZeros(64, 0), bmZeros(64, 0);
    gameZeros[3] = 3;
    bmZeros[0] = 'B', bmZeros[1] = 'M', bmZeros[2] = 'F', bmZeros[3] = 3;
    std::vector<std::uint8_t> bmCut = bmFont(10);
    // The chars block is the last one: 5 bytes of block header and one record of 20. Without the
    // last 7 bytes 18 remain, which is why the expected message places the block at the file's
    // size minus 18.
    bmCut.resize(bmCut.size() - 7);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        std::string fault;  // empty: no warning
        std::size_t glyphs;
    } cases[] = {
        {"sound", table, "", 263},
        {"empty", GameFontFile().bytes(), "", 0},
        {"sound BMFont", bmFont(10), "", 1},
        {"game font tag then zeros", gameZeros, "the header gives 8 bytes, the file holds 64", 0},
        {"game font cut", cut, "cut short: the header gives 4112 bytes, the file holds 2000", 0},
        {"BMFont tag then zeros", bmZeros, "block of unknown type 0 at byte 4", 0},
        {"BMFont cut in its chars", bmCut, "block 4 at byte " + std::to_string(bmCut.size() - 18) + " runs past the end", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuiWorld w;
        // The BMFont cases are stored under the ".font" name too, since the tag and not the
        // extension decides how a file is read.
        w.put("fonts/d/normal.font", c.file);
        testing::internal::CaptureStderr();
        Font* f = getFont(*w.vm, u"fonts/d");
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(f->glyphs.size(), c.glyphs);
        EXPECT_THAT(log, testing::Not(testing::HasSubstr("font not found"))) << log;
        if (c.fault.empty()) EXPECT_THAT(log, testing::Not(testing::HasSubstr("damaged"))) << log;
        else EXPECT_THAT(log, testing::HasSubstr("[warn] font fonts/d/normal.font: damaged file, " + c.fault + "\n")) << log;
    }
}

TEST(FontCache, VariantsAreMergedOnceAndRetriedUntilTheyLoad) {
    GuiWorld w;
    w.put("fonts/a/normal.fnt", bmFont(10));
    w.put("fonts/a/bold.font", BmFontFile().common(20, 256, 256, 0).chars({{.id = 66, .xadvance = 7}}).bytes());
    Font* f = getFont(*w.vm, u"fonts/a", u"bold");
    ASSERT_EQ(f->glyphs.count(66), 1u);
    // The line of 20 adds 20 / 20 + 1 = 2 texels to the advance of 7.
    EXPECT_FLOAT_EQ(f->glyphs[66].advance, (7.0f + 2.0f) / 256);
    EXPECT_EQ(f->variants, std::set<std::u16string>{u"bold"});
    EXPECT_EQ(getFont(*w.vm, u"fonts/a"), f) << "every user of the name sees the variant";

    // A second request reads no file: a changed variant file is not looked at.
    w.put("fonts/a/bold.fnt", BmFontFile().common(20, 256, 256, 0).chars({{.id = 66, .xadvance = 50}}).bytes());
    // Reading the files again would show as an advance of (50 + 2) / 256.
    getFont(*w.vm, u"fonts/a", u"bold");
    EXPECT_FLOAT_EQ(f->glyphs[66].advance, (7.0f + 2.0f) / 256);

    getFont(*w.vm, u"fonts/a", u"italic");
    // A variant that was not found is not noted as merged; otherwise the request after the file
    // appears would be answered without looking for it.
    EXPECT_EQ(f->variants.count(u"italic"), 0u);
    w.put("fonts/a/italic.fnt", BmFontFile().common(20, 256, 256, 0).chars({{.id = 67, .xadvance = 3}}).bytes());
    getFont(*w.vm, u"fonts/a", u"italic");
    EXPECT_EQ(f->variants.count(u"italic"), 1u);
    EXPECT_EQ(f->glyphs.count(67), 1u);
}

TEST(FontCache, FontsGoWithTheirVm) {
    {
        // The scope destroys the first Vm before the second exists. The second has no such file,
        // so a cache that outlived its Vm would still answer with one glyph and no warning.
        GuiWorld first;
        first.put("fonts/a/normal.fnt", bmFont(10));
        EXPECT_EQ(getFont(*first.vm, u"fonts/a")->glyphs.size(), 1u);
    }
    GuiWorld second;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(getFont(*second.vm, u"fonts/a")->glyphs.empty());
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("font not found: fonts/a"));
}

} // namespace
