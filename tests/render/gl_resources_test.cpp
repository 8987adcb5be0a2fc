// The OpenGL device's textures, render targets, buffers and vertex layouts, on llvmpipe; pixels
// are read back and compared exactly.
#include "tests/render/live_gl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace vesk;
namespace gpu = vesk::render::gpu;
using test::GlSwap;
using test::insideBy;
using test::LiveGl;
using test::Pixels;

namespace {

// Counts calls made through countingGetTexImage. The GL entry points take no user pointer, so the
// wrappers keep their counters and the real functions at namespace scope, and each test resets
// what it uses before it counts.
int gTexImageReads = 0;
// Must be stored from gl::GetTexImage before the GlSwap is made. Stored afterwards it would hold
// the wrapper itself, and the wrapper would call itself without end.
decltype(gl::GetTexImage) realGetTexImage = nullptr;
void countingGetTexImage(GLenum target, GLint level, GLenum format, GLenum type, void* pixels) {
    ++gTexImageReads;
    realGetTexImage(target, level, format, type, pixels);
}

std::vector<GLuint> gGeneratedFramebuffers;
decltype(gl::GenFramebuffers) realGenFramebuffers = nullptr;
// The real call goes first because it is what fills names. The assign replaces the earlier list,
// so the vector holds the names of the latest call and not a running total.
void recordingGenFramebuffers(GLsizei n, GLuint* names) {
    realGenFramebuffers(n, names);
    gGeneratedFramebuffers.assign(names, names + n);
}

int gRenderbufferDeletes = 0;
decltype(gl::DeleteRenderbuffers) realDeleteRenderbuffers = nullptr;
// Counts calls, not names: one call that deletes three renderbuffers adds one.
void countingDeleteRenderbuffers(GLsizei n, const GLuint* names) {
    ++gRenderbufferDeletes;
    realDeleteRenderbuffers(n, names);
}


} // namespace

// Draws through the device's whole path (program, uniform, layout, framebuffer) and judges the
// result by pixels. The clear to opaque blue gives the background a value that cannot be confused
// with an undrawn or a red pixel.
TEST_F(LiveGl, RedTriangleIntoATextureFramebuffer) {
    unsigned texture = 0, fb = 0;
    makeTarget(64, 64, &texture, &fb);
    const unsigned program = flatProgram();
    // Clip coordinates of -0.5 and 0.5 land on window pixels 16 and 48 in a 64-pixel viewport,
    // since (-0.5 + 1) / 2 * 64 = 16.
    const unsigned layout = triangleLayout({-0.5f, -0.5f, 0.5f, -0.5f, 0.0f, 0.5f});

    device->bindFramebuffer(fb);
    device->viewport(0, 0, 64, 64);
    device->clear(true, false, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f);
    device->useProgram(program);
    EXPECT_EQ(device->currentProgram(), program);
    const int color = device->uniformLocation(program, "color");
    // Stops here on a missing uniform, because GL silently ignores a write to location -1 and the
    // failure would then show up as wrong pixels far below.
    ASSERT_GE(color, 0);
    EXPECT_EQ(device->uniformLocation(program, "absent"), -1);
    device->uniform4f(color, 1.0f, 0.0f, 0.0f, 1.0f);
    device->bindVertexLayout(layout);
    device->drawArrays(0, 0, 3);
    device->bindFramebuffer(0);
    EXPECT_EQ(glError(), static_cast<GLenum>(GL_NO_ERROR));

    const Pixels p = read(fb, 64, 64);
    savePng(p, "gl_red_triangle");
    // The triangle in window pixels: (16, 16), (48, 16), (32, 48).
    const float tri[6] = {16, 16, 48, 16, 32, 48};
    int red = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const uint32_t px = p.at(x, y);
            const float cx = x + 0.5f, cy = y + 0.5f;
            // Samples are taken at pixel centres, hence the added 0.5. A centre at least one pixel
            // inside must be red and one more than a pixel outside must be blue. The band along
            // the edges may be either, but never a mix, so the test does not depend on exact edge
            // rasterisation.
            if (insideBy(cx, cy, tri, 1.0f)) EXPECT_EQ(px, 0xFF0000FFu) << x << "," << y;
            else if (!insideBy(cx, cy, tri, -1.0f)) EXPECT_EQ(px, 0x0000FFFFu) << x << "," << y;
            else EXPECT_TRUE(px == 0xFF0000FFu || px == 0x0000FFFFu) << x << "," << y;
            // Counted over the whole image, edge band included, for the area check after the
            // loops.
            red += px == 0xFF0000FFu;
        }
    }
    // The triangle has base 32 and height 32, so 512 pixels are expected, and 480 to 544 are
    // accepted. This catches a shape whose edge band is filled wrongly as a whole, which the
    // per-pixel test lets through.
    EXPECT_NEAR(red, 32 * 32 / 2, 32) << "half of a 32 x 32 box";
}

// Each case uploads a single texel, attaches the texture to a framebuffer and reads it back, so a
// swapped channel or a wrong component size shows as a wrong 32-bit value.
TEST_F(LiveGl, UploadLayoutsReadBackExactly) {
    struct Case {
        const char* name;
        gpu::Format format;
        gpu::PixelLayout layout;
        std::vector<uint8_t> bytes;
        uint32_t expected; // 0xRRGGBBAA read back
    };
    // Packs 16-bit values in the host's byte order, which is the order GL expects for multi-byte
    // components by default. The same helper serves 16-bit integers and half floats, because both
    // are given as raw bit patterns.
    auto halfs = [](std::initializer_list<uint16_t> v) {
        std::vector<uint8_t> b(v.size() * 2);
        std::memcpy(b.data(), std::data(v), b.size());
        return b;
    };
    // The 32-bit float counterpart, four bytes a value.
    auto floats = [](std::initializer_list<float> v) {
        std::vector<uint8_t> b(v.size() * 4);
        std::memcpy(b.data(), std::data(v), b.size());
        return b;
    };
    // Source bytes run blue first: 10 20 30 40 is blue 10, green 20, red 30, alpha 40, which reads
    // back as 0x30201040. Channels the format lacks read as zero for green and blue and as full
    // for alpha, so one red byte 7F gives 0x7F0000FF. The half float 0x3C00 is 1.0 and reads back
    // as FF. Format 12 and layout 9 pin the fallback for values without a case of their own.
    const Case cases[] = {
        {"rgba8 from bgra", gpu::Format::Rgba8, gpu::PixelLayout::Bgra8, {0x10, 0x20, 0x30, 0x40}, 0x30201040u},
        {"default format, layout from it", gpu::Format::Default, gpu::PixelLayout::FromFormat, {0x10, 0x20, 0x30, 0x40}, 0x30201040u},
        {"format 12 and layout 9 as rgba8 and bgra", gpu::Format(12), gpu::PixelLayout(9), {1, 2, 3, 4}, 0x03020104u},
        {"rgb8 from its own bgr", gpu::Format::Rgb8, gpu::PixelLayout::FromFormat, {0x10, 0x20, 0x30}, 0x302010FFu},
        {"rgb8 from bgr", gpu::Format::Rgb8, gpu::PixelLayout::Bgr8, {0x10, 0x20, 0x30}, 0x302010FFu},
        {"r8 from its own byte", gpu::Format::R8, gpu::PixelLayout::FromFormat, {0x7F}, 0x7F0000FFu},
        {"r8 from one channel", gpu::Format::R8, gpu::PixelLayout::R8, {0x80}, 0x800000FFu},
        {"rg8 from two channels", gpu::Format::Rg8, gpu::PixelLayout::Rg8, {0x11, 0x22}, 0x112200FFu},
        {"rg16 from 16-bit pairs", gpu::Format::Rg16, gpu::PixelLayout::Rg16, halfs({0xFFFF, 0x0000}), 0xFF0000FFu},
        {"rgba16f from halfs", gpu::Format::Rgba16F, gpu::PixelLayout::FromFormat, halfs({0x3C00, 0, 0x3C00, 0x3C00}), 0xFF00FFFFu},
        {"rgba32f from floats", gpu::Format::Rgba32F, gpu::PixelLayout::Rgba32F, floats({0, 1, 0, 1}), 0x00FF00FFu},
    };
    for (const Case& c : cases) {
        const unsigned t = device->createTexture(false, 1);
        // The trailing byte count is zero for these uncompressed uploads. The compressed upload
        // further down passes its real size.
        device->textureImage(t, 0, 0, c.format, 1, 1, c.layout, c.bytes.data(), 0);
        const unsigned fb = device->createFramebuffer(t, 0);
        // Creation reports failure as 0, which is also GL's name for the default framebuffer, so
        // reading on would compare pixels from the wrong place.
        ASSERT_NE(fb, 0u) << c.name;
        EXPECT_EQ(read(fb, 1, 1).at(0, 0), c.expected) << c.name;
        EXPECT_EQ(glError(), static_cast<GLenum>(GL_NO_ERROR)) << c.name;
        device->destroyFramebuffer(fb);
        device->destroyTexture(t);
    }
}

TEST_F(LiveGl, SubImageLayouts) {
    // Every layout other than 2 to 6 updates with BGRA bytes.
    struct Case {
        gpu::PixelLayout layout;
        std::vector<uint8_t> bytes;
        uint32_t expected;
    };
    // Three BGR bytes carry no alpha, so GL fills it with full: 1, 2, 3 becomes 0x030201FF. The
    // other rows supply four bytes and keep alpha 4.
    const Case cases[] = {
        {gpu::PixelLayout::FromFormat, {1, 2, 3, 4}, 0x03020104u},
        {gpu::PixelLayout::Bgra8, {1, 2, 3, 4}, 0x03020104u},
        {gpu::PixelLayout::Compressed, {1, 2, 3, 4}, 0x03020104u},
        {gpu::PixelLayout::Bgr8, {1, 2, 3}, 0x030201FFu},
    };
    for (const Case& c : cases) {
        unsigned t = 0, fb = 0;
        makeTarget(2, 1, &t, &fb);
        // Writes the right-hand texel of a 2 x 1 target, so that an ignored x offset would leave
        // the texel read below unchanged.
        device->textureSubImage(t, 0, 1, 0, 1, 1, c.layout, c.bytes.data());
        EXPECT_EQ(read(fb, 2, 1).at(1, 0), c.expected) << int(c.layout);
        EXPECT_EQ(glError(), static_cast<GLenum>(GL_NO_ERROR)) << int(c.layout);
    }
}

TEST_F(LiveGl, CompressedUploadAndCubeFaces) {
    // One DXT1 block: colour 0 pure red (RGB565 0xF800), every texel index 0.
    const uint8_t block[8] = {0x00, 0xF8, 0x00, 0x00, 0, 0, 0, 0};
    const unsigned t = device->createTexture(false, 1);
    // A 4 x 4 DXT1 image is one 8-byte block, and the size is passed because compressed data has
    // no per-pixel size to derive it from.
    device->textureImage(t, 0, 0, gpu::Format::Dxt1, 4, 4, gpu::PixelLayout::Compressed, block, sizeof block);
    EXPECT_EQ(glError(), static_cast<GLenum>(GL_NO_ERROR));
    // readTexture delivers one float per texel, the red channel, so 4 x 4 texels need 16 floats.
    // The -1 fill cannot come out of the block, so a float left unwritten fails the comparison.
    std::vector<float> red(16, -1.0f);
    device->readTexture(t, 4, 4, red.data());
    EXPECT_EQ(red, std::vector<float>(16, 1.0f));

    const unsigned cube = device->createTexture(true, 1);
    // The second argument of textureImage picks the cube face, 0 to 5. All six faces get the same
    // size and format, as a complete cube map requires.
    for (int face = 0; face < 6; ++face) {
        const uint8_t px[4] = {uint8_t(face), 0, 0, 255};
        device->textureImage(cube, face, 0, gpu::Format::Rgba8, 1, 1, gpu::PixelLayout::Bgra8, px, 0);
    }
    EXPECT_EQ(glError(), static_cast<GLenum>(GL_NO_ERROR));
    // Pins the state the uploads leave behind: the cube map still bound to its own target, with
    // texture unit 0 active.
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_CUBE_MAP), static_cast<GLint>(cube));
    EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
}

// Sets sampling through the device and queries GL for the outcome, so the table is the mapping
// from the device's small integers to GL constants.
TEST_F(LiveGl, SamplingState) {
    auto getParam = proc<PFNGLGETTEXPARAMETERIVPROC>("glGetTexParameteriv");
    // The pointer is called from here on without another check, so a failed lookup has to end the
    // test.
    ASSERT_TRUE(getParam);
    struct Case {
        const char* name;
        gpu::SamplingState s;
        bool cube;
        GLint min, mag, wrapS, wrapT, wrapR, maxLevel, compare;
    };
    // The first six integers are min filter, mag filter, wrap s, t, r and highest level, in the
    // order of the expected columns. The third row feeds odd values: mag 9 still means linear,
    // wrap 7 falls back to repeat, and level -5 counts as no limit, leaving GL's default of 1000.
    // The last two rows share one state and differ in the target: wrap r is applied to a cube map,
    // while a 2D texture keeps GL's default repeat.
    const Case cases[] = {
        {"nearest, repeat", {0, 0, 0, 0, 0, -1, 0, 0}, false, GL_NEAREST, GL_NEAREST, GL_REPEAT, GL_REPEAT, GL_REPEAT, 1000, GL_NONE},
        {"trilinear, edge, two levels", {2, 1, 1, 1, 0, 1, 0, 0}, false, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_REPEAT, 1, GL_NONE},
        {"nearest mip, border, compare", {3, 9, 2, 7, 0, -5, 1, 1}, false, GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR, GL_CLAMP_TO_BORDER, GL_REPEAT, GL_REPEAT, 1000, GL_COMPARE_REF_TO_TEXTURE},
        {"cube wraps r", {1, 1, 1, 1, 1, -1, 0, 0}, true, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, 1000, GL_NONE},
        {"2d leaves r", {1, 1, 1, 1, 1, -1, 0, 0}, false, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_REPEAT, 1000, GL_NONE},
    };
    for (const Case& c : cases) {
        const unsigned t = device->createTexture(c.cube, 1);
        device->textureSampling(t, &c.s);
        const GLenum target = c.cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
        // glGetTexParameteriv reports on whatever is bound to the target, so the texture has to be
        // bound here before the queries.
        gl::BindTexture(target, t);
        auto param = [&](GLenum name) {
            // Starts at -1 because GL_NONE is 0: a query that wrote nothing would otherwise pass
            // for a disabled comparison.
            GLint v = -1;
            getParam(target, name, &v);
            return v;
        };
        EXPECT_EQ(param(GL_TEXTURE_MIN_FILTER), c.min) << c.name;
        EXPECT_EQ(param(GL_TEXTURE_MAG_FILTER), c.mag) << c.name;
        EXPECT_EQ(param(GL_TEXTURE_WRAP_S), c.wrapS) << c.name;
        EXPECT_EQ(param(GL_TEXTURE_WRAP_T), c.wrapT) << c.name;
        EXPECT_EQ(param(GL_TEXTURE_WRAP_R), c.wrapR) << c.name;
        EXPECT_EQ(param(GL_TEXTURE_MAX_LEVEL), c.maxLevel) << c.name;
        EXPECT_EQ(param(GL_TEXTURE_COMPARE_MODE), c.compare) << c.name;
        if (c.compare != GL_NONE) {
            EXPECT_EQ(param(GL_TEXTURE_COMPARE_FUNC), GL_LEQUAL) << c.name;
        }
        EXPECT_EQ(glError(), static_cast<GLenum>(GL_NO_ERROR)) << c.name;
    }
    const unsigned t = device->createTexture(false, 1);
    device->textureAnisotropy(t, 8.0f);
    gl::BindTexture(GL_TEXTURE_2D, t);
    GLint aniso = 0;
    getParam(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY, &aniso);
    // The parameter is set as a float and read through the integer query, which GL converts. 8 is
    // exact either way.
    EXPECT_EQ(aniso, 8);
}

// The full texture is 256 x 128 while the caller names its own width and height, so the requested
// size can be smaller or larger than the texture in each direction.
TEST_F(LiveGl, ReadTextureWritesOnlyWhatTheCallerAskedFor) {
    // 256 x 128 floats, red = x + 1000 y.
    std::vector<float> level(256 * 128 * 4, 0.0f);
    // Only the first of four floats per texel is set. Since x stays below 1000, no two texels
    // share a value, and the largest, 127255, is exact in a float, so a shifted row or column
    // cannot go unnoticed.
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256; ++x) level[(static_cast<size_t>(y) * 256 + x) * 4] = float(x + 1000 * y);
    const unsigned t = device->createTexture(false, 1);
    device->textureImage(t, 0, 0, gpu::Format::Rgba32F, 256, 128, gpu::PixelLayout::Rgba32F, level.data(), 0);

    struct Case {
        int width, height;
    };
    // In turn: a corner, wider than the texture, taller than the texture, an empty width, and the
    // exact size.
    for (const Case c : {Case{16, 16}, Case{300, 4}, Case{4, 200}, Case{0, 5}, Case{256, 128}}) {
        const size_t asked = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
        // The 64 extra floats are a guard zone behind the requested area. -7 never occurs in the
        // texture, so any change to it is a write.
        std::vector<float> out(asked + 64, -7.0f);
        device->readTexture(t, c.width, c.height, out.data());
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                // Texels outside the texture must keep the caller's old value. For 300 x 4, x =
                // 255 in row 3 reads 3255 and x = 256 is still -7.
                const float want = x < 256 && y < 128 ? float(x + 1000 * y) : -7.0f;
                // Rows are packed at the requested width and not at the texture's, so row y starts
                // at y * c.width.
                ASSERT_EQ(out[static_cast<size_t>(y) * c.width + x], want) << c.width << "x" << c.height << " at " << x << "," << y;
            }
        }
        for (size_t i = asked; i < out.size(); ++i)
            ASSERT_EQ(out[i], -7.0f) << c.width << "x" << c.height << ": written beyond width x height at " << i;
    }
    // Binding texture 0 through the device does not bind GL's name 0 but a texture of its own.
    // That name is recorded here to compare with after the next read.
    device->bindTexture(0, 0, false);
    const GLint none = integer(GL_TEXTURE_BINDING_2D);  // the device's "no texture"
    EXPECT_NE(none, 0);
    // A null destination is accepted, and the read must not leave t bound to the 2D target.
    device->readTexture(t, 4, 4, nullptr);
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), none) << "the 2D target is unbound after (holds no texture)";
}

// Reads run in two steps: beginTextureRead issues the GL call and finishTextureRead collects the
// result later. A texture has four slots for reads in flight.
TEST_F(LiveGl, FiveReadsInFlightIssueFour) {
    std::vector<float> data(8 * 4 * 4, 0.5f);
    const unsigned t = device->createTexture(false, 1);
    device->textureImage(t, 0, 0, gpu::Format::Rgba32F, 8, 4, gpu::PixelLayout::Rgba32F, data.data(), 0);

    realGetTexImage = gl::GetTexImage;
    GlSwap swap(gl::GetTexImage, &countingGetTexImage);
    gTexImageReads = 0;
    device->beginTextureRead(0, 8, 4);
    device->beginTextureRead(t, 0, 4);
    device->beginTextureRead(t, 8, 0);
    // Texture 0, a zero width and a zero height are each turned away before GL is called, and so
    // take no slot.
    EXPECT_EQ(gTexImageReads, 0) << "no texture or no size: nothing";
    std::vector<float> out;
    EXPECT_FALSE(device->finishTextureRead(t, &out)) << "never read";

    for (int i = 0; i < 5; ++i) device->beginTextureRead(t, 8, 4);
    EXPECT_EQ(gTexImageReads, 4) << "the fifth request is dropped";
    // Waits for the GPU. Without it the reads could still be pending, and the collection below
    // would depend on timing.
    device->finish();
    ASSERT_TRUE(device->finishTextureRead(t, &out));
    // 8 x 4 texels give 32 floats, one per texel, although the texture stores four channels.
    EXPECT_EQ(out, std::vector<float>(32, 0.5f));
    // One successful collection empties the queue of the texture: the older completed reads are
    // dropped with it, so a second call has nothing to return.
    EXPECT_FALSE(device->finishTextureRead(t, &out)) << "all four slots were freed";
    EXPECT_EQ(glError(), static_cast<GLenum>(GL_NO_ERROR));
    device->destroyTexture(t);
    EXPECT_FALSE(device->finishTextureRead(t, &out)) << "the read state went with the texture";
}

TEST_F(LiveGl, TheLaterOfTwoCompletedReadsWins) {
    std::vector<float> ones(4 * 2 * 4, 1.0f), twos(4 * 2 * 4, 2.0f);
    const unsigned t = device->createTexture(false, 1);
    device->textureImage(t, 0, 0, gpu::Format::Rgba32F, 4, 2, gpu::PixelLayout::Rgba32F, ones.data(), 0);
    device->beginTextureRead(t, 4, 2);
    // The update sits between the two reads in GL's command order, so the first read captures ones
    // and the second twos, even though both are collected afterwards.
    device->textureSubImage(t, 0, 0, 0, 4, 2, gpu::PixelLayout::Rgba32F, twos.data());
    device->beginTextureRead(t, 4, 2);
    device->finish();

    std::vector<float> out;
    ASSERT_TRUE(device->finishTextureRead(t, &out));
    EXPECT_EQ(out, std::vector<float>(8, 2.0f));
    EXPECT_FALSE(device->finishTextureRead(t, &out)) << "the earlier read was dropped, not kept for later";

    // Both slots are free again: four more reads go out.
    realGetTexImage = gl::GetTexImage;
    GlSwap swap(gl::GetTexImage, &countingGetTexImage);
    gTexImageReads = 0;
    // Five requests against four slots. If the collection above had leaked a slot, the count would
    // be 3 instead of 4.
    for (int i = 0; i < 5; ++i) device->beginTextureRead(t, 4, 2);
    EXPECT_EQ(gTexImageReads, 4);
    device->finish();
    ASSERT_TRUE(device->finishTextureRead(t, &out));
    EXPECT_EQ(out, std::vector<float>(8, 2.0f));
}

TEST_F(LiveGl, DepthOnlyAndIncompleteFramebuffers) {
    const unsigned depth = device->createTexture(false, 1);
    // Null pixels allocate storage without filling it, which is enough to make the depth
    // attachment complete.
    device->textureImage(depth, 0, 0, gpu::Format::Depth24, 16, 16, gpu::PixelLayout::FromFormat, nullptr, 0);
    const unsigned fb = device->createFramebuffer(0, depth);
    ASSERT_NE(fb, 0u);
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), 0) << "framebuffer 0 is bound after creation";
    device->bindFramebuffer(fb);
    // With no colour attachment there is nothing to draw to or read from, so both buffers have to
    // be off for this framebuffer.
    EXPECT_EQ(integer(GL_DRAW_BUFFER), GL_NONE);
    EXPECT_EQ(integer(GL_READ_BUFFER), GL_NONE);
    // Clears depth alone. GL reports an error when an incomplete framebuffer is cleared, so the
    // error check below also confirms completeness.
    device->clear(false, true, 0, 0, 0, 0, 0.25f);
    device->bindFramebuffer(0);
    EXPECT_EQ(glError(), static_cast<GLenum>(GL_NO_ERROR));

    // A colour texture without an image cannot complete the framebuffer.
    auto isFramebuffer = proc<PFNGLISFRAMEBUFFERPROC>("glIsFramebuffer");
    realGenFramebuffers = gl::GenFramebuffers;
    GlSwap swap(gl::GenFramebuffers, &recordingGenFramebuffers);
    const unsigned empty = device->createTexture(false, 1);
    gGeneratedFramebuffers.clear();
    EXPECT_EQ(device->createFramebuffer(empty, 0), 0u);
    // The failed call returns 0 and so hides the name it used. The recording wrapper supplies that
    // name, and the size must be checked before element 0 is read.
    ASSERT_EQ(gGeneratedFramebuffers.size(), 1u);
    EXPECT_FALSE(isFramebuffer(gGeneratedFramebuffers[0])) << "the incomplete framebuffer was deleted";
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), 0);
}

// Renderbuffers and textures travel through the same handle parameters. Bit 31 marks a
// renderbuffer, and the low 31 bits hold the GL name.
TEST_F(LiveGl, RenderbuffersCarryBit31) {
    const unsigned color = device->createRenderbuffer(gpu::Format::Rgba8, 8, 8, 0);
    ASSERT_TRUE(gpu::isRenderbuffer(color));
    EXPECT_NE(gpu::handleName(color), 0u);
    // The same parameter takes a texture elsewhere, so the device has to tell the two apart by the
    // handle's top bit to attach this one correctly.
    const unsigned fb = device->createFramebuffer(color, 0);
    ASSERT_NE(fb, 0u);
    device->bindFramebuffer(fb);
    device->clear(true, false, 0, 1, 0, 1, 1);
    EXPECT_EQ(read(fb, 8, 8).at(7, 7), 0x00FF00FFu);

    // A multisampled colour and depth target resolves into a texture by a blit.
    const unsigned msColor = device->createRenderbuffer(gpu::Format::Rgba8, 8, 8, 4);
    // Uses the same sample count as the colour buffer, since GL calls a framebuffer with mixed
    // sample counts incomplete.
    const unsigned msDepth = device->createRenderbuffer(gpu::Format::Depth24, 8, 8, 4);
    const unsigned ms = device->createFramebuffer(msColor, msDepth);
    ASSERT_NE(ms, 0u);
    device->bindFramebuffer(ms);
    device->clear(true, true, 1, 0, 1, 1, 1);
    unsigned t = 0, resolved = 0;
    makeTarget(8, 8, &t, &resolved);
    // Source and destination rectangles are equal in size, which GL demands when resolving
    // samples. Depth is left out because the target is read for colour alone.
    device->blitFramebuffer(ms, resolved, 0, 0, 8, 8, 0, 0, 8, 8, true, false);
    EXPECT_EQ(read(resolved, 8, 8).at(3, 4), 0xFF00FFFFu);
    EXPECT_EQ(glError(), static_cast<GLenum>(GL_NO_ERROR));

    realDeleteRenderbuffers = gl::DeleteRenderbuffers;
    GlSwap swap(gl::DeleteRenderbuffers, &countingDeleteRenderbuffers);
    gRenderbufferDeletes = 0;
    // The marker bit by itself is a renderbuffer handle with name 0. It and the plain 0 must both
    // return before reaching GL.
    device->destroyRenderbuffer(gpu::kRenderbufferBit);
    device->destroyRenderbuffer(0);
    EXPECT_EQ(gRenderbufferDeletes, 0) << "no name in the low 31 bits";
    device->destroyRenderbuffer(color);
    EXPECT_EQ(gRenderbufferDeletes, 1);
}

// Attachment 1 cannot be seen through its own framebuffer by read, so a1 and b1 each have a second
// framebuffer, viewA1 and viewB1, where they are attachment 0.
TEST_F(LiveGl, SecondColourAttachment) {
    unsigned a0 = 0, fbA = 0, b0 = 0, fbB = 0;
    makeTarget(16, 16, &a0, &fbA);
    makeTarget(16, 16, &b0, &fbB);
    unsigned a1 = 0, viewA1 = 0, b1 = 0, viewB1 = 0;
    makeTarget(16, 16, &a1, &viewA1);
    makeTarget(16, 16, &b1, &viewB1);
    EXPECT_TRUE(device->supportsMultipleTargets());
    // No framebuffer or no texture is refused with false.
    EXPECT_FALSE(device->attachColorTargets(0, a1));
    EXPECT_FALSE(device->attachColorTargets(fbA, 0));
    ASSERT_TRUE(device->attachColorTargets(fbA, a1));
    ASSERT_TRUE(device->attachColorTargets(fbA, a1)) << "again: still complete, listed once";
    ASSERT_TRUE(device->attachColorTargets(fbB, b1));

    device->bindFramebuffer(fbA);
    // A clear writes to each enabled draw buffer, so one call fills both attachments. Green in A
    // and blue in B let the copies below be traced.
    device->clear(true, false, 0, 1, 0, 1, 1); // both attachments green
    device->bindFramebuffer(fbB);
    device->clear(true, false, 0, 0, 1, 1, 1); // both blue

    // A colour blit reaches only attachment 0.
    device->blitFramebuffer(fbB, fbA, 0, 0, 16, 16, 0, 0, 16, 16, true, false);
    EXPECT_EQ(read(fbA, 16, 16).at(5, 5), 0x0000FFFFu);
    EXPECT_EQ(read(viewA1, 16, 16).at(5, 5), 0x00FF00FFu) << "attachment 1 untouched";
    device->bindFramebuffer(fbA);
    EXPECT_EQ(integer(GL_DRAW_BUFFER1), GL_COLOR_ATTACHMENT1) << "both draw buffers again after the blit";
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(fbA));

    // The second attachment copied alone.
    device->blitAttachment(fbB, fbA, 16, 16);
    EXPECT_EQ(read(viewA1, 16, 16).at(9, 9), 0x0000FFFFu);
    EXPECT_EQ(read(fbA, 16, 16).at(9, 9), 0x0000FFFFu);

    // Clearing and masking attachment 1 of the bound framebuffer.
    device->bindFramebuffer(fbA);
    device->clearAttachment(fbA);
    EXPECT_EQ(read(viewA1, 16, 16).at(1, 1), 0x00000000u);
    device->bindFramebuffer(fbA);
    // The mask affects attachment 1 alone: the white clear reaches attachment 0, while attachment
    // 1 keeps the zeros from clearAttachment. It is turned back on right after the clear, since GL
    // keeps colour masks until they are changed.
    device->attachmentColorMask(false);
    device->clear(true, false, 1, 1, 1, 1, 1);
    device->attachmentColorMask(true);
    EXPECT_EQ(read(fbA, 16, 16).at(1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(read(viewA1, 16, 16).at(1, 1), 0x00000000u) << "masked";
    EXPECT_EQ(glError(), static_cast<GLenum>(GL_NO_ERROR));

    // A depth texture is not colour-renderable: refused.
    const unsigned depth = device->createTexture(false, 1);
    device->textureImage(depth, 0, 0, gpu::Format::Depth24, 16, 16, gpu::PixelLayout::FromFormat, nullptr, 0);
    EXPECT_FALSE(device->attachColorTargets(fbB, depth));
    // The refused attach also has to leave framebuffer 0 bound and not the one it was trying.
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), 0);
}

TEST_F(LiveGl, VertexLayoutAttributeKinds) {
    static const char* vs = "#version 330 core\n"
                            "in vec2 pos;\nin vec4 col;\nout vec4 c;\n"
                            "void main() { c = col; gl_Position = vec4(pos, 0.0, 1.0); }\n";
    static const char* fs = "#version 330 core\nin vec4 c;\nout vec4 frag;\nvoid main() { frag = c; }\n";
    std::string log;
    // Fixes pos at location 0 and col at location 1, matching the attribute indices given to the
    // vertex layout below.
    const unsigned program = device->buildProgram(vs, fs, {{0, "pos"}, {1, "col"}}, &log);
    ASSERT_NE(program, 0u) << log;

    // Interleaved: two floats of position, four colour bytes; a full-screen triangle.
    struct Vertex {
        float x, y;
        uint8_t c[4];
    };
    struct Case {
        uint8_t kind;
        uint8_t c[4];
        uint32_t expected;
    };
    // Kind 1 scales bytes to 0..1, so 0x20 arrives as 32/255 and is stored as 0x20 again. Kind 2
    // converts without scaling, so a byte of 1 arrives as 1.0 and is stored as FF.
    const Case cases[] = {{1, {0x20, 0x40, 0x80, 0xFF}, 0x204080FFu}, {2, {1, 0, 1, 1}, 0xFF00FFFFu}};
    for (const Case& c : cases) {
        // The corners (-1, -1), (3, -1) and (-1, 3) cover the whole clip square with one triangle,
        // so any pixel can be sampled. The same colour goes to each corner, which keeps
        // interpolation from changing it.
        Vertex v[3] = {{-1, -1, {}}, {3, -1, {}}, {-1, 3, {}}};
        for (Vertex& each : v) std::memcpy(each.c, c.c, 4);
        const unsigned vb = device->createBuffer();
        // Allocates with null first and fills afterwards, so both buffer calls have to work for
        // the draw to succeed.
        device->bufferData(vb, sizeof v, nullptr, true);
        device->bufferSubData(vb, 0, sizeof v, v);
        gpu::VertexAttribute attribs[2];
        attribs[0] = {0, 2, 0, vb, sizeof(Vertex), 0};
        // Fields in order: location, component count, kind, buffer, stride, offset. The colour
        // begins at byte 8, behind two 4-byte floats, and the stride of 12 is the size of a
        // Vertex.
        attribs[1] = {1, 4, c.kind, vb, sizeof(Vertex), 8};
        const unsigned layout = device->createVertexLayout(attribs, 2, 0);
        unsigned t = 0, fb = 0;
        makeTarget(4, 4, &t, &fb);
        device->bindFramebuffer(fb);
        device->viewport(0, 0, 4, 4);
        device->useProgram(program);
        device->bindVertexLayout(layout);
        device->drawArrays(0, 0, 3);
        EXPECT_EQ(read(fb, 4, 4).at(2, 2), c.expected) << "kind " << int(c.kind);
        // Unbinds the layout before it and its buffer are destroyed, so the next case starts with
        // neither in use.
        device->bindVertexLayout(0);
        device->destroyVertexLayout(layout);
        device->destroyBuffer(vb);
    }
    EXPECT_EQ(glError(), static_cast<GLenum>(GL_NO_ERROR));
}
