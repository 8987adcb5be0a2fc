// Lane paths of item templates: model points paired by name, "addPath" and "setPathFlags" in
// queue order, and the model scan against crafted files.
#include "engine/runtime/chunk_bytes.h"
#include "engine/objects/model_obj.h"
#include "engine/objects/template_paths.h"
#include "render/model_files.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/model_file_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>

using namespace vesk;
using namespace vesk::test;
using engine::TemplatePathDef;
using script::Value;

namespace {

Value str(const char* s) { return Value::string(utf8ToUtf16(s)); }

std::vector<std::string> names(const std::vector<TemplatePathDef>& paths) {
    std::vector<std::string> out;
    for (const TemplatePathDef& p : paths) out.push_back(p.name);
    return out;
}

// The tolerance absorbs float error in rotated vectors: the cosine of a float quarter turn comes
// out near -4e-8, not 0.
void expectVec(const render::Vec3& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-6f);
    EXPECT_NEAR(v.y, y, 1e-6f);
    EXPECT_NEAR(v.z, z, 1e-6f);
}

// A game with one template "t" whose model holds `points` and whose companion script is `script`.
struct PathGame {
    // Must stay declared before obj: the constructor builds the whole game here, running the
    // script that loads the template, and only then can its body look up $t.
    ScriptedGame g;
    script::Object* obj = nullptr;
    // `extraArgs` is pasted straight behind the path argument, so a non-empty value has to start
    // with its own comma.
    PathGame(const std::vector<ModelPointSpec>& points, const std::string& script, const std::string& extraArgs = "")
        : g("$g = new_grid(this);\n$t = $g.loadGridObject(\"t\", \"/m/t.object\"" + extraArgs + ");\n",
            {{"m/t.object", asText(modelFileWithPoints(points))}, {"m/t.script", script}, {"m/u.object", "x"}}) {
        obj = g.var(u"t");
    }
    std::vector<TemplatePathDef> paths() { return engine::templatePathDefs(g.vm(), obj); }
};

// Points are taken in name order and each neighbouring pair with the same stem (the name without
// its last character) makes one path, named after the first of the two. So n points of a stem give
// n - 1 paths: a, b, c yield a to b and b to c. "b-xx" between the two lane points of the file
// does not part them, as sorting puts it last.
TEST(TemplatePaths, ModelPointsPairByStem) {
    struct Case {
        const char* title;
        std::vector<const char*> points;
        std::vector<std::string> paths;
    } cases[] = {
        {"two points of a stem", {"a-lane1a", "a-lane1b"}, {"a-lane1a"}},
        {"three chain", {"a-lane1a", "a-lane1b", "a-lane1c"}, {"a-lane1a", "a-lane1b"}},
        {"second character not a dash", {"ab-x1", "ab-x2"}, {}},
        {"names too short", {"a-1", "a-2"}, {}},
        {"different stems", {"a-lane1a", "a-lane2b"}, {}},
        {"a single point", {"a-lane1a"}, {}},
        {"order by name, not file", {"a-lane1b", "b-xx", "a-lane1a"}, {"a-lane1a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<ModelPointSpec> specs;
        float x = 0;
        for (const char* n : c.points) specs.push_back({n, x++, 0, 0});
        PathGame p(specs, "this.type = 5;\n");
        const std::vector<TemplatePathDef> paths = p.paths();
        EXPECT_EQ(names(paths), c.paths);
        // The flags come from the companion script's type: 5 maps to 0x500, as in the type table
        // test.
        for (const TemplatePathDef& d : paths) EXPECT_EQ(d.flags, 0x500);
    }
}

// Type 19 carries no lane flags, so 0 is expected. An unrotated model point faces -x, unlike a
// path given by "addPath", whose identity rotation faces -z.
TEST(TemplatePaths, PointsGiveEndsAndDirections) {
    PathGame p({{"a-lane1a", 1, 2, 3}, {"a-lane1b", 4, 5, 6, 0, 0, 1, 0}}, "this.type = 19;\n");
    const std::vector<TemplatePathDef> paths = p.paths();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].flags, 0);
    expectVec(paths[0].p0, 1, 2, 3);
    expectVec(paths[0].p1, 4, 5, 6);
    expectVec(paths[0].f0, -1, 0, 0);  // identity
    expectVec(paths[0].f1, 1, 0, 0);   // half turn about z
}

TEST(TemplatePaths, QuarterTurnYawRotatesPoints) {
    // Three arguments set the template's yaw to a quarter of pi; set a quarter turn by hand.
    PathGame p({{"a-lane1a", 1, 0, 0}, {"a-lane1b", 0, 0, 0}}, "");
    auto* object = dynamic_cast<engine::ObjectObj*>(p.obj);
    ASSERT_TRUE(object);
    // Radians about the vertical axis, set before the paths are first asked for. The turn takes
    // the point (1, 0, 0) to (0, 0, -1).
    object->placeAngle = static_cast<float>(std::numbers::pi / 2);
    const std::vector<TemplatePathDef> paths = p.paths();
    ASSERT_EQ(paths.size(), 1u);
    expectVec(paths[0].p0, 0, 0, -1);
}

TEST(TemplatePaths, TypeTable) {
    const std::pair<int, int> cases[] = {{1, 0}, {2, 0x300}, {3, 0x700}, {4, 0x700}, {5, 0x500}, {6, 0x500},
                                         {7, 0x700}, {8, 0x1000}, {9, 0x1000}, {10, 0x800}, {12, 0x800},
                                         {13, 0x2000}, {16, 0x2000}, {17, 0x8000}, {18, 0x4000}, {19, 0}, {-1, 0}};
    for (auto [type, flags] : cases) EXPECT_EQ(engine::templateTypeLaneFlags(type), flags) << type;
}

// The companion script's calls are queued ahead of the mesh mark, so the mesh is applied over
// them. A path of the same name is overwritten (start x is 1, not 9), one of another name survives
// beside the mesh's, and flags set for a path that does not exist yet are lost.
TEST(TemplatePaths, ScriptCallsApplyInQueueOrder) {
    const std::vector<ModelPointSpec> mesh = {{"a-lane1a", 1, 0, 0}, {"a-lane1b", 2, 0, 0}};
    struct Case {
        const char* title;
        const char* script;  // the companion script, run before the mesh mark
        std::vector<std::string> paths;
        int flags;           // of the first path
        float x0;            // its start x
    } cases[] = {
        {"flags added to the lane type", "this.type = 5;\n", {"a-lane1a"}, 0x500, 1},
        {"addPath before the mark loses to the mesh", "this.type = 5;\nthis.addPath(\"a-lane1a\", 7, vector(9, 0, 0), quat(0, 0, 0, 1), vector(1, 1, 1), quat(0, 0, 0, 1));\n",
         {"a-lane1a"}, 0x500, 1},
        {"a path of the script joins the mesh's",
         "this.addPath(\"k\", 9, vector(9, 0, 0), quat(0, 0, 0, 1), vector(1, 1, 1), quat(0, 0, 0, 1));\n",
         {"a-lane1a", "k"}, 0, 1},
        {"setPathFlags before the mark finds nothing", "this.type = 5;\nthis.setPathFlags(\"a-lane1a\", 16);\n",
         {"a-lane1a"}, 0x500, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        PathGame p(mesh, c.script);
        const std::vector<TemplatePathDef> paths = p.paths();
        EXPECT_EQ(names(paths), c.paths);
        // Without script errors, a call that leaves no trace was lost to the order, not to a
        // failure inside the script.
        EXPECT_EQ(p.g.errors, std::vector<std::string>{});
        // Guards the paths[0] reads below; a failure here leaves the whole test, so later cases do
        // not run.
        ASSERT_FALSE(paths.empty());
        EXPECT_EQ(paths[0].flags, c.flags);
        EXPECT_EQ(paths[0].p0.x, c.x0);
    }
}

TEST(TemplatePaths, CallsAfterResolutionActAtOnce) {
    PathGame p({{"a-lane1a", 1, 0, 0}, {"a-lane1b", 2, 0, 0}}, "this.type = 5;\n");
    // The result is dropped on purpose: this first query resolves the queue, so the calls below
    // meet a finished path list.
    p.paths();
    struct Case {
        int flags;
        int expected;
    } cases[] = {{0x10, 0x510}, {0x800, 0x800}, {0x20, 0x820}};
    // The cases build on each other, so their order matters. 0x10 is added to 0x500, giving 0x510;
    // 0x800 names a lane type and replaces all of that, the low 0x10 included; 0x20 is then added
    // to 0x800, giving 0x820.
    for (const Case& c : cases) {
        p.g.call(p.obj, u"setPathFlags", {str("a-lane1a"), Value::integer(c.flags)});
        EXPECT_EQ(p.paths()[0].flags, c.expected) << c.flags;
    }
    // A later addPath replaces the mesh path whole; two arguments give a zero path facing -z.
    p.g.call(p.obj, u"addPath", {str("a-lane1a"), Value::integer(0x100), Value::vector(3, 4, 5),
                                 Value::quat(0, 0, 0, 1), Value::vector(6, 7, 8),
                                 Value::quat(0, 0.70710678f, 0, 0.70710678f)});
    p.g.call(p.obj, u"addPath", {str("z"), Value::integer(1)});
    const std::vector<TemplatePathDef> paths = p.paths();
    ASSERT_EQ(names(paths), (std::vector<std::string>{"a-lane1a", "z"}));
    // Nothing of the earlier 0x820 is merged in: "addPath" sets the flags as given.
    EXPECT_EQ(paths[0].flags, 0x100);
    expectVec(paths[0].p0, 3, 4, 5);
    expectVec(paths[0].p1, 6, 7, 8);
    expectVec(paths[0].f0, 0, 0, -1);
    // The quarter turn of the quaternion takes -z to +x, the opposite sense to the template's yaw,
    // where a positive quarter turn takes +x to -z.
    expectVec(paths[0].f1, 1, 0, 0);
    expectVec(paths[1].p0, 0, 0, 0);
    expectVec(paths[1].p1, 0, 0, 0);
    expectVec(paths[1].f0, 0, 0, -1);
    expectVec(paths[1].f1, 0, 0, -1);
}

TEST(TemplatePaths, SetTemplatePathsReplacesTheMesh) {
    PathGame p({{"a-lane1a", 1, 0, 0}, {"a-lane1b", 2, 0, 0}}, "");
    // An empty list is a real value: the mesh paths do not come back at the next query.
    engine::setTemplatePaths(p.g.vm(), p.obj, {});
    EXPECT_TRUE(p.paths().empty());
    // Unsorted input with a duplicate: the result is sorted by name, and the later "b" wins, so
    // its flags are 3 and not 1.
    engine::setTemplatePaths(p.g.vm(), p.obj, {{"b", 1, {}, {}, {}, {}}, {"a", 2, {}, {}, {}, {}}, {"b", 3, {}, {}, {}, {}}});
    const std::vector<TemplatePathDef> paths = p.paths();
    ASSERT_EQ(names(paths), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(paths[1].flags, 3);
    // A null object and an object that is no template, here the grid, both give an empty list.
    EXPECT_TRUE(engine::templatePathDefs(p.g.vm(), nullptr).empty());
    EXPECT_TRUE(engine::templatePathDefs(p.g.vm(), p.g.grid()).empty());
}

// A model point as the model reader gives it: the seven values are the floats' bits.
render::ObjectPoint objectPoint(const char* name, float x) {
    render::ObjectPoint p;
    p.name = name;
    // Position x, y, z, then the rotation with w last, here the identity.
    const float values[7] = {x, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < 7; ++i) p.values[i] = std::bit_cast<std::uint32_t>(values[i]);
    return p;
}

// The points are listed b before a, so the pairing has to sort them here too. The order of effect
// is the script body's "addPath", then the mesh, then the calls of onLoaded, which therefore have
// the last word.
TEST(TemplatePaths, LoadedModelGivesThePointsAndOnLoadedCallsWin) {
    auto model = std::make_shared<render::ObjectData>();
    model->points = {objectPoint("a-lane1b", 2), objectPoint("a-lane1a", 1)};
    // The lambda holds the local `model` by reference and the hook is global, so it must not
    // outlive this test.
    engine::loadObjectCachedOverride = [&](script::VM&, const std::string&) { return model; };
    // The file itself holds no points: they can only come from the loaded model.
    PathGame p({}, "this.type = 5;\n"
                   "this.addPath(\"a-lane1a\", 7, vector(9, 0, 0), quat(0, 0, 0, 1), vector(1, 1, 1), quat(0, 0, 0, 1));\n"
                   "event this.onLoaded :: () {\n"
                   "  this.addPath(\"a-lane1a\", 256, vector(5, 0, 0), quat(0, 0, 0, 1), vector(6, 0, 0), quat(0, 0, 0, 1));\n"
                   "  this.setPathFlags(\"a-lane1a\", 16);\n"
                   "}\n");
    // Cleared before the first assertion, so that no early return can leave the hook set. The
    // points must already have been taken from the model while the game was built.
    engine::loadObjectCachedOverride = nullptr;
    const std::vector<TemplatePathDef> paths = p.paths();
    EXPECT_EQ(p.g.errors, std::vector<std::string>{});
    ASSERT_EQ(names(paths), std::vector<std::string>{"a-lane1a"});
    // 256 is 0x100 and replaces the 0x500 of type 5; the 16 set afterwards is added, giving 0x110.
    EXPECT_EQ(paths[0].flags, 0x110);
    expectVec(paths[0].p0, 5, 0, 0);
    expectVec(paths[0].f0, 0, 0, -1);
}

// In the built file the first chunk starts at byte 68 and each point's chunk takes 72 bytes. The
// file's size word is at 4 and the first chunk's length at 72. The end of the walk is the size
// word plus 8: 60 gives 68, right where the first chunk would begin, so no point is found, while
// 0xFFFFFFFC would wrap to 4 in 32 bits and must still give both points.
TEST(ModelPointScan, CraftedSizeWordsEndTheWalk) {
    using engine::chunk::patchU32;
    const Bytes good = modelFileWithPoints({{"a-lane1a", 1, 2, 3}, {"a-lane1b"}});
    // The baseline for the cases: their lower counts mean something only if the unpatched file
    // gives two points.
    ASSERT_EQ(engine::scanModelPoints(good).size(), 2u);
    EXPECT_EQ(engine::scanModelPoints(good)[0].name, "a-lane1a");
    struct Case {
        const char* title;
        std::size_t pos;
        std::uint32_t value;
        std::size_t points;
    } cases[] = {
        {"size word wraps when 8 is added", 4, 0xFFFFFFFCu, 2},
        {"size word ends before the first chunk", 4, 60, 0},
        {"chunk length wraps the walk", 72, 0xFFFFFFF8u, 1},
        {"chunk length of zero still moves on", 72, 0, 1},
        {"wrong magic", 0, 0x01000000u, 0},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that patches do not add up.
        Bytes b = good;
        patchU32(b, c.pos, c.value);
        EXPECT_EQ(engine::scanModelPoints(b).size(), c.points) << c.title;
    }
    // One byte less than the 68 that precede the first chunk.
    Bytes shortFile(good.begin(), good.begin() + 67);
    EXPECT_TRUE(engine::scanModelPoints(shortFile).empty());
    // Only 40 of the second chunk's 72 bytes remain: that point is dropped and the complete first
    // one is kept.
    Bytes cut(good.begin(), good.begin() + 68 + 72 + 40);  // second point cut short
    EXPECT_EQ(engine::scanModelPoints(cut).size(), 1u);
}

} // namespace
