// Whole files read and replaced directly in a folder the process owns (caches, the data folder):
// a link or FIFO planted at the name is never followed or waited on.
#include "core/folder_below.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>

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

} // namespace
} // namespace vesk
