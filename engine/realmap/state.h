#pragma once
// The real-world map module's process-wide state: the place search, the import, the map view,
// the selected area and the tile service, behind three independent locks (search, import,
// tiles). The record is made on first use and never destroyed: the detached tile, search and
// import threads may still use it while the process ends.
#include "engine/realmap/import_data.h"

#include <atomic>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vesk::engine {

struct OsmSearchResult {
    std::string name;  // UTF-8
    double lat = 0;
    double lon = 0;
    std::int32_t zoom = 0;
};

// Layer 0 street map, 1 aerial imagery, 2 terrain elevation. Ordered by layer, zoom, x, y.
struct OsmTileKey {
    std::int32_t layer = 0;
    std::int32_t zoom = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    auto operator<=>(const OsmTileKey&) const = default;
};

enum OsmTileState : std::int32_t { kTileWanted = 0, kTileLoaded = 1, kTileFailed = 2 };

struct OsmTile {
    std::int32_t state = kTileWanted;
    std::vector<std::uint8_t> pixels;  // 256 x 256 x 4 bytes (B, G, R, A) when loaded, else empty
    double lastWanted = 0;  // steady-clock seconds when the view last needed it
    double finishedAt = 0;  // steady-clock seconds when its fetch ended
};

// The place search's state as the scripts read it.
enum class OsmSearchState : std::int32_t { Idle = 0, Searching = 1, Done = 2, Failed = 3 };

// The import's state as the scripts read it: the import thread takes it from idle to importing
// and on to ready or failed (a cancel back to idle), the applier from ready to applying and on
// to applied or failed.
enum class OsmImportState : std::int32_t { Idle = 0, Importing = 1, Ready = 2, Failed = 3, Applying = 4, Applied = 5 };

struct OsmState {
    // Place search.
    std::mutex searchMutex;
    OsmSearchState searchState = OsmSearchState::Idle;
    std::int32_t searchGeneration = 0;
    std::vector<OsmSearchResult> searchResults;

    // Import. Never held across a download or a long computation.
    std::mutex importMutex;
    OsmImportState importState = OsmImportState::Idle;
    std::int32_t importStep = 0;
    float importProgress = 0;
    std::string importMessage;
    std::shared_ptr<ImportData> importResult;
    std::atomic<bool> importCancel{false};  // read without the lock
    std::int32_t importGeneration = 0;

    // The map view (main thread only).
    double viewX = 0.5;
    double viewY = 0.5;
    std::int32_t viewZoom = 2;   // 2..19
    std::int32_t viewLayer = 1;  // 0 street map, 1 aerial imagery
    std::int32_t viewWidth = 0;
    std::int32_t viewHeight = 0;
    bool viewMoved = false;  // while set, the start view does nothing
    std::map<std::string, std::pair<double, double>> startRegions;  // word -> latitude, longitude

    // The selected area (main thread only), centre in Web Mercator units.
    double areaX = 0.5;
    double areaY = 0.5;
    std::int32_t areaWidthCells = 256;
    std::int32_t areaLengthCells = 256;
    double areaScale = 1.0;  // one cell is 3 m times this
    bool areaSet = false;

    // Tile service. Lock order: never together with importMutex.
    std::mutex tileMutex;
    std::condition_variable tileWake;  // one notify per appended request
    // The tile table: at most 700 entries after a fetch, else trimmed to the 600 most recently
    // wanted finished tiles (wanted ones are never trimmed).
    std::map<OsmTileKey, OsmTile> tiles;
    // Appended at the back by the view, taken from the back by the tile threads (newest first).
    std::deque<OsmTileKey> tileRequests;
    std::atomic<std::uint64_t> tilesVersion{0};  // +1 per finished fetch
    bool tileThreadsStarted = false;
};

// The module's state, made on first use and never destroyed.
OsmState& osmState();

// Web Mercator: x = 0 at longitude -180, y = 0 at the north edge; both 0..1 across the world.
double mercatorX(double lon);
// Latitude clamped to +-85.05112878 degrees first.
double mercatorY(double lat);
double mercatorLat(double y);
double mercatorLon(double x);
// Ground metres per Web Mercator unit at a latitude in degrees.
double mercatorMetresPerUnit(double lat);

// Steady-clock seconds, the time base of the tile table.
double osmNow();

} // namespace vesk::engine
