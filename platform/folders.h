#pragma once
// The user's documents folder and showing a folder in the system's file browser.
#include <filesystem>
#include <functional>
#include <string>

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

// "file://" + the path's bytes, each byte other than A-Z a-z 0-9 - . _ ~ / written as %XX.
std::string fileUrl(const std::filesystem::path& absolutePath);

} // namespace vesk::platform
