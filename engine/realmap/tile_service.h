#pragma once
// Map tiles of 256 x 256 pixels (B, G, R, A, rows top down) from the three tile services: one
// tile from the disk cache or the web, the two detached tile threads that serve the map view's
// requests, and the pool that fetches a whole rectangle for the import.
#include "engine/realmap/state.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::engine {

// A rectangle of tiles: `tiles` holds countX x countY entries, row-major; an entry is 256 x 256 x
// 4 bytes, or empty when that tile was not fetched.
struct OsmTileSet {
    std::int32_t layer = 0;
    std::int32_t zoom = 0;
    std::int32_t firstX = 0;
    std::int32_t firstY = 0;
    std::int32_t countX = 0;
    std::int32_t countY = 0;
    std::vector<std::vector<std::uint8_t>> tiles;
};

// The service base followed by the layer's path; never cut, however long.
std::string osmTileUrl(const OsmTileKey& key);
// <base>/"cache"/"osm", base being the host's data folder when set, else the user folder /
// "Velmoor". On a worker thread (osmMarkWorkerThread) it is the root the main thread last took,
// so the main thread takes it before it hands work to one.
std::filesystem::path osmCacheRoot();
// Marks the calling thread as one of the map's worker threads, which never read the host's folders.
void osmMarkWorkerThread();
// <root>/<layer folder>/<zoom>/<x>/<y>".img".
std::filesystem::path osmTilePath(const OsmTileKey& key);
// The whole file; false when it cannot be opened, is empty or larger than `maxBytes` (the
// default suits tile images). A file below the cache root is reached from the root without
// following a link on the way, as osmWriteFile writes it.
bool osmReadFile(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes,
                 std::uint64_t maxBytes = std::uint64_t{64} << 20);
// Replaces a file below osmCacheRoot() whole through a temporary file, so a reader sees the old
// content or the new, never a mix. The folders below the root are made or walked without
// following a link: a planted link, or a path outside the root, leaves the file unwritten.
// Errors are ignored.
void osmWriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
// Removes the file at `path` below the cache root, walking the folders as osmWriteFile does; a
// path outside the root or behind a planted link is left alone.
void osmRemoveFile(const std::filesystem::path& path);

// One tile, from the disk cache (when it decodes to 256 x 256) or the web; a downloaded tile is
// cached as the bytes received. Blocking: tile threads and pool workers only. A 404 fails
// silently, any other failure logs "osm: tile <url>: status <n> <error>", where a 200 whose body
// is no 256 x 256 image gives the reason as the error. The image's size is read from its header
// before any pixel is decoded.
bool osmFetchTile(const OsmTileKey& key, std::vector<std::uint8_t>& pixels);

// Starts the two tile threads the first time; then does nothing. Main thread.
void osmStartTileThreads();

// Fetches the tiles of the Web Mercator rectangle (x0, y0)-(x1, y1) at `zoom` with 2 workers
// (street map) or 4 (other layers), wrapping columns across longitude 180 and clamping rows,
// reporting progress under `step`. Stops early on the import's cancel flag. True unless
// cancelled or more than a quarter of the tiles failed; the fetched tiles are in `out` either way.
bool osmFetchTiles(OsmTileSet& out, int zoom, int layer, int step, double x0, double y0, double x1, double y1);

// The four block pixels around the Web Mercator point (x, y) of a fetched rectangle, for a
// bilinear mix: (x0, y0), (x0 + 1, y0), (x0, y0 + 1), (x0 + 1, y0 + 1), pixel centres at half
// pixels, each coordinate clamped to the block, and the weights' fractions. False when a tile
// holding one of the four is empty.
struct OsmBlockSample {
    const std::uint8_t* pixel[4] = {};  // B, G, R, A
    double fx = 0;
    double fy = 0;
};
bool osmSampleTiles(const OsmTileSet& set, double x, double y, OsmBlockSample& out);

// Sets the finished-fetch counter (tests of the 31-bit wrap of veskOsmTilesVersion).
void osmSetTilesVersionForTest(std::uint64_t value);

} // namespace vesk::engine
