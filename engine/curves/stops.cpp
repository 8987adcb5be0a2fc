/*
 * Ties each stop of a curve road to the map item that represents it, by working out the cell and
 * template name such an item must have. anchorAt does the geometry, both for a single stop through
 * stopAnchor and for the whole map in refreshCurveAnchors. The latter rebuilds map.curveAnchors
 * from nothing as indices into map.items, so it has to run again after items, stops or curves
 * change.
 */
#include "engine/curves/stops.h"

#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vesk::engine {

namespace {

// The other type values are all treated as bus stops when the name is built.
constexpr std::uint8_t kTramStop = 1;

// This pairing uses fixed sideways distances, 3.75 for the anchor and 4.5 for the template,
// instead of the curve's profile.
bool tramOnAvenue(int curveKind, int stopType) { return stopType == kTramStop && curveKind == kCurveAvenue; }

// The samples come from the caller so that refreshCurveAnchors samples a curve once for all its
// stops.
void anchorAt(const GridData& map, const std::vector<CurveSample>& samples, int curveKind,
              const GridData::CurveRoad::Stop& stop, int& cellX, int& cellY, int& orientation) {
    const CurveSample at = curveAt(samples, stop.position);
    const CurveProfile& profile = curveProfile(curveKind);
    // The middle of the pavement.
    const float across = tramOnAvenue(curveKind, stop.type) ? 3.75f : (profile.halfWidth + profile.kerbOffset) / 2.0f;
    const float e = static_cast<float>(stop.side) * across;
    const float ax = at.position.x + e * at.side.x;
    const float az = at.position.z + e * at.side.z;
    orientation = std::fabs(at.tangent.x) < std::fabs(at.tangent.z) ? 1 : 0;
    // The stop item's footprint in cells, along and across the road.
    const bool wide = curveKind == kCurveLargeRoad || curveKind == kCurveAvenue;
    const float along = wide ? 8.0f : 4.0f;
    const float side = curveKind == kCurveLargeRoad ? 4.0f : (curveKind == kCurveAvenue ? 3.0f : 2.0f);
    const float spanX = orientation ? side : along;
    const float spanZ = orientation ? along : side;
    // An item is placed by its origin cell, so half the footprint is taken off the centre. With
    // width 100, cellSize 4, ax 20 and spanX 2 this gives 50 + 5 - 1 = 54. Nothing clamps the
    // result to the map.
    cellX = static_cast<int>(std::lroundf(static_cast<float>(map.width) * 0.5f + ax / map.cellSize - spanX * 0.5f));
    cellY = static_cast<int>(std::lroundf(static_cast<float>(map.height) * 0.5f + az / map.cellSize - spanZ * 0.5f));
}

} // namespace

std::string stopTemplateName(const GridData::CurveRoad::Stop& stop, int curveKind) {
    if (stop.type == kTramStop && curveKind == kCurveSmallRoad) return "stop_tram01_small";
    const char* size = curveKind == kCurveLargeRoad ? "_large" : (curveKind == kCurveAvenue ? "_avenue" : "_small");
    // The clamp keeps the design a single digit, as the name needs: a bus stop of design 5 on a
    // large road becomes "stop_bus03_large".
    const int design = std::clamp<int>(stop.design, 1, 3);
    return std::string(stop.type == kTramStop ? "stop_tram0" : "stop_bus0") + static_cast<char>('0' + design) + size;
}

float curveStopOffset(int curveKind, int stopType) {
    return tramOnAvenue(curveKind, stopType) ? 4.5f : curveProfile(curveKind).kerbOffset;
}

void stopAnchor(const GridData& map, const GridData::CurveRoad& curve, const GridData::CurveRoad::Stop& stop,
                int& cellX, int& cellY, int& orientation) {
    anchorAt(map, curveSamples(curve), curve.kind, stop, cellX, cellY, orientation);
}

void refreshCurveAnchors(GridData& map) {
    map.curveAnchors.clear();
    // The live items whose template is a stop template, by origin cell, in item order: one pass
    // over the items, then a lookup per stop instead of a scan. Stop template names all begin so.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> stopItems;
    // Both halves are masked so that a negative z cannot spill into x: (-1, 2) gives 0xFFFF0002.
    // Cells 65536 apart share a key, hence the range check before the lookup.
    const auto cellKey = [](int x, int z) { return static_cast<std::uint32_t>(x & 0xFFFF) << 16 | (z & 0xFFFF); };
    for (std::size_t i = 0; i < map.items.size(); ++i) {
        const GridData::Item& item = map.items[i];
        // The index test also protects the templateNames lookup in the stop loop below.
        if (item.removed || item.templateIndex >= map.templateNames.size()) continue;
        if (map.templateNames[item.templateIndex].rfind("stop_", 0) != 0) continue;
        stopItems[cellKey(item.x, item.z)].push_back(static_cast<std::uint32_t>(i));
    }
    if (stopItems.empty()) return;
    for (const GridData::CurveRoad& curve : map.curves) {
        if (curve.stops.empty()) continue;
        const std::vector<CurveSample> samples = curveSamples(curve);
        for (const GridData::CurveRoad::Stop& stop : curve.stops) {
            int cellX = 0, cellY = 0, orientation = 0;
            anchorAt(map, samples, curve.kind, stop, cellX, cellY, orientation);
            // Item cells are 16-bit: an anchor outside that range has no item.
            if (cellX < INT16_MIN || cellX > INT16_MAX || cellY < INT16_MIN || cellY > INT16_MAX) continue;
            const auto found = stopItems.find(cellKey(cellX, cellY));
            if (found == stopItems.end()) continue;
            const std::string name = stopTemplateName(stop, curve.kind);
            // Several items may share the cell; the first in item order with the right name wins.
            for (const std::uint32_t i : found->second) {
                if (map.templateNames[map.items[i].templateIndex] != name) continue;
                map.curveAnchors.insert(i);
                break;
            }
        }
    }
}

} // namespace vesk::engine
