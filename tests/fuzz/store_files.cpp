// The store's library list and application manifest scans on arbitrary bytes.
#include "core/game_folder.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::size_t total = 0;
    for (const auto& p : vesk::scanLibraryFolders(bytes)) {
        if (p.empty()) __builtin_trap();  // empty values are skipped
        total += p.size();
    }
    if (total > size) __builtin_trap();  // values never hold more bytes than the input
    std::string dir;
    if (vesk::scanInstallDir(bytes, dir) && dir.size() > size) __builtin_trap();
    return 0;
}
