// The pure byte helpers of the simulation sections: name tables, counted lists, the chunk walk,
// lane and walk path codes and the stored orientation of run-time nodes.
#include "engine/runtime/chunk_bytes.h"
#include "engine/sim/save_format.h"
#include "tests/support/bytes_text.h"
#include "tests/support/grid_file_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vesk::test {
namespace {

using namespace engine::sim;

TEST(SimSaveFormat, NameTablesPadTheSectionToFourBytes) {
    struct Case {
        std::vector<std::string> names;
        Bytes payload;
    };
    for (const Case& c : {Case{{"a", "bc"}, {0x61, 0, 0x62, 0x63, 0, 0, 0, 0}},
                          Case{{"abcd"}, {0x61, 0x62, 0x63, 0x64, 0, 0, 0, 0}},
                          Case{{}, {}},
                          Case{{"", "x"}, {0, 0x78, 0, 0}}}) {
        // As a section lays it out: 8 bytes of section head, 8 of header, 8 of chunk head.
        Bytes out(24, 0);
        writeNameTable(c.names, out);
        EXPECT_EQ(Bytes(out.begin() + 24, out.end()), c.payload) << c.names.size();
        const std::vector<std::string> back =
            readStringList(out, 24, out.size(), static_cast<std::int64_t>(c.names.size()));
        EXPECT_EQ(back, c.names);
    }
    NameTable table;
    EXPECT_EQ(internName(table, "car"), 0);
    EXPECT_EQ(internName(table, ""), 1);
    EXPECT_EQ(internName(table, "car"), 0);
    EXPECT_EQ(table.names, (std::vector<std::string>{"car", ""}));
}

TEST(SimSaveFormat, ListsStopAtTheirCountAndTheirEnd) {
    const Bytes names = bytesOf(std::string("one\0two\0three", 13));
    EXPECT_EQ(readStringList(names, 0, names.size(), 2), (std::vector<std::string>{"one", "two"}));
    // The last name runs to the end without a NUL; a huge count reads only what is there.
    EXPECT_EQ(readStringList(names, 0, names.size(), 1ll << 40), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_TRUE(readStringList(names, 5, 5, 3).empty());

    std::string list;
    putLe32(list, 0xFFFFFFFFu);  // a count far past the bytes
    putLe32(list, 7);
    putLe32(list, 9);
    list += "xy";
    const Bytes b = bytesOf(list);
    EXPECT_EQ(readU32List(b, 0, b.size()), (std::vector<std::uint32_t>{7, 9}));
    EXPECT_EQ(readU32List(b, 0, 8), (std::vector<std::uint32_t>{7}));
    EXPECT_TRUE(readU32List(b, 0, 3).empty());
}

TEST(SimSaveFormat, ChunkWalkCutsAtItsEndAndAlwaysMovesOn) {
    // Two empty chunks, then one whose length word would wrap a 32-bit offset.
    const std::string bytes = gridChunk(1, "") + gridChunk(2, "") + gridChunk(3, "abcd", 0xFFFFFFFCu) + "tail";
    const Bytes b = bytesOf(bytes);
    ChunkWalk walk(b, 0, b.size());
    std::vector<std::uint32_t> tags;
    std::vector<std::size_t> sizes;
    for (ChunkRef c; walk.next(c);) {
        tags.push_back(c.tag);
        sizes.push_back(c.size());
    }
    EXPECT_EQ(tags, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 0, 8}));
    // A head that does not fit ends the walk.
    ChunkWalk shortWalk(b, 0, 7);
    ChunkRef c;
    EXPECT_FALSE(shortWalk.next(c));
    // The file extent: the size word + 8, cut to the bytes.
    std::string file(32, '\0');
    file[0] = 0;
    file[4] = 100;
    EXPECT_EQ(fileExtent(bytesOf(file + std::string(200, 'x'))), 108u);
    EXPECT_EQ(fileExtent(bytesOf(file)), 32u);
    EXPECT_EQ(fileExtent(bytesOf("short")), 0u);
}

TEST(SimSaveFormat, LaneStepsPackAndDecodeBack) {
    struct Case {
        std::vector<int> links;
        std::vector<std::uint8_t> codes;
    };
    for (const Case& c : {Case{{0, 0, 2}, {9, 1}},
                          Case{std::vector<int>(9, 0), {15, 8}},
                          Case{std::vector<int>(16, 0), {15, 15}},
                          Case{{1, 2, 3, 4, 5, 6, 7, 8}, {0, 1, 2, 3, 4, 5, 6, 7}},
                          Case{{3, 0}, {2, 8}},
                          Case{{}, {}}}) {
        std::vector<std::uint8_t> codes;
        ASSERT_TRUE(packLaneSteps(c.links, codes));
        EXPECT_EQ(codes, c.codes) << c.links.size();
        const std::vector<std::uint32_t> words = packCodeWords(codes);
        EXPECT_EQ(decodeLaneSteps(words, static_cast<std::uint32_t>(codes.size()), 0,
                                  static_cast<std::int64_t>(c.links.size())),
                  c.links);
    }
    std::vector<std::uint8_t> codes;
    EXPECT_FALSE(packLaneSteps({0, 9}, codes));
    EXPECT_FALSE(packLaneSteps({-1}, codes));
    EXPECT_EQ(packCodeWords({9, 1}), (std::vector<std::uint32_t>{0x19}));
}

TEST(SimSaveFormat, NibbleCodesDecodeAsRunsThenSingleSteps) {
    // Lowest nibble 9, then 15, then zero nibbles: out-link 0 two times, then eight times, then
    // out-link 1 per zero nibble, until the steps are made.
    const std::vector<std::uint32_t> words{0x000000F9u};
    std::vector<int> expected(10, 0);
    expected.push_back(1);
    expected.push_back(1);
    EXPECT_EQ(decodeLaneSteps(words, 8, 0, 12), expected);
    EXPECT_EQ(decodeLaneSteps(words, 8, 0, 3), (std::vector<int>{0, 0, 0}));
    // A start cursor inside the first run.
    EXPECT_EQ(decodeLaneSteps(words, 8, 7, 2), (std::vector<int>{0, 0}));
}

TEST(SimSaveFormat, HostileCodeCountsDecodeOnlyStoredCodes) {
    const std::vector<std::uint32_t> words{0x11111111u};
    // A count of 2^31 codes with one word stored: only the word's eight codes are read.
    EXPECT_EQ(decodeLaneSteps(words, 0x80000000u, 0, 0x7FFFFFFF).size(), 8u);
    EXPECT_TRUE(decodeLaneSteps({}, 0xFFFFFFFFu, 0, 0x7FFFFFFF).empty());
    // A cursor near 2^32 neither wraps nor reads.
    EXPECT_TRUE(decodeLaneSteps(words, 0xFFFFFFFFu, 0xFFFFFFF8u, 10).empty());
    // Runs of 15 never make more than eight steps a code.
    const std::vector<std::uint32_t> runs(4, 0xFFFFFFFFu);
    EXPECT_EQ(decodeLaneSteps(runs, 32, 0, 1ll << 40).size(), 256u);
}

TEST(SimSaveFormat, WalkStepsRepeatUpToEight) {
    struct Case {
        std::vector<int> dirs;
        std::vector<std::uint8_t> codes;
    };
    for (const Case& c : {Case{{0, 0, 0}, {0, 9}}, Case{{1, 2}, {1, 2}}, Case{std::vector<int>(10, 3), {3, 15, 3}},
                          Case{{4, 4, 5}, {4, 8, 5}}}) {
        std::vector<std::uint8_t> codes;
        packWalkSteps(c.dirs, codes);
        EXPECT_EQ(codes, c.codes) << c.dirs.size();
    }
}

TEST(SimSaveFormat, StoredOrientationTurnsBackIntoTheDirection) {
    const render::Vec3 dirs[] = {{0, 0, -1}, {1, 0, 0}, {0, 0.6f, -0.8f}, {-0.48f, 0.6f, 0.64f}, {0.6f, -0.8f, 0}};
    for (const render::Vec3& t : dirs) {
        const std::array<float, 4> q = directionQuat(t);
        const render::Vec3 back = quatDirection(q);
        EXPECT_NEAR(back.x, t.x, 1e-5f);
        EXPECT_NEAR(back.y, t.y, 1e-5f);
        EXPECT_NEAR(back.z, t.z, 1e-5f);
        EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0f, 1e-5f);
    }
    EXPECT_EQ(directionQuat({0, 0, -1}), (std::array<float, 4>{-0.0f, -0.0f, 0.0f, 1.0f}));
}

TEST(SimSaveFormat, EmptyPathChunkIsTwentyZeroBytes) {
    Bytes out;
    writePathChunk(out, 0, {}, 0);
    Bytes expected{0x00, 0x01, 0x03, 0x07, 20, 0, 0, 0};
    expected.resize(28, 0);
    EXPECT_EQ(out, expected);
    out.clear();
    writePathChunk(out, 3, {9, 1}, 2.5f);
    ASSERT_EQ(out.size(), 32u);
    EXPECT_EQ(engine::chunk::u32At(out, 8), 3u);
    EXPECT_EQ(engine::chunk::u32At(out, 12), 2u);
    EXPECT_EQ(engine::chunk::f32At(out, 16), 2.5f);
    EXPECT_EQ(engine::chunk::u32At(out, 28), 0x19u);
}

TEST(SimSaveFormat, WalkerRecordsStoreTheTurnedHeading) {
    struct Case {
        float heading;
        float stored;
    };
    const float pi = std::numbers::pi_v<float>;
    for (const Case& c : {Case{0, pi}, Case{pi, 0}, Case{-pi / 2, 1.5f * pi}, Case{pi / 2, pi / 2}, Case{3 * pi, 0},
                          Case{-3 * pi, 0}, Case{std::nanf(""), 0}}) {
        const float s = storedHeading(c.heading);
        // Compared round the circle: float pi lies a little above pi, so pi stores just below 2 pi.
        const float d = std::abs(s - c.stored);
        EXPECT_LT(std::min(d, 2 * pi - d), 2e-6f) << c.heading << " stored as " << s;
        EXPECT_GE(s, 0.0f);
        EXPECT_LT(s, 2 * pi);
    }
    // A walker standing still, heading 0, on a quarter cell of walk class 1 without a walk.
    WalkerRecord w;
    w.name = 3;
    w.x = 17;
    w.anchorH = 5;
    w.h = -2;
    w.z = 40;
    w.walkClass = 1;
    w.position = {1.5f, 0.25f, -4};
    Bytes out;
    writeWalkerRecord(w, out);
    using engine::chunk::f32At;
    using engine::chunk::u32At;
    ASSERT_EQ(out.size(), 8u + 80 + 28);
    EXPECT_EQ(u32At(out, 0), kWalkerTag);
    EXPECT_EQ(u32At(out, 4), 80u + 28);
    const std::size_t p = 8;
    EXPECT_EQ(engine::chunk::u16At(out, p), 3u);
    const std::vector<std::pair<std::size_t, std::uint32_t>> words{
        {4, 17}, {8, 5}, {12, 0xFFFFFFFEu}, {16, 40}, {20, 0xFFFFFFFFu}, {24, 17}, {28, 0xFFFFFFFEu}, {32, 40},
        {36, 17}, {40, 0xFFFFFFFEu}, {44, 40}, {60, 0}, {64, 0}, {68, 0}, {76, 1}};
    for (const auto& [off, value] : words) EXPECT_EQ(u32At(out, p + off), value) << off;
    EXPECT_EQ(f32At(out, p + 48), 1.5f);
    EXPECT_EQ(f32At(out, p + 56), -4.0f);
    EXPECT_EQ(f32At(out, p + 72), pi);
    EXPECT_EQ(u32At(out, p + 80), kPathChunkTag);
    EXPECT_EQ(u32At(out, p + 84), 20u);
    // Another class keeps 0xFFFFFFFF, 0, 0; a walk packs its codes with the steps as a float.
    w.walkClass = 2;
    w.heading = pi / 2;
    w.walk = {0, 0, 0, 1};
    out.clear();
    writeWalkerRecord(w, out);
    EXPECT_EQ(u32At(out, p + 24), 0xFFFFFFFFu);
    EXPECT_EQ(u32At(out, p + 28), 0u);
    EXPECT_EQ(u32At(out, p + 32), 0u);
    EXPECT_NEAR(f32At(out, p + 72), pi / 2, 2e-7f);
    EXPECT_EQ(u32At(out, p + 88), 4u);                   // steps
    EXPECT_EQ(u32At(out, p + 92), 3u);                   // codes 0, 9 (two repeats), 1
    EXPECT_EQ(f32At(out, p + 96), 4.0f);
    EXPECT_EQ(u32At(out, p + 108), 0x190u);
}

} // namespace
} // namespace vesk::test
