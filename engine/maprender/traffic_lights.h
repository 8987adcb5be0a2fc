#pragma once
// Traffic-light glows: the lamps of the maps' traffic-light items, signalling in junction phases.
// Lights within 30 units of each other form a junction; each light runs a 40-second cycle whose
// offset follows the junction's position, and lights facing across the junction's direction run
// 20 s later. Where a model's lamps sit is read once per model from its texture's red, amber and
// green texels. Main thread only, inside the scene pass.
#include "engine/scene/neighbours.h"
#include "render/math.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vesk::script {
class VM;
}
namespace vesk::render {
struct SceneView;
struct ParticleDrawList;
struct ObjectData;
struct Image;
}

namespace vesk::engine {

class Display;
class GridObj;
class TerrainCache;
struct GridData;

// One traffic-light item of a map.
struct TrafficLightItem {
    render::Vec3 position;         // the translation of `transform`
    render::Vec3 facing;           // x and z of the first column of `transform`, y 0 (not normalised)
    render::Mat4 transform;        // division transform x the item's placement
    std::shared_ptr<const render::ObjectData> model;  // null while not loaded
    std::uint32_t item = 0;        // index in the map's item list
};

// Where the lamps of one model sit, in model space.
struct LampLayout {
    render::Vec3 red{0.43f, 4.19f, -0.16f}, amber{0.43f, 3.82f, -0.16f}, green{0.43f, 3.45f, -0.16f};
    float redRadius = 0.14f, amberRadius = 0.14f, greenRadius = 0.14f;
    bool fromTexture = false;
};

// The lamps of one traffic-light item in world space.
struct TrafficLamp {
    render::Vec3 red, amber, green;
    float redRadius = 0, amberRadius = 0, greenRadius = 0;
    render::Vec3 facing;    // the item's facing normalised in the x-z plane
    render::Vec3 position;  // the item's position
    float phaseOffset = 0;  // seconds in [0, 40)
};

// A map's traffic lights, kept on its grid object: items in ascending item order, one lamp each.
struct TrafficLightCache {
    std::uint64_t generation = ~std::uint64_t{0};  // the grid's mapGeneration when collected
    std::uint64_t version = ~std::uint64_t{0};     // the grid's itemStamp when collected
    bool dirty = false;                            // an item's model was not loaded yet
    std::vector<TrafficLightItem> items;
    std::vector<TrafficLamp> lamps;
};

// Appends the record of map item `item` when it is a traffic light: its model path contains
// "traffic-lights" without a mask, or its template's flag in `mask` (one per render-cache
// template) is set.
void collectTrafficLight(const GridData& map, const TerrainCache& cache, std::uint32_t item,
                         const std::vector<std::uint8_t>* mask, std::vector<TrafficLightItem>& items);

// The lamp layout of a model read from its first textured parts; logs the result.
LampLayout analyseLampLayout(script::VM& vm, const render::ObjectData& model);

// Lamps of the items grouped into junctions, in item order; an item without a model gets the
// default layout and sets `missingModel`.
std::vector<TrafficLamp> trafficLamps(script::VM& vm, const std::vector<TrafficLightItem>& items, bool& missingModel);

// Which lamps are lit at cycle position `phase` (seconds, [0, 40)): bits 1 red, 2 amber, 4 green.
int litTrafficLamps(float phase);

// The sprites of `lamps` at `time` seconds into the cycle with night factor `night`, drawn with
// style `style`; the night light points go to `lights`.
struct ExtraNightLight;
void appendTrafficLampSprites(const std::vector<TrafficLamp>& lamps, float time, float night,
                              const render::SceneView& view, int style, render::ParticleDrawList& particles,
                              std::vector<ExtraNightLight>& lights);

// The glow sprite's 64 x 64 picture with its whole mip chain.
render::Image trafficGlowImage();

} // namespace vesk::engine
