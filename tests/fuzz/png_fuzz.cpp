// PNG reader on arbitrary bytes; what it accepts must survive a trip through the writer.
#include "render/png_decode.h"
#include "render/png_write.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vesk::Bytes rgba;
    int w = 0, h = 0;
    if (!vesk::engine::texup::decodePng(vesk::ByteView(data, size), rgba, w, h)) return 0;
    if (w <= 0 || h <= 0 || rgba.size() != size_t(w) * size_t(h) * 4) std::abort();
    const vesk::Bytes png = vesk::render::encodePng(rgba.data(), w, h);
    vesk::Bytes again;
    int w2 = 0, h2 = 0;
    if (!vesk::engine::texup::decodePng(png, again, w2, h2) || w2 != w || h2 != h || again != rgba)
        std::abort();
    return 0;
}
