// The script file, variable, reflection and module natives, run from a start script on an engine
// over a fixture game folder and user folder: results are read back from the root object's
// variables, the disk and the log.
#include "core/archive.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/engine.h"
#include "engine/runtime/host.h"
#include "engine/stdlib/script_library.h"
#include "script/load_options.h"
#include "script/object.h"
#include "script/vm.h"
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace vesk;
using vesk::engine::Engine;
using vesk::test::GameFolder;
using vesk::test::GsArchive;
using vesk::test::TempDir;
using testing::HasSubstr;
using testing::Not;
namespace fs = std::filesystem;

namespace {


// The search resumes behind the inserted text, so a replacement that contains `from` is not
// matched again: "a" to "aa" turns "aba" into "aabaa" and stops. `from` must not be empty, since
// an empty pattern is found at every position and the loop would not end.
void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (std::size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
}

// A user folder one level below a temporary folder of its own, so that paths escaping it land
// in that folder and nowhere else.
struct UserFolder {
    // Must stay declared before `folder`, whose initialiser calls base.path(): members are
    // initialised in the order of their declaration.
    TempDir base;
    fs::path folder = base.path() / "user";
    // The folder exists from construction on, so a test can plant links and fixtures in it before
    // the engine is made.
    UserFolder() { fs::create_directories(folder); }
    const fs::path& path() const { return folder; }
};

// A start script run as the root object of an engine. "@USER@" in the script stands for the user
// folder (for init_userdata); the script file is UTF-8 behind a byte-order mark. The log goes to a
// file for the duration.
struct LibraryRun {
    GameFolder game;
    UserFolder user;
    TempDir logDir;
    std::unique_ptr<Engine> engine;
    std::vector<std::string> printed;
    std::vector<std::string> errors;

    // The engine has to go first. Its callbacks push into `printed` and `errors`, which are
    // declared after `engine` and would therefore be destroyed before it if the members were left
    // to their own order. The log file is let go only afterwards, so that messages of the engine's
    // shutdown still reach it while `logDir` exists.
    ~LibraryRun() {
        engine.reset();
        logSetFile("");
    }

    // `prepare` runs on the new engine before its start script.
    void run(std::string script, const std::function<void(Engine&)>& prepare = {}) {
        // The marker is filled in before the archive is written, because the script's bytes are
        // fixed from then on. The path goes in as UTF-8, matching the encoding the script file is
        // stored in.
        replaceAll(script, "@USER@", pathToUtf8(user.path()));
        game.archive("metro.gs", GsArchive().stored("scripts/init.script", "\xEF\xBB\xBF" + script));
        // Set before the engine is constructed, so that what it logs while starting up can be
        // found through log() too.
        logSetFile(pathToUtf8(logDir.path() / "log.txt"));
        engine = std::make_unique<Engine>(game.root(), user.path());
        // Runs before the two callbacks below are set: output or errors raised inside `prepare`
        // are not collected, and an onPrint or onError it sets is replaced.
        if (prepare) prepare(*engine);
        engine->onPrint = [this](const std::string& t) { printed.push_back(t); };
        engine->onError = [this](const std::string& t) { errors.push_back(t); };
        // Runs the start script, so the callbacks must be in place by now. The path is the
        // archive's name without its extension followed by the entry's name: "scripts/init.script"
        // in metro.gs is metro/scripts/init.script.
        engine->init(u"metro/scripts/init.script");
    }
    std::string log() const { return test::readFile(logDir.path() / "log.txt"); }
    script::Value var(const char16_t* name) const {
        // Needs run() to have been called, as `engine` is null before that. A name the root object
        // does not have comes back as a default value, which text() shows as "undefined"; a
        // variable that the script declares but does not reach is found and shows as "null".
        const script::Value* v = engine->root->findVar(name);
        return v ? *v : script::Value();
    }
    // Display text; arrays as their elements' texts joined by ","; undefined as "undefined".
    std::string text(const char16_t* name) const {
        const script::Value v = var(name);
        if (v.isUndefined()) return "undefined";
        if (v.is(script::Tag::Array)) {
            std::string out;
            // An empty array gives an empty text, the same as an empty string value does, so a
            // test that has to tell the two apart must look at the value's tag.
            for (const auto& e : v.arrayObj()->elements) out += (out.empty() ? "" : ",") + e.toUtf8();
            return out;
        }
        return v.toUtf8();
    }
    // Each error ends in a newline, so comparing the result with "" proves that there was none,
    // and a failed comparison prints them one per line.
    std::string allErrors() const {
        std::string out;
        for (const auto& e : errors) out += e + "\n";
        return out;
    }
};

// `expr` is script source without the closing semicolon, and `expected` is what LibraryRun::text()
// makes of its value, so a list is written as "a,b" and an empty list as "".
struct ExprCase {
    const char* expr;
    const char* expected;
};

// Each expression is assigned to its own variable by one start script; fixture files below the
// user folder: a.sav, a.sav.bak, sav, sub/deep/x.txt, utf16.txt (FF FE "hi").
TEST(FileNatives, ExpressionTable) {
    // file_exists is false for a folder such as userdata/sub, though true for "/". The ".sav"
    // filter takes a.sav but neither a.sav.bak nor the file named just "sav". Without a filter the
    // list is sorted, leaves out folders and does not descend into them. In paths both slashes
    // separate, and an extension starts at the last dot behind the last separator: "a.b/c" has
    // none, so changeFileExt appends and gives "a.b/c.x", while "a/c.tar.gz" loses only ".gz".
    const ExprCase cases[] = {
        {"file_exists(\"/\")", "true"},
        {"file_exists(\"\")", "false"},
        {"file_exists(\"userdata/sub\")", "false"},
        {"file_exists(\"userdata/a.sav\")", "true"},
        {"file_exists(\"userdata/none\")", "false"},
        {"list_files(\"userdata\", \".sav\")", "a.sav"},
        {"list_files(\"userdata/\", \".sav\")", "a.sav"},
        {"list_files(\"userdata\")", "a.sav,a.sav.bak,sav,utf16.txt"},
        {"list_dirs(\"userdata\")", "sub"},
        {"list_dirs(\"userdata/sub\")", "deep"},
        {"extractFileName(\"a/b\\\\c.txt\")", "c.txt"},
        {"extractFilePath(\"a/b\\\\c.txt\")", "a/b\\"},
        {"extractFileDir(\"a/b\\\\c.txt\")", "a/b"},
        {"extractFileExt(\"a/b\\\\c.txt\")", ".txt"},
        {"extractFileExt(\"a.b/c\")", ""},
        {"extractFileExt(\".cfg\")", ".cfg"},
        {"extractFileName(\"plain\")", "plain"},
        {"extractFilePath(\"plain\")", ""},
        {"changeFileExt(\"a/c.tar.gz\", \".zip\")", "a/c.tar.zip"},
        {"changeFileExt(\"a.b/c\", \".x\")", "a.b/c.x"},
        {"changeFileExt(\"name\", \"\")", "name"},
        {"read_file(\"userdata/utf16.txt\")", "hi"},
        {"read_file(\"userdata/none\", 1)", "undefined"},
        {"validatePackage(\"userdata/a.sav\")", "false"},
    };
    LibraryRun r;
    // The fixtures are on disk before the script calls init_userdata. A file that turns up later
    // may stay unseen until updateFileSystem, as ReadAfterAppendKeepsEveryCharacter shows.
    test::writeFile(r.user.path() / "a.sav", "1");
    test::writeFile(r.user.path() / "a.sav.bak", "2");
    test::writeFile(r.user.path() / "sav", "3");
    test::writeFile(r.user.path() / "sub/deep/x.txt", "4");
    // The length is given because the text holds zero bytes, at the first of which a plain literal
    // would be cut off: two bytes of mark and two UTF-16LE units make 6.
    test::writeFile(r.user.path() / "utf16.txt", std::string("\xFF\xFEh\0i\0", 6));
    std::string script = "init_userdata(\"@USER@\");\n";
    for (std::size_t i = 0; i < std::size(cases); ++i)
        script += "$r" + std::to_string(i) + " = " + cases[i].expr + ";\n";
    r.run(script);
    // Checked before the table: an expression that raises an error ends the script, and the
    // variables behind it would then all read "null" and hide which one was at fault.
    EXPECT_EQ(r.allErrors(), "");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::u16string name = u"r" + utf8ToUtf16(std::to_string(i));
        EXPECT_EQ(r.text(name.c_str()), cases[i].expected) << cases[i].expr;
    }
}

// A file made by fappend is on disk but unknown to file_exists and read_file until
// updateFileSystem is called. Once it is known, a further append shows up in the next read without
// another update: "b" is added after the update and is still part of $after.
TEST(FileNatives, ReadAfterAppendKeepsEveryCharacter) {
    LibraryRun r;
    r.run("init_userdata(\"@USER@\");\n"
          "fappend(\"userdata/log.txt\", \"a\xC5\x81\");\n"
          "$before = file_exists(\"userdata/log.txt\");\n"
          "$beforeText = read_file(\"userdata/log.txt\");\n"
          "updateFileSystem();\n"
          "fappend(\"userdata/log.txt\", \"b\");\n"
          "$after = read_file(\"userdata/log.txt\");\n"
          "freset(\"userdata/empty.txt\");\n"
          "delete_file(\"userdata/missing.txt\");\n"
          "mkdir(\"userdata/made\");\n");
    // No error also covers the end of the script: delete_file on a file that does not exist is
    // passed over silently, and mkdir behind it still runs.
    EXPECT_EQ(r.allErrors(), "");
    EXPECT_EQ(r.text(u"before"), "false");
    EXPECT_EQ(r.text(u"beforeText"), "undefined");
    // The literal is split before "b" because a hex escape takes in all hex digits that follow it,
    // so "\x81b" would be read as one number too large for a char.
    EXPECT_EQ(r.text(u"after"), "a\xC5\x81" "b");
    EXPECT_EQ(test::readFile(r.user.path() / "log.txt"), "a\xC5\x81" "b");
    EXPECT_TRUE(fs::is_regular_file(r.user.path() / "empty.txt"));
    EXPECT_EQ(fs::file_size(r.user.path() / "empty.txt"), 0u);
    EXPECT_TRUE(fs::is_directory(r.user.path() / "made"));
}

// Three ways to read the bytes, tried on the text as a whole: a byte-order mark decides, otherwise
// valid UTF-8 is taken as such, and anything else is read as Latin-1. The helper turns the decoded
// UTF-16 back into UTF-8, so that each expectation can be spelled as bytes.
TEST(FileNatives, DecodeScriptText) {
    const auto dec = [](const std::string& s) {
        return utf16ToUtf8(vesk::decodeScriptText(ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())));
    };
    EXPECT_EQ(dec("plain"), "plain");
    EXPECT_EQ(dec("\xC5\x81"), "\xC5\x81");             // UTF-8 without a mark
    // E9 would open a three-byte sequence, but "t" cannot continue it, so the whole text falls
    // back to Latin-1. Byte E9 becomes U+00E9, which is C3 A9 in UTF-8.
    EXPECT_EQ(dec("\xE9t\xE9"), "\xC3\xA9t\xC3\xA9");   // Latin-1: one unit per byte
    EXPECT_EQ(dec("\xC0\x80"), "\xC3\x80\xC2\x80");     // overlong form: not UTF-8
    // E2 82 lacks its third byte. Neither byte is dropped or replaced: they become U+00E2 and
    // U+0082, hence four bytes of UTF-8.
    EXPECT_EQ(dec("\xE2\x82"), "\xC3\xA2\xC2\x82");     // cut sequence: not UTF-8
    EXPECT_EQ(dec("\xEF\xBB\xBFok"), "ok");
}

// The order of the script matters. The packages become visible to list_files and validatePackage
// through updateFileSystem, and the package with a missing source comes last because its error
// ends the script. The two sources share the file name one.txt in different folders, and a list
// that is not an array (7) gives a valid package with no files.
TEST(FileNatives, PackageWrittenThenIndexedThenValid) {
    LibraryRun r;
    test::writeFile(r.user.path() / "one.txt", "first");
    test::writeFile(r.user.path() / "d/one.txt", "second");
    r.run("init_userdata(\"@USER@\");\n"
          "writePackage(\"userdata/out.pkg\", array[\"userdata/one.txt\", \"userdata/d/one.txt\"]);\n"
          "writePackage(\"userdata/empty.pkg\", 7);\n"
          "updateFileSystem();\n"
          "$listed = list_files(\"userdata\", \".pkg\");\n"
          "$valid = validatePackage(\"userdata/out.pkg\");\n"
          "$emptyValid = validatePackage(\"userdata/empty.pkg\");\n"
          "$missing = validatePackage(\"userdata/none.pkg\");\n"
          "writePackage(\"userdata/bad.pkg\", array[\"userdata/nope.txt\"]);\n"
          "$notReached = 1;\n");
    // Sorted by name, not by time of writing: out.pkg was written first.
    EXPECT_EQ(r.text(u"listed"), "empty.pkg,out.pkg");
    EXPECT_EQ(r.text(u"valid"), "true");
    EXPECT_EQ(r.text(u"emptyValid"), "true");
    EXPECT_EQ(r.text(u"missing"), "false");
    // Declared by the start script (null) but never assigned: the error ended the script.
    EXPECT_EQ(r.text(u"notReached"), "null");
    // A missing source is a script error that names the file, whereas validatePackage on a missing
    // package just gives false. The failed write leaves no partial package behind.
    EXPECT_THAT(r.allErrors(), HasSubstr("File \"userdata/nope.txt\" not found!"));
    EXPECT_FALSE(fs::exists(r.user.path() / "bad.pkg"));
    const std::string pkg = test::readFile(r.user.path() / "out.pkg");
    // Guards the check of the leading four bytes: a package cut short stops the test here with its
    // size.
    ASSERT_GE(pkg.size(), 8u);
    EXPECT_EQ(pkg.substr(0, 4), "GS10");
    // The contents are 5 and 6 bytes ("first", "second"), which round to 0.0 MB. The rest of the
    // line behind the comma is left open.
    EXPECT_THAT(r.log(), HasSubstr("writePackage userdata/out.pkg: 2 files, 0.0 MB, "));
    EXPECT_THAT(r.log(), HasSubstr("writePackage userdata/empty.pkg: 0 files"));
}

// Nothing outside "userdata/" changes, each refusal is logged, and a refused copy or package
// says it did not happen.
TEST(FileNatives, RefusalsOutsideUserdata) {
    LibraryRun r;
    // Each fixture has a content of its own, so the checks at the end can tell an untouched file
    // from one that was emptied, appended to or overwritten.
    test::writeFile(r.user.path() / "a.sav", "keep");
    test::writeFile(r.game.root() / "loose.txt", "game");
    test::writeFile(r.user.path().parent_path() / "sibling.txt", "outside");
    const std::string sibling = r.user.path().filename().string();
    std::string script = "init_userdata(\"@USER@\");\n"
                         "delete_file(\"loose.txt\");\n"
                         "delete_file(\"userdata/../@SIB@\");\n"
                         "delete_file(\"/etc/hostname\");\n"
                         "fappend(\"loose.txt\", \"x\");\n"
                         "fappend(\"userdata/../../x.txt\", \"x\");\n"
                         "freset(\"loose.txt\");\n"
                         "mkdir(\"newdir\");\n"
                         "mkdir(\"userdata/../escaped\");\n"
                         "copy_file(\"userdata/a.sav\", \"copied.sav\");\n"
                         "copy_file(\"userdata/a.sav\", \"userdata/../copied.sav\");\n"
                         "$copied = file_exists(\"copied.sav\");\n"
                         "writePackage(\"out.pkg\", array[\"userdata/a.sav\"]);\n"
                         "copy_file(\"userdata/a.sav\", \"userdata/b.sav\");\n"
                         "$inside = file_exists(\"userdata/b.sav\");\n";
    // A link inside the user folder that leads out of it is no way out either.
    fs::create_directories(r.user.path().parent_path() / "outside");
    fs::create_directory_symlink(r.user.path().parent_path() / "outside", r.user.path() / "out");
    test::writeFile(r.user.path().parent_path() / "outside/victim.txt", "stays");
    // The same six writing natives again, now with a path that begins with userdata/ and has no
    // "..", so that only following the link reveals where it leads. Each uses a different name,
    // which lets one listing of the outside folder cover them all.
    script += "delete_file(\"userdata/out/victim.txt\");\n"
              "fappend(\"userdata/out/x.txt\", \"x\");\n"
              "freset(\"userdata/out/y.txt\");\n"
              "mkdir(\"userdata/out/z\");\n"
              "copy_file(\"userdata/a.sav\", \"userdata/out/w.sav\");\n"
              "writePackage(\"userdata/out/p.pkg\", array[\"userdata/a.sav\"]);\n"
              // Last: the missing source ends the script with its error.
              "copy_file(\"userdata/none\", \"userdata/c.sav\");\n";
    replaceAll(script, "@SIB@", "../sibling.txt");
    r.run(script);
    // The file system may write in the background, so the disk is looked at only once pending
    // writes are through.
    Vfs::waitForWrites();
    EXPECT_EQ(test::readFile(r.user.path().parent_path() / "outside/victim.txt"), "stays");
    // The listing must hold the victim and nothing else, which rules out x.txt, y.txt, z, w.sav
    // and p.pkg in one comparison and also any leftover under another name.
    std::vector<std::string> outside;
    for (const auto& e : fs::directory_iterator(r.user.path().parent_path() / "outside"))
        outside.push_back(e.path().filename().string());
    EXPECT_EQ(outside, std::vector<std::string>{"victim.txt"});
    EXPECT_EQ(test::readFile(r.game.root() / "loose.txt"), "game");
    EXPECT_EQ(test::readFile(r.user.path().parent_path() / "sibling.txt"), "outside");
    EXPECT_FALSE(fs::exists(r.game.root() / "newdir"));
    EXPECT_FALSE(fs::exists(r.user.path().parent_path() / "escaped"));
    EXPECT_FALSE(fs::exists(r.game.root() / "copied.sav"));
    EXPECT_FALSE(fs::exists(r.user.path().parent_path() / "copied.sav"));
    EXPECT_FALSE(fs::exists(r.game.root() / "out.pkg"));
    EXPECT_EQ(r.text(u"copied"), "false");
    // A file made by copy_file is visible to file_exists at once, with no updateFileSystem in
    // between, unlike one made by fappend.
    EXPECT_EQ(r.text(u"inside"), "true");
    EXPECT_EQ(test::readFile(r.user.path() / "b.sav"), "keep");
    const std::string log = r.log();
    // The file system words its refusals in two ways: "disk change" for natives that work on the
    // disk in place (deleting, appending, emptying, making folders) and "write" for a file written
    // whole. In the second case the calling native adds a line of its own, so both lines are
    // looked for.
    EXPECT_THAT(log, HasSubstr("vfs: refused disk change outside userdata/: loose.txt"));
    EXPECT_THAT(log, HasSubstr("vfs: refused write outside userdata/: copied.sav"));
    EXPECT_THAT(log, HasSubstr("copy_file: cannot write copied.sav"));
    EXPECT_THAT(log, HasSubstr("copy_file: cannot write userdata/../copied.sav"));
    EXPECT_THAT(log, HasSubstr("writePackage: cannot write out.pkg"));
    EXPECT_THAT(log, HasSubstr("vfs: refused disk change outside userdata/: userdata/out/x.txt"));
    EXPECT_THAT(log, HasSubstr("vfs: refused disk change outside userdata/: userdata/out/z"));
    EXPECT_THAT(log, HasSubstr("copy_file: cannot write userdata/out/w.sav"));
    EXPECT_THAT(log, HasSubstr("writePackage: cannot write userdata/out/p.pkg"));
    // This error comes from the last statement of the script. Finding it also shows that the
    // refusals before it did not stop the script.
    EXPECT_THAT(r.allErrors(), HasSubstr("File \"userdata/none\" not found!"));
}

// Links planted in the user folder, to a folder beside it, against every native that writes: no
// write lands outside, and a refused one says why in the log.
TEST(FileNatives, PlantedLinksLeadNoWriteOutside) {
    // One way to lay links in the user folder. `plant` runs after the fixtures are written and
    // before the engine exists, so the engine starts with the links already there.
    struct Plant {
        const char* name;
        // Plants links below `user` towards `outside` (which holds victim.txt "stays").
        std::function<void(const fs::path& user, const fs::path& outside)> plant;
        const char* target;  // the virtual path the natives are given
    };
    const std::vector<Plant> plants = {
        {"dangling", [](const fs::path& u, const fs::path& o) { fs::create_symlink(o / "new.txt", u / "t"); },
         "userdata/t"},
        {"to an outside file", [](const fs::path& u, const fs::path& o) { fs::create_symlink(o / "victim.txt", u / "t"); },
         "userdata/t"},
        {"chain", [](const fs::path& u, const fs::path& o) {
             // The first link points to a name inside the user folder, and only the second leads
             // out, so looking at a single step would not be enough.
             fs::create_symlink(o / "victim.txt", u / "t2");
             fs::create_symlink(u / "t2", u / "t");
         }, "userdata/t"},
        {"relative", [](const fs::path& u, const fs::path&) { fs::create_symlink("../outside/victim.txt", u / "t"); },
         "userdata/t"},
        {"hard link", [](const fs::path& u, const fs::path& o) { fs::create_hard_link(o / "victim.txt", u / "t"); },
         "userdata/t"},
        {"outside folder", [](const fs::path& u, const fs::path& o) { fs::create_directory_symlink(o, u / "d"); },
         "userdata/d/victim.txt"},
        {"outside folder, new name", [](const fs::path& u, const fs::path& o) { fs::create_directory_symlink(o, u / "d"); },
         "userdata/d/new.txt"},
        {"folder chain", [](const fs::path& u, const fs::path& o) {
             fs::create_directory_symlink(o, u / "d2");
             fs::create_directory_symlink(u / "d2", u / "d");
         }, "userdata/d/victim.txt"},
        {"deeper folder", [](const fs::path& u, const fs::path& o) {
             // The folder x does not exist behind the link. A writer that creates missing parent
             // folders would make it outside, and the snapshot would show it as an extra entry.
             fs::create_directories(u / "real");
             fs::create_directory_symlink(o, u / "real" / "d");
         }, "userdata/real/d/x/victim.txt"},
        // The temporary names the package writer and the file writer once used.
        {"at the temporary's name", [](const fs::path& u, const fs::path& o) {
             // Here the target p.gs itself is no link, so the writes may succeed. What must not
             // happen is that a temporary file is opened through one of these names and its
             // content lands in victim.txt.
             fs::create_symlink(o / "victim.txt", u / "p.gs.tmp");
             fs::create_hard_link(o / "victim.txt", u / "p.gs.1-1.tmp");
         }, "userdata/p.gs"},
    };
    struct Writer {
        const char* name;
        const char* call;  // "@P@" is the target
    };
    // fappend and freset change a file in place, copy_file and writePackage replace it whole, and
    // delete_file and mkdir act on the name. The checks in the loop below depend on that
    // difference.
    const std::vector<Writer> writers = {
        {"fappend", "fappend(\"@P@\", \"evil\");"},
        {"freset", "freset(\"@P@\");"},
        {"delete_file", "delete_file(\"@P@\");"},
        {"mkdir", "mkdir(\"@P@\");"},
        {"copy_file", "copy_file(\"userdata/a.sav\", \"@P@\");"},
        {"writePackage", "writePackage(\"@P@\", array[\"userdata/a.sav\"]);"},
    };
    // One "name=content" entry per file and "name=/" for a folder, here {"victim.txt=stays"}. It
    // is sorted because directory iteration has no fixed order, and it catches new names as well
    // as changed content.
    auto snapshot = [](const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            out.push_back(e.path().filename().string() + "=" + (e.is_regular_file() ? test::readFile(e.path()) : "/"));
        std::sort(out.begin(), out.end());
        return out;
    };
    // Ten plants times six writers, each pair on folders and an engine of its own, because a
    // writer may rightly remove or replace the planted name and would spoil the setting for the
    // next one.
    for (const Plant& plant : plants) {
        for (const Writer& writer : writers) {
            SCOPED_TRACE(std::string(plant.name) + " / " + writer.name);
            LibraryRun r;
            const fs::path outside = r.user.path().parent_path() / "outside";
            fs::create_directories(outside);
            test::writeFile(outside / "victim.txt", "stays");
            test::writeFile(r.user.path() / "a.sav", "package content");
            plant.plant(r.user.path(), outside);
            // Taken after planting and before the script, so that the comparison covers exactly
            // what the native did.
            const auto before = snapshot(outside);
            std::string script = std::string("init_userdata(\"@USER@\");\n") + writer.call + "\n";
            replaceAll(script, "@P@", plant.target);
            r.run(script);
            Vfs::waitForWrites();
            r.engine->vfs.finishWrites(true);
            EXPECT_EQ(snapshot(outside), before);
            EXPECT_EQ(test::readFile(outside / "victim.txt"), "stays");
            // The dangling link and the new name in a linked folder both lead here: a write that
            // followed them would create this file rather than change an existing one.
            EXPECT_FALSE(fs::exists(outside / "new.txt"));
            // Every refusal is logged: by the file system for a link on the way, by the native for
            // an in-place change of a file with another name.
            const std::string log = r.log();
            // A hard link has no path to follow: userdata/t and victim.txt are two names of one
            // file. Changing it in place would change victim.txt as well, while deleting or
            // replacing the name leaves the other one alone, so only fappend and freset have to
            // refuse it.
            const bool hard = std::string(plant.name) == "hard link";
            const bool inPlace = std::string(writer.name) == "fappend" || std::string(writer.name) == "freset";
            if (hard && inPlace) {
                EXPECT_THAT(log, HasSubstr(std::string(writer.name) + ": refused userdata/t (has more than one link)"));
            } else if (!hard && std::string(plant.name) != "at the temporary's name") {
                // The file system's line for a link on the way starts with the virtual path as the
                // script gave it. The temporary-name plant is left out, since its target has no
                // link on the way and nothing need be refused.
                EXPECT_THAT(log, HasSubstr(std::string("vfs: ") + plant.target));
            }
            // For the hard link the script error is required. For the other plants it is checked
            // only if there was one, because an append to the plain name userdata/p.gs is free to
            // succeed.
            if (std::string(writer.name) == "fappend" && (hard || !r.errors.empty())) {
                EXPECT_THAT(r.allErrors(), HasSubstr(std::string("Cannot open file \"") + plant.target + "\""));
            }
        }
    }
}

// Writes that replace a file whole are not refused for a hard link: the name is replaced, the
// other name keeps its content. The package at a planted temporary's name is written all the same.
TEST(FileNatives, WholeFileWritesReplaceTheNameOnly) {
    LibraryRun r;
    const fs::path outside = r.user.path().parent_path() / "outside";
    fs::create_directories(outside);
    test::writeFile(outside / "victim.txt", "stays");
    test::writeFile(r.user.path() / "a.sav", "new");
    // Both names now stand for one file. Had copy_file opened userdata/t and written into it,
    // victim.txt would read "new" as well.
    fs::create_hard_link(outside / "victim.txt", r.user.path() / "t");
    fs::create_symlink(outside / "victim.txt", r.user.path() / "p.gs.tmp");
    r.run("init_userdata(\"@USER@\");\ncopy_file(\"userdata/a.sav\", \"userdata/t\");\n"
          "writePackage(\"userdata/p.gs\", array[\"userdata/a.sav\"]);\n");
    Vfs::waitForWrites();
    r.engine->vfs.finishWrites(true);
    EXPECT_EQ(test::readFile(outside / "victim.txt"), "stays");
    EXPECT_EQ(test::readFile(r.user.path() / "t"), "new");
    // Checked straight on the disk, not through the script's view of the user folder.
    EXPECT_TRUE(isValidPackage(r.user.path() / "p.gs"));
    // The planted link is still there after the package is written, so the writer neither wrote
    // through that name nor removed it.
    EXPECT_TRUE(fs::is_symlink(r.user.path() / "p.gs.tmp"));
}

TEST(VariableNatives, ExportBytesAndVariableMethods) {
    LibraryRun r;
    // The base file has LF line ends, a blank line, $b twice, the longer name $bb and no newline
    // at the end. Each of these must come through the export as the expectation below spells out.
    test::writeFile(r.user.path() / "base.script", "$a = 1;\n$b = 2;\n\n$b = 3;\n$bb = 4;");
    // scriptFilename names the file whose lines an export keeps. exportVariables writes the result
    // back to that file, and exportVariablesTo writes it to another. Names may be given singly or
    // in an array, and "nothere", which is not set, gives no line and no error.
    r.run("init_userdata(\"@USER@\");\n"
          "$m = new_module(0);\n"
          "$m.scriptFilename = \"userdata/base.script\";\n"
          "$m.setVariable(\"b\", 5);\n"
          "$m.setVariable(\"f\", 1.5);\n"
          "$m.setVariable(\"s\", \"x\\n\xC3\xA9\");\n"
          "$m.setVariable(\"v\", vector(1, 2, 3));\n"
          "$m.setVariable(\"t\", 0.1);\n"
          "$m.exportVariables(array[\"b\", \"f\"], \"s\", \"v\", \"t\", \"nothere\");\n"
          "$m.exportVariablesTo(\"userdata/copy.script\");\n"
          "$m.exportVariablesTo(\"outside.script\", \"b\");\n"
          "$m.setVariable(\"ab\", 1);\n"
          "$m.setVariable(\"a\", 2);\n"
          "$list = $m.listVariables();\n"
          "$arr = array[1];\n"
          "$m.setVariable(\"arr\", $arr);\n"
          "$same = $m.getVariable(\"arr\");\n"
          "$same[0] = 9;\n"
          "$seen = $arr[0];\n"
          "$none = $m.getVariable(\"zz\");\n"
          "$fnField = $m.getFunction(\"tag\");\n"
          "$fnNone = $m.getFunction(\"nope\");\n"
          "$fnMethod = $m.getFunction(\"getChildCount\");\n"
          "$count = $fnMethod();\n"
          "$o = new_module(0);\n"
          "$o.setVariable(\"a\", 7);\n"
          "$o.setVariable(\"q\", 8);\n"
          "$m.mergeVariables($o);\n"
          "$m.mergeVariables(5);\n"
          "$merged = \"\" + $m.getVariable(\"a\") + \" \" + $m.getVariable(\"q\") + \" \" + $m.getVariable(\"b\");\n"
          "$name = $o.scriptFilename;\n"
          "$o.scriptFilename = 12;\n"
          "$name2 = $o.scriptFilename;\n");
    EXPECT_EQ(r.allErrors(), "");
    // Only the first `$b` line takes the new value: `$b = 2;` becomes `$b = 5;`, while `$b = 3;`
    // and `$bb = 4;` stay. Variables without a line are appended in the order of the arguments: f,
    // s, v, t. All lines end in CR LF, including the last one, which had no line end. Floats have
    // at least three decimals, and in strings the newline and the accented letter are written as
    // escapes.
    EXPECT_EQ(test::readFile(r.user.path() / "base.script"),
              "$a = 1;\r\n$b = 5;\r\n\r\n$b = 3;\r\n$bb = 4;\r\n$f = 1.500;\r\n$s = \"x\\n\\u00E9\";\r\n"
              "$v = vector(1.000, 2.000, 3.000);\r\n$t = 0.100;\r\n");
    EXPECT_EQ(test::readFile(r.user.path() / "copy.script"), test::readFile(r.user.path() / "base.script"));
    // A refused target is logged and raises no script error: the statements after it ran and
    // allErrors() is empty.
    EXPECT_FALSE(fs::exists(r.game.root() / "outside.script"));
    EXPECT_THAT(r.log(), HasSubstr("exportVariables: cannot write outside.script"));
    // Sorted by name and not by time of setting: "a" was set last of these. The array comes later
    // in the script and is therefore missing here.
    EXPECT_EQ(r.text(u"list"), "a,ab,b,f,s,t,v");
    // setVariable and getVariable hand on the same array, not a copy: the 9 written through $same
    // is read through $arr.
    EXPECT_EQ(r.text(u"seen"), "9");
    EXPECT_EQ(r.text(u"none"), "undefined");
    // getFunction gives undefined both for a field that is no function and for a name that does
    // not exist. A native method comes back bound to its object, so $fnMethod() counts the
    // children of $m, which has none.
    EXPECT_EQ(r.text(u"fnField"), "undefined");
    EXPECT_EQ(r.text(u"fnNone"), "undefined");
    EXPECT_EQ(r.text(u"count"), "0");
    // The merged object wins where both have the name: a goes from 2 to 7, q is added as 8, and b,
    // which only $m has, stays 5. The call with 5 in place of an object changes nothing.
    EXPECT_EQ(r.text(u"merged"), "7 8 5");
    EXPECT_EQ(r.text(u"name"), "");
    EXPECT_EQ(r.text(u"name2"), "12");
}

// A kept line holding characters above U+00FF (the euro sign, a Polish L) comes back whole, as
// UTF-8 behind its mark, from a base file in either encoding the script loader reads; so do a
// variable name and a string value outside Latin-1.
TEST(VariableNatives, ExportKeepsCharactersAboveLatin1) {
    struct Case {
        const char* what;
        std::string base;
    };
    // The explicit length keeps the zero bytes: 2 for the mark and 28 for 14 UTF-16 units. In
    // "\0001" the octal escape takes three digits, so it is a zero byte followed by the character
    // "1"; with fewer zeros the digit would become part of the escape.
    const std::string utf16Base("\xFF\xFE/\0/\0 \0\xAC\x20\x41\x01\n\0$\0p\0 \0=\0 \0001\0;\0\n\0", 30);
    const Case cases[] = {
        {"UTF-16LE base", utf16Base},
        {"UTF-8 base with its mark", "\xEF\xBB\xBF// \xE2\x82\xAC\xC5\x81\n$p = 1;\n"},
    };
    for (const Case& c : cases) {
        LibraryRun r;
        test::writeFile(r.user.path() / "base.script", c.base);
        r.run("init_userdata(\"@USER@\");\n"
              "$m = new_module(0);\n"
              "$m.scriptFilename = \"userdata/base.script\";\n"
              "$m.setVariable(\"p\", 2);\n"
              "$m.setVariable(\"\xC5\x81\", \"\xE2\x82\xAC\");\n"
              "$m.exportVariables(\"p\", \"\xC5\x81\");\n");
        EXPECT_EQ(r.allErrors(), "") << c.what;
        EXPECT_EQ(test::readFile(r.user.path() / "base.script"),
                  "\xEF\xBB\xBF// \xE2\x82\xAC\xC5\x81\r\n$p = 2;\r\n$\xC5\x81 = \"\\u20AC\";\r\n")
            << c.what;
    }
}

// The export's bytes by the characters the file holds: the game's own form (one byte per
// character, no mark) while every character is at most U+00FF, UTF-8 behind its mark once one is
// above; either way the script loader reads back the same values and kept lines.
TEST(VariableNatives, ExportEncodingTableLoadsBack) {
    // `names` goes as it stands between the parentheses of exportVariables. `loaded` also lists
    // variables that were not exported but lie on kept lines, such as greet.
    struct Case {
        const char* what;
        std::string base;   // the object's script file as it lies on disk
        const char* names;  // the export's arguments
        std::string want;   // the exported file
        std::vector<std::pair<const char16_t*, std::u16string>> loaded;  // variables as the loader reads them
    };
    // What counts is the text and not the encoding of the base. The third case starts as UTF-8
    // with a mark, but its highest character is U+00FC, so it is written with E9 for C3 A9 and
    // without the mark. In the last case the single U+0416 turns the whole file to UTF-8, the
    // comment's accented letter included. The exported string is escaped in both forms.
    const Case cases[] = {
        {"the example", "$a = 1;\n$b = 2;\n", "\"b\"", "$a = 1;\r\n$b = 5;\r\n", {{u"a", u"1"}, {u"b", u"5"}}},
        {"Latin-1 text", "// caf\xE9 \xFC\xDF\xFF\n$b = 2;\n$greet = \"gr\xFC\xDF\";\n", "\"b\", \"s\"",
         "// caf\xE9 \xFC\xDF\xFF\r\n$b = 5;\r\n$greet = \"gr\xFC\xDF\";\r\n$s = \"caf\\u00E9\";\r\n",
         {{u"b", u"5"}, {u"greet", u"gr\u00FC\u00DF"}, {u"s", u"caf\u00E9"}}},
        {"Latin-1 text from a UTF-8 base", "\xEF\xBB\xBF// caf\xC3\xA9\n$b = 2;\n$greet = \"\xC3\xBC\";\n",
         "\"b\", \"s\"", "// caf\xE9\r\n$b = 5;\r\n$greet = \"\xFC\";\r\n$s = \"caf\\u00E9\";\r\n",
         {{u"b", u"5"}, {u"greet", u"\u00FC"}, {u"s", u"caf\u00E9"}}},
        {"U+0416", "\xEF\xBB\xBF// caf\xC3\xA9\n$b = 2;\n$greet = \"\xD0\x96\xC3\xBC\";\n", "\"b\", \"s\"",
         "\xEF\xBB\xBF// caf\xC3\xA9\r\n$b = 5;\r\n$greet = \"\xD0\x96\xC3\xBC\";\r\n$s = \"caf\\u00E9\";\r\n",
         {{u"b", u"5"}, {u"greet", u"\u0416\u00FC"}, {u"s", u"caf\u00E9"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LibraryRun r;
        test::writeFile(r.user.path() / "base.script", c.base);
        r.run(std::string("init_userdata(\"@USER@\");\n"
                          "$m = new_module(0);\n"
                          "$m.scriptFilename = \"userdata/base.script\";\n"
                          "$m.setVariable(\"b\", 5);\n"
                          "$m.setVariable(\"s\", \"caf\xC3\xA9\");\n"
                          "$m.exportVariables(") + c.names + ");\n");
        ASSERT_EQ(r.allErrors(), "");
        Vfs::waitForWrites();
        EXPECT_EQ(test::readFile(r.user.path() / "base.script"), c.want);

        script::VM& vm = *r.engine->vm;
        // The load below goes through the virtual file system, so its view is refreshed first,
        // after the pending writes are through.
        vm.vfs.rescan();
        // A new object takes the loaded variables. Reading them back from $m would prove nothing,
        // as it still holds the values set by the script.
        script::Ref<script::Object> back = vm.newObject(nullptr, nullptr);
        script::LoadOptions options;
        options.target = back.get();
        // Starts as a failure, so the check below passes only if the loader itself reports that
        // the script was started.
        script::LoadStatus status = script::LoadStatus::NotFound;
        vm.load(u"userdata/base.script", options, &status);
        ASSERT_EQ(status, script::LoadStatus::Started);
        EXPECT_EQ(r.allErrors(), "");
        for (const auto& [name, text] : c.loaded) {
            const script::Value* v = back->findVar(name);
            ASSERT_NE(v, nullptr) << utf16ToUtf8(name);
            EXPECT_EQ(utf16ToUtf8(v->toString()), utf16ToUtf8(text)) << utf16ToUtf8(name);
        }
    }
}

// Exports of one file in quick succession each build on the one before, also when the file
// system writes in the background.
TEST(VariableNatives, ExportsInARowKeepEachOther) {
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "background writes" : "direct writes");
        LibraryRun r;
        test::writeFile(r.user.path() / "s.script", "$a = 0;\n$b = 0;\n");
        std::string script = "init_userdata(\"@USER@\");\n$m = new_module(0);\n"
                             "$m.scriptFilename = \"userdata/s.script\";\n";
        // Forty exports: each round replaces the line of $a and appends a new $v line. An export
        // that started from an outdated copy of the file would lose the $v line written just
        // before it.
        for (int i = 1; i <= 20; ++i) {
            const std::string n = std::to_string(i);
            script += "$m.setVariable(\"a\", " + n + "); $m.exportVariables(\"a\");\n"
                      "$m.setVariable(\"v" + n + "\", " + n + "); $m.exportVariables(\"v" + n + "\");\n";
        }
        // The switch has to be set through `prepare`, since all exports happen while the start
        // script runs inside init().
        r.run(script, [background](Engine& e) { e.vm->vfs.backgroundWrites = background; });
        ASSERT_EQ(r.allErrors(), "");
        Vfs::waitForWrites();
        // $a holds only its last value, $b was not exported and keeps its line, and the $v lines
        // stand in the order of their exports.
        std::string expected = "$a = 20;\r\n$b = 0;\r\n";
        for (int i = 1; i <= 20; ++i) expected += "$v" + std::to_string(i) + " = " + std::to_string(i) + ";\r\n";
        EXPECT_EQ(test::readFile(r.user.path() / "s.script"), expected);
    }
}

// Floats exported by a script come back bit for bit when the script loader runs the file.
TEST(VariableNatives, ExportedFloatsLoadBackExactly) {
    // Values that are hard to print and read back: 0.1 has no exact binary form, 16777216.0 is 2
    // to the 24th, where a float stops holding every integer, and 3.4e38 is close to the largest
    // float. 0.123456 would not survive the three decimals that suffice for 1.5, so the export
    // must use more digits where they are needed.
    const char* literals[] = {"0.1", "1.5", "0.123456", "16777216.0", "3.4e38", "1e-7", "-0.007", "123456.79", "0.0"};
    LibraryRun r;
    std::string script = "init_userdata(\"@USER@\");\n$m = new_module(0);\n";
    std::string names;
    for (std::size_t i = 0; i < std::size(literals); ++i) {
        const std::string n = "f" + std::to_string(i);
        script += "$m.setVariable(\"" + n + "\", " + literals[i] + ");\n";
        // Each name brings its own leading comma, so the list can follow the file name directly:
        // "userdata/floats.script", "f0", "f1".
        names += ", \"" + n + "\"";
    }
    script += "$m.setVariable(\"v\", vector(0.1, -2.5e-5, 7.3));\n";
    script += "$m.exportVariablesTo(\"userdata/floats.script\"" + names + ", \"v\");\n";
    r.run(script);
    ASSERT_EQ(r.allErrors(), "");
    Vfs::waitForWrites();
    script::VM& vm = *r.engine->vm;
    vm.vfs.rescan();
    script::Object* m = r.var(u"m").objectPtr();
    ASSERT_NE(m, nullptr);
    script::Ref<script::Object> back = vm.newObject(nullptr, nullptr);
    script::LoadOptions options;
    options.target = back.get();
    script::LoadStatus status = script::LoadStatus::NotFound;
    vm.load(u"userdata/floats.script", options, &status);
    ASSERT_EQ(status, script::LoadStatus::Started) << test::readFile(r.user.path() / "floats.script");
    for (std::size_t i = 0; i < std::size(literals); ++i) {
        const std::u16string n = u"f" + utf8ToUtf16(std::to_string(i));
        // The reference is the float that $m holds, not the literal above. The test is thus about
        // writing and loading and not about how the first script's literal was rounded.
        const script::Value* want = m->findVar(n);
        const script::Value* got = back->findVar(n);
        ASSERT_TRUE(want && got) << literals[i];
        // The type must survive as well: 0.0 and 16777216.0 have to come back as floats and not as
        // ints.
        ASSERT_TRUE(want->is(script::Tag::Float) && got->is(script::Tag::Float)) << literals[i];
        // Comparing the bits is stricter than ==, which would let 0.0 pass for -0.0.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got->asFloat()), std::bit_cast<std::uint32_t>(want->asFloat()))
            << literals[i] << " written as " << test::readFile(r.user.path() / "floats.script");
    }
    const script::Value* v = back->findVar(u"v");
    ASSERT_TRUE(v && v->is(script::Tag::Vector));
    for (int c = 0; c < 3; ++c) EXPECT_EQ(v->component(c), m->findVar(u"v")->component(c)) << c;
}

TEST(ReflectionNatives, ClassNameMembersAndErrors) {
    LibraryRun r;
    // The last statement must stay last: it calls a method on $c, which $m.clear() destroyed as a
    // child of $m, and that raises an error. Reading $c.destroyed just before is still allowed.
    // helper is defined below the line that asks for it, and hasMember finds it all the same.
    r.run("$w = new_window(0, 5);\n"
          "$cls = $w.className();\n"
          "$m = new_module(0);\n"
          "$hx0 = $m.hasMember(\"$x\");\n"
          "$gx = $m.getMember(\"$x\");\n"
          "$hx1 = $m.hasMember(\"$x\");\n"
          "$hEvent = $m.hasMember(\"onDestroy\");\n"
          "$gEvent = $m.getMember(\"onDestroy\");\n"
          "$hEmpty = $m.hasMember(\"\");\n"
          "$hField = $m.hasMember(\"visible\");\n"
          "$hMethod = $m.hasMember(\"clear\");\n"
          "$hFunc = this.hasMember(\"helper\");\n"
          "function helper() { return 1; }\n"
          "$d0 = $m.destroyed;\n"
          "$c = new_module($m);\n"
          "$m.clear();\n"
          "$d1 = $c.destroyed;\n"
          "$c.getMember(\"visible\");\n");
    EXPECT_EQ(r.text(u"cls"), "gsWindow_OGL");
    EXPECT_EQ(r.text(u"hx0"), "false");
    EXPECT_EQ(r.text(u"gx"), "undefined");
    // getMember with a "$" name declares the variable when it is missing, so the same question
    // that gave false before now gives true. A name without "$" that is not known raises an error
    // instead, as UnknownMemberError shows.
    EXPECT_EQ(r.text(u"hx1"), "true");
    // An event name that has no handler is not a member, yet getMember gives undefined for it and
    // raises no error.
    EXPECT_EQ(r.text(u"hEvent"), "false");
    EXPECT_EQ(r.text(u"gEvent"), "undefined");
    EXPECT_EQ(r.text(u"hEmpty"), "false");
    EXPECT_EQ(r.text(u"hField"), "true");
    EXPECT_EQ(r.text(u"hMethod"), "true");
    EXPECT_EQ(r.text(u"hFunc"), "true");
    EXPECT_EQ(r.text(u"d0"), "false");
    EXPECT_EQ(r.text(u"d1"), "true");
    // A script cannot call a method of a destroyed object at all.
    EXPECT_THAT(r.allErrors(), HasSubstr("Trying to use destroyed object!"));

    // The body itself, on the destroyed object: a field is still read, a method is refused.
    script::VM& vm = *r.engine->vm;
    // Destroying marks the object but does not take it from the variable: $c still refers to it,
    // which makes the direct calls below possible.
    script::Object* c = r.var(u"c").objectPtr();
    ASSERT_NE(c, nullptr);
    // Calling the body with an argument count and a pointer to the argument goes past the call
    // from a script, which is refused earlier for a destroyed object. This way the method's own
    // check is reached.
    const script::MethodInfo* getMember = vm.findClass("gsObjectVariant")->findMethod(u"getMember");
    ASSERT_NE(getMember, nullptr);
    const script::Value visible = script::Value::string(u"visible");
    EXPECT_EQ(getMember->body(vm, c, 1, &visible).toUtf8(), "false");
    const script::Value clear = script::Value::string(u"clear");
    try {
        getMember->body(vm, c, 1, &clear);
        // Reached only when the call above did not throw; without this line a missing error would
        // pass unnoticed.
        ADD_FAILURE() << "getMember of a method of a destroyed object gave a value";
    } catch (const script::ScriptError& e) {
        EXPECT_EQ(e.code(), 14);
        EXPECT_STREQ(e.what(), "Trying to use destroyed object!");
    }
}

TEST(ReflectionNatives, UnknownMemberError) {
    LibraryRun r;
    r.run("$m = new_module(0);\n$m.getMember(\"nope\");\n$after = 1;\n");
    EXPECT_THAT(r.allErrors(), HasSubstr("Undefined member name \"nope\"!"));
    EXPECT_EQ(r.text(u"after"), "null");  // declared by the script, never assigned
}

// A module whose native clean-up records its id, to see the order in which clear destroys.
struct RecordingModule final : script::Object {
    using Object::Object;
    // Static because the factory creates the objects and has no argument through which to hand
    // them the list. Null turns recording off. It must not point to a test's vector once that
    // vector is gone.
    static std::vector<std::uint64_t>* order;
    void onDestroy(script::VM&) override {
        if (order) order->push_back(id);
    }
};
std::vector<std::uint64_t>* RecordingModule::order = nullptr;

TEST(ModuleNatives, WindowChildrenClearShowHide) {
    LibraryRun r;
    std::vector<std::uint64_t> order;
    RecordingModule::order = &order;
    r.run("$w = new_window(0, 5);\n"
          "$video = $w.video;\n"
          "$videoClass = $video.className();\n"
          "$wKids = $w.getChildCount();\n"
          "$videoIsLast = $w.children()[0] == $video;\n"
          "$kids = $w.children();\n"
          "$kids[0] = 0;\n"
          "$kids[1] = 0;\n"
          "$stillVideo = $w.children()[0] == $video;\n"
          "$stillOne = $w.getChildCount();\n"
          "$p = new_module(0);\n");
    RecordingModule::order = nullptr;
    ASSERT_EQ(r.allErrors(), "");
    EXPECT_EQ(r.text(u"videoClass"), "gsVideo_OGL");
    EXPECT_EQ(r.text(u"wKids"), "1");
    EXPECT_EQ(r.text(u"videoIsLast"), "true");
    // The array is the caller's own: changing it leaves the children as they were.
    EXPECT_EQ(r.text(u"stillVideo"), "true");
    // Writing $kids[1], one past the only child, lengthened the caller's array and raised no
    // error; the window still counts one child.
    EXPECT_EQ(r.text(u"stillOne"), "1");
    script::Object* w = r.var(u"w").objectPtr();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->parent, nullptr);
    EXPECT_EQ(r.var(u"video").objectPtr()->parent, w);

    // clear on three children: destroyed first to last, each marked, none left.
    script::VM& vm = *r.engine->vm;
    script::ClassInfo* module = vm.findClass("gsModule");
    // From here newObject builds recording modules for this class. The factory is in place only
    // while the three children are made; $p came from the start script and is not one of them.
    module->factory = [](const script::ClassInfo* cls) {
        return script::Ref<script::Object>(new RecordingModule(cls));
    };
    script::Object* p = r.var(u"p").objectPtr();
    // These references keep the children alive after clear, so that their ids and destroyed marks
    // can still be read.
    std::vector<script::Ref<script::Object>> kids;
    for (int i = 0; i < 3; ++i) kids.push_back(vm.newObject(module, p));
    module->factory = nullptr;
    // Recording covers just the two calls below and is turned off right after them. `order` is
    // declared after `r` and so is destroyed before it, and the engine's shutdown must not find
    // the pointer still set.
    RecordingModule::order = &order;
    // getMember on an object value gives the method bound to that object, which vm.call then runs
    // like a call from a script, here without arguments.
    const script::Value clear = vm.getMember(script::Value::object(p), u"clear");
    vm.call(clear, {});
    const script::Value count = vm.call(vm.getMember(script::Value::object(p), u"getChildCount"), {});
    RecordingModule::order = nullptr;
    EXPECT_EQ(count.toUtf8(), "0");
    // Stops the test before order[i] could read past the end if fewer than three were recorded.
    ASSERT_EQ(order.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(order[i], kids[i]->id);
        EXPECT_TRUE(kids[i]->destroyed);
    }

    // show then hide leaves visible false; children returns a fresh array.
    vm.call(vm.getMember(script::Value::object(p), u"show"), {});
    EXPECT_EQ(vm.getMember(script::Value::object(p), u"visible").toUtf8(), "true");
    vm.call(vm.getMember(script::Value::object(p), u"hide"), {});
    EXPECT_EQ(vm.getMember(script::Value::object(p), u"visible").toUtf8(), "false");
}

TEST(ModuleNatives, AchievementsAndQuit) {
    LibraryRun r;
    // The flag belongs to the host and not to this engine, so it outlives the test. It is cleared
    // before, so that the check proves that this script set it, and again after, so that later
    // tests do not find it set.
    engine::host().quit = false;
    r.run("$a = new_achievements(0);\n"
          "$award = $a.awardAchievement(1);\n"
          "$award2 = $a.awardSteamAchievement(\"x\");\n"
          "quit();\n"
          "$afterQuit = 1;\n");
    EXPECT_EQ(r.allErrors(), "");
    EXPECT_TRUE(engine::host().quit);
    engine::host().quit = false;
    // quit() only sets the flag and does not end the script: the next statement is still carried
    // out.
    EXPECT_EQ(r.text(u"afterQuit"), "1");
    EXPECT_EQ(r.text(u"award"), "undefined");
    EXPECT_EQ(r.text(u"award2"), "undefined");
    // The award methods give undefined but are implemented. A zero count under the key "native
    // Class.method" tells them from natives that are recorded as unimplemented.
    EXPECT_EQ(r.engine->vm->unimplementedCalls.count("native gsAchievements.awardAchievement"), 0u);
    EXPECT_EQ(r.engine->vm->unimplementedCalls.count("native gsAchievements.awardSteamAchievement"), 0u);
}

// "WxHxBITS@FREQ" of a display mode object, its fields read as a script reads them; "?" marks a
// field that is not an int.
std::string describeModeObject(script::VM& vm, const script::Value& mode) {
    std::string out;
    // Each entry follows the field of the same position, so 1024, 768, 32 and 60 give
    // "1024x768x32@60". A field added to the loop below needs an entry here, too.
    const char* seps[] = {"x", "x", "@", ""};
    int i = 0;
    for (const char16_t* f : {u"width", u"height", u"bits", u"freq"}) {
        const script::Value v = vm.getMember(mode, f);
        out += (v.is(script::Tag::Int) ? v.toUtf8() : "?") + seps[i++];
    }
    return out;
}

// Child body: the display mode natives under the video driver the parent chose.
TEST(ModuleNativesChild, DISABLED_DisplayModes) {
    // googletest skips tests whose name starts with DISABLED_ in a normal run. The test below runs
    // this one by its full name in a child process and sees only the line printed at the end, so
    // nothing is checked here.
    LibraryRun r;
    r.run("$modes = display_modes();\n"
          "$again = display_modes();\n"
          "$cur = current_display_mode();\n");
    script::VM& vm = *r.engine->vm;
    std::string list;
    const script::Value modes = r.var(u"modes");
    const script::Value again = r.var(u"again");
    // Two calls must give two arrays of equal length. The tags are tested first, since arrayObj()
    // is only meant for arrays, and && stops before it is reached.
    bool distinct = modes.is(script::Tag::Array) && again.is(script::Tag::Array) &&
                    modes.arrayObj() != again.arrayObj() &&
                    modes.arrayObj()->elements.size() == again.arrayObj()->elements.size();
    if (modes.is(script::Tag::Array)) {
        for (std::size_t i = 0; i < modes.arrayObj()->elements.size(); ++i) {
            const script::Value& m = modes.arrayObj()->elements[i];
            list += describeModeObject(vm, m) + ";";
            if (distinct) {
                const script::Value& o = again.arrayObj()->elements[i];
                // The mode objects must be separate as well, with equal fields. Once this is false
                // it stays false. With two empty lists the loop does not run and the result
                // remains 1, as the case without video expects.
                distinct = m.objectPtr() != o.objectPtr() && describeModeObject(vm, m) == describeModeObject(vm, o);
            }
        }
    }
    const script::Value cur = r.var(u"cur");
    // The parent looks for this line as text, so its format and the expected strings in
    // DisplayModesUnderVideoDrivers have to change together. The newline in front separates it
    // from what googletest has already printed.
    std::printf("\nerrors=<%s> class=<%s> modes=<%s> distinct=<%d> current=<%s>\n", r.allErrors().c_str(),
                cur.is(script::Tag::Object) ? cur.objectPtr()->cls->name.c_str() : "-", list.c_str(), distinct ? 1 : 0,
                describeModeObject(vm, cur).c_str());
}

TEST(ModuleNatives, DisplayModesUnderVideoDrivers) {
    struct Case {
        const char* driver;
        const char* expected;
    } cases[] = {
        {"dummy", "errors=<> class=<gsDisplayModeVariant> modes=<1024x768x32@60;> distinct=<1> current=<1024x768x32@60>"},
        // Video cannot start: an empty list and the fallback mode.
        {"no-such-driver", "errors=<> class=<gsDisplayModeVariant> modes=<> distinct=<1> current=<1920x1080x32@60>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        vesk::test::ChildOptions o;
        // SDL reads this variable when video starts, so it is set in the environment of a new
        // process for each driver and leaves the process of the other tests alone.
        o.env["SDL_VIDEODRIVER"] = c.driver;
        // No session bus is needed; without one the bus library's autolaunch attempt leaks.
        o.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
        const vesk::test::ChildResult res = vesk::test::runTestInChild("ModuleNativesChild.DISABLED_DisplayModes", o);
        EXPECT_EQ(res.exitCode, 0) << res.err;
        EXPECT_THAT(res.out, HasSubstr(c.expected));
    }
}

// The frame loop of "run" stops before the next frame once quit was called; the script thread that
// called it runs on to its next wait.
TEST(ModuleNatives, QuitStopsAfterTheCurrentFrame) {
    GameFolder game;
    TempDir user;
    // In round 3 the script calls quit(), still prints and then waits. Round 4 would need another
    // frame to wake it from that wait.
    game.archive("metro.gs",
                 GsArchive().stored("scripts/init.script",
                                    "$n = 0;\n"
                                    "thread :: loop { $n++; print(\"frame \", $n);\n"
                                    "  if ($n == 3) { quit(); print(\"after quit\"); }\n"
                                    "  wait 0.001; }\n"));
    const vesk::test::ChildResult res =
        vesk::test::runTool({"run", pathToUtf8(game.root()), "10", pathToUtf8(user.path() / "u")});
    EXPECT_EQ(res.exitCode, 0) << res.err;
    // The two lines must follow each other directly, which shows that the thread ran on within the
    // frame in which it called quit().
    EXPECT_THAT(res.out, HasSubstr("[script] frame 3\n[script] after quit\n"));
    EXPECT_THAT(res.out, Not(HasSubstr("frame 4")));
}

} // namespace
