// The window's input dispatch: events become the window's key events and calls of its input
// desktop, traced through script handlers that echo "object event key".
#include "engine/gui/window_input.h"

#include "engine/display.h"
#include "engine/engine.h"
#include "engine/gui/desktop.h"
#include "engine/gui/key_codes.h"
#include "engine/runtime/host.h"
#include "engine/tools/map_view_input.h"
#include "engine/tools/modes.h"
#include "engine/runtime/window_object.h"
#include "tests/engine/control_world.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace vesk;
using engine::ControlObj;
using engine::DesktopObj;
using platform::InputEvent;
using script::Value;

namespace {

using Trace = std::vector<std::string>;

// Builds script source with 17 handlers for one object: two for activation, then three key events
// times five keys. For "w" one of them echoes "w keyDown A" when "$w" gets that press. An event or
// key outside these lists leaves no echo, so an empty trace says nothing about it.
std::string traced(const std::string& name) {
    const std::string o = "$" + name;
    std::string s;
    for (const char* ev : {"onActivate", "onDeactivate"})
        s += "event " + o + "." + ev + " :: () { echo \"" + name + " " + ev + "\"; }\n";
    for (const char* ev : {"keyDown", "keyUp", "keyRepeat"})
        for (const char* key : {"A", "MouseLeft", "MouseRight", "MouseWheelUp", "MouseWheelDown"})
            s += "event " + o + "." + ev + " :: [\"" + key + "\"] () { echo \"" + name + " " + ev + " " + key + "\"; }\n";
    return s;
}

// A game window "$w" whose input target is the 400 x 300 desktop "$d" with an edit "$e".
struct WindowWorld : test::ControlWorld {
    script::Ref<engine::WindowObj> win;
    DesktopObj* d = nullptr;
    std::vector<std::string> startEchoes;  // what the start script echoed
    // The natives and `theWindow` must exist before `start` runs, because the script's first
    // statement calls them. `extra` comes last in the source, so it can use "$w", "$d" and "$e"
    // and their handlers are already in place.
    explicit WindowWorld(const std::string& extra = "") {
        engine::registerInputNatives(vm());
        win = script::Ref<engine::WindowObj>(new engine::WindowObj(vm().findClass("gsWindow_OGL")));
        engine::WindowObj* w = win.get();
        // The lambda holds a bare pointer; the reference in `win` is what keeps the window alive
        // while scripts can call this.
        vm().defineFunction(u"theWindow", 0, 0, [w](script::VM&, script::Object*, int, const Value*) {
            return Value::object(w);
        });
        std::string src = "$w = theWindow(); $d = new_desktop(null); $d.width = 400; $d.height = 300;\n"
                          "$e = new_editControl($d); $e.left = 300; $e.top = 250; $e.width = 100; $e.height = 20;\n" +
                          traced("w") + traced("d") + traced("e") + extra;
        EXPECT_EQ(start(src), "");
        d = object<DesktopObj>(u"d");
        EXPECT_TRUE(d);
        // Only these two controls get the flags here. A test that creates more controls in `extra`
        // has to set them itself if it needs them.
        for (const char16_t* n : {u"d", u"e"})
            if (ControlObj* c = control(n)) c->flags |= script::Object::kVisible | script::Object::kEnabled;
        if (win->inputTargets.empty()) {  // a script that adds targets itself keeps its own
            win->inputTargets.emplace_back(0, script::Ref<script::Object>(d));
            // The list was changed directly, so the current target has to be worked out again from
            // it.
            win->updateInputTarget(vm());
        }
        // Dispatch takes its target from `frameInputTarget`, which is separate from `inputTarget`;
        // tests that call the dispatcher directly need it filled in here.
        win->frameInputTarget = win->inputTarget;
        // These are globals shared by all tests in the process, so each world starts them from a
        // known state.
        engine::g_modifiers = 0;
        engine::g_windowDeactivated = false;
        // Echoes made while the script ran are set aside, so that the first `take` sees only what
        // sent events caused. The `clear` is needed because a moved-from vector has no guaranteed
        // content.
        startEchoes = std::move(run.echoes);
        run.echoes.clear();
    }
    // Dispatches a single event at once, without going through the host's event queue.
    void send(const InputEvent& e) { engine::dispatchOne(vm(), win.get(), nullptr, e); }
    // Empties the trace as it returns it, so each check covers just the events sent since the
    // previous one.
    Trace take() {
        Trace t = std::move(run.echoes);
        run.echoes.clear();
        return t;
    }
    int key() { return vm().getMember(Value::object(win.get()), u"key").toInt(); }
};

// Whole steps fire and the fraction is kept with its sign: 2.5 gives two steps and leaves 0.5, and
// another 0.5 completes a third. Then -0.5 only accumulates, and -1.0 brings the sum to -1.5,
// which is one step down. Counting one string leaves other echoes in the trace out of the check.
TEST(WindowInput, WheelStepsCarryTheRemainder) {
    WindowWorld w;
    const Trace up = {"w keyDown MouseWheelUp"};
    w.send(InputEvent::wheelMoved(0, 0, 2.5f));
    Trace t = w.take();
    EXPECT_EQ(std::count(t.begin(), t.end(), up[0]), 2);
    EXPECT_FLOAT_EQ(w.win->wheelRemainder, 0.5f);
    w.send(InputEvent::wheelMoved(0, 0, 0.5f));
    t = w.take();
    EXPECT_EQ(std::count(t.begin(), t.end(), up[0]), 1);
    w.send(InputEvent::wheelMoved(0, 0, -0.5f));
    EXPECT_EQ(w.take(), Trace{});
    EXPECT_FLOAT_EQ(w.win->wheelRemainder, -0.5f);
    w.send(InputEvent::wheelMoved(0, 0, -1.0f));
    t = w.take();
    EXPECT_EQ(std::count(t.begin(), t.end(), std::string("w keyDown MouseWheelDown")), 1);
    EXPECT_EQ(w.key(), engine::kKeyWheelDown);
}

TEST(WindowInput, HugeOrNonFiniteWheelsNeverStallTheFrame) {
    WindowWorld w;
    // A NaN added to the remainder would make every later sum NaN, so non-finite amounts must
    // leave it at 0 and fire nothing.
    w.send(InputEvent::wheelMoved(0, 0, std::numeric_limits<float>::quiet_NaN()));
    w.send(InputEvent::wheelMoved(0, 0, std::numeric_limits<float>::infinity()));
    EXPECT_EQ(w.take(), Trace{});
    EXPECT_EQ(w.win->wheelRemainder, 0.0f);
    w.send(InputEvent::wheelMoved(0, 0, 1e30f));
    Trace t = w.take();
    // One event fires at most 64 steps. The excess is dropped instead of being carried over, which
    // is why the remainder must end up below one step.
    EXPECT_EQ(std::count(t.begin(), t.end(), std::string("w keyDown MouseWheelUp")), 64);
    EXPECT_TRUE(std::isfinite(w.win->wheelRemainder));
    EXPECT_LT(std::fabs(w.win->wheelRemainder), 1.0f);
}

// `disableInputEvents` silences the window's own handlers only: no "w" line appears, while the
// desktop is still activated and gets both press and release. `key` is also written, and still
// names the button after its release.
TEST(WindowInput, DisabledEventsStillSetKeyAndReachTheDesktop) {
    WindowWorld w;
    w.vm().setMember(Value::object(w.win.get()), u"disableInputEvents", Value::boolean(true));
    // The point (5, 5) lies on the desktop but outside the edit, which starts at (300, 250), so no
    // "e" line is expected.
    w.send(InputEvent::buttonPressed(5, 5, InputEvent::Left));
    w.send(InputEvent::buttonReleased(5, 5, InputEvent::Left));
    EXPECT_EQ(w.take(), (Trace{"d onActivate", "d keyDown MouseLeft", "d keyUp MouseLeft"}));
    EXPECT_EQ(w.key(), engine::kKeyMouseLeft);
}

TEST(WindowInput, ButtonsAndKeysGoToWindowThenDesktop) {
    WindowWorld w;
    w.send(InputEvent::buttonPressed(5, 5, InputEvent::Right));
    // The exact order matters: the window hears the press first, then the desktop is activated,
    // then it gets the key. Activation happens once, so the later traces have no "d onActivate".
    EXPECT_EQ(w.take(), (Trace{"w keyDown MouseRight", "d onActivate", "d keyDown MouseRight"}));
    w.send(InputEvent::buttonPressed(5, 5, 3));  // a fourth button: nothing
    EXPECT_EQ(w.take(), Trace{});
    w.send(InputEvent::keyPressed('A', false, false));
    EXPECT_EQ(w.take(), (Trace{"w keyDown A", "d keyDown A"}));
    // The second argument marks an auto-repeat, which turns the same key into keyRepeat instead of
    // keyDown.
    w.send(InputEvent::keyPressed('A', true, false));
    EXPECT_EQ(w.take(), (Trace{"w keyRepeat A", "d keyRepeat A"}));
    w.send(InputEvent::keyReleased('A', false, false));
    EXPECT_EQ(w.take(), (Trace{"w keyUp A", "d keyUp A"}));
}

TEST(WindowInput, RepeatsGoAlongTheActiveLineNotToTheFocusEdit) {
    WindowWorld w;
    ControlObj* e = w.control(u"e");
    ASSERT_TRUE(e);
    w.d->focusEdit = script::Ref<ControlObj>(e);
    // Focus and active flag are set as plain fields, without the script member `active` and
    // whatever its write would trigger.
    e->active = true;
    w.send(InputEvent::keyPressed('A', false, false));
    const Trace first = w.take();
    // The first press does reach the focused edit. Without this check, the missing "e" line for
    // the repeat below could just mean that the edit never gets keys.
    EXPECT_NE(std::find(first.begin(), first.end(), std::string("e keyDown A")), first.end());
    w.send(InputEvent::keyPressed('A', true, false));
    EXPECT_EQ(w.take(), (Trace{"w keyRepeat A", "d keyRepeat A"}));
}

TEST(WindowInput, SystemKeysChangeNothing) {
    WindowWorld w;
    // A marker value that neither event would produce by accident, so any write to `key` shows up
    // at the end.
    w.vm().setMember(Value::object(w.win.get()), u"key", Value::integer(5));
    w.send(InputEvent::keyPressed('A', false, true));
    // F10 counts as a system key even though its system argument is false; the A press above is
    // one because that argument is true.
    w.send(InputEvent::keyPressed(InputEvent::kKeyF10, false, false));
    EXPECT_EQ(w.take(), Trace{});
    EXPECT_EQ(w.key(), 5);
}

TEST(WindowInput, CharactersReachOnlyDesktopTargets) {
    WindowWorld w;
    ControlObj* e = w.control(u"e");
    ASSERT_TRUE(e);
    w.d->focusEdit = script::Ref<ControlObj>(e);
    e->active = true;
    w.send(InputEvent::characterTyped('x'));
    EXPECT_EQ(w.vm().toStr(w.vm().getMember(Value::object(e), u"text")), u"x");
    // Another object as the target gets no characters.
    script::Ref<ControlObj> plain = w.make();
    // Only the frame's target changes. The edit still has the desktop's focus, so its unchanged
    // text shows that the character was not sent there by another way.
    w.win->frameInputTarget = script::Ref<script::Object>(plain.get());
    w.send(InputEvent::characterTyped('y'));
    EXPECT_EQ(w.vm().toStr(w.vm().getMember(Value::object(e), u"text")), u"x");
}

// The two directions are not symmetrical: each loss fires onDeactivate, even a repeated one, but
// only the first gain after a loss fires onActivate.
TEST(WindowInput, FocusLossAndGainPairDeactivateWithActivate) {
    WindowWorld w;
    w.send(InputEvent::focusLost());
    w.send(InputEvent::focusLost());
    EXPECT_FALSE(w.win->hasFocus);
    w.send(InputEvent::focusGained());
    w.send(InputEvent::focusGained());
    EXPECT_TRUE(w.win->hasFocus);
    EXPECT_EQ(w.take(), (Trace{"w onDeactivate", "w onDeactivate", "w onActivate"}));
}

TEST(WindowInput, ShiftWheelOverAMapViewGoesToItsToolFirst) {
    WindowWorld w;
    script::Ref<ControlObj> view = w.make("gsGridPlayer", w.d);
    // No mouse move is sent, so the hovered control that the wheel looks up is set by hand.
    w.d->hoverControl.set(w.d, view.get());
    // The place tool (mode 7) previewing one free-standing object takes Shift+wheel turns.
    w.vm().setMember(Value::object(view.get()), u"editMode", Value::integer(7));
    engine::toolState(view.get())->singleObject = true;
    auto toolMode = [&] { return w.vm().getMember(Value::object(view.get()), u"toolMode").toInt(); };
    auto wheelKeys = [&] {
        Trace t = w.take();
        return std::count(t.begin(), t.end(), std::string("w keyDown MouseWheelUp"));
    };
    engine::g_modifiers = 0x100;
    // The tool gathers turns before it changes mode: nine leave `toolMode` at 0, and nine more
    // take it to 1. Wheel amounts that the tool takes fire no key and must not build up in the
    // window's remainder.
    for (int i = 0; i < 9; ++i) w.send(InputEvent::wheelMoved(0, 0, 1.0f));
    EXPECT_EQ(wheelKeys(), 0);
    EXPECT_EQ(toolMode(), 0);
    EXPECT_EQ(w.win->wheelRemainder, 0.0f);
    for (int i = 0; i < 9; ++i) w.send(InputEvent::wheelMoved(0, 0, 1.0f));
    EXPECT_EQ(wheelKeys(), 0);
    EXPECT_EQ(toolMode(), 1);
    // The tool declines without its single object: the wheel steps as usual.
    engine::toolState(view.get())->singleObject = false;
    w.send(InputEvent::wheelMoved(0, 0, 1.0f));
    EXPECT_EQ(wheelKeys(), 1);
    // Without Shift the tool is not asked.
    engine::toolState(view.get())->singleObject = true;
    engine::g_modifiers = 0;
    w.send(InputEvent::wheelMoved(0, 0, 1.0f));
    EXPECT_EQ(wheelKeys(), 1);
    EXPECT_EQ(toolMode(), 1);
}

TEST(WindowInput, StopWithoutFocusZeroFiresNeitherEvent) {
    WindowWorld w;
    script::Ref<script::Object> main = w.vm().newObject(nullptr, nullptr);
    script::Ref<script::Object> settings = w.vm().newObject(nullptr, nullptr);
    // The setting is found through the global MAIN and its `settings` object. It is read again for
    // each event, so the later change to 1 works without a new window. `hasFocus` follows the
    // events whatever the setting is.
    main->var(u"settings") = Value::object(settings.get());
    settings->var(u"stopWithoutFocus") = Value::integer(0);
    w.vm().globals[u"MAIN"] = Value::object(main.get());
    w.send(InputEvent::focusLost());
    EXPECT_FALSE(w.win->hasFocus);
    w.send(InputEvent::focusGained());
    EXPECT_TRUE(w.win->hasFocus);
    EXPECT_EQ(w.take(), Trace{});
    // Set to 1 again, the pair fires.
    settings->var(u"stopWithoutFocus") = Value::integer(1);
    w.send(InputEvent::focusLost());
    w.send(InputEvent::focusGained());
    EXPECT_EQ(w.take(), (Trace{"w onDeactivate", "w onActivate"}));
    w.vm().globals.erase(std::u16string(u"MAIN"));
}

TEST(WindowInput, QuitWithoutAWindowSetsTheQuitFlagAndDropsTheRest) {
    test::GameFolder game;
    test::TempDir user;
    engine::Engine eng(game.root(), user.path());
    // The test depends on there being no display; one left installed by another test would
    // invalidate it.
    ASSERT_EQ(engine::display(), nullptr);
    engine::host().quit = false;
    engine::host().events = {InputEvent::keyPressed('A', false, false), InputEvent::closeRequested()};
    engine::dispatchInput(eng);
    EXPECT_TRUE(engine::host().quit);
    EXPECT_EQ(engine::host().events.size(), 2u);  // the frame empties the queue, not the dispatch
    // The host state outlives this test's engine, so the quit flag and the queue are reset for the
    // tests that follow.
    engine::host().quit = false;
    engine::host().events.clear();
}

} // namespace

namespace {

// The input natives, driven from scripts against the window "$w" and its desktop "$d".
TEST(InputNatives, AddInputTargetTakesOnlyDesktops) {
    // Priority 5 would put a wrongly accepted control, number or null ahead of "$d", so checking
    // the target as well as the size catches it.
    WindowWorld w("$w.addInputTarget($d); $c = new_control($d);\n"
                  "$w.addInputTarget($c, 5); $w.addInputTarget(3, 5); $w.addInputTarget(null, 5);\n");
    EXPECT_EQ(w.win->inputTargets.size(), 1u);
    EXPECT_EQ(w.win->inputTarget.get(), w.d);
}

// Entries are ordered by priority, highest first. "$d2" is listed at 1 and at 0 with "$d" at 0;
// removal takes out the entry at 0, so "$d2" stays in front and remains the target. Removing 7
// does nothing.
TEST(InputNatives, RemovingADesktopAddedTwiceRemovesTheLaterEntryOnly) {
    WindowWorld w("$d2 = new_desktop(null); $w.addInputTarget($d2, 1); $w.addInputTarget($d, 0);"
                  "$w.addInputTarget($d2, 0); $w.removeInputTarget($d2); $w.removeInputTarget(7);\n");
    ASSERT_EQ(w.win->inputTargets.size(), 2u);
    EXPECT_EQ(w.win->inputTargets[0].first, 1);
    EXPECT_EQ(w.win->inputTargets[1].second.get(), w.d);
    EXPECT_EQ(w.win->inputTarget.get(), w.run.var(u"d2").objectPtr());
}

TEST(InputNatives, InputTargetIsUndefinedWithoutTargets) {
    // Both results are stored in script variables because the list is empty when the script ends,
    // and the constructor then adds "$d" again.
    WindowWorld w("$w.addInputTarget($d); $t1 = $w.inputTarget == $d; $w.removeInputTarget($d);"
                  "$t2 = $w.inputTarget;\n");
    EXPECT_TRUE(w.run.var(u"t1").toInt());
    EXPECT_TRUE(w.run.var(u"t2").isUndefined());
}

TEST(InputNatives, MouseWritesSetOrClearThePointer) {
    // The desktop's mouse position follows the pointer control's left and top. Writing a
    // non-object clears the pointer, but the control keeps the `clickThrough` it was given.
    WindowWorld w("$w.addInputTarget($d); $p = new_control($d); $p.left = 40; $p.top = 30; $d.mouse = $p;"
                  "$same = $d.mouse == $p; $x = $d.mouseX; $y = $d.mouseY; $d.mouse = 3; $after = $d.mouse;\n");
    ControlObj* p = w.control(u"p");
    ASSERT_TRUE(p);
    EXPECT_TRUE(w.run.var(u"same").toInt());
    EXPECT_EQ(w.run.varText(u"x"), "40.000");
    EXPECT_EQ(w.run.varText(u"y"), "30.000");
    EXPECT_EQ(w.d->pointer.get(), nullptr);
    EXPECT_TRUE(w.run.var(u"after").isUndefined());
    EXPECT_TRUE(p->clickThrough);  // for good
}

TEST(InputNatives, MouseMoveWithTwoArgumentsFiresOnMouseMove) {
    WindowWorld w("$w.addInputTarget($d); $b = new_control($d);\n"
                  "event $b.onMouseMove :: ($x, $y, $dx, $dy) { echo \"move \" + $x + \" \" + $y + \" \" + $dx + \" \" + $dy; }\n"
                  "$r = $b.mouseMove(3, 4);\n");
    EXPECT_TRUE(w.run.var(u"r").toInt());
    // The missing deltas arrive as 0. The call runs inside the start script, so its echo is in
    // `startEchoes` and not in `take`.
    EXPECT_EQ(w.startEchoes, (Trace{"move 3.000 4.000 0.000 0.000"}));
}

TEST(InputNatives, ActivatingAnEditInAPanelThatCannotActivateGivesItTheEditingFocus) {
    WindowWorld w("$w.addInputTarget($d); $p = new_control($d); $e2 = new_editControl($p);\n"
                  "$q = new_control($d); $e3 = new_editControl($q);\n");
    auto d = std::make_unique<engine::Display>();
    d->currentWindow = script::Ref<script::Object>(w.win.get());
    engine::installDisplay(std::move(d));
    // The constructor flags only "$d" and "$e", so the controls made by this script are made
    // visible and enabled here.
    for (const char16_t* n : {u"p", u"e2", u"q", u"e3"})
        w.control(n)->flags |= script::Object::kVisible | script::Object::kEnabled;
    w.control(u"p")->canActivate = false;
    // In a panel that can be activated the active line reaches the edit: no focus is given.
    w.vm().setMember(Value::object(w.control(u"e3")), u"active", Value::boolean(true));
    EXPECT_TRUE(w.control(u"e3")->active);
    EXPECT_EQ(w.d->focusEdit.get(), nullptr);
    // The panel "$p" refuses activation, so the edit inside gets the desktop's editing focus
    // instead, and its `active` still reads as true to scripts.
    w.vm().setMember(Value::object(w.control(u"e2")), u"active", Value::boolean(true));
    EXPECT_TRUE(w.vm().getMember(Value::object(w.control(u"e2")), u"active").asBool());
    EXPECT_EQ(w.d->focusEdit.get(), w.control(u"e2"));
    // Uninstalls the display, which also holds a reference to the window; the quit test requires
    // that none is installed.
    engine::installDisplay(nullptr);
}

TEST(InputNatives, BoolAndDragFieldsReadAndWrite) {
    // Values are converted to bool on writing: 0 gives false, "yes" and 1 give true. `$dt` is
    // taken before the number 1 is written, since that write clears the drag target.
    WindowWorld w("$w.addInputTarget($d); $b = new_control($d);\n"
                  "$b.canActivate = 0; $b.clickThrough = \"yes\"; $b.clickThroughSelf = 1;\n"
                  "$b.dragTarget = $d; $dt = $b.dragTarget == $d; $b.dragTarget = 1;\n");
    ControlObj* b = w.control(u"b");
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->canActivate);
    EXPECT_TRUE(b->clickThrough);
    EXPECT_TRUE(b->clickThroughSelf);
    EXPECT_TRUE(w.run.var(u"dt").toInt());
    EXPECT_EQ(b->dragTarget.get(), nullptr);
}

} // namespace
