// The pop-out windows' caption buttons: the icons' pixels, their cache, and what the caption
// draws for each hover code, on the recording device.
#include "engine/scene/popouts.h"
#include "tests/engine/display_world.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

// A window with an own caption bar whose geometry and hover code the test sets.
class CaptionWindow : public test::ScriptedWindow {
public:
    float x = 200, y = 10, size = 32, bar = 40, step = 40;
    int hover = 0;
    void captionButtons(float* ox, float* oy, float* osize, float* oheight) override {
        *ox = x, *oy = y, *osize = size, *oheight = bar;
    }
    float captionHeight() override { return step; }
    int captionHover() override { return hover; }
    bool ownCaption() override { return true; }
};

// The pixel of icon `px` (n x n, BGRA) whose centre lies at (x, y) from the icon's centre.
const uint8_t* pixelAt(const std::vector<uint8_t>& px, int n, float x, float y) {
    const int column = static_cast<int>(x + static_cast<float>(n) / 2.0f - 0.5f);
    const int row = static_cast<int>(y + static_cast<float>(n) / 2.0f - 0.5f);
    return &px[(static_cast<size_t>(row) * static_cast<size_t>(n) + static_cast<size_t>(column)) * 4];
}

TEST(CaptionIcons, StrokesCoverPixelsWithinHalfAPixelAndNoneOneAndAHalfAway) {
    struct Case {
        const char* name;
        int glyph;
        float x, y;      // pixel centre from the icon's centre, N = 32
        bool covered;    // full white; otherwise the plain fill 0x1E1A16 at alpha 200
    };
    const Case cases[] = {
        {"maximise top stroke 0.5 below", 1, -4.5f, -5.5f, true},
        {"maximise top stroke 1.5 above", 1, -4.5f, -7.5f, false},
        {"maximise left stroke 0.5 inside", 1, -5.5f, -4.5f, true},
        {"maximise left stroke 1.5 outside", 1, -7.5f, -4.5f, false},
        {"restore bracket 0.5 off", 2, 3.5f, 1.5f, true},
        {"restore centre is empty", 2, -0.5f, -0.5f, false},
        {"close crossing point", 0, 0.5f, 0.5f, true},
        {"close stroke end at 5.5", 0, 5.5f, 5.5f, true},
        {"close stroke end at -5.5", 0, -5.5f, 5.5f, true},
        {"close beyond the end", 0, 7.5f, 7.5f, false},
        {"close beside the end", 0, 5.5f, 7.5f, false},
    };
    const std::vector<uint8_t> icons[3] = {captionIconPixels(32, 0, 0), captionIconPixels(32, 1, 0),
                                           captionIconPixels(32, 2, 0)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t* p = pixelAt(icons[c.glyph], 32, c.x, c.y);
        if (c.covered) {
            EXPECT_EQ(p[0], 255);
            EXPECT_EQ(p[1], 255);
            EXPECT_EQ(p[2], 255);
            EXPECT_EQ(p[3], 255);
        } else {
            EXPECT_EQ(p[0], 0x16);
            EXPECT_EQ(p[1], 0x1A);
            EXPECT_EQ(p[2], 0x1E);
            EXPECT_EQ(p[3], 200);
        }
    }
    // The close stroke fades between its end and a pixel further along.
    const uint8_t* past = pixelAt(icons[0], 32, 6.5f, 6.5f);
    EXPECT_GT(past[0], 0x16);
    EXPECT_LT(past[0], 255);
}

TEST(CaptionIcons, TheDiscIsRingedAndClearOutside) {
    const std::vector<uint8_t> px = captionIconPixels(32, 0, 1);  // close, hovered: fill 0xC0392B, ring 0xF08A6A
    const uint8_t* corner = pixelAt(px, 32, -15.5f, -15.5f);
    EXPECT_EQ(corner[3], 0) << "outside the disc";
    // The ring's radius at N = 32 is 15: a pixel centred 14.85 away is mostly ring colour and
    // nearly opaque.
    const uint8_t* ring = pixelAt(px, 32, -10.5f, -10.5f);
    EXPECT_GT(ring[0], (0x2B + 0x6A) / 2);
    EXPECT_LE(ring[0], 0x6A);
    EXPECT_GT(ring[2], (0xC0 + 0xF0) / 2);
    EXPECT_GT(ring[3], 245);
    const uint8_t* inside = pixelAt(px, 32, -8.5f, 2.5f);  // far from strokes and ring
    EXPECT_EQ(inside[0], 0x2B);
    EXPECT_EQ(inside[1], 0x39);
    EXPECT_EQ(inside[2], 0xC0);
    EXPECT_EQ(inside[3], 235);
}

// A world with a caption window and a target to draw into.
struct CaptionWorld : test::DisplayWorld {
    CaptionWindow caption;
    render::RenderTarget target;
    CaptionWorld() {
        target.framebuffer = 77;
        target.width = 320;
        target.height = 200;
    }
    ~CaptionWorld() { releaseCaptionIcons(display.get()); }
    void draw() {
        device->draws.clear();
        drawPopoutCaption(*display, caption, target, 320, 200);
    }
    // The 2D vertices of every draw since the last `draw`, with the texture each was drawn with.
    struct Drawn {
        unsigned texture = 0;
        std::vector<render::GuiVertex> vertices;
    };
    std::vector<Drawn> drawn() const {
        std::vector<Drawn> out;
        for (const auto& d : device->draws) {
            Drawn one;
            for (const auto& b : d.textures)
                if (b.unit == 0) one.texture = b.texture;
            one.vertices.resize(d.vertices.size() / sizeof(render::GuiVertex));
            std::memcpy(one.vertices.data(), d.vertices.data(), one.vertices.size() * sizeof(render::GuiVertex));
            out.push_back(one);
        }
        return out;
    }
    // Which icon (glyph, state) a texture holds, by its pixels; (-1, -1) when none.
    std::pair<int, int> iconOf(unsigned texture, int n) const {
        auto t = device->textures.find(texture);
        if (t == device->textures.end()) return {-1, -1};
        const auto level = t->second.images.find({0, 0});
        if (level == t->second.images.end()) return {-1, -1};
        for (int glyph = 0; glyph < 3; ++glyph)
            for (int state = 0; state < 3; ++state)
                if (level->second.bytes == captionIconPixels(n, glyph, state)) return {glyph, state};
        return {-1, -1};
    }
    int shadeVertices() const {
        int count = 0;
        for (const Drawn& d : drawn())
            for (const auto& v : d.vertices) count += v.color == 0x50000000u ? 1 : 0;
        return count;
    }
};

TEST(PopoutCaption, HoverCodesChooseTheButtonsHighlights) {
    struct Case {
        int hover;
        bool fullscreen;
        std::pair<int, int> maximise, close;  // (glyph, state)
    };
    const Case cases[] = {
        {0, false, {1, 0}, {0, 0}}, {1, false, {1, 0}, {0, 1}}, {2, false, {1, 0}, {0, 2}},
        {3, false, {1, 0}, {0, 0}}, {4, false, {1, 1}, {0, 0}}, {5, false, {1, 2}, {0, 0}},
        {4, true, {2, 1}, {0, 0}},  {0, true, {2, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("hover " + std::to_string(c.hover) + (c.fullscreen ? " fullscreen" : ""));
        CaptionWorld w;
        w.caption.hover = c.hover;
        w.caption.fullscreen = c.fullscreen;
        w.draw();
        std::vector<CaptionWorld::Drawn> icons;
        for (const auto& d : w.drawn())
            if (d.texture != 0 && w.iconOf(d.texture, 32).first >= 0) icons.push_back(d);
        ASSERT_EQ(icons.size(), 2u);
        EXPECT_EQ(w.iconOf(icons[0].texture, 32), c.maximise);
        EXPECT_EQ(w.iconOf(icons[1].texture, 32), c.close);
        // Maximise one caption step left of close, both 32 x 32 at the button's top.
        ASSERT_EQ(icons[0].vertices.size(), 6u);  // a quad as two triangles
        EXPECT_FLOAT_EQ(icons[0].vertices[0].x, 160.0f);
        EXPECT_FLOAT_EQ(icons[0].vertices[0].y, 10.0f);
        EXPECT_FLOAT_EQ(icons[1].vertices[0].x, 200.0f);
        EXPECT_FLOAT_EQ(icons[1].vertices[2].x, 232.0f);
        EXPECT_FLOAT_EQ(icons[1].vertices[2].y, 42.0f);
        EXPECT_EQ(w.device->boundFramebuffer(), 0u) << "the window's framebuffer is bound again";
    }
}

TEST(PopoutCaption, TheBarDarkensOnlyWhenHoveredAndTallerThanZero) {
    struct Case {
        int hover;
        float bar;
        bool shaded;
    };
    for (const Case& c : {Case{3, 40, true}, Case{3, 0, false}, Case{0, 40, false}, Case{1, 40, false}}) {
        SCOPED_TRACE("hover " + std::to_string(c.hover) + " bar " + std::to_string(c.bar));
        CaptionWorld w;
        w.caption.hover = c.hover;
        w.caption.bar = c.bar;
        w.draw();
        EXPECT_EQ(w.shadeVertices(), c.shaded ? 6 : 0);
    }
}

TEST(PopoutCaption, IconsAreAtLeastEightPixelsAndRemadeWhenTheSizeChanges) {
    CaptionWorld w;
    auto iconSizes = [&] {
        std::map<int, int> sizes;  // width -> textures
        for (const auto& [handle, t] : w.device->textures) {
            const auto level = t.images.find({0, 0});
            if (level != t.images.end() && level->second.width == level->second.height) ++sizes[level->second.width];
        }
        return sizes;
    };
    const std::map<int, int> before = iconSizes();
    w.caption.size = 5;
    w.draw();
    std::map<int, int> after = iconSizes();
    EXPECT_EQ(after[8], before.count(8) ? before.at(8) + 2 : 2) << "two 8 x 8 icons";

    const int made = w.device->count("createTexture");
    w.draw();
    EXPECT_EQ(w.device->count("createTexture"), made) << "an unchanged size makes none";

    w.caption.size = 48;
    w.draw();
    after = iconSizes();
    EXPECT_EQ(after[48], 2);
    EXPECT_EQ(after.count(8) ? after[8] : 0, before.count(8) ? before.at(8) : 0) << "the small icons are gone";
    EXPECT_EQ(w.device->count("createTexture"), made + 2);

    releaseCaptionIcons(w.display.get());
    EXPECT_EQ(iconSizes()[48], 0);
    w.draw();
    EXPECT_EQ(iconSizes()[48], 2) << "made again after a release";
}

} // namespace
} // namespace vesk::engine
