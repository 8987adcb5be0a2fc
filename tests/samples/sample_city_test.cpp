// The sample city of `make demo`, as the build packs it: its start script runs the city and saves
// it, a second run reads the saved map back and saves it at once, and that save, read back and
// saved again, keeps its bytes. The demo script itself runs clean on this build (a Live suite: it
// opens windows on both devices), and the city, run with sound on, is heard on SDL's disk output.
#include "engine/engine.h"
#include "engine/runtime/host.h"
#include "tests/support/child_process.h"
#include "tests/support/png_fixture.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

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

ChildResult runSample(const fs::path& user, int frames, ChildOptions o = {}) {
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

// The start script saves the city on frames 3600, 7200, ...: a run one frame short of the first
// saves nothing, a run of 3600 frames once, one of 7200 twice.
TEST(SampleCity, TheStartScriptSavesOnEvery3600thFrame) {
    const struct {
        int frames, saves;
    } cases[] = {{3599, 0}, {3600, 1}, {7200, 2}};
    for (const auto& c : cases) {
        TempDir user;
        const ChildResult r = runSample(user.path(), c.frames);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        int saves = 0;
        for (std::size_t at = r.err.find("sim: saved "); at != std::string::npos; at = r.err.find("sim: saved ", at + 1)) ++saves;
        EXPECT_EQ(saves, c.saves) << c.frames << " frames\n" << r.err;
        EXPECT_EQ(!savedBelow(user.path(), "city.grid").empty(), c.saves > 0) << c.frames << " frames";
    }
}

// Forty minutes of the city's time: the citizens' cars leave their parking bays and park again
// at the other end all along, and the background traffic that their driving sets keeps cars on
// the streets (a statistics line every 600 frames).
TEST(SampleCity, CarsDriveAndParkThroughALongRun) {
    TempDir user;
    ChildOptions o;
    o.env["VESK_DEBUG_SIM"] = "1";
    const ChildResult r = runSample(user.path(), 36000, o);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<int> road, cars, parked;
    const std::regex traffic(R"(sim: traffic (\d+) road \()");
    const std::regex citizens(R"(sim: citizens \d+ \(.*; \d+ trips, .*alighted, (\d+) cars; .*parked: \d+ now, (\d+) parked,)");
    for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), traffic); it != std::sregex_iterator(); ++it)
        road.push_back(std::stoi((*it)[1]));
    for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), citizens); it != std::sregex_iterator(); ++it) {
        cars.push_back(std::stoi((*it)[1]));
        parked.push_back(std::stoi((*it)[2]));
    }
    ASSERT_GE(road.size(), 40u) << r.err;
    ASSERT_GE(cars.size(), 40u) << r.err;
    EXPECT_GT(road.back(), 0) << "no car on the streets at the end";
    const std::size_t half = road.size() / 2;
    const auto empty = std::count(road.begin() + static_cast<std::ptrdiff_t>(half), road.end(), 0);
    EXPECT_LE(empty * 10, static_cast<std::ptrdiff_t>(road.size() - half)) << empty << " of the last " << road.size() - half
                                                                           << " lines without a car on the streets";
    // Car trips, and cars parked where they arrive, in every quarter of the run.
    for (std::size_t q = 1; q <= 4; ++q) {
        const std::size_t from = (q - 1) * (cars.size() - 1) / 4, to = q * (cars.size() - 1) / 4;
        EXPECT_GT(cars[to], cars[from]) << "no car trip in quarter " << q;
        EXPECT_GT(parked[to], parked[from]) << "no car parked on arrival in quarter " << q;
    }
}

// The sign table's displays of the sample's bus and tram lie on body panel: in the lamp picture of
// `vehiclelamps`, no texel within one texel of a display is window glass.
TEST(SampleCity, NoDestinationDisplayOfTheVehiclesLiesInAWindow) {
    TempDir pictures;
    const ChildResult r = runTool({"vehiclelamps", kSampleGame.string(), pictures.path().string(),
                                   "metro/objects/vehicles/bus-12/bus12.object", "metro/objects/vehicles/tram-05/tram05.object"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const struct {
        const char* object;
        const char* picture;
        int displays;
    } vehicles[] = {{"bus12.object", "bus12.object-0.png", 2}, {"tram05.object", "tram05.object-0.png", 1}};
    for (const auto& v : vehicles) {
        const std::size_t from = r.out.find(v.object);
        ASSERT_NE(from, std::string::npos) << r.out;
        const std::size_t to = r.out.find(".object", from + std::strlen(v.object));
        const std::string report = r.out.substr(from, to == std::string::npos ? std::string::npos : to - from);
        int width = 0, height = 0;
        std::vector<std::uint8_t> bgra;
        const std::string png = sampleFileText(pictures / v.picture);
        ASSERT_TRUE(decodePngBgra(std::vector<std::uint8_t>(png.begin(), png.end()), width, height, bgra)) << v.picture;
        // Window glass is drawn blue over the darkened texture.
        auto glass = [&](int x, int y) {
            const std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4];
            return p[0] > std::max(p[1], p[2]) + 60;
        };
        int displays = 0;
        const std::regex display(R"(display \d+: texels (\d+)\.\.(\d+) x (\d+)\.\.(\d+))");
        for (auto it = std::sregex_iterator(report.begin(), report.end(), display); it != std::sregex_iterator(); ++it, ++displays) {
            const int x0 = std::max(0, std::stoi((*it)[1]) - 1), x1 = std::min(width, std::stoi((*it)[2]) + 1);
            const int y0 = std::max(0, std::stoi((*it)[3]) - 1), y1 = std::min(height, std::stoi((*it)[4]) + 1);
            int inWindow = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) inWindow += glass(x, y) ? 1 : 0;
            EXPECT_EQ(inWindow, 0) << v.object << " " << it->str();
        }
        EXPECT_EQ(displays, v.displays) << report;
    }
}

// `vesk-tool run` has no window and so no camera: only VESK_TEST_VIEW_POINT gives the city a view
// point, and only walks that start within 450 units of it search their paths over the walk grid.
TEST(SampleCity, WalksSearchTheirPathsNearTheViewPointOfTheSwitch) {
    const struct {
        const char* value;  // nullptr: the switch unset
        const char* logged;
        bool paths;
    } cases[] = {
        {nullptr, nullptr, false},
        {"centre", "sim: test view point at 0.0, 12.0, 0.0", true},
        {"-54,30", "sim: test view point at -54.0, 12.0, 30.0", true},
        {"3000,-3000", "sim: test view point at 3000.0, 0.0, -3000.0", false},  // off the map, far from every walk
    };
    for (const auto& c : cases) {
        TempDir user;
        ChildOptions o;
        o.env["VESK_DEBUG_SIM"] = "1";
        if (c.value) o.env["VESK_TEST_VIEW_POINT"] = c.value;
        const ChildResult r = runSample(user.path(), 1210, o);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::string label = c.value ? c.value : "unset";
        if (c.logged) EXPECT_THAT(r.err, testing::HasSubstr(c.logged)) << label;
        else EXPECT_THAT(r.err, testing::Not(testing::HasSubstr("view point"))) << label;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(sim: \d+ pedestrians walking a path; (\d+) paths)"))) << label << r.err;
        EXPECT_EQ(std::stoi(m[1]) > 0, c.paths) << label << ": " << m.str();
    }
}

// A save that the file system refuses is in the log with its file, leaves no temporary and the
// older file of that name as it was: a user folder the run may not write (as root the run starts
// without the capabilities that pass over file modes, so that it still reaches the build's tool
// and game wherever they lie) and a file size limit of 0 with its signal at the default action,
// which would end the run unless the tool ignores it: the write itself fails.
TEST(SampleCity, ASaveTheFileSystemRefusesIsLoggedWithItsFile) {
    TempDir user;
    const ChildResult first = runSample(user.path(), 3605);
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    const fs::path city = savedBelow(user.path(), "city.grid");
    ASSERT_FALSE(city.empty()) << "the first run saved no city.grid\n" << first.err;
    const fs::path folder = city.parent_path();
    const std::string reloaded = (folder / "reloaded.grid").string();
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        fs::perms folderRights;
        std::vector<std::string> wrapper;
        std::string warning;
    };
    const Case cases[] = {
        {"a folder it may not write", fs::perms(0555),
         root ? std::vector<std::string>{"/usr/bin/setpriv", "--inh-caps=-dac_override,-dac_read_search",
                                          "--bounding-set=-dac_override,-dac_read_search"}
              : std::vector<std::string>{},
         "[warn] vfs: write: cannot open " + reloaded + "\n"},
        {"a file size limit", fs::perms(0755), {"/usr/bin/env", "--default-signal=XFSZ", "/usr/bin/prlimit", "--fsize=0", "--"},
         "[warn] vfs: write of " + reloaded + " failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(reloaded, "an older map");
        fs::permissions(folder, c.folderRights);
        // The read-back run saves the map it loaded as "reloaded.grid" before its first frame.
        std::vector<std::string> argv = c.wrapper;
        for (const std::string& a : {std::string(VESK_TOOL_PATH), std::string("run"), kSampleGame.string(), std::string("1"),
                                     user.path().string()})
            argv.push_back(a);
        ChildOptions o;
        o.timeoutSeconds = 600;
        const ChildResult r = runChild(argv, o);
        fs::permissions(folder, fs::perms(0755));
        EXPECT_EQ(r.signal, 0);
        EXPECT_THAT(r.out + r.err, testing::HasSubstr("grid save: ")) << "the save was never tried";
        EXPECT_THAT(r.out + r.err, testing::HasSubstr(c.warning)) << r.out << r.err;
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"city.grid", "reloaded.grid"}));
        EXPECT_EQ(readFile(reloaded), "an older map");
    }
}

// The demo on this build's tool and sample game: it ends well, prints no error, both devices
// compile every shader, the city's log shows vehicles coming onto the map and halting at stops,
// and the README shows what it printed.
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
    EXPECT_THAT(r.out, testing::Not(testing::HasSubstr("[warn]"))) << r.out;

    // Near the view point walks search their paths and the chimneys smoke.
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(sim: \d+ pedestrians walking a path; (\d+) paths)"))) << r.out;
    EXPECT_GT(std::stoi(m[1]), 0) << m.str();
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(particles: (\d+) live in the scene's engine)"))) << r.out;
    EXPECT_GT(std::stoi(m[1]), 0) << m.str();
    // The commands on the sample's models and textures, each with a result.
    EXPECT_THAT(r.out, testing::HasSubstr("row 0: metro/objects/characters/people/citizen/citizen.object")) << r.out;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(office_spec.dds: (\d+) windows)"))) << r.out;
    EXPECT_GT(std::stoi(m[1]), 0) << m.str();
    for (const char* vehicle : {"bus-12/bus12.object", "tram-05/tram05.object"}) {
        ASSERT_TRUE(std::regex_search(r.out, m, std::regex(std::string(vehicle) + R"( / body: (\d+) front, (\d+) rear lamp areas\n  display 0:)")))
            << vehicle << "\n" << r.out;
        EXPECT_GT(std::stoi(m[1]), 0) << m.str();
        EXPECT_GT(std::stoi(m[2]), 0) << m.str();
    }
    EXPECT_THAT(r.out, testing::HasSubstr("streetlamp.object: lamp name yes")) << r.out;
    EXPECT_THAT(r.out, testing::HasSubstr("tram05.dds: 256x128 format 0")) << r.out;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"((\d+) textures: (\d+) made, \d+ up to date, \d+ skipped, 0 failed)"))) << r.out;
    EXPECT_GT(std::stoi(m[2]), 0) << m.str();
    EXPECT_THAT(r.out, testing::HasSubstr("house.dds: 64x64 colour, raw -> 128x128")) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"([1-9]\d* cached textures; mean difference R \d+\.\d+ G \d+\.\d+ B \d+\.\d+ A \d+\.\d+)")))
        << r.out;
    const fs::path pictures = kSampleGame.parent_path() / "demo-pictures";
    for (const char* picture : {"passengers.pgm", "office-windows.png", "bus12.object-0.png", "tram05.object-0.png",
                                "streetlamp.object.png", "tram05.png", "house-upscaled.png"})
        EXPECT_GT(fs::exists(pictures / picture) ? fs::file_size(pictures / picture) : 0, 0u) << picture;

    // The README's demo block is this output: every figure but the timings matches, so a change
    // that moves one fails here until the README follows (`make demo-readme` writes it anew). The
    // same check on a copy of the README with one figure changed fails.
    TempDir dir;
    const fs::path output = dir.write("demo.txt", r.out);
    const ChildResult same = runChild({VESK_PYTHON, VESK_DEMO_README, "--check", output.string(), VESK_README});
    EXPECT_EQ(same.exitCode, 0) << "the README's demo block differs from the demo's output:\n" << same.out << same.err;

    std::string readme = sampleFileText(VESK_README);
    std::smatch figure;
    ASSERT_TRUE(std::regex_search(readme, figure, std::regex(R"(frames in \d+ ms; (\d+) instructions)"))) << "no run line";
    readme.replace(static_cast<std::size_t>(figure.position(1)), static_cast<std::size_t>(figure.length(1)),
                   std::to_string(std::stol(figure[1]) + 1));
    const fs::path changed = dir.write("README.md", readme);
    const ChildResult differs = runChild({VESK_PYTHON, VESK_DEMO_README, "--check", output.string(), changed.string()});
    EXPECT_EQ(differs.exitCode, 1) << differs.out << differs.err;
    EXPECT_THAT(differs.out, testing::HasSubstr(" instructions; ")) << differs.out;
}

// The sample city as the game would run it, with sound on: the engine on the sample game, its start
// script, and 5 s of frames at the pace of real time, so that the output device plays them.
TEST(LiveSampleSound, DISABLED_CityChild) {
    if (!isChildProcess()) return;
    engine::host().headless = false;
    TempDir user;
    {
        engine::Engine city(kSampleGame, user.path());
        ASSERT_TRUE(city.init(u"metro/scripts/init.script"));
        for (int i = 0; i < 300; ++i) {
            city.frame(1.0f / 60);
            std::this_thread::sleep_for(std::chrono::microseconds(16667));
        }
    }
    std::printf("city done\n");
}

// Each of the city's sounds alone (VESK_AUDIO_ONLY): the buses' and trams' engines, the houses'
// hum and the start script's bell reach the device, whose stream SDL's disk driver writes (32-bit
// floats), each loud enough to be heard.
TEST(LiveSampleSound, TheCityIsHeardWithItsEnginesHousesAndBell) {
    const struct {
        const char* only;
        const char* started;  // the sound layer's line for the sound's start
    } sounds[] = {{"engine.wav", "engine.wav ["}, {"house.wav", "house.wav ["}, {"bell.wav", "bell.wav"}};
    for (const auto& sound : sounds) {
        TempDir dir;
        const fs::path disk = dir / "device.raw";
        ChildOptions o;
        o.timeoutSeconds = 300;
        o.env = {{"SDL_AUDIODRIVER", "disk"},
                 {"SDL_AUDIO_FREQUENCY", "48000"},
                 {"SDL_DISKAUDIOFILE", disk.string()},
                 {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                 {"VESK_DEBUG_AUDIO", "1"},
                 {"VESK_AUDIO_ONLY", sound.only}};
        const ChildResult r = runTestInChild("LiveSampleSound.DISABLED_CityChild", o);
        ASSERT_EQ(r.exitCode, 0) << sound.only << r.out << r.err;
        EXPECT_THAT(r.out, testing::HasSubstr("city done")) << r.out;
        EXPECT_THAT(r.err, testing::HasSubstr(sound.started)) << sound.only << "\n" << r.err;
        EXPECT_THAT(r.err, testing::Not(testing::HasSubstr("[warn]"))) << r.err;
        EXPECT_THAT(r.err, testing::Not(testing::HasSubstr("[error]"))) << r.err;

        const std::string raw = sampleFileText(disk);
        double sum = 0, peak = 0;
        const std::size_t count = raw.size() / 4;
        for (std::size_t at = 0; at < count; ++at) {
            float f = 0;
            std::memcpy(&f, raw.data() + 4 * at, 4);
            sum += static_cast<double>(f) * f;
            peak = std::max(peak, static_cast<double>(std::fabs(f)));
        }
        const double rms = count ? std::sqrt(sum / static_cast<double>(count)) : 0;
        EXPECT_GT(count, 48000u) << sound.only << ": a second of output or more";
        EXPECT_GT(rms, 0.002) << sound.only << ": peak " << peak;
        std::printf("%s alone: %zu samples, RMS %.4f, peak %.4f\n", sound.only, count, rms, peak);
    }
}

} // namespace
} // namespace vesk::test
