// The user-folder natives and "init_userdata" as the scripts call them: compiled scripts run on a
// VM with the core and user-folder natives bound, the host record as the one source of folders.
#include "core/text.h"
#include "core/vfs.h"
#include "engine/runtime/host.h"
#include "engine/runtime/import_originals.h"
#include "engine/registrations.h"
#include "platform/folders.h"
#include "script/compiler.h"
#include "script/heap.h"
#include "script/parser.h"
#include "script/vm.h"
#include "render/gpu/device.h"
#include "tests/support/opened_urls.h"
#include "tests/support/recording_device.h"
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;
using namespace vesk::engine;
using vesk::Vfs;
using vesk::script::Object;
using vesk::script::Ref;
using vesk::script::Tag;
using vesk::script::Value;
using vesk::script::VM;
using vesk::test::ChildOptions;
using vesk::test::GsArchive;
using vesk::test::isChildProcess;
using vesk::test::readFile;
using vesk::test::runTestInChild;
using vesk::test::TempDir;

namespace {

// "true", "7", "\"s\"", "[a, b]" (arrays recursively), "undef".
std::string show(const Value& v) {
    switch (v.tag()) {
    case Tag::Undefined: return "undef";
    case Tag::Bool: return v.asBool() ? "true" : "false";
    case Tag::String: return "\"" + vesk::utf16ToUtf8(v.toString()) + "\"";
    case Tag::Array: {
        std::string out = "[";
        // The opening bracket is one character, so a longer text means that an element is already
        // there and a separator is due. Nested arrays go through the same function: 1 and an inner
        // array of 2 give "[1, [2]]".
        for (const Value& e : v.arrayObj()->elements) out += (out.size() > 1 ? ", " : "") + show(e);
        return out + "]";
    }
    // Numbers and other kinds are printed without quotes, which keeps the integer 7 apart from the
    // string "7" in expected results.
    default: return vesk::utf16ToUtf8(v.toString());
    }
}

// A VM whose core and user-folder natives are bound, over a file system whose game folder is
// root/game; the host's user folder is root/docs. The host record is restored afterwards.
struct ScriptRun {
    TempDir t;
    // Copied as a member initializer, so it holds the host record as it was before the constructor
    // body changes it.
    HostState saved = host();
    Vfs vfs;
    // Built on vfs, so it has to be declared after it; it is then also destroyed first.
    VM vm{vfs};
    std::vector<std::string> errors;
    Ref<Object> self;

    ScriptRun() {
        host().userFolder = t / "docs";
        // The host record is shared by the whole process. Clearing both folders gives each test
        // the state in which no script has chosen a folder yet.
        host().dataFolder.clear();
        host().gameUserFolder.clear();
        vfs.gameRoot = t / "game";
        // The lambda keeps this, so a ScriptRun has to stay where it was built and must not be
        // copied or moved.
        vm.errorSink = [this](const std::string& s) { errors.push_back(s); };
        registerCoreNatives(vm);
        registerUserFolderNatives(vm);
        // One object serves every run, so $r and other variables stay set from one script to the
        // next.
        self = vm.newObject(nullptr, nullptr);
    }
    ~ScriptRun() { host() = saved; }

    // Runs `src`; show() of $r afterwards, or "error: <first report line>".
    std::string run(const std::string& src) {
        vesk::script::ParseResult p = vesk::script::parse(vesk::utf8ToUtf16(src));
        // Parse, compile and link failures come back with their own prefix, so a mistake in a test
        // script shows up as an odd result and not as a missing value.
        if (!p.root) return "parse: " + p.error;
        vesk::script::CompileResult c = vesk::script::compile(p.root.get(), u"t.script");
        if (!c.code) return "compile: " + c.error;
        // Reports from an earlier run would otherwise make this one look failed.
        errors.clear();
        try {
            // Link errors arrive as an exception, whereas run-time errors go to errorSink, so the
            // two are collected in different ways.
            vm.link(*c.code, self.get());
        } catch (const vesk::script::ScriptError& e) {
            return std::string("link: ") + e.what();
        }
        vm.runCode(c.code, 0, c.code->topLocals, self.get());
        // Errors are checked before $r, which may still hold the value of an earlier run. Only the
        // first report counts, cut at its first line break.
        if (!errors.empty()) return "error: " + errors[0].substr(0, errors[0].find('\n'));
        const Value* r = self->findVar(u"r");
        return r ? show(*r) : "no $r";
    }
    std::string docs() const { return (t / "docs").string(); }
};

using vesk::test::OpenedUrls;

std::size_t lineCount(const std::string& text) {
    std::size_t n = 0;
    // Counts line breaks, so a last line without one would not be counted.
    for (char c : text) n += c == '\n';
    return n;
}

} // namespace

TEST(UserFolderScripts, RedirectListImportAndReimport) {
    ScriptRun s;
    s.t.write("docs/Tramora/saves/s.gs",
              GsArchive().stored("game.campaign", "load userdata/saves/s/a.map").bytes());
    s.t.write("docs/Tramora/saves/nocampaign.gs", GsArchive().stored("x.script", "x").bytes());
    s.t.write("docs/Tramora/maps/m.grid", "M");
    // Takes the name s in the product folder, which forces the import further down to find another
    // name.
    s.t.write("docs/Velmoor/saves/s.gs", GsArchive().stored("game.campaign", "the player's own").bytes());

    // Before the scripts choose, nothing of the game's is mounted.
    EXPECT_EQ(s.run("$r = veskOriginalSaves();"), "[]");
    EXPECT_EQ(s.run("$r = veskOriginalMaps();"), "[]");

    // The case differs from the folder on disk and a slash is added, yet it must still be
    // recognized as the game's folder.
    EXPECT_EQ(s.run("$r = init_userdata(\"" + s.docs() + "/TRAMORA/\");"), "undef");
    EXPECT_EQ(host().dataFolder, s.t / "docs/Velmoor");
    // The folder is recorded with the spelling it has on disk, not the capitals the script used.
    EXPECT_EQ(host().gameUserFolder, s.t / "docs/Tramora");
    EXPECT_EQ(s.run("$r = veskOriginalSaves();"), "[\"s\"]");
    EXPECT_EQ(s.run("$r = veskOriginalMaps();"), "[\"m.grid\"]");

    // The save's name is taken by the player's own: the copy gets a new name, its scripts follow.
    const std::string saveCopy = s.run("$r = veskImportOriginal(\"save\", \"s\");");
    // The player's s.gs keeps its name and the copy becomes "s (Tmr)". The result is kept because
    // the re-import below must return the very same name.
    EXPECT_EQ(saveCopy, "\"s (Tmr)\"");
    EXPECT_EQ(s.run("$r = veskImportOriginal(\"map\", \"m.grid\");"), "\"m.grid\"");
    EXPECT_EQ(readFile(s.t / "docs/Velmoor/maps/m.grid"), "M");
    EXPECT_EQ(s.run("$r = veskOriginalSaves();"), "[]");
    EXPECT_EQ(s.run("$r = veskOriginalMaps();"), "[]");
    const std::string log = readFile(s.t / "docs/Velmoor" / kImportRecordName);
    // One line for the save and one for the map. The listings and init_userdata add none.
    EXPECT_EQ(lineCount(log), 2u) << log;

    // A re-import hands back the copy already there and adds no line.
    EXPECT_EQ(s.run("$r = veskImportOriginal(\"save\", \"s\");"), saveCopy);
    // Asked for without the extension this time; the earlier import must be found all the same.
    EXPECT_EQ(s.run("$r = veskImportOriginal(\"map\", \"m\");"), "\"m.grid\"");
    // Compares the whole record, so a rewritten line would fail as well as an added one.
    EXPECT_EQ(readFile(s.t / "docs/Velmoor" / kImportRecordName), log);
    // Nothing to bring in, or a name that would forge a line of the import log.
    EXPECT_EQ(s.run("$r = veskImportOriginal(\"map\", \"none\");"), "\"\"");
    EXPECT_EQ(s.run("$r = veskImportOriginal(\"save\", \"a\\tb\");"), "\"\"");

    // The product folder is the scripts' "userdata/": the copies are listed there.
    const std::string entries = s.run("$r = veskSaveEntries(\"userdata/saves\");");
    // Twelve characters reach just past the folder flag. The age that follows depends on the clock
    // and is left out of the comparison.
    EXPECT_EQ(entries.substr(0, 12), "[[\"s\", false") << entries;
    EXPECT_NE(entries.find("[\"s (Tmr)\", false, "), std::string::npos) << entries;
}

TEST(UserFolderScripts, OtherFolderUsedAsAsked) {
    ScriptRun s;
    s.t.write("docs/Tramora/maps/m.grid", "M");
    s.t.write("mine/saves/a.gs", "A");
    s.t.write("mine/saves/z/x.gs", "Z");
    // The folder docs/Tramora exists and holds a map, but the scripts chose another folder, so
    // nothing is offered from it.
    EXPECT_EQ(s.run("init_userdata(\"" + (s.t / "mine").string() + "\"); $r = veskOriginalMaps();"), "[]");
    // Both stay empty because they are filled only when the scripts ask for the game's folder; any
    // other choice is mounted directly.
    EXPECT_TRUE(host().dataFolder.empty());
    EXPECT_TRUE(host().gameUserFolder.empty());
    const std::string entries = s.run("$r = veskSaveEntries(\"userdata/saves\");");
    // The folder z comes before the save a. The search below starts with the end of a row, which
    // shows that a is in a later one.
    EXPECT_EQ(entries.substr(0, 14), "[[\"z\", true, 0") << entries;
    EXPECT_NE(entries.find("], [\"a\", false, "), std::string::npos) << entries;

    // Maps and templates below the chosen folder are renamed and removed from the scripts.
    s.t.write("mine/maps/a.grid", "a");
    // These files are written after init_userdata and without a rescan, so the natives have to
    // work from what is on the disk.
    s.t.write("mine/maps/b.grid", "b");
    s.t.write("mine/templates/t/inner.tpl", "t");
    EXPECT_EQ(s.run("$r = veskMapsRename(\"userdata/maps/a.grid\", \"userdata/maps/b.grid\");"), "false");
    EXPECT_EQ(readFile(s.t / "mine/maps/a.grid"), "a");
    // The folder mine/templates already exists because inner.tpl was written below it, so the move
    // has a place to go.
    EXPECT_EQ(s.run("$r = veskMapsRename(\"userdata/maps/a.grid\", \"userdata/templates/a.grid\");"), "true");
    EXPECT_TRUE(fs::exists(s.t / "mine/templates/a.grid"));
    EXPECT_EQ(s.run("$r = veskMapsRemove(\"userdata/templates/t\");"), "true");
    EXPECT_FALSE(fs::exists(s.t / "mine/templates/t"));
    // The templates root is refused, just as when the function is called directly.
    EXPECT_EQ(s.run("$r = veskMapsRemove(\"userdata/templates\");"), "false");
}

TEST(UserFolderScripts, ShowInExplorerThroughTheOpener) {
    ScriptRun s;
    // Sets the folder that userdata/ stands for. The script assigns no $r and the returned text is
    // of no interest.
    s.run("init_userdata(\"" + (s.t / "mine").string() + "\");");
    const std::string base = vesk::platform::fileUrl(s.t / "mine");
    struct Case {
        const char* call;
        const char* result;
        const char* url;  // below base; nullptr: nothing opened
    };
    // The second argument is taken as a truth value: 0 shows the item itself, while "yes" and true
    // show the folder that holds it. The number 17 is read as text, is no accepted path and gives
    // false, not an error.
    const Case cases[] = {
        {"veskShowInExplorer(\"userdata/maps\")", "true", "/maps"},
        {"veskShowInExplorer(\"userdata/maps/a b.grid\", 0)", "true", "/maps/a%20b.grid"},
        {"veskShowInExplorer(\"userdata/maps/a.grid\", \"yes\")", "true", "/maps"},
        {"veskShowInExplorer(\"userdata/templates/t\", true)", "true", "/templates"},
        {"veskShowInExplorer(\"userdata/maps/\")", "false", nullptr},
        {"veskShowInExplorer(\"userdata/saves/s.gs\", 1)", "false", nullptr},
        {"veskShowInExplorer(\"userdata/maps/x..y\")", "false", nullptr},
        {"veskShowInExplorer(17)", "false", nullptr},
    };
    for (const Case& c : cases) {
        // Recreated for each row, so a URL opened by an earlier call cannot satisfy this one.
        OpenedUrls opened;
        EXPECT_EQ(s.run(std::string("$r = ") + c.call + ";"), c.result) << c.call;
        if (c.url) {
            ASSERT_EQ(opened.urls.size(), 1u) << c.call;
            EXPECT_EQ(opened.urls[0], base + c.url) << c.call;
        } else {
            EXPECT_TRUE(opened.urls.empty()) << c.call;
        }
    }
}

TEST(UserFolderScripts, UndefinedAndMissingArguments) {
    ScriptRun s;
    s.run("init_userdata(\"" + (s.t / "mine").string() + "\");");
    // The scripts are a single line compiled under the name t.script, so every report starts the
    // same way.
    const std::string valueless = "error: Runtime error in \"t.script\" at line 1: Cannot read valueless variant!";
    struct Case {
        const char* call;
        std::string result;
    };
    // In the second row the path is valid and only the flag is unset. The call must still fail
    // before it opens anything, which the check on opened below confirms.
    const Case cases[] = {
        {"veskShowInExplorer($none)", valueless},
        {"veskShowInExplorer(\"userdata/maps\", $none)", valueless},
        {"veskMapsRename(\"userdata/maps/a\", $none)", valueless},
        {"veskMapsRename($none, \"userdata/maps/a\")", valueless},
        {"veskMapsRemove($none)", valueless},
        // These read every value as text: an unset variable is only a name that is not there.
        {"veskSaveEntries($none)", "[]"},
        {"veskImportOriginal($none, $none)", "\"\""},
        {"veskMapsRemove()",
         "error: Runtime error in \"t.script\" at line 1: Wrong number of arguments (0)!"},
        {"veskOriginalMaps(1)",
         "error: Runtime error in \"t.script\" at line 1: Wrong number of arguments (1)!"},
        {"init_userdata()", "error: Runtime error in \"t.script\" at line 1: Wrong number of arguments (0)!"},
    };
    for (const Case& c : cases) {
        OpenedUrls opened;
        // A failed call never assigns $r, and run returns the error text before it looks at the
        // variable.
        EXPECT_EQ(s.run(std::string("$r = ") + c.call + ";"), c.result) << c.call;
        EXPECT_TRUE(opened.urls.empty()) << c.call;
    }
}

// Child: USERFOLDER_SCRIPT_ROOT holds docs/; the script asks for its documents folder's Tramora.
TEST(UserFolderScriptChild, DISABLED_InitUserdata) {
    // The DISABLED_ prefix keeps this out of ordinary runs. If disabled tests are switched on by
    // hand, it returns here, since the variables read below are set only by the parent test.
    if (!isChildProcess()) return;
    const fs::path root = std::getenv("USERFOLDER_SCRIPT_ROOT");
    Vfs vfs;
    VM vm{vfs};
    // Script errors go to standard output, because the parent compares standard error in full with
    // the expected log.
    vm.errorSink = [](const std::string& s) { std::printf("error: %s\n", s.c_str()); };
    // Not restored afterwards, since the change ends with the child process.
    host().userFolder = root / "docs";
    registerCoreNatives(vm);
    registerUserFolderNatives(vm);
    Ref<Object> self = vm.newObject(nullptr, nullptr);
    vesk::script::ParseResult p = vesk::script::parse(vesk::utf8ToUtf16(std::getenv("USERFOLDER_SCRIPT")));
    vesk::script::CompileResult c = vesk::script::compile(p.root.get(), u"t.script");
    vm.link(*c.code, self.get());
    vm.runCode(c.code, 0, c.code->topLocals, self.get());
    // This line is how the parent learns which folders were chosen, so its format has to match the
    // out texts in InitUserdataLogLines.
    std::printf("product=%s originals=%s\n", host().dataFolder.c_str(), host().gameUserFolder.c_str());
}

// Each script runs in a child process so that everything it logs can be captured and compared as a
// whole.
TEST(UserFolderScripts, InitUserdataLogLines) {
    TempDir t;
    // Only the game's folder is created. The product folder is expected in the results without
    // having been made here.
    fs::create_directories(t / "docs/Tramora");
    const std::string docs = (t / "docs").string();
    struct Case {
        std::string script;
        std::string log;
        std::string out;
    };
    // The first script asks for the game's folder: userdata/ moves to Velmoor and a second line
    // names the originals. The second asks for another folder, gets it, and leaves both host
    // folders empty.
    const Case cases[] = {
        {"init_userdata(getMyDocumentsFolder() + \"/Tramora\");",
         "[info] userdata: " + docs + "/Velmoor (Velmoor's folder; the scripts asked for the original's)\n"
         "[info] originals: " + docs + "/Tramora (read only: saves and maps are listed and copied in when opened)\n",
         "product=" + docs + "/Velmoor originals=" + docs + "/Tramora\n"},
        {"init_userdata(getMyDocumentsFolder() + \"/Other\");",
         "[info] userdata: " + docs + "/Other (as the scripts asked)\n", "product= originals=\n"},
    };
    for (const Case& c : cases) {
        ChildOptions o;
        // The log is compared exactly, so a setting inherited from the calling environment must
        // not alter its lines.
        o.env["VESK_LOG_TIME"] = std::nullopt;
        o.env["USERFOLDER_SCRIPT_ROOT"] = t.path().string();
        o.env["USERFOLDER_SCRIPT"] = c.script;
        // The name must match the suite and test above, including the DISABLED_ prefix.
        const auto r = runTestInChild("UserFolderScriptChild.DISABLED_InitUserdata", o);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, c.log) << c.script;
        // Standard output also carries the lines of the test framework, so the result is searched
        // for and not compared whole.
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
}

// Choosing the game's folder switches the program cache on below the product folder when a GPU
// device exists; any other folder leaves it alone.
TEST(UserFolderScripts, TheGameFolderSwitchesTheProgramCacheOn) {
    ScriptRun s;
    auto owned = std::make_unique<vesk::test::RecordingDevice>();
    // Taken before the move, because owned is empty afterwards. The pointer stays usable only
    // until setDevice replaces the device.
    vesk::test::RecordingDevice* device = owned.get();
    vesk::render::gpu::setDevice(std::move(owned));
    EXPECT_EQ(s.run("$r = init_userdata(\"" + (s.t / "elsewhere").string() + "\");"), "undef");
    // The device is already set here, so the missing call is due to the folder and not to a
    // missing device.
    EXPECT_EQ(device->count("setProgramCache"), 0);
    EXPECT_EQ(s.run("$r = init_userdata(\"" + s.docs() + "/Tramora\");"), "undef");
    // Has to stop the test on failure, since the next line reads the last element of calls.
    ASSERT_EQ(device->count("setProgramCache"), 1);
    EXPECT_EQ(device->calls.back(), "setProgramCache " + (s.t / "docs/Velmoor/cache/gl").string());
    // The device is global: clearing it keeps later tests from finding this one, and device must
    // not be used after this line.
    vesk::render::gpu::setDevice(nullptr);
}
