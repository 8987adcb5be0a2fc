// A texture or cache file of arbitrary bytes through the upscaler's path: the cache header check,
// classification, the 2x upscale, the re-encoded image and its cache file read back.
#include "engine/night/texture_upscale.h"

#include <cstdint>
#include <cstdlib>

namespace texup = vesk::engine::texup;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vesk::ByteView bytes(data, size);
    std::uint64_t stamp = 0;
    bool external = false;
    const bool cached = texup::readStamp(bytes, stamp, &external);
    if (cached && size < texup::kCacheHeaderSize) std::abort();

    vesk::render::Image image;
    if (!vesk::render::parseDds(bytes, image, nullptr)) return 0;
    const texup::Kind kind = texup::classify("addons/objects/fuzz.dds", {}, image, true);
    if (kind != texup::Kind::Colour && kind != texup::Kind::Skip) std::abort();
    // The upscale is quadratic in the side: small pictures keep each run short.
    if (image.cube || std::int64_t(image.width) * image.height > 64 * 64) return 0;
    for (texup::Kind k : {texup::Kind::AlphaTested, texup::Kind::Normal, texup::Kind::Ui}) {
        vesk::Bytes rgba;
        int w = 0, h = 0;
        if (!texup::upscaleLevel0(image, k, true, rgba, w, h)) continue;
        if (w != 2 * image.width || h != 2 * image.height || rgba.size() != std::size_t(w) * h * 4) std::abort();
        vesk::render::Image up;
        if (!texup::buildUpscaled(image, rgba, up)) std::abort();
        const vesk::Bytes file = texup::writeDds(up, texup::sourceStamp(bytes), k, false);
        std::uint64_t back = 0;
        vesk::render::Image reread;
        if (!texup::readStamp(file, back, nullptr) || back != texup::sourceStamp(bytes)) std::abort();
        if (!vesk::render::parseDds(file, reread, nullptr) || reread.levels != up.levels) std::abort();
    }
    return 0;
}
