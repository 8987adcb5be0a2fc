// The passenger atlas: citizen models found through their scripts, posed and drawn as coverage
// silhouettes; its texture on the device, built once per process (so those cases run in children).
#include "engine/night/passenger_atlas.h"

#include "core/vfs.h"
#include "render/gpu/device.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/engine/night/citizen_fixture.h"
#include "tests/support/recording_device.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

// The texels are one plane 352 wide: each model takes a band of 92 lines, each angle a cell 44
// columns wide inside it. Row 1, angle 2, x 3, y 5 is index (92 + 5) * 352 + 88 + 3 = 34235. An
// index past the end throws through at(), but an x of 44 or more would quietly read the next
// angle's cell.
int atlasTexel(const engine::PassengerAtlas& atlas, int row, int angle, int x, int y) {
    return atlas.texels.at((static_cast<std::size_t>(row) * 92 + static_cast<std::size_t>(y)) * 352 +
                           static_cast<std::size_t>(angle) * 44 + static_cast<std::size_t>(x));
}

TEST(PassengerAtlas, CoverageOfTheCells) {
    CitizenGame game;
    game.citizen("people/walker", "walker");
    engine::PassengerAtlas atlas;
    ASSERT_TRUE(engine::buildPassengerAtlas(game.vfs, atlas));
    EXPECT_EQ(atlas.models, 1);
    EXPECT_EQ(atlas.texels.size(), 352u * 92u);
    EXPECT_EQ(atlas.names, std::vector<std::string>{"metro/objects/characters/people/walker/walker.object"});
    // The values fit a share of 16 samples with the fraction dropped: 8 of 16 gives 127, 1 of 16
    // gives 15. Angle 4 is half of the 8 angles, so column x turns up at 43 - x there: 0, 2 and 4
    // become 43, 41 and 39.
    struct Case {
        int angle, x, y, value;
    } cases[] = {
        {0, 0, 0, 255}, {0, 2, 0, 127}, {0, 4, 0, 15}, {0, 1, 0, 0}, {0, 3, 0, 0}, {0, 0, 1, 0}, {0, 5, 0, 0},
        // Turned half round, the cell shows the figure mirrored.
        {4, 43, 0, 255}, {4, 41, 0, 127}, {4, 39, 0, 15}, {4, 0, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(atlasTexel(atlas, 0, c.angle, c.x, c.y), c.value) << c.angle << ": " << c.x << "," << c.y;

    // A second build starts empty.
    CitizenGame none;
    // The atlas still holds the first build's row here, so a build that finds no models and
    // returns without clearing its output would fail the checks below.
    EXPECT_FALSE(engine::buildPassengerAtlas(none.vfs, atlas));
    EXPECT_EQ(atlas.models, 0);
    EXPECT_TRUE(atlas.texels.empty());
    EXPECT_TRUE(atlas.names.empty());
}

// The pose time is never read directly. Two crop calls are taken to mean the same time when their
// atlases are equal byte for byte, which works because the block's place in the cell depends on
// the time.
TEST(PassengerAtlas, PoseTimeFromTheCropCall) {
    // A block on the moving bone: it moves 16 samples (4 texels) to the right per second.
    const std::vector<SampleRect> mover = {{40.2f, 100.2f, 60.7f, 140.3f, 1}};
    // Every call makes its own game and atlas, so no model or texel carries over between crops.
    // The check inside is an EXPECT because a gtest ASSERT cannot be used in a function that
    // returns a value.
    const auto atlasWith = [&](const std::string& crop) {
        CitizenGame game;
        game.citizen("people/m", "m", crop, mover);
        engine::PassengerAtlas atlas;
        EXPECT_TRUE(engine::buildPassengerAtlas(game.vfs, atlas)) << crop;
        return atlas.texels;
    };
    // In the first case 10/30 to 20/30 and 0.25 to 0.75 share the midpoint 0.5, while 2 to 4 has
    // 3. The third has a line break and spaces inside its fractions. In the last, a crop of "walk"
    // counts like no crop call at all.
    struct Case {
        const char* crop;
        const char* same;  // a crop call of the same pose time
        const char* other; // one of another time
    } cases[] = {
        {"cropAnimation(\"idle\", 10/30, 20/30);\n", "cropAnimation( \"idle\" , 0.25 ,0.75 );\n", "cropAnimation(\"idle\", 2, 4);\n"},
        {"cropAnimation(\"idle\", 3/0, 2);\n", "cropAnimation(\"idle\", 6, 7);\n", "cropAnimation(\"idle\", 0, 2);\n"},
        {"cropAnimation(\"idle\",\n 1 / 2 , 9/ 1.0);\n", "cropAnimation(\"idle\", 0.5, 9);\n", "cropAnimation(\"idle\", 1, 9);\n"},
        {"", "cropAnimation(\"idle\", 4, 6);\n", "cropAnimation(\"idle\", 0, 6);\n"},
        {"cropAnimation(\"walk\", 0, 1);\n", "", "cropAnimation(\"idle\", 0, 1);\n"},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> got = atlasWith(c.crop);
        EXPECT_EQ(got, atlasWith(c.same)) << c.crop;
        // Without this half, a block that never moved, or fell outside the cell, would satisfy all
        // the equalities above.
        EXPECT_NE(got, atlasWith(c.other)) << c.crop;
    }
}

TEST(PassengerAtlas, ModelsFoundInFolderOrder) {
    CitizenGame game;
    // The models are put in out of order, b before a and y before w, so the sorted list expected
    // below cannot come from the order of insertion.
    game.citizen("b/one", "x");
    game.citizen("a/zed", "y");
    game.citizen("a/zed", "w");
    game.citizen("a/walkfirst", "k", "  loadAnimation(\"walk\", \"walk.animation\");\n");
    // Not candidates: scripts beside the model folders, one without the idle call, one whose
    // object file is missing.
    game.put("metro/objects/characters/a/beside.script", "loadSkeleton(\"body.skeleton\") loadAnimation(\"idle\", \"idle.animation\")");
    game.put("metro/objects/characters/top.script", "loadSkeleton(\"body.skeleton\") loadAnimation(\"idle\", \"idle.animation\")");
    // The file loaded is idle.animation but the name given is "walk": the call's first argument
    // decides. The folder gets its object, skeleton and animation too, so that only the script can
    // rule it out.
    game.put("metro/objects/characters/a/noidle/n.script", "loadSkeleton(\"body.skeleton\") loadAnimation(\"walk\", \"idle.animation\")");
    game.put("metro/objects/characters/a/noidle/n.object", citizenObject(kCoverageRects));
    game.put("metro/objects/characters/a/noidle/body.skeleton", citizenSkeleton());
    game.put("metro/objects/characters/a/noidle/idle.animation", citizenAnimation());
    game.citizen("a/missing", "m");
    game.vfs.index.erase("metro/objects/characters/a/missing/idle.animation");

    engine::PassengerAtlas atlas;
    const std::string log = logOf([&] { EXPECT_TRUE(engine::buildPassengerAtlas(game.vfs, atlas)); });
    // Folders that are no candidates are passed over without a word; the log line is kept for
    // models that were chosen and then failed to load.
    EXPECT_FALSE(has(log, "passenger atlas")) << log;
    const std::vector<std::string> expected = {
        "metro/objects/characters/a/walkfirst/k.object",
        "metro/objects/characters/a/zed/w.object",
        "metro/objects/characters/a/zed/y.object",
        "metro/objects/characters/b/one/x.object",
    };
    EXPECT_EQ(atlas.names, expected);
    EXPECT_EQ(atlas.models, 4);
    EXPECT_EQ(atlas.texels.size(), 4u * 92u * 352u);
    // The first texel is full in every band, so each of the four models was drawn into its own
    // row.
    for (int row = 0; row < 4; ++row) EXPECT_EQ(atlasTexel(atlas, row, 0, 0, 0), 255) << row;
}

// Two outcomes are told apart: a model that fails to load is logged and gets no row, while one
// that loads but draws nothing keeps its name and a blank row.
TEST(PassengerAtlas, ModelsThatDoNotLoadAreSkipped) {
    CitizenGame game;
    game.citizen("p/broken", "broken");
    game.put("metro/objects/characters/p/broken/broken.object", std::string("not a model"));
    game.citizen("p/rigid", "rigid");
    {
        ModelBytes rigid = citizenObject(kCoverageRects, false);
        game.put("metro/objects/characters/p/rigid/rigid.object", rigid);
    }
    // One rectangle for each way an influence can drop out: the first is on bone 0 with weight 0,
    // the second has full weight on bone 7.
    game.citizen("p/limp", "limp", "", {{-0.3f, -0.3f, 4.2f, 3.9f, 0, 0.0f}, {7.8f, -0.3f, 12.2f, 1.9f, 7, 1.0f}});
    game.citizen("p/good", "good");

    engine::PassengerAtlas atlas;
    const std::string log = logOf([&] { EXPECT_TRUE(engine::buildPassengerAtlas(game.vfs, atlas)); });
    EXPECT_TRUE(has(log, "passenger atlas: metro/objects/characters/p/broken/broken.object skipped (not an .object file)")) << log;
    EXPECT_TRUE(has(log, "passenger atlas: metro/objects/characters/p/rigid/rigid.object skipped ()")) << log;
    // Influences of weight 0 or on bones the skeleton lacks do not count: the figure collapses
    // to a point, its row stays empty.
    const std::vector<std::string> expected = {"metro/objects/characters/p/good/good.object",
                                               "metro/objects/characters/p/limp/limp.object"};
    EXPECT_EQ(atlas.names, expected);
    EXPECT_EQ(atlasTexel(atlas, 0, 0, 0, 0), 255);
    // Names are sorted, so good is row 0 and limp is row 1, starting at texel 92 * 352 = 32384.
    // The count of zeros must equal a full row.
    EXPECT_EQ(std::count(atlas.texels.begin() + 92 * 352, atlas.texels.end(), 0), 92 * 352);
}

TEST(PassengerAtlas, LongQuotedTextsInScripts) {
    const std::string longText(100000, 'x');
    CitizenGame game;
    // The second text is never closed before its line ends, yet the model must still be found.
    game.citizen("p/talker", "talker", "  print(\"" + longText + "\");\n  loadSkeleton(\"" + longText + "\n");
    game.citizen("p/quiet", "quiet");
    // This script is well formed, but it names a skeleton file that the test never puts in, so the
    // model is left out.
    game.put("metro/objects/characters/p/quiet/quiet.script", "loadSkeleton(\"" + longText + "\") loadAnimation(\"idle\", \"idle.animation\")");
    game.citizen("p/open", "open");
    // Nothing here completes a call: the crop has a number of 100000 digits and a divisor made of
    // dots, loadSkeleton lacks its closing bracket, and the animation's name runs to the end of
    // the script.
    game.put("metro/objects/characters/p/open/open.script", "cropAnimation(\"idle\", " + std::string(100000, '1') + ", 2/" +
                                                              std::string(50000, '.') + " loadSkeleton(\"body.skeleton\" loadAnimation(\"idle\", \"" +
                                                              longText);
    engine::PassengerAtlas atlas;
    ASSERT_TRUE(engine::buildPassengerAtlas(game.vfs, atlas));
    EXPECT_EQ(atlas.names, std::vector<std::string>{"metro/objects/characters/p/talker/talker.object"});
}

// --- The texture: process-wide state, one child per case -----------------------------------

void expectInfo(const float* info, float rows) {
    // Only the first value varies, with the number of model rows. The other three are expected
    // even when the call returns 0, so callers get all four filled either way.
    EXPECT_EQ(info[0], rows);
    EXPECT_EQ(info[1], 8.0f);
    EXPECT_EQ(info[2], 2.3f);
    EXPECT_EQ(info[3], 1.1f);
}

TEST(PassengerAtlasTexture, DISABLED_NoModelsChild) {
    // Run in the parent, for instance with disabled tests switched on, the case would use up the
    // process's single texture build.
    if (!isChildProcess()) return;
    CitizenGame game;
    game.citizen("p/a", "a");
    float info[4] = {9, 9, 9, 9};
    // Without a device nothing is built, and the models found later still count.
    EXPECT_EQ(engine::passengerAtlasTexture(game.vfs, info), 0u);
    expectInfo(info, 0);
    // With the index emptied, the first call that has a device finds nothing. A result kept from
    // the call without a device would show up here.
    game.vfs.index.clear();
    RecordingDevice* device = installRecordingDevice();
    const std::string first = logOf([&] { EXPECT_EQ(engine::passengerAtlasTexture(game.vfs, info), 0u); });
    EXPECT_EQ(occurrences(first, "passenger atlas: no citizen models found, the windows keep the plain figures"), 1u) << first;
    expectInfo(info, 0);
    game.citizen("p/a", "a");
    // The empty result is remembered: a model exists again, but there is no new search and no
    // second message.
    const std::string later = logOf([&] { EXPECT_EQ(engine::passengerAtlasTexture(game.vfs, info), 0u); });
    EXPECT_EQ(later, "");
    EXPECT_TRUE(device->textures.empty());
    render::gpu::setDevice(nullptr);
}

TEST(PassengerAtlasTexture, DISABLED_UploadChild) {
    if (!isChildProcess()) return;
    CitizenGame game;
    game.citizen("p/a", "a");
    engine::PassengerAtlas cpu;
    // A reference built on the CPU, which needs no device and does not use up the texture's single
    // build.
    ASSERT_TRUE(engine::buildPassengerAtlas(game.vfs, cpu));
    RecordingDevice* device = installRecordingDevice();
    float info[4] = {};
    std::uint32_t id = 0;
    const std::string log = logOf([&] { id = engine::passengerAtlasTexture(game.vfs, info); });
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(has(log, "passenger atlas: 1 citizen models x 8 angles, 352x92 texels")) << log;
    expectInfo(info, 1);
    const RecordingDevice::Texture& t = device->textures.at(id);
    EXPECT_FALSE(t.cube);
    // Two halvings take a 44 x 92 cell to 11 x 23. Both are odd, so a fourth level would no longer
    // end on cell borders.
    EXPECT_EQ(t.levels, 3);
    EXPECT_EQ(t.sampling.minFilter, 2);
    EXPECT_EQ(t.sampling.magFilter, 1);
    EXPECT_EQ(t.sampling.wrapS, 1);
    EXPECT_EQ(t.sampling.wrapT, 1);
    EXPECT_EQ(t.sampling.wrapR, 0);
    EXPECT_EQ(t.sampling.maxLevel, 2);
    ASSERT_EQ(t.images.size(), 3u);
    const std::vector<std::vector<std::uint8_t>> expected = atlasLevelsOf(cpu.texels, 1);
    const int sizes[3][2] = {{352, 92}, {176, 46}, {88, 23}};
    for (int level = 0; level < 3; ++level) {
        const RecordingDevice::TextureLevel& l = t.images.at({0, level});
        EXPECT_EQ(l.format, render::gpu::Format::R8) << level;
        EXPECT_EQ(l.layout, render::gpu::PixelLayout::R8) << level;
        EXPECT_EQ(l.width, sizes[level][0]) << level;
        EXPECT_EQ(l.height, sizes[level][1]) << level;
        EXPECT_EQ(l.bytes, expected[static_cast<std::size_t>(level)]) << level;
    }
    // Kept: the same id, nothing rebuilt.
    const std::size_t textures = device->textures.size();
    // The second call must return the kept id without creating another texture on the device.
    EXPECT_EQ(engine::passengerAtlasTexture(game.vfs, info), id);
    expectInfo(info, 1);
    EXPECT_EQ(device->textures.size(), textures);
    render::gpu::setDevice(nullptr);
}

TEST(PassengerAtlasTexture, DISABLED_DeviceLimitChild) {
    if (!isChildProcess()) return;
    CitizenGame game;
    game.citizen("p/a", "a");
    game.citizen("p/b", "b");
    game.citizen("p/c", "c");
    RecordingDevice* device = installRecordingDevice();
    // Set before the first texture call, as the atlas is built only once. Three rows need 276
    // lines and two need exactly 184, so a height equal to the limit must still be accepted.
    device->caps.maxTextureSize = 184;
    float info[4] = {};
    std::uint32_t id = 0;
    const std::string log = logOf([&] { id = engine::passengerAtlasTexture(game.vfs, info); });
    ASSERT_NE(id, 0u);
    EXPECT_EQ(occurrences(log, "passenger atlas: 3 citizen models exceed the largest texture (184 texels high); keeping 2"), 1u) << log;
    EXPECT_TRUE(has(log, "passenger atlas: 2 citizen models x 8 angles, 352x184 texels")) << log;
    // The row count is that of the models kept, not the three found, so that it matches the
    // texture's height.
    expectInfo(info, 2);
    EXPECT_EQ(device->textures.at(id).images.at({0, 0}).height, 184);
    EXPECT_EQ(device->textures.at(id).images.at({0, 2}).height, 46);
    render::gpu::setDevice(nullptr);
}

TEST(PassengerAtlasTexture, OncePerProcess) {
    // The cases above run only through this list; a new child case has to be added here by name.
    for (const char* name : {"NoModelsChild", "UploadChild", "DeviceLimitChild"}) {
        const ChildResult r = runTestInChild(std::string("PassengerAtlasTexture.DISABLED_") + name);
        // The child's own failures appear in its output, so both streams are printed with the exit
        // code.
        EXPECT_EQ(r.exitCode, 0) << name << "\n" << r.out << r.err;
    }
}

} // namespace
} // namespace vesk::test
