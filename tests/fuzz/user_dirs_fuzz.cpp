// The desktop's user-dirs reader on arbitrary text: a folder it names is the home folder joined
// with the rest or an absolute path, and never longer than the two inputs together.
#include "platform/folders.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr std::string_view home = "/home/fuzz";
    const auto found = vesk::platform::documentsDirFromUserDirs(text, home);
    if (!found) return 0;
    if (found->size() > home.size() + size) __builtin_trap();
    if (!found->starts_with(home) && !found->starts_with("/")) __builtin_trap();
    // Only a line naming the key can have given it.
    if (text.find("XDG_DOCUMENTS_DIR") == std::string_view::npos) __builtin_trap();
    return 0;
}
