#pragma once
// PNG and JPEG decoding for downloaded and other common images. Any thread.
#include <cstdint>
#include <vector>

namespace vesk::engine {

// Decodes `bytes` into width x height pixels of 4 bytes in the order blue, green, red, alpha
// (the texture upload layout). False, with the outputs untouched, for empty, broken or
// unsupported data and for images above 64 Mi pixels.
bool platformDecodeImage(const std::vector<uint8_t>& bytes, int& width, int& height,
                         std::vector<uint8_t>& pixels);

} // namespace vesk::engine
