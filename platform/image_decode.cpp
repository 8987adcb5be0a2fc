#include "platform/image_decode.h"

#include "platform/image_check.h"

#include "core/deflate.h"

#include <stb_image.h>

#include <climits>
#include <cstring>
#include <string>
#include <utility>

namespace vesk::engine {
namespace {

// The decoder sizes its buffers from the header before it reads any pixel data, so a tiny
// file could otherwise claim gigabytes. 64 Mi pixels (8192 x 8192, 256 MiB decoded) is far
// above any map tile or texture.
constexpr uint64_t kMaxPixels = uint64_t{1} << 26;
// Each scan of a JPEG costs a pass over the whole image. Encoders write about ten for a
// progressive image; a file can hold a million empty ones.
constexpr uint64_t kMaxScans = 500;

bool refuse(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return false;
}

// `wantWidth` 0: any size.
bool decode(const std::vector<uint8_t>& bytes, int wantWidth, int wantHeight, int& width, int& height,
            std::vector<uint8_t>& pixels, std::string* why = nullptr) {
    if (bytes.empty()) return refuse(why, "no image data");
    if (bytes.size() > static_cast<size_t>(INT_MAX)) return refuse(why, "image data too large");
    // The decoder trusts the Huffman tables of a JPEG and mishandles empty PNG data chunks, so
    // the structure is checked (and such chunks left out) before it sees any byte, even for
    // the header query.
    const ImageCheck check = checkImageBytes(bytes.data(), bytes.size());
    if (!check.ok) return refuse(why, check.error);
    std::vector<uint8_t> kept;
    if (!check.drop.empty()) {
        kept.reserve(bytes.size());
        size_t from = 0;
        for (const auto& [first, last] : check.drop) {
            kept.insert(kept.end(), bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(first));
            from = last;
        }
        kept.insert(kept.end(), bytes.begin() + static_cast<long>(from), bytes.end());
    }
    const std::vector<uint8_t>& input = check.drop.empty() ? bytes : kept;
    const int len = static_cast<int>(input.size());
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(input.data(), len, &w, &h, &channels)) return refuse(why, "not a PNG or JPEG image");
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > kMaxPixels) return refuse(why, "image of " + size + " pixels");
    if (wantWidth > 0 && (w != wantWidth || h != wantHeight))
        return refuse(why, "image of " + size + " pixels, not " + std::to_string(wantWidth) + "x" +
                               std::to_string(wantHeight));
    // The decoder inflates the whole image data stream, growing its buffer to what the stream
    // holds, and decodes every scan of a JPEG: neither is bounded by the header. Both are here.
    if (check.jpegScans > kMaxScans)
        return refuse(why, "JPEG image of " + std::to_string(check.jpegScans) + " scans, more than " +
                               std::to_string(kMaxScans));
    if (check.png) {
        // No PNG reaches the decoder with image data of a size not known here.
        if (check.pngDataBytes == 0) return refuse(why, "image data damaged");
        std::vector<uint8_t> stream;
        for (const auto& [first, last] : check.pngData)
            stream.insert(stream.end(), bytes.begin() + static_cast<long>(first), bytes.begin() + static_cast<long>(last));
        const PictureDataSize fit =
            pictureDataSize(ByteView(stream.data(), stream.size()), check.pngDataBytes, !check.pngRawDeflate);
        if (fit == PictureDataSize::tooLong) return refuse(why, "PNG image data holds more than " + size + " pixels");
        if (fit == PictureDataSize::damaged) return refuse(why, "image data damaged");
    }
    stbi_uc* rgba = stbi_load_from_memory(input.data(), len, &w, &h, &channels, 4);
    if (!rgba) return refuse(why, "image data damaged");
    const size_t count = size_t(w) * size_t(h);
    pixels.resize(count * 4);
    uint8_t* out = pixels.data();
    for (size_t i = 0; i < count; ++i) {
        out[4 * i + 0] = rgba[4 * i + 2];
        out[4 * i + 1] = rgba[4 * i + 1];
        out[4 * i + 2] = rgba[4 * i + 0];
        out[4 * i + 3] = rgba[4 * i + 3];
    }
    stbi_image_free(rgba);
    width = w;
    height = h;
    return true;
}

} // namespace

bool platformDecodeImage(const std::vector<uint8_t>& bytes, int& width, int& height,
                         std::vector<uint8_t>& pixels) {
    return decode(bytes, 0, 0, width, height, pixels);
}

bool platformDecodeImageOfSize(const std::vector<uint8_t>& bytes, int width, int height,
                               std::vector<uint8_t>& pixels, std::string* why) {
    int w = 0, h = 0;
    return width > 0 && height > 0 && decode(bytes, width, height, w, h, pixels, why);
}

} // namespace vesk::engine
