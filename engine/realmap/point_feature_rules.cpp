// Map nodes as stations, street furniture, memorials and signs, and single trees; tree rows as
// trees every 8 metres.
#include "engine/realmap/classification_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string_view>

namespace vesk::engine {

namespace {

// Turns tagged nodes into stations, furniture points and single trees, and tree rows into evenly
// spaced trees. A node passes through a fixed order of tests, where a station, a traffic feature
// or a piece of furniture ends its way before the tree test. Furniture carries a kind, a sub-kind
// and, for memorials, monuments and artworks, a height. The eatery, seating and centroid helpers
// also serve the rule for places drawn as outlines, so both give the same kinds.
constexpr double kOsmTreeRowSpacingPerMetre = 0.125;  // one tree per 8 m

// Built once on first use (thread-safe statics).
const std::map<std::string_view, std::int32_t>& furnitureAmenities() {
    // The keys are views of string literals, which live as long as the program. Kind 0 is a real
    // kind, so callers must test for >= 0.
    static const std::map<std::string_view, std::int32_t> table{
        {"fountain", 0}, {"bench", 1},    {"waste_basket", 2}, {"bicycle_parking", 3},
        {"telephone", 4}, {"post_box", 5}, {"toilets", 6},      {"clock", 12}};
    return table;
}

const std::map<std::string_view, std::int32_t>& statueShapes() {
    // Several names share shape 3. No shape is 0, which stays free to mean that no sub-kind
    // applies.
    static const std::map<std::string_view, std::int32_t> table{
        {"statue", 1}, {"bust", 2}, {"obelisk", 3}, {"stele", 3}, {"war_memorial", 3}, {"sculpture", 4}, {"stone", 5}};
    return table;
}

// A statue's height tag in metres ("3,5" reads as 3.5); 0 outside 0.3 .. 80 m.
double statueHeight(const OsmJson& tags) {
    std::string text = osmJsonString(tags, "height");
    std::replace(text.begin(), text.end(), ',', '.');
    // Reads the leading number and ignores what follows, so "3,5 m" gives 3.5; a text without a
    // number gives 0.
    const double h = std::atof(text.c_str());
    return h >= 0.3 && h <= 80 ? h : 0;
}

// The furniture kind of a node, -1 none (the node goes on), -2 a memorial or artwork of no statue shape
// (the node is done).
std::int32_t furnitureKind(const OsmJson& tags, std::uint64_t id, std::int32_t& sub) {
    // Only statues and eateries set it later; other kinds must not carry an old value.
    sub = 0;
    const std::string amenity = osmJsonString(tags, "amenity"), leisure = osmJsonString(tags, "leisure");
    // The order decides for nodes with several tags: an amenity from the table wins over
    // everything below.
    if (auto it = furnitureAmenities().find(amenity); it != furnitureAmenities().end()) return it->second;
    if (osmJsonString(tags, "highway") == "street_lamp") return 7;
    if (osmJsonString(tags, "shop") == "kiosk") return 11;
    if (leisure == "playground") return 13;
    const std::string sign = osmJsonString(tags, "traffic_sign");
    // Searches within the text, because one tag can list several signs.
    if (sign.find("city_limit") != std::string::npos || sign.find("DE:310") != std::string::npos) return 25;
    if (osmJsonString(tags, "advertising") == "column") return 26;
    if (osmJsonString(tags, "barrier") == "bollard") return 27;
    const std::string historic = osmJsonString(tags, "historic");
    const bool memorial = historic == "memorial";
    if (memorial || osmJsonString(tags, "tourism") == "artwork") {
        // The memorial tag names the shape for memorials, artwork_type for artworks. A memorial of
        // type "stele" gives kind 8 with sub 3; one of a type not in the table gives -2.
        const auto it = statueShapes().find(osmJsonString(tags, memorial ? "memorial" : "artwork_type"));
        if (it == statueShapes().end()) return -2;
        sub = it->second;
        return memorial ? 8 : 10;
    }
    if (historic == "monument") return 9;
    if (amenity == "vending_machine") return 14;
    if (amenity == "taxi") return 15;
    if (amenity == "recycling") return 16;
    if (amenity == "shelter") return 17;
    if (leisure == "picnic_table") return 18;
    // An eatery without outdoor seating matches none of the later tests and ends at -1, so the
    // node goes on.
    if (const std::int32_t k = osmEateryKind(amenity); k != 0 && osmHasOutdoorSeating(tags, k, id)) {
        sub = k;
        return 19;
    }
    if (amenity == "biergarten") return 20;
    if (amenity == "marketplace") return 21;
    return -1;
}

// Tree k of n along p..q lies at t = (k + 0.5) / n. Only the k whose point can lie inside the grid
// are visited, so a segment reaching far outside costs no more than its part over the grid.
void plantAlongSegment(ImportData& d, const OsmPoint& p, const OsmPoint& q) {
    // A segment of 20 cells at 2 m per cell is 40 m long and gets 5 trees, at t = 0.1, 0.3, 0.5,
    // 0.7 and 0.9. Even a segment shorter than 8 m gets one tree, in its middle.
    const double n = std::max(1.0, std::floor(std::hypot(q.x - p.x, q.z - p.z) * d.metresPerCell *
                                              kOsmTreeRowSpacingPerMetre));
    if (!(n < 1e15)) return;  // beyond any real row, and past where k + 1 would still count
    double t0 = 0, t1 = 1;
    // Narrows t0 .. t1 to the part of the segment between lo and hi on one axis.
    const auto clip = [&](double from, double delta, double lo, double hi) {
        // The segment does not move along this axis, so it lies wholly within the limits or wholly
        // outside. Setting t1 to -1 makes the range empty, since t0 never falls below 0.
        if (delta == 0) {
            if (from < lo || from > hi) t1 = -1;
            return;
        }
        double a = (lo - from) / delta, b = (hi - from) / delta;
        // A segment running towards smaller values meets the upper limit first.
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
    };
    clip(p.x, q.x - p.x, 1, d.width - 1);
    clip(p.z, q.z - p.z, 1, d.length - 1);
    if (!(t0 <= t1)) return;
    // Solves t = (k + 0.5) / n for k and widens by one on each side against rounding. With n = 100
    // and t0 = 0.25 this starts at k = 23; the cell test in the loop drops any that fall outside.
    const double kFirst = std::max(0.0, std::floor(t0 * n - 0.5) - 1);
    const double kLast = std::min(n - 1, std::ceil(t1 * n - 0.5) + 1);
    // The counter is a double because n may be far beyond the 32-bit range.
    for (double k = kFirst; k <= kLast; ++k) {
        const double t = (k + 0.5) / n;
        const double cx = std::floor(p.x + t * (q.x - p.x)), cz = std::floor(p.z + t * (q.z - p.z));
        // Tested before the conversion to integers, and keeps the outermost ring of cells free of
        // trees.
        if (cx >= 1 && cx < d.width - 1 && cz >= 1 && cz < d.length - 1)
            d.trees.push_back({static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz), OsmTreeKind::Single});
    }
}

} // namespace

// The result is both the sub-kind of outdoor seating and the input of osmHasOutdoorSeating; 0
// means no eatery.
std::int32_t osmEateryKind(const std::string& amenity) {
    if (amenity == "cafe" || amenity == "ice_cream") return 1;
    if (amenity == "restaurant") return 2;
    if (amenity == "pub" || amenity == "bar") return 3;
    if (amenity == "fast_food") return 4;
    return 0;
}

// An explicit tag decides, and any value but "no" counts as yes. Without one, cafes have seating,
// while about half of the restaurants and pubs and a third of the fast food places do.
bool osmHasOutdoorSeating(const OsmJson& tags, std::int32_t eateryKind, std::uint64_t id) {
    const std::string seating = osmJsonString(tags, "outdoor_seating");
    if (!seating.empty()) return seating != "no";
    // Derived from the id alone, so the same place gets the same answer at every import. The
    // multiplication wraps, which is well defined for unsigned numbers.
    const std::uint64_t h = id * 0x9E3779B97F4A7C15ull;
    if (eateryKind == 1) return true;
    if (eateryKind == 2 || eateryKind == 3) return ((h >> 33) & 1) == 0;
    if (eateryKind == 4) return static_cast<std::uint32_t>(h >> 33) % 3 == 0;
    return false;
}

// Uses the plain mean of the points, not the centre of the area: closely spaced points pull it
// towards them, and for a bent shape it can lie outside the outline. A mean in the outermost cells
// or beyond adds nothing.
void osmAddCentroidPoint(const std::vector<OsmPoint>& points, std::int32_t kind, std::int32_t sub, ImportData& d) {
    if (points.empty()) return;
    double x = 0, z = 0;
    for (const OsmPoint& p : points) {
        x += p.x;
        z += p.z;
    }
    x /= static_cast<double>(points.size());
    z /= static_cast<double>(points.size());
    if (x >= 1 && x < d.width - 1 && z >= 1 && z < d.length - 1) d.furniturePoints.push_back({x, z, kind, sub, 0});
}

void osmNodeRules(OsmClassifyContext& c, const OsmJson& tags, std::uint64_t id, const OsmPoint& at) {
    ImportData& d = c.data;
    if (c.has(kOsmCityFeatures)) {
        const std::string railway = osmJsonString(tags, "railway");
        if (railway == "station" || railway == "halt") {
            // A station outside the grid is not stored, but the node still ends here.
            if (c.inside(at)) d.stations.push_back({at.x, at.z, osmJsonString(tags, "name")});
            return;
        }
        if (osmTrafficNodeRule(c, tags, at)) return;
    }
    // Has no result to test, so the same node can go on to become outdoor seating below.
    if (c.has(kOsmBuildings)) osmFastFoodNodeRule(c, tags, at);
    if (c.has(kOsmCityFeatures)) {
        std::int32_t sub = 0;
        const std::int32_t kind = furnitureKind(tags, id, sub);
        // A memorial or artwork without a known shape stops here and cannot become a tree.
        if (kind == -2) return;
        if (kind >= 0) {
            // Kinds 8 to 10 are memorial, monument and artwork; for other kinds a height tag is
            // ignored.
            const double height = kind >= 8 && kind <= 10 ? statueHeight(tags) : 0;
            if (c.inner(at)) d.furniturePoints.push_back({at.x, at.z, kind, sub, height});
            return;
        }
    }
    // Reached when no furniture kind matched, or for every node when city features are off.
    if (c.has(kOsmTrees) && osmJsonString(tags, "natural") == "tree") {
        const double cx = std::floor(at.x), cz = std::floor(at.z);
        if (cx >= 1 && cx < d.width - 1 && cz >= 1 && cz < d.length - 1)
            d.trees.push_back({static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz), OsmTreeKind::Single});
    }
}

bool osmTreeRowRule(OsmClassifyContext& c, const OsmElement& e) {
    if (e.tag("natural") != "tree_row") return false;
    // Each segment is planted on its own, so the spacing starts afresh at every bend.
    if (c.has(kOsmTrees) && e.outline.size() >= 2)
        for (std::size_t i = 0; i + 1 < e.outline.size(); ++i) plantAlongSegment(c.data, e.outline[i], e.outline[i + 1]);
    // Recorded even when trees are switched off, and whatever the number of points.
    c.lists.treeRows.push_back(e.outline);
    return true;
}

} // namespace vesk::engine
