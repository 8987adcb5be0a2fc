// The curve-road tool's drawing state and the record of what one end of a curve snaps to.
// One process-wide instance: the tool-mode registry is global, so every map view shares it.
// Main thread only; not guarded.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "engine/curves/profile.h"
#include "engine/map/grid.h"
#include "engine/tools/laying/road_network.h"
#include "render/math.h"

namespace vesk::engine {

struct CurveSnap {
    bool snapped = false;
    render::Vec3 point{0.0f, 0.0f, 0.0f};
    render::Vec3 direction{0.0f, 0.0f, 0.0f};  // kind 0: outward at the point; zero otherwise
    bool onRoadEnd = false;
    RoadEnd roadEnd;
    // 0 an end with a direction, 1 where curve ends meet, 2 a curve's middle, 3 a straight block's middle
    int kind = 0;
    std::vector<render::Vec3> arms;  // unit ground directions of the roads leaving the point
    // Kind 3: the blocks the junction replaces, where the straight road remains on either side,
    // up to 4 further straight blocks per side (nearest first) with their outer end points.
    std::vector<std::uint32_t> blockItems;
    render::Vec3 endA{0.0f, 0.0f, 0.0f};
    render::Vec3 endB{0.0f, 0.0f, 0.0f};
    std::vector<std::uint32_t> chainAItems;
    std::vector<std::uint32_t> chainBItems;
    std::vector<render::Vec3> chainAPoints;
    std::vector<render::Vec3> chainBPoints;
    render::Vec3 blockEndA{0.0f, 0.0f, 0.0f};
    render::Vec3 blockEndB{0.0f, 0.0f, 0.0f};
    float mouthDepth = 0.0f;  // half width of the drawn kind + set-back
    float setBack = 0.0f;     // where the new curve may begin to meet the other arms, plus 1
    float arcPosition = 0.0f; // kind 2
    float curveLength = 0.0f; // kind 2
    float junctionHalfWidth = 0.0f;
    float guard = 1e9f;  // length the existing roads leave to the junction
    bool fits = true;
};

// The preview's curve flags are the kCurve* bits of engine/curves/profile.h.

struct CurveToolState {
    int toolMode = 1;        // 0 straight, 1 bend point, 2 arc, 3 remove, 4 and 5 roundabout
    int curveKind = 0;
    int oneWay = 0;
    int elevation = 0;       // 0 ground, 1 bridge, 2 tunnel
    int step = 0;            // 0 nothing placed, 1 start (or centre) placed, 2 bend point placed
    render::Vec3 startPoint{0.0f, 0.0f, 0.0f};
    render::Vec3 bendPoint{0.0f, 0.0f, 0.0f};
    bool startLocked = false;
    render::Vec3 startDirection{0.0f, 0.0f, 0.0f};
    bool startOnRoadEnd = false;
    RoadEnd startRoadEnd;
    CurveSnap startSnap;
    bool previewFits = false;
    GridData::CurveRoad previewCurve;
    CurveSnap endSnap;
    int hoveredCurve = -1;
    float previewLength = 0.0f;  // the radius while a roundabout is previewed
    float previewAngle = 0.0f;   // degrees between the preview's start and end directions
    std::set<std::uint32_t> markedItems;  // unselected before every preview
};

// The one drawing state of the process.
CurveToolState& curveToolState();

} // namespace vesk::engine
