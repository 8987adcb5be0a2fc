// The game window object's tick and the display's frame on the recording device: frame-rate
// variables, which window renders, viewports and their projections, captures, screenshots and
// target dumps, the FPS readout; and the environment switches of the statistics and benchmark,
// each in a child process.
#include "engine/display.h"

#include "engine/runtime/frame_stats.h"
#include "engine/gui/control.h"
#include "engine/registrations.h"
#include "engine/runtime/window_object.h"
#include "tests/engine/display_world.h"
#include "tests/engine/gui_draws.h"
#include "tests/support/child_process.h"
#include "tests/support/dds_builder.h"
#include "tests/support/font_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/png_reference.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace vesk;
using engine::ControlObj;
using script::Value;
using test::DrawnQuad;
using test::has;

namespace {

// A display on the recording device installed as the process's display, with a game window
// object (a WindowObj) as its current window and that window's video object.
struct FrameWorld : test::DisplayWorld {
    // This window takes the place of the base class's `gameWindow` as the display's current one.
    // The inherited `field` and `setField` still act on `gameWindow`, so variables of this window
    // are read through `number`.
    script::Ref<engine::WindowObj> win;
    script::Object* video = nullptr;

    FrameWorld() {
        // The base constructor made its window before these natives were registered. The window
        // made after them is the one cast to WindowObj and asked for its `video` member.
        engine::registerObjectNatives(vm);
        engine::registerDisplayNatives(vm);
        script::Ref<script::Object> o = vm.newObject(vm.findClass("gsWindow_OGL"), nullptr);
        win = script::Ref<engine::WindowObj>(dynamic_cast<engine::WindowObj*>(o.get()));
        EXPECT_TRUE(win);
        video = vm.resolve(vm.getMember(Value::object(win.get()), u"video")).objectPtr();
        display->currentWindow = win;
        // From here on the inherited `display` is empty and tests go through `d()`. The base
        // class's `installed` stays false, as its `installAsCurrent` is not used.
        engine::installDisplay(std::move(display));
    }
    // A derived destructor runs before the base one, so the display is gone by the time the base
    // class removes the device.
    ~FrameWorld() { engine::installDisplay(nullptr); }

    engine::Display& d() { return *engine::display(); }
    script::Ref<ControlObj> make(script::Object* parent, float l, float t, float w, float h,
                                 const char* cls = "gsControl") {
        script::Ref<script::Object> o = vm.newObject(vm.findClass(cls), parent);
        script::Ref<ControlObj> c(dynamic_cast<ControlObj*>(o.get()));
        // Visibility is set by hand so that a control takes part in the frame. A test that wants a
        // hidden control clears the flag again.
        c->flags |= script::Object::kVisible;
        c->left = l, c->top = t, c->width = w, c->height = h;
        return c;
    }
    // A pixel-unit viewport over the whole window.
    script::Ref<ControlObj> viewport() {
        // The window's size is read once, here. A test that changes the size has to do so before
        // it calls this.
        auto vp = make(video, 0, 0, float(window->width), float(window->height), "gsViewPort");
        vp->fieldValues[u"pixelCoordinates"] = Value::boolean(true);
        return vp;
    }
    std::vector<DrawnQuad> frame() {
        // The device keeps the draws of all frames so far, so the count from before this frame
        // marks where its own quads begin. The frame is rendered directly and not through the
        // window's tick.
        const size_t from = device->draws.size();
        d().renderFrame(vm, win.get(), video);
        return test::drawnQuads(*device, from);
    }
    float number(const char16_t* name) { return vm.toFloat(vm.getMember(Value::object(win.get()), name)); }
};

TEST(WindowTick, FrameRateVariables) {
    FrameWorld w;
    const float dt = 1.0f / 60.0f;
    // Six ticks of 1/60 s make a tenth of a second. The first five leave `fps` unset, and the
    // sixth sets it.
    for (int tick = 1; tick <= 5; ++tick) {
        w.win->tick(w.vm, dt);
        // The field map is asked directly here, since a value read through `number` would not show
        // whether the variable is unset or 0.
        EXPECT_EQ(w.win->fieldValues.count(u"fps"), 0u) << "tick " << tick;
    }
    w.win->tick(w.vm, dt);
    const float fps = w.number(u"fps");
    // `fps` has to come out just under 60 and not at it, while `avgFps` may lie on either side.
    // The frame counter is back at 0 because the sixth tick made the update.
    EXPECT_LT(fps, 60.0f);
    EXPECT_GT(fps, 59.99f);
    EXPECT_FLOAT_EQ(w.number(u"frameTime"), 1000.0f * dt);
    EXPECT_NEAR(w.number(u"avgFps"), 60.0f, 0.01f);
    EXPECT_EQ(w.win->framesSinceUpdate, 0u);

    // This world sets its own device and display in place of those of `w`, so `w` must not be used
    // from here on. A first tick of zero length has to give rates of 0 instead of dividing by no
    // time.
    FrameWorld z;
    z.win->tick(z.vm, 0.0f);
    EXPECT_EQ(z.number(u"avgFps"), 0.0f) << "no time yet";
    EXPECT_EQ(z.number(u"frameTime"), 0.0f);
}

TEST(WindowTick, OnlyTheCurrentWindowRenders) {
    FrameWorld w;
    const int before = w.device->frames;
    w.win->tick(w.vm, 0.01f);
    EXPECT_EQ(w.device->frames, before + 1);
    EXPECT_EQ(w.device->count("endFrame"), 1);

    // A second window in the same VM is ticked without being made the display's `currentWindow`.
    // Its tick must leave the count of "endFrame" calls at 1.
    script::Ref<script::Object> other = w.vm.newObject(w.vm.findClass("gsWindow_OGL"), nullptr);
    auto child = w.make(other.get(), 0, 0, 1, 1);
    other->tick(w.vm, 0.01f);
    EXPECT_EQ(w.device->count("endFrame"), 1) << "a window that is not current draws nothing";
    // A single tick of 0.01 s is enough for `frameTime`, whereas `fps` waited for the sixth tick
    // in the test above.
    EXPECT_GT(other->fieldValues.count(u"frameTime"), 0u) << "but keeps its variables";
}

TEST(FrameComposition, ViewportsAndTheirControls) {
    FrameWorld w;
    auto vp = w.viewport();
    auto red = w.make(vp.get(), 10, 10, 50, 50);
    red->backgroundOn = true;
    red->background = 0xFFFF0000;
    // Skipped: hidden, and of no size.
    auto hidden = w.make(w.video, 0, 0, 100, 100);
    hidden->flags &= ~script::Object::kVisible;
    auto hiddenChild = w.make(hidden.get(), 0, 0, 10, 10);
    // The child is itself visible and has a background, so it would add a green quad if the hidden
    // parent did not stop it. The child of the zero-width parent below works the same way.
    hiddenChild->backgroundOn = true;
    hiddenChild->background = 0xFF00FF00;
    auto empty = w.make(w.video, 0, 0, 0, 100);
    auto emptyChild = w.make(empty.get(), 0, 0, 10, 10);
    emptyChild->backgroundOn = true;
    emptyChild->background = 0xFF00FF00;

    const std::vector<DrawnQuad> q = w.frame();
    // One quad means that neither green child was drawn. This is an assertion that ends the test,
    // because the next lines index `q[0]`.
    ASSERT_EQ(q.size(), 1u);
    // A control's colour holds red in bits 16 to 23 and a vertex colour holds it in the lowest
    // byte, so 0xFFFF0000 arrives as 0xFF0000FF.
    EXPECT_EQ(q[0].v[0].color, 0xFF0000FFu);
    EXPECT_FLOAT_EQ(q[0].v[0].x, 10);
    // Corner 2 lies on the bottom edge: top 10 plus height 50.
    EXPECT_FLOAT_EQ(q[0].v[2].y, 60);
    EXPECT_EQ(std::vector<int>(q[0].viewport, q[0].viewport + 4), (std::vector<int>{0, 0, 1280, 720}));
    EXPECT_TRUE(q[0].scissorOn);
    EXPECT_EQ(w.device->count("endFrame"), 1);
}

TEST(FrameComposition, AViewportInUnitsOfTheWindowHeight) {
    FrameWorld w;
    w.window->width = 1920;
    w.window->height = 1080;
    // Without `pixelCoordinates` the size counts in window heights, so 1.5 by 1.0 at a height of
    // 1080 covers 1620 by 1080 pixels and leaves the right 300 columns of the window free.
    auto vp = w.make(w.video, 0, 0, 1.5f, 1.0f);
    auto c = w.make(vp.get(), 0.5f, 0.25f, 0.5f, 0.5f);
    c->backgroundOn = true;
    c->background = 0xFFFFFFFF;
    const std::vector<DrawnQuad> q = w.frame();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(std::vector<int>(q[0].viewport, q[0].viewport + 4), (std::vector<int>{0, 0, 1620, 1080}));
    EXPECT_EQ(std::vector<int>(q[0].scissor, q[0].scissor + 4), (std::vector<int>{0, 0, 1620, 1080}))
        << "clipped to the viewport";
    EXPECT_FLOAT_EQ(q[0].v[0].x, 0.5f) << "in units of the window height";
    EXPECT_FLOAT_EQ(q[0].v[2].y, 0.75f);
    const render::Renderer2D& r = w.d().renderer2d;
    // The projection spans the viewport's size in its own units. A vertex at x 0.5 therefore lands
    // a third of the way across, at pixel 540 of 1620.
    EXPECT_FLOAT_EQ(r.projSize[0], 1.5f);
    EXPECT_FLOAT_EQ(r.projSize[1], 1.0f);
}

TEST(FrameComposition, FrameCaptureIsTakenOnce) {
    FrameWorld w;
    int calls = 0, width = 0, height = 0;
    // The callback writes to locals by reference, so the frames have to be rendered while these
    // are in scope. It is set once and two frames follow, of which only one may call it, with the
    // window's default size.
    w.d().frameCapture = [&](const uint8_t*, int wd, int ht) {
        ++calls;
        width = wd;
        height = ht;
    };
    w.frame();
    w.frame();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
}

std::vector<uint8_t> readPng(const std::filesystem::path& p, int& width, int& height) {
    const std::string bytes = test::readFile(p);
    std::vector<uint8_t> rgba;
    std::string error;
    // A failed decode is reported with the decoder's message but does not end the test, and the
    // caller gets back whatever was decoded.
    EXPECT_TRUE(test::libpngDecodeRgba(std::vector<uint8_t>(bytes.begin(), bytes.end()), rgba, width, height, &error))
        << error;
    return rgba;
}

// What the device reads: the red byte is the row counted from the bottom, green the column.
void numberedRows(test::RecordingDevice& device, uint8_t alpha) {
    // `alpha` is captured by value because the device keeps the callback after this function
    // returns. Rows and columns are cut to a byte, so row 719 is stored as 719 - 512 = 207. The
    // row counts within the block being read, whatever its position in the target.
    device.pixels = [alpha](unsigned, int, int, int width, int height, uint8_t* out) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* p = out + (size_t(y) * size_t(width) + size_t(x)) * 4;
                p[0] = uint8_t(y), p[1] = uint8_t(x), p[2] = 0, p[3] = alpha;
            }
    };
}

TEST(Screenshots, TheFrameIsWrittenOpaqueAndTheRequestCleared) {
    FrameWorld w;
    test::TempDir dir;
    // The device delivers alpha 0, so the 255 checked below can only have been put in when the
    // file was written.
    numberedRows(*w.device, 0);
    w.d().screenshotPath = dir / "shot.png";
    const std::string log = test::logOf([&] { w.frame(); });
    EXPECT_TRUE(has(log, "[info] screenshot: " + (dir / "shot.png").string() + "\n")) << log;
    EXPECT_TRUE(w.d().screenshotPath.empty());
    int width = 0, height = 0;
    const std::vector<uint8_t> rgba = readPng(dir / "shot.png", width, height);
    ASSERT_EQ(width, 1280);
    ASSERT_EQ(height, 720);
    // Alpha is the fourth byte of each pixel, hence the start at 3 and the step of 4.
    for (size_t i = 3; i < rgba.size(); i += 4) ASSERT_EQ(rgba[i], 255) << "pixel " << i / 4;
    // The device's last row, 719, must come first in the file, which shows that the rows were
    // turned over.
    EXPECT_EQ(rgba[0], uint8_t(719)) << "the top row first";

    // The directory "missing" is not created, so the write fails. The request must still be
    // cleared, or the next frame would try it again.
    w.d().screenshotPath = dir / "missing" / "shot.png";
    const std::string failed = test::logOf([&] { w.frame(); });
    EXPECT_TRUE(has(failed, "[error] screenshot failed: " + (dir / "missing" / "shot.png").string() + "\n")) << failed;
    EXPECT_TRUE(w.d().screenshotPath.empty()) << "cleared either way";
}

TEST(Screenshots, TargetRegionsAndDumps) {
    FrameWorld w;
    test::TempDir dir;
    // An alpha of 128 is neither 0 nor 255, so the check below can tell a kept alpha from one that
    // was forced.
    numberedRows(*w.device, 128);
    render::RenderTarget target;
    target.framebuffer = 7;
    target.width = 4;
    target.height = 3;

    w.d().saveTargetPng(target, 100, 100, dir / "big.png");
    int width = 0, height = 0;
    std::vector<uint8_t> rgba = readPng(dir / "big.png", width, height);
    EXPECT_EQ(width, 4) << "a region larger than the target writes the target's size";
    EXPECT_EQ(height, 3);
    // 4 by 3 pixels of 4 bytes each make 48. The size is asserted because single bytes are read
    // next.
    ASSERT_EQ(rgba.size(), 48u);
    EXPECT_EQ(rgba[0], 2) << "turned upright: the top row is the last read";
    EXPECT_EQ(rgba[3], 128) << "alpha as read";

    // Two rows are read, numbered 0 and 1 from the bottom, so the upright picture starts with row
    // 1.
    w.d().saveTargetPng(target, 2, 2, dir / "small.png");
    rgba = readPng(dir / "small.png", width, height);
    EXPECT_EQ(width, 2);
    EXPECT_EQ(rgba[0], 1);

    w.d().saveTargetPng(target, 0, 3, dir / "none.png");
    EXPECT_FALSE(std::filesystem::exists(dir / "none.png")) << "width 0 writes no file";

    w.d().dumpTarget(target, dir / "dump.png");
    rgba = readPng(dir / "dump.png", width, height);
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 3);
    // Unlike `saveTargetPng`, which gave 2 here for the same target, the dump does not turn the
    // rows over.
    EXPECT_EQ(rgba[0], 0) << "rows in the order read";
    w.d().dumpTarget(target, dir / "missing" / "dump.png");  // gives up silently
}

TEST(FpsReadout, ShowsTheFirstTextOnABlackBox) {
    FrameWorld w;
    test::DdsShape page;
    page.width = page.height = 64;
    // The page is 64 by 64 pixels of 4 bytes, all 0xFF. Page and font are put in place before the
    // first frame, so they are there as soon as the readout is switched on.
    w.gui.put("metro/fonts/tahoma-8/page.dds", test::buildDds(page, std::vector<uint8_t>(64 * 64 * 4, 0xFF)));
    std::vector<test::BmChar> chars;
    // These are the characters of the first text, "-- FPS", and no digits. That is enough because
    // the test does not wait for figures to appear.
    for (char16_t c : std::u16string(u"-FPS ")) chars.push_back({.id = c, .width = 16, .height = 32, .xadvance = 16});
    w.gui.put("metro/fonts/tahoma-8/normal.fnt",
              test::BmFontFile().common(32, 64, 64, 1).pages({"page.dds"}).chars(chars).bytes());

    std::vector<DrawnQuad> q = w.frame();
    EXPECT_TRUE(q.empty()) << "off while \"veskShowFps\" is 0";

    w.setting(u"veskShowFps", Value::integer(1));
    q = w.frame();
    // At least two quads are needed, as the checks below take the first as the box, the second as
    // a shadow glyph and the last as a text glyph.
    ASSERT_GE(q.size(), 2u);
    // Black with an alpha of 0xA0, so the frame shows through the box. Texture 0 means that the
    // box is drawn without one.
    EXPECT_EQ(q[0].v[0].color, 0xA0000000u);
    EXPECT_EQ(q[0].texture, 0u);
    // Centre + 116, three rows down; at least 96 + 10 wide.
    EXPECT_FLOAT_EQ(q[0].v[0].x, 640 + 116);
    EXPECT_FLOAT_EQ(q[0].v[0].y, 3);
    EXPECT_GE(q[0].v[1].x - q[0].v[0].x, 106.0f);
    EXPECT_EQ(w.d().fps.text, u"-- FPS\n");
    // Shadow glyphs in black, then the text in light grey.
    EXPECT_EQ(q[1].v[0].color, 0xFF000000u);
    EXPECT_EQ(q.back().v[0].color, 0xFFE8E8E8u);

    w.setting(u"veskShowFps", Value::integer(0));
    w.frame();
    EXPECT_FALSE(w.d().fps.started) << "switched off, the readout starts again";
}

// The readout's figures over known frame times (binary fractions of a second, so the sums are
// exact): the rate and mean over the half second, min from the longest frame of the last second
// and max from the shortest.
TEST(FpsReadout, FiguresOfKnownFrameTimes) {
    struct Case {
        const char* what;
        std::vector<double> frameSeconds;
        std::u16string text;
    };
    // One frame of half a second and eight of a sixteenth make exactly one second, so the slow
    // frame still counts. The eight more added for `slowFrameAged` bring the total to 1.5 s and
    // push it out of the last second.
    std::vector<double> slowThenFast{0.5};
    for (int i = 0; i < 8; ++i) slowThenFast.push_back(0.0625);
    std::vector<double> slowFrameAged = slowThenFast;
    for (int i = 0; i < 8; ++i) slowFrameAged.push_back(0.0625);
    // In the mixed case three frames fill the half second: 3 / 0.5 gives 6 FPS and 500 / 3 gives
    // 166.7 ms. The longest frame, 0.25 s, gives min 4 and the shortest, 0.125 s, gives max 8. In
    // the first slow-frame case the rate covers the last eight frames only, but min is 1 / 0.5 =
    // 2.
    const Case cases[] = {
        {"no frame ended yet", {}, u"-- FPS\n"},
        {"less than half a second keeps the first text", {0.125, 0.125, 0.125}, u"-- FPS\n"},
        {"steady frames", std::vector<double>(8, 0.0625), u"16 FPS  62.5 ms\nmin 16  max 16"},
        {"mixed frames", {0.125, 0.125, 0.25}, u"6 FPS  166.7 ms\nmin 4  max 8"},
        {"a slow frame within the last second sets min", slowThenFast, u"16 FPS  62.5 ms\nmin 2  max 16"},
        {"a slow frame older than a second is forgotten", slowFrameAged, u"16 FPS  62.5 ms\nmin 16  max 16"},
    };
    for (const Case& c : cases) {
        engine::Display::FpsReadout fps;
        std::chrono::steady_clock::time_point now{};
        // The first call only sets the starting time, so each later call ends one frame and a list
        // of n times takes n + 1 calls.
        engine::Display::advanceFpsReadout(fps, now);
        for (double seconds : c.frameSeconds) {
            now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(seconds));
            engine::Display::advanceFpsReadout(fps, now);
        }
        EXPECT_EQ(fps.text, c.text) << c.what;
    }
}

TEST(FrameStats, SampleSummary) {
    // Sorted, the samples are 1, 2, 3 and 4. With an even count the median is the upper of the two
    // middle values, 3, and not their average, 2.5.
    const engine::SampleSummary s = engine::summarizeSamples({4, 1, 3, 2});
    EXPECT_DOUBLE_EQ(s.mean, 2.5);
    EXPECT_DOUBLE_EQ(s.median, 3);
    EXPECT_DOUBLE_EQ(s.p95, 4);
    int32_t a = 0, b = 0;
    EXPECT_TRUE(engine::parseFrameRange("100:200", a, b));
    EXPECT_EQ(a, 100);
    EXPECT_EQ(b, 200);
    // Without a colon there is no range, and the call returns false.
    EXPECT_FALSE(engine::parseFrameRange("100", a, b));
}

// Child body: renders as many frames as VESK_TEST_FRAMES says on the recording device and
// reports where each log line of the statistics and the benchmark came.
TEST(FrameChild, DISABLED_Frames) {
    FrameWorld w;
    // The DISABLED_ prefix keeps this body out of an ordinary run, and the parent starts it by
    // name. VESK_TEST_FRAMES must be set, since `atoi` cannot take a null pointer.
    const int frames = std::atoi(std::getenv("VESK_TEST_FRAMES"));
    for (int i = 1; i <= frames; ++i) {
        w.frame();
        // The markers go to stderr along with the log, so a position in the child's output tells
        // during which frame a log line was written. Frames count from 1.
        std::fprintf(stderr, "after frame %d\n", i);
    }
}

test::ChildResult framesWith(const char* name, const char* value, int frames) {
    // Each call runs in a new process, so frame numbers and whatever is kept between frames start
    // afresh for each value.
    test::ChildOptions o;
    o.env[name] = value;
    o.env["VESK_TEST_FRAMES"] = std::to_string(frames);
    return test::runTestInChild("FrameChild.DISABLED_Frames", o);
}

TEST(FrameStats, OneLineAfterTheRangeEnds) {
    const test::ChildResult r = framesWith("VESK_FRAME_STATS", "2:5", 8);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test::occurrences(r.err, "[info] frame stats 2-5: mean "), 1u) << r.err;
    // The marker of frame 4 must be followed at once by the "[" of a level tag, so the line comes
    // at the start of the 5th frame's output.
    EXPECT_TRUE(has(r.err, "after frame 4\n[") ) << r.err;
    const size_t line = r.err.find("frame stats 2-5");
    EXPECT_LT(r.err.find("after frame 4\n"), line);
    EXPECT_GT(r.err.find("after frame 5\n"), line) << "logged within the 5th frame";
    EXPECT_TRUE(has(r.err, "; 0 file textures (0 upscaled) 0.0 MB; video memory in use 0 MB\n")) << r.err;

    for (const char* value : {"100", "200:100"}) {
        const test::ChildResult none = framesWith("VESK_FRAME_STATS", value, 3);
        EXPECT_EQ(none.exitCode, 0) << none.err;
        EXPECT_FALSE(has(none.err, "frame stats")) << value << ": " << none.err;
    }
}

// Child body: frame starts 0, 1, 3, 6, 10 and 15 ms apart from the first, for the range in
// VESK_FRAME_STATS.
TEST(FrameChild, DISABLED_StatsOfKnownFrames) {
    FrameWorld w;
    const auto t0 = std::chrono::steady_clock::now();
    // No frame is rendered; the statistics are handed six start times. A frame lasts until the
    // next start, so frame 1 takes 1 ms, frame 2 takes 2 ms, and so on. Range 2:5 closes when
    // frame 5 starts, at 10 ms, so the 5 ms of that frame are not a sample.
    for (int ms : {0, 1, 3, 6, 10, 15})
        engine::frameStatistics(w.d(), std::getenv("VESK_FRAME_STATS"), t0 + std::chrono::milliseconds(ms));
}

TEST(FrameStats, TheRangesFramesAreTheSamples) {
    test::ChildOptions o;
    o.env["VESK_FRAME_STATS"] = "2:5";
    const test::ChildResult r = test::runTestInChild("FrameChild.DISABLED_StatsOfKnownFrames", o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Frames 2, 3 and 4 took 2, 3 and 4 ms.
    EXPECT_TRUE(has(r.err, "[info] frame stats 2-5: mean 3.00 ms, median 3.00, 95th 4.00, 99th 4.00; ")) << r.err;
}

TEST(Bench, OneLineAfterTheCountedFrames) {
    // Here the second number is a count and not a last frame: "1:3" passes over one frame and
    // measures three. The line therefore comes within the 4th frame, between the markers of frames
    // 3 and 4.
    const test::ChildResult r = framesWith("VESK_BENCH", "1:3", 6);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test::occurrences(r.err, "[info] bench: OpenGL, 1280x720, 3 frames: "), 1u) << r.err;
    EXPECT_TRUE(has(r.err, "; gpu ms median -1.00, p95 -1.00\n")) << "the recording device measures nothing: " << r.err;
    EXPECT_LT(r.err.find("bench: "), r.err.find("after frame 4\n"));
    EXPECT_GT(r.err.find("bench: "), r.err.find("after frame 3\n"));

    // "10:0" asks for no counted frames and "x" is no pair of numbers. Twelve frames are rendered
    // so that the run goes past the ten to be passed over.
    for (const char* value : {"10:0", "x"}) {
        const test::ChildResult none = framesWith("VESK_BENCH", value, 12);
        EXPECT_EQ(none.exitCode, 0) << none.err;
        EXPECT_FALSE(has(none.err, "bench:")) << value << ": " << none.err;
    }
}

TEST(SlowFrame, LoggedOverTheThresholdOnly) {
    test::ChildOptions o;
    o.env["VESK_LOG_TIME"] = "1";
    // A frame time cannot be below -1 ms, so both frames are over the threshold and each logs a
    // line.
    o.env["VESK_SLOW_FRAME_MS"] = "-1";
    o.env["VESK_TEST_FRAMES"] = "2";
    test::ChildResult r = test::runTestInChild("FrameChild.DISABLED_Frames", o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test::occurrences(r.err, "[info] slow frame: "), 2u) << r.err;
    EXPECT_TRUE(has(r.err, " ms (0 shader programs linked in 0 ms, 0 pipelines in 0 ms; scene 0, grid 0, vehicles 0, "
                           "particles 0, night 0, programs 0 ms)\n"))
        << r.err;

    // 100000 ms is 100 seconds, far more than a frame of this test takes, so the line must stay
    // away although VESK_LOG_TIME is still set.
    o.env["VESK_SLOW_FRAME_MS"] = "100000";
    r = test::runTestInChild("FrameChild.DISABLED_Frames", o);
    EXPECT_FALSE(has(r.err, "slow frame")) << r.err;
    // The threshold goes back to the value that logged both frames above. With VESK_LOG_TIME now
    // unset, its absence is the one thing that can keep the line away.
    o.env["VESK_SLOW_FRAME_MS"] = "-1";
    o.env["VESK_LOG_TIME"] = std::nullopt;
    r = test::runTestInChild("FrameChild.DISABLED_Frames", o);
    EXPECT_FALSE(has(r.err, "slow frame")) << "only with VESK_LOG_TIME: " << r.err;
}

} // namespace
