#pragma once
// The synthetic game of the texture-upscale generation tests: 32-bit textures of chosen colours,
// and an archive of three of them where a material names one as its normal map.
#include "tests/support/dds_builder.h"
#include "tests/support/game_folder.h"
#include "tests/support/model_file_builder.h"

#include <string>
#include <vector>

namespace vesk::test {

// A w x h opaque 32-bit DDS of one level: red = red0 + step * column (wrapping at 256), green
// and blue fixed.
inline std::string upscaleTexture(int w, int h, int red0, int step, int green, int blue) {
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rgba.insert(rgba.end(), {std::uint8_t(red0 + step * x), std::uint8_t(green), std::uint8_t(blue), 255});
    DdsShape s;
    s.width = w;
    s.height = h;
    const std::vector<std::uint8_t> b = buildDdsRgba(s, rgba);
    return std::string(b.begin(), b.end());
}

// "objects/a.dds" (16 x 16), "objects/b.dds" (16 x 16) and "objects/c.dds" (32 x 16), and
// "objects/wall.material" naming "/metro/objects/b.dds" as its normal map: in an archive
// "metro.gs" (mounted below "metro/") a and c are colour pictures by their folder and b a
// normal map by its material.
inline GsArchive upscaleThreeTextures() {
    MaterialRecord m;
    m.name = "wall";
    TextureEntry normal;
    normal.tag = 0x02013120;
    normal.name = "/metro/objects/b.dds";
    m.textures = {normal};
    const ModelBytes material = materialFile(m);
    return GsArchive()
        .stored("objects/a.dds", upscaleTexture(16, 16, 10, 3, 20, 30))
        .stored("objects/b.dds", upscaleTexture(16, 16, 128, 0, 128, 255))
        .stored("objects/c.dds", upscaleTexture(32, 16, 50, 1, 60, 70))
        .stored("objects/wall.material", std::string(material.begin(), material.end()));
}

} // namespace vesk::test
