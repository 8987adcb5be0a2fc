// The graph control: fields and natives written from scripts, sampling by the clock and by
// "update", and the geometry (series, grid, labels) it hands to the GUI pass.
#include "engine/gui/graph.h"

#include "core/text.h"
#include "tests/engine/control_world.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace vesk;
using engine::GraphGeometry;
using engine::GraphObj;
using script::Value;

namespace {

// Scripts that begin with a graph control "$g" and the geometry of a graph under a measure of
// two units per character.
struct GraphWorld : test::ControlWorld {
    // Returns a value, so gtest's ASSERT macros, which need a void function, cannot be used here.
    // Callers must check the result for null themselves before using it.
    GraphObj* start(const std::string& script) {
        EXPECT_EQ(ControlWorld::start("$g = new_graphControl(null);\n" + script), "");
        EXPECT_EQ(run.reported(), "");
        return object<GraphObj>(u"g");
    }
    // With this measure "3.000" is 10 units wide, which gives label positions that can be worked
    // out by hand.
    GraphGeometry geometry(GraphObj* g) {
        GraphGeometry out;
        engine::graphGeometry(vm(), g, [](const std::u16string& t) { return 2.0f * float(t.size()); }, out);
        return out;
    }
};

// A vertex is three floats: x, y and the bits of a 32-bit colour. The bits are copied, since
// converting the float to a number would give a different value. Vertex 2 has its colour at index
// 8.
std::uint32_t colourOf(const std::vector<float>& v, std::size_t vertex) {
    std::uint32_t c;
    std::memcpy(&c, &v[vertex * 3 + 2], 4);
    return c;
}

// Writes from scripts are clamped and never refused. The limit of 254 for viewOffset is 256 - 2,
// which leaves two samples in view, the fewest that can form a line.
TEST(GraphFields, WritesAreStoredAndBounded) {
    const struct {
        const char* name;
        const char* script;
        std::int32_t segmentCount, viewOffset, position;
    } cases[] = {
        {"defaults", "", 256, 0, 0},
        {"segmentCount 0 stores 1", "$g.segmentCount = 0;", 1, 0, 0},
        {"segmentCount -5 stores 1", "$g.segmentCount = -5;", 1, 0, 0},
        {"segmentCount 2", "$g.segmentCount = 2;", 2, 0, 0},
        {"a huge segmentCount stores 65536", "$g.segmentCount = 2000000000;", 65536, 0, 0},
        {"viewOffset 1000 stores 254", "$g.viewOffset = 1000;", 256, 254, 0},
        {"viewOffset 254 stays", "$g.viewOffset = 254;", 256, 254, 0},
        {"viewOffset -3 stores 0", "$g.viewOffset = -3;", 256, 0, 0},
        {"viewOffset 17", "$g.viewOffset = 17;", 256, 17, 0},
        {"position wraps into a smaller count", "$g.setArg(0, 1); $g.update(); $g.update(); $g.update(); $g.segmentCount = 2;",
         2, 0, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        GraphWorld w;
        GraphObj* g = w.start(k.script);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->segmentCount, k.segmentCount);
        EXPECT_EQ(g->viewOffset, k.viewOffset);
        EXPECT_EQ(g->position, k.position);
        // A series has either no storage or exactly one value per sample, also after segmentCount
        // has changed. Code that indexes by position depends on this.
        for (const engine::GraphSeries& s : g->series)
            EXPECT_TRUE(s.values.empty() || s.values.size() == std::size_t(g->samples()));
    }
}

TEST(GraphFields, ScriptReadsAndNatives) {
    GraphWorld w;
    // The values are written with other types on purpose and come back converted: 0 as false, "-2"
    // as -2.000. The colour 0x12345678 prints as 305419896, and the default white of series 0 as
    // -1. Indices 10 and -1 lie outside the colours: writing them does nothing and reading gives
    // 0.
    GraphObj* g = w.start(
        "$g.automaticUpdate = 0; $g.minValue = \"-2\"; $g.maxValue = 3; $g.textFormat = 12;\n"
        "$g.verticalLines = -4; $g.horizontalLines = 10;\n"
        "$g.setColor(3, 0x12345678); $g.setColor(10, 1); $g.setColor(-1, 1);\n"
        "print($g.automaticUpdate, \" \", $g.minValue, \" \", $g.maxValue, \" \", $g.textFormat, \" \", "
        "$g.verticalLines, \" \", $g.horizontalLines, \" \", $g.getColor(3), \" \", $g.getColor(0), \" \", "
        "$g.getColor(10), \" \", $g.getColor(-1));\n"
        "$g.setArg(12, 5); $g.setArg(-1, 5); $g.setArg(2, 9);\n"
        "thread :: { $g.setArg(400, 1); };");
    ASSERT_NE(g, nullptr);
    // The thread with the bad index runs in this frame, after start() has checked that nothing was
    // reported.
    w.run.frames(1);
    EXPECT_EQ(w.run.echoed(), "false -2.000 3.000 12 -4 10 305419896 -1 0 0");
    EXPECT_NE(w.run.reported().find("Array index out of bounds"), std::string::npos) << w.run.reported();
    // The list grows to the highest index written plus one, 12 + 1. An argument beyond the series
    // is kept but feeds none of them.
    EXPECT_EQ(g->args.size(), 13u);
    EXPECT_EQ(g->args[12].toInt(), 5);
    EXPECT_TRUE(g->series[2].active);
    // Storage for all samples is allocated when setArg first feeds a series; an unfed one stays
    // empty.
    EXPECT_EQ(g->series[2].values.size(), 256u);
    EXPECT_FALSE(g->series[0].active);
    EXPECT_TRUE(g->series[0].values.empty());
    EXPECT_EQ(g->series[1].color, 0xFFFF0000u);
}

// The clock runs at ten slots a second: 0.55 s gives 5.5, so five whole slots are passed and the
// half is carried over.
TEST(GraphSampling, ATickOf055SecondsFillsSlotsOneToFive) {
    GraphWorld w;
    GraphObj* g = w.start("$v = 7; $g.setArg(0, @$v);");
    ASSERT_NE(g, nullptr);
    g->tick(w.vm(), 0.55f);
    EXPECT_FLOAT_EQ(g->clock, 5.5f);
    EXPECT_EQ(g->position, 5);
    const std::vector<float>& s = g->series[0].values;
    // The position advances before the value is written, so the starting slot 0 keeps its zero.
    EXPECT_EQ(s[0], 0.0f);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(s[std::size_t(i)], 7.0f) << i;
    EXPECT_EQ(s[6], 0.0f);
    EXPECT_EQ(g->maxValue, 7.0f);
    EXPECT_EQ(g->minValue, 0.0f);

    // The reference is read at every sample; a value between the bounds moves neither.
    script::Value* v = w.run.self()->findVar(u"v");
    ASSERT_NE(v, nullptr);
    *v = Value::integer(3);
    // Brings the clock from 5.5 to 6.5, which passes exactly one more slot.
    g->tick(w.vm(), 0.1f);
    EXPECT_EQ(g->position, 6);
    EXPECT_EQ(s[6], 3.0f);
    EXPECT_EQ(g->maxValue, 7.0f);
    EXPECT_EQ(g->minValue, 0.0f);
}

// With automaticUpdate off the clock stands still and only update() moves the position, so the
// tick(5) in the script must leave no trace.
TEST(GraphSampling, UpdateStepsOneSlotAndResetEmpties) {
    GraphWorld w;
    GraphObj* g = w.start(
        "$g.automaticUpdate = false; $v = -3; $g.setArg(1, @$v); $g.update();\n"
        "$v = 12; $g.update(); $g.tick(5);");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->position, 2);
    EXPECT_EQ(g->series[1].values[1], -3.0f);
    EXPECT_EQ(g->series[1].values[2], 12.0f);
    // Both bounds start at 0 and widen as samples arrive: -3 lowers the minimum, then 12 raises
    // the maximum.
    EXPECT_EQ(g->minValue, -3.0f);
    EXPECT_EQ(g->maxValue, 12.0f);
    EXPECT_EQ(g->clock, 0.0f);  // no automatic update

    // Direct writes bypass the bounding done for scripts, so the values have to be resized by hand
    // to match the new count.
    g->segmentCount = 4;
    g->series[1].values.assign(4, 1.0f);
    g->position = 3;
    g->update(w.vm(), 0);  // wraps round: slot 0 only
    EXPECT_EQ(g->position, 0);
    // The series still refers to $v, which the script left at 12. The other slots keep their 1.
    EXPECT_EQ(g->series[1].values[0], 12.0f);
    EXPECT_EQ(g->series[1].values[3], 1.0f);

    const script::MethodInfo* reset = g->cls->findMethod(u"reset");
    ASSERT_NE(reset, nullptr);
    // Calls the native directly with no arguments, as a script's $g.reset() would.
    reset->body(w.vm(), g, 0, nullptr);
    for (const engine::GraphSeries& s : g->series) {
        EXPECT_TRUE(s.values.empty());
        EXPECT_FALSE(s.active);
    }
    EXPECT_EQ(g->position, 0);
    EXPECT_EQ(g->maxValue, 0.0f);
    EXPECT_EQ(g->minValue, 0.0f);
    // Colours and the sample count are settings, not data, so they survive a reset.
    EXPECT_EQ(g->series[1].color, 0xFFFF0000u);
    EXPECT_EQ(g->segmentCount, 4);
    // A series emptied by reset is not sampled until setArg feeds it again.
    g->update(w.vm(), 1);
    EXPECT_TRUE(g->series[1].values.empty());
}

// Position 1 is the newest slot, which makes slot 2 the oldest; viewOffset 1 drops that one. The
// line then starts at slot 3 and ends at slot 1.
TEST(GraphGeometry, SeriesRunFromOldestToNewest) {
    GraphWorld w;
    GraphObj* g = w.start("$g.setRect(100, 50, 40, 100); $g.segmentCount = 5; $g.viewOffset = 1; $g.setArg(0, 0);");
    ASSERT_NE(g, nullptr);
    g->series[0].values = {0, 1, 2, 3, 4};
    g->position = 1;
    g->minValue = 0;
    g->maxValue = 4;
    g->borderWidth = 2;
    const GraphGeometry geo = w.geometry(g);
    ASSERT_EQ(geo.seriesLines.size(), 1u);
    const std::vector<float>& line = geo.seriesLines[0];
    // One vertex of three floats for each of the four samples shown.
    ASSERT_EQ(line.size(), 4u * 3);
    // m = 4 shown; slots (1 + 1 + j + 1) mod 5 = 3, 4, 0, 1; step (40 - 4) / 3 = 12.
    // scale (80 - 4) / 4 = 19, base y = 90 + 50 - 2 = 138.
    const float xs[] = {102, 114, 126, 138};
    const float values[] = {3, 4, 0, 1};
    for (int j = 0; j < 4; ++j) {
        EXPECT_FLOAT_EQ(line[std::size_t(j) * 3], xs[j]);
        // Larger values lie higher, so y falls: the values 3, 4, 0 and 1 give 81, 62, 138 and 119.
        EXPECT_FLOAT_EQ(line[std::size_t(j) * 3 + 1], 138 - values[j] * 19);
        EXPECT_EQ(colourOf(line, std::size_t(j)), 0xFFFFFFFFu);
    }
    EXPECT_TRUE(geo.lines.empty());
    EXPECT_TRUE(geo.labels.empty());

    // The column step divides by the number of shown samples less one, which would be zero here.
    // Labels and vertical lines are switched on as well, to show that they are dropped too.
    g->segmentCount = 1;  // fewer than two shown samples: nothing at all
    g->textFormat = u"%0";
    g->verticalLines = 1;
    const GraphGeometry none = w.geometry(g);
    EXPECT_TRUE(none.seriesLines.empty());
    EXPECT_TRUE(none.lines.empty());
    EXPECT_TRUE(none.labels.empty());
}

TEST(GraphGeometry, HorizontalGridOfBaseTen) {
    GraphWorld w;
    GraphObj* g = w.start("$g.setRect(0, 0, 100, 100); $g.horizontalLines = 10; $g.maxValue = 57;");
    ASSERT_NE(g, nullptr);
    const GraphGeometry geo = w.geometry(g);
    // Eight lines of two vertices, three floats each: the values 0, 10 and so on up to 70, the
    // last one past the maximum of 57.
    ASSERT_EQ(geo.lines.size(), 8u * 2 * 3);
    const std::uint32_t major = engine::mulA(0xFFFFFFFF, 0.4f);
    const std::uint32_t minor = engine::mulA(0xFFFFFFFF, 0.9f * 0.15f);
    // A tenth of the height is left free at the top and at the bottom, so 80 of the 100 units
    // carry the range and the value 0 lies at y = 90.
    const float scale = 80.0f / 57.0f;
    for (int j = 0; j < 8; ++j) {
        SCOPED_TRACE(j);
        const std::size_t v = std::size_t(j) * 2;
        EXPECT_FLOAT_EQ(geo.lines[v * 3], 0);
        EXPECT_FLOAT_EQ(geo.lines[v * 3 + 3], 100);
        EXPECT_NEAR(geo.lines[v * 3 + 1], 90 - 10.0f * float(j) * scale, 1e-4);
        EXPECT_EQ(colourOf(geo.lines, v), j == 0 ? major : minor);
        EXPECT_EQ(colourOf(geo.lines, v + 1), j == 0 ? major : minor);
    }
    const engine::HorizontalGrid grid = engine::horizontalGrid(10, 0, 57);
    // The step is counted in lines per unit, not units per line: 0.1 means one line every 10, and
    // line j has the value j / 0.1.
    EXPECT_DOUBLE_EQ(grid.step, 0.1);
    EXPECT_EQ(grid.first, 0.0);
    EXPECT_EQ(grid.count, 8);
}

// Ten samples over a width of 90 leave nine gaps of 10. Counting back from the newest column, 9,
// every fourth line is major: 9, 5 and 1.
TEST(GraphGeometry, VerticalLinesCountMajorsFromTheNewestColumn) {
    GraphWorld w;
    GraphObj* g = w.start("$g.setRect(0, 0, 90, 10); $g.segmentCount = 10; $g.verticalLines = 4;");
    ASSERT_NE(g, nullptr);
    g->visibility = 0.5f;
    const GraphGeometry geo = w.geometry(g);
    ASSERT_EQ(geo.lines.size(), 10u * 2 * 3);
    // Visibility 0.5 halves both alphas, 0.4 to 0.2 and 0.15 to 0.075.
    const std::uint32_t major = engine::mulA(0xFFFFFFFF, 0.2f);
    const std::uint32_t minor = engine::mulA(0xFFFFFFFF, 0.075f);  // step 10: f = 1
    for (int k = 0; k < 10; ++k) {
        SCOPED_TRACE(k);
        const bool isMajor = k == 9 || k == 5 || k == 1;
        EXPECT_EQ(colourOf(geo.lines, std::size_t(k) * 2), isMajor ? major : minor);
        // A line takes six floats, so offset 0 is the first x, 1 the first y and 4 the second y.
        EXPECT_FLOAT_EQ(geo.lines[std::size_t(k) * 6], 10.0f * float(k));
        EXPECT_FLOAT_EQ(geo.lines[std::size_t(k) * 6 + 1], 0);
        EXPECT_FLOAT_EQ(geo.lines[std::size_t(k) * 6 + 4], 10);
    }
}

// The order is part of the check: zero, maximum, minimum, then the current value of a series. A
// bound needs enough of the range to itself to be labelled: -20 in a range of 77 is, -10 in a
// range of 67 is not.
TEST(GraphGeometry, LabelsInTheirOrder) {
    const struct {
        const char* name;
        float minValue, maxValue;
        bool series;
        std::vector<std::string> texts;
    } cases[] = {
        {"zero, maximum, minimum, current", -20, 57, true, {"0", "57.000", "-20.000", "3.000"}},
        {"a small minimum has no label", -10, 57, false, {"0", "57.000"}},
        {"a small maximum has no label", -57, 10, false, {"0", "-57.000"}},
        {"above zero: neither zero nor minimum", 5, 57, false, {"57.000"}},
        {"an empty range: zero only", 0, 0, false, {"0"}},
        {"an empty range away from zero", 3, 3, false, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        GraphWorld w;
        GraphObj* g = w.start("$g.setRect(10, 20, 100, 100); $g.textFormat = \"%0\";");
        ASSERT_NE(g, nullptr);
        g->minValue = k.minValue;
        g->maxValue = k.maxValue;
        if (k.series) {
            g->series[0].values.assign(256, 0.0f);
            // The position is still 0, so slot 0 holds the newest sample, the one the label shows.
            g->series[0].values[0] = 3;
        }
        const GraphGeometry geo = w.geometry(g);
        std::vector<std::string> texts;
        for (const engine::GraphLabel& l : geo.labels) texts.push_back(utf16ToUtf8(l.text));
        EXPECT_EQ(texts, k.texts);
        for (const engine::GraphLabel& l : geo.labels) {
            // The current value is aligned to the right edge: 10 + 100 less a width of 10 is 100.
            // The other labels start at the left edge.
            const float x = l.text == u"3.000" ? 10 + 100 - 2.0f * 5 : 10;
            EXPECT_EQ(l.x, x);
        }
    }
}

TEST(GraphGeometry, LabelTopsAreWholeUnitsFromALineHeightOfOne) {
    GraphWorld w;
    // A format without a placeholder yields the same text for every label, the one at zero
    // included.
    GraphObj* g = w.start("$g.setRect(0, 0, 100, 100); $g.textFormat = \"x\";");
    ASSERT_NE(g, nullptr);
    g->maxValue = 10;
    g->minValue = -10;
    // Below a line height of one the top keeps its fraction; from one upwards it is truncated.
    g->lineHeight = 0.5f;
    GraphGeometry geo = w.geometry(g);
    ASSERT_EQ(geo.labels.size(), 3u);
    EXPECT_FLOAT_EQ(geo.labels[0].y, 50 - 0.25f);  // zero halfway between 90 and 10
    EXPECT_EQ(geo.labels[0].text, u"x");
    g->lineHeight = 3;
    geo = w.geometry(g);
    EXPECT_EQ(geo.labels[0].y, 48.0f);  // 48.5 truncated
    EXPECT_EQ(geo.labels[1].y, 8.0f);   // max at 10, less 1.5
}

// Bases and ranges that would loop for ever, overflow or ask for any number of lines.
TEST(GraphGeometry, HorizontalGridIsBounded) {
    const struct {
        const char* name;
        std::int32_t base;
        float minValue, maxValue;
        // The exact number of lines, or -1 where only the limits are checked.
        int lines;
    } cases[] = {
        {"base 1, range below 0.5", 1, 0, 0.25f, 0},
        {"base 1, wide range", 1, 0, 1000, 0},
        {"base 0", 0, 0, 10, 0},
        {"negative base", -10, 0, 10, 0},
        {"base 37 (37^6 > 2^31)", 37, 0, 100, -1},
        {"base 2^31 - 1", 2147483647, 0, 1, -1},
        {"a range of 1e30", 2, -1e30f, 1e30f, 256},
        {"a range of 1e38 in base 10", 10, -1e38f, 1e38f, 256},
        {"base 2 over 0..1", 2, 0, 1, -1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Timed with the steady clock, so a change of the system time cannot upset the check.
        const auto t0 = std::chrono::steady_clock::now();
        const engine::HorizontalGrid grid = engine::horizontalGrid(k.base, k.minValue, k.maxValue);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
        if (k.lines >= 0) {
            EXPECT_EQ(grid.count, k.lines);
        }
        EXPECT_LE(grid.count, engine::kMaxGridLines);
        // Powers of 0 or 1 never grow and a negative base makes no sense as a spacing, so only
        // bases from 2 up must give lines, and at least two of them.
        if (k.base >= 2) {
            EXPECT_GE(grid.count, 2);
        }
        if (grid.count > 0) {
            // The lines span the range: the first at or below the minimum.
            EXPECT_LE(grid.first / grid.step, double(k.minValue) + 1e-6 * std::fabs(k.minValue) + 1e-9);
        }
    }
}

} // namespace
