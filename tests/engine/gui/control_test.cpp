// GUI controls on a VM with the generated API and the GUI natives: field writes from scripts and
// what they trigger, the factories, the tick (live text, fades, caret), geometry and clipping,
// text placement, and the relayout after a window resize.
#include "engine/gui/control.h"

#include "core/text.h"
#include "engine/gui/font.h"
#include "engine/gui/graph.h"
#include "engine/gui/text_layout.h"
#include "engine/gui/texture_registry.h"
#include "tests/engine/control_world.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace vesk;
using engine::ControlObj;
using script::Object;
using script::Value;

namespace {

using test::ControlWorld;

// Drives GUI controls from script text and by direct calls on the C++ objects, then compares
// fields, shown text and event counts. Many tests walk a table of cases, and where scripts or
// events are involved each case gets a new world, so counters and reported errors start empty. A
// script runs inside start(); an error raised while it runs shows up in reported(), not in the
// returned string. The relayout tests set rectangles through setRect(), call relayoutGui() or
// placeControl(), and compare both the new rectangles and the returned number of changed controls.
struct Rect {
    float l, t, w, h;
};

// Assigns the fields directly, so no "onChangeRect" fires and nothing is laid out again, unlike
// the script method of the same name.
void setRect(ControlObj* c, Rect r) {
    c->left = r.l;
    c->top = r.t;
    c->width = r.w;
    c->height = r.h;
}

void expectRect(const ControlObj* c, Rect r) {
    EXPECT_EQ(c->left, r.l);
    EXPECT_EQ(c->top, r.t);
    EXPECT_EQ(c->width, r.w);
    EXPECT_EQ(c->height, r.h);
}

// The handler is installed before a case's own statements run, so "$n" counts each change that the
// case makes, starting from 0.
constexpr const char* kCounter =
    "$c = new_control(null); $n = 0;\n"
    "event $c.onChangeRect :: () { $n = $n + 1; };\n";

TEST(ControlFields, ScriptWritesAndWhatTheyTrigger) {
    const struct Case {
        const char* name;
        std::string script;  // runs after kCounter
        std::function<void(ControlObj*, ControlWorld&)> check;
    } cases[] = {
        {"left written with its value fires nothing", "$c.left = 0; $c.left = 5; $c.left = 5;",
         [](ControlObj* c, ControlWorld& w) {
             EXPECT_EQ(c->left, 5.0f);
             // Writing 0 over the initial 0 and 5 over 5 are no changes, which leaves one event
             // out of three writes.
             EXPECT_EQ(w.intVar(u"n"), 1);
         }},
        {"NaN always fires", "$c.top = pow(-1, 0.5); $c.top = pow(-1, 0.5);",
         [](ControlObj* c, ControlWorld& w) {
             EXPECT_TRUE(std::isnan(c->top));
             // NaN compares unequal even to itself, so the second write of the same NaN counts as
             // a change as well.
             EXPECT_EQ(w.intVar(u"n"), 2);
         }},
        {"width and height fire too", "$c.width = 3; $c.height = \"4\";",
         [](ControlObj* c, ControlWorld& w) {
             EXPECT_EQ(c->width, 3.0f);
             // The string "4" is converted to a number on the way into the field.
             EXPECT_EQ(c->height, 4.0f);
             EXPECT_EQ(w.intVar(u"n"), 2);
         }},
        {"background sets both colours and turns the quad on", "$c.background = color(255, 0, 0);",
         [](ControlObj* c, ControlWorld&) {
             EXPECT_EQ(c->background, 0xFFFF0000u);
             // Writing "background" also overwrites the hot colour, so a script that wants two
             // different colours must write "hotBackground" second.
             EXPECT_EQ(c->hotBackground, 0xFFFF0000u);
             EXPECT_TRUE(c->backgroundOn);
         }},
        {"hotBackground leaves background alone", "$c.hotBackground = 0x11223344;",
         [](ControlObj* c, ControlWorld&) {
             EXPECT_EQ(c->background, 0x00FFFFFFu);
             EXPECT_EQ(c->hotBackground, 0x11223344u);
             EXPECT_TRUE(c->backgroundOn);
         }},
        {"visibility stops a fade and turns the shadow on", "$c.blend(0, 1); $c.visibility = 0.5;",
         [](ControlObj* c, ControlWorld&) {
             EXPECT_FALSE(c->blending);
             EXPECT_EQ(c->visibility, 0.5f);
             EXPECT_TRUE(c->shadowOn);
             EXPECT_EQ(c->shadowColor, 0x80000000u);
         }},
        {"text, alignment and length", "$c.text = \"50%%\"; $c.textAlign = 18; $c.maxTextLength = 7;",
         [](ControlObj* c, ControlWorld&) {
             EXPECT_EQ(c->text, u"50%%");
             // The field keeps the text as written while the shown text is derived from it: "%%"
             // becomes a single "%".
             EXPECT_EQ(c->displayText, u"50%");
             EXPECT_TRUE(c->textOn);
             EXPECT_EQ(c->textAlign, 18);
             EXPECT_EQ(c->maxTextLength, 7);
         }},
        {"reads of the computed fields",
         "$c.setRect(1, 2, 50, 40); $c.setMargins(30, 5, 30, 5); $c.setCropRect(0.25, 0.5, 2, 3);\n"
         "print($c.clientWidth, \" \", $c.clientHeight, \" \", $c.cropLeft, \" \", $c.cropTop, \" \", "
         "$c.cropWidth, \" \", $c.cropHeight, \" \", $c.desktopLeft, \" \", $c.text, \"|\", $c.visibility);",
         [](ControlObj*, ControlWorld& w) {
             // The client width is 50 - 30 - 30 = -10: margins wider than the control give a
             // negative size, which is not raised to 0. The height is 40 - 5 - 5 = 30. The empty
             // text leaves nothing between the space and the bar.
             EXPECT_EQ(w.run.echoed(), "-10.000 30.000 0.250 0.500 2.000 3.000 1.000 |1.000");
         }},
        {"a new control is enabled and audible but not visible",
         "print($c.enabled, $c.audible, $c.visible, \" \", $c.visibility);",
         [](ControlObj* c, ControlWorld& w) {
             EXPECT_EQ(w.run.echoed(), "truetruefalse 1.000");
             EXPECT_EQ(c->flags & Object::kVisible, 0u);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ControlWorld w;
        ASSERT_EQ(w.start(std::string(kCounter) + k.script), "");
        // Checked before the fields, so that a script error is reported as such and not as a
        // puzzling field value.
        EXPECT_EQ(w.run.reported(), "");
        ControlObj* c = w.control(u"c");
        ASSERT_NE(c, nullptr);
        k.check(c, w);
    }
}

TEST(ControlFields, ReadOnlyFieldsCannotBeAssigned) {
    for (const char* field : {"desktopLeft", "desktopTop", "clientWidth", "clientHeight", "cropLeft", "cropTop",
                              "cropWidth", "cropHeight"}) {
        SCOPED_TRACE(field);
        ControlWorld w;
        ASSERT_EQ(w.start(std::string("$c = new_control(null);\n$c.") + field + " = 1;\n$after = 1;"), "");
        EXPECT_NE(w.run.reported().find("Left side cannot be assigned!"), std::string::npos) << w.run.reported();
        // The failed assignment ends the script, so the statement after it never runs, although
        // start() still returns an empty string.
        EXPECT_TRUE(w.run.var(u"after").isUndefined());
        // The crop width keeps its initial 1, the same value the script tried to write; the error
        // and the missing "$after" are what prove the refusal.
        EXPECT_EQ(w.control(u"c")->cropWidth, 1.0f);
    }
}

TEST(ControlFields, FactoriesGiveEachClassItsEngineObject) {
    const struct {
        const char* ctor;
        bool graph;
        bool formatsText;
    } cases[] = {
        {"new_control", false, true},     {"new_viewport", false, true},
        {"new_gridPlayer", false, true},  {"new_textControl", false, false},
        {"new_editControl", false, false}, {"new_graphControl", true, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.ctor);
        ControlWorld w;
        // The control is created with a parent and a lone "%" at the end of its text, which is
        // enough to tell the classes apart by their text handling.
        ASSERT_EQ(w.start(std::string("$p = new_control(null);\n$c = ") + k.ctor + "($p);\n$c.text = \"5%\";"), "");
        EXPECT_EQ(w.run.reported(), "");
        ControlObj* c = w.control(u"c");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(dynamic_cast<engine::GraphObj*>(c) != nullptr, k.graph);
        EXPECT_EQ(c->formatsText, k.formatsText);
        // Text controls show a "%" as typed; the others drop a lone trailing one.
        EXPECT_EQ(c->displayText, k.formatsText ? u"5" : u"5%");
        EXPECT_EQ(c->parentControl(), w.control(u"p"));
        // The ten argument slots exist from the start in each of these classes, before a script
        // sets one.
        EXPECT_EQ(c->args.size(), 10u);
        EXPECT_EQ(c->fontName, u"fonts/verdana");
    }
}

TEST(ControlFields, OwnerMovesOrDetaches) {
    ControlWorld w;
    // Giving "$c" the owner it already has must keep its place before "$d". A value that is no
    // object, such as 5 or "x", detaches the control: its owner reads as null and the old parent's
    // child count drops.
    ASSERT_EQ(w.start("$a = new_control(null); $b = new_control(null);\n"
                      "$c = new_control($a); $d = new_control($a);\n"
                      "$c.owner = $a; $first = $a.children()[0] == $c;\n"
                      "$c.owner = $b; $moved = $b.children()[0] == $c;\n"
                      "$d.owner = 5; $detached = $d.owner == null; $count = $a.getChildCount();\n"
                      "$m = new_module(null); $e = new_control($m); $e.owner = \"x\"; $plain = $m.getChildCount();\n"
                      "$win = new_window(\"w\", null); $vid = $win.video; $vid.enable(); $vid.disable();\n"
                      "$plainOwner = $vid.owner == null; $vid.owner = $m; $stays = $win.getChildCount();"),
              "");
    EXPECT_EQ(w.run.reported(), "");
    EXPECT_TRUE(w.run.var(u"first").toBool());
    EXPECT_TRUE(w.run.var(u"moved").toBool());
    EXPECT_TRUE(w.run.var(u"detached").toBool());
    EXPECT_EQ(w.intVar(u"count"), 0);
    EXPECT_EQ(w.intVar(u"plain"), 0);
    // The video class declares "owner", "enable" and "disable" again: its own declarations stay
    // plain (a stored value, counted placeholders) until the video's natives bind them.
    EXPECT_TRUE(w.run.var(u"plainOwner").toBool());
    // Assigning the video's "owner" stored a plain value and moved nothing, so the window still
    // has its child.
    EXPECT_EQ(w.intVar(u"stays"), 1);
    EXPECT_EQ(w.vm().unimplementedCalls["native gsVideo.enable"], 1);
    EXPECT_EQ(w.vm().unimplementedCalls["native gsVideo.disable"], 1);
    // The calls were counted under the video's own names. An entry for the module would mean that
    // the lookup had passed over the redeclaration.
    EXPECT_EQ(w.vm().unimplementedCalls.count("native gsModule.enable"), 0u);
}

TEST(ControlText, SetTextFindsFormatSpecifiers) {
    // A "%" followed by a digit anywhere makes the whole text live, and a live text shows nothing
    // until a tick formats it. Otherwise pairs collapse to one "%" and a lone one at the end is
    // dropped: "%%%" is a pair plus a lone one, hence "%".
    const struct {
        std::u16string text;
        std::u16string shown;
        bool live;
    } cases[] = {
        {u"Fuel: %0", u"", true},  {u"100%%", u"100%", false}, {u"abc%", u"abc", false},
        {u"%%%", u"%", false},     {u"a%%b%", u"a%b", false},  {u"%% then %1", u"", true},
        {u"plain", u"plain", false},
    };
    ControlWorld w;
    script::Ref<ControlObj> c = w.make();
    for (const auto& k : cases) {
        SCOPED_TRACE(utf16ToUtf8(k.text));
        // One control serves all the cases, so a plain text must also clear the live flag that the
        // text before it set.
        c->setText(w.vm(), k.text);
        EXPECT_EQ(c->displayText, k.shown);
        EXPECT_EQ(c->liveFormat, k.live);
        EXPECT_TRUE(c->textOn);
    }
}

TEST(ControlTick, LiveTextFormatsWhileTheControlAndItsParentsAreVisible) {
    // A maximum length of -1 means no limit, while 0 and other negative values such as -5 cut
    // everything. The limit of 3 applies to the finished text: "Fuel: 12345" becomes "Fue".
    const struct {
        const char* name;
        bool parentVisible, selfVisible;
        int maxLength;
        std::int32_t arg;
        std::u16string shown;
    } cases[] = {
        {"visible", true, true, -1, 12, u"Fuel: 12"},
        {"hidden parent", false, true, -1, 12, u""},
        {"hidden itself", true, false, -1, 12, u""},
        {"cut to 3", true, true, 3, 12345, u"Fue"},
        {"cut to 0", true, true, 0, 12345, u""},
        {"negative length cuts all", true, true, -5, 1, u""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ControlWorld w;
        script::Ref<ControlObj> parent = w.make();
        script::Ref<ControlObj> c = w.make("gsControl", parent.get());
        // A new control is not visible, so leaving the flag alone is what makes the hidden cases.
        if (k.parentVisible) parent->flags |= Object::kVisible;
        if (k.selfVisible) c->flags |= Object::kVisible;
        c->setText(w.vm(), u"Fuel: %0");
        // setText() recognises the format but leaves the shown text empty; the tick fills it in.
        EXPECT_EQ(c->displayText, u"");
        c->maxTextLength = k.maxLength;
        engine::setControlArg(w.vm(), c.get(), 0, Value::integer(k.arg));
        // Only the parent is ticked. It passes the tick on to its child, and a hidden parent
        // leaves the child's live text empty.
        parent->tick(w.vm(), 0.1f);
        EXPECT_EQ(c->displayText, k.shown);
    }
}

TEST(ControlTick, LiveTextFollowsAReferenceAndCutsAfterFormatting) {
    ControlWorld w;
    // "@$x" passes a reference, so each tick reads the current value. The first tick shows 12345
    // cut to three characters, the second shows 7, so the cut does not touch the source value.
    ASSERT_EQ(w.start("$c = new_control(null); $c.visible = true; $x = 12345;\n"
                      "$c.text = \"%0\"; $c.maxTextLength = 3; $c.setArg(0, @$x);\n"
                      "$c.tick(0.1); $first = $c.getArg(0);\n$x = 7; $c.tick(0.1);"),
              "");
    EXPECT_EQ(w.run.reported(), "");
    EXPECT_EQ(w.control(u"c")->displayText, u"7");
}

TEST(ControlTick, FadesEndAtTheirTarget) {
    // The rate is the distance divided by the time: from 1 to 0 in 0.5 s is -2 per second, so 0.25
    // s leaves 0.5. A hidden control starts at 0 whatever its visibility field says: towards 1 in
    // 2 s it reaches 0.25 after 0.5 s. In the overshoot case the rate is 0.4 per second, so two
    // ticks of 0.6 s would give 0.2 + 0.48 = 0.68, which is held at 0.6.
    const struct {
        const char* name;
        const char* script;  // on a new control $c
        std::vector<float> ticks;
        float visibility;
        bool visible, blending;
    } cases[] = {
        {"rate -2 hides after 0.5 s", "$c.visible = true; $c.blend(0, 0.5);", {0.25f, 0.25f}, 0.0f, false, false},
        {"still running halfway", "$c.visible = true; $c.blend(0, 0.5);", {0.25f}, 0.5f, true, true},
        {"a hidden control starts from 0 and is shown", "$c.blend(1, 2);", {0.5f}, 0.25f, true, true},
        {"fade out of a hidden control hides it again", "$c.blend(0, 1);", {0.5f}, 0.0f, false, false},
        {"time 0 completes at the next tick", "$c.visible = true; $c.visibility = 0.5; $c.blend(1, 0);",
         {0.016f}, 1.0f, true, false},
        {"time 0 and a tick of no time first", "$c.visible = true; $c.visibility = 0.5; $c.blend(1, 0);",
         {0.0f, 0.016f}, 1.0f, true, false},
        {"time 0 to the same visibility ends at once", "$c.visible = true; $c.blend(1, 0);", {}, 1.0f, true, false},
        {"time 0 to 0 on a hidden control", "$c.blend(0, 0);", {0.016f}, 0.0f, false, false},
        {"overshoot stops at the target", "$c.visible = true; $c.visibility = 0.2; $c.blend(0.6, 1);",
         {0.6f, 0.6f}, 0.6f, true, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ControlWorld w;
        ASSERT_EQ(w.start(std::string("$c = new_control(null);\n") + k.script), "");
        EXPECT_EQ(w.run.reported(), "");
        ControlObj* c = w.control(u"c");
        // The list may be empty, for the fade that is already finished when blend() returns.
        for (float dt : k.ticks) c->tick(w.vm(), dt);
        EXPECT_FLOAT_EQ(c->visibility, k.visibility);
        EXPECT_EQ((c->flags & Object::kVisible) != 0, k.visible);
        EXPECT_EQ(c->blending, k.blending);
        // The shadow is expected after a ticked fade; the case without ticks says nothing about
        // it.
        if (!k.ticks.empty()) {
            EXPECT_TRUE(c->shadowOn);
        }
    }
}

TEST(ControlTick, CaretBlinksAsATriangleWave) {
    // The phase grows by speed times seconds and wraps by 2 once it passes 1. At the default speed
    // of 2, 0.45 s gives 0.9 and 0.55 s gives 1.1 - 2 = -0.9. Speed 4 for 0.3 s gives 1.2 - 2 =
    // -0.8. Speeds that cannot be wrapped sensibly, huge or NaN, end at 0.
    const struct {
        const char* name;
        const char* cls;
        const char* speed;  // script value of "blinkSpeed", or null
        bool active;
        std::vector<float> ticks;
        float phase;
    } cases[] = {
        {"0.45 s", "gsEditCtrl", nullptr, true, {0.45f}, 0.9f},
        {"0.55 s", "gsEditCtrl", nullptr, true, {0.55f}, -0.9f},
        {"two ticks", "gsEditCtrl", nullptr, true, {0.3f, 0.3f}, -0.8f},
        {"own speed", "gsEditCtrl", "4", true, {0.3f}, -0.8f},
        {"inactive", "gsEditCtrl", nullptr, false, {0.45f}, 0.0f},
        {"not an edit control", "gsTextSelCtrl", nullptr, true, {0.45f}, 0.0f},
        // A speed no loop of whole steps could wrap ends quickly and stays in range.
        {"huge speed", "gsEditCtrl", "1e30", true, {1.0f}, 0.0f},
        {"speed not a number", "gsEditCtrl", "pow(-1, 0.5)", true, {1.0f}, 0.0f},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ControlWorld w;
        const std::string ctor = std::string(k.cls) == "gsEditCtrl" ? "new_editControl" : "new_textControl";
        std::string script = "$c = " + ctor + "(null);\n";
        if (k.speed) script += std::string("$c.blinkSpeed = ") + k.speed + ";\n";
        ASSERT_EQ(w.start(script), "");
        ControlObj* c = w.control(u"c");
        // The flag is set directly because no desktop exists here that could give the control the
        // focus.
        c->active = k.active;
        for (float dt : k.ticks) c->tick(w.vm(), dt);
        // The range is open at -1 and closed at 1, so a phase of exactly 1 is kept and not
        // wrapped. Both comparisons also fail for NaN.
        EXPECT_GT(c->caretPhase, -1.0f);
        EXPECT_LE(c->caretPhase, 1.0f);
        EXPECT_NEAR(c->caretPhase, k.phase, 1e-6);
    }
}

TEST(ControlGeometry, DesktopPositionAndClipping) {
    ControlWorld w;
    script::Ref<ControlObj> parent = w.make();
    setRect(parent.get(), {100, 50, 200, 100});
    // The margins shift the children on the desktop but play no part in clipping, so the two
    // checks below use different origins.
    parent->marginLeft = 7;
    parent->marginTop = 3;
    const struct {
        // The positions are relative to the parent. Touching an edge already counts as clipped:
        // -10 + 10 = 0 shows nothing, while a width of 10.5 leaves half a pixel inside. The last
        // case starts at 195, beyond the client width of 200 - 7 = 193 but within the full 200.
        float left, top, width, height;
        bool clipped;
    } cases[] = {
        {200, 0, 10, 10, true},    // left at the parent's width
        {-10, 0, 10, 10, true},    // right edge at 0
        {-10, 0, 10.5f, 10, false},
        {0, 100, 10, 10, true},    // top at the parent's height
        {0, -5, 10, 5, true},
        {0, -5, 10, 5.5f, false},
        {199.5f, 99.5f, 1, 1, false},
        {195, 0, 10, 10, false},   // the parent's full width counts, not its client width
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.left << "," << k.top << " " << k.width << "x" << k.height);
        script::Ref<ControlObj> c = w.make("gsControl", parent.get());
        setRect(c.get(), {k.left, k.top, k.width, k.height});
        EXPECT_EQ(c->clipped(), k.clipped);
        // A child's place adds the parent's left, the parent's margin and its own left: the first
        // case gives 100 + 7 + 200 = 307.
        EXPECT_EQ(c->desktopLeft(), 100 + 7 + k.left);
        EXPECT_EQ(c->desktopTop(), 50 + 3 + k.top);
    }
    EXPECT_FALSE(parent->clipped());
    // A control's own margins move its children and not itself, so the 7 is absent here.
    EXPECT_EQ(parent->desktopLeft(), 100.0f);

    // A chain deeper than the ancestors listed in place: 40 lefts of 1 and 39 margins of 0.5.
    script::Ref<ControlObj> top = w.make();
    ControlObj* last = top.get();
    setRect(last, {1, 2, 10, 10});
    for (int i = 1; i < 40; ++i) {
        last->marginLeft = 0.5f;
        last->marginTop = 0.25f;
        // The temporary reference ends with this statement. The raw pointer stays valid because
        // the parent keeps its child alive, and `top` keeps the whole chain.
        last = w.make("gsControl", last).get();
        setRect(last, {1, 2, 10, 10});
    }
    // 40 + 39 * 0.5 = 59.5, and for the top 80 + 39 * 0.25 = 89.75. The 40th control adds its
    // position but no margin.
    EXPECT_EQ(last->desktopLeft(), 40 + 39 * 0.5f);
    EXPECT_EQ(last->desktopTop(), 80 + 39 * 0.25f);
}

TEST(ControlGeometry, SetRectFiresOnlyOnChange) {
    ControlWorld w;
    // A call fires at most one event, however many fields it changes: setPosition(1, 2) changes
    // two and adds 1. The zero rectangle equals the initial one and fires nothing, and the two NaN
    // sizes add 2, which gives 4 in the end.
    ASSERT_EQ(w.start(std::string(kCounter) +
                      "$c.setRect(0, 0, 0, 0); $a = $n;\n"
                      "$c.setRect(0, 0, 0, 5); $b = $n;\n"
                      "$c.setPosition(0, 0); $c.setSize(0, 5); $d = $n;\n"
                      "$c.setPosition(1, 2); $e = $n;\n"
                      "$c.setSize(pow(-1, 0.5), 5); $c.setSize(pow(-1, 0.5), 5); $f = $n;"),
              "");
    EXPECT_EQ(w.run.reported(), "");
    EXPECT_EQ(w.intVar(u"a"), 0);
    EXPECT_EQ(w.intVar(u"b"), 1);
    EXPECT_EQ(w.intVar(u"d"), 1);
    EXPECT_EQ(w.intVar(u"e"), 2);
    EXPECT_EQ(w.intVar(u"f"), 4);
}

TEST(ControlGeometry, MulAScalesOnlyTheAlphaByte) {
    // The alpha is the top byte: 0x80 is 128, and half of that is 64, or 0x40. The three colour
    // bytes pass through unchanged.
    EXPECT_EQ(engine::mulA(0x80123456u, 0.5f), 0x40123456u);
    EXPECT_EQ(engine::mulA(0xFF123456u, 0.0f), 0x00123456u);
    EXPECT_EQ(engine::mulA(0xFF123456u, 1.0f), 0xFF123456u);
    EXPECT_EQ(engine::mulA(0x03ABCDEFu, 0.4f), 0x01ABCDEFu);  // 1.2 truncated
    EXPECT_EQ(engine::mulA(0xFF000000u, 2.0f), 0xFE000000u);  // 510: only the low byte stays
}

// A font whose glyph 'a' advances one text size per character.
engine::Font unitFont() {
    engine::Font f;
    f.size = 1;
    engine::Glyph g;
    g.advance = 1;
    g.size = 1;
    // This is the one glyph in the font, so the texts measured with it consist of the letter "a".
    f.glyphs[u'a'] = g;
    return f;
}

TEST(ControlText, TextPositionByAlignment) {
    // The alignment is a set of bits: 8 left, 16 centre, 32 right, and 1 top, 2 middle, 4 bottom.
    // Left-aligned text wraps at the client width of 100; centred and right-aligned text gets
    // 10000, in practice no wrapping. For the right case the text of width 20 ends at the inner
    // edge: 10 + 120 - 15 - 20 = 95. For the bottom case the line of 5 starts at 20 + 60 - 8 - 5 =
    // 67.
    const struct {
        const char* name;
        int align;
        float textSize, lineHeight, letterSpacing;
        std::u16string text;
        float x, y, wrap;
    } cases[] = {
        // Width 4 x 12 + 4 x 0.75 = 51 in a client width of 100: offset 24.5, truncated at size 12.
        {"centred, pixel size", 16 | 1, 12, 0.5f, 0.75f, u"aaaa", 10 + 5 + 24, 20 + 2, 10000},
        // Width 2 x (0.5 + 25) = 51 again: the offset stays 24.5.
        {"centred, small size", 16 | 1, 0.5f, 0.5f, 25, u"aa", 10 + 5 + 24.5f, 20 + 2, 10000},
        {"right", 32 | 1, 10, 0.5f, 0, u"aa", 10 + 120 - 15 - 20, 20 + 2, 10000},
        {"left wraps at the client width", 9, 10, 0.5f, 0, u"aa", 10 + 5, 20 + 2, 100},
        // Client height 60 - 2 - 8 = 50, one line of 5: offset 22.5, truncated at line height 5.
        {"middle, pixel line", 8 | 2, 10, 5, 0, u"aa", 10 + 5, 20 + 2 + 22, 100},
        {"middle, small line", 8 | 2, 10, 0.5f, 0, u"aa", 10 + 5, 20 + 2 + 24.75f, 100},
        {"bottom", 8 | 4, 10, 5, 0, u"aa", 10 + 5, 20 + 60 - 8 - 5, 100},
        {"right wins over centre", 32 | 16, 10, 0.5f, 0, u"aa", 10 + 120 - 15 - 20, 20 + 2, 10000},
    };
    ControlWorld w;
    engine::Font font = unitFont();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        script::Ref<ControlObj> c = w.make();
        // With the margins below, the client area is 120 - 5 - 15 = 100 wide and 60 - 2 - 8 = 50
        // high, the numbers used in the table.
        setRect(c.get(), {10, 20, 120, 60});
        c->marginLeft = 5;
        c->marginRight = 15;
        c->marginTop = 2;
        c->marginBottom = 8;
        c->textAlign = k.align;
        c->textSize = k.textSize;
        c->lineHeight = k.lineHeight;
        c->letterSpacing = k.letterSpacing;
        c->displayText = k.text;
        engine::TextParams p;
        // A value other than 0, so that the check below proves the call overwrites it.
        p.indent = 3;
        float x = 0, y = 0;
        engine::controlTextPos(c.get(), &font, p, x, y);
        EXPECT_FLOAT_EQ(x, k.x);
        EXPECT_FLOAT_EQ(y, k.y);
        EXPECT_EQ(p.wrapWidth, k.wrap);
        EXPECT_EQ(p.size, k.textSize);
        EXPECT_EQ(p.letterSpacing, k.letterSpacing);
        EXPECT_EQ(p.indent, 0.0f);
    }
}

// Calls a bound method of the control's class with the given arguments.
Value call(ControlWorld& w, ControlObj* c, const char16_t* method, std::vector<Value> args) {
    const script::MethodInfo* m = c->cls->findMethod(method);
    EXPECT_NE(m, nullptr);
    // The real argument count is passed on, since natives tell an omitted argument from a given
    // one: setBorder with two arguments picks its own sides.
    return m->body(w.vm(), c, static_cast<int>(args.size()), args.data());
}

TEST(ControlNatives, SetImageSlotsAndColours) {
    ControlWorld w;
    script::Ref<engine::TextureObj> tex = engine::getTexture(w.vm(), u"");
    const Value texture = Value::object(tex.get());
    // Slots 0 to 7 exist. A texture for a slot outside them is dropped, yet the call still marks
    // the image as set and whitens the quad. Null or a number has no effect until an image has
    // been set; after that null empties its slot and whitens the quad too.
    const struct {
        const char* name;
        std::vector<std::vector<Value>> calls;  // setImage arguments, in order, on a new control
        int slot;                               // slot that holds `tex`, -1 for none
        bool imageSet, white;
    } cases[] = {
        {"null on a new control does nothing", {{Value::null()}}, -1, false, false},
        {"a number on a new control does nothing", {{Value::integer(5)}}, -1, false, false},
        {"a texture goes to slot 0", {{texture}}, 0, true, true},
        {"a texture in slot 3", {{texture, Value::integer(3)}}, 3, true, true},
        {"slot 8 stores nothing but turns the quad white", {{texture, Value::integer(8)}}, -1, true, true},
        {"slot -1 likewise", {{texture, Value::integer(-1)}}, -1, true, true},
        {"null clears a slot once an image was set", {{texture, Value::integer(2)}, {Value::null(), Value::integer(2)}},
         -1, true, true},
        {"a name loads through the registry", {{Value::string(u"textures/missing.dds")}}, 0, true, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        script::Ref<ControlObj> c = w.make();
        for (const auto& args : k.calls) {
            // The colours are set again before each call, so the check after the loop shows what
            // the last call alone did to them.
            c->background = c->hotBackground = 0x11223344;  // a colour set before each call
            call(w, c.get(), u"setImage", args);
        }
        // Textures are compared by identity. For the name in the last case the registry must hand
        // out the same object as `tex`.
        for (int s = 0; s < 8; ++s) EXPECT_EQ(c->images[std::size_t(s)].get(), s == k.slot ? tex.get() : nullptr) << s;
        EXPECT_EQ(c->imageSet, k.imageSet);
        EXPECT_EQ(c->backgroundOn, k.white);
        EXPECT_EQ(c->background, k.white ? 0xFFFFFFFFu : 0x11223344u);
        EXPECT_EQ(c->hotBackground, k.white ? 0xFFFFFFFFu : 0x11223344u);
    }
}

TEST(ControlNatives, FontBorderShadowShaderAndCrop) {
    ControlWorld w;
    script::Ref<ControlObj> c = w.make();
    // The order is font, colour, text size, line height, letter spacing, line spacing and variant.
    call(w, c.get(), u"setFont",
         {Value::string(u"fonts/x"), Value::integer(0x7F010203), Value::number(0.5f), Value::number(0.6f),
          Value::number(0.1f), Value::number(0.2f), Value::string(u"bold")});
    EXPECT_EQ(c->fontName, u"fonts/x");
    EXPECT_EQ(c->textColor, 0x7F010203u);
    EXPECT_EQ(c->letterSpacing, 0.1f);
    EXPECT_EQ(c->lineSpacing, 0.2f);
    EXPECT_EQ(c->fontVariant, u"bold");
    EXPECT_TRUE(c->textOn);
    call(w, c.get(), u"setFont", {Value::string(u"fonts/y"), Value::integer(1), Value::number(3), Value::number(4)});
    // Arguments left out of the second call do not keep the earlier values: both spacings return
    // to 0 and the variant becomes empty.
    EXPECT_EQ(c->letterSpacing, 0.0f);
    EXPECT_EQ(c->lineSpacing, 0.0f);
    EXPECT_EQ(c->fontVariant, u"");
    EXPECT_EQ(c->textSize, 3.0f);
    EXPECT_EQ(c->lineHeight, 4.0f);

    call(w, c.get(), u"setBorder", {Value::integer(9), Value::number(2)});
    // Without a third argument the border gets all four side bits, 1 + 2 + 4 + 8 = 15.
    EXPECT_EQ(c->borderSides, 15);
    EXPECT_EQ(c->borderWidth, 2.0f);
    EXPECT_TRUE(c->borderOn);
    call(w, c.get(), u"setBorder", {Value::integer(9), Value::number(2), Value::integer(5)});
    EXPECT_EQ(c->borderSides, 5);

    // setFont turned the text on earlier; it is switched off here so that the effect of
    // setTextShadow can be seen.
    c->textOn = false;
    call(w, c.get(), u"setTextShadow", {Value::integer(0x40000000), Value::number(1), Value::number(-1)});
    EXPECT_TRUE(c->shadowOn);
    EXPECT_TRUE(c->textOn);
    EXPECT_EQ(c->shadowColor, 0x40000000u);
    EXPECT_EQ(c->shadowOffsetY, -1.0f);

    call(w, c.get(), u"setShader", {Value::string(u"shaders/glow.shader"), Value::integer(1)});
    EXPECT_EQ(c->shaderPath, u"shaders/glow.shader");
    EXPECT_TRUE(c->imageSet);
    EXPECT_TRUE(c->backgroundOn);

    call(w, c.get(), u"setCropRect", {Value::number(0.25f), Value::number(0.5f), Value::number(2), Value::number(3)});
    call(w, c.get(), u"setTiling", {Value::number(4), Value::number(5)});
    EXPECT_EQ(c->cropLeft, 0.25f);
    EXPECT_EQ(c->cropTop, 0.5f);
    // The tiling shares its storage with the crop size: 4 and 5 replace the 2 and 3 written just
    // before, while the crop's left and top stay.
    EXPECT_EQ(c->cropWidth, 4.0f);
    EXPECT_EQ(c->cropHeight, 5.0f);
    EXPECT_EQ(call(w, c.get(), u"getFormatIdAt", {Value::integer(1), Value::integer(1)}).toInt(), -1);
}

TEST(ControlNatives, VisibleLinesNeverConvertsAnOutOfRangeQuotient) {
    // The quotient is rounded down, also below zero: 0.089 / 0.03 = 2.97 gives 2 and -1 / 0.3 =
    // -3.33 gives -4. A zero line height and NaN give 0. Quotients beyond the 32-bit range stop at
    // its ends, because C++ leaves converting such a float to an integer undefined.
    const struct {
        float height, lineHeight;
        std::int32_t lines;
    } cases[] = {
        {0.1f, 0.03f, 3}, {0.089f, 0.03f, 2}, {5, 0, 0}, {-1, 0.3f, -4},
        {1e30f, 1e-30f, 2147483647}, {-1e30f, 1e-30f, -2147483647 - 1}, {std::nanf(""), 1, 0},
    };
    ControlWorld w;
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.height << " / " << k.lineHeight);
        script::Ref<ControlObj> c = w.make();
        c->height = k.height;
        c->lineHeight = k.lineHeight;
        EXPECT_EQ(call(w, c.get(), u"visibleLines", {}).toInt(), k.lines);
    }
}

TEST(ControlTick, ArgumentErrorsAreReportedAndTheTickGoesOn) {
    ControlWorld w;
    // The graph control's argument refers to a variable that was never set, which makes its tick
    // report an error. "$k" is created after it, so it is reached only if that error does not end
    // the parent's loop.
    ASSERT_EQ(w.start("$p = new_control(null); $p.visible = true;\n"
                      "$g = new_graphControl($p); $g.setArg(0, @$nothing);\n"
                      "$k = new_control($p); $k.visible = true; $k.text = \"%0 left\"; $k.setArg(0, 4);"),
              "");
    ControlObj* p = w.control(u"p");
    ASSERT_NE(p, nullptr);
    EXPECT_NO_THROW(p->tick(w.vm(), 1.0f));
    // The error has to be reported and not swallowed, even though the tick itself does not throw.
    EXPECT_NE(w.run.reported(), "");
    EXPECT_EQ(w.control(u"k")->displayText, u"4 left");  // its sibling still ticked
}

// --- relayout ---------------------------------------------------------------------------------

TEST(Relayout, WindowResizeResizesFullWindowControlsOnly) {
    ControlWorld w;
    // The root is a video object and not a control, so the relayout starts with its children and
    // the root has no rectangle of its own to compare.
    script::Ref<Object> video = w.vm().newObject(w.vm().findClass("gsVideo_OGL"), nullptr);
    script::Ref<ControlObj> full = w.make("gsControl", video.get());
    script::Ref<ControlObj> nearlyFull = w.make("gsControl", video.get());
    script::Ref<ControlObj> dialog = w.make("gsControl", video.get());
    script::Ref<ControlObj> moved = w.make("gsControl", video.get());
    setRect(full.get(), {0, 0, 1024, 768});
    // One pixel off in each direction still counts as filling the window, and the control then
    // takes the new size exactly.
    setRect(nearlyFull.get(), {0, 0, 1023, 769});
    setRect(dialog.get(), {0, 0, 400, 300});
    // A control of the full size that starts at 1 and not at 0 does not count as a full-window
    // control.
    setRect(moved.get(), {1, 0, 1024, 768});
    // Children of the full-window control: each rule once.
    script::Ref<ControlObj> centred = w.make("gsControl", full.get());
    setRect(centred.get(), {412, 0, 200, 10});  // centred in 1024 (412 + 100 = 512)
    script::Ref<ControlObj> right = w.make("gsControl", full.get());
    setRect(right.get(), {900, 700, 100, 50});
    script::Ref<ControlObj> fixed = w.make("gsControl", full.get());
    setRect(fixed.get(), {10, 10, 100, 100});

    // Counted are the two full-window controls and, inside the first, the centred and the
    // right-hand child. The window grows by 256 in width and shrinks by 48 in height.
    EXPECT_EQ(engine::relayoutGui(w.vm(), video.get(), 1024, 768, 1280, 720), 2 + 2);
    expectRect(full.get(), {0, 0, 1280, 720});
    expectRect(nearlyFull.get(), {0, 0, 1280, 720});
    expectRect(dialog.get(), {0, 0, 400, 300});
    expectRect(moved.get(), {1, 0, 1024, 768});
    // Half of the growth goes to the left side: 412 + 256 / 2 = 540.
    expectRect(centred.get(), {540, 0, 200, 10});
    // The gaps of 24 to the right edge and 18 to the bottom edge are kept, so the control moves by
    // the full difference on both axes.
    expectRect(right.get(), {900 + 256, 700 - 48, 100, 50});
    expectRect(fixed.get(), {10, 10, 100, 100});
    EXPECT_EQ(engine::relayoutGui(w.vm(), nullptr, 1, 1, 2, 2), 0);
}

TEST(Relayout, ChildrenKeepTheAnchorTheirPlaceImplies) {
    // A parent with a client width of 1000 (margins 10 and 20) grows to a client width of 1280.
    const struct {
        // The rule follows from the gaps on both sides of the child. Nearly equal gaps up to 64
        // stretch it by the growth of 280: 872 + 280 = 1152. Larger equal gaps keep its size and
        // move it by half: 400 + 140 = 540 and 65 + 140 = 205. A child at 800 with 100 free on its
        // right keeps that gap and moves to 1080. In the case with 64 on the left and 437 on the
        // right nothing changes.
        const char* name;
        Rect child;
        Rect after;
    } cases[] = {
        {"fills the width", {0.5f, 10, 999.5f, 5}, {0.5f, 10, 1279.5f, 5}},
        {"centred moves to 540", {400, 10, 200, 5}, {540, 10, 200, 5}},
        {"right-anchored", {800, 10, 100, 5}, {1080, 10, 100, 5}},
        {"left stays", {10, 10, 100, 5}, {10, 10, 100, 5}},
        {"equal gaps of 64 stretch", {64, 10, 872, 5}, {64, 10, 1152, 5}},
        {"equal gaps of 65 are centred and move", {65, 10, 870, 5}, {205, 10, 870, 5}},
        {"unequal gaps stay left", {64, 10, 499, 5}, {64, 10, 499, 5}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ControlWorld w;
        script::Ref<ControlObj> parent = w.make();
        // The margins of 30 in all are taken off both widths: 1030 gives 1000 before and 1310
        // gives 1280 after.
        setRect(parent.get(), {0, 0, 1030, 600});
        parent->marginLeft = 10;
        parent->marginRight = 20;
        script::Ref<ControlObj> child = w.make("gsControl", parent.get());
        setRect(child.get(), k.child);
        const bool childMoves = k.child.l != k.after.l || k.child.w != k.after.w;
        // The parent always counts as one change here, and a child whose rectangle stays the same
        // adds nothing to the result.
        EXPECT_EQ(engine::placeControl(w.vm(), parent.get(), 0, 0, 1310, 600), childMoves ? 2 : 1);
        expectRect(child.get(), k.after);
    }
}

TEST(Relayout, VerticalRulesAndShrinking) {
    ControlWorld w;
    script::Ref<ControlObj> parent = w.make();
    setRect(parent.get(), {0, 0, 100, 400});
    script::Ref<ControlObj> bottom = w.make("gsControl", parent.get());
    setRect(bottom.get(), {0, 350, 40, 40});
    script::Ref<ControlObj> middle = w.make("gsControl", parent.get());
    setRect(middle.get(), {0, 150, 40, 100});
    script::Ref<ControlObj> tall = w.make("gsControl", parent.get());
    setRect(tall.get(), {0, 0, 100, 400});
    // The height falls by 300. The bottom child keeps its gap of 10 and goes from 350 to 50, the
    // middle one moves up by half, 150, and the tall one shrinks with the parent. With the parent
    // that makes four changes.
    EXPECT_EQ(engine::placeControl(w.vm(), parent.get(), 0, 0, 50, 100), 4);
    expectRect(bottom.get(), {0, 50, 40, 40});
    expectRect(middle.get(), {0, 0, 40, 100});  // 150 - 150 + floor(0 / 2)
    expectRect(tall.get(), {0, 0, 50, 100});
    // Shrinking by more than a stretched child's size stops it at 0.
    EXPECT_EQ(engine::placeControl(w.vm(), parent.get(), 0, 0, -100, 100), 2);
    EXPECT_EQ(tall->width, 0.0f);
}

TEST(Relayout, EventsAndCounts) {
    ControlWorld w;
    // The rectangles are set before the handlers exist, so the log holds nothing but what
    // placeControl causes.
    ASSERT_EQ(w.start("$p = new_control(null); $c = new_control($p); $log = \"\";\n"
                      "$p.setRect(0, 0, 100, 100); $c.setRect(0, 0, 100, 100); $log = \"\";\n"
                      "event $p.onChangeRect :: () { $log = $log + \"p\"; };\n"
                      "event $c.onChangeRect :: () { $log = $log + \"c\"; };\n"),
              "");
    ControlObj* p = w.control(u"p");
    EXPECT_EQ(engine::placeControl(w.vm(), p, 0, 0, 100, 100), 0);
    // A move counts as a change in the result although no event fires, and the child, whose
    // position is relative to the parent, is left as it is.
    EXPECT_EQ(engine::placeControl(w.vm(), p, 5, 6, 100, 100), 1);  // moved only: nothing fired
    EXPECT_EQ(w.run.varText(u"log"), "");
    expectRect(w.control(u"c"), {0, 0, 100, 100});
    // The child fills the parent, so it is stretched from 100 to 200 along with it, and both are
    // counted.
    EXPECT_EQ(engine::placeControl(w.vm(), p, 5, 6, 200, 100), 2);
    // When the parent's handler runs, its child already has its new rectangle, so a handler may
    // rely on it.
    EXPECT_EQ(w.run.varText(u"log"), "cp");  // children first
    expectRect(w.control(u"c"), {0, 0, 200, 100});
}

// Run in a child process with VESK_DEBUG_RELAYOUT set: prints the log to standard error.
TEST(RelayoutChild, DISABLED_DebugLog) {
    // The test is disabled and does its work only in the child process, so running the disabled
    // tests by hand passes without printing a log.
    if (!test::isChildProcess()) return;
    ControlWorld w;
    script::Ref<ControlObj> parent = w.make();
    setRect(parent.get(), {0, 0, 100, 100});
    script::Ref<ControlObj> child = w.make("gsControl", parent.get());
    setRect(child.get(), {0, 0, 100, 100});
    script::Ref<ControlObj> still = w.make("gsControl", parent.get());
    // Its gaps are 10 on the left and 80 on the right, and the same from top to bottom, so it
    // stays put and serves as the control that must not be logged.
    setRect(still.get(), {10, 10, 10, 10});
    engine::placeControl(w.vm(), parent.get(), 0, 0, 200, 50);
}

TEST(Relayout, DebugLogNamesEachChangedControlBeforeItsChildren) {
    test::ChildOptions o;
    // The variable is set for the child alone, and the lines it prints come back in the captured
    // error output.
    o.env["VESK_DEBUG_RELAYOUT"] = "1";
    const test::ChildResult r = test::runTestInChild("RelayoutChild.DISABLED_DebugLog", o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::size_t parentLine = r.err.find("relayout 0x");
    ASSERT_NE(parentLine, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(gsControl) in (nil): 0,0 100x100 -> 0,0 200x50"), std::string::npos) << r.err;
    const std::size_t childLine = r.err.find(": 0,0 100x100 -> 0,0 200x50", parentLine + 10);
    ASSERT_NE(childLine, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("(gsControl) in (nil)", childLine), std::string::npos) << r.err;  // the child has a parent
    EXPECT_EQ(r.err.find("10x10"), std::string::npos) << r.err;  // unchanged controls log nothing
}

} // namespace
