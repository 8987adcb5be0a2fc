/*
 * Loads bitmap fonts from two binary formats, told apart by their first four bytes, into one glyph
 * table keyed by UTF-16 unit. getFont keeps one Font per VM and name: the first request reads the
 * base file, and variants are later read into the same Font, replacing glyphs of equal code and
 * appending their pages. The first file that sets a size fixes it for those that follow. Damage
 * does not stop a load; the first fault found is reported and the readable glyphs are kept.
 * Lookups go through Font::glyph, which substitutes the first glyph for a missing character.
 */
#include "engine/gui/font.h"

#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/night/neighbours.h"
#include "script/vm.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <unordered_map>

namespace vesk::engine {

namespace {

constexpr std::uint32_t kGameFontMagic = 0x03000000;
constexpr std::uint32_t kBmFontMagic = 0x03464D42;  // "BMF" and version 3
constexpr std::uint32_t kFloatGlyphs = 0x03010000;
constexpr std::uint32_t kFixedGlyphs = 0x03020000;
constexpr std::uint64_t kGlyphChunkBytes = 8 + 256 * 16;  // chunk header and table
constexpr std::uint64_t kBmCharBytes = 20;

// Windows-1252 codes whose glyphs also answer the Unicode characters they stand for.
constexpr std::pair<char16_t, char16_t> kAliases[] = {
    {133, 0x2026}, {140, 0x0152}, {146, 0x2019}, {147, 0x201C}, {148, 0x201D}, {150, 0x2013}, {156, 0x0153},
};

// Little-endian fields; one that does not lie wholly inside the bytes reads as 0.
std::uint32_t u32At(ByteView b, std::uint64_t at) {
    // Compares by subtraction, since at + 4 could wrap for a huge offset. With 12 bytes, offset 10
    // leaves 2 and reads as 0.
    if (at > b.size() || b.size() - at < 4) return 0;
    return loadLe32(b.data() + at);
}
std::uint16_t u16At(ByteView b, std::uint64_t at) {
    if (at > b.size() || b.size() - at < 2) return 0;
    return loadLe16(b.data() + at);
}
std::uint8_t u8At(ByteView b, std::uint64_t at) { return at < b.size() ? b[at] : 0; }

// The last write wins: a record for code 146 also sets 0x2019, and a later record for 0x2019
// itself replaces that copy.
void storeGlyph(Font& font, std::uint32_t code, const Glyph& g) {
    const auto c = static_cast<char16_t>(code & 0xFFFF);
    font.glyphs[c] = g;
    for (auto [from, to] : kAliases)
        if (c == from) font.glyphs[to] = g;
}

// One 256-entry table of a glyph chunk; `at` is the table's first byte.
void readGlyphTable(Font& font, ByteView b, std::uint64_t at, bool fixed, std::int32_t page) {
    auto number = [&](std::uint64_t pos) {
        const std::uint32_t raw = u32At(b, pos);
        // Fixed values are signed counts of 1/1024, so raw 512 is 0.5; the others are the bits of
        // a float.
        return fixed ? static_cast<float>(static_cast<std::int32_t>(raw)) / 1024.0f : std::bit_cast<float>(raw);
    };
    // A negative size means none is set yet; the height of entry 0 then becomes the font's size.
    if (font.size < 0) font.size = number(at + 12);
    for (std::uint32_t i = 0; i < 256; ++i) {
        const std::uint64_t e = at + 16 * std::uint64_t(i);
        Glyph g;
        g.x = number(e);
        g.y = number(e + 4);
        g.w = number(e + 8);
        g.h = number(e + 12);
        // The table holds only a rectangle for each code, so the width doubles as the advance.
        g.advance = g.w;
        g.size = font.size;
        g.page = page;
        font.glyphs[static_cast<char16_t>(i)] = g;
    }
    for (auto [from, to] : kAliases) font.glyphs[to] = font.glyphs[from];
}

void noteDamage(std::string* damage, const std::string& what) {
    // Keeps the first fault only; callers may pass null when they do not want the text.
    if (damage && damage->empty()) *damage = what;
}

void readGameFont(Font& font, ByteView b, std::string_view path, const PageSource& pages, std::string* damage) {
    // The page: the path without its extension (from the last "." anywhere), then ".dds".
    std::string page(path.substr(0, std::min(path.size(), path.rfind('.'))));
    // Without a dot, rfind gives npos and the min keeps the whole path; "x/normal.font" becomes
    // "x/normal.dds".
    page += ".dds";
    // Taken before the push, so glyphs of a file read into an already filled font refer to their
    // own page.
    const auto pageIndex = static_cast<std::int32_t>(font.pages.size());
    font.pages.push_back(pages(utf8ToUtf16(page)));

    // The second header word counts the bytes after the 8-byte header. It is widened before the
    // addition so that a huge value cannot wrap.
    const std::uint64_t declared = 8 + std::uint64_t(u32At(b, 4));
    if (declared != b.size())
        noteDamage(damage, formatString("%sthe header gives %llu bytes, the file holds %zu",
                                        declared > b.size() ? "cut short: " : "",
                                        static_cast<unsigned long long>(declared), b.size()));
    // At least 8, because readFont turns away shorter input and declared starts from 8; the
    // subtraction below therefore cannot wrap.
    const std::uint64_t end = std::min<std::uint64_t>(declared, b.size());
    if (end - 8 < 16) return;
    std::uint64_t pos = 8;
    // Each step advances by at least the 8-byte chunk header, so the walk ends even when sizes are
    // 0.
    for (; pos + 8 <= end; pos += 8 + std::uint64_t(u32At(b, pos + 4))) {
        const std::uint32_t tag = u32At(b, pos);
        if (pos + 8 + std::uint64_t(u32At(b, pos + 4)) > end)
            noteDamage(damage, formatString("chunk 0x%08x at byte %llu runs past the end", tag,
                                            static_cast<unsigned long long>(pos)));
        if (tag != kFloatGlyphs && tag != kFixedGlyphs) continue;
        // Checks the fixed table extent against the bytes present, not the chunk's own size, so a
        // chunk with a wrong size still loads if its table is there.
        if (b.size() - pos < kGlyphChunkBytes) {
            noteDamage(damage, formatString("glyph chunk at byte %llu is shorter than its table",
                                            static_cast<unsigned long long>(pos)));
            continue;
        }
        readGlyphTable(font, b, pos + 8, tag == kFixedGlyphs, pageIndex);
    }
    if (pos < end)
        noteDamage(damage, formatString("%llu stray bytes at byte %llu", static_cast<unsigned long long>(end - pos),
                                        static_cast<unsigned long long>(pos)));
}

// Walks blocks made of a type byte, a 4-byte size and a payload. The order matters: the common
// block (2) sets the scales and page count that the page names (3) and chars (4) use, and the
// chars block ends the reading.
void readBmFont(Font& font, ByteView b, std::string_view path, const PageSource& pages, std::string* damage) {
    const std::string folder(path.substr(0, path.find_last_of("/\\") + 1));  // npos + 1 = 0
    // Page numbers in the file count from 0; this shifts them past pages already loaded, so page 0
    // becomes 1 in a font that has one.
    const auto pagesBefore = static_cast<std::int32_t>(font.pages.size());
    // Until a common block says otherwise, values are taken in texels.
    float iW = 1, iH = 1, extraAdvance = 0, lift = 0;
    std::uint32_t announcedPages = 0;
    const std::uint64_t fileEnd = b.size();
    for (std::uint64_t pos = 4; pos + 5 <= fileEnd;) {
        const std::uint8_t type = b[pos];
        const auto rawSize = static_cast<std::int32_t>(u32At(b, pos + 1));
        const std::uint64_t payload = pos + 5;
        // A negative size counts as 0, so each round moves on by at least 5 bytes.
        const std::uint64_t blockEnd = payload + std::uint64_t(std::max(rawSize, 0));
        if (type < 1 || type > 5)
            noteDamage(damage, formatString("block of unknown type %u at byte %llu", unsigned{type},
                                            static_cast<unsigned long long>(pos)));
        else if (blockEnd > fileEnd)
            noteDamage(damage, formatString("block %u at byte %llu runs past the end", unsigned{type},
                                            static_cast<unsigned long long>(pos)));
        if (type == 2) {
            const std::uint16_t lineHeight = u16At(b, payload);
            // Turns texels into fractions of the page: on a page 256 wide, x = 64 becomes 0.25.
            iW = 1.0f / static_cast<float>(u16At(b, payload + 4));
            iH = 1.0f / static_cast<float>(u16At(b, payload + 6));
            announcedPages = u16At(b, payload + 8);
            // The first file sets the size: line height 32 on a page 256 high gives 0.125. A later
            // file with line height 24 on such a page is lifted by (32 - 24) / 2 = 4 texels, or
            // 4/256.
            if (font.size < 0) {
                font.size = static_cast<float>(lineHeight) * iH;
                lift = 0;
            } else {
                // Centres this file's line inside the font's line, on whole texels.
                lift = std::trunc((font.size / iH - static_cast<float>(lineHeight)) * 0.5f) * iH;
            }
            // Integer division: a line height of 19 adds 1 texel to each advance, 32 adds 2.
            extraAdvance = static_cast<float>(lineHeight / 20 + 1) * iW;
        } else if (type == 3 && announcedPages > 0) {
            // Names may not run past the file even where the block claims more.
            const std::uint64_t namesEnd = std::min(blockEnd, fileEnd);
            std::uint64_t q = payload;
            for (std::uint32_t k = 0; k < announcedPages && q < namesEnd; ++k) {
                const auto* first = b.data() + q;
                // The search stops at the end of the file, so an unterminated name takes the
                // remaining bytes, and q then lies past namesEnd and ends the loop.
                const auto* nul = std::find(first, b.data() + fileEnd, std::uint8_t(0));
                std::string name = folder;
                name.append(reinterpret_cast<const char*>(first), static_cast<std::size_t>(nul - first));
                font.pages.push_back(pages(utf8ToUtf16(name)));
                q = static_cast<std::uint64_t>(nul - b.data()) + 1;
            }
        } else if (type == 4) {
            if (blockEnd - payload < kBmCharBytes) {
                noteDamage(damage, formatString("chars block at byte %llu holds no whole record",
                                                static_cast<unsigned long long>(pos)));
                return;
            }
            // A record must fit both the block and the file; a partial one at the tail is dropped.
            for (std::uint64_t r = payload; r + kBmCharBytes <= blockEnd && r + kBmCharBytes <= fileEnd;
                 r += kBmCharBytes) {
                // Fields are signed, which lets offsets be negative.
                auto s16 = [&](std::uint64_t off) { return static_cast<float>(static_cast<std::int16_t>(u16At(b, r + off))); };
                Glyph g;
                g.x = s16(4) * iW;
                g.y = s16(6) * iH;
                g.w = s16(8) * iW;
                g.h = s16(10) * iH;
                g.xOffset = s16(12) * iW;
                g.yOffset = s16(14) * iH + lift;
                g.advance = s16(16) * iW + extraAdvance;
                g.size = font.size;
                g.page = static_cast<std::int32_t>(u8At(b, r + 18)) + pagesBefore;
                storeGlyph(font, u32At(b, r), g);
            }
            return;  // kerning pairs and whatever follows the chars are not read
        }
        pos = blockEnd;
    }
}

// The fonts of each VM, by name exactly as asked for.
using FontCache = std::unordered_map<const script::VM*, script::U16Map<std::unique_ptr<Font>>>;

FontCache& fontCache() {
    static FontCache cache;
    return cache;
}

PageSource pageSource(script::VM& vm) {
    // Captures the VM by reference, so the returned source must not outlive it.
    return [&vm](const std::u16string& name) { return getTexture(vm, name); };
}

} // namespace

bool readFont(Font& font, ByteView bytes, std::string_view path, const PageSource& pages, std::string* damage) {
    // Must start empty, since noteDamage writes only into an empty string. The result is false
    // only for input under 8 bytes or an unknown magic; damage alone still gives true.
    if (damage) damage->clear();
    if (bytes.size() < 8) return false;
    const std::uint32_t magic = u32At(bytes, 0);
    if (magic == kGameFontMagic) readGameFont(font, bytes, path, pages, damage);
    else if (magic == kBmFontMagic) readBmFont(font, bytes, path, pages, damage);
    else return false;
    return true;
}

namespace {

// readFont, with a warning naming the fault of a damaged file that still loads.
bool readFontWarning(Font& font, ByteView bytes, const std::string& path, const PageSource& pages) {
    std::string damage;
    if (!readFont(font, bytes, path, pages, &damage)) return false;
    if (!damage.empty()) logWrite(LogLevel::Warn, "font " + path + ": damaged file, " + damage);
    return true;
}

} // namespace

bool Font::load(script::VM& vm, const std::string& path) {
    Bytes bytes;
    if (!vm.vfs.read(path, bytes)) return false;
    return readFontWarning(*this, bytes, path, pageSource(vm));
}

const Glyph* Font::glyph(char16_t c) const {
    if (c < 256) {
        // A changed glyph count marks the table as stale. Overwriting an existing glyph keeps the
        // count and needs no rebuild, because the table points at the stored glyphs.
        if (latin_.count != glyphs.size()) buildLatin();
        return latin_.at[c];
    }
    if (auto it = glyphs.find(c); it != glyphs.end()) return &it->second;
    // Null only when the font has no glyphs at all.
    return glyphs.empty() ? nullptr : &glyphs.begin()->second;
}

void Font::buildLatin() const {
    const Glyph* first = glyphs.empty() ? nullptr : &glyphs.begin()->second;
    std::fill(std::begin(latin_.at), std::end(latin_.at), first);
    // Relies on glyphs being ordered by code, so that it can stop at the first one from 256 up.
    // Codes without a glyph keep the first glyph filled in above.
    for (auto it = glyphs.begin(); it != glyphs.end() && it->first < 256; ++it) latin_.at[it->first] = &it->second;
    latin_.count = glyphs.size();
}

Font* getFont(script::VM& vm, const std::u16string& name, const std::u16string& variant) {
    auto& fonts = fontCache()[&vm];
    auto [it, added] = fonts.try_emplace(name);
    // The entry stays even if loading fails, so the base files are tried and the warning logged
    // once per name, and callers get an empty Font rather than null.
    if (added) it->second = std::make_unique<Font>();
    Font* font = it->second.get();

    std::string folder = utf16ToUtf8(name);
    // Strips leading slashes for the file path only; the cache key keeps them. A name made of
    // slashes alone gives npos, and the min then erases it all.
    folder.erase(0, std::min(folder.size(), folder.find_first_not_of("/\\")));
    if (added) {
        // The base is "normal.fnt" whenever that file reads, whatever it holds.
        Bytes bytes;
        const std::string fnt = folder + "/normal.fnt";
        const bool loaded = vm.vfs.read(fnt, bytes) ? readFontWarning(*font, bytes, fnt, pageSource(vm))
                                                    : font->load(vm, folder + "/normal.font");
        if (!loaded) logWrite(LogLevel::Warn, formatString("font not found: %s", utf16ToUtf8(name).c_str()));
    }
    if (!variant.empty() && !font->variants.count(variant)) {
        const std::string base = folder + "/" + utf16ToUtf8(variant);
        // Reads into the same Font, over the base glyphs. Only a successful load is recorded, so a
        // missing variant is looked for again on each request.
        if (font->load(vm, base + ".fnt") || font->load(vm, base + ".font")) font->variants.insert(variant);
    }
    return font;
}

// The cache is keyed by the VM's address, so entries must go before another VM can take that
// address. Font pointers handed out for this VM, including those in a SignFontFace, end here.
void dropFonts(const script::VM& vm) { fontCache().erase(&vm); }

} // namespace vesk::engine

namespace vesk::engine {

SignFontFace signFontFace(script::VM& vm, const std::u16string& name) {
    const Font* f = getFont(vm, name);
    SignFontFace face;
    // A font without glyphs leaves face.font unset, and SignFontFace::glyph then returns false.
    if (f && !f->glyphs.empty()) {
        face.font = f;
        // The size is negative until a file sets it, hence the floor of 0.
        face.lineHeight = std::max(f->size, 0.0f);
    }
    return face;
}

// A missing character still returns true with the first glyph's values, as Font::glyph substitutes
// it.
bool SignFontFace::glyph(char16_t c, SignGlyph& out) const {
    const Glyph* g = font ? static_cast<const Font*>(font)->glyph(c) : nullptr;
    if (!g) return false;
    out = {g->x, g->y, g->w, g->h, g->xOffset, g->yOffset, g->advance};
    return true;
}

} // namespace vesk::engine
