#pragma once
// Pattern, string and environment functions of the script standard library. Script strings are
// UTF-16; every position, length and character here is a UTF-16 code unit.
#include "engine/stdlib/native_services.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vesk::engine {

// Every "%" doubled, so that expanding the result gives the text back. Like replaceAll, fails
// with "String too long" (checkTextUnits) when the result would pass the script string limit.
std::u16string escapePattern(std::u16string_view text);

// From `start` (0 or less: 0) for `count` units (negative: to the end); empty when start lies at
// or beyond the end.
std::u16string substring(std::u16string_view text, std::int32_t start, std::int32_t count);

// Position of the first occurrence of `part`, 0 for an empty part, -1 when absent.
std::int32_t findText(std::u16string_view text, std::u16string_view part);

// The text without its leading lines, so that the last `n` lines remain; a final line end does
// not start a line. Unchanged when there are not that many lines (or n <= 0).
std::u16string trimFirstLines(std::u16string_view text, std::int32_t n);

// Every occurrence of `from` replaced by `to`, searching on after each inserted text; an empty
// `from` leaves the text as it is. The result's length is known before it is built.
std::u16string replaceAll(std::u16string_view text, std::u16string_view from, std::u16string_view to);

// The scripts' own case tables: ASCII, Latin-1, the code page 1252 places of Š Œ Ž Ÿ, Latin
// Extended-A and Cyrillic; other code units stay.
char16_t lowerCaseUnit(char16_t c);
char16_t upperCaseUnit(char16_t c);
std::u16string lowerCase(std::u16string_view text);
std::u16string upperCase(std::u16string_view text);

// The process environment's value of `name` read now (not through the cached envVar); empty when
// unset or when the name cannot be a variable name (empty, with "=" or NUL).
std::u16string environmentValue(std::u16string_view name);

// A folder as the scripts see it: backslashes turned into "/", no separator added.
std::u16string scriptFolderText(const std::filesystem::path& folder);

script::Value nativeExpandPattern(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeEscapePattern(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeSubstr(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeFindstr(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeTrimFirstLines(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeReplacestr(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeLowercase(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeUppercase(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeGetenv(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeGetMyDocumentsFolder(NativeServices& s, int argc, const script::Value* argv);

} // namespace vesk::engine
