// Keyed footpath picture and paving pattern. The arithmetic is float throughout and in a fixed
// order, so that an independent computation reproduces every byte.
#include "engine/maprender/footpath_texture.h"

#include "core/bytes.h"
#include "core/vfs.h"
#include "engine/display.h"
#include "render/image.h"
#include "script/vm.h"

#include <algorithm>
#include <cstddef>

namespace vesk::engine {

namespace {

// Mean of the 15 values from 7 before to 7 after each value along rows (stride 1, count w per
// row) or columns (stride w, count h); indices wrap so the pattern stays tileable.
void blurPass(std::vector<float>& values, int w, int h, bool rows) {
    // The means go to a second buffer because each sum needs its neighbours' values from before
    // this pass.
    std::vector<float> out(values.size());
    const int count = rows ? w : h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int at = rows ? x : y;
            float sum = 0.0f;
            for (int d = -7; d <= 7; ++d) {
                // The remainder of a negative number is negative in C++, hence the second one:
                // with count 64, at 2 and d -7 give -5, then 59.
                const int k = ((at + d) % count + count) % count;
                sum += rows ? values[static_cast<std::size_t>(y) * w + k] : values[static_cast<std::size_t>(k) * w + x];
            }
            out[static_cast<std::size_t>(y) * w + x] = sum / 15.0f;
        }
    values.swap(out);
}

// Truncates, so 0.5 gives 127; v has to lie in [0, 1] to fit a byte.
std::uint8_t unitByte(float v) { return static_cast<std::uint8_t>(255.0f * v); }

} // namespace

// Alpha rises smoothly from 0 at a blue ratio of 0.4 to 255 at 0.62. A pixel of (200, 180, 102)
// has ratio 0.51, so k is about 0.5 and alpha 127.
void keyFootpathPicture(std::vector<std::uint8_t>& rgba) {
    for (std::size_t p = 0; p + 3 < rgba.size(); p += 4) {
        const float r = rgba[p], g = rgba[p + 1], b = rgba[p + 2];
        // The floor of 1 keeps a black pixel from dividing by zero; its ratio of 0 then clamps to
        // alpha 0.
        float k = (b / std::max(std::max(r, g), 1.0f) - 0.4f) / 0.22f;
        k = std::clamp(k, 0.0f, 1.0f);
        const float smooth = 255.0f * (k * k) * (3.0f - 2.0f * k);
        rgba[p + 3] = static_cast<std::uint8_t>(smooth);
    }
}

// A width of 256 gives 8 and 128 gives 4. The result is at least 4, so footpathPaving can divide
// by it.
int pavingTileSize(int w) { return w / 32 < 5 ? 4 : w / 32; }

// Bad dimensions or a short buffer return the input copy unchanged.
std::vector<std::uint8_t> footpathPaving(const std::vector<std::uint8_t>& keyed, int w, int h) {
    std::vector<std::uint8_t> out = keyed;
    if (w <= 0 || h <= 0 || keyed.size() < static_cast<std::size_t>(w) * h * 4) return out;
    std::vector<float> mask(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<float>(keyed[i * 4 + 3]) / 255.0f;
    // Two rounds over both axes let a pixel's mask reach 14 pixels each way.
    for (int pass = 0; pass < 2; ++pass) {
        blurPass(mask, w, h, true);
        blurPass(mask, w, h, false);
    }
    const int T = pavingTileSize(w);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            const float m = mask[i];
            // Running bond: odd tile rows are shifted by half a tile.
            const int u = (y / T) % 2 == 1 ? x + T / 2 : x;
            // Hashes the tile's row and column, not the pixel, so a whole tile gets one shade. The
            // unsigned products wrap by design of the type.
            std::uint32_t n = static_cast<std::uint32_t>(y / T) * 68917u ^ static_cast<std::uint32_t>(u / T) * 92821u;
            n ^= n >> 16;
            n *= 0x7FEB352Du;
            n ^= n >> 15;
            n *= 0x846CA68Bu;
            // The low byte of the hash scales brightness between 0.92 and 1.
            const float s = static_cast<float>((n ^ (n >> 16)) & 255u) * 0.08f / 255.0f + 0.92f;
            float c[3] = {0.63f * s, 0.62f * s, 0.59f * s};
            // The first row and first column of each tile are darkened as joints.
            if (u % T == 0 || y % T == 0)
                for (float& v : c) v = v * 0.78f;
            std::uint8_t* px = &out[i * 4];
            // Below 0.58 the flat edge colour replaces the tiles. Since alpha climbs from 0 at
            // 0.46 to full at 0.5, a mask of 0.55 shows as an opaque border.
            if (m < 0.58f) {
                px[0] = 127, px[1] = 127, px[2] = 124;
            } else {
                for (int k = 0; k < 3; ++k) px[k] = unitByte(c[k]);
            }
            px[3] = unitByte(std::clamp((m - 0.46f) / 0.04f, 0.0f, 1.0f));
        }
    return out;
}

unsigned keyedFootpathTexture(script::VM& vm, int key) {
    // Made once for the whole process; a failure is not retried.
    static bool made = false;
    // Both stay 0 when loading fails, so later calls return 0 through the early exit.
    static unsigned textures[2] = {0, 0};
    if (made) return textures[key & 1];
    made = true;
    Bytes file;
    if (!vm.vfs.read("metro/objects/alleys/footpath.dds", file)) return 0;
    render::Image image;
    if (!render::parseDds(ByteView(file), image, nullptr)) return 0;
    Bytes rgba;
    int w = 0, h = 0;
    if (!render::decodeRgba(image, 0, rgba, w, h) || w <= 0 || h <= 0) return 0;
    Display* d = display();
    if (d == nullptr) return 0;
    std::vector<std::uint8_t> keyed(rgba.begin(), rgba.end());
    keyFootpathPicture(keyed);
    const std::vector<std::uint8_t> paving = footpathPaving(keyed, w, h);
    textures[0] = d->renderer2d.createTextureMipmapped(keyed.data(), w, h, true, false, 0);
    textures[1] = d->renderer2d.createTextureMipmapped(paving.data(), w, h, true, false, 0);
    return textures[key & 1];
}

} // namespace vesk::engine
