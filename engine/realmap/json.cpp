// The JSON reader of the map module.
#include "engine/realmap/json.h"

#include "core/text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace vesk::engine {

namespace {

constexpr int kJsonMaxDepth = 200;

bool jsonIsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void jsonSkipSpace(OsmJsonReader& r) {
    while (r.cur < r.end && jsonIsSpace(*r.cur)) ++r.cur;
}

// Moves on by `count` bytes, never past the end.
void jsonAdvance(OsmJsonReader& r, std::size_t count) {
    r.cur += std::min<std::size_t>(count, static_cast<std::size_t>(r.end - r.cur));
}

// Characters the C library's number conversion may consume: white space, signs, digits, the
// letters of hexadecimal, exponent, "inf" and "nan" forms, the point and a nan payload's
// brackets. The run of them is copied out so the conversion ends at a NUL of ours.
bool jsonNumberByte(unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.' || c == '(' || c == ')' || c == '_' ||
           c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

void jsonReadNumber(OsmJson& out, OsmJsonReader& r) {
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

int jsonHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;  // any other character still counts as a digit
}

// Up to four digits; fewer only at the end of the input.
std::uint32_t jsonReadHex4(OsmJsonReader& r) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4 && r.cur < r.end; ++i) value = value * 16 + static_cast<std::uint32_t>(jsonHexValue(*r.cur++));
    return value;
}

// After the opening quote. An unterminated string ends at the end of the input.
void jsonReadString(std::string& out, OsmJsonReader& r) {
    while (r.cur < r.end) {
        const char c = *r.cur++;
        if (c == '"') return;
        if (c != '\\') {
            // Copy the plain run in one go.
            const char* runEnd = r.cur;
            while (runEnd < r.end && *runEnd != '"' && *runEnd != '\\') ++runEnd;
            out += c;
            out.append(r.cur, runEnd);
            r.cur = runEnd;
            continue;
        }
        if (r.cur >= r.end) {
            out += '\\';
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
}

void jsonReadArray(OsmJson& out, OsmJsonReader& r, int depth) {
    out.type = 4;
    jsonSkipSpace(r);
    if (r.cur < r.end && *r.cur == ']') {
        ++r.cur;
        return;
    }
    for (;;) {
        out.items.emplace_back();
        osmJsonParse(out.items.back(), r, depth + 1);
        jsonSkipSpace(r);
        if (r.cur >= r.end) return;
        if (*r.cur == ',') {
            ++r.cur;
            jsonSkipSpace(r);
            if (r.cur >= r.end) return;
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

void jsonReadObject(OsmJson& out, OsmJsonReader& r, int depth) {
    out.type = 5;
    jsonSkipSpace(r);
    if (r.cur < r.end && *r.cur == '}') {
        ++r.cur;
        return;
    }
    for (;;) {
        jsonSkipSpace(r);
        if (r.cur >= r.end) return;
        if (*r.cur != '"') {
            r.ok = false;
            return;
        }
        ++r.cur;
        out.members.emplace_back();
        auto& member = out.members.back();
        jsonReadString(member.first, r);
        jsonSkipSpace(r);
        if (r.cur < r.end && *r.cur == ':') ++r.cur;  // a missing colon is let pass
        osmJsonParse(member.second, r, depth + 1);
        jsonSkipSpace(r);
        if (r.cur >= r.end) return;
        if (*r.cur == ',') {
            ++r.cur;
            continue;
        }
        if (*r.cur == '}') ++r.cur;
        return;
    }
}

} // namespace

void osmJsonParse(OsmJson& out, OsmJsonReader& r, int depth) {
    out = OsmJson();
    jsonSkipSpace(r);
    if (r.cur >= r.end || depth > kJsonMaxDepth) {
        r.ok = false;
        return;
    }
    switch (*r.cur) {
    case '"':
        ++r.cur;
        out.type = 3;
        jsonReadString(out.text, r);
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

bool osmJsonParseText(OsmJson& out, const char* bytes, std::size_t size) {
    OsmJsonReader reader;
    reader.cur = bytes;
    reader.end = bytes + size;
    osmJsonParse(out, reader, 0);
    return reader.ok;
}

const OsmJson* osmJsonMember(const OsmJson& value, const std::string& name) {
    if (value.type != 5) return nullptr;
    for (const auto& [key, member] : value.members)
        if (key == name) return &member;
    return nullptr;
}

std::string osmJsonString(const OsmJson& value, const std::string& name) {
    const OsmJson* member = osmJsonMember(value, name);
    if (!member) return {};
    if (member->type == 3) return member->text;
    if (member->type == 2) return std::to_string(member->number);  // "%f"
    return {};
}

double osmJsonNumber(const OsmJson& value, const std::string& name, double fallback) {
    const OsmJson* member = osmJsonMember(value, name);
    if (!member) return fallback;
    if (member->type == 2) return member->number;
    if (member->type == 3) return std::strtod(member->text.c_str(), nullptr);
    return fallback;
}

} // namespace vesk::engine
