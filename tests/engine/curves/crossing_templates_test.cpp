// The derived track templates on a fixture game: source pieces registered in a grid object with
// in-memory models, fields and paths, companion scripts (and skeletons) from the game's files,
// and what portCrossingTemplates makes of them.
#include "core/text.h"
#include "engine/curves/crossing_templates.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/objects/model_obj.h"
#include "engine/objects/template_paths.h"
#include "engine/map/walk_maps.h"
#include "engine/scene/models/skinning.h"
#include "render/model_files.h"
#include "script/vm.h"
#include "tests/engine/derived_pieces.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/model_file_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using render::ObjectData;
using render::Vec3;
using script::Value;
using testing::HasSubstr;
using testing::Not;

using namespace test_pieces;

// --- tram switches ---

const std::vector<std::pair<const char16_t*, int>> kOneByOne = {{u"offsetx", 0}, {u"width", 1}, {u"offsetz", 0}, {u"length", 1}};
// One cell longer than kOneByOne. The branch shift comes from this difference in length: a main
// piece of length 2 with a branch of length 1 moves the branch by 1.5 along z, and the reverse
// pairing moves it by -1.5.
const std::vector<std::pair<const char16_t*, int>> kOneByTwo = {{u"offsetx", 0}, {u"width", 1}, {u"offsetz", 0}, {u"length", 2}};

// Registers the four source pieces that the switches are combined from, with the footprint fields
// the shift is worked out from. Nothing is derived here; that happens when a test calls port.
// Tests that slice order() rely on exactly four entries being added.
void addTramPieces(Pieces& p, bool withWidth = true) {
    // Strips "width" when withWidth is false. It is applied to the left turn only, so the other
    // three pieces keep a full footprint and just the switches that read the left turn's width can
    // fail.
    auto fields = [withWidth](std::vector<std::pair<const char16_t*, int>> f) {
        if (!withWidth) std::erase_if(f, [](const auto& e) { return std::u16string(e.first) == u"width"; });
        return f;
    };
    p.add("tram_small_basic", "m/basic.object", model({tri({-1, 0, -1.5f}, {1, 0, -1.5f}, {0, 0, 1.5f})}), kOneByOne,
          {path("a-0", 0x44, {0, 0, -1.5f}, {0, 0, 1.5f}, {0, 0, 1}, {0, 0, 1})});
    p.add("tram_small_turn45l", "m/turn45l.object", model({tri({0, 0, 0}, {1, 0, 0}, {0, 0, 3})}), fields(kOneByTwo),
          {path("l-0", 0x100, {0, 0, -3}, {-1, 0, 3}, {0, 0, 1}, {0, 0, 1})});
    p.add("tram_small_turn45r", "m/turn45r.object", model({tri({0, 0, 0}, {1, 0, 0}, {0, 0, 2})}), kOneByOne,
          {path("r-0", 0x100, {0, 0, -1.5f}, {1, 0, 1.5f}, {0, 0, 1}, {0, 0, 1})});
    // The path runs along z from -6 to 6 and the mesh corners are all different, so a quarter turn
    // shows up in both the vertices and the path ends.
    p.add("tram_small_diag", "m/diag.object", model({tri({1, 0, 0}, {0, 0, 0}, {0, 0, -1})}), kOneByOne,
          {path("d-0", 0x40, {0, 0, -6}, {0, 0, 6}, {0, 0, 1}, {0, 0, 1})});
}

// Checks the whole result of one call: names and order, log lines, script fields, and then the
// geometry and paths of one plain switch and one built on the turned diagonal.
TEST(TramSwitches, FourMadeInTableOrderWithTheirLogLines) {
    Pieces p;
    addTramPieces(p);
    // The diagonal is the last of the four to be registered, and its name is passed as the piece
    // just loaded. The last test of this call, further down, passes another piece's name.
    p.port("tram_small_diag");
    const std::vector<std::string> order = p.order();
    // Skips the four source pieces, which were added first, and leaves the derived ones in the
    // order they were made.
    const std::vector<std::string> made(order.begin() + 4, order.end());
    EXPECT_EQ(made, (std::vector<std::string>{"tram_small_switch45l", "tram_small_switch45r", "tram_small_dswitchl",
                                              "tram_small_dswitchr"}));
    EXPECT_EQ(lines(p.g.log(), "port "),
              (std::vector<std::string>{
                  "[info] port switches: tram_small_switch45l (2 tris, 2 paths, branch moved 0.0,1.5)",
                  "[info] port switches: tram_small_switch45r (2 tris, 2 paths, branch moved 0.0,0.0)",
                  "[info] port switches: tram_small_dswitchl (2 tris, 2 paths, branch moved 0.0,-1.5)",
                  "[info] port switches: tram_small_dswitchr (2 tris, 2 paths, branch moved 0.0,0.0)",
              }));
    // Expected connections, matched by index with the names in `made`, so the two lists must stay
    // in the same order.
    const int numbers[] = {70, 76, 98, 200};
    for (std::size_t i = 0; i < made.size(); ++i) {
        ObjectObj* s = p.find(made[i]);
        ASSERT_TRUE(s);
        EXPECT_EQ(p.field(s, u"connections"), numbers[i]);
        EXPECT_EQ(p.field(s, u"veskSwitch"), 1);
        // The name has to be right in three places: the registry key used by find, the script's
        // idName, and the model's own name.
        EXPECT_EQ(utf16ToUtf8(p.vm().toStr(p.vm().getMember(Value::object(s), u"idName"))), made[i]);
        EXPECT_EQ(s->model->name, made[i]);
    }

    // switch45l: the basic branch moved by (0, 1.5) under the branch- name, flags 0x10 set, 0x40 clear.
    ObjectObj* l = p.find("tram_small_switch45l");
    // The derived template takes the model path of its main piece, here the left turn, not that of
    // the branch.
    EXPECT_EQ(l->modelPath, "m/turn45l.object");
    const std::vector<TemplatePathDef> lp = p.paths(l);
    ASSERT_EQ(lp.size(), 2u);
    EXPECT_EQ(lp[0].name, "branch-a-0");
    // 0x44 with 0x40 cleared and 0x10 set gives 0x14; the bit 0x4 passes through untouched.
    EXPECT_EQ(lp[0].flags, 0x14);
    // The basic path ran from z -1.5 to 1.5; moved by 1.5 it runs from 0 to 3. The direction stays
    // (0, 0, 1), as a shift does not turn it.
    EXPECT_FLOAT_EQ(lp[0].p0.z, 0.0f);
    EXPECT_FLOAT_EQ(lp[0].p1.z, 3.0f);
    EXPECT_FLOAT_EQ(lp[0].f0.z, 1.0f);
    // The main piece's paths come after the branch's and keep their names. Here 0x100 had no 0x40
    // to clear, so it only gains 0x10.
    EXPECT_EQ(lp[1].name, "l-0");
    EXPECT_EQ(lp[1].flags, 0x110);
    EXPECT_TRUE(hasVertex(*l->model, {0, 0, 3}));        // main piece as it is
    EXPECT_TRUE(hasVertex(*l->model, {-1, 0, 0}));       // branch corner (-1, 0, -1.5) moved
    // The branch's tip (0, 0, 1.5) moved by 1.5 comes to rest on the same point as the main
    // piece's far corner.
    EXPECT_TRUE(hasVertex(*l->model, {0, 0, 3}));

    // dswitchr: the diagonal is turned a quarter.
    ObjectObj* r = p.find("tram_small_dswitchr");
    // The main piece's vertices come first in the merged mesh, so vertex 0 is the diagonal's (1,
    // 0, 0). The turn takes (x, z) to (-z, x), which gives (0, 0, 1).
    EXPECT_EQ(positionOf(*r->model, 0).x, 0.0f);
    EXPECT_EQ(positionOf(*r->model, 0).z, 1.0f);
    const std::vector<TemplatePathDef> rp = p.paths(r);
    ASSERT_EQ(rp.size(), 2u);
    EXPECT_EQ(rp[1].name, "d-0");
    EXPECT_EQ(rp[1].flags, 0x10);
    // By the same turn the start (0, 0, -6) becomes (6, 0, 0), the end (0, 0, 6) becomes (-6, 0,
    // 0), and the direction (0, 0, 1) becomes (-1, 0, 0).
    EXPECT_FLOAT_EQ(rp[1].p0.x, 6.0f);
    EXPECT_FLOAT_EQ(rp[1].p1.x, -6.0f);
    EXPECT_FLOAT_EQ(rp[1].f0.x, -1.0f);
    EXPECT_EQ(rp[1].p0.z, 0.0f);
    // Both source pieces stay separate parts, and the second part has its own material number, so
    // the branch is not drawn with the main piece's material 0.
    EXPECT_EQ(r->model->mesh.parts.size(), 2u);
    EXPECT_EQ(r->model->mesh.parts[1].material, 1);

    // A second call makes nothing more.
    p.port("tram_small_basic");
    // Four source pieces and four switches: the names already registered are not made a second
    // time.
    EXPECT_EQ(p.order().size(), 8u);
}

// Three situations in one test: a switch the game brings itself is kept, a missing source piece
// stops the whole set, and a source without a model holds back only the switches that need it.
TEST(TramSwitches, OnlyTheMissingOnesAndOnlyWithAllFourPieces) {
    Pieces p;
    addTramPieces(p);
    // Registered before the first call, so the name is already taken when the switches are
    // derived.
    p.add("tram_small_switch45l", "m/own.object", model({tri({0, 0, 0}, {1, 0, 0}, {0, 0, 1})}));
    p.port("tram_small_turn45r");
    const std::vector<std::string> order = p.order();
    // Five pieces were added by hand this time, so the derived ones start at index 5.
    EXPECT_EQ(std::vector<std::string>(order.begin() + 5, order.end()),
              (std::vector<std::string>{"tram_small_switch45r", "tram_small_dswitchl", "tram_small_dswitchr"}));
    // The model path shows that the game's own template was left in place and not replaced by one
    // built on the turn piece.
    EXPECT_EQ(p.find("tram_small_switch45l")->modelPath, "m/own.object");

    Pieces three;
    addTramPieces(three);
    // Takes the piece out of the lookup by name, while order() still counts it. A size of 4
    // therefore means that nothing was added.
    three.grid()->templateObjects.erase("tram_small_diag");
    three.port("tram_small_basic");
    EXPECT_EQ(three.order().size(), 4u);

    // A piece without a model: that switch waits for a later call, silently.
    Pieces modelless;
    addTramPieces(modelless);
    // Only the two dswitch templates use the diagonal. The two switch45 templates can still be
    // made, which gives 4 + 2 = 6 entries and two log lines, with no line for the pair that waits.
    modelless.find("tram_small_diag")->model = nullptr;
    modelless.port("tram_small_basic");
    EXPECT_EQ(modelless.order().size(), 6u);
    EXPECT_EQ(lines(modelless.g.log(), "port ").size(), 2u);
}

// The fields of a derived template come from its source's companion script.
const std::pair<std::string, std::string> kTrackScript = {"m/track.script", "this.flags = 33;\n"};

// A failure among the switches must not stop the crossings, which are derived in the same call.
// The half track serves as the proof, so its source is registered next to the incomplete tram
// pieces.
TEST(TramSwitches, AMissingFieldIsLoggedAndTheCrossingsOfTheCallGoOn) {
    Pieces p({kTrackScript});
    addTramPieces(p, false);
    p.add("track_double_basic", "m/track.object", model({tri({-5, 0, -6}, {-4, 0, -6}, {-5, 0, 6})}),
          {{u"flags", 2}}, {path("p", 0, {-4.5f, 0, -6}, {-4.5f, 0, 6}, {0, 0, 1}, {0, 0, 1})});
    p.port("tram_small_basic");
    // The text logged when a derived template reads a script field that was never set, here the
    // left turn's width.
    EXPECT_THAT(p.g.log(), HasSubstr("[error] port switches: Cannot read valueless variant!\n"));
    EXPECT_FALSE(p.find("tram_small_switch45l"));
    // The failure came while the source fields were being read, before a template existed. Only a
    // failure after a template was begun is remembered, as the test of the half track without
    // "flags" shows.
    EXPECT_TRUE(p.grid()->failedDerivedTemplates.empty());  // nothing had been made: tried again later
    ASSERT_TRUE(p.find("track_double_half"));
}

// The child half of the next test. The DISABLED_ prefix keeps it out of normal runs, and the check
// for a child process makes it do nothing when disabled tests are run by hand. Its log goes to
// stdout, where the parent reads it.
TEST(TramSwitches, DISABLED_ShiftFromTheEnvironment) {
    if (!test::isChildProcess()) return;
    Pieces p;
    addTramPieces(p);
    p.port("tram_small_basic");
    std::fputs(p.g.log().c_str(), stdout);
}

// VESK_SWITCH_SHIFT scales the branch shift, which is 1.5 for this switch when the variable is not
// set. The value is read leniently: " 2x" counts as 2 and gives 2 x 1.5 = 3.0, while "none" counts
// as 0.
TEST(TramSwitches, ShiftZeroLeavesTheBranchWhereItsModelPutsIt) {
    struct Case {
        const char* value;
        const char* line;
    } cases[] = {
        {"0", "tram_small_switch45l (2 tris, 2 paths, branch moved 0.0,0.0)"},
        {" 2x", "tram_small_switch45l (2 tris, 2 paths, branch moved 0.0,3.0)"},
        {"none", "tram_small_switch45l (2 tris, 2 paths, branch moved 0.0,0.0)"},
    };
    // A child process per value gives the setting its own environment and leaves that of the test
    // process alone.
    for (const Case& c : cases) {
        test::ChildOptions o;
        o.env["VESK_SWITCH_SHIFT"] = c.value;
        // The name has to match the suite and test name of the disabled test above, prefix
        // included.
        const test::ChildResult r = test::runTestInChild("TramSwitches.DISABLED_ShiftFromTheEnvironment", o);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr(c.line)) << c.value;
    }
}

// The tool's run command on a game whose start script loads the four tram pieces (tiny model
// files whose companion scripts set the footprint): the switches appear in table order.
TEST(TramSwitches, RunLoadsThePiecesAndLogsTheSwitches) {
    // One quad model serves for all four pieces. Two triangles from each of two pieces make the 4
    // tris in the log lines, and as no path files are supplied the path count is 0.
    test::MaterialRecord paint;
    paint.name = "paint";
    const test::ModelBytes quad = test::quadsObjectFile({paint});
    const std::string quadText(quad.begin(), quad.end());
    test::GsArchive objects;
    // Name and footprint length in cells. Only the left turn is 2 long, which is what gives
    // switch45l its shift of 1.5.
    const char* pieces[][2] = {{"tram_small_basic", "1"}, {"tram_small_diag", "1"}, {"tram_small_turn45l", "2"},
                               {"tram_small_turn45r", "1"}};
    std::string init = "$g = new_grid(this);\n";
    for (const auto& [name, length] : pieces) {
        objects.stored(std::string("tram/") + name + ".object", quadText);
        // The companion script lies beside the model under the same base name and supplies the
        // footprint fields. Without them the switches would end in the missing field error tested
        // above.
        objects.stored(std::string("tram/") + name + ".script",
                       std::string("this.offsetx = 0;\nthis.width = 1;\nthis.offsetz = 0;\nthis.length = ") + length + ";\n");
        init += std::string("$g.loadGridObject(\"") + name + "\", \"/objects/tram/" + name + ".object\");\n";
    }
    // Runs straight after the fourth load, so it prints 70 only if the switch is made during
    // loadGridObject itself and not at some later step.
    init += "print($g.getGridObject(\"tram_small_switch45l\").connections);\n";
    test::GameFolder game;
    test::TempDir user;
    game.archive("objects.gs", objects);
    game.archive("metro.gs", test::GsArchive().stored("scripts/init.script", test::userdataLine(user) + init));
    const test::ChildResult r = test::runTool({"run", game.root().string(), "1", user.path().string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // Script output is read from stdout and the log lines from stderr, so the two are checked
    // separately.
    EXPECT_THAT(r.out, HasSubstr("[script] 70\n"));
    const std::vector<std::string> made = lines(r.err, "port switches: ");
    ASSERT_EQ(made.size(), 4u) << r.err;
    EXPECT_EQ(made[0], "[info] port switches: tram_small_switch45l (4 tris, 0 paths, branch moved 0.0,1.5)");
    EXPECT_THAT(made[1], HasSubstr("port switches: tram_small_switch45r (4 tris, "));
    EXPECT_THAT(made[2], HasSubstr("port switches: tram_small_dswitchl (4 tris, "));
    EXPECT_THAT(made[3], HasSubstr("port switches: tram_small_dswitchr (4 tris, "));
}

// --- half track and tram crossing ---

TEST(CrossingTemplates, TheDoubleTrackAloneMakesOnlyTheHalfTrack) {
    // The companion script sets flags to 33, which is the 0x21 given to the source below, so the
    // derived template ends with 0x21 | 0x1000.
    Pieces p({kTrackScript});
    p.add("track_double_basic", "m/track.object",
          model({tri({-6, 0, -6}, {0, 0, -6}, {-6, 0, 6}), tri({1, 0, -6}, {6, 0, -6}, {6, 0, 6})}), {{u"flags", 0x21}},
          {path("left", 0x40, {-4.5f, 0, -6}, {-4.5f, 0, 6}, {0, 0, 1}, {0, 0, 1}),
           path("mid", 0, {-1.5f, 0, -6}, {1.5f, 0, 6}, {0, 0, 1}, {0, 0, 1}),
           path("right", 0, {4.5f, 0, 6}, {4.5f, 0, -6}, {0, 0, -1}, {0, 0, -1})});
    // Neither the tram nor the level crossing pieces are registered, so the half track is the one
    // template whose sources are complete.
    p.port("track_double_basic");
    EXPECT_EQ(p.order(), (std::vector<std::string>{"track_double_basic", "track_double_half"}));
    ObjectObj* half = p.find("track_double_half");
    ASSERT_TRUE(half);
    const std::vector<TemplatePathDef> paths = p.paths(half);
    // Of the three paths only "left" lies wholly on the left side. "mid" crosses x = 0 and "right"
    // runs at x 4.5, so both are dropped. The kept path moves from x -4.5 to -1.5.
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].name, "left");
    EXPECT_FLOAT_EQ(paths[0].p0.x, -1.5f);
    EXPECT_FLOAT_EQ(paths[0].p1.x, -1.5f);
    EXPECT_EQ(paths[0].flags, 0x40);
    EXPECT_EQ(p.field(half, u"width"), 2);
    EXPECT_EQ(p.field(half, u"flags"), 33 | 0x1000);
    // The left half, moved by 3; the right track is cut away.
    EXPECT_EQ(half->model->mesh.positions.size() / 3, 3u);
    EXPECT_TRUE(hasVertex(*half->model, {-3, 0, -6}));
    // This corner lay exactly on the cut at x = 0 and is kept; moved by 3 it becomes x 3.
    EXPECT_TRUE(hasVertex(*half->model, {3, 0, -6}));
    EXPECT_EQ(lines(p.g.log(), "port "), (std::vector<std::string>{"[info] port crossings: track_double_half (1 tris, 1 paths)"}));
}

// Unit directions up and down the hump: it rises 0.3 over 6, a slope of 0.05, and the length of
// (6, 0.3) is the square root of 36.09.
const Vec3 kUp = {6 / std::sqrt(36.09f), 0.3f / std::sqrt(36.09f), 0};
const Vec3 kDown = {6 / std::sqrt(36.09f), -0.3f / std::sqrt(36.09f), 0};

// The small level crossing's paths: a hump of 0.3 over x = -6 .. 6 at z = -1.5, and a level
// footpath at height 0.35.
std::vector<TemplatePathDef> crossingPaths() {
    // The first two paths meet at the top of the hump at x 0. The footpath is higher, at 0.35, but
    // must not count towards the hump, which the tram crossing logs as 0.30.
    return {path("a", 0x500, {-6, 0, -1.5f}, {0, 0.3f, -1.5f}, kUp, kUp),
            path("b", 0x500, {0, 0.3f, -1.5f}, {6, 0, -1.5f}, kDown, kDown),
            path("w", 0x1010, {-1.5f, 0.35f, -6}, {-1.5f, 0.35f, 6}, {0, 0, 1}, {0, 0, 1})};
}

// The hump height at x is 0.3 * (1 - |x| / 6), and 0 beyond x = -6 and 6. It is applied to
// vertices and paths whatever their z, although the crossing's own paths lie at z -1.5.
TEST(CrossingTemplates, TheTramCrossingFollowsTheHumpOfTheLevelCrossing) {
    Pieces p({std::pair<std::string, std::string>{"m/basic.script", "this.flags = 4;\n"}});
    p.add("tram_small_basic", "m/basic.object", model({tri({0, 0, 0}, {6, 0, 0}, {-7, 0, 1})}), {{u"flags", 4}},
          {path("a-0", 0x44, {0, 0, -1.5f}, {-3, 0, 1.5f}, {0, 0, 1}, {-1, 0, 0})});
    // A call with the crossing still absent must leave no mark of failure, or the second call
    // below could not make the template.
    p.port("tram_small_basic");
    EXPECT_FALSE(p.find("tram_small_cross"));  // the crossing is not loaded yet
    p.add("track_double_cross_small", "m/cross.object", model({tri({0, 0, 0}, {1, 0, 0}, {0, 0, 1})}), {}, crossingPaths());
    p.port("track_double_cross_small");
    ObjectObj* cross = p.find("tram_small_cross");
    ASSERT_TRUE(cross);
    EXPECT_EQ(cross->modelPath, "m/basic.object");
    // The three corners cover the cases: x 0 is the top, x 6 is the foot of the hump, and x -7
    // lies outside it.
    EXPECT_NEAR(positionOf(*cross->model, 0).y, 0.3f, 1e-5f);
    EXPECT_EQ(positionOf(*cross->model, 1).y, 0.0f);
    EXPECT_EQ(positionOf(*cross->model, 2).y, 0.0f);
    // On the rising side the normal leans back: (−s, 1, 0) normalised with s = 0.05.
    const std::vector<TemplatePathDef> paths = p.paths(cross);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_NEAR(paths[0].p0.y, 0.3f, 1e-5f);
    // The path ends at x -3, halfway down, so its height is 0.3 * (1 - 3 / 6) = 0.15.
    EXPECT_NEAR(paths[0].p1.y, 0.15f, 1e-5f);
    // The path heads towards -x, downhill, so both parts of the direction are negative. Taking
    // their ratio tests the slope of 0.05 without depending on sign or length.
    EXPECT_NEAR(paths[0].f1.y / paths[0].f1.x, 0.05f, 1e-4f);
    EXPECT_EQ(paths[0].flags, 0x14);
    EXPECT_EQ(p.field(cross, u"flags"), 0x1004);
    EXPECT_EQ(lines(p.g.log(), "port crossings: tram"),
              (std::vector<std::string>{"[info] port crossings: tram_small_cross (1 tris, 1 paths, hump 0.30)"}));
}

// --- barrier crossings ---

// The crossing's skeleton: a root, two barrier arms (west at z -4, east at z 4) and a deck bone
// whose capital "Barrier" makes no barrier of it.
std::string crossingSkeleton() {
    // The position in this list is the bone number that crossingModel uses: 1 and 2 are the arms,
    // 3 is the deck bone.
    const test::ModelBytes b = test::skeletonFile({
        {"root", -1, {0, 0, 0}},
        {"arm_barrier_w", 0, {-3, 1, -4}},
        {"arm_barrier_e", 0, {3, 1, 4}},
        {"Barrier_deck", 0, {0, 0, 0}},
    });
    return std::string(b.begin(), b.end());
}

std::string crossingAnimation() {
    test::AnimationKey w;
    // The keys repeat the arm's translation from the skeleton, and both keys are alike, so the arm
    // stays where its bind puts it until a derived template moves the two together.
    w.translation[0] = -3, w.translation[1] = 1, w.translation[2] = -4;
    test::AnimationKey e;
    e.translation[0] = 3, e.translation[1] = 1, e.translation[2] = 4;
    const test::ModelBytes b = test::animationFile(1, {{"arm_barrier_w", {w, w}}, {"arm_barrier_e", {e, e}}});
    return std::string(b.begin(), b.end());
}

std::string walkBitmap(int width, int height) {
    test::BmpSpec s;
    s.width = width;
    s.height = height;
    // Black background, which becomes 0 in the walk map, so only the cells coloured below can give
    // a value.
    s.pixels.assign(static_cast<std::size_t>(width * height), 0x000000);
    auto at = [&](int row, int column) -> std::uint32_t& { return s.pixels[static_cast<std::size_t>(row * width + column)]; };
    at(0, 0) = 0xFFFFFF;  // white: 2
    at(0, 1) = 0xFFFF00;  // yellow: 2
    at(0, 2) = 0x00FFFF;  // cyan: 3
    at(0, 3) = 0x0000FF;  // blue: 1
    // The last cell of the 32 x 32 corner. Red becomes 2, held in the two highest bits of the last
    // word.
    if (width >= 32 && height >= 32) at(31, 31) = 0xFF0000;
    if (width > 32) at(0, 32) = 0xFFFFFF;  // outside the corner that counts
    if (height > 32) at(32, 0) = 0xFFFFFF;
    return test::bmpFile(s);
}

// The order matters: loadSkeleton has to come first, since the second line reaches the animation
// loader through this.skeleton. The slot name "lift" is looked up again by the large crossing's
// test.
const char* kCrossingScript =
    "this.loadSkeleton(\"/m/cross.skeleton\");\n"
    "this.skeleton.loadAnimation(\"lift\", \"/m/cross.animation\");\n";

std::vector<std::pair<std::string, std::string>> crossingFiles(const std::string& bitmap) {
    std::vector<std::pair<std::string, std::string>> files = {
        {"m/cross.script", kCrossingScript},
        {"m/cross.skeleton", crossingSkeleton()},
        {"m/cross.animation", crossingAnimation()},
        kTrackScript,
    };
    // An empty bitmap leaves the file out altogether, which is how tests get a road without a walk
    // bitmap. The name goes with the road's model, m/road.object.
    if (!bitmap.empty()) files.emplace_back("m/road.bmp", bitmap);
    return files;
}

// The crossing's mesh: deck, a point at z 5 and one at z 7 on the deck bone (3), a raised post on
// the root, and the two barrier arms spreading along x.
std::shared_ptr<ObjectData> crossingModel(bool withBones = true) {
    // One bone number is given for each triangle, in order: three deck triangles on bone 3, the
    // post on 0, the arms on 1 and 2. Without bones the mesh carries no bone numbers at all, which
    // rules out the barrier crossings.
    return model({tri({-6, 0.1f, -6}, {6, 0.1f, -6}, {6, 0.1f, 6}), tri({0, 0.1f, 5}, {1, 0.1f, 5}, {0, 0.1f, 4}),
                  tri({0, 0.1f, 7}, {1, 0.1f, 7}, {0, 0.1f, 6.5f}), tri({-4, 0.7f, -4}, {-4, 1.5f, -4}, {-4.5f, 0.7f, -4}),
                  tri({-3, 1, -4}, {-1, 1, -4}, {-1, 1.2f, -4}), tri({3, 1, 4}, {1, 1, 4}, {1, 1.2f, 4})},
                 withBones ? std::vector<std::uint16_t>{3, 3, 3, 0, 1, 2} : std::vector<std::uint16_t>{});
}

// Registers what the large crossing, the alley crossings and the half track are made from. The
// track needs its flags field here, or the half track would fail and add an error to the log.
void addCrossingSources(Pieces& p, bool withBones = true) {
    p.add("road_large_basic", "m/road.object", model({tri({-12, 0, -12}, {12, 0, -12}, {-12, 0, 12})}));
    p.add("track_double_basic", "m/track.object", model({tri({-1, 0, -6}, {1, 0, -6}, {-1, 0, 6})}), {{u"flags", 0}});
    p.add("alley_footpath_basic", "m/foot.object", model({tri({0, 0, 0}, {1, 0, 0}, {0, 0, 1})}));
    p.add("track_double_cross_small", "m/cross.object", crossingModel(withBones), {}, crossingPaths());
}

Vec3 boneAt(const SkeletonObj* s, std::size_t bone) {
    // The skeleton stores inverse binds, so inverting one gives the bone's place in model space;
    // elements 12 to 14 hold the translation.
    const render::Mat4 bind = render::inverseAffine(s->skeleton->inverseBind[bone]);
    return {bind.m[12], bind.m[13], bind.m[14]};
}

TEST(BarrierCrossings, TheLargeCrossingStretchesTheSmallOne) {
    Pieces p(crossingFiles(walkBitmap(32, 32)));
    addCrossingSources(p);
    p.port("track_double_cross_small");
    ObjectObj* large = p.find("track_double_cross_large");
    ASSERT_TRUE(large);
    EXPECT_THAT(p.g.log(), HasSubstr("[info] port crossings: track_double_cross_large ("));
    EXPECT_THAT(p.g.log(), HasSubstr(" paths, static bone 3)\n"));
    const ObjectData& m = *large->model;
    EXPECT_TRUE(hasVertex(m, {0, 0.1f, 10}));   // the deck point at z 5 doubled
    EXPECT_FALSE(hasVertex(m, {0, 0.1f, 14}));  // the one at z 7 lies beyond 12: clipped
    EXPECT_TRUE(hasVertex(m, {-4, 0.7f, -8}));  // the raised post follows the west arm
    // The arm's bone is at x -3 and this tip was at x -1, so doubling the distance gives -3 + 2 *
    // 2 = 1. Its z follows the bone from -4 to -8, and its height stays as it was.
    EXPECT_TRUE(hasVertex(m, {1, 1, -8}));      // the west arm doubled along x about its bone
    // The east arm mirrors this: its bone is at x 3 and the tip at x 1, so 3 - 2 * 2 = -1, at z 8.
    EXPECT_TRUE(hasVertex(m, {-1, 1, 8}));
    EXPECT_TRUE(hasVertex(m, {-12, 0, -12}));   // the road beside it
    EXPECT_TRUE(hasVertex(m, {12, 0, -12}));
    EXPECT_FALSE(hasVertex(m, {0, 0, -12}));    // the road's middle is cut away
    // Every vertex carries bones; the road's carry the static bone.
    ASSERT_EQ(m.mesh.boneIndices.size(), m.mesh.positions.size() / 3 * 4);
    // The first bone number of the last vertex, which belongs to the road.
    EXPECT_EQ(m.mesh.boneIndices[m.mesh.boneIndices.size() - 4], 3);

    const std::vector<TemplatePathDef> paths = p.paths(large);
    ASSERT_EQ(paths.size(), 20u);
    EXPECT_EQ(paths.front().name, "t-a0");
    EXPECT_FLOAT_EQ(paths.front().p0.x, 12.0f);
    EXPECT_FLOAT_EQ(paths.front().p1.x, 6.0f);
    EXPECT_FLOAT_EQ(paths.front().p0.z, -4.5f);
    EXPECT_FLOAT_EQ(paths.front().f0.x, -1.0f);
    // The source's 0x500 with 0x10 added, as on the switches.
    EXPECT_EQ(paths.front().flags, 0x510);
    EXPECT_EQ(paths.back().name, "u-d1");
    EXPECT_FLOAT_EQ(paths.back().p0.z, 0.0f);
    EXPECT_FLOAT_EQ(paths.back().p1.z, -12.0f);
    EXPECT_FLOAT_EQ(paths.back().p0.y, 0.35f);
    EXPECT_EQ(paths.back().flags, 0x1010);
    const auto t_b2 = std::find_if(paths.begin(), paths.end(), [](const auto& d) { return d.name == "t-b2"; });
    ASSERT_NE(t_b2, paths.end());
    EXPECT_NEAR(t_b2->p0.y, 0.3f, 1e-5f);  // x 0: the top of the hump

    EXPECT_EQ(p.field(large, u"width"), 8);
    EXPECT_EQ(p.field(large, u"type"), 5);
    EXPECT_EQ(p.field(large, u"connections"), 0x11004400);
    EXPECT_EQ(p.field(large, u"offsetx"), -2);

    // The walk map from the road's bitmap: 64 words.
    ASSERT_TRUE(large->hasPortWalkMap);
    // 32 x 32 cells of 2 bits are 2048 bits, or 64 words of 32 bits.
    ASSERT_EQ(large->portWalkMap.size(), 64u);
    // The first four pixels, white, yellow, cyan and blue, fill the lowest eight bits, two for
    // each pixel.
    EXPECT_EQ(large->portWalkMap[0], 2u | 2u << 2 | 3u << 4 | 1u << 6);
    EXPECT_EQ(large->portWalkMap[63], 2u << 30);
    // Comparing addresses shows that the template's own map is handed out. A footprint of 8 x 8
    // needs 64 words; 9 x 8 would need 72.
    EXPECT_EQ(sim::templateWalkMap(p.vm(), large, 8, 8), &large->portWalkMap);
    EXPECT_EQ(sim::templateWalkMap(p.vm(), large, 9, 8), nullptr);  // too few words for that footprint

    // The barrier bones and their keys moved to z -8 and 8; the crossing's skeleton stays.
    SkeletonObj* moved = modelSkeleton(p.vm(), large);
    // Looked up as well because the two templates start from the same skeleton files: moving the
    // bones of one must not move those of the other.
    SkeletonObj* source = modelSkeleton(p.vm(), p.find("track_double_cross_small"));
    ASSERT_TRUE(moved && source);
    EXPECT_NEAR(boneAt(moved, 1).z, -8.0f, 1e-5f);
    EXPECT_NEAR(boneAt(moved, 2).z, 8.0f, 1e-5f);
    EXPECT_NEAR(boneAt(moved, 3).z, 0.0f, 1e-5f);
    EXPECT_NEAR(boneAt(source, 1).z, -4.0f, 1e-5f);
    // The keys have to move with the bind, or playing "lift" would put the arm back at z -4. The
    // second key is read to show that the move does not stop at the first.
    EXPECT_NEAR(moved->slots.at("lift").animation->tracks[0].keys[1].translation.z, -8.0f, 1e-5f);
    EXPECT_NEAR(source->slots.at("lift").animation->tracks[0].keys[1].translation.z, -4.0f, 1e-5f);
}

// A bitmap smaller than 32 in either direction gives no walk map, and a larger one counts only
// with its first 32 rows and columns. The crossing itself is made in every case.
TEST(BarrierCrossings, WalkBitmapsOfOtherSizes) {
    struct Case {
        int width, height;
        bool made;
    } cases[] = {{64, 64, true}, {31, 32, false}, {32, 31, false}, {0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        // Width 0 stands for a game without the bitmap file, not for an empty picture.
        Pieces p(crossingFiles(c.width ? walkBitmap(c.width, c.height) : std::string()));
        addCrossingSources(p);
        p.port("road_large_basic");
        ObjectObj* large = p.find("track_double_cross_large");
        ASSERT_TRUE(large);
        EXPECT_EQ(large->hasPortWalkMap, c.made);
        if (c.made) {
            EXPECT_EQ(large->portWalkMap[0], 2u | 2u << 2 | 3u << 4 | 1u << 6);
            // The 64 x 64 picture has white pixels just outside the corner, at row 0 column 32 and
            // at row 32 column 0. Zeros here show that neither spills into the map.
            EXPECT_EQ(large->portWalkMap[1], 0u);
            EXPECT_EQ(large->portWalkMap[8], 0u);
        }
    }
}

// The four variations differ in a field and in the part of the walk map they fill. No road bitmap
// is supplied, because the alley walk maps do not come from it.
TEST(BarrierCrossings, FourAlleyCrossingsWithOneLogLine) {
    Pieces p(crossingFiles(""));
    addCrossingSources(p);
    p.port("alley_footpath_basic");
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(p.find("track_double_cross_alley" + std::to_string(i))) << i;
    EXPECT_EQ(lines(p.g.log(), "port crossings: track_double_cross_alley").size(), 1u);
    EXPECT_THAT(p.g.log(), HasSubstr("[info] port crossings: track_double_cross_alley0..3 ("));

    ObjectObj* a3 = p.find("track_double_cross_alley3");
    EXPECT_EQ(p.field(a3, u"variation"), 3);
    EXPECT_EQ(p.field(a3, u"type"), 9);
    EXPECT_EQ(p.field(a3, u"connections"), 0x11000044);
    EXPECT_EQ(p.field(a3, u"width"), 2);
    EXPECT_EQ(p.field(a3, u"length"), 4);
    // The footpath copies at z 4.5, both sides, raised to the crossing height + 0.03.
    EXPECT_TRUE(hasVertex(*a3->model, {-1.5f, 0.38f, 4.5f}));
    EXPECT_TRUE(hasVertex(*a3->model, {1.5f, 0.38f, 4.5f}));
    // The track turned a quarter: (−1, 0, −6) becomes (−6, 0, 1).
    EXPECT_TRUE(hasVertex(*a3->model, {-6, 0, 1}));
    // Only the arms and the raised post are left of the crossing's mesh: no deck.
    EXPECT_FALSE(hasVertex(*a3->model, {6, 0.1f, 6}));
    SkeletonObj* s = modelSkeleton(p.vm(), a3);
    ASSERT_TRUE(s);
    // The arms stand either side of the footpath at z 4.5, at 4.5 - 1.9 = 2.6 and 4.5 + 1.9 = 6.4,
    // and move outwards from x 3 to 4.6.
    EXPECT_NEAR(boneAt(s, 1).z, 2.6f, 1e-5f);
    EXPECT_NEAR(boneAt(s, 1).x, -4.6f, 1e-5f);
    EXPECT_NEAR(boneAt(s, 2).z, 6.4f, 1e-5f);
    EXPECT_NEAR(boneAt(s, 2).x, 4.6f, 1e-5f);
    // The west arm (half extent 2) stretched to 3.6 about its new place.
    EXPECT_TRUE(hasVertex(*a3->model, {-4.6f + 3.6f, 1, 2.6f}));
    ASSERT_TRUE(a3->hasPortWalkMap);
    // 0xAAAAAAAA is the value 2 in all sixteen cells of a word. A footprint of 2 x 4 gives eight
    // words; variation 3 fills the first two, while variation 0 has word 6, in the last pair,
    // filled.
    EXPECT_EQ(a3->portWalkMap, (std::vector<std::uint32_t>{0xAAAAAAAA, 0xAAAAAAAA, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(p.find("track_double_cross_alley0")->portWalkMap[6], 0xAAAAAAAAu);
    const std::vector<TemplatePathDef> paths = p.paths(a3);
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths[0].name, "u-c0");
    // The first path starts and the last one ends at z -6, so the alley's way in and way out are
    // on the same edge.
    EXPECT_FLOAT_EQ(paths[0].p0.z, -6.0f);
    EXPECT_FLOAT_EQ(paths[3].p1.z, -6.0f);
}

// A crossing mesh without bone numbers cannot show which parts belong to an arm, so the barrier
// crossings are passed over without a log line. The half track, which needs no bones, is still
// made by the same call.
TEST(BarrierCrossings, NoBoneNumbersMakeNothing) {
    Pieces p(crossingFiles(walkBitmap(32, 32)));
    addCrossingSources(p, false);
    p.port("track_double_cross_small");
    EXPECT_FALSE(p.find("track_double_cross_large"));
    EXPECT_FALSE(p.find("track_double_cross_alley0"));
    EXPECT_THAT(p.g.log(), Not(HasSubstr("track_double_cross_")));
    EXPECT_TRUE(p.find("track_double_half"));
}

// Here the mesh has bone numbers but no usable skeleton comes with the derived model. Each of the
// five crossings then gives one warning, leaves no template behind and is not tried again.
TEST(BarrierCrossings, WithoutASkeletonNothingIsRegisteredNorTriedAgain) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
    } cases[] = {
        {"no companion script", {kTrackScript}},
        {"a skeleton file without bones",
         {kTrackScript, {"m/cross.script", "this.loadSkeleton(\"/m/cross.skeleton\");\n"},
          {"m/cross.skeleton", [] { auto b = test::skeletonFile({}); return std::string(b.begin(), b.end()); }()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pieces p(c.files);
        addCrossingSources(p);
        // Counted before the call, so the check below does not depend on how many sources
        // addCrossingSources registers.
        const std::size_t before = p.order().size();
        p.port("track_double_cross_small");
        const std::string log = p.g.log();
        EXPECT_THAT(log, HasSubstr("[warn] port crossings: track_double_cross_large has no skeleton\n"));
        for (int i = 0; i < 4; ++i)
            EXPECT_THAT(log, HasSubstr("[warn] port crossings: track_double_cross_alley" + std::to_string(i) + " has no skeleton\n"));
        EXPECT_FALSE(p.find("track_double_cross_large"));
        EXPECT_EQ(p.grid()->templateObjects.count("track_double_cross_large"), 0u);
        EXPECT_EQ(p.order().size(), before + 1);  // the half track only
        p.port("road_large_basic");
        // One line for the large crossing and four for the alleys, still five after the second
        // call.
        EXPECT_EQ(lines(p.g.log(), "has no skeleton").size(), 5u);
    }
}

// The half track is already begun when reading "flags" throws. It has to be taken out of the
// registry again, and its name is remembered so that later calls skip it.
TEST(BarrierCrossings, AnExceptionMidwayLeavesNoHalfMadeTemplate) {
    Pieces p;
    p.add("track_double_basic", "m/track.object", model({tri({-5, 0, -6}, {-4, 0, -6}, {-5, 0, 6})}));  // no "flags"
    p.port("track_double_basic");
    EXPECT_THAT(p.g.log(), HasSubstr("[error] port crossings: Cannot read valueless variant!\n"));
    EXPECT_FALSE(p.grid()->templateObjects.count("track_double_half"));
    EXPECT_EQ(p.grid()->failedDerivedTemplates.count("track_double_half"), 1u);
    p.port("track_double_basic");
    // Still one line after the second call: the remembered failure keeps the same error from being
    // logged at each piece loaded.
    EXPECT_EQ(lines(p.g.log(), "port crossings").size(), 1u);
}

// A skeleton stored child first: bone 0 is a barrier arm whose parent, bone 1, comes later; bone
// 2 and 3 name each other as parents, and bone 4 names one out of range.
TEST(BarrierCrossings, MovedBindsAreMadeParentFirstWhateverTheOrder) {
    Pieces p;
    // `made` owns the skeleton for the whole test; `s` is only a typed view of it.
    script::Ref<script::Object> made = p.vm().newObject(p.vm().findClass("gsSkeleton"), nullptr);
    auto* s = dynamic_cast<SkeletonObj*>(made.get());
    ASSERT_TRUE(s);
    auto data = std::make_shared<render::SkeletonData>();
    // Scale is set to 1 so that a bone's place is simply the sum of the translations up its
    // parents.
    auto bone = [](const char* name, std::int32_t parent, Vec3 t) {
        render::Bone b;
        b.name = name;
        b.parent = parent;
        b.translation = t;
        b.scale = {1, 1, 1};
        return b;
    };
    data->bones = {bone("barrier", 1, {0, 0, 2}), bone("root", -1, {5, 0, 0}), bone("a", 3, {1, 0, 0}),
                   bone("b", 2, {0, 1, 0}), bone("c", 9, {0, 0, 3})};
    // Binds as the data says: bone 0 at (5, 0, 2) in model space.
    auto translated = [](Vec3 t) {
        render::Mat4 m;
        m.m[12] = -t.x, m.m[13] = -t.y, m.m[14] = -t.z;
        return m;
    };
    data->inverseBind = {translated({5, 0, 2}), translated({5, 0, 0}), translated({1, 0, 0}), translated({0, 1, 0}),
                         translated({0, 0, 3})};
    s->skeleton = data;
    // The empty mesh is enough here, because the barrier flag and the bone positions come from the
    // skeleton.
    const CrossingBones bones = analyseCrossingBones(*data, render::MeshData{});
    ASSERT_TRUE(bones.barrier[0]);
    EXPECT_NEAR(bones.bonePositions[0].x, 5.0f, 1e-6f);
    std::vector<Vec3> targets = bones.bonePositions;
    // Only bone 0 gets a new target. The others keep their present positions as targets and so
    // have to come out unchanged.
    targets[0] = {5, 0, 7};
    moveBarrierBones(s, bones, targets);
    EXPECT_NEAR(boneAt(s, 0).z, 7.0f, 1e-5f);
    // The x of 5 comes from the parent. Working through the bones in stored order would reach bone
    // 0 before its parent was placed and could lose it.
    EXPECT_NEAR(boneAt(s, 0).x, 5.0f, 1e-5f);
    EXPECT_NEAR(boneAt(s, 1).x, 5.0f, 1e-5f);
    EXPECT_NEAR(boneAt(s, 2).x, 1.0f, 1e-5f);  // the loop counts as no parents
    EXPECT_NEAR(boneAt(s, 3).y, 1.0f, 1e-5f);
    EXPECT_NEAR(boneAt(s, 4).z, 3.0f, 1e-5f);  // parent 9: none
    // moveBarrierBones gives the object new data and does not write to the data it had, so another
    // holder of the same skeleton data sees no change.
    EXPECT_EQ(data->bones[0].translation.z, 2.0f);  // the data held before is unchanged
}

} // namespace
} // namespace vesk::engine
