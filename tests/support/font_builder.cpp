/*
 * Serialises glyph tables and font blocks into byte vectors, with numbers low byte first. The
 * typed methods build a payload and pass it to chunk() or block(), which put a tag or type and a
 * length before it and append the result to the builder's buffer, so call order is file order.
 * bytes() sets the file header before a copy of that buffer and leaves the builder open to further
 * calls. Missing, repeated or misplaced parts are written as called, without a check.
 */
#include "tests/support/font_builder.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vesk::test {

namespace {
// Shifting makes the result independent of the host's byte order: 0x03010000 becomes 00 00 01 03.
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(std::uint8_t(v >> (8 * k)));
}
void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
} // namespace

GameFontFile& GameFontFile::floatGlyphs(const GameFontTable& table) {
    std::vector<std::uint8_t> p;
    // The floats' bit patterns are kept exactly, so NaN and negative zero survive. The payload is
    // 256 * 16 = 4096 bytes.
    for (const GameFontEntry& e : table)
        for (float f : {e.x, e.y, e.w, e.h}) put32(p, std::bit_cast<std::uint32_t>(f));
    return chunk(kFloatTag, p);
}

GameFontFile& GameFontFile::fixedGlyphs(const GameFontTable& table) {
    std::vector<std::uint8_t> p;
    // 0.0625 is stored as 64 and -0.5 as -512, which is 00 FE FF FF in two's complement. The
    // scaled value must fit 32 signed bits, so inputs have to stay within about two million either
    // way.
    for (const GameFontEntry& e : table)
        for (float f : {e.x, e.y, e.w, e.h})
            put32(p, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(f * 1024.0f))));
    return chunk(kFixedTag, p);
}

GameFontFile& GameFontFile::chunk(std::uint32_t tag, const std::vector<std::uint8_t>& payload) {
    put32(chunks_, tag);
    put32(chunks_, static_cast<std::uint32_t>(payload.size()));
    chunks_.insert(chunks_.end(), payload.begin(), payload.end());
    return *this;
}

std::vector<std::uint8_t> GameFontFile::bytes(std::optional<std::uint32_t> payloadLength) const {
    std::vector<std::uint8_t> b;
    put32(b, 0x03000000);
    // An override changes this field alone; the chunks still follow whole. A given 0 is written as
    // 0, not replaced by the default.
    put32(b, payloadLength.value_or(static_cast<std::uint32_t>(chunks_.size())));
    b.insert(b.end(), chunks_.begin(), chunks_.end());
    return b;
}

GameFontTable gridTable(float w, float h) {
    GameFontTable t;
    // The integer division makes x step once per 16 entries while y steps with each one: entry 35
    // gets x = 2/16 = 0.125 and y = 3/16 = 0.1875.
    for (int i = 0; i < 256; ++i) t[i] = {float(i / 16) / 16.0f, float(i % 16) / 16.0f, w, h};
    return t;
}

BmFontFile& BmFontFile::info(const std::string& face) {
    std::vector<std::uint8_t> p(14, 0);
    p.insert(p.end(), face.begin(), face.end());
    p.push_back(0);
    return block(1, p);
}

BmFontFile& BmFontFile::common(std::uint16_t lineHeight, std::uint16_t scaleW, std::uint16_t scaleH,
                               std::uint16_t pageCount, std::uint16_t base) {
    std::vector<std::uint8_t> p;
    // The file's order is not the parameters' order: base is the last parameter but the second
    // field.
    for (std::uint16_t v : {lineHeight, base, scaleW, scaleH, pageCount}) put16(p, v);
    p.insert(p.end(), 5, 0);
    return block(2, p);
}

BmFontFile& BmFontFile::pages(const std::vector<std::string>& names) {
    std::vector<std::uint8_t> p;
    for (const std::string& n : names) {
        p.insert(p.end(), n.begin(), n.end());
        p.push_back(0);
    }
    return block(3, p);
}

BmFontFile& BmFontFile::chars(const std::vector<BmChar>& list) {
    std::vector<std::uint8_t> p;
    for (const BmChar& c : list) {
        put32(p, c.id);
        // The order here is the record's layout: 4 bytes of id, 7 * 2 of these and 2 single bytes
        // make 20.
        for (std::int16_t v : {c.x, c.y, c.width, c.height, c.xoffset, c.yoffset, c.xadvance})
            put16(p, static_cast<std::uint16_t>(v));
        p.push_back(c.page);
        p.push_back(c.channel);
    }
    return block(4, p);
}

BmFontFile& BmFontFile::block(std::uint8_t type, const std::vector<std::uint8_t>& payload,
                              std::optional<std::int32_t> size) {
    blocks_.push_back(type);
    // A negative size is written in two's complement, -1 as FF FF FF FF, and the payload is still
    // appended whole.
    put32(blocks_, static_cast<std::uint32_t>(size.value_or(static_cast<std::int32_t>(payload.size()))));
    blocks_.insert(blocks_.end(), payload.begin(), payload.end());
    return *this;
}

std::vector<std::uint8_t> BmFontFile::bytes() const {
    std::vector<std::uint8_t> b(4 + blocks_.size());
    b[0] = 'B', b[1] = 'M', b[2] = 'F', b[3] = 3;
    std::copy(blocks_.begin(), blocks_.end(), b.begin() + 4);
    return b;
}

} // namespace vesk::test
