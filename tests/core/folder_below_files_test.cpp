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

} // namespace
} // namespace vesk
