#pragma once
// PNG files through the system's libpng, the reference peer of our image code.
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::test {

// An 8-bit RGBA PNG of width x height pixels (rgba: 4 bytes per pixel, rows top down).
std::vector<uint8_t> encodePngRgba(int width, int height, const std::vector<uint8_t>& rgba);

// An 8-bit RGBA PNG of width x height transparent black pixels, written row by row without the
// image in memory: a small file that names a huge image (8192 x 8192 makes about 260 KB).
std::vector<uint8_t> encodeBlankPng(int width, int height);

// An 8-bit RGBA PNG header of width x height whose image data stream (one zlib stream, compressed
// by zlib) holds `dataBytes` zero bytes, whatever the header needs: with more, a small file whose
// data inflates far past its image (768 MiB in about 0.8 MB).
std::vector<uint8_t> encodePngOfZeroData(int width, int height, uint64_t dataBytes);

// The same with the header's depth and colour type as given (any pair, allowed or not), the
// stream cut into data chunks of the sizes of `chunkBytes` in turn and one more chunk for the rest
// (empty: one chunk), or as an Apple CgBI picture: a CgBI
// chunk ahead of IHDR and a raw deflate stream (no zlib header) that opens with a stored block
// of 1023 zero bytes (bytes 00 FF 03 00 FC: read two bytes late they are a final empty block).
struct ZeroDataPng {
    int width = 256, height = 256;
    uint64_t dataBytes = 0;
    int depth = 8, colourType = 6;
    std::vector<size_t> chunkBytes;
    bool cgbi = false;
};
std::vector<uint8_t> encodePngOfZeroData(const ZeroDataPng& png);

// Decodes any PNG with libpng into 8-bit BGRA. False (and `error`) when libpng refuses it.
bool decodePngBgra(const std::vector<uint8_t>& png, int& width, int& height,
                   std::vector<uint8_t>& bgra, std::string* error = nullptr);

} // namespace vesk::test
