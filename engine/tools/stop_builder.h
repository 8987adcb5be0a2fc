#pragma once
// Transport stops beside straight road and track pieces: the per-grid table from stop keys to stop
// templates, the builder that works out the side of the piece under a cell and places a fitting
// stop template there as a preview, the search for a standing stop that a new design replaces, and
// the announcement of a preview stop to the scripts. Main thread only, inside an edit batch.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;
struct GridItemInfo;
struct ItemTemplateInfo;

// What a stop template is looked up by; compared field by field as unsigned values.
struct StopTemplateKey {
    std::int32_t type = 0;
    std::int32_t variation = 0;
    std::uint32_t connections = 0;   // turned to the entry's rotation
    std::uint32_t connections2 = 0;
    std::uint32_t flags = 0;         // template flags & kStopKeyFlags
    bool operator<(const StopTemplateKey& o) const;
};
constexpr std::uint32_t kStopKeyFlags = 0xcf0f0;

struct StopTemplateEntry {
    std::int32_t rotation = 0;  // quarter turns 0..3
    std::string name;
};

// The stop templates of one grid, by key. Rebuilt whenever the grid's number of templates or its
// map has changed since the last build.
struct StopTemplateTable {
    std::int64_t templateCount = -1;  // -1 before the first build
    std::uint64_t mapGeneration = 0;
    std::map<StopTemplateKey, StopTemplateEntry> entries;  // one per template and distinct rotation
};
// Keyed by GridObj::serial, which no later grid reuses; tables live until exit.
std::unordered_map<std::uint64_t, StopTemplateTable>& stopTemplateTables();

// The anchor of a piece or stop from its cell, rotated footprint and template offsets, as the
// stop templates are placed by it; `side` is the block side (4, or 1 for alleys).
std::pair<std::int64_t, std::int64_t> pieceAnchor(const GridItemInfo& p, int side);

// The entry for (type, variation, connections, connections2, flags & kStopKeyFlags), building the
// grid's table first when it is out of date; nothing without a grid or such an entry.
std::optional<StopTemplateEntry> stopTemplateFor(script::VM& vm, GridObj* grid, int type, int variation,
                                                 std::uint32_t connections, std::uint32_t connections2, std::uint32_t flags);
// Inserts the template's key with these masks; an existing key only takes the template's name.
void addStopTemplateEntry(StopTemplateTable& table, const ItemTemplateInfo& templ, std::uint32_t connections,
                          std::uint32_t connections2, int rotation);
// Adds a preview stop of the best fitting template at cell (x, z): the exact key, then with fewer
// masks and flags (such a fallback stop gets the blocked flag). The new index, or -1.
int addStopItem(script::VM& vm, GridObj* grid, int x, int height, int z, std::uint32_t connections,
                std::uint32_t connections2, int type, int variation, std::uint32_t flags, int parent);
// Builds the preview stop of design `design` beside the piece under cell (x, z); tool mode 0 looks
// at road pieces, 1 at tram pieces. The stop index, or -1 when no piece or no template fits.
int buildStopAt(script::VM& vm, GridObj* grid, int x, int z, int toolMode, int design);
// The standing stop that preview stop `item` would replace (same place, sides and type, another
// template), or -1.
int findStopTwin(script::VM& vm, GridObj* grid, std::uint32_t item);
// Sets the preview stop's controller "type" and fires "transportStopCreated" on the grid.
void announceStop(script::VM& vm, GridObj* grid, std::uint32_t item);

} // namespace vesk::engine
