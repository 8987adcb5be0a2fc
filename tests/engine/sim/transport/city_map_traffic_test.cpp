// `vesk-tool run` on the synthetic city game of twelve streets each way: its saved traffic keeps
// moving. Parked cars stand on their bays, out of the streets, so every line vehicle completes legs
// between frames 600 and 2400 (its odometer grows) and no car gives up stuck.
#include "engine/runtime/chunk_bytes.h"
#include "engine/sim/save_format.h"
#include "tests/support/child_process.h"
#include "tests/support/city_game_folder.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

namespace sim = engine::sim;

// The odometer of every line vehicle of a saved map, line by line in file order.
std::vector<float> lineOdometers(const Bytes& file) {
    std::vector<float> out;
    sim::ChunkWalk sections(file, 32, sim::fileExtent(file));
    for (sim::ChunkRef section; sections.next(section);) {
        if (section.tag != sim::kLinesSectionTag) continue;
        sim::ChunkWalk lines(file, section.payload + 16, section.end);
        for (sim::ChunkRef line; lines.next(line);) {
            if (line.tag != sim::kLineTag) continue;
            sim::ChunkWalk records(file, line.payload + sim::kLineFixed, line.end);
            for (sim::ChunkRef r; records.next(r);)
                if (r.tag == sim::kLineVehicleTag && r.size() >= sim::kLineVehicleFixed)
                    out.push_back(engine::chunk::f32At(file, r.payload + 44));
        }
    }
    return out;
}

TEST(CityMapTraffic, LineVehiclesKeepMovingAndNoCarEndsStuck) {
    CityMapOptions o;
    o.streets = 12;
    o.midFrame = 600;
    o.frames = 2400;
    TempDir user;
    ChildOptions options;
    options.timeoutSeconds = 900;
    options.env.emplace("VESK_DEBUG_SIM", "1");
    const ChildResult r = runCityGame(syntheticCityGame(o, user.path().string()), o.frames, user, options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_THAT(r.out, testing::HasSubstr("[script] mid true\n"));
    ASSERT_THAT(r.out, testing::HasSubstr("[script] ticked " + std::to_string(o.frames) + " true\n"));
    const std::string log = r.out + r.err;
    EXPECT_THAT(log, testing::HasSubstr(" moving vehicles (0 trains, 0 boats), " + std::to_string(o.parked) + " parked, 0 not placed"));

    const std::vector<float> mid = lineOdometers(savedCityFile(user, "mid.grid"));
    const std::vector<float> end = lineOdometers(savedCityFile(user, "ticked.grid"));
    ASSERT_EQ(mid.size(), static_cast<std::size_t>(o.lines * o.busesPerLine));
    ASSERT_EQ(end.size(), mid.size());
    for (std::size_t v = 0; v < mid.size(); ++v)
        EXPECT_GT(end[v], mid[v]) << "line " << v / static_cast<std::size_t>(o.busesPerLine) << " vehicle "
                                  << v % static_cast<std::size_t>(o.busesPerLine) << " stood still";

    // The statistics of the simulation's debug log: cars despawned, none of them stuck.
    const std::regex despawned(R"((\d+) despawned \((\d+) stuck\))");
    int reports = 0, gone = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), despawned); it != std::sregex_iterator(); ++it) {
        ++reports;
        gone = std::stoi((*it)[1].str());
        EXPECT_EQ((*it)[2].str(), "0") << it->str();
    }
    EXPECT_GE(reports, 3);
    EXPECT_GT(gone, 0) << "no car reached its end: the check of stuck ones tells nothing";
}

} // namespace
} // namespace vesk::test
