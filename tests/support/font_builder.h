#pragma once
// Builds font files byte by byte for tests: the game's own font format (magic 0x03000000, chunks
// holding 256-entry glyph tables) and binary BMFont files of version 3.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

// One glyph table entry of a game font: the glyph's rectangle in page units.
struct GameFontEntry {
    float x = 0, y = 0, w = 0, h = 0;
};
using GameFontTable = std::array<GameFontEntry, 256>;

class GameFontFile {
public:
    static constexpr std::uint32_t kFloatTag = 0x03010000;
    static constexpr std::uint32_t kFixedTag = 0x03020000;

    // A chunk with a table of 32-bit floats.
    GameFontFile& floatGlyphs(const GameFontTable& table);
    // A chunk with a table of signed 32-bit numbers of 1024ths (rounded to nearest).
    GameFontFile& fixedGlyphs(const GameFontTable& table);
    // Any chunk: tag, the payload's length, the payload.
    GameFontFile& chunk(std::uint32_t tag, const std::vector<std::uint8_t>& payload);
    // Magic, payload length (default: the chunks' bytes) and chunks.
    std::vector<std::uint8_t> bytes(std::optional<std::uint32_t> payloadLength = {}) const;

private:
    std::vector<std::uint8_t> chunks_;
};

// A table whose entry i is (i / 16 / 16, (i % 16) / 16, w, h) with every w and h as given.
GameFontTable gridTable(float w, float h);

struct BmChar {
    std::uint32_t id = 0;
    std::int16_t x = 0, y = 0, width = 0, height = 0, xoffset = 0, yoffset = 0, xadvance = 0;
    std::uint8_t page = 0, channel = 15;
};

class BmFontFile {
public:
    // Type 1, with an arbitrary payload (the reader skips it).
    BmFontFile& info(const std::string& face = "Test");
    // Type 2: lineHeight, base, scaleW, scaleH, pages, then five bytes the reader does not use.
    BmFontFile& common(std::uint16_t lineHeight, std::uint16_t scaleW, std::uint16_t scaleH,
                       std::uint16_t pages = 1, std::uint16_t base = 0);
    // Type 3: the names, each followed by NUL.
    BmFontFile& pages(const std::vector<std::string>& names);
    // Type 4: 20 bytes per char.
    BmFontFile& chars(const std::vector<BmChar>& list);
    // Any block; `size` overrides the payload size written in its header.
    BmFontFile& block(std::uint8_t type, const std::vector<std::uint8_t>& payload,
                      std::optional<std::int32_t> size = {});
    // "BMF", 3, then the blocks in order.
    std::vector<std::uint8_t> bytes() const;

private:
    std::vector<std::uint8_t> blocks_;
};

} // namespace vesk::test
