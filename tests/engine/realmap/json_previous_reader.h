#pragma once
// The map module's JSON reader as it was when every value was a node of its own (a text, an
// item vector and a member vector each): the reading the compact tree must give, value for
// value, flag for flag and byte of budget for byte. Kept only to compare against.
#include "core/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

using vesk::appendUtf8;

struct PreviousJson {
    // Out of line: the members' pair type needs PreviousJson complete.
    PreviousJson();
    ~PreviousJson();
    PreviousJson(const PreviousJson&);
    PreviousJson(PreviousJson&&) noexcept;
    PreviousJson& operator=(const PreviousJson&);
    PreviousJson& operator=(PreviousJson&&) noexcept;

    std::int32_t type = 0;
    double number = 0;
    bool flag = false;
    std::string text;
    std::vector<PreviousJson> items;
    std::vector<std::pair<std::string, PreviousJson>> members;
};

inline PreviousJson::PreviousJson() = default;
inline PreviousJson::~PreviousJson() = default;
inline PreviousJson::PreviousJson(const PreviousJson&) = default;
inline PreviousJson::PreviousJson(PreviousJson&&) noexcept = default;
inline PreviousJson& PreviousJson::operator=(const PreviousJson&) = default;
inline PreviousJson& PreviousJson::operator=(PreviousJson&&) noexcept = default;

struct PreviousReader {
    const char* cur = nullptr;
    const char* end = nullptr;
    bool ok = true;
    bool cut = false;
    std::size_t budget = static_cast<std::size_t>(-1);
    bool overBudget = false;
};

// The charges of that reader, which were the sizes of its node, member and key on this platform.
constexpr std::size_t kPreviousValueBytes = 104, kPreviousMemberBytes = 136, kPreviousKeyBytes = 32;

namespace detail {

constexpr int kJsonMaxDepth = 200;

inline bool jsonIsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A text's bytes beyond what a string holds without an allocation of its own.
constexpr std::size_t kJsonInlineText = 15;

// Takes `bytes` from the tree budget; false (and the reader stopped) when it does not hold them.
inline bool jsonCharge(PreviousReader& r, std::size_t bytes) {
    if (bytes <= r.budget) {
        r.budget -= bytes;
        return true;
    }
    r.budget = 0;
    r.ok = false;
    r.overBudget = true;
    r.cur = r.end;
    return false;
}

inline bool jsonChargeText(PreviousReader& r, const std::string& text) {
    return text.size() <= kJsonInlineText || jsonCharge(r, text.size() + 1);
}

inline void jsonSkipSpace(PreviousReader& r) {
    while (r.cur < r.end && jsonIsSpace(*r.cur)) ++r.cur;
}

// Moves on by `count` bytes, never past the end; fewer left means the input was cut.
inline void jsonAdvance(PreviousReader& r, std::size_t count) {
    const auto left = static_cast<std::size_t>(r.end - r.cur);
    if (count > left) r.cut = true;
    r.cur += std::min(count, left);
}

// Characters the C library's number conversion may consume: white space, signs, digits, the
// letters of hexadecimal, exponent, "inf" and "nan" forms, the point and a nan payload's
// brackets. The run of them is copied out so the conversion ends at a NUL of ours.
inline bool jsonNumberByte(unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.' || c == '(' || c == ')' || c == '_' ||
           c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

inline bool jsonDigit(char c) { return c >= '0' && c <= '9'; }

// The powers of ten a double holds exactly.
constexpr double kJsonExactTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The short decimals of map data ("52.5123456", "-3", "1.5e3"): when the digits make a whole
// number a double holds exactly (at most 2^53) and the power of ten is one too, a single
// multiplication or division rounds once, correctly, to what from_chars gives. It reads the same
// form from_chars reads (digits, a point and digits, an exponent only with digits after it);
// false leaves the rest to from_chars.
inline bool jsonReadShortDecimal(const char* p, const char* end, double& value, const char*& stop) {
    const bool negative = *p == '-';
    if (negative) ++p;
    std::uint64_t digits = 0;
    int count = 0, scale = 0;
    for (; p < end && jsonDigit(*p); ++p, ++count) digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
    if (p < end && *p == '.') {
        ++p;
        for (; p < end && jsonDigit(*p); ++p, ++count, --scale) digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    if (count > 19) return false;  // the digits may have wrapped
    if (p < end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        const bool down = q < end && *q == '-';
        if (q < end && (*q == '-' || *q == '+')) ++q;
        if (q < end && jsonDigit(*q)) {
            int exponent = 0;
            for (; q < end && jsonDigit(*q); ++q) {
                if (exponent > 1000) return false;
                exponent = exponent * 10 + (*q - '0');
            }
            scale += down ? -exponent : exponent;
            p = q;
        }
    }
    if (digits > (std::uint64_t{1} << 53) || scale < -22 || scale > 22) return false;
    const double whole = static_cast<double>(digits);
    const double magnitude = scale < 0 ? whole / kJsonExactTens[-scale] : whole * kJsonExactTens[scale];
    value = negative ? -magnitude : magnitude;
    stop = p;
    return true;
}

// JSON's own number form (a digit first, or a minus and a digit) converts alike with
// std::from_chars and the C library, both correctly rounded, and from_chars is several times
// faster. Where the two could part the C library decides: a hexadecimal "0x" (from_chars would
// stop at the x) and a value out of range.
inline bool jsonReadPlainNumber(PreviousJson& out, PreviousReader& r) {
    const char* p = r.cur;
    if (!(jsonDigit(*p) || (*p == '-' && r.end - p >= 2 && jsonDigit(p[1])))) return false;
    double value = 0;
    const char* stop = nullptr;
    if (!jsonReadShortDecimal(p, r.end, value, stop)) {
        const auto [longStop, ec] = std::from_chars(p, r.end, value);
        if (ec != std::errc()) return false;
        stop = longStop;
    }
    if (stop < r.end && (*stop == 'x' || *stop == 'X')) return false;
    out.type = 2;
    out.number = value;
    r.cur = stop;
    return true;
}

inline void jsonReadNumber(PreviousJson& out, PreviousReader& r) {
    if (jsonReadPlainNumber(out, r)) return;
    const char* runEnd = r.cur;
    while (runEnd < r.end && jsonNumberByte(static_cast<unsigned char>(*runEnd))) ++runEnd;
    const std::size_t length = static_cast<std::size_t>(runEnd - r.cur);
    char small[64];
    std::string large;
    const char* copy = small;
    if (length < sizeof small) {
        std::memcpy(small, r.cur, length);
        small[length] = '\0';
    } else {
        large.assign(r.cur, length);
        copy = large.c_str();
    }
    char* stop = nullptr;
    const double value = std::strtod(copy, &stop);
    if (stop == copy) {
        r.ok = false;
        jsonAdvance(r, 1);
        return;
    }
    out.type = 2;
    out.number = value;
    r.cur += stop - copy;
}

inline int jsonHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;  // any other character still counts as a digit
}

// Up to four digits; fewer only at the end of the input.
inline std::uint32_t jsonReadHex4(PreviousReader& r) {
    std::uint32_t value = 0;
    int i = 0;
    for (; i < 4 && r.cur < r.end; ++i) value = value * 16 + static_cast<std::uint32_t>(jsonHexValue(*r.cur++));
    if (i < 4) r.cut = true;
    return value;
}

// After the opening quote. An unterminated string ends at the end of the input.
inline void jsonReadString(std::string& out, PreviousReader& r) {
    // Most texts have no escape: made at once, in their own room when short.
    if (out.empty()) {
        const char* runEnd = r.cur;
        while (runEnd < r.end && *runEnd != '"' && *runEnd != '\\') ++runEnd;
        if (runEnd < r.end && *runEnd == '"') {
            out = std::string(r.cur, runEnd);
            r.cur = runEnd + 1;
            return;
        }
    }
    while (r.cur < r.end) {
        // Copy the plain run in one go.
        const char* runEnd = r.cur;
        while (runEnd < r.end && *runEnd != '"' && *runEnd != '\\') ++runEnd;
        if (runEnd != r.cur) out.append(r.cur, runEnd);
        r.cur = runEnd;
        if (r.cur >= r.end) break;
        if (*r.cur++ == '"') return;
        if (r.cur >= r.end) {
            out += '\\';
            r.cut = true;
            return;
        }
        const char e = *r.cur++;
        switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            std::uint32_t code = jsonReadHex4(r);
            if (code >= 0xD800 && code <= 0xDBFF && r.end - r.cur >= 2 && r.cur[0] == '\\' && r.cur[1] == 'u') {
                r.cur += 2;
                const std::uint32_t low = jsonReadHex4(r);
                // The low half is taken as it comes: an unpaired value still gives some code point.
                code = code * 1024 + low - 0x35FDC00;
            }
            appendUtf8(out, code);
            break;
        }
        default: out += e; break;
        }
    }
    r.cut = true;  // no closing quote
}

inline void jsonReadValue(PreviousJson& out, PreviousReader& r, int depth);

inline void jsonReadArray(PreviousJson& out, PreviousReader& r, int depth) {
    out.type = 4;
    jsonSkipSpace(r);
    if (r.cur < r.end && *r.cur == ']') {
        ++r.cur;
        return;
    }
    // Room for two items at once: the geometry arrays of an answer hold several points, and
    // every regrowth moves them all (more room costs more memory than it saves time).
    out.items.reserve(2);
    if (!jsonCharge(r, kPreviousValueBytes)) return;  // the room beyond the first item
    for (;;) {
        out.items.emplace_back();
        jsonReadValue(out.items.back(), r, depth + 1);
        jsonSkipSpace(r);
        if (r.cur >= r.end) {
            r.cut = true;
            return;
        }
        if (*r.cur == ',') {
            ++r.cur;
            jsonSkipSpace(r);
            if (r.cur >= r.end) {
                r.cut = true;
                return;
            }
            if (*r.cur == ']') {  // a trailing comma
                ++r.cur;
                return;
            }
            continue;
        }
        if (*r.cur == ']') ++r.cur;
        return;
    }
}

inline void jsonReadObject(PreviousJson& out, PreviousReader& r, int depth) {
    out.type = 5;
    jsonSkipSpace(r);
    if (r.cur < r.end && *r.cur == '}') {
        ++r.cur;
        return;
    }
    out.members.reserve(2);  // a point's "lat" and "lon" in one go
    if (!jsonCharge(r, kPreviousMemberBytes)) return;  // the second's room
    for (;;) {
        jsonSkipSpace(r);
        if (r.cur >= r.end) {
            r.cut = true;
            return;
        }
        if (*r.cur != '"') {
            r.ok = false;
            return;
        }
        ++r.cur;
        out.members.emplace_back();
        auto& member = out.members.back();
        jsonReadString(member.first, r);
        // The key's room beside its value, which charges itself.
        if (!jsonCharge(r, kPreviousKeyBytes) || !jsonChargeText(r, member.first)) return;
        jsonSkipSpace(r);
        if (r.cur < r.end && *r.cur == ':') ++r.cur;  // a missing colon is let pass
        jsonReadValue(member.second, r, depth + 1);
        jsonSkipSpace(r);
        if (r.cur >= r.end) {
            r.cut = true;
            return;
        }
        if (*r.cur == ',') {
            ++r.cur;
            continue;
        }
        if (*r.cur == '}') ++r.cur;
        return;
    }
}

// One value into `out`, which is fresh: an array's or object's new entry, or a caller's value
// that osmJsonParse has reset.
inline void jsonReadValue(PreviousJson& out, PreviousReader& r, int depth) {
    jsonSkipSpace(r);
    if (r.cur >= r.end || depth > kJsonMaxDepth) {
        if (r.cur >= r.end && depth > 0) r.cut = true;
        r.ok = false;
        return;
    }
    if (!jsonCharge(r, kPreviousValueBytes)) return;
    switch (*r.cur) {
    case '"':
        ++r.cur;
        out.type = 3;
        jsonReadString(out.text, r);
        jsonChargeText(r, out.text);
        break;
    case '[':
        ++r.cur;
        jsonReadArray(out, r, depth);
        break;
    case '{':
        ++r.cur;
        jsonReadObject(out, r, depth);
        break;
    // The words are not spelled out: their length is skipped, up to the end of the input.
    case 't':
        out.type = 1;
        out.flag = true;
        jsonAdvance(r, 4);
        break;
    case 'f':
        out.type = 1;
        jsonAdvance(r, 5);
        break;
    case 'n': jsonAdvance(r, 4); break;
    default: jsonReadNumber(out, r); break;
    }
}

inline void previousJsonParse(PreviousJson& out, PreviousReader& r, int depth) {
    // A caller's value may still hold an earlier tree.
    if (out.type != 0 || out.flag || out.number != 0 || !out.text.empty() || !out.items.empty() || !out.members.empty())
        out = PreviousJson();
    jsonReadValue(out, r, depth);
}


} // namespace detail

using detail::previousJsonParse;

} // namespace vesk::test
