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

TEST(ScriptCommand, ModelObjectsWithCompanionScripts) {
    TempDir root;
    vesk::test::MaterialRecord paint;
    paint.name = "paint";
    const vesk::test::ModelBytes box = vesk::test::quadsObjectFile({paint});
    root.write("models/box.object", std::string(box.begin(), box.end()));
    root.write("models/box.script", "$greeting = \"hello from box\";\n");
    root.write("models/bad.object", "not a model");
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
    EXPECT_THAT(r.out, HasSubstr("[script] loaded true\n"
                                 "[script] companion: hello from box\n"
                                 "[script] same material: true\n"
                                 "[script] unknown material: null\n"
                                 "[script] bad companion ran\n"
                                 "[script] bad load: false\n"
                                 "[script] model kept: true\n"));
    EXPECT_THAT(r.err, HasSubstr("[warn] object models/bad.object: not an .object file\n"));
    EXPECT_THAT(r.out, testing::Not(HasSubstr("[error]")));
}

} // namespace
