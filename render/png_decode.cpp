/*
 * Turns a PNG held in memory into 8-bit RGBA in three stages. A walk over the chunks notes the
 * header fields, palette, alphas and image data; the image data is then inflated into filtered
 * rows; last, the row filters are undone and each pixel is widened to four bytes. Palette, alphas
 * and a single image data chunk are only views of the caller's bytes, so those bytes must stay in
 * place during the call. Format checks wait until the walk is over, so a chunk cut short is
 * reported before an unsupported format.
 */
#include "render/png_decode.h"

#include "core/bytes.h"
#include "core/deflate.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace vesk::engine::texup {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Reads four bytes at p without a length; the chunk loop's 12-byte minimum guarantees them.
bool isType(const uint8_t* p, const char* t) { return std::memcmp(p, t, 4) == 0; }

// Reverses the row filters in place. rows: height rows of 1 + rowBytes bytes; bpp: bytes per
// pixel (at least 1), the distance to the "left" byte.
void unfilter(uint8_t* data, size_t rowBytes, size_t height, size_t bpp) {
    const uint8_t* prev = nullptr;  // previous row's bytes, null above the first row
    for (size_t y = 0; y < height; ++y) {
        // Each row is one byte longer than its pixels, because its filter number comes first.
        uint8_t* row = data + y * (rowBytes + 1);
        const uint8_t filter = row[0];
        uint8_t* cur = row + 1;
        switch (filter) {
        case 1:  // Sub
            // Starts at the second pixel, since the first has no left neighbour and counts it as
            // 0. Going upwards matters: cur[i - bpp] must already be decoded. Sums wrap at 256, so
            // 200 + 100 gives 44.
            for (size_t i = bpp; i < rowBytes; ++i) cur[i] = uint8_t(cur[i] + cur[i - bpp]);
            break;
        case 2:  // Up
            if (prev)
                for (size_t i = 0; i < rowBytes; ++i) cur[i] = uint8_t(cur[i] + prev[i]);
            break;
        case 3:  // Average
            for (size_t i = 0; i < rowBytes; ++i) {
                // Held as unsigned so the sum keeps its ninth bit: 200 and 100 average to 150.
                const unsigned a = i >= bpp ? cur[i - bpp] : 0;
                const unsigned b = prev ? prev[i] : 0;
                cur[i] = uint8_t(cur[i] + ((a + b) >> 1));
            }
            break;
        case 4:  // Paeth
            for (size_t i = 0; i < rowBytes; ++i) {
                const int a = i >= bpp ? cur[i - bpp] : 0;
                const int b = prev ? prev[i] : 0;
                const int c = prev && i >= bpp ? prev[i - bpp] : 0;
                // Distances of a, b and c from the estimate a + b - c. With a = 10, b = 20, c = 12
                // they are 8, 2 and 6, so b is added. Ties go to a first, then b.
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                const int p = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                cur[i] = uint8_t(cur[i] + p);
            }
            break;
        default:  // 0 and unknown values: as stored
            break;
        }
        // Rows are decoded in place, so the next row sees finished bytes here, as Up, Average and
        // Paeth need.
        prev = cur;
    }
}

} // namespace

bool decodePng(ByteView file, Bytes& rgba, int& width, int& height, std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    // The size test comes first, so memcmp cannot read past a short input. The smallest size let
    // through, 33, is the signature plus one 25-byte header chunk.
    if (file.size() <= 32 || std::memcmp(file.data(), kSignature, 8) != 0) return fail("not a PNG file");

    bool haveHeader = false;
    uint32_t w = 0, h = 0;
    uint8_t depth = 0, colourType = 0, interlace = 0;
    ByteView palette, trns;
    // The image data: a view of the file while there is a single IDAT chunk, else a copy of
    // all of them joined.
    ByteView idat;
    Bytes joined;
    int idatChunks = 0;
    size_t at = 8;
    // Twelve bytes are the length, type and CRC around a chunk's data. The subtraction cannot
    // wrap, because the length check below keeps at within the file.
    while (file.size() - at >= 12) {
        const uint64_t len = loadBe32(&file[at]);
        const uint8_t* type = &file[at + 4];
        // With 100 bytes left, a length of 88 passes and 89 fails.
        if (len > file.size() - at - 12) return fail("chunk cut short");
        const uint8_t* data = &file[at + 8];
        if (isType(type, "IHDR")) {
            if (len < 13) return fail("header chunk too short");
            w = loadBe32(data);
            h = loadBe32(data + 4);
            depth = data[8];
            colourType = data[9];
            interlace = data[12];
            haveHeader = true;
            // Stored before the checks on size and format, so a caller may see zero or negative
            // values when the result is false.
            width = int(int32_t(w));
            height = int(int32_t(h));
        } else if (isType(type, "PLTE")) {
            palette = ByteView(data, size_t(len));
        } else if (isType(type, "tRNS")) {
            trns = ByteView(data, size_t(len));
        } else if (isType(type, "IDAT")) {
            // The second chunk triggers the copy of the first, then each later one is appended; a
            // picture with one chunk is never copied.
            if (++idatChunks == 2) joined.assign(idat.begin(), idat.end());
            if (idatChunks >= 2) joined.insert(joined.end(), data, data + len);
            else idat = ByteView(data, size_t(len));
        } else if (isType(type, "IEND")) {
            break;
        }
        at += size_t(len) + 12;
    }

    // Taken only after the walk, since growing joined can move its bytes.
    if (idatChunks >= 2) idat = joined;
    if (!haveHeader) return fail("no header chunk");
    if (int32_t(w) <= 0 || int32_t(h) <= 0) return fail("bad size");
    if (w > uint32_t(kMaxPngSide) || h > uint32_t(kMaxPngSide))
        return fail("larger than " + std::to_string(kMaxPngSide) + " pixels a side");
    if (interlace != 0) return fail("interlaced");
    if (depth != 8 && depth != 16) return fail("bit depth " + std::to_string(depth) + " not supported");
    if (idat.size() < 2) return fail("no image data");
    size_t samples;
    switch (colourType) {
    case 0: samples = 1; break;
    case 2: samples = 3; break;
    case 3: samples = 1; if (depth != 8) return fail("palette bit depth not 8"); break;
    case 4: samples = 2; break;
    case 6: samples = 4; break;
    default: return fail("colour type " + std::to_string(colourType) + " not supported");
    }
    const size_t bytesPerSample = depth / 8;
    const size_t bpp = samples * bytesPerSample;
    // Sizes in 64 bits; with each side capped they cannot wrap.
    const uint64_t rowBytes = uint64_t(w) * bpp;
    // One filter byte per row: 2 x 2 RGB pixels at depth 8 need (6 + 1) * 2 = 14 bytes.
    const uint64_t expected = (rowBytes + 1) * h;

    // The stream is read to its final block; only the bytes the picture needs are kept, and the
    // zlib header and Adler-32 are not examined.
    Bytes raw;
    if (!zlibInflatePicture(idat, raw, expected) || raw.size() < expected)
        return fail("image data cut short or corrupt");
    // Drops the compressed copy before the output is allocated. idat may have pointed into it and
    // must not be read from here on.
    joined = Bytes();
    unfilter(raw.data(), size_t(rowBytes), h, bpp);

    const size_t pixels = size_t(w) * h;
    if (colourType == 6 && depth == 8) {  // already the output layout
        rgba.resize(pixels * 4);
        for (size_t y = 0; y < h; ++y)
            std::memcpy(rgba.data() + y * rowBytes, raw.data() + y * (rowBytes + 1) + 1, size_t(rowBytes));
        return true;
    }
    // 255 is what remains where nothing is written below: alpha without a source, or the colour of
    // an index beyond the palette.
    rgba.assign(pixels * 4, 255);
    uint8_t* o = rgba.data();
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* s = raw.data() + y * (rowBytes + 1) + 1;
        for (size_t x = 0; x < w; ++x, s += bpp, o += 4) {
            // The first byte of a 16-bit sample is its most significant.
            const uint8_t s0 = s[0];
            switch (colourType) {
            case 0:
                o[0] = o[1] = o[2] = s0;
                break;
            case 2:
                // At depth 16 these are offsets 0, 2 and 4, the high bytes; at depth 8 they are 0,
                // 1 and 2.
                o[0] = s0, o[1] = s[bytesPerSample], o[2] = s[2 * bytesPerSample];
                break;
            case 3:
                if (size_t(s0) * 3 + 3 <= palette.size()) {
                    o[0] = palette[s0 * 3], o[1] = palette[s0 * 3 + 1], o[2] = palette[s0 * 3 + 2];
                }
                // The alpha list may be shorter than the palette; later entries stay opaque.
                if (s0 < trns.size()) o[3] = trns[s0];
                break;
            case 4:
                o[0] = o[1] = o[2] = s0;
                o[3] = s[bytesPerSample];
                break;
            case 6:
                o[0] = s0, o[1] = s[bytesPerSample], o[2] = s[2 * bytesPerSample];
                o[3] = s[3 * bytesPerSample];
                break;
            }
        }
    }
    return true;
}

} // namespace vesk::engine::texup
