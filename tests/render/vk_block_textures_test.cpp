// Block-compressed textures on the Vulkan device (lavapipe has BC): DXT1, DXT3 and DXT5 images of
// four blocks each, drawn texel for texel into a target and read back. The blocks differ in
// colour and alpha, so a wrong block size or order shows in the picture.
#include "tests/render/device_draws.h"
#include "tests/render/live_vk.h"

#include <cstdint>
#include <vector>

namespace vesk::test {
namespace {

namespace gpu = render::gpu;
using gpu::Format;
using gpu::PixelLayout;

struct Block {
    std::uint16_t color;  // 565, colour 0 of the block; every texel uses it
    std::uint32_t rgba;   // what it decodes to (alpha of the block's kind)
};

// DXT1: colour 0 above colour 1 (0) selects the opaque four-colour mode; every index 0.
void dxt1Block(std::vector<std::uint8_t>& out, std::uint16_t color) {
    const std::uint8_t bytes[8] = {static_cast<std::uint8_t>(color), static_cast<std::uint8_t>(color >> 8), 0, 0, 0, 0, 0, 0};
    out.insert(out.end(), bytes, bytes + 8);
}

// DXT3: sixteen explicit 4-bit alphas, then a DXT1 colour block.
void dxt3Block(std::vector<std::uint8_t>& out, std::uint16_t color, std::uint8_t alpha4) {
    out.insert(out.end(), 8, static_cast<std::uint8_t>(alpha4 | alpha4 << 4));
    dxt1Block(out, color);
}

// DXT5: alpha 0 and alpha 1 with sixteen 3-bit indices (all 0: alpha 0), then a colour block.
void dxt5Block(std::vector<std::uint8_t>& out, std::uint16_t color, std::uint8_t alpha) {
    const std::uint8_t a[8] = {alpha, 0, 0, 0, 0, 0, 0, 0};
    out.insert(out.end(), a, a + 8);
    dxt1Block(out, color);
}

class LiveVkBlockTextures : public LiveVk {
protected:
    // Draws texel (x, y) of level 0 of `texture` at pixel (x, y) of an 8 x 8 target.
    Pixels drawTexels(unsigned texture) {
        const unsigned target = device->createTexture(false, 1);
        device->textureImage(target, 0, 0, Format::Rgba8, 8, 8, PixelLayout::Bgra8, nullptr, 0);
        const unsigned fb = device->createFramebuffer(target, 0);
        EXPECT_NE(fb, 0u);
        const char* vs = "#version 330 core\n"
                         "in vec2 pos;\n"
                         "void main() { gl_Position = vec4(pos, 0.0, 1.0); }\n";
        const char* fs = "#version 330 core\n"
                         "uniform sampler2D image;\n"
                         "out vec4 frag;\n"
                         "void main() { frag = texelFetch(image, ivec2(gl_FragCoord.xy), 0); }\n";
        std::string log;
        const unsigned program = device->buildProgram(vs, fs, {{0, "pos"}}, &log);
        EXPECT_NE(program, 0u) << log;
        device->bindFramebuffer(fb);
        device->viewport(0, 0, 8, 8);
        device->clear(true, false, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f);
        device->useProgram(program);
        device->uniform1i(device->uniformLocation(program, "image"), 0);
        device->bindTexture(0, texture, false);
        device->bindVertexLayout(triangleLayout(*device, {-1, -1, 3, -1, -1, 3}));
        device->drawArrays(0, 0, 3);
        device->bindFramebuffer(0);
        return readTarget(*device, fb, 8, 8);
    }
};

TEST_F(LiveVkBlockTextures, EachKindDecodesEveryBlockInPlace) {
    ASSERT_TRUE(device->bcTextures);
    // Blocks in memory order: (0, 0), (4, 0), (0, 4), (4, 4) in texels.
    const std::uint16_t colors[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    const std::uint32_t rgb[4] = {0xFF000000u, 0x00FF0000u, 0x0000FF00u, 0xFFFFFF00u};
    const std::uint8_t dxt3Alpha[4] = {0x5, 0xA, 0xF, 0x0};  // 4 bits, read as 0x55, 0xAA, 0xFF, 0
    const std::uint8_t dxt5Alpha[4] = {51, 102, 204, 255};
    struct Case {
        const char* name;
        Format format;
        std::vector<std::uint8_t> bytes;
        std::uint32_t want[4];
    };
    std::vector<Case> cases(3);
    cases[0].name = "dxt1";
    cases[0].format = Format::Dxt1;
    cases[1].name = "dxt3";
    cases[1].format = Format::Dxt3;
    cases[2].name = "dxt5";
    cases[2].format = Format::Dxt5;
    for (int b = 0; b < 4; ++b) {
        dxt1Block(cases[0].bytes, colors[b]);
        cases[0].want[b] = rgb[b] | 0xFF;
        dxt3Block(cases[1].bytes, colors[b], dxt3Alpha[b]);
        cases[1].want[b] = rgb[b] | static_cast<std::uint32_t>(dxt3Alpha[b] * 17);
        dxt5Block(cases[2].bytes, colors[b], dxt5Alpha[b]);
        cases[2].want[b] = rgb[b] | dxt5Alpha[b];
    }
    ASSERT_EQ(cases[0].bytes.size(), 32u);
    ASSERT_EQ(cases[1].bytes.size(), 64u);
    ASSERT_EQ(cases[2].bytes.size(), 64u);
    for (const Case& c : cases) {
        const unsigned t = device->createTexture(false, 1);
        device->textureImage(t, 0, 0, c.format, 8, 8, PixelLayout::Compressed, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(device->textures[t].format, static_cast<std::uint8_t>(c.format)) << c.name;
        const Pixels p = drawTexels(t);
        savePng(p, std::string("vk_blocks_") + c.name);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(p.at(x, y), c.want[(x / 4) + 2 * (y / 4)]) << c.name << " texel " << x << "," << y;
        device->destroyTexture(t);
    }
    frame();
}

} // namespace
} // namespace vesk::test
