// Item templates and content packages, colour maps and area queries of the "gsGrid" object,
// driven by the scripts of a fixture game on a real engine.
#include "core/log.h"
#include "core/text.h"
#include "engine/engine.h"
#include "engine/map/colormap.h"
#include "engine/map/content_package.h"
#include "engine/map/grid_object.h"
#include "engine/objects/model_obj.h"
#include "engine/sound/layer.h"
#include "render/model_files.h"
#include "script/vm.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/game_folder.h"
#include "tests/support/model_file_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace vesk;
using namespace vesk::test;
using engine::GridData;
using engine::GridObj;
using engine::ObjectObj;
using script::Value;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

// Script strings are UTF-16 while the fixtures are written in UTF-8, so a literal is converted
// before it enters the VM.
Value textValue(const char* s) { return Value::string(utf8ToUtf16(s)); }
Value intValue(int i) { return Value::integer(i); }
Value real(float f) { return Value::number(f); }

TEST(ContentPackage, PathsBelowTheAddonFolders) {
    struct Case {
        const char* path;
        const char* package;
    } cases[] = {
        {"addons/bridges/pieces/x.object", "addons/bridges"},
        {"\\userdata\\addons\\trams", "userdata/addons/trams"},
        {"//metro/addons/pack/a", "metro/addons/pack"},
        {"metro/objects/a.object", ""},
        {"Addons/x/y", ""},
        {"addons/", "addons/"},
        {"///", ""},
        {"", ""},
        {"userdata/addons/p/q/r.object", "userdata/addons/p"},
        {"x/addons/p/q", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(engine::contentPackageOf(c.path), c.package) << c.path;
}

// The text "model" is not a readable model, so templates loaded from these files keep a null
// model. A script with the same base name is the companion: x and y have one, and its print shows
// which script ran; plain and z have none.
const std::vector<std::pair<std::string, std::string>> kTemplateFiles = {
    {"addons/bridges/pieces/x.object", "model"},
    {"addons/bridges/pieces/x.script", "print(\"companion x\");\n"},
    {"addons/trams/y.object", "model"},
    {"addons/trams/y.script", "print(\"companion y\");\n"},
    {"metro/objects/plain.object", "model"},
    {"userdata/addons/z/models/z.object", "model"},
};

// Null for a value that holds no object and, through the dynamic_cast, for an object of another
// class, so one pointer check covers both.
ObjectObj* objectOf(const Value& v) { return v.is(script::Tag::Object) ? dynamic_cast<ObjectObj*>(v.objectPtr()) : nullptr; }

// With two arguments the first file supplies both script and model. A third argument names the
// model separately; the first file's companion then wins, and the model's companion runs only when
// the first file has none, so row two prints "companion x" but not "companion y". The package
// follows the model path, not the script: that same row reports addons/trams. A separate model
// path also changes the angle from 0 to 0.7853982 (a quarter of pi), and arguments four and five
// replace the default 1 of placeA and placeB.
TEST(GridTemplates, LoadGridObjectTakesItsCompanionScriptAndModelPath) {
    ScriptedGame g("$g = new_grid(this);\n", kTemplateFiles);
    struct Case {
        const char* name;
        std::vector<Value> args;
        std::vector<std::string> printed;
        const char* modelPath;
        const char* package;
        float angle, a, b;
    } cases[] = {
        {"two arguments: the file is script and model", {textValue("x2"), textValue("/addons/bridges/pieces/x.object")},
         {"companion x"}, "addons/bridges/pieces/x.object", "addons/bridges", 0.0f, 1.0f, 1.0f},
        {"three, the file has a companion", {textValue("x3"), textValue("/addons/bridges/pieces/x.object"), textValue("/addons/trams/y.object")},
         {"companion x"}, "addons/trams/y.object", "addons/trams", 0.7853982f, 1.0f, 1.0f},
        {"three, the file has none", {textValue("p3"), textValue("/metro/objects/plain.object"), textValue("/addons/trams/y.object")},
         {"companion y"}, "addons/trams/y.object", "addons/trams", 0.7853982f, 1.0f, 1.0f},
        {"five: placement parameters", {textValue("z5"), textValue("/metro/objects/plain.object"),
                                         textValue("/userdata/addons/z/models/z.object"), real(2.5f), intValue(3)},
         {}, "userdata/addons/z/models/z.object", "userdata/addons/z", 0.7853982f, 2.5f, 3.0f},
        {"no companion anywhere", {textValue("p2"), textValue("/metro/objects/plain.object")}, {}, "metro/objects/plain.object", "",
         0.0f, 1.0f, 1.0f},
    };
    // The rows share one game, so each uses its own id. That keeps duplicate handling out of this
    // test and makes templateOrder.back() the id just loaded.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Output gathers across calls; without the reset a row would also see what earlier
        // companions printed.
        g.printed.clear();
        const Value result = g.call(u"loadGridObject", c.args);
        ObjectObj* obj = objectOf(result);
        ASSERT_TRUE(obj);
        EXPECT_EQ(obj->cls->name, "gsGridObject");
        EXPECT_EQ(g.printed, c.printed);
        EXPECT_EQ(obj->modelPath, c.modelPath);
        EXPECT_EQ(obj->model, nullptr);  // models are not read yet
        EXPECT_EQ(utf16ToUtf8(g.text(obj, u"<package>")), c.package);
        EXPECT_EQ(obj->placeAngle, c.angle);
        EXPECT_EQ(obj->placeA, c.a);
        EXPECT_EQ(obj->placeB, c.b);
        const std::string id = utf16ToUtf8(c.args[0].str());
        EXPECT_EQ(g.vm().toStr(g.vm().getMember(result, u"idName")), utf8ToUtf16(id));
        // Compares addresses: the map entry, the script lookup and the returned value must be the
        // same object, not equal copies.
        EXPECT_EQ(g.grid()->templateObjects.at(id).get(), obj);
        EXPECT_EQ(g.grid()->templateOrder.back(), id);
        EXPECT_EQ(g.call(u"getGridObject", {c.args[0]}).objectPtr(), obj);
        EXPECT_EQ(g.vm().toStr(g.call(u"veskGetObjectPackage", {c.args[0]})), utf8ToUtf16(c.package));
    }
    // Neither an absent companion nor an unreadable model counts as a script error.
    EXPECT_THAT(g.errors, ElementsAre());
    // An unknown id is an ordinary answer: null for the object and an empty string for its
    // package, the same string a template outside the add-on folders gives.
    EXPECT_TRUE(g.call(u"getGridObject", {textValue("nothing")}).is(script::Tag::Null));
    EXPECT_EQ(g.vm().toStr(g.call(u"veskGetObjectPackage", {textValue("nothing")})), u"");
}

TEST(GridTemplates, LongAndDuplicateIdsWarnButLoad) {
    ScriptedGame g("$g = new_grid(this);\n", kTemplateFiles);
    // The two lengths sit on either side of the limit: 31 characters load silently, 32 draw the
    // warning.
    const std::string longId(32, 'L'), fineId(31, 'F');
    g.call(u"loadGridObject", {textValue(fineId.c_str()), textValue("/metro/objects/plain.object")});
    EXPECT_THAT(g.log(), Not(HasSubstr("too long")));
    const Value first = g.call(u"loadGridObject", {textValue(longId.c_str()), textValue("/metro/objects/plain.object")});
    EXPECT_THAT(g.log(), HasSubstr("[warn] Object ID too long: " + longId + "\n"));
    // Has to be checked before the second load, because that load writes the duplicate warning
    // into the same log.
    EXPECT_THAT(g.log(), Not(HasSubstr("Dublicate")));
    const Value second = g.call(u"loadGridObject", {textValue(longId.c_str()), textValue("/addons/trams/y.object")});
    EXPECT_THAT(g.log(), HasSubstr("[warn] Warning: Dublicate object ID: " + longId + "\n"));
    EXPECT_EQ(g.call(u"getGridObject", {textValue(longId.c_str())}).objectPtr(), second.objectPtr());
    EXPECT_NE(first.objectPtr(), second.objectPtr());
    // A repeated id replaces the map entry but is still appended to the order list, so
    // templateOrder can hold an id twice while a lookup by id gives the latest object.
    EXPECT_EQ(g.grid()->templateOrder, (std::vector<std::string>{fineId, longId, longId}));
}

// Both companions install an onLoaded handler, but a.object holds the plain text "model" and
// b.object real model bytes. The handler comes from the companion script, so that script must have
// run before the event fires; "loaded b" appearing within the same loadGridObject call shows this
// order.
TEST(GridTemplates, OnLoadedFiresOnlyWhenAModelLoads) {
    MaterialRecord paint;
    paint.name = "paint";
    const ModelBytes quads = quadsObjectFile({paint});
    const std::vector<std::pair<std::string, std::string>> files = {
        {"m/a.object", "model"},
        {"m/a.script", "event this.onLoaded :: () { print(\"loaded a\"); }\n"},
        {"m/b.object", std::string(quads.begin(), quads.end())},
        {"m/b.script", "event this.onLoaded :: () { print(\"loaded b\"); }\n"},
    };
    ScriptedGame g("$g = new_grid(this);\n", files);
    const Value a = g.call(u"loadGridObject", {textValue("a"), textValue("/m/a.object")});
    EXPECT_THAT(g.printed, ElementsAre());
    EXPECT_EQ(objectOf(a)->model, nullptr);
    const Value b = g.call(u"loadGridObject", {textValue("b"), textValue("/m/b.object")});
    EXPECT_THAT(g.printed, ElementsAre("loaded b"));
    // An assertion rather than an expectation, since the next line dereferences the model.
    ASSERT_NE(objectOf(b)->model, nullptr);
    EXPECT_EQ(objectOf(b)->model->materials.size(), 1u);
    EXPECT_EQ(objectOf(b)->modelPath, "m/b.object");
    EXPECT_THAT(g.errors, ElementsAre());
}

TEST(GridTemplates, TextureVariationsAndMaterials) {
    ScriptedGame g("$g = new_grid(this);\n", kTemplateFiles);
    const Value t = g.call(u"loadGridObject", {textValue("t"), textValue("/metro/objects/plain.object")});
    script::Object* obj = t.objectPtr();
    const std::size_t before = obj->vars.size();
    // The accepted numbers include 1 and 4, with 0 and 5 just outside. A rejected number must not
    // create a member, which the unchanged size of vars proves.
    for (int n : {0, 5, -1}) g.call(obj, u"setTextureVariation", {intValue(n), intValue(9)});
    EXPECT_EQ(obj->vars.size(), before);
    g.call(obj, u"setTextureVariation", {intValue(4), textValue("v4")});
    // An integer is accepted as the variation value as well and reads back as the text "7".
    g.call(obj, u"setTextureVariation", {intValue(1), intValue(7)});
    EXPECT_EQ(g.text(obj, u"<variation4>"), u"v4");
    EXPECT_EQ(g.text(obj, u"<variation1>"), u"7");

    // Materials are cached on the grid under the method name plus the number, as in
    // "<getYardMaterial>3". Asking again for 3 therefore returns the same object, while another
    // number, or the same number through getFieldMaterial, gives a different one.
    const Value yard = g.call(u"getYardMaterial", {intValue(3)});
    ASSERT_TRUE(yard.is(script::Tag::Object));
    EXPECT_EQ(yard.objectPtr()->cls->name, "gsMaterialVariant");
    EXPECT_EQ(g.call(u"getYardMaterial", {intValue(3)}).objectPtr(), yard.objectPtr());
    EXPECT_NE(g.call(u"getYardMaterial", {intValue(4)}).objectPtr(), yard.objectPtr());
    EXPECT_NE(g.call(u"getFieldMaterial", {intValue(3)}).objectPtr(), yard.objectPtr());
    EXPECT_TRUE(g.grid()->findVar(u"<getYardMaterial>3"));

    Value* load = g.vm().findGlobal(u"loadMaterial");
    ASSERT_TRUE(load);
    const Value material = g.vm().call(*load, {Value::null(), textValue("/metro/materials/brick.material")});
    ASSERT_TRUE(material.is(script::Tag::Object));
    EXPECT_EQ(material.objectPtr()->cls->name, "gsMaterialVariant");
    // The stored path has lost its leading slash, like the model paths of templates.
    EXPECT_EQ(g.text(material.objectPtr(), u"<materialFile>"), u"metro/materials/brick.material");
}

TEST(GridTemplates, UsedPackagesSkipRemovedAndPreviewItems) {
    ScriptedGame g("$g = new_grid(this);\n$g.setSize(16, 16);\n", kTemplateFiles);
    // With a map but no items the result is an empty array, not null, so scripts can walk it
    // without a check.
    EXPECT_EQ(g.call(u"veskGetUsedPackages", {}).arrayObj()->elements.size(), 0u);
    g.call(u"loadGridObject", {textValue("x"), textValue("/addons/bridges/pieces/x.object")});
    g.call(u"loadGridObject", {textValue("y"), textValue("/addons/trams/y.object")});
    g.call(u"loadGridObject", {textValue("y2"), textValue("/addons/trams/y.object")});
    g.call(u"loadGridObject", {textValue("z"), textValue("/userdata/addons/z/models/z.object")});
    g.call(u"loadGridObject", {textValue("p"), textValue("/metro/objects/plain.object")});
    GridData& map = *g.grid()->data;
    // Items refer to templates by position in this list, which deliberately differs from the load
    // order. "unknown" was never loaded, so the item with index 5 has no template object to ask
    // for a package.
    map.templateNames = {"z", "y2", "p", "x", "y", "unknown"};
    auto item = [](std::uint16_t t, bool removed = false, std::uint32_t flags = 0) {
        GridData::Item i;
        i.templateIndex = t;
        i.removed = removed;
        i.flags = flags;
        return i;
    };
    map.items = {item(4), item(3, true), item(0, false, 0x100000), item(2), item(1), item(5),
                 item(0x3FFF) /* past the name list: skipped */};
    auto usedPackages = [&] {
        // y and y2 come from the same package, which is reported once.
        const Value result = g.call(u"veskGetUsedPackages", {});
        std::vector<std::u16string> packages;
        for (const Value& v : result.arrayObj()->elements) packages.push_back(v.str());
        return packages;
    };
    // By template index: y2 (addons/trams), p (none), y (addons/trams again); x only removed and
    // z only a preview item.
    EXPECT_THAT(usedPackages(), ElementsAre(u"addons/trams"));
    map.items.push_back(item(3));
    // The live x item has index 3 and y2 has index 1, so addons/trams comes first. Load order
    // would have put addons/bridges in front.
    EXPECT_THAT(usedPackages(), ElementsAre(u"addons/trams", u"addons/bridges"));
}

TEST(Colormap, ReadsABmpAndSamplesItRoundingHalvesToEven) {
    // Pixels are listed row by row from the top left: 0x445566 is the top right and 0x778899 the
    // bottom left.
    const std::string bmp = bmpFile({.width = 2, .height = 2, .pixels = {0x112233, 0x445566, 0x778899, 0xAABBCC}});
    ScriptedGame g("$m = colormap(\"/maps/c.bmp\", 1, 2);\n$bad = colormap(\"/maps/missing.bmp\");\n"
                   "$rle = colormap(\"/maps/rle.bmp\");\n",
                   {{"maps/c.bmp", bmp}, {"maps/rle.bmp", bmpFile({.width = 2, .height = 2, .bits = 8, .compression = 1})}});
    auto* map = dynamic_cast<engine::ColormapObj*>(g.var(u"m"));
    ASSERT_TRUE(map);
    EXPECT_EQ(map->cls->name, "gsColorMap");
    EXPECT_EQ(map->width, 2);
    EXPECT_EQ(map->height, 2);
    struct Case {
        float u, v;
        std::uint32_t pixel;
    } cases[] = {
        {0.5f, 0.5f, 0xFF112233},  // 0.5 rounds to even 0
        {-1.0f, 2.0f, 0xFF778899},  // clamped: bottom-left
        {1.0f, 0.0f, 0xFF445566},
        {0.51f, 1.0f, 0xFFAABBCC},
        {1.5f, 0.49f, 0xFF445566},
    };
    for (const Case& c : cases) {
        const Value v = g.call(map, u"get", {real(c.u), real(c.v)});
        ASSERT_TRUE(v.is(script::Tag::Int));
        // The colour is returned with its top byte set to 0xFF, so as a signed 32-bit script
        // integer it is negative. The expected value is cast the same way before comparing.
        EXPECT_EQ(v.asInt(), static_cast<std::int32_t>(c.pixel)) << c.u << "," << c.v;
    }
    EXPECT_THAT(g.log(), HasSubstr("[warn] colormap maps/missing.bmp: not a readable BMP\n"));
    EXPECT_THAT(g.log(), HasSubstr("[warn] colormap maps/rle.bmp: not a readable BMP\n"));
    // A failed read still yields a colour map object, only without pixels. Scripts can keep
    // calling get on it and receive -1.
    for (const char16_t* name : {u"bad", u"rle"}) {
        auto* empty = dynamic_cast<engine::ColormapObj*>(g.var(name));
        ASSERT_TRUE(empty);
        EXPECT_TRUE(empty->pixels.empty());
        EXPECT_EQ(g.call(empty, u"get", {real(0.5f), real(0.5f)}).asInt(), -1);
    }
    // "get" on another object.
    const script::MethodInfo* get = g.vm().findClass("gsColorMap")->findMethod(u"get");
    const Value args[] = {real(0.0f), real(0.0f)};
    // Calls the method body directly with the root object as receiver, which a normal lookup by
    // class would not do. The body has to check its receiver and answer -1.
    EXPECT_EQ(get->body(g.vm(), g.engine->root.get(), 2, args).asInt(), -1);
}

// A 64 x 64 map of cell size 3 with flat height `height`; "getAreaType" writes its debug line.
struct AreaGame : ScriptedGame {
    // The base constructor has already run the script with setSize, so the grid and its map data
    // exist when this body uses them.
    explicit AreaGame(std::int16_t height)
        : ScriptedGame("$g = new_grid(this);\n$g.setSize(64, 64);\n",
                       {{"t/harbour.object", "m"}, {"t/factory.object", "m"}, {"t/none.object", "m"}}) {
        GridData& map = *grid()->data;
        map.heights.assign(map.heights.size(), height);
        engine::soundLayer().debug = true;
    }
    // The sound layer is shared beyond this fixture, so the flag is cleared again to keep debug
    // lines out of later tests.
    ~AreaGame() { engine::soundLayer().debug = false; }
    // Cells are stored row by row. The flags are overwritten too: a call that passes only a height
    // clears them. Column and row are not range-checked.
    void setCell(int c, int r, std::int16_t h, std::uint16_t flags = 0) {
        GridData& map = *grid()->data;
        map.heights[r * map.width + c] = h;
        map.cellFlags[r * map.width + c] = flags;
    }
    float areaY(float x, float z, float size) { return call(u"getAreaY", {real(x), real(z), real(size), intValue(0)}).asFloat(); }
    int areaType(float x, float z, float size) { return call(u"getAreaType", {real(x), real(z), real(size)}).asInt(); }
    // An ambience of -2 leaves the member unset, which differs from storing -1. The id is appended
    // to templateNames, so the order of these calls fixes the index that addItem expects.
    void addTemplate(const char* id, int ambience, int width, int length) {
        const Value t = call(u"loadGridObject", {textValue(id), textValue("/t/none.object")});
        if (ambience != -2) vm().setMember(t, u"ambience", intValue(ambience));
        vm().setMember(t, u"width", intValue(width));
        vm().setMember(t, u"length", intValue(length));
        grid()->data->templateNames.push_back(id);
    }
    // x and z are map cells, not world units; world position 0, 0 falls on cell 32, 32 of this
    // map.
    void addItem(std::uint16_t t, int x, int z, bool removed = false) {
        GridData::Item i;
        i.templateIndex = t;
        i.x = static_cast<std::int16_t>(x);
        i.z = static_cast<std::int16_t>(z);
        i.removed = removed;
        grid()->data->items.push_back(i);
    }
};

// R is the size divided by twice the cell size and rounded: 24 / 6 = 4, 48 / 6 = 8, and 3 / 6 =
// 0.5 becomes 0. Heights are in 1/256 of a cell size, so 512 reads as 3 * 512 / 256 = 6. On flat
// ground the centre, with weight 1, decides the maximum, so R = 4 and R = 8 agree.
TEST(AreaQueries, AreaYIsAWeightedMaximumOnTheLattice) {
    AreaGame g(512);
    struct Case {
        const char* name;
        float x, z, size, expected;
    } cases[] = {
        {"R = 4 samples the centre", 0, 0, 24, 6.0f},
        {"R = 1 samples nothing", 0, 0, 6, 0.0f},
        {"R = 2 samples nothing", 0, 0, 12, 0.0f},
        {"R = 0 (0.5 rounds to even)", 0, 0, 3, 0.0f},
        {"far outside: empty column range", 1.0e6f, 0, 24, 0.0f},
        {"R = 8 at the centre", 0, 0, 48, 6.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(g.areaY(c.x, c.z, c.size), c.expected) << c.name;
    // One cell at squared distance 16 of R = 8: weight (cos(pi/4) + 1) / 2, 1000 * 0.85355 -> 854.
    g.grid()->data->heights.assign(g.grid()->data->heights.size(), std::int16_t{-50});
    EXPECT_FLOAT_EQ(g.areaY(0, 0, 48), 0.0f);  // below 0 reads 0
    // Column 36 is four cells from the centre column 32, hence the squared distance 16. Divided by
    // R squared, 64, it gives the quarter of pi inside the cosine.
    g.setCell(36, 32, 1000);
    EXPECT_FLOAT_EQ(g.areaY(0, 0, 48), 3.0f * 854.0f / 256.0f);
    // Not a grid, or no map.
    ScriptedGame bare("$g = new_grid(this);\n");
    EXPECT_EQ(bare.call(u"getAreaY", {real(0), real(0), real(24), intValue(0)}).asFloat(), 0.0f);
    EXPECT_EQ(bare.call(u"getAreaType", {real(0), real(0), real(24)}).asInt(), 0);
}

// The result is the index of the largest count, and these indices are the ambience values: 0
// urban, 1 open, 2 water, 3 industrial, 4 harbour. A sampled cell adds 1. An item adds its
// template's width times length times a factor, here 2 for industrial and 8 for harbour: 2 * 3 * 8
// = 48 and 2 * 3 * 2 = 12. Templates with ambience -1 or without the member add nothing.
TEST(AreaQueries, AreaTypeCountsCellsAndItemsByAmbience) {
    AreaGame g(0);
    g.addTemplate("harbour", 4, 2, 3);   // 0
    g.addTemplate("factory", 3, 2, 3);   // 1
    g.addTemplate("none", -1, 5, 5);     // 2
    g.addTemplate("missing", -2, 5, 5);  // 3: no ambience member
    g.addItem(2, 32, 32);
    g.addItem(3, 32, 32);
    g.addItem(0, 30, 30, true);  // removed
    g.addItem(0, 60, 60);        // outside the divisions of the range
    EXPECT_EQ(g.areaType(0, 0, 24), 1);  // only the centre cell, open
    EXPECT_THAT(g.log(), HasSubstr("[info] audio: getAreaType(0, 0, 24): urban 0, open 1, water 0, industrial 0, "
                                   "harbour 0 -> 1\n"));
    g.addItem(0, 33, 31);
    EXPECT_EQ(g.areaType(0, 0, 24), 4);
    EXPECT_THAT(g.log(), HasSubstr("urban 0, open 1, water 0, industrial 0, harbour 48 -> 4\n"));
    // Turns the harbour item just added into a factory at the same cell and of the same area, so
    // the drop from 48 to 12 comes from the factor alone.
    g.grid()->data->items.back().templateIndex = 1;
    EXPECT_EQ(g.areaType(0, 0, 24), 3);
    EXPECT_THAT(g.log(), HasSubstr("urban 0, open 1, water 0, industrial 12, harbour 0 -> 3\n"));

    // Cells: water beats cover; bit 3 or a cover bit counts as urban. R = 8 samples the 3 x 3
    // lattice cells 28, 32, 36 of rows 28, 32, 36 (the corners at distance 8 lie on the rim).
    g.grid()->data->items.clear();
    // Of the nine sampled cells, column 28 gives three water cells despite its cover bits, column
    // 32 three urban ones, and column 36 two open cells and one water cell. The outer rows 24 and
    // 40 carry flags as well, so sampling them by mistake would change the totals.
    for (int r = 24; r <= 40; r += 4)
        for (int c = 24; c <= 40; c += 4)
            g.setCell(c, r, 0, c == 28 ? 0x2F00 : c == 32 ? (r == 28 ? 0x0100 : 0x0008) : c == 36 && r == 36 ? 0x2000 : 0);
    EXPECT_EQ(g.areaType(0, 0, 48), 2);
    EXPECT_THAT(g.log(), HasSubstr("getAreaType(0, 0, 48): urban 3, open 2, water 4, industrial 0, harbour 0 -> 2\n"));
}

TEST(AreaQueries, AreaTypeTiesGoToTheLowerIndex) {
    AreaGame g(0);
    g.addTemplate("urban", 0, 1, 1);
    g.addTemplate("open", 1, 1, 1);
    g.addTemplate("water", 2, 2, 2);
    g.addTemplate("harbour", 4, 1, 1);
    // R = 0: no cell is sampled, only items count.
    g.addItem(0, 32, 32);
    g.addItem(1, 32, 32);
    // Urban and open both reach 1 * 1 * 2 = 2, and index 0 wins.
    EXPECT_EQ(g.areaType(0, 0, 3), 0);
    EXPECT_THAT(g.log(), HasSubstr("urban 2, open 2, water 0, industrial 0, harbour 0 -> 0\n"));
    g.addItem(2, 32, 32);
    g.addItem(3, 32, 32);
    // Water reaches 2 * 2 * 2 = 8 and harbour 1 * 1 * 8 = 8. The tie at the top goes to water,
    // index 2, although lower indices with smaller counts exist.
    EXPECT_EQ(g.areaType(0, 0, 3), 2);
    EXPECT_THAT(g.log(), HasSubstr("urban 2, open 2, water 8, industrial 0, harbour 8 -> 2\n"));
}

} // namespace
