// The upscaled image in the source's format: level list, byte layouts, BC1 colour blocks and
// DXT3/DXT5 alpha, checked by hand on small blocks and against libsquish on ImageMagick's
// built-in pictures.
#include "engine/night/texture_upscale.h"

#include "tests/engine/night/upscale_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/image_metrics.h"
#include "tests/support/dds_builder.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <cmath>
#include <cstdio>

using namespace vesk;

namespace {

// 16 pixels of one colour.
std::array<std::uint8_t, 64> uniformBlock(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    std::array<std::uint8_t, 64> px{};
    for (int i = 0; i < 16; ++i) {
        px[i * 4] = r, px[i * 4 + 1] = g, px[i * 4 + 2] = b, px[i * 4 + 3] = a;
    }
    return px;
}

std::uint16_t endpointAt(const std::uint8_t* block, int k) {
    return static_cast<std::uint16_t>(block[2 * k] | (block[2 * k + 1] << 8));
}
int indexAt(const std::uint8_t* block, int i) {
    const std::uint32_t bits = block[4] | (block[5] << 8) | (block[6] << 16) | (std::uint32_t(block[7]) << 24);
    return (bits >> (2 * i)) & 3;
}

// An ImageMagick built-in picture as RGBA, cut to even sides.
bool magickPicture(const std::string& name, int& w, int& h, std::vector<std::uint8_t>& rgba) {
    const test::ChildResult size = test::runChild({"/usr/bin/identify", "-format", "%w %h", name});
    if (size.exitCode != 0 || std::sscanf(size.out.c_str(), "%d %d", &w, &h) != 2) return false;
    w &= ~1;
    h &= ~1;
    const std::string crop = std::to_string(w) + "x" + std::to_string(h) + "+0+0";
    const test::ChildResult pixels = test::runChild({"/usr/bin/convert", name, "-crop", crop, "-depth", "8", "rgba:-"});
    if (pixels.exitCode != 0 || pixels.out.size() != std::size_t(w) * h * 4) return false;
    rgba.assign(pixels.out.begin(), pixels.out.end());
    return true;
}

} // namespace

TEST(UpscaleBlocks, ColourBlockCases) {
    // Uniform opaque colour that 5:6:5 holds exactly: four-colour mode with c0 = c1 and every
    // index 0.
    std::uint8_t out[8];
    for (const auto& px : {uniformBlock(197, 121, 41, 255), uniformBlock(0, 0, 0, 255), uniformBlock(255, 255, 255, 255)}) {
        for (bool punch : {true, false}) {
            engine::texup::encodeColourBlock(px.data(), punch, out);
            EXPECT_EQ(endpointAt(out, 0), endpointAt(out, 1)) << int(px[0]);
            for (int i = 0; i < 16; ++i) EXPECT_EQ(indexAt(out, i), 0) << int(px[0]) << " " << i;
        }
    }
    // A uniform colour between 5:6:5 steps: the pair rounded up and down around the mean decodes
    // nearer than the one endpoint of the nearest step (197, 121, 41 for 200, 120, 40).
    const auto between = uniformBlock(200, 120, 40, 255);
    engine::texup::encodeColourBlock(between.data(), false, out);
    render::Image one;
    one.format = render::Image::Format::Dxt1;
    one.width = one.height = 4;
    one.mipCount = 1;
    one.levels.push_back(Bytes(out, out + 8));
    Bytes decoded;
    int dw = 0, dh = 0;
    ASSERT_TRUE(render::decodeRgba(one, 0, decoded, dw, dh));
    for (int i = 0; i < 16; ++i) {
        const double d[3] = {decoded[i * 4] - 200.0, decoded[i * 4 + 1] - 120.0, decoded[i * 4 + 2] - 40.0};
        EXPECT_LT(0.3 * d[0] * d[0] + 0.59 * d[1] * d[1] + 0.11 * d[2] * d[2], 0.3 * 9 + 0.59 * 1 + 0.11 * 1) << i;
    }
    // Fully transparent with punch-through: c0 = c1 = 0, every index 3.
    const auto clear = uniformBlock(90, 80, 70, 0);
    engine::texup::encodeColourBlock(clear.data(), true, out);
    EXPECT_EQ(endpointAt(out, 0), 0);
    EXPECT_EQ(endpointAt(out, 1), 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(indexAt(out, i), 3) << i;

    // Opaque red and blue with some pixels below alpha 128: three-colour mode, index 3 exactly
    // on those pixels.
    std::array<std::uint8_t, 64> mixed{};
    for (int i = 0; i < 16; ++i) {
        const bool hole = i % 5 == 0;
        const bool red = i % 2 == 0;
        mixed[i * 4] = red ? 255 : 0;
        mixed[i * 4 + 2] = red ? 0 : 255;
        mixed[i * 4 + 3] = hole ? 127 : (i == 3 ? 128 : 255);
    }
    engine::texup::encodeColourBlock(mixed.data(), true, out);
    EXPECT_LE(endpointAt(out, 0), endpointAt(out, 1));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(indexAt(out, i) == 3, i % 5 == 0) << i;
    // Decoded by libsquish: the opaque pixels keep their colour, the holes are transparent.
    std::uint8_t squished[64];
    squish::Decompress(squished, out, squish::kDxt1);
    for (int i = 0; i < 16; ++i) {
        if (i % 5 == 0) {
            EXPECT_EQ(squished[i * 4 + 3], 0) << i;
            continue;
        }
        EXPECT_NEAR(squished[i * 4], mixed[i * 4], 8) << i;
        EXPECT_NEAR(squished[i * 4 + 2], mixed[i * 4 + 2], 8) << i;
    }
    // Without punch-through the same block is four-colour: c0 > c1, no index means transparent.
    engine::texup::encodeColourBlock(mixed.data(), false, out);
    EXPECT_GT(endpointAt(out, 0), endpointAt(out, 1));
}

TEST(UpscaleBlocks, EvaluationPicksNearestEntryAndSumsError) {
    // Endpoints white (0xFFFF) and black (0): palette 255, 0, 170, 85 per channel.
    std::array<std::uint8_t, 64> px{};
    const std::uint8_t greys[4] = {255, 0, 170, 85};
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) px[i * 4 + c] = static_cast<std::uint8_t>(greys[i % 4] + (i == 5 && c == 0 ? 10 : 0));
    bool included[16];
    std::fill(included, included + 16, true);
    included[15] = false;
    std::uint8_t indices[16];
    const double error = engine::texup::evaluateColourBlock(px.data(), included, 0xFFFF, 0, true, indices);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(indices[i], i % 4) << i;
    EXPECT_EQ(indices[15], 3);
    EXPECT_DOUBLE_EQ(error, 0.3 * 10 * 10);  // pixel 5 is 10 off in red only
    // Three-colour mode: the middle entry is the mean 127, nearer to 85 and 170 than the ends.
    engine::texup::evaluateColourBlock(px.data(), included, 0, 0xFFFF, false, indices);
    EXPECT_EQ(indices[0], 1);
    EXPECT_EQ(indices[1], 0);
    EXPECT_EQ(indices[2], 2);
    EXPECT_EQ(indices[3], 2);
}

TEST(UpscaleBlocks, AlphaBlocks) {
    // DXT5 constant alpha: a0 = a1 and every index 0.
    auto constant = uniformBlock(10, 20, 30, 200);
    std::uint8_t alpha[8];
    engine::texup::encodeInterpolatedAlpha(constant.data(), alpha);
    EXPECT_EQ(alpha[0], 200);
    EXPECT_EQ(alpha[1], 200);
    for (int k = 2; k < 8; ++k) EXPECT_EQ(alpha[k], 0) << k;

    // A ramp: largest first, and libsquish decodes each pixel to the nearest of the 8 levels.
    std::array<std::uint8_t, 64> ramp{};
    for (int i = 0; i < 16; ++i) ramp[i * 4 + 3] = static_cast<std::uint8_t>(10 + i * 15);
    engine::texup::encodeInterpolatedAlpha(ramp.data(), alpha);
    EXPECT_EQ(alpha[0], 235);
    EXPECT_EQ(alpha[1], 10);
    std::uint8_t block[16], decoded[64];
    std::copy(alpha, alpha + 8, block);
    engine::texup::encodeColourBlock(ramp.data(), false, block + 8);
    squish::Decompress(decoded, block, squish::kDxt5);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(decoded[i * 4 + 3], ramp[i * 4 + 3], 17) << i;

    // DXT3: floor((a + 8) / 17) per pixel, even pixels in the low nibble.
    engine::texup::encodeExplicitAlpha(ramp.data(), alpha);
    for (int i = 0; i < 16; ++i) {
        const int nibble = (alpha[i / 2] >> (4 * (i % 2))) & 15;
        EXPECT_EQ(nibble, (ramp[i * 4 + 3] + 8) / 17) << i;
    }
}

TEST(UpscaleBlocks, AssemblyLayoutsAndLevels) {
    struct Case {
        const char* fourCC;
        std::uint32_t bits;
        int w, h, mips;
        std::size_t topBytes;
    };
    const Case cases[] = {
        {"DXT1", 32, 2, 2, 2, 8},        // 4x4: one block
        {"DXT1", 32, 1, 1, 1, 8},        // 2x2: one block
        {"DXT5", 32, 1, 1, 1, 16},
        {"DXT3", 32, 4, 2, 3, 2 * 16},   // 8x4: two blocks
        {"DXT5", 32, 6, 6, 1, 9 * 16},   // 12x12: nine blocks
        {"", 32, 3, 2, 2, 6 * 4 * 4},    // 6x4 BGRA
        {"", 24, 3, 2, 2, 6 * 4 * 3},    // 6x4 BGR
    };
    for (const Case& c : cases) {
        const render::Image source = test::upscaleSource(c.fourCC, c.w, c.h, c.mips, c.bits);
        std::vector<std::uint8_t> rgba(std::size_t(4) * 2 * c.w * 2 * c.h);
        for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 13);
        render::Image out;
        ASSERT_TRUE(engine::texup::buildUpscaled(source, rgba, out)) << c.fourCC << c.w;
        EXPECT_EQ(out.format, source.format);
        EXPECT_EQ(out.width, 2 * c.w);
        EXPECT_EQ(out.height, 2 * c.h);
        EXPECT_FALSE(out.cube);
        ASSERT_EQ(out.levels.size(), std::size_t(c.mips + 1));
        EXPECT_EQ(out.mipCount, c.mips + 1);
        EXPECT_EQ(out.levels[0].size(), c.topBytes) << c.fourCC << c.w;
        for (int l = 0; l < c.mips; ++l) EXPECT_EQ(out.levels[l + 1], source.levels[l]) << l;
        if (c.fourCC[0] == 0) {
            const int size = c.bits / 8;
            for (std::size_t p = 0; p < rgba.size() / 4; ++p) {
                EXPECT_EQ(out.levels[0][p * size + 0], rgba[p * 4 + 2]) << p;
                EXPECT_EQ(out.levels[0][p * size + 1], rgba[p * 4 + 1]) << p;
                EXPECT_EQ(out.levels[0][p * size + 2], rgba[p * 4 + 0]) << p;
                if (size == 4) {
                    EXPECT_EQ(out.levels[0][p * size + 3], rgba[p * 4 + 3]) << p;
                }
            }
        }
    }
}

TEST(UpscaleBlocks, SmallTopLevelRepeatsItsLastRowAndColumn) {
    // 2x2 upscaled grey pixels in one DXT5 block: decoded, the 4x4 block repeats them outward.
    const render::Image source = test::upscaleSource("DXT5", 1, 1, 1);
    const std::vector<std::uint8_t> rgba = {0, 0, 0, 255, 85, 85, 85, 128, 170, 170, 170, 64, 255, 255, 255, 0};
    render::Image out;
    ASSERT_TRUE(engine::texup::buildUpscaled(source, rgba, out));
    ASSERT_EQ(out.levels[0].size(), 16u);
    std::uint8_t decoded[64];
    squish::Decompress(decoded, out.levels[0].data(), squish::kDxt5);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const int sx = std::min(x, 1), sy = std::min(y, 1);
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(decoded[(y * 4 + x) * 4 + c], rgba[(sy * 2 + sx) * 4 + c], c == 3 ? 20 : 12)
                    << x << "," << y << " " << c;
        }
}

TEST(UpscaleBlocks, RefusesCubesEmptySourcesAndWrongSizes) {
    render::Image out;
    out.width = 77;
    const render::Image square = test::upscaleSource("DXT1", 4, 4, 1);
    EXPECT_FALSE(engine::texup::buildUpscaled(square, std::vector<std::uint8_t>(8 * 8 * 4 - 1), out));
    EXPECT_FALSE(engine::texup::buildUpscaled(square, std::vector<std::uint8_t>(4 * 4 * 4), out));
    test::DdsShape cube;
    cube.width = cube.height = 4;
    cube.cube = true;
    render::Image cubeImage;
    ASSERT_TRUE(render::parseDds(test::buildDdsChain(cube), cubeImage, nullptr));
    EXPECT_FALSE(engine::texup::buildUpscaled(cubeImage, std::vector<std::uint8_t>(8 * 8 * 4), out));
    render::Image empty;
    empty.width = empty.height = 4;
    EXPECT_FALSE(engine::texup::buildUpscaled(empty, std::vector<std::uint8_t>(8 * 8 * 4), out));
    EXPECT_EQ(out.width, 77);  // untouched
}

// Our blocks decoded by libsquish reach at least the quality of libsquish's own range fit.
TEST(UpscaleBlocks, QualityAgainstLibsquishOnMagickPictures) {
    for (const char* name : {"rose:", "logo:", "wizard:", "granite:"}) {
        int w = 0, h = 0;
        std::vector<std::uint8_t> rgba;
        ASSERT_TRUE(magickPicture(name, w, h, rgba)) << name;
        for (const auto& [fourCC, flag] : {std::pair<const char*, int>{"DXT1", squish::kDxt1}, {"DXT5", squish::kDxt5}}) {
            // The picture as the upscaled top level of a source of half its size.
            const render::Image source = test::upscaleSource(fourCC, w / 2, h / 2, 1);
            render::Image out;
            ASSERT_TRUE(engine::texup::buildUpscaled(source, rgba, out)) << name;
            std::vector<std::uint8_t> ours(rgba.size()), range(rgba.size());
            squish::DecompressImage(ours.data(), w, h, out.levels[0].data(), flag);
            std::vector<std::uint8_t> rangeBlocks(std::size_t(squish::GetStorageRequirements(w, h, flag)));
            squish::CompressImage(rgba.data(), w, h, rangeBlocks.data(), flag | squish::kColourRangeFit);
            squish::DecompressImage(range.data(), w, h, rangeBlocks.data(), flag);
            const double ourPsnr = test::psnrRgb(rgba, ours), rangePsnr = test::psnrRgb(rgba, range);
            EXPECT_GE(ourPsnr, rangePsnr) << name << " " << fourCC;
            std::printf("[ psnr ] %s %s: ours %.2f dB, libsquish range fit %.2f dB\n", name, fourCC, ourPsnr, rangePsnr);
        }
    }
}
