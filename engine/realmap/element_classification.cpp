// The walk over the map elements of an "out geom" answer: geometry in cells of the new grid, the
// sights, the order in which the tag rules are tried, and the green areas' raster.
#include "core/log.h"
#include "engine/realmap/classification_rules.h"
#include "engine/realmap/state.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string_view>

namespace vesk::engine {

namespace {

// The set is built once, on the first call. Its string_views point at literals, which live as long
// as the program; text put in here from a temporary string would dangle.
const std::set<std::string_view>& sightTourismValues() {
    static const std::set<std::string_view> values{"attraction", "museum", "gallery", "viewpoint",
                                                   "zoo",        "theme_park", "aquarium"};
    return values;
}

const std::set<std::string_view>& sightHistoricValues() {
    static const std::set<std::string_view> values{"castle", "ruins", "archaeological_site", "city_gate",
                                                   "fort",   "manor", "palace"};
    return values;
}

// One match under any of the three keys is enough, so a shape tagged leisure=park counts as green
// whatever its landuse says.
bool isGreenShape(const OsmElement& e) {
    static const std::set<std::string_view> landuse{"grass",   "meadow",    "cemetery", "village_green",
                                                    "recreation_ground", "allotments", "forest", "orchard"};
    static const std::set<std::string_view> leisure{"park", "garden", "common", "playground", "pitch"};
    static const std::set<std::string_view> natural{"grassland", "wood", "scrub"};
    return landuse.count(e.tag("landuse")) || leisure.count(e.tag("leisure")) || natural.count(e.tag("natural"));
}

// The id as an unsigned 64-bit number; what no uint64 holds (negative, NaN) is 0, beyond it saturates.
std::uint64_t elementId(const OsmJson& element) {
    const double v = osmJsonNumber(element, "id", 0);
    // Written as a negated comparison because a NaN fails v >= 0 too; a plain v < 0 would let it
    // through to the cast.
    if (!(v >= 0)) return 0;
    // As a double this literal is 2^64, the first value the cast below could not represent. An id
    // of 1e20 therefore becomes 2^64 - 1.
    if (v >= 18446744073709551615.0) return ~std::uint64_t{0};
    return static_cast<std::uint64_t>(v);
}

// Places a sight at the mean of the element's points and weighs it by kind and size. It claims
// nothing: classifyElement goes on to the tag rules with the same element, so a castle can be a
// sight and a building as well.
void addSight(OsmClassifyContext& c, const OsmJson& element, const OsmElement& e) {
    const std::string tourism = e.tag("tourism"), historic = e.tag("historic");
    if (!sightTourismValues().count(tourism) && !sightHistoricValues().count(historic)) return;
    OsmGeometrySum sum;
    if (e.type == "node") {
        OsmPoint p;
        if (!osmCellPosition(element, c.request, p)) return;
        // With minimum and maximum on the same point the extent further down is 0, so a node is
        // weighed by its category.
        sum.sumX = sum.minX = sum.maxX = p.x;
        sum.sumZ = sum.minZ = sum.maxZ = p.z;
        sum.count = 1;
    } else if (e.type == "way") {
        if (const OsmJson* g = osmJsonMember(element, "geometry")) osmSumGeometry(*g, c.request, sum);
    } else if (e.type == "relation") {
        // The members' points all go into one sum whatever their role, so the mean and the
        // bounding box span the whole relation, inner rings included.
        if (const OsmJson* members = osmJsonMember(element, "members"); members && members->type == 4)
            for (const OsmJson& m : members->items())
                if (const OsmJson* g = osmJsonMember(m, "geometry")) osmSumGeometry(*g, c.request, sum);
    }
    // Nothing could be placed; going on would divide by a count of zero.
    if (sum.count < 1) return;
    // The first match wins: a castle that is also tagged tourism=museum gets 3, not 2. Sights
    // named by neither test, such as a viewpoint or ruins, keep 1.
    int category = 1;
    if (tourism == "zoo" || tourism == "museum" || tourism == "aquarium" || tourism == "theme_park")
        category = 3;
    else if (tourism == "attraction" || historic == "castle" || historic == "palace")
        category = 2;
    const double mpc = c.data.metresPerCell;
    // Bounding box area in square metres, in steps of 4000 and capped at 4. A box of 20 by 25
    // cells at 4 m per cell is 500 * 16 / 4000 = 2. It relies on metresPerCell, which
    // osmClassifyElements sets before the walk.
    const double extent = std::min(4.0, (sum.maxX - sum.minX) * (sum.maxZ - sum.minZ) * mpc * mpc / 4000);
    OsmSight s;
    s.x = sum.sumX / static_cast<double>(sum.count);
    s.z = sum.sumZ / static_cast<double>(sum.count);
    s.weight = category + osmTruncatedTag(extent);
    // Sights need two cells of room to the grid's border: with a width of 100, x must lie in 2 up
    // to but not including 98.
    if (s.x >= 2 && s.x < c.data.width - 2 && s.z >= 2 && s.z < c.data.length - 2) c.data.sights.push_back(s);
}

// A node's own point, a way's geometry and every relation member's geometry, in one walk: false
// when a point's coordinates are unusable (osmCoordinatesUsable), which drops the element; else
// `offWorld` counts its points that lie off the world (osmOnTheWorld), left out as they are read.
// Other elements have no points to check.
bool elementCoordinatesUsable(const OsmJson& element, std::int64_t& offWorld) {
    offWorld = 0;
    const auto point = [&](const OsmJson& p) {
        // This check has to come first: osmOnTheWorld reads a missing coordinate as 0 and would
        // take it for a valid one.
        if (!osmCoordinatesUsable(p)) return false;
        offWorld += !osmOnTheWorld(p);
        return true;
    };
    // Object entries of a geometry array; other entries are skipped as ever.
    const auto geometry = [&](const OsmJson* g) {
        if (g && g->type == 4)
            for (const OsmJson& entry : g->items())
                if (entry.type == 5 && !point(entry)) return false;
        return true;
    };
    const std::string type = osmJsonString(element, "type");
    if (type == "node") return point(element);
    if (type == "way") return geometry(osmJsonMember(element, "geometry"));
    if (type != "relation") return true;
    const OsmJson* members = osmJsonMember(element, "members");
    // A relation without a member array has no point that could be bad, so it passes here;
    // buildShape then leaves it without an outline.
    if (!members || members->type != 4) return true;
    for (const OsmJson& m : members->items())
        if (!geometry(osmJsonMember(m, "geometry"))) return false;
    return true;
}

// outline, rings, edges and closed of a way or relation.
void buildShape(OsmElement& e, const OsmJson& element, const OsmImportRequest& request) {
    // For a way, the edges get a closing segment even when its ends do not meet, while `closed`
    // tells whether they really do. Rules that care about the difference must look at `closed`,
    // not at the edges.
    if (e.type == "way") {
        if (const OsmJson* g = osmJsonMember(element, "geometry")) e.outline = osmGeometryPoints(*g, request);
        e.rings.push_back(e.outline);
        osmOutlineSegments(e.edges, e.outline, true);
        const std::size_t n = e.outline.size();
        // Four points are the least for a real ring: a triangle plus its repeated first corner.
        // Exact comparison works because equal coordinates run through the same arithmetic in
        // osmCellPosition.
        e.closed = n >= 4 && e.outline[n - 1].x == e.outline[0].x && e.outline[n - 1].z == e.outline[0].z;
        return;
    }
    const OsmJson* members = osmJsonMember(element, "members");
    if (!members || members->type != 4) return;
    for (const OsmJson& m : members->items()) {
        const OsmJson* g = osmJsonMember(m, "geometry");
        if (!g) continue;
        std::vector<OsmPoint> points = osmGeometryPoints(*g, request);
        if (points.empty()) continue;
        // Members are not closed one by one, since a ring may be split over several ways; a
        // closing segment for each piece would cut across the area.
        osmOutlineSegments(e.edges, points, false);
        // Inner members stay out of the outline but keep their edges and ring, which is how
        // osmRasterizeGreens comes to leave holes.
        if (osmJsonString(m, "role") != "inner") e.outline.insert(e.outline.end(), points.begin(), points.end());
        // The move empties `points`, so it has to follow the two uses above.
        e.rings.push_back(std::move(points));
    }
    // Relations are taken as closed without comparing any ends.
    e.closed = true;
}

// Tries the rules in a fixed order; the first one to return true ends the walk, so moving a line
// changes what an element with several matching tags becomes.
void classifyShape(OsmClassifyContext& c, const OsmElement& e) {
    // Noted without returning, so a green shape still runs through the rules below. The edges are
    // copied because `e` ends with classifyElement.
    if (e.closed && isGreenShape(e)) c.lists.greenOutlines.push_back(e.edges);
    if (osmBarrierRule(c, e) || osmBeachRule(c, e)) return;
    if (c.has(kOsmCityFeatures) && (osmPlacesRule(c, e) || osmRailRule(c, e))) return;
    if (osmStreetRule(c, e)) return;
    if (c.has(kOsmBuildings) && (osmCastleGroundsRule(c, e) || osmBuildingRule(c, e))) return;
    if (osmTreeRowRule(c, e)) return;
    osmWaterAndLanduseRules(c, e);
}

void classifyElement(OsmClassifyContext& c, const OsmJson& element) {
    // Stands in for a missing or malformed tags member, so that e.tags can be dereferenced without
    // a check. It is static because `e` holds just a pointer to it.
    static const OsmJson noTags = [] {
        OsmJson v;
        v.type = 5;
        return v;
    }();
    std::int64_t off = 0;
    // Checked before anything is added, so a dropped element leaves no sight, node or shape
    // behind.
    if (!elementCoordinatesUsable(element, off)) {
        if (c.droppedElements++ == 0) c.firstDropped = osmJsonString(element, "type") + " " + std::to_string(elementId(element));
        return;
    }
    if (off > 0) {
        // The name is taken while the count is still zero, so it has to come before the addition.
        // Unlike unusable coordinates, points off the world do not drop the element.
        if (c.offWorldPoints == 0) c.firstOffWorld = osmJsonString(element, "type") + " " + std::to_string(elementId(element));
        c.offWorldPoints += off;
    }
    OsmElement e;
    const OsmJson* tags = osmJsonMember(element, "tags");
    e.tags = tags && tags->type == 5 ? tags : &noTags;
    e.type = osmJsonString(element, "type");
    e.id = elementId(element);
    e.isWay = e.type == "way";

    // Must run ahead of the node branch, which returns; otherwise a viewpoint or museum mapped as
    // a node would give no sight.
    if (c.has(kOsmCityFeatures)) addSight(c, element, e);
    if (e.type == "node") {
        OsmPoint at;
        if (osmCellPosition(element, c.request, at)) osmNodeRules(c, *e.tags, e.id, at);
        return;
    }
    if (e.type != "way" && e.type != "relation") return;
    buildShape(e, element, c.request);
    // A single point has no length or area to classify. This also ends relations whose members are
    // all inner, as their outline is empty.
    if (e.outline.size() < 2) return;
    classifyShape(c, e);
}

} // namespace

// Sums the straight distances between neighbours: (0,0), (3,4), (3,10) gives 5 + 6 = 11. An empty
// line or a single point gives 0.
double osmPolylineCells(const std::vector<OsmPoint>& line) {
    double total = 0;
    for (std::size_t i = 1; i < line.size(); ++i)
        total += std::hypot(line[i].x - line[i - 1].x, line[i].z - line[i - 1].z);
    return total;
}

namespace {

bool coordinateUsable(const OsmJson& object, const char* name) {
    const OsmJson* v = osmJsonMember(object, name);
    if (!v) return false;
    if (v->type == 2) return true;
    if (v->type != 3) return false;
    const char* text = v->text().data();
    char* stop = nullptr;
    (void)std::strtod(text, &stop);
    // strtod leaves `stop` at the start when it could read no number, as with "abc" or an empty
    // text.
    return stop != text;
}

} // namespace

bool osmCoordinatesUsable(const OsmJson& object) {
    return object.type == 5 && coordinateUsable(object, "lat") && coordinateUsable(object, "lon");
}

bool osmOnTheWorld(const OsmJson& object) {
    // The limits themselves count as on the world. A NaN fails both comparisons and so counts as
    // off it.
    return std::fabs(osmJsonNumber(object, "lon", 0)) <= 180 && std::fabs(osmJsonNumber(object, "lat", 0)) <= 90;
}

bool osmCellPosition(const OsmJson& object, const OsmImportRequest& r, OsmPoint& out) {
    if (!osmCoordinatesUsable(object) || !osmOnTheWorld(object)) return false;
    // The request's centre falls on the middle of the grid, and r.cell is the size of a cell in
    // Mercator units. With a width of 200 and a cell of 10, a point 30 units past cx lands at 103.
    // `out` may have been written even when the result is false.
    out.x = r.width / 2.0 + (mercatorX(osmJsonNumber(object, "lon", 0)) - r.cx) / r.cell;
    out.z = r.length / 2.0 + (mercatorY(osmJsonNumber(object, "lat", 0)) - r.cz) / r.cell;
    // "nan" and "inf" read as numbers; such a point would later be made an integer cell.
    return std::isfinite(out.x) && std::isfinite(out.z);
}

std::vector<OsmPoint> osmGeometryPoints(const OsmJson& geometry, const OsmImportRequest& request) {
    std::vector<OsmPoint> points;
    if (geometry.type != 4) return points;
    points.reserve(geometry.items().size());
    for (const OsmJson& entry : geometry.items()) {
        OsmPoint p;
        // Entries that cannot be placed are left out, so their neighbours become adjacent and are
        // joined by a straight edge later.
        if (entry.type == 5 && osmCellPosition(entry, request, p)) points.push_back(p);
    }
    return points;
}

// Appends to `edges` without clearing it, which lets buildShape gather all members of a relation
// in one list.
void osmOutlineSegments(std::vector<OsmSegment>& edges, const std::vector<OsmPoint>& points, bool close) {
    if (points.size() < 2) return;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) edges.push_back({points[i], points[i + 1]});
    const OsmPoint& first = points.front();
    const OsmPoint& last = points.back();
    // Two points get no closing edge, as it would run back over the first. A ring that already
    // repeats its first corner gets none either, which avoids an edge of zero length.
    if (close && points.size() >= 3 && (last.x != first.x || last.z != first.z)) edges.push_back({last, first});
}

void osmSumGeometry(const OsmJson& geometry, const OsmImportRequest& request, OsmGeometrySum& sum) {
    for (const OsmPoint& p : osmGeometryPoints(geometry, request)) {
        // The first point ever added sets the bounds. Later calls with the same `sum` widen them,
        // so a relation's members can be added one after the other.
        if (sum.count == 0) {
            sum.minX = sum.maxX = p.x;
            sum.minZ = sum.maxZ = p.z;
        }
        sum.sumX += p.x;
        sum.sumZ += p.z;
        sum.minX = std::min(sum.minX, p.x);
        sum.maxX = std::max(sum.maxX, p.x);
        sum.minZ = std::min(sum.minZ, p.z);
        sum.maxZ = std::max(sum.maxZ, p.z);
        ++sum.count;
    }
}

void osmRasterizeGreens(ImportData& data, const OsmWorkingLists& lists) {
    const std::size_t width = data.width > 0 ? static_cast<std::size_t>(data.width) : 0;
    const std::size_t length = data.length > 0 ? static_cast<std::size_t>(data.length) : 0;
    // Sized and zeroed before the early return and before any outline is drawn, so cells from an
    // earlier run do not survive.
    data.greenCells.assign(width * length, 0);
    if (width == 0 || length == 0) return;
    std::vector<double> crossings;
    for (const std::vector<OsmSegment>& outline : lists.greenOutlines) {
        if (outline.empty()) continue;
        double minZ = outline[0].a.z, maxZ = outline[0].a.z;
        for (const OsmSegment& s : outline) {
            minZ = std::min({minZ, s.a.z, s.b.z});
            maxZ = std::max({maxZ, s.a.z, s.b.z});
        }
        // Clamped as doubles: the outline may reach far beyond the grid.
        const double z0 = std::max(0.0, std::floor(minZ));
        const double z1 = std::min(static_cast<double>(length - 1), std::ceil(maxZ));
        // Counting in doubles keeps an outline far off the grid from overflowing an integer; if it
        // misses the grid, z0 exceeds z1 and no row is visited.
        for (double zd = z0; zd <= z1; ++zd) {
            const double y = zd + 0.5;
            crossings.clear();
            for (const OsmSegment& s : outline) {
                // An end exactly on the scan line counts as below it, so a corner shared by two
                // edges is not counted twice when the outline passes through. Level edges are
                // skipped too, which keeps the division below from being by zero.
                if ((s.a.z <= y) == (s.b.z <= y)) continue;
                double x = s.a.x + (s.b.x - s.a.x) * (y - s.a.z) / (s.b.z - s.a.z);
                if (std::isnan(x)) x = s.a.x;  // inf * 0 on an edge spanning beyond double range
                crossings.push_back(x);
            }
            std::sort(crossings.begin(), crossings.end());
            std::uint8_t* row = &data.greenCells[static_cast<std::size_t>(zd) * width];
            // Between the first and second crossing is inside, between the second and third
            // outside, and so on. An outer ring from 2 to 10 with a hole from 4 to 6 gives 2, 4,
            // 6, 10 and fills cells 2-3 and 6-9.
            for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
                const double x0 = std::max(0.0, std::ceil(crossings[i] - 0.5));
                // A cell is filled when its centre lies between the crossings: 2.3 and 5.5 give
                // cells 2 to 5.
                const double x1 = std::min(static_cast<double>(width - 1), std::floor(crossings[i + 1] - 0.5));
                for (double x = x0; x <= x1; ++x) row[static_cast<std::size_t>(x)] = 1;
            }
        }
    }
}

void osmClassifyElements(ImportData& data, const OsmJson& answer, const OsmImportRequest& request,
                         OsmWorkingLists& lists) {
    // Has to be set before the walk, because addSight turns cells into metres with it. The scale
    // is taken at the request's centre and used for the whole grid.
    data.metresPerCell = mercatorMetresPerUnit(mercatorLat(request.cz)) * request.cell;
    OsmClassifyContext c{data, lists, request, 0, {}, 0, {}};
    const OsmJson* elements = osmJsonMember(answer, "elements");
    // With none of these flags set the elements are not walked, but the raster at the end still
    // runs and gives greenCells its size.
    if ((data.flags & (kOsmWater | kOsmTrees | kOsmCityFeatures | kOsmBuildings)) && elements && elements->type == 4)
        for (const OsmJson& element : elements->items()) classifyElement(c, element);
    // Reported once after the walk with a count and the first element, so a bad answer does not
    // fill the log.
    if (c.droppedElements > 0)
        logWrite(LogLevel::Warn, "osm: " + std::to_string(c.droppedElements) +
                                     " elements dropped for points without usable coordinates (the first: " +
                                     c.firstDropped + ")");
    if (c.offWorldPoints > 0)
        logWrite(LogLevel::Warn, "osm: " + std::to_string(c.offWorldPoints) +
                                     " points outside the world left out (a longitude beyond 180 or a latitude beyond 90 "
                                     "degrees; the first in " + c.firstOffWorld + ")");
    osmRasterizeGreens(data, lists);
}

} // namespace vesk::engine
