#pragma once
// Inside the classification: one map element as the tag rules see it, and the rule families in the
// order the walk tries them. Each rule returns true when it claimed the element (no later rule
// looks at it). Import thread only.
#include "engine/realmap/classification.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vesk::engine {

struct OsmElement {
    const OsmJson* tags = nullptr;  // never null: an empty object when the element has none
    std::string type;               // "node", "way", "relation"
    std::uint64_t id = 0;
    bool isWay = false;
    std::vector<OsmPoint> outline;              // a way's points; a relation's non-inner members
    std::vector<std::vector<OsmPoint>> rings;   // one per member with a geometry
    std::vector<OsmSegment> edges;              // a way's closed outline; each member's own polyline
    bool closed = false;

    std::string tag(const char* name) const { return osmJsonString(*tags, name); }
    double tagNumber(const char* name, double fallback = 0) const { return osmJsonNumber(*tags, name, fallback); }
};

struct OsmClassifyContext {
    ImportData& data;
    OsmWorkingLists& lists;
    const OsmImportRequest& request;
    // Elements dropped for a point without usable coordinates, and the first of them.
    std::int32_t droppedElements = 0;
    std::string firstDropped;
    // Points left out for coordinates off the world, and the element of the first of them.
    std::int64_t offWorldPoints = 0;
    std::string firstOffWorld;
    bool has(std::int32_t flag) const { return (data.flags & flag) != 0; }
    // 1 <= x < width - 1 and 1 <= z < length - 1: one cell inside the grid.
    bool inner(const OsmPoint& p) const {
        return p.x >= 1 && p.x < data.width - 1 && p.z >= 1 && p.z < data.length - 1;
    }
    bool inside(const OsmPoint& p) const { return p.x >= 0 && p.x < data.width && p.z >= 0 && p.z < data.length; }
};

// A tag number made an int32 the way a cast truncates, but saturating: NaN gives 0.
inline std::int32_t osmTruncatedTag(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// A tag read with atof whose non-finite results ("nan", "inf") count as not given.
inline double osmFiniteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// Sum of the segment lengths, in cells.
double osmPolylineCells(const std::vector<OsmPoint>& line);

// Part of the walk, in order.
bool osmBarrierRule(OsmClassifyContext& c, const OsmElement& e);
bool osmBeachRule(OsmClassifyContext& c, const OsmElement& e);
bool osmPlacesRule(OsmClassifyContext& c, const OsmElement& e);
bool osmRailRule(OsmClassifyContext& c, const OsmElement& e);
bool osmStreetRule(OsmClassifyContext& c, const OsmElement& e);
bool osmCastleGroundsRule(OsmClassifyContext& c, const OsmElement& e);
bool osmBuildingRule(OsmClassifyContext& c, const OsmElement& e);
bool osmTreeRowRule(OsmClassifyContext& c, const OsmElement& e);
void osmWaterAndLanduseRules(OsmClassifyContext& c, const OsmElement& e);

// The node rules (stations, traffic nodes, fast food, furniture, single trees) at a node's cell position.
void osmNodeRules(OsmClassifyContext& c, const OsmJson& tags, std::uint64_t id, const OsmPoint& at);
// Traffic signals and signs; true when the node is done.
bool osmTrafficNodeRule(OsmClassifyContext& c, const OsmJson& tags, const OsmPoint& at);
// A chain fast-food node's position to `fastFoodPoints`; the node always goes on.
void osmFastFoodNodeRule(OsmClassifyContext& c, const OsmJson& tags, const OsmPoint& at);

} // namespace vesk::engine
