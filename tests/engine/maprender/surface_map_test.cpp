// The surface map: sizes, class and top painting, trodden copies and the uploads by dirty
// rectangle and block runs, on the recording device.
#include "engine/maprender/surface_map.h"
#include "render/gpu/device.h"
#include "tests/engine/terrain_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace vesk::engine {
namespace {

// Makes one material per class, in order, so a triangle with material index i is painted with
// classes[i]. The flags are the same for all of them.
std::vector<render::GpuMaterial> materials(std::vector<std::uint8_t> classes, std::uint32_t flags = 0) {
    std::vector<render::GpuMaterial> out(classes.size());
    for (std::size_t i = 0; i < classes.size(); ++i) {
        out[i].surfaceClass = classes[i];
        out[i].flags = flags;
    }
    return out;
}

// One triangle of the material with the three corners given.
render::MeshData triangle(std::array<float, 9> corners, int material = 0) {
    // Takes the indices and the material from the shared fixture mesh and replaces only its
    // positions.
    render::MeshData m = test::triangleMesh(material);
    m.positions.assign(corners.begin(), corners.end());
    return m;
}

// A flat triangle at height y covering the square 0..20 x 0..20 (world units).
render::MeshData ground(float y, int material = 0) { return triangle({-1, y, -1, 45, y, -1, -1, y, 45}, material); }

// A map without any dirty marks, so that a test sees just the marks its own calls make. The
// default of 20 units gives 40 x 40 class texels and 20 x 20 top texels, which fit into a single
// block.
SurfaceMap smallMap(float size = 20) {
    SurfaceMap s;
    // Wrapped in logOf to catch the line that the initialisation logs.
    test::logOf([&] { surfaceMapInit(s, 0, 0, size, size); });
    // Initialisation marks the whole map dirty. A last column or row below the first one stands
    // for an empty rectangle, as its bounds are inclusive.
    s.dirtyX0 = 0, s.dirtyZ0 = 0, s.dirtyX1 = -1, s.dirtyZ1 = -1;
    std::fill(s.blockDirty.begin(), s.blockDirty.end(), std::uint8_t{0});
    s.topDirty = false;
    return s;
}

// A default matrix is the identity. The test of the dirty rectangle builds on this too, setting
// just the translation of one.
const render::Mat4 kIdentity;

TEST(SurfaceMap, InitSizesBothGridsAndMarksEverything) {
    SurfaceMap s;
    // Class texels are half a unit wide and top texels one unit, so 1000 x 600 units give 2000 x
    // 1200 and 1000 x 600 texels. The origin does not affect the sizes.
    const std::string log = test::logOf([&] { surfaceMapInit(s, -500, -300, 1000, 600); });
    EXPECT_TRUE(test::has(log, "surface map: 2000x1200 texels of 0.5 m")) << log;
    EXPECT_EQ(s.width, 2000);
    EXPECT_EQ(s.height, 1200);
    EXPECT_EQ(s.classes.size(), 2000u * 1200u);
    EXPECT_EQ(s.topWidth, 1000);
    EXPECT_EQ(s.topHeight, 600);
    // Blocks are 64 top texels wide and the last one may be partly filled: 1000 / 64 = 15.6 gives
    // 16, and 600 / 64 = 9.4 gives 10.
    EXPECT_EQ(s.blocksX, 16);
    EXPECT_EQ(s.blocksZ, 10);
    EXPECT_THAT(s.blockDirty, testing::Each(1));
    EXPECT_TRUE(s.topDirty);
    EXPECT_THAT((std::array<int, 4>{s.dirtyX0, s.dirtyZ0, s.dirtyX1, s.dirtyZ1}), testing::ElementsAre(0, 0, 1999, 1199));
    // A side of 8192 units still fits and half a unit more does not. Either side alone can rule a
    // map out.
    EXPECT_TRUE(surfaceMapFits(8192, 100));
    EXPECT_FALSE(surfaceMapFits(100, 8192.5f));
    SurfaceMap tiny;
    // A side of zero, or one shorter than a texel, still gets one texel, so no grid is ever empty.
    test::logOf([&] { surfaceMapInit(tiny, 0, 0, 0, 0.2f); });
    EXPECT_EQ(tiny.width, 1);
    EXPECT_EQ(tiny.topHeight, 1);
}

TEST(SurfaceMap, ClassPaintRules) {
    struct Case {
        const char* name;
        std::uint8_t before;
        std::uint8_t cls;
        bool top;
        std::uint8_t after;
    };
    // A stored byte is the class, with 0x80 added when it was painted as top: a road of class 4
    // over 0x02 gives 0x84. Terrain paint never replaces top paint, and a road leaves top paint of
    // classes 3 and 5 alone, while a yard does replace a road. Classes 0, 6 and 9 leave the byte
    // as it was.
    const Case cases[] = {
        {"road over yard top paint stays", 0x83, 4, true, 0x83},
        {"road over class-5 top paint stays", 0x85, 4, true, 0x85},
        {"road over top paint of class 1", 0x81, 4, true, 0x84},
        {"road over terrain paint", 0x02, 4, true, 0x84},
        {"yard over road top paint", 0x84, 3, true, 0x83},
        {"terrain never over top paint", 0x83, 1, false, 0x83},
        {"terrain over terrain: the later wins", 0x02, 1, false, 0x01},
        {"terrain over nothing", 0x00, 2, false, 0x02},
        {"overlay class 8 is painted", 0x00, 8, true, 0x88},
        {"class 0 is never painted", 0x02, 0, false, 0x02},
        {"water is never painted", 0x02, 6, true, 0x02},
        {"class 9 is never painted", 0x02, 9, true, 0x02},
    };
    for (const Case& c : cases) {
        SurfaceMap s = smallMap();
        std::fill(s.classes.begin(), s.classes.end(), c.before);
        // The triangle from ground() reaches to x + z = 44, past the far corner of the map at 20 +
        // 20. Every texel is therefore covered, and the next line can demand the same value of
        // them all.
        surfaceMapPaint(s, ground(0), kIdentity, materials({c.cls}), c.top);
        EXPECT_THAT(s.classes, testing::Each(c.after)) << c.name;
    }
}

TEST(SurfaceMap, SteepAndMaterialLessTrianglesLeaveTheClassMap) {
    struct Case {
        const char* name;
        render::MeshData mesh;
        bool painted;
    };
    // Steepness is judged by the angle of the triangle's plane. The second one rises 8 over a
    // depth of 8, which is 45 degrees and still painted; the third rises 8.3 over 7, about 50
    // degrees, and is left out. The last two name a material that the list of one entry does not
    // have.
    const Case cases[] = {
        {"a wall", triangle({1, 0, 1, 9, 0, 1, 1, 8, 1}), false},
        {"45 degrees", triangle({1, 0, 1, 9, 0, 1, 1, 8, 9}), true},
        {"steeper than 45.6 degrees", triangle({1, 0, 1, 9, 0, 1, 1, 8.3f, 8}), false},
        {"material index out of range", ground(0, 3), false},
        {"negative material index", ground(0, -1), false},
    };
    for (const Case& c : cases) {
        SurfaceMap s = smallMap();
        surfaceMapPaint(s, c.mesh, kIdentity, materials({1}), false);
        // Terrain paint of class 1 is stored as a plain 1, so counting that value tells whether
        // anything was painted.
        EXPECT_EQ(std::count(s.classes.begin(), s.classes.end(), 1) > 0, c.painted) << c.name;
        // A rejected triangle must also leave the dirty rectangle empty, or later uploads would
        // send texels that did not change.
        EXPECT_EQ(s.dirtyX1 >= s.dirtyX0, c.painted) << c.name;
    }
}

TEST(SurfaceMap, DirtyRectangleGrowsByTheTexelBoxesOfPaintedTriangles) {
    SurfaceMap s = smallMap();
    // Corners in texels (0.5 m): (2, 4), (10, 4), (2, 12).
    surfaceMapPaint(s, triangle({1, 0, 2, 5, 0, 2, 1, 0, 6}), kIdentity, materials({1}), false);
    // First and last texel are both inside the rectangle, so x runs from 2 to 10 and z from 4 to
    // 12.
    EXPECT_THAT((std::array<int, 4>{s.dirtyX0, s.dirtyZ0, s.dirtyX1, s.dirtyZ1}), testing::ElementsAre(2, 4, 10, 12));
    // Its corners are the texels (30, 2), (32, 2) and (30, 4). The rectangle becomes the union of
    // both boxes, including the untouched texels between them.
    surfaceMapPaint(s, triangle({15, 0, 1, 16, 0, 1, 15, 0, 2}), kIdentity, materials({1}), false);
    EXPECT_THAT((std::array<int, 4>{s.dirtyX0, s.dirtyZ0, s.dirtyX1, s.dirtyZ1}), testing::ElementsAre(2, 2, 32, 12));
    // Inside the texels of the transform: translated by (4, 0, 4) world units.
    SurfaceMap t = smallMap();
    render::Mat4 shift;
    // Elements 12 and 14 hold the translation in x and z. Four units are eight texels, so the
    // first box above, 2, 4 to 10, 12, moves to 10, 12 to 18, 20.
    shift.m[12] = 4, shift.m[14] = 4;
    surfaceMapPaint(t, triangle({1, 0, 2, 5, 0, 2, 1, 0, 6}), shift, materials({1}), false);
    EXPECT_THAT((std::array<int, 4>{t.dirtyX0, t.dirtyZ0, t.dirtyX1, t.dirtyZ1}), testing::ElementsAre(10, 12, 18, 20));
}

TEST(SurfaceMap, TopHeightsEncodeAndClamp) {
    struct Case {
        const char* name;
        float height;
        std::uint16_t value;
    };
    // The value is (height + 100) * 100: a height of 12 gives 11200. The lower limit is 1 and not
    // 0, because 0 is what an unpainted texel holds. A height of 600 would give 70000 and is held
    // at 65535.
    const Case cases[] = {
        {"a roof at 12", 12, 11200},
        {"the ground at 0", 0, 10000},
        {"below -99.99", -150, 1},
        {"above 555.35", 600, 65535},
    };
    for (const Case& c : cases) {
        SurfaceMap s = smallMap();
        surfaceMapPaint(s, ground(c.height), kIdentity, materials({5}), true);
        EXPECT_THAT(s.topHeights, testing::Each(c.value)) << c.name;
        EXPECT_TRUE(s.topDirty) << c.name;
        EXPECT_THAT(s.blockDirty, testing::Each(1)) << c.name;
    }
}

TEST(SurfaceMap, TopMapKeepsTheHighestAndSkipsOverlays) {
    struct Case {
        const char* name;
        std::uint8_t cls;
        std::uint32_t flags;
        int material;
        bool raised;
    };
    // Overlays are kept out by their class or by the material flag. An index outside the list, 7
    // here, still counts for the heights, whereas the class map skips such a triangle.
    const Case cases[] = {
        {"plain", 1, 0, 0, true},
        {"overlay class 8", 8, 0, 0, false},
        {"class 9", 9, 0, 0, false},
        {"material flag 0x8000", 1, 0x8000, 0, false},
        {"no material: painted", 1, 0, 7, true},
    };
    for (const Case& c : cases) {
        SurfaceMap s = smallMap();
        paintTop(s, ground(3, c.material), kIdentity, materials({c.cls}, c.flags));
        // Height 3 is stored as (3 + 100) * 100 = 10300.
        EXPECT_EQ(s.topHeights[0] == 10300, c.raised) << c.name;
        EXPECT_EQ(s.topDirty, c.raised) << c.name;
    }
    SurfaceMap s = smallMap();
    paintTop(s, ground(12), kIdentity, materials({1}));
    // Cleared by hand, so that only the second, lower triangle could set it again.
    s.topDirty = false;
    paintTop(s, ground(5), kIdentity, materials({1}));
    // Height 5 would be 10500, which is less than the 11200 already there, so the roof stays.
    EXPECT_THAT(s.topHeights, testing::Each(11200));
    EXPECT_FALSE(s.topDirty) << "nothing lower is stored";
}

TEST(SurfaceMap, MarkTopClampsAndIgnoresRectanglesOutside) {
    SurfaceMap s = smallMap(200);  // 200 x 200 top texels: 4 x 4 blocks
    // Begins at texel 300, past the last one at 199. The next call ends at x = -1 and so misses
    // the map too, though its z range overlaps it.
    surfaceMarkTop(s, 300, 0, 400, 10);
    surfaceMarkTop(s, -20, -20, -1, 50);
    EXPECT_THAT(s.blockDirty, testing::Each(0));
    EXPECT_FALSE(s.topDirty);
    // x from 60 to 70 touches block columns 0 and 1. z is clamped to 0 to 64, and as the end is
    // inclusive, texel 64 brings in block row 1. With four blocks to a row these are the entries
    // 0, 1, 4 and 5.
    surfaceMarkTop(s, 60, -5, 70, 64);
    EXPECT_THAT(s.blockDirty, testing::ElementsAre(1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(s.topDirty);
}

TEST(SurfaceMap, TroddenCopyAlignsByWholeTexelsAndMarksChangedBlocks) {
    SurfaceMap s = smallMap(200);
    // A grid of 4 x 2 bytes whose origin lies 70.5 texels right and 1.4 down of the map's: offsets
    // 71 (half away from zero) and 1.
    const std::uint8_t grid[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Copies the columns 0 to 3 and rows 0 to 1 of the grid, both ends included; the 4 after the
    // grid is its row length. The byte at (x, z) lands at (x + 71, z + 1), so the 6 at (1, 1) goes
    // to column 72 of row 2.
    surfaceMapTrodden(s, grid, 4, 70.5f, 1.4f, 0, 0, 3, 1);
    EXPECT_EQ(s.trodden[1 * 200 + 71], 1);
    EXPECT_EQ(s.trodden[1 * 200 + 74], 4);
    EXPECT_EQ(s.trodden[2 * 200 + 72], 6);
    EXPECT_EQ(s.trodden[1 * 200 + 70], 0);
    // Columns 71 to 74 lie in the second block, which spans 64 to 127, and rows 1 and 2 in the
    // first block row.
    EXPECT_THAT(s.blockDirty, testing::ElementsAre(0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    // With the marks cleared, the same copy is made again: equal bytes must not mark anything, as
    // each mark costs an upload.
    s.topDirty = false;
    s.blockDirty[1] = 0;
    surfaceMapTrodden(s, grid, 4, 70.5f, 1.4f, 0, 0, 3, 1);
    EXPECT_FALSE(s.topDirty) << "nothing changed";
    // The offset of -100 would put the four columns at -100 to -97, so there is nothing to copy.
    surfaceMapTrodden(s, grid, 4, -100, 0, 0, 0, 3, 1);  // wholly left of the map
    EXPECT_FALSE(s.topDirty);
}

// Installs a recording device for the length of a test. The renderer owns it, and the bare pointer
// here is valid until the destructor takes the device away again.
struct DeviceScope {
    test::RecordingDevice* device = nullptr;
    DeviceScope() {
        auto owned = std::make_unique<test::RecordingDevice>();
        // The pointer has to be taken before the move, which leaves owned empty.
        device = owned.get();
        render::gpu::setDevice(std::move(owned));
    }
    ~DeviceScope() { render::gpu::setDevice(nullptr); }
    // Returns the recorded calls that start with the prefix, in the order they were made.
    // Searching backwards from position 0 can match only at the very start of the string.
    std::vector<std::string> calls(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& c : device->calls)
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }
};

TEST(SurfaceMap, FirstUploadSendsBothWholeTexturesWithTheirChannels) {
    DeviceScope d;
    SurfaceMap s = smallMap(2);  // 4 x 4 class texels, 2 x 2 top texels
    // Painted as top, so the one call fills both the class map and the heights.
    surfaceMapPaint(s, triangle({0, 0, 0, 1, 0, 0, 0, 0, 1}), kIdentity, materials({4}), true);
    // The top map is 2 x 2 here, so index 3 is texel (1, 1).
    s.trodden[3] = 2;
    // The textures do not exist yet, so both are created and sent whole, although the triangle
    // made only a part of the class map dirty.
    surfaceMapUpload(s);
    ASSERT_NE(s.texture, 0u);
    ASSERT_NE(s.topTexture, 0u);
    const auto& top = d.device->textures.at(s.topTexture);
    const auto& classes = d.device->textures.at(s.texture);
    for (const auto* t : {&top, &classes}) {
        EXPECT_EQ(t->levels, 1);
        EXPECT_EQ(t->sampling.minFilter, 1);
        EXPECT_EQ(t->sampling.magFilter, 1);
        EXPECT_EQ(t->sampling.wrapS, 1);
        EXPECT_EQ(t->sampling.wrapT, 1);
        EXPECT_EQ(t->sampling.maxLevel, -1);
    }
    const auto& topLevel = top.images.at({0, 0});
    EXPECT_EQ(topLevel.format, render::gpu::Format::Rg16);
    EXPECT_EQ(topLevel.width, 2);
    // Each texel has two 16-bit words, the height and the trodden value. The latter is multiplied
    // by 257, which stretches 0 to 255 over 0 to 65535: 2 becomes 514.
    std::vector<std::uint16_t> words(topLevel.bytes.size() / 2);
    std::memcpy(words.data(), topLevel.bytes.data(), topLevel.bytes.size());
    // Texel (0, 0) under the triangle at height 0; texel (1, 1) trodden 2.
    EXPECT_THAT(words, testing::ElementsAre(10000, 0, 0, 0, 0, 0, 0, 2 * 257));
    const auto& classLevel = classes.images.at({0, 0});
    EXPECT_EQ(classLevel.format, render::gpu::Format::Rg8);
    EXPECT_EQ(classLevel.width, 4);
    // 4 x 4 texels with two bytes each: the class byte and the road mask.
    ASSERT_EQ(classLevel.bytes.size(), 32u);
    // Texel (0, 0) of the road: 0x84 with the road mask.
    EXPECT_EQ(classLevel.bytes[0], 0x84);
    EXPECT_EQ(classLevel.bytes[1], 255);
    // The mask byte of the last texel, (3, 3), which the triangle does not reach.
    EXPECT_EQ(classLevel.bytes[(3 * 4 + 3) * 2], 0);
    // An upload leaves the rectangle empty and the top flag clear, which is why the second upload
    // below has nothing to send.
    EXPECT_EQ(s.dirtyX1, -1);
    EXPECT_FALSE(s.topDirty);
    // Nothing changed: nothing is sent.
    const std::size_t before = d.device->calls.size();
    surfaceMapUpload(s);
    EXPECT_EQ(d.device->calls.size(), before);
}

TEST(SurfaceMap, LaterUploadsSendTheDirtyRectangleAndBlockRuns) {
    struct Case {
        const char* name;
        int extraRuns;  // 8 rows of 4 separate blocks, plus this many in the last corner
        std::vector<std::string> uploads;
    };
    std::vector<std::string> each;
    // Writes the expected uploads in the order of the blocks: level 0, then the position in
    // texels, then the size. Block columns 0, 2, 4 and 6 are used; as no two of them touch, each
    // block is a run of its own.
    for (int row = 0; row < 8; ++row)
        for (int b = 0; b < 4; ++b)
            each.push_back(" 0 " + std::to_string(b * 128) + " " + std::to_string(row * 64) + " 64x64");
    const Case cases[] = {
        {"32 runs: one upload each", 0, each},
        // The last column of blocks is narrower: texels 448 .. 499.
        {"33 runs: one bounding box", 1, {" 0 0 0 500x576"}},
    };
    for (const Case& c : cases) {
        DeviceScope d;
        SurfaceMap s;
        // 500 / 64 = 7.8 gives 8 block columns, the last one 52 texels wide. 576 / 64 is exactly 9
        // rows.
        test::logOf([&] { surfaceMapInit(s, 0, 0, 500, 576); });  // 8 x 9 blocks
        // The first call creates the texture and clears all the marks of the initialisation. Only
        // later calls can send parts of it.
        uploadTop(s);  // the whole texture
        ASSERT_NE(s.topTexture, 0u);
        d.device->calls.clear();
        for (int row = 0; row < 8; ++row)
            for (int b = 0; b < 4; ++b) surfaceMarkTop(s, b * 128, row * 64, b * 128 + 63, row * 64 + 63);
        // Texel (450, 520) lies in block column 7 and row 8, away from all the others, which makes
        // it the 33rd run. The box around all runs then covers the whole map.
        for (int k = 0; k < c.extraRuns; ++k) surfaceMarkTop(s, 450, 520, 460, 530);
        uploadTop(s);
        std::vector<std::string> sent;
        const std::string prefix = "textureSubImage " + std::to_string(s.topTexture);
        // Cuts off the call name and the texture id, leaving just level, position and size to
        // compare.
        for (const std::string& call : d.calls(prefix)) sent.push_back(call.substr(prefix.size()));
        EXPECT_EQ(sent, c.uploads) << c.name;
        // Both ways of sending must clear every block, or the next upload would repeat them.
        EXPECT_THAT(s.blockDirty, testing::Each(0)) << c.name;
    }
}

TEST(SurfaceMap, ClassRectangleUploadAfterTheFirst) {
    DeviceScope d;
    SurfaceMap s = smallMap();
    surfaceMapUpload(s);  // nothing dirty yet: no class texture
    EXPECT_EQ(s.texture, 0u);
    // The first corner is already 0, 0, so moving the last one marks the whole map dirty, and the
    // next upload creates the texture.
    s.dirtyX1 = s.width - 1, s.dirtyZ1 = s.height - 1;
    surfaceMapUpload(s);
    ASSERT_NE(s.texture, 0u);
    surfaceMapPaint(s, triangle({1, 0, 2, 5, 0, 2, 1, 0, 6}), kIdentity, materials({1}), false);
    // Forgets the calls that created the texture, so only the partial upload is compared.
    d.device->calls.clear();
    surfaceMapUpload(s);
    // The box of texels 2 to 10 by 4 to 12 is inclusive, so it is sent from (2, 4) with a size of
    // 9 x 9.
    EXPECT_THAT(d.calls("textureSubImage"),
                testing::ElementsAre("textureSubImage " + std::to_string(s.texture) + " 0 2 4 9x9"));
}

} // namespace
} // namespace vesk::engine
