// The built-in 2x upscaler on small synthetic textures: the kernel, the ringing clamp, alpha,
// colour bleeding, normal maps and clamped interface edges.
#include "engine/night/texture_upscale.h"

#include "tests/support/dds_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

using namespace vesk;
using engine::texup::Kind;

namespace {

render::Image filterImage(const std::vector<std::uint8_t>& dds) {
    render::Image image;
    EXPECT_TRUE(render::parseDds(dds, image, nullptr));
    return image;
}

// An uncompressed texture of w x h RGBA pixels.
render::Image filterRgba(int w, int h, const std::vector<std::uint8_t>& rgba) {
    test::DdsShape s;
    s.width = w;
    s.height = h;
    return filterImage(test::buildDdsRgba(s, rgba));
}

struct Upscaled {
    Bytes rgba;
    int w = 0, h = 0;
    const std::uint8_t* at(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * w + x) * 4]; }
};

Upscaled upscaled(const render::Image& image, Kind kind, bool wrap) {
    Upscaled u;
    EXPECT_TRUE(engine::texup::upscaleLevel0(image, kind, wrap, u.rgba, u.w, u.h));
    return u;
}

double lanczosFormula(double d) {
    if (d == 0) return 1;
    const double p = std::numbers::pi * d;
    return 3 * std::sin(p) * std::sin(p / 3) / (p * p);
}

} // namespace

TEST(UpscaleFilter, KernelIsNormalisedLanczos3) {
    const auto& taps = engine::texup::lanczosTaps();
    const float published[2][6] = {{0.007378271f, -0.06799726f, 0.2710106f, 0.8927708f, -0.1332746f, 0.03011229f},
                                   {0.03011229f, -0.1332746f, 0.8927708f, 0.2710106f, -0.06799726f, 0.007378271f}};
    for (int phase = 0; phase < 2; ++phase) {
        // Output 2k + phase lies at source k - 0.25 + phase / 2; taps start at k + phase - 3.
        const double position = phase == 0 ? -0.25 : 0.25;
        double w[6], sum = 0;
        for (int t = 0; t < 6; ++t) sum += w[t] = lanczosFormula(phase - 3 + t - position);
        for (int t = 0; t < 6; ++t) {
            EXPECT_NEAR(taps[phase][t], w[t] / sum, 1e-7) << phase << " " << t;
            EXPECT_NEAR(taps[phase][t], published[phase][t], 1e-7) << phase << " " << t;
        }
    }
}

TEST(UpscaleFilter, OnePixelWrapsToFourCopies) {
    for (Kind kind : {Kind::Colour, Kind::AlphaTested, Kind::Normal, Kind::Mask, Kind::Ui}) {
        const Upscaled u = upscaled(filterRgba(1, 1, {140, 120, 130, 77}), kind, true);
        ASSERT_EQ(u.w, 2);
        ASSERT_EQ(u.h, 2);
        // As a normal this colour is far from unit length: left alone.
        EXPECT_EQ(u.rgba, Bytes({140, 120, 130, 77, 140, 120, 130, 77, 140, 120, 130, 77, 140, 120, 130, 77}))
            << engine::texup::kindName(kind);
    }
}

TEST(UpscaleFilter, SkipAndUndecodableGiveNothing) {
    Bytes out;
    int w = 0, h = 0;
    EXPECT_FALSE(engine::texup::upscaleLevel0(filterRgba(1, 1, {1, 2, 3, 4}), Kind::Skip, true, out, w, h));
    // A top level shorter than its size needs.
    render::Image cut;
    cut.width = cut.height = 4;
    cut.mipCount = 1;
    cut.levels.push_back(Bytes(3, 0));
    EXPECT_FALSE(engine::texup::upscaleLevel0(cut, Kind::Colour, true, out, w, h));
}

TEST(UpscaleFilter, HardEdgeStaysWithinItsValues) {
    // Left half 64, right half 192: the Lanczos lobes would ring past both values without the
    // 2x2 clamp. Mask has no sharpening, so what comes out is the filter alone.
    const int n = 16;
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const std::uint8_t v = x < n / 2 ? 64 : 192;
            rgba.insert(rgba.end(), {v, v, v, 255});
        }
    for (bool wrap : {true, false}) {
        const Upscaled u = upscaled(filterRgba(n, n, rgba), Kind::Mask, wrap);
        for (int y = 0; y < u.h; ++y)
            for (int x = 0; x < u.w; ++x) {
                ASSERT_GE(u.at(x, y)[0], 64) << x << "," << y << " wrap " << wrap;
                ASSERT_LE(u.at(x, y)[0], 192) << x << "," << y << " wrap " << wrap;
                // A picture uniform down its columns stays so.
                ASSERT_EQ(u.at(x, y)[0], u.at(x, 0)[0]) << x << "," << y;
            }
        // Far from the edges the values are exact; next to the edge they lie between.
        EXPECT_EQ(u.at(6, 0)[0], 64);
        EXPECT_EQ(u.at(u.w / 2 + 6, 0)[0], 192);
        EXPECT_GT(u.at(u.w / 2 - 1, 0)[0], 64);
        EXPECT_LT(u.at(u.w / 2, 0)[0], 192);
    }
}

TEST(UpscaleFilter, DxtOneHolesKeepHardAlphaAndDxtFiveKeepsGradedAlpha) {
    // 8x8 DXT1: opaque red blocks beside blocks with transparent texels (three-colour mode).
    const std::uint8_t solid[16] = {};
    std::uint8_t holes[16];
    for (int i = 0; i < 16; ++i) holes[i] = (i % 3 == 0) ? 3 : 0;
    std::vector<std::uint8_t> blocks;
    for (int b = 0; b < 4; ++b) {
        const auto block = b % 2 ? test::bc1Block(0xF800, 0xF800, holes) : test::bc1Block(0xF800, 0x001F, solid);
        blocks.insert(blocks.end(), block.begin(), block.end());
    }
    test::DdsShape s;
    s.width = s.height = 8;
    s.fourCC = "DXT1";
    const Upscaled hard = upscaled(filterImage(test::buildDds(s, blocks)), Kind::AlphaTested, true);
    std::set<int> alphas;
    for (std::size_t i = 3; i < hard.rgba.size(); i += 4) alphas.insert(hard.rgba[i]);
    EXPECT_EQ(alphas, std::set<int>({0, 255}));

    // 8x8 DXT5 whose alpha runs 0..255 across the block: the output keeps many levels.
    std::uint8_t alphaIndices[16];
    for (int i = 0; i < 16; ++i) {
        const int col = i % 4;  // a0 = 255 (index 0), a1 = 0 (index 1), 2..7 between
        alphaIndices[i] = col == 0 ? 1 : col == 1 ? 5 : col == 2 ? 3 : 0;
    }
    blocks.clear();
    for (int b = 0; b < 4; ++b) {
        const auto alpha = test::dxt5AlphaBlock(255, 0, alphaIndices);
        const auto colour = test::bc1Block(0xFFFF, 0x0000, solid);
        blocks.insert(blocks.end(), alpha.begin(), alpha.end());
        blocks.insert(blocks.end(), colour.begin(), colour.end());
    }
    s.fourCC = "DXT5";
    const Upscaled soft = upscaled(filterImage(test::buildDds(s, blocks)), Kind::AlphaTested, true);
    alphas.clear();
    for (std::size_t i = 3; i < soft.rgba.size(); i += 4) alphas.insert(soft.rgba[i]);
    EXPECT_GE(alphas.size(), 6u);
}

TEST(UpscaleFilter, RedOverTransparentBlackBleedsRed) {
    // A red square in the middle of a transparent black 16x16 texture.
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool inside = x >= 5 && x < 11 && y >= 5 && y < 11;
            rgba.insert(rgba.end(), {std::uint8_t(inside ? 255 : 0), 0, 0, std::uint8_t(inside ? 255 : 0)});
        }
    const render::Image image = filterRgba(16, 16, rgba);
    for (Kind kind : {Kind::AlphaTested, Kind::Ui}) {
        const Upscaled u = upscaled(image, kind, kind != Kind::Ui);
        // Every pixel, transparent or not, is red: no dark fringe to filter in.
        for (int y = 0; y < u.h; ++y)
            for (int x = 0; x < u.w; ++x) {
                ASSERT_EQ(u.at(x, y)[0], 255) << engine::texup::kindName(kind) << " " << x << "," << y;
                ASSERT_EQ(u.at(x, y)[1], 0);
            }
    }
    // A plain colour texture is not bled: its border stays dark.
    const Upscaled plain = upscaled(image, Kind::Colour, true);
    EXPECT_EQ(plain.at(0, 0)[0], 0);
}

TEST(UpscaleFilter, BleedFillsOpenPixelsFromTheirNeighbours) {
    // Row of five: filled, open, open, open, filled (blue, then green); no wrap.
    engine::texup::FloatImage im;
    im.width = 5;
    im.height = 1;
    im.pixels = {0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1};
    engine::texup::bleedColour(im, false, 0.5f);
    const float expected[5][4] = {{0, 0, 1, 1}, {0, 0, 1, 0}, {0, 0.5f, 0.5f, 0}, {0, 1, 0, 0}, {0, 1, 0, 1}};
    for (int i = 0; i < 5; ++i)
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(im.pixels[i * 4 + c], expected[i][c]) << i << " " << c;
    // Nothing filled: nothing to bleed from.
    engine::texup::FloatImage none;
    none.width = 2;
    none.height = 1;
    none.pixels = {0.3f, 0.2f, 0.1f, 0, 0.6f, 0.5f, 0.4f, 0};
    const std::vector<float> before = none.pixels;
    engine::texup::bleedColour(none, true, 0.5f);
    EXPECT_EQ(none.pixels, before);
}

TEST(UpscaleFilter, NormalMapsRenormaliseOnlyTrueNormals) {
    // A true normal map tilted in x, and a grey height picture classified as normal.
    auto sample = [](float x, float y, float z) {
        return std::vector<std::uint8_t>{std::uint8_t(std::lround((x * 0.5f + 0.5f) * 255)),
                                         std::uint8_t(std::lround((y * 0.5f + 0.5f) * 255)),
                                         std::uint8_t(std::lround((z * 0.5f + 0.5f) * 255)), 255};
    };
    std::vector<std::uint8_t> normals, heights;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const float a = (x % 2 ? 0.6f : -0.6f);
            const auto n = sample(a, 0, std::sqrt(1 - a * a));
            normals.insert(normals.end(), n.begin(), n.end());
            const std::uint8_t g = std::uint8_t(x * 30);
            heights.insert(heights.end(), {g, g, g, 255});
        }
    const Upscaled n = upscaled(filterRgba(8, 8, normals), Kind::Normal, true);
    for (int y = 0; y < n.h; ++y)
        for (int x = 0; x < n.w; ++x) {
            const std::uint8_t* p = n.at(x, y);
            const double vx = p[0] / 127.5 - 1, vy = p[1] / 127.5 - 1, vz = p[2] / 127.5 - 1;
            EXPECT_NEAR(std::sqrt(vx * vx + vy * vy + vz * vz), 1.0, 0.02) << x << "," << y;
        }
    // The height picture comes out as the mask treatment gives it: interpolated only.
    const render::Image heightImage = filterRgba(8, 8, heights);
    EXPECT_EQ(upscaled(heightImage, Kind::Normal, true).rgba, upscaled(heightImage, Kind::Mask, true).rgba);
}

TEST(UpscaleFilter, InterfacePicturesNeverWrap) {
    // Left column white, the rest black; right column red. Under Ui (even asked to wrap) the
    // left border never takes red, nor the right border white; a wrapping colour texture does.
    const int n = 8;
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            if (x == 0) rgba.insert(rgba.end(), {255, 255, 255, 255});
            else if (x == n - 1) rgba.insert(rgba.end(), {255, 0, 0, 255});
            else rgba.insert(rgba.end(), {0, 0, 0, 255});
        }
    const render::Image image = filterRgba(n, n, rgba);
    for (bool wrap : {true, false}) {
        const Upscaled ui = upscaled(image, Kind::Ui, wrap);
        for (int y = 0; y < ui.h; ++y) {
            EXPECT_EQ(ui.at(0, y)[0], 255) << y;
            EXPECT_EQ(ui.at(0, y)[1], 255) << y;  // no red pulled in: green stays
            EXPECT_EQ(ui.at(ui.w - 1, y)[1], 0) << y;  // no white pulled in
        }
    }
    const Upscaled colour = upscaled(image, Kind::Colour, true);
    EXPECT_LT(colour.at(0, 0)[1], 255);  // wrapped: red's neighbourhood reaches the left border
}

TEST(UpscaleFilter, SharpeningStaysInRange) {
    engine::texup::FloatImage im;
    im.width = im.height = 4;
    for (int i = 0; i < 16; ++i) {
        const float v = (i % 2) ? 1.0f : 0.0f;
        im.pixels.insert(im.pixels.end(), {v, 1 - v, 0.5f, 0.25f});
    }
    for (float amount : {0.35f, 0.6f, 1.0f, 5.0f}) {
        engine::texup::FloatImage s = im;
        engine::texup::sharpen(s, true, amount);
        for (std::size_t i = 0; i < s.pixels.size(); ++i) {
            EXPECT_GE(s.pixels[i], 0.0f);
            EXPECT_LE(s.pixels[i], 1.0f);
            if (i % 4 == 3) {
                EXPECT_EQ(s.pixels[i], 0.25f);  // alpha untouched
            }
        }
    }
    engine::texup::FloatImage same = im;
    engine::texup::sharpen(same, true, 0.0f);
    EXPECT_EQ(same.pixels, im.pixels);
}
