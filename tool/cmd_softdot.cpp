// softdot: a white spot whose alpha falls off softly to the rim, with all mip levels.
#include "tool/commands.h"
#include "tool/dds_argb.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vesk::tool {

int cmdSoftDot(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: vesk-tool softdot <out.dds> <size>\n", stderr);
        return 1;
    }
    int size = std::min(readSizeArg("softdot", argv[3]), 256);
    if (size < 5) size = 4;
    int levels = 0;
    for (int s = size; s >= 1; s /= 2) ++levels;

    std::vector<std::uint8_t> bytes = ddsArgbHeader(size, levels);
    for (int n = size; n >= 1; n /= 2) {
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                float u = ((static_cast<float>(x) + 0.5f) / static_cast<float>(n)) * 2.0f - 1.0f;
                float v = ((static_cast<float>(y) + 0.5f) / static_cast<float>(n)) * 2.0f - 1.0f;
                float d = std::min(u * u + v * v, 1.0f);
                float k = 1.0f - d;
                // At 1x1 the centre sample would be fully opaque; a quarter keeps the spot soft.
                float alpha = n == 1 ? 63.75f : k * k * 255.0f;
                long a = std::lround(alpha);
                bytes.insert(bytes.end(), {255, 255, 255, static_cast<std::uint8_t>(std::clamp(a, 0L, 255L))});
            }
        }
    }
    bool ok = writeDdsFile(pathFromArg(argv[2]), bytes);
    std::printf("softdot: %s %s (%d px, %d mips)\n", ok ? "wrote" : "FAILED", argv[2], size, levels);
    return ok ? 0 : 1;
}

} // namespace vesk::tool
