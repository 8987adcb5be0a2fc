// Barriers, beaches, and the places the applier paves and furnishes: squares, car parks, markets,
// pedestrian streets, playgrounds, beer gardens, allotments, pitches and outdoor seating.
#include "engine/realmap/classification_rules.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::engine {

namespace {

// Sorts tagged map elements into the barriers, beaches, paved polygons, areas and furniture points
// of the import data. Each rule returns true when the tags make the element its own, which can
// hold even when nothing was stored, because a feature is switched off or access is private. The
// places rule first tries paving, then strips for open pedestrian streets, then unpaved closed
// areas, and falls back to a single centre point. Paved polygons and their labels are parallel
// lists, so the rule tops up the labels after all its paving is done.
constexpr double kOsmCornerRadiusMetres = 4;
constexpr double kOsmPedestrianHalfWidthMetres = 3;
constexpr double kOsmLongestPlankFenceMetres = 80;

// A known fence type decides alone, and any other non-empty type means planks whatever the length.
// Only an untagged fence is judged by length: 50 cells at 2 m are 100 m and give wire, 30 cells
// are 60 m and give planks. Exactly 80 m still gives planks.
OsmBarrierKind fenceKind(const OsmElement& e, double metresPerCell) {
    const std::string type = e.tag("fence_type");
    if (type == "chain_link" || type == "wire" || type == "mesh") return OsmBarrierKind::WireFence;
    if (type == "metal" || type == "railing" || type == "bars" || type == "metal_bars") return OsmBarrierKind::Railing;
    if (type == "split_rail" || type == "post_and_rail" || type == "electric") return OsmBarrierKind::RailFence;
    if (!type.empty()) return OsmBarrierKind::PlankFence;
    return osmPolylineCells(e.outline) * metresPerCell > kOsmLongestPlankFenceMetres ? OsmBarrierKind::WireFence
                                                                                     : OsmBarrierKind::PlankFence;
}

// Car parks with these values are not paved. A missing tag or any other value counts as an open
// car park and is paved.
bool isRestrictedParking(const std::string& parking) {
    return parking == "underground" || parking == "multi-storey" || parking == "rooftop" || parking == "lane" ||
           parking == "street_side" || parking == "on_street";
}

// Compares the whole tag, so a list such as "soccer;tennis" gives 0, the same as an unknown sport.
std::int32_t pitchSport(const std::string& sport) {
    if (sport == "tennis") return 1;
    if (sport == "basketball") return 2;
    if (sport == "soccer" || sport == "football") return 3;
    return 0;
}

// Takes only the outline, with its corners as mapped; the rounded rings go to the paved areas
// instead.
void addArea(ImportData& d, const OsmElement& e, std::int32_t kind, std::int32_t sub = 0, std::string name = {}) {
    d.areas.push_back({e.outline, kind, sub, std::move(name)});
}

// Adds no label. osmPlacesRule must fill the label list afterwards, or the two lists lose their
// pairing.
void addPaved(ImportData& d, const OsmElement& e, std::int32_t kind) {
    d.pavedAreas.push_back({osmRoundCorners(e.rings, d.metresPerCell), kind});
}

// Strips along each segment and an octagon at each inner point of an open pedestrian street.
void addPedestrianStrips(ImportData& d, const std::vector<OsmPoint>& line) {
    // Half the street width in cells: at 2 m per cell this is 1.5, so the strip is 3 cells or 6 m
    // wide.
    const double w = kOsmPedestrianHalfWidthMetres / d.metresPerCell;
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        const OsmPoint p = line[i], q = line[i + 1];
        const double len = std::hypot(q.x - p.x, q.z - p.z);
        // Repeated points give no direction, and the division by the length below would fail.
        if (!(len >= 1e-6)) continue;
        // The segment's direction turned by a right angle and scaled to the half width. From (0,
        // 0) to (10, 0) with w = 1.5 the strip covers z from -1.5 to 1.5.
        const double nx = -(q.z - p.z) / len * w, nz = (q.x - p.x) / len * w;
        d.pavedAreas.push_back({{{{p.x + nx, p.z + nz}, {q.x + nx, q.z + nz}, {q.x - nx, q.z - nz}, {p.x - nx, p.z - nz}}},
                                0x102});
    }
    if (line.size() < 3) return;
    for (std::size_t i = 1; i + 1 < line.size(); ++i) {
        // Two strips meeting at a bend leave a wedge open on the outer side; the octagon around
        // the shared point fills it. Its corners lie at distance w, level with the strip edges.
        std::vector<OsmPoint> octagon;
        for (int k = 0; k < 8; ++k) {
            const double a = k * 45.0 * std::numbers::pi / 180;
            octagon.push_back({line[i].x + w * std::cos(a), line[i].z + w * std::sin(a)});
        }
        d.pavedAreas.push_back({{std::move(octagon)}, 0x102});
    }
}

std::string placeLabel(const OsmElement& e, bool square) {
    // A square is named as such even when it has an amenity; otherwise the highway value stands in
    // only when there is no amenity.
    std::string what = square ? "square" : e.tag("amenity");
    if (!square && what.empty()) what = e.tag("highway");
    return e.type + " " + std::to_string(e.id) + " " + what + " area:highway=" + e.tag("area:highway") +
           " place=" + e.tag("place") + " name=" + e.tag("name");
}

// The cases that need a closed shape and apply when no paving case did; true when one matched.
bool addClosedArea(ImportData& d, const OsmElement& e) {
    // Closed shapes that are not ways get no area here and go on to the centre point.
    if (!e.isWay) return false;
    const std::string leisure = e.tag("leisure");
    // The first match wins, so a playground inside an allotment tag stays a playground. A beer
    // garden that is also a building matches nothing here and ends as a centre point.
    if (leisure == "playground") addArea(d, e, 3);
    else if (leisure == "pitch") addArea(d, e, 6, pitchSport(e.tag("sport")));
    else if (e.tag("landuse") == "allotments") addArea(d, e, 5);
    else if (e.tag("amenity") == "biergarten" && e.tag("building").empty()) addArea(d, e, 4);
    else if (leisure == "outdoor_seating") addArea(d, e, 7);
    else return false;
    return true;
}

// Reached when neither paving nor a closed area took the element, for example a fountain basin or
// a playground drawn as an open line. The kinds are the ones furnitureKind gives to nodes, so both
// sources feed the same list.
void addCentrePoint(ImportData& d, const OsmElement& e) {
    const std::string amenity = e.tag("amenity"), leisure = e.tag("leisure");
    if (amenity == "fountain") osmAddCentroidPoint(e.outline, 0, 0, d);
    else if (leisure == "playground") osmAddCentroidPoint(e.outline, 13, 0, d);
    else if (amenity == "biergarten") osmAddCentroidPoint(e.outline, 20, 0, d);
    else if (const std::int32_t k = osmEateryKind(amenity); k != 0 && osmHasOutdoorSeating(*e.tags, k, e.id))
        osmAddCentroidPoint(e.outline, 19, k, d);
}

// Judges by tags alone: an underground car park is done although nothing was paved. Eateries with
// outdoor seating are left out, so they return false even after their point was added.
bool placeIsDone(const OsmElement& e, bool square) {
    const std::string amenity = e.tag("amenity"), leisure = e.tag("leisure");
    return square || amenity == "marketplace" || amenity == "parking" || amenity == "fountain" ||
           e.tag("highway") == "service" || leisure == "playground" || leisure == "pitch" ||
           leisure == "outdoor_seating" || leisure == "picnic_table" || e.tag("landuse") == "allotments" ||
           (amenity == "biergarten" && e.tag("building").empty()) || !e.tag("area:highway").empty();
}

} // namespace

// Replaces each outward corner by a curve of seven points and keeps the other corners as they are.
// Rings keep their number and order, and a ring of fewer than 3 points is copied unchanged.
std::vector<std::vector<OsmPoint>> osmRoundCorners(const std::vector<std::vector<OsmPoint>>& rings,
                                                   double metresPerCell) {
    const double r = kOsmCornerRadiusMetres / metresPerCell;
    std::vector<std::vector<OsmPoint>> out;
    out.reserve(rings.size());
    for (const std::vector<OsmPoint>& ring : rings) {
        const std::size_t n = ring.size();
        if (n < 3 || !(r > 0)) {
            out.push_back(ring);
            continue;
        }
        // Only the sign matters: it tells which way the ring runs, so the corner test below works
        // for both directions.
        double twiceArea = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const OsmPoint& a = ring[i];
            const OsmPoint& b = ring[(i + 1) % n];
            twiceArea += a.x * b.z - a.z * b.x;
        }
        std::vector<OsmPoint> rounded;
        rounded.reserve(n * 7);
        for (std::size_t i = 0; i < n; ++i) {
            const OsmPoint& p = ring[(i + n - 1) % n];
            const OsmPoint& h = ring[i];
            const OsmPoint& q = ring[(i + 1) % n];
            const double m = std::hypot(h.x - p.x, h.z - p.z), o = std::hypot(q.x - h.x, q.z - h.z);
            // An edge of no length, such as between a first point and its repeat at the end, has
            // no direction to divide out, so the corner stays sharp.
            if (m < 1e-6 || o < 1e-6) {
                rounded.push_back(h);
                continue;
            }
            const double ux = (h.x - p.x) / m, uz = (h.z - p.z) / m, vx = (q.x - h.x) / o, vz = (q.z - h.z) / o;
            // The angle by which the outline turns: 0 for straight on, 90 degrees at a square
            // corner. Rounding can push the dot product just past 1, where acos gives no number,
            // hence the clamp.
            const double theta = std::acos(std::clamp(ux * vx + uz * vz, -1.0, 1.0));
            const double degrees = theta * 180 / std::numbers::pi;
            // Nearly straight points need no curve and hairpins would be cut too far. The product
            // is negative where the corner turns against the ring's direction, so inward corners
            // stay sharp.
            if (degrees < 20 || degrees > 170 || (ux * vz - uz * vx) * twiceArea <= 0) {
                rounded.push_back(h);
                continue;
            }
            // Distance from the corner to both curve ends. A square corner at 1 m per cell wants 4
            // cells, but with edges of 6 cells it gets 0.45 * 6 = 2.7. Two neighbouring corners
            // thus use at most 0.9 of their shared edge and cannot overlap.
            const double d = std::min({0.45 * o, 0.45 * m, std::tan(theta / 2) * r});
            const OsmPoint b{h.x - ux * d, h.z - uz * d}, cEnd{h.x + vx * d, h.z + vz * d};
            // A quadratic curve pulled towards the corner h, with both ends included. With h at
            // (0, 0), b at (-4, 0) and cEnd at (0, 4), the middle point k = 3 is (-1, 1).
            for (int k = 0; k <= 6; ++k) {
                const double t = k / 6.0, s = 1 - t;
                rounded.push_back({s * s * b.x + 2 * s * t * h.x + t * t * cEnd.x,
                                   s * s * b.z + 2 * s * t * h.z + t * t * cEnd.z});
            }
        }
        out.push_back(std::move(rounded));
    }
    return out;
}

bool osmBarrierRule(OsmClassifyContext& c, const OsmElement& e) {
    if (!e.isWay) return false;
    const std::string barrier = e.tag("barrier");
    OsmBarrierKind kind = OsmBarrierKind::PlankFence;
    if (barrier == "wall" || barrier == "city_wall") kind = OsmBarrierKind::Wall;
    else if (barrier == "hedge") kind = OsmBarrierKind::Hedge;
    else if (barrier == "fence") kind = fenceKind(e, c.data.metresPerCell);
    else return false;
    // The flag decides only about storing; the barrier is claimed either way.
    if (c.has(kOsmCityFeatures)) c.data.barriers.push_back({e.outline, kind});
    return true;
}

// Private or forbidden beaches are claimed but not stored, the same as when water is switched off.
bool osmBeachRule(OsmClassifyContext& c, const OsmElement& e) {
    if (!e.isWay || !e.closed || (e.tag("natural") != "beach" && e.tag("leisure") != "beach_resort")) return false;
    const std::string access = e.tag("access");
    if (c.has(kOsmWater) && access != "private" && access != "no") c.data.beaches.push_back(e.outline);
    return true;
}

bool osmPlacesRule(OsmClassifyContext& c, const OsmElement& e) {
    ImportData& d = c.data;
    // Marks where this element's own paving starts, for the labels at the end.
    const std::size_t pavedBefore = d.pavedAreas.size();
    const std::string amenity = e.tag("amenity"), highway = e.tag("highway");
    const bool square = e.tag("place") == "square" || e.tag("area:highway") == "pedestrian" ||
                        (highway == "pedestrian" && e.tag("area") == "yes");

    bool applied = false;
    if (square && e.closed) {
        addPaved(d, e, 2);
        // A closed square that is not a way is paved but gets no area. This is the one area that
        // carries a name.
        if (e.isWay) addArea(d, e, 0, 0, e.tag("name"));
        applied = true;
    } else if (e.closed) {
        applied = true;
        if (amenity == "marketplace") {
            addPaved(d, e, 2);
            if (e.isWay) addArea(d, e, 2);
        } else if (amenity == "parking" && !isRestrictedParking(e.tag("parking"))) {
            addPaved(d, e, 0);
            if (e.isWay) addArea(d, e, 1);
        } else if (highway == "service" && e.isWay && e.tag("area") == "yes") {
            addPaved(d, e, 0);
        } else {
            applied = false;
        }
    }
    // Stands outside the branches above because those need a closed shape.
    if (e.isWay && highway == "pedestrian" && !e.closed) addPedestrianStrips(d, e.outline);
    if (!applied && !(e.closed && addClosedArea(d, e))) addCentrePoint(d, e);

    if (d.pavedAreaLabels.size() < d.pavedAreas.size()) {
        const std::string label = placeLabel(e, square);
        // Entries older than this element that never got a label receive "?". With 3 labels, 5
        // areas before and 7 now, indexes 3 and 4 get "?" and 5 and 6 get this label.
        while (d.pavedAreaLabels.size() < d.pavedAreas.size())
            d.pavedAreaLabels.push_back(d.pavedAreaLabels.size() < pavedBefore ? "?" : label);
    }
    return placeIsDone(e, square);
}

} // namespace vesk::engine
