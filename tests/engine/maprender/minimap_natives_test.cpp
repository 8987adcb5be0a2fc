// The minimap's script natives: "renderMap" with its dump, its picture check and its texture, and
// the place natives of template objects.
#include "engine/display.h"
#include "engine/gui/texture_registry.h"
#include "engine/maprender/minimap.h"
#include "engine/objects/model_obj.h"
#include "render/gpu/device.h"
#include "tests/engine/display_world.h"
#include "tests/engine/item_game.h"
#include "tests/engine/minimap_fixture.h"
#include "tests/support/grid_file_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace vesk;
using script::Value;

namespace {

// Gives null when the value holds no object or an object of another kind, so callers assert on the
// result before using it.
engine::ObjectObj* asTemplate(const Value& v) { return dynamic_cast<engine::ObjectObj*>(v.objectPtr()); }

script::Ref<engine::TextureObj> newTexture(script::VM& vm) {
    script::Ref<script::Object> o = vm.newObject(vm.findClass("gsTextureVariant_OGL"), nullptr);
    return script::Ref<engine::TextureObj>(dynamic_cast<engine::TextureObj*>(o.get()));
}

Value renderMap(test::ItemGame& g, engine::TextureObj* t, int w, int h, int view) {
    return g.call(u"renderMap", {Value::object(t), Value::integer(w), Value::integer(h), Value::integer(view)});
}

// The fixture map's templates made in the game, with their place counts.
void makeTemplates(test::ItemGame& g, const test::MiniMap& m) {
    for (const test::MiniTemplate& t : m.templates) {
        // A template that is not present stays unknown to the game, although the map still names
        // it.
        if (!t.present) continue;
        engine::ObjectObj* o = asTemplate(g.tpl(t.name, test::Tpl{.width = t.width, .length = t.length, .type = t.type,
                                                                   .flags = t.flags}));
        // A fatal assertion in a helper ends only the helper. The calling test goes on, with the
        // failure recorded.
        ASSERT_NE(o, nullptr);
        o->homePlaces = t.home;
        o->workPlaces = t.work;
        o->visitPlaces = t.visit;
        o->visitorMask = t.prevent;
    }
}

// Copies bytes into words in the machine's own byte order, which on a little-endian machine turns
// B, G, R, A into 0xAARRGGBB. Up to three trailing bytes are dropped, and an empty input skips the
// copy.
std::vector<std::uint32_t> words(const std::string& bytes) {
    std::vector<std::uint32_t> out(bytes.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

TEST(MinimapNatives, PlaceNativesCountHomesWorkAndVisitsOfTemplates) {
    test::ItemGame g;
    const Value house = g.tpl("house", test::Tpl{});
    engine::ObjectObj* o = asTemplate(house);
    ASSERT_NE(o, nullptr);
    // Every place native must return undefined, so the check sits in the helper and covers
    // accepted and ignored arguments alike.
    auto call = [&](const char16_t* name, std::vector<int> args) {
        std::vector<Value> values;
        for (int a : args) values.push_back(Value::integer(a));
        const Value r = g.call(o, name, values);
        EXPECT_TRUE(r.isUndefined()) << utf16ToUtf8(name);
    };
    // Kind 8 stands for a group: its own slot stays 0, and slots 9, 10 and 11 each get the amount.
    call(u"addVisitPlaces", {8, 2});
    EXPECT_EQ(o->visitPlaces[8], 0);
    for (int k : {9, 10, 11}) EXPECT_EQ(o->visitPlaces[static_cast<std::size_t>(k)], 2) << k;
    // Amounts add up and may be negative: 5 - 1 = 4. The calls with kinds 13 and -1 must leave
    // that sum alone.
    call(u"addVisitPlaces", {3, 5});
    call(u"addVisitPlaces", {3, -1});
    call(u"addVisitPlaces", {13, 4});
    call(u"addVisitPlaces", {-1, 4});
    EXPECT_EQ(o->visitPlaces[3], 4);
    // There are seven slots, 0 to 6, so 7 and -1 fall just outside on either side and the whole
    // array stays zero.
    call(u"addHomePlaces", {7, 5});
    call(u"addHomePlaces", {-1, 5});
    EXPECT_EQ(o->homePlaces, (std::array<std::int32_t, 7>{}));
    call(u"addHomePlaces", {6, 5});
    call(u"addHomePlaces", {6, 2});
    EXPECT_EQ(o->homePlaces[6], 7);
    call(u"addWorkPlaces", {0, 3});
    call(u"addWorkPlaces", {7, 3});
    EXPECT_EQ(o->workPlaces, (std::array<std::int32_t, 7>{3, 0, 0, 0, 0, 0, 0}));
    // Each argument sets one bit: 0 and 3 give 1 + 8 = 9, while 40 does not fit into 32 bits and
    // is ignored. Later calls add to the mask, so bit 31 joins the 9, and a call without arguments
    // clears nothing.
    call(u"preventVisitors", {0, 3, 40});
    EXPECT_EQ(o->visitorMask, 0x9u);
    call(u"preventVisitors", {31, -1});
    EXPECT_EQ(o->visitorMask, 0x80000009u);
    call(u"preventVisitors", {});
    EXPECT_EQ(o->visitorMask, 0x80000009u);
}

// Child: renders through the native with VESK_MINIMAP_DUMP set and copies each dump to
// MINIMAP_TEST_DIR: empty.bin (empty 256 x 256 map), rich.bin (the rich fixture with its
// simulation), thematic.bin (after a homes view), 300.bin after sizes 0, -1 and 300, and
// after-nothing.bin after a 0-wide map and a size-0 render.
TEST(MinimapNatives, DISABLED_DumpChild) {
    // Ends before the environment is read when the test is run directly. The variables are then
    // not set, and building a path or string from a null pointer is undefined.
    if (!test::isChildProcess()) return;
    const std::filesystem::path out = std::getenv("MINIMAP_TEST_DIR");
    const std::string dump = std::getenv("VESK_MINIMAP_DUMP");
    test::ItemGame g("$g = new_grid(this);\n$g.setSize(256, 256);\n");
    const script::Ref<engine::TextureObj> t = newTexture(g.vm());
    ASSERT_TRUE(t);
    renderMap(g, t.get(), 256, 256, 254);
    // All renders write to the same dump path, so each result has to be copied before the next
    // render can replace it.
    test::writeFile(out / "empty.bin", test::readFile(dump));
    test::MiniMap rich = test::richMiniMap();
    makeTemplates(g, rich);
    g.grid()->data = std::make_shared<engine::GridData>(rich.map);
    g.grid()->simulation = std::make_shared<engine::SimState>(std::move(rich.sim));
    renderMap(g, t.get(), 256, 256, 254);
    test::writeFile(out / "rich.bin", test::readFile(dump));
    // The homes view should write no dump. The file copied next is therefore still the rich
    // picture, which the parent checks by comparing the two.
    renderMap(g, t.get(), 256, 256, 0x12000);
    test::writeFile(out / "thematic.bin", test::readFile(dump));
    renderMap(g, t.get(), 256, 256, 0);
    test::writeFile(out / "view0.bin", test::readFile(dump));
    // The simulation came with the rich map, so it is dropped before a map of another size is
    // installed.
    g.grid()->simulation.reset();
    auto wide = std::make_shared<engine::GridData>(test::emptyMiniMap(400, 400).map);
    g.grid()->data = wide;
    // Tries 0 and -1 in each dimension separately, with the other one valid, so neither check can
    // hide behind the other.
    for (int size : {0, -1}) {
        renderMap(g, t.get(), size, 256, 254);
        renderMap(g, t.get(), 256, size, 254);
    }
    renderMap(g, t.get(), 300, 300, 254);
    test::writeFile(out / "300.bin", test::readFile(dump));
    g.grid()->data = std::make_shared<engine::GridData>(test::emptyMiniMap(0, 256).map);
    renderMap(g, t.get(), 256, 256, 254);
    renderMap(g, t.get(), 0, 0, 254);
    test::writeFile(out / "after-nothing.bin", test::readFile(dump));
    // The parent searches the output for this text, so its wording and the expectation there have
    // to change together.
    std::printf("texture %dx%d, %zu bytes\n", t->width, t->height, t->pixels.size());
}

TEST(MinimapNatives, DumpWritesThePixelWordsOfPlainViewsOnly) {
    test::TempDir dir;
    test::ChildOptions o;
    o.env["VESK_MINIMAP_DUMP"] = (dir / "dump.bin").string();
    o.env["MINIMAP_TEST_DIR"] = dir.path().string();
    const test::ChildResult r = test::runTestInChild("MinimapNatives.DISABLED_DumpChild", o);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string empty = test::readFile(dir / "empty.bin");
    // 256 * 256 pixels of four bytes each.
    ASSERT_EQ(empty.size(), 262144u);
    EXPECT_EQ(words(empty)[0], 0xD0475125u);
    const test::MiniMap rich = test::richMiniMap();
    // The results follow the order of the requests: 0 is the empty map, 1 the rich map in view 254
    // and 2 the rich map in view 0.
    const auto ref = test::referencePictures(
        {test::miniMapJson(test::emptyMiniMap(256, 256), 256, 256, 254), test::miniMapJson(rich, 256, 256, 254),
         test::miniMapJson(rich, 256, 256, 0)});
    EXPECT_EQ(words(empty), ref[0]);
    const std::string richDump = test::readFile(dir / "rich.bin");
    EXPECT_EQ(words(richDump), ref[1]);
    EXPECT_EQ(test::readFile(dir / "thematic.bin"), richDump);  // the homes view wrote nothing
    EXPECT_EQ(words(test::readFile(dir / "view0.bin")), ref[2]);
    EXPECT_EQ(test::readFile(dir / "300.bin").size(), 262144u);  // 300 gives 256
    // Renders of nothing leave the last dump whole.
    EXPECT_EQ(test::readFile(dir / "after-nothing.bin"), test::readFile(dir / "300.bin"));
    // The last picture stays in the texture: 0-wide maps and sizes below 1 paint nothing.
    EXPECT_NE(r.out.find("texture 256x256, 262144 bytes"), std::string::npos) << r.out;
}

// Child: a game with the maps of MINIMAP_TEST_DIR ("check.grid", "check.dds") renders once with
// VESK_MINIMAP_CHECK set and prints its log.
TEST(MinimapNatives, DISABLED_CheckChild) {
    if (!test::isChildProcess()) return;
    const std::filesystem::path in = std::getenv("MINIMAP_TEST_DIR");
    // Three map files go in, but only "check" has a picture beside it, so "grid-only" must fail
    // for want of its .dds.
    test::ItemGame g("$g = new_grid(this);\n$g.setSize(64, 64);\n",
                     {{"metro/maps/check.grid", test::readFile(in / "check.grid")},
                      {"metro/maps/check.dds", test::readFile(in / "check.dds")},
                      {"metro/maps/grid-only.grid", test::readFile(in / "check.grid")}});
    // The map also names a third template, "gone". Leaving it out here gives the "1 of 3 template
    // types not loaded" that the parent looks for.
    g.tpl("tree", test::Tpl{.type = 19});
    g.tpl("house", test::Tpl{.width = 2, .length = 2, .type = 20});
    const script::Ref<engine::TextureObj> t = newTexture(g.vm());
    renderMap(g, t.get(), 64, 64, 254);
    renderMap(g, t.get(), 64, 64, 254);  // checks once per process
    // The log goes to standard output because the parent reads its messages there.
    std::fputs(g.log().c_str(), stdout);
}

TEST(MinimapNatives, CheckComparesMapsWithTheirPictures) {
    test::TempDir dir;
    test::MiniMap m = test::emptyMiniMap(256, 256);
    m.templates = {{.name = "tree", .type = 19}, {.name = "house", .width = 2, .length = 2}, {.name = "gone"}};
    m.templates[2].present = false;
    m.map.templateNames = {"tree", "house", "gone"};
    // The same items are described twice: in the map for the reference picture and as records for
    // the grid file. Index and position must agree, or the two pictures differ.
    std::vector<test::GridItemRecord> records;
    for (int i = 0; i < 30; ++i) {
        // Positions stay within 0 to 249, so even a 2 x 2 house fits the 256 wide map. For i = 7,
        // x is 287 % 250 = 37 and z is 203.
        m.map.items.push_back(test::miniItem(static_cast<std::uint16_t>(i % 3), (i * 41) % 250, (i * 29) % 250));
        records.push_back({.templateIndex = static_cast<std::uint16_t>(i % 3), .x = static_cast<std::int16_t>((i * 41) % 250),
                           .height = 512, .z = static_cast<std::int16_t>((i * 29) % 250)});
    }
    std::vector<std::pair<std::int16_t, std::uint16_t>> cells(65536, {512, 0});
    for (std::size_t c = 0; c < cells.size(); ++c) {
        // The first match wins: cell 143 is divisible by both 11 and 13 and gets 0x2000. The same
        // value goes to the file and to the reference map.
        const std::uint16_t f = c % 11 == 0 ? 0x2000 : c % 13 == 0 ? 0x20 : c % 17 == 0 ? 0x40 : 0;
        cells[c].second = f;
        m.map.cellFlags[c] = f;
    }
    test::writeFile(dir / "check.grid",
                    test::gridFile({.width = 256, .height = 256},
                                   {test::gridTerrain(cells), test::gridItemSection(m.map.templateNames, records, std::vector<std::string>(records.size()))}));
    const auto ref = test::referencePictures({test::miniMapJson(m, 256, 256, 254)});
    ASSERT_EQ(ref[0].size(), 65536u);
    std::string raw(ref[0].size() * 4, '\0');
    std::memcpy(raw.data(), ref[0].data(), raw.size());
    test::writeFile(dir / "pixels.bgra", raw);
    // Compression and mipmaps are turned off so that the .dds keeps every pixel exactly; a lossy
    // format would spoil the count of 65536 identical pixels.
    const test::ChildResult im =
        test::runChild({"/usr/bin/convert", "-size", "256x256", "-depth", "8", "bgra:" + (dir / "pixels.bgra").string(),
                        "-define", "dds:compression=none", "-define", "dds:mipmaps=0", (dir / "check.dds").string()});
    ASSERT_EQ(im.exitCode, 0) << im.err;
    test::ChildOptions o;
    // One name for each outcome: "missing" has no files, "check" has both, and "grid-only" lacks
    // the picture.
    o.env["VESK_MINIMAP_CHECK"] = "missing,check,grid-only";
    o.env["MINIMAP_TEST_DIR"] = dir.path().string();
    const test::ChildResult r = test::runTestInChild("MinimapNatives.DISABLED_CheckChild", o);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[warn] minimap check missing: cannot read the map or its .dds ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("minimap check check: 65536 of 65536 pixels identical (100.00 %), 1 of 3 template types not "
                         "loaded"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("minimap check grid-only: cannot read the map or its .dds ("), std::string::npos) << r.out;
    std::size_t checks = 0;
    // The child renders twice, so counting the report lines shows that the second render did not
    // repeat the check.
    for (std::size_t at = r.out.find("minimap check check:"); at != std::string::npos;
         at = r.out.find("minimap check check:", at + 1))
        ++checks;
    EXPECT_EQ(checks, 1u);
}

TEST(MinimapNatives, TextureIsMadeUpdatedAndRemadeOnTheDevice) {
    test::ItemGame g;
    auto device = std::make_unique<test::RecordingDevice>();
    // The plain pointer is taken before ownership moves to setDevice. It may be used only until
    // the device is replaced at the end of the test.
    test::RecordingDevice* rec = device.get();
    render::gpu::setDevice(std::move(device));
    auto display = std::make_unique<engine::Display>();
    display->window = std::make_unique<test::ScriptedWindow>();
    std::string error;
    ASSERT_TRUE(display->renderer2d.init(&error)) << error;
    engine::installDisplay(std::move(display));
    {
        // The texture lives in this inner block, so it is released while the display and the
        // device are still there.
        const script::Ref<engine::TextureObj> t = newTexture(g.vm());
        renderMap(g, t.get(), 64, 64, 254);
        const unsigned first = t->deviceTexture;
        ASSERT_NE(first, 0u);
        ASSERT_TRUE(rec->textures.count(first));
        // A reference into the recorded texture, not a copy. It must not be used after the render
        // at the new size, which removes that texture.
        const auto& level = rec->textures.at(first).images.at({0, 0});
        EXPECT_EQ(level.width, 64);
        EXPECT_EQ(level.height, 64);
        EXPECT_EQ(level.layout, render::gpu::PixelLayout::Bgra8);
        const std::vector<std::uint32_t> want = engine::renderGridThumbnail(g.vm(), *g.grid(), *g.grid()->data, 64, 64);
        EXPECT_EQ(words(std::string(level.bytes.begin(), level.bytes.end())), want);
        EXPECT_EQ(words(std::string(t->pixels.begin(), t->pixels.end())), want);
        // The same size keeps the device texture and sends the picture as one partial update.
        renderMap(g, t.get(), 64, 64, 254);
        EXPECT_EQ(t->deviceTexture, first);
        EXPECT_EQ(rec->textures.at(first).subImages, 1);
        // A new size needs a new device texture, and the old one has to be deleted as well, or
        // each change of size would leave one behind.
        renderMap(g, t.get(), 32, 16, 254);
        EXPECT_NE(t->deviceTexture, first);
        EXPECT_FALSE(rec->textures.count(first));
        EXPECT_EQ(t->width, 32);
        EXPECT_EQ(t->height, 16);
        EXPECT_EQ(rec->textures.at(t->deviceTexture).images.at({0, 0}).width, 32);
        // Nothing happens for a receiver without a texture argument.
        const std::size_t calls = rec->calls.size();
        EXPECT_TRUE(g.call(u"renderMap", {Value::integer(1), Value::integer(64), Value::integer(64), Value::integer(254)})
                        .isUndefined());
        // An unchanged call count shows that the device was not touched at all, which the
        // undefined result alone would not prove.
        EXPECT_EQ(rec->calls.size(), calls);
    }
    // The display goes before the device, since its renderer was set up while that device was
    // installed.
    engine::installDisplay(nullptr);
    render::gpu::setDevice(nullptr);
}

} // namespace
