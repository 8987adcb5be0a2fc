// The last rules of the walk: landuse zones, coastline, water areas and small ponds, rivers and
// canals, woods, scrub, orchards and parks. They fill only the working lists; the steps that read
// those lists look at the import options.
#include "engine/realmap/classification_rules.h"

#include <cmath>

namespace vesk::engine {

namespace {

constexpr double kOsmPondCandidateCells = 250;
constexpr double kOsmLargestPondCells = 900;

// Half the absolute shoelace sum over the cyclic point list, in square cells.
double outlineArea(const std::vector<OsmPoint>& points) {
    double sum = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const OsmPoint& a = points[i];
        const OsmPoint& b = points[(i + 1) % points.size()];
        sum += a.x * b.z - a.z * b.x;
    }
    return std::fabs(sum) / 2;
}

bool isWaterArea(const OsmElement& e) {
    const std::string landuse = e.tag("landuse"), waterway = e.tag("waterway");
    return e.tag("natural") == "water" || landuse == "reservoir" || landuse == "basin" || waterway == "riverbank" ||
           waterway == "dock";
}

void addWaterArea(OsmClassifyContext& c, const OsmElement& e) {
    if (e.isWay && e.tag("natural") == "water" && e.tag("waterway").empty()) {
        const std::string water = e.tag("water");
        const double area = outlineArea(e.outline);
        const bool candidate = water == "pond" || water == "basin" || water == "fountain" ||
                               water == "reflecting_pool" || area < kOsmPondCandidateCells;
        if (candidate && e.closed && area < kOsmLargestPondCells) {
            c.lists.smallPonds.push_back({e.outline, e.edges});
            return;
        }
    }
    if (e.closed) c.lists.waterEdges.insert(c.lists.waterEdges.end(), e.edges.begin(), e.edges.end());
}

// True when the way is a river or canal above ground (then it is done).
bool addRiver(OsmClassifyContext& c, const OsmElement& e) {
    const std::string waterway = e.tag("waterway");
    if (waterway != "river" && waterway != "canal") return false;
    if (!e.tag("tunnel").empty() || e.tag("covered") == "yes" || !(osmFiniteOr(e.tagNumber("layer"), 0) >= 0))
        return false;
    const double fallback = waterway == "river" ? 15 : 10;
    const double metres = osmFiniteOr(e.tagNumber("width", fallback), fallback);
    c.lists.rivers.push_back({e.outline, metres / c.data.metresPerCell});
    return true;
}

void addTreeArea(OsmClassifyContext& c, const OsmElement& e) {
    const std::string natural = e.tag("natural"), landuse = e.tag("landuse"), leisure = e.tag("leisure");
    if (natural == "wood" || landuse == "forest") c.lists.treeAreas.push_back({e.edges, 1.0, OsmTreeKind::Wood});
    else if (natural == "scrub") c.lists.treeAreas.push_back({e.edges, 1.0, OsmTreeKind::Scrub});
    else if (landuse == "orchard") c.lists.treeAreas.push_back({e.edges, 1.0, OsmTreeKind::Orchard});
    else if (leisure == "park" || leisure == "garden") c.lists.treeAreas.push_back({e.edges, 0.08, OsmTreeKind::Park});
}

} // namespace

void osmWaterAndLanduseRules(OsmClassifyContext& c, const OsmElement& e) {
    const std::string landuse = e.tag("landuse");
    if (landuse == "commercial" || landuse == "retail") osmOutlineSegments(c.lists.commercialEdges, e.outline, true);
    else if (landuse == "industrial") osmOutlineSegments(c.lists.industrialEdges, e.outline, true);

    if (e.tag("natural") == "coastline") {
        osmOutlineSegments(c.lists.coastEdges, e.outline, false);
        return;
    }
    if (isWaterArea(e)) {
        addWaterArea(c, e);
        return;
    }
    if (addRiver(c, e)) return;
    if (e.closed) addTreeArea(c, e);
}

} // namespace vesk::engine
