/*
 * Checks the conversions between UTF-8, UTF-16 and Windows-1252, the decoding of text files by
 * their byte order mark, and the passage of text through file paths. The helpers hex and units
 * turn results into spaced hex digits, so that expected values are plain literals and failures can
 * be read. Tables fix single cases, malformed input included, while a seeded random round trip and
 * a walk over all 256 byte values check the general properties.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace vesk;

namespace {

std::string hex(std::string_view s) {
    std::string out;
    char buf[4];
    // unsigned char matters: where char is signed, 0xC3 would be widened to a negative int, print
    // as FFFFFFC3 and be cut off by the small buffer.
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

std::string units(std::u16string_view s) {
    std::string out;
    // Four digits, the blank and the terminator.
    char buf[6];
    for (char16_t c : s) {
        std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(c));
        out += buf;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

// Takes ints because a braced list would reject 0xC3 as a narrowing conversion where char is
// signed. Appending one by one also keeps zero bytes.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s += static_cast<char>(x);
    return s;
}

} // namespace

// A high surrogate directly followed by a low one becomes a single four-byte sequence. Surrogates
// in any other position get three bytes of their own, so D800 gives ED A0 80 and no replacement
// character appears.
TEST(Text, Utf16ToUtf8) {
    struct Case { std::u16string in; const char* out; };
    const Case cases[] = {
        {u"\xD83D\xDE00", "F0 9F 98 80"},
        {std::u16string(1, char16_t(0xD800)), "ED A0 80"},
        {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "ED B0 80 ED A0 80"},
        {std::u16string{char16_t(0xD800), u'A'}, "ED A0 80 41"},
        {u"A\u00E9\u20AC", "41 C3 A9 E2 82 AC"},
        {u"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(utf16ToUtf8(c.in)), c.out) << units(c.in);
}

// Continuation bytes are masked and not checked: C3 41 gives 3 * 64 + 1 = 00C1. Values past the
// Unicode range are still split into two units: F4 90 80 80 is 110000, less 10000 leaves 100000,
// and its upper part 400 added to D800 gives DC00. A stray continuation byte, or a sequence cut
// off by the end, becomes one FFFD.
TEST(Text, Utf8ToUtf16) {
    struct Case { std::string in; const char* out; };
    const Case cases[] = {
        {bytes({0xC3, 0xA9}), "00E9"},
        {bytes({0xE2, 0x82, 0xAC, 0x58}), "20AC 0058"},
        {bytes({0xF0, 0x9F, 0x98, 0x80}), "D83D DE00"},
        {bytes({0xC0, 0x80}), "0000"},
        {bytes({0xED, 0xA0, 0x80}), "D800"},
        {bytes({0x80, 0x41}), "FFFD 0041"},
        {bytes({0xF8}), "FFFD"},
        {bytes({0x41, 0xE2, 0x82}), "0041 FFFD"},
        {bytes({0xC3, 0x41}), "00C1"},
        {bytes({0xF4, 0x90, 0x80, 0x80}), "DC00 DC00"},
        {bytes({0xF7, 0xBF, 0xBF, 0xBF}), "DFBF DFFF"},
        {bytes({0xF0, 0x9F, 0x98}), "FFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(units(utf8ToUtf16(c.in)), c.out) << hex(c.in);
}

// Holds because unpaired surrogates survive as three bytes each, and a low one before a high one
// is not joined. The fixed seed makes a failure repeatable.
TEST(Text, Utf16RoundTripKeepsEveryUnitSequence) {
    std::mt19937 rng(1234);
    // Bias towards surrogates so that unpaired and reversed pairs are common.
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_int_distribution<int> any(0, 0xFFFF);
    std::uniform_int_distribution<int> sur(0xD800, 0xDFFF);
    std::uniform_int_distribution<int> len(0, 40);
    for (int iter = 0; iter < 5000; ++iter) {
        std::u16string s;
        int n = len(rng);
        for (int i = 0; i < n; ++i) s += static_cast<char16_t>(pick(rng) < 5 ? sur(rng) : any(rng));
        ASSERT_EQ(utf8ToUtf16(utf16ToUtf8(s)), s) << units(s);
    }
}

// Windows-1252 differs from Latin-1 in 80 to 9F. The five bytes without a character there (81, 8D,
// 8F, 90, 9D) map to the unit of the same value.
TEST(Text, Cp1252) {
    struct Case { int byte; char16_t unit; };
    const Case cases[] = {{0x80, 0x20AC}, {0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090},
                          {0x9D, 0x009D}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0x41, 0x0041},
                          {0x8A, 0x0160}, {0x99, 0x2122}};
    for (const auto& c : cases) EXPECT_EQ(cp1252ToUtf16(static_cast<uint8_t>(c.byte)), c.unit) << c.byte;
    EXPECT_EQ(hex(cp1252ToUtf8(bytes({0x80}))), "E2 82 AC");
    EXPECT_EQ(hex(cp1252ToUtf8(bytes({0x41, 0xE9, 0x9F}))), "41 C3 A9 C5 B8");
}

TEST(Text, Cp1252BothWays) {
    // Every byte maps to a distinct unit, so the table can be inverted.
    std::u16string seen;
    for (int b = 0; b < 256; ++b) {
        char16_t u = cp1252ToUtf16(static_cast<uint8_t>(b));
        // Searched before u is appended, so a hit means that an earlier byte gave the same unit.
        EXPECT_EQ(seen.find(u), std::u16string::npos) << b;
        seen += u;
        EXPECT_EQ(utf8ToUtf16(cp1252ToUtf8(std::string(1, static_cast<char>(b)))), std::u16string(1, u));
    }
}

// FF FE selects little-endian UTF-16 and EF BB BF selects UTF-8. Without either, a byte becomes
// the unit of the same value, so 80 gives 0080 and not the euro sign of Windows-1252. FE FF is not
// treated as a mark. An odd last byte of UTF-16 is dropped, and a second FF FE stays in the text
// as FEFF.
TEST(Text, DecodeTextFile) {
    struct Case { std::string in; const char* out; };
    const Case cases[] = {
        {"", ""},
        {bytes({0x41}), "0041"},
        {bytes({0xFF, 0xFE}), ""},
        {bytes({0xFF, 0xFE, 0x41}), ""},
        {bytes({0xFF, 0xFE, 0x41, 0x00, 0x42}), "0041"},
        {bytes({0xFE, 0xFF, 0x00, 0x41}), "00FE 00FF 0000 0041"},
        {bytes({0xEF, 0xBB}), "00EF 00BB"},
        {bytes({0xEF, 0xBB, 0xBF}), ""},
        {bytes({0xEF, 0xBB, 0xBF, 0xC3, 0xA9}), "00E9"},
        {bytes({0xE9, 0x74, 0xE9}), "00E9 0074 00E9"},
        {bytes({0x80}), "0080"},
        {bytes({0xC3, 0xA9}), "00C3 00A9"},
        {bytes({0xFF, 0xFE, 0x00, 0xD8, 0xFF, 0xFE}), "D800 FEFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(units(decodeTextFile(asBytes(c.in))), c.out) << hex(c.in);
}

TEST(Text, PathsKeepBytes) {
    // FF cannot occur in valid UTF-8, yet POSIX file names may hold it, so a path must give back
    // its bytes unchanged.
    std::string raw = bytes({'a', 0xC3, 0xA9, '/', 0xFF});
    EXPECT_EQ(pathToUtf8(pathFromUtf8(raw)), raw);
    std::u16string w = u"d\u00E9j\u00E0/x";
    EXPECT_EQ(pathToUtf16(pathFromUtf16(w)), w);
    EXPECT_EQ(pathFromUtf16(w).native(), utf16ToUtf8(w));
}
