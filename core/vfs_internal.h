#pragma once
// What the virtual file system's sources share: the virtual prefixes of the user folder's tree
// and of the files kept in memory.
#include <string_view>

namespace vesk::vfstree {

inline constexpr std::string_view kUserdata = "userdata/";
inline constexpr std::string_view kMemory = "memory/";

} // namespace vesk::vfstree
