// Render targets of the Vulkan device on lavapipe: framebuffer ids and checks, read-backs of
// each format, blits, resolves, the second colour attachment and clipped rectangles. Pixels
// are compared exactly; the validation layer fails the run on any message.
#include "tests/render/device_draws.h"
#include "tests/render/live_vk.h"

#include <cstring>

namespace vesk::test {
namespace {

namespace gpu = render::gpu;
using gpu::Format;
using gpu::PixelLayout;

// Drives the device's framebuffer calls directly and checks the returned ids, the device's own
// records and pixels read back. A test typically builds a colour target with `target`, fills it
// with a known colour through `clearTo`, runs the operation under test and fetches the result with
// `read`. The device carries its bound framebuffer and scissor from one call to the next, so the
// order of binding, clearing and drawing matters. `Pixels::at` gives a pixel as 0xRRGGBBAA, so
// opaque red is 0xFF0000FF.
class LiveVkTargets : public LiveVk {
protected:
    // A texture of that format and size without data, and a framebuffer on it.
    unsigned target(Format format, int width, int height, unsigned* texture = nullptr, unsigned depth = 0) {
        const unsigned t = device->createTexture(false, 1);
        device->textureImage(t, 0, 0, format, width, height, PixelLayout::FromFormat, nullptr, 0);
        if (texture) *texture = t;
        const unsigned fb = device->createFramebuffer(t, depth);
        // A fatal ASSERT needs a function returning void, so this one records the failure and goes
        // on. The caller then holds 0, which is the back buffer's id.
        EXPECT_NE(fb, 0u);
        return fb;
    }
    // Leaves `fb` bound, and a following draw may rely on that. The clear obeys the scissor, so
    // the scissor test must be off for the whole target to take the colour.
    void clearTo(unsigned fb, float r, float g, float b, float a) {
        device->bindFramebuffer(fb);
        device->clear(true, false, r, g, b, a, 1.0f);
    }
    Pixels read(unsigned fb, int width, int height) { return readTarget(*device, fb, width, height); }
};

TEST_F(LiveVkTargets, FramebufferIdsAndTheirChecks) {
    unsigned ids[4];
    for (unsigned& id : ids) id = target(Format::Rgba8, 8, 8);
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(ids[3], 4u);
    // Freed ids are used again before the table grows: with 2 and 3 free, the next three targets
    // get 3, 2 and then 5.
    device->destroyFramebuffer(2);
    device->destroyFramebuffer(3);
    EXPECT_EQ(target(Format::Rgba8, 8, 8), 3u) << "the highest free entry";
    EXPECT_EQ(target(Format::Rgba8, 8, 8), 2u);
    EXPECT_EQ(target(Format::Rgba8, 8, 8), 5u);

    const unsigned empty = device->createFramebuffer(0, 0);
    ASSERT_NE(empty, 0u) << "two zero ids make a target without attachments";
    int w = 0, h = 0;
    // With no attachment to take a size from, the target counts as 1 x 1, not 0 x 0.
    device->targetSize(device->framebuffers[empty], &w, &h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    device->bindFramebuffer(empty);
    device->clear(true, true, 1, 0, 0, 1, 1); // nothing to clear
    device->bindFramebuffer(0);

    const unsigned color = device->createTexture(false, 1);
    device->textureImage(color, 0, 0, Format::Rgba8, 512, 512, PixelLayout::Bgra8, nullptr, 0);
    const unsigned depth = device->createRenderbuffer(Format::Depth24, 512, 256, 1);
    // The id alone tells a renderbuffer from a texture, which lets createFramebuffer take either
    // kind through the same parameters.
    EXPECT_TRUE(gpu::isRenderbuffer(depth));
    // The pairs refused here and below each differ from the 512 x 512 single-sample colour texture
    // in one respect: first the height, 256 against 512, then the samples, 4 against 1.
    EXPECT_EQ(device->createFramebuffer(color, depth), 0u) << "sizes differ";
    const unsigned depthMs = device->createRenderbuffer(Format::Depth24, 512, 512, 4);
    EXPECT_EQ(device->createFramebuffer(color, depthMs), 0u) << "sample counts differ";
    EXPECT_EQ(device->createFramebuffer(depth, 0), 0u) << "a depth image is no colour attachment";
    EXPECT_EQ(device->createFramebuffer(device->createTexture(false, 1), 0), 0u) << "no image";
    EXPECT_EQ(device->createFramebuffer(0x7FFF, 0), 0u) << "no such texture";
    // Sample counts the device cannot draw with (lavapipe offers 1 and 4) make no framebuffer.
    for (int samples : {8, 6, 3}) {
        const unsigned many = device->createRenderbuffer(Format::Rgba16F, 16, 16, samples);
        EXPECT_EQ(device->createFramebuffer(many, 0), 0u) << samples << " samples";
        device->destroyRenderbuffer(many);
    }
    // The same format and size as the refused renderbuffers, now with 4 samples: this shows that
    // the count was the reason for the refusal, not Rgba16F.
    const unsigned four = device->createRenderbuffer(Format::Rgba16F, 16, 16, 4);
    const unsigned fourFb = device->createFramebuffer(four, 0);
    EXPECT_NE(fourFb, 0u);
    device->destroyFramebuffer(fourFb);
    const unsigned depth512 = device->createRenderbuffer(Format::Depth24, 512, 512, 1);
    const unsigned fb = device->createFramebuffer(color, depth512);
    ASSERT_NE(fb, 0u);

    const unsigned depthTexture = device->createTexture(false, 1);
    device->textureImage(depthTexture, 0, 0, Format::Depth24, 512, 512, PixelLayout::FromFormat, nullptr, 0);
    EXPECT_FALSE(device->attachColorTargets(fb, depthTexture)) << "a depth texture cannot be colour 1";
    EXPECT_FALSE(device->attachColorTargets(fb, 0)) << "0 does not detach";
    EXPECT_FALSE(device->attachColorTargets(0, color)) << "not on the back buffer";
    const unsigned small = device->createTexture(false, 1);
    device->textureImage(small, 0, 0, Format::Rgba8, 256, 256, PixelLayout::Bgra8, nullptr, 0);
    EXPECT_FALSE(device->attachColorTargets(fb, small)) << "another size";
    const unsigned second = device->createTexture(false, 1);
    // Rgba16F beside the Rgba8 of colour 0: the two attachments must agree in size, but not in
    // format.
    device->textureImage(second, 0, 0, Format::Rgba16F, 512, 512, PixelLayout::FromFormat, nullptr, 0);
    // Taken after the refused calls and just before the accepted one, so the increase checked
    // below belongs to the successful attachment.
    const uint64_t generation = device->targetGeneration;
    EXPECT_TRUE(device->attachColorTargets(fb, second));
    EXPECT_GT(device->targetGeneration, generation);
    EXPECT_EQ(device->framebuffers[fb].color1, second);

    device->bindFramebuffer(fb);
    device->destroyFramebuffer(fb);
    EXPECT_EQ(device->boundFramebuffer, 0u) << "destroying the bound framebuffer binds the back buffer";
    device->bindFramebuffer(fb);
    EXPECT_EQ(device->boundFramebuffer, 0u) << "a free entry cannot be bound";
    device->bindFramebuffer(99);
    EXPECT_EQ(device->boundFramebuffer, 0u);
}

TEST_F(LiveVkTargets, ReadBacksConvertEachFormat) {
    // Worked values: 0.5 * 255 = 127.5 gives 128, and 0.5 / 255 gives 1, where rounding halves to
    // even would give 0. For Rg16 the expected bytes are not channels: red 1.0 is stored as 65535,
    // two bytes of 255, and green 0 as two bytes of 0.
    struct Case {
        const char* what;
        Format format;
        float r, g, b, a;
        uint8_t expected[4];
    } cases[] = {
        {"half floats clamp to 0..1", Format::Rgba16F, 2.0f, -1.0f, 0.5f, 1.0f, {255, 0, 128, 255}},
        {"floats round halves away from zero", Format::Rgba32F, 0.5f / 255.0f, 1.5f / 255.0f, 1.0f, 0.0f, {1, 2, 255, 0}},
        {"B8G8R8A8 is reordered", Format::Rgba8, 0.0f, 0.0f, 1.0f, 1.0f, {0, 0, 255, 255}},
        {"other four-byte formats as stored", Format::Rg16, 1.0f, 0.0f, 0.0f, 0.0f, {255, 255, 0, 0}},
    };
    for (const Case& c : cases) {
        const unsigned fb = target(c.format, 4, 4);
        clearTo(fb, c.r, c.g, c.b, c.a);
        const Pixels p = read(fb, 4, 4);
        // Pixel 12 of a 4 x 4 image is x = 0 in row 3, so its bytes start at offset 48. A row in
        // the middle of the data would not show whether the read got as far as the last one.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(p.rgba[12 * 4 + i], c.expected[i]) << c.what << " channel " << i;
    }
    // A multisampled target is not read.
    const unsigned ms = device->createRenderbuffer(Format::Rgba8, 4, 4, 4);
    const unsigned msFb = device->createFramebuffer(ms, 0);
    ASSERT_NE(msFb, 0u);
    clearTo(msFb, 1, 1, 1, 1);
    // 0xCD is the filler byte, so the pixel still holds what was in the buffer before the read,
    // not the white of the clear.
    EXPECT_EQ(read(msFb, 4, 4).at(0, 0), 0xCDCDCDCDu);
}

TEST_F(LiveVkTargets, BlitsResolveScaleAndCopy) {
    const unsigned program = flatProgram(*device);
    const unsigned layout = triangleLayout(*device, {-1, -1, 1, -1, -1, 1});
    // A 4-sample target with a red triangle over its lower left half, on blue.
    const unsigned ms = device->createRenderbuffer(Format::Rgba8, 32, 32, 4);
    const unsigned msFb = device->createFramebuffer(ms, 0);
    ASSERT_NE(msFb, 0u);
    // This clear also binds `msFb` for the draw below; no other bind comes between them.
    clearTo(msFb, 0, 0, 1, 1);
    device->viewport(0, 0, 32, 32);
    device->useProgram(program);
    device->uniform4f(device->uniformLocation(program, "color"), 1, 0, 0, 1);
    device->bindVertexLayout(layout);
    device->drawArrays(0, 0, 3);
    for (int width : {32, 16}) {
        const unsigned fb = target(Format::Rgba8, 32, 32);
        clearTo(fb, 0, 1, 0, 1);
        // A different destination width still resolves the source rectangle's size.
        device->blitFramebuffer(msFb, fb, 0, 0, 32, 32, 0, 0, width, 32, true, false);
        // `clearTo` had bound `fb`, so it is the blit that leaves the back buffer bound. Code that
        // draws after a blit has to bind its target again.
        EXPECT_EQ(device->boundFramebuffer, 0u);
        const Pixels p = read(fb, 32, 32);
        savePng(p, "vk_resolve_" + std::to_string(width));
        EXPECT_EQ(p.at(4, 4), 0xFF0000FFu) << width;
        // For width 16, x = 28 lies beyond the destination rectangle. Blue there, instead of the
        // green clear, proves that 32 columns were written.
        EXPECT_EQ(p.at(28, 28), 0x0000FFFFu) << width;
        // The triangle's long edge runs through the pixels with x + y = 31. Here 15 + 16 = 31, so
        // some of the four samples are red and some blue; (4, 4) and (28, 28) lie well to either
        // side.
        const uint32_t edge = p.at(15, 16);
        EXPECT_TRUE(edge != 0xFF0000FFu && edge != 0x0000FFFFu) << "the diagonal is averaged: " << std::hex << edge;
    }

    // A 2 x 2 picture scaled onto 4 x 4 with nearest filtering, then copied at the same size.
    const uint8_t bgra[16] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
    const unsigned small = device->createTexture(false, 1);
    // The last argument is the data's size in bytes, 2 * 2 * 4 = 16. In B, G, R, A order the
    // texels are red and green in row 0, blue and white in row 1.
    device->textureImage(small, 0, 0, Format::Rgba8, 2, 2, PixelLayout::Bgra8, bgra, 16);
    const unsigned smallFb = device->createFramebuffer(small, 0);
    const unsigned big = target(Format::Rgba8, 4, 4);
    device->blitFramebuffer(smallFb, big, 0, 0, 2, 2, 0, 0, 4, 4, true, false);
    const Pixels scaled = read(big, 4, 4);
    EXPECT_EQ(scaled.at(0, 0), 0xFF0000FFu);
    // Nearest filtering takes the source texel under the pixel's centre: x = 1 gives 1.5 * 2 / 4 =
    // 0.75, texel 0, and x = 3 gives 1.75, texel 1. Linear filtering would mix colours at (1, 1).
    EXPECT_EQ(scaled.at(1, 1), 0xFF0000FFu);
    EXPECT_EQ(scaled.at(3, 0), 0x00FF00FFu);
    EXPECT_EQ(scaled.at(0, 3), 0x0000FFFFu);
    EXPECT_EQ(scaled.at(3, 3), 0xFFFFFFFFu);
    const unsigned copy = target(Format::Rgba8, 4, 4);
    device->blitFramebuffer(big, copy, 0, 0, 4, 4, 0, 0, 4, 4, true, false);
    EXPECT_EQ(read(copy, 4, 4).rgba, scaled.rgba);
}

TEST_F(LiveVkTargets, TheSecondAttachmentIsClearedMaskedAndCopied) {
    unsigned color = 0, second = 0, otherSecond = 0;
    const unsigned fb = target(Format::Rgba8, 16, 16, &color);
    const unsigned secondFb = target(Format::Rgba8, 16, 16, &second); // reads colour 1 of `fb`
    // One texture now hangs on two framebuffers. As colour 0 of `secondFb` it can be cleared and
    // read; as colour 1 of `fb` it is what clearAttachment and blitAttachment work on.
    ASSERT_TRUE(device->attachColorTargets(fb, second));
    clearTo(secondFb, 1, 1, 1, 1);
    device->bindFramebuffer(fb);
    device->setScissorTest(true);
    device->scissor(40, 40, 8, 8);
    device->clearAttachment(fb);
    EXPECT_EQ(read(secondFb, 16, 16).at(0, 0), 0xFFFFFFFFu) << "a scissor outside the target clears nothing";
    device->bindFramebuffer(fb);
    // The rectangle covers -4 to 3 on both axes, which leaves 0 to 3 inside the target. So (3, 3)
    // becomes zero in all four channels, alpha included, and (4, 4) stays white.
    device->scissor(-4, -4, 8, 8);
    device->clearAttachment(fb);
    // Must be off before `otherSecondFb` is cleared below, or that clear would be confined to the
    // same corner.
    device->setScissorTest(false);
    Pixels p = read(secondFb, 16, 16);
    EXPECT_EQ(p.at(3, 3), 0x00000000u);
    EXPECT_EQ(p.at(4, 4), 0xFFFFFFFFu);

    // Colour 1 of `fb` onto colour 1 of another target, the extent cut to both.
    const unsigned other = target(Format::Rgba8, 16, 16);
    const unsigned otherSecondFb = target(Format::Rgba8, 16, 16, &otherSecond);
    ASSERT_TRUE(device->attachColorTargets(other, otherSecond));
    // Blue occurs nowhere in `p`, which holds zeros and white, so a pixel the copy leaves out
    // makes the comparison fail.
    clearTo(otherSecondFb, 0, 0, 1, 1);
    device->blitAttachment(fb, other, 1000, 1000);
    EXPECT_EQ(read(otherSecondFb, 16, 16).rgba, p.rgba);
    device->blitAttachment(fb, 0, 16, 16); // the back buffer has no colour 1: nothing
}

TEST_F(LiveVkTargets, RectanglesOutsideTheImagesAreClipped) {
    const uint8_t bgra[4] = {0, 0, 255, 255};
    const unsigned t = device->createTexture(false, 1);
    device->textureImage(t, 0, 0, Format::Rgba8, 1, 1, PixelLayout::Bgra8, bgra, 4);
    const unsigned fb = target(Format::Rgba8, 16, 16);
    clearTo(fb, 0, 1, 0, 1);
    // Read a 32 x 32 window from (-8, -8): the image lands at (8, 8), the rest stays untouched.
    Pixels p;
    p.width = p.height = 32;
    p.rgba.assign(32 * 32 * 4, 0xCD);
    device->readPixels(fb, -8, -8, 32, 32, p.rgba.data());
    // Buffer position i holds image position i - 8: 7 maps to -1 and 24 to 16, both outside the 16
    // x 16 image, while 8 and 23 map to its first and last pixels, 0 and 15.
    EXPECT_EQ(p.at(7, 7), 0xCDCDCDCDu);
    EXPECT_EQ(p.at(8, 8), 0x00FF00FFu);
    EXPECT_EQ(p.at(23, 23), 0x00FF00FFu);
    EXPECT_EQ(p.at(24, 24), 0xCDCDCDCDu);
    device->readPixels(fb, 100, 100, 4, 4, p.rgba.data()); // wholly outside: nothing

    const unsigned other = target(Format::Rgba8, 8, 8);
    clearTo(other, 1, 0, 0, 1);
    // Copies, resolves and scaled blits whose rectangles pass the images' edges.
    device->blitFramebuffer(other, fb, -4, -4, 12, 12, 8, 8, 24, 24, true, false);
    // Scales 8 pixels onto 60, from -20 to 40, which covers the whole of `fb` and turns it red. It
    // also paints over the copy above, whose clipped part landed on 12 to 15.
    device->blitFramebuffer(other, fb, 0, 0, 8, 8, -20, -20, 40, 40, true, false);
    const unsigned ms = device->createRenderbuffer(Format::Rgba8, 8, 8, 4);
    const unsigned msFb = device->createFramebuffer(ms, 0);
    clearTo(msFb, 0, 0, 1, 1);
    // The source has 8 of the 64 pixels asked for, so with the offset of 4 the resolve writes 4 to
    // 11. This must come after the red blit, which would otherwise hide it.
    device->blitFramebuffer(msFb, fb, 0, 0, 64, 64, 4, 4, 68, 68, true, false);
    const Pixels q = read(fb, 16, 16);
    savePng(q, "vk_clipped_blits");
    EXPECT_EQ(q.at(0, 0), 0xFF0000FFu);
    EXPECT_EQ(q.at(4, 4), 0x0000FFFFu);
    EXPECT_EQ(q.at(11, 11), 0x0000FFFFu);
    // The first pixel past the resolved square: 4 + 8 = 12. It keeps the red of the scaled blit,
    // so the resolve stopped at the source's edge.
    EXPECT_EQ(q.at(12, 12), 0xFF0000FFu);
}

} // namespace
} // namespace vesk::test
