/*
 * Computes the pictures of the 66 building material slots from formulas, without reading image
 * files. The public entry picks a thread count, the workers take slot numbers from a counter, and
 * drawSlotTexture turns each number into a drawing function with its colour or seed. These
 * functions hand drawEach a rule for one pixel, and the irregularity in the rules comes from
 * cellNoise, which depends on its arguments alone. No state is kept between calls, so a slot has
 * the same bytes on any thread and in any order.
 */
#include "engine/buildings/textures.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <thread>

namespace vesk::engine {

using render::Vec3;

// Every colour formula below is single precision with its grouping written out: the bytes are
// compared exactly, and (a * b) * c differs from a * (b * c) in the last bit.

namespace {

// The formulas are written for 256 pixels: 0.00390625 is 1/256, and borders such as 244 and 250
// are plain pixel numbers. Another size needs them reworked.
constexpr int kSize = kDrawnTextureSize;

// A channel value as its byte: clamped to 0..1, then truncated after scaling to 255.
std::uint8_t channelByte(float v) {
    // The clamp must come before the cast, since converting a float outside the byte's range is
    // undefined. The cast drops the fraction: 0.5 gives 127.
    if (v < 0) v = 0;
    if (v > 1) v = 1;
    return static_cast<std::uint8_t>(v * 255.0f);
}

// A view of one pixel in the output buffer, valid during the drawEach call. The setters leave the
// fourth byte alone and return nothing, which lets a pixel rule end early with `return
// t.rgb(...)`.
struct Texel {
    std::uint8_t* p;
    void rgb(float r, float g, float b) const {
        p[0] = channelByte(r);
        p[1] = channelByte(g);
        p[2] = channelByte(b);
    }
    void rgb(Vec3 c) const { rgb(c.x, c.y, c.z); }
    // Stores exact byte values, with no float conversion to round them.
    void bytes(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
};

// One pass over the 65536 pixels; `pixel(x, y, texel)` sets red, green and blue.
template <typename Pixel>
DrawnTexture drawEach(Pixel pixel) {
    DrawnTexture out(static_cast<std::size_t>(kSize) * kSize * 4);
    std::uint8_t* p = out.data();
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x, p += 4) {
            pixel(x, y, Texel{p});
            // Alpha is set after the pixel rule and is opaque throughout, also where a rule writes
            // black.
            p[3] = 255;
        }
    }
    return out;
}

// Callers divide the pixel coordinates first, which sets the size of the spots: N(x / 2, y / 8,
// 11) is constant over blocks 2 wide and 8 high. Different seeds keep the layers of one picture
// from repeating each other.
float N(int cx, int cy, int seed) {
    return cellNoise(static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cy),
                     static_cast<std::uint32_t>(seed));
}

Vec3 scaled(Vec3 c, float f) { return {c.x * f, c.y * f, c.z * f}; }

float asFloat(int v) { return static_cast<float>(v); }

// A sine of period 16 pixels across x, shared by the metal sheets.
float corrugation(int x) { return std::sin(((6.2831855f * asFloat(x)) * 16.0f) * 0.00390625f); }

DrawnTexture drawCorrugatedMetal() {
    return drawEach([](int x, int y, Texel t) {
        const float s = corrugation(x);
        // The wave gives 0.8 to 0.9, fine streaks add up to 0.03 and large patches take off up to
        // 0.05, so the brightness stays between 0.75 and 0.93.
        const float w = ((((s * 0.5f) + 0.5f) * 0.1f) + 0.8f) + (N(x / 2, y / 8, 11) * 0.03f) +
                        (N(x / 64, y / 32, 4) * (-0.05f));
        t.rgb(0.66f * w, 0.69f * w, 0.72f * w);
    });
}

DrawnTexture drawRibbedShutter() {
    return drawEach([](int x, int y, Texel t) {
        // The dark top edge and the row of panes return before the ribs are computed. The panes
        // are 33 pixels wide with 7 pixels of rib between them.
        if (y <= 5) return t.rgb(0.25f, 0.25f, 0.25f);
        if (y >= 151 && y <= 167 && x % 40 > 6) return t.rgb(0.16f, 0.2f, 0.25f);
        // Twenty waves over the height, with a brightness from 0.7 to 1.
        const float l = (std::sin(((asFloat(y) * 6.2831855f) * 20.0f) * 0.00390625f) * 0.15f) + 0.85f;
        t.rgb(l * 0.5f, l * 0.53f, l * 0.57f);
    });
}

DrawnTexture drawWoodenDoor() {
    return drawEach([](int x, int y, Texel t) {
        // The handle, a disc of radius 5, and then the dark gap between the leaves are tested
        // before the wood, so neither takes its grain.
        if (std::hypot(asFloat(x - 108), asFloat(y - 125)) < 5.0f) return t.rgb(0.8f, 0.7f, 0.35f);
        if (std::abs(x - 128) < 3) return t.rgb(0.12f, 0.08f, 0.05f);
        const float f = (N(x / 2, y / 24, 17) * 0.1f) + 0.9f;
        Vec3 c{f * 0.3f, f * 0.19f, f * 0.12f};
        const bool panelX = (x >= 31 && x <= 119) || (x >= 137 && x <= 225);
        const bool panelY = (y >= 21 && y <= 109) || (y >= 141 && y <= 235);
        // Four sunken fields, two on each leaf, shown by darkening alone.
        if (panelX && panelY) c = scaled(c, 0.82f);
        t.rgb(c);
    });
}

DrawnTexture drawFlatRoof() {
    return drawEach([](int x, int y, Texel t) {
        const float g = N(x, y, 3), k = N(x / 48, y / 48, 23), a = N(x / 32, y / 32, 31), b = N(x / 2, y / 2, 9);
        // The fine noise g is weighted by the 2 by 2 noise b, so the grain is strong in some spots
        // and vanishes in others.
        const float w = (k * 0.1f) + ((b * (g * 0.22f)) + 0.62f);
        Vec3 c{w * 0.42f, w * 0.41f, w * 0.38f};
        // The steps from here on run in layers, and their order shows: light chips replace the
        // colour, seams darken them, the drain covers the seams, and the greenish 32-pixel patches
        // tint whatever lies below.
        if (b > 0.93f) c = {0.55f, 0.53f, 0.5f};
        if (x % 128 <= 1 || y % 128 <= 1) c = scaled(c, 0.6f);
        const float d = std::hypot(asFloat(x - 192), asFloat(y - 64));
        if (d < 9.0f) c = {0.3f, 0.3f, 0.3f};
        if (d < 5.0f) c = {0.08f, 0.08f, 0.08f};
        if (a > 0.92f) c = {c.x * 0.88f, c.y * 0.95f, c.z * 0.84f};
        t.rgb(c);
    });
}

DrawnTexture drawClayTiles() {
    return drawEach([](int x, int y, Texel t) {
        // Courses are 21 rows high, so the last of the 13 has 4 rows. In each, the shade climbs
        // from 0.75 at row 0 to about 0.99 at row 20, which reads as overlapping tiles.
        const int k = y / 21, r = y - 21 * k;
        const float shade = ((asFloat(r) * 0.25f) / 21.0f) + 0.75f;
        // Odd courses are shifted by half a tile of 32. The noise below takes the shifted column,
        // so a tile keeps one tone over its whole width.
        const int X = k % 2 ? x + 16 : x;
        if (X % 32 <= 1) return t.rgb(0.25f, 0.12f, 0.08f);
        const float f = (N(X / 32, k, 13) * 0.15f) + 0.85f;
        t.rgb((shade * 0.62f) * f, (shade * 0.26f) * f, (shade * 0.17f) * f);
    });
}

DrawnTexture drawRibbedSheeting() {
    return drawEach([](int x, int y, Texel t) {
        const float s = corrugation(x);
        // The same wave as the corrugated metal, but added to the colour and not multiplied into
        // it; the patches then scale the sum.
        const float w = ((s * 0.5f) + 0.5f) * 0.08f;
        const float m = (N(x / 32, y / 64, 41) * (-0.08f)) + 0.95f;
        t.rgb((w + 0.5f) * m, (w + 0.53f) * m, (w + 0.57f) * m);
    });
}

DrawnTexture drawSpeckled(Vec3 k, int seed) {
    return drawEach([k, seed](int x, int y, Texel t) {
        // Blocks of 4 by 4 pixels between 92 and 100 percent of the given colour.
        const float f = (N(x / 4, y / 4, seed) * 0.08f) + 0.92f;
        t.rgb(scaled(k, f));
    });
}

DrawnTexture drawWindowGlass() {
    return drawEach([](int x, int y, Texel t) {
        const float u = asFloat(x) / 255.0f, v = asFloat(y) / 255.0f;
        // A diagonal streak of reflection, strongest where u + v is 1.1 and gone a third away from
        // it: at 1.1 it adds 0.1, at 1.4 about 0.01.
        const float g = std::max(((std::fabs((u + v) + (-1.1f))) * (-3.0f)) + 1.0f, 0.0f) * 0.1f;
        float r = ((v * 0.08f) + 0.14f) + g;
        float gr = ((v * 0.1f) + 0.18f) + g;
        float b = ((v * 0.12f) + 0.24f) + g;
        // The side strips, columns 0 to 35 and 220 to 255, are lightened after the streak was
        // added, so it is stronger there.
        if (u < 0.14f || u > 0.86f) {
            r = (r * 1.6f) + 0.05f;
            gr = (gr * 1.5f) + 0.04f;
            b = b * 1.3f;
        }
        t.rgb(r, gr, b);
    });
}

DrawnTexture drawSolarPanel() {
    return drawEach([](int x, int y, Texel t) {
        // The frame is tested before the grid lines, which would otherwise run through it.
        if (x < 6 || x >= 250 || y < 6 || y >= 250) return t.rgb(0.7f, 0.72f, 0.74f);
        if (x % 32 <= 1 || y % 32 <= 1) return t.rgb(0.45f, 0.5f, 0.58f);
        t.rgb(0.08f, 0.12f, (N(x, y, 2) * 0.06f) + 0.24f);
    });
}

DrawnTexture drawVent() {
    return drawEach([](int x, int y, Texel t) {
        const float d = std::hypot(asFloat(x - 128), asFloat(y - 128));
        if (d >= 100.0f) return t.rgb(0.62f, 0.63f, 0.64f);
        if (d < 18.0f) return t.bytes(102, 102, 107);
        // Concentric rings between the hub and the outer plate: 3 light pixels in each 12 of
        // distance. A distance of 25.7 becomes 25, remainder 1, and is light.
        if (static_cast<int>(d) % 12 < 3) return t.rgb(0.7f, 0.71f, 0.72f);
        t.rgb(0.12f, 0.12f, 0.13f);
    });
}

DrawnTexture drawAshlar() {
    return drawEach([](int x, int y, Texel t) {
        // Bit 32 of y is set in the odd courses of 32 rows; these are shifted by half a stone of
        // 96. The joint test and the stone's noise use the same shifted column.
        const int X = (y & 32) ? x + 48 : x;
        if (y % 32 < 4 || X % 96 < 2) return t.rgb(0.55f, 0.48f, 0.42f);
        const float f = ((N(X / 96, y / 32, 91) * 0.12f) + 0.88f) + (N(x / 4, y / 4, 92) * (-0.04f));
        t.rgb(0.86f * f, 0.76f * f, 0.66f * f);
    });
}

DrawnTexture drawSlate() {
    return drawEach([](int x, int y, Texel t) {
        const int k = y / 16, r = y % 16;
        const float shade = ((asFloat(r) * 0.25f) * 0.0625f) + 0.75f;
        const int X = (y & 16) ? x + 12 : x;
        // The joint column gets a flat 0.5; the course shading applies to the slates alone.
        const float w = X % 24 == 0 ? 0.5f : ((N(X / 24, k, 93) * 0.15f) + 0.85f) * shade;
        t.rgb(w * 0.27f, w * 0.3f, w * 0.35f);
    });
}

DrawnTexture drawRubble() {
    // Each course of 20 rows has its own stone length and shift.
    std::array<int, kSize / 20 + 1> length{}, shift{};
    // Computed once per course, before the pixel loop. Lengths run from 24 to 54, so the remainder
    // below never divides by zero; shifts run from 0 to 40. The 13th entry serves the short last
    // course, rows 240 to 255.
    for (int k = 0; k < static_cast<int>(length.size()); ++k) {
        length[static_cast<std::size_t>(k)] = static_cast<int>(N(k, 0, 95) * 30.0f) + 24;
        shift[static_cast<std::size_t>(k)] = static_cast<int>(N(k, 1, 96) * 40.0f);
    }
    return drawEach([&](int x, int y, Texel t) {
        const int k = y / 20, r = y - 20 * k;
        const int L = length[static_cast<std::size_t>(k)], o = shift[static_cast<std::size_t>(k)];
        if (r < 3 || (o + x) % L <= 2) return t.bytes(158, 153, 140);
        const int i = (o + x) / L;
        // Two values per stone: `a` moves its hue, as it enters red and green but not blue, and
        // `b` its brightness. The 3 by 3 noise roughens the surface.
        const float a = N(i, k, 99) * 0.08f;
        const float b = (N(i, k, 97) * 0.25f) + 0.75f;
        const float w = (N(x / 3, y / 3, 98) * (-0.05f)) + b;
        t.rgb((a + 0.55f) * w, ((a * 0.6f) + 0.52f) * w, w * 0.47f);
    });
}

DrawnTexture drawCopperPatina() {
    return drawEach([](int x, int y, Texel t) {
        const float f = ((N(x / 2, y / 16, 101) * 0.15f) + 0.85f) + (N(x / 32, y / 64, 102) * (-0.08f));
        t.rgb(0.36f * f, 0.6f * f, 0.52f * f);
    });
}

DrawnTexture drawStainedGlass() {
    static constexpr Vec3 kPalette[6] = {{0.62f, 0.1f, 0.1f},   {0.12f, 0.2f, 0.58f},  {0.8f, 0.62f, 0.12f},
                                         {0.14f, 0.45f, 0.22f}, {0.45f, 0.15f, 0.5f}, {0.7f, 0.7f, 0.78f}};
    return drawEach([](int x, int y, Texel t) {
        // The lead lines: 3 pixels wide along rows and columns, and diagonals where x + y modulo
        // 64 is 0 or 1.
        if (y % 40 < 3 || x % 32 < 3 || ((x + y) & 62) == 0) return t.bytes(20, 20, 20);
        // The factor is 5.99 and not 6 because the noise can be exactly 1, which would give index
        // 6, past the end of the palette.
        const Vec3 pane = kPalette[static_cast<int>(N(x / 32, y / 40, 111) * 5.99f)];
        const float f = (N(x / 4, y / 4, 112) * 0.2f) + 0.8f;
        t.rgb(scaled(pane, f));
    });
}

DrawnTexture drawReflectiveGlass() {
    return drawEach([](int x, int y, Texel t) {
        const float v = asFloat(y) / 255.0f;
        Vec3 c{(v * 0.3f) + 0.36f, (v * 0.28f) + 0.48f, (v * 0.24f) + 0.62f};
        // Noise at two scales; what stays above 0.55 becomes cloud, so the rest of the sky is left
        // plain.
        const float cloud =
            std::max(((N(x / 9, y / 5, 122) * 0.3f) + (N(x / 24, y / 10, 121) * 0.7f)) + (-0.55f), 0.0f) * 1.8f;
        c = {c.x + (cloud * 0.35f), c.y + (cloud * 0.33f), c.z + (cloud * 0.28f)};
        // A reflected skyline: each block of 32 columns has its own edge, at 0.18 to 0.34 of the
        // range. With noise 0.5 the edge is 0.26 and rows 0 to 66 belong to the building.
        if (v < 0.18f + (N(x / 32, 0, 123) * 0.16f)) {
            const bool window = x % 16 >= 6 && x % 16 <= 11 && y % 14 >= 5 && y % 14 <= 10;
            c = window ? Vec3{0.2f, 0.24f, 0.3f} : Vec3{0.3f, 0.32f, 0.36f};
        }
        const float g =
            std::max(((std::fabs((((asFloat(x) / 255.0f) * 1.3f) + v) + (-1.0f))) * (-4.0f)) + 1.0f, 0.0f) * 0.18f;
        // The streak is added last, so it crosses both sky and skyline.
        t.rgb(c.x + g, c.y + g, c.z + g);
    });
}

// The seed follows from the slot, 184 to 205 for slots 44 to 65, so no two fillers are alike in
// their pattern.
DrawnTexture drawFiller(int slot) { return drawSpeckled({0.55f, 0.52f, 0.48f}, slot + 140); }

} // namespace

// Mixes the cell and seed into 32 bits and returns 16 of them as 0 to 1, both ends included. It
// relies on unsigned arithmetic wrapping; changing a constant or shift changes the textures that
// use it. Cell 0, 0 with seed 0 gives 0.
float cellNoise(std::uint32_t cx, std::uint32_t cy, std::uint32_t seed) {
    std::uint32_t h = (cx * 73856093u) ^ (cy * 19349663u) ^ seed;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    const std::uint32_t n = (h ^ (h >> 16)) & 0xFFFFu;
    return static_cast<float>(n) / 65535.0f;
}

DrawnTexture drawPlasterTexture(Vec3 c) {
    return drawEach([c](int x, int y, Texel t) {
        const float A = N(x / 3, y / 3, 5), B = N(x / 40, y / 40, 8);
        // Grain of 3 by 3 pixels adds up to 0.08 and large patches take off up to 0.04; then the
        // top 8 rows are darkened.
        const float H = (B * (-0.04f)) + ((A * 0.08f) + 0.92f);
        const float e = y <= 7 ? 0.86f : 1.0f;
        t.rgb((c.x * H) * e, (c.y * H) * e, (c.z * H) * e);
    });
}

DrawnTexture drawBrickTexture(Vec3 c) {
    return drawEach([c](int x, int y, Texel t) {
        // The bed joint goes first: it runs across the full width, whatever the shift of the
        // course.
        if (y % 16 <= 1) return t.bytes(178, 168, 153);
        const int X = x + (y & 16);  // odd courses shifted by half a brick
        if (X % 32 <= 1) return t.rgb(0.7f, 0.66f, 0.6f);
        // X / 32 reaches 8 at the right end of the shifted courses: that brick half keeps its own cell.
        t.rgb(scaled(c, (N(X / 32, y / 16, 7) * 0.15f) + 0.85f));
    });
}

DrawnTexture drawPanelTexture(Vec3 c) {
    return drawEach([c](int x, int y, Texel t) {
        // Joints 3 pixels wide split the picture into two by two panels. Below, `nc` is one value
        // per panel, so neighbours differ slightly in tone, and `nf` adds fine spots.
        if (y % 128 <= 2 || x % 128 <= 2) return t.rgb(scaled(c, 0.55f));
        const float nf = N(x / 8, y / 8, 62), nc = N(x / 128, y / 128, 61);
        t.rgb(scaled(c, (nf * (-0.03f)) + ((nc * 0.05f) + 0.95f)));
    });
}

DrawnTexture drawRoofTexture(Vec3 c) {
    return drawEach([c](int x, int y, Texel t) {
        // Cells 64 wide and 2 high give long streaks across; every 32nd row is darkened as a seam.
        const float f = (N(x / 64, y / 2, 71) * 0.06f) + 0.94f;
        const float e = y % 32 == 0 ? 0.8f : 1.0f;
        t.rgb((c.x * f) * e, (c.y * f) * e, (c.z * f) * e);
    });
}

DrawnTexture drawSignboardTexture(Vec3 c) {
    return drawEach([c](int x, int y, Texel t) {
        if (y <= 11 || y >= 244) return t.rgb(0.85f, 0.85f, 0.85f);
        // Suggests lettering: cells of 14 columns, 10 of them painted, by 24 rows, left out where
        // the noise is 0.35 or less. The range test on y comes first, so y - 80 is positive in the
        // noise call.
        const bool stroke = y >= 81 && y <= 175 && x >= 32 && x <= 175 && x % 14 <= 9 &&
                            N(x / 14, (y - 80) / 24, 81) > 0.35f;
        if (stroke) return t.rgb(0.97f, 0.96f, 0.92f);
        t.rgb(c);
    });
}

DrawnTexture drawAwningTexture(Vec3 c) {
    return drawEach([c](int x, int y, Texel t) {
        // Each stripe ends in a half disc of radius 16 centred on row 24.
        if (y <= 23 && std::hypot(asFloat((x % 32) - 16), asFloat(y - 24)) > 16.0f) return t.bytes(0, 0, 0);
        const float e = (N(x / 3, y / 3, 131) * 0.08f) + 0.92f;
        // Stripes 32 pixels wide, alternating between the given colour and an off-white.
        if ((x & 32) == 0) return t.rgb(scaled(c, e));
        t.rgb(0.92f * e, 0.91f * e, 0.86f * e);
    });
}

namespace detail {

// The numbers are the material slots the mesh code passes, such as 11 for the slopes and 20 for
// the solar panels of a pitched roof, so a case cannot be renumbered alone. Slots 16 to 19 share
// one picture, and a number outside 0 to 65 gives an empty texture.
DrawnTexture drawSlotTexture(int slot) {
    switch (slot) {
    case 0: return drawCorrugatedMetal();
    case 1: return drawRibbedShutter();
    case 2: return drawPlasterTexture({0.86f, 0.8f, 0.68f});
    case 3: return drawPlasterTexture({0.86f, 0.71f, 0.46f});
    case 4: return drawPlasterTexture({0.74f, 0.77f, 0.8f});
    case 5: return drawPlasterTexture({0.86f, 0.66f, 0.58f});
    case 6: return drawBrickTexture({0.58f, 0.27f, 0.2f});
    case 7: return drawBrickTexture({0.38f, 0.23f, 0.17f});
    case 8: return drawBrickTexture({0.78f, 0.65f, 0.44f});
    case 9: return drawWoodenDoor();
    case 10: return drawFlatRoof();
    case 11: return drawClayTiles();
    case 12: return drawRibbedSheeting();
    case 13: return drawSpeckled({0.62f, 0.62f, 0.6f}, 21);
    case 14: return drawSpeckled({0.9f, 0.89f, 0.86f}, 22);
    case 15: return drawSpeckled({0.2f, 0.21f, 0.22f}, 23);
    case 16:
    case 17:
    case 18:
    case 19: return drawWindowGlass();
    case 20: return drawSolarPanel();
    case 21: return drawVent();
    case 22: return drawPanelTexture({0.8f, 0.8f, 0.78f});
    case 23: return drawPanelTexture({0.3f, 0.31f, 0.33f});
    case 24: return drawPanelTexture({0.74f, 0.66f, 0.54f});
    case 25: return drawRoofTexture({0.24f, 0.25f, 0.27f});
    case 26: return drawRoofTexture({0.32f, 0.38f, 0.46f});
    case 27: return drawRoofTexture({0.42f, 0.34f, 0.24f});
    case 28: return drawSignboardTexture({0.7f, 0.12f, 0.1f});
    case 29: return drawSignboardTexture({0.1f, 0.25f, 0.6f});
    case 30: return drawSignboardTexture({0.08f, 0.45f, 0.2f});
    case 31: return drawSignboardTexture({0.85f, 0.62f, 0.08f});
    case 32: return drawPlasterTexture({0.95f, 0.87f, 0.64f});
    case 33: return drawPlasterTexture({0.93f, 0.73f, 0.67f});
    case 34: return drawPlasterTexture({0.93f, 0.92f, 0.88f});
    case 35: return drawAshlar();
    case 36: return drawSpeckled({0.74f, 0.5f, 0.42f}, 103);
    case 37: return drawSlate();
    case 38: return drawRubble();
    case 39: return drawCopperPatina();
    case 40: return drawStainedGlass();
    case 41: return drawReflectiveGlass();
    case 42: return drawAwningTexture({0.72f, 0.12f, 0.12f});
    case 43: return drawAwningTexture({0.12f, 0.42f, 0.22f});
    default: return slot >= 44 && slot < 66 ? drawFiller(slot) : DrawnTexture{};
    }
}

std::vector<DrawnTexture> drawProcBuildingTextures(unsigned threads) {
    constexpr int kSlots = 66;
    // Sized before a thread starts: each worker then writes elements of its own and the vector
    // never moves, so no lock is needed.
    std::vector<DrawnTexture> set(kSlots);
    // Slots are taken one at a time from a shared counter; every slot's bytes depend on its index
    // alone, so the order the workers finish in changes nothing.
    std::atomic<int> next{0};
    auto work = [&] {
        // The atomic increment hands each slot to one worker. Each worker goes past the end once,
        // which stops it.
        for (int s = next++; s < kSlots; s = next++) set[static_cast<std::size_t>(s)] = drawSlotTexture(s);
    };
    std::vector<std::thread> workers;
    // Starts at 1 because the calling thread works too: 8 threads means 7 workers, and 0 or 1
    // means none.
    for (unsigned i = 1; i < std::min<unsigned>(threads, kSlots); ++i) workers.emplace_back(work);
    work();
    // The workers hold references to `set` and `next`, which live in this call, so they must have
    // ended before it returns.
    for (std::thread& w : workers) w.join();
    return set;
}

} // namespace detail

std::vector<DrawnTexture> drawProcBuildingTextures() {
    // Each slot takes about a millisecond: more than eight threads gain nothing on 66 slots.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    return detail::drawProcBuildingTextures(threads);
}

} // namespace vesk::engine
