#include "core/deflate.h"

#include "tests/support/zlib_peer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace vesk;
using vesk::test::zlibPeerCompress;
using vesk::test::zlibPeerUncompress;

namespace {

Bytes hexBytes(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

std::string toHex(ByteView b) {
    std::string out;
    char buf[4];
    for (std::uint8_t c : b) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

Bytes fromString(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

// Script-like text: repeated keywords and identifiers with varying numbers.
Bytes scriptText(std::size_t n, unsigned seed) {
    static const char* words[] = {"function ", "$vehicle", ".speed", " = ", "wait(", ");\n", "if (", "$line",
                                  " + ", "thread ", "return ", "{\n", "}\n", "\"station\"", "0.5", "// stop\n"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) {
        s += words[rng() % 16];
        if (rng() % 5 == 0) s += std::to_string(rng() % 1000);
    }
    s.resize(n);
    return fromString(s);
}

// A few distinct 8-byte blocks repeated with variation, like DXT texture data.
Bytes dxtLike(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes palette = randomBytes(64 * 8, seed + 1);
    Bytes b;
    while (b.size() < n) {
        std::size_t k = rng() % 64;
        b.insert(b.end(), palette.begin() + static_cast<long>(k * 8), palette.begin() + static_cast<long>(k * 8 + 8));
        if (rng() % 7 == 0) b.back() = static_cast<std::uint8_t>(rng());
    }
    b.resize(n);
    return b;
}

Bytes runs(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) b.insert(b.end(), 1 + rng() % 600, static_cast<std::uint8_t>(rng() % 4));
    b.resize(n);
    return b;
}

struct Bits {
    Bytes bytes;
    int used = 0; // bits used in the last byte
    // Appends `n` bits of `v`, least significant first (header fields, extra bits).
    Bits& put(std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bit((v >> i) & 1);
        return *this;
    }
    // Appends a Huffman code, most significant bit first.
    Bits& code(std::uint32_t c, int n) {
        for (int i = n - 1; i >= 0; --i) bit((c >> i) & 1);
        return *this;
    }
    void bit(std::uint32_t b) {
        if (used == 0) bytes.push_back(0);
        bytes.back() = static_cast<std::uint8_t>(bytes.back() | (b << used));
        used = (used + 1) % 8;
    }
};

struct Input {
    const char* name;
    Bytes data;
};

std::vector<Input> inputTable() {
    std::vector<Input> t;
    t.push_back({"empty", {}});
    t.push_back({"one byte", {0x61}});
    t.push_back({"two bytes", {0x00, 0xFF}});
    t.push_back({"text", scriptText(20000, 1)});
    t.push_back({"long run", Bytes(300000, 0x41)});
    t.push_back({"runs", runs(100000, 2)});
    t.push_back({"random", randomBytes(50000, 3)});
    t.push_back({"dxt-like", dxtLike(120000, 4)});
    // Noise gives one literal token per byte: several blocks of 65,536 tokens.
    t.push_back({"many tokens", randomBytes(200000, 5)});
    t.push_back({"period 3", [] {
                     Bytes b;
                     for (int i = 0; i < 40000; ++i) b.push_back(static_cast<std::uint8_t>("abc"[i % 3]));
                     return b;
                 }()});
    return t;
}

bool zlibOk(ByteView stream, Bytes& out) {
    return zlibInflate(stream, out, 0);
}

} // namespace

TEST(Deflate, GoldenStreams) {
    struct Case {
        const char* name;
        Bytes in;
        const char* stream;
    } cases[] = {
        {"empty", {}, "78 9C 03 00 00 00 00 01"},
        {"one a", {0x61}, "78 9C 05 C1 81 00 00 00 00 00 90 56 FF 13 10 00 62 00 62"},
        {"ten a", Bytes(10, 0x61), "78 9C 3D C1 21 01 00 00 00 80 A0 AD FE 3F 61 03 62 14 E1 03 CB"},
    };
    for (const auto& c : cases) {
        Bytes s = zlibDeflate(c.in);
        EXPECT_EQ(toHex(s), c.stream) << c.name;
        Bytes back{1, 2, 3};
        EXPECT_TRUE(zlibOk(s, back)) << c.name;
        EXPECT_EQ(back, c.in) << c.name;
    }
}

// The match finder walks 48 candidates of a hash chain: the only long match for the last copy of
// the needle lies behind 47 nearer candidates of the same three bytes, each of them a match of 3.
TEST(Deflate, GoldenStreamOfAFullHashChain) {
    const std::string needle = "abcdefghijklmnopqrst";
    std::string text = needle;
    for (int k = 0; k < 47; ++k) text += "abc" + std::string(1, static_cast<char>('0' + k));
    text += needle;
    const Bytes in(text.begin(), text.end());
    const Bytes s = zlibDeflate(in);
    EXPECT_EQ(toHex(s), "78 9C 6D CF C5 71 02 00 00 00 C1 96 E2 49 70 1C C7 71 98 C1 71 B4 FF 61 0B E0 B1 9F FB DD 74 36 5F 2C 57 EB CD 76 B7 3F 1C 4F E7 CB F5 76 7F 68 6F BC F3 C1 27 5F 7C F3 C3 2F 7F FC 13 20 48 88 30 11 A2 C4 88 93 20 49 8A 34 19 B2 E4 C8 53 A0 48 89 32 15 AA D4 A8 D3 A0 49 8B 36 1D BA F4 E8 33 60 C8 88 31 93 57 3F 4F E7 F1 53 A8");
    EXPECT_EQ(zlibPeerUncompress(s), in);
}

TEST(Deflate, Adler32MatchesZlib) {
    EXPECT_EQ(adler32({}), 1u);
    for (std::size_t n : {1u, 7u, 15u, 16u, 17u, 5536u, 5551u, 5552u, 5553u, 5568u, 100000u}) {
        Bytes b(n + 1, 0xFF); // worst case for the running sums; from an odd address too
        EXPECT_EQ(adler32(ByteView(b).first(n)), ::adler32(1, b.data(), static_cast<uInt>(n))) << n;
        EXPECT_EQ(adler32(ByteView(b).subspan(1)), ::adler32(1, b.data() + 1, static_cast<uInt>(n))) << n;
        Bytes r = randomBytes(n + 1, static_cast<unsigned>(n));
        EXPECT_EQ(adler32(ByteView(r).first(n)), ::adler32(1, r.data(), static_cast<uInt>(n))) << n;
        EXPECT_EQ(adler32(ByteView(r).subspan(1)), ::adler32(1, r.data() + 1, static_cast<uInt>(n))) << n;
    }
}

TEST(Deflate, OurStreamsDecodeWithZlibAndBack) {
    for (const auto& in : inputTable()) {
        Bytes s = zlibDeflate(in.data);
        auto peer = zlibPeerUncompress(s);
        ASSERT_TRUE(peer) << in.name;
        EXPECT_TRUE(*peer == in.data) << in.name;
        Bytes back;
        EXPECT_TRUE(zlibInflate(s, back, in.data.size())) << in.name;
        EXPECT_TRUE(back == in.data) << in.name;
        EXPECT_EQ(s, zlibDeflate(in.data)) << in.name << ": output must be deterministic";
        if (!in.data.empty()) {
            // First block header: dynamic; final unless the parse needed more than one block.
            EXPECT_EQ(s[2] & 6, 4) << in.name;
            bool multi = std::string(in.name) == "many tokens";
            EXPECT_EQ(s[2] & 1, multi ? 0 : 1) << in.name;
        }
    }
}

// Block boundaries as zlib sees them (inflate with Z_BLOCK): -1 when zlib rejects the stream.
int countBlocks(ByteView stream, std::size_t outSize) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return -1;
    Bytes out(outSize + 1);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int ends = 0;
    int rc;
    while ((rc = inflate(&z, Z_BLOCK)) == Z_OK) {
        // Bit 128: stopped at a block boundary; the first such stop is right after the zlib header.
        if (z.data_type & 128) ++ends;
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END ? ends - 1 : -1;
}

TEST(Deflate, LongParsesSplitIntoBlocks) {
    Bytes noise = randomBytes(200000, 16); // about one token per byte: 4 blocks of at most 65,536 tokens
    Bytes s = zlibDeflate(noise);
    EXPECT_EQ(countBlocks(s, noise.size()), 4);
    Bytes text = scriptText(20000, 17);
    EXPECT_EQ(countBlocks(zlibDeflate(text), text.size()), 1);
}

TEST(Deflate, ZlibStreamsOfEveryBlockTypeDecode) {
    struct Mode {
        const char* name;
        int level;
        int strategy;
    } modes[] = {
        {"stored", 0, Z_DEFAULT_STRATEGY},  {"fixed", 6, Z_FIXED},       {"fast", 1, Z_DEFAULT_STRATEGY},
        {"default", 6, Z_DEFAULT_STRATEGY}, {"best", 9, Z_DEFAULT_STRATEGY}, {"huffman only", 6, Z_HUFFMAN_ONLY},
        {"rle", 6, Z_RLE},
    };
    for (const auto& in : inputTable()) {
        for (const auto& m : modes) {
            Bytes s = zlibPeerCompress(in.data, m.level, m.strategy);
            Bytes out;
            EXPECT_TRUE(zlibInflate(s, out, in.data.size())) << in.name << " / " << m.name;
            EXPECT_TRUE(out == in.data) << in.name << " / " << m.name;
            // The same data as raw deflate, appended after bytes the caller already holds.
            Bytes raw = zlibPeerCompress(in.data, m.level, m.strategy, -15);
            Bytes appended{9, 8, 7};
            EXPECT_TRUE(rawInflate(raw, appended)) << in.name << " / " << m.name;
            ASSERT_EQ(appended.size(), in.data.size() + 3) << in.name << " / " << m.name;
            EXPECT_TRUE(std::equal(in.data.begin(), in.data.end(), appended.begin() + 3)) << in.name << " / " << m.name;
        }
    }
}

// Deflate streams nobody here wrote: the gzip-compressed changelogs the system ships.
TEST(Deflate, SystemGzipFilesDecodeLikeZlib) {
    namespace fs = std::filesystem;
    std::error_code ec;
    int checked = 0;
    for (const auto& dir : fs::directory_iterator("/usr/share/doc", ec)) {
        fs::path p = dir.path() / "changelog.Debian.gz";
        if (!fs::is_regular_file(p, ec)) continue;
        std::ifstream f(p, std::ios::binary);
        Bytes gz((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        auto expect = zlibPeerUncompress(gz, 31);
        if (!expect || gz.size() < 18) continue;
        // gzip member header (RFC 1952): fixed 10 bytes, then optional extra, name, comment, header CRC.
        std::size_t pos = 10;
        std::uint8_t flags = gz[3];
        if (flags & 4) pos += 2 + static_cast<std::size_t>(gz[pos] | (gz[pos + 1] << 8));
        if (flags & 8) pos = static_cast<std::size_t>(std::find(gz.begin() + static_cast<long>(pos), gz.end(), 0) - gz.begin()) + 1;
        if (flags & 16) pos = static_cast<std::size_t>(std::find(gz.begin() + static_cast<long>(pos), gz.end(), 0) - gz.begin()) + 1;
        if (flags & 2) pos += 2;
        ASSERT_LT(pos, gz.size()) << p;
        Bytes out;
        EXPECT_TRUE(rawInflate(ByteView(gz).subspan(pos), out)) << p;
        EXPECT_TRUE(out == *expect) << p;
        ++checked;
    }
    // cmake and zlib1g, which scripts/setup-deps installs, ship one each.
    EXPECT_GT(checked, 0) << "no gzip changelogs in /usr/share/doc";
    std::printf("checked %d system gzip files\n", checked);
}

// The match search on real text, against system zlib at its default level 6 in the same run: the
// licence texts and changelogs that every Debian system carries (base-files and zlib1g are
// required packages; cmake comes with scripts/setup-deps). A shorter chain or a lost lazy step
// shows here as a larger stream.
TEST(Deflate, TextCompressesAboutAsWellAsZlibLevel6) {
    const struct {
        const char* path;
        bool gzip;
    } files[] = {
        {"/usr/share/common-licenses/GPL-3", false},
        {"/usr/share/common-licenses/Apache-2.0", false},
        {"/usr/share/doc/base-files/changelog.gz", true},
        {"/usr/share/doc/zlib1g/changelog.gz", true},
        {"/usr/share/doc/cmake/copyright", false},
    };
    std::size_t ours = 0, zlib6 = 0;
    for (const auto& f : files) {
        std::ifstream in(f.path, std::ios::binary);
        ASSERT_TRUE(in) << f.path;
        Bytes text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (f.gzip) {
            auto plain = zlibPeerUncompress(text, 31);
            ASSERT_TRUE(plain) << f.path;
            text = *plain;
        }
        ASSERT_GT(text.size(), 10000u) << f.path;
        const Bytes mine = zlibDeflate(text);
        const Bytes peer = zlibPeerCompress(text, 6);
        EXPECT_EQ(zlibPeerUncompress(mine), text) << f.path;
        // Each file on its own within 2 % of zlib's size (1.2 % at most today).
        EXPECT_LE(mine.size() * 100, peer.size() * 102) << f.path << ": " << mine.size() << " vs " << peer.size();
        std::printf("%s: %zu bytes, ours %zu, zlib -6 %zu (%.3f)\n", f.path, text.size(), mine.size(), peer.size(),
                    double(mine.size()) / double(peer.size()));
        ours += mine.size();
        zlib6 += peer.size();
    }
    // All of them together within 1.5 % (1.0 % today).
    EXPECT_LE(ours * 1000, zlib6 * 1015) << ours << " vs " << zlib6;
}

TEST(Inflate, EdgeStreams) {
    struct Case {
        const char* name;
        const char* raw; // raw deflate input
        bool ok;
        const char* out;
    } cases[] = {
        {"empty stored block", "01 00 00 FF FF", true, ""},
        {"empty fixed block", "03 00", true, ""},
        {"btype 3", "07", false, ""},
        {"stored block cut short", "01 05 00 FA FF 41 42", false, ""},
        {"stored len/nlen mismatch", "01 02 00 FD FE 41 42", false, ""},
        {"stored header cut", "01 02 00", false, ""},
        {"no input", "", false, ""},
        {"non-final block then nothing", "02 00", false, ""},
        {"two stored blocks", "00 01 00 FE FF 41 01 01 00 FE FF 42", true, "41 42"},
        {"bytes after the final block", "03 00 FF FF FF", true, ""},
    };
    for (const auto& c : cases) {
        Bytes out;
        EXPECT_EQ(rawInflate(hexBytes(c.raw), out), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(toHex(out), c.out) << c.name;
        }
    }
}

TEST(Inflate, ZlibHeaderAndTrailer) {
    Bytes out{5};
    EXPECT_TRUE(zlibInflate(hexBytes("78 9C 03 00 00 00 00 01"), out, 0));
    EXPECT_TRUE(out.empty());
    out = {5};
    EXPECT_FALSE(zlibInflate(hexBytes("78 9C 03 00 00 00 00 02"), out, 0)) << "Adler-32 mismatch";
    EXPECT_TRUE(out.empty()) << "the decoded data stays";
    for (std::size_t n = 0; n <= 5; ++n) {
        Bytes in = hexBytes("78 9C 03 00 00 00 00 01");
        in.resize(n);
        out = {5};
        EXPECT_FALSE(zlibInflate(in, out, 0)) << n;
        EXPECT_EQ(out, Bytes{5}) << "a rejected header leaves the output untouched";
    }
    // CINFO above 7 and any FLEVEL are accepted when the check bits are right; FDICT never.
    Bytes body = hexBytes("03 00 00 00 00 01");
    auto withHeader = [&](std::uint8_t cmf, std::uint8_t flg) {
        flg = static_cast<std::uint8_t>(flg & 0xE0);
        flg = static_cast<std::uint8_t>(flg + (31 - (cmf * 256 + flg) % 31) % 31);
        Bytes s{cmf, flg};
        s.insert(s.end(), body.begin(), body.end());
        return s;
    };
    EXPECT_TRUE(zlibOk(withHeader(0xF8, 0xC0), out));
    EXPECT_TRUE(zlibOk(withHeader(0x08, 0x00), out));
    EXPECT_FALSE(zlibOk(withHeader(0x78, 0x20), out)) << "FDICT";
    EXPECT_FALSE(zlibOk(withHeader(0x77, 0x00), out)) << "method 7";
    EXPECT_FALSE(zlibOk(hexBytes("78 9D 03 00 00 00 00 01"), out)) << "check bits";
}

TEST(Inflate, DistanceMayReachIntoEarlierBytes) {
    // Fixed block: a match of length 3 at distance 2, then the end of the block.
    Bits b;
    b.put(1, 1).put(1, 2).code(1, 7).code(1, 5).code(0, 7);
    Bytes out{0x41, 0x42};
    EXPECT_TRUE(rawInflate(b.bytes, out));
    EXPECT_EQ(toHex(out), "41 42 41 42 41");
    Bytes fresh;
    EXPECT_FALSE(rawInflate(b.bytes, fresh)) << "distance beyond the bytes produced";
    EXPECT_TRUE(fresh.empty());
}

// zlibInflate overwrites a reused buffer from its start: old bytes are neither kept nor referenced.
TEST(Inflate, ReusedBufferIsReplaced) {
    Bytes text = scriptText(5000, 15);
    Bytes out(1u << 20, 0xEE);
    EXPECT_TRUE(zlibInflate(zlibDeflate(text), out, text.size()));
    EXPECT_TRUE(out == text);
    out.assign(1u << 20, 0xEE);
    EXPECT_TRUE(zlibInflate(hexBytes("78 9C 03 00 00 00 00 01"), out, 0));
    EXPECT_TRUE(out.empty());
    // A first match at distance 2: valid after bytes held by rawInflate's caller, never inside zlibInflate.
    Bits b;
    b.put(1, 1).put(1, 2).code(1, 7).code(1, 5).code(0, 7);
    Bytes stream{0x78, 0x01};
    stream.insert(stream.end(), b.bytes.begin(), b.bytes.end());
    stream.insert(stream.end(), {0, 0, 0, 1});
    out.assign(64, 0x41);
    EXPECT_FALSE(zlibInflate(stream, out, 3));
    EXPECT_TRUE(out.empty());
}

TEST(Inflate, HeadOfStream) {
    Bytes out;
    Bytes cut = hexBytes("78 01 01 0A 00 F5 FF 41 42 43 44");
    EXPECT_TRUE(zlibInflateHead(cut, out, 3));
    EXPECT_EQ(toHex(out), "41 42 43");
    EXPECT_FALSE(zlibInflateHead(cut, out, 5));

    Bytes ten = zlibDeflate(Bytes(10, 0x61));
    EXPECT_TRUE(zlibInflateHead(ten, out, 4));
    EXPECT_EQ(out, Bytes(4, 0x61));
    EXPECT_FALSE(zlibInflateHead(ten, out, 11));
    EXPECT_TRUE(zlibInflateHead(ten, out, 0));
    EXPECT_TRUE(out.empty());
    out = {1};
    EXPECT_FALSE(zlibInflateHead(hexBytes("78 9D 03 00 00 00"), out, 0));
    EXPECT_TRUE(out.empty()) << "cleared even when the header is rejected";

    // A prefix of a long stream yields its beginning, as archive readers use it.
    Bytes text = scriptText(200000, 7);
    for (const Bytes& s : {zlibDeflate(text), zlibPeerCompress(text, 0), zlibPeerCompress(text, 9)}) {
        for (std::size_t n : {1u, 100u, 5000u, 70000u}) {
            std::size_t prefix = std::min(s.size(), 2 * n + 4096);
            EXPECT_TRUE(zlibInflateHead(ByteView(s).first(prefix), out, n)) << n;
            EXPECT_TRUE(std::equal(out.begin(), out.end(), text.begin()) && out.size() == n) << n;
        }
    }
}

TEST(Inflate, DamagedStreamsFailCleanly) {
    Bytes text = scriptText(3000, 9);
    std::vector<Bytes> streams = {zlibDeflate(text), zlibPeerCompress(text, 6, Z_FIXED), zlibPeerCompress(text, 0)};
    for (std::size_t k = 0; k < streams.size(); ++k) {
        const Bytes& s = streams[k];
        // Every cut fails: inside the data by the missing end or the bits past it, inside the trailer by
        // the Adler-32.
        for (std::size_t n = 0; n < s.size(); ++n) {
            Bytes out;
            EXPECT_FALSE(zlibInflate(ByteView(s).first(n), out, text.size())) << k << " cut at " << n;
            EXPECT_LE(out.size(), text.size());
        }
        // Flipped bits: never a crash, never more than the limit; success only with the right data.
        for (std::size_t bit = 16; bit < s.size() * 8; bit += 3) {
            Bytes bad = s;
            bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            Bytes out;
            bool ok = zlibInflate(bad, out, text.size(), text.size() + 1);
            EXPECT_LE(out.size(), text.size() + 1);
            if (ok && out.size() == text.size()) {
                EXPECT_TRUE(out == text) << k << " bit " << bit;
            }
        }
    }
}

TEST(Inflate, OutputLimit) {
    // A deflate bomb: 20 MB of zeros in about 20 KB.
    Bytes zeros(20u << 20, 0);
    Bytes bomb = zlibPeerCompress(zeros, 9);
    zeros = {};
    Bytes out;
    EXPECT_FALSE(zlibInflate(bomb, out, 4096, 4097));
    EXPECT_LE(out.size(), 4097u);
    EXPECT_LE(out.capacity(), 64u << 10) << "the limit also bounds growth";

    Bytes text = scriptText(50000, 11);
    for (const Bytes& s : {zlibDeflate(text), zlibPeerCompress(text, 0), zlibPeerCompress(text, 6, Z_FIXED)}) {
        EXPECT_TRUE(zlibInflate(s, out, text.size(), text.size()));
        EXPECT_TRUE(out == text);
        // Readers pass the expected size + 1: an entry that claims less than it holds is caught by length.
        EXPECT_TRUE(zlibInflate(s, out, text.size() - 1, text.size()));
        EXPECT_FALSE(zlibInflate(s, out, text.size() - 2, text.size() - 1));
        EXPECT_LE(out.size(), text.size() - 1);
        Bytes appended{1, 2};
        EXPECT_FALSE(rawInflate(ByteView(s).subspan(2, s.size() - 6), appended, 0, 100));
        EXPECT_LE(appended.size(), 102u);
    }
}

TEST(Inflate, LyingSizeHintReservesLittle) {
    Bytes s = zlibDeflate(fromString("small entry"));
    for (std::uint64_t hint : {std::uint64_t{1} << 40, UINT64_MAX, std::uint64_t{1} << 33}) {
        Bytes out;
        EXPECT_TRUE(zlibInflate(s, out, hint));
        EXPECT_EQ(asChars(out), "small entry");
        EXPECT_LE(out.capacity(), 1u << 20) << hint;
    }
    // A large stream with a small hint still decodes (the output grows on demand).
    Bytes text = scriptText(300000, 12);
    Bytes out;
    EXPECT_TRUE(zlibInflate(zlibDeflate(text), out, 10));
    EXPECT_TRUE(out == text);
}

TEST(Inflate, HostileCodeTables) {
    auto dynamicHeader = [](Bits& b, int hlit, int hdist, std::vector<int> clLengths) {
        b.put(1, 1).put(2, 2).put(static_cast<std::uint32_t>(hlit - 257), 5).put(static_cast<std::uint32_t>(hdist - 1), 5);
        b.put(static_cast<std::uint32_t>(clLengths.size() - 4), 4);
        for (int l : clLengths) b.put(static_cast<std::uint32_t>(l), 3);
    };
    struct Case {
        const char* name;
        Bits bits;
    };
    std::vector<Case> cases;
    {
        Bits b; // every code-length code length 0: the first code-length symbol is unassigned
        dynamicHeader(b, 257, 1, {0, 0, 0, 0});
        b.put(0, 8);
        cases.push_back({"empty code-length code", b});
    }
    {
        Bits b; // code-length codes: 16 -> "0", 17 -> "1"; the first symbol repeats nothing
        dynamicHeader(b, 257, 1, {1, 1, 0, 0});
        b.code(0, 1).put(0, 2);
        cases.push_back({"repeat with nothing before", b});
    }
    {
        Bits b; // 1 -> "0", 18 -> "1": two zero runs of 138 pass HLIT + HDIST = 258
        dynamicHeader(b, 257, 1, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
        b.code(1, 1).put(127, 7).code(1, 1).put(127, 7);
        cases.push_back({"repeat past the end", b});
    }
    {
        Bits b; // over-subscribed code-length code: three codes of length 1
        dynamicHeader(b, 257, 1, {1, 1, 1, 0});
        cases.push_back({"over-subscribed", b});
    }
    {
        Bits b;
        b.put(1, 1).put(1, 2).code(1, 7).code(30, 5).code(0, 7);
        cases.push_back({"fixed distance code 30", b});
    }
    {
        Bits b;
        b.put(1, 1).put(1, 2).code(0xC6, 8).code(0, 7);
        cases.push_back({"fixed symbol 286", b});
    }
    {
        Bits b; // fixed block with one literal and no end: the bits run out
        b.put(1, 1).put(1, 2).code(0x30 + 'A', 8);
        cases.push_back({"missing end of block", b});
    }
    for (const auto& c : cases) {
        Bytes out;
        EXPECT_FALSE(rawInflate(c.bits.bytes, out)) << c.name;
        EXPECT_LE(out.size(), 16u) << c.name;
    }
    // Random junk: must end (success or failure) within its input's yield.
    std::mt19937 rng(13);
    for (int i = 0; i < 3000; ++i) {
        Bytes junk = randomBytes(1 + rng() % 300, rng());
        junk[0] = static_cast<std::uint8_t>((junk[0] & ~6) | (i % 2 ? 4 : 2)); // dynamic or fixed
        Bytes out;
        rawInflate(junk, out, 0, 1 << 20);
        EXPECT_LE(out.size(), junk.size() * 1032 + 258);
    }
}

TEST(Inflate, ConcurrentDecodes) {
    Bytes text = scriptText(100000, 14);
    Bytes fixed = zlibPeerCompress(text, 6, Z_FIXED);
    std::vector<std::thread> threads;
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            Bytes out;
            good[static_cast<std::size_t>(t)] = zlibInflate(fixed, out, text.size()) && out == text;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(good, std::vector<int>(4, 1));
}
