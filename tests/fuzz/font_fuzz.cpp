// Both font readers on arbitrary bytes, a second file merged in as a variant, then measurement
// and layout of a text in the result. The first byte picks the magic put in front of each file
// (none, the game font's, BMFont's) and where the input splits into the two files.
#include "engine/gui/font.h"
#include "engine/gui/text_layout.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::engine;

namespace {

std::vector<std::uint8_t> withMagic(int kind, const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out;
    if (kind == 1) out = {0, 0, 0, 3};
    if (kind == 2) out = {'B', 'M', 'F', 3};
    out.insert(out.end(), data, data + size);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int choice = data[0];
    const std::size_t split = 1 + (size - 1) * std::size_t(data[1]) / 255;
    Font font;
    std::size_t pagesAsked = 0;
    const PageSource pages = [&](const std::u16string&) {
        ++pagesAsked;
        return script::Ref<TextureObj>();
    };
    const std::vector<std::uint8_t> base = withMagic(choice % 3, data + 2, split > 2 ? split - 2 : 0);
    const std::vector<std::uint8_t> variant = withMagic(choice / 3 % 3, data + split, size - split);
    readFont(font, base, "fonts/f/normal.fnt", pages);
    readFont(font, variant, "fonts/f/bold", pages);
    // A page costs at least one byte of a file (a name and its NUL, or the whole game font).
    if (pagesAsked > base.size() + variant.size() + 2 || font.pages.size() != pagesAsked) std::abort();

    std::u16string text;
    for (std::size_t i = 2; i + 1 < size && text.size() < 256; i += 2)
        text += static_cast<char16_t>(data[i] | data[i + 1] << 8);
    const float sizes[] = {0.0f, 12.0f, -3.0f};
    const TextParams params{sizes[choice % 3], 14.0f, 1.0f, 2.0f, float(choice) * 4.0f, 3.0f};
    std::size_t quads = 0;
    layoutText(font, text, params, 5, 7, 0xFF808080, choice & 1 ? 0x80000000 : 0, true,
               [&](const TextQuad& q) {
                   ++quads;
                   if (q.page < -1) std::abort();
               },
               [&](std::int32_t page) { return page; });
    if (quads > 2 * text.size()) std::abort();
    (void)measureWidth(font, text, params);
    (void)measureHeight(font, text, params);
    for (char16_t c : text) (void)charAdvance(font, c, params);
    return 0;
}
