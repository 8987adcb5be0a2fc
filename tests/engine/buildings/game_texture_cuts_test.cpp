// Game texture cuts: the cut table, the once-per-path decode cache with its missing-file line,
// the rectangle rules, row order, colour change and tiling of a cut, and the upload through a
// current display on the recording device.
#include "engine/buildings/game_texture_cuts.h"

#include "tests/engine/display_world.h"
#include "tests/engine/gui_world.h"
#include "tests/support/dds_builder.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using test::logOf;
using test::occurrences;

// The RGBA pixel (x, y) of the generated atlases: every channel tells where it is.
std::array<std::uint8_t, 4> atlasPixel(int x, int y) {
    // The casts keep the low eight bits, so coordinates repeat every 256 pixels: x = 300 stores
    // red 44. The blue mix of x and y helps to tell such pixels apart. Alpha stays between 200 and
    // 249, so an alpha that was dropped to 0 or filled with 255 shows up as a mismatch.
    return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x * 3 + y * 7),
            static_cast<std::uint8_t>(200 + (x + y) % 50)};
}

// An uncompressed DDS of that size holding atlasPixel (stored blue, green, red, alpha).
std::vector<std::uint8_t> atlasDds(int width, int height) {
    test::DdsShape shape;
    shape.width = width;
    shape.height = height;
    // Both factors are widened before the product, so the size is computed in size_t and not in
    // int.
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    std::uint8_t* out = bgra.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, out += 4) {
            const auto p = atlasPixel(x, y);
            // atlasPixel gives red first and the file holds blue first, so channels 0 and 2 change
            // places here. A decoder that forgets to swap them back fails the red-first check in
            // EachPathIsReadAndDecodedOnce.
            out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = p[3];
        }
    }
    return test::buildDds(shape, bgra);
}

// The decode cache lives for the process: every test names its own paths.
class GameTextureCuts : public ::testing::Test {
protected:
    test::GuiWorld world{false};
    // A reference into world, so it has to be declared after it: members are initialised in
    // declaration order.
    script::VM& vm = *world.vm;

    // Stores the atlas in the world's files and returns its path. Reusing a name within the
    // process would hand a test the image decoded for an earlier one.
    std::string atlas(const std::string& name, int width, int height) {
        const std::string path = "test/cuts/" + name + ".dds";
        world.put(path, atlasDds(width, height));
        return path;
    }
};

// Builds the decoded form directly, red first and top row first, so the cutting tests need neither
// a file, a VM nor an entry in the decode cache.
DecodedGameTexture decodedAtlas(int width, int height) {
    DecodedGameTexture image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    std::uint8_t* out = image.pixels.data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, out += 4) std::memcpy(out, atlasPixel(x, y).data(), 4);
    return image;
}

// Here y counts rows of the cut's buffer, where row 0 is the bottom row of the rectangle. In a cut
// 4 wide, pixel (1, 2) starts at byte (2 * 4 + 1) * 4 = 36.
std::array<std::uint8_t, 4> cutPixel(const GameTextureCutPixels& cut, int x, int y) {
    const std::size_t p = (static_cast<std::size_t>(y) * static_cast<std::size_t>(cut.width) + static_cast<std::size_t>(x)) * 4;
    return {cut.pixels[p], cut.pixels[p + 1], cut.pixels[p + 2], cut.pixels[p + 3]};
}

using Rect = std::array<std::int32_t, 4>;
// Dereferences without a check, so callers assert that the row exists first.
Rect rectOf(const GameTextureCut* c) { return {c->x, c->y, c->width, c->height}; }
using Pixel = std::array<std::uint8_t, 4>;
// The second argument is a byte offset, not a pixel index; callers multiply by 4 themselves.
Pixel pixelIn(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return {bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]};
}

TEST(GameTextureCutTable, RowsBySlot) {
    const GameTextureCut* a = gameTextureCutFor(0);
    const GameTextureCut* b = gameTextureCutFor(12);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(a->path, "metro/objects/buildings/small-warehouses/s_warehouses.dds");
    // The paths are C strings, so their text is compared; == would compare the pointers.
    EXPECT_STREQ(a->path, b->path);
    EXPECT_EQ(rectOf(a), (Rect{717, 0, 153, 186}));
    EXPECT_EQ(rectOf(b), (Rect{717, 0, 153, 186}));
    EXPECT_EQ(a->slot, 0);
    EXPECT_EQ(b->slot, 12);
    // Covers gaps inside the table as well as slots on both sides of it. The two int limits catch
    // a lookup that indexes by slot without a range check.
    for (int slot : {2, 65, -1, 9, 16, 40, 41, 43, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()})
        EXPECT_EQ(gameTextureCutFor(slot), nullptr) << slot;
    int rows = 0;
    // The scan starts below 0 and runs past the last row, so a row returned for a neighbouring
    // slot is caught by the slot comparison. Adding or removing a row within this range means
    // changing the count below.
    for (int slot = -5; slot < 80; ++slot) {
        const GameTextureCut* c = gameTextureCutFor(slot);
        if (!c) continue;
        ++rows;
        EXPECT_EQ(c->slot, slot);
        EXPECT_GT(c->width, 0);
        EXPECT_GT(c->height, 0);
    }
    EXPECT_EQ(rows, 38);
    const GameTextureCut* last = gameTextureCutFor(64);
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(last->path, "metro/objects/buildings/church/church.dds");
    EXPECT_EQ(rectOf(last), (Rect{620, 22, 400, 168}));
}

// Each of the eight atlases generated at the smallest size that holds every rectangle the table
// cuts from it: every row cuts its own rectangle, and one pixel less refuses the widest row.
TEST_F(GameTextureCuts, EveryTableRowFitsItsAtlas) {
    std::map<std::string, std::pair<int, int>> sizes;
    for (int slot = 0; slot < 66; ++slot) {
        if (const GameTextureCut* c = gameTextureCutFor(slot)) {
            // A new map entry starts as the pair (0, 0), so the maxima need no special case for an
            // atlas's first row.
            auto& [w, h] = sizes[c->path];
            w = std::max(w, c->x + c->width);
            h = std::max(h, c->y + c->height);
        }
    }
    ASSERT_EQ(sizes.size(), 8u);
    // Pairs compare by width first; the height decides only when the widths are equal. Slot 64
    // alone already brings the width to 620 + 400 = 1020.
    EXPECT_GE(sizes["metro/objects/buildings/church/church.dds"], std::make_pair(1020, 507));
    EXPECT_EQ(sizes["metro/objects/buildings/cathedral/cathedral.dds"], std::make_pair(1024, 896));
    for (const auto& [path, size] : sizes) {
        const DecodedGameTexture full = decodedAtlas(size.first, size.second);
        const DecodedGameTexture narrow = decodedAtlas(size.first - 1, size.second);
        const DecodedGameTexture low = decodedAtlas(size.first, size.second - 1);
        // Flags per atlas, not per row: a row that ends short of the right or bottom edge still
        // fits the reduced image. At least one row reaches each edge, since the size was taken
        // from the maxima.
        bool narrowRefused = false, lowRefused = false;
        for (int slot = 0; slot < 66; ++slot) {
            const GameTextureCut* c = gameTextureCutFor(slot);
            if (!c || path != c->path) continue;
            GameTextureCutPixels cut;
            ASSERT_TRUE(cutGameTexture(full, c->x, c->y, c->width, c->height, 1, 1, false, cut)) << slot;
            EXPECT_EQ(std::make_pair(cut.width, cut.height), std::make_pair(c->width, c->height)) << slot;
            // The cut's first pixel comes from the rectangle's bottom left corner. For slot 0 that
            // is x = 717, y = 0 + 186 - 1 = 185.
            EXPECT_EQ(cutPixel(cut, 0, 0), atlasPixel(c->x, c->y + c->height - 1)) << slot;
            // The same output object is reused for the two reduced images, so these calls have to
            // follow the checks on the full cut.
            narrowRefused |= !cutGameTexture(narrow, c->x, c->y, c->width, c->height, 1, 1, false, cut);
            lowRefused |= !cutGameTexture(low, c->x, c->y, c->width, c->height, 1, 1, false, cut);
        }
        EXPECT_TRUE(narrowRefused) << path;
        EXPECT_TRUE(lowRefused) << path;
    }
}

TEST_F(GameTextureCuts, EachPathIsReadAndDecodedOnce) {
    const std::string path = atlas("once", 64, 32);
    // The lookup reports what is cached and does not decode, so a path that was stored but not yet
    // requested gives null.
    EXPECT_EQ(findDecodedGameTexture(path), nullptr);
    const DecodedGameTexture& first = decodedGameTexture(vm, path.c_str());
    EXPECT_EQ(first.width, 64);
    EXPECT_EQ(first.height, 32);
    ASSERT_EQ(first.pixels.size(), 64u * 32 * 4);
    // Pixel index 65 in an image 64 wide is row 1, column 1, so a wrong row stride is noticed too.
    EXPECT_EQ(pixelIn(first.pixels, 4 * 65), atlasPixel(1, 1));  // red first
    // The file changes under the cache: the second cut still sees what was decoded first.
    world.put(path, atlasDds(8, 8));
    const DecodedGameTexture& second = decodedGameTexture(vm, path.c_str());
    // Comparing addresses shows that the second call returns the cached entry itself, not an equal
    // copy.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(second.width, 64);
    // Without a display nothing is uploaded, and the cache keeps its entry.
    EXPECT_EQ(display(), nullptr);
    const std::string other = atlas("headless", 16, 16);
    // The id 0 stands for no texture. The decoded image is still expected in the cache afterwards,
    // so decoding must not depend on a display being present.
    EXPECT_EQ(loadGameTextureCut(vm, other.c_str(), 0, 0, 4, 4, 1, 1, false), 0u);
    ASSERT_NE(findDecodedGameTexture(other), nullptr);
    EXPECT_EQ(findDecodedGameTexture(other)->width, 16);
}

TEST_F(GameTextureCuts, AMissingOrBrokenAtlasLogsOnceAndGivesNothing) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;  // empty: no file
    };
    test::DdsShape cube;
    cube.width = cube.height = 4;
    cube.cube = true;
    const std::vector<std::uint8_t> whole = atlasDds(8, 8);
    const Case cases[] = {
        {"absent", {}},
        {"not-a-dds", {'h', 'e', 'l', 'l', 'o'}},
        {"truncated", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 140)},
        {"cube", test::buildDdsChain(cube)},  // parses, but a cube does not decode to one image
    };
    for (const Case& c : cases) {
        const std::string path = std::string("test/cuts/missing-") + c.name + ".dds";
        if (!c.bytes.empty()) world.put(path, c.bytes);
        // Both start at a nonzero value, so the zeros expected below must come from the calls.
        std::uint32_t first = 1, second = 1;
        // Both loads run inside one capture, so the single occurrence expected below shows that
        // the second load stays silent. That second load asks for the whole image with width 0,
        // which must not turn an empty image into a texture.
        const std::string log = logOf([&] {
            first = loadGameTextureCut(vm, path.c_str(), 0, 0, 4, 4, 1, 1, false);
            second = loadGameTextureCut(vm, path.c_str(), 0, 0, 0, 0, 1, 1, false);
        });
        EXPECT_EQ(first, 0u) << c.name;
        EXPECT_EQ(second, 0u) << c.name;
        EXPECT_EQ(occurrences(log, "[warn] proc buildings: the game texture " + path + " is missing (drawn one used)\n"),
                  1u)
            << c.name << ": " << log;
        // A failure is cached as an entry without pixels. This keeps a path that was tried and
        // failed apart from one that was not requested, which gives null.
        ASSERT_NE(findDecodedGameTexture(path), nullptr) << c.name;
        EXPECT_TRUE(findDecodedGameTexture(path)->pixels.empty()) << c.name;
    }
}

TEST(GameTextureCutRectangle, WhichRectanglesAreCut) {
    const DecodedGameTexture image = decodedAtlas(64, 32);
    struct Case {
        const char* name;
        int x, y, width, height;
        bool cut;
        int wantWidth, wantHeight;
    };
    constexpr int kMax = std::numeric_limits<int>::max();
    // A rectangle may end exactly on the edge: 54 + 10 = 64 is cut and 54 + 11 = 65 is refused.
    // With width 0 the y and height are ignored as well. In the last two rows x + width exceeds
    // the int range, so a bounds check that adds them as ints would overflow.
    const Case cases[] = {
        {"width 0 takes the whole image, x ignored", -5, 3, 0, 7, true, 64, 32},
        {"negative width likewise", 9, -9, -1, 0, true, 64, 32},
        {"negative x", -1, 0, 10, 4, false, 0, 0},
        {"negative y", 0, -1, 10, 4, false, 0, 0},
        {"ends at the right edge", 54, 0, 10, 4, true, 10, 4},
        {"one pixel wider", 54, 0, 11, 4, false, 0, 0},
        {"ends at the bottom edge", 0, 28, 4, 4, true, 4, 4},
        {"one row lower", 0, 29, 4, 4, false, 0, 0},
        {"height 0", 0, 0, 4, 0, false, 0, 0},
        {"sums past the integer range", 10, 0, kMax, 4, false, 0, 0},
        {"x past the integer range", kMax, 0, 1, 1, false, 0, 0},
    };
    for (const Case& c : cases) {
        GameTextureCutPixels cut;
        ASSERT_EQ(cutGameTexture(image, c.x, c.y, c.width, c.height, 1, 1, false, cut), c.cut) << c.name;
        // For a refused rectangle nothing is required of the output object.
        if (!c.cut) continue;
        EXPECT_EQ(std::make_pair(cut.width, cut.height), std::make_pair(c.wantWidth, c.wantHeight)) << c.name;
        EXPECT_EQ(cut.pixels.size(), static_cast<std::size_t>(c.wantWidth * c.wantHeight * 4)) << c.name;
    }
    GameTextureCutPixels cut;
    // Width 0 asks for the whole image, but an image without pixels has nothing to give and is
    // refused.
    EXPECT_FALSE(cutGameTexture(DecodedGameTexture{}, 0, 0, 0, 0, 1, 1, false, cut));
}

TEST(GameTextureCutRectangle, TheBottomRowComesFirst) {
    const DecodedGameTexture image = decodedAtlas(64, 32);
    GameTextureCutPixels one, two;
    ASSERT_TRUE(cutGameTexture(image, 5, 7, 3, 1, 1, 1, false, one));
    EXPECT_EQ(cutPixel(one, 0, 0), atlasPixel(5, 7));
    EXPECT_EQ(cutPixel(one, 2, 0), atlasPixel(7, 7));
    ASSERT_TRUE(cutGameTexture(image, 5, 7, 3, 2, 1, 1, false, two));
    // Row r of a cut comes from image row y + height - 1 - r, here 7 + 2 - 1 - 0 = 8. The one-row
    // cut above cannot show the flip, since its top and bottom row are the same.
    EXPECT_EQ(cutPixel(two, 0, 0), atlasPixel(5, 8));
    EXPECT_EQ(cutPixel(two, 1, 1), atlasPixel(6, 7));
}

TEST(GameTextureCutColour, SaturationAndBrightness) {
    DecodedGameTexture image;
    image.width = 3;
    image.height = 1;
    // A mixed colour, black and white, each with its own alpha. The alpha must come through every
    // case unchanged, whatever happens to the colour.
    image.pixels = {200, 100, 50, 77, 0, 0, 0, 1, 255, 255, 255, 254};
    auto colour = [&](float saturation, float brightness) {
        GameTextureCutPixels cut;
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a lambda that
        // returns the pixels does not allow.
        EXPECT_TRUE(cutGameTexture(image, 0, 0, 3, 1, saturation, brightness, false, cut));
        return cut.pixels;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float saturation, brightness;
        std::vector<std::uint8_t> want;
    };
    // Results are clamped and then truncated: with brightness 2, 200 becomes 400 and is stored as
    // 255; with 0.5, 255 becomes 127.5 and is stored as 127. White at saturation 0 must still give
    // 255, so a weighted sum landing just below it would show as 254.
    const Case cases[] = {
        {"unchanged", 1, 1, image.pixels},
        {"brightness 2", 1, 2, {255, 200, 100, 77, 0, 0, 0, 1, 255, 255, 255, 254}},
        // L = 0.11 * 50 + (0.3 * 200 + 0.59 * 100) = 124.5, truncated.
        {"saturation 0 gives the grey", 0, 1, {124, 124, 124, 77, 0, 0, 0, 1, 255, 255, 255, 254}},
        {"darker", 1, 0.5f, {100, 50, 25, 77, 0, 0, 0, 1, 127, 127, 127, 254}},
        {"negative brightness clamps to 0", 1, -1, {0, 0, 0, 77, 0, 0, 0, 1, 0, 0, 0, 254}},
        // NaN counts as a change; a channel that comes out NaN is stored as 0.
        {"NaN saturation", nan, 1, {0, 0, 0, 77, 0, 0, 0, 1, 0, 0, 0, 254}},
    };
    for (const Case& c : cases) EXPECT_EQ(colour(c.saturation, c.brightness), c.want) << c.name;
}

TEST(GameTextureCutTiling, BordersShowTheHalfShiftedCopy) {
    const DecodedGameTexture image = decodedAtlas(320, 320);
    GameTextureCutPixels plain, tiled;
    ASSERT_TRUE(cutGameTexture(image, 0, 0, 320, 320, 1, 1, false, plain));
    ASSERT_TRUE(cutGameTexture(image, 0, 0, 320, 320, 1, 1, true, tiled));
    // At the border the shifted copy replaces the pixel entirely. When the cut repeats, column 319
    // meets column 0; they show plain columns 159 and 160, which are neighbours, so the seam
    // disappears. The column for 319 is (319 + 160) mod 320 = 159.
    EXPECT_EQ(cutPixel(tiled, 0, 0), cutPixel(plain, 160, 160));
    // The centre keeps its own pixel; its shifted partner would be the corner (0, 0), where the
    // plain cut has its seam.
    EXPECT_EQ(cutPixel(tiled, 160, 160), cutPixel(plain, 160, 160));
    EXPECT_EQ(cutPixel(tiled, 319, 0), cutPixel(plain, 159, 160));
    EXPECT_EQ(cutPixel(tiled, 100, 250), cutPixel(plain, 100, 250));  // past 22 %: untouched
    // Halfway into the blend both pixels count.
    const auto mixed = cutPixel(tiled, 10, 100), own = cutPixel(plain, 10, 100), shifted = cutPixel(plain, 170, 260);
    // The partner of (10, 100) lies 160 further on each axis, at (170, 260). Red is 10 in one and
    // 170 in the other, so a blend is distinguishable from both.
    EXPECT_NE(mixed, own);
    EXPECT_NE(mixed, shifted);
    // A cut of one pixel or one row still tiles.
    GameTextureCutPixels thin;
    ASSERT_TRUE(cutGameTexture(image, 3, 4, 1, 5, 1, 1, true, thin));
    // Tiling keeps the size of the cut: 1 * 5 * 4 = 20 bytes.
    EXPECT_EQ(thin.pixels.size(), 20u);
}

TEST(GameTextureCutUpload, ThroughTheCurrentDisplay) {
    test::DisplayWorld world;
    const std::string path = "test/cuts/upload.dds";
    world.gui.put(path, atlasDds(300, 260));
    // The display has to be current before the load, since without one the load returns 0.
    Display* d = world.installAsCurrent();
    ASSERT_EQ(display(), d);
    // The rectangle ends at 20 + 256 = 276 and 2 + 256 = 258, inside the 300 x 260 atlas.
    const std::uint32_t id = loadGameTextureCut(world.vm, path.c_str(), 20, 2, 256, 256, 1, 1, false);
    ASSERT_NE(id, 0u);
    const auto& texture = world.device->textures.at(id);
    // Halving 256 down to 1 gives nine levels: 256, 128, 64, 32, 16, 8, 4, 2, 1.
    EXPECT_EQ(texture.levels, 9);
    EXPECT_EQ(texture.images.size(), 9u);
    const auto& level0 = texture.images.at({0, 0});
    ASSERT_EQ(level0.bytes.size(), 256u * 256 * 4);
    for (int y : {0, 17, 255}) {
        for (int x : {0, 100, 255}) {
            // Uploaded row y shows atlas row 257 - y, so row 0 is atlas row 257 and row 255 is
            // atlas row 2.
            const auto want = atlasPixel(20 + x, 2 + 255 - y);
            const Pixel got = pixelIn(level0.bytes, (static_cast<std::size_t>(y) * 256 + static_cast<std::size_t>(x)) * 4);
            // The device receives blue first, while the decoded image and the cut hold red first,
            // so channels 0 and 2 are swapped in the expected pixel.
            EXPECT_EQ(got, (Pixel{want[2], want[1], want[0], want[3]})) << x << ", " << y;
        }
    }
    EXPECT_EQ(texture.sampling.wrapS, 0);  // repeat: wall UVs run past 1
    EXPECT_EQ(texture.sampling.wrapT, 0);
    EXPECT_EQ(texture.sampling.minFilter, 2);
    // A rectangle that does not fit uploads nothing.
    const std::size_t before = world.device->textures.size();
    // The atlas is already decoded, so the refusal comes from the rectangle: 100 + 256 = 356
    // exceeds the width of 300. The texture count is compared as well, because the returned 0
    // alone would not reveal a texture created and left behind.
    EXPECT_EQ(loadGameTextureCut(world.vm, path.c_str(), 100, 0, 256, 256, 1, 1, false), 0u);
    EXPECT_EQ(world.device->textures.size(), before);
}

} // namespace
} // namespace vesk::engine
