/*
 * Finds the user's documents folder and shows folders through the desktop's URL handler. The
 * documents lookup reads the desktop's user-dirs file first, then tries Documents under HOME, then
 * HOME itself. Showing a folder makes its path absolute, encodes it with fileUrl and hands it to
 * the current opener, which setUrlOpener can replace.
 */
#include "platform/folders.h"

#include <SDL.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

namespace vesk::platform {
namespace {

void openWithSystem(const std::string& url) { SDL_OpenURL(url.c_str()); }

UrlOpener& currentOpener() {
    static UrlOpener opener = openWithSystem;
    return opener;
}

// The documents folder named in the desktop's user-dirs file
// ($XDG_CONFIG_HOME or HOME/.config, then "user-dirs.dirs"); see documentsDirFromUserDirs.
// SDL2 has no documents-folder query, so this stands in for the video system's.
std::optional<std::filesystem::path> desktopDocumentsFolder(const char* home) {
    std::filesystem::path config;
    const char* xdgConfig = std::getenv("XDG_CONFIG_HOME");
    // A variable that is set but empty counts as unset.
    if (xdgConfig && *xdgConfig) config = std::filesystem::path(xdgConfig) / "user-dirs.dirs";
    else config = std::filesystem::path(home) / ".config" / "user-dirs.dirs";
    std::ifstream in(config, std::ios::binary);
    // The file is a few lines; a huge one (a planted device or a giant file) is read only so far.
    std::string text(std::size_t(1) << 20, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A missing file is no special case: nothing is read, text shrinks to empty and the parser
    // finds nothing.
    text.resize(static_cast<std::size_t>(in.gcount()));
    const std::optional<std::string> found = documentsDirFromUserDirs(text, home);
    if (!found) return std::nullopt;
    return std::filesystem::path(*found);
}

} // namespace

// Goes line by line and skips those that do not match, so the last valid entry wins. With home
// /home/u, the line XDG_DOCUMENTS_DIR="$HOME/Docs" gives /home/u/Docs.
std::optional<std::string> documentsDirFromUserDirs(std::string_view text, std::string_view home) {
    std::optional<std::string> found;
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR";
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view s = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        auto skipBlanks = [&s] { while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1); };
        skipBlanks();
        if (!s.starts_with(key)) continue;
        s.remove_prefix(key.size());
        skipBlanks();
        // Also drops longer names that merely begin with the key, since the next character is then
        // not an equals sign.
        if (s.empty() || s[0] != '=') continue;
        s.remove_prefix(1);
        skipBlanks();
        if (s.empty() || s[0] != '"') continue;
        s.remove_prefix(1);
        std::string value;
        bool relativeToHome = false;
        if (s.starts_with("$HOME")) {
            s.remove_prefix(5);
            // $HOME must end here: $HOMEWORK/x is another variable and the line is skipped.
            if (!s.empty() && s[0] != '/' && s[0] != '"') continue;
            relativeToHome = true;
        } else if (s.empty() || s[0] != '/') {
            continue;
        }
        while (!s.empty() && s[0] != '"') {
            // A backslash is dropped and the character after it taken literally, so an escaped
            // quote does not end the value.
            if (s[0] == '\\' && s.size() > 1) s.remove_prefix(1);
            value += s[0];
            s.remove_prefix(1);
        }
        found = relativeToHome ? std::string(home) + value : value;
    }
    return found;
}

// Returns the replaced opener so that the caller can put it back later; an empty one restores the
// system's.
UrlOpener setUrlOpener(UrlOpener opener) {
    UrlOpener previous = std::move(currentOpener());
    currentOpener() = opener ? std::move(opener) : UrlOpener(openWithSystem);
    return previous;
}

std::string fileUrl(const std::filesystem::path& absolutePath) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : absolutePath.generic_string()) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

} // namespace vesk::platform

namespace vesk::engine {

std::filesystem::path platformDocumentsFolder() {
    const char* home = std::getenv("HOME");
    // Without HOME the result is an empty path, which callers must handle.
    if (!home || !*home) return {};
    if (auto docs = platform::desktopDocumentsFolder(home); docs && !docs->empty()) return *docs;
    std::filesystem::path documents = std::filesystem::path(home) / "Documents";
    std::error_code ec;
    // The error_code form reports failure as false instead of throwing, and HOME is then returned.
    if (std::filesystem::is_directory(documents, ec)) return documents;
    return home;
}

void platformShowInExplorer(const std::filesystem::path& path, bool parent) {
    std::filesystem::path target = parent ? path.parent_path() : path;
    // A relative path after "file://" would be read as a host name; the parent of a bare
    // name is the current folder.
    std::error_code ec;
    std::filesystem::path absolute = target.empty() ? std::filesystem::current_path(ec)
                                                    : std::filesystem::absolute(target, ec);
    // If no absolute path can be formed, nothing is opened.
    if (ec) return;
    platform::currentOpener()(platform::fileUrl(absolute));
}

} // namespace vesk::engine
