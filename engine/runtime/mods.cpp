/*
 * Collects mod descriptions from two folders into one map keyed by id, then turns on those a user
 * list names, in list order. loadMods drives the work: it empties the list behind mods(), has
 * scanModFolder fill the map, reads the enabled ids, and for each id it finds runs registerHooks
 * and the other steps before adding a copy to mods(). An unusable mod.json or hook is logged and
 * passed over, so the remaining ones still load.
 */
#include "engine/runtime/mods.h"

#include "core/format.h"
#include "core/log.h"
#include "core/mod_settings.h"
#include "core/text.h"

#include <algorithm>
#include <cwchar>
#include <system_error>

namespace vesk::engine {

namespace fs = std::filesystem;

namespace {

// Hook sources are spliced into every generated program; anything near this size is a mistake.
constexpr size_t kHookMaxBytes = 4u << 20;

// Plain range tests rather than isalpha: the result does not depend on the locale, and a byte of a
// multi-byte UTF-8 character is not a letter.
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

std::string text(const fs::path& p) { return pathToUtf8(p); }

void info(const std::string& line) { logWrite(LogLevel::Info, line); }
void warn(const std::string& line) { logWrite(LogLevel::Warn, line); }

// Goes from wchar_t through UTF-16 to UTF-8 because pathFromUtf8 takes UTF-8. The cast keeps 16
// bits per unit, so kPortFolderName must hold no wider characters where wchar_t has 32 bits.
fs::path portFolderName() {
    std::u16string name;
    for (const wchar_t* p = kPortFolderName; *p; ++p) name += static_cast<char16_t>(*p);
    return pathFromUtf8(utf16ToUtf8(name));
}

// The enabled ids of "mods.json", in order, each once. Logs only an unreadable file.
std::vector<std::string> readEnabledList(const fs::path& listFile) {
    std::vector<std::string> ids;
    std::error_code ec;
    if (!fs::exists(listFile, ec) || ec) return ids;
    JsonValue root;
    std::string error;
    if (!readJsonFile(listFile, root, error)) {
        warn(formatString("mods: %s unreadable (%s): no mods enabled", text(listFile).c_str(), error.c_str()));
        return ids;
    }
    const JsonValue* enabled = root.find("enabled");  // no members unless an object
    if (!enabled || enabled->type != JsonValue::Type::Array) return ids;
    for (const JsonValue& item : enabled->items) {
        if (item.type != JsonValue::Type::String) continue;
        // The first mention fixes the position: "b", "a", "b" gives b, a. A repeated id would
        // otherwise have its hooks and layer added twice.
        if (std::find(ids.begin(), ids.end(), item.string) == ids.end()) ids.push_back(item.string);
    }
    return ids;
}

// Reads mod.json a second time because ModInfo has no field for the hook list. A bad hook is
// skipped alone; the mod stays enabled with its others.
void registerHooks(const ModInfo& mod, const ModLoadSteps& steps) {
    JsonValue root;
    if (!readJsonFile(mod.folder / "mod.json", root)) return;  // read fine while scanning; silent now
    const JsonValue* hooks = root.find("shaderHooks");
    if (!hooks || hooks->type != JsonValue::Type::Array) return;
    const char* id = mod.id.c_str();
    for (const JsonValue& element : hooks->items) {
        const std::string file = jsonString(element, "file");
        const std::string function = jsonString(element, "function");
        if (!isValidHookFunction(function) || !isValidHookFile(file)) {
            warn(formatString("mods: %s: shader hook needs a \"file\" in the mod and a GLSL \"function\" name, skipped",
                              id));
            continue;
        }
        std::string source;
        SmallFileRead read = readSmallFile(mod.folder / pathFromUtf8(file), source, kHookMaxBytes);
        if (read == SmallFileRead::CannotOpen) {
            warn(formatString("mods: %s: shader hook %s not found, skipped", id, file.c_str()));
            continue;
        }
        if (read == SmallFileRead::TooLarge) {
            warn(formatString("mods: %s: shader hook %s is too large, skipped", id, file.c_str()));
            continue;
        }
        // A plain text search that only warns: the hook is still registered, and "gl_" inside a
        // GLSL comment triggers the warning too.
        if (source.find("gl_") != std::string::npos)
            warn(formatString("mods: %s: shader hook %s uses a gl_ built-in; hooks are GLSL 3.30 core (the programs "
                              "would not build)",
                              id, file.c_str()));
        render::ShaderHook hook;
        hook.function = function;
        hook.source = std::move(source);
        // Mod "fog" with file "fx/a.glsl" gives "fog/fx/a.glsl".
        hook.name = mod.id + "/" + file;
        hook.shadowPass = jsonBool(element, "shadowPass");
        hook.post = jsonBool(element, "post");
        if (steps.addShaderHook) steps.addShaderHook(hook);
        info(formatString("mods: %s: %s hook %s (%s)%s", id, hook.post ? "post" : "shader", function.c_str(),
                          file.c_str(), hook.shadowPass ? ", also in shadow passes" : ""));
    }
}

} // namespace

// Callers get the live vector, so references to its elements end with the next loadMods.
std::vector<ModInfo>& mods() {
    static std::vector<ModInfo> list;
    return list;
}

fs::path builtInModsFolder(const ModFolders& f) {
    // Without this test an empty folder would yield the relative path "mods", looked up in the
    // current directory.
    if (f.dataFolder.empty()) return {};
    return f.dataFolder / "mods";
}

fs::path modsUserRoot(const ModFolders& f) {
    if (!f.productFolder.empty()) return f.productFolder;
    return f.userFolder / portFolderName();
}

fs::path userModsFolder(const ModFolders& f) {
    // The override is used as it stands, without "mods" appended.
    if (!f.modsFolder.empty()) return f.modsFolder;
    return modsUserRoot(f) / "mods";
}

std::string modPrefix(const ModInfo& mod) { return "vesk/mods/" + mod.id + "/"; }

// The id becomes part of modPrefix, so the permitted characters leave out path separators. "a.b"
// passes, "a..b" does not.
bool isValidModId(std::string_view id) {
    if (id.empty() || id.size() > 100 || id.find("..") != std::string_view::npos) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return isAsciiLetter(c) || isAsciiDigit(c) || c == '-' || c == '.' || c == '_';
    });
}

bool isValidHookFunction(std::string_view function) {
    // The emptiness test must come first, as function[0] needs a character.
    if (function.empty() || isAsciiDigit(function[0])) return false;
    if (function.substr(0, 3) == "gl_" || function.substr(0, 5) == "vesk_") return false;
    return std::all_of(function.begin(), function.end(),
                       [](char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '_'; });
}

bool isValidHookFile(std::string_view file) {
    // The test is textual, so "a..b.glsl" is refused as well; sub-folders such as "fx/a.glsl" are
    // allowed.
    if (file.empty() || file.find("..") != std::string_view::npos) return false;
    if (file.find('\0') != std::string_view::npos) return false;
    // Joining an absolute path to the mod folder with operator/ would discard the folder.
    return !pathFromUtf8(file).is_absolute();
}

void scanModFolder(const fs::path& folder, bool builtIn, FoundMods& found) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec) || ec) return;
    std::vector<fs::path> subFolders;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // Kept apart from ec, so an entry whose type cannot be read is passed over without ending
        // the walk.
        std::error_code typeError;
        bool isDir = it->is_directory(typeError);  // follows links
        if (!typeError && isDir) subFolders.push_back(it->path());
    }
    // Directory order is unspecified; sorting makes the winner among duplicate ids the same on
    // every run.
    std::sort(subFolders.begin(), subFolders.end());

    for (const fs::path& dir : subFolders) {
        const fs::path modJson = dir / "mod.json";
        std::error_code existsError;
        if (!fs::exists(modJson, existsError) || existsError) continue;
        JsonValue root;
        std::string error;
        if (!readJsonFile(modJson, root, error) || root.type != JsonValue::Type::Object) {
            // No error text means the file was read but its root is another JSON type.
            if (error.empty()) error = "not an object";
            warn(formatString("mods: %s: mod.json unreadable (%s), skipped", text(dir).c_str(), error.c_str()));
            continue;
        }
        ModInfo mod;
        mod.id = jsonString(root, "id");
        if (!isValidModId(mod.id)) {
            warn(formatString("mods: %s: missing or invalid \"id\" in mod.json, skipped", text(dir).c_str()));
            continue;
        }
        mod.name = jsonString(root, "name", mod.id);
        mod.version = jsonString(root, "version", "0");
        mod.saves = jsonString(root, "saves", "none");
        mod.folder = dir;
        mod.builtIn = builtIn;
        // Example: with a built-in "fog" and user folders "a" and "b" both using that id, "a"
        // replaces the built-in entry, which then counts as a user one, so "b" is skipped with a
        // warning.
        auto known = found.find(mod.id);
        if (known == found.end()) {
            // The pair initialises its key before its value, so the id is copied before the mod is
            // moved from.
            found.emplace(mod.id, std::move(mod));
        } else if (known->second.builtIn && !builtIn) {
            info(formatString("mods: %s in %s replaces the built-in copy", mod.id.c_str(), text(dir).c_str()));
            known->second = std::move(mod);
        } else {
            warn(formatString("mods: %s: id %s already found in %s, skipped", text(dir).c_str(), mod.id.c_str(),
                              text(known->second.folder).c_str()));
        }
    }
}

void loadMods(const ModFolders& folders, const ModLoadSteps& steps) {
    // Cleared before the noMods test, so a call with mods off also leaves the list empty.
    mods().clear();
    if (folders.noMods) {
        info("mods: off (--no-mods)");
        return;
    }
    FoundMods found;
    // Built-in first: a user copy of the same id then replaces it.
    if (!folders.dataFolder.empty()) scanModFolder(builtInModsFolder(folders), true, found);
    const fs::path userFolder = userModsFolder(folders);
    scanModFolder(userFolder, false, found);

    // Lies beside the mod sub-folders; the scan ignores it because it collects directories only.
    const fs::path listFile = userFolder / "mods.json";
    const std::vector<std::string> enabledIds = readEnabledList(listFile);

    for (const auto& [id, mod] : found)
        info(formatString("mods: found %s %s (%s) in %s", id.c_str(), mod.version.c_str(),
                          mod.builtIn ? "built-in" : "user", text(mod.folder).c_str()));

    for (const std::string& id : enabledIds) {
        // Listed ids are not validated themselves; a malformed one fails here, since the map holds
        // only valid ids.
        auto it = found.find(id);
        if (it == found.end()) {
            warn(formatString("mods: %s is enabled in mods.json but not installed, skipped", id.c_str()));
            continue;
        }
        // A copy, so the entry in the map keeps enabled false.
        ModInfo mod = it->second;
        mod.enabled = true;
        // The steps run before the mod joins mods(), so a step that looks there sees only the mods
        // enabled earlier.
        registerHooks(mod, steps);
        const std::string prefix = modPrefix(mod);
        if (steps.addModLayer) steps.addModLayer(mod.folder, prefix, mod.id);
        // Every enabled mod gets its prefix, whether or not it has an "extend" folder.
        if (steps.addExtensionPrefix) steps.addExtensionPrefix(prefix + "extend/");
        info(formatString("mods: enabled %s %s", mod.id.c_str(), mod.version.c_str()));
        // Moved last, because the log line above still reads the mod.
        mods().push_back(std::move(mod));
    }
    info(formatString("mods: %zu found, %zu enabled (list %s)", found.size(), mods().size(), text(listFile).c_str()));
}

} // namespace vesk::engine
