// `vesk-tool run` on the synthetic city game with living citizens: after 2400 frames at time
// speed 4 they have walked, driven and ridden, the loader's and the statistics' lines say so, and
// the simulation digest is logged on the way.
#include "engine/runtime/chunk_bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/city_game_folder.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <string>

namespace vesk::test {
namespace {

// The 35 trip counters of a saved map's citizens section: walks, drives, travels, can-travel and
// price-too-high, seven classes each.
std::array<std::uint32_t, 35> savedTripCounters(const Bytes& file) {
    std::array<std::uint32_t, 35> out{};
    const std::size_t end = std::min<std::size_t>(std::size_t{engine::chunk::u32At(file, 4)} + 8, file.size());
    for (std::size_t pos = 32; end - pos >= 8;) {
        const std::uint32_t tag = engine::chunk::u32At(file, pos);
        const std::size_t stop = std::min<std::size_t>(pos + 8 + engine::chunk::u32At(file, pos + 4), end);
        if (tag == 0x07070000 && stop - pos >= 8 + 4 + 35 * 4) {
            for (std::size_t i = 0; i < 35; ++i) out[i] = engine::chunk::u32At(file, pos + 12 + 4 * i);
            return out;
        }
        pos = stop;
    }
    ADD_FAILURE() << "no citizens section";
    return out;
}

std::uint32_t tripCounterSum(const std::array<std::uint32_t, 35>& counters, int kind) {
    std::uint32_t sum = 0;
    for (int c = 0; c < 7; ++c) sum += counters[static_cast<std::size_t>(kind * 7 + c)];
    return sum;
}

TEST(CityCitizens, CitizensWalkDriveAndRideInTheSyntheticCity) {
    CityMapOptions o;
    o.living = true;
    o.citizens = 24;
    o.frames = 2400;
    TempDir user;
    ChildOptions options;
    options.timeoutSeconds = 900;
    options.env.emplace("VESK_DEBUG_SIM", "1");
    options.env.emplace("VESK_DEBUG_SIM_DIGEST", "60");
    const ChildResult r = runCityGame(syntheticCityGame(o, user.path().string()), o.frames, user, options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_THAT(r.out, testing::HasSubstr("[script] ticked " + std::to_string(o.frames) + " true\n"));
    const std::string log = r.out + r.err;
    EXPECT_THAT(log, testing::HasSubstr("citizens: 24 loaded ("));
    EXPECT_THAT(log, testing::HasSubstr("citizens: walk surface from "));

    // The last statistics line of the run.
    const std::regex stats(R"(sim: citizens (\d+) \(idle \d+, walk \d+, drive \d+, travel \d+, other \d+\); (\d+) trips, (\d+) boarded .*?, (\d+) cars;)");
    std::smatch last;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), stats); it != std::sregex_iterator(); ++it) last = *it;
    ASSERT_FALSE(last.empty()) << "no statistics line";
    EXPECT_EQ(std::stoi(last[1].str()), 24 + o.freeHomes) << "the free homes filled";
    EXPECT_GT(std::stoi(last[2].str()), 0) << "trips";
    EXPECT_GT(std::stoi(last[3].str()), 0) << "boarded";
    EXPECT_GT(std::stoi(last[4].str()), 0) << "cars";

    const std::array<std::uint32_t, 35> counters = savedTripCounters(savedCityFile(user, "ticked.grid"));
    EXPECT_GT(tripCounterSum(counters, 0), 3u) << "walks (the saved section starts them at 3)";
    EXPECT_GT(tripCounterSum(counters, 1), 1u) << "drives (from 1)";

    // The digest every 60 sub-steps, numbered on.
    const std::regex digest(R"(sim digest (\d+): seed [0-9a-f]{8}, citizens (\d+) )");
    int digests = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), digest); it != std::sregex_iterator(); ++it) {
        ++digests;
        EXPECT_EQ(std::stoll((*it)[1].str()) % 60, 0) << it->str();
    }
    EXPECT_GT(digests, 10);
}

} // namespace
} // namespace vesk::test
