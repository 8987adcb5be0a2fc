#pragma once
// The map module's JSON reader: a lenient recursive-descent reader into a tree of values, for the
// geocoder's answers and the map data. Pure: it reads only the bytes it is given, never past
// `end`, and needs no terminating NUL. Any thread.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vesk::engine {

struct OsmJson {
    // Out of line: the members' pair type needs OsmJson complete.
    OsmJson();
    ~OsmJson();
    OsmJson(const OsmJson&);
    OsmJson(OsmJson&&) noexcept;
    OsmJson& operator=(const OsmJson&);
    OsmJson& operator=(OsmJson&&) noexcept;

    std::int32_t type = 0;  // 0 null, 1 bool, 2 number, 3 string, 4 array, 5 object
    double number = 0;
    bool flag = false;
    std::string text;  // UTF-8
    std::vector<OsmJson> items;  // in document order
    std::vector<std::pair<std::string, OsmJson>> members;  // in document order, duplicates kept
};

inline OsmJson::OsmJson() = default;
inline OsmJson::~OsmJson() = default;
inline OsmJson::OsmJson(const OsmJson&) = default;
inline OsmJson::OsmJson(OsmJson&&) noexcept = default;
inline OsmJson& OsmJson::operator=(const OsmJson&) = default;
inline OsmJson& OsmJson::operator=(OsmJson&&) noexcept = default;

// The caller sets `ok` before parsing; the reader only ever clears it (a value expected at the
// end, nesting deeper than 200, an unquoted key, an unreadable number, the budget spent).
struct OsmJsonReader {
    const char* cur = nullptr;
    const char* end = nullptr;
    bool ok = true;
    // Set when the input ends inside a value: an open string, array or object, a word or an
    // escape short of its length. Leniency aside, such a document was cut off; `ok` may stay set.
    bool cut = false;
    // Bytes of tree the reader may still build (each value, each member's key, texts beyond a
    // string's own room). When spent the reader clears `ok`, sets `overBudget` and stops.
    std::size_t budget = static_cast<std::size_t>(-1);
    bool overBudget = false;
};

// Parses one value at `reader.cur` into `out` (callers pass depth 0); what follows is left unread.
void osmJsonParse(OsmJson& out, OsmJsonReader& reader, int depth);
// Parses the whole of `bytes` from its first byte; false when the reader cleared `ok`.
bool osmJsonParseText(OsmJson& out, const char* bytes, std::size_t size);

// How a document read as an answer of a service: whole, not JSON (the reader cleared `ok`), cut
// off (the bytes end inside a value), or too large for `treeBudget` bytes of tree.
enum class OsmJsonDocument { Whole, NotJson, Cut, TooLarge };
OsmJsonDocument osmJsonParseDocument(OsmJson& out, const char* bytes, std::size_t size, std::size_t treeBudget);

// The first member `name` of an object: a string's text, a number as "%f", else "".
std::string osmJsonString(const OsmJson& value, const std::string& name);
// The first member `name` of an object: a number, a string read as a decimal number (0 when it
// holds none), else `fallback`.
double osmJsonNumber(const OsmJson& value, const std::string& name, double fallback = 0);
// The first member `name` of an object, or null.
const OsmJson* osmJsonMember(const OsmJson& value, const std::string& name);

} // namespace vesk::engine
