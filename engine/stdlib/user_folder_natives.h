#pragma once
// The bodies of the user-folder natives, over converted arguments: show a folder in the system's
// file browser, rename and remove the player's maps and area templates, list the saves of a save
// folder, list and bring in the game's own saves and maps. Each reports failure only through its
// result. Main thread only.
#include "engine/runtime/user_folder.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {
class Vfs;
}
namespace vesk::script {
class Value;
}

namespace vesk::engine {

// Disk path of a script path strictly below "userdata/maps/" or "userdata/templates/" and free of
// ".." (anywhere, also inside a name); refused paths give false without a log line.
bool userItemDiskPath(const Vfs& vfs, std::string_view path, std::filesystem::path& out);

// "veskShowInExplorer": "userdata/maps", "userdata/templates" or an item below them; opens the
// item (select: the folder holding it) in the system's file browser. False when refused.
bool showInExplorer(const Vfs& vfs, std::string_view path, bool select);
// "veskMapsRename": false unless both paths are accepted, the old item exists and the new does not.
bool mapsRename(Vfs& vfs, std::string_view oldPath, std::string_view newPath);
// "veskMapsRemove": removes the item with everything below it.
bool mapsRemove(Vfs& vfs, std::string_view path);

// "veskOriginalSaves": the game's saves that hold a campaign and have no copy yet, sorted.
std::vector<std::string> originalSaves(const Vfs& vfs, const UserFolders& folders);
// "veskOriginalMaps": the game's maps with no copy yet, sorted, each with ".grid".
std::vector<std::string> originalMaps(const UserFolders& folders);

struct SaveEntry {
    bool isFile = false;  // false for a folder
    std::string name;     // a folder's name, a save's stem
    std::int32_t age = 0; // whole seconds since the last write, 0 to 2147483647
};
// "veskSaveEntries": the sub-folders and ".gs" files (any case) of a folder below "userdata/",
// folders first, each group by name byte by byte; names beginning with "." are left out.
std::vector<SaveEntry> saveEntries(const Vfs& vfs, std::string_view path);

// Script results of the natives whose arguments are read with Value::toString (a reference
// through its getter), so that they need no VM: "veskOriginalSaves" and "veskOriginalMaps" (arrays
// of strings), "veskImportOriginal" (a string, empty when nothing came in) and "veskSaveEntries"
// (an array of [name, is-folder, age] arrays).
script::Value originalSavesValue(const Vfs& vfs, const UserFolders& folders);
script::Value originalMapsValue(const UserFolders& folders);
script::Value importOriginalValue(Vfs& vfs, const UserFolders& folders, const script::Value& kind,
                                  const script::Value& name);
script::Value saveEntriesValue(const Vfs& vfs, const script::Value& path);

// One user-folder native as bound to the VM: script name and argument range.
struct UserFolderNative {
    std::u16string_view name;
    int minArgs;
    int maxArgs;
};
// In binding order.
std::span<const UserFolderNative> userFolderNatives();

} // namespace vesk::engine
