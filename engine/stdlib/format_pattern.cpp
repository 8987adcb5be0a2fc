#include "engine/stdlib/format_pattern.h"

#include "engine/stdlib/native_services.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vesk::engine {

using script::Tag;
using script::Value;

namespace {

// The C library formats into a 64-byte buffer: at most 63 characters survive.
constexpr std::size_t kNumberChars = 63;
// Every float's exact decimal expansion ends within 149 places (2^-149 is the smallest step), so
// from there on more decimals only add zeros beyond the 63 characters kept: asking for at most
// this many gives the same text without formatting tens of thousands of digits.
constexpr int kExactDecimals = 160;

bool producesNothing(const Value& v) { return v.is(Tag::Undefined) || v.is(Tag::Null); }

} // namespace

std::u16string formatFixed(float value, int decimals) {
    if (decimals < 0) decimals = 6;  // printf reads a negative precision as none given
    decimals = std::min(decimals, kExactDecimals);
    std::vector<char> buf(static_cast<std::size_t>(decimals) + 64);
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<double>(value),
                           std::chars_format::fixed, decimals);
    std::u16string out(buf.data(), r.ptr);
    // "#": the point stays even without decimals (finite numbers only).
    if (decimals == 0 && std::isfinite(value)) out += u'.';
    if (out.size() > kNumberChars) out.resize(kNumberChars);
    return out;
}

std::u16string formatGroupedInt(std::int32_t value, int separator, int width, int decimals,
                                char16_t decimalChar) {
    std::uint32_t mag = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    std::u16string rev;  // built from the right
    if (decimals > 0) {
        for (int i = 0; i < decimals; ++i) {
            rev += static_cast<char16_t>(u'0' + mag % 10);
            mag /= 10;
        }
        rev += decimalChar;
    }
    int intDigits = 0;
    do {
        if (separator >= 0 && intDigits > 0 && intDigits % 3 == 0) rev += static_cast<char16_t>(separator);
        rev += static_cast<char16_t>(u'0' + mag % 10);
        mag /= 10;
        ++intDigits;
    } while (mag > 0);
    if (value < 0) rev += u'-';
    if (width > 0 && rev.size() < static_cast<std::size_t>(width)) rev.append(width - rev.size(), u'0');
    std::reverse(rev.begin(), rev.end());
    return rev;
}

std::u16string formatPattern(std::u16string_view pattern, const Value* args, int count,
                             const PatternResolver& resolve) {
    std::u16string out;
    const std::size_t n = pattern.size();
    std::size_t i = 0;
    // The argument of index `k` read for use, or nothing (false) when there is none to show.
    auto argument = [&](int k, Value& into) {
        if (k < 0 || k >= count) return false;
        into = resolve ? resolve(args[k]) : readArg(args[k]);
        return !producesNothing(into);
    };
    // Arguments are what can make the text grow past the pattern many times over ("%0%0..." of a
    // long text, "%ip" with a width of thousands): each insertion is checked against the limit.
    auto append = [&](const std::u16string& piece) {
        checkTextUnits(static_cast<std::uint64_t>(out.size()) + piece.size());
        out += piece;
    };
    auto plain = [&](int k) {
        Value v;
        if (!argument(k, v)) return;
        // Floats show with three decimals, which is also their display text.
        append(v.toString());
    };
    while (i < n) {
        char16_t c = pattern[i++];
        if (c != u'%') {
            out += c;
            continue;
        }
        if (i >= n) break;  // a closing "%" is dropped
        c = pattern[i++];
        if (c >= u'0' && c <= u'9') {
            plain(c - u'0');
        } else if (c == u'!') {
            if (i + 2 > n) break;
            int k = 10 * (static_cast<int>(pattern[i]) - u'0') + (static_cast<int>(pattern[i + 1]) - u'0');
            i += 2;
            plain(k);
        } else if (c == u'f') {
            int decimals = 3;
            char16_t decimalChar = u'.';
            bool newDecimalChar = false;
            while (i < n && pattern[i] == u'd') {
                if (i + 3 > n) return out;
                decimalChar = pattern[i + 1];
                newDecimalChar = true;
                decimals = static_cast<int>(pattern[i + 2]) - u'0';
                i += 3;
            }
            if (i >= n) return out;
            int k = static_cast<int>(pattern[i++]) - u'0';
            Value v;
            if (!argument(k, v)) continue;
            std::u16string text = formatFixed(v.toFloat(), decimals);
            if (newDecimalChar) std::replace(text.begin(), text.end(), u'.', decimalChar);
            append(text);
        } else if (c == u'i') {
            int separator = -1;
            char16_t decimalChar = u'.';
            int width = 0, decimals = 0;
            for (;;) {
                if (i >= n) return out;
                char16_t g = pattern[i];
                if (g == u't' || g == u'p') {
                    if (i + 2 > n) return out;
                    if (g == u't') separator = pattern[i + 1];
                    else width = static_cast<int>(pattern[i + 1]) - u'0';
                    i += 2;
                } else if (g == u'd') {
                    if (i + 3 > n) return out;
                    decimalChar = pattern[i + 1];
                    decimals = static_cast<int>(pattern[i + 2]) - u'0';
                    i += 3;
                } else {
                    break;
                }
            }
            int k = static_cast<int>(pattern[i++]) - u'0';
            Value v;
            if (!argument(k, v)) continue;
            append(formatGroupedInt(v.toInt(), separator, width, decimals, decimalChar));
        } else {
            out += c;  // "%%" and letters without a meaning give themselves
        }
    }
    return out;
}

} // namespace vesk::engine
