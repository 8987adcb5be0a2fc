// The map model and the map file's reader and writers on files built byte by byte.
#include "engine/map/grid.h"
#include "engine/map/grid_file.h"
#include "tests/support/grid_file_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::test;
using engine::GridData;
using testing::ElementsAre;

namespace {

Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string toString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The expectation does not stop the test, so the map is returned even when parsing went against
// `expectOk`. A test that goes on to index into it needs its own size check first. A mismatch
// prints the parser's error text.
GridData parsed(const std::string& file, bool expectOk = true) {
    GridData map;
    std::string error;
    EXPECT_EQ(engine::parseGridFile(toBytes(file), map, &error), expectOk) << error;
    return map;
}

// The default 512 is also the default base height, so these file heights reach the map unchanged:
// 512 - 512 + 512 = 512. The cells carry no flags.
std::string flatTerrain(int cells, std::int16_t h = 512) {
    return gridTerrain(std::vector<std::pair<std::int16_t, std::uint16_t>>(static_cast<std::size_t>(cells), {h, 0}));
}

std::string itemSectionBytes(const GridData& map) {
    Bytes out;
    engine::writeItemSection(map, out);
    return toString(out);
}

TEST(MapModel, FreshMapAndSavedItemRefs) {
    const GridData fresh;
    EXPECT_EQ(fresh.cellSize, 3.0f);
    EXPECT_EQ(fresh.divisionShift, 4);
    EXPECT_EQ(fresh.baseHeight, 512);
    EXPECT_EQ(fresh.width, 0);

    // A saved reference is the item's 1-based place among the items that stay, and 0 for a removed
    // one. With items 1 and 3 of five removed, the counter gives 1, 0, 2, 0, 3.
    struct Case {
        std::vector<bool> removed;
        std::vector<std::uint32_t> refs;
    } cases[] = {
        {{false, true, false, true, false}, {1, 0, 2, 0, 3}},
        {{}, {}},
        {{true, true}, {0, 0}},
    };
    for (const Case& c : cases) {
        GridData map;
        for (bool r : c.removed) map.items.push_back(GridData::Item{.removed = r});
        EXPECT_EQ(engine::savedItemRefs(map), c.refs);
    }
}

TEST(MapModel, PrepareTerrainCellsClearsCoverAndDryWater) {
    GridData map;
    map.width = 3;
    map.height = 2;
    // Row 0 low on the left: cell (0,0) has a corner below -320 and keeps its water.
    map.heights = {-400, 0, 0, 0, 0, 0};
    // Cell (0,0) starts as 0xFF07 and ends as 0xB007: bits 8 to 11 and bit 14 go, while 0x2000
    // stays because of the low corner. The other cells with 0x2000 have no such corner and lose
    // it. 0x0F08 shows that the low bits of a cell without water survive the clearing.
    map.cellFlags = {0x2F00 | 0x4000 | 0x8000 | 0x1007, 0x2000, 0x2000, 0x0F08, 0x2000, 0x2000};
    engine::prepareTerrainCells(map);
    EXPECT_THAT(map.cellFlags, ElementsAre(0x2000 | 0x8000 | 0x1007, 0, 0, 0x0008, 0, 0));
}

TEST(MapFile, HeightsSurviveAnyBaseHeight) {
    // The map holds file height - base + 512 in 16 bits, so a base other than 512 can push an
    // extreme height past the range. The conversion must wrap and not clamp, or the writer could
    // not get the original value back.
    for (const std::uint16_t base : {0, 512, 600, 65535}) {
        SCOPED_TRACE(base);
        const std::string file = gridFile({.width = 2, .height = 1, .baseHeight = base},
                                          {gridTerrain({{32767, 0}, {-32768, 0x3FFF}})});
        GridData map = parsed(file);
        // 32767 - 0 + 512 is 33279, which wraps to 33279 - 65536 = -32257. Writing goes the other
        // way: -32257 - 512 = -32769 wraps back to 32767.
        if (base == 0) {
            EXPECT_EQ(map.heights[0], -32257);
        }
        Bytes out;
        engine::writeTerrainSection(map, out);
        EXPECT_EQ(toString(out), gridTerrain({{32767, 0}, {-32768, 0x3FFF}}));
    }
}

TEST(MapFile, BadFilesGiveTheirErrorAndLeaveTheMap) {
    // The short file is one byte less than the 32-byte header. A height of 32768 is refused even
    // beside a width of 1, so each side has to be checked by itself. The two huge sides would
    // overflow a 32-bit product if they were multiplied before the check.
    struct Case {
        const char* name;
        std::string file;
        const char* error;
    } cases[] = {
        {"short", std::string(31, '\0'), "not a grid file"},
        {"magic", gridFile({.magic = 0x07000001}, {}), "not a grid file"},
        {"negative width", gridFile({.width = -1, .height = 4}, {}), "bad map size"},
        {"huge height", gridFile({.width = 1, .height = 32768}, {}), "bad map size"},
        {"huge both", gridFile({.width = 0x7FFFFFFF, .height = 0x7FFFFFFF}, {}), "bad map size"},
        {"no terrain", gridFile({.width = 2, .height = 2}, {gridItemSection({}, {}, {})}), "terrain section missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridData map;
        // A marker value: a parser that stored the header before checking it would overwrite the
        // 7.
        map.width = 7;
        std::string error;
        EXPECT_FALSE(engine::parseGridFile(toBytes(c.file), map, &error));
        EXPECT_EQ(error, c.error);
        // Missing terrain can only be noticed after the header was accepted and the sections were
        // walked, so the width is not pinned for that case. Callers that must keep an old map have
        // to parse into a fresh one.
        if (std::string(c.error) != "terrain section missing") {
            EXPECT_EQ(map.width, 7);
        }
    }
    // A map of no cells needs no terrain.
    EXPECT_EQ(parsed(gridFile({.width = 0, .height = 5}, {})).height, 5);
}

TEST(MapFile, SizeWordBoundsTheSectionsBothWays) {
    // 700 differs from both the default 512 and the 0 of a missing cell, so finding it later
    // proves that the terrain itself was read.
    const std::string terrain = flatTerrain(4, 700);
    const std::string items = gridItemSection({"a"}, {{.x = 1}}, {"n"});
    // Larger than the file: read up to the real end.
    GridData big = parsed(gridFile({.width = 2, .height = 2}, {terrain, items}, 0x7FFFFFF0));
    EXPECT_EQ(big.items.size(), 1u);
    // Smaller: the item section after the bound is not read.
    GridData cut = parsed(gridFile({.width = 2, .height = 2}, {terrain, items}, static_cast<std::uint32_t>(32 + terrain.size() - 8)));
    // The size word does not count the first 8 bytes of the file. 32 + terrain size - 8 therefore
    // puts the bound exactly at the end of the terrain section, which is 8 + 4 * 4 = 24 bytes long
    // here, giving a word of 48.
    EXPECT_TRUE(cut.items.empty());
    EXPECT_EQ(cut.heights[3], 700);
    // A section longer than the file is cut at the bound; only whole records count.
    const std::string items2 = gridItemSection({"a"}, {{.x = 1}, {.x = 2}}, {});
    // The header and section sizes are built for the full file and stay as they are when the tail
    // is cut off. The reader has to bound them by the bytes that are really there.
    const std::string file = gridFile({.width = 2, .height = 2}, {terrain, items2});
    GridData trunc = parsed(file.substr(0, file.size() - 1 - 8 - 8));  // loses the names chunk and a byte of item 2
    ASSERT_EQ(trunc.items.size(), 1u);
    EXPECT_EQ(trunc.items[0].x, 1);
    // A short terrain leaves the missing cells 0.
    GridData shortTerrain = parsed(gridFile({.width = 2, .height = 2}, {flatTerrain(3, 900)}));
    // The file brings three records for four cells. The last cell is 0 in map units, not the 512
    // of an empty map.
    EXPECT_THAT(shortTerrain.heights, ElementsAre(900, 900, 900, 0));
}

TEST(MapFile, ItemSectionParts) {
    const std::string terrain = flatTerrain(1);
    // T = 2 with one name gives one name; names of 3, 4 and 0 bytes are padded to 4, 8 and 4.
    GridData map = parsed(gridFile({.width = 1, .height = 1},
                                   {terrain, gridChunk(0x07020000, gridItemPayload(2, 3, {gridChunk(0x07020100, gridNameList({"one"})),
                                                                                         gridChunk(0x07020210, gridItemRecords({{}, {}, {}})),
                                                                                         gridChunk(0x07020310, gridPaddedNames({"abc", "abcd", ""}))}))}));
    // The count in the payload says two templates but the list holds one name, and the list
    // decides.
    EXPECT_THAT(map.templateNames, ElementsAre("one"));
    EXPECT_THAT(map.itemNames, ElementsAre("abc", "abcd", ""));
    // Each name takes its bytes plus a terminator, rounded up to a multiple of 4: 3 + 1 = 4, 4 + 1
    // = 5 becomes 8, and the empty name still takes 4, which makes 16.
    EXPECT_EQ(gridPaddedNames({"abc", "abcd", ""}).size(), 16u);
    // No item uses the second template, so the writer must leave it out and write a template count
    // of 1.
    map.templateNames.push_back("two");
    map.itemNames = {"abc", "abcd", ""};
    EXPECT_EQ(itemSectionBytes(map),
              gridChunk(0x07020000, gridItemPayload(1, 3, {gridChunk(0x07020100, gridNameList({"one"})),
                                                          gridChunk(0x07020210, gridItemRecords({{}, {}, {}})),
                                                          gridChunk(0x07020310, std::string("abc\0abcd\0\0\0\0\0\0\0\0", 16))})));

    // 0xDF: two UTF-8 bytes from the old code-page form, one byte from the current form.
    const std::string name{"a\xDF"};
    GridData old = parsed(gridFile({.width = 1, .height = 1},
                                   {terrain, gridChunk(0x07020000, gridItemPayload(0, 2, {gridChunk(0x07020300, std::string("a\xDF\0b", 4))}))}));
    // The payload is four bytes, `a`, 0xDF, 0 and `b`. The last name has no terminator and ends
    // with the chunk, and it still counts as a name.
    EXPECT_THAT(old.itemNames, ElementsAre("a\xC3\x9F", "b"));
    GridData current = parsed(gridFile({.width = 1, .height = 1},
                                       {terrain, gridChunk(0x07020000, gridItemPayload(0, 1, {gridChunk(0x07020310, gridPaddedNames({name}))}))}));
    EXPECT_THAT(current.itemNames, ElementsAre(name));

    // Records read into every field; the alternative tag is accepted.
    GridData fields = parsed(gridFile({.width = 1, .height = 1},
                                      {terrain, gridChunk(0x07020000, gridItemPayload(1, 1, {gridChunk(0x07020100, gridNameList({"t"})),
                                                                                            gridChunk(0x07020211, gridItemRecords({{0, 3, -2, -7, 9, 1, 0x12345678}}))}))}));
    // Stops here when the item is missing, because the reference below would otherwise index an
    // empty vector.
    ASSERT_EQ(fields.items.size(), 1u);
    const GridData::Item& it = fields.items[0];
    EXPECT_EQ(it.rotation, 3);
    EXPECT_EQ(it.x, -2);
    EXPECT_EQ(it.height, -7);
    EXPECT_EQ(it.z, 9);
    // Links are 1-based, so 1 in a map of one item is in range and survives the repair at load.
    EXPECT_EQ(it.link, 1u);
    // The last word of a record is split: the low byte 0x78 goes to `aux` and the upper 24 bits
    // stay in place as `flags`. The two can be joined again with a plain OR.
    EXPECT_EQ(it.aux, 0x78u);
    EXPECT_EQ(it.flags, 0x12345600u);
    // The scale, the type override and the removed mark have no place in the record, so a freshly
    // read item has their defaults.
    EXPECT_EQ(it.scale, 1.0f);
    EXPECT_EQ(it.typeOverride, -1);
    EXPECT_FALSE(it.removed);
}

TEST(MapFile, OldEightByteItemsAreSkipped) {
    GridData map = parsed(gridFile({.width = 1, .height = 1},
                                   {flatTerrain(1), gridChunk(0x07020000, gridItemPayload(0, 1, {gridChunk(0x07020200, std::string(8, '\1'))}))}));
    EXPECT_TRUE(map.items.empty());
}

TEST(MapFile, DamagedTemplateIndexAndLinksAreRepairedAtLoad) {
    GridData map = parsed(gridFile({.width = 1, .height = 1},
                                   {flatTerrain(1), gridItemSection({"a"}, {{.templateIndex = 0, .link = 9}, {.templateIndex = 5, .link = 1}}, {})}));
    // The item with template 5 of 1 is marked as removed and not erased. Erasing it would shift
    // the items behind it and make the 1-based links point at the wrong ones. Link 9 of 2 items
    // becomes 0, which means no link.
    ASSERT_EQ(map.items.size(), 2u);
    EXPECT_FALSE(map.items[0].removed);
    EXPECT_EQ(map.items[0].link, 0u);
    EXPECT_TRUE(map.items[1].removed);
    // The writer then never looks outside the template list.
    EXPECT_EQ(itemSectionBytes(map), gridItemSection({"a"}, {{}}, {""}));
}

TEST(MapFile, ExtrasApplyOnlyWhenInRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Fields are item reference, angle, x offset, z offset and scale. A bad scale (0.05, 20, NaN)
    // is ignored on its own and the rest applies. A bad offset or angle voids the whole record,
    // even with a valid scale of 2. 10.0 is still in range, and references 0 and 9 match none of
    // the six items.
    const std::vector<GridExtrasRecord> records = {
        {1, 0.5f, 1.0f, -1.0f, 0.05f}, {2, 0.25f, 0.0f, 0.0f, 20.0f}, {3, 0.125f, 0.0f, 0.0f, nan},
        {4, 1.0f, 3.0f, 0.0f, 2.0f},   {5, nan, 0.0f, 0.0f, 2.0f},    {6, 1.0f, 0.0f, 0.0f, 10.0f},
        {0, 1.0f, 0.0f, 0.0f, 2.0f},   {9, 1.0f, 0.0f, 0.0f, 2.0f},
    };
    std::vector<GridItemRecord> items(6);
    // The extras section comes before the items: records apply after everything is read.
    GridData map = parsed(gridFile({.width = 1, .height = 1},
                                   {flatTerrain(1), gridExtrasSection(records, true, true), gridItemSection({"t"}, items, {})}));
    ASSERT_EQ(map.items.size(), 6u);
    struct Want {
        float angle, offsetX, offsetZ, scale;
    } want[] = {{0.5f, 1.0f, -1.0f, 1.0f}, {0.25f, 0, 0, 1.0f}, {0.125f, 0, 0, 1.0f},
                {0, 0, 0, 1.0f},           {0, 0, 0, 1.0f},     {1.0f, 0, 0, 10.0f}};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(map.items[i].angle, want[i].angle);
        EXPECT_EQ(map.items[i].offsetX, want[i].offsetX);
        EXPECT_EQ(map.items[i].offsetZ, want[i].offsetZ);
        EXPECT_EQ(map.items[i].scale, want[i].scale);
    }
    // The short forms: angle only, angle and scale; a count beyond the records stops at the end.
    GridData small = parsed(gridFile({.width = 1, .height = 1},
                                     {flatTerrain(1), gridItemSection({"t"}, {{}, {}}, {}),
                                      gridExtrasSection({{1, 0.5f}}, false, false, 1000),
                                      gridExtrasSection({{2, 0.75f, 0, 0, 4.0f}}, false, true)}));
    // Two extras sections in one file both take effect, each with its own form, and a claimed
    // count of 1000 yields just the one record present.
    EXPECT_EQ(small.items[0].angle, 0.5f);
    EXPECT_EQ(small.items[1].angle, 0.75f);
    EXPECT_EQ(small.items[1].scale, 4.0f);
}

TEST(MapFile, ExtrasWriter) {
    GridData map;
    map.templateNames = {"t"};
    map.items.resize(4);
    // A removed item gets no extras record despite its angle, and it takes no number. The item at
    // index 2 is therefore written with reference 2, not 3.
    map.items[0].removed = true;
    map.items[0].angle = 1.0f;
    map.items[2].offsetZ = 0.5f;
    Bytes out;
    engine::writeItemExtrasSection(map, out);
    EXPECT_EQ(toString(out), gridExtrasSection({{2, 0, 0, 0.5f}}, true, false));
    // NaN compares unequal to 1, so the item counts as having its own scale and makes the writer
    // choose the form with scale.
    map.items[3].scale = std::numeric_limits<float>::quiet_NaN();
    out.clear();
    engine::writeItemExtrasSection(map, out);
    // 8 bytes of section header, a 4-byte count word and two records of five 4-byte values:
    // reference, angle, two offsets and scale. The form is shared by the section, so the item with
    // just an offset grows too.
    ASSERT_EQ(out.size(), 8u + 4 + 2 * 20);
    // Byte 11 is the top byte of the little-endian count word at offset 8, so 0xC0 means that bits
    // 31 and 30 are set beside the count.
    EXPECT_EQ(out[11], 0xC0);  // both form bits
    map.items[2].offsetZ = 0;
    map.items[3].scale = 1.0f;
    out.clear();
    engine::writeItemExtrasSection(map, out);
    // With no item left to describe, not even a section header is written. The removed item still
    // has its angle and must not bring the section back.
    EXPECT_TRUE(out.empty());
}

// The item section is still written with its three chunks, but templates and names go with the
// items that used them.
TEST(MapFile, SavingAMapWithEveryItemRemoved) {
    GridData map;
    map.templateNames = {"a", "b"};
    map.items.resize(2);
    map.items[0].removed = map.items[1].removed = true;
    map.itemNames = {"x", "y"};
    EXPECT_EQ(itemSectionBytes(map), gridChunk(0x07020000, gridItemPayload(0, 0, {gridChunk(0x07020100, ""), gridChunk(0x07020210, ""),
                                                                                 gridChunk(0x07020310, "")})));
}

TEST(MapFile, EmptyFileAndWholeFileWriter) {
    const Bytes empty = engine::emptyGridFile(16, 16, 4);
    // 32 bytes of header, 8 + 256 * 4 = 1032 of terrain and 40 of item section, which is two
    // 8-byte headers' worth plus three empty chunks of 8.
    ASSERT_EQ(empty.size(), 1104u);
    EXPECT_EQ(toString(empty), gridFile({.width = 16, .height = 16},
                                        {flatTerrain(256), gridChunk(0x07020000, gridItemPayload(0, 0, {gridChunk(0x07020100, ""),
                                                                                                      gridChunk(0x07020210, ""),
                                                                                                      gridChunk(0x07020310, "")}))}));
    EXPECT_EQ(engine::emptyGridFile(0, 3, 0).size(), 80u);
    // Byte 20 is the low byte of the division shift in the header, after tag, size word, width,
    // height and cell size.
    EXPECT_EQ(engine::emptyGridFile(0, 3, 0)[20], 1);  // division shift at least 1
    // Sizes beyond the cap never overflow the size word.
    EXPECT_EQ(engine::emptyGridFile(9000, 1, 4).size(), 80u + 4u * 8192u);

    GridData map = parsed(toString(empty));
    map.cellSize = 2.0f;
    // A base other than 512 makes the copy shift the heights on writing and back on reading. The
    // comparison of `back.heights` below would fail if just one side did it.
    map.baseHeight = 600;
    map.items.push_back({.x = 3, .height = 7});
    map.items[0].angle = 0.5f;
    map.templateNames = {"t"};
    map.curves.emplace_back();  // curves are not part of a whole-file copy
    const Bytes whole = engine::gridFileOf(map);
    Bytes terrain, items, extras;
    engine::writeTerrainSection(map, terrain);
    engine::writeItemSection(map, items);
    engine::writeItemExtrasSection(map, extras);
    EXPECT_EQ(toString(whole), gridFile({.width = 16, .height = 16, .cellSize = 2.0f, .baseHeight = 600},
                                        {toString(terrain), toString(items), toString(extras)}));
    GridData back = parsed(toString(whole));
    EXPECT_EQ(back.heights, map.heights);
    EXPECT_EQ(back.items[0].angle, 0.5f);
    EXPECT_TRUE(back.curves.empty());
}

TEST(MapFile, PaintEdgesAreReadAndTravelWithAWholeFileCopy) {
    const std::string paint =
        gridChunk(0x07F20000, gridPaintPayload({{.x = 0, .z = 0, .kind = 6, .lines = 0x01, .planes = {1, 0, -0.5f, 0, 0, 0}}}));
    GridData map = parsed(gridFile({.width = 1, .height = 1}, {flatTerrain(1), paint}));
    ASSERT_EQ(map.paintEdges.size(), 1u);
    EXPECT_EQ(map.paintEdges.begin()->second.kind, 6);
    const Bytes whole = engine::gridFileOf(map);
    // The paint section is the last one of the copy and has the same bytes as the one that was
    // read.
    EXPECT_EQ(toString(whole).substr(whole.size() - paint.size()), paint);
}

} // namespace
