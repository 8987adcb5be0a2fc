#pragma once
// Mods: sub-folders holding a "mod.json", found in the built-in mods folder (data folder) and the
// user's mods folder, and enabled in the order of the user's "mods.json". Every decision is one
// log line beginning "mods: "; nothing here fails or throws.
#include "render/shader_hook.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::engine {

// Name of the product folder below the user folder.
inline constexpr wchar_t kPortFolderName[] = L"Velmoor";

struct ModInfo {
    std::string id;
    std::string name;     // "name", else the id
    std::string version;  // "version", else "0"
    std::string saves;    // "saves", else "none"; kept, not interpreted
    std::filesystem::path folder;
    bool builtIn = false;  // found in the built-in mods folder
    bool enabled = false;  // false while only found
};

// The host record's fields that decide where mods are looked for.
struct ModFolders {
    std::filesystem::path userFolder;
    std::filesystem::path productFolder;
    std::filesystem::path dataFolder;
    std::filesystem::path modsFolder;  // override of the user mods folder
    bool noMods = false;
};

// What enabling a mod does to the engine's parts; the engine fills these in (renderer hook list,
// file system layer, VM extension prefixes). An empty step is skipped.
struct ModLoadSteps {
    std::function<void(const render::ShaderHook& hook)> addShaderHook;
    std::function<void(const std::filesystem::path& folder, const std::string& prefix, const std::string& id)>
        addModLayer;
    std::function<void(const std::string& prefix)> addExtensionPrefix;
};

// Found mods by id, ordered by the ids' bytes; lives for one loadMods call.
using FoundMods = std::map<std::string, ModInfo>;

// The enabled mods of the process, in enabled order; emptied by every loadMods.
std::vector<ModInfo>& mods();

// `dataFolder` / "mods", or empty when `dataFolder` is empty (not scanned then).
std::filesystem::path builtInModsFolder(const ModFolders& f);
// `productFolder`, else `userFolder` / kPortFolderName.
std::filesystem::path modsUserRoot(const ModFolders& f);
// `modsFolder`, else modsUserRoot / "mods"; holds the enabled list "mods.json".
std::filesystem::path userModsFolder(const ModFolders& f);
// "vesk/mods/" + id + "/": where the mod's own files appear in the virtual tree.
std::string modPrefix(const ModInfo& mod);

// 1 to 100 bytes of ASCII letters, digits, '-', '.', '_', without "..".
bool isValidModId(std::string_view id);
// A GLSL identifier not beginning with "gl_" or "vesk_".
bool isValidHookFunction(std::string_view function);
// Non-empty, relative, without ".." and without a NUL byte (which would cut the path short).
bool isValidHookFile(std::string_view file);

// Adds the valid mods of the direct sub-folders of `folder` to `found`, in byte order of the
// sub-folders' names. A user mod replaces a built-in one of the same id; otherwise the first wins.
void scanModFolder(const std::filesystem::path& folder, bool builtIn, FoundMods& found);

// Finds the mods, reads the enabled list and enables each listed mod: its shader hooks, its file
// system layer and its script-extension prefix, through `steps`. Reads straight from disk.
void loadMods(const ModFolders& folders, const ModLoadSteps& steps);

} // namespace vesk::engine
