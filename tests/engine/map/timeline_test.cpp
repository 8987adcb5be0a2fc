// The edit timeline through its C++ operations on a "gsGridTimeline" object of a running engine:
// recording, groups, brush strokes, the "onChange" events, and the timeline file.
#include "core/text.h"
#include "engine/engine.h"
#include "engine/map/grid_file.h"
#include "engine/map/grid_object.h"
#include "engine/map/timeline.h"
#include "engine/tools/laying/ground_paint.h"
#include "script/vm.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeline_file_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::engine;
using namespace vesk::test;
using script::Value;
using testing::ElementsAre;
using namespace std::string_literals;

namespace {

// An engine whose start script makes a timeline "$t" counting its "onChange" events in "$n", and
// a grid "$g" with a 16 x 16 map of base height 600 holding templates "road" and "house".
struct TimelineGame {
    // The folder and the temporary directory are declared before the engine, so they are destroyed
    // after it: members die in reverse order, and the engine gets the paths of both.
    GameFolder game;
    TempDir user;
    std::unique_ptr<Engine> engine;

    TimelineGame() {
        game.archive("metro.gs", GsArchive().stored("scripts/init.script",
                                                    "$n = 0;\n$t = new_gridTimeline(this);\n"
                                                    "event $t.onChange :: () { $n = $n + 1; }\n"
                                                    "$g = new_grid(this);\n$g.setSize(16, 16);\n"));
        engine = std::make_unique<Engine>(game.root(), user.path());
        engine->init(u"metro/scripts/init.script");
        GridData& map = *grid()->data;
        map.baseHeight = 600;
        map.templateNames = {"road", "house"};
        // Item i lies at (i, 2 * i), with template i % 2 and rotation i % 4. Item 3 is thus a
        // "house" at (3, 6) with rotation 3, which the tests below count on.
        for (int i = 0; i < 8; ++i)
            map.items.push_back({.templateIndex = static_cast<std::uint16_t>(i % 2), .rotation = static_cast<std::uint8_t>(i % 4),
                                 .x = static_cast<std::int16_t>(i), .height = 600, .z = static_cast<std::int16_t>(2 * i)});
        // Nearly all flag bits are set, so that the create test can see which of them each kind of
        // record keeps.
        map.items[3].flags = 0xFFFFFF00u;
    }
    script::VM& vm() { return *engine->vm; }
    script::Object* object(const char16_t* name) { return engine->root->findVar(name)->objectPtr(); }
    script::Object* timeline() { return object(u"t"); }
    GridObj* grid() { return asGrid(object(u"g")); }
    // Read without running a frame in between, so the tests also rely on "onChange" having been
    // handled by the time a recording call returns.
    int changes() { return engine->root->findVar(u"n")->toInt(); }
    // The live days, not a copy. Indexing with a day that is absent adds it with an empty list,
    // and such a day counts when the file is written.
    TimelineData& data() { return timelineDataOf(timeline()); }
    void setDay(int day) { vm().setMember(Value::object(timeline()), u"currentDay", Value::integer(day)); }
    // Kinds come in list order, newest record first. Asking for an absent day creates it through
    // operator[], so a test that expects no days must check data().empty() without calling this
    // first.
    std::vector<std::uint32_t> kinds(std::uint32_t day) {
        std::vector<std::uint32_t> k;
        for (const Action& a : data()[day]) k.push_back(a.kind);
        return k;
    }
};

Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Strings keep zero bytes in the middle, so whole records can be compared with the builders'
// output in one EXPECT_EQ.
std::string toString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The bytes of one record with its 8-byte chunk header, as it would stand inside a day or a group.
std::string actionBytes(const Action& a) {
    Bytes out;
    writeTimelineAction(out, a);
    return toString(out);
}

TEST(TimelineRecording, AnEmptyGroupLeavesNoTraceButFiresTwice) {
    TimelineGame g;
    g.setDay(3);
    timelineBeginGroup(g.vm(), g.timeline(), "%5");
    // While open, the group already stands in its day. Ending it empty takes out both the group
    // and the day that was added for it.
    EXPECT_EQ(g.kinds(3), std::vector<std::uint32_t>{kActionGroup});
    timelineEndGroup(g.vm(), g.timeline());
    EXPECT_TRUE(g.data().empty());
    EXPECT_EQ(g.changes(), 2);
    // A day that held something keeps it.
    timelineRecordWater(g.vm(), g.timeline(), 1, 2, true);
    // Day 3 holds the water record by now, so dropping the empty group must leave the day and that
    // record in place.
    timelineBeginGroup(g.vm(), g.timeline(), "x");
    timelineEndGroup(g.vm(), g.timeline());
    EXPECT_EQ(g.kinds(3), std::vector<std::uint32_t>{kActionWater});
}

TEST(TimelineRecording, NestedGroupsMakeOneGroupAndOnlyTheOutermostEndFires) {
    TimelineGame g;
    g.setDay(1);
    // A name of 40 characters is cut to 31 when recorded, as the check on groupName shows; a name
    // of 32 can only be set on an action directly.
    timelineBeginGroup(g.vm(), g.timeline(), std::string(40, 'g'));
    // The inner begin adds no action and its name is lost. It only deepens the nesting, so that
    // the first end does not close the group.
    timelineBeginGroup(g.vm(), g.timeline(), "inner");
    timelineRecordDelete(g.vm(), g.timeline(), g.grid(), 2);
    g.setDay(2);  // recording inside the group stays in the group
    timelineRecordWater(g.vm(), g.timeline(), 5, 6, false);
    timelineEndGroup(g.vm(), g.timeline());
    // The one event so far came from the outer begin. The inner begin, the two records and the
    // inner end fired none.
    EXPECT_EQ(g.changes(), 1);
    timelineEndGroup(g.vm(), g.timeline());
    EXPECT_EQ(g.changes(), 2);
    // Day 2 was never added, although it was the current day when the water was recorded: an open
    // group takes the record instead.
    ASSERT_EQ(g.data().size(), 1u);
    const Action& group = g.data()[1].front();
    EXPECT_EQ(group.groupName, std::string(31, 'g'));
    ASSERT_EQ(group.children.size(), 2u);
    // Children are held newest first too, so the water recorded after the delete comes before it.
    EXPECT_EQ(group.children.front().kind, kActionWater);
    EXPECT_EQ(group.children.back().kind, kActionDelete);
    // After the group: the current day again.
    timelineRecordWater(g.vm(), g.timeline(), 5, 6, true);
    EXPECT_EQ(g.kinds(2), std::vector<std::uint32_t>{kActionWater});
}

TEST(TimelineRecording, AGroupScopeClosesItsGroupAlsoWhenLeftByAnError) {
    for (bool failing : {false, true}) {
        TimelineGame g;
        g.setDay(1);
        try {
            // The scope's destructor ends the group, on the normal way out as well as when the
            // exception unwinds the block. Without that, the group would stay open and swallow all
            // later records.
            TimelineGroupScope group(g.vm(), g.timeline(), "%8");
            timelineRecordDelete(g.vm(), g.timeline(), g.grid(), 2);
            if (failing) throw std::runtime_error("an edit failed");
        } catch (const std::runtime_error&) {
        }
        EXPECT_FALSE(timelineGroupState(g.timeline()).open) << failing;
        // One event for the begin and one for the end, also on the error path. The delete inside
        // adds none.
        EXPECT_EQ(g.changes(), 2) << failing;
        ASSERT_EQ(g.kinds(1), std::vector<std::uint32_t>{kActionGroup}) << failing;
        EXPECT_EQ(g.data()[1].front().children.size(), 1u) << failing;
        // Later records land outside the group.
        timelineRecordWater(g.vm(), g.timeline(), 5, 6, true);
        EXPECT_EQ(g.kinds(1), (std::vector<std::uint32_t>{kActionWater, kActionGroup})) << failing;
    }
    // A null timeline: nothing is begun or ended.
    TimelineGame g;
    { TimelineGroupScope none(g.vm(), nullptr, "%8"); }
    EXPECT_EQ(g.changes(), 0);
}

TEST(TimelineRecording, BrushStrokesMergeWhileTheSettingsStay) {
    TimelineGame g;
    timelineRecordBrush(g.vm(), g.timeline(), 0x141, 2, 10, 5, 20);
    // Only the low byte of kind and size is compared: 0x141 gives 0x41, and 0x102 gives 2. The
    // call therefore adds a point to the open stroke and fires no event.
    timelineRecordBrush(g.vm(), g.timeline(), 0x41, 0x102, 11, 5, 21);  // equal on the low bits
    EXPECT_EQ(g.changes(), 1);
    ASSERT_EQ(g.kinds(0).size(), 1u);
    const Action& stroke = g.data()[0].front();
    EXPECT_EQ(stroke.brushKind, 0x41);
    EXPECT_EQ(stroke.brushPoints.size(), 2u);
    // Points are appended in the order painted, unlike actions, which go to the front of their
    // list.
    EXPECT_EQ(stroke.brushPoints[1].x, 11);
    EXPECT_EQ(stroke.brushPoints[1].z, 21);
    timelineRecordBrush(g.vm(), g.timeline(), 0x41, 2, 12, 6, 22);  // another amount
    EXPECT_EQ(g.kinds(0).size(), 2u);
    // Closing ends the stroke without recording anything. The next call starts a new stroke though
    // kind, size and amount are unchanged.
    timelineCloseBrush(g.timeline());
    timelineRecordBrush(g.vm(), g.timeline(), 0x41, 2, 12, 6, 22);
    EXPECT_EQ(g.kinds(0).size(), 3u);
    // One event for each stroke begun: the first, the one with another amount, and the one after
    // the close.
    EXPECT_EQ(g.changes(), 3);
    // 65,535 points fit one stroke; the next starts a new one.
    for (int i = 1; i < 65535; ++i) timelineRecordBrush(g.vm(), g.timeline(), 0x41, 2, i, 6, i);
    // The stroke had one point already and the loop added 65,534. The file keeps the point count
    // in 16 bits, so a longer stroke could not be written.
    EXPECT_EQ(g.data()[0].front().brushPoints.size(), 65535u);
    timelineRecordBrush(g.vm(), g.timeline(), 0x41, 2, 0, 6, 0);
    EXPECT_EQ(g.kinds(0).size(), 4u);
    EXPECT_EQ(g.data()[0].front().brushPoints.size(), 1u);
}

TEST(TimelineRecording, CurrentDayBelowOneRecordsUnderDayZero) {
    TimelineGame g;
    // A negative day must not be converted to unsigned as it is: -4 would become a day near 2^32.
    g.setDay(-4);
    timelineRecordWater(g.vm(), g.timeline(), 0, 0, true);
    EXPECT_EQ(g.kinds(0).size(), 1u);
    // An object without the field: its variable, undefined counting as 0.
    script::Ref<script::Object> plain = g.vm().newObject(g.vm().findClass("gsModule"), nullptr);
    plain->var(u"currentDay");
    timelineRecordWater(g.vm(), plain.get(), 0, 0, true);
    EXPECT_EQ(timelineDataOf(plain.get()).begin()->first, 0u);
    plain->var(u"currentDay") = Value::integer(9);
    timelineRecordWater(g.vm(), plain.get(), 0, 0, true);
    EXPECT_EQ(timelineDataOf(plain.get()).rbegin()->first, 9u);
    // A later object at the same address never sees these actions.
    plain->id += 1000;
    // The object's address is the same but its id differs, so the lookup must go by the id as well
    // and give an empty timeline.
    EXPECT_TRUE(timelineDataOf(plain.get()).empty());
}

TEST(TimelineRecording, CreateRecordsVariationAndExtrasAfterTheCreate) {
    TimelineGame g;
    GridData& map = *g.grid()->data;
    // A link is the index of the linked item plus one, with 0 for none. Link 2 means item 1, the
    // "house" at x 1 that the create record names below.
    map.items[3].link = 2;
    map.items[3].aux = 2;
    map.items[3].scale = std::numeric_limits<float>::quiet_NaN();
    timelineRecordCreate(g.vm(), g.timeline(), g.grid(), 3);
    // Newest first, so the create is at the back. A replay applies a list from the back and has
    // the item before its variation and extras arrive.
    EXPECT_EQ(g.kinds(0), (std::vector<std::uint32_t>{kActionExtras, kActionVariation, kActionCreate}));
    EXPECT_EQ(g.changes(), 3);
    const Action& create = g.data()[0].back();
    EXPECT_EQ(create.item.templateName, "house");
    EXPECT_EQ(create.item.x, 3);
    EXPECT_EQ(create.item.z, 6);
    EXPECT_EQ(create.item.rotation, 3);
    EXPECT_EQ(create.item.height, 512);  // map units: 600 - 600 + 512
    // Of the item's 0xFFFFFF00 the create record keeps two bits; the extras record below keeps
    // only 0x02000000.
    EXPECT_EQ(create.item.flags, 0x42000000u);
    EXPECT_EQ(create.linked.templateName, "house");
    EXPECT_EQ(create.linked.x, 1);
    EXPECT_EQ(g.data()[0].front().item.flags, 0x02000000u);
    // NaN is not equal to itself, so EXPECT_EQ would fail here even when the value was kept.
    EXPECT_TRUE(std::isnan(g.data()[0].front().scale));
    // Out of range: nothing.
    timelineRecordCreate(g.vm(), g.timeline(), g.grid(), 8);
    // Item 1 exists, so it is the null timeline alone that makes this call do nothing.
    timelineRecordCreate(g.vm(), nullptr, g.grid(), 1);
    EXPECT_EQ(g.kinds(0).size(), 3u);
}

TEST(TimelineRecording, CreateManyRecordsOneBatchWithOneEvent) {
    TimelineGame g;
    GridData& map = *g.grid()->data;
    map.items[5].aux = 1;
    map.items[6].removed = true;
    // Index -1, the removed item 6 and index 99 are skipped, while 5 is recorded each time it is
    // named. That leaves items 5, 5 and 0, and only 5 has a variation.
    timelineRecordCreateMany(g.vm(), g.timeline(), g.grid(), {5, -1, 5, 6, 99, 0});
    EXPECT_EQ(g.changes(), 1);
    EXPECT_EQ(g.kinds(0), (std::vector<std::uint32_t>{kActionCreate, kActionVariation, kActionCreate, kActionVariation,
                                                      kActionCreate}));
    // The indices are recorded in the order given, so the last one, item 0, ends up at the front
    // and the first, item 5, at the back.
    EXPECT_EQ(g.data()[0].front().item.x, 0);
    EXPECT_EQ(g.data()[0].back().item.x, 5);
}

TEST(TimelineRecording, PatchAndPayloadActions) {
    TimelineGame g;
    timelineRecordPatch(g.vm(), g.timeline(), 1, 2, 2, 1, {-1, 300}, {0x10, 0x2000});
    // No width means no cells, so nothing is recorded. The next two calls are refused because 2 x
    // 1 cells need exactly two heights and two flags.
    timelineRecordPatch(g.vm(), g.timeline(), 1, 2, 0, 1, {}, {});
    timelineRecordPatch(g.vm(), g.timeline(), 1, 2, 2, 1, {1}, {1, 2});
    timelineRecordPatch(g.vm(), g.timeline(), 1, 2, 2, 1, {1, 2}, {1});
    timelineRecordPaintEdges(g.vm(), g.timeline(), *g.grid()->data, 0, 0, 0, 4);
    ASSERT_EQ(g.kinds(0), std::vector<std::uint32_t>{kActionPatch});
    // Four 16-bit numbers (x 1, z 2, width 2, length 1), then a height and a flag word for each
    // cell, low byte first: -1 is FF FF, 300 is 2C 01 and 0x2000 is 00 20.
    EXPECT_EQ(toString(g.data()[0].front().payload),
              std::string("\1\0\2\0\2\0\1\0\xFF\xFF\x10\0\x2C\x01\0\x20", 16));
    timelineRecordName(g.vm(), g.timeline(), g.grid(), 1, "Neue Straße");
    EXPECT_EQ(g.data()[0].front().newName, "Neue Straße");
}

TEST(TimelineFile, EmptyTimelineIsSixteenBytes) {
    TimelineGame g;
    g.setDay(7);
    EXPECT_EQ(toString(writeTimelineFile(g.vm(), g.timeline())), timelineFile(0, 7, ""));
    // A day whose list is empty writes no chunk but counts for the day count.
    g.data()[4];
    // The day count is the highest day plus one, so the empty day 4 gives 5 although no day chunk
    // follows.
    EXPECT_EQ(toString(writeTimelineFile(g.vm(), g.timeline())), timelineFile(5, 7, ""));
}

TEST(TimelineFile, RecordLayouts) {
    Action linked(kActionCreate);
    linked.item = {"house", 1, -2, 3, 1, 0x42000000};
    linked.linked = {"road", 4, 5, 6, 0, 0};
    EXPECT_EQ(actionBytes(linked), gridChunk(0x07081030, timelineSnapshot("house", 1, -2, 3, 1, 0x42000000) +
                                                              timelineSnapshot("road", 4, 5, 6, 0, 0)));
    // A snapshot takes 44 bytes, and a linked create holds two of them after its 8-byte chunk
    // header.
    EXPECT_EQ(actionBytes(linked).size(), 8u + 88);
    linked.linked = {};
    EXPECT_EQ(actionBytes(linked), gridChunk(0x07081020, timelineSnapshot("house", 1, -2, 3, 1, 0x42000000)));
    // A linked create read from a file without a linked name is written as a plain create, so
    // that reading it again does not take the next record's bytes for its linked item.
    linked.kind = kActionCreateLinked;
    EXPECT_EQ(actionBytes(linked), gridChunk(0x07081020, timelineSnapshot("house", 1, -2, 3, 1, 0x42000000)));

    const std::string snap = timelineSnapshot("", 0, 0, 0, 0, 0);
    // New names end with a zero and are padded to a multiple of four bytes. "abc" fits in 4,
    // "abcd" needs 8 because of its terminator, and an empty name still takes 4.
    for (const auto& [name, field] : std::vector<std::pair<std::string, std::string>>{
             {"abc", std::string("abc\0", 4)}, {"abcd", std::string("abcd\0\0\0\0", 8)}, {"", std::string(4, '\0')}}) {
        Action rename(kActionRename);
        rename.newName = name;
        EXPECT_EQ(actionBytes(rename), gridChunk(0x07081071, snap + field)) << name;
    }

    Action brush(kActionBrush);
    brush.brushKind = 0x41;
    brush.brushSize = 0xC2;
    brush.brushAmount = -3;
    brush.brushPoints = {{1, -1}, {2, 3}};
    // Kind and size take one byte each, then come the count 2 and the amount -3 as FD FF, two zero
    // bytes, and the points as signed 16-bit pairs.
    EXPECT_EQ(actionBytes(brush), gridChunk(0x07081050, std::string("\x41\xC2\2\0\xFD\xFF\0\0\1\0\xFF\xFF\2\0\3\0", 16)));
    Action water(kActionWater);
    water.waterX = 7;
    water.waterZ = 0x102;
    water.waterSet = 1;
    EXPECT_EQ(actionBytes(water), gridChunk(0x07081060, std::string("\7\0\0\0\2\1\1\0", 8)));

    // A 32-byte group name has no terminating zero and reads back whole.
    Action group(kActionGroup);
    group.groupName = std::string(32, 'n');
    group.children.push_back(std::move(water));
    const std::string bytes = actionBytes(group);
    // A group's chunk holds the 32-byte name and then its children as complete chunks, so its
    // length covers them all.
    EXPECT_EQ(bytes, gridChunk(0x07081010, std::string(32, 'n') + gridChunk(0x07081060, std::string("\7\0\0\0\2\1\1\0", 8))));
    ActionList back;
    readTimelineActions(toBytes(bytes), 0, bytes.size(), back);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back.front().groupName, std::string(32, 'n'));
    EXPECT_EQ(back.front().children.front().waterZ, 0x102);
}

TEST(TimelineFile, ReadingMergesDaysConvertsOldRenamesAndSetsTheDay) {
    TimelineGame g;
    const std::string a = gridChunk(0x07081040, timelineSnapshot("a", 1, 0, 0, 0, 0));
    const std::string b = gridChunk(0x07081040, timelineSnapshot("b", 2, 0, 0, 0, 0));
    // The old rename record, 0x07081070, holds its text in Windows-1252, where E9 is "é" and 80 is
    // the euro sign. Reading turns it into UTF-8 and into the newer kind.
    const std::string old = gridChunk(0x07081070, timelineSnapshot("c", 3, 0, 0, 0, 0) + "Caf\xE9 \x80\0\0\0"s);
    const std::string file = timelineFile(4, 11, timelineDay(3, a) + timelineDay(1, old) + timelineDay(3, b) +
                                                     gridChunk(0x07089999, "skipped"));
    timelineRecordWater(g.vm(), g.timeline(), 1, 1, true);  // replaced by the file
    ASSERT_TRUE(readTimelineFile(g.vm(), g.timeline(), toBytes(file)));
    // Days 1 and 3 remain: the two chunks of day 3 are joined, the unknown chunk is passed over,
    // and the water recorded under day 0 is gone.
    ASSERT_EQ(g.data().size(), 2u);
    ASSERT_EQ(g.data()[3].size(), 2u);
    // The records of the later chunk go behind those of the earlier one, so the file's order is
    // kept.
    EXPECT_EQ(g.data()[3].front().item.templateName, "a");
    EXPECT_EQ(g.data()[3].back().item.templateName, "b");
    const Action& rename = g.data()[1].front();
    EXPECT_EQ(rename.kind, kActionRename);
    EXPECT_EQ(rename.newName, "Caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(g.vm().getMember(Value::object(g.timeline()), u"currentDay").toInt(), 11);
    const std::string saved = toString(writeTimelineFile(g.vm(), g.timeline()));
    // The record id as it lies in the file, low byte first. Saving writes the rename under the
    // newer id only.
    EXPECT_EQ(saved.find(std::string("\x70\x10\x08\x07", 4)), std::string::npos);
    EXPECT_NE(saved.find(std::string("\x71\x10\x08\x07", 4)), std::string::npos);
}

TEST(TimelineFile, ShortExtrasRecordsKeepTheirDefaults) {
    // After the snapshot there is just one float, 00 00 00 3F, which is 0.5: the angle. Offsets
    // and scale are absent and stay at 0 and 1.
    const std::string bytes = gridChunk(0x070810B0, timelineSnapshot("t", 0, 0, 0, 0, 0) + "\0\0\0\x3F"s);
    ActionList list;
    readTimelineActions(toBytes(bytes), 0, bytes.size(), list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front().angle, 0.5f);
    EXPECT_EQ(list.front().offsetX, 0.0f);
    EXPECT_EQ(list.front().scale, 1.0f);
    // Writing fills the record up again: 44 bytes of snapshot and four floats make 60.
    EXPECT_EQ(actionBytes(list.front()).size(), 8u + 60);
}

TEST(TimelineFile, SaveLoadSaveIsByteIdentical) {
    TimelineGame g;
    g.grid()->data->items[4].offsetX = 0.25f;
    g.setDay(2);
    timelineBeginGroup(g.vm(), g.timeline(), "%12");
    timelineRecordCreate(g.vm(), g.timeline(), g.grid(), 4);
    timelineBeginGroup(g.vm(), g.timeline(), "nested");
    timelineRecordDelete(g.vm(), g.timeline(), g.grid(), 3);
    timelineEndGroup(g.vm(), g.timeline());
    timelineEndGroup(g.vm(), g.timeline());
    g.setDay(5);
    timelineRecordBrush(g.vm(), g.timeline(), 20, 3, 1, -40, 2);
    // Same settings as the call before, so day 5 gets one stroke with two points.
    timelineRecordBrush(g.vm(), g.timeline(), 20, 3, 2, -40, 3);
    timelineRecordVariation(g.vm(), g.timeline(), g.grid(), 1, 4);
    timelineRecordName(g.vm(), g.timeline(), g.grid(), 2, "Am Markt");
    timelineRecordPatch(g.vm(), g.timeline(), 0, 0, 1, 1, {5}, {6});
    timelineRecordWater(g.vm(), g.timeline(), 3, 4, true);
    // A kind the timeline does not know keeps its payload as raw bytes. Dropping it on load or
    // save would make the two files differ.
    Action unknown(0x07081FF0);
    unknown.payload = {1, 2, 3};
    timelineRecordAction(g.vm(), g.timeline(), std::move(unknown));
    const Bytes first = writeTimelineFile(g.vm(), g.timeline());

    script::Ref<script::Object> other = g.vm().newObject(g.vm().findClass("gsGridTimeline"), nullptr);
    ASSERT_TRUE(readTimelineFile(g.vm(), other.get(), first));
    EXPECT_EQ(toString(writeTimelineFile(g.vm(), other.get())), toString(first));
    // The nested group merged into the outer one, which holds the create, the extras caused by the
    // offset, and the delete.
    EXPECT_EQ(timelineDataOf(other.get())[2].front().children.size(), 3u);
}

TEST(TimelineFile, BadFilesChangeNothing) {
    TimelineGame g;
    g.setDay(6);
    timelineRecordWater(g.vm(), g.timeline(), 1, 1, true);
    // One byte less than the 16-byte header, and a header with another id. Both must be refused
    // before the days or the current day are touched.
    for (const std::string& bad : {std::string(15, '\0'), timelineFile(0, 1, "", std::nullopt, 0x07080001)}) {
        EXPECT_FALSE(readTimelineFile(g.vm(), g.timeline(), toBytes(bad)));
        EXPECT_EQ(g.kinds(6).size(), 1u);
        EXPECT_EQ(g.vm().getMember(Value::object(g.timeline()), u"currentDay").toInt(), 6);
    }
    // Truncated: records are bounded by the header's size and their parents.
    const std::string rec = gridChunk(0x07081040, timelineSnapshot("a", 1, 0, 0, 0, 0));
    const std::string file = timelineFile(2, 1, timelineDay(1, rec + rec));
    // Each record has 52 bytes, so the cut leaves 42 of the second one. Its length field now
    // reaches past the end of the data and must be limited to what is there.
    ASSERT_TRUE(readTimelineFile(g.vm(), g.timeline(), toBytes(file.substr(0, file.size() - 10))));
    EXPECT_EQ(g.kinds(1).size(), 2u);  // the second record is cut but kept
    // Here the bytes are complete but the size in the header leaves no room for the second record,
    // so reading stops after the first.
    ASSERT_TRUE(readTimelineFile(g.vm(), g.timeline(), toBytes(timelineFile(2, 1, timelineDay(1, rec + rec), 16 + 16 + 52 - 8))));
    EXPECT_EQ(g.kinds(1).size(), 1u);
}

TEST(TimelineFile, DeeplyNestedGroupsLoadSaveAndDieWithoutRecursion) {
    TimelineGame g;
    constexpr int kDepth = 100000;
    // Built from the inside out: each group's length covers its whole subtree.
    std::string records = gridChunk(0x07081060, std::string("\1\0\0\0\2\0\1\0", 8));
    std::string name(32, '\0');
    name[0] = 'g';
    std::string nested;
    {
        // Lengths are worked out from the innermost group to the outermost, then written the other
        // way round. Wrapping the string once for each level would copy it 100,000 times.
        std::vector<std::uint32_t> lengths(kDepth);
        std::size_t inner = records.size();
        for (int i = kDepth - 1; i >= 0; --i) {
            // The innermost group holds a 16-byte water record, so its length is 32 + 16 = 48.
            // With its 8-byte header it adds 40 bytes, and the group around it gets 32 + 56 = 88.
            lengths[i] = static_cast<std::uint32_t>(32 + inner);
            inner += 40;
        }
        nested.reserve(inner);
        // Nothing follows a group's children, so writing all the group headers in a row and then
        // the one record gives the full nesting.
        for (int i = 0; i < kDepth; ++i) {
            putLe32(nested, 0x07081010);
            putLe32(nested, lengths[i]);
            nested += name;
        }
        nested += records;
    }
    const std::string file = timelineFile(1, 0, timelineDay(0, nested));
    ASSERT_TRUE(readTimelineFile(g.vm(), g.timeline(), toBytes(file)));
    const Action* a = &g.data()[0].front();
    int depth = 1;
    while (!a->children.empty() && a->children.front().kind == kActionGroup) {
        a = &a->children.front();
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(a->children.front().waterX, 1);
    EXPECT_EQ(toString(writeTimelineFile(g.vm(), g.timeline())), file);
    // Copies walk the nesting too; assigning an action one of its own descendants works.
    const TimelineData copy = g.data();
    EXPECT_EQ(actionBytes(copy.at(0).front()), nested);
    Action outer = copy.at(0).front();
    // The source is part of the target, so the assignment must take it over before the old
    // children are destroyed.
    outer = outer.children.front().children.front();
    // Two groups were left out, each with 40 bytes of chunk header and name in front of its child.
    EXPECT_EQ(actionBytes(outer), nested.substr(80));
    // Reading an empty timeline replaces the days and destroys the deep nesting. One stack frame
    // for each level could overflow the stack here.
    ASSERT_TRUE(readTimelineFile(g.vm(), g.timeline(), toBytes(timelineFile(0, 0, ""))));
    EXPECT_TRUE(g.data().empty());
}

} // namespace
