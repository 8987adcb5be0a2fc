// The tools' highlights drawn for real: a map view over a 16 x 16 map seen straight down in a
// window on the test X server, driven by SDL pointer motion, left presses and releases, Shift and
// the wheel in the place-object mode (7, its preview free, in conflict and turned), the
// remove-objects mode (8), the area selection (64), the template placement (65, inside the map
// and sticking out) and, with VESK_DEBUG_HIGHLIGHT, the select mode's pick. The grid's highlight
// materials glow in colours of their own (no light reaches the map), so the frame shows them
// exactly at the cells and objects the tools mark: the positive one where a tool may act, the
// negative one where it conflicts. The same steps run on the OpenGL device and on the Vulkan
// device with its validation layer; the pictures must be equal.
#include "core/text.h"
#include "render/renderer_3d.h"
#include "tests/engine/item_game.h"
#include "tests/engine/live_scripted_window.h"
#include "tests/support/child_process.h"
#include "tests/support/model_file_builder.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace vesk;

constexpr int kSide = 16;
// Ground, positive and negative highlight, and black: where no map is, and the box (no light
// reaches its lit material).
const std::vector<int> kGround{90, 90, 90}, kPositive{40, 200, 80}, kNegative{220, 30, 30}, kBlack{0, 0, 0};

// OpenGL unless VESK_RENDERER asks for Vulkan. The window's video shows the scene holding the
// grid through the map view's camera, 60 above the map's centre looking straight down (the
// ground, at height 512, lies 54 below the eye). The map's materials only glow: their ambient
// and diffuse are black.
const std::string kHighlightScript =
    "$veskRenderer = 0;\n" + std::string(test::kLiveWindowScript) +
    "$scene = new_scene(this);\n"
    "$scene.visible = true;\n"
    "$g = new_grid($scene);\n$g.visible = true;\n$g.setSize(16, 16);\n"
    "$ground = $g.material; $positive = $g.positiveMaterial; $negative = $g.negativeMaterial;\n"
    "$ground.illumination = color(90, 90, 90);\n"
    "$positive.illumination = color(40, 200, 80);\n"
    "$negative.illumination = color(220, 30, 30);\n"
    "$ground.ambient = color(0, 0, 0); $ground.diffuse = color(0, 0, 0);\n"
    "$positive.ambient = color(0, 0, 0); $positive.diffuse = color(0, 0, 0);\n"
    "$negative.ambient = color(0, 0, 0); $negative.diffuse = color(0, 0, 0);\n"
    "$crate = $g.loadGridObject(\"crate\", \"/t/a.object\");\n"
    "$crate.type = 20; $crate.height = 1;\n"
    "$box = $g.loadGridObject(\"box\", \"/t/box.object\");\n"
    "$box.type = 4; $box.width = 1; $box.length = 1; $box.height = 1;\n"
    "$bench = $g.loadGridObject(\"bench\", \"/t/a.object\");\n"
    "$bench.type = 20; $bench.width = 3; $bench.length = 1; $bench.height = 1;\n"
    + std::string(test::kTopDownMapViewScript) +
    "$tl = new_gridTimeline(this);\n$tl.grid = $g;\n$mv.timeline = $tl;\n"
    "$show = new_viewport($w.video);\n"
    "$show.visible = true;\n"
    "$show.pixelCoordinates = true;\n"
    "$show.setRect(0, 0, 320, 240);\n"
    "$show.clearColor = color(0, 0, 0);\n"
    "$show.scene = $scene;\n$show.camera = $cam;\n"
    "event $mv.onTryApplyTool :: () { };\n"
    // The steps of the cases below.
    "function placeMode() { $mv.editMode = 7; $mv.toolObject = $crate; }\n"
    "function areaMode() { $mv.editMode = 64; }\n"
    "function saveSelection() { $g.veskSaveTemplate(\"userdata/t.grid\"); veskClearSelection($g); }\n"
    "function benchMode() { $mv.editMode = 7; $mv.toolObject = $bench; }\n"
    "function selectMode() { $mv.editMode = 1; }\n"
    "function removeMode() { $mv.editMode = 8; }\n"
    "function templateMode() { veskSetTemplate(\"userdata/t.grid\"); $mv.editMode = 65; }\n";

// The box's model: a square of 2 x 2 units, 1 above its item's place, facing up.
std::string boxModel() {
    test::ModelObject o;
    o.name = "box";
    for (auto [x, z] : {std::pair{-1.f, -1.f}, std::pair{-1.f, 1.f}, std::pair{1.f, 1.f}, std::pair{1.f, -1.f}}) {
        test::ModelVertex v;
        v.pos[0] = x, v.pos[1] = 1, v.pos[2] = z;
        o.mesh.vertices.push_back(v);
    }
    o.mesh.indices = {0, 1, 2, 0, 2, 3};
    test::MaterialRecord m;
    m.name = "box";
    m.counts[1] = 4;
    m.counts[3] = 6;
    o.mesh.parts = {m};
    return test::asText(test::objectFile(o));
}

// The window pixel at the centre of cell (x, z): cells are 3 units, and the view's half height of
// 54 · tan 30° units spans 120 pixels; +x is to the right and +z down the window.
int pixelOfCell(int cell) {
    const float unitsPerPixel = 54.0f * std::tan(3.14159265f / 6) / 120.0f;
    return static_cast<int>(std::floor(((cell - kSide / 2) * 3.0f + 1.5f) / unitsPerPixel));
}
int cellPixelX(int x) { return 160 + pixelOfCell(x); }
int cellPixelY(int z) { return 120 + pixelOfCell(z); }

// One step of a case: a script function called first (when named), then the pointer over a cell,
// optionally with the left button going down or up there, then as many wheel steps with Shift
// held.
enum class Button { None, Down, Up };
struct Step {
    const char16_t* call;
    int x, z;
    Button button;
    int wheelSteps = 0;
};
struct Sample {
    int x, z;  // cell
    const std::vector<int>* colour;
};
struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Sample> samples;
};

// The cases run in order on one map: the template of the fourth is saved from the area selected
// in the third; the bench is turned by the wheel. A crate (without a model) stands on cell
// (11, 11), boxes on (12, 4) and (3, 10).
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"place_free",
         {{u"placeMode", 4, 4, Button::None}},
         {{4, 4, &kPositive}, {5, 4, &kGround}, {4, 5, &kGround}, {11, 11, &kGround}, {12, 4, &kBlack}}},
        {"place_conflict", {{nullptr, 11, 11, Button::None}}, {{11, 11, &kNegative}, {4, 4, &kGround}, {12, 11, &kGround}}},
        {"area_drag",
         {{u"areaMode", 2, 9, Button::None}, {nullptr, 2, 9, Button::Down}, {nullptr, 4, 12, Button::None}, {nullptr, 4, 12, Button::Up}},
         {{2, 9, &kPositive}, {3, 10, &kPositive}, {4, 12, &kPositive}, {5, 10, &kGround}, {3, 13, &kGround}, {11, 11, &kGround}}},
        {"template_inside",
         {{u"saveSelection", 2, 9, Button::None},
          {u"templateMode", 8, 4, Button::None}},
         // 3 x 4 centred on (8, 4): x 7 to 9, z 2 to 5.
         {{7, 2, &kPositive}, {9, 5, &kPositive}, {8, 3, &kPositive}, {6, 4, &kGround}, {10, 4, &kGround}, {8, 6, &kGround},
          {2, 9, &kGround}, {3, 10, &kBlack}}},
        // The release stamps the template: its copy of the box lands on (8, 3), and the pointer
        // still over it marks it as an object the next stamp would replace.
        {"template_stamp",
         {{nullptr, 8, 4, Button::Down}, {nullptr, 8, 4, Button::Up}},
         {{8, 3, &kNegative}, {7, 2, &kPositive}, {9, 5, &kPositive}, {3, 10, &kBlack}, {12, 4, &kBlack}}},
        {"template_outside",
         {{nullptr, 15, 8, Button::None}},
         // x 14 to 16 sticks out of the map: the cells inside it show the conflict.
         {{14, 6, &kNegative}, {15, 9, &kNegative}, {13, 8, &kGround}, {8, 4, &kGround}}},
        // The 3 x 1 bench over (4, 4) covers x 3 to 5; Shift and 18 wheel steps turn it by a
        // quarter, to z 3 to 5.
        {"bench",
         {{u"benchMode", 4, 4, Button::None}},
         {{3, 4, &kPositive}, {5, 4, &kPositive}, {2, 4, &kGround}, {6, 4, &kGround}, {4, 3, &kGround}, {4, 5, &kGround}}},
        {"bench_turned",
         {{nullptr, 4, 4, Button::None, 18}},
         {{4, 3, &kPositive}, {4, 5, &kPositive}, {4, 2, &kGround}, {4, 6, &kGround}, {3, 4, &kGround}, {5, 4, &kGround}}},
        {"remove_hover", {{u"removeMode", 12, 4, Button::None}}, {{12, 4, &kPositive}, {11, 11, &kGround}, {14, 6, &kGround}}},
    };
    return all;
}

// The select mode marks nothing of its own; with VESK_DEBUG_HIGHLIGHT set it shows the 5 x 5
// cells around the picked one in the positive material and the picked box in the negative one.
const std::vector<Case>& debugCases() {
    static const std::vector<Case> all = {
        {"pick_hover",
         {{u"selectMode", 12, 4, Button::None}},
         {{12, 4, &kNegative}, {10, 2, &kPositive}, {14, 6, &kPositive}, {9, 4, &kGround}, {15, 4, &kGround}, {12, 7, &kGround}}},
    };
    return all;
}

// The lines runCases writes for the samples when every one shows its case's colour.
std::string expectedSamples(const std::vector<Case>& list) {
    std::string out;
    for (const Case& c : list)
        for (const Sample& s : c.samples)
            out += std::string(c.name) + " cell " + std::to_string(s.x) + "," + std::to_string(s.z) + " " +
                   std::to_string((*s.colour)[0]) + " " + std::to_string((*s.colour)[1]) + " " +
                   std::to_string((*s.colour)[2]) + "\n";
    return out;
}
// The lines of `report` that name a cell, in order.
std::string sampleLines(const std::string& report) {
    std::string out;
    std::size_t at = 0;
    while (at < report.size()) {
        const std::size_t end = report.find('\n', at);
        const std::string line = report.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        if (line.find(" cell ") != std::string::npos) out += line;
        at = end == std::string::npos ? report.size() : end + 1;
    }
    return out;
}

class LiveToolHighlights : public test::LiveScriptedWindow {
protected:
    void TearDown() override {
        if (game && game->engine && game->engine->root) game->vm().destroy(game->engine->root.get());
        LiveScriptedWindow::TearDown();
    }
    // Runs the cases on the device the window opened and writes, a line per case and sample, the
    // sampled colour and a digest of the whole picture; `device` names the saved pictures.
    std::string runCases(const std::vector<Case>& list, const std::string& device) {
        startGame(kHighlightScript, {{"t/a.object", "m"}, {"t/box.object", boxModel()}});
        if (!engine::display()) return "no display\n" + game->log();
        if (!game->errors.empty()) return "script error " + game->errors.front();
        replaceGridMap({"crate", "box"}, {test::at(0, 11, 11), test::at(1, 12, 4), test::at(1, 3, 10)});
        frames(3);
        if (!focus()) return "no focus\n";
        script::VM& vm = game->vm();
        ++render::gWaitForPipelines;
        std::string out;
        for (const Case& c : list) {
            for (const Step& s : c.steps) {
                if (s.call) game->call(game->engine->root.get(), s.call, {});
                vm.vfs.rescan();
                const int x = cellPixelX(s.x), y = cellPixelY(s.z);
                pointerTo(x, y);
                frames(2);
                if (s.button != Button::None) leftButton(x, y, s.button == Button::Down);
                frames(2);
                if (s.wheelSteps > 0) {
                    shift(SDL_GetWindowID(native()), true);
                    frames(2);
                    wheel(SDL_GetWindowID(native()), s.wheelSteps);
                    shift(SDL_GetWindowID(native()), false);
                    frames(2);
                }
            }
            const test::Picture p = picture(std::string("tool_") + c.name + "_" + device);
            if (p.rgba.empty()) return out + c.name + " no picture\n";
            std::uint64_t digest = 1469598103934665603ull;
            for (std::uint8_t b : p.rgba) digest = (digest ^ b) * 1099511628211ull;
            out += std::string(c.name) + " picture " + std::to_string(p.width) + "x" + std::to_string(p.height) + " " +
                   std::to_string(digest) + "\n";
            for (const Sample& s : c.samples) {
                const std::vector<int> got = p.rgb(cellPixelX(s.x), cellPixelY(s.z));
                out += std::string(c.name) + " cell " + std::to_string(s.x) + "," + std::to_string(s.z) + " " +
                       std::to_string(got[0]) + " " + std::to_string(got[1]) + " " + std::to_string(got[2]) + "\n";
            }
        }
        --render::gWaitForPipelines;
        // The map's default shader is not among the test's files; the built-in program draws.
        for (const std::string& e : game->errors)
            if (e.find("default.shader") == std::string::npos) out += "error " + e + "\n";
        return out;
    }
};

// Child bodies: the cases on the device VESK_RENDERER names, the report between markers.
void printReport(const std::string& report, test::ScriptedGame* game) {
    const std::string mode = game && engine::display()
                                 ? game->vm().getMember(script::Value::object(game->var(u"w")), u"mode").toUtf8()
                                 : std::string("none");
    std::printf("\nmode: %s\n<report>\n%s</report>\n", mode.c_str(), report.c_str());
}
TEST_F(LiveToolHighlights, DISABLED_Child) {
    if (!test::isChildProcess()) return;
    // The cases start the game: they run before `game` is read (argument order is unspecified).
    const std::string report = runCases(cases(), "vulkan");
    printReport(report, game.get());
}
TEST_F(LiveToolHighlights, DISABLED_DebugHighlightChild) {
    if (!test::isChildProcess()) return;
    const char* renderer = std::getenv("VESK_RENDERER");
    const std::string report = runCases(debugCases(), std::string("debug_") + (renderer ? renderer : "gl"));
    printReport(report, game.get());
}

// The report of a child run of `test` with these options, checked to have run on the device
// `mode` names without validation messages; empty when it printed none.
std::string childReport(const char* test, const test::ChildOptions& options, const char* mode) {
    const test::ChildResult r = test::runTestInChild(test, options);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("mode: ") + mode), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
    const std::size_t from = r.out.find("<report>\n"), to = r.out.find("</report>");
    EXPECT_TRUE(from != std::string::npos && to != std::string::npos) << r.out << r.err;
    if (from == std::string::npos || to == std::string::npos) return "";
    return r.out.substr(from + 9, to - from - 9);
}

TEST_F(LiveToolHighlights, HoverConflictAreaAndStampColoursAreTheSameOnOpenGlAndVulkan) {
    const std::string gl = runCases(cases(), "gl");
    EXPECT_EQ(sampleLines(gl), expectedSamples(cases())) << gl << game->log();
    EXPECT_EQ(gl.find("error "), std::string::npos) << gl;
    ASSERT_TRUE(game && engine::display());
    EXPECT_EQ(game->vm().getMember(script::Value::object(game->var(u"w")), u"mode").toUtf8().rfind("Video: OpenGL", 0), 0u);
    // The parent's window and device go before the child opens its own.
    TearDown();
    game.reset();
    // Every sample, and every picture's digest, as on OpenGL.
    EXPECT_EQ(childReport("LiveToolHighlights.DISABLED_Child", test::vulkanValidated(), "Video: Vulkan"), gl);
}

// VESK_DEBUG_HIGHLIGHT is read once per process: both devices run in children.
TEST(LiveToolDebugHighlight, ThePickedCellsAndBoxAreTheSameOnOpenGlAndVulkan) {
    test::ChildOptions glOptions;
    glOptions.env["VESK_DEBUG_HIGHLIGHT"] = "1";
    test::ChildOptions vulkanOptions = test::vulkanValidated();
    vulkanOptions.env["VESK_DEBUG_HIGHLIGHT"] = "1";
    const std::string gl = childReport("LiveToolHighlights.DISABLED_DebugHighlightChild", glOptions, "Video: OpenGL");
    EXPECT_EQ(sampleLines(gl), expectedSamples(debugCases())) << gl;
    EXPECT_EQ(gl.find("error "), std::string::npos) << gl;
    EXPECT_EQ(childReport("LiveToolHighlights.DISABLED_DebugHighlightChild", vulkanOptions, "Video: Vulkan"), gl);
}

} // namespace
