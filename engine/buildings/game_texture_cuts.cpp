/*
 * Turns rectangles of the game's own textures into textures for building material slots. A table
 * maps a slot to a source path and rectangle; loading decodes the source through a cache kept for
 * the whole process, copies the rectangle out, optionally recolours it and makes it tileable, then
 * uploads it. A source that cannot be decoded is cached with empty pixels, which the cutting step
 * refuses, so the failure reaches the caller as texture id 0. The cache has no lock, so calls must
 * not overlap between threads.
 */
#include "engine/buildings/game_texture_cuts.h"

#include "core/log.h"
#include "core/vfs.h"
#include "engine/display.h"
#include "render/image.h"
#include "script/vm.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>

namespace vesk::engine {

namespace {

// These paths are also the cache keys, so slots naming the same file share one decoded image.
constexpr const char* kWarehouses = "metro/objects/buildings/small-warehouses/s_warehouses.dds";
constexpr const char* kCityHouse1 = "metro/objects/buildings/cityhouse01/cityhouse01.dds";
constexpr const char* kCityHouse2 = "metro/objects/buildings/cityhouse02/cityhouse02.dds";
constexpr const char* kChurch = "metro/objects/buildings/church/church.dds";
constexpr const char* kCathedral = "metro/objects/buildings/cathedral/cathedral.dds";
constexpr const char* kOffices = "metro/objects/buildings/government-offices/govermentoffices.dds";
constexpr const char* kTownBuildings = "metro/objects/buildings/small-townbuildings/small_town_bldg.dds";
constexpr const char* kOffice1 = "metro/objects/buildings/officebuilding01/officebuilding01.dds";

// Sorted by slot; several slots share a rectangle and differ only in their materials.
constexpr std::array<GameTextureCut, 38> kCuts{{
    {0, kWarehouses, 717, 0, 153, 186},       {1, kWarehouses, 928, 198, 51, 77},
    {6, kWarehouses, 717, 205, 205, 243},     {7, kWarehouses, 717, 205, 205, 243},
    {8, kWarehouses, 717, 205, 205, 243},     {10, kCityHouse1, 392, 150, 112, 200},
    {11, kCityHouse2, 385, 255, 127, 130},    {12, kWarehouses, 717, 0, 153, 186},
    {13, kChurch, 717, 307, 61, 123},         {32, kChurch, 717, 307, 61, 123},
    {33, kChurch, 717, 307, 61, 123},         {34, kChurch, 717, 307, 61, 123},
    {35, kCathedral, 640, 640, 256, 256},     {36, kChurch, 717, 307, 61, 123},
    {37, kCityHouse1, 392, 10, 112, 100},     {38, kCathedral, 640, 640, 256, 256},
    {39, kCathedral, 6, 6, 256, 256},         {44, kOffices, 176, 748, 76, 80},
    {45, kOffices, 361, 552, 54, 90},         {46, kCityHouse1, 65, 66, 43, 60},
    {47, kCityHouse1, 62, 195, 63, 125},      {48, kCityHouse2, 85, 64, 45, 60},
    {49, kCityHouse2, 10, 250, 60, 72},       {50, kTownBuildings, 461, 270, 45, 72},
    {51, kTownBuildings, 768, 262, 45, 73},   {52, kTownBuildings, 326, 749, 54, 77},
    {53, kTownBuildings, 64, 595, 38, 64},    {54, kTownBuildings, 704, 646, 211, 64},
    {55, kOffice1, 474, 13, 204, 121},        {56, kOffice1, 320, 300, 160, 90},
    {57, kWarehouses, 538, 72, 140, 68},      {58, kCathedral, 438, 32, 118, 186},
    {59, kCathedral, 282, 599, 64, 79},       {60, kCathedral, 582, 339, 160, 160},
    {61, kCathedral, 957, 288, 67, 119},      {62, kChurch, 317, 287, 210, 220},
    {63, kChurch, 380, 326, 85, 68},          {64, kChurch, 620, 22, 400, 168},
}};

// Path -> decoded texture; only grows. std::less<> lets lookups take a string_view.
std::map<std::string, DecodedGameTexture, std::less<>>& decodeCache() {
    // Map nodes do not move when others are added, and nothing is erased, so references and
    // pointers handed out from here stay valid as the cache grows.
    static std::map<std::string, DecodedGameTexture, std::less<>> cache;
    return cache;
}

// A recoloured channel as its byte: below 0 (or NaN) 0, above 255 255, else truncated.
std::uint8_t colourByte(float v) {
    // Written as a negation because every comparison with NaN is false. Both checks must come
    // before the cast, since converting a float outside the byte range is undefined.
    if (!(v > 0.0f)) return 0;
    if (v > 255.0f) return 255;
    return static_cast<std::uint8_t>(v);
}

// Moves each colour towards or away from the pixel's grey value L, then scales it; alpha is kept.
// With saturation 0.5 and brightness 1, (200, 100, 50) has L = 124.5 and becomes (162, 112, 87).
void recolour(std::vector<std::uint8_t>& pixels, float saturation, float brightness) {
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        // Read before the loop below overwrites the pixel, so all three channels use the same L.
        const float R = pixels[i], G = pixels[i + 1], B = pixels[i + 2];
        const float L = (0.11f * B) + ((0.3f * R) + (0.59f * G));
        for (std::size_t c = 0; c < 3; ++c)
            pixels[i + c] = colourByte((((static_cast<float>(pixels[i + c]) - L) * saturation) + L) * brightness);
    }
}

// Blends the cut with itself shifted by half its size both ways: the borders show the shifted
// copy, so opposite borders continue each other; from 22 % of the size inwards nothing changes.
void makeTileable(std::vector<std::uint8_t>& pixels, std::int32_t W, std::int32_t H) {
    // The blend reads pixels half an image away, which may already have been rewritten, so it
    // needs an untouched source.
    const std::vector<std::uint8_t> copy = pixels;
    const float fw = 0.22f * static_cast<float>(W), fh = 0.22f * static_cast<float>(H);
    auto at = [W](std::int32_t x, std::int32_t y) {
        return (static_cast<std::size_t>(y) * static_cast<std::size_t>(W) + static_cast<std::size_t>(x)) * 4;
    };
    for (std::int32_t y = 0; y < H; ++y) {
        const float ty = static_cast<float>(std::min(H - 1 - y, y)) / fh;
        // With H = 100, row 0 shows row 50 and row 99 shows row 49. These are neighbours in the
        // source, which is why the repeat has no seam.
        const std::int32_t y2 = (y + H / 2) % H;
        for (std::int32_t x = 0; x < W; ++x) {
            const float tx = static_cast<float>(std::min(W - 1 - x, x)) / fw;
            // The nearer border decides, so corners follow the shifted copy as well. With W = 100
            // the weight runs from 0 at x = 0 to 1 at x = 22.
            const float t = std::clamp(std::min(tx, ty), 0.0f, 1.0f);
            // Smoothstep: it levels off at both ends, so the blend zone shows no visible edge; t =
            // 0.25 gives 0.156 and t = 0.5 gives 0.5.
            const float s = (t * t) * (3.0f - (2.0f * t));
            const std::int32_t x2 = (x + W / 2) % W;
            const std::size_t p = at(x, y), q = at(x2, y2);
            for (std::size_t c = 0; c < 4; ++c) {
                // The 0.5 makes the truncating cast round to nearest; a full 255 becomes 255.5,
                // hence the limit below. Alpha is blended too.
                const float v = ((static_cast<float>(copy[p + c]) * s) + (static_cast<float>(copy[q + c]) * (1.0f - s))) +
                                0.5f;
                pixels[p + c] = static_cast<std::uint8_t>(std::min(v, 255.0f));
            }
        }
    }
}

} // namespace

// A binary search, so the table must stay sorted by slot. A gap lands on the next entry and is
// rejected by the equality test: slot 9 finds 10 and gives null. The pointer leads into the
// constant table and needs no freeing.
const GameTextureCut* gameTextureCutFor(std::int32_t slot) {
    const auto it = std::lower_bound(kCuts.begin(), kCuts.end(), slot,
                                     [](const GameTextureCut& c, std::int32_t s) { return c.slot < s; });
    return it != kCuts.end() && it->slot == slot ? &*it : nullptr;
}

// Only looks and never decodes. A path that failed earlier is found too, so a non-null result can
// still have empty pixels.
const DecodedGameTexture* findDecodedGameTexture(std::string_view path) {
    const auto& cache = decodeCache();
    const auto it = cache.find(path);
    return it == cache.end() ? nullptr : &it->second;
}

// Decodes a path at most once. Failures are stored like successes, so a missing file is read and
// warned about only the first time.
const DecodedGameTexture& decodedGameTexture(script::VM& vm, const char* path) {
    auto& cache = decodeCache();
    const std::string key = path ? path : "";
    if (const auto it = cache.find(key); it != cache.end()) return it->second;
    DecodedGameTexture entry;
    Bytes file;
    render::Image image;
    // Each step needs the result of the one before, and the short circuit stops at the first
    // failure.
    bool ok = !key.empty() && vm.vfs.read(key, file, nullptr) && render::parseDds(file, image, nullptr, 0);
    ok = ok && render::decodeRgba(image, 0, entry.pixels, entry.width, entry.height);
    if (!ok) {
        logWrite(LogLevel::Warn, "proc buildings: the game texture " + key + " is missing (drawn one used)");
        // Empty pixels are the mark of failure, so anything a broken decode left behind must go.
        entry.pixels.clear();
    }
    return cache.emplace(key, std::move(entry)).first->second;
}

// Leaves `out` untouched when it returns false. A rectangle reaching outside the image is refused,
// not trimmed.
bool cutGameTexture(const DecodedGameTexture& image, std::int32_t x, std::int32_t y, std::int32_t width,
                    std::int32_t height, float saturation, float brightness, bool tile, GameTextureCutPixels& out) {
    // A width below 1 asks for the whole image; x, y and height are then ignored.
    if (width < 1) {
        x = 0;
        y = 0;
        width = image.width;
        height = image.height;
    }
    // 64-bit sums: a rectangle near the int32 limit must not wrap into the image.
    if (x < 0 || y < 0 || image.pixels.empty() || width < 1 || height < 1 ||
        std::int64_t{x} + width > image.width || std::int64_t{y} + height > image.height)
        return false;
    // The row copies below trust width and height, so a buffer shorter than these claim would be
    // read past its end.
    if (image.pixels.size() < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return false;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    out.width = width;
    out.height = height;
    out.pixels.assign(rowBytes * static_cast<std::size_t>(height), 0);
    // The cut is stored bottom row first.
    for (std::int32_t j = 0; j < height; ++j) {
        // For y = 205 and height 243 the first stored row is source row 447 and the last is 205.
        // The bounds check above keeps this sum within range.
        const std::size_t row = static_cast<std::size_t>(y + height - 1 - j);
        const std::uint8_t* src =
            image.pixels.data() + (row * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * 4;
        std::copy(src, src + rowBytes, out.pixels.data() + static_cast<std::size_t>(j) * rowBytes);
    }
    // Skipped at 1 and 1, where float rounding and truncation could still lower a channel by one.
    if (!(saturation == 1.0f) || !(brightness == 1.0f)) recolour(out.pixels, saturation, brightness);
    // Comes last, so that the borders are blended from the final colours.
    if (tile) makeTileable(out.pixels, width, height);
    return true;
}

// Returns 0 when the cut fails or there is no display. The id is not remembered here, so each
// successful call creates another texture, which the caller has to keep and release.
std::uint32_t loadGameTextureCut(script::VM& vm, const char* path, std::int32_t x, std::int32_t y,
                                 std::int32_t width, std::int32_t height, float saturation, float brightness,
                                 bool tile) {
    const DecodedGameTexture& image = decodedGameTexture(vm, path);
    GameTextureCutPixels cut;
    if (!cutGameTexture(image, x, y, width, height, saturation, brightness, tile, cut)) return 0;
    Display* d = display();
    if (!d) return 0;
    // Red and blue exchanged on upload: the device takes BGRA. Repeat wrapping, as wall UVs run past 1.
    return d->renderer2d.createTextureMipmapped(cut.pixels.data(), cut.width, cut.height, true, false, 0);
}

} // namespace vesk::engine
