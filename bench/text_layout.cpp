// Text layout and measurement of a long paragraph, as the GUI pass does for every visible text
// every frame, against stb_easy_font laying out and measuring the same ASCII text. Heap
// allocations during the calls are counted (layout must make none). Sizes double to show growth;
// the wrapped case runs the word look-ahead at every space.
#define STB_EASY_FONT_IMPLEMENTATION
#include <stb/stb_easy_font.h>

#include "engine/gui/text_layout.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {
std::uint64_t allocations = 0;
}

// Out of line, so that the compiler never pairs an inlined free with a new expression.
[[gnu::noinline]] void* operator new(std::size_t n) {
    ++allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace vesk::engine;

// Printable ASCII on one 256x256 page of 16x16 cells, line height 16 texels: glyph size 1/16.
const Font& asciiFont() {
    static const Font font = [] {
        Font f;
        f.size = 16.0f / 256;
        for (int c = 32; c < 127; ++c) {
            Glyph g;
            g.x = float(c % 16) * 16 / 256;
            g.y = float(c / 16) * 16 / 256;
            g.w = 7.0f / 256;
            g.h = 12.0f / 256;
            g.yOffset = 2.0f / 256;
            g.advance = float(6 + c % 3) / 256;
            g.size = f.size;
            f.glyphs[char16_t(c)] = g;
        }
        return f;
    }();
    return font;
}

// Words of 2 to 9 letters; with `breaks`, a line break after about every 80 characters.
std::string paragraph(std::size_t glyphs, bool breaks) {
    std::mt19937 rng(7);
    std::string s;
    std::size_t column = 0;
    while (s.size() < glyphs) {
        const int len = 2 + int(rng() % 8);
        for (int k = 0; k < len; ++k) s += char('a' + rng() % 26);
        column += len + 1;
        if (breaks && column > 80) {
            s += '\n';
            column = 0;
        } else {
            s += ' ';
        }
    }
    s.resize(glyphs);
    return s;
}

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

const TextParams kNoWrap{12, 12, 0, 2, 1e9f, 0};
const TextParams kWrap{12, 12, 0, 2, 400, 0};

struct QuadBuffer {
    std::vector<TextQuad> quads;
    explicit QuadBuffer(std::size_t n) { quads.reserve(2 * n); }
};

// One layout into a buffer reserved beforehand, as the GUI pass fills its vertex batch.
void layoutInto(QuadBuffer& out, const std::u16string& text, const TextParams& p) {
    out.quads.clear();
    layoutText(asciiFont(), text, p, 0, 0, 0xFFFFFFFF, 0, true,
               [&out](const TextQuad& q) { out.quads.push_back(q); }, [](std::int32_t) { return 256; });
}

void report(benchmark::State& state, std::uint64_t allocs) {
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["allocs_per_call"] = double(allocs) / double(state.iterations());
}

// Range 0: glyphs; range 1: 1 wraps at 400 units (no line breaks in the text), 0 breaks lines
// every 80 characters without wrapping.
void BM_layoutText(benchmark::State& state) {
    const bool wrapped = state.range(1) != 0;
    const std::u16string text = wide(paragraph(std::size_t(state.range(0)), !wrapped));
    QuadBuffer out(text.size());
    std::uint64_t allocs = 0;
    for (auto _ : state) {
        const std::uint64_t before = allocations;
        layoutInto(out, text, wrapped ? kWrap : kNoWrap);
        allocs += allocations - before;
        benchmark::DoNotOptimize(out.quads.data());
    }
    report(state, allocs);
}
BENCHMARK(BM_layoutText)->ArgsProduct({{10000, 20000}, {0, 1}});

void BM_stbEasyFontPrint(benchmark::State& state) {
    std::string text = paragraph(std::size_t(state.range(0)), true);
    std::vector<char> vertices(text.size() * 400);  // the header's guide: ~270 bytes a character
    for (auto _ : state) {
        const int quads = stb_easy_font_print(0, 0, text.data(), nullptr, vertices.data(), int(vertices.size()));
        benchmark::DoNotOptimize(quads);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_stbEasyFontPrint)->Arg(10000)->Arg(20000);

void BM_measureWidth(benchmark::State& state) {
    const std::u16string text = wide(paragraph(std::size_t(state.range(0)), true));
    std::uint64_t allocs = 0;
    for (auto _ : state) {
        const std::uint64_t before = allocations;
        benchmark::DoNotOptimize(measureWidth(asciiFont(), text, kNoWrap));
        allocs += allocations - before;
    }
    report(state, allocs);
}
BENCHMARK(BM_measureWidth)->Arg(10000)->Arg(20000);

void BM_measureHeightWrapped(benchmark::State& state) {
    const std::u16string text = wide(paragraph(std::size_t(state.range(0)), false));
    for (auto _ : state) benchmark::DoNotOptimize(measureHeight(asciiFont(), text, kWrap));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_measureHeightWrapped)->Arg(10000)->Arg(20000);

void BM_stbEasyFontWidth(benchmark::State& state) {
    std::string text = paragraph(std::size_t(state.range(0)), true);
    for (auto _ : state) benchmark::DoNotOptimize(stb_easy_font_width(text.data()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_stbEasyFontWidth)->Arg(10000)->Arg(20000);

// Both sides on the same 10k-glyph text in one loop: our time over stb_easy_font's.
template <typename F>
double secondsPerCall(F&& f, int calls) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < calls; ++k) f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / calls;
}

void BM_ratioToStbEasyFont(benchmark::State& state) {
    std::string text = paragraph(10000, true);
    const std::u16string text16 = wide(text);
    QuadBuffer out(text.size());
    std::vector<char> vertices(text.size() * 400);
    double layout = 0, stbLayout = 0, width = 0, stbWidth = 0;
    for (auto _ : state) {
        layout += secondsPerCall([&] { layoutInto(out, text16, kNoWrap); }, 20);
        stbLayout += secondsPerCall([&] {
            benchmark::DoNotOptimize(stb_easy_font_print(0, 0, text.data(), nullptr, vertices.data(), int(vertices.size())));
        }, 20);
        width += secondsPerCall([&] { benchmark::DoNotOptimize(measureWidth(asciiFont(), text16, kNoWrap)); }, 20);
        stbWidth += secondsPerCall([&] { benchmark::DoNotOptimize(stb_easy_font_width(text.data())); }, 20);
    }
    state.counters["layout_vs_stb"] = layout / stbLayout;
    state.counters["width_vs_stb"] = width / stbWidth;
}
BENCHMARK(BM_ratioToStbEasyFont)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
