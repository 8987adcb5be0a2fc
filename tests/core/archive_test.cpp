/*
 * Checks reading and building GS10 files byte by byte against a real file system. Small helpers
 * nest length-prefixed chunks into a file image, which a test writes to a temporary folder, opens
 * as an Archive and compares with an expected entry list, content or error text. Larger cases take
 * their files from the GsArchive writer, so the reader, and later buildPackage, are measured
 * against a second implementation of the layout. The middle part covers reads through private and
 * shared descriptors, including failures and concurrency. The last tests build packages, read them
 * back and check the light validity test.
 */
#include "core/archive.h"
#include "core/deflate.h"
#include "tests/support/bytes_text.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zlib_peer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <thread>

using namespace vesk;
using vesk::test::GameFolder;
using vesk::test::GsArchive;
using vesk::test::le32;
using vesk::test::str;
namespace fs = std::filesystem;

namespace {

// A GS10 file around the given root bytes: the size word and root length are computed unless
// given; `after` follows the root (a trailer or garbage).
std::string gsFile(const std::string& root, const std::string& after = "",
                   std::optional<std::uint32_t> rootLength = std::nullopt) {
    // The 16 fixed bytes are magic, size word, root id and root length, four each. The size word
    // counts what follows the first 8 bytes, so an empty root gives 8. It is taken from the real
    // bytes even when rootLength is overridden, which lets a case get past the size check and fail
    // on the root.
    std::size_t total = 16 + root.size() + after.size();
    return "GS10" + le32(static_cast<std::uint32_t>(total - 8)) + le32(0x01000000) +
           le32(rootLength.value_or(static_cast<std::uint32_t>(root.size()))) + root + after;
}

// A given length replaces only the length word, not the payload, so a case can claim more bytes
// than it supplies: chunk(id, "", 50) is 8 bytes long and announces 50.
std::string chunk(std::uint32_t id, const std::string& payload, std::optional<std::uint32_t> length = {}) {
    return le32(id) + le32(length.value_or(static_cast<std::uint32_t>(payload.size()))) + payload;
}

// An entry record payload of `length` bytes (at least 24) with the given fields and name.
std::string entryPayload(std::uint32_t dataOffset, std::uint32_t size, std::uint32_t packed, std::string name,
                         std::size_t length = 144) {
    // Four zero bytes stand where a package keeps the head of the content; offset, size and packed
    // size follow at 4, 8 and 12, and the name field starts at 16.
    std::string p = std::string(4, '\0') + le32(dataOffset) + le32(size) + le32(packed) + name;
    // Pads or cuts to the wanted length. The default 144 is 16 bytes of fields plus a 128-byte
    // name field, so 143 leaves that field one byte short.
    p.resize(length, '\0');
    return p;
}

// The word before the records stays 1 however many records follow. Other cases put 9 there with no
// record and still expect zero entries, so the reader has to go by the records themselves.
std::string directory(const std::string& records) { return chunk(0x01100000, le32(1) + records); }

// Keeps the outcome, the text and the archive of one open together, so a case can look at all
// three after the call.
struct Opened {
    bool ok;
    std::string error;
    Archive archive;
};

// Cases that keep the default name share one path in dir, so an Opened should be examined before
// the next case writes its bytes there.
Opened openBytes(const vesk::test::TempDir& dir, const std::string& bytes, const char* name = "a.gs") {
    Opened o;
    o.ok = o.archive.open(dir.write(name, bytes), &o.error);
    return o;
}

} // namespace

// Each case breaks one rule of the format and keeps the earlier ones intact, because open reports
// the first problem it meets and the exact text is compared.
TEST(Archive, OpenErrorTexts) {
    vesk::test::TempDir dir;
    // A complete record of 152 bytes: an 8-byte chunk header and 144 of payload. The cut cases
    // take its first 100 or 60 bytes, so its length word still announces 144.
    const std::string entry144 = chunk(0x01110000, entryPayload(0, 0, 0, "x"));
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    };
    // The 15-byte case carries a correct size word (15 - 8 = 7), so only the missing 16th byte can
    // reject it. Where `after` holds the directory, the root length of 8 covers just that chunk's
    // header while the file ends inside its payload. The id 0x0111ABCD shows that the high half
    // alone marks an entry record.
    const Case cases[] = {
        {"15 bytes", std::string("GS10") + le32(7) + std::string(7, '\0'), "too short"},
        {"empty file", "", "too short"},
        {"magic", "GS11" + le32(8) + le32(0x01000000) + le32(0), "bad magic"},
        {"size word one short", "GS10" + le32(7) + le32(0x01000000) + le32(0), "size mismatch"},
        {"size word one long", "GS10" + le32(9) + le32(0x01000000) + le32(0), "size mismatch"},
        {"root id", "GS10" + le32(8) + le32(0x01000001) + le32(0), "no root chunk"},
        {"root runs past the file, no directory", gsFile(chunk(0x01200000, "abcd"), "", 64), "truncated chunk"},
        {"root length near 2^32", gsFile(chunk(0x01200000, ""), "", 0xFFFFFFFFu), "truncated chunk"},
        {"directory of 3 bytes", gsFile(chunk(0x01100000, "abc")), "truncated directory"},
        {"directory cut to 2 bytes by the file", gsFile("", le32(0x01100000) + le32(100) + "ab", 8),
         "truncated directory"},
        {"entry record past the directory end", gsFile(directory(entry144.substr(0, 100))),
         "truncated directory entry"},
        {"entry record cut by the end of the file",
         gsFile("", le32(0x01100000) + le32(1000) + le32(1) + entry144.substr(0, 60), 8),
         "truncated directory entry"},
        {"entry record of 143 bytes", gsFile(directory(chunk(0x01120000, entryPayload(0, 0, 0, "x", 143)))),
         "short entry"},
        {"entry record of 0 bytes, other low bits", gsFile(directory(chunk(0x0111ABCD, ""))), "short entry"},
    };
    for (const Case& c : cases) {
        Opened o = openBytes(dir, c.bytes);
        EXPECT_FALSE(o.ok) << c.what;
        EXPECT_EQ(o.error, c.error) << c.what;
    }
    Archive missing;
    std::string error;
    EXPECT_FALSE(missing.open(dir / "nothing.gs", &error));
    EXPECT_EQ(error, "cannot open");
    EXPECT_FALSE(missing.open(dir / "nothing.gs"));  // no text wanted
}

// The counterpart of the error table: irregularities that open must tolerate, with the number of
// entries that should survive each.
TEST(Archive, OpenAcceptsOddButValidFiles) {
    vesk::test::TempDir dir;
    const std::string e = entryPayload(0, 0, 0, "a.txt");
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t entries;
    };
    // An unknown record cut short ends the directory quietly, while a cut entry record is an
    // error. A root running past the file is accepted once a directory has been found. For the
    // length 0xFFFFFFF8, adding the 8-byte header gives 2^32, which is 0 in 32 bits; the step must
    // be computed wider, so the directory behind it is never reached and the count is 0.
    const Case cases[] = {
        {"header only", gsFile(""), 0},
        {"no directory chunk", gsFile(chunk(0x01200000, "data") + chunk(0x0BAD0000, "xx")), 0},
        {"directory payload of 4 bytes", gsFile(chunk(0x01100000, le32(9))), 0},
        {"directory payload of 11 bytes", gsFile(chunk(0x01100000, le32(9) + "1234567")), 0},
        {"unknown chunk before the directory", gsFile(chunk(0x7777, "zzz") + directory(chunk(0x01110000, e))), 1},
        {"only the first directory counts",
         gsFile(directory(chunk(0x01110000, e)) + directory(chunk(0x01110000, e) + chunk(0x01110000, e))), 1},
        {"200-byte entry record", gsFile(directory(chunk(0x01110000, entryPayload(0, 0, 0, "a", 200)))), 1},
        {"unknown record skipped", gsFile(directory(chunk(0x01150000, "??") + chunk(0x01120000, e))), 1},
        {"cut unknown record ends the directory",
         gsFile(directory(chunk(0x01110000, e) + chunk(0x01150000, "", 50) + "abc")), 1},
        {"directory first, root past the end", gsFile(directory(chunk(0x01110000, e)), "", 5000), 1},
        {"chunk length near 2^32 skips past the root",
         gsFile(chunk(0x01200000, "", 0xFFFFFFF8u) + directory(chunk(0x01110000, e))), 0},
        {"trailer longer than the file", gsFile(directory(""), le32(1) + le32(100) + "info"), 0},
    };
    for (const Case& c : cases) {
        Opened o = openBytes(dir, c.bytes);
        EXPECT_TRUE(o.ok) << c.what << ": " << o.error;
        EXPECT_EQ(o.archive.entries.size(), c.entries) << c.what;
        // Holds for the trailer case too: it announces 100 bytes but has 4, and the partial text
        // must not be taken over.
        EXPECT_EQ(o.archive.info, "") << c.what;
    }
}

TEST(Archive, EntryFieldsNamesAndTextRecords) {
    vesk::test::TempDir dir;
    GsArchive a;
    a.stored("plain/a.txt", "hello").deflated("packed.bin", std::string(1000, 'z'));
    // The last member sets low bits in the record's type word, and the name holds two bytes above
    // 0x7F to exercise the decoding.
    a.entries.push_back({std::string("caf\xE9 \x80.txt"), "x", false, 0x1234});
    a.entries.push_back({std::string(128, 'n'), "", false});
    // The prefix is given twice to show that the later record wins. The explicit length 12 keeps
    // the NUL inside the info text, which the reader must then cut to "about".
    a.folderPrefix("first/").folderPrefix("second/").mountPath("mnt/").info(std::string("about\0hidden", 12));
    // With the data chunk ahead of the directory, the first entry's offset no longer depends on
    // the directory's size and can be stated as a constant.
    a.dataFirst = true;
    Opened o = openBytes(dir, a.bytes());
    ASSERT_TRUE(o.ok) << o.error;
    const auto& e = o.archive.entries;
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].name, "plain/a.txt");
    EXPECT_EQ(e[0].type, kGsStored);
    EXPECT_EQ(e[0].size, 5u);
    EXPECT_EQ(e[0].packedSize, 5u);
    EXPECT_EQ(e[0].offset, 16u + 8u);  // data chunk first: right after its header
    EXPECT_EQ(e[1].type, kGsDeflated);
    EXPECT_EQ(e[1].size, 1000u);
    EXPECT_LT(e[1].packedSize, 100u);
    EXPECT_EQ(e[2].name, "caf\xC3\xA9 \xE2\x82\xAC.txt");  // Windows-1252 decoded to UTF-8
    EXPECT_EQ(e[2].type, kGsStored);                        // low bits cleared
    EXPECT_EQ(e[3].name, std::string(128, 'n'));            // no NUL: the whole field
    EXPECT_EQ(o.archive.folderPrefix, "second/");
    EXPECT_EQ(o.archive.mountPath, "mnt/");
    EXPECT_EQ(o.archive.info, "about");
    // A mount path overrides both the folder prefix, which is also set here, and the name passed
    // in.
    EXPECT_EQ(o.archive.virtualPrefix("ignored"), "mnt/");

    // Without a mount path the result is the folder prefix, if there is one, then the given name
    // and a slash.
    Archive plain;
    plain.folderPrefix = "pre/";
    EXPECT_EQ(plain.virtualPrefix("x"), "pre/x/");
    plain.folderPrefix.reset();
    EXPECT_EQ(plain.virtualPrefix("x"), "x/");
}

TEST(Archive, SparseFileOver4GiBIsASizeMismatch) {
    vesk::test::TempDir dir;
    // 4 GiB + 8 bytes: a 32-bit size word of 0 would match if the comparison wrapped.
    std::string header = "GS10" + le32(0) + le32(0x01000000) + le32(0);
    auto p = dir.write("big.gs", header);
    // Growing the file with truncate writes no data, so the test needs little disk space where
    // sparse files are supported. The cast comes before the shift because 1 << 32 does not fit an
    // int.
    ASSERT_EQ(::truncate(p.c_str(), (off_t(1) << 32) + 8), 0);
    Archive a;
    std::string error;
    EXPECT_FALSE(a.open(p, &error));
    EXPECT_EQ(error, "size mismatch");
    EXPECT_FALSE(isValidPackage(p));
}

TEST(Archive, ReadsStoredAndDeflatedEntries) {
    GameFolder g;
    std::string big(300000, '\0');
    std::mt19937 rng(7);
    // Eight letters need about 3 bits each, so the stream shrinks but stays far from trivial, and
    // its 300000 bytes make a reader work in several steps. The fixed seed keeps the content the
    // same on every run.
    for (char& c : big) c = static_cast<char>("abcdefgh"[rng() % 8]);
    GsArchive a;
    a.stored("s.txt", "stored text").deflated("d.bin", big).deflated("empty", "").stored("zero", "");
    for (bool shared : {false, true}) {
        Archive ar;
        // Must be set before open: the shared openFile is expected to exist as soon as open
        // returns, and only in this mode.
        ar.sharedDescriptor = shared;
        std::string error;
        ASSERT_TRUE(ar.open(g.archive("a.gs", a), &error)) << error;
        EXPECT_EQ(ar.openFile != nullptr, shared);
        // Starts with stale bytes, and is reused by all reads below, so a read that appended
        // instead of replacing would be noticed.
        Bytes out{1, 2, 3};
        for (std::size_t i = 0; i < a.entries.size(); ++i) {
            ASSERT_TRUE(ar.read(ar.entries[i], out, &error)) << i << ": " << error;
            EXPECT_EQ(str(out), a.entries[i].content) << i;
        }
        // Heads: stored and deflated, shorter and longer than the entry.
        for (std::size_t want : {0u, 3u, 100u, 299999u, 300000u, 400000u}) {
            // substr stops at the end of the string, so wanting 400000 of 300000 bytes expects the
            // whole content and success, not a short read.
            ASSERT_TRUE(ar.readHead(ar.entries[1], out, want)) << want;
            EXPECT_EQ(str(out), big.substr(0, want)) << want;
            ASSERT_TRUE(ar.readHead(ar.entries[0], out, want)) << want;
            EXPECT_EQ(str(out), std::string("stored text").substr(0, want)) << want;
        }
        char raw[4];
        ASSERT_TRUE(ar.readAt(0, raw, 4));
        EXPECT_EQ(std::string(raw, 4), "GS10");
        // A read of zero bytes succeeds and leaves raw alone.
        EXPECT_TRUE(ar.readAt(3, raw, 0));
        // Only two bytes remain at this position, so a request for four has to fail rather than
        // deliver a part.
        EXPECT_FALSE(ar.readAt(ar.fileSize - 2, raw, 4, &error));
        EXPECT_EQ(error, "short read");
    }
}

TEST(Archive, BadEntriesFailTheirReadOnly) {
    GameFolder g;
    GsArchive a;
    a.deflated("good", "good content").deflated("bad", std::string(5000, 'q')).stored("s", "stored");
    Archive ar;
    std::string error;
    // The last argument picks the entry whose data is damaged. The directory stays intact, so open
    // succeeds and the damage shows only when entry 1 is read.
    ASSERT_TRUE(ar.open(g.corrupt("c.gs", a, 1), &error)) << error;
    Bytes out;
    EXPECT_TRUE(ar.read(ar.entries[0], out, &error)) << error;
    EXPECT_FALSE(ar.read(ar.entries[1], out, &error));
    EXPECT_EQ(error, "corrupted");
    EXPECT_FALSE(ar.readHead(ar.entries[1], out, 10));

    // Numbers of the directory that point outside the file are refused before any buffer is
    // sized by them.
    struct Case {
        const char* what;
        std::uint32_t offset, size, packed;
        bool deflated;
        const char* error;
    };
    // A zero offset or packed size means "keep the real value"; size is always replaced. "good
    // content" has 12 bytes, so 13 asks for one more than the stream yields. Deflate expands by at
    // most about 1032 to 1, so 2 packed bytes can never give 0xFFFFFFFF.
    const Case cases[] = {
        {"stored past the end", 0, 0xFFFFFF00u, 0, false, "short read"},
        {"deflated past the end", 0, 10, 0xFFFFFF00u, true, "short read"},
        {"offset past the end", 0xFFFFFFF0u, 1, 1, true, "short read"},
        {"size beyond any inflate ratio", 0, 0xFFFFFFFFu, 2, true, "corrupted"},
        {"size larger than the stream", 0, 13, 0, true, "corrupted"},
    };
    Archive copy = ar;
    for (const Case& c : cases) {
        // Begins with the intact entry, so whatever fails is due to the fields the case replaces.
        ArchiveEntry e = ar.entries[0];
        e.type = c.deflated ? kGsDeflated : kGsStored;
        e.offset = c.offset ? c.offset : e.offset;
        e.size = c.size;
        e.packedSize = c.packed ? c.packed : e.packedSize;
        error.clear();
        EXPECT_FALSE(copy.read(e, out, &error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        // One MiB exceeds what any of these entries can deliver, so the head read must run into
        // the same bad numbers.
        EXPECT_FALSE(copy.readHead(e, out, 1u << 20)) << c.what;
    }
}

// An offset word near 2^32 plus the 16 bytes of the header must not wrap around into the header.
TEST(Archive, OffsetNearTheTopDoesNotWrapIntoTheHeader) {
    GameFolder g;
    const fs::path file = g.archive("w.gs", GsArchive().stored("wrapping-entry", "content"));
    std::string bytes = test::readFile(file);
    const std::size_t name = bytes.find("wrapping-entry");
    ASSERT_NE(name, std::string::npos);
    // The offset word lies 12 bytes before the name (payload bytes 4 and 16). Written low byte
    // first, F8 FF FF FF is 0xFFFFFFF8; adding 16 gives 0x100000008, whereas a 32-bit sum would
    // give 8, a position inside the header.
    for (int i = 0; i < 4; ++i) bytes[name - 12 + i] = static_cast<char>(i == 0 ? 0xF8 : 0xFF);
    test::writeFile(file, bytes);
    Archive ar;
    std::string error;
    ASSERT_TRUE(ar.open(file, &error)) << error;
    EXPECT_EQ(ar.entries[0].offset, 0x100000008ull);
    Bytes out;
    EXPECT_FALSE(ar.read(ar.entries[0], out, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(ar.readHead(ar.entries[0], out, 4));
}

// The copies share one open attempt and its outcome, including a failed one.
TEST(Archive, SharedDescriptorOpensOnceForAllCopies) {
    GameFolder g;
    auto p = g.archive("a.gs", GsArchive().stored("a", "abc"));
    Archive ar;
    ar.sharedDescriptor = true;
    ASSERT_TRUE(ar.open(p));
    // Copied before any read, so both archives refer to the same still unopened openFile.
    Archive copy = ar;
    std::filesystem::rename(p, g / "moved.gs");  // the one open is attempted on the first read
    Bytes out;
    std::string error;
    EXPECT_FALSE(copy.read(copy.entries[0], out, &error));
    EXPECT_EQ(error, "cannot open archive");
    std::filesystem::rename(g / "moved.gs", p);  // back again: no second attempt
    EXPECT_FALSE(ar.read(ar.entries[0], out, &error));
    EXPECT_EQ(error, "cannot open archive");
    EXPECT_TRUE(ar.openFile->opened);
    // opened records that the attempt was made, and -1 that it failed; together they keep later
    // reads from trying again.
    EXPECT_EQ(ar.openFile->fd, -1);

    // Without sharing, open keeps no descriptor for later, so removing the file makes even the
    // first read fail.
    Archive unshared;
    ASSERT_TRUE(unshared.open(p));
    std::filesystem::remove(p);
    EXPECT_FALSE(unshared.read(unshared.entries[0], out, &error));
    EXPECT_EQ(error, "cannot open archive");

    // Asking for sharing without calling open leaves nothing to read from; readAt must report that
    // instead of relying on openFile.
    Archive notOpened;
    notOpened.sharedDescriptor = true;
    char c;
    EXPECT_FALSE(notOpened.readAt(0, &c, 1, &error));
    EXPECT_EQ(error, "cannot open archive");
}

TEST(Archive, EightThreadsReadTheSharedDescriptor) {
    GameFolder g;
    GsArchive a;
    std::mt19937 rng(3);
    for (int i = 0; i < 24; ++i) {
        // Sizes run from 1000 to 23931 bytes over alphabets of 2 to 6 letters, and odd entries are
        // deflated, so the threads mix long and short reads of both kinds.
        std::string s(1000 + 997 * i, '\0');
        for (char& c : s) c = static_cast<char>('a' + rng() % (i % 5 + 2));
        if (i % 2) a.deflated("f" + std::to_string(i), s);
        else a.stored("f" + std::to_string(i), s);
    }
    Archive ar;
    ar.sharedDescriptor = true;
    ASSERT_TRUE(ar.open(g.archive("t.gs", a)));
    // Sized before the threads start: each writes only its own element and the vector never grows,
    // so no lock is needed.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run; everything
        // else is shared by reference and outlives them through the joins.
        threads.emplace_back([&, t] {
            Bytes out;
            std::string all;
            for (int round = 0; round < 4; ++round) {
                for (std::size_t k = 0; k < ar.entries.size(); ++k) {
                    std::size_t i = (k + t * 3) % ar.entries.size();  // different orders per thread
                    // A failed or wrong read leaves this thread's result empty, which the
                    // comparison after the joins reports; the thread itself makes no assertion.
                    if (!ar.read(ar.entries[i], out)) return;
                    if (round == 0) all += std::to_string(i) + ":" + str(out) + "\n";
                    else if (str(out) != a.entries[i].content) return;
                }
            }
            results[t] = all;
        });
    }
    for (auto& th : threads) th.join();
    std::string expected;
    for (int t = 0; t < 8; ++t) {
        std::string want;
        for (std::size_t k = 0; k < a.entries.size(); ++k) {
            std::size_t i = (k + t * 3) % a.entries.size();
            want += std::to_string(i) + ":" + a.entries[i].content + "\n";
        }
        // Compared as a bool, since EXPECT_EQ would print both strings, each about 300 KB, on a
        // mismatch.
        EXPECT_TRUE(results[t] == want) << "thread " << t;
    }
}

TEST(Package, EmptyPackageIsExactly36Bytes) {
    // The element type is spelled out because buildPackage also accepts vectors of Bytes.
    Bytes p = buildPackage(std::vector<std::pair<std::string, ByteView>>{});
    // The size word is 36 - 8 = 28. The root length 20 is the directory chunk (8 + 4, its count
    // word 0) plus the bare 8-byte header of the data chunk.
    std::string want = "GS10" + le32(28) + le32(0x01000000) + le32(20) + le32(0x01100000) + le32(4) + le32(0) +
                       le32(0x01200000) + le32(0);
    EXPECT_EQ(str(p), want);
    vesk::test::TempDir dir;
    auto path = dir.write("p.gs", str(p));
    Archive a;
    EXPECT_TRUE(a.open(path));
    EXPECT_TRUE(a.entries.empty());
    EXPECT_TRUE(isValidPackage(path));
}

TEST(Package, TwoEntriesMatchTheLayoutAndReadBack) {
    const std::string c0 = "first entry content, first entry content";
    const std::string c1 = "xy";
    std::vector<std::pair<std::string, Bytes>> files = {{"dir/one.txt", Bytes(c0.begin(), c0.end())},
                                                         {"two", Bytes(c1.begin(), c1.end())}};
    Bytes p = buildPackage(files);
    // The layout comes from the tests' own archive writer; the packed streams are the codec's,
    // which system zlib must read back.
    const std::string k0 = str(zlibDeflate(files[0].second));
    const std::string k1 = str(zlibDeflate(files[1].second));
    EXPECT_EQ(vesk::test::zlibPeerUncompress(asBytes(k0)), files[0].second);
    EXPECT_EQ(vesk::test::zlibPeerUncompress(asBytes(k1)), files[1].second);
    EXPECT_EQ(str(p), GsArchive().packed("dir/one.txt", c0, k0).packed("two", c1, k1).bytes());

    // The views point into files, which must stay alive and unchanged during the call. Both
    // overloads have to produce identical bytes.
    std::vector<std::pair<std::string, ByteView>> views = {{"dir/one.txt", files[0].second},
                                                            {"two", files[1].second}};
    EXPECT_EQ(buildPackage(views), p);

    vesk::test::TempDir dir;
    auto path = dir.write("p.gs", str(p));
    Archive a;
    std::string error;
    ASSERT_TRUE(a.open(path, &error)) << error;
    ASSERT_EQ(a.entries.size(), 2u);
    Bytes out;
    ASSERT_TRUE(a.read(a.entries[0], out, &error)) << error;
    EXPECT_EQ(str(out), c0);
    ASSERT_TRUE(a.read(a.entries[1], out, &error)) << error;
    EXPECT_EQ(str(out), c1);
    EXPECT_EQ(a.entries[1].name, "two");
    EXPECT_TRUE(isValidPackage(path));
}

TEST(Package, NamesAndEmptyContent) {
    const std::string longName(200, 'L');
    const std::string cp1252 = "maps/caf\xE9\x80";
    const std::string withNul("ab\0cd", 5);
    std::vector<std::pair<std::string, Bytes>> files = {
        {longName, Bytes{1}}, {cp1252, Bytes{}}, {withNul, Bytes{'x', 'y', 'z', 'w', 'v'}}};
    Bytes p = buildPackage(files);
    // The name field of record 0 holds the first 127 bytes and a NUL.
    EXPECT_EQ(str(p).substr(28 + 24, 128), std::string(127, 'L') + '\0');
    vesk::test::TempDir dir;
    Archive a;
    std::string error;
    ASSERT_TRUE(a.open(dir.write("n.gs", str(p)), &error)) << error;
    ASSERT_EQ(a.entries.size(), 3u);
    // packageEntryName predicts the name a reader will see, so cutting, decoding and stopping at a
    // NUL must agree with what open returns.
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(a.entries[i].name, packageEntryName(files[i].first));
    EXPECT_EQ(packageEntryName(longName), std::string(127, 'L'));
    EXPECT_EQ(packageEntryName(cp1252), "maps/caf\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(packageEntryName(withNul), "ab");
    // Empty content: size 0, head 0, the packed size of an empty zlib stream, read back empty.
    EXPECT_EQ(a.entries[1].size, 0u);
    EXPECT_EQ(a.entries[1].packedSize, zlibDeflate({}).size());
    EXPECT_EQ(str(p).substr(28 + 152 + 8, 4), le32(0));
    // Records are 152 bytes apart and the head is the first word after the record header. It holds
    // the first four content bytes, so the fifth, 'v', is absent.
    EXPECT_EQ(str(p).substr(28 + 2 * 152 + 8, 4), "xyzw");
    Bytes out{9};
    ASSERT_TRUE(a.read(a.entries[1], out, &error)) << error;
    EXPECT_TRUE(out.empty());
}

// The quick check looks at magic and size word only. Eight bytes are enough for it, although open
// needs 16, and a true result does not promise that the directory can be read.
TEST(Package, IsValidPackage) {
    vesk::test::TempDir dir;
    struct Case {
        const char* what;
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"8 bytes, size word 0", "GS10" + le32(0), true},
        {"7 bytes", "GS10" + le32(0).substr(0, 3), false},
        {"size word off by one", "GS10" + le32(1) + "ab", false},
        {"size word matches", "GS10" + le32(2) + "ab", true},
        {"bad magic", "GS11" + le32(0), false},
        {"directory not examined", "GS10" + le32(8) + "garbage!", true},
    };
    for (const Case& c : cases) EXPECT_EQ(isValidPackage(dir.write("v.gs", c.bytes)), c.valid) << c.what;
    EXPECT_FALSE(isValidPackage(dir / "missing.gs"));
    // A path that exists but is a folder gives false, like a missing file.
    EXPECT_FALSE(isValidPackage(dir.path()));
}
