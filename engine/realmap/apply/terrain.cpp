// Phase 1 of the applier: the imported terrain and water, banks sloping down to the water,
// shaped beaches, surface codes, the exact ground paint of the paved areas with the area that
// owns each cell, closed slivers between painted areas, and one timeline patch of it all.
#include "engine/realmap/apply/applier.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/neighbours.h"
#include "engine/map/timeline.h"
#include "engine/realmap/classification.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/geometry.h"
#include "engine/tools/laying/ground_paint.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vesk::engine {

namespace {

// Flag bits the terrain patch carries: the paint field (0-5), the beach mark (7) and water (13).
constexpr std::uint16_t kTerrainPatchBits = 0x20BF;
// Set on the beach cells that shapeBeaches takes in. osmCloseSlivers later skips cells that carry
// it, so sand is not paved over.
constexpr std::uint16_t kBeachShaped = 0x0080;
constexpr float kFarDistance = 1.0e9f;

// A per-cell list of the record, or null when it does not cover the map (absent or malformed).
template <typename T>
const T* terrainLayer(const std::vector<T>& list, std::size_t cells) {
    // A list longer than the map is accepted and only its first cells are read. On an empty map
    // the answer is null even for a filled list.
    return list.size() >= cells && cells > 0 ? list.data() : nullptr;
}

// Rounds to the nearest whole height and holds it in the 16-bit range before the cast, since
// casting a double that does not fit is undefined.
std::int16_t terrainClampHeight(double h) {
    return static_cast<std::int16_t>(std::clamp(std::round(h), -32768.0, 32767.0));
}

// A cell index from a coordinate already floored or ceiled, held within lo..hi first (outlines
// and roads of the record may lie anywhere).
std::int32_t terrainCellIndex(double v, std::int32_t lo, std::int32_t hi) {
    // The clamp runs on doubles because converting an out-of-range double to an integer is
    // undefined. Callers need lo <= hi, so the map must have at least one row and column.
    return static_cast<std::int32_t>(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi)));
}

// The cells of a W x L map. Cell (x, z) is at index z * W + x.
struct TerrainFrame {
    std::int32_t width = 0;
    std::int32_t length = 0;
    // Does no bounds check, so callers ask inside() first. at(0, length) is one past the last cell
    // and serves as the cell count.
    std::size_t at(std::int32_t x, std::int32_t z) const {
        return static_cast<std::size_t>(z) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
    }
    bool inside(std::int32_t x, std::int32_t z) const { return x >= 0 && z >= 0 && x < width && z < length; }
    // Wet: the mask is set in the cell or in its neighbours at -x, -z or both.
    bool wet(const std::uint8_t* mask, std::int32_t x, std::int32_t z) const {
        if (!mask) return false;
        // A height belongs to the corner at the low x and z side of its cell, and these are the
        // four cells that meet there. One wet cell thus lowers all four of its corners.
        for (std::int32_t dz = -1; dz <= 0; ++dz)
            for (std::int32_t dx = -1; dx <= 0; ++dx)
                if (inside(x + dx, z + dz) && mask[at(x + dx, z + dz)]) return true;
        return false;
    }
};

// Sets the cells whose centres lie inside the closed outline (even-odd, row by row through the
// centre line z + 0.5). Points that are not finite leave the outline out.
void fillOutlineCells(const TerrainFrame& frame, const std::vector<OsmPoint>& outline, std::vector<std::uint8_t>& mask) {
    // The mask is only ever set here, not cleared, so several outlines add up in it. Even-odd
    // applies within one outline alone.
    if (outline.size() < 3) return;
    double lowZ = outline.front().z, highZ = outline.front().z;
    for (const OsmPoint& p : outline) {
        if (!std::isfinite(p.x) || !std::isfinite(p.z)) return;
        lowZ = std::min(lowZ, p.z);
        highZ = std::max(highZ, p.z);
    }
    std::vector<OsmSegment> edges;
    osmOutlineSegments(edges, outline, true);
    // An outline wholly before the first row or after the last has nothing to fill. The clamped
    // rows below would otherwise be scanned for nothing.
    if (highZ < 0 || lowZ > frame.length) return;
    const std::int32_t z0 = terrainCellIndex(std::floor(lowZ), 0, frame.length - 1);
    const std::int32_t z1 = terrainCellIndex(std::ceil(highZ), 0, frame.length - 1);
    std::vector<double> crossings;
    for (std::int32_t z = z0; z <= z1; ++z) {
        const double line = z + 0.5;
        crossings.clear();
        for (const OsmSegment& e : edges) {
            // An edge counts only when exactly one end is below the line. A corner shared by two
            // edges is then not counted twice, and level edges drop out, so the division below
            // never has a zero divisor.
            if ((e.a.z < line) == (e.b.z < line)) continue;
            const double at = e.a.x + (line - e.a.z) / (e.b.z - e.a.z) * (e.b.x - e.a.x);
            // Far outlines may overflow; a NaN would break the sort.
            if (!std::isnan(at)) crossings.push_back(at);
        }
        std::sort(crossings.begin(), crossings.end());
        // Crossings pair up as entry and exit. For 2.3 and 5.6, a is ceil(1.8) = 2 and b is
        // floor(5.1) = 5, so cells 2 to 5 are set, with centres from 2.5 to 5.5.
        for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
            const double a = std::ceil(crossings[k] - 0.5), b = std::floor(crossings[k + 1] - 0.5);
            // Spans off the map must go before the clamp, which would otherwise pin them to the
            // border column and mark cells there.
            if (b < 0 || a > frame.width - 1) continue;
            const std::int32_t x1 = terrainCellIndex(b, 0, frame.width - 1);
            for (std::int32_t x = terrainCellIndex(a, 0, frame.width - 1); x <= x1; ++x) mask[frame.at(x, z)] = 1;
        }
    }
}

// The half-width in cells of a road's dry band, by kind.
double dryRoadRadius(OsmRoadKind kind) {
    // Measured from the road's centre line to the cell centre, so the main street's 4.5 makes a
    // band about nine cells wide.
    switch (kind) {
    case OsmRoadKind::MainStreet: return 4.5;
    case OsmRoadKind::TreeLinedMainStreet: return 5.5;
    case OsmRoadKind::Motorway: return 4.5;
    case OsmRoadKind::Pedestrian: return 1.0;
    default: return 2.5;
    }
}

// Both dryMask and paintPavedAreas build their rings here, so the cells kept dry and the cells
// painted come from the same geometry.
PaintPolygons paintRingsOf(const OsmPavedArea& area) {
    PaintPolygons rings;
    for (const std::vector<OsmPoint>& ring : area.rings) {
        std::vector<std::pair<double, double>>& out = rings.emplace_back();
        for (const OsmPoint& p : ring) out.emplace_back(p.x, p.z);
    }
    return rings;
}

// Where banks must not cut: building footprints, road bands (bridges aside) and paved areas
// (pedestrian-street strips aside).
std::vector<std::uint8_t> dryMask(const TerrainFrame& frame, const ImportData& data) {
    std::vector<std::uint8_t> dry(frame.at(0, frame.length), 0);
    // Only buildings with isWay equal to 1 and a real outline count. The others leave no mark in
    // the mask.
    for (const OsmBuilding& b : data.buildings)
        if (b.isWay == 1 && b.outline.size() >= 3) fillOutlineCells(frame, b.outline, dry);
    for (const OsmRoad& road : data.roads) {
        if (road.bridge) continue;
        const double r = dryRoadRadius(road.kind);
        for (std::size_t k = 0; k + 1 < road.line.size(); ++k) {
            const OsmPoint& a = road.line[k];
            const OsmPoint& b = road.line[k + 1];
            // One broken point drops only the segments that touch it, and the rest of the road
            // still counts.
            if (!std::isfinite(a.x) || !std::isfinite(a.z) || !std::isfinite(b.x) || !std::isfinite(b.z)) continue;
            const double lowX = std::floor(std::min(a.x, b.x) - r), highX = std::ceil(std::max(a.x, b.x) + r);
            const double lowZ = std::floor(std::min(a.z, b.z) - r), highZ = std::ceil(std::max(a.z, b.z) + r);
            // Boxes that miss the map are skipped before clamping, which would pull them onto the
            // border cells and test those for nothing.
            if (highX < 0 || highZ < 0 || lowX > frame.width - 1 || lowZ > frame.length - 1) continue;
            const std::int32_t x0 = terrainCellIndex(lowX, 0, frame.width - 1), x1 = terrainCellIndex(highX, 0, frame.width - 1);
            const std::int32_t z0 = terrainCellIndex(lowZ, 0, frame.length - 1), z1 = terrainCellIndex(highZ, 0, frame.length - 1);
            const double dx = b.x - a.x, dz = b.z - a.z, len2 = dx * dx + dz * dz;
            for (std::int32_t z = z0; z <= z1; ++z)
                for (std::int32_t x = x0; x <= x1; ++x) {
                    const double px = x + 0.5, pz = z + 0.5;
                    // t is the nearest point along the segment, held to its ends, so each segment
                    // gets round caps and bends leave no gaps. Two equal points give len2 = 0, and
                    // t = 0 turns the segment into a disc around the point.
                    const double t = len2 > 0 ? std::clamp(((px - a.x) * dx + (pz - a.z) * dz) / len2, 0.0, 1.0) : 0.0;
                    if (std::hypot(px - (a.x + t * dx), pz - (a.z + t * dz)) <= r) dry[frame.at(x, z)] = 1;
                }
        }
    }
    for (const OsmPavedArea& area : data.pavedAreas) {
        if (area.kind & 0x100) continue;
        // A cell the area covers only partly counts as dry too, as c.full is not asked.
        for (const CellCover& c : paintAreaCells(frame.width, frame.length, paintRingsOf(area)))
            if (frame.inside(c.x, c.z)) dry[frame.at(c.x, c.z)] = 1;
    }
    return dry;
}

// The working arrays of phase 1: the new height and the new flags (patch bits) of every cell.
struct TerrainPatch {
    // Both lists always span the whole map, even when the grid's own lists do not. Each step that
    // changes one keeps the grid's copy in line, so that the timeline records what the grid shows.
    std::vector<short> heights;
    std::vector<unsigned short> flags;
};

// Natural slopes down to the water for dry cells within five cells of it, away from dry ground.
void shapeBanks(const TerrainFrame& frame, const ImportData& data, const std::uint8_t* wetMask, const std::uint8_t* water,
                GridData& map, TerrainPatch& patch) {
    const std::vector<std::uint8_t> dry = dryMask(frame, data);
    const std::vector<short> input = patch.heights;
    // The grid's heights are written only when they cover the map. The patch is written either
    // way.
    const bool gridHeights = map.heights.size() == input.size();
    for (std::int32_t z = 0; z < frame.length; ++z)
        for (std::int32_t x = 0; x < frame.width; ++x) {
            const std::size_t i = frame.at(x, z);
            const int h = input[i];
            // Wet corners already have their depth. The slope below pulls heights towards -256, so
            // ground lower than -255 is left out, as it would be raised or gain nothing.
            if (frame.wet(wetMask, x, z) || h < -255) continue;
            bool nearDry = false;
            // One dry cell in the 5 x 5 block around the cell is enough to keep its height, which
            // leaves a level margin around buildings, roads and paving.
            for (std::int32_t dz = -2; dz <= 2 && !nearDry; ++dz)
                for (std::int32_t dx = -2; dx <= 2 && !nearDry; ++dx)
                    nearDry = frame.inside(x + dx, z + dz) && dry[frame.at(x + dx, z + dz)];
            if (nearDry) continue;
            // Starts above the limit of 5, so a cell that finds no water is dropped by the same
            // test as one too far away.
            double best = 6.0;
            for (std::int32_t dz = -5; dz <= 5; ++dz)
                for (std::int32_t dx = -5; dx <= 5; ++dx)
                    if (frame.inside(x + dx, z + dz) && water[frame.at(x + dx, z + dz)])
                        best = std::min(best, std::hypot(dx + 0.5, dz + 0.5));
            if (best > 5) continue;
            // A smooth step from the water (0) to five cells away (1), where the height is
            // unchanged. With h = 0 and best = 2.55, s is 0.456, the weight is 0.433 and the new
            // height is -145.
            const double s = std::clamp((best - 0.5) / 4.5, 0.0, 1.0);
            patch.heights[i] = terrainClampHeight(s * s * (3 - 2 * s) * (h + 256) - 256);
            if (gridHeights) map.heights[i] = patch.heights[i];
        }
}

// Gently sloping beaches inside the beach outlines and next to them, and shallow water before
// them. Returns the number of beach cells shaped.
std::int32_t shapeBeaches(const TerrainFrame& frame, const ImportData& data, const std::uint8_t* water, GridData& map,
                          TerrainPatch& patch) {
    const std::size_t n = frame.at(0, frame.length);
    std::vector<std::uint8_t> beach(n, 0);
    for (const std::vector<OsmPoint>& outline : data.beaches) fillOutlineCells(frame, outline, beach);

    // Each field is seeded with 0 in its own cells and then spread. toLand counts beach cells as
    // land, while toDryLand leaves them out, so it measures how far a beach cell lies from the
    // beach's landward edge.
    std::vector<float> toWater(n, kFarDistance), toLand(n, kFarDistance), toBeach(n, kFarDistance), toDryLand(n, kFarDistance);
    for (std::size_t i = 0; i < n; ++i) {
        (water[i] ? toWater : toLand)[i] = 0;
        if (beach[i]) toBeach[i] = 0;
        if (!beach[i] && !water[i]) toDryLand[i] = 0;
    }
    for (std::vector<float>* field : {&toWater, &toLand, &toBeach, &toDryLand})
        osmChamferDistance(static_cast<std::int64_t>(n), frame.width, frame.length, field->data());

    // Dry cells in the narrow gap between a drawn beach and the water, at most 2.5 from both. They
    // join the beach so that no strip of plain ground is left between sand and water.
    std::vector<std::uint8_t> joined(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        if (!water[i] && !beach[i] && toBeach[i] <= 2.5f && toWater[i] <= 2.5f) joined[i] = 1;

    // Per cell, the width of the beach it belongs to, taken as the greatest distance to water
    // within its outline. It stays 0 for cells that must not be shaped.
    std::vector<float> depth(n, 0.0f);
    std::vector<std::uint8_t> own(n, 0);
    std::vector<std::size_t> collected;
    for (const std::vector<OsmPoint>& outline : data.beaches) {
        // Only the rows of the outline's own box are filled, read and cleared again.
        double lowZ = 0, highZ = -1;
        for (const OsmPoint& p : outline) {
            lowZ = &p == &outline.front() ? p.z : std::min(lowZ, p.z);
            highZ = &p == &outline.front() ? p.z : std::max(highZ, p.z);
        }
        // An empty outline keeps highZ = -1 and is skipped here. The negated form also skips
        // limits that are NaN, for which both comparisons fail.
        if (!(highZ >= 0 && lowZ <= frame.length)) continue;
        // These are the same rows that fillOutlineCells writes. The loop below must reach every
        // cell it set, because own has to be all zero again for the next outline.
        const std::size_t first = frame.at(0, terrainCellIndex(std::floor(lowZ), 0, frame.length - 1));
        const std::size_t end = frame.at(0, terrainCellIndex(std::ceil(highZ), 0, frame.length - 1) + 1);
        fillOutlineCells(frame, outline, own);
        collected.clear();
        float m = 0;
        for (std::size_t i = first; i < end; ++i)
            if (own[i]) {
                own[i] = 0;
                // Beach cells 40 or more from the water get no depth from this outline, so a beach
                // drawn far inland is not shaped.
                if (water[i] || !(toWater[i] < 40)) continue;
                collected.push_back(i);
                m = std::max(m, toWater[i]);
            }
        // A second pass, as the width is known only once the whole outline is read. Where outlines
        // overlap the wider one wins, and 4 is the least width.
        for (std::size_t i : collected) depth[i] = std::max(depth[i], std::max(m, 4.0f));
    }
    for (std::size_t i = 0; i < n; ++i)
        if (joined[i]) {
            beach[i] = 1;
            // The depth above 0 lets joined cells pass the test below. They were seeds of
            // toDryLand, so their t comes out as 1: they take the beach flags and keep their
            // height.
            depth[i] = std::max(depth[i], 4.0f);
        }

    const bool gridFlags = map.cellFlags.size() == n;
    std::int32_t shaped = 0;
    for (std::int32_t z = 0; z < frame.length; ++z)
        for (std::int32_t x = 0; x < frame.width; ++x) {
            const std::size_t i = frame.at(x, z);
            const bool wet = frame.wet(water, x, z);
            double h = patch.heights[i];
            if (beach[i] && !wet && depth[i] > 0) {
                // The curve falls towards -296, so lower ground would be raised by it and is left
                // alone. Such a cell still gets its flags and is still counted.
                if (h >= -295) {
                    // With no dry land anywhere on the map the field holds no real distance, and
                    // the beach's own width stands in for it.
                    const double b = toDryLand[i] > 1.0e8f ? depth[i] : toDryLand[i];
                    // t runs from the water (0) to the dry land (1), and squaring it keeps the
                    // beach flat near the water. With toWater = 2, b = 6 and h = 200, t is 0.25
                    // and the height is 496 * 0.0625 - 296 = -265.
                    const double t = std::clamp(toWater[i] / std::max(toWater[i] + b, 1e-6), 0.0, 1.0);
                    patch.heights[i] = terrainClampHeight(t * t * (h + 296) - 296);
                }
                const std::uint16_t f = gridFlags ? map.cellFlags[i] : patch.flags[i];
                // Built-up cells keep their surface and get no beach mark, though their height has
                // been shaped.
                if (!(f & kCellBuiltUp)) {
                    if (gridFlags) map.cellFlags[i] = static_cast<std::uint16_t>(f | kBeachShaped);
                    // The mask takes out bit 7 first, so adding the mark cannot carry into another
                    // bit. Bit 3 of the paint field is dropped in the patch.
                    patch.flags[i] = static_cast<unsigned short>((f & 0x2037) + kBeachShaped);
                }
                ++shaped;
            } else if (wet && toBeach[i] < 12) {
                // The bed falls by 34 per cell from -344 at the shore: three cells out it is -446.
                // The max only raises the bed, so water that is already shallower stays as it is.
                double v = std::max(h, std::round(toLand[i] * -34.0 - 344.0));
                // Anything below -767 becomes exactly -768, the depth that osmApplyTerrain gives
                // open water.
                if (v < -767) v = -768;
                patch.heights[i] = terrainClampHeight(v);
            }
        }
    // The loop above changed heights in the patch only, so the grid takes them over in one go
    // here.
    if (map.heights.size() == n) map.heights.replace(patch.heights);
    return shaped;
}

// The paved areas painted with exact edges; each painted dry cell remembers its area.
std::int32_t paintPavedAreas(const TerrainFrame& frame, const ImportData& data, const std::uint8_t* water, GridData& map,
                             OsmApplyState& state, TerrainPatch& patch) {
    std::int32_t painted = 0;
    const bool gridFlags = map.cellFlags.size() == frame.at(0, frame.length);
    // Areas are painted in list order, and the index a is what cellArea stores. osmSliverVote
    // compares these indices to tell one area from another.
    for (std::size_t a = 0; a < data.pavedAreas.size(); ++a) {
        const OsmPavedArea& area = data.pavedAreas[a];
        int minX = 0, minZ = 0, maxX = 0, maxZ = 0;
        const std::vector<CellCover> covered = paintArea(map, paintRingsOf(area), area.kind & 7, minX, minZ, maxX, maxZ);
        for (const CellCover& c : covered) {
            if (!frame.inside(c.x, c.z)) continue;
            const std::size_t i = frame.at(c.x, c.z);
            // Water cells get no owner and keep their Water class, even where an area reaches over
            // them.
            if (water && water[i]) continue;
            // The first area to touch a cell owns it until another covers it fully. If area 2 has
            // part of a cell and area 5 all of it, 5 takes over; if 5 has only part too, 2 stays.
            if (state.cellArea[i] == -1 || c.full) state.cellArea[i] = static_cast<std::int32_t>(a);
            if (!(area.kind & 0x100)) state.cells[i] = static_cast<std::uint8_t>(OsmCellClass::Paved);
            // Read back after paintArea has changed the grid, so the patch holds the painted flags
            // and not those from before.
            if (gridFlags) patch.flags[i] = static_cast<unsigned short>(map.cellFlags[i] & kTerrainPatchBits);
            // Counts paintings, so a cell covered by two areas is counted twice.
            ++painted;
        }
    }
    return painted;
}

// With VESK_DEBUG_OSM_PAINT "x,z[,radius]": names the paved areas whose centre lies within the
// radius (world units, 60 when not given) of world (x, z).
void logPaintPicks(const ImportData& data, const GridData& map, const char* pick) {
    // Values that sscanf cannot read keep these defaults, so "10,20" searches with radius 60.
    float px = 0, pz = 0, radius = 60;
    std::sscanf(pick, "%f,%f,%f", &px, &pz, &radius);
    for (std::size_t a = 0; a < data.pavedAreas.size(); ++a) {
        const OsmPavedArea& area = data.pavedAreas[a];
        double sx = 0, sz = 0, cells = 0;
        std::size_t points = 0;
        for (const std::vector<OsmPoint>& ring : area.rings) {
            double twice = 0;
            for (std::size_t k = 0; k < ring.size(); ++k) {
                const OsmPoint& p = ring[k];
                const OsmPoint& q = ring[(k + 1) % ring.size()];
                sx += p.x;
                sz += p.z;
                // Twice the signed area of the ring, by the shoelace sum. The absolute value is
                // added per ring, so a ring adds to the total whichever way round it runs.
                twice += p.x * q.z - q.x * p.z;
            }
            points += ring.size();
            cells += std::fabs(twice) * 0.5;
        }
        if (points == 0) continue;
        // The centre is the plain mean of all ring points. World 0 is the middle of the map, so
        // half the map is taken off before scaling to world units.
        const double wx = (sx / static_cast<double>(points) - map.width / 2.0) * map.cellSize;
        const double wz = (sz / static_cast<double>(points) - map.height / 2.0) * map.cellSize;
        if (std::hypot(wx - px, wz - pz) > radius) continue;
        const char* label = a < data.pavedAreaLabels.size() ? data.pavedAreaLabels[a].c_str() : "?";
        logWrite(LogLevel::Info, formatString("osm: paint %zu type %x at world %.0f, %.0f, %.0f cells: %s", a,
                                              static_cast<unsigned>(area.kind), wx, wz, cells, label));
    }
}

} // namespace

// Looks for painted ground on two opposite sides of the cell and returns the code with the most
// votes, or -1 when the cell is no sliver. The flags come in separately from the map so that the
// caller can pass a snapshot.
int osmSliverVote(const GridData& map, const std::vector<std::uint16_t>& flags, const std::vector<std::int32_t>& cellArea,
                  std::int32_t x, std::int32_t z) {
    const TerrainFrame frame{map.width, map.height};
    if (flags.size() != map.cells() || cellArea.size() != map.cells()) return -1;
    // A painted cell's code, or -1 when the cell is outside or unpainted.
    const auto paintedCode = [&](std::int32_t cx, std::int32_t cz) -> int {
        if (!frame.inside(cx, cz)) return -1;
        const std::uint16_t f = flags[frame.at(cx, cz)];
        // Bit 3 set with bit 6 clear means the whole cell is painted, with the code in the low
        // three bits. Otherwise the cell may still have a painted edge, found by the key z in the
        // high and x in the low 16 bits.
        if ((f & 0x48) == 8) return f & 7;
        const auto edge = map.paintEdges.find((static_cast<std::uint32_t>(cz) << 16) | static_cast<std::uint32_t>(cx));
        return edge != map.paintEdges.end() ? edge->second.kind : -1;
    };
    // One of each opposite pair is enough, as both signs are walked below.
    static constexpr std::array<std::array<std::int32_t, 2>, 4> kDirections{{{1, 0}, {0, 1}, {1, 1}, {1, -1}}};
    std::array<int, 256> votes{};
    bool voted = false;
    for (const auto& [dx, dz] : kDirections) {
        // The nearer painted cell on each side, one or two steps away.
        std::int32_t side[2][2] = {{x + dx, z + dz}, {x - dx, z - dz}};
        int code[2] = {-1, -1};
        std::int32_t area[2] = {-1, -1};
        for (int s = 0; s < 2; ++s) {
            const std::int32_t sx = s == 0 ? dx : -dx, sz = s == 0 ? dz : -dz;
            for (std::int32_t step = 1; step <= 2 && code[s] < 0; ++step) {
                side[s][0] = x + step * sx;
                side[s][1] = z + step * sz;
                code[s] = paintedCode(side[s][0], side[s][1]);
            }
            // A code of 0 or more proves that the cell is inside the map, so cellArea can be read
            // without another check.
            if (code[s] >= 0) area[s] = cellArea[frame.at(side[s][0], side[s][1])];
        }
        if (code[0] < 0 || code[1] < 0) continue;
        // A gap with the same area on both sides belongs to that area's own shape and stays open.
        // Two sides without an owner (-1) do not count as the same area.
        if (area[0] != -1 && area[0] == area[1]) continue;
        ++votes[static_cast<std::size_t>(code[0])];
        ++votes[static_cast<std::size_t>(code[1])];
        voted = true;
    }
    if (!voted) return -1;
    // max_element returns the first of equal maxima, so a tie goes to the lowest code: one vote
    // each for 1 and 3 gives 1.
    return static_cast<int>(std::max_element(votes.begin(), votes.end()) - votes.begin());
}

std::int32_t osmCloseSlivers(GridData& map, const std::vector<std::int32_t>& cellArea,
                             const std::vector<std::uint8_t>& water, std::vector<std::uint16_t>* patchFlags) {
    const TerrainFrame frame{map.width, map.height};
    const std::size_t n = map.cells();
    if (n == 0 || map.cellFlags.size() != n || cellArea.size() != n) return 0;
    const std::uint8_t* wet = terrainLayer(water, n);
    // Votes read this snapshot, so a cell closed a moment ago does not count as painted for its
    // neighbours. Without it, paint would creep along the scan and the result would depend on its
    // direction.
    const std::vector<std::uint16_t> before = map.cellFlags;
    std::int32_t closed = 0;
    for (std::int32_t z = 0; z < frame.length; ++z)
        for (std::int32_t x = 0; x < frame.width; ++x) {
            const std::size_t i = frame.at(x, z);
            // Cells with any of bits 3, 5, 7 or 13 are no open ground between areas: they are
            // painted, shaped as beach or water, among others.
            if ((before[i] & 0x20A8) || (wet && wet[i])) continue;
            if (map.paintEdges.count((static_cast<std::uint32_t>(z) << 16) | static_cast<std::uint32_t>(x))) continue;
            const int winner = osmSliverVote(map, before, cellArea, x, z);
            if (winner < 0) continue;
            // The mask clears the old code in bits 0 to 3 and bits 5, 6, 7 and 13, and keeps the
            // rest. Bit 6 has to go, or paintedCode would not see the cell as painted.
            map.cellFlags[i] = static_cast<std::uint16_t>((before[i] & 0xDF10) | winner | kCellBuiltUp);
            if (patchFlags && patchFlags->size() == n)
                (*patchFlags)[i] = static_cast<std::uint16_t>(map.cellFlags[i] & kTerrainPatchBits);
            ++closed;
        }
    return closed;
}

// Each step builds on the last: base heights and flags, banks, beaches, road levelling, paving,
// slivers, then the change notice and the timeline. state.data and grid->data must be set.
void osmApplyTerrain(script::VM& vm, GridObj* grid, OsmApplyState& state) {
    const ImportData& data = *state.data;
    GridData& map = *grid->data;
    const TerrainFrame frame{map.width, map.height};
    const std::size_t n = map.cells();
    const std::int16_t* terrain = terrainLayer(data.terrainHeights, n);
    const std::uint8_t* water = terrainLayer(data.waterCells, n);
    const std::uint8_t* drawn = terrainLayer(data.drawnWaterCells, n);
    // The drawn water, when present, decides depths and water flags. The cell classes, beaches and
    // bank distances go by water itself.
    const std::uint8_t* wetMask = drawn ? drawn : water;
    const float* river = terrainLayer(data.riverDistance, n);
    const std::uint8_t* surface = terrainLayer(data.surfaceCells, n);
    const bool wetWork = (data.flags & kOsmWater) != 0;
    // Leaves before the batch opens, so neither the grid nor the state is touched when there is
    // nothing to apply.
    if (!terrain && !wetWork && !surface && data.pavedAreas.empty()) return;
    // Classes that already cover the map are kept and only overwritten cell by cell below.
    if (state.cells.size() != n) state.cells.assign(n, static_cast<std::uint8_t>(OsmCellClass::Free));

    GridEditBatch batch(vm, grid);
    const bool gridHeights = map.heights.size() == n;
    const bool gridFlags = map.cellFlags.size() == n;
    TerrainPatch patch;
    patch.heights.resize(n);
    patch.flags.resize(n);
    for (std::int32_t z = 0; z < frame.length; ++z)
        for (std::int32_t x = 0; x < frame.width; ++x) {
            const std::size_t i = frame.at(x, z);
            // Without imported terrain the grid's present height is the base, and 0 if it has
            // none.
            double h = terrain ? terrain[i] : gridHeights ? map.heights[i] : 0;
            if (wetWork && frame.wet(wetMask, x, z)) {
                if (river) {
                    const double d = river[i];
                    // Negative distances deepen fast: -0.25 gives -544, and from -0.5 on the bed
                    // stays at -768. Positive ones rise gently from -320 to -128 at 2. A NaN fits
                    // neither test and leaves the height alone.
                    if (d < 0)
                        h = std::max(std::round(d * 896 - 320), -768.0);
                    else if (d >= 0)
                        h = std::round(std::min(d, 2.0) * 96 - 320);
                } else {
                    // Without river distances water is at least 768 deep, and a bed that is
                    // already deeper is kept.
                    h = std::min(h, -768.0);
                }
            }
            patch.heights[i] = terrainClampHeight(h);
            if (gridHeights) map.heights[i] = patch.heights[i];
            std::uint16_t f = gridFlags ? map.cellFlags[i] : 0;
            if (wetWork) {
                // The flag goes by the cell alone, while the depth above also covers corners of
                // neighbouring cells. The else branch removes water left from before the import.
                if (wetMask && wetMask[i])
                    f = static_cast<std::uint16_t>((f & ~0x203F) | kCellWater);
                else
                    f = static_cast<std::uint16_t>(f & ~kCellWater);
            }
            // New terrain also wipes the old paint from cells that are not water, before the
            // surface codes below set theirs.
            if (terrain && !(water && water[i])) f = static_cast<std::uint16_t>(f & ~0x3F);
            if (surface && surface[i]) {
                // Zero means no surface. Code 3 gives low bits 2 and the class Paved, while code 4
                // writes 0xA and leaves the class as it was.
                const int s = surface[i];
                f &= 0xFFD0;
                if (s == 4) {
                    f |= 0xA;
                } else {
                    f = static_cast<std::uint16_t>(f | ((s - 1) & 7) | kCellBuiltUp);
                    state.cells[i] = static_cast<std::uint8_t>(OsmCellClass::Paved);
                }
            }
            if (gridFlags) map.cellFlags[i] = f;
            patch.flags[i] = static_cast<unsigned short>(f & kTerrainPatchBits);
            // Comes after the surface code so that Water wins over Paved in the same cell.
            if (water && water[i]) state.cells[i] = static_cast<std::uint8_t>(OsmCellClass::Water);
        }

    // Both steps read water without a null check, so this test has to stay. Beaches come second
    // and slope the heights that the banks have left.
    if (wetWork && terrain && water) {
        shapeBanks(frame, data, wetMask, water, map, patch);
        if (!data.beaches.empty()) {
            const std::int32_t shaped = shapeBeaches(frame, data, water, map, patch);
            if (envVar("VESK_DEBUG_OSM"))
                logWrite(LogLevel::Info, formatString("osm: %zu beaches, %d cells shaped", data.beaches.size(), shaped));
        }
    }

    if (terrain && !state.roadBlocks.empty()) {
        // Runs on the finished banks and beaches, so the roads have the last word on height.
        osmLevelGridRoads(state, frame.width, frame.length, patch.heights);
        if (gridHeights) map.heights.replace(patch.heights);
    }

    // Must be reset before paving, which takes -1 to mean that no area owns the cell yet.
    state.cellArea.assign(n, -1);
    const std::int32_t painted = paintPavedAreas(frame, data, water, map, state, patch);
    if (!data.pavedAreas.empty()) {
        // Needs the owners that paintPavedAreas has just stored, and must run before the timeline
        // patch, which takes over the flags changed here.
        const std::int32_t closed = osmCloseSlivers(map, state.cellArea, data.waterCells, &patch.flags);
        if (envVar("VESK_DEBUG_OSM"))
            logWrite(LogLevel::Info, formatString("osm: %d grass slivers between paved areas closed", closed));
    }

    // Takes the last cell, inclusive, whereas the timeline calls below take the size of the
    // region.
    gridEditCellsChanged(grid, 0, 0, frame.width - 1, frame.length - 1, true);
    if (state.timeline) {
        // Recorded once with the final heights and flags. The exact paint edges are kept in the
        // map, not in the flags, and so need a record of their own.
        timelineRecordPatch(vm, state.timeline.get(), 0, 0, frame.width, frame.length, patch.heights, patch.flags);
        if (!data.pavedAreas.empty())
            timelineRecordPaintEdges(vm, state.timeline.get(), map, 0, 0, frame.width, frame.length);
    }
    if (envVar("VESK_DEBUG_OSM"))
        logWrite(LogLevel::Info, formatString("osm: %zu areas painted with exact edges (%d cells)", data.pavedAreas.size(), painted));
    if (const char* pick = envVar("VESK_DEBUG_OSM_PAINT")) logPaintPicks(data, map, pick);
}

} // namespace vesk::engine
