#pragma once
// The user's documents folder and showing a folder in the system's file browser.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::engine {

// The system's documents folder; else HOME/"Documents" when that folder exists; else HOME;
// empty when HOME is not set.
std::filesystem::path platformDocumentsFolder();
// Opens "file://" + the percent-encoded absolute target in the system's file browser; the
// target is the parent folder of `path` when `parent` is set. Reports nothing; whether the
// target exists is not looked at.
void platformShowInExplorer(const std::filesystem::path& path, bool parent);

} // namespace vesk::engine

namespace vesk::platform {

// Hands a URL to the system (the default opens it with the desktop's URL handler).
using UrlOpener = std::function<void(const std::string& url)>;
// Replaces the opener used by platformShowInExplorer (tests put a recorder here); an empty
// function restores the system's. Returns the previous one. Main thread only.
UrlOpener setUrlOpener(UrlOpener opener);

// The documents folder of a desktop user-dirs file's text, as the desktop's own tools read it:
// the last line XDG_DOCUMENTS_DIR="$HOME/..." (`home` put in place of $HOME) or ="/absolute/...",
// backslash escapes taken; nullopt when no line names one. Pure.
std::optional<std::string> documentsDirFromUserDirs(std::string_view text, std::string_view home);

// "file://" + the path's bytes, each byte other than A-Z a-z 0-9 - . _ ~ / written as %XX.
std::string fileUrl(const std::filesystem::path& absolutePath);

} // namespace vesk::platform
