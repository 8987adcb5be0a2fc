// Procedural buildings on imported footprints.
#include "engine/realmap/build/proc_buildings.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/buildings/record.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/map/timeline.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace vesk::engine {

namespace {

// Turns one imported footprint into a procedural building record on the map. osmPlaceProcBuilding
// cleans the outline in cells, tests its area, the map border and the cells beneath it, and
// refuses before anything is changed. Only then does it derive type, height, ground level, front
// and passages, and finally mark the cells and store the record. procTraits decides the type
// first, because procHeight reads both that type and the flags beside it. Claimed cells live in
// the shared state, so a footprint handled later finds them in use.
enum ProcKind : std::uint8_t { kProcHall, kProcPlaster, kProcBrick, kProcOffice, kProcShop, kProcPalace, kProcCastle, kProcChurch };

// Area in square cells by the shoelace sum, whichever way the outline runs. Loops running in
// opposite senses cancel: a symmetrical bow-tie gives 0.
double procShoelace(const std::vector<OsmPoint>& outline) {
    double sum = 0;
    for (std::size_t i = 0; i < outline.size(); ++i) {
        const OsmPoint& a = outline[i];
        const OsmPoint& b = outline[(i + 1) % outline.size()];
        sum += a.x * b.z - b.x * a.z;
    }
    return std::fabs(sum) / 2;
}

// Drops points lying less than 0.25 cells from the segment between their neighbours, sweep by
// sweep, while more than 3 remain. A removal moves the next point into place i, which waits for
// the next sweep.
void procThinOutline(std::vector<OsmPoint>& pts) {
    // Another sweep follows whenever one removed a point, since a removal changes the neighbours
    // the remaining points are measured against. A triangle is never reduced.
    bool removed = true;
    while (removed && pts.size() >= 4) {
        removed = false;
        for (std::size_t i = 0; i < pts.size() && pts.size() > 3; ++i) {
            const std::size_t n = pts.size();
            const OsmPoint& prev = pts[(i + n - 1) % n];
            const OsmPoint& next = pts[(i + 1) % n];
            if (osmSegmentDistance(pts[i], prev, next) < 0.25) {
                pts.erase(pts.begin() + static_cast<std::ptrdiff_t>(i));
                removed = true;
            }
        }
    }
}

// Cross product of ab and ap: its sign tells the side of the line through a and b on which p lies,
// and it is near 0 when p is on the line.
double procSide(const OsmPoint& a, const OsmPoint& b, const OsmPoint& p) {
    return (b.x - a.x) * (p.z - a.z) - (b.z - a.z) * (p.x - a.x);
}

// Values within 1e-9 of zero count as on the line, so edges that merely touch or run along each
// other are not a crossing.
bool procOpposite(double s1, double s2) { return (s1 > 1e-9 && s2 < -1e-9) || (s1 < -1e-9 && s2 > 1e-9); }

// True when two edges that share no corner cross, each one's ends strictly on both sides of the
// other's line.
bool procSelfCrossing(const std::vector<OsmPoint>& pts) {
    const std::size_t n = pts.size();
    for (std::size_t i = 0; i < n; ++i) {
        const OsmPoint& a = pts[i];
        const OsmPoint& b = pts[(i + 1) % n];
        // Edge m - 1 starts at i + 2 at the earliest, which skips the edge sharing corner i + 1;
        // earlier pairs were already tested from the other edge.
        for (std::size_t m = i + 3; m <= n; ++m) {
            if (i == 0 && m == n) continue;  // the closing edge shares the first corner
            const OsmPoint& c = pts[m - 1];
            const OsmPoint& d = pts[m % n];
            if (procOpposite(procSide(a, b, c), procSide(a, b, d)) && procOpposite(procSide(c, d, a), procSide(c, d, b)))
                return true;
        }
    }
    return false;
}

// Log label only. The names must stay in the order of ProcKind, as the type indexes them.
const char* procKindName(std::uint8_t type, bool store) {
    static const char* const names[] = {"hall", "plaster", "brick", "office", "shop", "palace", "castle", "church"};
    if (type == kProcShop && store) return "store";
    return type < 8 ? names[type] : "?";
}

struct ProcTraits {
    bool industrial = false;
    bool workplace = false;
    bool shop = false;
    bool store = false;
    std::uint8_t type = kProcBrick;
    std::uint8_t roof = 0;
};

// Sorts a footprint by zone, then lets castle and church override the type, castle first. The
// flags keep their zone values after an override, so type must be looked at before them.
ProcTraits procTraits(const OsmBuilding& b, double area) {
    ProcTraits t;
    const std::string& zone = b.zone;
    t.industrial = zone == "industry" || zone == "railway" || zone == "farm";
    t.workplace = zone == "workplace";
    bool commercial = zone == "commercial";
    t.shop = commercial;
    if (zone == "residential" || zone == "blockhouses") {
        // The hash of the id makes the choice repeatable between runs. Of three outcomes, 1 puts a
        // shop in the house, 2 makes it a workplace if it has at least 4 levels, and the rest stay
        // plain housing.
        const auto r = static_cast<std::uint32_t>(osmFmix64(7 * b.osmId + 3)) % 3;
        if (r == 1) t.shop = true;
        else if (r == 2 && b.levels >= 4) t.workplace = true;
    }
    // Needs the commercial zone itself, so a house given a shop by the hash above never becomes a
    // store.
    t.store = t.shop && commercial && area >= 700 && b.levels < 3;
    if (t.industrial) t.type = kProcHall;
    else if (t.shop || t.workplace) t.type = t.workplace ? kProcOffice : kProcShop;
    else t.type = static_cast<std::uint8_t>(2 - (osmFmix64(b.osmId) & 1));
    if (b.castleKind == 2) t.type = kProcCastle;
    else if (b.castleKind == 1) t.type = kProcPalace;
    else if (b.churchStyle >= 0) {
        t.type = kProcChurch;
        t.roof = static_cast<std::uint8_t>(b.churchStyle);
    }
    return t;
}

// Height in world units; levels of 0 or less mean unknown and fall back to a default per type.
// Castle, palace and church come first, so their zone flags have no effect here. The area is in
// square cells, and only the church branch converts it to world units.
float procHeight(const OsmBuilding& b, const ProcTraits& t, double area, float cell) {
    const std::int32_t levels = b.levels;
    if (t.type == kProcCastle) return levels > 0 ? static_cast<float>(std::min(levels, 6) * 4) : 12.0f;
    if (t.type == kProcPalace) {
        const std::int32_t n = levels > 0 ? std::min(levels, 5) : (area > 250 ? 3 : 2);
        // The lowest storey is 4.6, each further one 4.2, and 0.9 is added on top: 3 levels give
        // 8.4 + 4.6 + 0.9 = 13.9.
        return static_cast<float>(n - 1) * 4.2f + 4.6f + 0.9f;
    }
    if (t.type == kProcChurch) {
        const double world = area * cell * cell;
        if (world < 170) return 6.0f;
        static const float styleHeights[4] = {10, 14, 12, 9};
        const float f = world > 1500 ? 1.45f : world > 700 ? 1.15f : 1.0f;
        return f * styleHeights[std::clamp(b.churchStyle, 0, 3)];
    }
    if (t.industrial) return levels > 0 ? std::max(4.5f * static_cast<float>(levels), 6.0f) : (area > 1500 ? 10.0f : 8.0f);
    if (t.store) return 7.0f;
    if (t.workplace || t.shop) {
        // n counts the storeys above a 4.2 high ground floor. A workplace of 5 levels gets 4 * 3.6
        // + 4.2 = 18.6; one or two levels both give a single upper storey.
        const std::int32_t n = levels >= 3 ? levels - 1 : levels >= 1 ? 1 : (t.workplace ? 4 : 3);
        return static_cast<float>(n) * (t.workplace ? 3.6f : 3.2f) + 4.2f;
    }
    if (levels > 0) return static_cast<float>(levels) * 3.2f;
    return b.zone == "government" ? 3.2f * 3 : 3.2f * 4;
}

bool procDebug() { return envVar("VESK_DEBUG_OSM") != nullptr; }

const char* procSpecialName(const OsmBuilding& b) { return b.castleKind != 0 ? "castle" : "church"; }

} // namespace

double osmProcMinArea() {
    // Text that does not start with a number reads as 0 through atof, which lifts the limit.
    static const double least = [] {
        const char* value = envVar("VESK_OSM_PROC_MIN");
        return value ? std::atof(value) : 300.0;
    }();
    return least;
}

bool osmPlaceProcBuilding(script::VM& vm, GridObj* grid, OsmApplyState& state, const OsmBuilding& b) {
    if (!grid || !grid->data) return false;
    GridData& map = *grid->data;
    const std::size_t cellCount = static_cast<std::size_t>(std::max(map.width, 0)) * static_cast<std::size_t>(std::max(map.height, 0));
    // The cell loop indexes state.cells by map position, so the sizes must agree. The negated
    // comparison also refuses a NaN cell size.
    if (state.cells.size() != cellCount || !(map.cellSize > 0)) return false;
    const bool special = b.castleKind != 0 || b.churchStyle >= 0;
    if ((!special && b.isTerrace) || b.outline.size() < 3) return false;
    // Must come before the bounds are floored and cast to integers, which is undefined for NaN or
    // infinity.
    for (const OsmPoint& p : b.outline)
        if (!std::isfinite(p.x) || !std::isfinite(p.z)) return false;
    const double minArea = special ? 8.0 : osmProcMinArea();

    std::vector<OsmPoint> outline;
    // A single way keeps its own shape, less a repeated closing point that would form an edge of
    // zero length. Other footprints are replaced by their convex hull.
    if (b.isWay) {
        outline = b.outline;
        if (outline.size() > 1 && outline.back().x == outline.front().x && outline.back().z == outline.front().z)
            outline.pop_back();
        procThinOutline(outline);
    } else {
        std::vector<OsmPoint> points = b.outline;
        outline = osmConvexHull(points);
    }
    if (outline.size() < 3) return false;
    // A crossing outline is replaced by its hull only if that adds at most 30 % to the area; a
    // bow-tie, whose loops cancel, is refused here.
    if (procSelfCrossing(outline)) {
        std::vector<OsmPoint> points = outline;
        std::vector<OsmPoint> hull = osmConvexHull(points);
        if (hull.size() < 3 || procShoelace(hull) > 1.3 * procShoelace(outline)) return false;
        outline = std::move(hull);
    }
    const double area = procShoelace(outline);
    if (area < minArea) {
        if (special && procDebug())
            logWrite(LogLevel::Info, formatString("osm: %s at cells %.0f, %.0f left out: %.0f cells", procSpecialName(b),
                                                  outline[0].x, outline[0].z, area));
        return false;
    }
    const auto [minX, minZ, maxX, maxZ] = osmOutlineBounds(outline);
    // Keeps a cell's margin at the border, so the cell indices and the x + 1, z + 1 terrain
    // corners read below stay inside the map.
    if (minX < 1 || minZ < 1 || maxX > map.width - 2 || maxZ > map.height - 2) return false;

    std::vector<OsmPassageCandidate> candidates;
    osmPassageCandidates(candidates, map, outline);

    const float cell = map.cellSize;
    const double halfW = map.width / 2.0, halfH = map.height / 2.0;
    std::vector<std::size_t> toBuild;
    std::size_t taken = 0;
    // Placeholder only: if no cell centre lies inside, toBuild stays empty and the footprint is
    // refused before this value is used.
    std::int32_t highest = -32768;
    const auto x0 = static_cast<std::int32_t>(std::floor(minX)), x1 = static_cast<std::int32_t>(std::floor(maxX));
    const auto z0 = static_cast<std::int32_t>(std::floor(minZ)), z1 = static_cast<std::int32_t>(std::floor(maxZ));
    for (std::int32_t z = z0; z <= z1; ++z)
        for (std::int32_t x = x0; x <= x1; ++x) {
            if (!osmInsidePolygon(outline, {x + 0.5, z + 0.5})) continue;
            // Without terrain every corner reads 0.
            highest = std::max({highest, osmTerrainHeight(map, x, z), osmTerrainHeight(map, x + 1, z),
                                osmTerrainHeight(map, x, z + 1), osmTerrainHeight(map, x + 1, z + 1)});
            const std::size_t at = static_cast<std::size_t>(z) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(x);
            const std::uint8_t cls = state.cells[at];
            if (cls == static_cast<std::uint8_t>(OsmCellClass::Road)) {
                const OsmPoint centre{(x + 0.5 - halfW) * cell, (z + 0.5 - halfH) * cell};
                // Road cells near a passage are neither claimed nor counted as taken: they stay
                // road, so the street can run on under the building. The distance is in world
                // units, hence the converted cell centre.
                const bool underPassage = std::any_of(candidates.begin(), candidates.end(), [&](const OsmPassageCandidate& c) {
                    return osmSegmentDistance(centre, {c.ax, c.az}, {c.bx, c.bz}) < c.halfWidth + 1.5 + cell;
                });
                if (underPassage) continue;
            }
            // Ordinary buildings take only classes 0 and 8 (parcel ground); a castle or church
            // takes everything except 1, 2, 3 and 7.
            const bool free = special ? !(cls == 1 || cls == 2 || cls == 3 || cls == 7) : (cls == 0 || cls == 8);
            if (free) toBuild.push_back(at);
            else ++taken;
        }
    const std::size_t limit = special ? 30 : 15;
    // Whole-number percentage test: of 100 counted cells, 15 taken still pass for an ordinary
    // building and 16 do not. Taken cells within the limit keep their class.
    if (toBuild.empty() || taken * 100 > (taken + toBuild.size()) * limit) {
        if (special && procDebug())
            logWrite(LogLevel::Info, formatString("osm: %s at cells %.0f, %.0f left out: %d of %zu cells taken, %zu passages",
                                                  procSpecialName(b), minX, minZ, static_cast<int>(taken),
                                                  taken + toBuild.size(), candidates.size()));
        return false;
    }

    const ProcTraits traits = procTraits(b, area);
    GridData::ProcBuilding record;
    record.kind = traits.roof;
    record.type = traits.type;
    record.roofHeight = 0.0f;
    // Four-cornered houses choose the roof by their shorter side in cells: 40 by 12 gets kind 1,
    // 40 by 20 gets 0. Other outlines keep the roof from the traits.
    if ((traits.type == kProcPlaster || traits.type == kProcBrick) && outline.size() == 4) {
        const double side0 = std::hypot(outline[1].x - outline[0].x, outline[1].z - outline[0].z);
        const double side1 = std::hypot(outline[2].x - outline[1].x, outline[2].z - outline[1].z);
        record.kind = std::min(side0, side1) <= 15 ? 1 : 0;
    }
    record.height = procHeight(b, traits, area, cell);
    // World coordinates have their origin at the middle of the map: with 1000 cells of size 2, x =
    // 600 becomes 200.
    for (const OsmPoint& p : outline)
        record.corners.emplace_back(static_cast<float>((p.x - halfW) * cell), static_cast<float>((p.z - halfH) * cell));
    // Terrain heights are in 1/256 of a cell, so 512 with cells of size 2 gives 4. The highest
    // corner is used so that the ground does not rise above the base.
    record.base = static_cast<float>(highest) * cell * (1.0f / 256.0f);
    double cx = 0, cz = 0;
    for (const OsmPoint& p : outline) {
        cx += p.x;
        cz += p.z;
    }
    cx /= static_cast<double>(outline.size());
    cz /= static_cast<double>(outline.size());
    record.frontX = record.frontZ = 0.0f;
    // The front is the offset in cells from the mean of the corners to the street point, not a
    // unit vector; it stays 0, 0 when no street is found within reach.
    if (const OsmStreetPoint* street = osmNearestStreet(cx, cz, std::max(maxX - minX, maxZ - minZ) / 2 + 8)) {
        record.frontX = static_cast<float>(street->x - cx);
        record.frontZ = static_cast<float>(street->z - cz);
    }
    const bool debug = procDebug();
    for (const OsmPassageCandidate& c : candidates) {
        // The opening ends 1.2 below the building's top or at the road's headroom, whichever is
        // lower. With base 4, height 12.8, highest road 4.5 and clearance 4.5, that is min(15.6,
        // 9) = 9.
        const float top = std::min(record.base + record.height - 1.2f, c.highestRoad + c.clearance);
        const bool kept = top - c.bottom >= 2.4f;
        if (kept) record.passages.push_back({c.ax, c.az, c.bx, c.bz, c.halfWidth, c.bottom, top});
        if (debug)
            logWrite(LogLevel::Info,
                     formatString("osm: passage from %.1f, %.1f to %.1f, %.1f, half %.1f, %.1f to %.1f%s", static_cast<double>(c.ax),
                                  static_cast<double>(c.az), static_cast<double>(c.bx), static_cast<double>(c.bz),
                                  static_cast<double>(c.halfWidth), static_cast<double>(c.bottom), static_cast<double>(top),
                                  kept ? "" : " (too low)"));
    }
    if (debug)
        logWrite(LogLevel::Info, formatString("osm: procedural %s at world %.0f, %.0f: %.0f cells, %zu corners, height %.1f, roof %d, %zu passages",
                                              procKindName(traits.type, traits.store), (cx - halfW) * cell, (cz - halfH) * cell,
                                              area, record.corners.size(), static_cast<double>(record.height),
                                              static_cast<int>(record.kind), record.passages.size()));

    // No refusal may follow this point, as false promises that nothing changed. The record is
    // stored before the grid is told its index and the timeline is given the stored entry.
    for (std::size_t at : toBuild) state.cells[at] = static_cast<std::uint8_t>(OsmCellClass::Building);
    map.procBuildings.push_back(record);
    grid->procBuildingChanged(static_cast<std::uint32_t>(map.procBuildings.size() - 1));
    timelineRecordProcBuilding(vm, state.timeline.get(), map.procBuildings.back());
    ++state.buildingCount;
    ++state.procBuildings;
    return true;
}

} // namespace vesk::engine
