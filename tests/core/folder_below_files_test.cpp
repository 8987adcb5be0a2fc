// Whole files read and replaced directly in a folder the process owns (caches, the data folder):
// a link or FIFO planted at the name is never followed or waited on.
#include "core/folder_below.h"
#include "tests/support/planted_link.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vesk {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended and been reaped, as a killed writer's id is; -1 when none
// could be made.
pid_t goneProcess() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    if (pid < 0 || ::waitpid(pid, nullptr, 0) != pid) return -1;
    return pid;
}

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

// The leftovers of writers that were killed go, an empty folder of such a name too; a live
// writer's file, other files, a folder of such a name that holds something and whatever lies
// behind a link stay.
TEST(FolderBelowFiles, StaleTemporariesOfGoneWritersAreRemoved) {
    const pid_t gone = goneProcess();
    ASSERT_GT(gone, 0);
    test::TempDir dir;
    test::OutsideFolder outside;
    const std::string own = temporaryNameFor("own.dds");
    const std::string dead = "c.dds.vesk-" + std::to_string(gone) + "-0123456789abcdef.tmp";
    const std::string deadFolder = "d.dds.vesk-" + std::to_string(gone) + "-0123456789abcdef.tmp";
    const std::string fullFolder = "e.dds.vesk-" + std::to_string(gone) + "-0123456789abcdef.tmp";
    dir.write("a/b/" + dead, "stale");
    dir.write(dead, "stale");
    dir.write(own, "being written");
    dir.write("a/c.dds", "kept");
    dir.write("a/b/c.dds.tmp", "not ours");
    fs::create_directories(dir.path() / "a" / deadFolder);
    dir.write("a/" + fullFolder + "/inside", "kept");
    test::writeFile(outside.path() / dead, "outside");
    fs::create_directory_symlink(outside.path(), dir.path() / "away");
    EXPECT_EQ(removeStaleTemporaries(dir.path()), 3u);
    EXPECT_FALSE(fs::exists(dir.path() / "a" / deadFolder));
    EXPECT_EQ(test::regularFilesBelow(dir.path()),
              (std::vector<std::string>{"a/b/c.dds.tmp", "a/c.dds", "a/" + fullFolder + "/inside", own}));
    EXPECT_EQ(outside.files(), std::vector<std::string>{dead});
    EXPECT_EQ(removeStaleTemporaries(dir.path() / "missing"), 0u);
}

// A folder of the cache renamed away and replaced by a link to a folder outside while the clean-up
// removes the leftovers in it: the rest of them go from the folder it opened, nothing outside.
TEST(FolderBelowFiles, StaleTemporariesCleanUpStaysInAFolderSwappedForALink) {
    const pid_t gone = goneProcess();
    ASSERT_GT(gone, 0);
    test::TempDir dir;
    test::OutsideFolder outside;
    constexpr int kFiles = 10000;
    fs::create_directories(dir.path() / "a");
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = std::to_string(i) + ".dds.vesk-" + std::to_string(gone) + "-0123456789abcdef.tmp";
        for (const fs::path& folder : {dir.path() / "a", outside.path()}) {
            const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
    // At the first removal in "a", "a" goes and a link to the outside folder takes its name.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (dir.path() / "a").c_str(), IN_DELETE), 0);
    bool swapped = false;
    std::thread swapper([&] {
        pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, 30'000) != 1) return;
        swapped = ::rename((dir.path() / "a").c_str(), (dir.path() / "moved").c_str()) == 0 &&
                  ::symlink(outside.path().c_str(), (dir.path() / "a").c_str()) == 0;
    });
    const std::size_t removed = removeStaleTemporaries(dir.path());
    swapper.join();
    ::close(watch);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(outside.files().size(), std::size_t{kFiles}) << "nothing outside removed";
    EXPECT_EQ(removed, std::size_t{kFiles});
    EXPECT_EQ(test::regularFilesBelow(dir.path()), std::vector<std::string>{});
}

} // namespace
} // namespace vesk
