// The path-name helpers of the script file API, shared with the state machines' file names.
#include "engine/runtime/path_names.h"

namespace vesk::engine {

namespace {

// Position of the last '/' or '\', npos when none.
std::size_t lastSeparator(std::u16string_view s) { return s.find_last_of(u"/\\"); }

} // namespace

// Any first unit may precede the colon, and a leading '\' alone does not count.
bool pathIsAbsolute(std::u16string_view s) {
    if (s.empty()) return false;
    if (s[0] == u'/') return true;
    return s.size() >= 2 && s[1] == u':';
}

std::u16string extractFileName(std::u16string_view s) {
    const std::size_t p = lastSeparator(s);
    // A trailing separator gives an empty name: "dir/" has p + 1 equal to the size, which substr
    // accepts.
    return std::u16string(p == std::u16string_view::npos ? s : s.substr(p + 1));
}

// Keeps the separator where extractFileDir drops it: "/x" gives "/" here and an empty text there.
std::u16string extractFilePath(std::u16string_view s) {
    const std::size_t p = lastSeparator(s);
    return p == std::u16string_view::npos ? std::u16string() : std::u16string(s.substr(0, p + 1));
}

std::u16string extractFileDir(std::u16string_view s) {
    const std::size_t p = lastSeparator(s);
    return p == std::u16string_view::npos ? std::u16string() : std::u16string(s.substr(0, p));
}

std::u16string extractFileExt(std::u16string_view s) {
    // Searching the name alone keeps folder dots out: "a.b/c" has no extension, while ".cfg" is
    // all extension.
    const std::u16string name = extractFileName(s);
    const std::size_t dot = name.rfind(u'.');
    return dot == std::u16string::npos ? std::u16string() : name.substr(dot);
}

std::u16string changeFileExt(std::u16string_view s, std::u16string_view ext) {
    const std::size_t sep = lastSeparator(s);
    // This dot may belong to a folder, hence the comparison with sep: "a.b/c" with ".script"
    // becomes "a.b/c.script".
    const std::size_t dot = s.rfind(u'.');
    std::u16string out;
    if (dot != std::u16string_view::npos && (sep == std::u16string_view::npos || dot > sep))
        out = s.substr(0, dot);
    else
        out = s;
    // Added unchanged, so ext must bring its own dot.
    out += ext;
    return out;
}

} // namespace vesk::engine
