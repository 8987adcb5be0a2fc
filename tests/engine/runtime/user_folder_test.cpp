// The choice of the user folder: folder keys, the redirect of the game's own documents folder to
// the product folder, the search in the store's compatibility prefix, and the log lines.
#include "engine/runtime/user_folder.h"

#include "core/vfs.h"
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace fs = std::filesystem;
using namespace vesk::engine;
using vesk::Vfs;
using vesk::test::ChildOptions;
using vesk::test::GsArchive;
using vesk::test::isChildProcess;
using vesk::test::runTestInChild;
using vesk::test::TempDir;

namespace {

// Restores the current directory when the test ends.
struct CurrentDir {
    // The initialiser runs before the constructor body, so this holds the directory that was
    // current before the change. Assigned in the body after the call, it would save the new
    // directory and the destructor would restore nothing.
    fs::path saved = fs::current_path();
    explicit CurrentDir(const fs::path& p) { fs::current_path(p); }
    ~CurrentDir() { fs::current_path(saved); }
};

// Where a compatibility prefix under `library` keeps the game's documents folder, with `documents`
// being "Documents" or "My Documents". It builds the path and leaves the disk alone, so the same
// call serves to create a folder and to state the expected answer.
fs::path compatDocuments(const fs::path& library, const char* documents) {
    return library / "steamapps/compatdata/1623040/pfx/drive_c/users/steamuser" / documents / "Tramora";
}

} // namespace

// Two spellings name one folder when their keys are equal. The folders in the table are not
// created by the test, so "." and ".." have to be resolved from the text: "/u/docs/x/../Tramora"
// matches although there need be no "x".
TEST(PathKey, SameFolderTable) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"/u/docs/Tramora", "/u/docs/Tramora", true},
        {"/u/docs/Tramora", "/u/docs/TRAMORA/", true},
        {"/u/docs/Tramora", "/u/docs/./Tramora//", true},
        {"/u/docs/Tramora", "/u/docs/x/../Tramora", true},
        {"/u/docs/Tramora", "/u/docs\\Tramora", false},  // a backslash is no separator
        {"/u/docs/Tramora", "/u/docs/Tramora\\", true},  // trailing ones are dropped all the same
        {"/u/docs/Tramora", "/u/docs/Tramora2", false},
        {"/u/docs/\xc3\x89t\xc3\xa9", "/u/docs/\xc3\xa9t\xc3\xa9", false},  // only A-Z fold
    };
    // Comparing the equality with `same` catches both kinds of mistake, keys that differ for one
    // folder and keys that coincide for two.
    for (const Case& c : cases)
        EXPECT_EQ(pathKey(c.a) == pathKey(c.b), c.same) << c.a << " vs " << c.b;
    // The form of the key itself: ASCII letters in lower case, no slash at the end, and a wide
    // string.
    EXPECT_EQ(pathKey("/u/DOCS//"), L"/u/docs");
    // A character outside the BMP stays two units.
    EXPECT_EQ(pathKey("/\xf0\x9f\x98\x80").size(), 3u);
}

// A relative path gets the key of the absolute path it stands for, so it can be compared with the
// absolute user folder.
TEST(PathKey, RelativeAgainstCurrentDirectory) {
    TempDir t;
    // Declared after the TempDir and therefore destroyed before it: the process leaves the
    // temporary folder before that folder is removed.
    CurrentDir here(t.path());
    EXPECT_EQ(pathKey("Tramora"), pathKey(t / "Tramora"));
    // Cancelling "a/.." and dropping the last slash also work on a relative path: "a/../b/" ends
    // as the folder b below the current directory, with neither a nor b on disk.
    EXPECT_EQ(pathKey("a/../b/"), pathKey(t / "b"));
}

// A request is redirected when its key is that of userFolder/Tramora. The user folder itself, a
// folder below Tramora, and a Tramora elsewhere are left as asked.
TEST(RedirectUserdata, WhichRequestsRedirect) {
    struct Case {
        std::string requested;
        bool redirects;
    };
    const std::string u = "/u/docs";
    // With the backslash the request is "/u/docs\Tramora", whose last component is the single name
    // "docs\Tramora", so it does not lie in the user folder.
    const Case cases[] = {
        {u + "/Tramora", true},      {u + "/TRAMORA/", true},        {u + "/./Tramora//", true},
        {u + "/x/../Tramora", true}, {u + "\\Tramora", false},       {u + "/Velmoor", false},
        {u, false},                  {u + "/Tramora/saves", false},  {"/elsewhere/Tramora", false},
    };
    // Each case gets its own Vfs and UserFolders. A redirect leaves its mark in both, and shared
    // ones would let an earlier case satisfy or spoil the checks of a later one.
    for (const Case& c : cases) {
        Vfs vfs;
        UserFolders folders;
        folders.userFolder = u;
        const fs::path result = redirectUserdata(vfs, folders, c.requested);
        if (c.redirects) {
            EXPECT_EQ(result, fs::path(u) / "Velmoor") << c.requested;
            EXPECT_EQ(folders.productFolder, fs::path(u) / "Velmoor") << c.requested;
            // Nothing exists: the game's folder stays the one below the user folder.
            EXPECT_EQ(folders.originalsFolder, fs::path(u) / "Tramora") << c.requested;
            // The redirect also tells the Vfs where the game's own folder is and under which
            // prefix its files appear, which keeps them apart from the product's files.
            EXPECT_EQ(vfs.originalRoot, fs::path(u) / "Tramora");
            EXPECT_EQ(vfs.originalPrefix, "vesk-tmr/");
        } else {
            // Without a redirect the path comes back as it was asked for, and both folders and the
            // Vfs root stay unset, so callers can tell the two outcomes apart by the empty
            // productFolder.
            EXPECT_EQ(result, fs::path(c.requested)) << c.requested;
            EXPECT_TRUE(folders.productFolder.empty()) << c.requested;
            EXPECT_TRUE(folders.originalsFolder.empty()) << c.requested;
            EXPECT_FALSE(vfs.originalRoot) << c.requested;
        }
    }
}

// An empty path joined with "Tramora" is just "Tramora", so a plain comparison would match the
// first request. An unset user folder has to be ruled out before comparing.
TEST(RedirectUserdata, EmptyUserFolderNeverRedirects) {
    for (const char* requested : {"Tramora", "/Tramora", ""}) {
        Vfs vfs;
        UserFolders folders;
        EXPECT_EQ(redirectUserdata(vfs, folders, requested), fs::path(requested));
        EXPECT_TRUE(folders.productFolder.empty());
    }
}

// The user folder is absolute and the request relative. They meet because the current directory is
// the user folder, and the result is absolute even though the request was not.
TEST(RedirectUserdata, RelativeRequestFromTheUserFolder) {
    TempDir t;
    CurrentDir here(t.path());
    Vfs vfs;
    UserFolders folders;
    folders.userFolder = t.path();
    EXPECT_EQ(redirectUserdata(vfs, folders, "Tramora"), t / "Velmoor");
}

// The order of the search for the game's folder: the one in the user folder, then Documents in the
// prefix, then My Documents. If none exists, the answer is again the path in the user folder,
// which is why "nothing" expects "own".
TEST(RedirectUserdata, GameFolderSearch) {
    struct Case {
        const char* name;
        bool own;           // userFolder/Tramora exists
        bool documents;     // the prefix holds steamuser/Documents/Tramora
        bool myDocuments;   // the prefix holds steamuser/My Documents/Tramora
        const char* chosen; // "own", "documents", "my"
    };
    const Case cases[] = {
        {"only My Documents", false, false, true, "my"},
        {"both in the prefix", false, true, true, "documents"},
        {"only Documents", false, true, false, "documents"},
        {"own folder wins", true, true, true, "own"},
        {"nothing", false, false, false, "own"},
    };
    for (const Case& c : cases) {
        TempDir t;
        // The library is the folder that holds steamapps. The game is set below steamapps/common
        // and the prefix below steamapps/compatdata, so the search has to climb from the game
        // folder to their common parent.
        const fs::path library = t / "lib";
        const fs::path user = t / "docs";
        fs::create_directories(user);
        if (c.own) fs::create_directories(user / "Tramora");
        if (c.documents) fs::create_directories(compatDocuments(library, "Documents"));
        if (c.myDocuments) fs::create_directories(compatDocuments(library, "My Documents"));
        // With a slash at the end, a std::filesystem path has an empty last component, and its
        // parent_path() only removes the slash. Both spellings must still lead to the same
        // library.
        for (const fs::path& game : {library / "steamapps/common/Game", library / "steamapps/common/Game/"}) {
            Vfs vfs;
            vfs.gameRoot = game;
            UserFolders folders;
            folders.userFolder = user;
            redirectUserdata(vfs, folders, user / "Tramora");
            // `chosen` is a C string; wrapping it in std::string compares the characters and not
            // the pointers.
            const fs::path expected = std::string(c.chosen) == "own"         ? user / "Tramora"
                                      : std::string(c.chosen) == "documents" ? compatDocuments(library, "Documents")
                                                                             : compatDocuments(library, "My Documents");
            EXPECT_EQ(folders.originalsFolder, expected) << c.name << " / " << game;
        }
    }
}

// Besides choosing folders, the redirect makes the game's files visible in the Vfs. The saved game
// s.gs is an archive and shows up as a folder "s" with the archive's entries in it, while a map
// keeps its file name.
TEST(RedirectUserdata, MountsTheGameSavesAndMaps) {
    TempDir t;
    const fs::path user = t / "docs";
    t.write("docs/Tramora/saves/s.gs", GsArchive().stored("game.campaign", "c").bytes());
    t.write("docs/Tramora/maps/m.grid", "grid");
    Vfs vfs;
    UserFolders folders;
    folders.userFolder = user;
    redirectUserdata(vfs, folders, user / "Tramora");
    EXPECT_NE(vfs.find("vesk-tmr/saves/s/game.campaign"), nullptr);
    EXPECT_NE(vfs.find("vesk-tmr/maps/m.grid"), nullptr);
}

// Goes one step beyond redirectUserdata: the request arrives as UTF-16 text, and the chosen folder
// also becomes vfs.userdata, with its files found under "userdata/".
TEST(ApplyUserdataRequest, TheChosenFolderBecomesTheUserTree) {
    TempDir t;
    t.write("docs/Tramora/maps/m.grid", "grid");
    t.write("docs/Velmoor/maps/own.grid", "grid");
    t.write("docs/Other/x.txt", "x");
    {
        Vfs vfs;
        UserFolders folders;
        folders.userFolder = t / "docs";
        EXPECT_EQ(applyUserdataRequest(vfs, folders, (t / "docs/Tramora").u16string()), t / "docs/Velmoor");
        EXPECT_EQ(vfs.userdata, t / "docs/Velmoor");
        EXPECT_NE(vfs.find("userdata/maps/own.grid"), nullptr);
        EXPECT_NE(vfs.find("vesk-tmr/maps/m.grid"), nullptr);
        EXPECT_EQ(vfs.find("userdata/maps/m.grid"), nullptr);  // the game's map is not in the user tree
    }
    {
        Vfs vfs;
        UserFolders folders;
        folders.userFolder = t / "docs";
        // Other is taken as asked, so nothing is mounted under "vesk-tmr/", although docs/Tramora
        // with its map is still on disk.
        EXPECT_EQ(applyUserdataRequest(vfs, folders, (t / "docs/Other").u16string()), t / "docs/Other");
        EXPECT_NE(vfs.find("userdata/x.txt"), nullptr);
        EXPECT_EQ(vfs.find("vesk-tmr/maps/m.grid"), nullptr);
    }
}

TEST(UserDiskPath, OnlyBelowUserdata) {
    TempDir t;
    Vfs vfs;
    // A marker value: it shows that a refused path leaves the output argument untouched.
    fs::path out = "unchanged";
    EXPECT_FALSE(userDiskPath(vfs, "userdata/maps/a.grid", out));  // no user folder yet
    EXPECT_EQ(out, "unchanged");
    vfs.initUserdata(t / "user");
    EXPECT_TRUE(userDiskPath(vfs, "userdata/maps/a.grid", out));
    EXPECT_EQ(out, t / "user" / "maps/a.grid");
    EXPECT_FALSE(userDiskPath(vfs, "maps/a.grid", out));
    // The name has to match up to the slash. "userdatax" begins with the same eight letters but is
    // another folder.
    EXPECT_FALSE(userDiskPath(vfs, "userdatax/a", out));
}

// Child: USERFOLDER_TEST_ROOT holds docs/; asks for the folder in USERFOLDER_TEST_REQUEST.
TEST(UserFolderChild, DISABLED_Redirect) {
    // Leaves at once when run outside a child, for example with disabled tests switched on: the
    // two variables read below would then be missing, and a path cannot be built from a null
    // pointer.
    if (!isChildProcess()) return;
    const fs::path root = std::getenv("USERFOLDER_TEST_ROOT");
    Vfs vfs;
    UserFolders folders;
    folders.userFolder = root / "docs";
    // The returned path is dropped here because the parent judges the log lines.
    redirectUserdata(vfs, folders, std::getenv("USERFOLDER_TEST_REQUEST"));
}

TEST(RedirectUserdata, LogLines) {
    TempDir t;
    fs::create_directories(t / "docs/Tramora");
    const std::string docs = (t / "docs").string();
    struct Case {
        std::string request;
        std::string log;
    };
    const Case cases[] = {
        {docs + "/Tramora/",
         "[info] userdata: " + docs + "/Velmoor (Velmoor's folder; the scripts asked for the original's)\n"
         "[info] originals: " + docs + "/Tramora (read only: saves and maps are listed and copied in when opened)\n"},
        {docs + "/Other", "[info] userdata: " + docs + "/Other (as the scripts asked)\n"},
    };
    // One child for each request, so its error output holds the lines of that request alone. The
    // output is compared as a whole: an additional line, or a missing one, fails the case.
    for (const Case& c : cases) {
        ChildOptions o;
        // The expected lines begin directly with "[info]", so the child has to run without this
        // setting, whatever the parent's environment holds.
        o.env["VESK_LOG_TIME"] = std::nullopt;
        o.env["USERFOLDER_TEST_ROOT"] = t.path().string();
        o.env["USERFOLDER_TEST_REQUEST"] = c.request;
        const auto r = runTestInChild("UserFolderChild.DISABLED_Redirect", o);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, c.log) << c.request;
    }
}
