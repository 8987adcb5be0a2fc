#pragma once
// PNG fixtures of the tests: files built chunk by chunk, and libpng as the reference reader.
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::test {

// Decodes any PNG libpng reads into 8-bit RGBA, rows from the top, with the program's rules:
// 16-bit samples keep their high byte, palette entries take their tRNS alpha, a tRNS chunk of
// grey or RGB pictures is ignored, missing alpha is 255. False (with libpng's message) on error.
bool libpngDecodeRgba(const std::vector<uint8_t>& png, std::vector<uint8_t>& rgba, int& width,
                      int& height, std::string* error);

struct PngSpec {
    uint32_t width = 1, height = 1;
    uint8_t depth = 8, colourType = 6, interlace = 0;
    std::vector<uint8_t> palette;  // PLTE data, written when not empty
    std::vector<uint8_t> trns;     // tRNS data, written when not empty
};

// One chunk: length, type, data, CRC-32 (system zlib).
std::vector<uint8_t> pngChunk(const char type[4], const std::vector<uint8_t>& data);

// Signature, IHDR, PLTE, tRNS, one IDAT holding `zlibStream` unchanged, IEND.
std::vector<uint8_t> buildPngStream(const PngSpec& shape, const std::vector<uint8_t>& zlibStream);

// As above with the filtered rows (filter byte + row bytes each) compressed by system zlib.
std::vector<uint8_t> buildPng(const PngSpec& shape, const std::vector<uint8_t>& filteredRows);

// Applies filter type (0 to 4) to each unfiltered row; rows are rowBytes long, bpp the pixel
// size in bytes. Gives the filtered rows for buildPng.
std::vector<uint8_t> filterRows(const std::vector<uint8_t>& rows, size_t rowBytes, size_t bpp,
                                const std::vector<uint8_t>& filterPerRow);

// Bytes per pixel of that shape (samples of its colour type times bytes per sample), at least 1.
size_t pngPixelBytes(const PngSpec& shape);

// buildPng of `rows` (unfiltered, width x pngPixelBytes bytes each) filtered by filterPerRow in turn.
std::vector<uint8_t> buildFilteredPng(const PngSpec& shape, const std::vector<uint8_t>& rows,
                                      const std::vector<uint8_t>& filterPerRow);

} // namespace vesk::test
