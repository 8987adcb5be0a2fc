// Decoding arbitrary bytes as an image must never crash, hang or allocate without bound.
#include "platform/image_decode.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    if (vesk::engine::platformDecodeImage(bytes, width, height, pixels)) {
        if (pixels.size() != size_t(width) * size_t(height) * 4) __builtin_trap();
    }
    return 0;
}
