#pragma once
// Script source files in the three encodings the loader accepts.
#include <string>
#include <string_view>

namespace vesk::test {

enum class SourceEncoding {
    Bytes,       // each byte one code unit (plain 8-bit text)
    Utf8Bom,     // EF BB BF, then UTF-8
    Utf16LeBom,  // FF FE, then UTF-16LE code units
};

// The file bytes of `utf8Source` in the given encoding. For Bytes the UTF-8 bytes are written as
// they are, so only ASCII sources read back the same in all three.
std::string encodeScriptSource(std::string_view utf8Source, SourceEncoding enc);

} // namespace vesk::test
