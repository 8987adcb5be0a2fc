// The sample city of `make demo`, as the build packs it: its start script runs the city and saves
// it, a second run reads the saved map back and saves it at once, and that save, read back and
// saved again, keeps its bytes. The demo script itself runs clean on this build (a Live suite: it
// opens windows on both devices).
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

const fs::path kSampleGame = VESK_SAMPLE_GAME;

std::string sampleFileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file of that name below the user folder, or an empty path.
fs::path savedBelow(const fs::path& user, const std::string& name) {
    for (const auto& e : fs::recursive_directory_iterator(user))
        if (e.path().filename() == name) return e.path();
    return {};
}

ChildResult runSample(const fs::path& user, int frames) {
    ChildOptions o;
    o.timeoutSeconds = 600;
    return runTool({"run", kSampleGame.string(), std::to_string(frames), user.string()}, o);
}

TEST(SampleCity, TheSavedCityReadsBackAndSavesTheSameBytesAfterItsFirstResave) {
    TempDir user;
    const ChildResult first = runSample(user.path(), 3700);
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    EXPECT_THAT(first.out, testing::HasSubstr("init ok; 3700 frames"));
    EXPECT_THAT(first.out, testing::Not(testing::HasSubstr("[error]")));
    const fs::path city = savedBelow(user.path(), "city.grid");
    ASSERT_FALSE(city.empty()) << "the first run saved no city.grid\n" << first.err;

    // The read-back run saves the map it loaded as "reloaded.grid" before its first frame.
    const ChildResult second = runSample(user.path(), 1);
    ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
    const fs::path reloaded = savedBelow(user.path(), "reloaded.grid");
    ASSERT_FALSE(reloaded.empty()) << second.err;
    const std::string once = sampleFileText(reloaded);
    ASSERT_GT(once.size(), 1000u);

    fs::copy_file(reloaded, city, fs::copy_options::overwrite_existing);
    const ChildResult third = runSample(user.path(), 1);
    ASSERT_EQ(third.exitCode, 0) << third.out << third.err;
    const std::string twice = sampleFileText(reloaded);
    EXPECT_EQ(twice.size(), once.size());
    EXPECT_TRUE(twice == once) << "the map changed on its second round trip";
}

// The demo on this build's tool and sample game: it ends well, prints no error, both devices
// compile every shader, and the city's log shows vehicles coming onto the map and halting at stops.
TEST(LiveSampleDemo, RunsCleanAndShowsTheCityMoving) {
    ChildOptions o;
    o.timeoutSeconds = 900;
    const ChildResult r = runChild({"/bin/bash", VESK_DEMO_SCRIPT, kSampleGame.parent_path().string()}, o);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, testing::Not(testing::HasSubstr("[error]"))) << r.out;

    const std::regex shaders(R"((\d+) shader files, (\d+) objects, \d+ material flag sets: \d+ programs \w+, (\d+) failed)");
    int devices = 0;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), shaders); it != std::sregex_iterator(); ++it, ++devices) {
        EXPECT_GE(std::stoi((*it)[1]), 2) << it->str();
        EXPECT_GE(std::stoi((*it)[2]), 2) << it->str();
        EXPECT_EQ((*it)[3], "0") << it->str();
    }
    EXPECT_EQ(devices, 2) << r.out;

    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(sim: traffic \d+ road .*; (\d+) spawned, (\d+) despawned)"))) << r.out;
    EXPECT_GT(std::stoi(m[1]), 0) << m.str();
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(sim: vehicle \d+ \(line \d+\) halts at stop \d+)"))) << r.out;
    // The second run reads the city back from the user folder, with its lines and vehicles.
    const std::size_t second = r.out.find("the saved city read back");
    ASSERT_NE(second, std::string::npos) << r.out;
    const std::string readBack = r.out.substr(second);
    EXPECT_THAT(readBack, testing::HasSubstr("[info] grid userdata/city.grid: 20x20 cells"));
    EXPECT_THAT(readBack, testing::HasSubstr("transport line 1 (type 1): 2 stops, 2 vehicles"));
}

} // namespace
} // namespace vesk::test
