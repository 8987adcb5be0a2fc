/*
 * Finds the game's folder on disk, checks that it is complete, words the messages for when it is
 * not, and reads and writes the small install configuration. The search turns the store's library
 * list and app manifests into folders, passes each through addGameCandidate, which steps into a
 * bundle and drops duplicates, and findGame then takes the first one that checkGameFolder finds
 * complete. Results are not cached, so each call looks at the disk again. File-system queries use
 * the error_code overloads, so a failed query reads as "not there" instead of throwing.
 */
#include "core/game_folder.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

namespace vesk {
namespace fs = std::filesystem;

namespace {

// Order matters: gameDataFolder and gameFolderMessage take the front entry as the marker, and
// missing names are reported in this order.
const std::vector<std::string> kRequired = {
    "tramora.gs",          // the marker archive: a folder holds game data when it holds this
    "tramora_maps.gs",
    "tramora_vehicles.gs",
    "tramora_sound.gs",
    "tramora_textures.gs",
    "tramora_scripts.gs",
};

// Archive file name and the title shown for it. An absent one never makes a folder incomplete.
const std::pair<const char*, const char*> kOptional[15] = {
    {"addon_nightlines.gs", "Night Lines"},
    {"addon_harbour.gs", "Harbour District"},
    {"addon_oldtown.gs", "Old Town"},
    {"addon_airport.gs", "Airport Express"},
    {"addon_winter.gs", "Winter Timetable"},
    {"addon_articulated.gs", "Articulated Buses"},
    {"addon_heritage.gs", "Heritage Trams"},
    {"addon_suburbs.gs", "Northern Suburbs"},
    {"addon_metro.gs", "Metro Line M2"},
    {"addon_festival.gs", "City Festival"},
    {"addon_depot.gs", "Depot Tools"},
    {"addon_liveries.gs", "Classic Liveries"},
    {"addon_ferry.gs", "Ferry Connection"},
    {"addon_stadium.gs", "Stadium Shuttle"},
    {"addon_trolley.gs", "Trolleybus Network"},
};

constexpr const char* kStoreAppId = "1623040";
// Folder name tried under steamapps/common when a library has no readable manifest naming another.
constexpr const char* kDefaultInstallDir = "Tramora";

bool isDir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool isFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The store's files are a few kilobytes; a larger one is not one of them and is not read.
constexpr std::uintmax_t kMaxStoreFile = 16u << 20;

// The whole file as bytes; false when it cannot be opened or read, or is implausibly large.
bool readBytes(const fs::path& p, std::string& out) {
    // Tested before opening, so a folder or a FIFO at this path is never opened.
    if (!isFile(p)) return false;
    std::error_code ec;
    std::uintmax_t size = fs::file_size(p, ec);
    if (ec || size > kMaxStoreFile) return false;
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string joined(const std::vector<std::string>& names) {
    std::string s;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) s += ", ";
        s += names[i];
    }
    return s;
}

// An unset and an empty HOME both give an empty path, which findGameCandidates takes as a reason
// to skip the store libraries.
fs::path homeFolder() {
    const char* home = std::getenv("HOME");
    return home && *home ? fs::path(home) : fs::path();
}

} // namespace

const std::vector<std::string>& gameRequiredArchives() { return kRequired; }
const char* gameStoreAppId() { return kStoreAppId; }

GameCheck checkGameFolder(const fs::path& folder) {
    GameCheck check;
    if (!isDir(folder)) {
        // A folder that does not exist reports the whole required table as missing, with `ok`
        // still false.
        check.missing = kRequired;
        return check;
    }
    for (const auto& name : kRequired)
        if (!isFile(folder / name)) check.missing.push_back(name);
    for (const auto& [file, title] : kOptional)
        if (isFile(folder / file)) check.found.push_back(title);
    check.ok = check.missing.empty();
    return check;
}

// Looks for the marker in the folder itself, then in bundles directly inside it, one level deep.
// Without a match the folder comes back unchanged, so a later check can still report what it
// lacks.
fs::path gameDataFolder(const fs::path& folder) {
    if (!isDir(folder)) return folder;
    const std::string& marker = kRequired.front();
    if (isFile(folder / marker)) return folder;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    // An error while listing ends the loop like the end of the folder does, and the fallback below
    // applies.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        if (entry.extension() != ".app") continue;
        for (const char* sub : {"Contents/MacOS", "Contents/Resources", "Contents/Resources/data"}) {
            if (isFile(entry / sub / marker)) return entry / sub;
        }
    }
    return folder;
}

// A plain text scan, not a parser: nesting is ignored, and each quoted string after a "path" key
// is a value. Empty values are dropped.
std::vector<std::string> scanLibraryFolders(std::string_view vdf) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t key = vdf.find("\"path\"", pos);
        if (key == std::string_view::npos) break;
        // The key is 6 characters long with its quotes, so the next quote found opens the value.
        std::size_t open = vdf.find('"', key + 6);
        if (open == std::string_view::npos) break;
        std::string value;
        std::size_t i = open + 1;
        for (; i < vdf.size(); ++i) {
            char c = vdf[i];
            if (c == '"') break;
            // A backslash makes the next character literal: D:\\Games in the file becomes
            // D:\Games, and an escaped quote does not end the value.
            if (c == '\\' && i + 1 < vdf.size()) {
                value.push_back(vdf[++i]);
                continue;
            }
            value.push_back(c);
        }
        if (!value.empty()) out.push_back(std::move(value));
        // The text ended inside the value; what was read of it has been kept, and nothing is left
        // to scan.
        if (i >= vdf.size()) break;
        pos = i + 1;
    }
    return out;
}

bool scanInstallDir(std::string_view acf, std::string& installDir) {
    std::size_t key = acf.find("\"installdir\"");
    if (key == std::string_view::npos) return false;
    // 12 is the length of the key with both quotes. `installDir` is assigned only once the closing
    // quote is found, so a false return leaves it untouched.
    std::size_t open = acf.find('"', key + 12);
    if (open == std::string_view::npos) return false;
    std::size_t close = acf.find('"', open + 1);
    if (close == std::string_view::npos) return false;
    installDir.assign(acf.substr(open + 1, close - open - 1));
    return true;
}

void addGameCandidate(std::vector<GameCandidate>& list, const fs::path& folder, const std::string& source) {
    if (!isDir(folder)) return;
    fs::path p = gameDataFolder(folder);
    std::error_code ec;
    // Resolved before comparing, so two spellings of one folder, such as through a link, count as
    // one. The first source to list it wins; if resolving fails, the path is compared as it
    // stands.
    fs::path canonical = fs::weakly_canonical(p, ec);
    if (!ec) p = canonical;
    for (const auto& c : list)
        if (c.folder == p) return;
    list.push_back({p, source});
}

std::vector<GameCandidate> findGameCandidates() {
    std::vector<GameCandidate> list;
    fs::path home = homeFolder();
    if (!home.empty()) {
        const fs::path root = home / "Library" / "Application Support" / "Steam";
        // The root is searched first and needs no library list; if the list names it again,
        // addGameCandidate drops the repeat.
        std::vector<fs::path> libraries = {root};
        std::string vdf;
        if (readBytes(root / "steamapps" / "libraryfolders.vdf", vdf))
            for (auto& p : scanLibraryFolders(vdf)) libraries.emplace_back(p);
        const std::string manifestName = std::string("appmanifest_") + kStoreAppId + ".acf";
        for (const auto& lib : libraries) {
            fs::path folder = lib / "steamapps" / "common" / kDefaultInstallDir;
            std::string acf, installDir;
            // Both must succeed before the default folder name is replaced by the manifest's.
            if (readBytes(lib / "steamapps" / manifestName, acf) && scanInstallDir(acf, installDir))
                folder = lib / "steamapps" / "common" / installDir;
            addGameCandidate(list, folder, "Steam");
        }
    }
    addGameCandidate(list, steamDownloadDefaultFolder(), "SteamCMD");
    return list;
}

// `source` is left as it was when no candidate is complete.
fs::path findGame(std::string* source) {
    for (const auto& c : findGameCandidates()) {
        if (checkGameFolder(c.folder).ok) {
            if (source) *source = c.source;
            return c.folder;
        }
    }
    return {};
}

// Meant for after findGame came back empty: it searches again and takes every listed candidate as
// incomplete, without testing `ok`.
std::string gameNotFoundMessage() {
    std::vector<GameCandidate> list = findGameCandidates();
    if (list.empty()) {
        return "Velmoor needs Tramora (Steam, GOG or the disc version), but it was not found on this PC.\n\n"
               "Install it, or start Velmoor with the game's folder (the one with Tramora.exe) as its first "
               "argument, or run the Velmoor setup again to choose the folder.\n\n"
               "Without the Steam client (or where it cannot install the game): \"vesk --download-game\" fetches "
               "your own copy with Valve's SteamCMD (the setup program has the same as DOWNLOAD FROM STEAM).";
    }
    std::string msg = "Tramora was found, but files the game needs are missing:\n";
    for (const auto& c : list) {
        msg += "\n" + c.folder.string() + " (" + c.source + "): " + joined(checkGameFolder(c.folder).missing);
    }
    msg += "\n\nIn Steam: right-click Tramora in the library > Properties > Installed Files > Verify integrity of "
           "game files.";
    return msg;
}

std::string gameFolderMessage(const fs::path& folder, const GameCheck& check) {
    // Tested first because checkGameFolder reports an absent folder as one lacking every archive.
    if (!isDir(folder)) return "The game folder given to Velmoor does not exist:\n" + folder.string();
    return "The folder given to Velmoor is not a complete Tramora folder:\n" + folder.string() + "\n\nMissing: " +
           joined(check.missing) +
           "\n\nThe game folder is the one that holds the game's Windows program Tramora.exe and the archive " +
           kRequired.front() + ".";
}

fs::path readInstallCfgGame(const fs::path& cfg) {
    std::ifstream in(cfg, std::ios::binary);
    if (!in) return {};
    std::string line;
    while (std::getline(in, line)) {
        // The file is read in binary mode, so the CR of the CRLF endings writeInstallCfg produces
        // would otherwise become part of the path.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, 5, "game=") == 0) return fs::path(line.substr(5));
    }
    return {};
}

bool writeInstallCfg(const fs::path& cfg, const fs::path& gameFolder) {
    // Truncates on opening, so the earlier configuration is gone even if a later write fails.
    std::ofstream out(cfg, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << "# written by the Velmoor setup program: the Tramora folder vesk.exe uses\r\ngame=";
    // The native string is written because streaming a path directly would put quotes around it,
    // and readInstallCfgGame takes everything after "game=" literally.
    out << gameFolder.native();
    out << "\r\n";
    out.close();  // a failed close (a full disk) is a failed write too
    return !out.fail();
}

fs::path steamDownloadDefaultFolder() {
    const char* home = std::getenv("HOME");
    // Without HOME the result is relative to the current folder, so this candidate is still tried
    // when the store libraries are skipped.
    fs::path base = home ? fs::path(home) : fs::path(".");
    return base / "Library" / "Application Support" / "Velmoor" / "Tramora";
}

} // namespace vesk
