// Composing the view picture and moving the view.
#include "engine/realmap/map_view.h"

#include "engine/realmap/area_selection.h"
#include "engine/realmap/state.h"
#include "engine/realmap/tile_service.h"
#include "platform/home_region.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {

namespace {

// Side of a square tile in pixels. The world is kTileSize * 2^zoom pixels wide and high, so zoom 2
// gives 4 x 4 tiles and 1024 pixels.
constexpr int kTileSize = 256;
// The zoom limits are applied where the view zoom changes, in osmZoom and osmGoto; osmRenderView
// uses the stored zoom as it is.
constexpr std::int32_t kMinZoom = 2;
constexpr std::int32_t kMaxZoom = 19;
// A failed tile is asked for again only after this long.
constexpr double kRetryFailedSeconds = 20.0;
constexpr int kFallbackLevels = 6;

// Copies a tile (nearest neighbour) into the picture: `scale` tile pixels per 256 picture pixels
// from the tile offset (ox, oy), the 256-pixel destination square's top-left at (dx, dy).
void drawTile(std::vector<std::uint8_t>& picture, int width, int height, const std::vector<std::uint8_t>& tile,
              long dx, long dy, int scale, int ox, int oy) {
    // The destination square may hang over any edge of the picture, so the loops run only over the
    // overlap: with dx = -100 the columns are 0 to 155 and reading starts at tile column 100.
    const long columnStart = std::max<long>(0, dx), columnEnd = std::min<long>(width, dx + kTileSize);
    const long rowStart = std::max<long>(0, dy), rowEnd = std::min<long>(height, dy + kTileSize);
    for (long py = rowStart; py < rowEnd; ++py) {
        // Fixed-point scaling: a scale of 256 copies one to one, while 64 repeats each tile pixel
        // four times. With scale 64 and offset 192 the last column reads (255 * 64 >> 8) + 192 =
        // 255, still inside the tile.
        const long sy = (((py - dy) * scale) >> 8) + oy;
        for (long px = columnStart; px < columnEnd; ++px) {
            const long sx = (((px - dx) * scale) >> 8) + ox;
            const std::uint8_t* src = &tile[static_cast<std::size_t>(sy * kTileSize + sx) * 4];
            std::uint8_t* dst = &picture[static_cast<std::size_t>(py * width + px) * 4];
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
    }
}

// The size is checked along with the state because drawTile indexes the pixels without bounds
// checks and relies on a full 256 x 256 x 4 buffer.
bool loadedTile(const OsmTile& tile) {
    return tile.state == kTileLoaded && tile.pixels.size() == std::size_t{kTileSize} * kTileSize * 4;
}

// The caller must hold tileMutex, as osmRenderView does, and must have put the tile in the table
// so that later renders do not queue it again.
void requestTile(OsmState& s, const OsmTileKey& key) {
    osmCacheRoot();  // taken here, for the tile threads
    s.tileRequests.push_back(key);
    s.tileWake.notify_one();
}

// The region words of the game's own maps and where they lead (capitals for countries).
void fillStartRegions(std::map<std::string, std::pair<double, double>>& regions) {
    // The table lives in the shared state and is filled on first use. Keys are lower case because
    // osmStartView lowers the word before looking it up.
    if (!regions.empty()) return;
    regions = {
        {"germany", {52.52, 13.405}},   {"berlin", {52.52, 13.405}},     {"hamburg", {53.551, 9.994}},
        {"munich", {48.137, 11.575}},   {"cologne", {50.938, 6.960}},    {"austria", {48.208, 16.373}},
        {"vienna", {48.208, 16.373}},   {"switzerland", {46.948, 7.447}}, {"zurich", {47.377, 8.540}},
        {"france", {48.857, 2.352}},    {"paris", {48.857, 2.352}},      {"netherlands", {52.370, 4.895}},
        {"amsterdam", {52.370, 4.895}}, {"italy", {41.903, 12.496}},     {"rome", {41.903, 12.496}},
        {"usa", {38.907, -77.037}},     {"newyork", {40.713, -74.006}},
    };
}

} // namespace

std::int32_t osmClampViewSize(std::int32_t pixels) { return std::clamp(pixels, 16, 4096); }

bool osmRenderView(std::vector<std::uint8_t>& picture, std::int32_t& width, std::int32_t& height) {
    OsmState& s = osmState();
    // The clamped size goes back through the references, so the caller must use these values when
    // it reads the picture. The stored copy is what osmZoom measures its anchor against.
    width = osmClampViewSize(width);
    height = osmClampViewSize(height);
    s.viewWidth = width;
    s.viewHeight = height;
    picture.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < picture.size(); i += 4) std::copy_n(kOsmViewBackground, 4, &picture[i]);

    osmStartTileThreads();
    const double now = osmNow();
    // Held until the picture is finished, since the tile table, the pixels being copied and the
    // request queue are all used below.
    std::lock_guard<std::mutex> hold(s.tileMutex);

    const std::int32_t z = s.viewZoom;
    const long n = 1L << z;
    const double worldPixels = double{kTileSize} * static_cast<double>(n);
    // World pixel position of the picture's top-left corner, with the view centre in the middle.
    // At zoom 2, viewX 0.5 and width 512, left is 512 - 256 = 256.
    const double left = s.viewX * worldPixels - width / 2.0, top = s.viewY * worldPixels - height / 2.0;
    // A view pushed beyond any sensible place (a non-finite or enormous centre) shows background.
    if (!(std::fabs(left) < 1e15 && std::fabs(top) < 1e15)) {
        if (s.areaSet) osmDrawArea(picture, width, height, worldPixels, left, top);
        return false;
    }
    // Rows stop at the top and bottom of the world, leaving background beyond them. Columns are
    // not limited, because the world repeats sideways.
    const long rowFirst = std::max(0L, static_cast<long>(std::floor(top / kTileSize)));
    const long rowLast = std::min(n - 1, static_cast<long>(std::floor((top + height - 1) / kTileSize)));
    const long columnFirst = static_cast<long>(std::floor(left / kTileSize));
    const long columnLast = static_cast<long>(std::floor((left + width - 1) / kTileSize));
    bool missing = false;
    for (long r = rowFirst; r <= rowLast; ++r) {
        for (long c = columnFirst; c <= columnLast; ++c) {
            // The remainder of a negative column is negative in C++, hence the added n: with n =
            // 4, column -1 becomes (4 - 1) % 4 = 3.
            const long x = (n + c % n) % n;
            const OsmTileKey key{s.viewLayer, z, static_cast<std::int32_t>(x), static_cast<std::int32_t>(r)};
            const long dx = static_cast<long>(std::floor(static_cast<double>(kTileSize * c) - left));
            const long dy = static_cast<long>(std::floor(static_cast<double>(kTileSize * r) - top));
            auto it = s.tiles.find(key);
            if (it != s.tiles.end()) {
                OsmTile& tile = it->second;
                tile.lastWanted = now;
                if (loadedTile(tile)) {
                    drawTile(picture, width, height, tile.pixels, dx, dy, kTileSize, 0, 0);
                    continue;
                }
                if (tile.state == kTileFailed && now - tile.finishedAt > kRetryFailedSeconds) {
                    // Leaving the failed state before queueing keeps the next render from asking
                    // for the same tile again.
                    tile.state = kTileWanted;
                    requestTile(s, key);
                }
            } else {
                OsmTile fresh;
                fresh.lastWanted = now;
                // The entry is added at once, so a repeated world column in this picture, or the
                // next render, finds it and queues no second request.
                s.tiles.emplace(key, std::move(fresh));
                requestTile(s, key);
            }
            missing = true;
            // Looks for the nearest coarser tile that is already loaded. Coarse tiles are never
            // requested here, and the limit of z keeps the zoom from going below 0.
            for (int j = 1; j <= std::min(z, kFallbackLevels); ++j) {
                const OsmTileKey coarse{s.viewLayer, z - j, static_cast<std::int32_t>(x >> j),
                                        static_cast<std::int32_t>(r >> j)};
                auto found = s.tiles.find(coarse);
                if (found == s.tiles.end()) continue;
                found->second.lastWanted = now;
                if (!loadedTile(found->second)) continue;
                // Picks the part of the coarse tile that covers this one. For x = 13 and j = 2 the
                // coarse column is 3, the mask 3 and the part 64, so reading starts at tile pixel
                // (13 & 3) * 64 = 64.
                const long mask = (1L << j) - 1, part = kTileSize >> j;
                drawTile(picture, width, height, found->second.pixels, dx, dy, static_cast<int>(part),
                         static_cast<int>((x & mask) * part), static_cast<int>((r & mask) * part));
                break;
            }
        }
    }
    if (s.areaSet) osmDrawArea(picture, width, height, worldPixels, left, top);
    return missing;
}

void osmPan(double dx, double dy) {
    OsmState& s = osmState();
    const double worldPixels = double{kTileSize} * std::ldexp(1.0, s.viewZoom);
    // A positive dx drags the map right, so the centre moves west. At zoom 2, dx = 256 is a
    // quarter of the world: from 0.1 the centre goes to -0.15 and wraps to 0.85.
    s.viewX = std::fmod(s.viewX - dx / worldPixels + 1.0, 1.0);
    s.viewY = std::clamp(s.viewY - dy / worldPixels, 0.0, 1.0);
    s.viewMoved = true;
}

std::int32_t osmZoom(std::int32_t steps, double x, double y) {
    OsmState& s = osmState();
    const std::int32_t oldZoom = s.viewZoom;
    // The sum is taken in 64 bits so that a huge step count from a script cannot overflow before
    // it is clamped.
    const std::int32_t newZoom =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{oldZoom} + steps, kMinZoom, kMaxZoom));
    const double hx = x - s.viewWidth / 2.0, hy = y - s.viewHeight / 2.0;
    const double oldPixels = kTileSize * std::ldexp(1.0, oldZoom), newPixels = kTileSize * std::ldexp(1.0, newZoom);
    // Keeps the world point under (x, y) in place. For hx = 128 from zoom 2 to 3 the centre moves
    // by 0.125 - 0.0625 = 0.0625, and the remaining 0.0625 is again 128 pixels. At a zoom limit
    // both sizes are equal and nothing moves.
    s.viewX += hx / oldPixels - hx / newPixels;
    s.viewY = std::clamp(s.viewY + hy / oldPixels - hy / newPixels, 0.0, 1.0);
    s.viewZoom = newZoom;
    s.viewMoved = true;
    return newZoom;
}

// The layer is part of the tile key, so switching makes the next render look up other entries and
// leaves those of the first layer in the table.
void osmSetLayer(std::int32_t layer) { osmState().viewLayer = layer > 0 ? 1 : 0; }

void osmGoto(double lat, double lon, std::int32_t zoom) {
    OsmState& s = osmState();
    s.viewX = mercatorX(lon);
    s.viewY = mercatorY(lat);
    s.viewZoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    s.viewMoved = true;
}

void osmStartView(const std::string& name) {
    OsmState& s = osmState();
    // Any earlier pan, zoom or goto also counts as positioning, so a view the user has moved is
    // not reset.
    if (s.viewMoved) return;
    fillStartRegions(s.startRegions);
    const std::size_t slash = name.find_last_of("/\\");
    // The whole last component must match a key: "maps/Berlin" gives "berlin" and matches, while
    // "berlin2" falls through to the home region.
    std::string word = slash == std::string::npos ? name : name.substr(slash + 1);
    for (char& ch : word)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    double lat = 0, lon = 0;
    if (auto it = s.startRegions.find(word); it != s.startRegions.end()) {
        osmGoto(it->second.first, it->second.second, 12);
    } else if (platformHomeRegion(lat, lon)) {
        osmGoto(lat, lon, 6);
    } else {
        osmGoto(52.52, 13.405, 5);
    }
    s.viewMoved = true;
}

} // namespace vesk::engine
