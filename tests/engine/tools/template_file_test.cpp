// Area template files: the selection of mode 64 saved through gsGrid "veskSaveTemplate", read
// back through the file system, the map reader, the DDS reader, ImageMagick and the script
// compiler; "veskSetTemplate"; and the preview captured from a frame.
#include "core/text.h"
#include "core/vfs.h"
#include "engine/display.h"
#include "engine/map/grid_file.h"
#include "render/image.h"
#include "tests/engine/tools/template_game.h"
#include "tests/support/grid_file_builder.h"
#include "tests/support/script_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

using namespace vesk;
using namespace vesk::test;
using script::Value;

namespace {

// 128 header bytes plus one level of 128 x 128 pixels at 4 bytes each: 128 + 65,536 = 65,664.
// Tests compare a file's size with this before they index into its pixels.
constexpr std::size_t kTemplateDdsBytes = 65664;

// Template objects whose models lie in content packages, loaded as a script loads them.
const char* const kPackageTemplates =
    "$pa = $g.loadGridObject(\"pa\", \"/addons/a/s.object\"); $pa.type = 20; $pa.height = 1;\n"
    "$pb = $g.loadGridObject(\"pb\", \"/addons/b/s.object\"); $pb.type = 20; $pb.height = 1;\n"
    "$pq = $g.loadGridObject(\"pq\", \"/addons/a\\\"b/s.object\"); $pq.type = 20; $pq.height = 1;\n"
    "$g2 = new_grid(this);\n$g2.setSize(16, 16);\n";
// Consecutive in the order in which packageMap names the templates. Reordering that list without
// changing these makes the placed items use another template.
constexpr std::uint16_t kPa = 7, kPb = 8, kPq = 9;

// What one save left behind. ok is the value the script call returned, kept apart from the bytes
// so that a test can tell a refused save from one whose files came out wrong.
struct SavedTemplate {
    bool ok = false;
    Bytes grid, dds, info;
};

// A game in area selection mode with the package templates loaded. A test lays out a map with
// packageMap, drags a selection and then saves; the saved area comes from that selection, not from
// an argument.
struct TemplateFileGame : TemplateGame {
    TemplateFileGame() : TemplateGame(kSelectAreaMode, kPackageTemplates) {}
    engine::GridData& packageMap(int side, std::vector<Item> items = {}) {
        return sizedMap(side, std::move(items), {"pa", "pb", "pq"});
    }
    // The path goes in front of the extra arguments, since the script function takes it first; a
    // boolean after it switches the terrain. Without a grid in `on` the game's own grid is called.
    Value save(const std::string& path, std::vector<Value> more = {}, script::Object* on = nullptr) {
        more.insert(more.begin(), Value::string(utf8ToUtf16(path)));
        return call(on ? on : grid(), u"veskSaveTemplate", std::move(more));
    }
    // The result of the read is ignored: a file that is not there comes back as empty bytes, which
    // is how the tests below check that nothing was written.
    Bytes file(const std::string& path) {
        Bytes out;
        vm().vfs.read(path, out);
        return out;
    }
    // Saves at userdata/templates/<stem>.grid and reads the three files back after a rescan.
    SavedTemplate saveAndRead(const std::string& stem, std::vector<Value> more = {}) {
        SavedTemplate s;
        s.ok = save("userdata/templates/" + stem + ".grid", std::move(more)).toBool();
        vm().vfs.rescan();
        s.grid = file("userdata/templates/" + stem + ".grid");
        s.dds = file("userdata/templates/" + stem + ".dds");
        s.info = file("userdata/templates/" + stem + ".info");
        return s;
    }
};

// A parse error is reported but does not stop the caller, which goes on with whatever was read.
// Check the sizes before indexing the result, as the first test does.
engine::GridData parsedTemplate(const Bytes& bytes) {
    engine::GridData t;
    std::string error;
    EXPECT_TRUE(engine::parseGridFile(bytes, t, &error)) << error;
    return t;
}

// Splits at CRLF only and marks text left after the last one, so a wrong line end shows up in the
// comparison: "a\r\nb" gives "a" and "b<no CRLF>". A lone line feed stays inside its line, and a
// closing CRLF adds no empty line.
std::vector<std::string> crlfLines(const Bytes& bytes) {
    std::vector<std::string> out;
    std::string text(asChars(bytes));
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            out.push_back(text.substr(at) + "<no CRLF>");
            break;
        }
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

// Row 0 is the top row. Row 1, column 2 starts at byte 128 + (128 + 2) x 4 = 648. The bytes lie in
// the order blue, green, red, alpha, so the little-endian word reads 0xAARRGGBB. Nothing is
// range-checked here: assert the file size first.
std::uint32_t previewPixel(const Bytes& dds, int row, int column) {
    const std::size_t at = 128 + (std::size_t(row) * 128 + std::size_t(column)) * 4;
    return std::uint32_t(dds[at]) | std::uint32_t(dds[at + 1]) << 8 | std::uint32_t(dds[at + 2]) << 16 |
           std::uint32_t(dds[at + 3]) << 24;
}

// The error stream is joined to the output, so a missing tool or an unreadable picture appears as
// text in the failed comparison. If the command can't be started the result is empty.
std::string identifyOutput(const std::filesystem::path& file) {
    const std::string command = "identify -format '%m %wx%h' '" + file.string() + "' 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    return out;
}

TEST(TemplateFile, SavingWritesTheMapPartPreviewAndDescription) {
    TemplateFileGame g;
    // pb is placed before pa although its index is higher, so the expected names tell order of
    // first use from index order. The house at (9, 9) lies outside the dragged area, which leaves
    // four of the five items.
    engine::GridData& m = g.packageMap(16, {at(kPb, 2, 2), at(kPa, 3, 3), at(kHouse, 4, 4), at(kAttach, 4, 3, 512, 0, 3),
                                            at(kHouse, 9, 9)});
    g.setHeights(2, 2, 5, 5, 1000);
    // One corner sample of the area goes up by 100 and the opposite one down by 100, so the mean
    // of the 16 samples stays 1,000 while the stored heights still differ.
    m.heights[2 * 16 + 2] = 1100;
    m.heights[5 * 16 + 5] = 900;
    m.cellFlags[3 * 16 + 3] |= engine::kCellBuiltUp | engine::kCellSelected;
    // The key holds z in the high half and x in the low half: this edge is at x 2, z 3, which
    // becomes cell (0, 1) of the template.
    m.paintEdges[(3u << 16) | 2u] = engine::PaintEdge{2, 1, 0, 1, 0, 0};
    m.paintEdges[(2u << 16) | 5u] = engine::PaintEdge{};  // on the last column: not part of the area
    g.drag(2, 2, 4, 4);
    const SavedTemplate s = g.saveAndRead("t");
    ASSERT_TRUE(s.ok);

    const engine::GridData t = parsedTemplate(s.grid);
    // The drag covers 3 x 3 cells, and heights are samples at the cell corners, so each side has
    // one more: 4. The indices below rely on rows of 4, hence the assertion.
    ASSERT_EQ(t.width, 4);
    ASSERT_EQ(t.height, 4);
    EXPECT_EQ(t.baseHeight, 512);
    // Mean 1,000 gives base 1,024: 1,100 is stored as 588, 1,000 as 488.
    EXPECT_EQ(t.heights[0], 588);
    EXPECT_EQ(t.heights[1], 488);
    // The lowered corner: 900 - 1,024 + 512 = 388.
    EXPECT_EQ(t.heights[15], 388);
    EXPECT_EQ(t.cellFlags[1 * 4 + 1], engine::kCellBuiltUp);  // the selection mark is not kept
    // Items in source order, names stored once in order of first use, links renumbered.
    ASSERT_EQ(t.items.size(), 4u);
    EXPECT_EQ(t.templateNames, (std::vector<std::string>{"pb", "pa", "house", "attach"}));
    EXPECT_EQ(t.items[0].x, 0);
    EXPECT_EQ(t.items[1].z, 1);
    EXPECT_EQ(t.items[3].link, 3u);
    for (const auto& item : t.items) EXPECT_EQ(item.flags & 0x100300u, 0u);
    // An item at level 512 stands 512 below the base of 1,024: level 0 in the template.
    EXPECT_EQ(t.items[0].height, 0);

    ASSERT_EQ(s.dds.size(), kTemplateDdsBytes);
    render::Image image;
    std::string error;
    // The picture is read by the engine's own DDS reader and by ImageMagick, so a mistake shared
    // by the engine's writer and reader would still show.
    ASSERT_TRUE(render::parseDds(s.dds, image, &error)) << error;
    EXPECT_EQ(image.width, 128);
    EXPECT_EQ(image.height, 128);
    EXPECT_EQ(identifyOutput(g.user / "templates/t.dds"), "DDS 128x128");
    // The header's words as saved previews carry them: one level of 128 x 128 A8R8G8B8 with its
    // pitch; every word not listed is 0.
    const std::map<std::size_t, std::uint32_t> header = {
        {0, 0x20534444}, {4, 124},         {8, 0x100F},       {12, 128},         {16, 128},
        {20, 512},       {28, 1},          {76, 32},          {80, 0x41},        {88, 32},
        {92, 0x00FF0000}, {96, 0x0000FF00}, {100, 0x000000FF}, {104, 0xFF000000}, {108, 0x1000}};
    // Offsets count from the start of the file and so include the 4 bytes of the magic word: 4 +
    // 124 header bytes = 128, where the pixels begin. The pitch of 512 is 128 pixels x 4 bytes.
    for (std::size_t at = 0; at < 128; at += 4) {
        const auto word = std::uint32_t(s.dds[at]) | std::uint32_t(s.dds[at + 1]) << 8 |
                          std::uint32_t(s.dds[at + 2]) << 16 | std::uint32_t(s.dds[at + 3]) << 24;
        const auto want = header.find(at);
        EXPECT_EQ(word, want == header.end() ? 0u : want->second) << "header word at " << at;
    }
    // The picture, 3 x 3 cells: (0, 1) is painted over its centre, (2, 0) is plain ground, and
    // the building at (0, 0) slopes from 588 down to 488, which brightens it by 100 / 8 = 12.
    EXPECT_EQ(previewPixel(s.dds, 50, 10), 0xFF7A766Eu);
    // A pixel belongs to cell pixel x 3 / 128, rounded down: column 100 gives 2 and row 10 gives
    // 0. The four corners of that cell are level, so its colour carries no shading.
    EXPECT_EQ(previewPixel(s.dds, 10, 100), 0xFF495226u);
    // 12 is 0x0C, added to red, green and blue alike; none of the three sums carries into the next
    // channel.
    EXPECT_EQ(previewPixel(s.dds, 10, 10), 0xFF42391Cu + 0x000C0C0Cu);

    // The packages come out as a before b although the item from b is stored first, so this list
    // does not follow the item order. The house and the attachment add no package.
    EXPECT_EQ(crlfLines(s.info),
              (std::vector<std::string>{"// Velmoor template (.tmrtpl)", "$format = 1;", "$width = 3;", "$length = 3;",
                                        "$objects = 4;", "$terrain = true;",
                                        "// the content packages of its objects (DLCs: addons/<folder>)",
                                        "$packages = [\"addons/a\", \"addons/b\"];"}));
}

TEST(TemplateFile, WithoutTerrainTheMapPartHasNoGroundAndThePreviewIsFlat) {
    TemplateFileGame g;
    g.packageMap(16);
    g.setHeights(8, 8, 14, 14, 3000);
    // A peak inside the saved samples, 9 to 13 each way. It would shade the cells around it if
    // heights still reached the preview, so the single colour below shows that they don't.
    g.setHeights(10, 10, 10, 10, 9000);
    g.drag(9, 9, 12, 12);
    const SavedTemplate s = g.saveAndRead("flat", {Value::boolean(false)});
    ASSERT_TRUE(s.ok);
    const engine::GridData t = parsedTemplate(s.grid);
    // The lowest 16-bit value stands for "no ground" at a sample.
    for (std::int16_t h : t.heights) EXPECT_EQ(h, -32768);
    EXPECT_TRUE(t.paintEdges.empty());
    // Lines count from 0 and include the heading comment, so 5 is the terrain line and 7 the
    // package list.
    EXPECT_EQ(crlfLines(s.info)[5], "$terrain = false;");
    EXPECT_EQ(crlfLines(s.info)[7], "$packages = [];");
    ASSERT_EQ(s.dds.size(), kTemplateDdsBytes);
    for (int r = 0; r < 128; ++r)
        for (int c = 0; c < 128; ++c) ASSERT_EQ(previewPixel(s.dds, r, c), 0xFF495226u) << r << "," << c;
}

TEST(TemplateFile, ANonSquarePreviewLeavesTheShortSideDark) {
    TemplateFileGame g;
    g.packageMap(32);
    // Both ends of a drag belong to the area: 20 x 10 cells. The longer side fills the 128 pixels,
    // so the shorter one takes 10 / 20 x 128 = 64 rows and the dark part starts at row 64.
    g.drag(1, 1, 20, 10);
    const SavedTemplate s = g.saveAndRead("wide");
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(crlfLines(s.info)[2], "$width = 20;");
    EXPECT_EQ(crlfLines(s.info)[3], "$length = 10;");
    for (int c = 0; c < 128; ++c) {
        EXPECT_EQ(previewPixel(s.dds, 63, c), 0xFF495226u) << c;
        for (int r = 64; r < 128; ++r) ASSERT_EQ(previewPixel(s.dds, r, c), 0xFF202020u) << r << "," << c;
    }
}

TEST(TemplateFile, PathsAndNamesCannotReachOtherFiles) {
    TemplateFileGame g;
    g.packageMap(16, {at(kPq, 10, 10)});
    // These are the names a save would hit if it cut the path at the dot of "my.templates":
    // "userdata/my" plus the new extension. Their old content must survive.
    g.user.write("my.dds", "older picture");
    g.user.write("my.info", "older notes");
    g.drag(9, 9, 11, 11);

    // The stem is cut in the last component only.
    EXPECT_TRUE(g.save("userdata/my.templates/harbour").toBool());
    g.vm().vfs.rescan();
    EXPECT_EQ(readFile(g.user / "my.dds"), "older picture");
    EXPECT_EQ(readFile(g.user / "my.info"), "older notes");
    EXPECT_EQ(g.file("userdata/my.templates/harbour.dds").size(), kTemplateDdsBytes);
    const Bytes info = g.file("userdata/my.templates/harbour.info");
    ASSERT_FALSE(info.empty());

    // A package name with a quote stays one string when the description runs as a script.
    ScriptRun run;
    // An unescaped quote in the folder name would end the string early and leave the rest to be
    // compiled as script, so a start without an error is already part of the check.
    ASSERT_EQ(run.start(std::string(asChars(info)).c_str()), "");
    const Value packages = run.vm().resolve(run.var(u"packages"));
    ASSERT_TRUE(packages.is(script::Tag::Array));
    ASSERT_EQ(packages.arrayObj()->elements.size(), 1u);
    EXPECT_EQ(packages.arrayObj()->elements[0].toUtf8(), "addons/a\"b");
    EXPECT_EQ(run.varText(u"objects"), "1");

    // Outside userdata/ nothing is written and the log says so.
    EXPECT_FALSE(g.save("metro/t.grid").toBool());
    // The summary is logged for a refused save too, with the area and object count it would have
    // had.
    EXPECT_NE(g.log().find("template metro/t.grid: 3x3 cells, 1 objects (not written)"), std::string::npos) << g.log();
}

TEST(TemplateFile, ASelectionSavesNothingOfAnotherGrid) {
    TemplateFileGame g;
    g.packageMap(16, {at(kHouse, 3, 3)});
    g.drag(2, 2, 4, 4);
    script::Object* other = g.var(u"g2");
    ASSERT_NE(other, nullptr);
    // The selection was dragged on the first grid, so a save called on the second finds no area of
    // its own and is refused, even though an area is selected.
    EXPECT_FALSE(g.save("userdata/templates/b.grid", {}, other).toBool());
    g.vm().vfs.rescan();
    EXPECT_TRUE(g.file("userdata/templates/b.grid").empty());
    EXPECT_TRUE(g.file("userdata/templates/b.info").empty());
    // An empty area saves nothing either.
    g.global(u"veskClearSelection", {});
    EXPECT_FALSE(g.save("userdata/templates/c.grid").toBool());
}

TEST(TemplateFile, RoughGroundIsClampedInsteadOfWrapping) {
    TemplateFileGame g;
    g.packageMap(16);
    g.setHeights(2, 2, 5, 5, -28000);
    // 15 samples of -28,000 and one of 29,000 average -24,437.5. Relative to the base the high one
    // would be 29,000 + 24,448 + 512 = 53,960, too large for 16 bits: wrapped it would turn into a
    // deep pit of -11,576, while clamped it stays a peak at 28,672.
    g.setHeights(5, 5, 5, 5, 29000);  // mean -24,437: base -24,448
    g.drag(2, 2, 4, 4);
    const SavedTemplate s = g.saveAndRead("rough");
    ASSERT_TRUE(s.ok);
    const engine::GridData t = parsedTemplate(s.grid);
    EXPECT_EQ(t.heights[15], 28672);
    EXPECT_EQ(t.heights[0], -28000 + 24448 + 512);
}

TEST(TemplateFile, SetTemplateLoadsMapPartsAndNamesThem) {
    TemplateFileGame g;
    // Builds a level map without items, every sample at height 512. Width and height count
    // samples, so 2 x 2 is a single cell, the smallest part that loads.
    auto mapPart = [](int width, int height) {
        std::vector<std::pair<std::int16_t, std::uint16_t>> cells(std::size_t(width) * std::size_t(height), {512, 0});
        GridHeader h;
        h.width = width;
        h.height = height;
        return gridFile(h, {gridTerrain(cells), gridItemSection({}, {}, {})});
    };
    g.user.write("templates/Harbour.tmrtpl/template.grid", mapPart(2, 2));
    g.user.write("templates/kiosk.grid", mapPart(3, 2));
    g.user.write("templates/thin.grid", mapPart(1, 5));
    g.user.write("templates/text.grid", "not a map at all, but long enough to have a header");
    std::string damaged = mapPart(2, 2);
    // Clears the low byte of a little-endian 2, which makes the width 0 and leaves the rest of the
    // file as it was.
    damaged[8] = 0;  // the width word
    g.user.write("templates/damaged.grid", damaged);
    g.vm().vfs.rescan();
    const struct {
        const char* path;
        bool ok;
        const char* name;  // the loaded name, or the warning's reason
    } cases[] = {
        {"userdata/templates/Harbour.tmrtpl/template.grid", true, "Harbour"},
        {"userdata/templates/kiosk.grid", true, "kiosk"},
        {"userdata/templates/thin.grid", false, "a map of 1x5 samples, too small for a template"},
        {"userdata/templates/damaged.grid", false, "a map of 0x2 samples, too small for a template"},
        {"userdata/templates/missing.grid", false, "not found"},
        {"userdata/templates/text.grid", false, "not a grid file"},
    };
    // The order of the cases matters: the failing ones follow successful loads, so the check for
    // no current template also proves that a failed load drops the one loaded before it.
    for (const auto& c : cases) {
        const bool ok = g.global(u"veskSetTemplate", {Value::string(utf8ToUtf16(c.path))}).toBool();
        EXPECT_EQ(ok, c.ok) << c.path;
        EXPECT_EQ(engine::templateToolState().currentTemplate != nullptr, c.ok) << c.path;
        if (c.ok) EXPECT_EQ(engine::templateToolState().templateName, c.name) << c.path;
        else EXPECT_NE(g.log().find(std::string("template ") + c.path + ": " + c.name), std::string::npos) << c.path;
    }
}

TEST(TemplateFile, TemplateNamesAndStems) {
    const struct {
        const char* path;
        const char* name;
        const char* stem;
    } cases[] = {
        {"userdata/templates/Harbour.tmrtpl/template.grid", "Harbour", "userdata/templates/Harbour.tmrtpl/template"},
        {"userdata/templates/kiosk.grid", "kiosk", "userdata/templates/kiosk"},
        {"userdata/my.templates/harbour", "harbour", "userdata/my.templates/harbour"},
        {"/template.grid", "template", "/template"},
        {"plain", "plain", "plain"},
    };
    // The stem keeps the folders and loses only the extension of the last component. The name can
    // come from the enclosing folder instead, as for Harbour, but "/template.grid" has no folder
    // to take it from and stays "template".
    for (const auto& c : cases) {
        EXPECT_EQ(engine::templateNameOf(c.path), c.name) << c.path;
        EXPECT_EQ(engine::templateStem(c.path), c.stem) << c.path;
    }
}

// Frames as the display hands them over: RGBA rows, top row first.
struct CapturedFrame {
    int width, height;
    std::vector<std::uint8_t> rgba;
    // Zero-filled, alpha included. The captures below still expect opaque pixels, so the alpha of
    // a frame must not reach the preview.
    CapturedFrame(int w, int h) : width(w), height(h), rgba(std::size_t(w) * std::size_t(h) * 4, 0) {}
    std::uint8_t* at(int x, int y) { return &rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4]; }
};

TEST(TemplateFile, CaptureSamplesTheCentredSquare) {
    TemplateFileGame g;
    // A small frame is enlarged by repeating pixels: red counts rows, green columns.
    CapturedFrame small(100, 50);
    // Red reaches 49 x 4 = 196 and green 99, so both fit a byte and a preview pixel tells exactly
    // which frame pixel it came from.
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) small.at(x, y)[0] = std::uint8_t(y * 4), small.at(x, y)[1] = std::uint8_t(x);
    engine::templatePreviewCapture(g.vm(), "userdata/shots/small.dds", small.rgba.data(), 100, 50);
    const Bytes dds = g.file("userdata/shots/small.dds");
    ASSERT_EQ(dds.size(), kTemplateDdsBytes);
    // 128 preview rows share 50 frame rows, 2.56 each, so a row must appear two or three times:
    // preview rows 0 to 2 show frame row 0. Sideways the square starts at (100 - 50) / 2 = 25, the
    // offset in the expected green.
    std::vector<int> repeats(50, 0);
    for (int r = 0; r < 128; ++r) {
        const int row = r * 50 / 128;
        ++repeats[std::size_t(row)];
        for (int c = 0; c < 128; ++c)
            ASSERT_EQ(previewPixel(dds, r, c), 0xFF000000u | std::uint32_t(row * 4) << 16 | std::uint32_t(25 + c * 50 / 128) << 8)
                << r << "," << c;
    }
    for (int n : repeats) EXPECT_TRUE(n == 2 || n == 3) << n;

    // A full-HD frame keeps columns 420 to 1499: what lies beside them never shows.
    CapturedFrame wide(1920, 1080);
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x) wide.at(x, y)[0] = x < 420 || x >= 1500 ? 255 : 0;
    // Blue marks only the outermost columns of the kept square, so the preview shows whether
    // pixels are averaged: picking single pixels would give 252 or 0.
    for (int y = 0; y < 1080; ++y) wide.at(420, y)[2] = wide.at(1499, y)[2] = 252;
    engine::templatePreviewCapture(g.vm(), "userdata/shots/wide.dds", wide.rgba.data(), 1920, 1080);
    const Bytes hd = g.file("userdata/shots/wide.dds");
    ASSERT_EQ(hd.size(), kTemplateDdsBytes);
    for (int r = 0; r < 128; ++r) {
        for (int c = 0; c < 128; ++c) ASSERT_EQ(previewPixel(hd, r, c) & 0x00FF0000u, 0u) << r << "," << c;
        // The edge columns' blue spreads over a box of 8 (first) or 9 (last) columns.
        EXPECT_EQ(previewPixel(hd, r, 0) & 0xFF, 252u / 8) << r;
        // Column 127 starts at 127 x 1,080 / 128 = 1,071, rounded down, and runs to the square's
        // end at 1,080: 9 columns, of which one is blue, so 252 / 9 = 28.
        EXPECT_EQ(previewPixel(hd, r, 127) & 0xFF, 252u / 9) << r;
    }
    // A frame without pixels writes nothing.
    engine::templatePreviewCapture(g.vm(), "userdata/shots/none.dds", nullptr, 0, 0);
    EXPECT_TRUE(g.file("userdata/shots/none.dds").empty());
}

TEST(TemplateFile, OnlyTheLastCaptureBeforeAFrameIsWritten) {
    TemplateFileGame g;
    // No display is installed yet, so there is no frame to wait for: the request is refused and
    // must not be remembered once a display appears.
    EXPECT_FALSE(g.global(u"veskCaptureTemplatePreview", {Value::string(u"userdata/shots/early.dds")}).toBool());
    engine::installDisplay(std::make_unique<engine::Display>());
    EXPECT_TRUE(g.global(u"veskCaptureTemplatePreview", {Value::string(u"userdata/shots/one.dds")}).toBool());
    // The display keeps a single pending capture, so this request replaces the one for one.dds.
    EXPECT_TRUE(g.global(u"veskCaptureTemplatePreview", {Value::string(u"userdata/shots/two.dds")}).toBool());
    // The display hands its next frame to what is pending, once.
    CapturedFrame frame(16, 16);
    // Taking the callback out and leaving null in its place plays the part of the display's next
    // frame without a window.
    const auto capture = std::exchange(engine::display()->frameCapture, nullptr);
    ASSERT_TRUE(capture);
    capture(frame.rgba.data(), frame.width, frame.height);
    // The display is global state; removing it keeps it from being seen by tests that run later in
    // this process.
    engine::installDisplay(nullptr);
    EXPECT_TRUE(g.file("userdata/shots/one.dds").empty());
    EXPECT_TRUE(g.file("userdata/shots/early.dds").empty());
    EXPECT_EQ(g.file("userdata/shots/two.dds").size(), kTemplateDdsBytes);
}

} // namespace
