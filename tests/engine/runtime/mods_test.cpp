/*
 * Builds small trees of mod folders in temporary directories and checks what the mod loader makes
 * of them. The first tests call the folder rules, name checks, scan and load directly, with a
 * recorder standing in for the engine's parts. Exact log text is checked by running a disabled
 * test in a child process and comparing its stderr. The last tests load the same tree through a
 * real engine and through the run tool. The list returned by mods() and the registered shader
 * hooks are shared by the whole process, so tests either clear them or run in a child.
 */
#include "engine/runtime/mods.h"
#include "core/bytes.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/engine.h"
#include "engine/runtime/host.h"
#include "render/shader_hook.h"
#include "script/vm.h"
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

using namespace vesk::engine;
using vesk::pathToUtf8;
using vesk::test::ChildOptions;
using vesk::test::GameFolder;
using vesk::test::GsArchive;
using vesk::test::isChildProcess;
using vesk::test::runTestInChild;
using vesk::test::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kGlowSource = "void glow(inout vec4 c, VeskSurface s) { c.rgb *= 1.1; }\n";
// The gl_ name stands only in a GLSL comment, yet the expected log warns about a gl_ built-in for
// this file. The hook is registered all the same, so the check is a warning about the text and not
// a rejection.
const std::string kOldSource = "// was gl_FragColor\nvoid oldStyle(inout vec3 c, VeskPost p) {}\n";

// A data folder with two built-in mods and a user folder whose mods exercise every scanning and
// hook message. Enabled list: shiny, ghost (not installed), base (user copy), shiny again, 5, plain.
void writeModsTree(const TempDir& t) {
    // The same id appears again as version 2.0 in the user folder, so the version tells which copy
    // was kept.
    t.write("data/mods/base/mod.json", R"({"id": "base", "version": "1.0"})");
    t.write("data/mods/core/mod.json", R"({"id": "core-ui", "name": "Core UI"})");
    t.write("data/mods/mods.json", R"({"enabled": ["core-ui"]})");  // only the user's list counts

    const std::string u = "user/Velmoor/mods/";
    // The list starts with a byte order mark and a comment and has trailing commas, all of which
    // the reader must accept for any mod here to be enabled. The number 5 and the second "shiny"
    // are passed over without a log line.
    t.write(u + "mods.json", "\xEF\xBB\xBF// mine\n{\"enabled\": [\"shiny\", \"ghost\", \"base\", \"shiny\", 5, \"plain\",],}");
    t.write(u + "a-bad/mod.json", R"({"id": "a..b"})");
    t.write(u + "b-broken/mod.json", "{\n  \"id\": \"x\"\n  \"version\": \"1\"\n}");
    t.write(u + "c-array/mod.json", "[]");
    t.write(u + "d-base/mod.json", R"({"id": "base", "version": "2.0", "saves": "own"})");
    // The first of the two "id" keys counts. Of the nine hook entries three are registered: glow,
    // oldStyle and glow2, whose "yes" is not a boolean and leaves shadowPass off. The four entries
    // with a path that climbs out, a gl_ function, a bare string and no file share one warning.
    // The last two name a missing file and a folder, and both are logged as not found.
    t.write(u + "e-shiny/mod.json", R"({
  "id": "shiny", "id": "ignored", "version": "0.3", "name": 7,
  "shaderHooks": [
    {"file": "hooks/glow.glsl", "function": "glow", "shadowPass": true},
    {"file": "hooks/old.glsl", "function": "oldStyle", "post": true},
    {"file": "../x.glsl", "function": "f"},
    {"file": "hooks/glow.glsl", "function": "gl_Main"},
    "hooks/glow.glsl",
    {"function": "f"},
    {"file": "hooks/missing.glsl", "function": "f"},
    {"file": "hooks", "function": "f"},
    {"file": "hooks/glow.glsl", "function": "glow2", "shadowPass": "yes"}
  ]
})");
    t.write(u + "e-shiny/hooks/glow.glsl", kGlowSource);
    t.write(u + "e-shiny/hooks/old.glsl", kOldSource);
    // Sorts after e-shiny, so this folder loses the id and is logged as a duplicate.
    t.write(u + "f-shiny-copy/mod.json", R"({"id": "shiny"})");
    // A folder without mod.json, like the plain file i-file below, is ignored with no warning; the
    // expected log has no line for either.
    t.write(u + "g-empty/readme.txt", "no mod.json here");
    t.write(u + "h-plain/mod.json", R"({"id": "plain"})");
    t.write(u + "i-file", "a file, not a folder");
}

// Leaves the product folder and the mods override empty, so the user's mods are looked for in
// user/Velmoor/mods, where writeModsTree puts them.
ModFolders treeFolders(const fs::path& root) {
    ModFolders f;
    f.userFolder = root / "user";
    f.dataFolder = root / "data";
    return f;
}

// What loadMods handed to the engine's parts, one line per call.
struct Recorder {
    std::vector<std::string> calls;
    // The returned callbacks hold a pointer to this recorder, so it must stay in place and outlive
    // the load that uses them.
    ModLoadSteps steps() {
        ModLoadSteps s;
        s.addShaderHook = [this](const vesk::render::ShaderHook& h) {
            // Flags and source are added as short tags. A source that is not exactly one of the
            // two constants gets no tag, so a truncated or altered file makes the comparison fail.
            calls.push_back("hook " + h.name + " " + h.function + (h.shadowPass ? " shadow" : "") +
                            (h.post ? " post" : "") + (h.source == kGlowSource ? " <glow>" : h.source == kOldSource ? " <old>" : ""));
        };
        s.addModLayer = [this](const fs::path& folder, const std::string& prefix, const std::string& id) {
            // Records just the last part of the folder, which keeps the expected lines free of the
            // temporary directory's path.
            calls.push_back("layer " + folder.filename().string() + " " + prefix + " " + id);
        };
        s.addExtensionPrefix = [this](const std::string& prefix) { calls.push_back("extend " + prefix); };
        return s;
    }
};

// Runs one disabled test in a child process, with the tree's path passed through the environment,
// and returns what it wrote to stderr. A separate process gives a log that holds nothing from the
// other tests.
std::string childLog(const std::string& test, const fs::path& root) {
    ChildOptions o;
    // The callers compare whole logs as exact text without times, so a VESK_LOG_TIME set for the
    // parent must not reach the child.
    o.env["VESK_LOG_TIME"] = std::nullopt;
    o.env["MODS_TEST_ROOT"] = root.string();
    auto r = runTestInChild(test, o);
    // A failed child is reported but its log is still returned, so the caller's comparison also
    // shows how far it got.
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return r.err;
}

fs::path childRoot() {
    const char* root = std::getenv("MODS_TEST_ROOT");
    // getenv gives null when the variable is unset, and a path must not be built from null. The
    // empty path then makes the tree's folders relative to the working directory.
    return root ? fs::path(root) : fs::path();
}

} // namespace

TEST(Mods, FolderRules) {
    struct Case {
        const char* name;
        ModFolders in;
        std::string builtIn, userRoot, userMods;
    };
    // The initialisers follow the field order of ModFolders: user, product, data and mods folder,
    // then noMods. A product folder replaces the whole user root, with no Velmoor below it. The
    // mods override moves the mods folder alone: with /p and /m set, the root stays /p and the
    // mods come from /m.
    const std::vector<Case> cases = {
        {"only user folder", {"/u", "", "", "", false}, "", "/u/Velmoor", "/u/Velmoor/mods"},
        {"product folder", {"/u", "/p", "", "", false}, "", "/p", "/p/mods"},
        {"data folder", {"/u", "", "/d", "", false}, "/d/mods", "/u/Velmoor", "/u/Velmoor/mods"},
        {"mods override", {"/u", "/p", "/d", "/m", false}, "/d/mods", "/p", "/m"},
        {"nothing set", {}, "", "Velmoor", "Velmoor/mods"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pathToUtf8(builtInModsFolder(c.in)), c.builtIn) << c.name;
        EXPECT_EQ(pathToUtf8(modsUserRoot(c.in)), c.userRoot) << c.name;
        EXPECT_EQ(pathToUtf8(userModsFolder(c.in)), c.userMods) << c.name;
    }
    ModInfo m;
    m.id = "my-mod_1.2";
    EXPECT_EQ(modPrefix(m), "vesk/mods/my-mod_1.2/");
}

TEST(Mods, NameChecks) {
    // 100 characters is the longest id accepted. The table's next row, with 101, fails as an id
    // but passes as a function and as a file name, which have no such limit.
    const std::string longest(100, 'a');
    struct Case {
        std::string text;
        bool id, function, file;
    };
    // The flags are id, function and file in that order. Two dots in a row are refused even inside
    // a name, as in "a..b". Function names may not begin with gl_ or vesk_, but "vesk" and "GL_x"
    // pass, so the underscore and the case both matter. The last row gives its length because a
    // plain literal would end at the NUL and test just "x".
    const std::vector<Case> cases = {
        {"my-mod_1.2", true, false, true},
        {"a..b", false, false, false},
        {"", false, false, false},
        {longest, true, true, true},
        {longest + "a", false, true, true},
        {"a b", false, false, true},
        {"a/b", false, false, true},
        {"caf\xC3\xA9", false, false, true},
        {"gl_Main", true, false, true},
        {"vesk_x", true, false, true},
        {"vesk", true, true, true},
        {"GL_x", true, true, true},
        {"2d", true, false, true},
        {"my-func", true, false, true},
        {"_shade2", true, true, true},
        {"../x.glsl", false, false, false},
        {"/abs/x.glsl", false, false, false},
        {"hooks/x.glsl", false, false, true},
        {std::string("x\0y", 3), false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidModId(c.text), c.id) << "id " << c.text;
        EXPECT_EQ(isValidHookFunction(c.text), c.function) << "function " << c.text;
        EXPECT_EQ(isValidHookFile(c.text), c.file) << "file " << c.text;
    }
}

TEST(Mods, ScanRecords) {
    TempDir t;
    writeModsTree(t);
    FoundMods found;
    // The built-in folder is scanned first, because the later user scan into the same map is what
    // replaces an entry with the same id.
    scanModFolder(t / "data/mods", true, found);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found.at("core-ui").name, "Core UI");
    EXPECT_TRUE(found.at("base").builtIn);

    scanModFolder(t / "user/Velmoor/mods", false, found);
    // The user folder adds shiny and plain and replaces base, which with core-ui makes four. The
    // size is asserted before the at() calls, which throw for an id that was not found.
    ASSERT_EQ(found.size(), 4u);
    const ModInfo& base = found.at("base");
    EXPECT_FALSE(base.builtIn) << "the user copy replaces the built-in one";
    EXPECT_EQ(base.version, "2.0");
    EXPECT_EQ(base.saves, "own");
    EXPECT_EQ(base.folder, t / "user/Velmoor/mods/d-base");
    const ModInfo& shiny = found.at("shiny");
    EXPECT_EQ(shiny.folder.filename(), "e-shiny") << "the first folder in byte order keeps the id";
    EXPECT_EQ(shiny.name, "shiny") << "a name of the wrong type falls back to the id";
    const ModInfo& plain = found.at("plain");
    // With nothing but an id in mod.json, the version becomes "0" and saves becomes "none".
    EXPECT_EQ(plain.version, "0");
    EXPECT_EQ(plain.saves, "none");
    // Scanning leaves a mod disabled; it is loadMods that enables it, from the user's list.
    EXPECT_FALSE(plain.enabled);

    FoundMods none;
    scanModFolder(t / "missing", false, none);
    // A path that is missing or is a file counts as a folder without mods and must not throw.
    scanModFolder(t / "user/Velmoor/mods/i-file", false, none);
    EXPECT_TRUE(none.empty());
}

TEST(Mods, FirstFolderInByteOrderKeepsTheId) {
    TempDir t;
    // The folders are created out of order, so creation order cannot give the right answer by
    // chance. In byte order B (0x42) precedes a0, b, z and the accented name (0xC3), while an
    // order that ignores case would choose a0. The test needs a file system that tells B from b
    // and A from a.
    for (const char* sub : {"z", "\xC3\xA9", "b", "B", "a0"}) t.write(std::string("mods/") + sub + "/mod.json", R"({"id": "dup"})");
    t.write("mods/A/mod.json", R"({"id": "other"})");
    fs::create_directories(t / "mods/a/mod.json");  // a folder named mod.json: unreadable, skipped
    FoundMods found;
    scanModFolder(t / "mods", false, found);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found.at("dup").folder.filename(), "B");
    // Folder A is scanned before B but holds "other", so this shows that the map is ordered by id
    // and not by folder.
    EXPECT_EQ(found.begin()->first, "dup") << "ids in byte order";
}

TEST(Mods, LinkedFolderCounts) {
    TempDir t;
    t.write("elsewhere/linked/mod.json", R"({"id": "linked"})");
    fs::create_directories(t / "mods");
    fs::create_directory_symlink(t / "elsewhere/linked", t / "mods/link");
    // A link whose target does not exist must be passed over without an error.
    fs::create_directory_symlink(t / "nowhere", t / "mods/dangling");
    FoundMods found;
    scanModFolder(t / "mods", false, found);
    ASSERT_EQ(found.size(), 1u);
    // The recorded folder is the link's own path, not the resolved target.
    EXPECT_EQ(found.at("linked").folder, t / "mods/link");
}

TEST(Mods, LoadEnablesInListOrder) {
    TempDir t;
    writeModsTree(t);
    Recorder rec;
    loadMods(treeFolders(t.path()), rec.steps());

    ASSERT_EQ(mods().size(), 3u);
    // The list's order shiny, base, plain differs from the id order base, plain, shiny, so these
    // checks would fail if mods were enabled in the order of the found map.
    EXPECT_EQ(mods()[0].id, "shiny");
    EXPECT_EQ(mods()[1].id, "base");
    EXPECT_EQ(mods()[2].id, "plain");
    for (const auto& m : mods()) EXPECT_TRUE(m.enabled) << m.id;
    EXPECT_FALSE(mods()[1].builtIn);

    // The calls are grouped by mod: its hooks in mod.json order, then its layer, then its
    // extension prefix. No line for core-ui appears, as the mods.json in the data folder is not
    // read as a list.
    const std::vector<std::string> expected = {
        "hook shiny/hooks/glow.glsl glow shadow <glow>",
        "hook shiny/hooks/old.glsl oldStyle post <old>",
        "hook shiny/hooks/glow.glsl glow2 <glow>",
        "layer e-shiny vesk/mods/shiny/ shiny",
        "extend vesk/mods/shiny/extend/",
        "layer d-base vesk/mods/base/ base",
        "extend vesk/mods/base/extend/",
        "layer h-plain vesk/mods/plain/ plain",
        "extend vesk/mods/plain/extend/",
    };
    EXPECT_EQ(rec.calls, expected);

    // Switched off: the list of an earlier load is emptied and nothing is registered.
    ModFolders off = treeFolders(t.path());
    off.noMods = true;
    Recorder none;
    loadMods(off, none.steps());
    EXPECT_TRUE(mods().empty());
    EXPECT_TRUE(none.calls.empty());

    // Empty steps are skipped.
    loadMods(treeFolders(t.path()), ModLoadSteps{});
    EXPECT_EQ(mods().size(), 3u);
    // The list belongs to the process, so it is emptied here and does not carry over into tests
    // that run later.
    mods().clear();
}

// Child bodies: run only through runTestInChild, with MODS_TEST_ROOT naming the tree.
TEST(ModsChild, DISABLED_Load) {
    Recorder rec;
    loadMods(treeFolders(childRoot()), rec.steps());
}

TEST(ModsChild, DISABLED_LoadNoMods) {
    ModFolders f = treeFolders(childRoot());
    f.noMods = true;
    loadMods(f, {});
}

// The whole log of loading writeModsTree's tree below `root`.
static std::string treeLog(const fs::path& rootPath) {
    const std::string root = pathToUtf8(rootPath);
    const std::string u = root + "/user/Velmoor/mods";
    return "[warn] mods: " + u + "/a-bad: missing or invalid \"id\" in mod.json, skipped\n"
        "[warn] mods: " + u + "/b-broken: mod.json unreadable (expected ',' or '}' at line 3), skipped\n"
        "[warn] mods: " + u + "/c-array: mod.json unreadable (not an object), skipped\n"
        "[info] mods: base in " + u + "/d-base replaces the built-in copy\n"
        "[warn] mods: " + u + "/f-shiny-copy: id shiny already found in " + u + "/e-shiny, skipped\n"
        "[info] mods: found base 2.0 (user) in " + u + "/d-base\n"
        "[info] mods: found core-ui 0 (built-in) in " + root + "/data/mods/core\n"
        "[info] mods: found plain 0 (user) in " + u + "/h-plain\n"
        "[info] mods: found shiny 0.3 (user) in " + u + "/e-shiny\n"
        "[info] mods: shiny: shader hook glow (hooks/glow.glsl), also in shadow passes\n"
        "[warn] mods: shiny: shader hook hooks/old.glsl uses a gl_ built-in; hooks are GLSL 3.30 core (the programs "
        "would not build)\n"
        "[info] mods: shiny: post hook oldStyle (hooks/old.glsl)\n"
        "[warn] mods: shiny: shader hook needs a \"file\" in the mod and a GLSL \"function\" name, skipped\n"
        "[warn] mods: shiny: shader hook needs a \"file\" in the mod and a GLSL \"function\" name, skipped\n"
        "[warn] mods: shiny: shader hook needs a \"file\" in the mod and a GLSL \"function\" name, skipped\n"
        "[warn] mods: shiny: shader hook needs a \"file\" in the mod and a GLSL \"function\" name, skipped\n"
        "[warn] mods: shiny: shader hook hooks/missing.glsl not found, skipped\n"
        "[warn] mods: shiny: shader hook hooks not found, skipped\n"
        "[info] mods: shiny: shader hook glow2 (hooks/glow.glsl)\n"
        "[info] mods: enabled shiny 0.3\n"
        "[warn] mods: ghost is enabled in mods.json but not installed, skipped\n"
        "[info] mods: enabled base 2.0\n"
        "[info] mods: enabled plain 0\n"
        "[info] mods: 4 found, 3 enabled (list " + u + "/mods.json)\n";
}

TEST(Mods, LogSequence) {
    TempDir t;
    writeModsTree(t);
    EXPECT_EQ(childLog("ModsChild.DISABLED_Load", t.path()), treeLog(t.path()));
    EXPECT_EQ(childLog("ModsChild.DISABLED_LoadNoMods", t.path()), "[info] mods: off (--no-mods)\n");
}

TEST(Mods, LogWithoutModsOrList) {
    // The stages below share this directory and build on each other: no folder, then a mod without
    // a list, then a broken list, then a list of the wrong type. Their order must be kept.
    TempDir t;
    const std::string root = pathToUtf8(t.path());
    // No mods folder at all: only the summary.
    EXPECT_EQ(childLog("ModsChild.DISABLED_Load", t.path()),
              "[info] mods: 0 found, 0 enabled (list " + root + "/user/Velmoor/mods/mods.json)\n");

    // Mods but no list: found and listed, none enabled, no warning.
    t.write("user/Velmoor/mods/one/mod.json", R"({"id": "one", "version": "1"})");
    const std::string u = root + "/user/Velmoor/mods";
    EXPECT_EQ(childLog("ModsChild.DISABLED_Load", t.path()),
              "[info] mods: found one 1 (user) in " + u + "/one\n"
              "[info] mods: 1 found, 0 enabled (list " + u + "/mods.json)\n");

    // A list with a syntax error names the reader's message and line; none is enabled.
    t.write("user/Velmoor/mods/mods.json", "{\n\"enabled\": [\"one\"\n\"two\"]}");
    EXPECT_EQ(childLog("ModsChild.DISABLED_Load", t.path()),
              "[warn] mods: " + u + "/mods.json unreadable (expected ',' or ']' at line 3): no mods enabled\n"
              "[info] mods: found one 1 (user) in " + u + "/one\n"
              "[info] mods: 1 found, 0 enabled (list " + u + "/mods.json)\n");

    // "enabled" of the wrong type enables nothing, silently.
    t.write("user/Velmoor/mods/mods.json", R"({"enabled": "one"})");
    EXPECT_EQ(childLog("ModsChild.DISABLED_Load", t.path()),
              "[info] mods: found one 1 (user) in " + u + "/one\n"
              "[info] mods: 1 found, 0 enabled (list " + u + "/mods.json)\n");
}

// ---- The engine's construction: the same tree, loaded by the engine on its user folder and the
// host record's built-in data folder, with the renderer, file system and VM as the steps.

namespace {

// Only the mod loader's lines of a log; the file system logs its own beside them.
std::string modsLines(const std::string& log) {
    std::string out;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        // The newline is kept with its line, and a last line without one runs to the end of the
        // log. Either way end is past start, so the loop advances and finishes.
        end = end == std::string::npos ? log.size() : end + 1;
        const std::string_view line(log.data() + start, end - start);
        // The prefix must match from the start of the line, so a line that mentions mods further
        // on is dropped. Kept lines stay in their order, which lets the result be compared with
        // treeLog directly.
        if (line.starts_with("[info] mods: ") || line.starts_with("[warn] mods: ")) out += line;
        start = end;
    }
    return out;
}

// Builds an engine on a fixture game folder with the tree's user folder and built-in data folder.
struct EngineOnTree {
    // Declared before the engine so that it is destroyed after it, which keeps the game folder in
    // place for the engine's whole life.
    GameFolder game;
    std::unique_ptr<Engine> engine;
    EngineOnTree(const fs::path& root, bool noMods) {
        game.archive("metro.gs", GsArchive().stored("scripts/init.script", ""));
        // The host record is shared by the process and must be filled in before the engine is
        // constructed, since that is when the mods are loaded. It is reset right afterwards so
        // that an engine built later does not pick up this tree or flag.
        host().builtinDataFolder = root / "data";
        host().noMods = noMods;
        engine = std::make_unique<Engine>(game.root(), root / "user");
        host().builtinDataFolder.clear();
        host().noMods = false;
    }
};

} // namespace

// Constructing the engine writes the log the parent wants, so the body needs no checks.
TEST(ModsChild, DISABLED_Engine) { EngineOnTree e(childRoot(), false); }
TEST(ModsChild, DISABLED_EngineNoMods) { EngineOnTree e(childRoot(), true); }

TEST(ModsEngine, LogSequence) {
    TempDir t;
    writeModsTree(t);
    EXPECT_EQ(modsLines(childLog("ModsChild.DISABLED_Engine", t.path())), treeLog(t.path()));
    EXPECT_EQ(modsLines(childLog("ModsChild.DISABLED_EngineNoMods", t.path())), "[info] mods: off (--no-mods)\n");
}

// The mods' shader hooks stay registered for the rest of the process: the engine runs in a child.
TEST(ModsEngine, HooksLayersAndExtensionPrefixes) {
    const auto r = runTestInChild("ModsChild.DISABLED_HooksLayersAndExtensionPrefixes");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // GoogleTest also exits with 0 when its filter matches no test, so the exit code alone would
    // not show that the child test ran.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
}

TEST(ModsChild, DISABLED_HooksLayersAndExtensionPrefixes) {
    // Guards against a direct run with disabled tests switched on, where the hooks would be left
    // registered for the tests that follow.
    if (!isChildProcess()) return;
    TempDir t;
    writeModsTree(t);
    // These two files must exist before the engine is built; they serve the file override and
    // script extension checks below.
    t.write("user/Velmoor/mods/e-shiny/files/metro/x.txt", "from shiny");
    t.write("user/Velmoor/mods/h-plain/extend/metro/y.script", "plain's part");
    // The checks below index the hooks from 0, which holds only if nothing was registered earlier
    // in this process.
    ASSERT_TRUE(vesk::render::shaderHooks().empty());
    EngineOnTree e(t.path(), false);

    const auto& hooks = vesk::render::shaderHooks();
    ASSERT_EQ(hooks.size(), 3u);
    EXPECT_EQ(hooks[0].name, "shiny/hooks/glow.glsl");
    EXPECT_EQ(hooks[0].source, kGlowSource);
    EXPECT_TRUE(hooks[0].shadowPass);
    EXPECT_TRUE(hooks[1].post);
    EXPECT_EQ(hooks[2].function, "glow2");
    EXPECT_TRUE(vesk::render::postHooksRegistered());

    const auto& dirs = e.engine->vm->extendDirs;
    // Other extension folders may come first, so just the last three are compared. The size check
    // must stop the test before end() - 3 can step in front of the first element.
    ASSERT_GE(dirs.size(), 3u);
    const std::vector<std::string> tail(dirs.end() - 3, dirs.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"vesk/mods/shiny/extend/", "vesk/mods/base/extend/",
                                              "vesk/mods/plain/extend/"}));

    // The VM finds the mod's extension of a script below the mod's prefix.
    std::u16string source = u"base";
    // The name is looked up below each prefix: vesk/mods/plain/extend/ plus metro/y.script leads
    // through plain's layer to h-plain/extend/metro/y.script. The original text gets a newline on
    // both sides, and the extension follows after one more.
    e.engine->vm->extendSource(u"metro/y.script", source);
    EXPECT_EQ(source, u"\nbase\n\nplain's part");

    vesk::Bytes bytes;
    // Content below a mod's files folder appears at the game's own paths, so files/metro/x.txt is
    // read as metro/x.txt. The mod's folder as a whole is also reachable below its prefix, as the
    // next check shows.
    ASSERT_TRUE(e.engine->vfs.read("metro/x.txt", bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "from shiny");
    EXPECT_NE(e.engine->vfs.find("vesk/mods/shiny/hooks/glow.glsl"), nullptr);
    EXPECT_EQ(e.engine->vfs.find("vesk/mods/core-ui/mod.json"), nullptr) << "a mod not enabled adds no layer";
    EXPECT_EQ(mods().size(), 3u);

    // A later engine with the flag set empties the list of the earlier one.
    {
        TempDir empty;
        // The first engine is still alive here, yet mods() becomes empty, because the list is
        // shared and not kept per engine.
        EngineOnTree off(empty.path(), true);
        EXPECT_TRUE(mods().empty());
    }
}

TEST(ModsEngine, ModFilesOverrideTheGameUnderRun) {
    GameFolder game;
    // The same script path exists in the game, in both enabled mods and in an unlisted one, each
    // printing different text, so the output shows which copy ran.
    game.archive("metro.gs", GsArchive().stored("scripts/init.script", "print(\"game\");"));
    TempDir user;
    const std::string m = "Velmoor/mods/";
    user.write(m + "mods.json", R"({"enabled": ["first", "second"]})");
    user.write(m + "a/mod.json", R"({"id": "first", "version": "1"})");
    user.write(m + "a/files/metro/scripts/init.script", "print(\"first\");");
    user.write(m + "b/mod.json", R"({"id": "second", "version": "2"})");
    user.write(m + "b/files/metro/scripts/init.script",
               "$m = veskMods(); print(\"second \", $m[0][\"id\"], \" \", $m[1][\"path\"]);");
    user.write(m + "a/extend/metro/scripts/init.script", "print(\"extended by first\");\n");
    // A valid mod that the list leaves out: it is logged as found, but its script must not replace
    // the others.
    user.write(m + "c/mod.json", R"({"id": "unlisted"})");
    user.write(m + "c/files/metro/scripts/init.script", "print(\"unlisted\");");

    ChildOptions o;
    o.env["VESK_LOG_TIME"] = std::nullopt;
    const auto r = vesk::test::runTool({"run", game.root().string(), "1", user.path().string()}, o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The last enabled mod's file wins; the first mod's extension is merged into it.
    EXPECT_NE(r.out.find("[script] second first /vesk/mods/second/\n[script] extended by first\n"), std::string::npos)
        << r.out;
    // The game's script is replaced by the mod's file and must not run in addition to it.
    EXPECT_EQ(r.out.find("[script] game"), std::string::npos) << r.out;
    const std::string u = pathToUtf8(user.path()) + "/Velmoor/mods";
    EXPECT_EQ(modsLines(r.err), "[info] mods: found first 1 (user) in " + u + "/a\n"
                                "[info] mods: found second 2 (user) in " + u + "/b\n"
                                "[info] mods: found unlisted 0 (user) in " + u + "/c\n"
                                "[info] mods: enabled first 1\n"
                                "[info] mods: enabled second 2\n"
                                "[info] mods: 3 found, 2 enabled (list " + u + "/mods.json)\n");
}
