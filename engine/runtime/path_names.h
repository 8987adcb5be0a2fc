#pragma once
// Path names of the script file API: pure functions of the text.
#include <string>
#include <string_view>

namespace vesk::engine {

// An absolute disk path for "file_exists": first unit '/', or second unit ':'.
bool pathIsAbsolute(std::u16string_view s);

// Path-name helpers; '/' and '\' both separate, positions in UTF-16 units.
std::u16string extractFileName(std::u16string_view s);
std::u16string extractFilePath(std::u16string_view s);
std::u16string extractFileDir(std::u16string_view s);
std::u16string extractFileExt(std::u16string_view s);
std::u16string changeFileExt(std::u16string_view s, std::u16string_view ext);

} // namespace vesk::engine
