// The destination-sign atlas on the recording device, with fonts and glyph pages made by the
// shared builders. The atlas is process-wide, so each case runs in a fresh child process.
#include "engine/night/sign_atlas.h"
#include "render/gpu/device.h"
#include "tests/engine/display_world.h"
#include "tests/engine/gui_world.h"
#include "tests/support/child_process.h"
#include "tests/support/dds_builder.h"
#include "tests/support/font_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_device.h"

#include <gtest/gtest.h>

#include <set>

using namespace vesk;

namespace {

// A 64 x 64 glyph page whose texels alternate grey 100 and 200 by column, opaque: coverage is
// the grey itself.
std::vector<std::uint8_t> signGlyphPage() {
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const std::uint8_t v = x % 2 ? 200 : 100;
            rgba.insert(rgba.end(), {v, v, v, 255});
        }
    test::DdsShape s;
    s.width = s.height = 64;
    return test::buildDdsRgba(s, rgba);
}

// The two sign fonts, each with one glyph 'A' at the page's corner (every other character falls
// back to it): small 4 x 6 advancing 5 texels (+1 the reader adds, -2 the small line's spacing:
// 4 a glyph), line height 14; large 8 x 10 advancing 9 (+2: 11 a glyph), line height 32.
void putSignFonts(test::GuiWorld& gui, bool withSmallPage = true) {
    if (withSmallPage) gui.put("metro/fonts/tahoma-8/normal.dds", signGlyphPage());
    gui.put("metro/fonts/tahoma-8/normal.fnt",
            test::BmFontFile().common(14, 64, 64, 1).pages({"normal.dds"}).chars({{.id = 65, .width = 4, .height = 6, .xadvance = 5}}).bytes());
    gui.put("metro/fonts/blair-18/normal.dds", signGlyphPage());
    gui.put("metro/fonts/blair-18/normal.fnt",
            test::BmFontFile().common(32, 64, 64, 1).pages({"normal.dds"}).chars({{.id = 65, .width = 8, .height = 10, .xadvance = 9}}).bytes());
}

test::RecordingDevice* installSignDevice() {
    auto d = std::make_unique<test::RecordingDevice>();
    test::RecordingDevice* device = d.get();
    render::gpu::setDevice(std::move(d));
    return device;
}

std::uint8_t atlasTexel(const test::RecordingDevice& d, unsigned texture, int x, int y) {
    const auto& level = d.textures.at(texture).images.at({0, 0});
    return level.bytes[static_cast<std::size_t>(y) * 512 + static_cast<std::size_t>(x)];
}

// Calls on the device that begin with `prefix`.
int signCalls(const test::RecordingDevice& d, const std::string& prefix) {
    int n = 0;
    for (const std::string& c : d.calls) n += c.starts_with(prefix);
    return n;
}

void expectNoSlot(const engine::SignSlot& s) {
    EXPECT_EQ(s.strip, -1);
    EXPECT_EQ(s.smallWidth, 0.0f);
    EXPECT_EQ(s.largeWidth, 0.0f);
}

void expectChildPassed(const char* name) {
    const test::ChildResult r = test::runTestInChild(name);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("1 test"), std::string::npos) << r.out;
}

} // namespace

TEST(SignAtlas, DISABLED_LayoutChild) {
    if (!test::isChildProcess()) return;
    test::GuiWorld gui;
    putSignFonts(gui);

    // Without a device nothing is laid out or kept.
    expectNoSlot(engine::signText(*gui.vm, u"AA"));
    EXPECT_EQ(engine::signAtlasTexture(), 0u);

    test::RecordingDevice* d = installSignDevice();
    expectNoSlot(engine::signText(*gui.vm, u""));
    EXPECT_EQ(engine::signAtlasTexture(), 0u);
    const engine::SignSlot first = engine::signText(*gui.vm, u"AA");
    EXPECT_EQ(first.strip, 0);  // the device-less call took no strip
    EXPECT_EQ(first.smallWidth, 10.0f);  // pen 1, two glyphs of 4, one more
    EXPECT_EQ(first.largeWidth, 24.0f);  // pen 1, two glyphs of 11, one more

    const unsigned atlas = engine::signAtlasTexture();
    ASSERT_NE(atlas, 0u);
    EXPECT_EQ(signCalls(*d, "textureImage " + std::to_string(atlas) + " "), 1);
    const auto& tex = d->textures.at(atlas);
    const auto& level = tex.images.at({0, 0});
    EXPECT_EQ(level.width, 512);
    EXPECT_EQ(level.height, 9216);
    EXPECT_EQ(level.format, render::gpu::Format::R8);
    EXPECT_EQ(tex.levels, 1);
    EXPECT_EQ(tex.sampling.minFilter, 1);
    EXPECT_EQ(tex.sampling.magFilter, 1);
    EXPECT_EQ(tex.sampling.wrapS, 1);
    EXPECT_EQ(tex.sampling.wrapT, 1);
    EXPECT_EQ(d->count("textureSubImage"), 1);
    EXPECT_EQ(d->calls.back(), "textureSubImage " + std::to_string(atlas) + " 0 0 0 512x48");

    // Small line: rows 0-5, glyph columns 1-4 and 5-8, thresholded at 110. Large line: rows
    // 16-25, columns 1-8 and 12-19, greys kept. Rows 14 and 15 and everything else stay 0.
    std::set<int> smallValues, largeValues;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 512; ++x) {
            const int v = atlasTexel(*d, atlas, x, y);
            if (y < 14) smallValues.insert(v);
            else if (y >= 16) largeValues.insert(v);
            else EXPECT_EQ(v, 0) << x << "," << y;
        }
    EXPECT_EQ(smallValues, (std::set<int>{0, 255}));
    EXPECT_EQ(largeValues, (std::set<int>{0, 100, 200}));
    EXPECT_EQ(atlasTexel(*d, atlas, 1, 0), 0);    // page grey 100 under the threshold
    EXPECT_EQ(atlasTexel(*d, atlas, 2, 0), 255);  // page grey 200 over it
    EXPECT_EQ(atlasTexel(*d, atlas, 8, 5), 255);  // the second glyph's last column and row
    EXPECT_EQ(atlasTexel(*d, atlas, 9, 0), 0);
    EXPECT_EQ(atlasTexel(*d, atlas, 2, 6), 0);
    EXPECT_EQ(atlasTexel(*d, atlas, 1, 16), 100);
    EXPECT_EQ(atlasTexel(*d, atlas, 2, 16), 200);
    EXPECT_EQ(atlasTexel(*d, atlas, 12, 25), 100);
    EXPECT_EQ(atlasTexel(*d, atlas, 12, 26), 0);

    // A known text: the same slot, no upload.
    const engine::SignSlot again = engine::signText(*gui.vm, u"AA");
    EXPECT_EQ(again.strip, 0);
    EXPECT_EQ(again.largeWidth, 24.0f);
    EXPECT_EQ(d->count("textureSubImage"), 1);

    // A long text stops at the atlas's edge.
    const engine::SignSlot wide = engine::signText(*gui.vm, std::u16string(200, u'A'));
    EXPECT_EQ(wide.strip, 1);
    EXPECT_EQ(wide.smallWidth, 512.0f);
    EXPECT_EQ(wide.largeWidth, 512.0f);
    EXPECT_EQ(atlasTexel(*d, atlas, 511, 48 + 16), 100);  // glyph column 4 of the one at 507

    // Strips run out after 192 texts; the known ones keep theirs.
    for (int i = 2; i < 192; ++i) EXPECT_EQ(engine::signText(*gui.vm, u"A" + std::u16string(i, u' ')).strip, i);
    expectNoSlot(engine::signText(*gui.vm, u"late"));
    expectNoSlot(engine::signText(*gui.vm, u"later"));
    EXPECT_EQ(engine::signText(*gui.vm, u"AA").strip, 0);
    EXPECT_EQ(engine::signText(*gui.vm, u"A" + std::u16string(191, u' ')).strip, 191);
    EXPECT_EQ(signCalls(*d, "textureImage " + std::to_string(atlas) + " "), 1);
    EXPECT_EQ(d->count("textureSubImage"), 192);
    render::gpu::setDevice(nullptr);
}

TEST(SignAtlas, LaysOutTextsOnceIntoStripsUntilTheyRunOut) { expectChildPassed("SignAtlas.DISABLED_LayoutChild"); }

TEST(SignAtlas, DISABLED_UnusableFontChild) {
    if (!test::isChildProcess()) return;
    test::GuiWorld gui;
    putSignFonts(gui, false);  // the small font's glyph page is missing
    test::RecordingDevice* d = installSignDevice();
    engine::SignSlot slot;
    const std::string log = test::logOf([&] { slot = engine::signText(*gui.vm, u"AA"); });
    EXPECT_TRUE(test::has(log, "signs: font metro/fonts/tahoma-8/normal.dds not usable")) << log;
    EXPECT_EQ(slot.strip, 0);  // the strip is used, its small line blank
    EXPECT_EQ(slot.smallWidth, 0.0f);
    EXPECT_EQ(slot.largeWidth, 24.0f);
    const unsigned atlas = engine::signAtlasTexture();
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 512; ++x) ASSERT_EQ(atlasTexel(*d, atlas, x, y), 0) << x << "," << y;

    // A font that does not exist at all: both lines blank, widths 0.
    test::GuiWorld bare;
    bare.put("metro/fonts/blair-18/normal.dds", signGlyphPage());
    const std::string second = test::logOf([&] { slot = engine::signText(*bare.vm, u"B"); });
    EXPECT_EQ(slot.strip, 1);
    EXPECT_EQ(slot.smallWidth, 0.0f);
    EXPECT_EQ(slot.largeWidth, 0.0f);
    EXPECT_TRUE(test::has(second, "signs: font metro/fonts/blair-18/normal.dds not usable")) << second;
    render::gpu::setDevice(nullptr);
}

TEST(SignAtlas, UnusableFontsLeaveTheirLineBlankWithAWarning) {
    expectChildPassed("SignAtlas.DISABLED_UnusableFontChild");
}

// The atlas lives on the device of the display that was open when it was made: when that display
// closes, the atlas and its texts are forgotten, and the next text starts a new atlas.
TEST(SignAtlas, DISABLED_DisplayCloseChild) {
    if (!test::isChildProcess()) return;
    test::DisplayWorld w;
    putSignFonts(w.gui);
    w.installAsCurrent();
    EXPECT_EQ(engine::signText(w.vm, u"AA").strip, 0);
    EXPECT_EQ(engine::signText(w.vm, u"BB").strip, 1);
    const unsigned first = engine::signAtlasTexture();
    ASSERT_NE(first, 0u);

    engine::installDisplay(nullptr);
    EXPECT_EQ(engine::signAtlasTexture(), 0u);
    const engine::SignSlot again = engine::signText(w.vm, u"BB");
    EXPECT_EQ(again.strip, 0);
    EXPECT_EQ(again.largeWidth, 24.0f);
    EXPECT_NE(engine::signAtlasTexture(), 0u);
    EXPECT_NE(engine::signAtlasTexture(), first);
}

TEST(SignAtlas, AClosedDisplayTakesTheAtlasWithIt) { expectChildPassed("SignAtlas.DISABLED_DisplayCloseChild"); }
