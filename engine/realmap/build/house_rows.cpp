// Rows of terraced city houses along the streets of one imported block: the block's buildings
// grouped by their nearest street and side, split into runs, turned into rows with a front line
// and a depth, corner houses where two rows meet, and each row filled with templates of one
// family picked from a hash of the block.
#include "engine/realmap/build/yards.h"

#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/categories.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/placement.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vesk::engine {

namespace {

// Search distance handed to osmNearestStreet; buildings for which it finds no street join no row.
constexpr double kRowStreetRadius = 12.0;
constexpr double kRowRunCos = 0.9781476007338057;  // cos 12 degrees
// Largest step along the street between one building and the next in the same run; a step of 16 or
// more starts a new run.
constexpr double kRowRunGap = 16.0;

// A building with the street point nearest its centroid (copied: the index outlives nothing here).
struct RowStreetEntry {
    const OsmBuilding* building;
    OsmStreetPoint street;
};

// A frame of its own for each row: "along" is measured from origin in direction dir, "across"
// along normal, which points from the street to the buildings. The ends, front and depth are
// distances in this frame, and rowAt turns them back into map positions.
struct HouseRow {
    OsmPoint origin;
    OsmPoint dir;
    OsmPoint normal;
    double alongMin = 0, alongMax = 0;
    double front = 0;
    double depth = 0;
    // Set by placeRowCorners for an end that meets another row. Each end takes part in one corner,
    // and fillHouseRow pushes the houses against a marked end.
    bool cornerAtMin = false, cornerAtMax = false;
    std::vector<const OsmBuilding*> buildings;
};

double rowDot(OsmPoint a, OsmPoint b) { return a.x * b.x + a.z * b.z; }
double rowCross(OsmPoint a, OsmPoint b) { return a.x * b.z - a.z * b.x; }
OsmPoint rowAt(const HouseRow& row, double along, double across) {
    return {row.origin.x + row.dir.x * along + row.normal.x * across, row.origin.z + row.dir.z * along + row.normal.z * across};
}

// The element at count / 2 after sorting.
double rowMedian(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // Needs at least one value. With an even count it takes the upper of the two middle ones: 4,
    // 6, 8, 10 gives 8.
    return values[values.size() / 2];
}

std::uint32_t rowLow32(std::uint64_t v) { return static_cast<std::uint32_t>(v); }

bool rowStartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Makes the row of one run, or nothing when it has no direction, no points or is too short.
bool makeHouseRow(const std::vector<RowStreetEntry>& run, HouseRow& row) {
    OsmPoint sum{0, 0}, mean{0, 0};
    for (const RowStreetEntry& e : run) {
        sum.x += e.street.dirX;
        sum.z += e.street.dirZ;
        mean.x += e.street.x;
        mean.z += e.street.z;
    }
    const double len = std::hypot(sum.x, sum.z);
    // Street directions that cancel each other out leave no usable direction, and the division
    // below needs a length above zero.
    if (len < 1e-6) return false;
    row.dir = {sum.x / len, sum.z / len};
    row.origin = {mean.x / static_cast<double>(run.size()), mean.z / static_cast<double>(run.size())};

    OsmPoint c{0, 0};
    std::size_t points = 0;
    for (const RowStreetEntry& e : run)
        for (const OsmPoint& q : e.building->outline) {
            c.x += q.x;
            c.z += q.z;
            ++points;
        }
    if (points == 0) return false;
    c = {c.x / static_cast<double>(points), c.z / static_cast<double>(points)};
    // The sign tells on which side of the street the outlines lie. With dir (1, 0) and the centre
    // at z = +5 from the origin, side is 5 and the normal is (0, 1); at z = -5 the normal is (0,
    // -1).
    const double side = (c.z - row.origin.z) * row.dir.x - (c.x - row.origin.x) * row.dir.z;
    row.normal = side < 0 ? OsmPoint{row.dir.z, -row.dir.x} : OsmPoint{-row.dir.z, row.dir.x};

    std::vector<double> nears, depths;
    row.alongMin = std::numeric_limits<double>::infinity();
    row.alongMax = -std::numeric_limits<double>::infinity();
    for (const RowStreetEntry& e : run) {
        if (e.building->outline.empty()) continue;
        // The building's own nearest and farthest distance from the street line; their difference
        // is its depth.
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (const OsmPoint& q : e.building->outline) {
            const OsmPoint rel{q.x - row.origin.x, q.z - row.origin.z};
            const double along = rowDot(rel, row.dir), across = rowDot(rel, row.normal);
            row.alongMin = std::min(row.alongMin, along);
            row.alongMax = std::max(row.alongMax, along);
            lo = std::min(lo, across);
            hi = std::max(hi, across);
        }
        nears.push_back(lo);
        depths.push_back(hi - lo);
    }
    // The medians keep one odd building from shifting the whole row. At least one outline had
    // points, so neither list is empty here.
    row.depth = std::clamp(rowMedian(depths), 4.0, 14.0);
    // The front stays at least 0.9 beyond the street's half width, taken from the first building's
    // street point: half width 3 and a median near edge of 2 give 3.9.
    row.front = std::max(static_cast<double>(run.front().street.halfWidth) + 0.9, rowMedian(nears));
    // Written as a negated comparison, so that a length that is not a number is rejected too.
    if (!(row.alongMax - row.alongMin >= 3.0)) return false;
    for (const RowStreetEntry& e : run) row.buildings.push_back(e.building);
    return true;
}

// The rows of the block's buildings, in the order made.
std::vector<HouseRow> houseRowsOf(const std::vector<const OsmBuilding*>& block) {
    // An ordered map, so rows come out by curve and then by side. The row's position is used in
    // the hashes later, so this order affects which houses are picked.
    std::map<std::pair<std::int32_t, int>, std::vector<RowStreetEntry>> groups;
    for (const OsmBuilding* b : block) {
        if (!b || b->outline.empty()) continue;
        OsmPoint c{0, 0};
        for (const OsmPoint& q : b->outline) {
            c.x += q.x;
            c.z += q.z;
        }
        c = {c.x / static_cast<double>(b->outline.size()), c.z / static_cast<double>(b->outline.size())};
        const OsmStreetPoint* p = osmNearestStreet(c.x, c.z, kRowStreetRadius);
        if (!p) continue;
        const double side = (c.z - p->z) * p->dirX - (c.x - p->x) * p->dirZ;
        // The same side test as in makeHouseRow, here for a single building. It keeps the two
        // sides of a street in separate rows.
        groups[{p->curve, side > 0 ? 1 : 0}].push_back({b, *p});
    }
    std::vector<HouseRow> rows;
    for (auto& [key, entries] : groups) {
        // Stable, so equal distances keep the block's order and the same data gives the same rows.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const RowStreetEntry& a, const RowStreetEntry& b) { return a.street.along < b.street.along; });
        std::size_t first = 0;
        while (first < entries.size()) {
            std::size_t end = first + 1;
            const OsmStreetPoint& lead = entries[first].street;
            while (end < entries.size()) {
                const OsmStreetPoint& next = entries[end].street;
                // The direction is compared with the first building of the run and not with the
                // previous one, so a gentle curve cannot add up to a large turn within one row.
                const double dot = static_cast<double>(next.dirX) * lead.dirX + static_cast<double>(next.dirZ) * lead.dirZ;
                // The gap is measured from the previous building: positions 10, 22 and 40 give
                // gaps of 12 and 18, so the run ends after the second.
                const double gap = static_cast<double>(next.along) - entries[end - 1].street.along;
                if (!(dot > kRowRunCos && gap < kRowRunGap)) break;
                ++end;
            }
            const std::vector<RowStreetEntry> run(entries.begin() + static_cast<std::ptrdiff_t>(first),
                                                  entries.begin() + static_cast<std::ptrdiff_t>(end));
            HouseRow row;
            if (makeHouseRow(run, row)) rows.push_back(std::move(row));
            // A run holds at least one building, so the loop moves on even when no row was made.
            first = end;
        }
    }
    return rows;
}

// The "blockhouses" templates sorted into corner lists and families.
struct RowTemplates {
    OsmCategoryList cornersA;  // the straight corner houses
    OsmCategoryList cornersB;  // the other "cornerhouse" names
    std::map<std::string, OsmCategoryList> families;
};

RowTemplates sortRowTemplates(const OsmCategoryList& list) {
    RowTemplates out;
    for (const OsmCategoryTemplate& t : list) {
        const std::string& n = t.name;
        // These names are tested before the prefixes below, which would otherwise put
        // "small-townbuilding04" into the base family and the other two into cornersB.
        if (n == "small-townbuilding04" || n == "cornerhouse03" || n == "cornerhouse04")
            out.cornersA.push_back(t);
        else if (rowStartsWith(n, "cornerhouse"))
            out.cornersB.push_back(t);
        else if (rowStartsWith(n, "cityhouse") || rowStartsWith(n, "small-townbuilding"))
            out.families["base"].push_back(t);
        else if (n.find("diagonal") != std::string::npos)
            continue;
        else if (n.size() >= 3 && n.compare(n.size() - 2, 2, "-b") == 0)
            continue;
        else if (t.width <= 7 && t.length >= 4 && t.length <= 12)
            out.families[osmHouseFamily(n)].push_back(t);
    }
    return out;
}

// The widest entry with room <= slack after `used` (first among equals), or null.
const OsmCategoryTemplate* widestFitting(const OsmCategoryList& c, double limit, double used, double minWidth = -1) {
    const OsmCategoryTemplate* best = nullptr;
    for (const OsmCategoryTemplate& t : c)
        if (t.width > minWidth && limit >= used + t.width && (!best || t.width > best->width)) best = &t;
    return best;
}

struct RowContext {
    script::VM& vm;
    GridObj* grid;
    OsmApplyState& state;
};

// Picks and places the houses of one row; returns the number placed.
std::int32_t fillHouseRow(const RowContext& ctx, HouseRow& row, std::size_t index, const OsmCategoryList& family,
                          std::uint64_t h) {
    OsmCategoryList c;
    // Houses may be up to 2 longer than the row's depth. If none is that short, the whole family
    // is used, so the row is still filled.
    for (const OsmCategoryTemplate& t : family)
        if (t.length <= row.depth + 2) c.push_back(t);
    if (c.empty()) c = family;
    double minW = std::numeric_limits<double>::infinity();
    for (const OsmCategoryTemplate& t : c) minW = std::min(minW, static_cast<double>(t.width));
    const double span = row.alongMax - row.alongMin;
    // A row may overshoot its span by 0.3, so a span of 11.8 still takes houses of 12 in total.
    const double limit = span + 0.3;
    // Mixes the block's hash with the row's index: rows of one block differ, yet the same block
    // gives the same houses on each import.
    const std::uint64_t r = osmFmix64(static_cast<std::uint64_t>(rowLow32(h)) * 31 + index);

    std::vector<const OsmCategoryTemplate*> picks;
    double used = 0;
    if (limit >= minW) {
        const std::uint64_t base = static_cast<std::uint64_t>(rowLow32(r)) * 7;
        // Fills from one end: up to eight hashed tries for a template that still fits, then the
        // widest that fits. It ends when not even the narrowest has room, or after 96 houses.
        for (std::uint64_t k = 0;; ++k) {
            const std::uint64_t seed = base + 13 * k;
            const OsmCategoryTemplate* pick = nullptr;
            for (std::uint64_t m = 0; m < 8 && !pick; ++m) {
                const OsmCategoryTemplate& t = c[rowLow32(osmFmix64(seed + m)) % c.size()];
                if (limit >= used + t.width) pick = &t;
            }
            if (!pick) pick = widestFitting(c, limit, used);
            if (!pick) break;
            picks.push_back(pick);
            used += pick->width;
            if (!(limit >= used + minW && k < 95)) break;
        }
    }
    double leftover = span - used;
    // Uses up the remaining space by swapping houses for wider ones, from the start of the row.
    // With span 20 and three houses of width 6, leftover is 2; if the list has a width of 8, the
    // first house becomes 8 and leftover is 0.
    for (std::size_t k = 0; k < picks.size() && leftover >= 1.0; ++k) {
        const double without = used - picks[k]->width;
        if (const OsmCategoryTemplate* wider = widestFitting(c, limit, without, picks[k]->width)) {
            picks[k] = wider;
            used = without + wider->width;
            leftover = span - used;
        }
    }

    // The rest is split evenly between both ends, unless exactly one end has a corner; then the
    // houses touch the corner and the gap goes to the open end.
    double s = row.alongMin + leftover / 2;
    if (row.cornerAtMin && !row.cornerAtMax) s = row.alongMin;
    if (row.cornerAtMax && !row.cornerAtMin) s = row.alongMax - used;

    std::int32_t houses = 0;
    double rear = -std::numeric_limits<double>::infinity();
    std::vector<double> joins;
    bool previousPlaced = false;
    for (const OsmCategoryTemplate* t : picks) {
        bool placed = false;
        // A house that cannot be placed on the front line is tried 0.5 and then 1.0 further back.
        // If all three fail its space stays empty, because s moves on by its width anyway.
        for (const double e : {0.0, 0.5, 1.0}) {
            const OsmPoint at = rowAt(row, s + t->width / 2.0, row.front + t->length / 2.0 + e);
            // The facing is the reversed normal, so the house looks at the street. A negative
            // result means it was not placed.
            if (osmPlaceRowHouse(ctx.vm, ctx.grid, ctx.state, t->name, at.x, at.z, -row.normal.x, -row.normal.z) < 0) continue;
            ++ctx.state.buildingCount;
            ++houses;
            rear = std::max(rear, t->length + row.front + e);
            // At this point s is the boundary between this house and the one before, so a join is
            // noted where both were placed.
            if (previousPlaced) joins.push_back(s);
            placed = true;
            break;
        }
        previousPlaced = placed;
        s += t->width;
    }
    // Without a house the row leaves no joins, strip or seeds, and its buildings are not marked as
    // done.
    if (houses == 0) return 0;

    for (const double sb : joins) ctx.state.yardJoins.push_back({rowAt(row, sb, rear), row.normal, static_cast<std::int32_t>(rowLow32(r))});
    const ImportData* data = ctx.state.data.get();
    for (const OsmBuilding* b : row.buildings) {
        if (!data || data->buildings.empty()) break;
        // The building's index is its position in the import data's list, so the block's pointers
        // must point into that list.
        const std::ptrdiff_t at = b - data->buildings.data();
        if (at >= 0 && static_cast<std::size_t>(at) < data->buildings.size() && static_cast<std::size_t>(at) < ctx.state.buildingDone.size())
            ctx.state.buildingDone[static_cast<std::size_t>(at)] = 1;
    }
    // A strip 2.4 deep over the whole length of the row, from 0.2 before the rearmost house back
    // to 2.2 behind it, with its corners listed in order around the edge.
    ctx.state.rowFrontStrips.push_back({rowAt(row, row.alongMin, rear - 0.2), rowAt(row, row.alongMax, rear - 0.2),
                                        rowAt(row, row.alongMax, rear + 2.2), rowAt(row, row.alongMin, rear + 2.2)});
    // One seed a cell along the row, only where the seed lies on the map: an imported outline may
    // reach far beyond it, and seeds there would be left by the yards anyway.
    const double firstA = row.alongMin + 0.5, lastA = row.alongMax - 0.5;
    const GridData* map = ctx.grid ? ctx.grid->data.get() : nullptr;
    if (map && lastA >= firstA) {
        const OsmSpan on = osmSegmentSpanInBox(rowAt(row, firstA, rear + 1.5), row.dir, lastA - firstA,
                                               {0.0, 0.0, static_cast<double>(map->width), static_cast<double>(map->height)});
        // Rounding up keeps the seeds on whole steps from firstA wherever the map's edge cuts the
        // line: a span starting at 2.3 gives a first seed at 3.
        for (double k = std::max(0.0, std::ceil(on.from)); k <= on.to && firstA + k <= lastA; k += 1.0)
            ctx.state.rowBackPoints.push_back(rowAt(row, firstA + k, rear + 1.5));
    }
    return houses;
}

// Corner houses where the fronts of two roughly perpendicular rows cross near their ends.
void placeRowCorners(const RowContext& ctx, std::vector<HouseRow>& rows, const RowTemplates& templates, std::uint64_t h) {
    // Both orders of a pair are visited, because a has to be the row that is at least as long. For
    // equal lengths both orders can pass, and the corner flags stop the second.
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = 0; j < rows.size(); ++j) {
            if (i == j) continue;
            HouseRow& a = rows[i];
            HouseRow& b = rows[j];
            const double crossDirs = rowCross(a.dir, b.dir);
            // A dot product of at most 0.5 means the rows meet at 60 degrees or more. The cross
            // product is the divisor below, hence its lower bound.
            if (!(std::fabs(rowDot(a.dir, b.dir)) <= 0.5 && b.alongMax - b.alongMin <= a.alongMax - a.alongMin &&
                  std::fabs(crossDirs) >= 1e-6))
                continue;
            const OsmPoint pa = rowAt(a, 0, a.front), pb = rowAt(b, 0, b.front);
            // Where the two front lines cross, as a distance along a. With a's front through (0,
            // 4) in direction (1, 0) and b's through (10, 0) in direction (0, 1), t is 10 and the
            // crossing is (10, 4).
            const double t = rowCross({pb.x - pa.x, pb.z - pa.z}, b.dir) / crossDirs;
            const OsmPoint x{pa.x + t * a.dir.x, pa.z + t * a.dir.z};
            const double u = rowDot({x.x - b.origin.x, x.z - b.origin.z}, b.dir);
            const bool aMax = std::fabs(t - a.alongMax) <= std::fabs(t - a.alongMin);
            const bool bMax = std::fabs(u - b.alongMax) <= std::fabs(u - b.alongMin);
            bool& aFlag = aMax ? a.cornerAtMax : a.cornerAtMin;
            bool& bFlag = bMax ? b.cornerAtMax : b.cornerAtMin;
            if (aFlag || bFlag) continue;
            // References to the ends nearest the crossing, so the assignments below shorten or
            // extend the rows themselves before they are filled.
            double& aEnd = aMax ? a.alongMax : a.alongMin;
            double& bEnd = bMax ? b.alongMax : b.alongMin;
            if (!(std::fabs(t - aEnd) <= b.depth + 4 && std::fabs(u - bEnd) <= a.depth + 4)) continue;
            const OsmPoint ca = rowAt(a, (a.alongMin + a.alongMax) / 2, a.depth / 2 + a.front);
            const OsmPoint cb = rowAt(b, (b.alongMin + b.alongMax) / 2, b.depth / 2 + b.front);
            // Each row's middle must lie on the building side of the other's front line, so the
            // corner is one where both rows stand inside the same angle.
            if (!(rowDot({ca.x - x.x, ca.z - x.z}, b.normal) > 0 && rowDot({cb.x - x.x, cb.z - x.z}, a.normal) > 0)) continue;

            // Set before a template is tried: even without a corner house the ends are adjusted
            // below, and no later pair may move them again.
            aFlag = bFlag = true;
            // The direction from the crossing into each row: backwards from its far end, forwards
            // from its near end.
            const double sa = aMax ? -1.0 : 1.0, sb = bMax ? -1.0 : 1.0;
            const OsmCategoryList& list = rowCross(a.normal, b.normal) > 0 ? templates.cornersB : templates.cornersA;
            bool placed = false;
            if (!list.empty()) {
                const OsmCategoryTemplate& corner = list[(rowLow32(h) >> ((i % 8) + 3)) % list.size()];
                // The house's centre: half its width into row a and half its length behind a's
                // front line, so its front continues that of row a.
                const OsmPoint at{x.x + a.dir.x * (sa * corner.width / 2.0) + a.normal.x * (corner.length / 2.0),
                                  x.z + a.dir.z * (sa * corner.width / 2.0) + a.normal.z * (corner.length / 2.0)};
                if (osmPlaceRowHouse(ctx.vm, ctx.grid, ctx.state, corner.name, at.x, at.z, -a.normal.x, -a.normal.z) >= 0) {
                    ++ctx.state.buildingCount;
                    // Row a gives up the corner's width and row b its length. With t = 20 at a's
                    // far end and a width of 6, row a now ends at 14.
                    aEnd = t + sa * corner.width;
                    bEnd = u + sb * corner.length;
                    placed = true;
                }
            }
            // Without a corner house, row a runs up to the crossing and row b stops a's depth
            // short of it, so that b's houses do not stand where a's go.
            if (!placed) {
                aEnd = t;
                bEnd = u + sb * a.depth;
            }
        }
}

} // namespace

std::string osmHouseFamily(const std::string& name) {
    if (rowStartsWith(name, "cityhouse") || rowStartsWith(name, "small-townbuilding")) return "base";
    std::string key = name;
    while (!key.empty() && ((key.back() >= '0' && key.back() <= '9') || key.back() == '-')) key.pop_back();
    // Trailing digits and dashes are removed, so "brickhouse-03" and "brickhouse12" share the key
    // "brickhouse". A name of digits and dashes alone gives an empty key.
    return key;
}

std::int32_t osmBuildHouseRows(script::VM& vm, GridObj* grid, OsmApplyState& state,
                               const std::vector<const OsmBuilding*>& block, const script::Value& buildingLists) {
    std::vector<HouseRow> rows = houseRowsOf(block);
    if (rows.empty()) return 0;

    const RowTemplates templates = sortRowTemplates(osmCategoryList(vm, grid, buildingLists, "blockhouses"));
    std::vector<double> depths;
    for (const HouseRow& row : rows) depths.push_back(row.depth);
    const double blockDepth = rowMedian(depths);
    std::vector<const std::string*> listed;
    // A family is a candidate when at least one of its templates fits the block's median depth
    // plus 2, the same allowance that fillHouseRow uses for each row.
    for (const auto& [key, entries] : templates.families)
        if (std::any_of(entries.begin(), entries.end(), [&](const OsmCategoryTemplate& t) { return t.length <= blockDepth + 2; }))
            listed.push_back(&key);
    // If no family fits the depth, all of them become candidates; there are none at all when the
    // category has no usable template.
    if (listed.empty())
        for (const auto& [key, entries] : templates.families) listed.push_back(&key);
    if (listed.empty()) return 0;

    const OsmBuilding* first = nullptr;
    for (const OsmBuilding* b : block)
        if (b) {
            first = b;
            break;
        }
    // Seeded by the first building's id, so the choice depends on the block's data and order and
    // stays the same between runs.
    const std::uint64_t h = osmFmix64((first ? first->osmId : 0) * 0x9e3779b1ULL + 5);
    const std::string* chosen = listed[rowLow32(h) % listed.size()];
    // When this bit of the hash is clear, the base family replaces the hashed choice, provided it
    // is a candidate.
    if (!(h & 0x1000))
        for (const std::string* key : listed)
            if (*key == "base") chosen = key;
    const OsmCategoryList& family = templates.families.at(*chosen);

    const RowContext ctx{vm, grid, state};
    // Corners come first, because they move the rows' ends and set the flags that fillHouseRow
    // reads for its span and alignment.
    placeRowCorners(ctx, rows, templates, h);
    std::int32_t houses = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) houses += fillHouseRow(ctx, rows[i], i, family, h);
    return houses;
}

} // namespace vesk::engine
