#pragma once
// PNG and JPEG decoding for downloaded and other common images. Any thread.
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::engine {

// Decodes `bytes` into width x height pixels of 4 bytes in the order blue, green, red, alpha
// (the texture upload layout). False, with the outputs untouched, for empty, broken or
// unsupported data and for images above 64 Mi pixels.
bool platformDecodeImage(const std::vector<uint8_t>& bytes, int& width, int& height,
                         std::vector<uint8_t>& pixels);

// platformDecodeImage of an image that must be exactly width x height: any other size named by
// the image's header is refused before a pixel is decoded. The reason of a refusal goes to `why`
// ("image of 8192x8192 pixels, not 256x256", "PNG data ends before its end chunk", ...).
bool platformDecodeImageOfSize(const std::vector<uint8_t>& bytes, int width, int height,
                               std::vector<uint8_t>& pixels, std::string* why = nullptr);

} // namespace vesk::engine
