#pragma once
// Reader of the mod settings files ("mods.json", "mod.json"): JSON plus `//` and `/* */` comments,
// a trailing comma before a closing bracket and an optional UTF-8 byte-order mark.
// Pure and re-entrant; the only caller is the mod loader.
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::engine {

struct JsonValue {
    enum class Type : int { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

    // Out of line: the members hold pairs of this still incomplete type.
    JsonValue();
    JsonValue(const JsonValue&);
    JsonValue(JsonValue&&) noexcept;
    JsonValue& operator=(const JsonValue&);
    JsonValue& operator=(JsonValue&&) noexcept;
    ~JsonValue();

    Type type = Type::Null;
    bool boolean = false;
    double number = 0.0;  // every number is a double
    std::string string;   // UTF-8, escapes resolved
    std::vector<JsonValue> items;
    // Document order; a key written twice gives two members.
    std::vector<std::pair<std::string, JsonValue>> members;

    // The first member whose key equals `key` byte for byte, or null. A later duplicate is never
    // seen; callers treat a value of the wrong type as an absent key.
    const JsonValue* find(std::string_view key) const;
};

// The first member `key` when it is a string, else `fallback`.
std::string jsonString(const JsonValue& object, std::string_view key, std::string_view fallback = {});
// The first member `key` when it is a bool, else `fallback`.
bool jsonBool(const JsonValue& object, std::string_view key, bool fallback = false);

// The parse position: `pos` is the index of the next unread byte of `text`.
struct JsonCursor {
    const std::string& text;
    size_t pos = 0;
    size_t depth = 0;  // arrays and objects open around `pos`
};

// The parse error: its text is the message, " at line " and the line number.
class JsonParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Arrays and objects nested deeper than this fail with "too deeply nested".
inline constexpr size_t kJsonMaxDepth = 256;
// Files larger than this fail with "too large" (settings files are a few lines).
inline constexpr size_t kJsonMaxFileBytes = 1u << 20;

enum class SmallFileRead { Ok, CannotOpen, TooLarge };
// Reads a regular file whole, in 4096-byte chunks. A folder, pipe or device counts as unopenable,
// so a stray special file can neither block nor feed endless bytes.
SmallFileRead readSmallFile(const std::filesystem::path& path, std::string& out, size_t maxBytes);

// Reads and parses one file. False: `error` holds "cannot open", "too large" or a parse error text
// and `out` must not be used.
bool readJsonFile(const std::filesystem::path& path, JsonValue& out, std::string& error);
bool readJsonFile(const std::filesystem::path& path, JsonValue& out, std::string* error = nullptr);
// The same on text already in memory (a leading byte-order mark is dropped).
bool readJsonText(std::string_view text, JsonValue& out, std::string* error = nullptr);

// Parses one value at `pos` (space and comments first skipped) and leaves `pos` just past it.
// Throws JsonParseError on bad input.
JsonValue parseJsonValue(JsonCursor& cur);
// Moves `pos` past white space and comments; an unterminated block comment runs to the end.
void skipJsonSpace(JsonCursor& cur);
// `pos` on the opening quote; returns the bytes and leaves `pos` past the closing quote.
std::string parseJsonString(JsonCursor& cur);
// Throws JsonParseError with `message` and the line of `pos` (1 + line feeds before it).
[[noreturn]] void jsonError(const JsonCursor& cur, std::string_view message);

} // namespace vesk::engine
