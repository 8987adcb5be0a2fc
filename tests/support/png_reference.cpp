#include "tests/support/png_reference.h"

#include <png.h>

#include <cstring>

namespace vesk::test {

namespace {

struct Reader {
    const std::vector<uint8_t>* data;
    size_t at = 0;
};

void readFn(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    if (r->data->size() - r->at < n) png_error(png, "read past end of data");
    std::memcpy(out, r->data->data() + r->at, n);
    r->at += n;
}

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
    if (depth == 16) png_set_strip_16(png);
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
        if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    }
    if (depth < 8) png_set_packing(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    const bool hasAlpha = (type & PNG_COLOR_MASK_ALPHA) ||
                          (type == PNG_COLOR_TYPE_PALETTE && png_get_valid(png, info, PNG_INFO_tRNS));
    if (!hasAlpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4) png_error(png, "unexpected row size");
    rgba.assign(size_t(width) * height * 4, 0);
    rows.resize(size_t(height));
    for (int y = 0; y < height; ++y) rows[size_t(y)] = rgba.data() + size_t(y) * width * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace vesk::test
