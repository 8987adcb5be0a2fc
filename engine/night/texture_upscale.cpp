#include "engine/night/texture_upscale.h"

#include "core/vfs.h"

namespace vesk::engine::texup {

std::filesystem::path cacheRoot(const std::filesystem::path& base) { return base / "texture-cache" / "x2"; }

// The cache format and its generation are not built yet: nothing is ever cached.
bool loadCached(const std::filesystem::path&, const std::string&, ByteView, render::Image&) { return false; }

std::string installSignature(const Vfs&) { return {}; }

bool cacheComplete(const std::filesystem::path&, const std::string&) { return false; }

bool generate(const Vfs&, const std::filesystem::path&, const GenerateOptions&, Progress& progress,
              const std::function<void(const std::string&)>&) {
    progress.done.store(true);
    return true;
}

bool Backend::loadCached(const std::filesystem::path& root, const std::string& name, ByteView source,
                         render::Image& out) {
    return texup::loadCached(root, name, source, out);
}
std::string Backend::installSignature(const Vfs& vfs) { return texup::installSignature(vfs); }
bool Backend::cacheComplete(const std::filesystem::path& root, const std::string& signature) {
    return texup::cacheComplete(root, signature);
}
bool Backend::generate(const Vfs& vfs, const std::filesystem::path& root, const GenerateOptions& options,
                       Progress& progress, const std::function<void(const std::string&)>& log) {
    return texup::generate(vfs, root, options, progress, log);
}

Backend& defaultBackend() {
    static Backend backend;
    return backend;
}

} // namespace vesk::engine::texup
