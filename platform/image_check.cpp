#include "platform/image_check.h"

#include "core/bytes.h"

#include <cstring>
#include <string>
#include <utility>

namespace vesk::engine {
namespace {

ImageCheck refused(std::string why) {
    ImageCheck c;
    c.ok = false;
    c.error = std::move(why);
    return c;
}

// ---- JPEG ----------------------------------------------------------------------------------

constexpr uint8_t kSoi = 0xD8, kEoi = 0xD9, kDht = 0xC4, kSos = 0xDA, kTem = 0x01;

bool isRestart(uint8_t m) { return m >= 0xD0 && m <= 0xD7; }

// Position just after the start-of-image marker, or 0 when the data is no JPEG. Like the decoder,
// this accepts fill bytes (extra 0xFF) ahead of the marker code.
size_t jpegStart(const uint8_t* data, size_t size) {
    if (size < 2 || data[0] != 0xFF) return 0;
    size_t i = 1;
    while (i < size && data[i] == 0xFF) ++i;
    return i < size && data[i] == kSoi ? i + 1 : 0;
}

// Finds the next marker at or after `pos`: 0xFF (any number of them) followed by a code that is
// neither 0x00 (a stuffed 0xFF inside entropy-coded data) nor a restart marker, which both belong
// to entropy-coded data. Bytes in between are skipped whatever they are, so every marker the
// decoder can reach, after a scan or after padding between segments, is seen here too. -1 when
// the data ends first; `pos` is then left after the marker code.
int nextMarker(const uint8_t* data, size_t size, size_t& pos) {
    while (pos < size) {
        if (data[pos] != 0xFF) {
            ++pos;
            continue;
        }
        size_t code = pos + 1;
        while (code < size && data[code] == 0xFF) ++code;
        if (code >= size) break;
        pos = code + 1;
        if (data[code] == 0x00 || isRestart(data[code])) continue;
        return data[code];
    }
    pos = size;
    return -1;
}

// The tables of one DHT segment body: a class/id byte, 16 counts of codes per length 1..16, then
// the symbols. The decoder holds 256 symbols per table and assumes the code lengths form a prefix
// code; it checks neither.
const char* checkHuffmanTables(const uint8_t* p, size_t left) {
    while (left > 0) {
        if (left < 17) return "JPEG Huffman table runs past its segment";
        if ((p[0] >> 4) > 1 || (p[0] & 15) > 3) return "JPEG Huffman table has a bad class or id";
        uint32_t symbols = 0;
        uint32_t kraft = 0; // sum of count[L] * 2^(16 - L); a prefix code needs at most 2^16
        for (int len = 1; len <= 16; ++len) {
            symbols += p[len];
            kraft += uint32_t(p[len]) << (16 - len);
        }
        if (symbols > 256) return "JPEG Huffman table defines more than 256 symbols";
        if (kraft > (uint32_t{1} << 16)) return "JPEG Huffman code lengths are over-subscribed";
        if (left - 17 < symbols) return "JPEG Huffman table runs past its segment";
        p += 17 + symbols;
        left -= 17 + symbols;
    }
    return nullptr;
}

ImageCheck checkJpeg(const uint8_t* data, size_t size, size_t pos) {
    ImageCheck result;
    for (;;) {
        int marker = nextMarker(data, size, pos);
        if (marker < 0 || marker == kEoi) return result;
        if (marker == kSoi || marker == kTem) continue; // no length field
        if (size - pos < 2) return refused("JPEG segment runs past the end of the data");
        const size_t length = loadBe16(data + pos); // counts itself
        if (length < 2) return refused("JPEG segment length is below 2");
        if (length > size - pos) return refused("JPEG segment runs past the end of the data");
        if (marker == kDht) {
            if (const char* why = checkHuffmanTables(data + pos + 2, length - 2)) return refused(why);
        }
        if (marker == kSos) ++result.jpegScans;
        pos += length;
    }
}

// ---- PNG -----------------------------------------------------------------------------------

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool chunkIs(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// The bit depths the PNG standard allows for a colour type: grey takes 1, 2, 4, 8 and 16, a palette
// 1 to 8, and the types with more than one sample per pixel (RGB, grey and alpha, RGBA) only 8 and 16.
bool pngDepthFitsType(unsigned depth, unsigned type) {
    switch (type) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

// The bytes of the image data stream for the fields of an IHDR body (13 bytes): each row of each
// pass is a filter byte and its packed pixels. 0 for fields no PNG has.
uint64_t pngDataBytes(const uint8_t* ihdr) {
    const uint64_t width = loadBe32(ihdr), height = loadBe32(ihdr + 4);
    const unsigned depth = ihdr[8], type = ihdr[9], interlace = ihdr[12];
    const unsigned channels = !pngDepthFitsType(depth, type) ? 0 : type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
    if (channels == 0 || width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF || interlace > 1)
        return 0;
    auto passBytes = [&](uint64_t w, uint64_t h) {
        return w == 0 || h == 0 ? 0 : h * (1 + (w * channels * depth + 7) / 8);
    };
    if (interlace == 0) return passBytes(width, height);
    // Adam7: first column, first row, column step and row step of each pass.
    static const unsigned kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    uint64_t total = 0;
    for (const auto& p : kPasses) {
        const uint64_t w = width > p[0] ? (width - p[0] + p[2] - 1) / p[2] : 0;
        const uint64_t h = height > p[1] ? (height - p[1] + p[3] - 1) / p[3] : 0;
        total += passBytes(w, h);
    }
    return total;
}

// Chunks: 4-byte big-endian data length, 4-byte type, data, 4-byte CRC. The walk ends at IEND;
// whatever follows it is never read.
ImageCheck checkPng(const uint8_t* data, size_t size) {
    ImageCheck result;
    size_t pos = sizeof kPngSignature;
    bool sawHeader = false, sawData = false;
    for (;;) {
        if (pos == size) return refused("PNG data ends before its end chunk");
        if (size - pos < 12) return refused("PNG chunk runs past the end of the data");
        const uint32_t length = loadBe32(data + pos);
        const uint8_t* type = data + pos + 4;
        if (length > 0x7FFFFFFFu || length > size - pos - 12) return refused("PNG chunk runs past the end of the data");
        if (chunkIs(type, "IHDR") && !sawHeader) {
            sawHeader = true;
            if (length == 13) {
                // The decoder takes more pairs than the standard (any of depths 1, 2 and 4 with
                // every colour type), and for those no size of the image data is known here.
                const unsigned depth = data[pos + 16], colourType = data[pos + 17];
                if (!pngDepthFitsType(depth, colourType))
                    return refused("PNG image of depth " + std::to_string(depth) + " and colour type " +
                                   std::to_string(colourType));
                result.pngDataBytes = pngDataBytes(data + pos + 8);
            }
        }
        // With this chunk anywhere before the end the decoder reads the image data as raw deflate
        // blocks from its first byte, with no zlib header.
        if (chunkIs(type, "CgBI")) result.pngRawDeflate = true;
        if (chunkIs(type, "IEND")) return result;
        // Before IHDR the decoder refuses a data chunk before it reads it, so only empty data
        // chunks after IHDR and before any data are left out.
        if (chunkIs(type, "IDAT") && sawHeader) {
            if (length == 0 && !sawData) result.drop.emplace_back(pos, pos + 12);
            if (length > 0) {
                sawData = true;
                result.pngData.emplace_back(pos + 8, pos + 8 + size_t(length));
            }
        }
        pos += 12 + size_t(length);
    }
}

} // namespace

ImageCheck checkImageBytes(const uint8_t* data, size_t size) {
    if (size >= sizeof kPngSignature && std::memcmp(data, kPngSignature, sizeof kPngSignature) == 0) {
        ImageCheck result = checkPng(data, size);
        result.png = true;
        return result;
    }
    if (size_t start = jpegStart(data, size)) return checkJpeg(data, size, start);
    return {};
}

} // namespace vesk::engine
