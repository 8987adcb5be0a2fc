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
    // PNG: whether the bytes are one (its signature), the byte ranges of the data chunks'
    // contents, in order (together the image data stream), and the bytes that stream decodes to
    // for the header's size, type and interlacing (0 when the header's fields are not a valid
    // PNG's: a depth the colour type does not allow is refused here, the rest by the decoder).
    // pngRawDeflate: the stream is raw deflate with no zlib header (a CgBI chunk says so).
    bool png = false;
    std::vector<std::pair<size_t, size_t>> pngData;
    uint64_t pngDataBytes = 0;
    bool pngRawDeflate = false;
    // JPEG: the number of scans (start-of-scan segments).
    uint64_t jpegScans = 0;
};

// Walks the JPEG marker segments (Huffman tables in full) or the PNG chunks of `data`. Bytes that
// are neither PNG nor JPEG pass unchecked; the decoder refuses them itself.
ImageCheck checkImageBytes(const uint8_t* data, size_t size);

} // namespace vesk::engine
