// The 2D batcher on the recording device: batching, primitive expansion, wide lines, blur,
// state changes that end a batch, effect programs, textures and read-back.
#include "render/renderer_2d.h"

#include "render/gpu/device.h"
#include "tests/support/recording_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace gpu = vesk::render::gpu;
using vesk::render::GuiVertex;
using vesk::render::Prim;
using vesk::render::Renderer2D;
using vesk::test::RecordingDevice;

namespace {

// Each test starts with init and one beginFrame done on a fresh recording device, so call and
// frame counts begin from that state and not from zero. rec points into the device that the gpu
// layer holds; once a test sets another device it should stop reading through rec.
class Renderer2DTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The device has to be in place before init, which builds its program on it. A failed
        // ASSERT in SetUp keeps the test body from running, so tests can rely on a working
        // renderer.
        rec = vesk::test::installRecordingDevice();
        std::string error;
        ASSERT_TRUE(r.init(&error)) << error;
        r.beginFrame(800, 600, 0x336699, true);
    }
    void TearDown() override { gpu::setDevice(nullptr); }

    // x is 10 times the vertex number, so a test can tell which source vertex landed in a batch
    // slot from x alone; y alternates between 0 and 10. verts(4) gives (0, 0), (10, 10), (20, 0)
    // and (30, 10).
    static std::vector<GuiVertex> verts(size_t n, uint32_t color = 0xFFFFFFFF) {
        std::vector<GuiVertex> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = GuiVertex{static_cast<float>(i * 10), static_cast<float>(i % 2 * 10), 0, 0, color};
        return v;
    }
    // The vertices of the last draw.
    std::vector<GuiVertex> drawn() const {
        // Needs at least one recorded draw, because back() on an empty list is undefined. The raw
        // bytes are copied out as GuiVertex, so this relies on the struct having the same layout
        // as the uploaded vertices.
        std::vector<GuiVertex> out(rec->draws.back().vertices.size() / sizeof(GuiVertex));
        std::memcpy(out.data(), rec->draws.back().vertices.data(), out.size() * sizeof(GuiVertex));
        return out;
    }

    RecordingDevice* rec = nullptr;
    Renderer2D r;
};

TEST_F(Renderer2DTest, InitBuildsTheProgramAndLayout) {
    const auto* p = rec->program(r.program);
    ASSERT_NE(p, nullptr);
    // A location of -1 means the linked program has no such uniform, and a name mistyped in the
    // renderer would show up here.
    for (int loc : {r.locMatrix, r.locTextured, r.locTex, r.locSharp, r.locDepth}) EXPECT_NE(loc, -1);
    const auto& layout = rec->layouts.at(r.layout);
    ASSERT_EQ(layout.attributes.size(), 3u);
    EXPECT_EQ(layout.attributes[2].kind, 1);
    // Position and texture coordinates take two floats each, 16 bytes, so the colour starts at 16;
    // its four bytes bring the stride to 20.
    EXPECT_EQ(layout.attributes[2].offset, 16u);
    EXPECT_EQ(layout.attributes[1].stride, 20);
    EXPECT_EQ(r.description, "recording device");

    auto failing = std::make_unique<RecordingDevice>();
    // The device refuses a build whose text contains this string, which forces init down its
    // failure path. The device's log must come back to the caller unchanged.
    failing->failBuildText = "uSharp";
    failing->failBuildLog = "no sharp today";
    gpu::setDevice(std::move(failing));
    Renderer2D broken;
    std::string error;
    EXPECT_FALSE(broken.init(&error));
    EXPECT_EQ(error, "no sharp today");
}

TEST_F(Renderer2DTest, BeginFrameClearsAndSetsThe2DState) {
    EXPECT_EQ(rec->frames, 1);
    // The colour arrives as 0xRRGGBB and is cleared as fractions: 0x33 is 51 / 255 = 0.2, 0x66
    // gives 0.4 and 0x99 gives 0.6. Alpha and depth are both cleared to 1.
    EXPECT_NE(std::find(rec->calls.begin(), rec->calls.end(), "clear color depth 0.200000 0.400000 0.600000 1.000000 1.000000"),
              rec->calls.end());
    EXPECT_TRUE(rec->blendOn());
    EXPECT_FALSE(rec->depthTestOn());
    EXPECT_EQ(*rec->uniform("uSharp"), std::vector<float>{0});
    r.sharpScale = 2;
    // With the last argument false the frame count stays at 1, yet the window framebuffer is bound
    // and the uniforms are sent again. This is also how a changed sharpScale reaches the program.
    r.beginFrame(800, 600, 0, false);
    EXPECT_EQ(rec->frames, 1);
    EXPECT_EQ(rec->boundFramebuffer(), 0u);
    EXPECT_EQ(*rec->uniform("uSharp"), std::vector<float>{2});
}

TEST_F(Renderer2DTest, OneTextureAndModeMakeOneDraw) {
    const auto quad = verts(4);
    r.draw(7, Prim::Quads, quad.data(), 4);
    r.draw(7, Prim::Quads, quad.data(), 4);
    // Both quads share texture 7 and triangle mode, so they are only gathered. The switch to
    // texture 8 is what sends them.
    EXPECT_TRUE(rec->draws.empty());
    r.draw(8, Prim::Quads, quad.data(), 4);
    ASSERT_EQ(rec->draws.size(), 1u);
    // Each quad A B C D becomes the triangles A B C and A C D, six vertices, so two quads make 12.
    EXPECT_EQ(rec->draws[0].count, 12);
    EXPECT_EQ(rec->draws[0].primitive, 0);
    EXPECT_EQ(rec->draws[0].uniforms.at("uTextured"), std::vector<float>{1});
    ASSERT_EQ(rec->draws[0].textures.size(), 1u);
    EXPECT_EQ(rec->draws[0].textures[0].texture, 7u);
    // A C D of the first quad.
    const auto v = drawn();
    EXPECT_EQ(v[3].x, quad[0].x);
    EXPECT_EQ(v[4].x, quad[2].x);
    EXPECT_EQ(v[5].x, quad[3].x);
    // The quad with texture 8 is still pending, and a flush sends it. The flush after that finds
    // an empty batch and must add no draw.
    r.flush();
    EXPECT_EQ(rec->draws.size(), 2u);
    // The buffer keeps its full size of 1 MiB however little is drawn, here 240 bytes at most per
    // draw.
    EXPECT_EQ(rec->buffers.at(r.vertexBuffer).size(), 1048576u);
    EXPECT_TRUE(rec->dynamicBuffers.at(r.vertexBuffer));
    r.flush();
    EXPECT_EQ(rec->draws.size(), 2u);
}

TEST_F(Renderer2DTest, IncompleteGroupsAreDropped) {
    // given is the number of vertices passed in, added the number expected in the batch, and
    // primitive is 1 for lines and 0 for triangles. Seven quad vertices make one quad, and the
    // last three are dropped. A quad strip of six has three pairs, hence two quads or 12 vertices.
    // A prim value outside the enum adds nothing.
    struct Case {
        Prim prim;
        size_t given;
        size_t added;
        int primitive;
    } cases[] = {
        {Prim::Quads, 7, 6, 0},     {Prim::Triangles, 5, 3, 0}, {Prim::Lines, 5, 4, 1},
        {Prim::QuadStrip, 6, 12, 0}, {Prim::QuadStrip, 3, 0, 0}, {Prim::LineStrip, 3, 4, 1},
        {static_cast<Prim>(9), 6, 0, 0},
    };
    for (const Case& c : cases) {
        const auto v = verts(c.given);
        r.draw(0, c.prim, v.data(), v.size());
        EXPECT_EQ(r.batch.size(), c.added) << static_cast<int>(c.prim) << " of " << c.given;
        // When nothing was added the batch mode says nothing about this case, so it is checked
        // only for cases that add vertices.
        if (c.added) {
            EXPECT_EQ(r.batchLines, c.primitive == 1);
        }
        // Emptying the batch directly avoids a draw and lets the next case's size be counted from
        // zero.
        r.batch.clear();
    }
}

TEST_F(Renderer2DTest, QuadStripPairsCloseQuads) {
    const auto v = verts(4);
    r.draw(0, Prim::QuadStrip, v.data(), 4);
    ASSERT_EQ(r.batch.size(), 6u);
    // The pairs are (0, 1) and (2, 3). Going round the outline means taking the second pair
    // backwards, 0 1 3 2, which then splits like any quad into 0 1 3 and 0 3 2.
    const int want[6] = {0, 1, 3, 0, 3, 2};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.batch[static_cast<size_t>(i)].x, v[static_cast<size_t>(want[i])].x) << i;
}

TEST_F(Renderer2DTest, WideLinesKeepTheirPixelWidth) {
    // Half a pixel per unit across, a quarter down: the width must still be 2 window pixels.
    r.setProjection(0, 0, 400, 300, 800, 1200);
    // Two window pixels are 8 units down (2 / 0.25) but only 4 units across (2 / 0.5), so a width
    // applied in projection units would be wrong in at least one direction.
    r.lineWidth = 2;
    std::vector<GuiVertex> strip = {{0, 0, 0, 0, 0xFF0000FF}, {100, 0, 0, 0, 0xFF00FF00}, {100, 100, 0, 0, 0xFFFF0000}};
    r.draw(0, Prim::LineStrip, strip.data(), 3);
    // Two segments, each a quad of six vertices. They go out as triangles, so batchLines must be
    // false although the caller asked for a line strip.
    ASSERT_EQ(r.batch.size(), 12u);
    EXPECT_FALSE(r.batchLines);
    // First segment runs along x: its sides are a + h and a - h, h across y.
    const float acrossPixels = (r.batch[0].y - r.batch[5].y) * (300.0f / 1200.0f);
    // Only the distance counts; which side of the line comes first is left open, hence the fabs.
    EXPECT_FLOAT_EQ(std::fabs(acrossPixels), 2.0f);
    // Slot 1 belongs to the far end of the first segment, so colours follow the end points and can
    // blend along a wide line.
    EXPECT_EQ(r.batch[1].color, strip[1].color);
    // The second segment starts at slot 6 and runs along y, so its width shows in x: 4 units times
    // 0.5 is 2 pixels.
    const float alongPixels = (r.batch[6].x - r.batch[11].x) * (400.0f / 800.0f);
    EXPECT_FLOAT_EQ(std::fabs(alongPixels), 2.0f);

    r.batch.clear();
    // A segment of no length has no direction to widen across, so it must be left out and not
    // turned into broken vertices.
    std::vector<GuiVertex> dot = {{5, 5, 0, 0, 0}, {5, 5, 0, 0, 0}};
    r.draw(0, Prim::Lines, dot.data(), 2);
    EXPECT_TRUE(r.batch.empty());
}

TEST_F(Renderer2DTest, BlurDrawsNineFaintCopies) {
    r.blurRadius = 1.0f;
    const auto quad = verts(4, 0xC8112233);  // alpha 200
    r.draw(0, Prim::Quads, quad.data(), 4);
    // One copy in the middle and eight around it, six vertices each: 9 x 6 = 54.
    ASSERT_EQ(r.batch.size(), 54u);
    // The radius is the caller's setting and must survive the draw, or the next blurred draw would
    // come out sharp.
    EXPECT_EQ(r.blurRadius, 1.0f);
    // Alpha is the top byte of the colour. No copy may keep the full 200, as that would lay a
    // sharp image over the blur.
    for (const GuiVertex& v : r.batch) EXPECT_NE(v.color >> 24, 200u);
    EXPECT_EQ(r.batch[0].color, 0x46112233u);  // 200 x 0.35 = 70
    EXPECT_EQ(r.batch[6].color, 0x1E112233u);  // 200 x 0.15 = 30
    EXPECT_FLOAT_EQ(r.batch[6].x, quad[0].x + 0.6f);    // 0 degrees
    // Slot 18 opens the fourth copy, the third of the outer ones. It sits at 90 degrees, so the
    // outer copies are 45 degrees apart.
    EXPECT_FLOAT_EQ(r.batch[18].y, quad[0].y + 0.6f);   // 90 degrees
    r.batch.clear();
    // Lines are not blurred: the two vertices go in once although the radius is still set.
    const auto line = verts(2);
    r.draw(0, Prim::Lines, line.data(), 2);
    EXPECT_EQ(r.batch.size(), 2u);
}

TEST_F(Renderer2DTest, ScissorAndProjectionUseTheTargetsBottomLeftOrigin) {
    r.setScissor(10, 20, 30, 40);
    EXPECT_TRUE(rec->scissorOn());
    // Callers count y from the top and the device from the bottom, so the box starts at 600 - 20 -
    // 40 = 540.
    EXPECT_EQ(std::vector<int>(rec->scissorRect(), rec->scissorRect() + 4), (std::vector<int>{10, 540, 30, 40}));
    // A negative width is the way to turn the scissor off.
    r.setScissor(0, 0, -1, 10);
    EXPECT_FALSE(rec->scissorOn());
    r.setProjection(10.5f, 20, 100, 50, 200, 100);
    // The fraction of x is cut off, 10.5 to 10, and y is flipped as for the scissor: 600 - 20 - 50
    // = 530.
    EXPECT_EQ(std::vector<int>(rec->viewportRect(), rec->viewportRect() + 4), (std::vector<int>{10, 530, 100, 50}));
    // The matrix is stored by columns, so m[0] and m[5] are the scales and m[12] and m[13] the
    // offsets. The bottom edge mapping to -1 shows that y grows downwards in projection units.
    const auto& m = *rec->uniform("uMatrix");
    // (200, 100) in projection units is the bottom-right corner.
    EXPECT_FLOAT_EQ(m[0] * 200 + m[12], 1.0f);
    EXPECT_FLOAT_EQ(m[5] * 100 + m[13], -1.0f);
}

TEST_F(Renderer2DTest, DepthChangesFlushOnlyWhenSomethingChanges) {
    const size_t before = rec->calls.size();
    // Depth is already off, and the value means nothing while it is off, so this must not reach
    // the device at all.
    r.setDepth(false, 0.3f);
    EXPECT_EQ(rec->calls.size(), before);
    const auto tri = verts(3);
    r.draw(0, Prim::Triangles, tri.data(), 3);
    r.setDepth(true, 0.5f);
    r.draw(0, Prim::Triangles, tri.data(), 3);
    // Repeating the current state keeps the second triangle pending. Only the change to depth 0.5
    // sent a draw.
    r.setDepth(true, 0.5f);
    EXPECT_EQ(rec->draws.size(), 1u);
    EXPECT_EQ(*rec->uniform("uDepth"), std::vector<float>{0.5f});
    r.flush();
    ASSERT_EQ(rec->draws.size(), 2u);
    EXPECT_TRUE(rec->draws[1].depthTest);
    EXPECT_TRUE(rec->draws[1].depthLessEqual);
    // 2D draws are tested against the depth buffer but leave it unchanged.
    EXPECT_FALSE(rec->draws[1].depthWrite);
    r.setDepth(false, 0.5f);
    EXPECT_FALSE(rec->depthTestOn());
    // Switching depth off sends 0, not the 0.5 passed along with it.
    EXPECT_EQ(*rec->uniform("uDepth"), std::vector<float>{0});
}

TEST_F(Renderer2DTest, EffectProgramsDrawAtOnceAndReturnToThe2DProgram) {
    const unsigned effect = r.buildProgram(
        "uniform mat4 vesk_ModelViewProjectionMatrix;\n",
        "uniform sampler2D texture0;\nuniform sampler2D texture1;\nuniform vec4 custom0;\nuniform float timer;\n", nullptr);
    ASSERT_NE(effect, 0u);
    const auto& bindings = rec->program(effect)->bindingNames;
    // These names are in the same order as the batch layout's attributes: position, texture
    // coordinates, colour. A different order would feed the effect the wrong data.
    EXPECT_EQ(bindings, (std::vector<std::string>{"vesk_Vertex", "vesk_MultiTexCoord0", "vesk_Color"}));
    r.time = 3.5f;
    r.setDepth(true, 0.25f);
    const auto quad = verts(4);
    // Leaves a batch pending. The effect must send it first to keep the drawing order, so draw 0
    // is this quad and draw 1 the effect.
    r.draw(5, Prim::Quads, quad.data(), 4);
    const unsigned textures[2] = {11, 12};
    const float custom[4] = {1, 2, 3, 4};
    r.drawWithProgram(effect, textures, 2, Prim::Quads, quad.data(), 4, custom);
    ASSERT_EQ(rec->draws.size(), 2u);
    const auto& d = rec->draws[1];
    EXPECT_EQ(d.program, effect);
    EXPECT_EQ(d.count, 6);
    // The effect runs with the depth test off even though the 2D state has it on; the checks below
    // expect that state back afterwards.
    EXPECT_FALSE(d.depthTest);
    // Sampler textureN reads from unit N, and the textures array fills the units in order.
    EXPECT_EQ(d.uniforms.at("texture1"), std::vector<float>{1});
    EXPECT_EQ(d.uniforms.at("custom0"), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(d.uniforms.at("timer"), std::vector<float>{3.5f});
    ASSERT_EQ(d.textures.size(), 2u);
    EXPECT_EQ(d.textures[1].texture, 12u);
    EXPECT_EQ(rec->currentProgram(), r.program);
    EXPECT_TRUE(rec->depthTestOn());
    EXPECT_EQ(*rec->uniform("uDepth"), std::vector<float>{0.25f});
    // The batch still counts as texture 5, so an effect between two draws does not lose track of
    // the batch state.
    EXPECT_EQ(r.batchTexture, 5u);
}

TEST_F(Renderer2DTest, OffscreenTargetsSaveAndRestoreTheWindowState) {
    r.setProjection(0, 0, 400, 300, 200, 150);
    r.setScissor(1, 2, 3, 4);
    r.beginTarget(64, 32);
    EXPECT_EQ(r.targetWidth, 64);
    EXPECT_FALSE(rec->scissorOn());
    // The viewport covers the whole target, and the window's scissor is off because its box has no
    // meaning there.
    EXPECT_EQ(std::vector<int>(rec->viewportRect(), rec->viewportRect() + 4), (std::vector<int>{0, 0, 64, 32}));
    r.endTarget();
    EXPECT_EQ(r.targetWidth, 800);
    EXPECT_TRUE(rec->scissorOn());
    // The window viewport is back with its flipped origin, 600 - 0 - 300 = 300. Flipping against
    // the target's height of 32 would give a wrong value.
    EXPECT_EQ(std::vector<int>(rec->viewportRect(), rec->viewportRect() + 4), (std::vector<int>{0, 300, 400, 300}));
    EXPECT_EQ(r.projSize[0], 200);
}

TEST_F(Renderer2DTest, ReadPixelsReturnsTheTopRowFirst) {
    r.beginTarget(2, 2);
    rec->pixels = [](unsigned, int, int, int w, int h, uint8_t* out) {
        // A row is two pixels of four bytes, so i / 8 is 0 for the bottom row, which the device
        // delivers first, and 1 for the top row. After the flip the first byte must be 1 and the
        // last 0.
        for (int i = 0; i < w * h * 4; ++i) out[i] = static_cast<uint8_t>(i / 8);  // row number
    };
    const auto px = r.readPixels();
    ASSERT_EQ(px.size(), 16u);
    EXPECT_EQ(px[0], 1);
    EXPECT_EQ(px[15], 0);
}

TEST_F(Renderer2DTest, MipmappedTexturesGetABoxFilteredChain) {
    // Byte values are 10x + 50y + channel, at most 143, so they fit a byte and each box of the
    // filter has its own average.
    std::vector<uint8_t> pixels(5 * 3 * 4);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 4; ++c) pixels[static_cast<size_t>((y * 5 + x) * 4 + c)] = static_cast<uint8_t>(x * 10 + y * 50 + c);
    pixels[2] = 200;  // red of the first pixel: swapped into byte 0
    const unsigned t = r.createTextureMipmapped(pixels.data(), 5, 3, true, true, 0);
    const auto& tex = rec->textures.at(t);
    // Sizes are halved and rounded down but stay at least 1: 5x3, 2x1, 1x1.
    ASSERT_EQ(tex.levels, 3);
    const auto& l1 = tex.images.at({0, 1});
    const auto& l2 = tex.images.at({0, 2});
    EXPECT_EQ(tex.images.at({0, 0}).width, 5);
    EXPECT_EQ(std::make_pair(l1.width, l1.height), std::make_pair(2, 1));
    EXPECT_EQ(std::make_pair(l2.width, l2.height), std::make_pair(1, 1));
    EXPECT_EQ(tex.images.at({0, 0}).bytes[0], 200);
    EXPECT_EQ(tex.images.at({0, 0}).bytes[2], 0);
    // Green: (0 + 10 + 50 + 60 + 2) / 4 and (20 + 30 + 70 + 80 + 2) / 4, then (30 + 50 + 30 + 50 + 2) / 4.
    EXPECT_EQ(l1.bytes[1], 31);
    // With the channel number included, the first box holds 1, 11, 51 and 61: 124 + 2 over 4 is
    // 31. The second holds 21, 31, 71 and 81: 206 / 4 is 51. The fifth column and third row fall
    // outside the boxes. The last level reads its single row twice: (31 + 51 + 31 + 51 + 2) / 4 =
    // 41.
    EXPECT_EQ(l1.bytes[5], 51);
    EXPECT_EQ(l2.bytes[1], 41);
    EXPECT_EQ(l1.layout, gpu::PixelLayout::Bgra8);
    EXPECT_EQ(tex.sampling.minFilter, 2);
    EXPECT_EQ(tex.sampling.wrapS, 1);
    EXPECT_EQ(tex.sampling.maxLevel, 2);
    // The renderer keeps a list of mipmapped textures so that a later change of anisotropy can
    // reach them.
    EXPECT_EQ(r.mipmappedTextures, std::vector<unsigned>{t});

    const uint8_t one[4] = {1, 2, 3, 4};
    // A 1x1 image is its own last level, so it gets no chain and a filter that does not ask for
    // one.
    const unsigned single = r.createTextureMipmapped(one, 1, 1, false, false, 0);
    EXPECT_EQ(rec->textures.at(single).levels, 1);
    EXPECT_EQ(rec->textures.at(single).sampling.minFilter, 1);
    EXPECT_EQ(rec->textures.at(single).sampling.wrapS, 0);
}

TEST_F(Renderer2DTest, ImagesUploadEveryFaceAndLevel) {
    vesk::render::Image cube;
    cube.format = vesk::render::Image::Format::Dxt1;
    cube.width = cube.height = 8;
    cube.cube = true;
    cube.mipCount = 2;
    // Levels are stored face by face, so index i is face i / 2, level i % 2. Dxt1 takes 8 bytes
    // for a 4x4 block: 32 for 8x8 and 8 for 4x4. Each level is filled with its own index, which
    // identifies it after the upload.
    for (int i = 0; i < 12; ++i) cube.levels.emplace_back(i % 2 ? 8 : 32, static_cast<uint8_t>(i));
    cube.levels[3].resize(4);  // too short for a 4x4 level: not handed to the device
    const unsigned t = r.createTexture(cube, 0);
    const auto& tex = rec->textures.at(t);
    EXPECT_TRUE(tex.cube);
    EXPECT_EQ(tex.images.size(), 11u);
    // Index 3 is face 1, level 1. Only that image is missing; the levels after it must still
    // arrive.
    EXPECT_FALSE(tex.images.count({1, 1}));
    EXPECT_EQ(tex.images.at({5, 1}).bytes, std::vector<uint8_t>(8, 11));
    EXPECT_EQ(tex.images.at({5, 1}).format, gpu::Format::Dxt1);
    EXPECT_EQ(tex.sampling.wrapR, 1);
    // The cube has mip levels, yet it is not put on the list for anisotropy.
    EXPECT_TRUE(r.mipmappedTextures.empty());

    vesk::render::Image flat;
    flat.width = 2;
    flat.height = 2;
    flat.mipCount = 2;
    flat.levels = {vesk::Bytes(16, 1), vesk::Bytes(4, 2)};
    rec->caps.maxAnisotropy = 4;
    r.anisotropy = 8;
    const unsigned m = r.createTexture(flat, 0);
    // The wanted 8 is held to the device's limit of 4.
    EXPECT_EQ(rec->textures.at(m).anisotropy, 4.0f);
    // Takes effect on textures that already exist, and values below 1 are raised to 1.
    r.setAnisotropy(0.5f);
    EXPECT_EQ(rec->textures.at(m).anisotropy, 1.0f);
    // Passing an existing texture uploads into it and keeps its number. It must not be listed
    // twice, or one entry would remain after destroyTexture.
    const unsigned again = r.createTexture(flat, m);
    EXPECT_EQ(again, m);
    EXPECT_EQ(rec->count("reuseTexture"), 1);
    EXPECT_EQ(r.mipmappedTextures, std::vector<unsigned>{m});
    r.destroyTexture(m);
    EXPECT_TRUE(r.mipmappedTextures.empty());
    const size_t calls = rec->calls.size();
    // 0 stands for no texture, so nothing may reach the device.
    r.destroyTexture(0);
    EXPECT_EQ(rec->calls.size(), calls);
}

TEST_F(Renderer2DTest, TextureOperationsEndTheBatch) {
    const auto tri = verts(3);
    r.draw(0, Prim::Triangles, tri.data(), 3);
    const uint8_t px[4] = {};
    // Creating a texture ends the batch too, although the pending triangle does not use the new
    // one.
    const unsigned t = r.createTextureBGRA(px, 1, 1);
    EXPECT_EQ(rec->draws.size(), 1u);
    EXPECT_EQ(rec->textures.at(t).sampling.maxLevel, 0);
    r.draw(t, Prim::Triangles, tri.data(), 3);
    const uint8_t blue[4] = {255, 0, 0, 255};
    // The pending triangle was drawn with the old contents in mind, so it has to go out before the
    // pixels are replaced. The same holds for destroying the texture below.
    r.updateTextureBGRA(t, blue, 1, 1);
    EXPECT_EQ(rec->draws.size(), 2u);
    EXPECT_EQ(rec->textures.at(t).images.at({0, 0}).bytes, std::vector<uint8_t>(blue, blue + 4));
    r.draw(t, Prim::Triangles, tri.data(), 3);
    r.destroyTexture(t);
    EXPECT_EQ(rec->draws.size(), 3u);
}

} // namespace
