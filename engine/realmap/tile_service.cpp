// The tile service: one tile from the disk cache or the web, the view's tile threads and the
// import's tile pool.
#include "engine/realmap/tile_service.h"

#include "core/folder_below.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/runtime/host.h"
#include "engine/realmap/services.h"
#include "platform/http.h"
#include "platform/image_decode.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace vesk::engine {

namespace {

constexpr int kTilePixels = 256;
// A request the view has not renewed for this long is dropped unfetched.
constexpr double kTileStaleSeconds = 3.0;
constexpr std::size_t kTileTableLimit = 700;
constexpr std::size_t kTileTableKeep = 600;

const char* tileCacheFolder(int layer) {
    if (layer == 0) return "osm";
    if (layer == 1) return "esri";
    return "terrarium";
}

// A tile image is a few hundred kilobytes at most; a cache file larger than this is not one.
constexpr std::uint64_t kMaxTileFileBytes = std::uint64_t{16} << 20;

// The size is taken from the image's header before anything is decoded: a small file can claim
// an image of gigabytes.
bool decodeTile(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& pixels, std::string* why = nullptr) {
    std::vector<std::uint8_t> decoded;
    if (!platformDecodeImageOfSize(bytes, kTilePixels, kTilePixels, decoded, why)) return false;
    pixels = std::move(decoded);
    return true;
}

// A tile's cache file below the cache root: <layer folder>/<zoom>/<x>/<y>".img".
std::string tileCacheName(const OsmTileKey& key) {
    return std::string(tileCacheFolder(key.layer)) + "/" + std::to_string(key.zoom) + "/" + std::to_string(key.x) +
           "/" + std::to_string(key.y) + ".img";
}

// Drops the finished tiles wanted longest ago once the table is over its limit. Under tileMutex.
void trimTileTable(OsmState& s) {
    if (s.tiles.size() <= kTileTableLimit) return;
    std::vector<std::pair<double, std::map<OsmTileKey, OsmTile>::iterator>> finished;
    for (auto it = s.tiles.begin(); it != s.tiles.end(); ++it)
        if (it->second.state != kTileWanted) finished.emplace_back(it->second.lastWanted, it);
    if (finished.size() <= kTileTableKeep) return;
    std::sort(finished.begin(), finished.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::size_t drop = finished.size() - kTileTableKeep;
    for (std::size_t i = 0; i < drop; ++i) s.tiles.erase(finished[i].second);
}

[[noreturn]] void tileThreadLoop() {
    osmMarkWorkerThread();
    OsmState& s = osmState();
    for (;;) {
        std::unique_lock<std::mutex> hold(s.tileMutex);
        s.tileWake.wait(hold, [&] { return !s.tileRequests.empty(); });
        const OsmTileKey key = s.tileRequests.back();
        s.tileRequests.pop_back();
        auto it = s.tiles.find(key);
        // Queued twice, or trimmed meanwhile.
        if (it == s.tiles.end() || it->second.state != kTileWanted) continue;
        if (osmNow() - it->second.lastWanted > kTileStaleSeconds) {
            s.tiles.erase(it);
            continue;
        }
        hold.unlock();

        std::vector<std::uint8_t> pixels;
        const bool ok = osmFetchTile(key, pixels);

        hold.lock();
        OsmTile& tile = s.tiles[key];  // a fresh entry when it went meanwhile
        tile.state = ok ? kTileLoaded : kTileFailed;
        tile.pixels = ok ? std::move(pixels) : std::vector<std::uint8_t>();
        tile.finishedAt = osmNow();
        trimTileTable(s);
        hold.unlock();
        s.tilesVersion.fetch_add(1);
    }
}

} // namespace

std::string osmTileUrl(const OsmTileKey& key) {
    const OsmServices services = osmServices();
    const std::string z = std::to_string(key.zoom), x = std::to_string(key.x), y = std::to_string(key.y);
    if (key.layer == 0) return services.street + "/" + z + "/" + x + "/" + y + ".png";
    if (key.layer == 1)
        return services.aerial + "/ArcGIS/rest/services/World_Imagery/MapServer/tile/" + z + "/" + y + "/" + x;
    return services.elevation + "/elevation-tiles-prod/terrarium/" + z + "/" + x + "/" + y + ".png";
}

// The worker threads' copy of the cache root: the host's folders belong to the main thread, which
// replaces them (a new engine, the scripts' documents folder) while a fetch may be running.
namespace {
std::mutex gOsmCacheRootMutex;
std::filesystem::path gOsmCacheRootShared;
thread_local bool tOsmWorkerThread = false;
} // namespace

std::filesystem::path osmCacheRoot() {
    if (tOsmWorkerThread) {
        std::lock_guard<std::mutex> hold(gOsmCacheRootMutex);
        return gOsmCacheRootShared;
    }
    const HostState& h = host();
    const std::filesystem::path base = h.dataFolder.empty() ? h.userFolder / "Velmoor" : h.dataFolder;
    std::filesystem::path root = base / "cache" / "osm";
    std::lock_guard<std::mutex> hold(gOsmCacheRootMutex);
    gOsmCacheRootShared = root;
    return root;
}

void osmMarkWorkerThread() { tOsmWorkerThread = true; }

std::filesystem::path osmTilePath(const OsmTileKey& key) { return osmCacheRoot() / tileCacheName(key); }

namespace {

// `path` as a path below `root` ('/'-separated, no "..", no link followed when walked), or none.
std::optional<std::string> belowRoot(const std::filesystem::path& root, const std::filesystem::path& path) {
    const std::filesystem::path rel = path.lexically_normal().lexically_relative(root.lexically_normal());
    if (rel.empty()) return std::nullopt;
    return checkedRelativePath(pathToUtf8(rel));
}

} // namespace

bool osmReadFile(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, std::uint64_t maxBytes) {
    const std::filesystem::path root = osmCacheRoot();
    const std::optional<std::string> rel = belowRoot(root, path);
    const bool read = rel ? readFileBelow(root, *rel, bytes, maxBytes)
                          : readFileBelow(path.parent_path(), path.filename().string(), bytes, maxBytes);
    return read && !bytes.empty();
}

void osmWriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path root = osmCacheRoot();
    if (const std::optional<std::string> rel = belowRoot(root, path))
        replaceFileMakingFolders(root, *rel, ByteView(bytes.data(), bytes.size()));
}

void osmRemoveFile(const std::filesystem::path& path) {
    const std::filesystem::path root = osmCacheRoot();
    if (const std::optional<std::string> rel = belowRoot(root, path)) removeFileBelow(root, *rel);
}

bool osmFetchTile(const OsmTileKey& key, std::vector<std::uint8_t>& pixels) {
    pixels.clear();
    // The root is taken once: the main thread may replace it while the download runs.
    const std::filesystem::path root = osmCacheRoot();
    const std::string name = tileCacheName(key);
    std::vector<std::uint8_t> bytes;
    if (readFileBelow(root, name, bytes, kMaxTileFileBytes) && !bytes.empty() && decodeTile(bytes, pixels))
        return true;

    const std::string url = osmTileUrl(key);
    const OsmServices services = osmServices();
    platform::HttpLimits limits;
    limits.connectTimeoutMs = services.connectTimeoutMs;
    limits.totalTimeoutMs = services.totalTimeoutMs;
    limits.maxResponseBytes = kMaxTileFileBytes;
    std::string error;
    const int status = platform::httpRequest(url, nullptr, bytes, &error, limits);
    if (status == 404) return false;
    if (status == 200) {
        std::string why;
        if (decodeTile(bytes, pixels, &why)) {
            replaceFileMakingFolders(root, name, ByteView(bytes.data(), bytes.size()));
            return true;
        }
        // The status line below keeps its form (the transport's text, empty here); the reason the
        // body is no tile has a line of its own before it.
        pixels.clear();
        if (!why.empty()) logWrite(LogLevel::Warn, "osm: tile " + url + ": " + why);
    }
    logWrite(LogLevel::Warn, "osm: tile " + url + ": status " + std::to_string(status) + " " + error);
    return false;
}

void osmStartTileThreads() {
    OsmState& s = osmState();
    std::lock_guard<std::mutex> hold(s.tileMutex);
    if (s.tileThreadsStarted) return;
    s.tileThreadsStarted = true;
    for (int i = 0; i < 2; ++i) std::thread(tileThreadLoop).detach();
}

bool osmFetchTiles(OsmTileSet& out, int zoom, int layer, int step, double x0, double y0, double x1, double y1) {
    OsmState& s = osmState();
    out.layer = layer;
    out.zoom = zoom;
    const std::int64_t n = std::int64_t{1} << std::clamp(zoom, 0, 30);
    const double scale = static_cast<double>(n);
    out.firstX = static_cast<std::int32_t>(std::floor(x0 * scale));
    out.firstY = static_cast<std::int32_t>(std::floor(y0 * scale));
    out.countX = std::max(0, static_cast<std::int32_t>(std::floor(x1 * scale)) - out.firstX + 1);
    out.countY = std::max(0, static_cast<std::int32_t>(std::floor(y1 * scale)) - out.firstY + 1);
    const std::int64_t total = std::int64_t{out.countX} * out.countY;
    out.tiles.assign(static_cast<std::size_t>(total), {});

    osmCacheRoot();  // on the main thread, taken here for the pool
    std::atomic<std::int64_t> next{0};
    std::mutex poolMutex;
    std::int64_t done = 0, failed = 0;
    auto worker = [&] {
        osmMarkWorkerThread();
        for (;;) {
            const std::int64_t i = next.fetch_add(1);
            if (i >= total || s.importCancel.load()) return;
            const std::int64_t column = i % out.countX, row = i / out.countX;
            OsmTileKey key;
            key.layer = layer;
            key.zoom = zoom;
            key.x = static_cast<std::int32_t>((n + (column + out.firstX) % n) % n);
            key.y = static_cast<std::int32_t>(std::clamp<std::int64_t>(row + out.firstY, 0, n - 1));
            std::vector<std::uint8_t> pixels;
            const bool ok = osmFetchTile(key, pixels);
            std::lock_guard<std::mutex> pool(poolMutex);
            out.tiles[static_cast<std::size_t>(i)] = std::move(pixels);
            if (!ok) ++failed;
            ++done;
            std::lock_guard<std::mutex> import(s.importMutex);
            s.importStep = step;
            s.importProgress = static_cast<float>(static_cast<double>(done) / static_cast<double>(total));
        }
    };
    std::vector<std::thread> workers;
    const int count = layer == 0 ? 2 : 4;
    for (int i = 0; i < count; ++i) workers.emplace_back(worker);
    for (std::thread& t : workers) t.join();
    return !s.importCancel.load() && failed * 4 <= total;
}

bool osmSampleTiles(const OsmTileSet& set, double x, double y, OsmBlockSample& out) {
    if (set.countX <= 0 || set.countY <= 0) return false;
    const double scale = kTilePixels * std::ldexp(1.0, set.zoom);
    const double px = x * scale - double{kTilePixels} * set.firstX - 0.5;
    const double py = y * scale - double{kTilePixels} * set.firstY - 0.5;
    if (!std::isfinite(px) || !std::isfinite(py)) return false;
    const double x0 = std::floor(px), y0 = std::floor(py);
    out.fx = px - x0;
    out.fy = py - y0;
    const double maxX = double{kTilePixels} * set.countX - 1, maxY = double{kTilePixels} * set.countY - 1;
    const std::int64_t xs[2] = {static_cast<std::int64_t>(std::clamp(x0, 0.0, maxX)),
                                static_cast<std::int64_t>(std::clamp(x0 + 1, 0.0, maxX))};
    const std::int64_t ys[2] = {static_cast<std::int64_t>(std::clamp(y0, 0.0, maxY)),
                                static_cast<std::int64_t>(std::clamp(y0 + 1, 0.0, maxY))};
    for (int i = 0; i < 4; ++i) {
        const std::int64_t bx = xs[i & 1], by = ys[i >> 1];
        const std::vector<std::uint8_t>& tile =
            set.tiles[static_cast<std::size_t>((by / kTilePixels) * set.countX + bx / kTilePixels)];
        if (tile.empty()) return false;
        out.pixel[i] = &tile[static_cast<std::size_t>(((by % kTilePixels) * kTilePixels + bx % kTilePixels) * 4)];
    }
    return true;
}

void osmSetTilesVersionForTest(std::uint64_t value) { osmState().tilesVersion.store(value); }

} // namespace vesk::engine
