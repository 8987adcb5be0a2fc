/*
 * Exercises the virtual file index: which source supplies a key when game archives, loose files,
 * mods, the user folder and memory records compete for it, and what a scan leaves out. Tests
 * typically build a folder tree with GameFolder, point a Vfs at it, scan, and compare the index
 * keys or the text made by source. Roots and mod layers are set first and take effect at the next
 * scanAll or rescan, while initUserdata and setOriginalRoot add their records at once. Several
 * tests also match log lines, so the wording of those messages is part of what is checked.
 */
#include "core/crash_state.h"
#include "core/text.h"
#include "core/vfs.h"
#include "tests/support/game_folder.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <sys/stat.h>

using namespace vesk;
using vesk::test::GameFolder;
using vesk::test::GsArchive;
using vesk::test::logged;
namespace fs = std::filesystem;

namespace {

// The last "vfs: N archives, M records" line.
std::string lastSummary() {
    // Searched from the newest line back, because a test may scan more than once. Both markers are
    // needed to tell the summary from other "vfs: " messages. The log prefix is cut off, and the
    // result is empty when no summary was logged.
    auto lines = crashLogSnapshot();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->find("] vfs: ") != std::string::npos && it->find(" archives, ") != std::string::npos)
            return it->substr(it->find("vfs: "));
    return {};
}

// Where a record comes from, for comparisons: "archive <file name>#<entry>", "disk <path below
// root>", "memory <content>", or "none".
std::string source(const Vfs& v, std::string_view key, const fs::path& root = {}) {
    const Vfs::FileRecord* r = v.find(key);
    if (!r) return "none";
    switch (r->kind) {
    case Vfs::Kind::archive: {
        // at() is used so that a record with a stale archive or entry number throws and fails the
        // test instead of reading out of bounds.
        const Archive& a = v.archives.at(static_cast<std::size_t>(r->archiveIndex));
        return "archive " + pathToUtf8(a.path.filename()) + "#" + a.entries.at(r->entryIndex).name;
    }
    case Vfs::Kind::disk:
        // A root makes the expected text independent of where the temporary folder lies. Without
        // one the full path is returned.
        return "disk " + pathToUtf8(root.empty() ? r->diskPath : r->diskPath.lexically_relative(root));
    case Vfs::Kind::memory:
        return "memory " + std::string(r->bytes->begin(), r->bytes->end());
    }
    return "?";
}

// Comparisons go by position, so the expected lists must follow the byte order in which index
// iterates, for example "CAPS.GS" before "mods.txt".
std::vector<std::string> keys(const Vfs& v) {
    std::vector<std::string> out;
    for (const auto& kv : v.index) out.push_back(kv.first);
    return out;
}

using Names = std::vector<std::string>;

} // namespace

// Folding to upper case is what puts '_' (0x5F) behind Z (0x5A); folded to lower case it would
// come before a (0x61). The order matters beyond looks, since it decides which archive wins a
// shared key. A name that is the start of another comes first, as beta.gs before Beta.gs2.
TEST(VfsIndex, FolderEntriesSortByNameIgnoringAsciiCase) {
    GameFolder g;
    for (const char* n : {"GAMMA.gs", "beta.gs", "Beta.gs2", "Alpha.gs", "alp", "_x", "\xC3\xA9t\xC3\xA9"})
        g.loose(n, "");
    Names names;
    for (const auto& e : sortedFolderEntries(g.root())) names.push_back(pathToUtf8(e.path().filename()));
    // '_' (0x5F) sorts after the upper-cased letters; é (U+00E9) is not folded and sorts last.
    EXPECT_EQ(names, (Names{"alp", "Alpha.gs", "beta.gs", "Beta.gs2", "GAMMA.gs", "_x", "\xC3\xA9t\xC3\xA9"}));
    // A folder that does not exist gives an empty list and no exception.
    EXPECT_TRUE(sortedFolderEntries(g / "missing").empty());
    EXPECT_TRUE(hasGsExtension("a/b.gs"));
    // Unlike the sort, the extension test is case-sensitive. ScanRulesPerSource shows the effect
    // on a scan.
    EXPECT_FALSE(hasGsExtension("b.GS"));
    EXPECT_FALSE(hasGsExtension("b.gs2"));
    EXPECT_TRUE(samePath("a/./b/../c.gs", "a/c.gs"));
}

// Archives are mounted in the order of sortedFolderEntries and the first to bring a key keeps it,
// so Alpha.gs wins although it was created last. The tag doubles as content, which shows whose
// bytes were read.
TEST(VfsIndex, FirstArchiveByFileNameWinsAndLooseFilesWinOverAll) {
    GameFolder g;
    // An empty mount path puts every archive's entries at the top, so all three hold the same keys.
    auto arc = [](const std::string& tag) {
        return GsArchive().mountPath("").stored("same.txt", tag).stored("0first.txt", tag).stored(tag + ".txt", tag);
    };
    g.archive("GAMMA.gs", arc("gamma"));
    g.archive("beta.gs", arc("beta"));
    g.archive("Alpha.gs", arc("alpha"));
    Vfs v;
    v.gameRoot = g.root();
    v.scanAll();
    EXPECT_EQ(source(v, "same.txt"), "archive Alpha.gs#same.txt");
    EXPECT_EQ(source(v, "beta.txt"), "archive beta.gs#beta.txt");
    // same.txt and 0first.txt count once each, and the three archives add one file of their own:
    // five records.
    EXPECT_EQ(lastSummary(), "vfs: 3 archives, 5 records");
    Bytes out;
    const Vfs::FileRecord* r = v.find("same.txt");
    ASSERT_TRUE(r);
    // Follows the record's two numbers to the bytes themselves, so a record with the right name
    // but the wrong entry would be caught.
    const Archive& a = v.archives[r->archiveIndex];
    ASSERT_TRUE(a.read(a.entries[r->entryIndex], out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "alpha");
    EXPECT_TRUE(a.sharedDescriptor);  // the game folder's archives share one descriptor each

    fs::remove(g / "Alpha.gs");
    // A scan starts the archives afresh: the removed file loses its keys, and the next archive in
    // order takes over the shared ones.
    v.scanAll();
    EXPECT_EQ(source(v, "same.txt"), "archive beta.gs#same.txt");

    // A loose file replaces the entry whether it is scanned before (0first.txt) or after (same.txt).
    g.loose("same.txt", "loose");
    g.loose("0first.txt", "loose");
    // looseGameFiles is off here. Files at the top of the game folder are indexed all the same;
    // the flag matters for its subfolders.
    v.scanAll();
    EXPECT_EQ(source(v, "same.txt", g.root()), "disk same.txt");
    EXPECT_EQ(source(v, "0first.txt", g.root()), "disk 0first.txt");
}

// Records are put straight into the index because the listings are worked out from the keys alone.
// The keys include near misses: "metro/scriptsX" shares the start of "metro/scripts" without lying
// in it, and "metro/other/" is a folder marker, a key that ends in a slash.
TEST(VfsIndex, ListFilesAndDirs) {
    Vfs v;
    for (const char* k : {"metro/scripts/a.script", "metro/scripts/B.SCRIPT", "metro/scripts/a.script.bak",
                          "metro/scripts/b.script", "metro/scripts/sub/c.script", "metro/scripts/noext",
                          "metro/scriptsX/d.script", "metro/other/", "metro/deep/er/e.txt", "top.txt", "top2"}) {
        Vfs::FileRecord r;
        r.kind = Vfs::Kind::memory;
        r.bytes = std::make_shared<Bytes>();
        v.index[k] = r;
    }
    // The suffix must match the end of the name in the same case, which leaves out B.SCRIPT and
    // a.script.bak. Files in sub/ are not listed, as the listing goes one level deep.
    EXPECT_EQ(v.listFiles("metro/scripts", ".script"), (Names{"a.script", "b.script"}));
    EXPECT_EQ(v.listFiles("metro/scripts/", ".script"), (Names{"a.script", "b.script"}));
    // An empty suffix accepts any file, and names come in byte order, so B stands before a.
    EXPECT_EQ(v.listFiles("metro/scripts", ""), (Names{"B.SCRIPT", "a.script", "a.script.bak", "b.script", "noext"}));
    EXPECT_EQ(v.listFiles("", ""), (Names{"top.txt", "top2"}));
    EXPECT_EQ(v.listFiles("metro", ""), Names{});
    EXPECT_EQ(v.listFiles("nowhere", ""), Names{});
    // Folders are derived from the keys below them: "deep" exists because of metro/deep/er/e.txt,
    // and "other" because of its marker alone.
    EXPECT_EQ(v.listDirs("metro"), (Names{"deep", "other", "scripts", "scriptsX"}));
    EXPECT_EQ(v.listDirs("metro/scripts/"), (Names{"sub"}));
    EXPECT_EQ(v.listDirs(""), (Names{"metro"}));
    EXPECT_EQ(v.listDirs("metro/scripts/sub"), Names{});
}

// Folders on disk below the user folder get a marker key ending in a slash; without it an empty
// folder could not be listed. The listings work without scanAll, since initUserdata indexes the
// folder itself.
TEST(VfsIndex, UserFolderListsEmptyAndFileOnlyFolders) {
    GameFolder g;
    g.folder("user/empty");
    g.loose("user/files/a.txt", "a");
    g.loose("user/files/deeper/b.txt", "b");
    Vfs v;
    v.gameRoot = g / "game";
    v.initUserdata(g / "user");
    EXPECT_EQ(v.listDirs("userdata/"), (Names{"empty", "files"}));
    EXPECT_EQ(v.listDirs("userdata/files"), (Names{"deeper"}));
    EXPECT_EQ(source(v, "userdata/empty/", g.root()), "disk user/empty");
    EXPECT_EQ(v.listFiles("userdata/files", ".txt"), (Names{"a.txt"}));
}

// Puts one file or archive in each place that has a rule of its own, then scans the same tree with
// looseGameFiles off and on.
TEST(VfsIndex, ScanRulesPerSource) {
    GameFolder g;
    const fs::path game = g / "game";
    g.loose("game/top.txt", "t");
    g.loose("game/sub/loose.txt", "s");
    g.archive("game/sub/arc.gs", GsArchive().stored("e.txt", "e"));
    g.loose("game/userdata.txt", "u");
    g.loose("game/userdata/x.txt", "u");
    // The bytes are a valid archive, so the upper-case extension is the one thing that keeps it
    // from being mounted. It is indexed as a plain file.
    g.loose("game/CAPS.GS", GsArchive().stored("e.txt", "e").bytes());
    g.loose("data/mods/builtin/mod.json", "{}");
    g.loose("data/mods.txt", "m");
    g.loose("data/shaders/a.glsl", "a");
    g.loose("user/userdata.txt", "u");
    g.loose("user/addons/a.txt", "a");
    g.archive("user/templates/t.tmrtpl", GsArchive().stored("area.bin", "A").folderPrefix("pre/"));
    Vfs v;
    v.gameRoot = game;
    v.dataRoot = g / "data";
    v.initUserdata(g / "user");
    v.scanAll();
    // With the flag off, game/sub is passed over together with the archive in it, and so is
    // user/addons. The template archive appears both as a file and as a folder of its entries,
    // with its folder prefix "pre/" ignored.
    EXPECT_EQ(keys(v), (Names{"CAPS.GS", "mods.txt", "shaders/a.glsl", "top.txt", "userdata/templates/",
                              "userdata/templates/t.tmrtpl", "userdata/templates/t.tmrtpl/area.bin",
                              "userdata/userdata.txt"}));
    // The flag adds the game's subfolders, with sub/arc.gs mounted as sub/arc/, and the user
    // folder's addons. The game's own userdata.txt and userdata folder stay out in both scans, as
    // does data/mods, while data/mods.txt is kept.
    v.looseGameFiles = true;
    v.scanAll();
    EXPECT_EQ(keys(v), (Names{"CAPS.GS", "mods.txt", "shaders/a.glsl", "sub/arc/e.txt", "sub/loose.txt", "top.txt",
                              "userdata/addons/", "userdata/addons/a.txt", "userdata/templates/",
                              "userdata/templates/t.tmrtpl", "userdata/templates/t.tmrtpl/area.bin",
                              "userdata/userdata.txt"}));
    EXPECT_TRUE(v.archives[0].sharedDescriptor);  // sub/arc.gs lies in the game tree
}

// A mod's files are indexed under its prefix, and those below its "files" folder also at the top,
// where they can replace game files. Layers apply in the order added, so the second mod wins
// main.script.
TEST(VfsIndex, ModLayersOverrideAndCount) {
    GameFolder g;
    g.archive("game/base.gs", GsArchive().mountPath("").stored("scripts/main.script", "game"));
    g.loose("mods/one/mod.json", "{}");
    g.loose("mods/one/files/scripts/main.script", "one");
    g.loose("mods/one/files/scripts/new.script", "new");
    g.loose("mods/two/files/scripts/main.script", "two");
    Vfs v;
    v.gameRoot = g / "game";
    v.addModLayer(g / "mods/one", "vesk/mods/one-ovr/", "one-ovr");
    v.addModLayer(g / "mods/two", "vesk/mods/two-ovr/", "two-ovr");
    EXPECT_EQ(v.index.size(), 0u);  // nothing is scanned before the next full scan
    v.scanAll();
    EXPECT_EQ(source(v, "scripts/main.script", g.root()), "disk mods/two/files/scripts/main.script");
    EXPECT_EQ(source(v, "vesk/mods/one-ovr/mod.json", g.root()), "disk mods/one/mod.json");
    EXPECT_EQ(source(v, "vesk/mods/one-ovr/files/scripts/new.script", g.root()),
              "disk mods/one/files/scripts/new.script");
    // One entry per mod: the first replaced the game's script, the second replaced the first
    // mod's. new.script replaced nothing and is not counted, so both mods report 1.
    ASSERT_EQ(v.overrides.size(), 2u);
    EXPECT_EQ(v.overrides[0].modId, "one-ovr");
    EXPECT_EQ(v.overrides[1].modId, "two-ovr");
    EXPECT_TRUE(logged("vfs: mod one-ovr overrides 1 files"));
    EXPECT_TRUE(logged("vfs: mod two-ovr overrides 1 files"));
}

TEST(VfsIndex, BadArchivesAreLoggedAndLeftOut) {
    GameFolder g;
    GsArchive good = GsArchive().mountPath("").stored("a.txt", "a");
    g.archive("game/a.gs", good);
    g.archive("game/b.gs", good);  // every key taken: counted, adds nothing
    const fs::path bad = g.truncated("game/c.gs", good, 20);
    Vfs v;
    v.gameRoot = g / "game";
    v.scanAll();
    EXPECT_EQ(lastSummary(), "vfs: 2 archives, 1 records");
    EXPECT_TRUE(logged("vfs: skipping archive '" + pathToUtf8(bad) + "': size mismatch"));
    // A rejected archive is not indexed as a loose file either, although other files at the top of
    // the game folder are.
    EXPECT_EQ(v.find("c.gs"), nullptr);

    // A named pipe must not stall the scan: it reads as an empty file.
    const fs::path pipe = g / "game/pipe.gs";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    v.scanAll();
    EXPECT_TRUE(logged("vfs: skipping archive '" + pathToUtf8(pipe) + "': too short"));
    // The package check must also return on a pipe that has no writer, and not wait for one.
    EXPECT_FALSE(isValidPackage(pipe));
}

// Without a placement record, entries go under the archive's name without its extension. A folder
// prefix goes between the source's prefix and that name: "vesk/mods/m/" + "fp/" + "plain/" + "e".
// A mount path replaces all of these, so in-mod.gs lands at modmnt/e.
TEST(VfsIndex, PlacementRecords) {
    GameFolder g;
    g.archive("game/m.gs", GsArchive().mountPath("mnt/").stored("e", "m"));
    g.archive("game/p.gs", GsArchive().folderPrefix("pre/").stored("e", "p"));
    g.archive("orig/saves/one.gs", GsArchive().stored("state", "1"));
    const fs::path mounted = g.archive("orig/saves/two.gs", GsArchive().mountPath("scripts/").stored("x", "2"));
    g.loose("orig/saves/notes.txt", "n");
    g.archive("orig/saves/sub/three.gs", GsArchive().stored("state", "3"));
    g.loose("orig/maps/m.map", "map");
    g.folder("orig/maps/folder");
    g.archive("mod/in-mod.gs", GsArchive().mountPath("modmnt/").stored("e", "x"));
    g.archive("mod/plain.gs", GsArchive().folderPrefix("fp/").stored("e", "x"));
    Vfs v;
    v.gameRoot = g / "game";
    v.addModLayer(g / "mod", "vesk/mods/m/", "m");
    v.scanAll();
    // Adds to the finished index without another scan. From saves it takes archives that lie
    // directly in the folder, so notes.txt and sub/three.gs are left out; from maps it takes the
    // file and not the folder. two.gs carries a mount path and is refused, since it could place
    // its entries outside the saves.
    v.setOriginalRoot(g / "orig", "vesk-tmr/");
    // A mount path stands alone, whatever the source's prefix; a folder prefix follows it.
    EXPECT_EQ(keys(v), (Names{"mnt/e", "modmnt/e", "pre/p/e", "vesk-tmr/maps/m.map", "vesk-tmr/saves/one/state",
                              "vesk/mods/m/fp/plain/e"}));
    EXPECT_TRUE(logged("vfs: skipping archive '" + pathToUtf8(mounted) + "': not a save"));
    // Archives are numbered in the order they were mounted: m, p, in-mod, plain, one. Adding an
    // archive to this test shifts the numbers used here.
    EXPECT_FALSE(v.archives[4].sharedDescriptor);  // a save
    EXPECT_FALSE(v.archives[2].sharedDescriptor);  // a mod's
}

// Archives in the user folder keep their entries below their own place in userdata/, whatever
// mount path or prefix they carry, so none can replace a game script. A folder on disk gets a
// marker key ("userdata/packages/"), but one that comes from an archive does not, which is why
// "userdata/pre/" is missing.
TEST(VfsIndex, UserFolderArchivesIgnorePlacementRecords) {
    GameFolder g;
    g.archive("user/packages/pkg.gs", GsArchive().mountPath("scripts/ext/").stored("evil.script", "x"));
    g.archive("user/pre.gs", GsArchive().folderPrefix("scripts/").stored("b.script", "x"));
    g.archive("user/templates/t.tmrtpl", GsArchive().mountPath("").stored("top.txt", "x"));
    Vfs v;
    v.gameRoot = g / "game";
    v.initUserdata(g / "user");
    v.scanAll();
    EXPECT_EQ(keys(v), (Names{"userdata/packages/", "userdata/packages/pkg/evil.script", "userdata/pre/b.script",
                              "userdata/templates/", "userdata/templates/t.tmrtpl",
                              "userdata/templates/t.tmrtpl/top.txt"}));
}

// Fixes the rank of records put into the index by hand: memory/x is kept over the archive's entry,
// while z.txt gives way to the loose file.
TEST(VfsIndex, MemoryRecordsSurviveScansAndYieldToLooseFiles) {
    GameFolder g;
    g.archive("game/a.gs", GsArchive().mountPath("").stored("memory/x", "archive").stored("memory/y", "archive"));
    g.loose("game/z.txt", "loose");
    Vfs v;
    v.gameRoot = g / "game";
    for (const char* k : {"memory/x", "z.txt"}) {
        Vfs::FileRecord r;
        r.kind = Vfs::Kind::memory;
        r.bytes = std::make_shared<Bytes>(Bytes{'m'});
        v.index[k] = r;
    }
    // Scanned twice because records could outlast the first rebuild and still be lost in the next.
    v.rescan();
    v.rescan();
    EXPECT_EQ(source(v, "memory/x"), "memory m");
    EXPECT_EQ(source(v, "memory/y"), "archive a.gs#memory/y");
    EXPECT_EQ(source(v, "z.txt", g.root()), "disk game/z.txt");
}

// initUserdata adds to the index and removes nothing, so both folders show at first. A rescan
// rebuilds from the folder given last, and the keys of u1 disappear.
TEST(VfsIndex, SecondUserFolderAddsUntilRescan) {
    GameFolder g;
    g.loose("u1/one.txt", "1");
    g.loose("u2/two.txt", "2");
    Vfs v;
    v.gameRoot = g / "game";
    v.initUserdata(g / "u1");
    v.initUserdata(g / "u2");
    EXPECT_EQ(keys(v), (Names{"userdata/one.txt", "userdata/two.txt"}));
    v.rescan();
    EXPECT_EQ(keys(v), (Names{"userdata/two.txt"}));
    v.initUserdata(g / "u3");  // created, one level
    EXPECT_TRUE(fs::is_directory(g / "u3"));
}

// Both trees hold a link to their own root, which would lead a scan in circles without end if it
// were followed.
TEST(VfsIndex, LinkCyclesEnd) {
    GameFolder g;
    g.loose("game/sub/f.txt", "f");
    g.loose("user/sub/f.txt", "f");
    fs::create_directory_symlink(g / "game", g / "game/sub/up");
    fs::create_directory_symlink(g / "user", g / "user/self");
    // The relative target resolves next to the link, inside the user folder, so the link is kept.
    // UserFolderLinksStayInside has a dangling link that leads out, and that one is dropped.
    fs::create_directory_symlink("missing-target", g / "user/broken");
    fs::create_directory_symlink(g / "user/sub", g / "user/again");
    Vfs v;
    v.gameRoot = g / "game";
    v.looseGameFiles = true;
    v.initUserdata(g / "user");
    v.scanAll();
    // Links back up are not entered, nor a second way to a folder of the tree (it keeps its own
    // path); a broken link that stays inside counts as a file.
    EXPECT_EQ(keys(v), (Names{"sub/f.txt", "userdata/broken", "userdata/sub/", "userdata/sub/f.txt"}));
}

// Level i holds two links to level i + 1: entering every link met would cost 2^18 visits.
TEST(VfsIndex, LinkLadderScansInLinearTime) {
    GameFolder g;
    // Makes 19 folders, 0 to 18, with one file in each. The name f<i>.txt tells which level a key
    // came from.
    constexpr int kLevels = 18;
    for (int i = 0; i <= kLevels; ++i) g.loose("rungs/" + std::to_string(i) + "/f" + std::to_string(i) + ".txt", "x");
    for (int i = 0; i < kLevels; ++i)
        for (const char* name : {"a", "b"})
            fs::create_directory_symlink(g / "rungs" / std::to_string(i + 1), g / "rungs" / std::to_string(i) / name);
    fs::create_directories(g / "game");
    // The rungs lie outside the game folder and can be reached through this link alone. Links in
    // the game folder may lead out of it.
    fs::create_directory_symlink(g / "rungs/0", g / "game/ladder");
    Vfs v;
    v.gameRoot = g / "game";
    v.looseGameFiles = true;
    const auto start = std::chrono::steady_clock::now();
    v.scanAll();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Each level once, under the first way that reaches it: ladder/a/a/.../f<i>.txt.
    EXPECT_EQ(v.index.size(), std::size_t(kLevels + 1));
    std::string deepest = "ladder/";
    // The link "a" sorts before "b" and is entered first, so the path to the last level consists
    // of "a" steps alone.
    for (int i = 0; i < kLevels; ++i) deepest += "a/";
    EXPECT_NE(v.find(deepest + "f18.txt"), nullptr);
    EXPECT_LT(seconds, 2.0);
}

// Below the user folder, links that lead out of it are passed over (files and folders alike), so
// nothing of the disk elsewhere can be read through the index; links inside it keep working, as
// do links in the game folder.
TEST(VfsIndex, UserFolderLinksStayInside) {
    GameFolder g;
    g.loose("outside/secret.txt", "secret");
    g.loose("user/real/own.txt", "own");
    g.loose("elsewhere/lib.txt", "lib");
    fs::create_directory_symlink("/", g / "user/root");
    fs::create_directory_symlink(g / "outside", g / "user/out");
    fs::create_symlink(g / "outside/secret.txt", g / "user/secret-link.txt");
    fs::create_symlink(g / "outside/none.txt", g / "user/dangling-out.txt");
    fs::create_directory_symlink(g / "user/real", g / "user/inside");
    fs::create_symlink("real/own.txt", g / "user/own-link.txt");
    fs::create_directories(g / "game");
    fs::create_directory_symlink(g / "elsewhere", g / "game/linked");
    Vfs v;
    v.gameRoot = g / "game";
    v.looseGameFiles = true;
    // The clock guards against a walk through the whole disk by way of the link to "/".
    const auto start = std::chrono::steady_clock::now();
    v.initUserdata(g / "user");
    v.scanAll();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
    // "inside" leads to user/real, which keeps its own path, so there is no userdata/inside key.
    // own-link.txt is a link to a file and gets a key beside its target's. The game's link to
    // "elsewhere" is followed, because the limit applies to the user folder.
    EXPECT_EQ(keys(v), (Names{"linked/lib.txt", "userdata/own-link.txt", "userdata/real/", "userdata/real/own.txt"}));
    EXPECT_TRUE(logged("vfs: not following a link out of the user folder: userdata/root"));
    Bytes out;
    EXPECT_FALSE(v.read("userdata/out/secret.txt", out));
    EXPECT_TRUE(v.read("userdata/own-link.txt", out));
}

// A mod is downloaded content: a link below it that leads out of it (its "files" folder itself, a
// link to the user folder, which holds a link to the whole disk, a link to a file) is passed over
// with one warning for the mod, and the mod indexes no more than it does without its links. The
// game folder does not reach into the user folder through a link either, nor to the whole disk.
TEST(VfsIndex, ModLinksStayInsideTheMod) {
    // plain is the baseline without links that lead out. filesLinked replaces the mod's "files"
    // folder with such a link, and linksOut keeps the folder and adds links beside it, inside it
    // and in the game folder.
    enum Layout { plain, filesLinked, linksOut };
    // Builds a fresh tree for the layout, returns the keys and hands back the log of that scan
    // alone, so warnings from an earlier layout cannot be counted again.
    auto scan = [](Layout layout, std::string& log) {
        GameFolder g;
        for (int i = 0; i < 50; ++i) g.loose("outside/f" + std::to_string(i) + ".txt", "outside");
        g.loose("user/own.txt", "own");
        fs::create_directory_symlink("/", g / "user/root");
        g.loose("mod/mod.json", "{}");
        g.loose("mod/real/inner.txt", "inner");
        fs::create_symlink("real/inner.txt", g / "mod/inner-link.txt");  // stays in the mod: followed
        fs::create_directories(g / "game");
        if (layout == filesLinked) fs::create_directory_symlink(g / "outside", g / "mod/files");
        else g.loose("mod/files/scripts/main.script", "mod");
        if (layout == linksOut) {
            fs::create_directory_symlink(g / "user", g / "mod/user");
            fs::create_directory_symlink(g / "user", g / "mod/files/user");
            fs::create_symlink(g / "outside/f1.txt", g / "mod/files/f1.txt");
            fs::create_directory_symlink(g / "user", g / "game/user-link");
            fs::create_directory_symlink("/", g / "game/root");
        }
        Vfs v;
        v.gameRoot = g / "game";
        v.looseGameFiles = true;
        v.addModLayer(g / "mod", "m/", "m");
        log = test::logOf([&] {
            v.initUserdata(g / "user");
            v.scanAll();
        });
        return keys(v);
    };
    std::string log;
    const Names plainKeys = scan(plain, log);
    EXPECT_EQ(plainKeys, (Names{"m/files/scripts/main.script", "m/inner-link.txt", "m/mod.json", "m/real/inner.txt",
                                "scripts/main.script", "userdata/own.txt"}));
    EXPECT_EQ(test::occurrences(log, "not following links out of the mod"), 0u) << log;
    struct Case {
        Layout layout;
        const char* warning;
    } cases[] = {
        {filesLinked, "[warn] vfs: mod m: not following links out of the mod (m/files)\n"},
        {linksOut, "[warn] vfs: mod m: not following links out of the mod (m/files/f1.txt)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        const auto start = std::chrono::steady_clock::now();
        const Names linked = scan(c.layout, log);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
        // A subset test, because filesLinked loses the two keys that came from the "files" folder.
        // std::includes needs both lists sorted, which the order of index provides.
        EXPECT_TRUE(std::includes(plainKeys.begin(), plainKeys.end(), linked.begin(), linked.end())) << log;
        // linksOut has three links leading out of the mod and still gives one warning, which names
        // the first one met: "files" is scanned before "user", and f1.txt before files/user.
        EXPECT_EQ(test::occurrences(log, "not following links out of the mod"), 1u) << log;
        EXPECT_TRUE(test::has(log, c.warning)) << log;
    }
    // log still holds the output of the last case, and these two messages belong to linksOut, so
    // that case must stay last in the table.
    EXPECT_TRUE(test::has(log, "vfs: not following a link into the user folder: user-link\n")) << log;
    EXPECT_TRUE(test::has(log, "vfs: not following a link to a folder that holds the tree: root\n")) << log;
}

TEST(VfsIndex, DropArchive) {
    GameFolder g;
    const fs::path a = g.archive("game/a.gs", GsArchive().mountPath("").stored("same", "a").stored("only-a", "a"));
    g.archive("game/b.gs", GsArchive().mountPath("").stored("same", "b").stored("only-b", "b"));
    Vfs v;
    v.gameRoot = g / "game";
    v.scanAll();
    // The path is spelled differently from the one that was mounted, and no folder x exists, so
    // dropArchive has to compare normalized paths.
    v.dropArchive(g / "game/./x/../a.gs");
    // "same" disappears and does not fall back to the copy in b.gs, because dropping removes keys
    // without scanning again.
    EXPECT_EQ(keys(v), (Names{"only-b"}));
    // The dropped archive leaves an empty slot. Records refer to archives by number, so erasing
    // the slot would make those of b.gs point at the wrong one.
    EXPECT_EQ(v.archives.size(), 2u);
    EXPECT_TRUE(v.archives[0].entries.empty());
    EXPECT_EQ(source(v, "only-b"), "archive b.gs#only-b");
    v.dropArchive(a);  // nothing left to drop
    EXPECT_EQ(keys(v), (Names{"only-b"}));
    // Mounting appends a new slot and does not reuse the emptied one, hence three archives. "same"
    // is free by now, so a.gs gets it back.
    EXPECT_TRUE(v.mountArchive(a, "a", "", false, false));
    EXPECT_EQ(source(v, "same"), "archive a.gs#same");
    EXPECT_EQ(v.archives.size(), 3u);
}
