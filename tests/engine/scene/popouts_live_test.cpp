// Pop-out views for real: SDL windows on the test X server sharing the game window's OpenGL
// context, with the monitors answered by the test. Placement, the views file, numbers, start-up
// views, input, the presented picture and screenshots.
#include "core/text.h"
#include "engine/display.h"
#include "engine/gui/control.h"
#include "engine/runtime/host.h"
#include "engine/scene/frame_effects.h"
#include "engine/scene/popouts.h"
#include "engine/scene/frame.h"
#include "render/gpu/device.h"
#include "script/vm.h"
#include "tests/engine/scripted_game.h"
#include "tests/platform/live_window.h"
#include "tests/support/child_process.h"
#include "tests/support/live_gl_device.h"
#include "tests/support/log_capture.h"
#include "tests/support/model_file_builder.h"
#include "tests/support/scene_harness.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using platform::InputEvent;
using ::testing::HasSubstr;

// The monitors the views see: a work area, and whether it is another monitor than the game's.
struct FakeMonitors {
    // The state is static because the two functions below are handed over as plain function
    // pointers, with no object to carry it. SetUp puts the defaults back before each fixture test.
    static inline bool other = false;
    static inline int x = 0, y = 0, width = 1920, height = 1080;
    static inline bool onSome = true;
    static bool workArea(const platform::Window*, int& ox, int& oy, int& ow, int& oh) {
        ox = x, oy = y, ow = width, oh = height;
        return other;
    }
    // The rectangle asked about is ignored: onSome is the answer for any of them, so a test can
    // declare a saved rectangle off screen without choosing such coordinates.
    static bool some(int, int, int, int) { return onSome; }
};

// A view's window rectangle in the form the tests compare; the stream operator below lets a failed
// comparison print it readably.
struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << r.width << "x" << r.height << " at (" << r.left << ", " << r.top << ")";
}

// Builds a scripted game, a real 64 x 48 display and the viewport, scene and camera objects that a
// view needs as its source. Tests then steer the views through showMap, hideMap and inject, and
// read them back through state and rectOf.
class LivePopouts : public test::LiveWindowTest {
protected:
    void SetUp() override {
        // The views' state is shared by the whole process, so rectangles and numbers left by an
        // earlier test would change where the first view opens here.
        popoutsResetForTests();
        FakeMonitors::other = false;
        FakeMonitors::x = FakeMonitors::y = 0;
        FakeMonitors::width = 1920;
        FakeMonitors::height = 1080;
        FakeMonitors::onSome = true;
        const PopoutMonitors monitors{&FakeMonitors::workArea, &FakeMonitors::some};
        setPopoutMonitors(&monitors);
        game = std::make_unique<test::ScriptedGame>("");
        auto owned = std::make_unique<Display>();
        std::string error;
        // A failure here ends SetUp and Google Test skips the test body, but TearDown still runs,
        // then with no display installed and the three object references empty.
        ASSERT_TRUE(owned->open(desc(64, 48), false, &error)) << error;
        installDisplay(std::move(owned));
        script::VM& vm = game->vm();
        viewport = vm.newObject(vm.findClass("gsViewPort"), game->engine->root.get());
        scene = vm.newObject(vm.findClass("gsScene"), game->engine->root.get());
        camera = vm.newObject(vm.findClass("gs3DCamera"), game->engine->root.get());
        // The viewport names its scene and camera through script variables, so both objects must
        // exist before this point.
        viewport->var(u"scene") = script::Value::object(scene.get());
        viewport->var(u"camera") = script::Value::object(camera.get());
    }
    void TearDown() override {
        // The views go first: their windows share the display's OpenGL context, and shutting down
        // writes the views file into the game's user directory. Both must still exist at this
        // point.
        popoutsShutdown();
        popoutsResetForTests();
        setPopoutMonitors(nullptr);
        installDisplay(nullptr);
        render::gpu::setDevice(nullptr);
        // The references point to objects of the game's VM, so they are dropped before the game
        // that owns it.
        viewport = scene = camera = {};
        game.reset();
    }

    script::VM& vm() { return game->vm(); }
    // The map viewport was drawn in this frame.
    void showMap() {
        // A new frame starts before the viewport is noted, so the note counts for the current
        // frame and not for the one before.
        sceneFrameBegin();
        noteMapViewport(vm(), dynamic_cast<ControlObj*>(viewport.get()), camera.get());
    }
    void hideMap() {
        // Starts three frames in which no viewport is noted. One frame without a note is not what
        // the tests rely on; the map counts as gone after these three.
        for (int i = 0; i < 3; ++i) sceneFrameBegin();
    }
    // Returns a copy, so values read before and after an event can be compared, while its window
    // pointer still leads to the live window. A wrong index records a failure and gives a default
    // state.
    static PopoutState state(int index) {
        PopoutState s;
        EXPECT_TRUE(popoutState(index, s)) << "no view " << index;
        return s;
    }
    static Rect rectOf(int index) {
        PopoutState s = state(index);
        Rect r;
        // Without a window the rectangle stays all zero, so a missing view shows up as a failed
        // comparison and not as a null dereference.
        if (s.window) s.window->position(&r.left, &r.top, &r.width, &r.height);
        return r;
    }
    void inject(std::initializer_list<InputEvent> events) {
        for (const InputEvent& e : events) popoutInject(e);
        // The pump hands out the queued events at once. The empty list means the game window had
        // no input of its own, and false means input is not blocked.
        popoutsPump(vm(), {}, false);
    }
    std::filesystem::path viewsFile() const { return game->user.path() / "popouts.cfg"; }
    void writeViewsFile(const std::string& text) const { game->user.write("popouts.cfg", text); }

    std::unique_ptr<test::ScriptedGame> game;
    script::Ref<script::Object> viewport, scene, camera;
};

// The tests compare the whole views file, so this must match the written first line to the
// character, line break included.
constexpr char kHeader[] =
    "# Velmoor pop-out views: outer left top, client width height, fullscreen (one line per view, View 2 first)\n";

TEST_F(LivePopouts, ViewsArePlacedOnTheGameMonitorOrCentredOnAnother) {
    showMap();
    ASSERT_TRUE(popoutOpen(vm()));
    ASSERT_TRUE(popoutOpen(vm()));
    EXPECT_EQ(popoutCount(), 2);
    // On the 1920 x 1080 work area a view takes half of each side and keeps 40 pixels from the top
    // and right: 1920 - 960 - 40 = 920. The second view is shifted 32 left and 32 down, to 888 and
    // 72.
    EXPECT_EQ(rectOf(0), (Rect{920, 40, 960, 540}));
    EXPECT_EQ(rectOf(1), (Rect{888, 72, 960, 540}));
    EXPECT_EQ(state(0).number, 2);
    EXPECT_EQ(state(1).number, 3);
    EXPECT_THAT(game->log(), HasSubstr("[info] popout: view 2 opened, 960x540 (shared context)\n"));
    // Shutting down saves both rectangles, so the file must go as well as the remembered state;
    // otherwise the next view would return to its old place and not be placed anew.
    popoutsShutdown();
    std::filesystem::remove(viewsFile());
    popoutsResetForTests();  // forgets the rectangles the views left

    FakeMonitors::other = true;
    FakeMonitors::x = 1920;
    FakeMonitors::width = 2560;
    FakeMonitors::height = 1440;
    ASSERT_TRUE(popoutOpen(vm()));
    // On another monitor the view takes three quarters of each side, 1920 x 1080 of 2560 x 1440,
    // and is centred: (2560 - 1920) / 2 = 320 from the area's left edge at 1920, and (1440 - 1080)
    // / 2 = 180 from its top.
    EXPECT_EQ(rectOf(0), (Rect{1920 + 320, 180, 1920, 1080}));
}

TEST_F(LivePopouts, ClosingAViewWritesItsRectangleToTheViewsFile) {
    showMap();
    ASSERT_TRUE(popoutOpen(vm()));
    inject({InputEvent::closeRequested()});
    EXPECT_EQ(popoutCount(), 0);
    EXPECT_EQ(test::readFile(viewsFile()), std::string(kHeader) + "920 40 960 540 0\n");
    EXPECT_THAT(game->log(), HasSubstr("[info] popout: view 2 closed\n"));
}

TEST_F(LivePopouts, ASavedRectangleIsRestoredUnlessItIsTooSmallOrOffEveryMonitor) {
    showMap();
    writeViewsFile(std::string(kHeader) + "100 80 100 80 0\n");
    ASSERT_TRUE(popoutOpen(vm()));
    EXPECT_EQ(rectOf(0), (Rect{920, 40, 960, 540})) << "a client below 160 x 90 is not used";
    // Drops the open view and what was remembered, so the next open is view 0 again and reads the
    // file written below.
    popoutsResetForTests();

    writeViewsFile(std::string(kHeader) + "100 50 1280 720 0\n");
    // The rectangle is large enough this time, so only the monitors' answer can be the reason for
    // refusing it.
    FakeMonitors::onSome = false;
    ASSERT_TRUE(popoutOpen(vm()));
    EXPECT_EQ(rectOf(0), (Rect{920, 40, 960, 540})) << "off every monitor";
    popoutsResetForTests();

    writeViewsFile(std::string(kHeader) + "100 50 1280 720 1\n");
    FakeMonitors::onSome = true;
    ASSERT_TRUE(popoutOpen(vm()));
    // The state is a snapshot, but its window pointer stays good while the view is open, so the
    // full-screen checks below see each change.
    PopoutState s = state(0);
    EXPECT_TRUE(s.window->isFullscreen());
    EXPECT_THAT(game->log(), HasSubstr("[info] popout: view 2 opened, "));
    EXPECT_THAT(game->log(), HasSubstr(" fullscreen (shared context)\n"));
    // Leaving full screen returns to the saved window.
    inject({InputEvent::keyPressed(27, false, false)});
    EXPECT_FALSE(s.window->isFullscreen());
    EXPECT_EQ(rectOf(0), (Rect{100, 50, 1280, 720}));
    inject({InputEvent::keyPressed(122, false, false)});  // F11: full screen again
    popoutsShutdown();
    // The view closes in full screen, yet the file keeps the windowed rectangle with the last
    // field set to 1, so leaving full screen next time has a window to return to.
    EXPECT_EQ(test::readFile(viewsFile()), std::string(kHeader) + "100 50 1280 720 1\n");
}

TEST_F(LivePopouts, AClosedViewsNumberGoesToTheNextView) {
    showMap();
    ASSERT_TRUE(popoutOpen(vm()));
    ASSERT_TRUE(popoutOpen(vm()));
    inject({InputEvent::closeRequested()});  // injected events reach the first view: number 2
    ASSERT_EQ(popoutCount(), 1);
    EXPECT_EQ(state(0).number, 3);
    ASSERT_TRUE(popoutOpen(vm()));
    // Index and number are separate: the index follows the order of opening, so the new view is at
    // index 1 although it takes the freed number 2.
    EXPECT_EQ(state(1).number, 2);
    // The views file keeps an entry per number, view 2 first.
    popoutsShutdown();
    // The lines go by number and not by index. View 2 was opened last but is written first, at the
    // 920, 40 it left behind when it was closed.
    EXPECT_EQ(test::readFile(viewsFile()), std::string(kHeader) + "920 40 960 540 0\n888 72 960 540 0\n")
        << "view 2 again where the first view 2 was";
}

TEST_F(LivePopouts, NothingOpensWithoutAMapAndF7InTheGameWindowOpensAView) {
    hideMap();
    EXPECT_FALSE(popoutOpen(vm()));
    EXPECT_THAT(game->log(), HasSubstr("[info] popout: no map shown, nothing to open\n"));
    EXPECT_EQ(popoutCount(), 0);

    showMap();
    // The key's second argument marks an automatic repeat and the third marks Alt; the pump's last
    // argument says whether input is blocked. Each of the first two pumps changes one of these to
    // show that it alone stops F7.
    popoutsPump(vm(), {InputEvent::keyPressed(118, true, false)}, false);
    EXPECT_EQ(popoutCount(), 0) << "a repeat";
    popoutsPump(vm(), {InputEvent::keyPressed(118, false, false)}, true);
    EXPECT_EQ(popoutCount(), 0) << "input blocked";
    popoutsPump(vm(), {InputEvent::keyPressed(118, false, false)}, false);
    EXPECT_EQ(popoutCount(), 1);
    inject({InputEvent::keyPressed(118, false, false)});  // F7 in a view
    EXPECT_EQ(popoutCount(), 2);
}

TEST_F(LivePopouts, InputKeepsTheOrbitInItsLimits) {
    showMap();
    ASSERT_TRUE(popoutOpen(vm()));
    // A drag of 99,900 pixels runs far past the limit. Both the current and the goal pitch must
    // stop at 1.53, so the drag may not leave either one outside the range.
    inject({InputEvent::buttonPressed(100, 100, InputEvent::Right), InputEvent::pointerMoved(100, 100000)});
    EXPECT_FLOAT_EQ(state(0).current.pitch, 1.53f);
    EXPECT_FLOAT_EQ(state(0).goal.pitch, 1.53f);
    // The right button is still down from the injection before, so this move continues the same
    // drag, now towards the lower limit.
    inject({InputEvent::pointerMoved(100, -100000)});
    EXPECT_FLOAT_EQ(state(0).current.pitch, 0.1f);
    inject({InputEvent::pointerMoved(7000, -100000)});
    // Yaw has no end stop but must stay within half a turn either way; 3.1416 lies just above pi
    // and leaves room for float rounding.
    EXPECT_LE(std::abs(state(0).current.yaw), 3.1416f);
    inject({InputEvent::buttonReleased(7000, -100000, InputEvent::Right), InputEvent::wheelMoved(0, 0, -100)});
    // Wheel and pinch are checked on the goal distance, which must stay between 15 and 2500. A
    // negative wheel step moves away from the pivot and a positive one towards it.
    EXPECT_FLOAT_EQ(state(0).goal.distance, 2500.0f);
    inject({InputEvent::wheelMoved(0, 0, 100)});
    EXPECT_FLOAT_EQ(state(0).goal.distance, 15.0f);
    // A pinch scale far below one zooms out, here from the near limit of 15 straight to the far
    // limit.
    inject({InputEvent::pinch(0, 0, InputEvent::PhaseUpdate, 0.0001f)});
    EXPECT_FLOAT_EQ(state(0).goal.distance, 2500.0f);
    inject({InputEvent::wheelMovedSideways(0, 0, 1000)});
    EXPECT_LE(std::abs(state(0).goal.yaw), 3.1416f);
    // W held for a frame moves the goal's pivot forward on the ground.
    const PopoutOrbit before = state(0).goal;
    // The key press only marks W as held; the pivot moves when a frame is rendered, so the frame
    // must come between the two readings of the goal.
    inject({InputEvent::keyPressed(87, false, false)});
    popoutsRender(*display(), vm());
    const PopoutOrbit after = state(0).goal;
    // Projects the pivot's movement onto the view's ground direction (sin yaw, cos yaw) in x and
    // z, so a positive result means forward whatever the yaw. At yaw 0 only the change in z
    // counts.
    const float ahead = (after.pivot.x - before.pivot.x) * std::sin(before.yaw) +
                        (after.pivot.z - before.pivot.z) * std::cos(before.yaw);
    EXPECT_GT(ahead, 0.0f);
    // The time step depends on the real clock, so the test sets a bound and not an exact value:
    // 1.1 distances a second for at most 0.1 s. A distance of 2500 allows about 275 units.
    EXPECT_LT(ahead, before.distance * 1.1f * 0.1f + 1e-3f) << "dt is at most 0.1 s";
    // W is let go so that the frames below are moved by the newly held keys alone.
    inject({InputEvent::keyReleased(87, false, false)});
    // Keys held through frames: pitch up and zoom in for a few rendered frames.
    inject({InputEvent::keyPressed(82, false, false), InputEvent::keyPressed(107, false, false)});
    for (int i = 0; i < 5; ++i) popoutsRender(*display(), vm());
    EXPECT_LE(state(0).goal.pitch, 1.53f);
    EXPECT_GE(state(0).goal.distance, 15.0f);
    EXPECT_LE(state(0).current.pitch, 1.53f);
}

TEST_F(LivePopouts, EscapeOnlyLeavesFullScreenAltEnterRepeatsDoNothingAndFocusLossLetsGo) {
    showMap();
    ASSERT_TRUE(popoutOpen(vm()));
    platform::Window* window = state(0).window;
    inject({InputEvent::keyPressed(27, false, false), InputEvent::keyReleased(27, false, false)});
    EXPECT_FALSE(window->isFullscreen()) << "Escape in a window does nothing";
    inject({InputEvent::keyPressed(13, false, true)});
    EXPECT_TRUE(window->isFullscreen()) << "Alt+Enter";
    // Were the repeat taken as a new press, it would switch back to a window, so holding the keys
    // down would make the view flicker between the two.
    inject({InputEvent::keyPressed(13, true, true)});
    EXPECT_TRUE(window->isFullscreen()) << "a repeat of Alt+Enter";
    EXPECT_EQ(state(0).keysDown, 0) << "Alt+Enter holds no key";
    inject({InputEvent::keyPressed(27, false, false), InputEvent::keyReleased(27, false, false)});
    EXPECT_FALSE(window->isFullscreen());
    EXPECT_EQ(rectOf(0), (Rect{920, 40, 960, 540})) << "back to the remembered client size";

    inject({InputEvent::keyPressed(87, false, false), InputEvent::keyPressed(65, false, false),
            InputEvent::buttonPressed(5, 5, InputEvent::Left)});
    EXPECT_EQ(state(0).keysDown, 2);
    EXPECT_TRUE(state(0).panning);
    // The count would be 3 if this key were taken as held.
    inject({InputEvent::keyPressed(69, false, true)});
    EXPECT_EQ(state(0).keysDown, 2) << "keys with Alt are ignored";
    // After the focus is lost, the releases may go to another window, so keys and buttons still
    // marked as held would keep the view moving.
    inject({InputEvent::focusLost()});
    EXPECT_EQ(state(0).keysDown, 0);
    EXPECT_FALSE(state(0).panning);
    EXPECT_FALSE(state(0).orbiting);
}

// The RGB bytes (top row first) of a picture file, or of the screen's rectangle when `file` is
// empty, through xwd and ImageMagick.
std::vector<uint8_t> rgbOf(const std::string& file, int x, int y, int width, int height) {
    // Each call overwrites the same scratch file, so the bytes are read into the result before the
    // next call runs.
    const std::filesystem::path raw = std::filesystem::path(::testing::TempDir()) / "popout-picture.rgb";
    const std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
                             std::to_string(y);
    // The crop applies only to the screen; for a picture file the position and size are ignored
    // and the whole picture is converted. Dropping alpha leaves three bytes a pixel, the same
    // layout as the screen grab.
    const std::string command =
        file.empty() ? "xwd -root -silent | convert xwd:- -crop " + crop + " -depth 8 rgb:" + pathToUtf8(raw)
                     : "convert '" + file + "' -alpha off -depth 8 rgb:" + pathToUtf8(raw);
    const test::ChildResult r = test::runChild({"/bin/sh", "-c", command});
    EXPECT_EQ(r.exitCode, 0) << command << ": " << r.err;
    const std::string bytes = test::readFile(raw);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST_F(LivePopouts, TheWindowShowsTheViewsPictureAndTheFirstViewServesAScreenshotOnce) {
    showMap();
    // A fixed place lets the screen grab below cut out exactly this window. It ends at x = 520,
    // left of where the second view opens, so the two do not overlap.
    SavedPopout rect{200, 200, 320, 180, false, true};
    ASSERT_TRUE(openPopoutAt(vm(), &rect));
    // The second view is there to show that only the first one answers the screenshot request: if
    // both did, the log line would appear twice.
    ASSERT_TRUE(popoutOpen(vm()));
    EXPECT_EQ(rectOf(0), (Rect{200, 200, 320, 180}));
    const std::string shot = pathToUtf8(std::filesystem::path(::testing::TempDir()) / "popout-view.png");
    // This only files the request; the picture is written while the views render, which is why no
    // file is read before then.
    popoutScreenshot(shot);
    hideMap();  // no map drawn in the last frames: the views show their clear colour
    popoutsRender(*display(), vm());
    // The second frame would serve the request again if it were not cleared by the first.
    popoutsRender(*display(), vm());
    EXPECT_EQ(test::occurrences(game->log(), "popout screenshot: "), 1u) << "served once";
    EXPECT_THAT(game->log(), HasSubstr("[info] popout screenshot: " + shot + "\n"));

    // The view's target as the screenshot saved it, and the window on the screen.
    const std::vector<uint8_t> target = rgbOf(shot, 0, 0, 320, 180);
    // The screen is grabbed after the second frame while the file comes from the first; they can
    // be equal because nothing in the view changes in between.
    const std::vector<uint8_t> shown = rgbOf("", 200, 200, 320, 180);
    // The lambda below indexes the bytes without a check, so a picture of the wrong size must end
    // the test here.
    ASSERT_EQ(target.size(), 320u * 180u * 3u);
    EXPECT_TRUE(shown == target) << "the window shows its target";
    // No map: the clear colour away from the caption, the close button drawn.
    auto at = [&](int x, int y) {
        const size_t i = (static_cast<size_t>(y) * 320 + static_cast<size_t>(x)) * 3;
        return std::vector<int>{target[i], target[i + 1], target[i + 2]};
    };
    EXPECT_EQ(at(160, 150), (std::vector<int>{0x14, 0x18, 0x20}));
    float bx = 0, by = 0, size = 0, bar = 0;
    state(0).window->captionButtons(&bx, &by, &size, &bar);
    // The button's position is its top left corner, so half its size is added to reach the centre,
    // where the two strokes cross in full white.
    EXPECT_EQ(at(static_cast<int>(bx + size / 2), static_cast<int>(by + size / 2)),
              (std::vector<int>{255, 255, 255}))
        << "the close cross";
}

// A flat green square of side 80 at y = 0, facing up.
std::string greenGround() {
    test::ModelObject o;
    const float corners[4][2] = {{-40, 40}, {40, 40}, {40, -40}, {-40, -40}};
    for (const auto& c : corners) {
        test::ModelVertex v;
        // Only x and z are set from the corner pair; y keeps its default, which puts the square on
        // the ground plane.
        v.pos[0] = c[0];
        v.pos[2] = c[1];
        o.mesh.vertices.push_back(v);
    }
    // Two triangles share the diagonal from corner 0 to corner 2. Their winding decides which side
    // faces up, so the order matters.
    o.mesh.indices = {0, 1, 2, 0, 2, 3};
    test::MaterialRecord m;
    m.name = "green";
    const uint8_t green[4] = {40, 160, 60, 255};
    std::copy(green, green + 4, m.ambient);
    std::copy(green, green + 4, m.diffuse);
    // These match the mesh above, four vertices and six indices, and must change along with it.
    m.counts[1] = 4;
    m.counts[3] = 6;
    o.mesh.parts = {m};
    return test::asText(test::objectFile(o));
}

// The harness brings its own game and display, so this test does not use the fixture and sets up
// and clears the views' state itself.
TEST(LivePopoutScene, AViewShowsTheMapViewportsSceneThroughItsOwnCamera) {
    popoutsResetForTests();
    const PopoutMonitors monitors{&FakeMonitors::workArea, &FakeMonitors::some};
    setPopoutMonitors(&monitors);
    test::SceneHarness h(320, 240, {{"models/ground.object", greenGround()}});
    ASSERT_TRUE(h.opened()) << h.error;
    h.addModel("models/ground.object");
    h.sunColours(0xFF404040u, 0xFFFFFFFFu);
    // The camera is 30 units from the origin and its pitch is given as -60 degrees; the view's
    // orbit counts the same tilt as positive, about 1.047 radians.
    h.orbit({0, 0, 0}, 30, -60);
    h.frame("popout-game-frame");
    sceneFrameBegin();
    noteMapViewport(h.vm(), h.viewportControl(), h.camera.get());

    SavedPopout rect{400, 300, 320, 180, false, true};
    ASSERT_TRUE(openPopoutAt(h.vm(), &rect));
    PopoutState s;
    ASSERT_TRUE(popoutState(0, s));
    // The orbit is taken over when the view opens, before it has rendered a frame.
    EXPECT_TRUE(s.synced);
    EXPECT_NEAR(s.current.pitch, 60 * 3.14159265f / 180, 1e-3f) << "taken from the map camera";
    EXPECT_NEAR(s.current.distance, 30, 1e-3f);
    const std::string shot = pathToUtf8(std::filesystem::path(::testing::TempDir()) / "popout-scene.png");
    popoutScreenshot(shot);
    popoutsRender(h.display(), h.vm());
    const std::vector<uint8_t> target = rgbOf(shot, 0, 0, 320, 180);
    const std::vector<uint8_t> shown = rgbOf("", 400, 300, 320, 180);
    ASSERT_EQ(target.size(), 320u * 180u * 3u);
    EXPECT_TRUE(shown == target) << "the window shows its target";
    // The ground fills the middle of the picture: green, lit.
    const size_t centre = (90 * 320 + 160) * 3;
    // The centre starts at byte (90 * 320 + 160) * 3 = 86880, followed by green and blue. The
    // clear colour 0x14, 0x18, 0x20 has more blue than green, so an empty view fails these checks.
    EXPECT_GT(target[centre + 1], target[centre]) << "green";
    EXPECT_GT(target[centre + 1], target[centre + 2]);
    EXPECT_GT(target[centre + 1], 40);
    // The views are closed while the harness still holds the display they draw with, since it is
    // destroyed only when the test ends.
    popoutsShutdown();
    setPopoutMonitors(nullptr);
}

// Start-up views, run in a child process with the switches set (they are read once).
TEST_F(LivePopouts, DISABLED_StartUpViews) {
    // In an ordinary run that includes disabled tests this returns at once; the printed lines are
    // meant for the parent test, which matches their exact text.
    if (!test::isChildProcess()) return;
    hideMap();
    popoutsPump(vm(), {}, false);
    std::printf("before the map %d\n", popoutCount());
    showMap();
    popoutsPump(vm(), {}, false);
    std::printf("after the map %d\n", popoutCount());
    if (popoutCount() > 0) {
        const Rect r = rectOf(0);
        std::printf("first %dx%d at %d,%d\n", r.width, r.height, r.left, r.top);
    }
    // Pumping again with the map still shown must not open the start-up views a second time.
    popoutsPump(vm(), {}, false);
    std::printf("a frame later %d\n", popoutCount());
}

TEST(LivePopoutSwitches, VeskPopoutOpensUpToEightViewsOnceAMapIsShown) {
    struct Case {
        const char* count;
        const char* rect;
        int views;
        const char* first;
    };
    // A count of 20 is cut to 8, and one that is not a number opens nothing. A rectangle with
    // three numbers is not used, so the first view gets the usual 960 x 540 at 920, 40.
    const Case cases[] = {
        {"20", nullptr, 8, "first 960x540 at 920,40"},
        {"2", "10,20,300,200", 2, "first 300x200 at 10,20"},
        {"1", "10,20,300", 1, "first 960x540 at 920,40"},
        {"0", nullptr, 0, nullptr},
        {"many", nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        test::ChildOptions options;
        options.env["VESK_POPOUT"] = c.count;
        if (c.rect) options.env["VESK_POPOUT_RECT"] = c.rect;
        const test::ChildResult r = test::runTestInChild("LivePopouts.DISABLED_StartUpViews", options);
        EXPECT_THAT(r.out, HasSubstr("before the map 0\n")) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr("after the map " + std::to_string(c.views) + "\n"));
        EXPECT_THAT(r.out, HasSubstr("a frame later " + std::to_string(c.views) + "\n"));
        // With no views the child prints no line about the first one, so there is nothing to
        // match.
        if (c.first) {
            EXPECT_THAT(r.out, HasSubstr(c.first));
        }
    }
}

TEST_F(LivePopouts, TheScriptGlobalsOpenAndCountViews) {
    showMap();
    script::VM& v = vm();
    auto call = [&](const char16_t* name) {
        const script::Value f = v.globals.at(name);
        return v.call(f, {});
    };
    EXPECT_TRUE(v.truthy(call(u"veskPopoutOpen")));
    EXPECT_EQ(v.toInt(call(u"veskPopoutCount")), 1);
    hideMap();
    // Without a map the open call reports failure, and the count stays at 1 because the view
    // already open is kept.
    EXPECT_FALSE(v.truthy(call(u"veskPopoutOpen")));
    EXPECT_EQ(v.toInt(call(u"veskPopoutCount")), 1);
}

TEST_F(LivePopouts, TheTestMessageLogsTheWindowsState) {
    showMap();
    ASSERT_TRUE(popoutOpen(vm()));
    // Fields may be signed decimal or hexadecimal: the third and fourth are the position, so -5
    // and 0x10 are logged as -5,16.
    popoutTestMessage("0x84,0,-5,0x10");
    EXPECT_THAT(game->log(),
                HasSubstr("[info] popout test: message 0x84 at -5,16: window 960x540 at 920,40, windowed, pointer on 0\n"));
}

} // namespace
} // namespace vesk::engine
