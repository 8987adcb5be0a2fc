/*
 * Builds a shell script that fetches SteamCMD, checks it against a pinned digest and lets the
 * player download the game with it. The text is assembled line by line from quoted paths and pins,
 * written to the SteamCMD folder and, if wanted, run on the current terminal. Values that vary at
 * run time enter the script through shellQuote or as the app id, so a path cannot break the shell
 * syntax. Success of a run is judged by the resulting game folder, not by an exit status.
 */
#include "core/game_folder.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#ifndef VESK_STEAMCMD_SHA256_LINUX
// Without a build-time value the pin is empty, and the script then refuses to unpack a downloaded
// archive.
#define VESK_STEAMCMD_SHA256_LINUX ""
#endif
#ifndef VESK_STEAMCMD_SHA256_MACOS
#define VESK_STEAMCMD_SHA256_MACOS ""
#endif

namespace vesk {
namespace fs = std::filesystem;

namespace {

constexpr const char* kLinuxArchive = "https://steamcdn-a.akamaihd.net/client/installer/steamcmd_linux.tar.gz";
constexpr const char* kMacArchive = "https://steamcdn-a.akamaihd.net/client/installer/steamcmd_osx.tar.gz";
constexpr const char* kDepotDownloader = "https://github.com/SteamRE/DepotDownloader";

// A pin is 64 hex digits, compared in lower case; anything else counts as no pin.
std::string normalisedPin(const std::string& pin) {
    // An empty result ends up as SHA='' in the script, which its pinned function rejects. Lower
    // case matters because the script compares text exactly and the digest tools print lower-case
    // digits.
    if (pin.size() != 64) return {};
    std::string out;
    for (unsigned char c : pin) {
        if (!std::isxdigit(c)) return {};
        out.push_back(static_cast<char>(std::tolower(c)));
    }
    return out;
}

fs::path steamCmdFolder() { return steamDownloadDefaultFolder().parent_path() / "steamcmd"; }

// C++ values are fixed into the text here, while $SC, $GAME and $URL are expanded only when the
// script runs. Both paths are quoted once, at their assignment; later lines must use the variables
// inside double quotes.
std::string scriptText(const fs::path& sc, const fs::path& game, const SteamCmdPins& pins) {
    const std::string appId = gameStoreAppId();
    // Takes the first required archive as the sign of a finished download, so that list must not
    // be empty.
    const std::string marker = gameRequiredArchives().front();
    std::string s;
    s += "#!/bin/sh\n";
    s += "# written by Velmoor: downloads the player's own Tramora with Valve's SteamCMD\n";
    s += "SC=" + shellQuote(sc.native()) + "\n";
    s += "GAME=" + shellQuote(game.native()) + "\n";
    s += "echo \"\"\n";
    s += "echo \" Velmoor downloads YOUR copy of Tramora with Valve's SteamCMD.\"\n";
    s += "echo \" The Steam account must own the game. Account name, password and the Steam Guard\"\n";
    s += "echo \" code are typed into SteamCMD here; Velmoor never sees them.\"\n";
    s += "echo \"\"\n";
    // printf, not echo: some shells' echo would interpret backslashes in the folder's name.
    s += "printf '%s\\n' \" Game folder: $GAME\"\n";
    s += "echo \"\"\n";
    s += "if [ \"$(uname -s)\" = Darwin ]; then\n";
    s += "  URL=" + shellQuote(kMacArchive) + "\n";
    s += "  SHA=" + shellQuote(normalisedPin(pins.macSha256)) + "\n";
    s += "else\n";
    s += "  case \"$(uname -m)\" in\n";
    // A matching machine type takes an empty branch and goes on after esac; i?86 covers names such
    // as i386 and i686.
    s += "    x86_64|amd64|i?86) ;;\n";
    s += "    *)\n";
    s += "      echo \" SteamCMD runs on x86 PCs only. On ARM: Valve's SteamCMD under box86/FEX, or DepotDownloader\"\n";
    s += "      echo \" (" + std::string(kDepotDownloader) + "): build it for this system and install app " + appId +
         " into the game folder shown above.\"\n";
    s += "      exit 1;;\n";
    s += "  esac\n";
    s += "  URL=" + shellQuote(kLinuxArchive) + "\n";
    s += "  SHA=" + shellQuote(normalisedPin(pins.linuxSha256)) + "\n";
    s += "fi\n";
    // The client archive is run after unpacking, so TLS alone is not enough: it must match the
    // pinned digest before tar sees it.
    s += "pinned() {\n";
    s += "  if [ -z \"$SHA\" ]; then\n";
    s += "    echo \" No SHA-256 of the SteamCMD archive is configured; an unchecked download is not unpacked.\"\n";
    s += "    rm -f \"$1\"; return 1\n";
    s += "  fi\n";
    s += "  if command -v sha256sum >/dev/null 2>&1; then GOT=$(sha256sum < \"$1\"); else GOT=$(shasum -a 256 < \"$1\"); fi\n";
    // The digest tools print the digest, spaces and a file name. Cutting from the first space on
    // leaves the digest alone.
    s += "  GOT=${GOT%% *}\n";
    s += "  if [ \"$GOT\" != \"$SHA\" ]; then\n";
    s += "    echo \" The SteamCMD archive does not match its pinned SHA-256; it is not unpacked.\"\n";
    s += "    rm -f \"$1\"; return 1\n";
    s += "  fi\n";
    s += "}\n";
    // A client that is already unpacked is reused, so a later run goes straight to the account
    // prompt.
    s += "if [ ! -x \"$SC/steamcmd.sh\" ]; then\n";
    s += "  echo \" Getting SteamCMD from Valve ...\"\n";
    // The steps are chained with &&, so tar runs only after pinned succeeded, and a failure of any
    // step reaches the block after ||. --fail turns an HTTP error into a curl failure instead of a
    // saved error page.
    s += "  mkdir -p \"$SC\" && curl -L --fail -o \"$SC/steamcmd.tar.gz\" \"$URL\" && pinned \"$SC/steamcmd.tar.gz\" && "
         "tar -xzf \"$SC/steamcmd.tar.gz\" -C \"$SC\" && rm -f \"$SC/steamcmd.tar.gz\" || {\n";
    s += "    echo \" Could not get SteamCMD (curl and tar needed).\"\n";
    s += "    exit 1\n";
    s += "  }\n";
    s += "fi\n";
    s += "U=\n";
    s += "while [ -z \"$U\" ]; do\n";
    s += "  printf ' Steam account name: '\n";
    // IFS= and -r keep spaces and backslashes of the name as typed. At end of input read fails and
    // the script exits; otherwise the loop would ask forever.
    s += "  IFS= read -r U || exit 1\n";
    s += "done\n";
    // The platform override makes SteamCMD fetch the Windows files on whichever system it runs.
    // The install folder is set before the login, as SteamCMD expects.
    s += "\"$SC/steamcmd.sh\" +@sSteamCmdForcePlatformType windows +force_install_dir \"$GAME\" +login \"$U\" "
         "+app_update " + appId + " validate +quit\n";
    // SteamCMD's exit status is not consulted; the marker file decides. Its name is quoted
    // separately and joins "$GAME"/ into one shell word.
    s += "if [ -f \"$GAME\"/" + shellQuote(marker) + " ]; then\n";
    s += "  echo \"\"\n";
    s += "  printf '%s\\n' \" Done: Tramora is in $GAME\"\n";
    s += "  exit 0\n";
    s += "fi\n";
    s += "echo \"\"\n";
    s += "echo \" The download did not finish. Check the account name, that the account owns Tramora,\"\n";
    s += "echo \" and the internet connection (SteamCMD on 64-bit Linux also needs the 32-bit C libraries).\"\n";
    s += "exit 1\n";
    return s;
}

} // namespace

SteamCmdPins steamCmdPins() { return {VESK_STEAMCMD_SHA256_LINUX, VESK_STEAMCMD_SHA256_MACOS}; }

std::string shellQuote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and the quoting reopened: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    out += "'";
    return out;
}

fs::path writeSteamDownloadScript(const fs::path& game) { return writeSteamDownloadScript(game, steamCmdPins()); }

fs::path writeSteamDownloadScript(const fs::path& game, const SteamCmdPins& pins) {
    const fs::path sc = steamCmdFolder();
    std::error_code ec;
    // The error codes are not looked at: if the script's folder is missing, the fopen below fails
    // and the result is an empty path.
    fs::create_directories(sc, ec);
    fs::create_directories(game, ec);
    const fs::path script = sc / "get-tramora.sh";
    std::FILE* f = std::fopen(script.c_str(), "wb");
    if (!f) return {};
    const std::string text = scriptText(sc, game, pins);
    bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // A script cut short by a full disk must not be run.
    if (std::fclose(f) != 0 || !written) return {};
    // A failure here does not stop runSteamDownloadHere, which passes the file to sh and needs no
    // execute bit.
    fs::permissions(script, fs::perms::owner_all, fs::perm_options::add, ec);
    return script;
}

bool runSteamDownloadHere(const fs::path& game) { return runSteamDownloadHere(game, steamCmdPins()); }

bool runSteamDownloadHere(const fs::path& game, const SteamCmdPins& pins) {
    const fs::path script = writeSteamDownloadScript(game, pins);
    if (script.empty()) return false;
    const std::string command = "sh " + shellQuote(script.native());
    // Flushes all open output streams, so text this program has buffered appears before the
    // script's own.
    std::fflush(nullptr);
    // -1 means that no child process could be started. Other statuses go on to the folder check.
    if (std::system(command.c_str()) == -1) return false;
    // The script's own status is not trusted: only a complete game folder counts.
    return checkGameFolder(game).ok;
}

} // namespace vesk
