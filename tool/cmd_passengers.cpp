// passengers: the passenger atlas of a game's citizen models as a raw greyscale PGM (P5) file.
#include "tool/commands.h"

#include "core/text.h"
#include "core/vfs.h"
#include "engine/night/passenger_atlas.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace vesk::tool {

namespace {

// Writes the header and texels; false when the file cannot be opened, written or closed. A file
// left half written is removed (a device such as /dev/full is left alone).
bool writePgm(const char* path, const engine::PassengerAtlas& atlas, int height) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = std::fprintf(f, "P5\n%d %d\n255\n", engine::kAtlasWidth, height) > 0;
    ok = ok && (atlas.texels.empty() || std::fwrite(atlas.texels.data(), 1, atlas.texels.size(), f) == atlas.texels.size());
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        const int error = errno;  // the write's reason, not the removal's
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
        errno = error;
    }
    return ok;
}

} // namespace

int cmdPassengers(int argc, char** argv) {
    if (argc < 4) return 2;
    if (!gameFolderExists(argv[2])) return 1;
    Vfs vfs;
    vfs.gameRoot = pathFromUtf16(utf8ToUtf16(argv[2]));
    vfs.rescan();
    engine::PassengerAtlas atlas;
    if (!engine::buildPassengerAtlas(vfs, atlas)) {
        std::printf("no citizen models found\n");
        return 1;
    }
    for (std::size_t i = 0; i < atlas.names.size(); ++i) std::printf("row %zu: %s\n", i, atlas.names[i].c_str());
    const int height = engine::kAtlasCellHeight * atlas.models;
    if (!writePgm(argv[3], atlas, height)) {
        reportCannotWrite("passengers", pathFromArg(argv[3]));
        return 1;
    }
    std::printf("%dx%d texels\n", engine::kAtlasWidth, height);
    return 0;
}

} // namespace vesk::tool
