// The scene object walk and the consist preview on a fixture game with a display on the recording
// device: which maps, suns and sky a pass sees, and the draw items of model objects and rows.
#include "core/text.h"
#include "engine/map/grid_object.h"
#include "engine/objects/model_obj.h"
#include "engine/scene/walk.h"
#include "engine/scene/models/skinning.h"
#include "render/model_files.h"
#include "script/vm.h"
#include "tests/engine/scene_world.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/model_file_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using script::Object;
using script::Ref;
using script::Value;
using test::has;
using test::occurrences;

// Builds small scripted scenes and checks the lists that the scene walk and the consist preview
// fill, without looking at pixels. The files made here give the fixture game a one-material box
// and a skinned man with a skeleton and a clip. WalkWorld hangs objects below a visible scene and
// runs the walk on them. ConsistWorld adds a grid reachable through MAIN and a lead vehicle whose
// "trailers" list names objects of that grid. The limits on debug lines are checked in a child
// process, which runs a test that is disabled in a normal run.
std::vector<std::pair<std::string, std::string>> walkFiles() {
    const test::SkinnedFixture f = test::twoBoneFixture(4);
    test::MaterialRecord paint;
    paint.name = "paint";
    return {
        {"models/box.object", test::bytesText(test::quadsObjectFile({paint}))},
        {"models/man/man.object", test::bytesText(f.object)},
        {"models/man/man.skeleton", test::bytesText(f.skeleton)},
        {"models/man/walk.animation", test::bytesText(f.animation)},
    };
}

struct WalkWorld : test::SceneWorld {
    Ref<Object> scene;
    std::vector<Ref<Object>> kept;  // objects made without a parent
    // The base class comes first: it sets up the engine and display that make() needs through vm()
    // and the root object.
    WalkWorld() : SceneWorld("", walkFiles()) { scene = make("gsScene", game.engine->root.get()); }

    // With `visible` false the flags stay as the class set them, so the hidden cases count on new
    // objects starting without kVisible. The "enabled" cases likewise count on kEnabled being set
    // from the start.
    Ref<Object> make(const char* cls, Object* parent, bool visible = true) {
        Ref<Object> o = vm().newObject(vm().findClass(cls), parent);
        EXPECT_NE(o.get(), nullptr) << cls;
        if (visible) o->flags |= Object::kVisible;
        if (!parent) kept.push_back(o);
        return o;
    }
    // Vehicles and the map's named objects are of class "gsGridObject", with the row's members.
    ObjectObj* model(Object* parent, const char* path, bool visible = true, const char* cls = "gsGridObject") {
        // The Ref from make() ends with this statement, so the raw pointer returned relies on the
        // parent, or on `kept` when there is none, to hold the object.
        auto* o = dynamic_cast<ObjectObj*>(make(cls, parent, visible).get());
        EXPECT_NE(o, nullptr);
        EXPECT_TRUE(game.call(o, u"loadFromFile", {Value::string(utf8ToUtf16(path))}).asBool()) << path;
        o->modelPath = path;
        return o;
    }
    void set(Object* o, const char16_t* member, const Value& v) { vm().setMember(Value::object(o), member, v); }
    // The model must be loaded before its skeleton, and the clip is loaded on the skeleton object
    // that loadSkeleton returns, not on the model. The clip's file name has no folder, although
    // the file lies beside the skeleton in "models/man".
    ObjectObj* skinned(Object* parent) {
        ObjectObj* o = model(parent, "models/man/man.object");
        Value s = game.call(o, u"loadSkeleton", {Value::string(u"models/man/man.skeleton")});
        EXPECT_TRUE(s.is(script::Tag::Object));
        game.call(s.objectPtr(), u"loadAnimation", {Value::string(u"walk"), Value::string(u"walk.animation")});
        return o;
    }

    // The suns, maps and sky are plain pointers into the scene, so a Result must not be read after
    // those objects are gone.
    struct Result {
        std::vector<render::DrawItem> items;
        std::vector<Object*> suns;
        std::vector<GridObj*> maps;
        Object* sky = nullptr;
    };
    // Each call starts from an empty Result, so two walks can be compared. The sky class goes in
    // before the sun class, the reverse of the order of the output lists.
    Result walk() {
        Result r;
        collectSceneObjects(*display, vm(), scene.get(), r.items, r.suns, r.maps, r.sky, vm().findClass("gsSky"),
                            vm().findClass("gsSun"));
        return r;
    }
};

TEST(SceneWalk, VisibilityDecidesMapsSunsAndTheSky) {
    WalkWorld w;
    Ref<Object> hidden = w.make("gsObject", w.scene.get(), false);
    w.make("gsSun", hidden.get());
    w.make("gsGrid", hidden.get());
    w.make("gsSky", hidden.get());  // under an invisible parent: never met

    Ref<Object> group = w.make("gsObject", w.scene.get());
    Ref<Object> sun = w.make("gsSun", group.get());
    Ref<Object> grid = w.make("gsGrid", group.get());
    Ref<Object> firstSky = w.make("gsSky", group.get());
    Ref<Object> lastSky = w.make("gsSky", group.get(), false);  // invisible but enabled
    Ref<Object> disabledSky = w.make("gsSky", group.get());
    // This sky comes last and is visible, so only the cleared flag keeps it from replacing
    // lastSky.
    disabledSky->flags &= ~Object::kEnabled;
    Ref<Object> innerSun = w.make("gsSun", sun.get());  // a visible sun's own children are walked

    WalkWorld::Result r = w.walk();
    // A parent is listed before its children, so the outer sun comes first.
    EXPECT_EQ(r.suns, (std::vector<Object*>{sun.get(), innerSun.get()}));
    ASSERT_EQ(r.maps.size(), 1u);
    EXPECT_EQ(r.maps[0], asGrid(grid.get()));
    EXPECT_EQ(r.sky, lastSky.get());
    EXPECT_TRUE(r.items.empty());

    // A destroyed sky is skipped; the visible one before it is used.
    w.vm().destroy(lastSky.get());
    EXPECT_EQ(w.walk().sky, firstSky.get());
    // Hiding the group hides everything in it.
    group->flags &= ~Object::kVisible;
    r = w.walk();
    EXPECT_TRUE(r.suns.empty());
    EXPECT_TRUE(r.maps.empty());
    // An invisible sky was accepted above, but here its parent is hidden and the walk does not get
    // down to it.
    EXPECT_EQ(r.sky, nullptr);
}

TEST(SceneWalk, StaticAndSkinnedModelsGiveTintedOverlayItems) {
    WalkWorld w;
    ObjectObj* box = w.model(w.scene.get(), "models/box.object");
    // The tint is packed as alpha, red, green, blue: 0x80, 0xFF, 0x40, 0x00. The item holds red,
    // green, blue, alpha as fractions of 255, hence 1, 64/255, 0 and 128/255 below.
    box->tint = 0x80FF4000;
    w.set(box, u"position", Value::vector(1, 2, 3));
    w.model(w.scene.get(), "models/box.object", false);  // invisible: no item
    ObjectObj* man = w.skinned(box);                     // a child of a drawn object
    ObjectObj* empty = dynamic_cast<ObjectObj*>(w.make("gsObject", w.scene.get()).get());
    ObjectObj* inner = w.model(empty, "models/box.object");  // below an object without a model

    WalkWorld::Result r = w.walk();
    // The items come depth first: the box, its child the man, then the box below the empty object.
    // The hidden box and the empty object add none, but the empty one still lets the walk through
    // to its child.
    ASSERT_EQ(r.items.size(), 3u);
    const render::DrawItem& first = r.items[0];
    EXPECT_EQ(first.mesh, box->gpuMesh.get());
    EXPECT_EQ(first.materials, box->materials.get());
    EXPECT_NE(first.mesh, nullptr);
    // Elements 12 and 14 of the matrix are the x and z of the translation, so position (1, 2, 3)
    // shows up as 1 and 3.
    EXPECT_EQ(first.transform.m[12], 1.0f);
    EXPECT_EQ(first.transform.m[14], 3.0f);
    EXPECT_EQ(first.surfaceClass, 8);
    EXPECT_FLOAT_EQ(first.color[0], 1.0f);
    EXPECT_FLOAT_EQ(first.color[1], 64 / 255.0f);
    EXPECT_FLOAT_EQ(first.color[2], 0.0f);
    EXPECT_FLOAT_EQ(first.color[3], 128 / 255.0f);
    EXPECT_EQ(first.bones, nullptr);

    const render::DrawItem& skinnedItem = r.items[1];
    ASSERT_NE(skinnedItem.bones, nullptr);
    EXPECT_EQ(skinnedItem.surfaceClass, 8);
    EXPECT_EQ(skinnedItem.color[0], 1.0f);
    EXPECT_EQ(man->gpuMesh, nullptr);  // skinned objects keep their draw data apart
    EXPECT_EQ(r.items[2].mesh, inner->gpuMesh.get());

    // Mesh and materials are made once.
    const int buffers = w.device->count("createBuffer");
    // This replaces the item list that `first` and `skinnedItem` refer to, so neither may be used
    // from here on.
    r = w.walk();
    EXPECT_EQ(w.device->count("createBuffer"), buffers);
    EXPECT_EQ(r.items[0].mesh, box->gpuMesh.get());
}

TEST(SceneWalk, DoorOpenStartPosesTheSkinnedModel) {
    WalkWorld w;
    ObjectObj* man = w.skinned(w.scene.get());
    struct Case {
        Value start;
        float at;
    };
    // A negative start is held at 0, and both number and integer values are read as the time. One
    // object serves all the cases, so the walk also has to pick up a changed field on its next
    // run.
    const Case cases[] = {{Value::number(-3), 0}, {Value::number(1), 1}, {Value::integer(2), 2}};
    for (const Case& c : cases) {
        w.set(man, u"doorOpenStart", c.start);
        const WalkWorld::Result r = w.walk();
        ASSERT_EQ(r.items.size(), 1u);
        ASSERT_NE(r.items[0].bones, nullptr);
        // The expected matrices are computed for the same time and compared exactly, so the walk
        // has to arrive at the same floats.
        const auto want = poseFirstAnimation(w.vm(), man, c.at);
        ASSERT_NE(want, nullptr);
        for (std::size_t b = 0; b < want->size(); ++b)
            for (int k = 0; k < 16; ++k) EXPECT_EQ((*r.items[0].bones)[b].m[k], (*want)[b].m[k]) << c.at;
    }
    // The pose moves "top" with time: the cases above differ.
    EXPECT_NE((*poseFirstAnimation(w.vm(), man, 0))[1].m[12], (*poseFirstAnimation(w.vm(), man, 2))[1].m[12]);
}

// A grid in MAIN.grid whose named objects are the trailers.
struct ConsistWorld : WalkWorld {
    GridObj* grid = nullptr;
    ObjectObj* lead = nullptr;
    ConsistWorld() {
        Ref<Object> g = make("gsGrid", nullptr);
        grid = asGrid(g.get());
        EXPECT_NE(grid, nullptr);
        Value* main = vm().findGlobal(u"MAIN");
        EXPECT_NE(main, nullptr);
        // The preview gets no grid as an argument; the trailers are looked up in the grid stored
        // here.
        if (main) main->objectPtr()->var(u"grid") = Value::object(grid);
        lead = model(scene.get(), "models/box.object");
        // This makes the lead 10 long, 5 to each side of its origin. The expected scales and
        // positions in the preview tests are worked out from these numbers.
        lengths(lead, 5, 5);
    }
    void lengths(Object* o, float front, float rear) {
        set(o, u"frontOffset", Value::number(front));
        set(o, u"rearOffset", Value::number(rear));
    }
    // A trailer has no parent, so the scene walk cannot meet it by itself; it is found only by its
    // id in the grid's templateObjects.
    ObjectObj* trailer(const char* id, float front, float rear, bool skinnedModel = false) {
        ObjectObj* t = skinnedModel ? skinned(nullptr) : model(nullptr, "models/box.object");
        lengths(t, front, rear);
        grid->templateObjects[id] = Ref<Object>(t);
        return t;
    }
    // Each row becomes one entry: the trailer's id, then optionally a boolean that is true for a
    // reversed trailer. Rows may be empty or hold other types, which the tests of declined lists
    // use.
    void trailers(std::vector<std::vector<Value>> rows) {
        auto* list = new script::ArrayObj();
        for (auto& row : rows) {
            auto* entry = new script::ArrayObj();
            entry->elements = std::move(row);
            list->elements.push_back(Value::array(entry));
        }
        lead->var(u"trailers") = Value::array(list);
    }
    // The expected return value is checked in here, so callers that expect a decline can ignore
    // the list.
    std::vector<render::DrawItem> draw(bool expect) {
        std::vector<render::DrawItem> items;
        EXPECT_EQ(addConsistItems(*display, vm(), lead, items), expect);
        return items;
    }
};

TEST(ConsistPreview, OneTrailerScalesAndCentresTheRow) {
    ConsistWorld w;
    w.lead->tint = 0xFF00FF00;
    ObjectObj* t = w.trailer("trailer", 5, 5);
    t->tint = 0xFFFF0000;  // trailers take the lead's tint
    w.trailers({{Value::string(u"trailer")}});
    const std::vector<render::DrawItem> items = w.draw(true);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].mesh, w.lead->gpuMesh.get());
    EXPECT_EQ(items[1].mesh, t->gpuMesh.get());
    // The row is 10 + 10 = 20 long and the scale is 13 / 20 = 0.65. Centring puts the lead's
    // origin at -5 and the trailer's at +5 before scaling.
    EXPECT_FLOAT_EQ(items[0].transform.m[0], 0.65f);
    EXPECT_FLOAT_EQ(items[0].transform.m[10], 0.65f);
    EXPECT_FLOAT_EQ(items[0].transform.m[14], 0.65f * -5.0f);
    EXPECT_FLOAT_EQ(items[1].transform.m[14], 0.65f * 5.0f);
    for (const render::DrawItem& item : items) {
        EXPECT_EQ(item.surfaceClass, 8);
        EXPECT_EQ(item.color[0], 0.0f);
        EXPECT_EQ(item.color[1], 1.0f);
    }

    // The scene walk draws the row once, not the lead again.
    const WalkWorld::Result r = w.walk();
    EXPECT_EQ(r.items.size(), 2u);
}

TEST(ConsistPreview, ScaleLimitsReversalAndDeclines) {
    struct Case {
        const char* name;
        float front, rear;
        bool reversed;
        float scale;
    };
    // The scale is 13 divided by the row's length, kept between 0.12 and 1. The short row is 11
    // long, and 13 / 11 is cut to 1; the long one is 210, and 13 / 210, about 0.06, is raised to
    // 0.12.
    const Case cases[] = {
        {"a short row keeps scale 1", 0.5f, 0.5f, false, 1.0f},
        {"a very long row stops at 0.12", 100, 100, false, 0.12f},
        {"a reversed trailer couples with its rear", 1, 3, true, 13.0f / 14.0f},  // length 14, lead 10
    };
    for (const Case& c : cases) {
        ConsistWorld w;
        w.trailer("t", c.front, c.rear);
        w.trailers({{Value::string(u"t"), Value::boolean(c.reversed)}});
        const std::vector<render::DrawItem> items = w.draw(true);
        ASSERT_EQ(items.size(), 2u) << c.name;
        EXPECT_NEAR(std::fabs(items[0].transform.m[0]), c.scale, 1e-6) << c.name;
        // The near end is the one that couples to the vehicle ahead, which is the rear of a
        // reversed trailer.
        const float near = c.reversed ? c.rear : c.front;
        const float far = c.reversed ? c.front : c.rear;
        // The row runs from -5, the lead's front, to the cursor. For the reversed case near is 3
        // and far is 1, so the cursor is 9, the shift -2 and the trailer's origin -2 + 5 + 3 = 6
        // before scaling.
        const float cursor = 5 + near + far;
        const float shift = -(cursor - 5) / 2;
        EXPECT_NEAR(items[1].transform.m[14], c.scale * (shift + 5 + near), 1e-4) << c.name;
        // A reversed trailer is turned half round about the vertical axis, which negates both the
        // x and z diagonal elements; the lead keeps its direction.
        const float sign = c.reversed ? -1.0f : 1.0f;
        EXPECT_NEAR(items[1].transform.m[0], sign * c.scale, 1e-6) << c.name;
        EXPECT_NEAR(items[1].transform.m[10], sign * c.scale, 1e-6) << c.name;
        EXPECT_NEAR(items[0].transform.m[0], c.scale, 1e-6) << c.name;
    }

    ConsistWorld w;
    w.trailer("t", 5, 5);
    w.trailer("skin", 5, 5, true);
    w.draw(false);  // no "trailers"
    w.trailers({});
    w.draw(false);
    // An unknown id, an empty row and an id that is not a string each fail to resolve. With no
    // trailer left the preview declines, so the lead is not drawn as a row of one.
    w.trailers({{Value::string(u"nobody")}, {}, {Value::integer(3)}});
    w.draw(false);
    // This object is found by its id but has no model loaded, which also counts as nothing to
    // couple.
    ObjectObj* bare = dynamic_cast<ObjectObj*>(w.make("gsGridObject", nullptr).get());
    w.grid->templateObjects["bare"] = Ref<Object>(bare);
    w.trailers({{Value::string(u"bare")}});
    w.draw(false);
    // The unresolved entries are skipped, the others drawn; a skinned trailer draws skinned.
    w.trailers({{Value::string(u"nobody")}, {Value::string(u"t")}, {Value::string(u"skin")}});
    const std::vector<render::DrawItem> items = w.draw(true);
    // The lead comes first and the trailers follow in list order, so items[2] is the skinned one.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[2].bones, nullptr);  // no pose without the clip switch
    EXPECT_EQ(items[2].surfaceClass, 8);
    EXPECT_EQ((*items[2].materials)[0].meshFlags, 0x100);
}

TEST(SceneWalk, DISABLED_DebugLinesInChild) {
    if (!test::isChildProcess()) return;
    ConsistWorld w;
    // With the lead there are 32 boxes to walk, more than the 30 lines expected. The lead has no
    // trailers yet, so it counts as a plain scene object.
    for (int i = 0; i < 31; ++i) w.model(w.scene.get(), "models/box.object");
    const std::string walkLog = test::logOf([&] { w.walk(); });
    EXPECT_EQ(occurrences(walkLog, "[info] scene object models/box.object: skeleton field 0, skin bones 0, vertices 4\n"), 30u)
        << walkLog;
    w.trailer("t", 5, 5);
    w.trailers({{Value::string(u"t")}});
    std::string log;
    // Each draw covers two cars, so 25 draws could give 50 lines; the expected 40 are used up
    // after 20 draws. Both cars use the same model file, so their lines have the same text.
    for (int i = 0; i < 25; ++i) log += test::logOf([&] { w.draw(true); });
    EXPECT_EQ(occurrences(log, "[info] preview car models/box.object: skinned 0, skeleton field 0, skin bones 0\n"), 40u);
}

TEST(SceneWalk, DebugLinesStopAfterTheFirstObjects) {
    test::ChildOptions o;
    o.env["VESK_DEBUG_PREVIEW"] = "";
    const test::ChildResult r = test::runTestInChild("SceneWalk.DISABLED_DebugLinesInChild", o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The exit code alone is not enough, since a googletest run whose filter matches no test also
    // ends with 0. This line shows that the one test ran.
    EXPECT_TRUE(has(r.out, "[  PASSED  ] 1 test.")) << r.out;
}

} // namespace
} // namespace vesk::engine
