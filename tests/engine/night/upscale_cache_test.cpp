// The upscale cache on disk: the cache DDS header, the source stamp, loading a copy, the
// installation signature and completion file, and paths that must stay below the cache root.
#include "engine/night/texture_upscale.h"

#include "core/text.h"
#include "core/vfs.h"
#include "tests/engine/night/upscale_fixture.h"
#include "tests/support/bytes_text.h"
#include "tests/support/child_process.h"
#include "tests/support/dds_builder.h"
#include "tests/support/game_folder.h"
#include "tests/support/png_reference.h"
#include "tests/support/planted_link.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

using namespace vesk;
using engine::texup::Kind;
namespace fs = std::filesystem;

namespace {

// Reads four bytes as a little-endian word without a bounds check, so at + 3 has to lie inside b.
// The top byte is cast first: as a promoted int, a value of 0x80 or more shifted by 24 would not
// fit.
std::uint32_t cacheTestWord(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

// A source texture of w x h with a full chain, and its upscaled copy as the cache stores it.
struct CachePair {
    // The raw file is kept beside the parsed image because the source stamp is taken over the
    // file's bytes, while buildUpscaled works on the image.
    std::vector<std::uint8_t> sourceBytes;
    render::Image source, upscaled;
};

// Checks with EXPECT because the function returns a value and ASSERT needs a void one. A failed
// step is therefore reported, but the pair still comes back and the caller runs on.
CachePair cachePair(const std::string& fourCC, int w, int h, int mips, std::uint32_t bits = 32) {
    CachePair p;
    p.sourceBytes = test::upscaleSourceDds(fourCC, w, h, mips, bits);
    EXPECT_TRUE(render::parseDds(p.sourceBytes, p.source, nullptr));
    // Four bytes for each of 2w x 2h pixels: 8x4 gives 16 * 8 * 4 = 512 bytes for the 16x8 copy.
    std::vector<std::uint8_t> rgba(std::size_t(16) * w * h);
    // i * 37 alone would repeat every 256 bytes once cut to a byte; the shifted term varies it, so
    // blocks and rows differ from each other.
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>((i * 37) ^ (i >> 5));
    EXPECT_TRUE(engine::texup::buildUpscaled(p.source, rgba, p.upscaled));
    return p;
}

// Plants a file directly, without the path checks of writeFileAtomic, so a test can put any
// content into the cache. The temporary stream closes at the end of the statement, so the bytes
// are on disk before the caller reads them.
void putFile(const fs::path& p, const Bytes& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Counts files and not folders. The iterator does not descend into linked folders by default, so a
// file behind a link counts only if its real place is below the folder too.
std::size_t filesBelow(const fs::path& folder) {
    std::size_t n = 0;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        n += it->is_regular_file();
    return n;
}

} // namespace

TEST(UpscaleCache, HeaderWordsPerFormat) {
    struct Case {
        const char* fourCC;
        std::uint32_t bits;
        int mips;
        // For uncompressed formats pitch is the bytes of one row, 16 * 4 = 64, marked by flag 0x8.
        // For block formats it is the size of the whole top level, 4 * 2 blocks of 8 or 16 bytes,
        // marked by flag 0x80000.
        std::uint32_t flags, pitch, pixelFlags, bitCount, alphaMask, caps;
        const char* code;
    };
    // Sources of 8x4: the copy is 16x8.
    const Case cases[] = {
        {"", 32, 3, 0x2100F, 16 * 4, 0x41, 32, 0xFF000000, 0x401008, nullptr},
        {"", 24, 1, 0x2100F, 16 * 3, 0x40, 24, 0, 0x401008, nullptr},
        {"DXT1", 32, 2, 0xA1007, 4 * 2 * 8, 0x04, 0, 0, 0x401008, "DXT1"},
        {"DXT3", 32, 1, 0xA1007, 4 * 2 * 16, 0x04, 0, 0, 0x401008, "DXT3"},
        {"DXT5", 32, 4, 0xA1007, 4 * 2 * 16, 0x04, 0, 0, 0x401008, "DXT5"},
    };
    for (const Case& c : cases) {
        const CachePair p = cachePair(c.fourCC, 8, 4, c.mips, c.bits);
        const Bytes file = engine::texup::writeDds(p.upscaled, 0x0123456789ABCDEFull, Kind::AlphaTested, true);
        SCOPED_TRACE(c.code ? c.code : std::to_string(c.bits));
        // Stops the test here on a short file, since the checks below index up to byte 127.
        ASSERT_GE(file.size(), 128u);
        EXPECT_EQ(std::memcmp(file.data(), "DDS ", 4), 0);
        EXPECT_EQ(cacheTestWord(file, 4), 124u);
        EXPECT_EQ(cacheTestWord(file, 8), c.flags);
        // A DDS header stores height before width; the copy is 16x8 and not square, so a swap of
        // the two would show.
        EXPECT_EQ(cacheTestWord(file, 12), 8u);
        EXPECT_EQ(cacheTestWord(file, 16), 16u);
        EXPECT_EQ(cacheTestWord(file, 20), c.pitch);
        EXPECT_EQ(cacheTestWord(file, 24), 0u);
        // The copy's new top level comes on top of the source's own chain, hence one more than the
        // source has.
        EXPECT_EQ(cacheTestWord(file, 28), std::uint32_t(c.mips + 1));
        // Bytes 32 to 75 are reserved words of the DDS header, which other readers ignore. The
        // cache keeps its marker, version, stamp, kind and external flag there, and the rest has
        // to stay zero.
        EXPECT_EQ(std::memcmp(file.data() + 32, "VSKU", 4), 0);
        EXPECT_EQ(cacheTestWord(file, 36), 3u);
        // The 64-bit stamp is split with its low half first. Its digits all differ, so swapped
        // halves or bytes would not pass.
        EXPECT_EQ(cacheTestWord(file, 40), 0x89ABCDEFu);
        EXPECT_EQ(cacheTestWord(file, 44), 0x01234567u);
        EXPECT_EQ(file[48], 2);
        EXPECT_EQ(file[49], 1);
        for (std::size_t k = 50; k < 76; ++k) EXPECT_EQ(file[k], 0) << k;
        EXPECT_EQ(cacheTestWord(file, 76), 32u);
        EXPECT_EQ(cacheTestWord(file, 80), c.pixelFlags);
        EXPECT_EQ(std::string(file.begin() + 84, file.begin() + 88), c.code ? std::string(c.code) : std::string(4, '\0'));
        EXPECT_EQ(cacheTestWord(file, 88), c.bitCount);
        // As a little-endian word, this mask puts red in the third byte of a pixel, which matches
        // the blue, green, red order of uncompressed levels.
        EXPECT_EQ(cacheTestWord(file, 92), c.code ? 0u : 0x00FF0000u);
        EXPECT_EQ(cacheTestWord(file, 104), c.alphaMask);
        EXPECT_EQ(cacheTestWord(file, 108), c.caps);
        for (std::size_t k = 112; k < 128; ++k) EXPECT_EQ(file[k], 0) << k;
        // The levels follow in order; the file reads back as the same image.
        render::Image back;
        ASSERT_TRUE(render::parseDds(file, back, nullptr));
        EXPECT_EQ(back.levels, p.upscaled.levels);
        std::uint64_t stamp = 0;
        bool external = false;
        ASSERT_TRUE(engine::texup::readStamp(file, stamp, &external));
        EXPECT_EQ(stamp, 0x0123456789ABCDEFull);
        EXPECT_TRUE(external);
    }
    // One level: caps without the mipmap bits; the external bit clear.
    render::Image single = cachePair("DXT1", 4, 4, 1).upscaled;
    // A source with one level gives a copy with two, so the chain is cut by hand. mipCount is set
    // along with it to keep the image consistent.
    single.levels.resize(1);
    single.mipCount = 1;
    const Bytes file = engine::texup::writeDds(single, 7, Kind::Colour, false);
    EXPECT_EQ(cacheTestWord(file, 108), 0x1000u);
    EXPECT_EQ(file[48], 1);
    EXPECT_EQ(file[49], 0);
}

TEST(UpscaleCache, StampAndHeaderChecks) {
    EXPECT_EQ(engine::texup::sourceStamp({}), 0xcbf29ce484222325ull);
    for (const std::vector<std::uint8_t>& bytes : {std::vector<std::uint8_t>{0}, std::vector<std::uint8_t>{1, 2, 3},
                                                   std::vector<std::uint8_t>(1000, 0xAB)})
        EXPECT_EQ(engine::texup::sourceStamp(bytes), test::cacheSourceStamp(bytes)) << bytes.size();

    const Bytes good = engine::texup::writeDds(cachePair("DXT1", 4, 4, 1).upscaled, 42, Kind::Colour, false);
    struct Damage {
        const char* what;
        std::size_t at;
        std::uint8_t value;
    };
    // Each entry changes one byte of a good header. Byte 36 turns version 3 into 2, while byte 39
    // turns it into 0x01000003, which is caught only if the whole word is compared and not just
    // its low byte.
    const Damage damages[] = {{"magic", 0, 'X'}, {"marker", 33, 'X'}, {"version", 36, 2}, {"version high", 39, 1}};
    for (const Damage& d : damages) {
        Bytes bad = good;
        bad[d.at] = d.value;
        std::uint64_t stamp = 0;
        EXPECT_FALSE(engine::texup::readStamp(bad, stamp, nullptr)) << d.what;
    }
    std::uint64_t stamp = 0;
    // The 128 header bytes are enough to read the stamp and one byte less is refused, so a caller
    // can check a copy without reading its levels.
    EXPECT_FALSE(engine::texup::readStamp(ByteView(good.data(), 127), stamp, nullptr));
    EXPECT_TRUE(engine::texup::readStamp(ByteView(good.data(), 128), stamp, nullptr));
    EXPECT_EQ(stamp, 42u);
}

TEST(UpscaleCache, LoadsOnlyACurrentCopy) {
    test::TempDir dir;
    const fs::path root = engine::texup::cacheRoot(dir.path());
    EXPECT_EQ(root, dir.path() / "texture-cache" / "x2");
    const CachePair p = cachePair("DXT5", 8, 8, 4);
    const std::string name = "addons/pack/objects/wall.dds";
    // The stamp ties the copy to this exact source file; loadCached gets the same bytes again and
    // must find the same stamp.
    const std::uint64_t stamp = engine::texup::sourceStamp(p.sourceBytes);
    ASSERT_TRUE(engine::texup::writeFileAtomic(root, name, engine::texup::writeDds(p.upscaled, stamp, Kind::Colour, false)));
    EXPECT_TRUE(fs::is_regular_file(root / "addons/pack/objects/wall.dds"));

    render::Image out;
    ASSERT_TRUE(engine::texup::loadCached(root, name, p.sourceBytes, out));
    EXPECT_EQ(out.width, 16);
    EXPECT_EQ(out.height, 16);
    EXPECT_EQ(out.format, render::Image::Format::Dxt5);
    EXPECT_EQ(out.levels, p.upscaled.levels);

    // Another version of the source, a missing file, a foreign DDS and damaged headers are not used.
    std::vector<std::uint8_t> changed = p.sourceBytes;
    // One flipped bit in the last byte, far behind the header and top level, must already make the
    // copy stale: the stamp covers the file to its end.
    changed.back() ^= 1;
    EXPECT_FALSE(engine::texup::loadCached(root, name, changed, out));
    EXPECT_FALSE(engine::texup::loadCached(root, "addons/other.dds", p.sourceBytes, out));
    // The source itself is a valid DDS of the right bytes, but it has no cache marker, so it must
    // not be taken for its own upscaled copy.
    putFile(root / "addons/plain.dds", p.sourceBytes);
    EXPECT_FALSE(engine::texup::loadCached(root, "addons/plain.dds", p.sourceBytes, out));
    // The stamp is right here and the levels are whole, so the old version number alone has to
    // cause the refusal.
    Bytes oldVersion = engine::texup::writeDds(p.upscaled, stamp, Kind::Colour, false);
    oldVersion[36] = 2;
    putFile(root / "addons/old.dds", oldVersion);
    EXPECT_FALSE(engine::texup::loadCached(root, "addons/old.dds", p.sourceBytes, out));
    // A copy written by the tests' own cache builder loads too.
    test::DdsShape built;
    // 16x16 in DXT5 is 4 * 4 blocks of 16 bytes, the 256 bytes of the level below. The copy passes
    // with this one level and no smaller ones.
    built.width = built.height = 16;
    built.fourCC = "DXT5";
    std::vector<std::uint8_t> level(256, 0x5A);
    putFile(root / "addons/built.dds", test::buildCacheDds(built, level, stamp));
    ASSERT_TRUE(engine::texup::loadCached(root, "addons/built.dds", p.sourceBytes, out));
    EXPECT_EQ(out.levels.at(0), Bytes(level.begin(), level.end()));
    // A copy whose header passes but whose levels are cut short does not parse.
    Bytes cut = engine::texup::writeDds(p.upscaled, stamp, Kind::Colour, false);
    // Leaves the full header and 10 bytes of a 256-byte top level. The stamp still reads and
    // matches, so the refusal has to come from parsing the levels.
    cut.resize(128 + 10);
    putFile(root / "addons/cut.dds", cut);
    EXPECT_FALSE(engine::texup::loadCached(root, "addons/cut.dds", p.sourceBytes, out));
}

TEST(UpscaleCache, NonAsciiPathsMapThroughUtf16) {
    test::TempDir dir;
    // The literal is split before the e because a hex escape takes in every hex digit that
    // follows, and e is one.
    const std::string name = "addons/stra\xc3\x9f" "e/\xe6\x9d\xb1.dds";
    EXPECT_EQ(engine::texup::cacheFile(dir.path(), name), dir.path() / pathFromUtf16(utf8ToUtf16(name)));
    const CachePair p = cachePair("", 4, 4, 1);
    ASSERT_TRUE(engine::texup::writeFileAtomic(
        dir.path(), name, engine::texup::writeDds(p.upscaled, engine::texup::sourceStamp(p.sourceBytes), Kind::Colour, false)));
    EXPECT_TRUE(fs::is_regular_file(dir.path() / pathFromUtf16(utf8ToUtf16(name))));
    render::Image out;
    EXPECT_TRUE(engine::texup::loadCached(dir.path(), name, p.sourceBytes, out));
    // A byte that is no UTF-8 goes through its UTF-16 replacement both ways.
    const std::string odd = "addons/\xff.dds";
    EXPECT_EQ(engine::texup::cacheFile(dir.path(), odd), dir.path() / pathFromUtf16(utf8ToUtf16(odd)));
}

TEST(UpscaleCache, HostilePathsStayBelowTheRoot) {
    test::TempDir dir;
    const fs::path root = dir.path() / "cache";
    fs::create_directories(root);
    fs::create_directories(dir.path() / "outside");
    // A link planted inside the cache that leads out of it.
    fs::create_directory_symlink(dir.path() / "outside", root / "link");
    // The string with the zero byte is built with its length of 7; from the bare literal it would
    // end after the first letter.
    const std::string hostile[] = {"../escape.dds", "a/../../escape.dds", "./a.dds", "a//b.dds", "/tmp/abs.dds",
                                   "a\\..\\b.dds", std::string("a\0b.dds", 7), "", "link/inside.dds", "c:/x.dds"};
    const Bytes bytes = {1, 2, 3};
    for (const std::string& vpath : hostile) {
        EXPECT_FALSE(engine::texup::writeFileAtomic(root, vpath, bytes)) << vpath;
        // The link path is well formed as text, and what is wrong with it shows only on disk. The
        // empty-path rule is therefore checked for the other names, while writing and loading must
        // refuse this one too.
        if (vpath != "link/inside.dds") {
            EXPECT_TRUE(engine::texup::cacheFile(root, vpath).empty()) << vpath;
        }
        render::Image out;
        EXPECT_FALSE(engine::texup::loadCached(root, vpath, bytes, out)) << vpath;
    }
    // Counted from the folder above the root, so a file that slipped into a sibling folder,
    // through the link into outside, or stayed behind as a temporary would be found.
    EXPECT_EQ(filesBelow(dir.path()), 0u);
    EXPECT_FALSE(fs::exists("/tmp/abs.dds"));
}

TEST(UpscaleCache, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
    test::TempDir dir;
    ASSERT_TRUE(engine::texup::writeFileAtomic(dir.path(), "a/b/c.dds", Bytes(10, 1)));
    // Shorter than the first write on purpose: if the old file were overwritten in place without
    // being cut, 7 of its 10 bytes would remain.
    ASSERT_TRUE(engine::texup::writeFileAtomic(dir.path(), "a/b/c.dds", Bytes(3, 2)));
    Bytes back;
    ASSERT_TRUE(engine::texup::readFile(dir.path() / "a/b/c.dds", back));
    EXPECT_EQ(back, Bytes(3, 2));
    EXPECT_EQ(filesBelow(dir.path()), 1u);
    // A folder standing at the target's name: the write fails and the folder stays.
    fs::create_directories(dir.path() / "a/d.dds/x");
    EXPECT_FALSE(engine::texup::writeFileAtomic(dir.path(), "a/d.dds", Bytes(3, 2)));
    EXPECT_TRUE(fs::is_directory(dir.path() / "a/d.dds/x"));
    // Still the one file from before: the failed write must also remove whatever temporary it
    // made. The folder x does not count as a file.
    EXPECT_EQ(filesBelow(dir.path()), 1u);
    // Reading a prefix.
    ASSERT_TRUE(engine::texup::writeFileAtomic(dir.path(), "long.bin", Bytes(300, 9)));
    // The third argument caps the bytes read, here 128 of 300. A file shorter than the cap is not
    // covered by this test.
    ASSERT_TRUE(engine::texup::readFile(dir.path() / "long.bin", back, 128));
    EXPECT_EQ(back.size(), 128u);
    EXPECT_FALSE(engine::texup::readFile(dir.path() / "missing.bin", back));
    // A folder is refused like a missing file, and not read as an empty one.
    EXPECT_FALSE(engine::texup::readFile(dir.path() / "a", back));
}

TEST(UpscaleCache, SignatureFollowsTheArchivesAndCompletionFile) {
    test::GameFolder game;
    game.archive("metro.gs", test::GsArchive().stored("a.txt", "one"));
    game.archive("addon.gs", test::GsArchive().stored("b.txt", "two"));
    // Builds a new Vfs on each call, so the signature comes from a fresh scan of the folder and
    // not from what an earlier scan found.
    auto signatureNow = [&] {
        Vfs vfs;
        vfs.gameRoot = game.root();
        vfs.rescan();
        return engine::texup::installSignature(vfs);
    };
    const std::string first = signatureNow();
    // The fixed prefix is followed by a 64-bit hash as 16 hex digits, 22 characters in all.
    ASSERT_EQ(first.size(), std::string("v3-r2-").size() + 16);
    EXPECT_EQ(first.substr(0, 6), "v3-r2-");
    EXPECT_EQ(signatureNow(), first);
    // A new time on one archive, then a new size, each give another signature.
    fs::last_write_time(game / "addon.gs", fs::last_write_time(game / "addon.gs") + std::chrono::seconds(5));
    const std::string touched = signatureNow();
    EXPECT_NE(touched, first);
    game.archive("addon.gs", test::GsArchive().stored("b.txt", "two and more"));
    fs::last_write_time(game / "addon.gs", fs::last_write_time(game / "metro.gs") + std::chrono::seconds(5));
    EXPECT_NE(signatureNow(), touched);
    // No archive at all: the hash is its start value.
    test::GameFolder empty;
    Vfs none;
    none.gameRoot = empty.root();
    none.rescan();
    EXPECT_EQ(engine::texup::installSignature(none), "v3-r2-cbf29ce484222328");

    test::TempDir cache;
    EXPECT_FALSE(engine::texup::cacheComplete(cache.path(), first));
    // The file counts as complete when its content begins with the whole current signature, and
    // whatever follows is ignored. One character short, another installation's signature or an
    // empty file means the work is not done.
    const struct {
        std::string content;
        bool complete;
    } cases[] = {
        {first + "\n12 textures\n", true},
        {first + "anything", true},
        {first, true},
        {first.substr(0, first.size() - 1), false},
        {touched + "\n12 textures\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(engine::texup::writeFileAtomic(cache.path(), "complete.txt",
                                                   Bytes(c.content.begin(), c.content.end())));
        EXPECT_EQ(engine::texup::cacheComplete(cache.path(), first), c.complete) << c.content;
    }
}

// ImageMagick reads our cache files as the DDS they claim to be. Uncompressed copies decode to
// exactly our pixels; block-compressed ones within the one step by which its 5:6:5 expansion
// (bit replication) may differ from ours.
TEST(UpscaleCache, MagickReadsCacheFilesAsOurDecoderDoes) {
    test::TempDir dir;
    struct Case {
        const char* fourCC;
        std::uint32_t bits;
        int tolerance;
    };
    for (const Case& c : {Case{"", 32, 0}, Case{"", 24, 0}, Case{"DXT1", 32, 1}, Case{"DXT5", 32, 1}}) {
        const CachePair p = cachePair(c.fourCC, 8, 4, 2, c.bits);
        // The bit count is part of the name because both uncompressed cases have an empty fourCC;
        // they become copy32.dds and copy24.dds.
        const fs::path file = dir / (std::string("copy") + c.fourCC + std::to_string(c.bits) + ".dds");
        putFile(file, engine::texup::writeDds(p.upscaled, 1, Kind::Colour, false));
        const test::ChildResult png = test::runChild({"/usr/bin/convert", file.string(), "png:-"});
        ASSERT_EQ(png.exitCode, 0) << png.err;
        std::vector<std::uint8_t> theirs;
        int w = 0, h = 0;
        // PNG is lossless, so these are exactly the pixels ImageMagick decoded from the cache
        // file.
        ASSERT_TRUE(test::libpngDecodeRgba(std::vector<std::uint8_t>(png.out.begin(), png.out.end()), theirs, w, h, nullptr));
        Bytes ours;
        int ow = 0, oh = 0;
        // Our side decodes the image in memory and not the file, so a mistake in the written
        // header or level order shows up as a difference too.
        ASSERT_TRUE(render::decodeRgba(p.upscaled, 0, ours, ow, oh));
        ASSERT_EQ(w, ow);
        ASSERT_EQ(h, oh);
        ASSERT_EQ(theirs.size(), ours.size());
        // ASSERT stops at the first byte that is off, instead of reporting up to 512 of them for a
        // 16x8 picture.
        for (std::size_t i = 0; i < ours.size(); ++i)
            ASSERT_LE(std::abs(int(theirs[i]) - int(ours[i])), c.tolerance) << c.fourCC << c.bits << " byte " << i;
    }
}

// A link planted at any folder level of the cache, the copies' folders and the external
// upscaler's exchange folders alike, leads no file out.
TEST(UpscaleCache, LinksAtEveryFolderLevelLeadNoFileOut) {
    // Each file is tried with the link at its outer and at its inner folder, so checking just one
    // level of the path would not pass.
    struct Case {
        const char* linkAt;
        const char* file;
    } cases[] = {
        {"metro", "metro/objects/a.dds"},
        {"metro/objects", "metro/objects/a.dds"},
        {"_external", "_external/in/0.png"},
        {"_external/in", "_external/in/0.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linkAt);
        // A new folder for each case, so a link planted for one case cannot be what stops the
        // write in the next.
        test::TempDir dir;
        test::OutsideFolder outside;
        const fs::path root = engine::texup::cacheRoot(dir.path());
        outside.plantLinkAt(root / c.linkAt);
        // The write has to fail outright. The check after it then shows that nothing, not even a
        // temporary, was left on the far side of the link.
        EXPECT_FALSE(engine::texup::writeFileAtomic(root, c.file, Bytes(200, 7)));
        EXPECT_EQ(outside.files(), std::vector<std::string>{});
    }
}
