/*
 * Makes PNG files for tests and decodes them again. Ordinary pictures go through libpng, either in
 * one call or row by row, while the files of zero data are put together by hand from chunks and a
 * zlib stream, because their header and data need not agree. The encoders return an empty vector
 * when the library reports failure; the decoder returns false.
 */
#include "tests/support/png_fixture.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace vesk::test {

std::vector<uint8_t> encodePngRgba(int width, int height, const std::vector<uint8_t>& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer this call only reports the size needed. The second call writes into a vector
    // of that size and sets the length really used. A row stride of 0 means tightly packed rows.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) return {};
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) return {};
    out.resize(size);
    return out;
}

namespace {

void appendToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

} // namespace

std::vector<uint8_t> encodeBlankPng(int width, int height) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Later libpng errors jump back to this line with a non-zero value and end in the cleanup. If
    // either structure could not be made, info is null and setjmp is not reached, so png_jmpbuf
    // never sees a null pointer.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendToVector, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_write_info(png, info);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 4, 0);
    for (int y = 0; y < height; ++y) png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> encodePngOfZeroData(int width, int height, uint64_t dataBytes) {
    ZeroDataPng png;
    png.width = width;
    png.height = height;
    png.dataBytes = dataBytes;
    return encodePngOfZeroData(png);
}

std::vector<uint8_t> encodePngOfZeroData(const ZeroDataPng& png) {
    std::vector<uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto put32 = [&](uint32_t v) {
        for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(v >> shift));
    };
    auto chunk = [&](const char* type, const uint8_t* body, size_t size) {
        put32(static_cast<uint32_t>(size));
        const size_t typeAt = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), body, body + size);
        // The checksum covers the type and the body but not the length, hence the start at typeAt.
        put32(static_cast<uint32_t>(::crc32(0, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt))));
    };
    if (png.cgbi) {
        const uint8_t cgbi[] = {0x50, 0x00, 0x20, 0x02};
        chunk("CgBI", cgbi, sizeof cgbi);
    }
    std::vector<uint8_t> ihdr(13, 0);
    for (int i = 0; i < 4; ++i) {
        // Most significant byte first, as PNG stores numbers: a width of 256 gives 00 00 01 00.
        ihdr[static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(png.width) >> (24 - 8 * i));
        ihdr[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(static_cast<uint32_t>(png.height) >> (24 - 8 * i));
    }
    ihdr[8] = static_cast<uint8_t>(png.depth);
    ihdr[9] = static_cast<uint8_t>(png.colourType);
    chunk("IHDR", ihdr.data(), ihdr.size());

    z_stream z{};
    // Negative window bits make zlib write a bare deflate stream without header and checksum; 15
    // gives the usual zlib wrapping.
    if (deflateInit2(&z, 9, Z_DEFLATED, png.cgbi ? -15 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::vector<uint8_t> zeros(1 << 20, 0), data, buffer(1 << 16);
    if (png.cgbi) {
        data = {0x00, 0xFF, 0x03, 0x00, 0xFC};
        // These bytes come on top of dataBytes. A stored block ends on a byte boundary, so the
        // output of deflate can follow it directly.
        data.resize(data.size() + 1023, 0);
    }
    uint64_t left = png.dataBytes;
    int status = Z_OK;
    // Runs at least once, so even zero data bytes reach Z_FINISH and give a complete stream. For
    // 2.5 MiB it feeds 1, 1 and 0.5 MiB from the same zero buffer, finishing with the last.
    do {
        const uint64_t n = std::min<uint64_t>(left, zeros.size());
        z.next_in = zeros.data();
        z.avail_in = static_cast<uInt>(n);
        left -= n;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            status = ::deflate(&z, flush);
            data.insert(data.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
        } while (z.avail_out == 0);
    } while (left > 0);
    deflateEnd(&z);
    if (status != Z_STREAM_END) return {};
    size_t at = 0;
    for (const size_t n : png.chunkBytes) {
        // Stops at the first size that would use up the data, so the closing chunk is never empty.
        // With 25 bytes and sizes 10 and 20, the chunks hold 10 and 15.
        if (n >= data.size() - at) break;
        chunk("IDAT", data.data() + at, n);
        at += n;
    }
    chunk("IDAT", data.data() + at, data.size() - at);
    chunk("IEND", nullptr, 0);
    return out;
}

bool decodePngBgra(const std::vector<uint8_t>& png, int& width, int& height,
                   std::vector<uint8_t>& bgra, std::string* error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        if (error) *error = image.message;
        return false;
    }
    image.format = PNG_FORMAT_BGRA;
    // The size depends on the format, so the format must be set first.
    bgra.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, bgra.data(), 0, nullptr)) {
        if (error) *error = image.message;
        png_image_free(&image);
        return false;
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return true;
}

} // namespace vesk::test
