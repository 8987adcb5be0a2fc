// Damaged copies of the synthetic city's map: cut short, or with a chunk whose length word lies.
// Run by `vesk-tool run`, each loads with a warning that names the damaged section; loaded in one
// engine, every copy that loads saves bytes that load and save again unchanged. A figure's goal
// words beyond the walk grid are kept within it at load.
#include "core/format.h"
#include "engine/map/grid_file.h"
#include "engine/map/grid_object.h"
#include "engine/runtime/chunk_bytes.h"
#include "engine/sim/citizen_records.h"
#include "engine/sim/save_format.h"
#include "engine/sim/state.h"
#include "tests/engine/sample_city_game.h"
#include "tests/support/child_process.h"
#include "tests/support/city_game_folder.h"
#include "tests/support/game_folder.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using engine::sim::ChunkRef;
using engine::sim::ChunkWalk;

// The top-level sections of a map file by tag.
std::map<std::uint32_t, ChunkRef> sectionsOf(const std::string& file) {
    const Bytes bytes(file.begin(), file.end());
    std::map<std::uint32_t, ChunkRef> out;
    ChunkWalk walk(bytes, 32, engine::sim::fileExtent(bytes));
    for (ChunkRef c; walk.next(c);) out[c.tag] = c;
    return out;
}

// The first chunk inside a section, from `skip` bytes into its payload.
std::size_t firstChunk(const ChunkRef& section, std::size_t skip) { return section.payload + skip; }

std::string withLengthZero(std::string file, std::size_t chunk) {
    for (int i = 0; i < 4; ++i) file[chunk + 4 + i] = 0;
    return file;
}

TEST(GridDamageCity, DamagedCopiesWarnAndSaveStably) {
    CityMapOptions o;
    o.frames = 1;
    TempDir probe;
    const GameFiles files = syntheticCityGame(o, probe.path().string());
    std::string map;
    for (const auto& [path, content] : files)
        if (path == "maps/city.grid") map = content;
    ASSERT_FALSE(map.empty());
    std::map<std::uint32_t, ChunkRef> s = sectionsOf(map);
    for (std::uint32_t tag : {0x07010000u, 0x07020000u, 0x07040000u, 0x07060000u}) ASSERT_TRUE(s.count(tag)) << std::hex << tag;
    const auto middle = [&](std::uint32_t tag) { return map.substr(0, (s[tag].payload + s[tag].end) / 2); };

    struct Case {
        const char* what;
        std::string file;
        const char* warning;
    };
    const Case cases[] = {
        {"whole", map, nullptr},
        {"cut in the items", middle(0x07020000), "[warn] grid: items section (0x07020000) cut short: "},
        {"cut in the agents", middle(0x07040000), "[warn] grid: agents section (0x07040000) cut short: "},
        {"cut in the lines", middle(0x07060000), "[warn] grid: lines section (0x07060000) cut short: "},
        {"agents' first chunk of length 0", withLengthZero(map, firstChunk(s[0x07040000], 8)),
         "[warn] grid: agents section (0x07040000) damaged: "},
        {"lines' first chunk of length 0", withLengthZero(map, firstChunk(s[0x07060000], 16)),
         "[warn] grid: lines section (0x07060000) damaged: "},
    };
    for (const Case& c : cases) {
        TempDir user;
        GameFiles damaged = syntheticCityGame(o, user.path().string());
        for (auto& [path, content] : damaged)
            if (path == "maps/city.grid") content = c.file;
        ChildOptions options;
        options.timeoutSeconds = 300;
        const ChildResult r = runCityGame(damaged, o.frames, user, options);
        ASSERT_EQ(r.exitCode, 0) << c.what << r.out << r.err;
        EXPECT_THAT(r.out, testing::HasSubstr("[script] city true true\n[script] again true true true true\n")) << c.what;
        if (c.warning) EXPECT_THAT(r.out + r.err, testing::HasSubstr(c.warning)) << c.what;
        else EXPECT_THAT(r.out + r.err, testing::Not(testing::HasSubstr("[warn] grid: "))) << c.what;
        const Bytes once = savedCityFile(user, "once.grid");
        const Bytes again = savedCityFile(user, "again.grid");
        const Bytes again2 = savedCityFile(user, "again2.grid");
        EXPECT_TRUE(once == again) << c.what << ": " << once.size() << " / " << again.size();
        EXPECT_TRUE(again == again2) << c.what << ": " << again.size() << " / " << again2.size();
        // What the damaged map's save holds reads whole.
        EXPECT_EQ(engine::chunk::u32At(once, 4) + 8, once.size()) << c.what;
    }
}

// The sample game's city (its streets, lines, tram, living citizens, trees, a curve and
// buildings) with a start script that only makes the grid and loads its templates.
struct DamageCity : SampleCityGame {
    static CityMapOptions options() {
        CityMapOptions o = sampleCityOptions();
        GridCurveRecord road;
        road.startPoint[0] = -20;
        road.startPoint[2] = 12;
        road.startDir[0] = 1;
        road.endPoint[0] = 14;
        road.endPoint[2] = 30;
        road.endDir[0] = 0;
        road.endDir[1] = 1;
        road.startHandle = road.endHandle = 10;
        road.name = "Crescent";
        GridBuildingRecord building;
        building.corners = {{0, 0}, {12, 0}, {12, 12}, {0, 12}};
        building.height = 9;
        o.moreSections = {gridCurveSection({road}), gridBuildingSection({building})};
        return o;
    }
    DamageCity() : SampleCityGame(parts(options())) {}
};

// Offsets of what reads as a chunk head: a tag of the format whose length fits the file.
std::vector<std::size_t> chunkHeads(const std::string& file) {
    std::vector<std::size_t> heads;
    for (std::size_t p = 32; p + 8 <= file.size(); p += 4) {
        const Bytes b(file.begin() + static_cast<std::ptrdiff_t>(p), file.begin() + static_cast<std::ptrdiff_t>(p + 8));
        if ((engine::chunk::u32At(b, 0) >> 24) == 0x07 && p + 8 + std::uint64_t{engine::chunk::u32At(b, 4)} <= file.size())
            heads.push_back(p);
    }
    return heads;
}

// Where two map files first differ: the offset and the top-level section holding it.
std::string firstDifference(const Bytes& a, const Bytes& b) {
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    std::string section = "the header";
    ChunkWalk walk(a, 32, a.size());
    for (ChunkRef c; walk.next(c);)
        if (c.begin <= at && at < c.end) section = formatString("section 0x%08X at %zu", c.tag, c.begin);
    return formatString("first difference at %zu, in %s", at, section.c_str());
}

// Every damaged copy that loads, saved, loaded and saved again, gives the same bytes twice: copies
// cut at sampled offsets, and copies whose sampled chunks (sections and the records inside them)
// have a length word of 0, one short, one long, 140 long or far beyond the file.
TEST(GridDamageCity, EveryDamagedCopyThatLoadsSavesStably) {
    DamageCity g;
    const std::string& map = g.map;
    ASSERT_FALSE(map.empty());
    for (const std::string& e : g.errors) ADD_FAILURE() << e;
    struct Case {
        std::string what;
        std::string file;
    };
    std::vector<Case> cases{{"whole", map}};
    std::uint32_t seed = 157;
    const auto next = [&seed](std::size_t below) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<std::size_t>((seed >> 8) % below);
    };
    for (int i = 0; i < 24; ++i) {
        const std::size_t cut = 40 + next(map.size() - 40);
        cases.push_back({"cut at " + std::to_string(cut), map.substr(0, cut)});
    }
    const std::vector<std::size_t> heads = chunkHeads(map);
    ASSERT_GT(heads.size(), 50u);
    const std::int64_t deltas[] = {-1, 1, 140, 1 << 30};
    for (int i = 0; i < 40; ++i) {
        const std::size_t head = heads[next(heads.size())];
        std::string file = map;
        const Bytes b(file.begin() + static_cast<std::ptrdiff_t>(head), file.begin() + static_cast<std::ptrdiff_t>(head + 8));
        const std::uint32_t length = engine::chunk::u32At(b, 4);
        const std::uint32_t lie = i % 5 == 0 ? 0 : static_cast<std::uint32_t>(length + deltas[i % 4]);
        for (int k = 0; k < 4; ++k) file[head + 4 + k] = static_cast<char>(lie >> (8 * k));
        cases.push_back({"length " + std::to_string(lie) + " instead of " + std::to_string(length) + " at " + std::to_string(head),
                         std::move(file)});
    }
    // And in each simulation section the second record (the chunk after its names and first
    // record) of length 0: the chunks after it read as no chunk, and the emptied record is carried
    // over as loaded. Records start after the section's header words.
    const std::map<std::uint32_t, ChunkRef> sections = sectionsOf(map);
    const Bytes whole(map.begin(), map.end());
    for (const auto& [tag, header] : {std::pair<std::uint32_t, std::size_t>{0x07040000, 8}, {0x07050000, 8}, {0x07060000, 16},
                                      {0x07070000, 144}}) {
        const auto section = sections.find(tag);
        ASSERT_NE(section, sections.end()) << std::hex << tag;
        std::vector<std::size_t> children;
        ChunkWalk walk(whole, section->second.payload + header, section->second.end);
        for (ChunkRef c; walk.next(c);) children.push_back(c.begin);
        ASSERT_GE(children.size(), 3u) << std::hex << tag;
        cases.push_back({formatString("length 0 at %zu, the second record of section 0x%08X", children[2], tag),
                         withLengthZero(map, children[2])});
    }
    std::size_t loaded = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const Case& c : cases) {
        if (!g.load(Bytes(c.file.begin(), c.file.end()))) continue;
        ++loaded;
        const Bytes once = g.save();
        ASSERT_TRUE(g.load(once)) << c.what;
        const Bytes again = g.save();
        EXPECT_TRUE(once == again) << c.what << ": " << once.size() << " then " << again.size() << " bytes, "
                                   << firstDifference(once, again);
        EXPECT_EQ(engine::chunk::u32At(once, 4) + 8, once.size()) << c.what;
    }
    EXPECT_GT(loaded, cases.size() / 2);
    std::printf("%zu of %zu damaged copies loaded, %lld ms\n", loaded, cases.size(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()));
}

// The payload offsets of the saved figures (walker records) of home block `block` in a map.
std::vector<std::size_t> walkerPayloads(const Bytes& whole, std::uint32_t block) {
    std::vector<std::size_t> found;
    ChunkWalk sections(whole, 32, engine::sim::fileExtent(whole));
    for (ChunkRef section; sections.next(section);) {
        if (section.tag != engine::sim::kPedestriansSectionTag) continue;
        ChunkWalk records(whole, section.payload + 8, section.end);
        for (ChunkRef r; records.next(r);)
            if (r.tag == engine::sim::kWalkerTag && (engine::chunk::u32At(whole, r.payload) >> 16) == block)
                found.push_back(r.payload);
    }
    return found;
}

// Writes a little-endian word into the map's bytes.
void patchWord(std::string& map, std::size_t at, std::uint32_t word) {
    for (int k = 0; k < 4; ++k) map[at + static_cast<std::size_t>(k)] = static_cast<char>(word >> (8 * k));
}

// A flying figure whose saved goal column word reads negative (2^31 above its column) and whose
// row word lies far past the grid (2^30 above its row): the low bits, the figure's own cell, are
// kept, so it stays where it was. It loads with both goals within the walk grid and a warning,
// before any step could re-aim it, and the figure step that picks a new goal near the old one
// runs without overflowing.
TEST(GridDamageCity, AFiguresGoalWordOutsideTheWalkGridIsKeptWithinIt) {
    DamageCity g;
    std::string map = g.map;
    const Bytes whole(map.begin(), map.end());
    const std::vector<std::size_t> figuresSaved = walkerPayloads(whole, 0x0102);
    ASSERT_EQ(figuresSaved.size(), 1u);  // the flying figure of the city, 2 rows from its goal
    for (const std::size_t at : figuresSaved) {
        patchWord(map, at + 4, 0x80000000u | (engine::chunk::u32At(whole, at + 4) & 0xFFFFu));
        patchWord(map, at + 16, 0x40000000u | (engine::chunk::u32At(whole, at + 16) & 0x1FFFu));
    }
    ASSERT_TRUE(g.load(Bytes(map.begin(), map.end())));
    EXPECT_THAT(g.log(), testing::HasSubstr("[warn] citizens: 1 saved figures have a goal outside the walk grid; moved to its edge"));
    const engine::SimState& state = *g.grid()->simulation;
    std::size_t figures = 0;
    for (const engine::sim::Walker& w : state.walkers) {
        if (!w.active || w.homeBlock != 0x0102) continue;
        ++figures;
        EXPECT_EQ(w.goalX, 0);
        EXPECT_EQ(w.goalY, 4 * state.walkLength - 1);
    }
    EXPECT_EQ(figures, 1u);
    for (int f = 0; f < 120; ++f) g.engine->frame(1.0f / 30.0f);
    std::size_t flying = 0;
    for (const engine::sim::Walker& w : state.walkers) {
        if (!w.active || w.kind != 1) continue;
        ++flying;
        EXPECT_GE(w.goalX, 0);
        EXPECT_LT(w.goalX, 4 * state.walkWidth);
        EXPECT_GE(w.goalY, 0);
        EXPECT_LT(w.goalY, 4 * state.walkLength);
    }
    EXPECT_EQ(flying, 1u);
}

// A walking figure (not flying) whose saved goal words lie past the walk grid in their low bits
// too, the bits its own cell is read from: goal and cell are both kept within the grid, so the
// city saved after that load loads without the warning.
TEST(GridDamageCity, AFigureOutsideTheWalkGridIsMovedOnceAndSavedInside) {
    DamageCity g;
    std::string map = g.map;
    const Bytes whole(map.begin(), map.end());
    const std::vector<std::size_t> figuresSaved = walkerPayloads(whole, 0x0101);
    ASSERT_EQ(figuresSaved.size(), 1u);  // the walking figure of the city
    for (const std::size_t at : figuresSaved) {
        patchWord(map, at + 4, 0xFFFFu);
        patchWord(map, at + 16, 0x1FFFu);
    }
    const std::string warning = "[warn] citizens: 1 saved figures have a goal outside the walk grid; moved to its edge";
    ASSERT_TRUE(g.load(Bytes(map.begin(), map.end())));
    EXPECT_EQ(occurrences(g.log(), warning), 1u) << g.log();
    const engine::SimState& state = *g.grid()->simulation;
    std::size_t figures = 0;
    for (const engine::sim::Walker& w : state.walkers) {
        if (!w.active || w.homeBlock != 0x0101) continue;
        ++figures;
        EXPECT_EQ(w.goalX, 4 * state.walkWidth - 1);
        EXPECT_EQ(w.goalY, 4 * state.walkLength - 1);
        ASSERT_FALSE(w.path.empty());
        EXPECT_EQ(engine::sim::walkPosX(w.path.front()), 4 * state.walkWidth - 1);
        EXPECT_EQ(engine::sim::walkPosY(w.path.front()), 4 * state.walkLength - 1);
    }
    EXPECT_EQ(figures, 1u);
    const Bytes saved = g.save();
    ASSERT_TRUE(g.load(saved));
    EXPECT_EQ(occurrences(g.log(), warning), 1u) << "the saved city warns again\n" << g.log();
    EXPECT_TRUE(g.save() == saved);
}

// A header whose cell size or division shift no map can have: each is named in a warning and
// replaced by a new map's (3.0, 4), and the city loads and runs. Its save starts with the header
// of the file it came from, as every save of a loaded map does, and so loads with the same
// warning. Sizes and shifts a map can have are kept as they are, without a word.
TEST(GridDamageCity, AHeaderCellSizeOrDivisionShiftNoMapHasIsReplaced) {
    DamageCity g;
    constexpr auto bitsOf = [](float f) { return std::bit_cast<std::uint32_t>(f); };
    struct Case {
        const char* what;
        std::size_t at;  // 16: the cell size, 20: the division shift
        std::uint32_t word;
        std::string warning;  // empty: kept
    };
    const std::string cell = "[warn] grid: cell size ", shift = "[warn] grid: division shift ";
    const Case cases[] = {
        {"NaN", 16, 0x7FC00000u, cell + "nan outside 0.015625..1024; 3 used\n"},
        {"+inf", 16, bitsOf(std::numeric_limits<float>::infinity()), cell + "inf outside 0.015625..1024; 3 used\n"},
        {"-inf", 16, bitsOf(-std::numeric_limits<float>::infinity()), cell + "-inf outside 0.015625..1024; 3 used\n"},
        {"0", 16, 0, cell + "0 outside 0.015625..1024; 3 used\n"},
        {"-3", 16, bitsOf(-3.0f), cell + "-3 outside 0.015625..1024; 3 used\n"},
        {"1e-30", 16, bitsOf(1e-30f), cell + "1e-30 outside 0.015625..1024; 3 used\n"},
        {"1e30", 16, bitsOf(1e30f), cell + "1e+30 outside 0.015625..1024; 3 used\n"},
        {"shift 31", 20, 31, shift + "31 outside 0..30; 4 used\n"},
        {"shift 32", 20, 32, shift + "32 outside 0..30; 4 used\n"},
        {"shift 255", 20, 255, shift + "255 outside 0..30; 4 used\n"},
        {"shift 2^32 - 1", 20, 0xFFFFFFFFu, shift + "4294967295 outside 0..30; 4 used\n"},
        {"cell size 2", 16, bitsOf(2.0f), ""},
        {"shift 12", 20, 12, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string map = g.map;
        for (int k = 0; k < 4; ++k) map[c.at + static_cast<std::size_t>(k)] = static_cast<char>(c.word >> (8 * k));
        std::size_t seen = g.log().size();
        ASSERT_TRUE(g.load(Bytes(map.begin(), map.end())));
        for (int f = 0; f < 30; ++f) g.engine->frame(1.0f / 30.0f);
        std::string log = g.log().substr(seen);
        if (c.warning.empty()) {
            EXPECT_THAT(log, testing::Not(testing::HasSubstr(cell))) << log;
            EXPECT_THAT(log, testing::Not(testing::HasSubstr(shift))) << log;
        } else {
            EXPECT_EQ(occurrences(log, c.warning), 1u) << log;
        }
        const engine::GridData& data = *g.grid()->data;
        const bool kept = c.warning.empty();
        if (c.at == 16) {
            EXPECT_EQ(data.cellSize, kept ? std::bit_cast<float>(c.word) : 3.0f);
        } else {
            EXPECT_EQ(data.divisionShift, kept ? static_cast<std::int32_t>(c.word) : 4);
        }
        const Bytes saved = g.save();
        EXPECT_EQ(engine::chunk::u32At(saved, c.at), c.word);
        seen = g.log().size();
        ASSERT_TRUE(g.load(saved));
        for (int f = 0; f < 30; ++f) g.engine->frame(1.0f / 30.0f);
        log = g.log().substr(seen);
        if (!kept) {
            EXPECT_EQ(occurrences(log, c.warning), 1u) << log;
        }
    }
}

} // namespace
} // namespace vesk::test
