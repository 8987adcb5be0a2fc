/*
 * Runs the tool's vfs command as a child process on small game folders and compares its exit code,
 * standard output and standard error with exact text or patterns. Most tests build a Fixture,
 * whose constructor writes the archives and loose files, and send subcommands through its run().
 * The expected counts, sizes and line orders follow from that one fixture, so an entry added there
 * changes several tests at once. Tests that need other contents fill a folder of their own and
 * call runTool directly.
 */
#include "core/vfs.h"
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <sstream>

using namespace vesk;
using vesk::test::ChildResult;
using vesk::test::GameFolder;
using vesk::test::GsArchive;
using vesk::test::readFile;
using vesk::test::runTool;
using testing::HasSubstr;

namespace {

// The fixed seed gives the same bytes in each run, so a failure can be repeated.
std::string randomBytes(std::size_t n) {
    std::mt19937 rng(12345);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// 307200 bytes that deflate can hardly shrink, so the packed stream is long too.
const std::string kRandom = randomBytes(300 * 1024);
const std::string kText = "first line\nsecond line\n";

// bad.gs: one corrupted deflated entry and a good one; base.gs: stored, deflated (random, so
// heads of it inflate only part of the stream), empty entries; sub/mounted.gs mounts at "abs/";
// and loose files.
struct Fixture {
    GameFolder g;
    Fixture() {
        // fine.txt sits in the same archive to show that one corrupted entry does not stop the
        // reading of its neighbour.
        g.corrupt("bad.gs", GsArchive().deflated("broken.txt", std::string(5000, 'q')).stored("fine.txt", "ok"), 0);
        g.archive("base.gs", GsArchive()
                                 .stored("metro/a.txt", kText)
                                 .deflated("metro/random.bin", kRandom)
                                 .stored("empty.txt", "")
                                 .deflated("metro/empty-deflated", "")
                                 .stored("abc", "abc"));
        // With a mount path the entry is reached as abs/m.txt. Entries of base.gs, which has none,
        // are reached under the archive's name, as in base/metro/a.txt.
        g.archive("sub/mounted.gs", GsArchive().mountPath("abs/").deflated("m.txt", std::string(80000, 'm')));
        g.loose("metro/loose.txt", "loose bytes");
        g.loose("metro/scripts/x.script", "x");
    }
    ChildResult run(std::vector<std::string> args) {
        // args is a copy, so the insertion leaves the caller's list alone: {"verify"} becomes vfs,
        // the folder, verify.
        args.insert(args.begin(), {"vfs", g.root().string()});
        return runTool(args);
    }
};

// A final newline adds no empty element, so the size is the number of printed lines; empty text
// gives an empty list.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

} // namespace

TEST(VfsCommand, Fnv1a64) {
    // The hashes subcommand must print these same two values for the empty entries and for abc.
    EXPECT_EQ(fnv1a64({}), 0x14650fb0739d0383ull);
    EXPECT_EQ(fnv1a64(asBytes("abc")), 0xe16801510db89efdull);
}

TEST(VfsCommand, VerifyReportsTheCorruptedEntry) {
    Fixture f;
    ChildResult r = f.run({"verify"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // 2 for fine.txt, 23 for a.txt, 307200 for random.bin, 3 for abc and 80000 for m.txt make
    // 387228. The two empty entries add no bytes but count among the 7; broken.txt and the loose
    // files are in neither number.
    const std::size_t bytes = 2 + kText.size() + kRandom.size() + 3 + 80000;
    EXPECT_EQ(r.out, "FAIL bad.gs:broken.txt: corrupted\nverified 7 entries (" + std::to_string(bytes) +
                         " bytes), 1 failures\n");
}

// Entries whose directory numbers run past the end of the file fail as short reads, refused
// before any buffer is sized by them: the run's peak memory stays that of an honest archive.
TEST(VfsCommand, VerifyReportsEntriesPastTheEndAsShortReads) {
    GameFolder honest;
    honest.archive("lying.gs", GsArchive().stored("stored", "abc").deflated("deflated", kText).stored("ok", "ok"));
    const ChildResult base = runTool({"vfs", honest.root().string(), "verify"});
    ASSERT_EQ(base.exitCode, 0) << base.out;

    GsArchive lying;
    lying.stored("stored", "abc").deflated("deflated", kText).stored("ok", "ok");
    // The stored entry lies about its size and the deflated one about its packed size, each 256
    // bytes short of 4 GiB. The honest third entry must still be verified, which gives the 2 bytes
    // below.
    lying.entries[0].recordedSize = 0xFFFFFF00u;
    lying.entries[1].recordedPackedSize = 0xFFFFFF00u;
    GameFolder g;
    g.archive("lying.gs", lying);
    const ChildResult r = runTool({"vfs", g.root().string(), "verify"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "FAIL lying.gs:stored: short read\nFAIL lying.gs:deflated: short read\n"
                     "verified 1 entries (2 bytes), 2 failures\n");
    // 16 MiB of slack absorbs the variation between two runs, yet is far below what a buffer of
    // the recorded size would take if filled.
    EXPECT_LT(r.maxRssKiB, base.maxRssKiB + 16 * 1024) << base.maxRssKiB;
}

TEST(VfsCommand, HeadsMatchWholeReads) {
    Fixture f;
    ChildResult r = f.run({"heads"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The corrupted broken.txt is no failure here, unlike in verify and hashes.
    EXPECT_EQ(r.out, "checked 35 heads, 0 failures\n");
}

TEST(VfsCommand, HashesOfEveryEntry) {
    Fixture f;
    ChildResult r = f.run({"hashes"});
    EXPECT_EQ(r.exitCode, 1);
    auto l = lines(r.out);
    // One line per archive entry, in the order the entries were added and not sorted: abc comes
    // last of base.gs. Loose files are not listed.
    ASSERT_EQ(l.size(), 8u) << r.out;
    EXPECT_THAT(l[0], testing::StartsWith("bad.gs|broken.txt|"));
    // An entry that cannot be read keeps its line, with zeros in place of the hash.
    EXPECT_THAT(l[0], testing::EndsWith("|0000000000000000"));
    EXPECT_EQ(l[1], "bad.gs|fine.txt|2|" + [] {
        // 16 hex digits, leading zeros kept, and the terminator.
        char h[17];
        std::snprintf(h, sizeof h, "%016llx", static_cast<unsigned long long>(fnv1a64(asBytes("ok"))));
        return std::string(h);
    }());
    EXPECT_EQ(l[4], "base.gs|empty.txt|0|14650fb0739d0383");
    EXPECT_EQ(l[5], "base.gs|metro/empty-deflated|0|14650fb0739d0383");
    EXPECT_EQ(l[6], "base.gs|abc|3|e16801510db89efd");
    EXPECT_EQ(l[7].substr(0, 15), "mounted.gs|m.tx");
    // The totals go to standard error, so standard output holds entry lines only.
    EXPECT_THAT(r.err, testing::ContainsRegex("read [0-9]+ bytes in [0-9]+ ms, 1 failures\n$"));
}

TEST(VfsCommand, CatCopiesBytesUnchanged) {
    Fixture f;
    ChildResult r = f.run({"cat", "base/metro/random.bin"});
    EXPECT_EQ(r.exitCode, 0);
    // A plain comparison, so that a failure prints the size and not 300 KiB of binary.
    EXPECT_TRUE(r.out == kRandom) << r.out.size();
    EXPECT_EQ(f.run({"cat", "metro/loose.txt"}).out, "loose bytes");
    EXPECT_EQ(f.run({"cat", "abs/m.txt"}).out, std::string(80000, 'm'));

    const auto out = f.g / "copy.bin";
    r = f.run({"cat", "base/metro/random.bin", out.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto source = f.g.loose("source.bin", kRandom);
    EXPECT_EQ(vesk::test::runChild({"/usr/bin/cmp", out.string(), source.string()}).exitCode, 0);

    r = f.run({"cat", "metro/nope"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("metro/nope: not found\n"));
    r = f.run({"cat", "bad/broken.txt"});
    EXPECT_EQ(r.exitCode, 1);
    // An output that cannot be opened, and one whose writes fail.
    EXPECT_EQ(f.run({"cat", "base/metro/a.txt", (f.g / "no/such/folder/x").string()}).exitCode, 1);
    // /dev/full opens normally and then refuses writes for lack of space. With only 23 bytes a
    // buffered writer may not notice before its flush, so the exit code has to cover that step as
    // well.
    EXPECT_EQ(f.run({"cat", "base/metro/a.txt", "/dev/full"}).exitCode, 1);
}

TEST(VfsCommand, ListInByteOrder) {
    Fixture f;
    ChildResult r = f.run({"list", "metro/"});
    EXPECT_EQ(r.exitCode, 0);
    // The metro/ entries of base.gs are missing because their names begin with base/.
    EXPECT_EQ(r.out, "metro/loose.txt\nmetro/scripts/x.script\n");
    EXPECT_EQ(f.run({"list", "base/"}).out,
              "base/abc\nbase/empty.txt\nbase/metro/a.txt\nbase/metro/empty-deflated\nbase/metro/random.bin\n");
    auto all = lines(f.run({"list"}).out);
    // An empty list would pass as sorted too; the two checks after it rule that out.
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_THAT(all, testing::Contains("abs/m.txt"));
    EXPECT_THAT(all, testing::Contains("base/abc"));
    EXPECT_EQ(f.run({"list", "metro/loose.txt"}).out, "metro/loose.txt\n");
}

TEST(VfsCommand, StatsListsEveryArchive) {
    Fixture f;
    ChildResult r = f.run({"stats"});
    EXPECT_EQ(r.exitCode, 0);
    auto l = lines(r.out);
    ASSERT_EQ(l.size(), 4u) << r.out;
    // 2 + 5 + 1 archive entries and 2 loose files make the 10 records. Only the scan time may
    // vary.
    EXPECT_TRUE(std::regex_match(l[0], std::regex("scan [0-9]+ ms: 3 archives, 8 archive entries, 10 records "
                                                  "\\(8 from archives, 2 loose\\)")))
        << l[0];
    char expect[200];
    // The name is padded to 60 columns and the count to 6, so the spacing is checked as well.
    std::snprintf(expect, sizeof expect, "  %-60s %6zu entries  mount=%s", "bad.gs", std::size_t{2}, "prefix:");
    EXPECT_EQ(l[1], expect);
    std::snprintf(expect, sizeof expect, "  %-60s %6zu entries  mount=%s", "base.gs", std::size_t{5}, "prefix:");
    EXPECT_EQ(l[2], expect);
    std::snprintf(expect, sizeof expect, "  %-60s %6zu entries  mount=%s", "mounted.gs", std::size_t{1}, "abs:abs/");
    EXPECT_EQ(l[3], expect);
}

TEST(VfsCommand, InflateBench) {
    Fixture f;
    const std::regex line("inflated [0-9]+ entries, [0-9]+ MB packed -> [0-9]+ MB in [0-9]+ ms \\([0-9]+ MB/s out\\), "
                          "([0-9]+) failures\n");
    ChildResult r = f.run({"inflate-bench"});
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, line)) << r.out;
    EXPECT_EQ(m[1], "1");
    EXPECT_EQ(r.exitCode, 1);
    // The four deflated entries: broken.txt, random.bin, empty-deflated and m.txt. The broken one
    // is counted here and again as the single failure.
    EXPECT_THAT(r.out, testing::StartsWith("inflated 4 entries, "));

    GameFolder clean;
    clean.archive("a.gs", GsArchive().deflated("x", kRandom));
    r = runTool({"vfs", clean.root().string(), "inflate-bench"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // 300 KiB is less than half a megabyte and shows as 0 MB.
    EXPECT_THAT(r.out, testing::StartsWith("inflated 1 entries, 0 MB packed -> 0 MB in "));
}

TEST(VfsCommand, EmptyGameFolderAndCommandLineErrors) {
    GameFolder empty;
    const std::string dir = empty.root().string();
    ChildResult r = runTool({"vfs", dir, "stats"});
    EXPECT_THAT(r.out, testing::MatchesRegex("scan [0-9]+ ms: 0 archives, 0 archive entries, 0 records \\(0 from "
                                             "archives, 0 loose\\)\n"));
    r = runTool({"vfs", dir, "verify"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "verified 0 entries (0 bytes), 0 failures\n");
    // An archive skipped whole as unreadable fails the check; the printed lines stay.
    GameFolder skipped;
    skipped.loose("junk.gs", "not an archive");
    r = runTool({"vfs", skipped.root().string(), "verify"});
    // The exit code and standard error alone tell of the skipped archive, since the summary still
    // says 0 failures.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "verified 0 entries (0 bytes), 0 failures\n");
    EXPECT_THAT(r.err, testing::HasSubstr("vfs: skipping archive '"));
    // No folder, no subcommand, a subcommand in the wrong case, cat without a name, and an unknown
    // subcommand.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"vfs"}, {"vfs", dir}, {"vfs", dir, "STATS"}, {"vfs", dir, "cat"}, {"vfs", dir, "bogus"}}) {
        r = runTool(args);
        // 2 stands for a wrong command line, 1 for work that failed.
        EXPECT_EQ(r.exitCode, 2) << args.size();
        // This is the last line of the usage text, so a line added after it there breaks this
        // check.
        EXPECT_THAT(r.err, testing::EndsWith("  vesk-tool parse <file>\n"));
    }
}
