// An edit control in a real window on the test X server: a click gives it the keyboard, typed
// characters and the Left key arrive as SDL events, and the caret drawn in the presented picture
// stands after the characters before "selStart", in the colour the script chose.
#include "core/text.h"
#include "engine/gui/control.h"
#include "engine/gui/font.h"
#include "engine/gui/text_layout.h"
#include "render/gpu/device.h"
#include "tests/engine/live_scripted_window.h"
#include "tests/support/child_process.h"
#include "tests/support/dds_builder.h"
#include "tests/support/font_builder.h"
#include "tests/support/png_reference.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

using namespace vesk;

namespace {

// A 320 x 240 window whose desktop, inside a pixel viewport, is also its input target; an edit
// control at (40, 50), 200 x 40, with a blue 20-unit font, a green caret and a blink speed that
// makes the caret fully opaque on every other frame of 1/60 s.
const char* kCaretScript =
    "$settings = this;\n"
    "$w = new_window(\"game\", this);\n"
    "$w.width = 320;\n"
    "$w.height = 240;\n"
    "$w.init();\n"
    "$w.mouseCapture = true;\n"
    "$vp = new_viewport($w.video);\n"
    "$vp.visible = true;\n"
    "$vp.pixelCoordinates = true;\n"
    "$vp.setRect(0, 0, 320, 240);\n"
    "$d = new_desktop($vp);\n"
    "$d.setRect(0, 0, 320, 240);\n"
    "$d.visible = true;\n"
    "$w.addInputTarget($d);\n"
    "$e = new_editControl($d);\n"
    "$e.setRect(40, 50, 200, 40);\n"
    "$e.visible = true;\n"
    "$e.setFont(\"fonts/t\", 0xFF0000FF, 20, 20);\n"
    "$e.caretColor = 0x00FF00;\n"
    "$e.blinkSpeed = 60;\n"
    "event $e.onChange :: () { print(\"text \" + $e.text + \" \" + $e.selStart); }\n";

class LiveEditCaret : public test::LiveScriptedWindow {
protected:
    void typeAndFindTheCaret(const std::string& device);
    void SetUp() override {
        // One glyph half a line wide over a white page; every character falls back to it.
        const std::vector<std::uint8_t> page = test::buildDds(test::DdsShape{}, std::vector<std::uint8_t>(4, 0xFF));
        const std::vector<std::uint8_t> font =
            test::BmFontFile()
                .common(32, 64, 64, 1)
                .pages({"page.dds"})
                .chars({{.id = 65, .x = 0, .y = 0, .width = 16, .height = 32, .xadvance = 16}})
                .bytes();
        startGame(kCaretScript, {{"fonts/t/page.dds", std::string(page.begin(), page.end())},
                                 {"fonts/t/normal.fnt", std::string(font.begin(), font.end())}});
    }
    // The picture of the next frame, decoded from the display's screenshot.
    std::vector<std::uint8_t> shot(const std::string& name) {
        const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / name;
        std::filesystem::remove(path);
        engine::display()->screenshotPath = path;
        frames(1);
        const std::string bytes = test::readFile(path);
        std::vector<std::uint8_t> rgba;
        int width = 0, height = 0;
        std::string error;
        EXPECT_TRUE(test::libpngDecodeRgba(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), rgba, width, height,
                                           &error))
            << error << " " << path;
        EXPECT_EQ(width, 320);
        EXPECT_EQ(height, 240);
        return rgba;
    }
};

std::uint32_t caretPixel(const std::vector<std::uint8_t>& rgba, int x, int y) {
    const std::uint8_t* p = rgba.data() + (std::size_t(y) * 320 + std::size_t(x)) * 4;
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Typing and the caret's picture, on the device the process renders with.
void LiveEditCaret::typeAndFindTheCaret(const std::string& device) {
    ASSERT_NE(engine::display(), nullptr) << printed() << game->log();
    ASSERT_TRUE(game->errors.empty()) << game->errors.front();
    frames(2);
    ASSERT_TRUE(focus());

    // A click into the edit control activates it.
    click(60, 60);
    frames(1);
    auto* edit = dynamic_cast<engine::ControlObj*>(game->var(u"e"));
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(edit->active) << printed() << game->log();

    // Four characters typed, then the caret one to the left.
    const Uint32 id = SDL_GetWindowID(native());
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = id;
    std::snprintf(e.text.text, sizeof e.text.text, "AAAA");
    push(e);
    frames(1);
    for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
        e = SDL_Event{};
        e.type = type;
        e.key.windowID = id;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = SDLK_LEFT;
        e.key.keysym.scancode = SDL_SCANCODE_LEFT;
        push(e);
    }
    frames(1);
    EXPECT_EQ(utf16ToUtf8(edit->text), "AAAA") << printed();
    const script::Value selStart = game->vm().getMember(script::Value::object(edit), u"selStart");
    EXPECT_EQ(selStart.toInt(), 3) << printed();

    // Where the caret must stand: the text's origin plus three advances.
    engine::Font* font = engine::controlFont(game->vm(), edit);
    ASSERT_TRUE(font && !font->glyphs.empty());
    engine::TextParams params;
    float x0 = 0, y0 = 0;
    engine::controlTextPos(edit, font, params, x0, y0);
    const float advance = engine::charAdvance(*font, u'A', params);
    ASSERT_GT(advance, 4.0f);
    const float caretX = x0 + 3 * advance;

    // The caret blinks between full and no alpha from frame to frame: one of two pictures has it.
    int found = -1;
    std::string names;
    for (int i = 0; i < 2 && found < 0; ++i) {
        const std::string name = "edit_caret_" + device + "_" + std::to_string(i) + ".png";
        names += " " + name;
        const std::vector<std::uint8_t> rgba = shot(name);
        if (rgba.size() != std::size_t(320) * 240 * 4) return;
        const int row = int(y0 + params.lineHeight / 2);
        for (int x = 0; x < 320; ++x) {
            if (caretPixel(rgba, x, row) != 0x00FF00FFu) continue;
            found = x;
            break;
        }
        if (found < 0) continue;
        // The caret's first column covers its left edge; nothing green before it on the line.
        EXPECT_EQ(found, int(std::ceil(caretX - 0.5f))) << "caret at " << caretX << names;
        // Blue text on both sides of it: before the caret and in the fourth character.
        EXPECT_EQ(caretPixel(rgba, int(x0 + advance), row), 0x0000FFFFu) << names;
        EXPECT_EQ(caretPixel(rgba, int(caretX + advance - 2), row), 0x0000FFFFu) << names;
    }
    EXPECT_GE(found, 0) << "no caret in" << names << " (in " << ::testing::TempDir() << ")";
}

TEST_F(LiveEditCaret, TypedTextMovesTheCaretInItsColour) { typeAndFindTheCaret("gl"); }

// Child body: the same on the device the environment asks for (Vulkan, validated, below).
TEST_F(LiveEditCaret, DISABLED_OnTheChosenDevice) {
    if (!test::isChildProcess()) return;
    typeAndFindTheCaret("vulkan");
    std::printf("\ndevice %s\n%slog:\n%s", render::gpu::dev()->capsText().c_str(), printed().c_str(),
                game->log().c_str());
}

TEST(LiveEditCaretVulkan, TypedTextMovesTheCaretInItsColour) {
    const test::ChildResult r = test::runTestInChild("LiveEditCaret.DISABLED_OnTheChosenDevice", test::vulkanValidated());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("device Vulkan"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
}

} // namespace
