/*
 * Converts text between UTF-8, UTF-16 and Windows-1252, and decodes whole files whose encoding
 * must be inferred from their bytes. UTF-8 output is built by appendUtf8; Windows-1252 reaches it
 * by way of UTF-16, so there is a single encoder to maintain. The path helpers hand native path
 * strings straight to the same converters, which needs a platform whose paths are narrow strings.
 * decodeScriptText adds a UTF-8 test in front of decodeTextFile. The functions share only a
 * constant table, so they can be called in any order.
 */
#include "core/text.h"

#include <cstring>

namespace vesk {
namespace {

// Windows-1252 assignments of 0x80..0x9F; the five unassigned bytes stay C1 controls.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp <= 0x7F) {
        out += static_cast<char>(cp);
    } else if (cp <= 0x7FF) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp <= 0xFFFF) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        std::uint32_t u = s[i];
        // A high surrogate in the last position fails the bounds test and falls through to be
        // written alone, as does one not followed by a low surrogate.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size()) {
            std::uint32_t lo = s[i + 1];
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra increment skips
                // the low half, which would otherwise be encoded again.
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        appendUtf8(out, u);
    }
    return out;
}

std::u16string utf8ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        std::uint8_t b = static_cast<std::uint8_t>(s[i]);
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            ++i;
            continue;
        }
        size_t len;
        std::uint32_t v;
        if (b >= 0xC0 && b <= 0xDF) {
            len = 2; v = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3; v = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF7) {
            len = 4; v = b & 0x07;
        } else {
            // Reached by 80..BF and F8..FF. Consuming one byte lets decoding resume at the very
            // next one.
            out += u'\uFFFD';
            ++i;
            continue;
        }
        // Since i < n, the subtraction cannot wrap. The whole cut-off tail becomes one
        // replacement: a final E2 82 gives a single U+FFFD.
        if (len > n - i) {
            out += u'\uFFFD';
            break;
        }
        // Continuation bytes are not checked: only their low six bits count.
        for (size_t k = 1; k < len; ++k) v = (v << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
        i += len;
        if (v <= 0xFFFF) {
            out += static_cast<char16_t>(v);
        } else {
            // 0x1F600 gives 0xD800 + 0x3D and 0xDC00 + 0x200. The low half needs no subtraction,
            // because 0x10000 has no bits in the low ten.
            out += static_cast<char16_t>((0xD800 + ((v - 0x10000) >> 10)) & 0xFFFF);
            out += static_cast<char16_t>((0xDC00 + (v & 0x3FF)) & 0xFFFF);
        }
    }
    return out;
}

char16_t cp1252ToUtf16(std::uint8_t b) {
    if (b >= 0x80 && b <= 0x9F) return kCp1252High[b - 0x80];
    return static_cast<char16_t>(b);
}

std::string cp1252ToUtf8(std::string_view bytes) {
    std::u16string wide;
    wide.reserve(bytes.size());
    for (char c : bytes) wide += cp1252ToUtf16(static_cast<std::uint8_t>(c));
    return utf16ToUtf8(wide);
}

std::u16string decodeTextFile(ByteView bytes) {
    const size_t n = bytes.size();
    if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        // The mark is left out and an odd last byte is dropped: FF FE 41 00 42 gives the single
        // unit 0041.
        std::u16string out((n - 2) / 2, u'\0');
        for (size_t k = 0; k < out.size(); ++k)
            out[k] = static_cast<char16_t>(bytes[2 + 2 * k] | (bytes[3 + 2 * k] << 8));
        return out;
    }
    if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        return utf8ToUtf16(asChars(bytes.subspan(3)));
    // Bytes 80..9F keep their own values here; the Windows-1252 table is not applied.
    std::u16string out(n, u'\0');
    for (size_t k = 0; k < n; ++k) out[k] = static_cast<char16_t>(bytes[k]);
    return out;
}

std::filesystem::path pathFromUtf16(std::u16string_view s) { return std::filesystem::path(utf16ToUtf8(s)); }
// Malformed bytes in a name become U+FFFD, so such a path cannot be rebuilt from the result.
std::u16string pathToUtf16(const std::filesystem::path& p) { return utf8ToUtf16(p.native()); }
std::filesystem::path pathFromUtf8(std::string_view s) { return std::filesystem::path(std::string(s)); }
std::string pathToUtf8(const std::filesystem::path& p) { return p.native(); }

namespace {

// True when every byte forms part of a well-formed UTF-8 sequence and at least one is above 0x7F.
bool isUtf8Text(ByteView b) {
    bool wide = false;
    for (std::size_t i = 0; i < b.size();) {
        const std::uint8_t c = b[i];
        if (c < 0x80) {
            ++i;
            // A run of ASCII, eight bytes at a time.
            std::uint64_t word = 0;
            // The mask tests the top bit of all eight bytes, whatever the byte order. On a hit, i
            // stays put and the outer loop steps to the exact byte. memcpy avoids an unaligned
            // read.
            while (i + 8 <= b.size()) {
                std::memcpy(&word, b.data() + i, 8);
                if (word & 0x8080808080808080ull) break;
                i += 8;
            }
            continue;
        }
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07;
        else return false;
        // n counts continuation bytes only, so i + n is the index of the sequence's last byte.
        if (i + n >= b.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms: C0 AF decodes to 0x2F, below the two-byte minimum 0x80.
        // Surrogate values pass, so lone surrogates written by utf16ToUtf8 are still recognised.
        if (cp < kMin[n] || cp > 0x10FFFF) return false;
        wide = true;
        i += n + 1;
    }
    // Pure ASCII and empty input give false, which costs nothing: widening each byte yields the
    // same units.
    return wide;
}

} // namespace

std::u16string decodeScriptText(ByteView bytes) {
    // Text written by "fappend" is UTF-8 without a byte-order mark; read it back as such. Any
    // other text without a mark keeps one code unit per byte.
    const bool marked = (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) ||
                        (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF);
    // Without a mark, C3 A9 becomes the one unit 00E9, while a lone E9 fails the test and is
    // widened to 00E9 as well. One malformed sequence anywhere sends the whole text to the
    // byte-wise reading.
    if (!marked && isUtf8Text(bytes))
        return utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return decodeTextFile(bytes);
}

} // namespace vesk
