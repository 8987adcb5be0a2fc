/*
 * Searches, cuts, replaces and re-cases script text, counting in UTF-16 code units, and reads
 * environment variables and the user folder as text. The native functions at the end are thin:
 * they read each argument through readArg, convert it, and hand it to one of the plain functions
 * above them, which know nothing of the VM. No state is kept between calls. The two functions here
 * that can lengthen a text, escaping and replacing, work out the final size and pass it to
 * checkTextUnits before they allocate.
 */
#include "engine/stdlib/string_natives.h"

#include "core/text.h"
#include "engine/stdlib/format_pattern.h"

#include <algorithm>
#include <cstdlib>

namespace vesk::engine {

using script::Value;

// Doubles each percent sign: "50%" has 3 units and one sign, so 4 units are reserved and the
// result is "50%%".
std::u16string escapePattern(std::u16string_view text) {
    const auto percents = static_cast<std::size_t>(std::count(text.begin(), text.end(), u'%'));
    checkTextUnits(text.size() + percents);
    std::u16string out;
    out.reserve(text.size() + percents);
    for (char16_t c : text) {
        out += c;
        if (c == u'%') out += u'%';
    }
    return out;
}

// A start below 0 counts as 0, and a negative count means the rest of the text. From "abcdef",
// start 2 and count 3 give "cde", count -1 gives "cdef", and start 6 gives an empty text.
std::u16string substring(std::u16string_view text, std::int32_t start, std::int32_t count) {
    std::size_t from = start <= 0 ? 0 : static_cast<std::size_t>(start);
    if (from >= text.size()) return {};
    std::size_t rest = text.size() - from;
    std::size_t len = count < 0 ? rest : std::min(rest, static_cast<std::size_t>(count));
    return std::u16string(text.substr(from, len));
}

// The position is zero-based, and -1 means not found. An empty part is found at 0.
std::int32_t findText(std::u16string_view text, std::u16string_view part) {
    std::size_t at = text.find(part);
    return at == std::u16string_view::npos ? -1 : static_cast<std::int32_t>(at);
}

// Keeps the last n lines by counting line ends backwards: "a\nb\nc\n" with n = 2 passes the one
// before "c", stops at the one before "b" and returns "b\nc\n". With n of 0 or less, or too few
// lines, the whole text comes back.
std::u16string trimFirstLines(std::u16string_view text, std::int32_t n) {
    if (text.size() >= 2 && n > 0) {
        std::int32_t seen = 0;
        // The last unit is never counted: a final line end does not open another line.
        for (std::size_t i = text.size() - 1; i-- > 0;) {
            if (text[i] == u'\n' && ++seen == n) return std::u16string(text.substr(i + 1));
        }
    }
    return std::u16string(text);
}

// Goes once from left to right and doesn't search inserted text again: replacing "aa" with "b" in
// "aaa" gives "ba". An empty `from` must return early, since it would match without ever moving
// the search on.
std::u16string replaceAll(std::u16string_view text, std::u16string_view from, std::u16string_view to) {
    if (from.empty()) return std::u16string(text);
    // Sized first: a long text with a long replacement could otherwise ask for the product of
    // their lengths. Matches never overlap, so counting them on the text alone gives the result.
    std::uint64_t matches = 0;
    for (std::size_t at = text.find(from); at != std::u16string_view::npos; at = text.find(from, at + from.size()))
        ++matches;
    if (matches == 0) return std::u16string(text);
    // The subtraction can't go below zero, because the matches don't overlap and so fit in the
    // text. For "a-b-c" with "-" replaced by "::" this is 5 - 2 + 4 = 7.
    const std::uint64_t size = text.size() - matches * from.size() + matches * to.size();
    checkTextUnits(size);
    std::u16string out;
    out.reserve(static_cast<std::size_t>(size));
    std::size_t pos = 0;
    for (;;) {
        std::size_t at = text.find(from, pos);
        if (at == std::u16string_view::npos) break;
        out.append(text.substr(pos, at - pos));
        out.append(to);
        pos = at + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

// Maps one unit to one unit through fixed ranges, independent of the locale; a unit outside them
// is returned unchanged.
char16_t lowerCaseUnit(char16_t c) {
    auto in = [c](unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
    if (in(0x41, 0x5A) || in(0xC0, 0xD6) || in(0xD8, 0xDE) || in(0x410, 0x42F)) return c + 0x20;
    if (in(0x400, 0x40F)) return c + 0x50;
    if (c == 0x8A || c == 0x8C || c == 0x8E) return c + 0x10;
    if (c == 0x9F) return 0xFF;
    // In these ranges the even unit is the capital and the next odd one its small letter, as 0x100
    // and 0x101. The ranges on the next line have the opposite parity, as 0x139 and 0x13A, so the
    // two tests can't be merged.
    if ((c & 1) == 0 && (in(0x100, 0x137) || in(0x14A, 0x177) || in(0x460, 0x523))) return c + 1;
    if ((c & 1) == 1 && (in(0x139, 0x148) || in(0x179, 0x17E))) return c + 1;
    return c;
}

// Undoes lowerCaseUnit, so a change to a range in one needs the matching change in the other.
char16_t upperCaseUnit(char16_t c) {
    auto in = [c](unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
    if (in(0x61, 0x7A) || in(0xE0, 0xF6) || in(0xF8, 0xFE) || in(0x430, 0x44F)) return c - 0x20;
    if (in(0x450, 0x45F)) return c - 0x50;
    if (c == 0x9A || c == 0x9C || c == 0x9E) return c - 0x10;
    if (c == 0xFF) return 0x9F;
    if ((c & 1) == 1 && (in(0x100, 0x137) || in(0x14A, 0x177) || in(0x460, 0x523))) return c - 1;
    // These ranges start one higher than in lowerCaseUnit, at the first small letter, so that
    // 0x13A goes back to 0x139.
    if ((c & 1) == 0 && (in(0x13A, 0x148) || in(0x17A, 0x17E))) return c - 1;
    return c;
}

// The length never changes, so no size check is needed.
std::u16string lowerCase(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) c = lowerCaseUnit(c);
    return out;
}

std::u16string upperCase(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) c = upperCaseUnit(c);
    return out;
}

// An unset variable and an empty one both give an empty text, as does a refused name.
std::u16string environmentValue(std::u16string_view name) {
    // A NUL would cut the name short and "=" would match inside another variable's entry.
    if (name.empty() || name.find_first_of(u"=\0", 0, 2) != std::u16string_view::npos) return {};
    std::string key = utf16ToUtf8(name);
    const char* value = std::getenv(key.c_str());
    return value ? utf8ToUtf16(value) : std::u16string();
}

std::u16string scriptFolderText(const std::filesystem::path& folder) {
    std::u16string text = pathToUtf16(folder);
    std::replace(text.begin(), text.end(), u'\\', u'/');
    return text;
}

Value nativeExpandPattern(NativeServices& s, int argc, const Value* argv) {
    std::u16string pattern = readArg(argv[0]).toString();
    // The arguments after the pattern are its values: with argc 3, two are passed on, starting at
    // argv[1].
    return Value::string(formatPattern(pattern, argv + 1, argc - 1, s.resolve));
}

Value nativeEscapePattern(NativeServices&, int, const Value* argv) {
    return Value::string(escapePattern(readArg(argv[0]).toString()));
}

Value nativeSubstr(NativeServices&, int argc, const Value* argv) {
    std::u16string text = readArg(argv[0]).toString();
    // Negative starts are raised to 0 before the unsigned comparison below, where they would
    // otherwise look far beyond the end and give an empty text.
    std::int32_t start = std::max(readArg(argv[1]).toInt(), 0);
    // The count is not read when the start already lies beyond the text.
    if (static_cast<std::size_t>(start) >= text.size()) return Value::string(std::u16string());
    // Without a third argument the count is -1, which substring takes as the rest of the text.
    std::int32_t count = argc >= 3 ? readArg(argv[2]).toInt() : -1;
    return Value::string(substring(text, start, count));
}

Value nativeFindstr(NativeServices&, int, const Value* argv) {
    std::u16string text = readArg(argv[0]).toString();
    std::u16string part = readArg(argv[1]).toString();
    return Value::integer(findText(text, part));
}

Value nativeTrimFirstLines(NativeServices&, int, const Value* argv) {
    std::u16string text = readArg(argv[0]).toString();
    std::int32_t n = readArg(argv[1]).toInt();
    return Value::string(trimFirstLines(text, n));
}

Value nativeReplacestr(NativeServices&, int, const Value* argv) {
    std::u16string text = readArg(argv[0]).toString();
    std::u16string from = readArg(argv[1]).toString();
    std::u16string to = readArg(argv[2]).toString();
    return Value::string(replaceAll(text, from, to));
}

Value nativeLowercase(NativeServices&, int, const Value* argv) {
    return Value::string(lowerCase(readArg(argv[0]).toString()));
}

Value nativeUppercase(NativeServices&, int, const Value* argv) {
    return Value::string(upperCase(readArg(argv[0]).toString()));
}

Value nativeGetenv(NativeServices&, int, const Value* argv) {
    return Value::string(environmentValue(readArg(argv[0]).toString()));
}

Value nativeGetMyDocumentsFolder(NativeServices& s, int, const Value*) {
    // Without a folder callback the result is an empty text.
    return Value::string(s.userFolder ? scriptFolderText(s.userFolder()) : std::u16string());
}

} // namespace vesk::engine
