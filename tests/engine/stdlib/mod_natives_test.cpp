// The mod natives from script: the list of enabled mods, hook uniforms and the one hook texture.
// The renderer's tables are process-wide and only grow, so each case runs in a child process.
#include "core/text.h"
#include "engine/engine.h"
#include "render/shader_hook.h"
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace vesk;
using vesk::test::ChildOptions;
using vesk::test::GameFolder;
using vesk::test::GsArchive;
using vesk::test::TempDir;

namespace {

// Runs `script` as the start script of an engine whose user folder enables "demo" and the
// built-in-less "second", then prints what the script printed and the renderer's tables.
void runScriptAndDumpTables(const std::string& script, bool withMods) {
    GameFolder game;
    game.archive("metro.gs", GsArchive().stored("scripts/init.script", script));
    TempDir user;
    if (withMods) {
        // The order of this list is the order in which veskMods returns the mods.
        user.write("Velmoor/mods/mods.json", R"({"enabled": ["demo", "second"]})");
        // The folder is named x while the id is demo; the mod is found by its id, and the path
        // shown to scripts is built from the id too.
        user.write("Velmoor/mods/x/mod.json", R"({"id": "demo", "name": "Demo", "version": "1.5", "saves": "s"})");
        // Only the id is given, so the name falls back to the id and the version to 0.
        user.write("Velmoor/mods/y/mod.json", R"({"id": "second"})");
    }
    engine::Engine e(game.root(), user.path());
    // The sinks are set before init because init runs the start script. Each line gets a prefix by
    // which the parent process can pick it out of the output.
    e.onPrint = [](const std::string& t) { std::printf("print %s\n", t.c_str()); };
    e.onError = [](const std::string& t) { std::printf("error %s\n", t.c_str()); };
    e.init(u"metro/scripts/init.script");
    // Read after the script has ended, so this shows the final value of each uniform, also when
    // the script stopped on an error.
    for (const auto& [name, v] : render::shaderHookUniforms())
        std::printf("uniform %s %g %g %g %g\n", name.c_str(), v[0], v[1], v[2], v[3]);
    for (const auto& t : render::shaderHookTextures())
        std::printf("texture %s %s %d %u %d\n", t.sampler.c_str(), t.file.c_str(), t.unit, t.texture, t.requested);
}

// Valid only in a child started by runCase, which sets the variable; getenv gives a null pointer
// otherwise, and a std::string cannot be made from that.
const char* childScript() { return std::getenv("MOD_NATIVES_SCRIPT"); }

// Runs one of the disabled tests below in its own process with the script passed through the
// environment. A script error does not change the exit code, so callers look for error lines
// themselves.
vesk::test::ChildResult runCase(const std::string& test, const std::string& script) {
    ChildOptions o;
    // Log lines are matched from their first character, so they have to begin with the level, as
    // in "[info] mods: texture".
    o.env["VESK_LOG_TIME"] = std::nullopt;
    o.env["MOD_NATIVES_SCRIPT"] = script;
    auto r = vesk::test::runTestInChild(test, o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return r;
}

// The lines of `text` that begin with `prefix`.
std::string linesWith(const std::string& text, const std::string& prefix) {
    // Keeps the newline of each matching line, so results can be compared with whole blocks of
    // text. A last line without a newline is taken up to the end of the text.
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        // compare cuts the range at the end of the text, so a tail shorter than the prefix simply
        // does not match.
        if (text.compare(start, prefix.size(), prefix) == 0) out.append(text, start, end - start);
        start = end;
    }
    return out;
}

} // namespace

// The DISABLED_ prefix keeps these two out of a normal run; they are bodies for the child process
// and check nothing themselves.
TEST(ModNativesChild, DISABLED_WithMods) { runScriptAndDumpTables(childScript(), true); }
TEST(ModNativesChild, DISABLED_WithoutMods) { runScriptAndDumpTables(childScript(), false); }

// The second call passes two arguments and must print the same list, so extra arguments are
// ignored.
TEST(ModNatives, VeskModsListsTheEnabledModsInOrder) {
    const std::string script =
        "$m = veskMods();\n"
        "print($m);\n"
        "print(veskMods(1, 2));\n"
        "print($m[0][\"id\"], \"|\", $m[0][\"name\"], \"|\", $m[0][\"version\"], \"|\", $m[0][\"path\"], \"|\", "
        "$m[0][\"builtIn\"]);\n"
        "print($m[1][\"id\"], \"|\", $m[1][\"name\"], \"|\", $m[1][\"version\"], \"|\", $m[1][\"path\"]);\n";
    auto r = runCase("ModNativesChild.DISABLED_WithMods", script);
    // Error lines are appended to the printed ones, so a script error shows up as a mismatch too.
    EXPECT_EQ(linesWith(r.out, "print ") + linesWith(r.out, "error "),
              // A map prints its members in key order, without separators: exactly five each.
              "print \"builtIn\"false\"id\"demo\"name\"Demo\"path\"/vesk/mods/demo/\"version\"1.5\"builtIn\"false\"id\"second\"name\"second\"path\"/vesk/mods/second/\"version\"0\n"
              "print \"builtIn\"false\"id\"demo\"name\"Demo\"path\"/vesk/mods/demo/\"version\"1.5\"builtIn\"false\"id\"second\"name\"second\"path\"/vesk/mods/second/\"version\"0\n"
              "print demo|Demo|1.5|/vesk/mods/demo/|false\n"
              "print second|second|0|/vesk/mods/second/\n");

    // The brackets make the empty list visible: it prints as nothing between them.
    r = runCase("ModNativesChild.DISABLED_WithoutMods", "print(\"[\", veskMods(), \"]\");");
    EXPECT_EQ(linesWith(r.out, "print ") + linesWith(r.out, "error "), "print []\n");
}

// A number fills the first component, a vector three and a quaternion four, with zeros for the
// rest. Writing uE again replaces all four components, giving 7.5 0 0 0 and not 7.5 2 3 0. A name
// without a value sets nothing, and the number 12 becomes the name "12". In the last call the
// inner one runs first and sets x; its undefined result then fails as the value for uG, so uG is
// missing and the script stops.
TEST(ModNatives, ShaderUniforms) {
    const std::string script =
        "print(veskShaderUniform(\"uA\", 0.5));\n"
        "veskShaderUniform(\"uB\", vector(1, 2, 3));\n"
        "veskShaderUniform(\"uC\", quat(1, 2, 3, 4));\n"
        "veskShaderUniform(\"uD\", 2);\n"
        "veskShaderUniform(\"uE\", vector(1, 2, 3));\n"
        "veskShaderUniform(\"uE\", \"7.5\");\n"
        "veskShaderUniform(\"uF\");\n"
        "veskShaderUniform(12, 1);\n"
        "veskShaderUniform(\"uG\", veskShaderUniform(\"x\", 1));\n"
        "print(\"not reached\");\n";
    auto r = runCase("ModNativesChild.DISABLED_WithoutMods", script);
    EXPECT_EQ(linesWith(r.out, "uniform "),
              "uniform 12 1 0 0 0\n"
              "uniform uA 0.5 0 0 0\n"
              "uniform uB 1 2 3 0\n"
              "uniform uC 1 2 3 4\n"
              "uniform uD 2 0 0 0\n"
              "uniform uE 7.5 0 0 0\n"
              "uniform x 1 0 0 0\n");
    // The single print line is the undefined result of the first call, which shows as empty text.
    // A second line would mean that the script ran on past the error.
    EXPECT_EQ(linesWith(r.out, "print "), "print \n") << r.out;
    EXPECT_NE(linesWith(r.out, "error ").find("Cannot read valueless variant!"), std::string::npos) << r.out;
    EXPECT_EQ(linesWith(r.err, "[info] mods: texture") + linesWith(r.err, "[warn] mods: no"), "");
}

// The first sampler name takes the only unit. The same name may change its file afterwards, but
// another name gets false, as does a call without a file.
TEST(ModNatives, ShaderTextureHasOneUnit) {
    const std::string script =
        "print(veskShaderTexture(\"x\"));\n"
        "print(veskShaderTexture(\"hookTex\", \"textures/a.dds\"));\n"
        "print(veskShaderTexture(\"hookTex\", \"textures/b.dds\"));\n"
        "print(veskShaderTexture(\"other\", \"textures/c.dds\"));\n";
    auto r = runCase("ModNativesChild.DISABLED_WithoutMods", script);
    EXPECT_EQ(linesWith(r.out, "print ") + linesWith(r.out, "error "),
              "print false\nprint true\nprint true\nprint false\n");
    // The second file has replaced the first on the same unit. The two zeros are the texture and
    // requested fields, which setting a hook from script leaves at zero.
    EXPECT_EQ(linesWith(r.out, "texture "), "texture hookTex textures/b.dds 13 0 0\n");
    // Only taking the unit is logged as info: the change to textures/b.dds adds no line, while the
    // refused name gives one warning.
    EXPECT_EQ(linesWith(r.err, "[info] mods: texture") + linesWith(r.err, "[warn] mods: no texture"),
              "[info] mods: texture textures/a.dds for hookTex on unit 13\n"
              "[warn] mods: no texture unit left for other (textures/c.dds); all 1 taken by: hookTex\n");
}
