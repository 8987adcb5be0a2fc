/*
 * Checks that the index a Vfs keeps and the files on disk stay in step through reads, writes,
 * package writes, rescans and failures. Records come in three kinds, disk, archive and memory, and
 * many tests follow one path as a write or a settled package moves it from one kind to another. A
 * written package is first served from memory; finishWrites or a rescan then mounts the file and
 * turns its records into archive ones. Tests that look at the disk after background work call
 * waitForWrites or finishWrites first. The last test kills a second copy of this program during a
 * large write and checks that the target is still whole.
 */
#include "core/crash_state.h"
#include "core/folder_below.h"
#include "core/text.h"
#include "core/vfs.h"
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace vesk;
using vesk::test::GameFolder;
using vesk::test::GsArchive;
using vesk::test::readFile;
using vesk::test::logged;
namespace fs = std::filesystem;

namespace {

// Matches the text right after a "] " in a line and leaves the rest of the line open, for messages
// that end in a varying value such as a duration.
bool loggedStart(const std::string& text) {
    for (const std::string& line : crashLogSnapshot())
        if (line.find("] " + text) != std::string::npos) return true;
    return false;
}

// Folds a failed read into the text "<fail>", so one comparison covers both result and content. A
// test file must therefore not hold that text itself.
std::string readVfs(const Vfs& v, std::string_view vpath, std::string* error = nullptr) {
    Bytes out;
    if (!v.read(vpath, out, error)) return "<fail>";
    return std::string(out.begin(), out.end());
}

Vfs::SharedBytes shared(std::string_view s) { return std::make_shared<const Bytes>(s.begin(), s.end()); }

// Every file below `root`, as paths relative to it.
std::vector<std::string> filesBelow(const fs::path& root) {
    // The iterator does not enter linked folders, so a link back to the root cannot make it loop.
    // is_directory() does follow links: a link to a folder is left out, a link to a file is
    // listed.
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) out.push_back(pathToUtf8(e.path().lexically_relative(root)));
    // Directory order is unspecified; sorting lets callers compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
}

// A game folder with a user folder "user" inside it.
struct UserVfs {
    // Declared before the Vfs, so it is destroyed after it and the folder outlives its user.
    GameFolder g;
    Vfs v;
    // Scans while the folder is still empty. A test that adds files afterwards has to call
    // rescan() before the index knows them.
    UserVfs() {
        v.gameRoot = g.root();
        v.rescan();
        v.initUserdata(g / "user");
    }
};

} // namespace

TEST(VfsRead, RecordsOfEveryKind) {
    UserVfs u;
    u.g.archive("pack.gs", GsArchive().stored("a.txt", "stored").deflated("b.txt", std::string(9000, 'z')));
    u.g.loose("loose.txt", "on disk");
    u.v.rescan();
    // Paths below memory/ accept writes although they lie outside userdata/. The bytes live in the
    // index record, which is why the later rescan must not drop it.
    ASSERT_TRUE(u.v.write("memory/m", asBytes("in memory")));
    EXPECT_EQ(readVfs(u.v, "pack/a.txt"), "stored");
    EXPECT_EQ(readVfs(u.v, "pack/b.txt"), std::string(9000, 'z'));
    EXPECT_EQ(readVfs(u.v, "loose.txt"), "on disk");
    EXPECT_EQ(readVfs(u.v, "memory/m"), "in memory");
    std::string error;
    EXPECT_EQ(readVfs(u.v, "nothing", &error), "<fail>");
    EXPECT_EQ(error, "not found");

    struct HeadCase {
        const char* path;
        std::size_t n;
        std::string expect;
    };
    // Covers a length below the size (3 of "stored" gives "sto"), one above it (100 gives all 7
    // bytes of "on disk") and zero, which succeeds with an empty result.
    for (const HeadCase& c : {HeadCase{"pack/a.txt", 3, "sto"}, HeadCase{"pack/b.txt", 5, "zzzzz"},
                              HeadCase{"loose.txt", 2, "on"}, HeadCase{"loose.txt", 100, "on disk"},
                              HeadCase{"memory/m", 0, ""}, HeadCase{"memory/m", 100, "in memory"}}) {
        // Starts with three stale bytes, so a readHead that appended, or left the buffer alone for
        // a length of 0, would fail the comparison.
        Bytes out{1, 2, 3};
        ASSERT_TRUE(u.v.readHead(c.path, out, c.n)) << c.path << " " << c.n;
        EXPECT_EQ(std::string(out.begin(), out.end()), c.expect) << c.path << " " << c.n;
    }
    Bytes out;
    EXPECT_FALSE(u.v.readHead("nothing", out, 4));

    // Memory records survive a full scan; share hands out the index's own buffer for them only.
    u.v.rescan();
    EXPECT_EQ(readVfs(u.v, "memory/m"), "in memory");
    // Shared pointers compare by address, so a copy with equal bytes would not pass.
    EXPECT_EQ(u.v.share("memory/m"), u.v.find("memory/m")->bytes);
    auto disk = u.v.share("loose.txt");
    ASSERT_TRUE(disk);
    EXPECT_EQ(std::string(disk->begin(), disk->end()), "on disk");
    EXPECT_FALSE(u.v.share("nothing"));
}

TEST(VfsRead, DiskRecordsThatDoNotRead) {
    UserVfs u;
    // A named pipe among the loose files fails at once instead of blocking the reader.
    ASSERT_EQ(::mkfifo((u.g / "pipe").c_str(), 0600), 0);
    u.g.loose("gone.txt", "x");
    u.v.rescan();
    // Removed after the scan, so the record still exists and only opening fails. That gives
    // "cannot open", where a path without a record gives "not found".
    fs::remove(u.g / "gone.txt");
    Bytes out;
    std::string error;
    EXPECT_FALSE(u.v.read("pipe", out, &error));
    EXPECT_FALSE(u.v.readHead("pipe", out, 4));
    EXPECT_FALSE(u.v.read("gone.txt", out, &error));
    EXPECT_EQ(error, "cannot open");
    // A write into a folder that does not exist fails with a warning naming the file, and the
    // index does not learn of a file that is not there.
    EXPECT_FALSE(u.v.write("userdata/missing/x.txt", asBytes("x")));
    EXPECT_TRUE(logged("vfs: write: cannot open " + pathToUtf8(u.g / "user" / "missing" / "x.txt")));
    EXPECT_EQ(u.v.find("userdata/missing/x.txt"), nullptr);
    EXPECT_EQ(readVfs(u.v, "userdata/missing/x.txt", &error), "<fail>");
}

TEST(VfsWrite, WritesBelowUserdataReplaceTheRecordAndTheFile) {
    UserVfs u;
    u.g.loose("user/p.gs", GsArchive().stored("e.txt", "from package").bytes());
    u.v.rescan();
    // The entries of p.gs appear below userdata/p/, the package name without its extension,
    // although no folder p exists on disk yet.
    ASSERT_EQ(u.v.find("userdata/p/e.txt")->kind, Vfs::Kind::archive);
    // Its folder missing, the write fails and the package's entry still answers.
    EXPECT_FALSE(u.v.write("userdata/p/e.txt", asBytes("lost")));
    EXPECT_EQ(u.v.find("userdata/p/e.txt")->kind, Vfs::Kind::archive);
    EXPECT_EQ(readVfs(u.v, "userdata/p/e.txt"), "from package");
    fs::create_directories(u.g / "user" / "p");
    // With the folder in place the same write succeeds, and the disk record takes over the path
    // from the package entry.
    ASSERT_TRUE(u.v.write("userdata/p/e.txt", asBytes("mine")));
    EXPECT_EQ(u.v.find("userdata/p/e.txt")->kind, Vfs::Kind::disk);
    EXPECT_EQ(readVfs(u.v, "userdata/p/e.txt"), "mine");
    ASSERT_TRUE(u.v.write("userdata/p/e.txt", asBytes("second")));
    // Reads the file directly, past the index, to show that the second write replaced the content
    // on disk too.
    EXPECT_EQ(readFile(u.g / "user" / "p" / "e.txt"), "second");
    // No temporary file is left beside it.
    EXPECT_EQ(filesBelow(u.g / "user" / "p"), std::vector<std::string>{"e.txt"});

    // Background writes land once waited for.
    u.v.backgroundWrites = true;
    ASSERT_TRUE(u.v.write("userdata/bg.txt", asBytes("later")));
    // Called on the class, not on an instance. Until it returns, the file may be missing or not
    // yet replaced.
    Vfs::waitForWrites();
    EXPECT_EQ(readFile(u.g / "user" / "bg.txt"), "later");
}

TEST(VfsWrite, RefusedOutsideUserdata) {
    // Builds the Vfs by hand, because UserVfs would already have set the user folder whose absence
    // is tested here.
    GameFolder g;
    Vfs v;
    v.gameRoot = g.root();
    v.rescan();
    // Before a user folder is set, even userdata/ is refused, and the warning says why.
    EXPECT_FALSE(v.write("userdata/a.txt", asBytes("x")));
    EXPECT_TRUE(logged("vfs: refused write to userdata/a.txt: no user folder is set (init_userdata)"));
    EXPECT_FALSE(v.writePackage("userdata/p.gs", {}));
    EXPECT_TRUE(logged("vfs: refused write to userdata/p.gs: no user folder is set (init_userdata)"));
    fs::path below;
    EXPECT_FALSE(v.writableDiskPath("userdata/b.txt", below));
    EXPECT_TRUE(logged("vfs: refused disk change to userdata/b.txt: no user folder is set (init_userdata)"));
    EXPECT_FALSE(v.write("metro/a.txt", asBytes("x")));
    EXPECT_TRUE(logged("vfs: refused write outside userdata/: metro/a.txt"));
    EXPECT_FALSE(v.writePackage("metro/p.gs", {}));
    fs::path out;
    EXPECT_FALSE(v.writableDiskPath("metro/a.txt", out));
    EXPECT_TRUE(logged("vfs: refused disk change outside userdata/: metro/a.txt"));
    // A refusal must leave nothing behind: no record, no pending package and no file.
    EXPECT_TRUE(v.index.empty());
    EXPECT_TRUE(v.pending.empty());
    EXPECT_TRUE(filesBelow(g.root()).empty());
    // With writeAnywhere, a checked path below the game folder; a package there is found by a
    // full scan once settled.
    v.writeAnywhere = true;
    EXPECT_TRUE(v.write("a.txt", asBytes("x")));
    EXPECT_EQ(readFile(g / "a.txt"), "x");
    // writeAnywhere widens the allowed area to the game folder, but a path that climbs out of it
    // is still refused.
    EXPECT_FALSE(v.write("../a.txt", asBytes("x")));
    ASSERT_TRUE(v.writePackage("pk.gs", {{"e", std::make_shared<const Bytes>(Bytes{'y'})}}));
    EXPECT_EQ(v.find("pk/e")->kind, Vfs::Kind::memory);
    v.finishWrites(true);
    EXPECT_EQ(v.find("pk/e")->kind, Vfs::Kind::archive);
}

TEST(VfsWrite, HostileUserPathsAreRefusedEverywhere) {
    GameFolder g;  // holds the user folder and, beside it, what an escape would reach
    g.folder("user/sub");
    g.loose("outside.txt", "keep");
    ASSERT_EQ(::symlink((g / "").c_str(), (g / "user" / "up").c_str()), 0);
    ASSERT_EQ(::symlink((g / "outside.txt").c_str(), (g / "user" / "file-link").c_str()), 0);
    Vfs v;
    v.gameRoot = g / "game";
    v.initUserdata(g / "user");
    // Taken after the links are made and the folder is mounted, so any later difference comes from
    // the calls under test.
    const auto before = filesBelow(g.root());
    const std::size_t records = v.index.size();  // the scan follows the links for reading

    // The explicit length keeps the zero byte: 9 for "userdata/" plus 3 for a, zero and b. Without
    // it the string would end at "userdata/a", an ordinary name.
    const std::string nul("userdata/a\0b", 12);
    // The cases cover an empty remainder, dot components even where they would stay inside, empty
    // components, backslashes, a drive letter, links to a folder and to a file, and prefixes that
    // only resemble userdata/. up/new.txt does not exist yet, so the link has to be noticed in its
    // parent folder.
    const std::vector<std::string> hostile = {
        "userdata/",
        "userdata//etc/x",
        "userdata/../x",
        "userdata/../../x",
        "userdata/sub/../../x",
        "userdata/./x",
        "userdata/.",
        "userdata/..",
        "userdata/sub/..",
        "userdata/a//b",
        "userdata/a\\..\\..\\x",
        "userdata/..\\x",
        nul,
        "userdata//",
        "userdata/up/outside.txt",
        "userdata/up/new.txt",
        "userdata/file-link",
        "userdata/c:/x",
        "userdatax/a",
        "/userdata/a",
        "../userdata/a",
        "userdata/sub/./x",
    };
    for (const std::string& p : hostile) {
        // PrintToString escapes the zero byte, so the failing path can be read in the message.
        SCOPED_TRACE(testing::PrintToString(p));
        std::string why;
        EXPECT_FALSE(v.userPathFor(p, &why));
        EXPECT_FALSE(why.empty());
        EXPECT_FALSE(v.write(p, asBytes("evil")));
        // Tries the path both as a parent folder and, on the next line, as the package file
        // itself.
        EXPECT_FALSE(v.writePackage(p + "/x.gs", {{"a", shared("evil")}}));
        EXPECT_FALSE(v.writePackage(p, {{"a", shared("evil")}}));
        // A preset value shows that a refusal leaves the output argument untouched.
        fs::path out("unchanged");
        EXPECT_FALSE(v.writableDiskPath(p, out));
        EXPECT_EQ(out, fs::path("unchanged"));
        EXPECT_EQ(v.index.size(), records);
    }
    EXPECT_TRUE(logged("vfs: refused write outside userdata/: userdata/../../x"));
    EXPECT_TRUE(v.pending.empty());
    // Waits before comparing the disk, so a write wrongly queued in the background would have
    // landed and be noticed.
    Vfs::waitForWrites();
    EXPECT_EQ(filesBelow(g.root()), before);
    EXPECT_EQ(readFile(g / "outside.txt"), "keep");

    // Ordinary names pass, dots inside names included; a trailing '/' names the folder.
    for (const char* ok : {"userdata/a.txt", "userdata/sub/x..y", "userdata/.hidden", "userdata/sub/"}) {
        auto p = v.userPathFor(ok);
        ASSERT_TRUE(p) << ok;
        // substr(9) cuts off "userdata/". Only the first component is compared: for
        // userdata/sub/x..y, "sub" on both sides.
        EXPECT_EQ(*p->lexically_relative(g / "user").begin(), fs::path(std::string(ok).substr(9)).begin()->string()) << ok;
    }
    EXPECT_EQ(*safePathBelow("/r", "a/b"), fs::path("/r/a/b"));
}

TEST(VfsPackage, ReadableAtOnceAndMountedWhenSettled) {
    UserVfs u;
    u.g.folder("user/saves");
    ASSERT_TRUE(u.v.writePackage("userdata/saves/s.gs", {{"a.txt", shared("first")}}));
    EXPECT_EQ(readVfs(u.v, "userdata/saves/s/a.txt"), "first");
    // Folders are recorded with a trailing '/'. No scan has run since this one was made, so the
    // record comes from writing the package.
    EXPECT_EQ(u.v.find("userdata/saves/")->kind, Vfs::Kind::disk);
    Vfs::waitForWrites();
    // The file is complete by now, but waiting alone does not mount it; the records change kind
    // only in finishWrites below.
    EXPECT_EQ(u.v.find("userdata/saves/s/a.txt")->kind, Vfs::Kind::memory);
    EXPECT_TRUE(loggedStart("writePackage userdata/saves/s.gs: 1 files, 0.0 MB packed to 0.0 MB in "));
    u.v.finishWrites(true);
    EXPECT_TRUE(u.v.pending.empty());
    ASSERT_EQ(u.v.find("userdata/saves/s/a.txt")->kind, Vfs::Kind::archive);
    EXPECT_EQ(readVfs(u.v, "userdata/saves/s/a.txt"), "first");
    EXPECT_TRUE(logged("vfs: mounted userdata/saves/s.gs (1 entries)"));
    EXPECT_FALSE(fs::exists(u.g / "user/saves/s.gs.tmp"));

    // Two packages for one file before either is settled: the second wins at once and on disk.
    ASSERT_TRUE(u.v.writePackage("userdata/saves/t.gs", {{"a.txt", shared("old")}, {"only-old", shared("o")}}));
    ASSERT_TRUE(u.v.writePackage("userdata/saves/t.gs", {{"a.txt", shared("new")}}));
    EXPECT_EQ(readVfs(u.v, "userdata/saves/t/a.txt"), "new");
    // The second package replaces the whole set of entries instead of merging with the first, so a
    // name found only in the first disappears.
    EXPECT_EQ(u.v.find("userdata/saves/t/only-old"), nullptr);
    u.v.finishWrites(true);
    EXPECT_EQ(readVfs(u.v, "userdata/saves/t/a.txt"), "new");
    EXPECT_EQ(u.v.find("userdata/saves/t/a.txt")->kind, Vfs::Kind::archive);
    EXPECT_EQ(u.v.find("userdata/saves/t/only-old"), nullptr);
    // A full scan builds the records from the disk again, which shows that the file itself holds
    // the second package.
    u.v.rescan();
    EXPECT_EQ(readVfs(u.v, "userdata/saves/t/a.txt"), "new");

    // A rescan settles what is pending before it scans.
    ASSERT_TRUE(u.v.writePackage("userdata/saves/r.gs", {{"b.txt", shared("rescanned")}}));
    u.v.rescan();
    EXPECT_TRUE(u.v.pending.empty());
    EXPECT_EQ(u.v.find("userdata/saves/r/b.txt")->kind, Vfs::Kind::archive);
    EXPECT_EQ(readVfs(u.v, "userdata/saves/r/b.txt"), "rescanned");

    // An empty package mounts with no entries.
    ASSERT_TRUE(u.v.writePackage("userdata/saves/empty.gs", {}));
    u.v.finishWrites(true);
    EXPECT_TRUE(logged("vfs: mounted userdata/saves/empty.gs (0 entries)"));
}

TEST(VfsPackage, TemplatesAndPlainFiles) {
    UserVfs u;
    u.g.folder("user/templates");
    // A .tmrtpl file keeps its own disk record and shows its entries below its full name, whereas
    // a .gs package drops the extension from the path.
    ASSERT_TRUE(u.v.writePackage("userdata/templates/t.tmrtpl", {{"x", shared("xx")}}));
    EXPECT_EQ(u.v.find("userdata/templates/t.tmrtpl")->kind, Vfs::Kind::disk);
    EXPECT_EQ(readVfs(u.v, "userdata/templates/t.tmrtpl/x"), "xx");
    // With any other extension, here .bin, the file is still written as a valid package, but its
    // entries are not reachable through the index.
    ASSERT_TRUE(u.v.writePackage("userdata/templates/p.bin", {{"y", shared("yy")}}));
    EXPECT_EQ(u.v.find("userdata/templates/p.bin/y"), nullptr);
    u.v.finishWrites(true);
    EXPECT_EQ(u.v.find("userdata/templates/t.tmrtpl/x")->kind, Vfs::Kind::archive);
    EXPECT_TRUE(isValidPackage(u.g / "user/templates/p.bin"));
    EXPECT_EQ(u.v.find("userdata/templates/p.bin")->kind, Vfs::Kind::disk);

    // A template whose folder does not exist cannot be written: settling removes every trace.
    ASSERT_TRUE(u.v.writePackage("userdata/nowhere/t.tmrtpl", {{"x", shared("xx")}}));
    // writePackage returned true although the folder is missing, so its result does not promise a
    // file. The failure shows only on settling, in the log and the removed records.
    EXPECT_EQ(readVfs(u.v, "userdata/nowhere/t.tmrtpl/x"), "xx");
    u.v.finishWrites(true);
    EXPECT_TRUE(logged("writePackage: cannot write userdata/nowhere/t.tmrtpl"));
    EXPECT_EQ(u.v.find("userdata/nowhere/t.tmrtpl"), nullptr);
    EXPECT_EQ(u.v.find("userdata/nowhere/t.tmrtpl/x"), nullptr);
}

// Temporary files of writes are never indexed; those of a process that is gone are removed when
// the user folder is mounted, those of a live one stay (its write may still be going on).
TEST(VfsWrite, LeftoverTemporariesAreRemovedAtMount) {
    GameFolder g;
    const std::string dead = "a.txt.vesk-999999999-0123456789abcdef.tmp";  // above any process id
    // Uses this test's own process id, which is certain to be running during the mount.
    const std::string live = "a.txt.vesk-" + std::to_string(::getpid()) + "-fedcba9876543210.tmp";
    g.loose("user/" + dead, "cut short");
    // A leftover one folder down checks that the clean-up covers subfolders too.
    g.loose("user/sub/" + dead, "cut short");
    g.loose("user/" + live, "in progress");
    g.loose("user/plain.tmp", "a file of the user");
    g.loose("user/a.txt.vesk-12-xyz.tmp", "not our name");
    Vfs v;
    v.gameRoot = g / "game";
    v.initUserdata(g / "user");
    std::vector<std::string> kept = {live, "a.txt.vesk-12-xyz.tmp", "plain.tmp"};
    // Whether the live name sorts before or after the one with 12 depends on the process id, so
    // the expected order is settled at run time.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(filesBelow(g / "user"), kept);
    // The live temporary is still on disk but not listed, while the two names that do not fit the
    // pattern count as ordinary files.
    EXPECT_EQ(v.listFiles("userdata", ""), (std::vector<std::string>{"a.txt.vesk-12-xyz.tmp", "plain.tmp"}));
    EXPECT_EQ(v.find("userdata/" + live), nullptr);

    long pid = 0;
    EXPECT_TRUE(isTemporaryName(temporaryNameFor("x.gs"), &pid));
    EXPECT_EQ(pid, ::getpid());
    // Two writes of the same file in one process get different temporaries, so they cannot write
    // into each other's.
    EXPECT_NE(temporaryNameFor("x.gs"), temporaryNameFor("x.gs"));
    // Each name breaks the pattern: no vesk part, a 'g' among the hex digits, an empty process id,
    // no .tmp ending, upper-case digits.
    for (const char* name : {"x.tmp", "x.vesk-1-0123456789abcdeg.tmp", "x.vesk--0123456789abcdef.tmp",
                             ".vesk-1-0123456789abcdef", "x.vesk-1-0123456789ABCDEF.tmp"})
        EXPECT_FALSE(isTemporaryName(name)) << name;
}

// The child of the test below: writes one large file in the background over an old one and waits.
TEST(VfsWrite, DISABLED_ChildWritesLargeFile) {
    // Skips when someone runs the disabled tests by hand: VESK_TEST_USER would then be unset and
    // getenv would return null.
    if (!vesk::test::isChildProcess()) GTEST_SKIP();
    Vfs v;
    v.gameRoot = std::getenv("VESK_TEST_USER");
    v.initUserdata(std::getenv("VESK_TEST_USER"));
    v.backgroundWrites = true;
    // 32 MiB make the write last long enough to be interrupted, and a single repeated letter makes
    // any foreign byte stand out.
    std::string big(32u << 20, 'N');
    ASSERT_TRUE(v.write("userdata/big.bin", asBytes(big)));
    Vfs::waitForWrites();
}

TEST(VfsWrite, KilledMidWriteLeavesOldOrNewFile) {
    // Differs from the new content in both length and letter, so a mixture of the two matches
    // neither.
    const std::string oldContent(1u << 20, 'O');
    int midWrite = 0;
    for (int round = 0; round < 4; ++round) {
        GameFolder g;
        g.loose("user/big.bin", oldContent);
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        // The child is this same program, narrowed to the one test; without the first flag its
        // DISABLED_ prefix would keep it from running.
        std::vector<std::string> args = {self, "--gtest_also_run_disabled_tests",
                                         "--gtest_filter=VfsWrite.DISABLED_ChildWritesLargeFile"};
        std::vector<std::string> envs = {"VESK_TEST_CHILD=1", "VESK_TEST_USER=" + (g / "user").string()};
        // Drops inherited VESK_TEST_ variables, so the child cannot find an older value beside the
        // ones set above.
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "VESK_TEST_", 10) != 0) envs.emplace_back(*e);
        std::vector<char*> argv, envp;
        // The pointers refer into the strings of args and envs, so they are taken only once those
        // vectors have stopped growing. Both arrays must end in a null pointer.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = ::posix_spawn(&pid, self.c_str(), &quiet, nullptr, argv.data(), envp.data());
        // Released before the assertion, which would otherwise leave the function without freeing
        // it.
        posix_spawn_file_actions_destroy(&quiet);
        ASSERT_EQ(spawned, 0);
        // Wait until the temporary file holds some of the new bytes, then a little longer each round.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (bool seen = false; !seen && std::chrono::steady_clock::now() < deadline;) {
            for (const auto& e : fs::directory_iterator(g / "user")) {
                // The temporary can vanish between listing and sizing. With an error code
                // file_size then returns its largest value instead of throwing, which also ends
                // the wait.
                std::error_code ec;
                if (e.path().extension() == ".tmp" && fs::file_size(e.path(), ec) > 0) seen = true;
            }
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Delays of 0, 3, 6 and 9 ms move the kill to different points of the write.
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
        ::kill(pid, SIGKILL);
        // The child has to be reaped before the next mount: until then its process id is still
        // taken, and its temporary could pass for that of a live writer.
        int status = 0;
        ::waitpid(pid, &status, 0);
        const std::string now = readFile(g / "user" / "big.bin");
        const bool isOld = now == oldContent;
        const bool isNew = now.size() == (32u << 20) && now.find_first_not_of('N') == std::string::npos;
        EXPECT_TRUE(isOld || isNew) << "round " << round << ": " << now.size() << " bytes";
        // Counts only rounds where the signal ended the child and the old file was still in place.
        // A kill that came after the replacement is valid but does not count.
        if (isOld && WIFSIGNALED(status)) ++midWrite;
        // The next mount removes what the killed writer left, and the same file writes again.
        Vfs next;
        next.gameRoot = g / "user";
        next.initUserdata(g / "user");
        EXPECT_EQ(filesBelow(g / "user"), std::vector<std::string>{"big.bin"}) << "round " << round;
        EXPECT_TRUE(next.write("userdata/big.bin", asBytes("again")));
        EXPECT_EQ(readFile(g / "user" / "big.bin"), "again");
    }
    // At least one kill landed in the middle of the write.
    EXPECT_GT(midWrite, 0);
}
