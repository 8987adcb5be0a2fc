// Text-selection and edit controls: caret placement by mouse, the editing keys, typed characters
// with the scripts' veto and the length limit.
#include "engine/gui/edit_input.h"

#include "core/text.h"
#include "core/vfs.h"
#include "engine/gui/control.h"
#include "engine/gui/font.h"
#include "engine/gui/key_codes.h"
#include "engine/gui/text_layout.h"
#include "tests/engine/control_world.h"
#include "tests/support/dds_builder.h"
#include "tests/support/font_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vesk;
using engine::ControlObj;
using script::Value;

namespace {

constexpr int kEditLeft = 1, kEditRight = 2, kEditBackspace = 5, kEditEnter = 6, kEditDelete = 68;

// An edit control "$e" counting its "onChange" and logging "onCheckInput"; "$reject" true makes
// the check handler veto the character.
struct EditWorld : test::ControlWorld {
    ControlObj* edit = nullptr;
    // The page and the font file go into the file index before a test names "fonts/t" as the
    // control's font. EXPECT stands here because gtest's ASSERT macros return from the function,
    // which a constructor does not allow; a script that fails to start is recorded as a failure
    // and the constructor runs on.
    EditWorld() {
        put("fonts/t/page.dds", test::buildDds(test::DdsShape{}, std::vector<uint8_t>(4, 0xFF)));
        // One glyph half a line wide; every character falls back to it.
        put("fonts/t/normal.fnt", test::BmFontFile()
                                      .common(32, 64, 64, 1)
                                      .pages({"page.dds"})
                                      .chars({{.id = 65, .x = 0, .y = 0, .width = 16, .height = 32, .xadvance = 16}})
                                      .bytes());
        // The check handler appends the code it is given and a comma, so "120," in "$checks" means
        // one call, for 'x', and "" means no call. It vetoes by setting "rejectInput" on the
        // control, not by a return value.
        EXPECT_EQ(start("$e = new_editControl(null); $changes = 0; $checks = \"\"; $reject = false;\n"
                        "event $e.onChange :: () { $changes = $changes + 1; }\n"
                        "event $e.onCheckInput :: ($ch) { $checks = $checks + $ch + \",\";"
                        " if ($reject) { $e.rejectInput = true; } }\n"),
                  "");
        edit = control(u"e");
        EXPECT_TRUE(edit);
    }
    // Puts the bytes straight into the index as a memory record under exactly this path; a second
    // call with the same path replaces the record.
    void put(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        Vfs::FileRecord r;
        r.kind = Vfs::Kind::memory;
        r.bytes = std::make_shared<const Bytes>(bytes);
        vm().vfs.index[path] = std::move(r);
    }
    void set(const char16_t* member, const Value& v) { vm().setMember(Value::object(edit), member, v); }
    Value get(const char16_t* member) { return vm().getMember(Value::object(edit), member); }
    // Text, caret and selection as the scripts see them: "text|start|length".
    std::string state() {
        return utf16ToUtf8(edit->text) + "|" + std::to_string(get(u"selStart").toInt()) + "|" +
               std::to_string(get(u"selLength").toInt());
    }
    // The text is set first so that the selection is laid over the new text, and "$changes" is
    // zeroed last so that an "onChange" raised by this setup is not counted with the tested
    // action.
    void prepare(const char16_t* text, int selStart, int selLength) {
        edit->setText(vm(), text);
        set(u"selStart", Value::integer(selStart));
        set(u"selLength", Value::integer(selLength));
        setVar(u"$changes", Value::integer(0));
    }
    // Script variables are members of the running script's object. The name keeps its "$" here,
    // while intVar and varText take it without.
    void setVar(const char16_t* name, const Value& v) { vm().setMember(Value::object(run.self()), name, v); }
    int changes() { return intVar(u"changes"); }
};

TEST(EditInput, CaretPlacedAtTheNearestCharacterBoundary) {
    EditWorld w;
    w.edit->left = 100;
    w.edit->width = 200;
    w.edit->height = 30;
    w.edit->fontName = u"fonts/t";
    w.edit->textSize = w.edit->lineHeight = 20;
    engine::Font* font = engine::controlFont(w.vm(), w.edit);
    ASSERT_FALSE(font->glyphs.empty());
    engine::TextParams params;
    float textLeft = 0, textTop = 0;
    engine::controlTextPos(w.edit, font, params, textLeft, textTop);
    const float adv = engine::charAdvance(*font, u'a', params);
    // With an advance near zero the clicks at 0.45 and 0.55 would fall on the same spot and the
    // table below would prove nothing.
    ASSERT_GT(adv, 1.0f);
    // Clicks in character widths from the text's left edge; midpoints lie at 0.5, 1.5 and 2.5.
    const struct {
        float at;
        int caret;
    } clicks[] = {{-5, 0}, {0.45f, 0}, {0.55f, 1}, {1.4f, 1}, {1.6f, 2}, {2.4f, 2}, {2.6f, 3}, {50, 3}};
    for (const auto& c : clicks) {
        // Starts with "bc" selected, so a click has to clear the selection as well as place the
        // caret.
        w.prepare(u"abc", 1, 2);
        // The text's left edge is turned from desktop to control coordinates before the click
        // offset is added. At 0.45 the click lies left of the middle of "a" and gives caret 0, at
        // 0.55 it lies right of it and gives 1; -5 and 50 lie outside the text and give its two
        // ends.
        w.edit->mouseDown(w.vm(), textLeft - w.edit->desktopLeft() + c.at * adv, 5, engine::kKeyMouseLeft, 0);
        EXPECT_EQ(w.state(), "abc|" + std::to_string(c.caret) + "|0") << c.at;
        EXPECT_EQ(w.changes(), 0);
    }
    EXPECT_FALSE(w.edit->pressed) << "a text-selection control starts no drag";

    // A font without glyphs puts the caret at the end.
    w.edit->fontName = u"fonts/none";
    // Without glyphs there are no widths to measure, so even a click at x 0 gives 3. The right
    // button places the caret just as the left one does.
    w.prepare(u"abc", 0, 0);
    w.edit->mouseDown(w.vm(), 0, 5, engine::kKeyMouseRight, 0);
    EXPECT_EQ(w.state(), "abc|3|0");
}

TEST(EditInput, EditingKeys) {
    const struct Case {
        const char* name;
        const char16_t* text;
        int start, length, key;
        const char* after;
        int changes;
    } cases[] = {
        {"Left", u"abcd", 2, 0, kEditLeft, "abcd|1|0", 0},
        {"Left at 0", u"abcd", 0, 2, kEditLeft, "abcd|0|0", 0},
        {"Right", u"abcd", 2, 0, kEditRight, "abcd|3|0", 0},
        {"Right at the end", u"abcd", 4, 0, kEditRight, "abcd|4|0", 0},
        {"Right with a selection moves from its start", u"abcd", 1, 2, kEditRight, "abcd|2|0", 0},
        {"Backspace", u"abcd", 2, 0, kEditBackspace, "acd|1|0", 1},
        {"Backspace at 0", u"abcd", 0, 0, kEditBackspace, "abcd|0|0", 0},
        {"Backspace over a selection", u"abcdef", 3, 2, kEditBackspace, "abcf|3|0", 1},
        {"Delete", u"abcd", 1, 0, kEditDelete, "acd|1|0", 1},
        {"Delete at the end", u"abcd", 4, 0, kEditDelete, "abcd|4|0", 0},
        {"Delete over a selection", u"abcd", 0, 4, kEditDelete, "|0|0", 1},
        {"Enter does nothing", u"abcd", 2, 1, kEditEnter, "abcd|2|1", 0},
        {"selStart past the end counts as the end", u"abcd", 40, 0, kEditBackspace, "abc|3|0", 1},
        {"negative selStart counts as 0", u"abcd", -3, 0, kEditDelete, "bcd|0|0", 1},
        {"selLength past the end is clamped", u"abcd", 2, 99, kEditDelete, "ab|2|0", 1},
    };
    for (const Case& c : cases) {
        EditWorld w;
        w.prepare(c.text, c.start, c.length);
        // Calls the key handling directly, so no focus or key event is involved. With "abcdef",
        // start 3 and length 2, Backspace removes "de" and leaves the caret at 3; without a
        // selection it removes the character before the caret, and Delete the one after it.
        engine::editControlKey(w.vm(), w.edit, c.key);
        EXPECT_EQ(w.state(), c.after) << c.name;
        // Removing a whole selection counts as one change; moving the caret, or a key that finds
        // nothing to remove, counts as none.
        EXPECT_EQ(w.changes(), c.changes) << c.name;
    }
}

TEST(EditInput, TypedCharacters) {
    const struct Case {
        const char* name;
        const char16_t* text;
        int start, length;
        const char* maxLength;  // null: never set
        bool reject;
        std::uint32_t ch;
        const char* after;
        int changes;
        const char* checks;
    } cases[] = {
        {"inserted at the caret", u"abc", 1, 0, nullptr, false, 'x', "axbc|2|0", 1, "120,"},
        {"replaces the selection", u"abcd", 1, 2, nullptr, false, 'x', "axd|2|0", 1, "120,"},
        {"vetoed", u"abcd", 1, 2, nullptr, true, 'x', "abcd|1|2", 0, "120,"},
        {"maxLength 5, full", u"abcde", 2, 0, "5", false, 'x', "abcde|2|0", 1, "120,"},
        {"maxLength 5, all selected", u"abcde", 0, 5, "5", false, 'x', "x|1|0", 1, "120,"},
        {"maxLength 5, one selected", u"abcde", 4, 1, "5", false, 'x', "abcdx|5|0", 1, "120,"},
        {"maxLength -1", u"abcde", 5, 0, "-1", false, 'x', "abcdex|6|0", 1, "120,"},
        {"maxLength 0 removes the selection", u"abcde", 1, 3, "0", false, 'x', "ae|1|0", 1, "120,"},
        {"tab", u"ab", 1, 0, nullptr, false, 9, "ab|1|0", 0, ""},
        {"carriage return", u"ab", 1, 0, nullptr, false, 13, "ab|1|0", 0, ""},
        {"beyond 16 bits", u"ab", 1, 0, nullptr, false, 0x1F600, "ab|1|0", 0, ""},
        {"last 16-bit code", u"ab", 2, 0, nullptr, false, 0xFFFF, "ab\xEF\xBF\xBF|3|0", 1, "65535,"},
    };
    for (const Case& c : cases) {
        EditWorld w;
        w.prepare(c.text, c.start, c.length);
        if (c.maxLength) w.set(u"maxLength", Value::integer(std::stoi(c.maxLength)));
        w.setVar(u"$reject", Value::boolean(c.reject));
        // The cases fix the order of steps: the check handler runs first, and a veto leaves text
        // and selection alone; then the selection is removed; then the length limit decides on the
        // insertion. So "abcde" with "bcd" selected and maxLength 0 ends as "ae", and a full
        // "abcde" still reports one change though its text stays. Tab, carriage return and codes
        // above 0xFFFF are dropped before the handler is asked.
        w.edit->keyChar(w.vm(), c.ch, 0);
        EXPECT_EQ(w.state(), c.after) << c.name;
        EXPECT_EQ(w.changes(), c.changes) << c.name;
        EXPECT_EQ(w.run.varText(u"checks"), c.checks) << c.name;
        EXPECT_EQ(w.run.reported(), "") << c.name;
    }
}

} // namespace
