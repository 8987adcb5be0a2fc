// Streets, paths, main-line and light rails, tram tracks and the traffic signals and signs at nodes.
#include "engine/realmap/classification_rules.h"

#include <algorithm>
#include <cstdlib>

namespace vesk::engine {

namespace {

// Turns tagged map elements into roads, tram lines and traffic nodes in the import data. Each rule
// returns true once the element belongs to it, even when it then stores nothing, and false when
// the tags are not its concern; true therefore does not mean that something was added. Streets,
// footpaths and rails share one road list and are told apart by kind and flags, while tram lines
// go into lists of their own.
constexpr double kOsmLongestTunnelMetres = 80;

bool isFootpathHighway(const std::string& highway) {
    return highway == "footway" || highway == "path" || highway == "cycleway" || highway == "bridleway" ||
           highway == "steps";
}

// Sidewalks, crossings and closed paths are drawn with the street they belong to, or not at all.
bool isDroppedFootpath(const OsmElement& e) {
    const std::string footway = e.tag("footway"), cycleway = e.tag("cycleway"), path = e.tag("path");
    return footway == "sidewalk" || footway == "crossing" || footway == "traffic_island" || cycleway == "crossing" ||
           cycleway == "sidewalk" || path == "sidewalk" || path == "crossing" || e.tag("indoor") == "yes" ||
           e.tag("access") == "no";
}

// Matches whole words only, so "motorway_link" gets class 0 like a residential street.
std::int32_t roadClassOf(const std::string& highway) {
    if (highway == "motorway" || highway == "trunk") return 4;
    if (highway == "primary") return 3;
    if (highway == "secondary") return 2;
    if (highway == "tertiary") return 1;
    return 0;
}

bool isBridgeTag(const std::string& bridge) { return bridge == "yes" || bridge == "viaduct"; }

} // namespace

bool osmRailRule(OsmClassifyContext& c, const OsmElement& e) {
    if (!e.isWay) return false;
    const std::string railway = e.tag("railway");
    if (railway == "tram") {
        // Tram tracks are claimed even when they are not wanted, so a false return keeps its
        // meaning of "not a railway handled here".
        if (!c.has(kOsmTramTracks) || !e.tag("tunnel").empty()) return true;
        if (osmFiniteOr(e.tagNumber("layer"), 0) >= 0) {
            const std::string bridge = e.tag("bridge");
            c.data.tramLines.push_back(e.outline);
            // Runs parallel to tramLines: entry i belongs to line i, so both pushes must stay
            // together. The test is wider than isBridgeTag and takes any value but "no".
            c.data.tramLineBridges.push_back(!bridge.empty() && bridge != "no" ? 1 : 0);
        }
        return true;
    }
    if (railway != "rail" && railway != "light_rail") return false;
    const std::string service = e.tag("service");
    if (service == "yard" || service == "siding" || service == "spur" || service == "crossover") return true;
    // Rails below ground are left out at any length, unlike streets, which keep their short
    // tunnels.
    if (e.tag("tunnel") == "yes" || osmFiniteOr(e.tagNumber("layer"), 0) < 0) return true;
    OsmRoad road;
    road.kind = OsmRoadKind::Rail;
    road.bridge = isBridgeTag(e.tag("bridge")) ? 1 : 0;
    road.name = e.tag("name");
    road.line = e.outline;
    c.data.roads.push_back(std::move(road));
    return true;
}

bool osmStreetRule(OsmClassifyContext& c, const OsmElement& e) {
    const std::string highway = e.tag("highway");
    if (!e.isWay || highway.empty()) return false;
    OsmRoad road;
    const std::string tunnel = e.tag("tunnel");
    if (tunnel == "yes" || tunnel == "building_passage" || osmFiniteOr(e.tagNumber("layer"), 0) < 0) {
        // The length is measured in cells and turned into metres: at 3 m per cell, 30 cells (90 m)
        // are left out, while 20 cells (60 m) stay and are flagged as a tunnel. Exactly 80 m still
        // stays.
        if (e.outline.size() >= 2 && osmPolylineCells(e.outline) * c.data.metresPerCell > kOsmLongestTunnelMetres)
            return true;
        road.tunnel = 1;
    }
    if (e.tag("area") == "yes") return true;
    const bool footpath = isFootpathHighway(highway);
    if (footpath) {
        if (isDroppedFootpath(e)) return true;
        road.footpath = 1;
    }
    // Footpaths and pedestrian streets share this kind, so only the footpath flag separates them.
    // osmDropSidewalks relies on that flag and never drops a pedestrian street.
    road.kind = footpath || highway == "pedestrian" ? OsmRoadKind::Pedestrian : OsmRoadKind::Street;
    road.roadClass = roadClassOf(highway);
    road.bridge = isBridgeTag(e.tag("bridge")) ? 1 : 0;
    const std::string oneway = e.tag("oneway");
    // The whole chain of tests is the condition of the ?:, so a motorway counts as one-way
    // whatever its oneway tag says.
    road.oneway = oneway == "yes" || oneway == "1" || oneway == "-1" || highway == "motorway" ? 1 : 0;
    const std::string junction = e.tag("junction");
    road.roundabout = junction == "roundabout" || junction == "circular" ? 1 : 0;
    road.lanes = osmTruncatedTag(osmFiniteOr(e.tagNumber("lanes"), 0));
    // atof reads the leading number and ignores the rest, so "7.5 m" gives 7.5 and a text without
    // a number gives 0.
    road.width = osmFiniteOr(std::atof(e.tag("width").c_str()), 0);
    const std::string treeLined = e.tag("tree_lined");
    // Trees on one side only, such as "left", do not count; a median counts when its value merely
    // contains "tree", as "trees" does.
    road.treeLined =
        treeLined == "yes" || treeLined == "both" || treeLined == "median" || e.tag("median").find("tree") != std::string::npos
            ? 1
            : 0;
    road.name = e.tag("name");
    // The ref only fills in for a missing name: a road with both keeps its name, and one with
    // neither stays unnamed.
    if (road.name.empty()) road.name = e.tag("ref");
    road.line = e.outline;
    if (oneway == "-1") std::reverse(road.line.begin(), road.line.end());  // points run the driving way
    c.data.roads.push_back(std::move(road));
    return true;
}

bool osmTrafficNodeRule(OsmClassifyContext& c, const OsmJson& tags, const OsmPoint& at) {
    const std::string highway = osmJsonString(tags, "highway");
    std::int32_t kind = 0;
    if (highway == "traffic_signals") kind = 22;
    else if (highway == "stop") kind = 23;
    else if (highway == "give_way") kind = 24;
    else return false;
    // A signal or sign outside the inner area is still claimed, but not stored.
    if (c.inner(at)) {
        OsmTrafficNode node;
        node.x = at.x;
        node.z = at.z;
        node.kind = kind;
        c.data.trafficNodes.push_back(node);
    }
    return true;
}

} // namespace vesk::engine
