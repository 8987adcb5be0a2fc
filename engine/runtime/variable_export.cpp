/*
 * Turns script variables into "$name = value;" lines of a text file and parses such lines back
 * into values. Writing runs through variableExportBytes: the old bytes are decoded and split into
 * lines, the named variables replace or extend them, and the result is encoded again. Reading runs
 * through readVariableExport, which splits lines the same way and hands the text after " = " to a
 * SourceReader. The two halves must agree on one value syntax, so a form added on the writing side
 * also needs a branch in SourceReader::value. No state is kept between calls.
 */
#include "engine/runtime/variable_export.h"

#include "core/log.h"
#include "core/text.h"
#include "script/heap.h"
#include "script/object.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace vesk::engine {

using script::Tag;
using script::Value;

namespace {

// The reader accepts containers nested as deep as the export writes them.
constexpr int kMaxDepth = 64;

constexpr std::u16string_view kNoVariant = u"0 /* cannot export variant */";

// How the script front end reads a float literal: the nearest double, narrowed to float.
bool readsBackAs(const char* b, const char* e, float f) {
    double d = 0;
    auto r = std::from_chars(b, e, d);
    if (r.ec != std::errc() || r.ptr != e) return false;
    // A double beyond the float range is turned away first, because narrowing it to float is
    // undefined behaviour.
    if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) return false;
    const float back = static_cast<float>(d);
    return std::memcmp(&back, &f, sizeof f) == 0;  // keeps the sign of zero
}

// Works on UTF-16 units; both halves of a surrogate pair lie above 0xFF, so a character beyond
// U+FFFF counts too.
bool hasAboveLatin1(const std::vector<std::u16string>& lines) {
    for (const std::u16string& l : lines)
        for (char16_t c : l)
            if (c > 0xFF) return true;
    return false;
}

} // namespace

// Takes the first form that readsBackAs accepts, starting with the fewest decimals. 0.5 gives
// "0.500" at once; the float nearest 1/3 fails with 3 to 7 decimals and gives "0.33333334" with 8;
// 1e-10 is all zeros in fixed form, so it comes out of the second loop as "1e-10".
std::u16string exportFloatText(float f) {
    if (std::isnan(f)) return u"0 /* cannot export NaN */";
    // Beyond the float range: the front end's narrowing gives the infinity back.
    if (std::isinf(f)) return f < 0 ? u"-1e39" : u"1e39";
    // The longest fixed text needs 50 characters: a sign, 39 digits, the point and 9 decimals.
    char buf[64];
    const double d = f;
    for (int precision = 3; precision <= 9; ++precision) {
        auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, precision);
        if (r.ec == std::errc() && readsBackAs(buf, r.ptr, f)) return std::u16string(buf, r.ptr);
    }
    // 17 significant digits name the double exactly, so this loop always returns.
    for (int precision = 0; precision <= 16; ++precision) {
        auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific, precision);
        if (r.ec == std::errc() && (precision == 16 || readsBackAs(buf, r.ptr, f)))
            return std::u16string(buf, r.ptr);
    }
    return std::u16string(kNoVariant);
}

std::u16string exportValueSource(const Value& v) {
    // The value's own export text, with floats in a form that reads back exactly.
    return v.exportSource(exportFloatText);
}

// "a\r\nb\n" gives "a" and "b", "a\n\n" gives "a" and an empty line, and empty text gives no
// lines. A CR in the middle of a line stays there.
std::vector<std::u16string> splitExportLines(std::u16string_view text) {
    std::vector<std::u16string> lines;
    std::u16string line;
    auto keep = [&](bool lineEnd) {
        // The text after the last line end is kept as it is, a trailing CR included.
        if (lineEnd && !line.empty() && line.back() == u'\r') line.pop_back();
        lines.push_back(std::move(line));
        // A moved-from string has an unspecified value, so it is cleared before the next line is
        // collected in it.
        line.clear();
    };
    for (char16_t c : text) {
        if (c == u'\n' || c == 0) keep(true);
        else line += c;
    }
    // This call adds a line even for empty text, which makes back() below valid.
    keep(false);
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

// An array is opened one level deep: an element that is itself an array gives one name, its
// display text. Duplicates are kept, in argument order.
std::vector<std::u16string> exportNames(int count, const Value* args) {
    std::vector<std::u16string> names;
    for (int i = 0; i < count; ++i) {
        const Value arg = args[i].got();
        if (arg.is(Tag::Array)) {
            for (const Value& e : arg.arrayObj()->elements) names.push_back(e.got().toString());
        } else {
            names.push_back(arg.toString());
        }
    }
    return names;
}

// A replaced line keeps its place in the file but nothing of its old text, so a remark behind the
// old value goes too. A name given twice rewrites an original line twice, but is appended twice
// when there was none.
void mergeExportLines(std::vector<std::u16string>& lines, script::Object& object,
                      const std::vector<std::u16string>& names) {
    const std::size_t base = lines.size();
    for (const std::u16string& name : names) {
        const Value* slot = object.findVar(name);
        if (!slot) continue;
        // Such a name would split its line: the file would no longer load as the assignment.
        if (name.find_first_of(std::u16string_view(u"\n\r\0", 3)) != std::u16string::npos) {
            // The explicit length 3 keeps the NUL in the searched set; read as a C string, the
            // literal would end after the CR. The warning shows the part of the name before the
            // break.
            logWrite(LogLevel::Warn, "exportVariables: skipped a variable name holding a line break: " +
                                         utf16ToUtf8(name.substr(0, name.find_first_of(std::u16string_view(u"\n\r\0", 3)))));
            continue;
        }
        std::u16string line = u"$" + name + u" = " + exportValueSource(*slot) + u";";
        // The trailing space stops "$a" from matching "$ab = 1;". It also passes over "$a=1;",
        // while "$a += 1;" does match and is overwritten.
        const std::u16string prefix = u"$" + name + u" ";
        bool replaced = false;
        for (std::size_t i = 0; i < base; ++i) {
            if (lines[i].starts_with(prefix)) {
                lines[i] = std::move(line);
                replaced = true;
                break;
            }
        }
        if (!replaced) lines.push_back(std::move(line));
    }
}

// The last line gets its CR LF as well, so splitting the text again gives the same lines. Without
// lines the result is empty and has no mark.
std::string encodeExportFile(const std::vector<std::u16string>& lines) {
    // One byte per character (Latin-1) whenever that holds the text; only a character above
    // U+00FF, which that form would turn into "?", makes the file UTF-8 behind its mark.
    const bool utf8 = hasAboveLatin1(lines);
    std::string out = utf8 ? "\xEF\xBB\xBF" : "";
    for (const std::u16string& l : lines) {
        if (utf8) {
            out += utf16ToUtf8(l);
        } else {
            for (char16_t c : l) out += static_cast<char>(c);
        }
        out += "\r\n";
    }
    return out;
}

// With no names the base is still split and encoded again, so its line ends come out as CR LF.
std::string variableExportBytes(ByteView base, script::Object& object, int nameCount, const Value* names) {
    std::vector<std::u16string> lines;
    if (!base.empty()) lines = splitExportLines(decodeTextFile(base));
    if (nameCount > 0) mergeExportLines(lines, object, exportNames(nameCount, names));
    return encodeExportFile(lines);
}

// --- reading back ---------------------------------------------------------------------------

namespace {

// A recursive-descent parser for the source text of one line. pos_ only moves forward, and a
// reader is not reused after a failure. s_ is a view, so the text has to outlive the reader.
class SourceReader {
public:
    explicit SourceReader(std::u16string_view s) : s_(s) {}

    bool value(Value& out, int depth) {
        // Bounds the recursion: a line of very many "[" fails with a reason instead of using up
        // the stack.
        if (depth > kMaxDepth) return fail("nested too deeply");
        skipSpace();
        if (pos_ >= s_.size()) return fail("missing value");
        const char16_t c = s_[pos_];
        bool ok;
        if (c == u'"') ok = string(out);
        else if (c == u'[') ok = list(out, depth, false);
        else if (c == u'-' || c == u'.' || (c >= u'0' && c <= u'9')) ok = number(out);
        else if (word(u"null")) { out = Value::null(); ok = true; }
        else if (word(u"true")) { out = Value::boolean(true); ok = true; }
        else if (word(u"false")) { out = Value::boolean(false); ok = true; }
        else if (word(u"map")) {
            skipSpace();
            ok = pos_ < s_.size() && s_[pos_] == u'[' ? list(out, depth, true) : fail("expected [ after map");
        } else if (word(u"vector")) ok = components(out, 3);
        else if (word(u"quat")) ok = components(out, 4);
        else ok = fail("unknown value");
        if (!ok) return false;
        return comment();
    }

    // Only white space and one ";" may follow.
    bool end() {
        skipSpace();
        if (pos_ >= s_.size() || s_[pos_] != u';') return fail("expected ;");
        ++pos_;
        skipSpace();
        return pos_ == s_.size() || fail("text after ;");
    }

    const std::string& reason() const { return reason_; }

private:
    // The first reason wins. Callers may fail again on the way out, as components() does with "bad
    // component", and the more exact inner reason is kept.
    bool fail(const char* why) {
        if (reason_.empty()) reason_ = why;
        return false;
    }
    void skipSpace() {
        while (pos_ < s_.size() && (s_[pos_] == u' ' || s_[pos_] == u'\t' || s_[pos_] == u'\r')) ++pos_;
    }
    // Moves pos_ only on a match, so value() can try one keyword after another at the same place.
    // "null" does not match the start of "nullable", while "map[" and "vector(" pass.
    bool word(std::u16string_view w) {
        if (s_.substr(pos_, w.size()) != w) return false;
        const std::size_t after = pos_ + w.size();
        if (after < s_.size()) {
            const char16_t c = s_[after];
            if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_')
                return false;
        }
        pos_ = after;
        return true;
    }
    // An optional "/* ... */" after a value.
    bool comment() {
        skipSpace();
        if (s_.substr(pos_, 2) != u"/*") return true;
        const std::size_t close = s_.find(u"*/", pos_ + 2);
        if (close == std::u16string_view::npos) return fail("unterminated comment");
        pos_ = close + 2;
        return true;
    }
    bool expect(char16_t c) {
        skipSpace();
        if (pos_ >= s_.size() || s_[pos_] != c) return fail("unexpected character");
        ++pos_;
        return true;
    }

    bool number(Value& out) {
        const std::size_t start = pos_;
        bool negative = false;
        if (s_[pos_] == u'-') {
            negative = true;
            ++pos_;
        }
        std::string digits;
        bool isFloat = false;
        // A sign inside the number counts only straight after the exponent letter: "1e-10" is read
        // whole, "1-2" stops before the "-". Without a point or exponent the result is an integer.
        for (; pos_ < s_.size(); ++pos_) {
            const char16_t c = s_[pos_];
            if (c >= u'0' && c <= u'9') {
                digits += static_cast<char>(c);
            } else if (c == u'.' || c == u'e' || c == u'E' ||
                       ((c == u'+' || c == u'-') && !digits.empty() && (digits.back() == 'e' || digits.back() == 'E'))) {
                isFloat = true;
                digits += static_cast<char>(c);
            } else {
                break;
            }
            if (digits.size() > 400) return fail("number too long");
        }
        if (digits.empty() || pos_ == start) return fail("bad number");
        const char* b = digits.data();
        const char* e = b + digits.size();
        if (!isFloat) {
            // 64 bits hold 2147483648 before the sign is applied, so "-2147483648" passes the
            // range check that follows the negation.
            std::int64_t i = 0;
            auto r = std::from_chars(b, e, i);
            if (r.ec != std::errc() || r.ptr != e) return fail("bad number");
            if (negative) i = -i;
            if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max())
                return fail("integer out of range");
            out = Value::integer(static_cast<std::int32_t>(i));
            return true;
        }
        double d = 0;
        auto r = std::from_chars(b, e, d);
        if (r.ec == std::errc::result_out_of_range) {
            d = std::numeric_limits<double>::infinity();  // only the infinity form is that large
        } else if (r.ec != std::errc() || r.ptr != e) {
            return fail("bad number");
        }
        float f = std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())
                      ? std::numeric_limits<float>::infinity()
                      : static_cast<float>(std::fabs(d));
        // Negating the finished float keeps the sign of zero, so "-0.000" comes back as negative
        // zero.
        out = Value::number(negative ? -f : f);
        return true;
    }

    bool string(Value& out) {
        std::u16string text;
        ++pos_;
        while (pos_ < s_.size()) {
            const char16_t c = s_[pos_++];
            if (c == u'"') {
                out = Value::string(std::move(text));
                return true;
            }
            if (c != u'\\') {
                text += c;
                continue;
            }
            if (pos_ >= s_.size()) break;
            const char16_t e = s_[pos_++];
            switch (e) {
            case u't': text += u'\t'; break;
            case u'n': text += u'\n'; break;
            case u'r': text += u'\r'; break;
            case u'0': text += char16_t{0}; break;
            case u'"': case u'\'': case u'\\': text += e; break;
            case u'u': {
                unsigned v = 0;
                for (int k = 0; k < 4; ++k, ++pos_) {
                    if (pos_ >= s_.size()) return fail("bad \\u escape");
                    const char16_t h = s_[pos_];
                    int d = h >= u'0' && h <= u'9' ? h - u'0' : h >= u'A' && h <= u'F' ? h - u'A' + 10
                          : h >= u'a' && h <= u'f' ? h - u'a' + 10 : -1;
                    if (d < 0) return fail("bad \\u escape");
                    v = v * 16 + static_cast<unsigned>(d);
                }
                text += static_cast<char16_t>(v);
                break;
            }
            default: return fail("unknown escape");
            }
        }
        return fail("unterminated string");
    }

    // "[a, b, ...]", or for a map "[key, value, ...]" in pairs.
    bool list(Value& out, int depth, bool isMap) {
        ++pos_;  // '['
        Value container = isMap ? Value::newMap() : Value::newArray();
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == u']') {
            ++pos_;
            out = std::move(container);
            return true;
        }
        // A comma must be followed by a value, so "[1, ]" fails. A map with an odd count, such as
        // "map [1, 2, 3]", fails where the comma after 3 is expected.
        for (;;) {
            Value a;
            if (!value(a, depth + 1)) return false;
            if (isMap) {
                Value b;
                if (!expect(u',') || !value(b, depth + 1)) return false;
                container.mapObj()->at(a) = std::move(b);
            } else {
                container.arrayObj()->elements.push_back(std::move(a));
            }
            skipSpace();
            if (pos_ < s_.size() && s_[pos_] == u']') {
                ++pos_;
                out = std::move(container);
                return true;
            }
            if (!expect(u',')) return false;
        }
    }

    bool components(Value& out, int n) {
        float c[4] = {0, 0, 0, 0};
        if (!expect(u'(')) return false;
        for (int i = 0; i < n; ++i) {
            if (i && !expect(u',')) return false;
            Value v;
            // Passing kMaxDepth lets a plain number through, but the elements of a nested list are
            // then too deep. Integers are accepted, as in "vector(1, 2, 3)".
            if (!value(v, kMaxDepth) || !(v.is(Tag::Float) || v.is(Tag::Int))) return fail("bad component");
            c[i] = v.toFloat();
        }
        if (!expect(u')')) return false;
        out = n == 3 ? Value::vector(c[0], c[1], c[2]) : Value::quat(c[0], c[1], c[2], c[3]);
        return true;
    }

    std::u16string_view s_;
    std::size_t pos_ = 0;
    std::string reason_;
};

} // namespace

// All or nothing: the first bad line empties out. error may be null and is left alone on success.
// A name assigned twice is returned twice, in file order.
bool readVariableExport(ByteView bytes, std::vector<ExportedVariable>& out, std::string* error) {
    out.clear();
    const std::vector<std::u16string> lines = splitExportLines(decodeTextFile(bytes));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::u16string& line = lines[i];
        if (!line.starts_with(u'$')) continue;
        const std::size_t eq = line.find(u" = ");
        if (eq == std::u16string::npos) continue;  // "$a += 1;" and the like: not an export line
        // For "$a = 1;" eq is 2, so the name is the one character at index 1 and the value starts
        // at index 5.
        SourceReader reader(std::u16string_view(line).substr(eq + 3));
        ExportedVariable v;
        v.name = line.substr(1, eq - 1);
        if (!reader.value(v.value, 0) || !reader.end()) {
            if (error) *error = "line " + std::to_string(i + 1) + ": " + reader.reason();
            out.clear();
            return false;
        }
        out.push_back(std::move(v));
    }
    return true;
}

} // namespace vesk::engine
