// The map-file sections of curved roads and procedural buildings, their timeline byte records,
// and how the map loader and saver use them; files built byte by byte by the shared builder.
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/buildings/record.h"
#include "engine/curves/sections.h"
#include "engine/map/grid_file.h"
#include "engine/map/grid_object.h"
#include "engine/map/timeline.h"
#include "engine/registrations.h"
#include "script/binding.h"
#include "script/vm.h"
#include "tests/support/grid_file_builder.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::test;
using engine::GridData;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

using Curve = GridData::CurveRoad;
using Building = GridData::ProcBuilding;

// Copies byte for byte through iterators, so zero bytes inside a chunk survive. Reading it as a C
// string would stop at the first one.
Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string toString(const Bytes& b) { return std::string(b.begin(), b.end()); }
// NaN compares false with everything, so a plain "greater than the limit" check would let it
// through. That is why the tests below try it apart from infinite and oversized values.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The log of the test, kept in a file of its own while the object lives.
struct LogFile {
    // The destructor body runs before this member is destroyed, so the log is switched away from
    // the file while its directory still exists.
    TempDir dir;
    LogFile() { logSetFile(pathToUtf8(dir / "log.txt")); }
    ~LogFile() { logSetFile(""); }
    std::string text() const { return readFile(dir / "log.txt"); }
};

// Reads a curve chunk built by the builder (its payload is everything after 8 bytes).
GridData curvesOf(const std::string& chunk) {
    GridData map;
    map.curves.resize(3);  // replaced, whatever the payload holds
    const Bytes bytes = toBytes(chunk);
    // The last two numbers are absolute offsets into the bytes, begin and end, not an offset and a
    // length. Passing the real size as the end lets a test shorten a chunk without rebuilding its
    // header.
    engine::parseCurveSection(bytes, 8, bytes.size(), map);
    return map;
}

// Unlike curvesOf, this starts from an empty list, because the building reader appends to what is
// there while the curve reader replaces it.
GridData buildingsOf(const std::string& chunk) {
    GridData map;
    const Bytes bytes = toBytes(chunk);
    engine::parseProcBuildingSection(bytes, 8, bytes.size(), map);
    return map;
}

// Values differ from field to field, so a swapped or shifted field shows up in a comparison. Flags
// travel as a float: 37.0 becomes the byte 0x25. The side byte 0xFF stands for -1.
GridCurveRecord sampleRecord() {
    GridCurveRecord r;
    r.startPoint[0] = -12.5f;
    r.startPoint[1] = 3.0f;
    r.startDir[0] = 0.6f;
    r.startDir[1] = 0.8f;
    r.endPoint[0] = 40.0f;
    r.endPoint[2] = -7.25f;
    r.startHandle = 8.0f;
    r.endHandle = 9.5f;
    r.flags = 37.0f;
    r.kindWord = 0x0201;  // kind 1, level 2
    r.stops = {{.position = 4.0f, .side = 0xFF, .type = 1, .design = 2}, {.position = 20.0f, .side = 1}};
    r.name = "Main Street";
    return r;
}

TEST(CurveSection, EmptyListAndRoundTrip) {
    GridData map;
    Bytes out;
    engine::writeCurveSection(map, out);
    // Little-endian words: the id 0x07F00000, the payload size 4, then the count word 0xC0000000.
    // Its bit 31 says that records carry stops, bit 30 that they carry names too, and the low bits
    // hold the count, here 0. An empty list still gives a whole chunk.
    EXPECT_EQ(out, (Bytes{0x00, 0x00, 0xF0, 0x07, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0}));

    // The second record keeps the builder's defaults, so a record without stops or a name also
    // goes through the round trip, right behind one of variable length.
    const std::string chunk = gridCurveSection({sampleRecord(), GridCurveRecord{}});
    map = curvesOf(chunk);
    ASSERT_EQ(map.curves.size(), 2u);
    const Curve& c = map.curves[0];
    EXPECT_EQ(c.startPoint, (std::array<float, 3>{-12.5f, 3.0f, 0.0f}));
    EXPECT_EQ(c.startDir, (std::array<float, 2>{0.6f, 0.8f}));
    EXPECT_EQ(c.endPoint[2], -7.25f);
    EXPECT_EQ(c.endHandle, 9.5f);
    EXPECT_EQ(c.flags, 0x25);
    EXPECT_EQ(c.kind, 1);
    EXPECT_EQ(c.level, 2);
    ASSERT_EQ(c.stops.size(), 2u);
    EXPECT_EQ(c.stops[0].side, -1);
    EXPECT_EQ(c.stops[0].type, 1);
    EXPECT_EQ(c.stops[0].design, 2);
    EXPECT_EQ(c.stops[1].position, 20.0f);
    EXPECT_EQ(c.name, "Main Street");
    // The writer gives back the builder's bytes.
    out.clear();
    engine::writeCurveSection(map, out);
    EXPECT_EQ(toString(out), chunk);
}

TEST(CurveSection, WriterFields) {
    Curve c;
    c.flags = 0x25;
    c.kind = 300;  // only the low byte is stored
    c.level = 1;
    // The name length is stored in 16 bits, so the writer must cut at 65535 characters. Of these
    // 70000 the last 4465 are lost; storing the full length would wrap the number and misplace
    // whatever follows.
    c.name.assign(70000, 'n');
    c.stops = {{.position = 1.5f, .side = -1, .type = 1, .design = 3}};
    GridData map;
    map.curves = {c};
    Bytes out;
    engine::writeCurveSection(map, out);
    GridCurveRecord expected;
    expected.flags = 37.0f;
    expected.kindWord = (300 & 0xFF) | 0x100;
    expected.stops = {{.position = 1.5f, .side = 0xFF, .type = 1, .design = 3}};
    expected.name.assign(65535, 'n');
    EXPECT_EQ(toString(out), gridCurveSection({expected}));
}

TEST(CurveSection, ReaderCases) {
    // The fraction is cut off, not rounded: 37.9 becomes 37, which is 0x25. Rounding would give
    // 38, or 0x26.
    GridCurveRecord flag379;
    flag379.flags = 37.9f;
    flag379.kindWord = 0xABCD0C07;  // bits 16..31 ignored; kind 7, level 12
    GridCurveRecord sides;
    // Only the sign of the byte counts. 0x81 is negative as a signed byte and reads as -1, while
    // 0x00 and 0x7F both read as 1, so a side is never 0 here.
    sides.stops = {{.side = 0x81}, {.side = 0x00}, {.side = 0x7F}};
    GridCurveRecord negativeFlag;
    negativeFlag.flags = -1.5f;  // truncated to -1, low byte 0xFF
    GridCurveRecord named = sampleRecord();
    std::string cutThird = gridCurveSection({named, named, named});
    // Takes 3 bytes off the 11-letter name of the last record. A name that isn't whole drops its
    // record, but the two before it stay.
    cutThird.resize(cutThird.size() - 3);
    GridCurveRecord longName = sampleRecord();
    longName.nameLength = 500;  // runs past the end: this record and all after it go
    GridCurveRecord stopsCut;
    stopsCut.stops = {{.position = 1}, {.position = 2}, {.position = 3}};
    std::string cutStops = gridCurveSection({stopsCut});
    // The 2 bytes are the empty name's length, the 5 come off the last stop. Unlike a cut name, a
    // cut stop list keeps the curve, with its two whole stops and an empty name.
    cutStops.resize(cutStops.size() - 2 - 5);  // no name, the third stop cut

    // The second argument of gridCurveSection sets the count word. Names need both top bits: with
    // 0x40000001 the record is still the plain 56-byte form. A count larger than the data, such as
    // 9 with one record, gives just the records that are there.
    struct Case {
        const char* name;
        std::string chunk;
        std::size_t curves;
    } cases[] = {
        {"count word too short", gridChunk(0x07F00000, "abc"), 0},
        {"flag 37.9", gridCurveSection({flag379}), 1},
        {"stops without names", gridCurveSection({named, named}, 0x80000002u), 2},
        {"56-byte records", gridCurveSection({named, named, named}, 3u), 3},
        {"bit 30 alone means 56-byte records", gridCurveSection({named}, 0x40000001u), 1},
        {"side bytes", gridCurveSection({sides}), 1},
        {"negative flag", gridCurveSection({negativeFlag}), 1},
        {"third of three cut", cutThird, 2},
        {"name past the end", gridCurveSection({named, longName, named}), 1},
        {"stop list cut short", cutStops, 1},
        {"count beyond the records", gridCurveSection({named}, 0xC0000009u), 1},
    };
    // This loop checks only how many curves survive; the checks after it look at the values. The
    // trace puts the case name into a failure message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(curvesOf(c.chunk).curves.size(), c.curves);
    }
    const GridData flags = curvesOf(gridCurveSection({flag379}));
    EXPECT_EQ(flags.curves[0].flags, 0x25);
    EXPECT_EQ(flags.curves[0].kind, 7);
    EXPECT_EQ(flags.curves[0].level, 12);
    // The float -1.5 is cut to -1, and the low byte of -1 is 0xFF.
    EXPECT_EQ(curvesOf(gridCurveSection({negativeFlag})).curves[0].flags, 0xFF);
    const GridData s = curvesOf(gridCurveSection({sides}));
    ASSERT_EQ(s.curves[0].stops.size(), 3u);
    EXPECT_EQ(s.curves[0].stops[0].side, -1);
    EXPECT_EQ(s.curves[0].stops[1].side, 1);
    EXPECT_EQ(s.curves[0].stops[2].side, 1);
    // Bit 31 without bit 30: the stops are read and the name stays empty.
    const GridData noNames = curvesOf(gridCurveSection({named}, 0x80000001u));
    EXPECT_EQ(noNames.curves[0].stops.size(), 2u);
    EXPECT_TRUE(noNames.curves[0].name.empty());
    // With neither top bit set a record is its 56 fixed bytes, so both stops and name stay empty.
    const GridData plain = curvesOf(gridCurveSection({named}, 1u));
    EXPECT_TRUE(plain.curves[0].stops.empty());
    const GridData cut = curvesOf(cutStops);
    EXPECT_EQ(cut.curves[0].stops.size(), 2u);
    EXPECT_TRUE(cut.curves[0].name.empty());
    // A range beyond the bytes reads nothing.
    GridData map;
    const Bytes bytes = toBytes(gridCurveSection({named}));
    // An end even one byte past the data makes the curve reader refuse the whole range. The
    // building reader cuts such an end back instead, as its own test shows.
    engine::parseCurveSection(bytes, 8, bytes.size() + 1, map);
    EXPECT_TRUE(map.curves.empty());
}

TEST(CurveSection, RecordsWithUnusableValuesAreDropped) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. Each one spoils
        // a single field of an otherwise good record.
        void (*spoil)(GridCurveRecord&);
    } cases[] = {
        {"NaN handle", [](GridCurveRecord& r) { r.startHandle = kNaN; }},
        {"infinite point", [](GridCurveRecord& r) { r.endPoint[1] = std::numeric_limits<float>::infinity(); }},
        {"huge direction", [](GridCurveRecord& r) { r.endDir[0] = -2e6f; }},
        {"huge flag float", [](GridCurveRecord& r) { r.flags = 3e9f; }},
        {"NaN stop position", [](GridCurveRecord& r) { r.stops[1].position = kNaN; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new log for each case, so the count found in the text can't come from an earlier one.
        LogFile log;
        GridCurveRecord bad = sampleRecord();
        c.spoil(bad);
        // Two bad records stand between two good ones. Their layout is intact, so the reader knows
        // where the next record starts and can drop them alone. One log line sums up both.
        const GridData map = curvesOf(gridCurveSection({sampleRecord(), bad, bad, sampleRecord()}));
        EXPECT_EQ(map.curves.size(), 2u);  // reading goes on after them
        EXPECT_THAT(log.text(), HasSubstr("grid: 2 curves with a value that is not finite or beyond 1e6 dropped"));
        Curve curve;
        bool added = false;
        // A single curve from a timeline record goes through the same value check, but here the
        // bad value fails the whole call, as there is nothing else to keep.
        EXPECT_FALSE(engine::curveFromActionBytes(toBytes('\x01' + gridCurveRecord(bad)), curve, added));
    }
    // 1e6 itself is accepted.
    GridCurveRecord edge = sampleRecord();
    // The limit is inclusive and applies to the size of the number, so -1e6 passes as well. The
    // flag float is held to the same limit as the coordinates.
    edge.startPoint[0] = -1e6f;
    edge.flags = 1e6f;
    LogFile log;
    EXPECT_EQ(curvesOf(gridCurveSection({edge})).curves.size(), 1u);
    EXPECT_THAT(log.text(), Not(HasSubstr("dropped")));
}

TEST(CurveActionBytes, Cases) {
    Curve curve;
    bool added = false;
    GridCurveRecord noStops;
    // The smallest full record: 56 fixed bytes, 4 for the stop count and 2 for the name length, 62
    // in all.
    const std::string record = gridCurveRecord(noStops);
    ASSERT_EQ(record.size(), 62u);
    // One add byte and the record up to its stop count, without the name length. These 61 bytes
    // are the shortest payload accepted, with an empty name; one byte less is refused.
    const std::string sixtyOne = '\x01' + record.substr(0, 60);
    EXPECT_FALSE(engine::curveFromActionBytes(toBytes(sixtyOne.substr(0, 60)), curve, added));
    EXPECT_FALSE(added);
    EXPECT_TRUE(engine::curveFromActionBytes(toBytes(sixtyOne), curve, added));
    EXPECT_TRUE(added);
    EXPECT_TRUE(curve.name.empty());
    // The add byte is taken before the record: a damaged one still sets it.
    EXPECT_FALSE(engine::curveFromActionBytes(toBytes('\x00' + gridCurveRecord(sampleRecord()).substr(0, 80)), curve, added));
    EXPECT_FALSE(added);

    const GridData map = curvesOf(gridCurveSection({sampleRecord()}));
    for (const bool add : {true, false}) {
        const Bytes bytes = engine::curveActionBytes(map.curves[0], add);
        // A timeline payload is the add byte followed by the same full record that a section
        // holds, stops and name included. A change to the record layout therefore changes both
        // formats.
        EXPECT_EQ(toString(bytes), std::string(1, add ? '\x01' : '\x00') + gridCurveRecord(sampleRecord()));
        Curve back;
        ASSERT_TRUE(engine::curveFromActionBytes(bytes, back, added));
        EXPECT_EQ(added, add);
        EXPECT_EQ(engine::curveActionBytes(back, add), bytes);
    }
}

// Sizes used below: a 24-byte header and 8 bytes for each of the 4 corners make 56. With passages
// there follow a 2-byte count and 28 bytes (seven floats) for each, so two passages give 56 + 2 +
// 56 = 114.
GridBuildingRecord house(int passages = 0) {
    GridBuildingRecord r;
    r.kind = 1;
    r.type = 2;
    r.base = 12.5f;
    r.height = 9.0f;
    r.roofHeight = 2.5f;
    r.frontX = 0.0f;
    r.frontZ = -1.0f;
    r.corners = {{0, 0}, {10, 0}, {10, 8}, {0, 8}};
    for (int i = 0; i < passages; ++i) r.passages.push_back({1, 2, 3, 4, 1.5f, 12.5f, 15.5f + static_cast<float>(i)});
    return r;
}

TEST(BuildingRecord, BytesAndRoundTrip) {
    for (const int passages : {0, 2}) {
        SCOPED_TRACE(passages);
        const std::string record = gridBuildingRecord(house(passages));
        Building b;
        ASSERT_TRUE(engine::procBuildingFromBytes(toBytes(record), b));
        EXPECT_EQ(b.kind, 1);
        EXPECT_EQ(b.type, 2);
        EXPECT_EQ(b.base, 12.5f);
        EXPECT_EQ(b.roofHeight, 2.5f);
        EXPECT_EQ(b.frontZ, -1.0f);
        EXPECT_EQ(b.corners.size(), 4u);
        EXPECT_EQ(b.corners[2], (std::pair<float, float>{10.0f, 8.0f}));
        ASSERT_EQ(b.passages.size(), static_cast<std::size_t>(passages));
        const Bytes bytes = engine::procBuildingBytes(b);
        EXPECT_EQ(toString(bytes), record);
        EXPECT_EQ(bytes.size(), passages ? 114u : 56u);
        // Bit 7 of the first byte tells whether a passage count follows the corners. Without
        // passages the count is left out altogether, not written as 0.
        EXPECT_EQ(bytes[0] & 0x80, passages ? 0x80 : 0);
        if (passages) {
            // Offset 56 is the first byte after the header and corners, the low byte of the
            // passage count.
            EXPECT_EQ(bytes[56], 2);
            EXPECT_EQ(b.passages[1].top, 16.5f);
        }
    }
    Building wide;
    // 200 is 0xC8, so its bit 7 is set. Written unmasked it would announce passages that aren't
    // there; masked it comes back as 72.
    wide.kind = 200;  // bit 7 is the passage flag: only 7 bits are kept
    wide.corners = {{0, 0}, {1, 0}, {1, 1}};
    Building back;
    ASSERT_TRUE(engine::procBuildingFromBytes(engine::procBuildingBytes(wide), back));
    EXPECT_EQ(back.kind, 200 & 0x7F);
    EXPECT_TRUE(back.passages.empty());
}

TEST(BuildingRecord, Refusals) {
    GridBuildingRecord two = house();
    two.corners.resize(2);
    GridBuildingRecord cutPassages = house(2);
    std::string cutPassageBytes = gridBuildingRecord(cutPassages);
    cutPassageBytes.resize(cutPassageBytes.size() - 1);
    GridBuildingRecord flagNoCount = house();
    // Makes the builder set the flag and write a count of 0, though the list is empty. Taking the
    // last 2 bytes off leaves the flag with no count behind it.
    flagNoCount.withPassages = true;
    std::string flagNoCountBytes = gridBuildingRecord(flagNoCount);
    flagNoCountBytes.resize(flagNoCountBytes.size() - 2);
    GridBuildingRecord zeroPassages = house();
    zeroPassages.withPassages = true;
    GridBuildingRecord nan = house(1);
    // The layout stays whole and only a value is bad, so the record still has a length: 56 + 2 +
    // 28 = 86.
    nan.passages[0][3] = kNaN;
    GridBuildingRecord huge = house();
    huge.corners[1].first = 1.5e6f;
    // The two functions answer different questions. procBuildingFromRecord gives the bytes a
    // record takes up, or 0 if its layout is broken, and ignores bad values and trailing bytes.
    // procBuildingFromBytes also wants usable values and a record that fills the buffer exactly. A
    // section reader needs the length to step over a bad record.
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t length;  // procBuildingFromRecord's answer
        bool accepted;       // procBuildingFromBytes
    } cases[] = {
        {"empty", "", 0, false},
        {"short header", gridBuildingRecord(house()).substr(0, 23), 0, false},
        {"corner count 2", gridBuildingRecord(two), 0, false},
        {"corners cut", gridBuildingRecord(house()).substr(0, 55), 0, false},
        {"passages cut", cutPassageBytes, 0, false},
        {"passage flag without a count", flagNoCountBytes, 0, false},
        {"passage count 0", gridBuildingRecord(zeroPassages), 58, true},
        {"one trailing byte", gridBuildingRecord(house()) + "x", 56, false},
        {"NaN passage", gridBuildingRecord(nan), 86, false},
        {"corner beyond 1e6", gridBuildingRecord(huge), 56, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Building b;
        const Bytes bytes = toBytes(c.bytes);
        EXPECT_EQ(engine::procBuildingFromRecord(bytes.data(), bytes.size(), b), c.length);
        // A second building, so nothing left by the first call can influence this one.
        Building fresh;
        EXPECT_EQ(engine::procBuildingFromBytes(bytes, fresh), c.accepted);
    }
    // Too short to hold a header: the building is left alone.
    Building untouched;
    untouched.kind = 9;
    // 23 bytes are one short of the header.
    const Bytes shortBytes(23, 0xFF);
    EXPECT_EQ(engine::procBuildingFromRecord(shortBytes.data(), shortBytes.size(), untouched), 0u);
    EXPECT_EQ(untouched.kind, 9);
}

TEST(BuildingSection, ReaderAndWriter) {
    GridBuildingRecord two = house();
    two.corners.resize(2);
    GridBuildingRecord nan = house();
    nan.height = kNaN;
    std::string trailing = gridBuildingSection({house(), house()});
    // The extra bytes lie inside the range handed to the reader, which stops once it has read the
    // two records counted.
    trailing += "junk";
    // Two kinds of bad record behave differently. One with 2 corners has no known length, so
    // reading ends there and the good record after it is lost too. One with a NaN has a length and
    // is skipped, so the good record behind it is still found.
    struct Case {
        const char* name;
        std::string chunk;
        std::size_t buildings;
    } cases[] = {
        {"payload under 4 bytes", gridChunk(0x07F30000, "abc"), 0},
        {"count 0", gridBuildingSection({house()}, 0u), 0},
        {"count without records", gridBuildingSection({}, 3u), 0},
        {"second refused", gridBuildingSection({house(), two, house()}), 1},
        {"count 5 holding 3", gridBuildingSection({house(), house(1), house()}, 5u), 3},
        {"bytes after the records", trailing, 2},
        {"unusable values skipped", gridBuildingSection({nan, house(), nan}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(buildingsOf(c.chunk).procBuildings.size(), c.buildings);
    }
    {
        LogFile log;
        buildingsOf(gridBuildingSection({nan, house(), nan}));
        EXPECT_THAT(log.text(), HasSubstr("grid: 2 procedural buildings with a value that is not finite or beyond 1e6 dropped"));
    }
    // The section appends to the list.
    GridData map = buildingsOf(gridBuildingSection({house(2)}));
    const Bytes more = toBytes(gridBuildingSection({house()}));
    engine::parseProcBuildingSection(more, 8, more.size() + 100, map);  // the end is cut to the bytes
    ASSERT_EQ(map.procBuildings.size(), 2u);
    Bytes out;
    engine::writeProcBuildingSection(map, out);
    // Both sections come out as one chunk with a count of 2, in the order they were read.
    EXPECT_EQ(toString(out), gridBuildingSection({house(2), house()}));
    out.clear();
    // With no buildings not a single byte is written, while writeCurveSection gives a 12-byte
    // chunk for an empty list.
    engine::writeProcBuildingSection(GridData{}, out);
    EXPECT_TRUE(out.empty());
}

// A 256 x 256 map whose curve section stands before its item section.
std::string anchoredMapFile(const std::vector<std::string>& extra = {}) {
    std::vector<std::pair<std::int16_t, std::uint16_t>> cells(256 * 256, {512, 0});
    GridCurveRecord road;
    road.startPoint[0] = -12;
    road.endPoint[0] = 12;
    road.startHandle = road.endHandle = 8;
    road.stops = {{.position = 12, .side = 1}};
    // The curves come before the items on purpose, so a stop can't be matched to its item in the
    // order of the file. Both items stand at the same spot, so position alone can't pick one; only
    // the second uses the bus stop template.
    std::vector<std::string> sections{gridTerrain(cells), gridCurveSection({road}),
                                      gridItemSection({"tree", "stop_bus01_small"},
                                                      {{.templateIndex = 0, .x = 126, .z = 129},
                                                       {.templateIndex = 1, .x = 126, .z = 129}},
                                                      {"", ""})};
    sections.insert(sections.end(), extra.begin(), extra.end());
    return gridFile({.width = 256, .height = 256}, sections);
}

TEST(CurveSection, AnchorsAreFoundWhenTheItemsComeLater) {
    GridData map;
    ASSERT_TRUE(engine::parseGridFile(toBytes(anchoredMapFile()), map));
    // One entry for the one stop. It is 1 and not 0, so the tree at the same position was passed
    // over.
    EXPECT_THAT(map.curveAnchors, ElementsAre(1u));
}

// A grid object holding a map read from `file`, for the saver.
struct SavedGrid {
    // Member order matters: the VM is built from the file system and the grid holds a pointer to
    // the class. Members are destroyed in reverse order, so the grid goes first.
    Vfs vfs;
    script::VM vm{vfs};
    script::ClassInfo cls{"gsGrid"};
    script::Ref<engine::GridObj> grid{new engine::GridObj(&cls)};
    explicit SavedGrid(const std::string& file) {
        grid->data = std::make_shared<GridData>();
        const Bytes bytes = toBytes(file);
        // EXPECT and not ASSERT, because an ASSERT returns from the function, which GoogleTest
        // doesn't allow in a constructor. The same goes for save(), which returns a value.
        EXPECT_TRUE(engine::parseGridFile(bytes, *grid->data));
        // The saver gets the bytes of the file beside the parsed map, as it would after a real
        // load.
        grid->fileBytes = std::make_shared<const Bytes>(bytes);
    }
    std::string save() {
        Bytes out;
        EXPECT_TRUE(engine::savedGridFile(vm, *grid, out));
        return toString(out);
    }
};

TEST(BuildingSection, TwoChunksAreSavedAsOneAtTheFirst) {
    const std::string first = gridBuildingSection({house()});
    const std::string second = gridBuildingSection({house(1)});
    const std::string terrain = gridTerrain({{512, 0}});
    const std::string unknown = gridChunk(0x07ABCD00, "keep");
    // The unknown chunk stands between the two building chunks. It shows that the merged chunk
    // takes the place of the first, that the second vanishes, and that a foreign chunk is kept
    // byte for byte.
    SavedGrid g(gridFile({.width = 1, .height = 1}, {terrain, first, unknown, second}));
    ASSERT_EQ(g.grid->data->procBuildings.size(), 2u);
    const std::string saved = g.save();
    EXPECT_EQ(saved, gridFile({.width = 1, .height = 1}, {terrain, gridBuildingSection({house(), house(1)}), unknown}));
    // Saving the saved file again gives the same bytes: nothing doubles.
    SavedGrid again(saved);
    EXPECT_EQ(again.save(), saved);
}

TEST(CurveSection, SaverAppendsMissingSectionsOnlyWhenThereIsSomethingToWrite) {
    const std::string terrain = gridTerrain({{512, 0}});
    SavedGrid g(gridFile({.width = 1, .height = 1}, {terrain}));
    // No curve chunk may appear here, although the section writer would give one for an empty
    // list. The saver has to check for curves itself before it appends.
    EXPECT_EQ(g.save(), gridFile({.width = 1, .height = 1}, {terrain}));
    const GridData curves = curvesOf(gridCurveSection({sampleRecord()}));
    g.grid->data->curves = curves.curves;
    g.grid->data->procBuildings.emplace_back();
    Building& b = g.grid->data->procBuildings.back();
    b.corners = {{0, 0}, {1, 0}, {0, 1}};
    GridBuildingRecord expected;
    expected.corners = {{0, 0}, {1, 0}, {0, 1}};
    // Appended chunks go after the existing ones, curves first and then buildings.
    EXPECT_EQ(g.save(), gridFile({.width = 1, .height = 1},
                                 {terrain, gridCurveSection({sampleRecord()}), gridBuildingSection({expected})}));
}

TEST(TimelineRecords, CurveAndBuildingPayloads) {
    Vfs vfs;
    script::VM vm(vfs);
    // Both registrations come before the class lookup below, which needs the timeline class to be
    // known to the VM.
    engine::registerGeneratedApi(vm);
    engine::registerTimelineNatives(vm);
    script::Ref<script::Object> timeline = vm.newObject(vm.findClass("gsGridTimeline"), nullptr);
    const GridData map = curvesOf(gridCurveSection({sampleRecord()}));
    const Curve& curve = map.curves[0];
    engine::timelineRecordCurve(vm, timeline.get(), curve, false);
    engine::timelineRecordCurveName(vm, timeline.get(), curve);
    Building b;
    ASSERT_TRUE(engine::procBuildingFromBytes(toBytes(gridBuildingRecord(house(2))), b));
    engine::timelineRecordProcBuilding(vm, timeline.get(), b);
    const engine::ActionList& day = engine::timelineDataOf(timeline.get())[0];
    ASSERT_EQ(day.size(), 3u);
    // The newest record is at the front of the list, so walking from the back gives the order of
    // recording: curve, name, building.
    auto it = day.rbegin();  // newest first
    EXPECT_EQ(it->kind, engine::kActionCurve);
    EXPECT_EQ(it->payload, engine::curveActionBytes(curve, false));
    ++it;
    EXPECT_EQ(it->kind, engine::kActionCurveName);
    // The name record carries the whole curve and not just its name, and its add byte is 1
    // although the curve itself was recorded with false.
    EXPECT_EQ(it->payload, engine::curveActionBytes(curve, true));
    ++it;
    EXPECT_EQ(it->kind, engine::kActionProcBuilding);
    // A building payload is the bare record, with no add byte in front.
    EXPECT_EQ(toString(it->payload), gridBuildingRecord(house(2)));
    // The payloads travel through the timeline file unchanged.
    const Bytes file = engine::writeTimelineFile(vm, timeline.get());
    script::Ref<script::Object> other = vm.newObject(vm.findClass("gsGridTimeline"), nullptr);
    ASSERT_TRUE(engine::readTimelineFile(vm, other.get(), file));
    // The last entry is the oldest, the curve record. It is found in the same place after reading,
    // so the file keeps the order too.
    EXPECT_EQ(engine::timelineDataOf(other.get())[0].back().payload, engine::curveActionBytes(curve, false));
}

} // namespace
