// The ground clean-up at the end of the furnishing phase: narrow strips of plain ground left
// between the phase's pavings are closed, then small pockets of plain ground hemmed in by the
// city are paved, so that no odd patches of grass remain between houses, streets and paving.
#include "engine/realmap/build/furnishing_phase.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/realmap/apply/applier.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/streets/dressing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vesk::engine {

namespace {

constexpr std::uint16_t kTidyBlocked = 0x20A8;       // painted, bit 5, beach ground, water
constexpr std::uint16_t kTidyRoadStopBits = 0x0F00;  // a road cell with all four set is never plain ground
constexpr std::size_t kTidyPocketMaxCells = 900;
constexpr std::size_t kTidyPocketReportCells = 15;

// The map, its cell classes and green layer as the clean-up reads them.
struct GroundTidyView {
    GridData& map;
    const std::vector<std::uint8_t>& classes;
    const std::vector<std::uint8_t>* green;  // null when the record has no fitting green layer

    bool inside(std::int32_t x, std::int32_t z) const { return x >= 0 && z >= 0 && x < map.width && z < map.height; }
    std::size_t at(std::int32_t x, std::int32_t z) const {
        return static_cast<std::size_t>(z) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(x);
    }
    static std::uint32_t key(std::int32_t x, std::int32_t z) {
        return (static_cast<std::uint32_t>(z) << 16) | static_cast<std::uint32_t>(x);
    }
    bool hasEdge(std::int32_t x, std::int32_t z) const { return map.paintEdges.count(key(x, z)) != 0; }
    OsmCellClass cls(std::size_t i) const { return static_cast<OsmCellClass>(classes[i]); }
    bool isGreen(std::size_t i) const { return green && (*green)[i] != 0; }

    bool allowed(std::int32_t x, std::int32_t z, std::uint16_t flags) const {
        switch (cls(at(x, z))) {
        case OsmCellClass::Free:
        case OsmCellClass::Tree:
        case OsmCellClass::Object:
        case OsmCellClass::Parcel: return true;
        case OsmCellClass::Road: return (flags & kTidyRoadStopBits) != kTidyRoadStopBits;
        case OsmCellClass::Paved: return hasEdge(x, z);
        default: return false;
        }
    }
    bool open(std::int32_t x, std::int32_t z) const {
        const std::uint16_t f = map.cellFlags[at(x, z)];
        return (f & kTidyBlocked) == 0 && allowed(x, z, f) && !isGreen(at(x, z));
    }
    bool urban(std::size_t i) const {
        const OsmCellClass k = cls(i);
        return k == OsmCellClass::Road || k == OsmCellClass::Building || k == OsmCellClass::Paved || k == OsmCellClass::Rail;
    }
    // The paint code of a painted cell or of its paint-edge record; -1 for neither.
    int paintCode(std::int32_t x, std::int32_t z) const {
        const std::uint16_t f = map.cellFlags[at(x, z)];
        if ((f & 0x48) == 8) return f & 7;
        const auto edge = map.paintEdges.find(key(x, z));
        return edge != map.paintEdges.end() ? edge->second.kind : -1;
    }
    // Paints (x, z) whole with `flags`, dropping its paint-edge record, into the phase's rectangle.
    void pave(OsmPathPaint& paint, std::int32_t x, std::int32_t z, std::uint16_t flags) const {
        map.paintEdges.erase(key(x, z));
        map.cellFlags[at(x, z)] = flags;
        osmPaintWiden(paint, x, z);
    }
};

// Plain cells in and around the phase's rectangle that painted cells of different pavings flank.
std::int32_t closeYardSlivers(const GroundTidyView& view, OsmPathPaint& paint, const std::vector<std::int32_t>& cellArea) {
    if (paint.maxCell[0] < paint.minCell[0]) return 0;
    const GridData& map = view.map;
    const std::vector<std::uint16_t> before = map.cellFlags;
    const std::int32_t x0 = std::max(paint.minCell[0], 2) - 2, x1 = std::min(paint.maxCell[0] + 2, map.width - 1);
    const std::int32_t z0 = std::max(paint.minCell[1], 2) - 2, z1 = std::min(paint.maxCell[1] + 2, map.height - 1);
    std::int32_t closed = 0;
    for (std::int32_t z = z0; z <= z1; ++z)
        for (std::int32_t x = x0; x <= x1; ++x) {
            const std::uint16_t f = before[view.at(x, z)];
            if ((f & kTidyBlocked) || !view.allowed(x, z, f)) continue;
            const int code = osmSliverVote(map, before, cellArea, x, z);
            if (code < 0) continue;
            view.pave(paint, x, z, static_cast<std::uint16_t>((f & 0xDF10) | code | kCellBuiltUp));
            ++closed;
        }
    return closed;
}

// With VESK_DEBUG_OSM_CELLS "x,z;x,z;...": how each listed cell (world positions) is judged.
void reportTidyCells(const GroundTidyView& view, const char* list) {
    const std::string text = list;
    for (std::size_t from = 0; from <= text.size();) {
        std::size_t to = text.find(';', from);
        if (to == std::string::npos) to = text.size();
        const std::string item = text.substr(from, to - from);
        from = to + 1;
        float wx = 0, wz = 0;
        std::sscanf(item.c_str(), "%f,%f", &wx, &wz);
        const OsmPoint c = osmCellOfWorld(view.map, wx, wz);
        if (!(c.x >= 0 && c.z >= 0 && c.x < view.map.width && c.z < view.map.height)) continue;
        const auto x = static_cast<std::int32_t>(c.x), z = static_cast<std::int32_t>(c.z);
        const std::size_t i = view.at(x, z);
        const std::uint16_t f = view.map.cellFlags[i];
        logWrite(LogLevel::Info,
                 formatString("osm: cell at %.0f,%.0f: flags %04x edge %d allow %d green %d urban %d open %d", wx, wz,
                              static_cast<unsigned>(f), (f & kCellBuiltUp) || view.hasEdge(x, z) ? 1 : 0,
                              view.allowed(x, z, f) ? 1 : 0, view.isGreen(i) ? 1 : 0, view.urban(i) ? 1 : 0,
                              view.open(x, z) ? 1 : 0));
    }
}

struct TidyPocket {
    std::vector<std::size_t> cells;
    bool edge = false;
    std::int32_t urban = 0, other = 0, green = 0;
    std::array<std::int32_t, 256> votes{};
};

// The pocket of open cells reached from (x, z), marking them visited, with its contacts judged.
void floodTidyPocket(const GroundTidyView& view, std::int32_t x, std::int32_t z, std::vector<std::uint8_t>& visited,
                     std::vector<std::size_t>& work, TidyPocket& pocket) {
    static constexpr std::array<std::array<std::int32_t, 2>, 4> kSteps{{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
    const auto width = static_cast<std::size_t>(view.map.width);
    work.assign(1, view.at(x, z));
    visited[work.back()] = 1;
    while (!work.empty()) {
        const std::size_t c = work.back();
        work.pop_back();
        pocket.cells.push_back(c);
        const auto cx = static_cast<std::int32_t>(c % width), cz = static_cast<std::int32_t>(c / width);
        for (const auto& [dx, dz] : kSteps) {
            const std::int32_t nx = cx + dx, nz = cz + dz;
            if (!view.inside(nx, nz)) {
                pocket.edge = true;
                continue;
            }
            const std::size_t n = view.at(nx, nz);
            if (view.open(nx, nz)) {
                if (!visited[n]) {
                    visited[n] = 1;
                    work.push_back(n);
                }
                continue;
            }
            if (const int code = view.paintCode(nx, nz); code >= 0) {
                ++pocket.urban;
                ++pocket.votes[static_cast<std::size_t>(code)];
            } else if (view.urban(n)) {
                ++pocket.urban;
            } else {
                ++pocket.other;
                if (view.isGreen(n)) ++pocket.green;
            }
        }
    }
}

// The code a paved pocket takes: code 2 unless another has strictly more votes (ties to the lower).
std::uint16_t tidyPocketCode(const TidyPocket& pocket) {
    std::size_t best = 2;
    for (std::size_t code = 0; code < 8; ++code)
        if (pocket.votes[code] > pocket.votes[best]) best = code;
    return static_cast<std::uint16_t>(best);
}

bool tidyPocketPaved(const TidyPocket& pocket) {
    const std::int32_t contacts = pocket.urban + pocket.other;
    return !pocket.edge && pocket.cells.size() <= kTidyPocketMaxCells && 4 * pocket.urban >= 3 * contacts &&
           contacts >= 10 * pocket.green;
}

// With VESK_DEBUG_OSM_POCKETS "x,z[,radius]": a larger pocket left as it is near world (x, z).
void reportTidyPocket(const GroundTidyView& view, const TidyPocket& pocket, const char* pick) {
    float px = 0, pz = 0, radius = 80;
    std::sscanf(pick, "%f,%f,%f", &px, &pz, &radius);
    const auto width = static_cast<std::size_t>(view.map.width);
    double sx = 0, sz = 0;
    for (std::size_t c : pocket.cells) {
        sx += static_cast<double>(c % width);
        sz += static_cast<double>(c / width);
    }
    const double count = static_cast<double>(pocket.cells.size());
    const double wx = (sx / count - view.map.width / 2.0) * view.map.cellSize;
    const double wz = (sz / count - view.map.height / 2.0) * view.map.cellSize;
    if (!(std::hypot(wx - px, wz - pz) <= radius)) return;
    logWrite(LogLevel::Info, formatString("osm: pocket left at %.0f,%.0f: %zu cells, edge %d, urban %d other %d (green %d)",
                                          wx, wz, pocket.cells.size(), pocket.edge ? 1 : 0, pocket.urban, pocket.other,
                                          pocket.green));
}

// Every pocket of open cells of the whole map, paved when small and mostly hemmed in by the city.
// Returns the pockets paved and adds their cells to `pavedCells`.
std::int32_t paveTidyPockets(const GroundTidyView& view, OsmPathPaint& paint, std::int32_t& pavedCells) {
    static const char* const pick = envVar("VESK_DEBUG_OSM_POCKETS");
    const std::size_t n = view.map.cells();
    std::vector<std::uint8_t> visited(n, 0);
    std::vector<std::size_t> work;
    std::int32_t paved = 0;
    for (std::int32_t z = 0; z < view.map.height; ++z)
        for (std::int32_t x = 0; x < view.map.width; ++x) {
            if (visited[view.at(x, z)] || !view.open(x, z)) continue;
            TidyPocket pocket;
            floodTidyPocket(view, x, z, visited, work, pocket);
            if (!tidyPocketPaved(pocket)) {
                if (pick && pocket.cells.size() >= kTidyPocketReportCells) reportTidyPocket(view, pocket, pick);
                continue;
            }
            const std::uint16_t code = tidyPocketCode(pocket);
            const auto width = static_cast<std::size_t>(view.map.width);
            for (std::size_t c : pocket.cells) {
                const std::uint16_t f = view.map.cellFlags[c];
                view.pave(paint, static_cast<std::int32_t>(c % width), static_cast<std::int32_t>(c / width),
                          static_cast<std::uint16_t>((f & ~0x6F) | kCellBuiltUp | code));
            }
            ++paved;
            pavedCells += static_cast<std::int32_t>(pocket.cells.size());
        }
    return paved;
}

} // namespace

void osmTidyFurnishedGround(OsmFurnishing& phase) {
    GridData* map = phase.grid ? phase.grid->data.get() : nullptr;
    if (!map) return;
    const std::size_t n = map->cells();
    if (n == 0 || map->cellFlags.size() != n || phase.state.cells.size() != n) return;
    const std::vector<std::uint8_t>* green = nullptr;
    if (phase.state.data && phase.state.data->greenCells.size() == n) green = &phase.state.data->greenCells;
    const GroundTidyView view{*map, phase.state.cells, green};

    const std::int32_t closed = closeYardSlivers(view, phase.paint, phase.state.cellArea);
    if (const char* cells = envVar("VESK_DEBUG_OSM_CELLS")) reportTidyCells(view, cells);
    std::int32_t pavedCells = 0;
    const std::int32_t pockets = paveTidyPockets(view, phase.paint, pavedCells);
    if (envVar("VESK_DEBUG_OSM")) {
        logWrite(LogLevel::Info, formatString("osm: %d pockets of plain ground paved (%d cells)", pockets, pavedCells));
        logWrite(LogLevel::Info, formatString("osm: %d grass slivers by the yards' paving closed", closed));
    }
}

} // namespace vesk::engine
