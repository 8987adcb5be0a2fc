// ddspng: one mip level of a DDS file as a PNG file.
#include "tool/commands.h"
#include "core/disk_file.h"

#include "render/image.h"
#include "render/png_write.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vesk::tool {

int cmdDdsPng(int argc, char** argv) {
    if (argc < 4) return 2;
    // The first --alpha ends the scan; the level is argv[4] only when it comes before the flag.
    bool keepAlpha = false;
    int flagAt = argc;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--alpha") == 0) {
            keepAlpha = true;
            flagAt = i;
            break;
        }
    }
    const int level = flagAt > 4 ? std::atoi(argv[4]) : 0;

    // Every failure says why on standard error; standard output keeps only the summary line.
    Bytes file;
    if (!readWholeFile(pathFromArg(argv[2]), file)) {
        std::fprintf(stderr, "ddspng: cannot read %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    render::Image image;
    Bytes rgba;
    int w = 0, h = 0;
    std::string error;
    if (!render::parseDds(file, image, &error, 0)) {
        std::fprintf(stderr, "ddspng: %s: %s\n", argv[2], error.c_str());
        return 1;
    }
    if (!render::decodeRgba(image, level, rgba, w, h)) {
        if (image.cube)
            std::fprintf(stderr, "ddspng: %s: a cube map has no single level to convert\n", argv[2]);
        else
            std::fprintf(stderr, "ddspng: %s: no level %d (the file has %d)\n", argv[2], level, image.mipCount);
        return 1;
    }
    if (!keepAlpha) {
        for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    }
    std::printf("%dx%d, %d levels\n", w, h, image.mipCount);
    const Bytes png = render::encodePng(rgba.data(), w, h);
    if (!writeWholeFile(pathFromArg(argv[3]), png)) {
        std::fprintf(stderr, "ddspng: cannot write %s: %s\n", argv[3], std::strerror(errno));
        return 1;
    }
    return 0;
}

} // namespace vesk::tool
