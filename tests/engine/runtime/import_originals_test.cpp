// Import of the game's own saves and maps into the product folder: listings, fingerprints, the
// choice of the copy's name, the rewrite of renamed saves, the import log and its log lines.
#include "engine/runtime/import_originals.h"

#include "core/archive.h"
#include "core/format.h"
#include "core/vfs.h"
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace fs = std::filesystem;
using namespace vesk::engine;
using vesk::Archive;
using vesk::Vfs;
using vesk::test::ChildOptions;
using vesk::test::GsArchive;
using vesk::test::isChildProcess;
using vesk::test::readFile;
using vesk::test::runTestInChild;
using vesk::test::TempDir;

namespace {

// The user folder after the scripts asked for the game's folder: docs/Tramora (the game's) and
// docs/Velmoor (the product folder, mounted as "userdata/").
struct ImportTree {
    fs::path root;
    Vfs vfs;
    UserFolders folders;

    explicit ImportTree(const fs::path& r) : root(r) {
        // The game's folders exist from the start. The product's saves and maps folders are not
        // made here, so a test can tell whether an import created them.
        fs::create_directories(root / "docs/Tramora/saves");
        fs::create_directories(root / "docs/Tramora/maps");
        folders.userFolder = root / "docs";
        // redirectUserdata fills in the two folders and returns the path to mount, so userFolder
        // has to be set before it runs.
        vfs.initUserdata(redirectUserdata(vfs, folders, root / "docs/Tramora"));
    }
    fs::path original(const std::string& rel, std::string_view bytes) const { return put("docs/Tramora/" + rel, bytes); }
    fs::path product(const std::string& rel, std::string_view bytes) const { return put("docs/Velmoor/" + rel, bytes); }
    fs::path productPath(const std::string& rel) const { return root / "docs/Velmoor" / rel; }
    std::string import(std::string_view kind, std::string_view name) { return importOriginal(vfs, folders, kind, name); }

private:
    // Writes straight to disk and not through the Vfs.
    fs::path put(const std::string& rel, std::string_view bytes) const {
        return vesk::test::writeFile(root / rel, bytes);
    }
};

// A save whose scripts name their own folder.
GsArchive saveArchive(const std::string& name, const std::string& extra = "") {
    const std::string own = "userdata/saves/" + name + "/";
    // The campaign, script and scenario entries hold 2 + 1 + 1 = 4 paths that a renamed copy must
    // change. The txt and cfg entries hold the same text and must come through untouched. Deflated
    // and stored entries are mixed so that the rewrite meets both.
    return GsArchive()
        .deflated("game.campaign", "load " + own + "a.map; load " + own + "b.map" + extra)
        .stored("x.script", "run(\"" + own + "x\")")
        .stored("y.scenario", own)
        .stored("notes.txt", own)
        .deflated("z.cfg", own + own);
}

std::string entryText(const Archive& a, const std::string& name) {
    for (const auto& e : a.entries) {
        // Takes the first entry of that name; a missing one fails the test and yields an empty
        // text.
        if (e.name != name) continue;
        vesk::Bytes b;
        EXPECT_TRUE(a.read(e, b));
        return std::string(b.begin(), b.end());
    }
    ADD_FAILURE() << "no entry " << name;
    return {};
}

std::string importLog(const ImportTree& tree) {
    std::error_code ec;
    // No log yet reads as empty, which lets tests check that nothing was recorded.
    return fs::exists(tree.productPath(kImportRecordName), ec) ? readFile(tree.productPath(kImportRecordName)) : "";
}

} // namespace

TEST(ListOriginals, ExtensionAndOrder) {
    TempDir t;
    // The extension must match in case, so c.GS and n.GRID stay out, and so does d.gs.bak, which
    // merely contains it.
    for (const char* f : {"saves/b.gs", "saves/a.gs", "saves/ab.gs", "saves/B.gs", "saves/c.GS", "saves/d.gs.bak",
                          "saves/e.txt", "maps/m.grid", "maps/m.dds", "maps/n.GRID", "maps/a.timeline"})
        t.write(f, "x");
    // A folder is not a save, even with the right extension.
    fs::create_directories(t / "saves/folder.gs");
    // Names come without extension and in byte order: capitals sort before small letters, so B
    // precedes a.
    EXPECT_EQ(listOriginals(ItemKind::save, t.path()), (std::vector<std::string>{"B", "a", "ab", "b"}));
    EXPECT_EQ(listOriginals(ItemKind::map, t.path()), (std::vector<std::string>{"m"}));
    // A missing folder gives an empty list, not an error.
    EXPECT_TRUE(listOriginals(ItemKind::map, t / "missing").empty());
}

TEST(ToCp1252, Table) {
    struct Case {
        const char* utf8;
        bool ok;
        std::string bytes;
    };
    const Case cases[] = {
        {"", true, ""},
        {"userdata/saves/a/", true, "userdata/saves/a/"},
        {"\xc3\xa9t\xc3\xa9", true, "\xe9t\xe9"},     // é: same value
        {"\xe2\x82\xac", true, "\x80"},               // €: from the 0x80-0x9F table
        {"\xc5\x93", true, "\x9c"},                   // œ
        {"\xc2\x81", true, "\x81"},                   // unassigned byte maps back from its C1 unit
        {"\xe6\x97\xa5", false, ""},                  // no 8-bit form
        {"a\xf0\x9f\x98\x80", false, ""},             // a surrogate pair
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(toCp1252(c.utf8, out), c.ok) << c.utf8;
        // The output is compared on success alone; after a failure its content is not part of the
        // contract tested here.
        if (c.ok) {
            EXPECT_EQ(out, c.bytes) << c.utf8;
        }
    }
}

TEST(Fingerprint, SaveIsItsBytesMapFoldsItsFiles) {
    TempDir t;
    t.write("saves/a.gs", "a");
    t.write("saves/f.gs", "foobar");
    // FNV-1a 64 reference values.
    EXPECT_EQ(itemFingerprint(ItemKind::save, t.path(), "a").hash, 0xaf63dc4c8601ec8cull);
    const Fingerprint f = itemFingerprint(ItemKind::save, t.path(), "f");
    EXPECT_TRUE(f.found);
    // The size is the length of the file, here the six bytes of the text.
    EXPECT_EQ(f.size, 6u);
    EXPECT_EQ(f.hash, 0x85944171f73967e8ull);
    EXPECT_FALSE(itemFingerprint(ItemKind::save, t.path(), "none").found);

    // A map: ".grid" then each companion as (extension in 32-bit units, size, hash).
    t.write("maps/m.grid", "a");
    const Fingerprint grid = itemFingerprint(ItemKind::map, t.path(), "m");
    // Recomputes the map's hash by hand, starting from the FNV-1a offset basis.
    std::uint64_t h = 0xcbf29ce484222325ull;
    // Feeds a number as the given count of bytes, lowest byte first. The character '.' fed as 4
    // bytes goes in as 2e 00 00 00, and the zero bytes change the hash too.
    auto feed = [&h](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            h ^= (v >> (8 * i)) & 0xff;
            h *= 0x100000001b3ull;
        }
    };
    // Extension, size and content hash go in, but not the map's name. That is why the same map
    // under another name still has the same fingerprint.
    for (char c : std::string(".grid")) feed(static_cast<unsigned char>(c), 4);
    feed(1, 8);
    feed(0xaf63dc4c8601ec8cull, 8);
    EXPECT_TRUE(grid.found);
    EXPECT_EQ(grid.size, 1u);
    EXPECT_EQ(grid.hash, h);

    t.write("maps/m.dds", "foobar");
    const Fingerprint withDds = itemFingerprint(ItemKind::map, t.path(), "m");
    // The sizes of the files add up: 1 + 6 = 7.
    EXPECT_EQ(withDds.size, 7u);
    EXPECT_NE(withDds.hash, grid.hash);
    // Same length as before, so the change can show in the hash alone.
    t.write("maps/m.dds", "foobaz");
    EXPECT_NE(itemFingerprint(ItemKind::map, t.path(), "m").hash, withDds.hash);
    // With the companion gone the fingerprint returns to that of the lone grid file.
    fs::remove(t / "maps/m.dds");
    EXPECT_EQ(itemFingerprint(ItemKind::map, t.path(), "m").hash, grid.hash);

    // Companions without a ".grid" are no map.
    t.write("maps/k.timeline", "t");
    EXPECT_FALSE(itemFingerprint(ItemKind::map, t.path(), "k").found);
}

TEST(Fingerprint, CacheFollowsSizeAndTime) {
    TempDir t;
    const fs::path p = t.write("saves/s.gs", "abc");
    // The first call reads the file and fills the cache that the rest of the test probes.
    const Fingerprint first = fileFingerprint(p);
    const auto stamp = fs::last_write_time(p);
    t.write("saves/s.gs", "abd");  // same size; with the old time the cached hash stands
    // Puts the old time back, so size and time both match the cached entry although the content
    // differs.
    fs::last_write_time(p, stamp);
    EXPECT_EQ(fileFingerprint(p).hash, first.hash);
    // A step of five seconds shows up even where file times are coarse.
    fs::last_write_time(p, stamp + std::chrono::seconds(5));
    EXPECT_NE(fileFingerprint(p).hash, first.hash);

    // Names that differ only in case are two files with their own entries.
    const fs::path upper = t.write("saves/S.gs", "xyz");
    // Both files are 3 bytes long and now share a time, so the path is what keeps their entries
    // apart.
    fs::last_write_time(upper, fs::last_write_time(p));
    EXPECT_NE(fileFingerprint(upper).hash, fileFingerprint(p).hash);
}

TEST(ImportOriginal, MapCopiedOnceThenFound) {
    TempDir t;
    ImportTree tree(t.path());
    tree.original("maps/m.grid", "grid");
    tree.original("maps/m.dds", "dds");
    tree.original("maps/m.scenario", "scen");
    // For a map the result carries the extension; for a save it is the bare name.
    EXPECT_EQ(tree.import("map", "m"), "m.grid");
    EXPECT_EQ(readFile(tree.productPath("maps/m.grid")), "grid");
    EXPECT_EQ(readFile(tree.productPath("maps/m.dds")), "dds");
    EXPECT_EQ(readFile(tree.productPath("maps/m.scenario")), "scen");
    // A companion the original lacks is skipped, not created empty.
    EXPECT_FALSE(fs::exists(tree.productPath("maps/m.timeline")));
    // The import makes the copy known to the Vfs itself; no rescan happens in this test.
    EXPECT_NE(tree.vfs.find("userdata/maps/m.grid"), nullptr);  // visible at once

    // The name with its extension means the same map, and the existing copy is found by content.
    EXPECT_EQ(tree.import("map", "m.grid"), "m.grid");
    std::istringstream lines(importLog(tree));
    int count = 0;
    for (std::string line; std::getline(lines, line);) ++count;
    // The second import made no copy, so it added no line.
    EXPECT_EQ(count, 1);
}

TEST(ImportOriginal, ClashingNamesGetSuffixes) {
    struct Case {
        const char* kind;
        std::vector<std::string> taken;  // product files with other content
        const char* expected;
    };
    // The plain name is tried first, then "(Tmr)", then "(Tmr 2)". A candidate is passed over if
    // one of the item's possible files has it: "m (Tmr).dds" alone blocks "m (Tmr)" for the grid
    // file as well. For a save, a folder of that name counts too.
    const Case cases[] = {
        {"map", {"maps/m.grid"}, "m (Tmr).grid"},
        {"map", {"maps/m.timeline"}, "m (Tmr).grid"},  // any of the four files takes the name
        {"map", {"maps/m.grid", "maps/m (Tmr).dds"}, "m (Tmr 2).grid"},
        {"save", {"saves/m.gs"}, "m (Tmr)"},
        {"save", {"saves/m/", "saves/m (Tmr).gs"}, "m (Tmr 2)"},  // a folder of the bare name too
    };
    for (const Case& c : cases) {
        TempDir t;
        ImportTree tree(t.path());
        tree.original("maps/m.grid", "grid");
        // Both originals exist in each case, so the kind decides which of them is imported.
        tree.original("saves/m.gs", saveArchive("m").bytes());
        for (const std::string& rel : c.taken) {
            // A trailing slash asks for a folder in place of a file.
            if (rel.back() == '/') fs::create_directories(tree.productPath(rel));
            else tree.product(rel, "other content");
        }
        // The taken files were written behind the Vfs's back; the rescan lets it see them.
        tree.vfs.rescan();
        EXPECT_EQ(tree.import(c.kind, "m"), c.expected) << c.kind << " " << c.taken.size();
        // The same import again finds the copy.
        EXPECT_EQ(tree.import(c.kind, "m"), c.expected) << c.kind << " " << c.taken.size();
    }
}

TEST(ImportOriginal, RenamedSaveHasItsPathsRewritten) {
    TempDir t;
    ImportTree tree(t.path());
    tree.original("saves/s.gs", saveArchive("s").bytes());
    // Occupies the name with other content, which forces the copy under a new name and so the
    // rewrite.
    tree.product("saves/s.gs", "unrelated");
    EXPECT_EQ(tree.import("save", "s"), "s (Tmr)");

    Archive copy;
    ASSERT_TRUE(copy.open(tree.productPath("saves/s (Tmr).gs")));
    std::vector<std::string> names;
    for (const auto& e : copy.entries) names.push_back(e.name);
    // The rewrite keeps the entries in their order.
    EXPECT_EQ(names, (std::vector<std::string>{"game.campaign", "x.script", "y.scenario", "notes.txt", "z.cfg"}));
    const std::string now = "userdata/saves/s (Tmr)/";
    const std::string old = "userdata/saves/s/";
    EXPECT_EQ(entryText(copy, "game.campaign"), "load " + now + "a.map; load " + now + "b.map");
    EXPECT_EQ(entryText(copy, "x.script"), "run(\"" + now + "x\")");
    // Here the path is the entire text of the entry, with nothing before or after it.
    EXPECT_EQ(entryText(copy, "y.scenario"), now);
    EXPECT_EQ(entryText(copy, "notes.txt"), old);   // other entries unchanged
    EXPECT_EQ(entryText(copy, "z.cfg"), old + old);
    // The file that held the name is left as it was.
    EXPECT_EQ(readFile(tree.productPath("saves/s.gs")), "unrelated");

    // The rewritten copy differs from the game's save; the import log finds it.
    EXPECT_EQ(importedAs(tree.folders, ItemKind::save, "s"), "s (Tmr)");
    EXPECT_EQ(tree.import("save", "s"), "s (Tmr)");
    // Without the log the second import would find no match by content and make another copy.
    EXPECT_FALSE(fs::exists(tree.productPath("saves/s (Tmr 2).gs")));
}

TEST(ImportOriginal, SaveUnderItsOwnNameIsAnExactCopy) {
    TempDir t;
    ImportTree tree(t.path());
    const std::string bytes = saveArchive("s").bytes();
    tree.original("saves/s.gs", bytes);
    EXPECT_EQ(tree.import("Map", "s"), "s");  // any kind text but "map" is a save
    // The name does not change, so no path needs rewriting and the bytes are copied as they are.
    EXPECT_EQ(readFile(tree.productPath("saves/s.gs")), bytes);
    const Fingerprint o = itemFingerprint(ItemKind::save, tree.folders.originalsFolder, "s");
    // Fields are split by tabs: kind, name, size and hash of the original, then name, size and
    // hash of the copy. Hashes have 16 hex digits. An exact copy repeats the original's numbers.
    EXPECT_EQ(importLog(tree), vesk::formatString("save\ts\t%llu\t%016llx\ts\t%llu\t%016llx\n",
                                                  static_cast<unsigned long long>(o.size),
                                                  static_cast<unsigned long long>(o.hash),
                                                  static_cast<unsigned long long>(o.size),
                                                  static_cast<unsigned long long>(o.hash)));
}

TEST(ImportOriginal, ImportLogOneLinePerCopy) {
    TempDir t;
    ImportTree tree(t.path());
    tree.original("maps/a.grid", "A");
    tree.original("maps/b.grid", "B");
    tree.original("saves/s.gs", saveArchive("s").bytes());
    tree.product("saves/s.gs", "unrelated");
    // The second round finds the three copies of the first, by content for the maps and through
    // the log for the renamed save.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(tree.import("map", "a"), "a.grid");
        EXPECT_EQ(tree.import("map", "b.grid"), "b.grid");
        EXPECT_EQ(tree.import("save", "s"), "s (Tmr)");
    }
    const Fingerprint a = itemFingerprint(ItemKind::map, tree.folders.originalsFolder, "a");
    const Fingerprint s = itemFingerprint(ItemKind::save, tree.folders.originalsFolder, "s");
    // The copy's own fingerprint, taken in the product folder, differs from the original's because
    // its paths were rewritten.
    const Fingerprint sc = itemFingerprint(ItemKind::save, tree.folders.productFolder, "s (Tmr)");
    // std::uint64_t may be unsigned long on some platforms, while %llu needs unsigned long long.
    auto ull = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    std::istringstream lines(importLog(tree));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    // Stops here on a wrong count, as the lines below index the vector.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], vesk::formatString("map\ta\t%llu\t%016llx\ta\t%llu\t%016llx", ull(a.size), ull(a.hash),
                                         ull(a.size), ull(a.hash)));
    // Lines follow the order of the imports, so the save is third.
    EXPECT_EQ(got[2], vesk::formatString("save\ts\t%llu\t%016llx\ts (Tmr)\t%llu\t%016llx", ull(s.size),
                                         ull(s.hash), ull(sc.size), ull(sc.hash)));
}

TEST(ImportedAs, ContentDecides) {
    TempDir t;
    ImportTree tree(t.path());
    tree.original("maps/m.grid", "grid");
    EXPECT_EQ(importedAs(tree.folders, ItemKind::map, "m"), "");
    // Placed by hand and not imported, so there is no log line and the match rests on the content.
    tree.product("maps/other.grid", "grid");  // the same content under another name
    EXPECT_EQ(importedAs(tree.folders, ItemKind::map, "m"), "other");
    tree.product("maps/m.grid", "grid");
    // Two copies now match; the one with the original's own name is preferred.
    EXPECT_EQ(importedAs(tree.folders, ItemKind::map, "m"), "m");
    // The original's fingerprint now covers two files, so neither copy matches any longer.
    tree.original("maps/m.dds", "dds");  // the game's map gained a companion
    EXPECT_EQ(importedAs(tree.folders, ItemKind::map, "m"), "");
    EXPECT_EQ(importedAs(tree.folders, ItemKind::map, "missing"), "");
}

TEST(ImportedAs, ImportLogLinesThatNoLongerMatch) {
    TempDir t;
    ImportTree tree(t.path());
    tree.original("saves/s.gs", saveArchive("s").bytes());
    tree.product("saves/s.gs", "unrelated");
    // The renamed copy has rewritten paths, so its content cannot match the original. What
    // importedAs answers below therefore depends on the log line.
    ASSERT_EQ(tree.import("save", "s"), "s (Tmr)");
    const std::string line = importLog(tree);
    ASSERT_FALSE(line.empty());
    // The line without its final LF, from which the cases build their variants.
    const std::string body = line.substr(0, line.size() - 1);
    struct Case {
        const char* name;
        std::string log;
        const char* found;
    };
    // A line needs exactly seven fields, the right kind and a copy name that stays inside the
    // folder. For the last case, the first 6 characters are "save", a tab and "s", and the tab
    // with "s (Tmr)" takes 8; the size and hash between them and the fields after them are kept,
    // so the copy name is the sole difference.
    const Case cases[] = {
        {"as written", line, "s (Tmr)"},
        {"CR before LF", body + "\r\n", "s (Tmr)"},
        {"six fields", body.substr(0, body.rfind('\t')) + "\n", ""},
        {"eight fields", body + "\textra\n", ""},
        {"other kind", "map" + body.substr(4) + "\n", ""},
        {"copy name leading out", "save\ts" + body.substr(6, body.find("\ts (Tmr)") - 6) + "\t../x" +
                                      body.substr(body.find("\ts (Tmr)") + 8) + "\n", ""},
    };
    for (const Case& c : cases) {
        // Overwrites the whole log with the line under test.
        tree.product(kImportRecordName, c.log);
        EXPECT_EQ(importedAs(tree.folders, ItemKind::save, "s"), c.found) << c.name;
    }
    // A copy edited since no longer matches its line.
    tree.product(kImportRecordName, line);
    // The line records the copy's size and hash, and the edited file no longer has them.
    tree.product("saves/s (Tmr).gs", "edited");
    EXPECT_EQ(importedAs(tree.folders, ItemKind::save, "s"), "");
}

TEST(ImportOriginal, RefusedNamesWriteNothing) {
    // Path separators, dot names, the empty name, characters that Windows bars from file names,
    // and the tab and line breaks that would split a log line.
    const char* names[] = {"a/b", "a:b", ".", "..", "", "a\\b", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b",
                           "a\tb", "a\nb", "a\rb"};
    TempDir t;
    ImportTree tree(t.path());
    // With a real original in place the folders are usable, so it is the name that stops the
    // import.
    tree.original("maps/a.grid", "grid");
    for (const char* name : names) {
        EXPECT_EQ(tree.import("map", name), "") << name;
        EXPECT_EQ(tree.import("save", name), "") << name;
    }
    // Not even the target folders are made: the name is checked before anything is created.
    EXPECT_FALSE(fs::exists(tree.productPath("maps")));
    EXPECT_FALSE(fs::exists(tree.productPath("saves")));
    EXPECT_EQ(importLog(tree), "");
}

TEST(ImportOriginal, NeedsBothFoldersAndTheUserTree) {
    TempDir t;
    {
        ImportTree tree(t / "a");
        tree.original("maps/m.grid", "grid");
        // A changed copy of the folders, so that the later calls still use the complete set.
        UserFolders noProduct = tree.folders;
        noProduct.productFolder.clear();
        EXPECT_EQ(importOriginal(tree.vfs, noProduct, "map", "m"), "");
        // The user tree is somewhere else than the product folder: nothing is written.
        Vfs other;
        // The Vfs writes below its own user tree. With that tree elsewhere, a copy would land
        // outside the product folder.
        other.initUserdata(t / "elsewhere");
        EXPECT_EQ(importOriginal(other, tree.folders, "map", "m"), "");
        // A Vfs without a user tree has nowhere to write.
        Vfs none;
        EXPECT_EQ(importOriginal(none, tree.folders, "map", "m"), "");
        EXPECT_FALSE(fs::exists(tree.productPath("maps/m.grid")));
        // Checks the other side as well: the refused import left nothing in the foreign tree.
        EXPECT_FALSE(fs::exists(t / "elsewhere/maps"));
    }
}

TEST(ParseImportRecords, Table) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> kept;  // "kind|name|size|hash|copy|size|hash" per record
    };
    // Sizes are decimal and hashes hexadecimal, so ff is read as 255 and A as 10. Text that is no
    // number counts as 0 and still gives a record, whereas a wrong number of fields drops the
    // line. Values too large for 64 bits stop at 2^64 - 1.
    const Case cases[] = {
        {"empty", "", {}},
        {"one line", "map\tm\t12\t00000000000000ff\tm\t12\t00000000000000ff\n", {"map|m|12|255|m|12|255"}},
        {"no final LF", "save\ts\t1\t2\ts (Tmr)\t3\tA", {"save|s|1|2|s (Tmr)|3|10"}},
        {"CR before LF", "save\ts\t1\t2\tc\t3\t4\r\n", {"save|s|1|2|c|3|4"}},
        {"six and eight fields", "a\tb\t1\t2\tc\t3\nx\ty\t1\t2\tz\t3\t4\t5\n", {}},
        {"not numbers", "map\tm\tx\tzz\tm\t\t\n", {"map|m|0|0|m|0|0"}},
        {"overflow saturates", "map\tm\t99999999999999999999\t1ffffffffffffffff\tm\t0\t0\n",
         {"map|m|18446744073709551615|18446744073709551615|m|0|0"}},
        {"order kept", "map\tb\t1\t1\tb\t1\t1\nmap\ta\t1\t1\ta\t1\t1\n", {"map|b|1|1|b|1|1", "map|a|1|1|a|1|1"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        // Prints both numbers in decimal, so the expected hashes above are not in hex.
        for (const ImportRecord& r : parseImportRecords(c.text))
            got.push_back(r.kind + "|" + r.name + "|" + std::to_string(r.size) + "|" + std::to_string(r.hash) + "|" +
                          r.copyName + "|" + std::to_string(r.copySize) + "|" + std::to_string(r.copyHash));
        EXPECT_EQ(got, c.kept) << c.name;
    }
}

TEST(AppendImportRecord, RefusesLineBreakingNames) {
    TempDir t;
    Vfs vfs;
    vfs.initUserdata(t / "p");
    // Found, with size 1 and hash 2.
    const Fingerprint f{true, 1, 2};
    EXPECT_TRUE(appendImportRecord(vfs, ItemKind::map, "m", "m", f, f));
    EXPECT_FALSE(appendImportRecord(vfs, ItemKind::map, "m\tx", "m", f, f));
    // The line feed would end the record early and start a second one with text taken from the
    // name. Both the original's and the copy's name are checked.
    EXPECT_FALSE(appendImportRecord(vfs, ItemKind::map, "m", "m\nsave\tforged", f, f));
    // The refused calls left the log as the first one wrote it.
    EXPECT_EQ(readFile(t / "p" / kImportRecordName), "map\tm\t1\t0000000000000002\tm\t1\t0000000000000002\n");
}

// Child: IMPORT_TEST_ROOT names an empty folder; IMPORT_TEST_CASE the scenario. Everything logged
// after the "--" line is what the parent checks.
TEST(ImportChild, DISABLED_Scenario) {
    // In a normal run there is no scenario to play, so the test ends at once.
    if (!isChildProcess()) return;
    // The parent sets both variables; a null from getenv could not be turned into a path or a
    // string.
    ImportTree tree(std::getenv("IMPORT_TEST_ROOT"));
    const std::string scenario = std::getenv("IMPORT_TEST_CASE");
    tree.original("maps/m.grid", "grid");
    tree.original("maps/m.dds", "dds");
    tree.original("saves/s.gs", saveArchive("s").bytes());
    // Not an archive. Copied under its own name it would go through byte for byte, so it fails
    // only when its paths have to be rewritten.
    tree.original("saves/bad.gs", "not a package");
    tree.product("saves/s.gs", "unrelated");
    // Takes that name, which forces the renamed copy and with it the attempt to open the archive.
    tree.product("saves/bad.gs", "unrelated");
    // Done before the marker, so whatever the setup logs is cut off by the parent.
    tree.vfs.rescan();
    std::fputs("--\n", stderr);
    if (scenario == "map") {
        tree.import("map", "m");
        // The second call must log that the copy is already there, and it names the map with its
        // extension to reach the same item.
        tree.import("map", "m.grid");
    } else if (scenario == "save") {
        tree.import("save", "s");
        tree.import("save", "s");
    } else if (scenario == "refused") {
        // Four refusals with different causes: two names with control characters, a map that does
        // not exist, and a save that cannot be opened.
        tree.import("map", "a\nb");
        tree.import("save", "a\tb");
        tree.import("map", "k");
        tree.import("save", "bad");
    } else if (scenario == "outside") {
        Vfs other;
        // The user tree lies beside the product folder, so the import must refuse to write.
        other.initUserdata(tree.root / "elsewhere");
        importOriginal(other, tree.folders, "map", "m");
    }
}

TEST(ImportOriginal, LogLines) {
    auto ull = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    // Expected lines are built once the child has run, from the fingerprints of its files.
    for (const char* scenario : {"map", "save", "refused", "outside"}) {
        // A fresh folder per scenario, so no copy or log carries over from the one before.
        TempDir t;
        ChildOptions o;
        // The expected lines hold no time, so this variable gets no value in the child.
        o.env["VESK_LOG_TIME"] = std::nullopt;
        o.env["IMPORT_TEST_ROOT"] = t.path().string();
        o.env["IMPORT_TEST_CASE"] = scenario;
        const auto r = runTestInChild("ImportChild.DISABLED_Scenario", o);
        // Shows the child's log when it fails; without a clean exit there may be no marker to
        // search for.
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::string log;
        // Skips the marker and its line feed, 3 characters in all.
        std::istringstream in(r.err.substr(r.err.find("--\n") + 3));
        for (std::string line; std::getline(in, line);)
            if (line.find("] vfs: ") == std::string::npos) log += line + "\n";

        const std::string tramora = (t / "docs/Tramora").string();
        const fs::path product = t / "docs/Velmoor";
        std::string expected;
        // Two lines are due: one for the copy and one for the second import, which finds it. Both
        // sides share size and hash, as a map is copied unchanged.
        if (std::string(scenario) == "map") {
            const Fingerprint o = itemFingerprint(ItemKind::map, tramora, "m");
            expected = vesk::formatString("[info] import: copied map 'm' (size %llu, hash %016llx) from %s to "
                                          "Velmoor as 'm' (size %llu, hash %016llx)\n",
                                          ull(o.size), ull(o.hash), tramora.c_str(), ull(o.size), ull(o.hash)) +
                       vesk::formatString("[info] import: map 'm' (size %llu, hash %016llx) is already in Velmoor "
                                          "as 'm'; loading that\n",
                                          ull(o.size), ull(o.hash));
        } else if (std::string(scenario) == "save") {
            const Fingerprint o = itemFingerprint(ItemKind::save, tramora, "s");
            // Taken from the finished copy, whose size and hash differ from the original's after
            // the rewrite.
            const Fingerprint c = itemFingerprint(ItemKind::save, product, "s (Tmr)");
            // The count is that of the paths in the campaign, script and scenario entries; the txt
            // and cfg entries do not add to it. This line comes before the copy is reported.
            expected = "[info] import: save renamed to 's (Tmr)', 4 path(s) rewritten\n" +
                       vesk::formatString("[info] import: copied save 's' (size %llu, hash %016llx) from %s to "
                                          "Velmoor as 's (Tmr)' (size %llu, hash %016llx)\n",
                                          ull(o.size), ull(o.hash), tramora.c_str(), ull(c.size), ull(c.hash)) +
                       vesk::formatString("[info] import: save 's' (size %llu, hash %016llx) is already in Velmoor "
                                          "as 's (Tmr)'; loading that\n",
                                          ull(o.size), ull(o.hash));
        } else if (std::string(scenario) == "outside") {
            // The message names the folder the copy would have gone to, not the map.
            expected = "[error] import: refused to write outside the Velmoor folder: " + (product / "maps").string() + "\n";
        } else {
            const std::string bad = tramora + "/saves/bad.gs";
            // Control characters in a name are written as escapes, so a name cannot break the log
            // into extra lines. The four imports give five lines, because the bad save first
            // reports why it cannot be opened and then which copy failed.
            expected = "[error] import: no original map 'a\\nb'\n"
                       "[error] import: no original save 'a\\tb'\n"
                       "[error] import: original map 'k' not found in " + tramora + "\n"
                       "[error] import: cannot open " + bad + ": too short\n"
                       "[error] import: cannot copy save 'bad' to '" + (product / "saves/bad (Tmr).gs").string() + "'\n";
        }
        // Compares the whole text, so a missing, extra or reordered line fails too.
        EXPECT_EQ(log, expected) << scenario;
    }
}
