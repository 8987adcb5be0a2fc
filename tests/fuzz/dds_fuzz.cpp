// DDS reader and block decoder on arbitrary bytes. The first byte picks the levels to skip.
#include "render/image.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int skip = int(int8_t(data[0]));
    vesk::render::Image img;
    std::string error;
    if (!vesk::render::parseDds(vesk::ByteView(data + 1, size - 1), img, &error, skip)) {
        if (error.empty()) std::abort();
        return 0;
    }
    const size_t faces = img.cube ? 6 : 1;
    if (img.mipCount < 1 || img.levels.size() != faces * size_t(img.mipCount)) std::abort();
    for (size_t l = 0; l < img.levels.size() && l < 4; ++l) {
        vesk::Bytes rgba;
        int w = 0, h = 0;
        const bool ok = vesk::render::decodeRgba(img, int(l), rgba, w, h);
        if (ok == img.cube) std::abort();  // cube maps never decode, every stored level does
        if (ok && rgba.size() != size_t(w) * size_t(h) * 4) std::abort();
    }
    return 0;
}
