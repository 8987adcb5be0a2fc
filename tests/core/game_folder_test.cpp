/*
 * Checks how a game folder is judged complete, how the places a game may lie in are gathered and
 * ranked, and the messages and configuration file built from that. The plain functions are called
 * directly, mostly over tables of cases, on trees made in a temporary folder. The search depends
 * on HOME and the current folder, so its tests build a fake home first and then start a child
 * process. The child runs the disabled test body, which prints its results between two markers,
 * and inChild cuts them out for the parent to compare.
 */
#include "core/game_folder.h"
#include "tests/support/child_process.h"
#include "tests/support/game_tree.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

using namespace vesk;
using vesk::test::ChildOptions;
using vesk::test::isChildProcess;
using vesk::test::runTestInChild;
using vesk::test::TempDir;
using vesk::test::writeGameArchives;
namespace fs = std::filesystem;

namespace {

// The order of this list matters here: a tree written with a count of 4 is expected to lack
// entries 4 and 5, and entry 0 is the archive the folder message names.
const std::vector<std::string>& req() { return gameRequiredArchives(); }

// Runs a child body with the given HOME (nullopt: unset) and returns its stdout.
std::string inChild(const std::string& test, std::optional<std::string> home, const std::string& cwd = {}) {
    ChildOptions o;
    o.env["HOME"] = home;
    o.cwd = cwd;
    auto r = runTestInChild(test, o);
    // The ASSERT macros need a void function, so a failed child is recorded here and the function
    // still returns a text.
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::size_t at = r.out.find("<<<");
    std::size_t end = r.out.find(">>>");
    // Without both markers the whole child output is returned, so the caller's comparison fails
    // and shows what the child printed instead.
    if (at == std::string::npos || end == std::string::npos) return "no output: " + r.out;
    // The 3 is the length of a marker: with the opening one at 0, two characters of text and the
    // closing one at 5, the length is 5 - 0 - 3 = 2.
    return r.out.substr(at + 3, end - at - 3);
}

// The search reports canonical paths, so expected ones go through the same step; otherwise a
// temporary folder reached through a link would not compare equal.
std::string canon(const fs::path& p) { return fs::weakly_canonical(p).string(); }

} // namespace

// Child bodies: the search reads HOME, so each runs in a process of its own.
TEST(GameFolderChild, DISABLED_Candidates) {
    // Skips the body when disabled tests are run by hand in the parent, where HOME is the real
    // one.
    if (!isChildProcess()) GTEST_SKIP();
    std::string out;
    for (const auto& c : findGameCandidates()) out += c.folder.string() + "|" + c.source + "\n";
    // A value the search would not produce: if it is still there afterwards, findGame found
    // nothing and left the source alone.
    std::string source = "unset";
    out += "game=" + findGame(&source).string() + "|" + source + "\n";
    out += "message=" + gameNotFoundMessage() + "\n";
    out += "download=" + steamDownloadDefaultFolder().string() + "\n";
    std::cout << "<<<" << out << ">>>";
}

// An archive counts as present when its name leads to a file, through a link too, while a folder
// of that name counts as missing. A path that is a file or does not exist lacks the whole list.
// Missing names come in the order of the required list; add-ons are reported by title, here
// Harbour before Trolleybus although the files were given the other way round.
TEST(GameFolder, CheckTable) {
    TempDir t;
    writeGameArchives(t / "complete");
    writeGameArchives(t / "withAddons", 6, {"addon_trolley.gs", "addon_harbour.gs"});
    writeGameArchives(t / "partial", 4);
    writeGameArchives(t / "dirMarker", 0);
    // Starts at 1 because entry 0 is made as a folder below, which leaves it as the one missing
    // archive.
    for (std::size_t i = 1; i < req().size(); ++i) t.write("dirMarker/" + req()[i], "x");
    fs::create_directory(t / "dirMarker" / req()[0]);
    writeGameArchives(t / "linked", 0);
    t.write("real.gs", "GS10");
    for (const auto& n : req()) fs::create_symlink(t / "real.gs", t / "linked" / n);
    t.write("plainFile", "x");

    const struct {
        const char* folder;
        bool ok;
        std::vector<std::string> missing;
        std::vector<std::string> found;
    } cases[] = {
        {"complete", true, {}, {}},
        {"withAddons", true, {}, {"Harbour District", "Trolleybus Network"}},
        {"partial", false, {req()[4], req()[5]}, {}},
        {"dirMarker", false, {req()[0]}, {}},
        {"linked", true, {}, {}},
        {"plainFile", false, req(), {}},
        {"absent", false, req(), {}},
    };
    for (const auto& c : cases) {
        GameCheck g = checkGameFolder(t / c.folder);
        EXPECT_EQ(g.ok, c.ok) << c.folder;
        EXPECT_EQ(g.missing, c.missing) << c.folder;
        EXPECT_EQ(g.found, c.found) << c.folder;
    }
    // The counts 4, 5 and 6 and the indexes 4 and 5 used in these tests rest on a list of six.
    ASSERT_EQ(req().size(), 6u);
}

TEST(GameFolder, DataFolderInsideABundle) {
    TempDir t;
    // Marker in the folder itself wins over a bundle.
    writeGameArchives(t / "plain", 1);
    writeGameArchives(t / "plain" / "Tramora.app" / "Contents" / "MacOS", 1);
    EXPECT_EQ(gameDataFolder(t / "plain"), t / "plain");
    // Within a bundle, Contents/MacOS comes before Contents/Resources.
    writeGameArchives(t / "mac" / "Tramora.app" / "Contents" / "MacOS", 1);
    writeGameArchives(t / "mac" / "Tramora.app" / "Contents" / "Resources", 1);
    EXPECT_EQ(gameDataFolder(t / "mac"), t / "mac" / "Tramora.app" / "Contents" / "MacOS");
    // The bundle's name is free apart from its ending, and the archives may lie one level deeper,
    // in Resources/data.
    writeGameArchives(t / "data" / "Game.app" / "Contents" / "Resources" / "data", 1);
    EXPECT_EQ(gameDataFolder(t / "data"), t / "data" / "Game.app" / "Contents" / "Resources" / "data");
    // A folder that is not named .app is not a bundle.
    writeGameArchives(t / "notapp" / "Tramora" / "Contents" / "MacOS", 1);
    // Where no place holds the marker, the folder comes back unchanged, even one that does not
    // exist.
    EXPECT_EQ(gameDataFolder(t / "notapp"), t / "notapp");
    EXPECT_EQ(gameDataFolder(t / "absent"), t / "absent");
}

// The scan is lenient: an unterminated value runs to the end of the text, a lone backslash at the
// end is kept and an empty path is dropped. Doubled backslashes and escaped quotes are undone. The
// key must be in quotes and in lower case.
TEST(GameFolder, LibraryListScan) {
    const struct {
        std::string vdf;
        std::vector<std::string> paths;
    } cases[] = {
        {"\"path\" \"/a/b\" \"path\" \"/c\"", {"/a/b", "/c"}},
        {"\"path\"\t\t\"C:\\\\Games\\\\Steam\"", {"C:\\Games\\Steam"}},
        {"\"path\" \"/with \\\"quote\\\"\"", {"/with \"quote\""}},
        {"\"path\" \"\" \"path\" \"/after-empty\"", {"/after-empty"}},
        {"\"path\" \"/unterminated", {"/unterminated"}},
        {"\"path\" \"/ends\\", {"/ends\\"}},
        {"\"path\"", {}},
        {"\"PATH\" \"/x\" path \"/y\"", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(scanLibraryFolders(c.vdf), c.paths) << c.vdf;
}

// Stricter than the library scan: an unterminated value counts as not named, and a doubled
// backslash stays doubled. An empty value does count as named, so the result has to be checked
// apart from the string.
TEST(GameFolder, ManifestScan) {
    const struct {
        std::string acf;
        bool named;
        std::string dir;
    } cases[] = {
        {"\"installdir\"\t\t\"Tramora Game\"", true, "Tramora Game"},
        {"\"installdir\" \"\"", true, ""},
        {"\"installdir\" \"a\\\\b\"", true, "a\\\\b"},
        {"\"name\" \"x\"", false, ""},
        {"\"installdir\" \"open", false, ""},
        {"\"installdir\"", false, ""},
    };
    for (const auto& c : cases) {
        std::string dir;
        EXPECT_EQ(scanInstallDir(c.acf, dir), c.named) << c.acf;
        if (c.named) {
            EXPECT_EQ(dir, c.dir) << c.acf;
        }
    }
}

TEST(GameFolder, CandidatesFromAFakeHome) {
    TempDir t;
    const fs::path home = t / "home";
    const fs::path root = vesk::test::steamRoot(home);
    const fs::path lib2 = t / "games lib";
    const fs::path lib3 = t / "empty lib";
    // The root lists itself again (with a trailing slash), as the store's client does.
    vesk::test::writeLibraryList(home, {root.string() + "/", lib2.string(), lib3.string(), ""});
    writeGameArchives(root / "steamapps" / "common" / "Tramora", 6);
    // The manifest names a folder other than the usual one, so this library's game is found by
    // what the manifest says.
    vesk::test::writeAppManifest(lib2, "Tramora Game");
    writeGameArchives(lib2 / "steamapps" / "common" / "Tramora Game", 4);
    // A library without a game in it must not yield a candidate.
    fs::create_directories(lib3 / "steamapps");
    const fs::path download = home / "Library" / "Application Support" / "Velmoor" / "Tramora";
    writeGameArchives(download, 6);

    std::string out = inChild("GameFolderChild.DISABLED_Candidates", home.string());
    const std::string c1 = canon(root / "steamapps" / "common" / "Tramora");
    const std::string c2 = canon(lib2 / "steamapps" / "common" / "Tramora Game");
    const std::string c3 = canon(download);
    // The store's root comes first and once, although the list repeats it; then the second
    // library, incomplete as it is, and the download folder last.
    std::string expected = c1 + "|Steam\n" + c2 + "|Steam\n" + c3 + "|SteamCMD\n";
    expected += "game=" + c1 + "|Steam\n";
    // The child asks for this message even though a game was found, so complete folders appear
    // too, with nothing after the colon.
    expected += "message=Tramora was found, but files the game needs are missing:\n\n" + c1 + " (Steam): \n" + c2 +
                " (Steam): " + req()[4] + ", " + req()[5] + "\n" + c3 +
                " (SteamCMD): \n\nIn Steam: right-click Tramora in the library > Properties > Installed Files > "
                "Verify integrity of game files.\n";
    // This path is printed as it is put together from HOME, not in canonical form.
    expected += "download=" + download.string() + "\n";
    EXPECT_EQ(out, expected);

    // Only the download folder complete: it is found, with its own source.
    fs::remove(root / "steamapps" / "common" / "Tramora" / req()[0]);
    // The second library still lacks two archives and the root now lacks one, so the search has to
    // pass over both to reach the download folder.
    out = inChild("GameFolderChild.DISABLED_Candidates", home.string());
    EXPECT_NE(out.find("game=" + c3 + "|SteamCMD\n"), std::string::npos) << out;
}

TEST(GameFolder, NothingFoundAndNoHome) {
    TempDir t;
    std::string out = inChild("GameFolderChild.DISABLED_Candidates", (t / "nohome").string());
    EXPECT_EQ(out,
              "game=|unset\n"
              "message=Velmoor needs Tramora (Steam, GOG or the disc version), but it was not found on this PC.\n\n"
              "Install it, or start Velmoor with the game's folder (the one with Tramora.exe) as its first argument, "
              "or run the Velmoor setup again to choose the folder.\n\n"
              "Without the Steam client (or where it cannot install the game): \"vesk --download-game\" fetches your "
              "own copy with Valve's SteamCMD (the setup program has the same as DOWNLOAD FROM STEAM).\n"
              "download=" + (t / "nohome" / "Library" / "Application Support" / "Velmoor" / "Tramora").string() + "\n");

    // HOME unset: the download folder below the current folder is the only place looked at.
    writeGameArchives(t / "cwd" / "Library" / "Application Support" / "Velmoor" / "Tramora", 6);
    out = inChild("GameFolderChild.DISABLED_Candidates", std::nullopt, (t / "cwd").string());
    const std::string c = canon(t / "cwd" / "Library" / "Application Support" / "Velmoor" / "Tramora");
    // The candidate is absolute and canonical even though the download folder itself, checked
    // next, is given relative to the current folder.
    EXPECT_EQ(out.substr(0, out.find("message=")), c + "|SteamCMD\ngame=" + c + "|SteamCMD\n");
    EXPECT_NE(out.find("download=./Library/Application Support/Velmoor/Tramora\n"), std::string::npos) << out;
}

TEST(GameFolder, FolderMessages) {
    TempDir t;
    writeGameArchives(t / "game", 5);
    // A folder that does not exist gets a message of its own, without a list of missing archives.
    EXPECT_EQ(gameFolderMessage(t / "nope", checkGameFolder(t / "nope")),
              "The game folder given to Velmoor does not exist:\n" + (t / "nope").string());
    EXPECT_EQ(gameFolderMessage(t / "game", checkGameFolder(t / "game")),
              "The folder given to Velmoor is not a complete Tramora folder:\n" + (t / "game").string() +
                  "\n\nMissing: " + req()[5] +
                  "\n\nThe game folder is the one that holds the game's Windows program Tramora.exe and the archive " +
                  req()[0] + ".");
}

TEST(GameFolder, InstallConfiguration) {
    TempDir t;
    // Blanks, quotes, a dollar sign and a backslash must come through as they are, since the file
    // holds the path without quoting or escaping.
    const fs::path game = t / "Games/Tra mora 'x' $y\\z";
    ASSERT_TRUE(writeInstallCfg(t / "vesk.cfg", game));
    EXPECT_EQ(vesk::test::readFile(t / "vesk.cfg"),
              "# written by the Velmoor setup program: the Tramora folder vesk.exe uses\r\ngame=" + game.string() + "\r\n");
    EXPECT_EQ(readInstallCfgGame(t / "vesk.cfg"), game);

    // The first matching line wins, and the key must stand at the start of the line in lower case.
    // One carriage return is taken off the end, so a value followed by two keeps one.
    const struct {
        const char* text;
        const char* game;
    } cases[] = {
        {"game=/a/b\r\n", "/a/b"},
        {"# x\ngame=/first\ngame=/second\n", "/first"},
        {" game=/blank\n", ""},
        {"Game=/case\n", ""},
        {"game=/last-line-no-lf", "/last-line-no-lf"},
        {"game=/a\r\r\n", "/a\r"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(readInstallCfgGame(t.write("c.cfg", c.text)), fs::path(c.game)) << c.text;
    EXPECT_EQ(readInstallCfgGame(t / "missing.cfg"), fs::path());
    EXPECT_FALSE(writeInstallCfg(t / "no" / "such" / "folder.cfg", game));
    // On Linux this device opens normally but fails writes for lack of space, so success has to
    // depend on the data being written and not just on the open.
    EXPECT_FALSE(writeInstallCfg("/dev/full", game));
}

TEST(GameFolder, OversizedLibraryListIsNotRead) {
    TempDir t;
    const fs::path home = t / "home";
    const fs::path lib2 = t / "lib2";
    vesk::test::writeLibraryList(home, {lib2.string()});
    writeGameArchives(lib2 / "steamapps" / "common" / "Tramora", 6);
    // First shows that the list is read at its normal size; without this run, finding nothing
    // later would prove little.
    std::string out = inChild("GameFolderChild.DISABLED_Candidates", home.string());
    EXPECT_EQ(out.rfind(canon(lib2 / "steamapps" / "common" / "Tramora") + "|Steam\n", 0), 0u) << out;
    // Padded far beyond any real list (sparse, so cheap), it is skipped like an unreadable one.
    fs::resize_file(vesk::test::steamRoot(home) / "steamapps" / "libraryfolders.vdf", 64u << 20);
    out = inChild("GameFolderChild.DISABLED_Candidates", home.string());
    // The second library is known through the list alone, so skipping the list leaves no
    // candidate, and the output starts with the empty game line.
    EXPECT_EQ(out.rfind("game=|unset\n", 0), 0u) << out;
}
