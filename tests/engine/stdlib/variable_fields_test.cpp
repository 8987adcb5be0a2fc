// Members that the engine keeps as an object's variables while the API declares them as fields:
// a script may write either `$o.name` or `$o.$name`, and both must land in the one store the
// engine reads.
#include "tests/engine/scripted_game.h"

#include <gtest/gtest.h>

#include <string>

using namespace vesk;
using namespace vesk::test;

namespace {

struct SharedStoreCase {
    const char* what;
    const char* make;    // expression creating the object, `this` as its parent
    const char* name;
    const char* value;   // written through the field, read back as the variable
    const char* seen;    // its text as the variable ("line": the id of `$line`; floats print 3 decimals)
    const char* other;   // written as the variable, read back through the field
    const char* otherSeen;
    const char* unset;   // the field's text before anything is written
};

const SharedStoreCase kSharedStoreCases[] = {
    {"edit caret position", "new_editControl(this)", "selStart", "3", "3", "5", "5", "0"},
    {"edit selection length", "new_textControl(this)", "selLength", "2.7", "2", "4", "4", "0"},
    {"edit caret colour", "new_editControl(this)", "caretColor", "0xFF00FF00", "-16711936", "255", "255", "0"},
    {"edit caret blink speed", "new_editControl(this)", "blinkSpeed", "4", "4.000", "0.5", "0.500", "0.000"},
    {"edit length limit", "new_editControl(this)", "maxLength", "8", "8", "-1", "-1", "0"},
    {"edit input veto", "new_editControl(this)", "rejectInput", "1", "true", "false", "false", "false"},
    {"tracer anchor x", "new_tracerControl(this)", "anchorX", "0.25", "0.250", "1", "1", "0.000"},
    {"tracer anchor y", "new_pinControl(this)", "anchorY", "0.75", "0.750", "0", "0", "0.000"},
    {"add-stop line", "new_gridPlayer(this)", "toolLine", "$line", "line", "$line", "line", "null"},
    {"add-stop kind", "new_gridPlayer(this)", "toolMode", "1", "1", "4", "4", "0"},
    {"object under the pointer", "new_gridPlayer(this)", "hoverObject", "$line", "line", "null", "null", "null"},
    {"timeline day", "new_gridTimeline(this)", "currentDay", "9", "9", "-1", "-1", "0"},
    {"grid time speed", "new_grid(this)", "timeSpeed", "0.5", "0.500", "2", "2", "1.000"},
    {"grid effect conditions", "new_grid(this)", "effectConditions", "3", "3", "6", "6", "0"},
    {"scene light scale", "new_scene(this)", "veskLightScale", "2", "2.000", "0.5", "0.500", "1.000"},
    {"floating camera smoothness", "new_floatingCamera(this)", "smoothness", "0.3", "0.300", "0.9", "0.900", "0.100"},
    {"shadow reach", "new_window(\"w\", this).video.new_shadowEffect(256, 256)", "maxDistance", "60", "60.000", "-1", "-1",
     "-1.000"},
    {"bloom scale", "new_window(\"w\", this).video.new_bloomEffect()", "scale", "0.25", "0.250", "1", "1", "0.500"},
    {"bloom saturation", "new_window(\"w\", this).video.new_bloomEffect()", "saturation", "0.5", "0.500", "2", "2",
     "1.000"},
    {"bloom lightness", "new_window(\"w\", this).video.new_bloomEffect()", "lightness", "0.7", "0.700", "1", "1",
     "0.900"},
    {"bloom saturation weight", "new_window(\"w\", this).video.new_bloomEffect()", "saturationWeight", "3", "3.000",
     "0", "0", "1.000"},
};

// An expected text with "line" standing for the id of the script's `$line` object.
std::string withLineId(std::string text, const std::string& id) { return text == "line" ? id : text; }

TEST(VariableFields, FieldAndVariableAreOneStore) {
    for (const SharedStoreCase& c : kSharedStoreCases) {
        SCOPED_TRACE(c.what);
        const std::string n = c.name;
        const std::string init = "$line = new_gridPlayer(this);\n"
                                 "print(\"\" + $line);\n"
                                 "$o = " + std::string(c.make) + ";\n"
                                 "print(\"unset \" + $o." + n + ");\n"
                                 "$o." + n + " = " + c.value + ";\n"
                                 "print(\"variable \" + $o.$" + n + ");\n"
                                 "$o.$" + n + " = " + c.other + ";\n"
                                 "print(\"field \" + $o." + n + ");\n";
        ScriptedGame g(init);
        for (const std::string& e : g.errors) ADD_FAILURE() << e;
        ASSERT_EQ(g.printed.size(), 4u) << g.log();
        const std::string id = g.printed[0];
        EXPECT_EQ(g.printed[1], "unset " + withLineId(c.unset, id));
        EXPECT_EQ(g.printed[2], "variable " + withLineId(c.seen, id));
        EXPECT_EQ(g.printed[3], "field " + withLineId(c.otherSeen, id));
    }
}

} // namespace
