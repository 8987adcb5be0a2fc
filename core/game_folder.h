#pragma once
// Whether a folder holds the game, where the store installs it, the install configuration, and
// the SteamCMD download script. Nothing here throws or logs; a failed file-system query counts as
// an absent file or folder.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct GameCheck {
    bool ok = false;                    // no required archive is missing
    std::vector<std::string> missing;   // required archive names, in table order
    std::vector<std::string> found;     // titles of the optional archives present, in table order
};

struct GameCandidate {
    std::filesystem::path folder;  // after stepping into a bundle, weakly canonical
    std::string source;            // "Steam" or "SteamCMD"
};

// The game's required archives; the first is the marker archive of a game folder.
const std::vector<std::string>& gameRequiredArchives();
// The game's store application id.
const char* gameStoreAppId();

GameCheck checkGameFolder(const std::filesystem::path& folder);
// The folder inside a macOS bundle in `folder` that holds the marker archive, or `folder`.
std::filesystem::path gameDataFolder(const std::filesystem::path& folder);
// Store libraries below HOME, then the download folder; in search order, no duplicates.
std::vector<GameCandidate> findGameCandidates();
// Appends (gameDataFolder(folder), source) when `folder` is a directory not yet listed.
void addGameCandidate(std::vector<GameCandidate>& list, const std::filesystem::path& folder,
                      const std::string& source);
// The first complete candidate (its source into `source` when given), or an empty path.
std::filesystem::path findGame(std::string* source = nullptr);

std::string gameNotFoundMessage();
std::string gameFolderMessage(const std::filesystem::path& folder, const GameCheck& check);

// The first "game=" line's folder, or an empty path.
std::filesystem::path readInstallCfgGame(const std::filesystem::path& cfg);
// True when the file was created and written without a stream error.
bool writeInstallCfg(const std::filesystem::path& cfg, const std::filesystem::path& gameFolder);

// HOME (or ".") / "Library" / "Application Support" / "Velmoor" / "Tramora".
std::filesystem::path steamDownloadDefaultFolder();

// The store's text files, read as bytes: every quoted value after a "path" key of a library
// list, and the "installdir" value of an application manifest (false when it names none).
std::vector<std::string> scanLibraryFolders(std::string_view vdf);
bool scanInstallDir(std::string_view acf, std::string& installDir);

// The SteamCMD download script (download_script.cpp): a POSIX shell script that fetches the
// player's own copy of the game. The account name and password are typed into SteamCMD by the
// player and never pass through this program.

// SHA-256 digests (64 hex digits) of the SteamCMD client archives; the script refuses to
// unpack a download that does not match, and refuses to download when the pin is not set.
struct SteamCmdPins {
    std::string linuxSha256;
    std::string macSha256;
};

// The pins this build was configured with (VESK_STEAMCMD_SHA256_LINUX / _MACOS at build time).
SteamCmdPins steamCmdPins();

// The text as one single-quoted shell word: any byte reaches the shell unaltered.
std::string shellQuote(std::string_view text);

// Writes "get-tramora.sh" into the SteamCMD folder for game folder `game`; its path, or an
// empty path when it could not be created.
std::filesystem::path writeSteamDownloadScript(const std::filesystem::path& game);
std::filesystem::path writeSteamDownloadScript(const std::filesystem::path& game, const SteamCmdPins& pins);

// Writes the script, runs it on this terminal (blocking) and then checks the game folder:
// true only when `game` is then a complete game folder.
bool runSteamDownloadHere(const std::filesystem::path& game);
bool runSteamDownloadHere(const std::filesystem::path& game, const SteamCmdPins& pins);

} // namespace vesk
