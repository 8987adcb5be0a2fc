// Desktop input routing and the control input handlers, traced: a script builds a desktop and
// its controls with handlers that echo each event as "object event key arguments"; the test
// feeds inputKeyDown, inputKeyUp and inputMouseMove calls and compares the ordered events.
#include "engine/gui/desktop.h"

#include "engine/gui/key_codes.h"
#include "engine/runtime/window_object.h"
#include "tests/engine/control_world.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesk;
using engine::ControlObj;
using engine::DesktopObj;
using script::Value;

namespace {

// Only codes that a test presses by name stand here; ResetMouseDownLeavesTheModifiersCopy passes
// other codes as plain numbers.
constexpr int kA = 73, kEnter = 6, kEsc = 12, kShift = 11;
// The mouse buttons are key codes as well, so down() and up() feed them through the same
// inputKeyDown and inputKeyUp calls as the keyboard.
constexpr int kLeft = engine::kKeyMouseLeft, kMiddle = engine::kKeyMouseMiddle, kRight = engine::kKeyMouseRight;

// Handlers echoing every input event of the control in "$<name>".
std::string traced(const std::string& name) {
    const std::string o = "$" + name;
    std::string s;
    // For name "b" the first pass yields: event $b.onMouseOver :: () { echo "b onMouseOver"; }.
    // The echoed text is what the Trace literals compare, so changing a word here changes every
    // expectation.
    for (const char* ev : {"onMouseOver", "onMouseOut", "onActivate", "onDeactivate"})
        s += "event " + o + "." + ev + " :: () { echo \"" + name + " " + ev + "\"; }\n";
    // Both handlers print the position within the control first and the mouse's movement second,
    // each number with three decimals in the traces.
    for (const char* ev : {"onMouseMove", "onMouseDrag"})
        s += "event " + o + "." + ev + " :: ($x, $y, $dx, $dy) { echo \"" + name + " " + ev +
             " \" + $x + \" \" + $y + \" \" + $dx + \" \" + $dy; }\n";
    for (const char* ev : {"onKeyDown", "onKeyUp"})
        s += "event " + o + "." + ev + " :: ($k) { echo \"" + name + " " + ev + " \" + $k; }\n";
    // Here the key in brackets selects the handler and is written into the echoed text as a
    // literal; the script arguments carry just the position.
    for (const char* ev : {"mouseDown", "mouseUp"})
        for (const char* key : {"MouseLeft", "MouseMiddle", "MouseRight"})
            s += "event " + o + "." + ev + " :: [\"" + key + "\"] ($x, $y) { echo \"" + name + " " + ev + " " +
                 key + " \" + $x + \" \" + $y; }\n";
    // Keys outside this list get no keyed echo. MouseMiddle is one of them, so a trace of a middle
    // press would lack a "keyDown MouseMiddle" line.
    for (const char* ev : {"keyDown", "keyUp"})
        for (const char* key : {"A", "Esc", "Enter", "Shift", "MouseLeft", "MouseRight"})
            s += "event " + o + "." + ev + " :: [\"" + key + "\"] () { echo \"" + name + " " + ev + " " + key + "\"; }\n";
    return s;
}

// A 400 x 300 desktop "$d" and the controls the source adds; every named control is traced.
struct DesktopWorld : test::ControlWorld {
    DesktopObj* d = nullptr;
    // The build text runs first, then the traced handlers for names, then extra. Handlers for the
    // same event add up and run in that order, so an extra handler on a traced event acts after
    // the echo. Controls left out of names take part in the input but leave no trace.
    DesktopWorld(const std::string& build, const std::vector<std::string>& names, const std::string& extra = "") {
        engine::registerInputNatives(vm());
        // Test hooks: activate a control, and the engine's own hit test, from a handler.
        vm().defineFunction(u"activateNow", 1, 1, [](script::VM& vm, script::Object*, int, const Value* argv) {
            // An argument that does not resolve to a control makes the cast yield null and the
            // call does nothing.
            if (auto* c = dynamic_cast<ControlObj*>(vm.resolve(argv[0]).objectPtr())) c->activate(vm);
            return Value();
        });
        std::string src = "$d = new_desktop(null); $d.width = 400; $d.height = 300;\n" + build;
        for (const std::string& n : names) src += traced(n);
        src += extra;
        // The gtest ASSERT macros return from the function and cannot be used in a constructor, so
        // a script error is recorded here and the construction goes on.
        EXPECT_EQ(start(src), "");
        d = object<DesktopObj>(u"d");
        EXPECT_TRUE(d);
        // Controls start hidden: the scripts show them. Here every control of the script is shown.
        for (const char16_t* n : {u"d", u"e", u"b", u"c", u"m", u"p", u"q", u"r", u"s", u"a"})
            if (ControlObj* c = control(n)) c->flags |= script::Object::kVisible | script::Object::kEnabled;
        // The modifiers are a global that outlives the world, so a Shift left down by one test
        // would otherwise reach the next. Clearing the echoes drops whatever the setup printed.
        engine::g_modifiers = 0;
        run.echoes.clear();
    }
    // Moves the mouse to desktop pixel (x, y).
    void moveTo(float x, float y) { d->inputMouseMove(vm(), (x - d->mouseX) / d->height, (y - d->mouseY) / d->height); }
    void down(int key) { d->inputKeyDown(vm(), key); }
    void up(int key) { d->inputKeyUp(vm(), key); }
    // Returns the events since the last call and starts a new batch. The clear is needed because a
    // moved-from vector has an unspecified content.
    std::vector<std::string> take() {
        std::vector<std::string> t = std::move(run.echoes);
        run.echoes.clear();
        return t;
    }
};

using Trace = std::vector<std::string>;

// $b covers x 10 to 110 and $c covers x 200 to 300, both y 10 to 60. The tests rely on the gap
// between them and on the empty area below.
constexpr const char* kTwoButtons =
    "$b = new_control($d); $b.left = 10; $b.top = 10; $b.width = 100; $b.height = 50;\n"
    "$c = new_control($d); $c.left = 200; $c.top = 10; $c.width = 100; $c.height = 50;\n";

TEST(DesktopInput, RightPressDuringLeftDragKeepsTheCaptureUntilTheRightRelease) {
    DesktopWorld w(kTwoButtons, {"d", "b", "c"});
    w.moveTo(20, 20);
    EXPECT_EQ(w.take(), (Trace{"d onMouseOver", "b onMouseOver", "b onMouseMove 10.000 10.000 20.000 20.000"}));
    w.down(kLeft);
    // The button goes down the line of active controls too, which b joined by the press.
    EXPECT_EQ(w.take(), (Trace{"b onActivate", "d onActivate", "b mouseDown MouseLeft 10.000 10.000", "d keyDown MouseLeft",
                               "d onKeyDown MouseLeft", "b keyDown MouseLeft", "b onKeyDown MouseLeft"}));
    w.moveTo(210, 25);  // over c, but b holds the mouse
    // Positions stay relative to the control that holds the mouse, even outside it: 210 - 10 = 200
    // and 25 - 10 = 15. The drag event comes before the move event.
    EXPECT_EQ(w.take(), (Trace{"b onMouseDrag 200.000 15.000 190.000 5.000", "b onMouseMove 200.000 15.000 190.000 5.000"}));
    w.down(kRight);
    // A second button looks for its target anew, so the capture passes from b to c without a
    // mouseUp for b. c is activated before b is deactivated, and d, which stays in the active
    // line, gets neither event.
    EXPECT_EQ(w.take(), (Trace{"d onMouseOut", "b onMouseOut", "d onMouseOver", "c onMouseOver", "c onActivate",
                               "b onDeactivate", "c mouseDown MouseRight 10.000 15.000", "d keyDown MouseRight",
                               "d onKeyDown MouseRight", "c keyDown MouseRight", "c onKeyDown MouseRight"}));
    EXPECT_EQ(w.d->buttons, 0x5u);
    // The release goes to the holder of the capture, not to the control that took the left press.
    // With the right button still down, the hover is not looked up again.
    w.up(kLeft);  // to c, capture kept
    EXPECT_EQ(w.take(), (Trace{"c mouseUp MouseLeft 10.000 15.000", "d keyUp MouseLeft", "d onKeyUp MouseLeft",
                               "c keyUp MouseLeft", "c onKeyUp MouseLeft"}));
    EXPECT_EQ(w.d->pressedControl.get(), w.control(u"c"));
    w.moveTo(20, 20);  // still captured by c
    EXPECT_EQ(w.take(), (Trace{"c onMouseMove -180.000 10.000 -190.000 -5.000"}));
    w.up(kRight);
    // The last release delivers mouseUp first, then gives the hover to b under the mouse. The key
    // events still go to c, since a release does not change the active line.
    EXPECT_EQ(w.take(), (Trace{"c mouseUp MouseRight -180.000 10.000", "d onMouseOut", "c onMouseOut", "d onMouseOver",
                               "b onMouseOver", "d keyUp MouseRight", "d onKeyUp MouseRight", "c keyUp MouseRight",
                               "c onKeyUp MouseRight"}));
    EXPECT_EQ(w.d->pressedControl.get(), nullptr);
    EXPECT_EQ(w.d->buttons, 0u);
    EXPECT_EQ(w.run.reported(), "");
}

TEST(DesktopInput, PressOnTheEmptyDesktopCapturesNothing) {
    DesktopWorld w(kTwoButtons, {"d", "b"});
    w.moveTo(150, 150);
    w.take();
    w.down(kLeft);
    // The desktop itself is recorded as the pressed control, yet that does not hold the hover the
    // way a pressed child does.
    EXPECT_EQ(w.d->pressedControl.get(), w.d);
    EXPECT_EQ(w.take(), (Trace{"d onActivate", "d mouseDown MouseLeft 150.000 150.000", "d keyDown MouseLeft",
                               "d onKeyDown MouseLeft"}));
    w.moveTo(20, 20);  // the desktop holds the press: the hover follows the mouse
    EXPECT_EQ(w.take(), (Trace{"d onMouseOut", "d onMouseOver", "b onMouseOver", "b onMouseMove 10.000 10.000 -130.000 -130.000"}));
    // The far edge is allowed: x stops at the full width of 400, not at 399.
    w.moveTo(5000, -70);  // clamped to the desktop
    EXPECT_EQ(w.d->mouseX, 400.0f);
    EXPECT_EQ(w.d->mouseY, 0.0f);
}

TEST(DesktopInput, HitTestThroughMarginsClickThroughAndOverlaps) {
    DesktopWorld w("$p = new_control($d); $p.left = 10; $p.top = 10; $p.width = 200; $p.height = 200;\n"
                   "$q = new_control($p); $q.left = 0; $q.top = 0; $q.width = 100; $q.height = 100;\n"
                   "$r = new_control($p); $r.left = 50; $r.top = 50; $r.width = 100; $r.height = 100;\n"
                   "$s = new_control($r); $s.left = 10; $s.top = 10; $s.width = 20; $s.height = 20;\n",
                   {});
    ControlObj *p = w.control(u"p"), *q = w.control(u"q"), *r = w.control(u"r"), *s = w.control(u"s");
    // The margins move the client origin, and children are placed from there: p's becomes 10 + 5 =
    // 15. r starts at 15 + 50 = 65, its client at 75, so s covers x 85 to 105 and y 75 to 95.
    p->marginLeft = p->marginTop = 5;
    r->marginLeft = 10;
    DesktopObj* d = w.d;
    auto at = [&](float x, float y) { return d->controlAt(x, y); };
    // In p's client area (from 15, 15): q covers 15..115, r covers 65..165, r's client starts at 75.
    EXPECT_EQ(at(5, 5), d);
    EXPECT_EQ(at(10, 10), d) << "p's margin: past p to the desktop";
    EXPECT_EQ(at(15, 15), q) << "client edge inclusive";
    EXPECT_EQ(at(115, 115), r) << "the later of two overlapping children";
    EXPECT_EQ(at(70, 100), q) << "inside r's margin: past r to q below";
    EXPECT_EQ(at(100, 80), s);
    r->clickThroughSelf = true;
    EXPECT_EQ(at(100, 80), s) << "its children stay";
    EXPECT_EQ(at(110, 110), q) << "its own area reaches the sibling below";
    EXPECT_EQ(at(140, 140), p) << "and the parent where no sibling is";
    r->clickThroughSelf = false;
    r->clickThrough = true;
    EXPECT_EQ(at(100, 80), q) << "the whole subtree is hidden";
    r->clickThrough = false;
    // The order of the children is the stacking order, with the last one hit first. Moving q
    // behind r in the list makes q win where both overlap.
    q->bringToFront();
    EXPECT_EQ(at(100, 80), q);
    EXPECT_EQ(p->children.back().get(), q);
    p->flags &= ~script::Object::kEnabled;
    EXPECT_EQ(at(100, 80), d) << "a disabled ancestor hides everything below";
    p->flags |= script::Object::kEnabled;
    r->flags &= ~script::Object::kVisible;
    q->bringToFront();  // already last: nothing moves
    // Both children must still be there: raising the last child may neither drop nor duplicate an
    // entry.
    EXPECT_EQ(p->children.size(), 2u);
}

TEST(DesktopInput, HoverChangesOutermostFirst) {
    DesktopWorld w("$p = new_control($d); $p.left = 0; $p.top = 0; $p.width = 200; $p.height = 200;\n"
                   "$a = new_control($p); $a.left = 0; $a.top = 0; $a.width = 50; $a.height = 50;\n"
                   "$q = new_control($d); $q.left = 200; $q.top = 0; $q.width = 200; $q.height = 200;\n"
                   "$b = new_control($q); $b.left = 0; $b.top = 0; $b.width = 50; $b.height = 50;\n",
                   {"d", "p", "a", "q", "b"});
    w.moveTo(10, 10);
    EXPECT_EQ(w.take(), (Trace{"d onMouseOver", "p onMouseOver", "a onMouseOver", "a onMouseMove 10.000 10.000 10.000 10.000"}));
    w.moveTo(210, 10);
    // The whole old chain gets onMouseOut and the whole new chain onMouseOver, so the shared d
    // gets both. The sign in -0.000 is rounding: the first move left mouseY slightly above 10.
    EXPECT_EQ(w.take(), (Trace{"d onMouseOut", "p onMouseOut", "a onMouseOut", "d onMouseOver", "q onMouseOver",
                               "b onMouseOver", "b onMouseMove 10.000 10.000 200.000 -0.000"}));
    EXPECT_FALSE(w.control(u"a")->hot);
    EXPECT_TRUE(w.control(u"q")->hot);
    // d was cleared by its onMouseOut and set again by the onMouseOver that followed.
    EXPECT_TRUE(w.d->hot);
}

// The edit covers x 10 to 110 and y 10 to 30 inside $p; the point (300, 250) lies outside $p and
// hits the desktop.
constexpr const char* kFocusEdit =
    "$p = new_control($d); $p.left = 0; $p.top = 0; $p.width = 200; $p.height = 200;\n"
    "$e = new_editControl($p); $e.left = 10; $e.top = 10; $e.width = 100; $e.height = 20;\n";

TEST(DesktopInput, EscAndEnterEndTheEditingFocus) {
    for (int endKey : {kEsc, kEnter}) {
        const std::string name = endKey == kEsc ? "Esc" : "Enter";
        DesktopWorld w(kFocusEdit, {"d", "p", "e"});
        ControlObj* e = w.control(u"e");
        // Keeps p out of the active line. Once the focus has ended, a key reaches d alone.
        w.control(u"p")->canActivate = false;
        w.moveTo(20, 15);
        w.down(kLeft);
        EXPECT_EQ(w.d->focusEdit.get(), e);
        w.up(kLeft);
        w.take();
        w.down(kA);
        EXPECT_EQ(w.take(), (Trace{"e keyDown A", "e onKeyDown A"})) << "the edit alone, the desktop fires nothing";
        w.down(endKey);
        // The ending key is delivered to the edit first and the focus is dropped afterwards; the
        // desktop does not see that key.
        EXPECT_EQ(w.take(), (Trace{"e keyDown " + name, "e onKeyDown " + name, "e onDeactivate"}));
        EXPECT_EQ(w.d->focusEdit.get(), nullptr);
        EXPECT_FALSE(e->active);
        w.down(kA);
        EXPECT_EQ(w.take(), (Trace{"d keyDown A", "d onKeyDown A"}));
    }
}

TEST(DesktopInput, AHiddenFocusEditTakesNoKeysButStaysRecorded) {
    DesktopWorld w(kFocusEdit, {"d", "p", "e"});
    ControlObj* e = w.control(u"e");
    w.control(u"p")->canActivate = false;
    w.moveTo(20, 15);
    w.down(kLeft);
    w.up(kLeft);
    w.take();
    e->flags &= ~script::Object::kVisible;
    w.down(kA);
    EXPECT_EQ(w.take(), (Trace{"d keyDown A", "d onKeyDown A"}));
    // Hiding just suspends the focus, so the next key goes to the edit again once it is visible,
    // without another press.
    EXPECT_EQ(w.d->focusEdit.get(), e);
    e->flags |= script::Object::kVisible;
    w.down(kA);
    EXPECT_EQ(w.take(), (Trace{"e keyDown A", "e onKeyDown A"}));
    w.moveTo(300, 250);
    w.take();
    w.down(kLeft);  // a press elsewhere ends the focus
    EXPECT_EQ(w.d->focusEdit.get(), nullptr);
    // The focus ends before the press is delivered. d gets no onActivate because it was active all
    // along.
    EXPECT_EQ(w.take(), (Trace{"e onDeactivate", "d mouseDown MouseLeft 300.000 250.000", "d keyDown MouseLeft",
                               "d onKeyDown MouseLeft"}));
}

TEST(DesktopInput, AControlActivatedInsideAKeyHandlerDoesNotGetThatKey) {
    DesktopWorld w(kTwoButtons, {"d", "b", "c"}, "event $d.keyDown :: [\"A\"] () { activateNow($c); }\n");
    w.control(u"b")->activate(w.vm());
    w.take();
    w.down(kA);
    // The line is taken when the key arrives, so c is too late for it. b was in it but gets
    // nothing either, because the handler deactivated it before its turn.
    EXPECT_EQ(w.take(), (Trace{"d keyDown A", "c onActivate", "b onDeactivate", "d onKeyDown A"}));
    w.down(kA);  // from now on c is in the line
    EXPECT_EQ(w.take(), (Trace{"d keyDown A", "d onKeyDown A", "c keyDown A", "c onKeyDown A"}));
    // The chain is a global used during dispatch and must be empty again afterwards.
    EXPECT_TRUE(engine::g_keyDownChain.empty());
}

TEST(DesktopInput, FocusLossWithAButtonHeld) {
    DesktopWorld w(kTwoButtons, {"d", "b"});
    w.moveTo(20, 20);
    w.down(kLeft);
    w.take();
    w.d->inputFocus(w.vm(), false);
    // Losing the focus ends the press with a mouseUp and clears the hover, but sends no keyUp,
    // since the button is still physically down.
    EXPECT_EQ(w.take(), (Trace{"b mouseUp MouseLeft 10.000 10.000", "d onMouseOut", "b onMouseOut"}));
    EXPECT_EQ(w.d->buttons, engine::kBitMouseLeft) << "the bit waits for the release";
    EXPECT_FALSE(w.control(u"b")->pressed);
    w.d->inputFocus(w.vm(), true);
    // Regaining the focus finds the hover again through a move of zero distance, so the position
    // is current before the mouse really moves.
    EXPECT_EQ(w.take(), (Trace{"d onMouseOver", "b onMouseOver", "b onMouseMove 10.000 10.000 0.000 0.000"}));
}

TEST(DesktopInput, ThePointerTrailsTheMouseAndIsNeverHit) {
    DesktopWorld w("$m = new_control($d); $m.left = 40; $m.top = 30; $m.width = 16; $m.height = 16;\n", {"d", "m"});
    ControlObj* m = w.control(u"m");
    // The mouse takes over the position of the control, hence 40 and 30 below. Click-through
    // matters because the control lies under the mouse: (45, 35) is inside its 16 x 16 area.
    w.d->setPointer(w.vm(), m);
    EXPECT_TRUE(m->clickThrough);
    EXPECT_EQ(w.d->mouseX, 40.0f);
    EXPECT_EQ(w.d->mouseY, 30.0f);
    w.moveTo(45, 35);
    EXPECT_EQ(w.take(), (Trace{"d onMouseOver", "d onMouseMove 45.000 35.000 5.000 5.000"}));
    EXPECT_EQ(m->left, 40.0f) << "placed at the position before the move";
    w.moveTo(100, 100);
    EXPECT_EQ(m->left, 45.0f);
    EXPECT_EQ(m->top, 35.0f);
    EXPECT_EQ(w.d->hoverControl.get(), w.d);
}

TEST(DesktopInput, ResetMouseDownLeavesTheModifiersCopy) {
    DesktopWorld w(kTwoButtons, {"b"});
    w.moveTo(20, 20);
    w.down(kShift);
    EXPECT_EQ(engine::inputModifiers(), engine::kBitShift);
    w.down(kLeft);
    w.take();
    // Left is 0x1 and Shift is 0x100; the desktop keeps both in one word, while g_modifiers holds
    // a separate copy of the modifiers.
    EXPECT_EQ(w.d->buttons, 0x101u);
    w.d->resetMouseDown(w.vm());
    EXPECT_EQ(w.take(), (Trace{"b mouseUp MouseLeft 10.000 10.000"}));
    EXPECT_EQ(w.d->buttons, 0u);
    EXPECT_EQ(engine::g_modifiers, engine::kBitShift);
    EXPECT_EQ(w.d->hoverControl.get(), w.control(u"b")) << "the hover stays";
    w.up(kShift);
    EXPECT_EQ(engine::inputModifiers(), 0u);
    w.down(9);
    w.down(10);
    w.down(32);  // LeftShift has no bit
    // Key 9 sets 0x200 and key 10 sets 0x400, as the release of 9 below shows.
    EXPECT_EQ(engine::inputModifiers(), 0x600u);
    w.up(9);
    EXPECT_EQ(engine::inputModifiers(), 0x400u);
}

TEST(DesktopInput, MiddleAndRightPressesStartNoDrag) {
    DesktopWorld w(kTwoButtons, {"b"});
    ControlObj* b = w.control(u"b");
    b->dragTarget = script::Ref<script::Object>(w.control(u"c"));
    w.moveTo(20, 20);
    w.down(kMiddle);
    EXPECT_FALSE(b->pressed);
    // This move leaves the drag target in place: c's final 205 and 7 contain just the later left
    // drag.
    w.moveTo(25, 25);
    w.up(kMiddle);
    w.take();
    w.down(kLeft);
    EXPECT_TRUE(b->pressed);
    w.moveTo(30, 22);  // the drag target follows the mouse by the move
    // The target moves by the mouse's difference from (25, 25) to (30, 22): 200 + 5 = 205 and 10 -
    // 3 = 7.
    EXPECT_EQ(w.control(u"c")->left, 205.0f);
    EXPECT_EQ(w.control(u"c")->top, 7.0f);
    EXPECT_EQ(w.take(), (Trace{"b mouseDown MouseLeft 15.000 15.000", "b keyDown MouseLeft", "b onKeyDown MouseLeft", "b onMouseDrag 20.000 12.000 5.000 -3.000", "b onMouseMove 20.000 12.000 5.000 -3.000"}));
}

TEST(DesktopInput, HandlersThatDestroyTheirControl) {
    DesktopWorld w(kTwoButtons, {"d", "b"},
                   "event $b.mouseDown :: [\"MouseLeft\"] ($x, $y) { delete $b; $b = 0; }\n"
                   "event $c.onMouseOver :: () { delete $c; $c = 0; }\n"
                   "event $c.onActivate :: () { delete $c; $c = 0; }\n");
    w.moveTo(20, 20);
    // b is deleted in the middle of its own press, so the rest of the dispatch, the next move and
    // the release must cope without it.
    w.down(kLeft);
    w.moveTo(30, 30);
    w.up(kLeft);
    w.moveTo(250, 20);  // c goes while it is hovered
    w.down(kLeft);
    w.up(kLeft);
    w.down(kA);
    // Losing and regaining the focus goes through the press and hover records once more, now that
    // both controls are gone.
    w.d->inputFocus(w.vm(), false);
    w.d->inputFocus(w.vm(), true);
    EXPECT_EQ(w.run.reported(), "");
    EXPECT_EQ(w.d->children.size(), 0u);
}

TEST(DesktopInput, InputTargetsByPriority) {
    DesktopWorld w("$e = new_desktop(null); $e.width = 400; $e.height = 300;\n", {"d", "e"});
    auto* e = w.object<DesktopObj>(u"e");
    const script::Ref<engine::WindowObj> window(new engine::WindowObj(w.vm().findClass("gsWindow")));
    engine::WindowObj& win = *window;
    const struct Case {
        const char* name;
        std::vector<std::pair<int, DesktopObj*>> targets;
        DesktopObj* chosen;
    } cases[] = {{"0 and 0: the later", {{0, w.d}, {0, e}}, e},
                 {"5 then 0", {{5, w.d}, {0, e}}, w.d},
                 {"0 then 5", {{0, e}, {5, w.d}}, w.d},
                 {"-1 alone", {{-1, w.d}}, nullptr}};
    for (const Case& c : cases) {
        win.inputTargets.clear();
        // Setting the target directly skips the focus loss that updateInputTarget would send, so a
        // desktop chosen in one case keeps its hover into the next.
        win.inputTarget = nullptr;
        for (const auto& [priority, desktop] : c.targets)
            win.inputTargets.emplace_back(priority, script::Ref<script::Object>(desktop));
        // The highest priority wins, a tie goes to the later entry, and a negative priority is not
        // chosen even when it stands alone.
        win.updateInputTarget(w.vm());
        EXPECT_EQ(win.inputTarget.get(), c.chosen) << c.name;
    }

    // The replaced desktop loses the focus: its press is released and its hover cleared.
    w.control(u"d")->flags |= script::Object::kVisible;
    win.inputTargets = {{0, script::Ref<script::Object>(w.d)}};
    win.inputTarget = nullptr;
    win.updateInputTarget(w.vm());
    w.moveTo(50, 50);
    w.down(kLeft);
    w.take();
    // Equal priority and a later place make e replace d while d still holds a left press.
    win.inputTargets.emplace_back(0, script::Ref<script::Object>(e));
    win.updateInputTarget(w.vm());
    EXPECT_EQ(win.inputTarget.get(), e);
    EXPECT_EQ(w.take(), (Trace{"d mouseUp MouseLeft 50.000 50.000", "d onMouseOut", "e onMouseMove 0.000 0.000 0.000 0.000"}))
        << "e was hovered when it was the target before";
    EXPECT_EQ(w.d->pressedControl.get(), nullptr);
    EXPECT_EQ(w.d->hoverControl.get(), nullptr);
    EXPECT_FALSE(w.d->hot);
}

} // namespace
