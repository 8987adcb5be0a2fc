// Decoding arbitrary bytes as an image must never crash, hang or allocate without bound. The
// structure check in front of the decoder is exercised on its own too: what it leaves out must
// be whole, ordered ranges inside the input.
#include "platform/image_check.h"
#include "platform/image_decode.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vesk::engine::ImageCheck check = vesk::engine::checkImageBytes(data, size);
    size_t from = 0;
    for (const auto& [first, last] : check.drop) {
        if (first < from || last <= first || last > size) __builtin_trap();
        from = last;
    }
    if (!check.ok && (!check.drop.empty() || check.error.empty())) __builtin_trap();

    std::vector<uint8_t> bytes(data, data + size);
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    if (vesk::engine::platformDecodeImage(bytes, width, height, pixels)) {
        if (pixels.size() != size_t(width) * size_t(height) * 4) __builtin_trap();
    }
    return 0;
}
