#pragma once
// Content packages: the add-on folders of the virtual file system.
#include <string>
#include <string_view>

namespace vesk::engine {

// The package of a virtual path: "addons/<p>", "metro/addons/<p>" or "userdata/addons/<p>"
// (backslashes read as slashes, leading slashes dropped; case-sensitive), or "" for any other.
std::string contentPackageOf(std::string_view path);

} // namespace vesk::engine
