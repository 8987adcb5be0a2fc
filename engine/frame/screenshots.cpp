// Screenshots of the composed frame and PNG copies of offscreen render targets, through the
// program's one PNG writer.
#include "engine/display.h"
#include "render/gpu/device.h"
#include "render/png_write.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace vesk::engine {

namespace {

// False when the file cannot be opened or the stream failed while writing.
bool writePng(const std::filesystem::path& path, const uint8_t* rgba, int width, int height) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    const Bytes png = render::encodePng(rgba, width, height);
    out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    out.flush();
    return bool(out);
}

// The top-left w x h pixels of the target's framebuffer, rows as the device reads them.
std::vector<uint8_t> readTarget(const render::RenderTarget& target, int w, int h) {
    std::vector<uint8_t> pixels(std::size_t(w) * std::size_t(h) * 4);
    render::gpu::dev()->readPixels(target.framebuffer, 0, 0, w, h, pixels.data());
    return pixels;
}

} // namespace

bool Display::saveScreenshot(const std::filesystem::path& path) {
    std::vector<uint8_t> pixels = renderer2d.readPixels();
    for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    return writePng(path, pixels.data(), renderer2d.targetWidth, renderer2d.targetHeight);
}

void Display::saveTargetPng(const render::RenderTarget& target, int width, int height,
                            const std::filesystem::path& path) {
    const int w = std::min(target.width, width), h = std::min(target.height, height);
    if (w < 1 || h < 1) return;
    std::vector<uint8_t> pixels = readTarget(target, w, h);
    const std::size_t row = std::size_t(w) * 4;
    for (int top = 0, bottom = h - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(pixels.begin() + std::ptrdiff_t(row * std::size_t(top)),
                         pixels.begin() + std::ptrdiff_t(row * std::size_t(top + 1)),
                         pixels.begin() + std::ptrdiff_t(row * std::size_t(bottom)));
    writePng(path, pixels.data(), w, h);
}

void Display::dumpTarget(const render::RenderTarget& target, const std::filesystem::path& path) {
    if (target.width < 1 || target.height < 1) return;
    const std::vector<uint8_t> pixels = readTarget(target, target.width, target.height);
    writePng(path, pixels.data(), target.width, target.height);
}

} // namespace vesk::engine
