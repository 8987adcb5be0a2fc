// `vesk-tool run` on the synthetic city game: its map, whose traffic and lines sections were
// written from their byte layout, loads with every consist and line placed; a map the writer
// saved, loaded, run 2400 frames and saved again keeps every other section byte for byte; and
// load, save, reload, save gives the same file.
#include "engine/runtime/chunk_bytes.h"
#include "engine/sim/save_format.h"
#include "tests/support/child_process.h"
#include "tests/support/city_game_folder.h"
#include "tests/support/game_folder.h"
#include "tests/support/sim_sections_builder.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using engine::sim::ChunkRef;
using engine::sim::ChunkWalk;
using testing::HasSubstr;

struct Section {
    std::uint32_t tag;
    Bytes bytes;
};

// The top-level sections of a map file, in file order.
std::vector<Section> sectionsOf(const Bytes& file) {
    std::vector<Section> out;
    ChunkWalk walk(file, 32, engine::sim::fileExtent(file));
    for (ChunkRef c; walk.next(c);) out.push_back({c.tag, Bytes(file.begin() + static_cast<std::ptrdiff_t>(c.begin),
                                                                 file.begin() + static_cast<std::ptrdiff_t>(c.end))});
    return out;
}

bool simulationTag(std::uint32_t tag) { return tag >= 0x07040000 && tag <= 0x07070000 && (tag & 0xFFFF) == 0; }

TEST(SimSaveMap, SyntheticCitySavesTheSameMapAroundItsTraffic) {
    CityMapOptions o;
    TempDir user;
    ChildOptions options;
    options.timeoutSeconds = 600;
    const ChildResult r = runCityGame(syntheticCityGame(o, user.path().string()), o.frames, user, options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string log = r.out + r.err;
    EXPECT_THAT(r.out, HasSubstr("[script] city true true\n[script] again true true true true\n[script] ticking true\n"));
    EXPECT_THAT(r.out, HasSubstr("[script] ticked " + std::to_string(o.frames) + " true\n"));
    // The generator's sections load whole: every line with its four stops and reachable legs,
    // every saved car placed (the consist of two as one mover), the parked ones parked.
    for (int l = 0; l < o.lines; ++l)
        EXPECT_THAT(log, HasSubstr("transport line " + std::to_string(l) + " (type 0): 4 stops, 2 vehicles, 0 segments unreachable"));
    EXPECT_THAT(log, HasSubstr("traffic: " + std::to_string(o.cars) + " moving vehicles (0 trains, 0 boats), " +
                               std::to_string(o.parked) + " parked, 0 not placed (0 boats with flag 1)"));
    // Every citizen finds its home; three walk, two wait, one rides; two figures walk besides.
    EXPECT_THAT(log, HasSubstr("citizens: 12 loaded (2 waiting at stops, 1 riding), 12 home slots (0 free, 0 saved homes not "
                               "found), 5 pedestrians"));
    EXPECT_THAT(log, HasSubstr(", 5 pedestrians + 1 as loaded, 3 lines, 12 citizens (2 waiting, 1 riding)"));

    const Bytes once = savedCityFile(user, "once.grid");
    const Bytes again = savedCityFile(user, "again.grid");
    const Bytes again2 = savedCityFile(user, "again2.grid");
    const Bytes ticked = savedCityFile(user, "ticked.grid");
    ASSERT_GE(once.size(), 32u);
    ASSERT_GE(ticked.size(), 32u);
    // Load, save, reload, save: the same bytes; and a map the writer saved comes back the same.
    EXPECT_TRUE(again == again2) << simFirstDifference(again, again2);
    EXPECT_TRUE(once == again) << simFirstDifference(once, again);

    // Around the simulation sections, the run changed nothing: the header but its size word, and
    // every other section in the same order.
    EXPECT_TRUE(std::equal(once.begin(), once.begin() + 4, ticked.begin()));
    EXPECT_TRUE(std::equal(once.begin() + 8, once.begin() + 32, ticked.begin() + 8));
    EXPECT_EQ(engine::chunk::u32At(ticked, 4) + 8, ticked.size());
    std::vector<Section> before, after;
    std::vector<std::uint32_t> simBefore, simAfter;
    for (Section& s : sectionsOf(once)) (simulationTag(s.tag) ? simBefore.push_back(s.tag) : before.push_back(std::move(s)));
    for (Section& s : sectionsOf(ticked)) (simulationTag(s.tag) ? simAfter.push_back(s.tag) : after.push_back(std::move(s)));
    ASSERT_EQ(before.size(), after.size());
    ASSERT_GE(before.size(), 2u);  // terrain and items at least
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(before[i].tag, after[i].tag) << i;
        EXPECT_TRUE(before[i].bytes == after[i].bytes) << std::hex << before[i].tag;
    }
    const std::vector<std::uint32_t> sim{0x07040000, 0x07050000, 0x07060000, 0x07070000};
    EXPECT_EQ(simBefore, sim);
    EXPECT_EQ(simAfter, sim);
    // The run moved the traffic: the agents section differs from the one saved at once.
    const auto agents = [](const Bytes& file) {
        for (const Section& s : sectionsOf(file))
            if (s.tag == 0x07040000) return s.bytes;
        return Bytes{};
    };
    EXPECT_FALSE(agents(once) == agents(ticked));
}

} // namespace
} // namespace vesk::test
