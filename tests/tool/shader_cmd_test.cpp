// The shader and shaders commands on a synthetic shader family in fixture archives.
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/model_file_builder.h"
#include "tests/support/shader_family.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using vesk::test::runTool;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// One triangle whose only part has a material with the given opacity, diffuse mode and two-sided byte.
std::string modelWith(uint8_t opacity, bool alphaTestMap, uint8_t twoSided) {
    vesk::test::ModelObject o;
    vesk::test::ModelVertex a, b, c;
    b.pos[0] = 1;
    c.pos[1] = 1;
    o.mesh.vertices = {a, b, c};
    o.mesh.indices = {0, 1, 2};
    vesk::test::MaterialRecord part;
    part.name = "paint";
    part.opacity = opacity;
    part.twoSided = twoSided;
    part.counts[1] = 3;
    part.counts[3] = 3;
    if (alphaTestMap) part.textures.push_back({0x02013110, "t.dds", 0, 1});
    o.mesh.parts.push_back(part);
    const vesk::test::ModelBytes bytes = vesk::test::objectFile(o);
    return std::string(bytes.begin(), bytes.end());
}

// A shader whose every variant compiles to GLSL that no compiler accepts.
const vesk::test::ShaderFiles kBroken = {
    {"shaders/z/bad.shader", "this.matMask = 0x7FFFFFF;\nthis.vertexComponent = \"bad.vertex\";\n"
                             "this.fragmentComponent = \"bad.vertex\";\n"},
    {"shaders/z/bad.vertex", "void main() { no_such_function($matFlags); }\n"},
};

// A shader whose templates write the flag words they see (no GLSL: expanded, never compiled).
const vesk::test::ShaderFiles kCounts = {
    {"shaders/t/counts.shader", "this.matMask = 0x7FFFFFF;\nthis.vertexComponent = \"counts.glsl\";\n"
                                "this.fragmentComponent = \"counts.glsl\";\n"},
    {"shaders/t/counts.glsl", "mat $matFlags mesh $meshFlags env $envFlags\n"},
};

// The family plus `extra` files, in archives named by each path's first folder.
struct ShaderGame {
    vesk::test::GameFolder game;
    vesk::test::TempDir tmp;  // the child's temporary folder, holding its user folder
    // `userShader`: the start script chooses a user folder holding "userdata/skip.shader".
    explicit ShaderGame(const vesk::test::ShaderFiles& extra = {}, bool userShader = false) {
        vesk::test::ShaderFiles files = vesk::test::shaderFamily();
        if (userShader) {
            tmp.write("user/skip.shader", "this.vertexComponent = \"missing.glsl\";\n");
            files["metro/scripts/init.script"] = "init_userdata(\"" + (tmp / "user").string() + "\");\n";
        }
        for (const auto& [path, text] : extra) files[path] = text;
        std::map<std::string, vesk::test::GsArchive> archives;
        for (const auto& [path, content] : files) {
            const std::size_t slash = path.find('/');
            archives[path.substr(0, slash)].stored(path.substr(slash + 1), content);
        }
        for (const auto& [name, archive] : archives) game.archive(name + ".gs", archive);
    }
    vesk::test::ChildResult run(std::vector<std::string> args) const {
        args.insert(args.begin() + 1, game.root().string());
        vesk::test::ChildOptions options;
        options.env["TMPDIR"] = tmp.path().string();
        options.timeoutSeconds = 600;
        return runTool(args, options);
    }
};

} // namespace

TEST(ShaderCmd, PrintsTheVariantWithItsNightBlocks) {
    ShaderGame g;
    const auto r = g.run({"shader", "shaders/default/default.shader", "0x4000", "0", "0x1001"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string head = "// attributes 0x11 textures 0x4000 parameters 0x4001\n// ---- vertex ----\n"
                             "varying vec2 v_texCoord;\nvoid main() {\n";
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    const size_t fragment = r.out.find("// ---- fragment ----\n");
    ASSERT_NE(fragment, std::string::npos);
    const std::string f = r.out.substr(fragment);
    // The lit-window and sign blocks before maps_input, its calls before geometry_input, the lamp
    // block before color_input and the lamp addition at the end of color_output.
    const size_t windows = f.find("vec3 vesk_windows(vec2 uv, vec3 albedo) {");
    const size_t signs = f.find("vec3 vesk_signs(vec2 uv, vec3 col, inout vec3 glow) {");
    const size_t mapsInput = f.find("void maps_input() {");
    const size_t signCall = f.find("diffusemap.rgb = vesk_signs(v_texCoord.xy, diffusemap.rgb, veskSignGlow);");
    const size_t geometry = f.find("geometry_input();\n}");
    const size_t lamps = f.find("vec3 vesk_lampLight() {");
    const size_t colorInput = f.find("void color_input() {");
    const size_t lampAdd = f.find("color.rgb += vesk_albedo * vesk_lampLight() + vesk_windowGlow;");
    for (size_t at : {windows, signs, mapsInput, signCall, geometry, lamps, colorInput, lampAdd})
        ASSERT_NE(at, std::string::npos) << f;
    EXPECT_LT(windows, signs);
    EXPECT_LT(signs, mapsInput);
    EXPECT_LT(mapsInput, signCall);
    EXPECT_LT(signCall, geometry);
    EXPECT_LT(lamps, colorInput);
    EXPECT_LT(colorInput, lampAdd);
    EXPECT_EQ(count(f, "uniform vec4 vesk_Night;"), 1u);
    EXPECT_TRUE(r.out.ends_with("gl_FragColor = color;\n}\n")) << "no extra line feed after the fragment text";
}

TEST(ShaderCmd, FlagsArgumentsAndExitCodes) {
    ShaderGame g(kCounts);
    for (const char* flag : {"0x10", "16", "020"}) {
        const auto r = g.run({"shader", "/shaders/t/counts.shader", flag, "0", "0"});
        EXPECT_EQ(r.exitCode, 0) << flag << r.err;
        EXPECT_TRUE(has(r.out, "// ---- vertex ----\nmat 16 mesh 0 env 0\n")) << flag << r.out;
    }
    EXPECT_EQ(g.run({"shader", "shaders/t/counts.shader", "0", "0"}).exitCode, 2);
    EXPECT_EQ(runTool({"shader"}).exitCode, 2);

    const auto missing = g.run({"shader", "shaders/none.shader", "0", "0", "0"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, "");

    ShaderGame broken(vesk::test::ShaderFiles{{"shaders/t/gone.shader", "this.vertexComponent = \"gone.glsl\";\n"}});
    const auto failed = broken.run({"shader", "shaders/t/gone.shader", "0", "0", "0"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.out, "// attributes 0x0 textures 0x0 parameters 0x0 FAILED\n// ---- vertex ----\n"
                          "// ---- fragment ----\n");
    EXPECT_TRUE(has(failed.err, "shader shaders/t/gone.shader: component shaders/t/gone.glsl not found")) << failed.err;
}

// Models with the material flag sets 0x1 (opacity) and 0x4003 (opacity and an alpha-tested
// diffuse map), and a shader below userdata/ that must be passed over.
// With `twoSided`, a third model adds the set 0x1001.
ShaderGame modelGame(vesk::test::ShaderFiles extra, bool twoSided) {
    if (twoSided) extra["models/door.object"] = modelWith(128, false, 1);
    extra["models/glass.object"] = modelWith(128, false, 0);
    extra["models/leaf.object"] = modelWith(128, true, 0);
    extra["models/again.object"] = modelWith(128, false, 0);
    return ShaderGame(extra, true);
}

TEST(LiveShadersCmd, DumpOrderAndNoCompile) {
    ShaderGame g = modelGame(kCounts, false);
    vesk::test::TempDir out;
    const std::string dump = (out / "dump.txt").string();
    const auto r = g.run({"shaders", "--no-compile", "--dump", dump});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with("device: ")) << r.out;
    EXPECT_FALSE(has(r.out, "FAIL")) << r.out;

    const std::vector<std::string> shaders = {"shaders/default/base.shader", "shaders/default/default.shader",
                                              "shaders/t/counts.shader",     "shaders/terrain/terrain.shader",
                                              "shaders/trees/tree.shader",   "shaders/water/water.shader",
                                              // the engine's own, from the data folder beside the tool
                                              "vesk/shaders/sky.shader"};
    std::vector<std::string> want;
    char line[160];
    for (const std::string& s : shaders)
        for (unsigned m : {0u, 1u, 0x4003u}) {
            std::snprintf(line, sizeof line, "=== %s mat 0x%x mesh 0x0 env 0x1000", s.c_str(), m);
            want.push_back(line);
        }
    for (unsigned m : {1u, 0x4003u})
        for (unsigned mesh : {0u, 0x100u})
            for (unsigned env : {0x1000u, 0x1010u, 0x4u, 0xau}) {
                std::snprintf(line, sizeof line, "=== shaders/default/default.shader mat 0x%x mesh 0x%x env 0x%x", m,
                              mesh, env);
                want.push_back(line);
            }
    std::vector<std::string> got;
    const std::string text = vesk::test::readFile(out / "dump.txt");
    for (size_t at = text.find("=== "); at != std::string::npos; at = text.find("\n=== ", at + 1)) {
        if (text[at] == '\n') ++at;
        got.push_back(text.substr(at, text.find('\n', at) - at));
    }
    EXPECT_EQ(got, want);
    EXPECT_TRUE(has(text, "=== shaders/t/counts.shader mat 0x4003 mesh 0x0 env 0x1000\n--- vertex\n"
                          "mat 16387 mesh 0 env 0\n\n--- fragment\nmat 16387 mesh 0 env 0\n\n"))
        << text;
    EXPECT_TRUE(has(r.out, "7 shader files, 3 objects, 2 material flag sets: 37 programs expanded, 0 failed; "
                           "expansion "))
        << r.out;

    // A dump whose writes fail: the run ends with the reason and 1, although nothing else failed.
    const auto full = g.run({"shaders", "--no-compile", "--dump", "/dev/full"});
    EXPECT_EQ(full.exitCode, 1) << full.out << full.err;
    EXPECT_TRUE(has(full.out, " 37 programs expanded, 0 failed; ")) << full.out;
    EXPECT_TRUE(full.err.ends_with("shaders: cannot write /dev/full: No space left on device\n")) << full.err;
}

TEST(LiveShadersCmd, CompilesAndCountsFailures) {
    ShaderGame g = modelGame(kBroken, true);
    // The shader below userdata/ loads, and yet is not checked.
    const auto user = g.run({"shader", "userdata/skip.shader", "0", "0", "0"});
    EXPECT_TRUE(has(user.err, "shader userdata/skip.shader: component userdata/missing.glsl not found")) << user.err;
    // "--dump" in last place names no file: no dump, and compiling goes on as usual.
    const auto r = g.run({"shaders", "--dump"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    // Four failing variants: three FAIL lines, all four counted.
    EXPECT_EQ(count(r.out, "FAIL "), 3u) << r.out;
    EXPECT_TRUE(has(r.out, "FAIL shaders/z/bad.shader mat 0x0 mesh 0x0 env 0x1000: ")) << r.out;
    EXPECT_TRUE(has(r.out, "FAIL shaders/z/bad.shader mat 0x1001 mesh 0x0 env 0x1000: ")) << r.out;
    char perShader[128];
    std::snprintf(perShader, sizeof perShader, "  %-48s %d of %d variants failed\n", "shaders/z/bad.shader", 4, 4);
    EXPECT_TRUE(has(r.out, perShader)) << r.out;
    EXPECT_TRUE(has(r.out, "7 shader files, 4 objects, 3 material flag sets: 48 programs compiled, 4 failed; expansion "))
        << r.out;
    EXPECT_FALSE(has(r.out, "userdata/")) << r.out;
}

TEST(ShadersCmd, CommandLineAndMissingWindow) {
    EXPECT_EQ(runTool({"shaders"}).exitCode, 2);
    ShaderGame g;
    vesk::test::ChildOptions options;
    options.env["TMPDIR"] = g.tmp.path().string();
    options.env["DISPLAY"] = std::nullopt;
    options.env["WAYLAND_DISPLAY"] = std::nullopt;
    options.env["SDL_VIDEODRIVER"] = "x11";
    const auto r = runTool({"shaders", g.game.root().string(), "--no-compile"}, options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(has(r.err, "no window: ")) << r.err;
    EXPECT_FALSE(has(r.out, "device: ")) << r.out;
}

// A dump that cannot be made fails at once, with the reason, before the engine, the window and
// the device start.
TEST(ShadersCmd, ADumpThatCannotBeMadeFails) {
    ShaderGame g;
    vesk::test::TempDir out;
    const std::string file = out.write("file.txt", "a file").string();
    const struct {
        std::string dump, reason;
    } cases[] = {
        {(out / "no/such/folder/dump.txt").string(), "No such file or directory"},
        {file + "/dump.txt", "Not a directory"},
        {out.path().string(), "Is a directory"},
    };
    for (const auto& c : cases) {
        const auto r = g.run({"shaders", "--no-compile", "--dump", c.dump});
        EXPECT_EQ(r.exitCode, 1) << c.dump;
        EXPECT_EQ(r.out, "") << c.dump;
        EXPECT_EQ(r.err, "shaders: cannot write " + c.dump + ": " + c.reason + "\n") << c.dump;
    }
    EXPECT_EQ(vesk::test::readFile(file), "a file");
}

// Someone else's mod waiting in the shared temporary folder, under the name the tool's user folder
// once had: the tool's engine never finds it, and the tool's own folder is gone after the run.
TEST(ShaderCmd, AModPlantedInTheTemporaryFolderIsNeverLoaded) {
    ShaderGame g(kCounts);
    for (const char* root : {"vesk-shader-tool/Velmoor/mods", "vesk-shader-tool-XXXXXX/Velmoor/mods"}) {
        g.tmp.write(std::string(root) + "/mods.json", R"({"enabled": ["planted"]})");
        g.tmp.write(std::string(root) + "/p/mod.json", R"({"id": "planted", "version": "6.6"})");
    }
    const auto r = g.run({"shader", "shaders/t/counts.shader", "16", "0", "0"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.out, "// ---- vertex ----\nmat 16 mesh 0 env 0\n")) << r.out;
    EXPECT_FALSE(has(r.out + r.err, "planted")) << r.out << r.err;
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(g.tmp.path())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"vesk-shader-tool", "vesk-shader-tool-XXXXXX"}));
}
