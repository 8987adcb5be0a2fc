#pragma once
// Synthetic game folders and store library trees below a fake HOME.
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::test {

// Empty files for the first `required` required archives and for the optional files given.
void writeGameArchives(const std::filesystem::path& folder, std::size_t required = 6,
                       const std::vector<std::string>& optionalFiles = {});

// HOME / "Library" / "Application Support" / "Steam".
std::filesystem::path steamRoot(const std::filesystem::path& home);

// The store's library list below the root, one "path" entry per value; each value is written
// as given, so callers may put escapes in it.
void writeLibraryList(const std::filesystem::path& home, const std::vector<std::string>& rawPaths);

// The game's manifest in a library, naming `installDir` (written as given).
void writeAppManifest(const std::filesystem::path& library, const std::string& installDir);

} // namespace vesk::test
