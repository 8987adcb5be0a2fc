// Rectangles of the Vulkan device's copies, blits and scissors, and the ray-query hit table:
// pure functions, checked with tables.
#include "render/gpu/vk/hit_table.h"
#include "render/gpu/vk/vk_rects.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vesk::render::vk {
namespace {

// clipCopy moves source and destination together, so each pixel that is left keeps its partner.
// For {-4, -2, 0, 0, 10, 10}, 4 columns and 2 rows are cut at the start: the destination moves to
// (4, 2) and the size shrinks to 6x8. In the huge case the cut moves the destination by
// 2,000,000,000, far beyond its 16 columns, so nothing is left.
TEST(VkRects, CopiesAreClippedToBothImages) {
    struct Case {
        const char* what;
        CopyRect in;
        int sw, sh, dw, dh;
        bool kept;
        CopyRect out;
    } cases[] = {
        {"inside", {1, 2, 3, 4, 5, 6}, 16, 16, 16, 16, true, {1, 2, 3, 4, 5, 6}},
        {"negative source origin moves both", {-4, -2, 0, 0, 10, 10}, 16, 16, 16, 16, true, {0, 0, 4, 2, 6, 8}},
        {"past the source's end", {10, 0, 0, 0, 10, 4}, 16, 16, 32, 32, true, {10, 0, 0, 0, 6, 4}},
        {"past the destination's end", {0, 0, 12, 0, 10, 4}, 32, 32, 16, 16, true, {0, 0, 12, 0, 4, 4}},
        {"wholly outside", {20, 0, 0, 0, 4, 4}, 16, 16, 16, 16, false, {}},
        {"empty", {0, 0, 0, 0, 0, 4}, 16, 16, 16, 16, false, {}},
        {"huge", {-2000000000, 0, 0, 0, 2100000000, 1}, 16, 16, 16, 16, false, {}},
    };
    for (const Case& c : cases) {
        CopyRect r = c.in;
        ASSERT_EQ(clipCopy(r, c.sw, c.sh, c.dw, c.dh), c.kept) << c.what;
        // A refused rectangle is not compared, so the function may leave anything in it.
        if (!c.kept) continue;
        EXPECT_EQ(r.sx, c.out.sx) << c.what;
        EXPECT_EQ(r.sy, c.out.sy) << c.what;
        EXPECT_EQ(r.dx, c.out.dx) << c.what;
        EXPECT_EQ(r.dy, c.out.dy) << c.what;
        EXPECT_EQ(r.width, c.out.width) << c.what;
        EXPECT_EQ(r.height, c.out.height) << c.what;
    }
}

// Blits are given by corners, and a cut on one side is carried over to the other at the blit's
// scale. With source 0..8 on destination -8..8, the 8 columns cut from the destination are 4 in
// the source, giving 4..8 on 0..8. Reversed corners mirror the picture and must stay reversed:
// 0..8 on 16..0 becomes 4..8 on 8..0.
TEST(VkRects, BlitsKeepTheirScaleWhenClipped) {
    struct Case {
        const char* what;
        BlitRect in;
        int sw, sh, dw, dh;
        bool kept;
        BlitRect out;
    } cases[] = {
        {"inside", {0, 0, 8, 8, 0, 0, 16, 16}, 8, 8, 16, 16, true, {0, 0, 8, 8, 0, 0, 16, 16}},
        {"source beyond its image, doubled", {0, 0, 16, 8, 0, 0, 32, 16}, 8, 8, 32, 32, true, {0, 0, 8, 8, 0, 0, 16, 16}},
        {"destination beyond its image", {0, 0, 8, 8, -8, 0, 8, 8}, 8, 8, 8, 8, true, {4, 0, 8, 8, 0, 0, 8, 8}},
        {"mirrored and clipped", {0, 0, 8, 8, 16, 0, 0, 8}, 8, 8, 8, 8, true, {4, 0, 8, 8, 8, 0, 0, 8}},
        {"wholly outside", {20, 20, 30, 30, 0, 0, 4, 4}, 8, 8, 8, 8, false, {}},
        {"zero width", {0, 0, 0, 8, 0, 0, 8, 8}, 8, 8, 8, 8, false, {}},
    };
    for (const Case& c : cases) {
        BlitRect r = c.in;
        ASSERT_EQ(clipBlit(r, c.sw, c.sh, c.dw, c.dh), c.kept) << c.what;
        if (!c.kept) continue;
        // Copied into arrays so that a failure can name which of the eight corner values differs.
        const int got[8] = {r.sx0, r.sy0, r.sx1, r.sy1, r.dx0, r.dy0, r.dx1, r.dy1};
        const int want[8] = {c.out.sx0, c.out.sy0, c.out.sx1, c.out.sy1, c.out.dx0, c.out.dy0, c.out.dx1, c.out.dy1};
        for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], want[i]) << c.what << " value " << i;
    }
}

// The scissor is x, y, width and height. {90, 95, 50, 50} on a 100x100 target keeps 10x5, and with
// the scissor off the whole target is returned. In the last case x + width is 4,294,967,200, which
// would wrap to -96 in 32 bits, so the sum needs a wider type.
TEST(VkRects, ScissorsAreClampedToTheTarget) {
    struct Case {
        bool on;
        int32_t scissor[4];
        bool kept;
        Rect out;
    } cases[] = {
        {true, {-10, -10, 20, 20}, true, {0, 0, 10, 10}},
        {false, {-10, -10, 20, 20}, true, {0, 0, 100, 100}},
        {true, {90, 95, 50, 50}, true, {90, 95, 10, 5}},
        {true, {10, 10, 0, 20}, false, {}},
        {true, {200, 0, 10, 10}, false, {}},
        {true, {2147483600, 0, 2147483600, 10}, false, {}},
    };
    for (const Case& c : cases) {
        Rect r;
        ASSERT_EQ(scissorRect(c.on, c.scissor, 100, 100, &r), c.kept) << c.scissor[0] << "," << c.scissor[1];
        if (!c.kept) continue;
        EXPECT_EQ(r.x, c.out.x);
        EXPECT_EQ(r.y, c.out.y);
        EXPECT_EQ(r.width, c.out.width);
        EXPECT_EQ(r.height, c.out.height);
    }
}

// A record takes 32 bytes. A buffer that is large enough keeps its size; otherwise the new size is
// twice the need, but at least 65536. 2048 records need exactly 65536 and fit, while 2049 need
// 65568 and so give 131136.
TEST(VkHitTable, BufferSizeDoublesAheadOfNeed) {
    struct Case {
        uint64_t records, capacity, size;
    } cases[] = {
        {1000, 0, 65536},     // 32,000 bytes: at least 64 KiB
        {3000, 0, 192000},    // 96,000 bytes, doubled
        {3000, 65536, 192000},
        {1000, 65536, 65536}, // large enough: kept
        {2048, 65536, 65536},
        {2049, 65536, 131136},
    };
    for (const Case& c : cases) EXPECT_EQ(hitBufferSize(c.records, c.capacity), c.size) << c.records;
}

TEST(VkHitTable, RecordAndInstanceBytes) {
    const HitRecord r{0x1122334455667788ull, 0x99AABBCCDDEEFF00ull, 7, -2};
    const auto b = hitRecordBytes(r);
    // Little-endian: the two 64-bit values, then the integers 7 and -2, then eight zero bytes that
    // fill the record up to 32.
    const uint8_t want[32] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0xFF, 0xEE,
                              0xDD, 0xCC, 0xBB, 0xAA, 0x99, 7,    0,    0,    0,    0xFE, 0xFF,
                              0xFF, 0xFF, 0,    0,    0,    0,    0,    0,    0,    0};
    EXPECT_EQ(std::memcmp(b.data(), want, 32), 0);

    const float transform[12] = {1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7};
    const auto i = instanceRecordBytes(transform, 0x123456, 0xAABBCCDD00112233ull);
    EXPECT_EQ(std::memcmp(i.data(), transform, 48), 0) << "the transform unchanged";
    // The 24-bit index 0x123456 shares its word with the mask in the top byte, and the next word
    // is split the same way. The 64-bit reference comes last, lowest byte first.
    const uint8_t tail[16] = {0x56, 0x34, 0x12, 0xFF, 0, 0, 0, 0x05, 0x33, 0x22, 0x11, 0x00, 0xDD, 0xCC, 0xBB, 0xAA};
    EXPECT_EQ(std::memcmp(i.data() + 48, tail, 16), 0) << "custom index, mask, offset, flags, reference";
    EXPECT_EQ(instanceRecordBytes(transform, 0x1FFFFFF, 0)[51], 0xFF) << "the index keeps to its 24 bits";

    struct Slot {
        int32_t slot;
        uint32_t count;
        // A slot within 0..count-1 is kept; a negative one or one at or past the count falls back
        // to 0, also when there are no textures.
        int32_t kept;
    } slots[] = {{3, 16, 3}, {16, 16, 0}, {20, 16, 0}, {-1, 16, 0}, {0, 0, 0}};
    for (const Slot& s : slots) EXPECT_EQ(hitTextureSlot(s.slot, s.count), s.kept) << s.slot;
}

// place returns the index of the first record. After the first three calls 0-2, 3-4 and 5-8 are
// taken; once 0-2 is free, four records do not fit there and go to 9-12, while runs of two and one
// fill 0-1 and 2.
TEST(VkHitTable, FreedRecordsAreHandedOutAgain) {
    HitTable t;
    auto records = [](size_t n, int32_t material) { return std::vector<HitRecord>(n, HitRecord{1, 2, 0, material}); };
    EXPECT_EQ(t.place(records(3, 1)), 0);
    EXPECT_EQ(t.place(records(2, 2)), 3);
    EXPECT_EQ(t.place(records(4, 3)), 5);
    EXPECT_EQ(t.records().size(), 9u);
    t.release(0, 3);
    // A hole in the middle keeps its place in the table, because the indices handed out for later
    // records must stay valid.
    EXPECT_EQ(t.records()[0].material, 0) << "freed records are zeroed";
    EXPECT_EQ(t.place(records(4, 4)), 9) << "a run too small is passed over";
    EXPECT_EQ(t.place(records(2, 5)), 0) << "the first free run that fits";
    EXPECT_EQ(t.place(records(1, 6)), 2);
    // The first two releases leave holes in front of 9-12. Freeing that last run joins all three,
    // so the table shrinks from 13 records to 3 in one go.
    t.release(3, 2);
    t.release(5, 4);
    t.release(9, 4);
    EXPECT_EQ(t.records().size(), 3u) << "free runs at the end shorten the table";
    EXPECT_EQ(t.place(records(5, 7)), 3);
    // 3 + 100 is past the 8 records, so the whole call is dropped; it does not free the part that
    // exists.
    t.release(3, 100); // beyond the table: ignored
    EXPECT_EQ(t.records().size(), 8u);
    EXPECT_EQ(t.bytes().size(), 8u * 32);
}

TEST(VkHitTable, BasesPastTheCustomIndexAreRefused) {
    // The limit applies to the base alone and is exclusive: base 3 is below 4 although its records
    // run up to 5, while base 6 is refused with -1.
    HitTable t(4);
    const std::vector<HitRecord> three(3);
    EXPECT_EQ(t.place(three), 0);
    EXPECT_EQ(t.place(three), 3) << "a base of 3 fits";
    EXPECT_EQ(t.place(three), -1) << "a base of 6 would pass the limit";
    EXPECT_EQ(t.records().size(), 6u) << "nothing placed";
    t.release(0, 3);
    EXPECT_EQ(t.place(three), 0) << "freed records are below the limit again";
}

} // namespace
} // namespace vesk::render::vk
