#pragma once
// A fresh folder below the system's temporary folder, removed with everything in it.
#include <filesystem>
#include <string>
#include <string_view>

namespace vesk::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

    // Writes `bytes` to the relative path, creating its folders.
    std::filesystem::path write(std::string_view rel, std::string_view bytes) const;

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& p);
// Writes `bytes` to `p` (replacing it), creating its folders; returns `p`.
std::filesystem::path writeFile(const std::filesystem::path& p, std::string_view bytes);

} // namespace vesk::test
