/*
 * Decodes PNG files to RGBA with libpng's row interface and builds test files from chosen header
 * fields, filters and data. On the way in, libpng pulls bytes through readFn, and an error leaves
 * through errorFn, which jumps back into libpngDecodeRgba. On the way out, buildFilteredPng
 * filters plain rows, buildPng compresses them and buildPngStream wraps the result in chunks; a
 * caller may enter at any of these steps to supply its own filter bytes or compressed stream.
 */
#include "tests/support/png_reference.h"

#include <algorithm>

#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace vesk::test {

namespace {

// Read position in a byte vector that it does not own; the vector must outlive the decoding.
struct Reader {
    const std::vector<uint8_t>* data;
    size_t at = 0;
};

void readFn(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    // Comparing with the bytes left avoids an overflow that at + n could have. png_error does not
    // return, so the copy is not reached on short input.
    if (r->data->size() - r->at < n) png_error(png, "read past end of data");
    std::memcpy(out, r->data->data() + r->at, n);
    r->at += n;
}

// libpng requires that an error handler not return. The message is copied before the jump, into
// the string that was given when the read structure was made.
void errorFn(png_structp png, png_const_charp msg) {
    auto* err = static_cast<std::string*>(png_get_error_ptr(png));
    if (err) *err = msg;
    png_longjmp(png, 1);
}

void warnFn(png_structp, png_const_charp) {}

} // namespace

bool libpngDecodeRgba(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& rgba, int& width,
                      int& height, std::string* error) {
    std::string msg;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &msg, errorFn, warnFn);
    png_infop info = png_create_info_struct(png);
    Reader reader{&bytes};
    // Declared ahead of setjmp so that it still exists after a jump back and is released by the
    // normal return.
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        if (error) *error = msg;
        return false;
    }
    png_set_read_fn(png, &reader, readFn);
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    width = int(png_get_image_width(png, info));
    height = int(png_get_image_height(png, info));
    // From here on, the transformations bring each colour type and depth to four bytes per pixel.
    if (depth == 16) png_set_strip_16(png);
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
        if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    }
    if (depth < 8) png_set_packing(png);
    // Scales the samples as well as widening them: a 1-bit grey value of 1 becomes 255.
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    const bool hasAlpha = (type & PNG_COLOR_MASK_ALPHA) ||
                          (type == PNG_COLOR_TYPE_PALETTE && png_get_valid(png, info, PNG_INFO_tRNS));
    // Pictures without alpha get 255 behind each pixel. A transparent key colour in a grey or RGB
    // picture is not applied, so such pixels come out opaque too.
    if (!hasAlpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The row size now includes the transformations. It must match before the row pointers are set
    // up, or libpng would write rows of another length into the buffer.
    if (png_get_rowbytes(png, info) != size_t(width) * 4) png_error(png, "unexpected row size");
    rgba.assign(size_t(width) * height * 4, 0);
    rows.resize(size_t(height));
    for (int y = 0; y < height; ++y) rows[size_t(y)] = rgba.data() + size_t(y) * width * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

namespace {
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int k = 3; k >= 0; --k) b.push_back(uint8_t(v >> (8 * k)));
}
} // namespace

std::vector<uint8_t> pngChunk(const char type[4], const std::vector<uint8_t>& data) {
    std::vector<uint8_t> c;
    put32(c, uint32_t(data.size()));
    c.insert(c.end(), type, type + 4);
    c.insert(c.end(), data.begin(), data.end());
    // Skips the four length bytes, since the checksum covers type and data only.
    put32(c, uint32_t(crc32(0, c.data() + 4, uInt(c.size() - 4))));
    return c;
}

// Takes the compressed data as it is and checks none of the fields, so broken files can be built
// as well. Palette and transparency are left out when empty; otherwise they stand in this order
// before the image data, as PNG demands.
std::vector<uint8_t> buildPngStream(const PngSpec& s, const std::vector<uint8_t>& z) {
    std::vector<uint8_t> out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    put32(ihdr, s.width);
    put32(ihdr, s.height);
    for (uint8_t b : {s.depth, s.colourType, uint8_t(0), uint8_t(0), s.interlace}) ihdr.push_back(b);
    auto add = [&](const std::vector<uint8_t>& c) { out.insert(out.end(), c.begin(), c.end()); };
    add(pngChunk("IHDR", ihdr));
    if (!s.palette.empty()) add(pngChunk("PLTE", s.palette));
    if (!s.trns.empty()) add(pngChunk("tRNS", s.trns));
    add(pngChunk("IDAT", z));
    add(pngChunk("IEND", {}));
    return out;
}

// Each row must already start with its filter byte, as filterRows delivers it.
std::vector<uint8_t> buildPng(const PngSpec& s, const std::vector<uint8_t>& rows) {
    // Going in, n is the capacity, large enough for the worst case; compress2 sets it to the
    // length written.
    uLongf n = compressBound(uLong(rows.size()));
    std::vector<uint8_t> z(n);
    compress2(z.data(), &n, rows.data(), uLong(rows.size()), 9);
    z.resize(n);
    return buildPngStream(s, z);
}

std::vector<uint8_t> filterRows(const std::vector<uint8_t>& rows, size_t rowBytes, size_t bpp,
                                const std::vector<uint8_t>& filters) {
    const size_t h = rows.size() / rowBytes;
    std::vector<uint8_t> out;
    for (size_t y = 0; y < h; ++y) {
        // The list of filters repeats down the picture: {0, 4} alternates between the two. It must
        // not be empty, and rowBytes must not be 0.
        const uint8_t f = filters[y % filters.size()];
        out.push_back(f);
        const uint8_t* cur = &rows[y * rowBytes];
        const uint8_t* prev = y ? &rows[(y - 1) * rowBytes] : nullptr;
        for (size_t i = 0; i < rowBytes; ++i) {
            // Neighbours come from the unfiltered rows: a is the same byte one pixel to the left,
            // b the one above, c the one above a. Outside the picture they count as 0.
            const int a = i >= bpp ? cur[i - bpp] : 0, b = prev ? prev[i] : 0;
            const int c = prev && i >= bpp ? prev[i - bpp] : 0;
            int pred = 0;
            if (f == 1) pred = a;
            else if (f == 2) pred = b;
            else if (f == 3) pred = (a + b) / 2;
            else if (f == 4) {
                // Takes the neighbour closest to a + b - c, ties going to a, then b. For a = 10, b
                // = 20, c = 12 the estimate is 18, the distances are 8, 2 and 6, and b is chosen.
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                pred = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
            }
            // The difference wraps modulo 256: 5 minus a prediction of 10 is stored as 251.
            out.push_back(uint8_t(cur[i] - pred));
        }
    }
    return out;
}

size_t pngPixelBytes(const PngSpec& s) {
    const size_t samples = s.colourType == 2 ? 3 : s.colourType == 4 ? 2 : s.colourType == 6 ? 4 : 1;
    // Sixteen-bit RGBA gives 8 bytes. One-bit grey would give 0, so the result is raised to 1, the
    // smallest distance the filters use.
    return std::max<size_t>(1, samples * s.depth / 8);
}

std::vector<uint8_t> buildFilteredPng(const PngSpec& s, const std::vector<uint8_t>& rows,
                                      const std::vector<uint8_t>& filterPerRow) {
    const size_t bpp = pngPixelBytes(s);
    return buildPng(s, filterRows(rows, s.width * bpp, bpp, filterPerRow));
}

} // namespace vesk::test
