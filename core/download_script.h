#pragma once
// The SteamCMD download script: a POSIX shell script that fetches the player's own copy of the
// game into a folder. The account name and password are typed into SteamCMD by the player and
// never pass through this program.
#include <filesystem>
#include <string>
#include <string_view>

namespace vesk {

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
