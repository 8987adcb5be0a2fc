#include "engine/gui/text_layout.h"

#include <algorithm>

namespace vesk::engine {

namespace {

constexpr char16_t kColourCode = 4;
constexpr char16_t kBaseColour = 5;
constexpr char16_t kTab = 9;
constexpr char16_t kLineBreak = 10;
constexpr char16_t kReturn = 13;
constexpr char16_t kSpace = 32;
constexpr std::size_t kColourCodeLength = 9;  // the code and AARRGGBB

// A glyph of size 0 or less (an empty first entry of a game font, chars read before a BMFont's
// common block) has no line to be measured against: it is 0 wide, as layout skips it.
bool measurable(const Glyph& g) { return g.size > 0; }

// Screen advance of a glyph.
float screenAdvance(const Glyph& g, const TextParams& p) {
    return measurable(g) ? p.letterSpacing + p.size * g.advance / g.size : 0.0f;
}

// Advance of a glyph in line units, with the letter spacing `s` already in line units.
float lineAdvance(const Glyph& g, float s) { return measurable(g) ? g.advance / g.size + s : 0.0f; }

// The width reached from `width` by the word that follows a space at text[i - 1]: colour codes
// are passed over; the word ends at a character below 33, a glyph of size 0, a character without
// glyph, or once the width passes `limit`.
template <typename Advance>
float wordEnd(const Font& font, std::u16string_view text, std::size_t i, float width, float limit,
              Advance advance) {
    while (i < text.size()) {
        const char16_t c = text[i];
        if (c == kBaseColour) {
            ++i;
            continue;
        }
        if (c == kColourCode) {
            i += kColourCodeLength;
            continue;
        }
        const Glyph* g = font.glyph(c);
        if (!g || c < 33 || g->size == 0) break;
        width += advance(*g);
        ++i;
        if (width > limit) break;
    }
    return width;
}

std::uint32_t hexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return 0;
}

// The colour of the code whose eight digits start at `digits`: the first digit of each byte
// counts (times 17), and the alpha is scaled by the base colour's.
std::uint32_t codeColour(const char16_t* digits, std::uint32_t base) {
    const std::uint32_t a = hexDigit(digits[0]) * 17, r = hexDigit(digits[2]) * 17;
    const std::uint32_t g = hexDigit(digits[4]) * 17, b = hexDigit(digits[6]) * 17;
    const std::uint32_t alpha = a * (base >> 24) / 256;
    return alpha << 24 | r << 16 | g << 8 | b;
}

void setCorners(TextQuad& q, float x0, float y0, float x1, float y1) {
    q.x[0] = x0, q.x[1] = x0, q.x[2] = x1, q.x[3] = x1;
    q.y[0] = y0, q.y[1] = y1, q.y[2] = y1, q.y[3] = y0;
}

} // namespace

float charAdvance(const Font& font, char16_t c, const TextParams& params) {
    if (c == kColourCode || c == kBaseColour || c == kLineBreak || c == kReturn) return 0.0f;
    const Glyph* g = font.glyph(c);
    return g ? screenAdvance(*g, params) : 0.0f;
}

float measureWidth(const Font& font, std::u16string_view text, const TextParams& params) {
    float widest = 0.0f, line = 0.0f;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == kColourCode) {
            i += kColourCodeLength - 1;
        } else if (c == kLineBreak) {
            widest = std::max(widest, line);
            line = 0.0f;
        } else if (c != kBaseColour && c != kReturn) {
            line += charAdvance(font, c, params);
        }
    }
    return std::max(widest, line);
}

float measureHeight(const Font& font, std::u16string_view text, const TextParams& params) {
    float height = params.lineHeight;
    if (text.empty()) return height;
    const float lineStep = params.lineHeight + params.lineSpacing;
    const float tabStep = 3.0f * (params.size + params.letterSpacing);
    auto advance = [&params](const Glyph& g) { return screenAdvance(g, params); };
    float width = 0.0f, tab = 0.0f;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == kColourCode) {
            i += kColourCodeLength - 1;
            continue;
        }
        if (c == kBaseColour || c == kReturn) continue;
        if (c == kTab) {
            width = tab + tabStep;
            tab = width;
            continue;
        }
        if (c == kLineBreak) {
            height += lineStep;
            width = tab = 0.0f;
            continue;
        }
        const Glyph* g = font.glyph(c);
        if (!g) continue;
        if (c == kSpace) {
            width += advance(*g);
            if (wordEnd(font, text, i + 1, width, params.wrapWidth, advance) > params.wrapWidth) {
                height += lineStep;
                width = tab = 0.0f;
            }
            continue;
        }
        if (!measurable(*g)) continue;
        const float a = advance(*g);
        if (width + a > params.wrapWidth) {
            height += lineStep;
            width = a;
            tab = 0.0f;
        } else {
            width += a;
        }
    }
    return height;
}

void layoutText(const Font& font, std::u16string_view text, const TextParams& params, float x, float y,
                std::uint32_t color, std::uint32_t background, bool colourCodes,
                FunctionRef<void(const TextQuad&)> quad, FunctionRef<int(std::int32_t page)> pageHeight) {
    // Positions run in line units (screen lengths over `size`) and scale back per corner.
    const float wrap = params.wrapWidth / params.size;
    const float s = params.letterSpacing / params.size;
    const float lineStep = 1.0f + params.lineSpacing / params.size;
    const float tabStep = 3.0f * (1.0f + s);
    auto advance = [s](const Glyph& g) { return lineAdvance(g, s); };
    float pen = params.indent / params.size, line = 0.0f, tab = 0.0f;
    std::uint32_t current = color;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t c = text[i];
        switch (c) {
        case kColourCode:
            if (colourCodes && n - i - 1 >= 8) current = codeColour(text.data() + i + 1, color);
            i += kColourCodeLength - 1;
            continue;
        case kBaseColour:
            if (colourCodes) current = color;
            continue;
        case kTab:
            // The k-th tab of a line goes to k tab steps, wherever the pen is.
            tab += tabStep;
            pen = tab;
            continue;
        case kLineBreak:
            line += lineStep;
            pen = tab = 0.0f;
            continue;
        case kReturn:
            continue;
        default:
            break;
        }
        const Glyph* g = font.glyph(c);
        if (!g || !measurable(*g)) continue;
        if (c == kSpace) {
            pen += g->advance / g->size + s;
            if (wordEnd(font, text, i + 1, pen, wrap, advance) > wrap) {
                line += lineStep;
                pen = tab = 0.0f;
            }
            continue;
        }
        const float a = g->advance / g->size + s;
        float placed = pen;
        if (pen + a > wrap) {
            line += lineStep;
            placed = 0.0f;
            tab = 0.0f;
        }
        TextQuad q;
        if (background >= 0x01000000u) {
            q.page = -1;
            setCorners(q, x + params.size * placed, y + params.lineHeight * line, x + params.size * (placed + a),
                       y + params.lineHeight * (line + 1.0f));
            q.color = background;
            quad(q);
        }
        int texels = pageHeight(g->page);
        if (texels < 2) texels = 1;
        const float t = 1.0f / static_cast<float>(texels);
        const float e = 1.0f / (g->size * static_cast<float>(texels));
        q.page = g->page;
        setCorners(q, x + params.size * (placed + g->xOffset / g->size - e),
                   y + params.lineHeight * (line + g->yOffset / g->size - e),
                   x + params.size * (placed + (g->xOffset + g->w) / g->size + e),
                   y + params.lineHeight * (line + (g->yOffset + g->h) / g->size + e));
        const float u0 = g->x - t, u1 = g->x + g->w + t, v0 = g->y - t, v1 = g->y + g->h + t;
        q.u[0] = u0, q.u[1] = u0, q.u[2] = u1, q.u[3] = u1;
        q.v[0] = v0, q.v[1] = v1, q.v[2] = v1, q.v[3] = v0;
        q.color = current;
        quad(q);
        pen = placed + a;
    }
}

} // namespace vesk::engine
