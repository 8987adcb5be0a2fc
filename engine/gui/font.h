#pragma once
// Bitmap fonts: glyph rectangles on page textures, read from the game's own font files and from
// binary BMFont files (version 3), and the font cache of getFont. Main thread only.
#include "core/bytes.h"
#include "engine/gui/texture_registry.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

// Lengths in page units: fractions of the page's width (horizontal) and height (vertical).
// Dividing by `size` gives line units (one line of the font = 1); layout skips glyphs whose
// `size` is not positive, and measurement counts them 0 wide.
struct Glyph {
    float x = 0, y = 0, w = 0, h = 0;  // the image's rectangle in the page
    float xOffset = 0;                 // pen position to the image's left edge
    float yOffset = 0;                 // line top to the image's top edge
    float advance = 0;                 // pen move after the glyph
    float size = 0;                    // the font's size when the glyph was read
    std::int32_t page = 0;             // index into Font::pages
};

// Registers a page texture by name (getTexture in the engine); readers call it once per page.
using PageSource = std::function<script::Ref<TextureObj>(const std::u16string& name)>;

struct Font {
    // Code unit -> glyph, ordered: lookups are logarithmic, the fallback is the first entry.
    std::map<char16_t, Glyph> glyphs;
    std::vector<script::Ref<TextureObj>> pages;
    std::set<std::u16string> variants;  // variant names merged so far
    float size = -1;                    // line height in page units; set by the first file only

    // Reads the font file at `path` through the VM's file system into this font. False when it
    // cannot be read, is shorter than 8 bytes or starts with neither magic; true otherwise, even
    // when it held no glyph.
    bool load(script::VM& vm, const std::string& path);
    // The glyph of `c`, else the glyph of the smallest code, else (no glyphs) null.
    const Glyph* glyph(char16_t c) const;

private:
    // Answers of glyph() for the codes below 256, which most texts are made of: layout asks once
    // per character every frame, and a table beats the map's walk. Map nodes never move, and
    // glyphs are only added or replaced in place (never erased), so the table holds while the
    // glyph count is the one it was built at; a changed count rebuilds it on the next lookup.
    // A copy of a font starts without a table (the copied one points into the other map).
    struct LatinTable {
        static constexpr std::size_t kNone = ~std::size_t(0);
        const Glyph* at[256] = {};
        std::size_t count = kNone;  // glyphs.size() when built
        LatinTable() = default;
        LatinTable(const LatinTable&) {}
        LatinTable& operator=(const LatinTable&) {
            count = kNone;
            return *this;
        }
    };
    void buildLatin() const;
    mutable LatinTable latin_;
};

// Reads font file bytes into `font` (the readers of load, without the file system); `path` names
// the file for its pages. Truncated files read as far as they go: fields past the end read as 0,
// glyph chunks short of their table are skipped, a chars block short of one record ends reading;
// the first such fault goes to `damage` (emptied for a sound file), which load logs as a warning
// "font PATH: damaged file, FAULT".
bool readFont(Font& font, ByteView bytes, std::string_view path, const PageSource& pages,
              std::string* damage = nullptr);

// The cached font of `name` (exactly as given) with `variant` merged in (empty: none); never null.
// The first request loads "<name>/normal.fnt", else "<name>/normal.font", the leading slashes
// of the name removed; a base that does not load logs "font not found: <name>" once and leaves
// the font empty. A variant is loaded once ("<name>/<variant>.fnt", else ".font") into the same
// font; one that fails is tried again on the next request. Fonts stay until the VM goes.
Font* getFont(script::VM& vm, const std::u16string& name, const std::u16string& variant = {});

// Forgets the fonts that `vm` loaded (called when its classes go).
void dropFonts(const script::VM& vm);

} // namespace vesk::engine
