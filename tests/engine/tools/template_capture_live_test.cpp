// The template preview captured from a real window on the test X server: a window filled with
// one colour gives a preview of that colour, on the OpenGL device here and on the Vulkan device
// (with its validation layer) in a child process.
#include "core/vfs.h"
#include "engine/tools/template_tools.h"
#include "tests/engine/live_scripted_window.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace vesk;

// A full-window control of colour (40, 120, 200) over the live window's viewport.
const std::string kCaptureScript = std::string(test::kLiveWindowScript) +
                                   "$vp = new_viewport($w.video);\n"
                                   "$vp.visible = true;\n"
                                   "$vp.pixelCoordinates = true;\n"
                                   "$vp.setRect(0, 0, 320, 240);\n"
                                   "$c = new_control($vp);\n"
                                   "$c.visible = true;\n"
                                   "$c.setRect(0, 0, 320, 240);\n"
                                   "$c.background = color(40, 120, 200);\n";
constexpr std::uint32_t kCaptureColour = 0xFF2878C8;

class LiveTemplateCapture : public test::LiveScriptedWindow {
protected:
    // Asks for a preview, renders one frame and reports what the written file holds: its size
    // and the number of pixels of another colour than the control's; the preview is kept as a
    // PNG beside the test's temporary files, to be looked at.
    std::string captureReport(const char* pngName) {
        frames(2);
        script::VM& vm = game->vm();
        const script::Value asked =
            vm.call(*vm.findGlobal(u"veskCaptureTemplatePreview"), {script::Value::string(u"userdata/preview.dds")});
        if (!asked.toBool()) return "not asked";
        frames(1);
        Bytes dds;
        vm.vfs.read("userdata/preview.dds", dds);
        std::size_t other = 0;
        for (std::size_t at = 128; at + 4 <= dds.size(); at += 4) {
            const std::uint32_t word = std::uint32_t(dds[at]) | std::uint32_t(dds[at + 1]) << 8 |
                                       std::uint32_t(dds[at + 2]) << 16 | std::uint32_t(dds[at + 3]) << 24;
            if (word != kCaptureColour) ++other;
        }
        const std::filesystem::path png = std::filesystem::path(::testing::TempDir()) / pngName;
        const std::string convert = "convert '" + (game->user / "preview.dds").string() + "' '" + png.string() + "'";
        if (std::system(convert.c_str()) != 0) return "convert failed";
        return "bytes " + std::to_string(dds.size()) + ", other " + std::to_string(other);
    }
};

TEST_F(LiveTemplateCapture, APreviewOfAOneColourWindowIsThatColourOnOpenGl) {
    startGame(kCaptureScript);
    ASSERT_NE(engine::display(), nullptr) << game->log();
    EXPECT_EQ(captureReport("template_preview_gl.png"), "bytes 65664, other 0") << game->log();
}

// Child body: the same on the device VESK_RENDERER names.
TEST_F(LiveTemplateCapture, DISABLED_Child) {
    if (!test::isChildProcess()) return;
    startGame(kCaptureScript);
    ASSERT_NE(engine::display(), nullptr) << game->log();
    const std::string mode =
        game->vm().getMember(script::Value::object(game->var(u"w")), u"mode").toUtf8();
    std::printf("\nmode: %s\npreview: %s\nlog:\n%s", mode.c_str(), captureReport("template_preview_vulkan.png").c_str(),
                game->log().c_str());
}

TEST(LiveTemplateCaptureVulkan, APreviewOfAOneColourWindowIsThatColourOnVulkan) {
    const test::ChildResult r = test::runTestInChild("LiveTemplateCapture.DISABLED_Child", test::vulkanValidated());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("preview: bytes 65664, other 0\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("mode: Video: Vulkan"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
}

} // namespace
