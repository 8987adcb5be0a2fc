// Whole files read and replaced directly in a folder the process owns (caches, the data folder):
// a link or FIFO planted at the name is never followed or waited on.
#include "core/folder_below.h"
#include "tests/support/planted_link.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vesk {
namespace {

namespace fs = std::filesystem;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(FolderBelowFiles, LinksAndFifosAreNeitherReadNorWrittenThrough) {
    test::TempDir dir, outside;
    const fs::path victim = outside.write("victim", "outside file");
    dir.write("plain", "plain file");
    fs::create_symlink(victim, dir.path() / "link");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    fs::create_directories(dir.path() / "folder");

    struct Case {
        const char* name;
        bool reads;
    };
    for (const Case& c : {Case{"plain", true}, Case{"link", false}, Case{"fifo", false}, Case{"folder", false},
                          Case{"missing", false}}) {
        Bytes out{1};
        EXPECT_EQ(readFileBelow(dir.path(), c.name, out), c.reads) << c.name;
        EXPECT_EQ(out, c.reads ? bytesOf("plain file") : Bytes{}) << c.name;
    }
    Bytes out;
    EXPECT_FALSE(readFileBelow(dir.path(), "plain", out, 9)) << "larger than allowed";
    EXPECT_TRUE(readFileBelow(dir.path(), "plain", out, 10));

    // Replacing puts a file of its own in the place of the link or FIFO; the victim stays.
    for (const char* name : {"link", "fifo", "plain", "new"}) {
        EXPECT_TRUE(replaceFileBelow(dir.path(), name, bytesOf(std::string("new ") + name))) << name;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() / name))) << name;
        EXPECT_EQ(test::readFile(dir.path() / name), std::string("new ") + name);
    }
    EXPECT_EQ(test::readFile(victim), "outside file");
    EXPECT_FALSE(replaceFileBelow(dir.path(), "folder", bytesOf("x"))) << "a folder is not replaced";
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 5u) << "no temporary file stays";
}

TEST(FolderBelowFiles, MissingFoldersAreMadeOnlyWhenAskedAndNeverBehindALink) {
    test::TempDir dir, outside;
    fs::create_directory_symlink(outside.path(), dir.path() / "away");
    struct Case {
        const char* rel;
        bool makeFolders;
        bool opens;
        const char* error;
    };
    const Case cases[] = {
        {"a/b/c.bin", false, false, "missing folder"},
        {"a/b/c.bin", true, true, ""},
        {"a/b/c.bin", true, true, ""},  // the folders exist now
        {"away/x/c.bin", true, false, "leads through a link"},
        {"a/away2/c.bin", true, true, ""},
    };
    for (const Case& c : cases) {
        FolderBelow folder;
        std::string error;
        EXPECT_EQ(folder.open(dir.path(), c.rel, &error, c.makeFolders), c.opens) << c.rel;
        EXPECT_EQ(error, c.error) << c.rel;
    }
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir.path() / "a/b")));
    EXPECT_TRUE(fs::is_empty(outside.path())) << "nothing made behind the link";
}

// The writer of every cache: the folders below the root are made or walked without following a
// link, so a link planted at any level refuses the write and nothing lands outside.
TEST(FolderBelowFiles, WritesMakingFoldersRefuseALinkAtEveryLevel) {
    struct Case {
        const char* linkAt;  // below the root; empty: none
        bool written;
    };
    for (const Case& c : {Case{"", true}, Case{"a", false}, Case{"a/b", false}, Case{"a/b/c.bin", true}}) {
        SCOPED_TRACE(c.linkAt);
        test::TempDir dir;
        test::OutsideFolder outside;
        const fs::path root = dir.path() / "cache";
        if (*c.linkAt) outside.plantLinkAt(root / c.linkAt);
        std::string error;
        EXPECT_EQ(replaceFileMakingFolders(root, "a/b/c.bin", bytesOf("cached"), 1, &error), c.written);
        EXPECT_EQ(error, c.written ? "" : "leads through a link");
        EXPECT_EQ(outside.files(), std::vector<std::string>{});
        if (c.written) EXPECT_EQ(test::readFile(root / "a/b/c.bin"), "cached");
    }
}

// The leftovers of writers that were killed go; a live writer's file, other files and whatever lies
// behind a link stay.
TEST(FolderBelowFiles, StaleTemporariesOfGoneWritersAreRemoved) {
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    test::TempDir dir;
    test::OutsideFolder outside;
    const std::string own = temporaryNameFor("own.dds");
    const std::string dead = "c.dds.vesk-" + std::to_string(gone) + "-0123456789abcdef.tmp";
    dir.write("a/b/" + dead, "stale");
    dir.write(dead, "stale");
    dir.write(own, "being written");
    dir.write("a/c.dds", "kept");
    dir.write("a/b/c.dds.tmp", "not ours");
    test::writeFile(outside.path() / dead, "outside");
    fs::create_directory_symlink(outside.path(), dir.path() / "away");
    EXPECT_EQ(removeStaleTemporaries(dir.path()), 2u);
    EXPECT_EQ(test::regularFilesBelow(dir.path()), (std::vector<std::string>{"a/b/c.dds.tmp", "a/c.dds", own}));
    EXPECT_EQ(outside.files(), std::vector<std::string>{dead});
    EXPECT_EQ(removeStaleTemporaries(dir.path() / "missing"), 0u);
}

} // namespace
} // namespace vesk
