#pragma once
// The texture-upscale cache: upscaled copies of the game's textures stored below a base folder,
// the generation run that fills it and the checks that decide whether a copy may be used.
// Not built yet: the cache is never found complete, nothing is loaded from it and a generation
// run makes nothing.
#include "core/bytes.h"
#include "render/image.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vesk {
class Vfs;
}

namespace vesk::engine::texup {

struct GenerateOptions {
    std::string onlyPrefix;               // empty: every texture
    std::vector<std::string> explicitList; // made first; empty: the whole index
    std::string externalCommand;          // empty: the built-in upscaler only
    bool externalUiOnly = false;
    bool force = false;
    bool includeUi = true;                // false skips user-interface textures
    std::int32_t workers = 0;             // 0 or less: picked from the hardware threads
    bool writeCompletion = true;          // write "complete.txt" at the end of a full run
};

// Shared between a generation's workers and its readers; every count may be read at any time
// without the lock. The lock guards `finished` only.
struct Progress {
    std::atomic<std::int32_t> total{0};
    std::atomic<std::int32_t> processed{0};
    std::atomic<std::int32_t> made{0};
    std::atomic<std::int32_t> upToDate{0};
    std::atomic<std::int32_t> skipped{0};
    std::atomic<std::int32_t> failed{0};
    std::atomic<std::uint64_t> bytesBefore{0};
    std::atomic<std::uint64_t> bytesAfter{0};
    std::atomic<bool> stop{false};  // set by the owner to end the run early
    std::atomic<bool> done{false};  // set when the run has ended
    std::mutex lock;
    std::vector<std::string> finished;  // virtual paths of the textures made, under `lock`
};

// base / "texture-cache" / "x2".
std::filesystem::path cacheRoot(const std::filesystem::path& base);
// True with `out` filled when the cache holds a valid upscaled copy made from exactly `source`.
bool loadCached(const std::filesystem::path& root, const std::string& name, ByteView source, render::Image& out);
// The signature of the archives mounted in `vfs`.
std::string installSignature(const Vfs& vfs);
// True when a full run for `signature` completed in `root`.
bool cacheComplete(const std::filesystem::path& root, const std::string& signature);
// Makes the missing upscaled textures, appending each made name to `progress.finished`; honours
// `progress.stop` and sets `progress.done` at the end. True when no texture failed.
bool generate(const Vfs& vfs, const std::filesystem::path& root, const GenerateOptions& options, Progress& progress,
              const std::function<void(const std::string&)>& log);

// The cache as the display uses it: the functions above by default; tests put a fake in.
class Backend {
public:
    virtual ~Backend() = default;
    virtual bool loadCached(const std::filesystem::path& root, const std::string& name, ByteView source,
                            render::Image& out);
    virtual std::string installSignature(const Vfs& vfs);
    virtual bool cacheComplete(const std::filesystem::path& root, const std::string& signature);
    // Called on the display's cache thread.
    virtual bool generate(const Vfs& vfs, const std::filesystem::path& root, const GenerateOptions& options,
                          Progress& progress, const std::function<void(const std::string&)>& log);
};
// The backend that calls the functions above.
Backend& defaultBackend();

} // namespace vesk::engine::texup
