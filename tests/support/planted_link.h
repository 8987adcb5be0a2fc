#pragma once
// A folder outside a cache that links planted inside the cache lead to, and a count of the files
// a writer put there through them.
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::test {

class OutsideFolder {
public:
    const std::filesystem::path& path() const { return dir_.path(); }
    // Makes `at` a link to the outside folder: its parents are made, whatever stood there goes.
    void plantLinkAt(const std::filesystem::path& at) const;
    // The regular files below the outside folder, relative to it, sorted.
    std::vector<std::string> files() const;

private:
    TempDir dir_;
};

// The regular files below `root` (links not followed), relative to it, sorted; empty when it is
// missing.
std::vector<std::string> regularFilesBelow(const std::filesystem::path& root);

} // namespace vesk::test
