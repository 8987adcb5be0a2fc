// The bodies of the user-folder natives: accepted script paths, showing in the file browser,
// renaming and removing maps and templates, the listings of the game's saves and maps and of a
// save folder, and the binding list.
#include "engine/stdlib/user_folder_natives.h"

#include "core/vfs.h"
#include "engine/runtime/import_originals.h"
#include "platform/folders.h"
#include "script/heap.h"
#include "script/value.h"
#include "tests/support/opened_urls.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace vesk::engine;
using vesk::Vfs;
using vesk::test::GsArchive;
using vesk::test::readFile;
using vesk::test::TempDir;

namespace {

// A file system whose user tree is `root`/user.
struct UserTree {
    // Declared before vfs, so the folder is there when the constructor mounts it and is removed
    // only after vfs is gone.
    TempDir t;
    Vfs vfs;
    UserTree() { vfs.initUserdata(t / "user"); }
    fs::path disk(const std::string& rel) const { return t / "user" / rel; }
    // Writes straight to the disk without telling vfs, so a test that relies on vfs.find calls
    // rescan after its writes.
    void file(const std::string& rel, std::string_view bytes = "x") const { t.write("user/" + rel, bytes); }
};

using vesk::test::OpenedUrls;

} // namespace

TEST(UserItemDiskPath, Table) {
    struct Case {
        const char* path;
        bool accepted;
    };
    const Case cases[] = {
        {"userdata/maps/a.grid", true},
        {"userdata/maps/x", true},
        {"userdata/templates/t", true},
        {"userdata/templates/t/inner.tpl", true},
        {"userdata/maps/", false},       // nothing after the slash
        {"userdata/templates/", false},
        {"userdata/maps", false},        // the roots only through "veskShowInExplorer"
        {"userdata/maps/../saves/s.gs", false},
        {"userdata/maps/a..grid", false},  // two dots inside a name too
        {"userdata/saves/s.gs", false},
        {"maps/a.grid", false},
        {"userdata/mapsx/a", false},
    };
    UserTree u;
    for (const Case& c : cases) {
        fs::path out;
        // None of these files is created: the answer depends on the form of the path and not on
        // whether the item exists.
        EXPECT_EQ(userItemDiskPath(u.vfs, c.path, out), c.accepted) << c.path;
        if (c.accepted) {
            // Nine characters are "userdata/", so "userdata/maps/x" is expected at maps/x below
            // the user folder. For refused paths nothing is asserted about out.
            EXPECT_EQ(out, u.disk(std::string(c.path).substr(9))) << c.path;
        }
    }
}

TEST(ShowInExplorer, RootsAndItems) {
    struct Case {
        const char* path;
        bool select;
        bool shown;
        const char* url;  // below "file://" + user folder
    };
    // The two roots are accepted here although userItemDiskPath refuses them, but only without a
    // trailing slash. With select set, the URL names the parent folder and not the item.
    const Case cases[] = {
        {"userdata/maps", false, true, "/maps"},
        {"userdata/templates", false, true, "/templates"},
        {"userdata/maps/a b.grid", false, true, "/maps/a%20b.grid"},
        {"userdata/maps/a.grid", true, true, "/maps"},  // select: the folder that holds it
        {"userdata/maps/", false, false, ""},
        {"userdata/maps/x..y", false, false, ""},
        {"userdata/saves", false, false, ""},
        {"userdata/saves/s.gs", false, false, ""},
    };
    UserTree u;
    for (const Case& c : cases) {
        // A new recorder for each row, so the size check below counts only what this call opened.
        OpenedUrls opened;
        EXPECT_EQ(showInExplorer(u.vfs, c.path, c.select), c.shown) << c.path;
        if (c.shown) {
            ASSERT_EQ(opened.urls.size(), 1u) << c.path;
            EXPECT_EQ(opened.urls[0], vesk::platform::fileUrl(u.t / "user") + c.url) << c.path;
        } else {
            EXPECT_TRUE(opened.urls.empty()) << c.path;
        }
    }
}

TEST(MapsRename, Cases) {
    UserTree u;
    u.file("maps/a.grid", "A");
    u.file("maps/b.grid", "B");
    // The files were written behind the back of vfs, which has to learn of them before the lookups
    // at the end can mean anything.
    u.vfs.rescan();
    EXPECT_FALSE(mapsRename(u.vfs, "userdata/maps/a.grid", "userdata/maps/b.grid"));  // target exists
    // A refused rename must leave both files as they were; distinct contents would show an
    // overwrite or a swap.
    EXPECT_EQ(readFile(u.disk("maps/a.grid")), "A");
    EXPECT_EQ(readFile(u.disk("maps/b.grid")), "B");
    EXPECT_FALSE(mapsRename(u.vfs, "userdata/maps/none.grid", "userdata/maps/c.grid"));
    EXPECT_FALSE(mapsRename(u.vfs, "userdata/maps/a.grid", "userdata/saves/a.grid"));
    // A root folder is no item to rename, and "maps2" does not count as maps merely because it
    // begins the same way.
    EXPECT_FALSE(mapsRename(u.vfs, "userdata/maps", "userdata/maps2/x"));

    // Makes sure the parent of the target exists, so the next call tests only the move from one
    // root to the other.
    fs::create_directories(u.disk("templates"));
    EXPECT_TRUE(mapsRename(u.vfs, "userdata/maps/a.grid", "userdata/templates/a.grid"));
    EXPECT_EQ(readFile(u.disk("templates/a.grid")), "A");
    EXPECT_EQ(u.vfs.find("userdata/maps/a.grid"), nullptr);  // rescanned
    EXPECT_NE(u.vfs.find("userdata/templates/a.grid"), nullptr);
}

TEST(MapsRemove, Cases) {
    UserTree u;
    u.file("templates/t/one.tpl");
    u.file("templates/t/deep/two.tpl");
    u.file("maps/m.grid");
    u.vfs.rescan();
    // The folder goes with all its contents, including the nested deep/two.tpl.
    EXPECT_TRUE(mapsRemove(u.vfs, "userdata/templates/t"));
    EXPECT_FALSE(fs::exists(u.disk("templates/t")));
    // The test does not rescan after the removal, so mapsRemove itself must have brought vfs up to
    // date.
    EXPECT_EQ(u.vfs.find("userdata/templates/t/one.tpl"), nullptr);
    EXPECT_FALSE(mapsRemove(u.vfs, "userdata/templates/t"));  // gone
    EXPECT_FALSE(mapsRemove(u.vfs, "userdata/maps"));
    EXPECT_FALSE(mapsRemove(u.vfs, "userdata/maps/"));
    // Shows that both refused calls on the root, with and without the slash, deleted nothing
    // inside it.
    EXPECT_TRUE(fs::exists(u.disk("maps/m.grid")));
}

TEST(OriginalListings, OfferWhatIsNotInYet) {
    TempDir t;
    UserFolders folders;
    folders.userFolder = t / "docs";
    Vfs vfs;
    // Nothing mounted: empty listings.
    EXPECT_TRUE(originalSaves(vfs, folders).empty());
    EXPECT_TRUE(originalMaps(folders).empty());

    const GsArchive save = GsArchive().stored("game.campaign", "c");
    // b is written before a, while the listing is expected in name order.
    t.write("docs/Tramora/saves/b.gs", save.bytes());
    t.write("docs/Tramora/saves/a.gs", GsArchive().stored("game.campaign", "other").bytes());
    // An archive without a game.campaign entry is not offered as a save; k.timeline below is
    // likewise left out of the maps.
    t.write("docs/Tramora/saves/nocampaign.gs", GsArchive().stored("x.script", "s").bytes());
    t.write("docs/Tramora/maps/n.grid", "N");
    t.write("docs/Tramora/maps/m.grid", "M");
    t.write("docs/Tramora/maps/k.timeline", "K");
    // redirectUserdata fills folders and returns the folder to mount as userdata/. It must run
    // before the listings, which are empty until then.
    vfs.initUserdata(redirectUserdata(vfs, folders, t / "docs/Tramora"));
    // Saves are listed without their extension, maps with it.
    EXPECT_EQ(originalSaves(vfs, folders), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(originalMaps(folders), (std::vector<std::string>{"m.grid", "n.grid"}));

    // The map is asked for without its extension, and the answer is the full name of the copy.
    EXPECT_EQ(importOriginal(vfs, folders, "map", "m"), "m.grid");
    EXPECT_EQ(importOriginal(vfs, folders, "save", "b"), "b");
    // What has been brought in is no longer offered, so each list shrinks by the imported item.
    EXPECT_EQ(originalSaves(vfs, folders), (std::vector<std::string>{"a"}));
    EXPECT_EQ(originalMaps(folders), (std::vector<std::string>{"n.grid"}));
}

TEST(SaveEntries, FoldersFirstThenSavesByName) {
    UserTree u;
    u.file("saves/a.gs");
    u.file("saves/B.GS");
    u.file("saves/c.txt");
    u.file("saves/.hidden.gs");
    u.file("saves/z/inner.gs");
    u.file("saves/.dot/inner.gs");
    // Two hours is 7200 seconds. The checks on age allow up to 100 seconds more, so a slow run
    // does not fail.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    fs::last_write_time(u.disk("saves/a.gs"), old);
    const std::vector<SaveEntry> got = saveEntries(u.vfs, "userdata/saves");
    // Only z, B and a remain: c.txt has the wrong extension, and names that begin with a dot are
    // skipped for files and folders alike.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].name, "z");
    EXPECT_FALSE(got[0].isFile);
    // The extension is matched in either case and cut off. Comparing units puts B (0x42) before a
    // (0x61), where an order blind to case would put a first.
    EXPECT_EQ(got[1].name, "B");
    EXPECT_TRUE(got[1].isFile);
    EXPECT_EQ(got[2].name, "a");
    EXPECT_GE(got[2].age, 7200);
    EXPECT_LT(got[2].age, 7300);
    EXPECT_GE(got[1].age, 0);
    EXPECT_LT(got[1].age, 100);

    // Not a folder below userdata/: nothing.
    for (const char* path : {"userdata/saves/a.gs", "userdata/none", "saves", "userdata/../user/saves",
                             "userdata/saves/../../user/saves"})
        EXPECT_TRUE(saveEntries(u.vfs, path).empty()) << path;
}

TEST(UserFolderNatives, BindingOrderAndCounts) {
    std::vector<std::string> got;
    // Copying the UTF-16 name unit by unit into a std::string is enough because the expected names
    // are plain ASCII.
    for (const UserFolderNative& n : userFolderNatives())
        got.push_back(std::string(n.name.begin(), n.name.end()) + " " + std::to_string(n.minArgs) + " " +
                      std::to_string(n.maxArgs));
    // The numbers are the fewest and most arguments, so "1 2" marks an optional second one. The
    // comparison covers the order too, so adding or moving a native means changing this list.
    EXPECT_EQ(got, (std::vector<std::string>{"veskShowInExplorer 1 2", "veskMapsRename 2 2", "veskMapsRemove 1 1",
                                             "veskOriginalSaves 0 0", "veskOriginalMaps 0 0",
                                             "veskImportOriginal 2 2", "veskSaveEntries 1 1"}));
}

TEST(UserFolderNativeValues, ScriptResults) {
    using vesk::script::Value;
    TempDir t;
    UserFolders folders;
    folders.userFolder = t / "docs";
    t.write("docs/Tramora/maps/m.grid", "M");
    t.write("docs/Tramora/saves/s.gs", GsArchive().stored("game.campaign", "c").bytes());
    Vfs vfs;
    vfs.initUserdata(redirectUserdata(vfs, folders, t / "docs/Tramora"));

    // Flattens a script array into the text of its elements, so whole listings can be compared at
    // once.
    auto texts = [](const Value& array) {
        std::vector<std::u16string> out;
        for (const Value& v : array.arrayObj()->elements) out.push_back(v.toString());
        return out;
    };
    EXPECT_EQ(texts(originalMapsValue(folders)), (std::vector<std::u16string>{u"m.grid"}));
    EXPECT_EQ(texts(originalSavesValue(vfs, folders)), (std::vector<std::u16string>{u"s"}));

    // Any value is read as text: an integer kind is a save.
    EXPECT_EQ(importOriginalValue(vfs, folders, Value::integer(1), Value::string(u"nothere")).toString(), u"");
    // The map is named with its extension here; OriginalListings uses the bare "m", and both forms
    // give "m.grid".
    EXPECT_EQ(importOriginalValue(vfs, folders, Value::string(u"map"), Value::string(u"m.grid")).toString(), u"m.grid");
    EXPECT_EQ(importOriginalValue(vfs, folders, Value::string(u"save"), Value::string(u"s")).toString(), u"s");
    // With nothing left to offer the result is still an array, only empty, so scripts can loop
    // over it without a special case.
    EXPECT_TRUE(originalMapsValue(folders).arrayObj()->elements.empty());

    // Created after the mount and without a rescan, yet expected in the listing, so the entries
    // must come from the disk at the time of the call.
    fs::create_directories(t / "docs/Velmoor/saves/z");
    const Value entries = saveEntriesValue(vfs, Value::string(u"userdata/saves"));
    const auto& rows = entries.arrayObj()->elements;
    ASSERT_EQ(rows.size(), 2u);
    const auto& folder = rows[0].arrayObj()->elements;
    // Each row is name, folder flag and age.
    ASSERT_EQ(folder.size(), 3u);
    EXPECT_EQ(folder[0].toString(), u"z");
    // The flag is the reverse of SaveEntry::isFile: true marks a folder.
    EXPECT_TRUE(folder[1].asBool());
    EXPECT_EQ(folder[2].tag(), vesk::script::Tag::Int);
    const auto& save = rows[1].arrayObj()->elements;
    EXPECT_EQ(save[0].toString(), u"s");
    EXPECT_FALSE(save[1].asBool());
    // The integer is read as the text "3", which names no folder below userdata/, so the array is
    // empty and no error is raised.
    EXPECT_TRUE(saveEntriesValue(vfs, Value::integer(3)).arrayObj()->elements.empty());
}
