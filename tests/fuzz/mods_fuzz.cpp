// The mods loader on an arbitrary mods tree: the input, cut at 0x01 bytes, gives "mods.json", then
// each mod's "mod.json" (even ones built in, odd ones in the user's mods folder, with folder names
// taken from the next chunk) and a shader-hook file beside it. Every mod enabled has a valid id and
// its own folder below the tree, its layer and prefix follow from its id, and nothing is enabled
// twice.
#include "core/log.h"
#include "engine/runtime/mods.h"
#include "render/shader_hook.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A folder name from fuzz bytes: a few safe characters, never empty, "." or "..".
std::string folderName(std::string_view s, std::size_t i) {
    std::string n;
    for (char c : s.substr(0, 12))
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') n += c;
    return n.empty() ? "m" + std::to_string(i) : n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        vesk::logSetLevel(vesk::LogLevel::Error);
        return true;
    }();
    (void)quiet;
    std::vector<std::string_view> chunks;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    for (std::size_t start = 0; start <= all.size() && chunks.size() < 13;) {
        const std::size_t end = std::min(all.find('\x01', start), all.size());
        chunks.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    // In memory (/dev/shm) where there is one: the writes flush every file to the disk.
    std::string name = std::string(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + "/vesk-fuzz-mods-XXXXXX";
    if (!::mkdtemp(name.data())) return 0;
    const fs::path root = name;
    vesk::engine::ModFolders folders;
    folders.userFolder = root / "user";
    folders.productFolder = root / "product";
    folders.dataFolder = root / "data";
    const fs::path user = vesk::engine::userModsFolder(folders);
    const fs::path builtIn = vesk::engine::builtInModsFolder(folders);
    std::error_code ec;
    fs::create_directories(user, ec);
    fs::create_directories(builtIn, ec);
    writeFile(user / "mods.json", chunks[0]);
    for (std::size_t i = 1; i + 1 < chunks.size(); i += 3) {
        const fs::path dir = (i / 3 % 2 ? user : builtIn) / folderName(chunks[i], i);
        fs::create_directories(dir, ec);
        writeFile(dir / "mod.json", chunks[i + 1]);
        if (i + 2 < chunks.size()) writeFile(dir / "hook.glsl", chunks[i + 2]);
    }

    std::set<std::string> layers;
    vesk::engine::ModLoadSteps steps;
    steps.addShaderHook = [](const vesk::render::ShaderHook&) {};
    steps.addModLayer = [&](const fs::path& folder, const std::string& prefix, const std::string& id) {
        if (!vesk::engine::isValidModId(id) || prefix != "vesk/mods/" + id + "/") __builtin_trap();
        const std::string f = folder.lexically_normal().string();
        if (f.rfind(root.string() + "/", 0) != 0) __builtin_trap();
        if (!layers.insert(id).second) __builtin_trap();
    };
    steps.addExtensionPrefix = [](const std::string&) {};
    vesk::engine::loadMods(folders, steps);
    for (const auto& mod : vesk::engine::mods())
        if (!mod.enabled || !layers.count(mod.id)) __builtin_trap();
    fs::remove_all(root, ec);
    return 0;
}
