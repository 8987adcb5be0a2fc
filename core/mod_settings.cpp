/*
 * Turns settings text into a JsonValue tree by recursive descent. readJsonFile loads the bytes
 * through readSmallFile and hands them to readJsonText, which sets up one cursor that the parse
 * functions advance in turn. parseJsonValue chooses by the first byte and comes back to itself
 * through parseArray and parseObject for nested values. Errors leave the parser as exceptions from
 * jsonError and become a false result only in readJsonText, so code calling the parse functions
 * directly has to catch them.
 */
#include "core/mod_settings.h"

#include "core/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::engine {

namespace {

// Exactly the C library's white space; bytes of 0x80 and above never are.
bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isNumberByte(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// The bounds test comes first, so at the end of the text the answer is false and callers fall
// through to their error branch.
bool at(const JsonCursor& cur, char c) { return cur.pos < cur.text.size() && cur.text[cur.pos] == c; }

// Converts the way atof does, but always with the C locale's decimal point.
double atofC(const std::string& run) {
    // Created on the first call and kept for the whole process. With it "1.5" reads as 1.5 even if
    // the program has set a locale that uses a decimal comma.
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return strtod_l(run.c_str(), nullptr, c);
}

// The four bytes at `p` read as strtol(…, 16) reads them: leading white space and a sign are
// accepted, reading stops at the first non-digit. Copied out first so that the conversion never
// looks past the four bytes. False when no digit could be read.
bool hex4(const std::string& text, size_t p, char16_t& unit) {
    // The caller must already know that four bytes remain at `p`, as nothing is checked here.
    char buf[5] = {text[p], text[p + 1], text[p + 2], text[p + 3], '\0'};
    char* end = buf;
    long v = std::strtol(buf, &end, 16);
    if (end == buf) return false;
    // A sign is accepted, so the value can be negative: "-001" gives -1, which the mask turns into
    // 0xFFFF.
    unit = static_cast<char16_t>(static_cast<unsigned long>(v) & 0xFFFFu);
    return true;
}

void appendUnit(std::string& out, char16_t unit) { out += utf16ToUtf8(std::u16string_view(&unit, 1)); }

// Entered with the cursor on the opening bracket and the depth already raised by parseJsonValue;
// returns with the cursor past the closing bracket.
JsonValue parseArray(JsonCursor& cur) {
    JsonValue v;
    v.type = JsonValue::Type::Array;
    ++cur.pos;
    skipJsonSpace(cur);
    if (at(cur, ']')) {
        ++cur.pos;
        return v;
    }
    for (;;) {
        v.items.push_back(parseJsonValue(cur));
        skipJsonSpace(cur);
        if (at(cur, ',')) {
            ++cur.pos;
            skipJsonSpace(cur);
            // Accepts a trailing comma: "[1,]" has one item. In "[1,,]" the second comma reaches
            // parseJsonValue instead and fails as an unexpected character.
            if (at(cur, ']')) break;
            continue;
        }
        if (at(cur, ']')) break;
        jsonError(cur, "expected ',' or ']'");
    }
    ++cur.pos;
    return v;
}

JsonValue parseObject(JsonCursor& cur) {
    JsonValue v;
    v.type = JsonValue::Type::Object;
    ++cur.pos;
    skipJsonSpace(cur);
    if (at(cur, '}')) {
        ++cur.pos;
        return v;
    }
    for (;;) {
        skipJsonSpace(cur);
        // Must come before parseJsonString, which steps over its first byte without looking at it.
        if (!at(cur, '"')) jsonError(cur, "expected a key");
        std::string key = parseJsonString(cur);
        skipJsonSpace(cur);
        if (!at(cur, ':')) jsonError(cur, "expected ':'");
        ++cur.pos;
        JsonValue member = parseJsonValue(cur);
        v.members.emplace_back(std::move(key), std::move(member));
        skipJsonSpace(cur);
        if (at(cur, ',')) {
            ++cur.pos;
            skipJsonSpace(cur);
            if (at(cur, '}')) break;
            continue;
        }
        if (at(cur, '}')) break;
        jsonError(cur, "expected ',' or '}'");
    }
    ++cur.pos;
    return v;
}

} // namespace

JsonValue::JsonValue() = default;
JsonValue::JsonValue(const JsonValue&) = default;
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue&) = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

// A linear search that needs no type check, because the parser fills `members` for objects alone.
// The pointer leads into this value and lasts only while its members stay unchanged.
const JsonValue* JsonValue::find(std::string_view key) const {
    for (const auto& m : members)
        if (m.first == key) return &m.second;
    return nullptr;
}

std::string jsonString(const JsonValue& object, std::string_view key, std::string_view fallback) {
    const JsonValue* v = object.find(key);
    if (v && v->type == JsonValue::Type::String) return v->string;
    return std::string(fallback);
}

bool jsonBool(const JsonValue& object, std::string_view key, bool fallback) {
    const JsonValue* v = object.find(key);
    if (v && v->type == JsonValue::Type::Bool) return v->boolean;
    return fallback;
}

void jsonError(const JsonCursor& cur, std::string_view message) {
    const size_t end = std::min(cur.pos, cur.text.size());
    const size_t line = 1 + static_cast<size_t>(std::count(cur.text.begin(), cur.text.begin() + end, '\n'));
    std::string text(message);
    text += " at line ";
    text += std::to_string(line);
    throw JsonParseError(text);
}

void skipJsonSpace(JsonCursor& cur) {
    const std::string& t = cur.text;
    const size_t n = t.size();
    // White space and comments may alternate, so each skipped comment starts another pass. A slash
    // that opens no comment is left in place for the caller to reject.
    for (;;) {
        while (cur.pos < n && isJsonSpace(t[cur.pos])) ++cur.pos;
        if (cur.pos + 1 < n && t[cur.pos] == '/' && t[cur.pos + 1] == '/') {
            size_t nl = t.find('\n', cur.pos);  // left in place for the next pass
            cur.pos = nl == std::string::npos ? n : nl;
            continue;
        }
        if (cur.pos + 1 < n && t[cur.pos] == '/' && t[cur.pos + 1] == '*') {
            // Searching from two bytes on, so "/*/" does not close itself.
            size_t close = t.find("*/", cur.pos + 2);
            cur.pos = close == std::string::npos ? n : close + 2;
            continue;
        }
        return;
    }
}

std::string parseJsonString(JsonCursor& cur) {
    const std::string& t = cur.text;
    const size_t n = t.size();
    std::string out;
    ++cur.pos;
    while (cur.pos < n && t[cur.pos] != '"') {
        char c = t[cur.pos++];
        // Bytes outside escapes are copied as they are, so a raw line feed between the quotes is
        // accepted.
        if (c != '\\') {
            out += c;
            continue;
        }
        if (cur.pos >= n) break;  // a backslash as the last byte: unterminated
        char e = t[cur.pos++];
        switch (e) {
        case 'b': out += '\x08'; break;
        case 'f': out += '\x0C'; break;
        case 'n': out += '\x0A'; break;
        case 'r': out += '\x0D'; break;
        case 't': out += '\x09'; break;
        case 'u': {
            // The subtraction cannot wrap, because `pos` never exceeds `n` at this point.
            if (n - cur.pos < 4) jsonError(cur, "bad \\u escape");
            char16_t unit = 0;
            bool ok = hex4(t, cur.pos, unit);
            cur.pos += 4;
            if (!ok) jsonError(cur, "bad \\u escape");
            char16_t low = 0;
            if (unit >= 0xD800 && unit <= 0xDBFF && n - cur.pos >= 6 && t[cur.pos] == '\\' &&
                t[cur.pos + 1] == 'u' && hex4(t, cur.pos + 2, low) && low >= 0xDC00 && low <= 0xDFFF) {
                const char16_t pair[2] = {unit, low};
                out += utf16ToUtf8(std::u16string_view(pair, 2));
                cur.pos += 6;
            } else {
                appendUnit(out, unit);  // a lone surrogate keeps its three-byte form
            }
            break;
        }
        default: out += e; break;  // '"', '\\', '/' and any other byte stand for themselves
        }
    }
    // The cursor is at the end by now, so the reported line is the last one, not the line where
    // the string began.
    if (cur.pos >= n) jsonError(cur, "unterminated string");
    ++cur.pos;
    return out;
}

JsonValue parseJsonValue(JsonCursor& cur) {
    const std::string& t = cur.text;
    skipJsonSpace(cur);
    if (cur.pos >= t.size()) jsonError(cur, "unexpected end");
    const char c = t[cur.pos];
    if (c == '"') {
        JsonValue v;
        v.type = JsonValue::Type::String;
        v.string = parseJsonString(cur);
        return v;
    }
    if (c == '[' || c == '{') {
        // Each level is one native stack frame here (and again when the tree is destroyed).
        if (cur.depth >= kJsonMaxDepth) jsonError(cur, "too deeply nested");
        // The outermost bracket enters at depth 0, so 256 levels pass and the 257th is refused. A
        // throw skips the decrement below, which does no harm in readJsonText because the cursor
        // is dropped with the failed parse.
        ++cur.depth;
        JsonValue v = c == '[' ? parseArray(cur) : parseObject(cur);
        --cur.depth;
        return v;
    }
    JsonValue v;
    // Near the end of the text compare() sees fewer bytes and reports a difference, so no length
    // check is needed. Only the prefix is matched: "trueish" yields true here and the caller then
    // fails on "ish".
    if (t.compare(cur.pos, 4, "true") == 0) {
        v.type = JsonValue::Type::Bool;
        v.boolean = true;
        cur.pos += 4;
        return v;
    }
    if (t.compare(cur.pos, 5, "false") == 0) {
        v.type = JsonValue::Type::Bool;
        cur.pos += 5;
        return v;
    }
    if (t.compare(cur.pos, 4, "null") == 0) {
        cur.pos += 4;
        return v;
    }
    // Collects the run by its bytes alone and leaves its shape to atofC, which converts the
    // longest valid prefix: "1.5.2" gives 1.5, and the cursor still moves past the whole run.
    size_t end = cur.pos;
    while (end < t.size() && isNumberByte(t[end])) ++end;
    if (end == cur.pos) jsonError(cur, "unexpected character");
    v.type = JsonValue::Type::Number;
    v.number = atofC(t.substr(cur.pos, end - cur.pos));
    cur.pos = end;
    return v;
}

bool readJsonText(std::string_view text, JsonValue& out, std::string* error) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // The cursor holds a reference to a string, so this copy has to outlive the parse.
    const std::string owned(text);
    JsonCursor cur{owned};
    try {
        // Assigned before the check for trailing text, so `out` may already be changed when that
        // check fails.
        out = parseJsonValue(cur);
        skipJsonSpace(cur);
        if (cur.pos != owned.size()) jsonError(cur, "text after the value");
        return true;
    } catch (const JsonParseError& e) {
        if (error) *error = e.what();
        return false;
    }
}

SmallFileRead readSmallFile(const std::filesystem::path& path, std::string& out, size_t maxBytes) {
    out.clear();
    // Non-blocking so that opening a pipe returns at once; it is then refused by its type.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return SmallFileRead::CannotOpen;
    struct stat st {};
    // Tests the open descriptor rather than the path, so the file examined is the one that is
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return SmallFileRead::CannotOpen;
    }
    SmallFileRead result = SmallFileRead::Ok;
    char chunk[4096];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        // A signal interrupted the read before any data came; trying again loses nothing.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result = SmallFileRead::CannotOpen;
            break;
        }
        if (got == 0) break;
        // The limit is applied to the bytes actually read, so a file that grows meanwhile is still
        // caught. `out` never exceeds `maxBytes`, which keeps the subtraction from wrapping; a
        // file of exactly `maxBytes` passes and one more byte is too large.
        if (static_cast<size_t>(got) > maxBytes - out.size()) {
            result = SmallFileRead::TooLarge;
            break;
        }
        out.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    // Callers never receive a partly read file.
    if (result != SmallFileRead::Ok) out.clear();
    return result;
}

bool readJsonFile(const std::filesystem::path& path, JsonValue& out, std::string* error) {
    std::string text;
    switch (readSmallFile(path, text, kJsonMaxFileBytes)) {
    case SmallFileRead::Ok: break;
    case SmallFileRead::CannotOpen:
        if (error) *error = "cannot open";
        return false;
    case SmallFileRead::TooLarge:
        if (error) *error = "too large";
        return false;
    }
    return readJsonText(text, out, error);
}

bool readJsonFile(const std::filesystem::path& path, JsonValue& out, std::string& error) {
    // Passing the address selects the pointer overload, so this does not call itself.
    return readJsonFile(path, out, &error);
}

} // namespace vesk::engine
