// The caption buttons of the pop-out windows: round icons rasterised on the CPU once per size,
// drawn with the 2D batcher into the view's target after the scene.
#include "engine/display.h"
#include "engine/scene/popouts.h"
#include "render/gpu/device.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vesk::engine {
namespace {

// Draws the round caption buttons of a pop-out window. drawPopoutCaption turns the window's hover
// code into a glyph and a state, captionIcon finds or makes the texture for them, and
// captionIconPixels computes its pixels on the CPU. The cache is one for the whole process and
// holds a single size, so windows asking for different sizes in turn make it rebuild each time.
struct IconColours {
    uint32_t fill;  // 0xRRGGBB
    int alpha;      // of the fill, 0 to 255
    uint32_t ring;  // 0xRRGGBB
};

// By [close, maximise or restore][state].
constexpr IconColours kColours[2][3] = {
    {{0x1E1A16, 200, 0x7A6656}, {0xC0392B, 235, 0xF08A6A}, {0x962D22, 245, 0xD0705A}},
    {{0x1E1A16, 200, 0x7A6656}, {0x3D6EA8, 235, 0x8FB8E8}, {0x2C5486, 245, 0x7AA4D4}},
};

struct Segment {
    float x0, y0, x1, y1;
};

// The glyph's strokes in a design space of 32 units around the icon's centre, y downwards.
std::vector<Segment> glyphSegments(int glyph) {
    if (glyph == 0) return {{-5.5f, -5.5f, 5.5f, 5.5f}, {5.5f, -5.5f, -5.5f, 5.5f}};
    // Maximise: four corner brackets of a square of half-size 6; restore: the brackets turned inward.
    const bool restore = glyph == 2;
    // For the corner at the upper left, maximise starts at (-6, -6) with arms reaching in to -2.5;
    // restore starts at (-2, -2) with arms reaching out to -5.5.
    const float edge = restore ? 2.0f : 6.0f, reach = restore ? 5.5f : 2.5f;
    std::vector<Segment> out;
    for (const float i : {-1.0f, 1.0f}) {
        const float b = edge * i, d = reach * i;
        out.push_back({b, -edge, d, -edge});
        out.push_back({b, -edge, b, -reach});
        out.push_back({b, edge, d, edge});
        out.push_back({b, edge, b, reach});
    }
    return out;
}

float distanceToSegment(float x, float y, const Segment& s) {
    const float dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    const float length2 = dx * dx + dy * dy;
    // A segment of no length would divide by zero, so its start point is used. The clamp below
    // keeps the nearest point on the stroke, which rounds its ends.
    float t = length2 > 0.0f ? ((x - s.x0) * dx + (y - s.y0) * dy) / length2 : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    const float px = s.x0 + t * dx - x, py = s.y0 + t * dy - y;
    return std::sqrt(px * px + py * py);
}

float unit(float v) { return std::clamp(v, 0.0f, 1.0f); }

// The process's icons: state + 3 x glyph; 0 = not made.
struct IconCache {
    std::array<unsigned, 9> textures{};
    int size = 0;
};
IconCache& icons() {
    static IconCache cache;
    return cache;
}

// Zeroed slots read as not made, so captionIcon can fill them again afterwards.
void destroyIcons(Display& display) {
    for (unsigned& t : icons().textures) {
        if (t != 0) display.renderer2d.destroyTexture(t);
        t = 0;
    }
}

void drawIcon(Display& display, unsigned texture, float x, float y, float n) {
    const render::GuiVertex quad[4] = {
        {x, y, 0, 0, 0xFFFFFFFFu},
        {x + n, y, 1, 0, 0xFFFFFFFFu},
        {x + n, y + n, 1, 1, 0xFFFFFFFFu},
        {x, y + n, 0, 1, 0xFFFFFFFFu},
    };
    display.renderer2d.draw(texture, render::Prim::Quads, quad, 4);
}

} // namespace

// Gives n rows of n pixels, four bytes each in the order blue, green, red, alpha, with the colour
// not multiplied by alpha. A negative n gives an empty result.
std::vector<uint8_t> captionIconPixels(int n, int glyph, int state) {
    n = std::max(n, 0);
    glyph = std::clamp(glyph, 0, 2);
    state = std::clamp(state, 0, 2);
    const IconColours& colours = kColours[glyph == 0 ? 0 : 1][state];
    // g scales the 32-unit design to n pixels; h, the stroke measure, never falls below one pixel:
    // n = 16 gives g = 0.5 but h = 1.
    const float g = static_cast<float>(n) / 32.0f, h = std::max(g, 1.0f), half = static_cast<float>(n) / 2.0f;
    std::vector<Segment> segments = glyphSegments(glyph);
    for (Segment& s : segments) s = {s.x0 * g, s.y0 * g, s.x1 * g, s.y1 * g};
    const float fillAlpha = static_cast<float>(colours.alpha) / 255.0f;

    std::vector<uint8_t> out(static_cast<size_t>(n) * static_cast<size_t>(n) * 4);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            // Measured from the pixel's centre to the icon's centre: with n = 32, column 0 lies at
            // -15.5.
            const float x = static_cast<float>(j) + 0.5f - half, y = static_cast<float>(i) + 0.5f - half;
            const float r = std::sqrt(x * x + y * y);
            float t = 0.0f;
            // The strongest stroke counts, not the sum, so crossing strokes do not get heavier.
            // With h = 1 a pixel is full up to 0.5 from the stroke and gone at 1.5.
            for (const Segment& s : segments) t = std::max(t, unit(h - distanceToSegment(x, y, s) + 0.5f));
            // The ring's weight: with n = 32 it is 1 at radius 15 and falls to 0 at 14 and 16.
            const float u = unit(0.5f - (std::fabs(r - (half - 0.5f - 0.5f * g)) - 0.5f * h));
            uint8_t* px = &out[(static_cast<size_t>(i) * static_cast<size_t>(n) + static_cast<size_t>(j)) * 4];
            // Blue, green, red: the byte shifts of 0xRRGGBB.
            for (int c = 0; c < 3; ++c) {
                const float fill = static_cast<float>((colours.fill >> (8 * c)) & 0xFF);
                const float ring = static_cast<float>((colours.ring >> (8 * c)) & 0xFF);
                const float v = fill + (ring - fill) * u;
                px[c] = static_cast<uint8_t>((255.0f - v) * t + v);
            }
            // Fades the disc out over its last pixel: with n = 32, radius 15.5 is half covered.
            const float cover = unit(half - r);
            // Ring and glyph are opaque, the bare fill keeps its own alpha: 200 comes out as 200.
            const float opaque = u * (1.0f - fillAlpha) + fillAlpha;
            px[3] = static_cast<uint8_t>(std::lround(((1.0f - opaque) * t + opaque) * cover * 255.0f));
        }
    }
    return out;
}

unsigned captionIcon(Display& display, int n, int glyph, int state) {
    IconCache& cache = icons();
    if (n != cache.size) {
        destroyIcons(display);
        cache.size = n;
    }
    glyph = std::clamp(glyph, 0, 2);
    state = std::clamp(state, 0, 2);
    // Restore (2) in state 1 is slot 7. A slot still at 0 is made now.
    unsigned& slot = cache.textures[static_cast<size_t>(state + 3 * glyph)];
    if (slot != 0) return slot;
    const std::vector<uint8_t> pixels = captionIconPixels(n, glyph, state);
    slot = display.renderer2d.createTextureBGRA(pixels.data(), n, n);
    return slot;
}

void releaseCaptionIcons(Display* display) {
    if (display && render::gpu::hasDevice()) {
        destroyIcons(*display);
    } else {
        // Without a display or device there is nothing to destroy the textures with, so the
        // handles are only forgotten.
        icons().textures.fill(0);
    }
    icons().size = 0;
}

void drawPopoutCaption(Display& display, platform::Window& window, const render::RenderTarget& target, int width,
                       int height) {
    float bx = 0, by = 0, size = 0, bar = 0;
    window.captionButtons(&bx, &by, &size, &bar);
    // Codes 1 and 2 put the close button in state 1 or 2, codes 4 and 5 the other button; 3 shades
    // the bar.
    const int hover = window.captionHover();

    render::Renderer2D& r2d = display.renderer2d;
    r2d.beginTarget(width, height);
    // beginTarget is given only a size, so the view's framebuffer is bound here; the last line
    // binds framebuffer 0 again.
    render::gpu::dev()->bindFramebuffer(target.framebuffer);
    const auto w = static_cast<float>(width), h = static_cast<float>(height);
    r2d.setProjection(0, 0, w, h, w, h);

    if (hover == 3 && bar > 0.0f) {
        const render::GuiVertex shade[4] = {
            {0, 0, 0, 0, 0x50000000u}, {w, 0, 0, 0, 0x50000000u}, {w, bar, 0, 0, 0x50000000u}, {0, bar, 0, 0, 0x50000000u}};
        r2d.draw(0, render::Prim::Quads, shade, 4);
    }

    const int n = std::max(static_cast<int>(size), 8);
    const int maximiseGlyph = window.isFullscreen() ? 2 : 1;
    const int maximiseState = hover == 5 ? 2 : hover == 4 ? 1 : 0;
    drawIcon(display, captionIcon(display, n, maximiseGlyph, maximiseState), bx - window.captionHeight(), by,
             static_cast<float>(n));
    const int closeState = hover == 2 ? 2 : hover == 1 ? 1 : 0;
    drawIcon(display, captionIcon(display, n, 0, closeState), bx, by, static_cast<float>(n));

    r2d.endTarget();
    render::gpu::dev()->bindFramebuffer(0);
}

} // namespace vesk::engine
