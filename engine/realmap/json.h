#pragma once
// The map module's JSON reader: a lenient recursive-descent reader into a tree of values, for the
// geocoder's answers and the map data. Pure: it reads only the bytes it is given, never past
// `end`, and needs no terminating NUL. Any thread.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vesk::engine {

struct OsmJsonMember;
class OsmJsonStore;

// One value of a tree. A parsed tree lives in one store owned by its root: every value, text and
// child list is in that store's blocks, each array's items and object's members in one run of
// exactly their number, so the tree is a few large allocations and frees at once with its root.
// A copy is a tree of its own; moving a root hands its store over. A value inside a tree is only
// read: its views last as long as the root.
struct OsmJson {
    OsmJson() = default;
    ~OsmJson();
    OsmJson(const OsmJson& other);
    OsmJson(OsmJson&& other) noexcept;
    OsmJson& operator=(const OsmJson& other);
    OsmJson& operator=(OsmJson&& other) noexcept;

    std::uint8_t type = 0;  // 0 null, 1 bool, 2 number, 3 string, 4 array, 5 object
    bool flag = false;
    double number = 0;

    // UTF-8; its bytes are followed by a NUL (data() may be handed to the C library).
    std::string_view text() const { return type == 3 && data_ ? std::string_view(static_cast<const char*>(data_), size_) : std::string_view(""); }
    // In document order.
    std::span<const OsmJson> items() const {
        return type == 4 && data_ ? std::span<const OsmJson>(static_cast<const OsmJson*>(data_), size_) : std::span<const OsmJson>();
    }
    // In document order, duplicates kept.
    std::span<const OsmJsonMember> members() const;

private:
    friend struct OsmJsonBuild;
    std::uint32_t size_ = 0;         // the text's bytes, the items or the members
    const void* data_ = nullptr;     // in the root's store
    OsmJsonStore* store_ = nullptr;  // set on a root only
};

struct OsmJsonMember {
    std::string_view first;  // the key, its bytes followed by a NUL
    OsmJson second;
};

inline std::span<const OsmJsonMember> OsmJson::members() const {
    return type == 5 && data_ ? std::span<const OsmJsonMember>(static_cast<const OsmJsonMember*>(data_), size_)
                              : std::span<const OsmJsonMember>();
}

// What the tree budget takes: each value, the room beyond an array's first item and an object's
// first member, each member's key, and each text longer than kOsmJsonInlineText bytes (its bytes
// and one). Fixed figures, so a budget means the same documents on every build.
constexpr std::size_t kOsmJsonValueBytes = 104;
constexpr std::size_t kOsmJsonMemberBytes = 136;
constexpr std::size_t kOsmJsonKeyBytes = 32;
constexpr std::size_t kOsmJsonInlineText = 15;

// Why the reader first cleared `ok`, when the budget did not.
enum class OsmJsonFault : std::uint8_t { None, EndOfInput, TooDeep, UnquotedKey, NoNumber };

// The caller sets `ok` before parsing; the reader only ever clears it (a value expected at the
// end, nesting deeper than 200, an unquoted key, an unreadable number, the budget spent).
struct OsmJsonReader {
    const char* cur = nullptr;
    const char* end = nullptr;
    bool ok = true;
    // The first of those errors and the byte it was met at.
    OsmJsonFault fault = OsmJsonFault::None;
    const char* faultAt = nullptr;
    // Set when the input ends inside a value: an open string, array or object, a word or an
    // escape short of its length. Leniency aside, such a document was cut off; `ok` may stay set.
    bool cut = false;
    // Bytes of tree the reader may still build (as counted above). When spent the reader clears
    // `ok`, sets `overBudget` and stops.
    std::size_t budget = static_cast<std::size_t>(-1);
    bool overBudget = false;
};

// Parses one value at `reader.cur` into `out`, a tree of its own (callers pass depth 0); what
// follows is left unread. On an error `out` holds what was read up to it.
void osmJsonParse(OsmJson& out, OsmJsonReader& reader, int depth);
// Parses the whole of `bytes` from its first byte; false when the reader cleared `ok`.
bool osmJsonParseText(OsmJson& out, const char* bytes, std::size_t size);

// How a document read as an answer of a service: whole, not JSON (the reader cleared `ok`), cut
// off (the bytes end inside a value), too large for `treeBudget` bytes of tree, or malformed: the
// reader stopped early, at a byte that is not white space (a bad separator ends an array or an
// object without an error, and what follows the root is left unread), so the tree holds only a
// part of the document. `stoppedAt`, when given, gets the offset of that byte, or for a document
// that is not JSON the offset of the reader's first error, whose kind `fault` gets.
enum class OsmJsonDocument { Whole, NotJson, Cut, TooLarge, Malformed };
OsmJsonDocument osmJsonParseDocument(OsmJson& out, const char* bytes, std::size_t size, std::size_t treeBudget,
                                     std::size_t* stoppedAt = nullptr, OsmJsonFault* fault = nullptr);
// What is wrong with a document that did not read whole, for a log line: "cut off after N bytes",
// "its tree would pass <budgetText>", "malformed at byte N", "not JSON: an HTML page", "not JSON:
// empty", "too deep at byte N (more than 200 levels)", "not JSON at byte N (a key without
// quotes)" or "not JSON at byte N (no value there)". `stoppedAt` and `fault` as the reader gave them.
std::string osmJsonDocumentProblem(OsmJsonDocument read, const char* bytes, std::size_t size, std::size_t stoppedAt,
                                   OsmJsonFault fault, const char* budgetText);

// The first member `name` of an object: a string's text, a number as "%f", else "".
std::string osmJsonString(const OsmJson& value, const std::string& name);
// The first member `name` of an object: a number, a string read as a decimal number (0 when it
// holds none), else `fallback`.
double osmJsonNumber(const OsmJson& value, const std::string& name, double fallback = 0);
// The first member `name` of an object, or null.
const OsmJson* osmJsonMember(const OsmJson& value, const std::string& name);
// Of the items of the first member `name` of the object `tree` (a root), keeps in their order
// those `keep` holds for; nothing when that member is no array. Returns how many it had.
std::size_t osmJsonKeepItems(OsmJson& tree, const std::string& name, const std::function<bool(const OsmJson&)>& keep);

} // namespace vesk::engine
