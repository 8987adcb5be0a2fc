/*
 * Puts directory links to a temporary folder where a test wants them and lists the regular files
 * found below a folder.
 */
#include "tests/support/planted_link.h"

#include <algorithm>
#include <system_error>

namespace vesk::test {

namespace fs = std::filesystem;

void OutsideFolder::plantLinkAt(const fs::path& at) const {
    std::error_code ec;
    // Removing a link leaves its target alone, so planting twice at one place keeps the outside
    // files.
    fs::remove_all(at, ec);
    fs::create_directories(at.parent_path(), ec);
    // Unlike the steps before it, this throws on failure, so a test cannot go on without its link.
    fs::create_directory_symlink(path(), at);
}

std::vector<std::string> OutsideFolder::files() const { return regularFilesBelow(path()); }

std::vector<std::string> regularFilesBelow(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) out.push_back(fs::relative(it->path(), root).string());
    // Directory iteration has no fixed order.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace vesk::test
