/*
 * Turns UTF-8 script text into the bytes of a file in a chosen encoding, with its byte order mark
 * where it has one.
 */
#include "tests/support/script_source.h"

#include "core/text.h"

namespace vesk::test {

std::string encodeScriptSource(std::string_view utf8Source, SourceEncoding enc) {
    switch (enc) {
    case SourceEncoding::Bytes: return std::string(utf8Source);
    case SourceEncoding::Utf8Bom: return "\xEF\xBB\xBF" + std::string(utf8Source);
    case SourceEncoding::Utf16LeBom: {
        std::string out = "\xFF\xFE";
        for (char16_t c : utf8ToUtf16(utf8Source)) {
            // Low byte first: U+20AC is written as AC 20.
            out.push_back(static_cast<char>(c & 0xFF));
            out.push_back(static_cast<char>(c >> 8));
        }
        return out;
    }
    }
    return {};
}

} // namespace vesk::test
