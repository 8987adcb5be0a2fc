// Damaged map files: what does not read whole is named in a warning (or the map is refused with its
// reason), and a few bytes declaring a huge map cost no memory.
#include "engine/map/grid_file.h"
#include "tests/support/grid_file_builder.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::test {
namespace {

using engine::GridData;

// Builds a whole terrain section of the given number of equal cells. A cell takes 4 bytes, so 16
// cells make a payload of 64 bytes, and with the 8 bytes of tag and length in front the section is
// 72 bytes long.
std::string terrainOf(int cells) {
    return gridTerrain(std::vector<std::pair<std::int16_t, std::uint16_t>>(static_cast<std::size_t>(cells), {512, 0}));
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Overwrites four bytes at the offset, low byte first as the format stores its words. The string
// is taken by value, so the caller's map stays whole for the next case; all four bytes must lie
// inside it.
std::string withU32(std::string s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
    return s;
}

TEST(GridDamage, DamagedSectionsAreNamedInWarnings) {
    const std::string items = gridItemSection({"a", "b"}, {{.templateIndex = 0, .x = 1, .z = 1}, {.templateIndex = 1, .x = 2, .z = 2}},
                                              {"one", "two"});
    const std::string whole = gridFile({.width = 4, .height = 4}, {terrainOf(16), items});
    // The items section starts right after the 32-byte header and the terrain: 32 + 72 = 104. A
    // cut at itemsAt + 5 therefore leaves 5 bytes, too few for a section head of 8.
    const std::size_t itemsAt = 32 + terrainOf(16).size();
    struct Case {
        const char* what;
        std::string file;
        // Each text must occur somewhere in the log; order is not checked, and further warnings do
        // not fail the case.
        std::vector<std::string> warnings;  // empty: loads silently
    };
    // With the terrain's length word at 0 the next section is looked for at 32 + 8 = 40, where the
    // cell data lies, so the items after it are not reached either.
    const Case cases[] = {
        {"whole", whole, {}},
        {"cut inside the item records", whole.substr(0, itemsAt + 60),
         {"[warn] grid: file cut short: ", "[warn] grid: items section (0x07020000) cut short: ",
          "[warn] grid: items section (0x07020000) damaged: 1 of 2 items"}},
        {"cut inside the terrain", whole.substr(0, 32 + 8 + 40),
         {"[warn] grid: terrain section (0x07010000) cut short: 40 of 64 bytes",
          "[warn] grid: terrain section (0x07010000) damaged: 10 of 16 cells"}},
        {"cut inside a section head", whole.substr(0, itemsAt + 5),
         {"[warn] grid: file cut short: 5 stray bytes after the terrain section (0x07010000)"}},
        {"terrain length word 0", withU32(whole, 32 + 4, 0),
         {"[warn] grid: terrain section (0x07010000) damaged: 0 of 16 cells",
          "[warn] grid: no section at offset 40, after the terrain section (0x07010000)"}},
        {"item records chunk of length 0", withU32(whole, whole.find(std::string("\x10\x02\x02\x07", 4)) + 4, 0),
         {"[warn] grid: items section (0x07020000) damaged: no chunk at offset ",
          "[warn] grid: items section (0x07020000) damaged: 0 of 2 items"}},
        // Maps that hold nothing load, named as empty; one of no cells with an item is a map.
        {"the magic, then zeros", std::string("\0\0\0\x07", 4) + std::string(60, '\0'),
         {"[warn] grid: empty map: no section after the header"}},
        {"0x0 with empty sections", gridFile({}, {gridTerrain({}), gridItemSection({}, {}, {})}),
         {"[warn] grid: empty map: 0x0 cells and no items or other records"}},
        {"0x0 with an item", gridFile({}, {gridTerrain({}), gridItemSection({"a"}, {{.templateIndex = 0}}, {""})}), {}},
    };
    for (const Case& c : cases) {
        GridData map;
        std::string error;
        bool ok = false;
        // Damage of this kind must not refuse the map: the parse has to succeed in every case, and
        // only the log tells what was lost.
        const std::string log = logOf([&] { ok = engine::parseGridFile(bytesOf(c.file), map, &error); });
        EXPECT_TRUE(ok) << c.what << ": " << error;
        for (const std::string& w : c.warnings) EXPECT_TRUE(has(log, w)) << c.what << ": " << w << "\n" << log;
        if (c.warnings.empty()) EXPECT_FALSE(has(log, "[warn]")) << c.what << ": " << log;
    }
}

TEST(GridDamage, HugeMapsNeedTheirTerrain) {
    struct Case {
        const char* what;
        std::string file;
        // Compared as a whole, unlike the warnings above, so a map that loads must also leave the
        // error empty.
        const char* error;  // empty: loads
    };
    const Case cases[] = {
        // 40 bytes that declared 4.3 GB of cells.
        {"32767 x 32767, empty terrain", gridFile({.width = 32767, .height = 32767}, {gridChunk(0x07010000, "")}),
         "terrain section short"},
        {"32767 x 32767, one cell", gridFile({.width = 32767, .height = 32767}, {terrainOf(1)}), "terrain section short"},
        {"32767 x 32767, no terrain", gridFile({.width = 32767, .height = 32767}, {}), "terrain section missing"},
        {"small map, short terrain: zeros", gridFile({.width = 64, .height = 64}, {terrainOf(3)}), ""},
    };
    for (const Case& c : cases) {
        GridData map;
        std::string error;
        bool ok = false;
        logOf([&] { ok = engine::parseGridFile(bytesOf(c.file), map, &error); });
        EXPECT_EQ(ok, *c.error == 0) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        // Capacity rather than size, since a vector that was grown and then cleared would still
        // hold its memory. Only refused maps are held to this; the 64 x 64 one loads.
        if (!ok) EXPECT_LE(map.heights.capacity(), 16u) << c.what;
    }
}

} // namespace
} // namespace vesk::test
