/*
 * Implements the fixture that opens a hidden window, makes a GL device on it and gives tests small
 * helpers for targets, layouts, pixel readback and error checks.
 */
#include "tests/render/live_gl.h"

#include "render/png_write.h"

#include <cstdio>
#include <filesystem>

namespace vesk::test {

namespace gpu = render::gpu;


void LiveGl::SetUp() {
    auto d = desc(64, 64);
    d.visible = false;
    window = openWindow(d);
    ASSERT_TRUE(window);
    device = makeDevice(*window);
    ASSERT_TRUE(device);
}

void LiveGl::TearDown() {
    // The device was made on the window, so it is released while the window still exists.
    device.reset();
    window.reset();
}

std::unique_ptr<gpu::GlDevice> LiveGl::makeDevice(platform::Window& w) {
    std::string error;
    std::unique_ptr<gpu::Device> made = gpu::createGlDevice(w, &error);
    EXPECT_TRUE(made) << error;
    // The cast relies on createGlDevice returning a GlDevice; a failed, null result stays null, so
    // SetUp can still assert on it.
    return std::unique_ptr<gpu::GlDevice>(static_cast<gpu::GlDevice*>(made.release()));
}

unsigned LiveGl::flatProgram() { return test::flatProgram(*device); }

void LiveGl::makeTarget(int width, int height, unsigned* texture, unsigned* framebuffer) {
    *texture = device->createTexture(false, 1);
    device->textureImage(*texture, 0, 0, gpu::Format::Rgba8, width, height, gpu::PixelLayout::Bgra8, nullptr, 0);
    *framebuffer = device->createFramebuffer(*texture, 0);
    ASSERT_NE(*framebuffer, 0u);
}

unsigned LiveGl::triangleLayout(const std::vector<float>& xy, unsigned* buffer) {
    return test::triangleLayout(*device, xy, buffer);
}

Pixels LiveGl::read(unsigned framebuffer, int width, int height) {
    return readTarget(*device, framebuffer, width, height);
}

std::string LiveGl::savePng(const Pixels& p, const std::string& name) { return test::savePng(p, name); }

GLenum LiveGl::glError() {
    GLenum first = GL_NO_ERROR;
    // GL can hold several error flags, so this reads until none is left; the limit of 16 ends the
    // loop if errors keep coming.
    for (int i = 0; i < 16; ++i) {
        const GLenum e = gl::GetError();
        if (e == GL_NO_ERROR) break;
        if (first == GL_NO_ERROR) first = e;
    }
    return first;
}

} // namespace vesk::test
