/*
 * Turns DDS bytes into an Image whose levels stay in their stored format, writes DDS headers, and
 * expands a single level to 8-bit RGBA. Parsing and decoding both take level dimensions from
 * mipDim and byte counts from levelSize, so a level accepted by one is measured the same way by
 * the other. Block-compressed levels are unpacked only in decodeRgba, colour first and then alpha
 * over it. Failures are reported by a false return, with a message from parseDds when the caller
 * passes a string.
 */
#include "render/image.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vesk::render {

namespace {

using Format = Image::Format;

// max(1, v >> shift), defined for any shift.
int mipDim(int v, int shift) {
    // Shifting an int by 32 or more is undefined, and a shift of 31 leaves 0 of a positive int, so
    // both end at 1. mipDim(5, 1) is 2 and mipDim(5, 3) is 1.
    if (shift < 0) shift = 0;
    if (shift >= 31) return 1;
    return std::max(1, v >> shift);
}

bool fail(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
}

constexpr uint32_t kMagic = 0x20534444;  // "DDS "
constexpr uint32_t kFlagFourCC = 0x4;
constexpr uint32_t kCaps2Cubemap = 0x200;

// Reads four bytes from s in the header's byte order, so the result compares directly with a
// loaded header word.
uint32_t fourCC(const char* s) { return loadLe32(reinterpret_cast<const uint8_t*>(s)); }

// One 4x4 colour block into a 16-entry RGBA block. threeColour: the DXT1 rule for c0 <= c1.
void decodeColourBlock(const uint8_t* b, bool dxt1, uint8_t out[16][4]) {
    const uint32_t c0 = loadLe16(b);
    const uint32_t c1 = loadLe16(b + 2);
    uint8_t pal[4][4];
    auto expand = [](uint32_t c, uint8_t* p) {
        // Rounded down, as the textures were authored against.
        p[0] = uint8_t(((c >> 11) & 31) * 255 / 31);
        // Green has six bits, the others five: green 32 gives 32 * 255 / 63 = 129, red 16 gives 16
        // * 255 / 31 = 131.
        p[1] = uint8_t(((c >> 5) & 63) * 255 / 63);
        p[2] = uint8_t((c & 31) * 255 / 31);
        p[3] = 255;
    };
    expand(c0, pal[0]);
    expand(c1, pal[1]);
    // The raw 16-bit endpoints are compared, not the expanded colours. Equal endpoints also take
    // this branch, where index 3 means transparent black. DXT3 and DXT5 pass dxt1 as false and use
    // four opaque colours whatever the order.
    if (dxt1 && c0 <= c1) {
        for (int k = 0; k < 3; ++k) pal[2][k] = uint8_t((pal[0][k] + pal[1][k]) / 2);
        pal[2][3] = 255;
        pal[3][0] = pal[3][1] = pal[3][2] = pal[3][3] = 0;
    } else {
        for (int k = 0; k < 3; ++k) {
            // Two entries at one third and two thirds, rounded down: endpoints 255 and 0 give 170
            // and 85.
            pal[2][k] = uint8_t((2 * pal[0][k] + pal[1][k]) / 3);
            pal[3][k] = uint8_t((pal[0][k] + 2 * pal[1][k]) / 3);
        }
        pal[2][3] = pal[3][3] = 255;
    }
    // Two bits per texel, lowest bits first, row by row. The copy writes alpha as well, so an
    // alpha decoder has to run after this function.
    const uint32_t idx = loadLe32(b + 4);
    for (int i = 0; i < 16; ++i) std::memcpy(out[i], pal[(idx >> (2 * i)) & 3], 4);
}

// Replaces only the alpha bytes of a block already filled with colour. Even texels take the low
// nibble, and the factor 17 maps 0..15 exactly onto 0..255.
void decodeDxt3Alpha(const uint8_t* b, uint8_t out[16][4]) {
    for (int i = 0; i < 16; ++i) {
        const uint8_t v = (i & 1) ? (b[i / 2] >> 4) : (b[i / 2] & 15);
        out[i][3] = uint8_t(v * 17);
    }
}

void decodeDxt5Alpha(const uint8_t* b, uint8_t out[16][4]) {
    const uint32_t a0 = b[0], a1 = b[1];
    uint8_t pal[8];
    pal[0] = uint8_t(a0);
    pal[1] = uint8_t(a1);
    // The endpoint order picks the palette: six steps between them, or four steps plus fixed 0 and
    // 255. With 210 and 0 the first step is 6 * 210 / 7 = 180; with 0 and 100 it is 100 / 5 = 20.
    if (a0 > a1) {
        for (int k = 1; k <= 6; ++k) pal[1 + k] = uint8_t(((7 - k) * a0 + k * a1) / 7);
    } else {
        for (int k = 1; k <= 4; ++k) pal[1 + k] = uint8_t(((5 - k) * a0 + k * a1) / 5);
        pal[6] = 0;
        pal[7] = 255;
    }
    // Sixteen 3-bit indices fill 48 bits and some straddle a byte (texel 2 uses bits 6 to 8), so
    // the six bytes are joined before any index is taken.
    uint64_t bits = 0;
    for (int k = 0; k < 6; ++k) bits |= uint64_t(b[2 + k]) << (8 * k);
    for (int i = 0; i < 16; ++i) out[i][3] = pal[(bits >> (3 * i)) & 7];
}

} // namespace

// Byte size of one level, saturating at the largest uint64_t. A negative dimension becomes a huge
// unsigned one in the uncompressed formats, and the 128-bit product keeps that from wrapping to a
// small size.
uint64_t levelSize(Format format, int width, int height) {
    using U = unsigned __int128;
    U size;
    // Partial blocks count as whole ones: 5x5 in Dxt1 is 2 * 2 blocks, 32 bytes. Widening first
    // keeps width + 3 from overflowing near the int limit.
    const U bw = U(std::max(1, int((int64_t(width) + 3) / 4)));
    const U bh = U(std::max(1, int((int64_t(height) + 3) / 4)));
    switch (format) {
    case Format::Bgr8: size = U(uint32_t(width)) * uint32_t(height) * 3; break;
    case Format::Dxt1: size = bw * bh * 8; break;
    case Format::Dxt3:
    case Format::Dxt5: size = bw * bh * 16; break;
    case Format::Bgra8:
    default: size = U(uint32_t(width)) * uint32_t(height) * 4; break;
    }
    const U cap = std::numeric_limits<uint64_t>::max();
    return size > cap ? uint64_t(cap) : uint64_t(size);
}

// Drops up to skipLevels of the largest levels and assigns out only on success, so a failed parse
// leaves the caller's image as it was.
bool parseDds(ByteView bytes, Image& out, std::string* error, int skipLevels) {
    if (bytes.size() < kDdsHeaderBytes || loadLe32(bytes.data()) != kMagic)
        return fail(error, "not a DDS file");
    const uint8_t* h = bytes.data();
    const int32_t height = int32_t(loadLe32(h + 12));
    const int32_t width = int32_t(loadLe32(h + 16));
    // Header values above 2^31 - 1 turn negative in the cast and are rejected here too.
    if (width <= 0 || height <= 0) return fail(error, "bad DDS size");

    Format format;
    const uint32_t pfFlags = loadLe32(h + 80);
    if (pfFlags & kFlagFourCC) {
        const uint32_t code = loadLe32(h + 84);
        if (code == fourCC("DXT5")) format = Format::Dxt5;
        else if (code == fourCC("DXT3")) format = Format::Dxt3;
        else if (code == fourCC("DXT1")) format = Format::Dxt1;
        else return fail(error, "DXTn texture format is not supported!");
    } else {
        const uint32_t bpp = loadLe32(h + 88);
        if (bpp == 32) format = Format::Bgra8;
        else if (bpp == 24) format = Format::Bgr8;
        else return fail(error, "unsupported DDS pixel format");
    }
    // The word at 104 is the alpha mask. When it is zero the fourth byte carries no alpha, so it
    // is forced to 255 below.
    const bool noAlpha = format == Format::Bgra8 && loadLe32(h + 104) == 0;
    const bool cube = (loadLe32(h + 112) & kCaps2Cubemap) != 0;

    // The header's count, but never more levels than the size allows (down to 1x1): a hostile
    // count would otherwise read the rest of the file as millions of 1x1 levels.
    int chain = 1;
    while (chain < 32 && (width >> chain > 0 || height >> chain > 0)) ++chain;
    // An 8x2 image allows 4 levels. A header count of 0, or one so large that it turns negative,
    // becomes 1.
    const int count = std::clamp(int32_t(loadLe32(h + 28)), 1, chain);
    // At least one level is kept: with 4 levels, a request to skip 9 skips 3.
    const int skip = std::clamp(skipLevels, 0, count - 1);
    const int faces = cube ? 6 : 1;

    // Levels are gathered per face first: a face cut short by the end of the file shortens
    // every face, so level l of face f stays at f * mipCount + l.
    std::vector<std::vector<Bytes>> faceLevels(faces);
    int mipCount = count - skip;
    size_t pos = kDdsHeaderBytes;
    const size_t size = bytes.size();
    for (int f = 0; f < faces; ++f) {
        for (int j = 0; j < count; ++j) {
            const uint64_t n = levelSize(format, mipDim(width, j), mipDim(height, j));
            // pos never passes size, so the subtraction cannot wrap, whereas pos + n could when n
            // is saturated.
            if (n > size - pos) {
                // A face needs at least one kept level. With skip 1 and the data ending at j = 3,
                // the count drops to 2.
                if (j <= skip) return fail(error, "truncated DDS data");
                mipCount = std::min(mipCount, j - skip);
                break;  // the next face starts at this level's start
            }
            if (j >= skip) {
                Bytes level(bytes.begin() + pos, bytes.begin() + pos + n);
                if (noAlpha) {
                    for (size_t k = 3; k < level.size(); k += 4) level[k] = 255;
                }
                faceLevels[f].push_back(std::move(level));
            }
            // Skipped levels advance the position as well, since their bytes are still in the
            // stream.
            pos += n;
        }
    }

    Image img;
    img.format = format;
    // The image takes the size of its first kept level. Halving rounds down at each step, so
    // mipDim on this size still gives the right later levels: 13 to 6 to 3, the same as 13 >> 2.
    img.width = mipDim(width, skip);
    img.height = mipDim(height, skip);
    img.cube = cube;
    img.mipCount = mipCount;
    img.levels.reserve(size_t(faces) * mipCount);
    for (auto& fl : faceLevels) {
        // Faces read before a shorter one may hold extra levels, which are left behind here.
        for (int l = 0; l < mipCount; ++l) img.levels.push_back(std::move(fl[l]));
    }
    out = std::move(img);
    return true;
}

// out needs room for kDdsHeaderBytes. Fields not stored stay zero, among them the word parseDds
// tests for a cubemap. masks[3] lands at offset 104, where parseDds looks for the alpha mask.
void writeDdsHeader(const DdsHeader& h, uint8_t* out) {
    std::memset(out, 0, kDdsHeaderBytes);
    storeLe32(out, kMagic);
    storeLe32(out + 4, 124);
    storeLe32(out + 8, h.flags);
    storeLe32(out + 12, h.height);
    storeLe32(out + 16, h.width);
    storeLe32(out + 20, h.pitch);
    storeLe32(out + 28, h.levels);
    storeLe32(out + 76, 32);
    storeLe32(out + 80, h.formatFlags);
    storeLe32(out + 84, h.fourCC);
    storeLe32(out + 88, h.bits);
    for (int i = 0; i < 4; ++i) storeLe32(out + 92 + 4 * i, h.masks[i]);
    storeLe32(out + 108, h.caps);
}

bool decodeRgba(const Image& image, int level, Bytes& rgba, int& width, int& height) {
    if (level < 0 || image.cube || size_t(level) >= image.levels.size()) return false;
    width = mipDim(image.width, level);
    height = mipDim(image.height, level);
    const Bytes& src = image.levels[size_t(level)];
    // Checked before the output is sized, so a record with a bogus size cannot make us
    // allocate more than its data justify.
    if (src.size() < levelSize(image.format, width, height)) {
        rgba.clear();
        return false;
    }
    const size_t pixels = size_t(width) * size_t(height);
    rgba.assign(pixels * 4, 0);
    uint8_t* o = rgba.data();
    const uint8_t* s = src.data();

    switch (image.format) {
    case Format::Bgr8:
        for (size_t i = 0; i < pixels; ++i, s += 3, o += 4) {
            o[0] = s[2];
            o[1] = s[1];
            o[2] = s[0];
            o[3] = 255;
        }
        return true;
    case Format::Dxt1:
    case Format::Dxt3:
    case Format::Dxt5: {
        // Same block counts as levelSize, which keeps b inside the size checked above.
        const int bw = std::max(1, (width + 3) / 4);
        const int bh = std::max(1, (height + 3) / 4);
        const size_t blockSize = image.format == Format::Dxt1 ? 8 : 16;
        uint8_t block[16][4];
        for (int r = 0; r < bh; ++r) {
            for (int c = 0; c < bw; ++c) {
                const uint8_t* b = s + (size_t(r) * bw + c) * blockSize;
                if (image.format == Format::Dxt1) {
                    decodeColourBlock(b, true, block);
                } else {
                    // These blocks hold 8 bytes of alpha, then 8 of colour. Colour is decoded
                    // first because it sets every alpha to 255.
                    decodeColourBlock(b + 8, false, block);
                    if (image.format == Format::Dxt3) decodeDxt3Alpha(b, block);
                    else decodeDxt5Alpha(b, block);
                }
                for (int i = 0; i < 16; ++i) {
                    const int x = 4 * c + (i & 3);
                    const int y = 4 * r + (i >> 2);
                    // Edge blocks reach past the level: at width 5 the second block covers x =
                    // 4..7 and only x = 4 is written.
                    if (x < width && y < height)
                        std::memcpy(o + (size_t(y) * width + x) * 4, block[i], 4);
                }
            }
        }
        return true;
    }
    case Format::Bgra8:
    default:
        for (size_t i = 0; i < pixels; ++i, s += 4, o += 4) {
            o[0] = s[2];
            o[1] = s[1];
            o[2] = s[0];
            o[3] = s[3];
        }
        return true;
    }
}

} // namespace vesk::render
