/*
 * Decides which folder the game writes its user data to and where the original game's files are
 * read from. A request for the original's own folder is redirected to the port's folder beside it,
 * and the original folder is registered with the file system under its own prefix; any other
 * request is used as it stands. The resulting folder is then set as the user data root.
 */
#include "engine/runtime/user_folder.h"

#include "core/format.h"
#include "core/game_folder.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/runtime/mods.h"

#include <system_error>

namespace fs = std::filesystem;

namespace vesk::engine {

namespace {

// The error_code overload reports failure without throwing, so a path that cannot be examined
// counts as no directory.
bool isDir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

fs::path wideComponent(const wchar_t* name) {
    std::u16string u;
    for (const wchar_t* c = name; *c; ++c) u += static_cast<char16_t>(*c);
    return pathFromUtf16(u);
}

} // namespace

// Makes a key for comparing paths, not for opening them: /Home/Saves/ and /home/x/../saves both
// give /home/saves. The normalising is purely lexical, so symbolic links are not followed.
std::wstring pathKey(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs.clear();
    const std::u16string units = pathToUtf16(abs.lexically_normal());
    std::wstring key;
    key.reserve(units.size());
    // Only ASCII letters change (the C locale's tolower); each UTF-16 unit stays one character.
    for (char16_t u : units) key += static_cast<wchar_t>(u >= u'A' && u <= u'Z' ? u - u'A' + u'a' : u);
    while (!key.empty() && (key.back() == L'/' || key.back() == L'\\')) key.pop_back();
    return key;
}

// For /s/steamapps/common/Game the two parent steps give /s/steamapps, where Steam keeps
// compatdata beside common. Nothing is looked up on disk here; the caller tests the result.
fs::path compatUserFolder(const fs::path& gameFolder) {
    fs::path g = gameFolder;
    if (g.has_relative_path() && !g.has_filename()) g = g.parent_path();  // "…/Game/" names Game
    return g.parent_path().parent_path() / "compatdata" / gameStoreAppId() / "pfx" / "drive_c" / "users" /
           "steamuser";
}

fs::path redirectUserdata(Vfs& vfs, UserFolders& folders, const fs::path& requested) {
    const fs::path user = folders.userFolder;
    const fs::path own = user / wideComponent(kOriginalFolderName);
    if (user.empty() || pathKey(requested) != pathKey(own)) {
        logWrite(LogLevel::Info,
                 formatString("userdata: %s (as the scripts asked)", pathToUtf8(requested).c_str()));
        return requested;
    }
    folders.productFolder = user / wideComponent(kPortFolderName);

    // The folder beside the user's own data wins. Only when it is missing are the two document
    // folders of the compatibility prefix tried, in order; if neither has it, the path stays at
    // own even though no directory is there.
    fs::path originals = own;
    if (!isDir(own)) {
        const fs::path base = compatUserFolder(vfs.gameRoot);
        for (const char* documents : {"Documents", "My Documents"}) {
            const fs::path candidate = base / documents / wideComponent(kOriginalFolderName);
            if (isDir(candidate)) {
                originals = candidate;
                break;
            }
        }
    }
    folders.originalsFolder = originals;

    logWrite(LogLevel::Info, formatString("userdata: %s (Velmoor's folder; the scripts asked for the original's)",
                                          pathToUtf8(folders.productFolder).c_str()));
    logWrite(LogLevel::Info,
             formatString("originals: %s (read only: saves and maps are listed and copied in when opened)",
                          pathToUtf8(originals).c_str()));
    vfs.setOriginalRoot(originals, kOriginalVfsPrefix);
    return folders.productFolder;
}

fs::path applyUserdataRequest(Vfs& vfs, UserFolders& folders, std::u16string_view requested) {
    // The redirect comes first because it picks the folder that initUserdata receives, and it
    // registers the original root on the way.
    const fs::path folder = redirectUserdata(vfs, folders, pathFromUtf16(requested));
    vfs.initUserdata(folder);
    return folder;
}

bool userDiskPath(const Vfs& vfs, const std::string& vpath, fs::path& out) {
    return vfs.writableDiskPath(vpath, out);
}

} // namespace vesk::engine
