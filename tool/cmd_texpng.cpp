// texpng: one mip level of a game texture (by virtual path) as a PNG file.
#include "tool/commands.h"
#include "core/disk_file.h"

#include "core/text.h"
#include "core/vfs.h"
#include "render/image.h"
#include "render/png_write.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vesk::tool {

namespace {

// One file of the index by exact virtual path, from whichever source its record names, with
// the error texts of the file system's reads ("not found", "cannot open", the archive's own).
bool readVirtual(const Vfs& vfs, const char* vpath, Bytes& out, std::string* error) {
    const Vfs::FileRecord* rec = vfs.find(vpath);
    if (!rec) {
        *error = "not found";
        return false;
    }
    switch (rec->kind) {
    case Vfs::Kind::archive:
        if (rec->archiveIndex < 0 || size_t(rec->archiveIndex) >= vfs.archives.size()) return false;
        {
            const Archive& a = vfs.archives[size_t(rec->archiveIndex)];
            if (rec->entryIndex < 0 || size_t(rec->entryIndex) >= a.entries.size()) return false;
            return a.read(a.entries[size_t(rec->entryIndex)], out, error);
        }
    case Vfs::Kind::memory:
        if (!rec->bytes) return false;
        out = *rec->bytes;
        return true;
    case Vfs::Kind::disk:
    default:
        if (!readWholeFile(rec->diskPath, out)) {
            *error = "cannot open";
            return false;
        }
        return true;
    }
}

// Why decodeRgba refused a level of a texture that parsed.
std::string levelFailure(const render::Image& image, int level) {
    if (image.cube) return "a cube map has no single level to convert";
    if (level < 0 || std::size_t(level) >= image.levels.size())
        return "no level " + std::to_string(level) + ": the texture has " + std::to_string(image.mipCount) +
               (image.mipCount == 1 ? " level" : " levels");
    return "level " + std::to_string(level) + " is cut short";
}

} // namespace

int cmdTexPng(int argc, char** argv) {
    if (argc < 5) return 2;
    if (!gameFolderExists(argv[2])) return 1;
    const char* vpath = argv[3];
    const int level = argc > 5 ? std::atoi(argv[5]) : 0;

    Vfs vfs;
    vfs.gameRoot = pathFromUtf16(utf8ToUtf16(argv[2]));
    vfs.rescan();
    Bytes bytes;
    std::string error;
    if (!readVirtual(vfs, vpath, bytes, &error)) {
        std::fprintf(stderr, "%s: %s\n", vpath, error.c_str());
        return 1;
    }
    render::Image image;
    Bytes rgba;
    int w = 0, h = 0;
    error.clear();
    if (!render::parseDds(bytes, image, &error, 0)) {
        std::fprintf(stderr, "%s: cannot decode (%s)\n", vpath, error.c_str());
        return 1;
    }
    if (!render::decodeRgba(image, level, rgba, w, h)) {
        std::fprintf(stderr, "%s: cannot decode (%s)\n", vpath, levelFailure(image, level).c_str());
        return 1;
    }
    const Bytes png = render::encodePng(rgba.data(), w, h);
    if (!writeWholeFile(pathFromArg(argv[4]), png)) {
        reportCannotWrite("texpng", pathFromArg(argv[4]));
        return 1;
    }
    std::printf("%s: %dx%d format %d, %d levels\n", vpath, w, h, int(image.format), image.mipCount);
    return 0;
}

} // namespace vesk::tool
