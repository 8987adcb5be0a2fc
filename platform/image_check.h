#pragma once
// Structure check of PNG and JPEG bytes before they reach the image decoder. Pure.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vesk::engine {

struct ImageCheck {
    bool ok = true;
    std::string error; // why the bytes were refused (empty when ok)
    // Byte ranges [first, second) to leave out before decoding: empty PNG data chunks ahead of
    // the first data chunk that holds bytes. They add nothing to the image, but the decoder
    // copies their zero bytes from a buffer it has not allocated yet.
    std::vector<std::pair<size_t, size_t>> drop;
};

// Walks the JPEG marker segments (Huffman tables in full) or the PNG chunks of `data`. Bytes that
// are neither PNG nor JPEG pass unchecked; the decoder refuses them itself.
ImageCheck checkImageBytes(const uint8_t* data, size_t size);

} // namespace vesk::engine
