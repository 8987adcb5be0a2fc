/*
 * Helpers for tests that draw on a GPU device and look at the result. A test builds a program and
 * a triangle layout, draws, reads the pixels back, then queries them or saves them as a PNG.
 * Pixels holds RGBA rows from the bottom up, so the functions that exchange images with PNG files
 * reverse the row order.
 */
#include "tests/render/device_draws.h"

#include "render/png_write.h"
#include "tests/support/child_process.h"
#include "tests/support/png_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <SDL.h>
#include <SDL_syswm.h>

namespace vesk::test {

namespace gpu = render::gpu;

// Captures what the X11 server shows for the window, by running ImageMagick's import and decoding
// its PNG. If the window lookup or the decoding fails, the test is marked failed and the result
// has no pixel data.
Pixels windowPixels(platform::Window& window) {
    Pixels p;
    SDL_SysWMinfo info;
    // SDL checks this version before it fills in the rest, so it has to be set first.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(window.nativeHandle()), &info)) {
        ADD_FAILURE() << SDL_GetError();
        return p;
    }
    const std::string path = ::testing::TempDir() + "window_shown.png";
    const ChildResult r =
        runChild({"/usr/bin/import", "-window", std::to_string(info.info.x11.window), "png32:" + path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> png{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    std::vector<uint8_t> topDown;
    std::string error;
    if (!libpngDecodeRgba(png, topDown, p.width, p.height, &error)) {
        ADD_FAILURE() << error;
        return p;
    }
    const size_t row = static_cast<size_t>(p.width) * 4;
    p.rgba.resize(topDown.size());
    // With height 3, PNG rows 0, 1, 2 go to rows 2, 1, 0.
    for (int y = 0; y < p.height; ++y)
        std::copy_n(topDown.data() + static_cast<size_t>(y) * row, row,
                    p.rgba.data() + static_cast<size_t>(p.height - 1 - y) * row);
    return p;
}

// Red goes into the top byte and alpha into the lowest, so opaque red is 0xFF0000FF. Both
// coordinates must lie inside the image.
uint32_t Pixels::at(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    return uint32_t{rgba[i]} << 24 | uint32_t{rgba[i + 1]} << 16 | uint32_t{rgba[i + 2]} << 8 | rgba[i + 3];
}

// pos is bound to location 0, the one triangleLayout feeds, and is used directly as clip
// coordinates. A failed build fails the test and returns 0.
unsigned positionProgram(gpu::Device& device, const char* fragmentShader) {
    static const char* vs = "#version 330 core\n"
                            "in vec2 pos;\n"
                            "void main() { gl_Position = vec4(pos, 0.0, 1.0); }\n";
    std::string log;
    const unsigned program = device.buildProgram(vs, fragmentShader, {{0, "pos"}}, &log);
    EXPECT_NE(program, 0u) << log;
    return program;
}

unsigned flatProgram(gpu::Device& device) {
    return positionProgram(device, "#version 330 core\n"
                                   "uniform vec4 color;\n"
                                   "out vec4 frag;\n"
                                   "void main() { frag = color; }\n");
}

// xy holds x, y pairs, so a vertex is two floats, 8 bytes. buffer may be null if the caller does
// not need the id.
unsigned triangleLayout(gpu::Device& device, const std::vector<float>& xy, unsigned* buffer) {
    const unsigned vb = device.createBuffer();
    device.bufferData(vb, xy.size() * sizeof(float), xy.data(), false);
    gpu::VertexAttribute a;
    a.location = 0;
    a.components = 2;
    a.kind = 0;
    a.buffer = vb;
    a.stride = 8;
    if (buffer) *buffer = vb;
    return device.createVertexLayout(&a, 1, 0);
}

Pixels readTarget(gpu::Device& device, unsigned framebuffer, int width, int height) {
    Pixels p;
    p.width = width;
    p.height = height;
    // The fill makes pixels that readPixels leaves alone easy to spot.
    p.rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0xCD);
    device.readPixels(framebuffer, 0, 0, width, height, p.rgba.data());
    return p;
}

std::string savePng(const Pixels& p, const std::string& name) {
    // PNG rows go from the top.
    std::vector<uint8_t> topDown(p.rgba.size());
    const size_t row = static_cast<size_t>(p.width) * 4;
    for (int y = 0; y < p.height; ++y)
        std::copy_n(p.rgba.data() + static_cast<size_t>(p.height - 1 - y) * row, row,
                    topDown.data() + static_cast<size_t>(y) * row);
    const Bytes png = render::encodePng(topDown.data(), p.width, p.height);
    const std::string path = (std::filesystem::path(::testing::TempDir()) / (name + ".png")).string();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(png.data(), 1, png.size(), f);
        std::fclose(f);
    }
    return path;
}

// The cross product divided by the edge length is the signed distance from an edge, positive on
// its left, so t must run counter-clockwise with y up and have distinct vertices. For (0,0),
// (4,0), (0,4) the point (1,1) has distances 1, 1.41 and 1: margin 0.9 passes, 1.2 does not.
bool insideBy(float px, float py, const float (&t)[6], float margin) {
    for (int i = 0; i < 3; ++i) {
        const float ax = t[i * 2], ay = t[i * 2 + 1], bx = t[(i * 2 + 2) % 6], by = t[(i * 2 + 3) % 6];
        const float ex = bx - ax, ey = by - ay;
        const float len = std::sqrt(ex * ex + ey * ey);
        if ((ex * (py - ay) - ey * (px - ax)) / len < margin) return false;
    }
    return true;
}

} // namespace vesk::test
