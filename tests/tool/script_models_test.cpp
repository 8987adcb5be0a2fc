// The script command on a folder with a model and its companion script: "gsObject" objects load
// models, run companions, keep their material overrides and keep their model when a load fails.
#include "tests/support/child_process.h"
#include "tests/support/model_file_builder.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using testing::HasSubstr;
using vesk::test::ChildResult;
using vesk::test::runTool;
using vesk::test::TempDir;

// The start script lies in s/, so the temp folder above it serves as the game folder and
// "models/..." paths resolve there. One object loads a good model and then a bad one, so the last
// check can tell whether the failed load disturbed the first model.
TEST(ScriptCommand, ModelObjectsWithCompanionScripts) {
    TempDir root;
    vesk::test::MaterialRecord paint;
    paint.name = "paint";
    const vesk::test::ModelBytes box = vesk::test::quadsObjectFile({paint});
    // The model is binary, so the string is built from an iterator range: zero bytes inside it are
    // kept, where a C string would end at the first one.
    root.write("models/box.object", std::string(box.begin(), box.end()));
    root.write("models/box.script", "$greeting = \"hello from box\";\n");
    root.write("models/bad.object", "not a model");
    // This companion belongs to a model that cannot load. Its line is still expected in the
    // output, ahead of "bad load: false": the companion runs even though the load fails.
    root.write("models/bad.script", "print(\"bad companion ran\");\n");
    root.write("s/main.script",
               "$obj = new_object(this);\n"
               "print(\"loaded \" + $obj.loadFromFile(\"models/box.object\"));\n"
               "print(\"companion: \" + $obj.$greeting);\n"
               "$m = $obj.getMaterial(\"paint\");\n"
               "print(\"same material: \" + ($obj.getMaterial(\"paint\") == $m));\n"
               "print(\"unknown material: \" + $obj.getMaterial(\"steel\"));\n"
               "print(\"bad load: \" + $obj.loadFromFile(\"/models/bad.object\"));\n"
               "print(\"model kept: \" + ($obj.getMaterial(\"paint\") == $m));\n");
    const ChildResult r = runTool({"script", (root / "s/main.script").string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // One unbroken substring, so it checks the order of the lines too and fails if any other
    // output comes between them.
    EXPECT_THAT(r.out, HasSubstr("[script] loaded true\n"
                                 "[script] companion: hello from box\n"
                                 "[script] same material: true\n"
                                 "[script] unknown material: null\n"
                                 "[script] bad companion ran\n"
                                 "[script] bad load: false\n"
                                 "[script] model kept: true\n"));
    // The script asked for "/models/bad.object"; the warning names the path without its leading
    // slash.
    EXPECT_THAT(r.err, HasSubstr("[warn] object models/bad.object: not an .object file\n"));
    // A model that fails to load is only a warning: the script goes on, and the exit code above
    // stays 0.
    EXPECT_THAT(r.out, testing::Not(HasSubstr("[error]")));
}

} // namespace

namespace {

TEST(ScriptCommand, SkeletonAndAnimationOfAModelObject) {
    TempDir root;
    const vesk::test::SkinnedFixture f = vesk::test::twoBoneFixture(1);
    root.write("models/man/man.object", std::string(f.object.begin(), f.object.end()));
    root.write("models/man/man.skeleton", std::string(f.skeleton.begin(), f.skeleton.end()));
    root.write("models/man/walk.animation", std::string(f.animation.begin(), f.animation.end()));
    root.write("models/man/bad.skeleton", "not a skeleton");
    // The line breaks in this source matter: the second playAnimation is its 13th line, the number
    // expected in the error below, so a line added or removed above it changes that number.
    root.write("s/main.script",
               "$obj = new_object(this);\n"
               "print(\"loaded \" + $obj.loadFromFile(\"models/man/man.object\"));\n"
               "$obj.loadSkeleton(\"models/man/none.skeleton\");\n"
               "$skel = $obj.loadSkeleton(\"models/man/man.skeleton\");\n"
               "print(\"same: \" + ($obj.skeleton == $skel));\n"
               "$skel.loadAnimation(\"walk\", \"walk.animation\");\n"
               "$skel.playAnimation(\"walk\", 2, true);\n"
               "$skel.cropAnimation(\"walk\", 0.25, 5);\n"
               "print(\"kept: \" + ($obj.loadSkeleton(\"models/man/none.skeleton\") == $skel));\n"
               "$obj.loadSkeleton(\"models/man/bad.skeleton\");\n"
               "$obj.loadSkeleton(\"models/man/bad.skeleton\");\n"
               "print(\"still: \" + ($obj.skeleton == $skel));\n"
               "$skel.playAnimation(\"walk\", 1, $skel.rewindAnimation(\"walk\"));\n"
               "print(\"not reached\");\n");
    const ChildResult r = runTool({"script", (root / "s/main.script").string()});
    EXPECT_THAT(r.out + r.err, HasSubstr("[script] loaded true\n"));
    EXPECT_THAT(r.out, HasSubstr("[script] same: true\n"));
    // With a skeleton already loaded, asking for a missing file gives back the present one, not
    // null.
    EXPECT_THAT(r.out, HasSubstr("[script] kept: true\n"));
    EXPECT_THAT(r.out, HasSubstr("[script] still: true\n"));
    // An undefined loop argument stops the script with the VM's error.
    EXPECT_THAT(r.out, HasSubstr("at line 13: Cannot read valueless variant!"));
    EXPECT_THAT(r.out, testing::Not(HasSubstr("not reached")));
    // The inner find gives the start of the first warning and the outer one searches from one
    // character further, so npos means no second warning although the script loads the file twice.
    // With no warning at all, npos + 1 wraps to 0 and this check passes as well; the next one
    // requires that the warning is there.
    EXPECT_EQ(std::string::npos, (r.out + r.err).find("[warn] skeleton models/man/bad.skeleton", (r.out + r.err).find("[warn] skeleton models/man/bad.skeleton") + 1))
        << "the malformed file warns once";
    EXPECT_THAT(r.out + r.err, HasSubstr("[warn] skeleton models/man/bad.skeleton: not a .skeleton file\n"));
}

} // namespace
