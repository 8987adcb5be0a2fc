// The destination-sign atlas: strips handed out in first-request order and never reused; the
// fonts' glyph pages turned into coverage once per font.
#include "engine/night/sign_atlas.h"

#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/night/neighbours.h"
#include "render/gpu/device.h"
#include "render/image.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace vesk::engine {

namespace {

constexpr int kSignAtlasWidth = 512;
constexpr int kSignStripRows = 48;
constexpr int kSignStrips = 192;

// A font's glyph page as coverage bytes (alpha times luminance).
struct SignFont {
    const void* font = nullptr;  // the font object it was made from; null: no usable font
    std::vector<std::uint8_t> coverage;
    int width = 0, height = 0;
    bool usable = false;
};

struct SignLine {
    const char16_t* fontName;
    const char* pagePath;
    int top, band;
    int threshold;  // -1: keep the page's greys
    int spacing;
};
constexpr SignLine kSmallSignLine{u"/metro/fonts/tahoma-8", "metro/fonts/tahoma-8/normal.dds", 0, 14, 110, -2};
constexpr SignLine kLargeSignLine{u"/metro/fonts/blair-18", "metro/fonts/blair-18/normal.dds", 16, 32, -1, 0};

struct SignAtlasState {
    unsigned texture = 0;
    std::map<std::u16string, SignSlot> texts;
    std::int32_t nextStrip = 0;
    std::map<std::u16string, SignFont> fonts;
};

// Lives until the process ends: the vehicles may ask for a text at any time.
SignAtlasState& signAtlasState() {
    static auto* state = new SignAtlasState();
    return *state;
}

// The font of a line, its page read again whenever the VM's font object is another one (a new
// VM, or a font that was missing before).
const SignFont& signFontFor(script::VM& vm, const SignLine& line) {
    const SignFontFace face = signFontFace(vm, line.fontName);
    SignFont& entry = signAtlasState().fonts[line.fontName];
    if (entry.font && entry.font == face.font) return entry;
    entry = SignFont{};
    entry.font = face.font;
    Bytes bytes, rgba;
    render::Image page;
    int w = 0, h = 0;
    if (face.font && vm.vfs.read(line.pagePath, bytes) && render::parseDds(bytes, page, nullptr) &&
        render::decodeRgba(page, 0, rgba, w, h) && w > 0 && h > 0) {
        entry.width = w;
        entry.height = h;
        entry.coverage.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        for (std::size_t i = 0; i < entry.coverage.size(); ++i) {
            const std::uint8_t* p = &rgba[i * 4];
            const int luminance = (30 * p[0] + 59 * p[1] + 11 * p[2]) / 100;
            entry.coverage[i] = static_cast<std::uint8_t>(p[3] * luminance / 255);
        }
        entry.usable = true;
    } else {
        logWrite(LogLevel::Warn, formatString("signs: font %s not usable", line.pagePath));
    }
    return entry;
}

// A page fraction in texels, rounded half away from zero; kept far inside the integer range so
// that a font file's nonsense cannot overflow the sums below.
long long signTexels(float fraction, int size) {
    const float v = fraction * static_cast<float>(size);
    if (!std::isfinite(v)) return 0;
    return std::lroundf(std::clamp(v, -1.0e7f, 1.0e7f));
}

// Draws `text` into rows line.top .. + band of the 512 x 48 strip buffer; the used width.
float renderSignLine(script::VM& vm, std::vector<std::uint8_t>& strip, const SignLine& line,
                     const std::u16string& text) {
    const SignFont& font = signFontFor(vm, line);
    if (!font.usable) return 0;
    if (text.empty()) return 2;
    const SignFontFace face = signFontFace(vm, line.fontName);
    const int W = font.width, H = font.height;
    const float lift = std::floor((line.band - face.lineHeight * H) * 0.5f);
    const long long y0 = line.top + (std::isfinite(lift) ? static_cast<long long>(std::clamp(lift, -1.0e7f, 1.0e7f)) : 0);
    long long pen = 1;
    for (char16_t unit : text) {
        SignGlyph g;
        if (!face.glyph(unit, g)) continue;
        const long long gx = signTexels(g.left, W), gy = signTexels(g.top, H);
        const long long gw = signTexels(g.width, W), gh = signTexels(g.height, H);
        if (gw > 0 && gh > 0) {
            const long long rowBase = signTexels(g.yOffset, H) + y0;
            const long long colBase = pen + signTexels(g.xOffset, W);
            // Only rows inside the band and the page, columns inside the atlas and the page.
            const long long i0 = std::max({0LL, line.top - rowBase, -gy});
            const long long i1 = std::min({gh, line.top + line.band - rowBase, H - gy});
            const long long j0 = std::max({0LL, -colBase, -gx});
            const long long j1 = std::min({gw, kSignAtlasWidth - colBase, W - gx});
            for (long long i = i0; i < i1; ++i)
                for (long long j = j0; j < j1; ++j) {
                    int v = font.coverage[static_cast<std::size_t>((gy + i) * W + gx + j)];
                    if (line.threshold >= 0) v = v >= line.threshold ? 255 : 0;
                    std::uint8_t& t = strip[static_cast<std::size_t>((rowBase + i) * kSignAtlasWidth + colBase + j)];
                    t = std::max(t, static_cast<std::uint8_t>(v));
                }
        }
        const long long advance = signTexels(g.advance, W) + line.spacing;
        pen = std::min(pen + std::max(advance, 1LL), 1LL << 40);
    }
    return static_cast<float>(std::min(pen + 1, static_cast<long long>(kSignAtlasWidth)));
}

} // namespace

unsigned signAtlasTexture() { return signAtlasState().texture; }

SignSlot signText(script::VM& vm, const std::u16string& text) {
    if (text.empty() || !render::gpu::hasDevice()) return {};
    SignAtlasState& s = signAtlasState();
    if (auto it = s.texts.find(text); it != s.texts.end()) return it->second;
    if (s.nextStrip >= kSignStrips) return {};
    render::gpu::Device* d = render::gpu::dev();
    if (!s.texture) {
        s.texture = d->createTexture(false, 1);
        render::gpu::SamplingState sampling;
        sampling.minFilter = sampling.magFilter = 1;
        sampling.wrapS = sampling.wrapT = sampling.wrapR = 1;
        d->textureSampling(s.texture, &sampling);
        const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(kSignAtlasWidth) * kSignStripRows * kSignStrips);
        d->textureImage(s.texture, 0, 0, render::gpu::Format::R8, kSignAtlasWidth, kSignStripRows * kSignStrips,
                        render::gpu::PixelLayout::R8, zeros.data(), zeros.size());
        // The texture is the device's: once the display that owns the device closes, its number
        // means nothing (or another texture), so the atlas starts over on the next device.
        whenDisplayCloses([] {
            SignAtlasState& st = signAtlasState();
            st.texture = 0;
            st.texts.clear();
            st.nextStrip = 0;
        });
    }
    const std::int32_t strip = s.nextStrip++;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kSignAtlasWidth) * kSignStripRows, 0);
    SignSlot slot;
    slot.strip = strip;
    slot.smallWidth = renderSignLine(vm, pixels, kSmallSignLine, text);
    slot.largeWidth = renderSignLine(vm, pixels, kLargeSignLine, text);
    d->textureSubImage(s.texture, 0, 0, kSignStripRows * strip, kSignAtlasWidth, kSignStripRows,
                       render::gpu::PixelLayout::R8, pixels.data());
    s.texts[text] = slot;
    return slot;
}

} // namespace vesk::engine
