#pragma once
// Conversions between UTF-8, UTF-16 (script text) and Windows-1252 (archive names).
// All pure; malformed input is replaced or passed through, never rejected.
#include "core/bytes.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vesk {

// Unpaired surrogates are written as three-byte forms of their own value (lossless round trip).
std::string utf16ToUtf8(std::u16string_view s);
// Appends one code point (below 0x200000) in 1 to 4 bytes; surrogate values are not refused.
void appendUtf8(std::string& out, std::uint32_t codePoint);
// Lenient: a byte that cannot begin a form, or an incomplete last form, gives U+FFFD.
std::u16string utf8ToUtf16(std::string_view s);
char16_t cp1252ToUtf16(std::uint8_t b);
std::string cp1252ToUtf8(std::string_view bytes);
// By byte-order mark: FF FE UTF-16LE, EF BB BF UTF-8, else each byte widened.
std::u16string decodeTextFile(ByteView bytes);
// Text of a script file or of a file the scripts read: by its byte-order mark as decodeTextFile;
// without one, well-formed UTF-8 holding non-ASCII bytes (what an editor saves, what "fappend"
// writes) is read as UTF-8, and anything else as one code unit per byte.
std::u16string decodeScriptText(ByteView bytes);

std::filesystem::path pathFromUtf16(std::u16string_view s);
std::u16string pathToUtf16(const std::filesystem::path& p);
std::filesystem::path pathFromUtf8(std::string_view s);
std::string pathToUtf8(const std::filesystem::path& p);

} // namespace vesk
