// ddspng: one mip level of a DDS file as a PNG file.
#include "tool/commands.h"
#include "core/disk_file.h"

#include "render/image.h"
#include "render/png_write.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

    Bytes file;
    if (!readWholeFile(pathFromArg(argv[2]), file)) return 1;
    render::Image image;
    Bytes rgba;
    int w = 0, h = 0;
    if (!render::parseDds(file, image, nullptr, 0) || !render::decodeRgba(image, level, rgba, w, h))
        return 1;
    if (!keepAlpha) {
        for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    }
    std::printf("%dx%d, %d levels\n", w, h, image.mipCount);
    const Bytes png = render::encodePng(rgba.data(), w, h);
    return writeWholeFile(pathFromArg(argv[3]), png) ? 0 : 1;
}

} // namespace vesk::tool
