/*
 * Turns script paths under "userdata/" into disk paths and shows, renames, removes, lists or
 * imports what lies there. The plain C++ bodies do the work and answer a refusal with false or an
 * empty list; the functions ending in Value wrap results as script values. Rename and remove act
 * on the disk directly and then rescan the Vfs, since they bypass it.
 */
#include "engine/stdlib/user_folder_natives.h"

#include "core/text.h"
#include "core/vfs.h"
#include "engine/runtime/import_originals.h"
#include "engine/stdlib/native_services.h"
#include "platform/folders.h"
#include "script/heap.h"
#include "script/value.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <tuple>

namespace fs = std::filesystem;

namespace vesk::engine {

namespace {

// A ".." component would lead a listing out of the user tree.
bool hasParentStep(std::string_view path) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('/', start);
        // Whole components are compared, so "userdata/a..b" passes while "userdata/../x" is
        // caught. With no further slash, npos as the count takes the rest of the text, which
        // covers the last component.
        if (path.substr(start, end == std::string_view::npos ? end : end - start) == "..") return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

bool entryExists(const fs::path& p) {
    std::error_code ec;
    const fs::file_status s = fs::status(p, ec);
    return !ec && s.type() != fs::file_type::not_found;
}

// Each name must also have a branch in callUserFolderNative, which picks the body by it; a row
// without one would bind a native that just returns Value().
constexpr UserFolderNative kNatives[] = {
    {u"veskShowInExplorer", 1, 2}, {u"veskMapsRename", 2, 2},     {u"veskMapsRemove", 1, 1},
    {u"veskOriginalSaves", 0, 0},  {u"veskOriginalMaps", 0, 0},   {u"veskImportOriginal", 2, 2},
    {u"veskSaveEntries", 1, 1},
};

script::Value stringArray(const std::vector<std::string>& names) {
    script::Value array = script::Value::newArray();
    for (const std::string& name : names) array.arrayObj()->elements.push_back(script::Value::string(utf8ToUtf16(name)));
    return array;
}

std::string textArg(const script::Value& v) { return utf16ToUtf8(readArg(v).toString()); }

} // namespace

std::span<const UserFolderNative> userFolderNatives() { return kNatives; }

bool userItemDiskPath(const Vfs& vfs, std::string_view path, fs::path& out) {
    // The prefixes are 14 and 19 characters long, so the size tests demand at least one character
    // after the slash: "userdata/maps/" is refused, "userdata/maps/a" goes on.
    const bool below = (path.starts_with("userdata/maps/") && path.size() >= 15) ||
                       (path.starts_with("userdata/templates/") && path.size() >= 20);
    if (!below || path.find("..") != std::string_view::npos) return false;
    return userDiskPath(vfs, std::string(path), out);
}

bool showInExplorer(const Vfs& vfs, std::string_view path, bool select) {
    fs::path disk;
    // userItemDiskPath refuses the two roots, so they are matched exactly and converted directly.
    const bool root = path == "userdata/maps" || path == "userdata/templates";
    if (!(root ? userDiskPath(vfs, std::string(path), disk) : userItemDiskPath(vfs, path, disk))) return false;
    platformShowInExplorer(disk, select);
    return true;
}

bool mapsRename(Vfs& vfs, std::string_view oldPath, std::string_view newPath) {
    fs::path from;
    fs::path to;
    if (!userItemDiskPath(vfs, oldPath, from) || !userItemDiskPath(vfs, newPath, to)) return false;
    // fs::rename can replace an existing file, so an occupied target is refused beforehand.
    if (!entryExists(from) || entryExists(to)) return false;
    std::error_code ec;
    fs::rename(from, to, ec);
    vfs.rescan();
    return !ec;
}

bool mapsRemove(Vfs& vfs, std::string_view path) {
    fs::path disk;
    if (!userItemDiskPath(vfs, path, disk) || !entryExists(disk)) return false;
    std::error_code ec;
    // A failure part way can leave some of the contents deleted. The rescan therefore runs
    // whatever ec says, and false does not mean that nothing was removed.
    fs::remove_all(disk, ec);
    vfs.rescan();
    return !ec;
}

std::vector<std::string> originalSaves(const Vfs& vfs, const UserFolders& folders) {
    std::vector<std::string> kept;
    if (folders.originalsFolder.empty()) return kept;
    for (const std::string& name : listOriginals(ItemKind::save, folders.originalsFolder)) {
        // The campaign is looked up through the Vfs, not on the disk path, so a save the Vfs does
        // not know is left out.
        if (!vfs.find(std::string(kOriginalVfsPrefix) + "saves/" + name + "/game.campaign")) continue;
        if (importedAs(folders, ItemKind::save, name).empty()) kept.push_back(name);
    }
    return kept;
}

std::vector<std::string> originalMaps(const UserFolders& folders) {
    std::vector<std::string> kept;
    if (folders.originalsFolder.empty()) return kept;
    // importedAs is asked with the bare name; ".grid" is added only to the name handed out.
    for (const std::string& name : listOriginals(ItemKind::map, folders.originalsFolder))
        if (importedAs(folders, ItemKind::map, name).empty()) kept.push_back(name + ".grid");
    return kept;
}

std::vector<SaveEntry> saveEntries(const Vfs& vfs, std::string_view path) {
    std::vector<SaveEntry> entries;
    fs::path folder;
    std::error_code ec;
    // The order matters: userDiskPath fills folder, which is_directory then tests.
    if (!path.starts_with("userdata/") || hasParentStep(path) || !userDiskPath(vfs, std::string(path), folder) ||
        !fs::is_directory(folder, ec))
        return entries;
    const auto now = fs::file_time_type::clock::now();
    // An error while opening or advancing ends the walk without throwing, and the entries gathered
    // so far are still returned.
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        // A separate error code, because the loop condition tests ec: an entry that cannot be
        // examined is skipped alone and the walk goes on.
        std::error_code statEc;
        const fs::file_status s = fs::status(p, statEc);
        if (statEc) continue;
        SaveEntry e;
        if (fs::is_directory(s)) {
            e.name = pathToUtf8(p.filename());
        } else if (fs::is_regular_file(s)) {
            std::u16string ext = pathToUtf16(p.extension());
            // Folds only A to Z, so ".GS" matches whatever the locale.
            for (char16_t& u : ext)
                if (u >= u'A' && u <= u'Z') u = static_cast<char16_t>(u - u'A' + u'a');
            if (ext != u".gs") continue;
            e.isFile = true;
            e.name = pathToUtf8(p.stem());
        } else {
            continue;
        }
        if (e.name.empty() || e.name[0] == '.') continue;
        std::error_code timeEc;
        const fs::file_time_type written = fs::last_write_time(p, timeEc);
        if (timeEc) continue;
        // Whole seconds, cut toward zero: 1.9 s gives 1. A write time in the future gives a
        // negative difference, which the clamp raises to 0.
        const long long seconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now - written).count() /
                                  1000000000LL;
        e.age = static_cast<std::int32_t>(std::clamp<long long>(seconds, 0, 2147483647LL));
        entries.push_back(std::move(e));
    }
    std::sort(entries.begin(), entries.end(), [](const SaveEntry& a, const SaveEntry& b) {
        // false sorts before true, which puts folders first. Age decides only between equal names,
        // such as "a.gs" and "a.GS" on a disk that tells case apart.
        return std::tie(a.isFile, a.name, a.age) < std::tie(b.isFile, b.name, b.age);
    });
    return entries;
}

script::Value originalSavesValue(const Vfs& vfs, const UserFolders& folders) {
    return stringArray(originalSaves(vfs, folders));
}

script::Value originalMapsValue(const UserFolders& folders) { return stringArray(originalMaps(folders)); }

script::Value importOriginalValue(Vfs& vfs, const UserFolders& folders, const script::Value& kind,
                                  const script::Value& name) {
    // Separate locals fix the order, kind before name; as arguments of one call the two
    // conversions could run in either order.
    const std::string kindText = textArg(kind);
    const std::string nameText = textArg(name);
    return script::Value::string(utf8ToUtf16(importOriginal(vfs, folders, kindText, nameText)));
}

script::Value saveEntriesValue(const Vfs& vfs, const script::Value& path) {
    script::Value result = script::Value::newArray();
    for (const SaveEntry& e : saveEntries(vfs, textArg(path))) {
        script::Value entry = script::Value::newArray();
        auto& fields = entry.arrayObj()->elements;
        fields.push_back(script::Value::string(utf8ToUtf16(e.name)));
        // The script sees is-folder, the opposite of isFile.
        fields.push_back(script::Value::boolean(!e.isFile));
        fields.push_back(script::Value::integer(e.age));
        result.arrayObj()->elements.push_back(std::move(entry));
    }
    return result;
}

} // namespace vesk::engine
