#pragma once
// Source textures of the upscaler tests: a full chain of a given format, parsed as the cache
// run reads it.
#include "render/image.h"
#include "tests/support/dds_builder.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::test {

// fourCC "DXT1", "DXT3", "DXT5", or empty for uncompressed of `bits` (32 with alpha, 24 without).
inline std::vector<std::uint8_t> upscaleSourceDds(const std::string& fourCC, int w, int h, int mips,
                                                  std::uint32_t bits = 32) {
    DdsShape s;
    s.width = w;
    s.height = h;
    s.mipCount = mips;
    s.fourCC = fourCC;
    s.bitsPerPixel = bits;
    s.alphaMask = bits == 24 ? 0 : 0xFF000000;
    return buildDdsChain(s);
}

inline render::Image upscaleSource(const std::string& fourCC, int w, int h, int mips, std::uint32_t bits = 32) {
    render::Image image;
    EXPECT_TRUE(render::parseDds(upscaleSourceDds(fourCC, w, h, mips, bits), image, nullptr));
    return image;
}

} // namespace vesk::test
