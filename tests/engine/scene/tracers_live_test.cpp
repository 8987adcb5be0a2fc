// A tracer over a world point in a real window on the test X server: after a frame the red tracer
// covers the pixel where the camera's view-projection puts the point, and it is gone once the
// camera turns away; on the OpenGL device here and on the Vulkan device (with its validation
// layer) in a child process. Each run's screenshot is kept as a PNG beside the temporary files.
#include "engine/display.h"
#include "engine/scene/camera.h"
#include "engine/tools/neighbours.h"
#include "tests/engine/live_scripted_window.h"
#include "tests/support/child_process.h"
#include "tests/support/png_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace vesk;

// A full-window viewport whose camera (fov 90) looks along -z at the origin from 100 away, and a
// red 8 x 8 tracer centred on world point (30, 20, 0).
const std::string kTracerScript = std::string(test::kLiveWindowScript) +
                                  "$cam = new_fixedCamera(this);\n"
                                  "$cam.fov = 90;\n"
                                  "$cam.offset = vector(0, 0, 100);\n"
                                  "$vp = new_viewport($w.video);\n"
                                  "$vp.visible = true;\n"
                                  "$vp.pixelCoordinates = true;\n"
                                  "$vp.setRect(0, 0, 320, 240);\n"
                                  "$vp.camera = $cam;\n"
                                  "$t = new_tracerControl($vp);\n"
                                  "$t.visible = true;\n"
                                  "$t.setRect(0, 0, 8, 8);\n"
                                  "$t.background = color(255, 0, 0);\n"
                                  "$t.targetViewport = $vp;\n"
                                  "$t.targetPosition = vector(30, 20, 0);\n";

class LiveTracer : public test::LiveScriptedWindow {
protected:
    // One frame, then the screenshot's pixel (x, y) as "r,g,b"; the picture is kept as `png`.
    std::string pixelAfterFrame(int x, int y, const std::string& png) {
        frames(1);
        const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / png;
        if (!engine::display()->saveScreenshot(path)) return "no screenshot";
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        int w = 0, h = 0;
        std::vector<uint8_t> bgra;
        if (!test::decodePngBgra(bytes, w, h, bgra) || x < 0 || y < 0 || x >= w || y >= h) return "bad picture";
        const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4;
        // The red pixels' count and bounding box: exactly the tracer's 8 x 8 square.
        int red = 0, left = w, top = h, right = -1, bottom = -1;
        for (int py = 0; py < h; ++py)
            for (int px = 0; px < w; ++px) {
                const std::size_t i = (static_cast<std::size_t>(py) * static_cast<std::size_t>(w) + static_cast<std::size_t>(px)) * 4;
                if (bgra[i + 2] != 255 || bgra[i + 1] != 0 || bgra[i] != 0) continue;
                ++red;
                left = std::min(left, px), top = std::min(top, py), right = std::max(right, px), bottom = std::max(bottom, py);
            }
        std::string out = std::to_string(bgra[at + 2]) + "," + std::to_string(bgra[at + 1]) + "," + std::to_string(bgra[at]);
        out += " red " + std::to_string(red);
        if (red > 0)
            out += " in " + std::to_string(left) + "," + std::to_string(top) + "-" + std::to_string(right) + "," + std::to_string(bottom);
        return out;
    }
    // Where the camera's view-projection puts the tracer's target, in window pixels.
    void projectTarget(float& px, float& py) {
        render::Vec3 eye, target, up;
        engine::cameraFrame(game->vm(), game->var(u"cam"), eye, target, up);
        render::Mat4 m;
        render::matMul(m, engine::perspectiveMatrix(90, 320.0f / 240.0f, 0.1f, 800), engine::lookAtMatrix(eye, target, up));
        const render::Vec3 p{30, 20, 0};
        float clip[4];
        for (int r = 0; r < 4; ++r) clip[r] = m.at(r, 0) * p.x + m.at(r, 1) * p.y + m.at(r, 2) * p.z + m.at(r, 3);
        px = (clip[0] / clip[3] + 1) * 0.5f * 320;
        py = (1 - clip[1] / clip[3]) * 0.5f * 240;
    }
    // "at: r,g,b / away: r,g,b" for the target's pixel before and after the camera turns away.
    std::string report(const std::string& device) {
        float px = 0, py = 0;
        projectTarget(px, py);
        const int x = static_cast<int>(px), y = static_cast<int>(py);
        std::string out = "at: " + pixelAfterFrame(x, y, "tracer_" + device + ".png");
        // The eye stays at (0, 0, 100) and looks along +z: the point is behind it.
        script::VM& vm = game->vm();
        vm.setMember(script::Value::object(game->var(u"cam")), u"orientation", script::Value::quat(0, 1, 0, 0));
        vm.setMember(script::Value::object(game->var(u"cam")), u"position", script::Value::vector(0, 0, 200));
        out += " / away: " + pixelAfterFrame(x, y, "tracer_away_" + device + ".png");
        return out;
    }
};

TEST_F(LiveTracer, RedOverItsTargetThenGoneOnOpenGl) {
    startGame(kTracerScript);
    ASSERT_NE(engine::display(), nullptr) << game->log();
    ASSERT_TRUE(game->errors.empty()) << game->errors.front();
    float px = 0, py = 0;
    projectTarget(px, py);
    // (30, 20) at depth 100: ndc (0.225, 0.2), pixel (196, 96): the 8 x 8 tracer covers 192 to 199.
    EXPECT_NEAR(px, 196, 1);
    EXPECT_NEAR(py, 96, 1);
    EXPECT_EQ(report("gl"), "at: 255,0,0 red 64 in 192,92-199,99 / away: 0,0,0 red 0") << game->log();
}

// Child body: the same on the device VESK_RENDERER names.
TEST_F(LiveTracer, DISABLED_Child) {
    if (!test::isChildProcess()) return;
    startGame(kTracerScript);
    ASSERT_NE(engine::display(), nullptr) << game->log();
    const std::string mode = game->vm().getMember(script::Value::object(game->var(u"w")), u"mode").toUtf8();
    std::printf("\nmode: %s\ntracer: %s\nlog:\n%s", mode.c_str(), report("vulkan").c_str(), game->log().c_str());
}

TEST(LiveTracerVulkan, RedOverItsTargetThenGoneOnVulkan) {
    const test::ChildResult r = test::runTestInChild("LiveTracer.DISABLED_Child", test::vulkanValidated());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("tracer: at: 255,0,0 red 64 in 192,92-199,99 / away: 0,0,0 red 0\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("mode: Video: Vulkan"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
}

} // namespace
