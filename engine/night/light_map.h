#pragma once
// The night lighting's light-map texture, the per-grid lamp-map state and the hour curves that the
// night values follow, with the pieces other rooms reuse: placedPoint for a point of a placed model
// (the vehicles' lamps, pick views) and the glow texture and material (the traffic lights).
// Main thread only.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vesk::render {
struct GpuMaterial;
struct Image;
struct Mat4;
struct ObjectData;
struct ParticleSprite;
struct RenderTarget;
struct SceneView;
struct Vec3;
}

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class Display;
class GridObj;

// --- Hour curves ---------------------------------------------------------------------------------

// One point of a piecewise-linear curve over the hour of day.
struct HourPoint {
    float hour = 0, value = 0;
};

// The curve through `points` (hours ascending from 0 to 24) at `hour`, first reduced into [0, 24);
// `nanValue` for an hour that is not a number.
float hourCurve(std::span<const HourPoint> points, float hour, float nanValue);
// Curve A: the share of windows lit.
float windowShareAt(float hour);
// Curve B: the share of shops lit.
float shopShareAt(float hour);
// Curve C: the market stands' light; 0 (no light) for an hour that is not a number.
float marketLightAt(float hour);

// The night values of a pass at night value `night` (the sky's, 0..1) and `hour`.
struct NightValues {
    float window = 0;      // window light strength
    float windowShare = 0; // share of windows lit (curve A)
    float shop = 0;        // share of shops lit (curve B)
    float lampFactor = 0;  // street lamps' ramp, 0 below night 0.32, 1 from 0.62
};
NightValues nightValuesAt(float night, float hour);

// --- The light-map texture -----------------------------------------------------------------------

// Size of the light-map texture: the vehicles' light map in rows 0..2047, the lamp map from row 2048.
constexpr int kLightMapWidth = 2048;
constexpr int kLightMapHeight = 4096;
constexpr int kLampMapFirstRow = 2048;

// The process's light-map target (four half-float channels, no depth, clamped), made on first
// use; null when it cannot be made, and from then on (the warning is logged once).
render::RenderTarget* lightMapTarget(Display& display);

// --- Lamp map ------------------------------------------------------------------------------------

// One street-lamp light: a lamp head's world position (y its height) and the item carrying it.
struct LampLight {
    float x = 0, y = 0, z = 0;
    std::uint32_t item = 0;
};

// The lamp map of one grid: W x H texels of blue, green, red, alpha bytes over the map, red the
// lamps' light and alpha their weighted mean height between `base` and `base + span`.
struct LampMapState {
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};
    std::uint64_t generation = kNone;  // the grid's map generation at the last update
    std::uint64_t stamp = kNone;       // the grid's item change stamp at the last update
    std::uint32_t texture = 0;         // the light-map texture once uploaded, else 0
    // originX, originZ, 1 / extentX, 1 / extentZ: u = (x - originX) / extentX.
    float transform[4] = {0, 0, 0, 0};
    float base = 0;  // height of alpha 0
    float span = 0;  // height range of alpha 0..255
    std::uint64_t builtGeneration = kNone;  // map generation of the last full rebuild
    int width = 0, height = 0;              // texels
    float texelX = 1, texelZ = 1;           // world units per texel
    std::vector<std::uint8_t> pixels;       // width * height * 4, row-major from originZ
    std::vector<LampLight> lights;          // ascending item order
};

// The lamp-map state of `grid`, created on first request. Keyed by the grid's serial, so a later
// grid at the same address starts afresh. Kept for the process.
LampMapState& lampMapStateOf(const GridObj& grid);

// Prepares a full rebuild of `state` for a map of `cellsX` x `cellsZ` cells of `cellSize` units
// whose render cache has divisions of `divisionCells` cells: size, texel size, transform, the height
// range of `state.lights`, and zeroed pixels.
void layoutLampMap(LampMapState& state, int cellsX, int cellsZ, float cellSize, int divisionCells);

// Recomputes the texels of columns c0..c1 and rows r0..r1 (inclusive) from all of `state.lights`:
// each lamp lights a disc of 14 world units with a bright core.
void paintLampMap(LampMapState& state, int c0, int r0, int c1, int r1);

// An inclusive rectangle of lamp-map texels; empty when a last index is below its first.
struct TexelArea {
    int c0 = 0, r0 = 0, c1 = -1, r1 = -1;
    bool empty() const { return c1 < c0 || r1 < r0; }
};

// The texels to repaint after `changed` lights moved in or out: their bounding box widened by the
// lamps' reach of 14 units and one texel, clipped to the map. Empty for no lights.
TexelArea lampMapDirtyArea(const LampMapState& state, std::span<const LampLight> changed);

// The lights that are in one list but not the other, comparing positions only (as multisets).
std::vector<LampLight> changedLampLights(std::span<const LampLight> before, std::span<const LampLight> after);

// `lights` (item order) with the records of the `touched` items (ascending) replaced by `fresh`
// (item order, touched items only); the replaced records go to `removed`.
std::vector<LampLight> mergeLampLights(const std::vector<LampLight>& lights, std::span<const std::uint32_t> touched,
                                       const std::vector<LampLight>& fresh, std::vector<LampLight>& removed);

// --- Vehicles' light map -------------------------------------------------------------------------

// One light of the vehicles' light map: a headlight beam (length > 0) or a disc light (length 0,
// forward (1, 0, 0), side (0, 0, 1), w0 its radius).
struct LightShape {
    float originX = 0, originY = 0, originZ = 0;
    float forwardX = 1, forwardY = 0, forwardZ = 0;
    float sideX = 0, sideY = 0, sideZ = 1;
    float length = 0;
    float w0 = 0;  // half-width at the start
    float w1 = 0;  // half-width at the end
    float intensity = 0;
    float height = 0;  // world height of the light
    float warm = 0;    // 0 white .. 1 warm
};

// The light weight of `shape` at (along, across) from its origin, in its own axes, as the light
// map's fragment stage computes it (the CPU mirror the device's results are checked against).
float lightShapeWeight(const LightShape& shape, float along, float across);

// Whether `p` lies in the view's frustum widened by 30 % in x and y (depth not tested).
bool pointInView(const render::SceneView& view, const render::Vec3& p);

// The height that the light map's blue channel counts from: the lowest shape's height less 4,
// down to a multiple of 16.
float lightShapesBase(std::span<const LightShape> shapes);

// t limited to [0, 1] (NaN as 0), then eased: t^2 (3 - 2t).
float nightRamp(float t);
// A beam's fade with its distance from the eye: full within 520 units, none from 650.
float beamDistanceFade(float distance);
// A beam's fade with its distance from the nearest edge of the light map's window: none within
// 40 units, full from 90.
float beamEdgeFade(float edge);
// The level of the market stand with `key` at curve-C value `c` and dusk ramp `dusk`.
float marketStandLevel(std::uint32_t key, float c, float dusk);

// The vehicles' light map covers kCarMapSpan world units square at kCarMapTexel units per texel.
constexpr float kCarMapSpan = 960.0f;
constexpr float kCarMapTexel = 0.46875f;
// World x and z of the light map window's first corner: centred where the view axis meets the
// ground (at most 800 units ahead), snapped to whole texels.
void carMapOrigin(const render::SceneView& view, float& originX, float& originZ);

// --- Built-up cells and market stands ------------------------------------------------------------

// One market stand's light: the centre of its model's footprint at its base.
struct MarketLight {
    float x = 0, y = 0, z = 0;
    float radius = 0;        // reach in world units
    std::uint32_t key = 0;   // from the item's cell; drives the stand's switching time
    std::uint32_t item = 0;
};

// The cells of one grid's map covered by buildings, and its market stands.
struct BuiltUpState {
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};
    std::uint64_t generation = kNone;  // the grid's map generation at the last update
    std::uint64_t stamp = kNone;       // its item change stamp at the last update
    int width = 0, height = 0;         // cells
    float originX = 0, originZ = 0;    // world x and z of the first cell's corner
    float cellSize = 3.0f;
    std::vector<std::uint16_t> counts;        // width * height: building items covering each cell
    std::vector<std::uint8_t> buildingFlags;  // per item: 1 when counted as a building
    // Per item, the cells it was counted in (inclusive; empty when not counted).
    struct CellArea {
        int x0 = 0, z0 = 0, x1 = -1, z1 = -1;
    };
    std::vector<CellArea> countedAreas;
    std::vector<MarketLight> marketLights;    // ascending item order
    // Whether the cell holding world point (x, z) lies in the map and is built up.
    bool builtUpAt(float x, float z) const;
};

// The built-up state of `grid`, created on first request; keyed like the lamp maps. Kept for the
// process.
BuiltUpState& builtUpStateOf(const GridObj& grid);

// Brings `state` up to date with the grid's map: item by item from the change log when it can,
// else a full build. With VESK_DEBUG_ITEM_CACHES an incremental update is checked against a full
// build ("built-up cells").
void updateBuiltUpCells(const GridObj& grid, BuiltUpState& state);

// True with `out` filled when the item is a market stand whose model and division are known.
bool marketStandLight(const GridObj& grid, std::uint32_t item, MarketLight& out);

// `p` under the column-major transform `m` (w = 1).
render::Vec3 placedPoint(const render::Mat4& m, const render::Vec3& p);

// The world x (or z) of a map's first cell corner: the terrain cache centres its divisions of
// `divisionCells` cells on the map.
float mapOriginOf(int cells, float cellSize, int divisionCells);

// --- Vehicles' light pass ------------------------------------------------------------------------

struct VehicleLightSource;  // engine/night/neighbours.h

// What one vehicles' pass computed: the shapes to render, the glow sprites and the window.
struct VehicleLightPlan {
    std::vector<LightShape> shapes;
    std::vector<render::ParticleSprite> sprites;
    float originX = 0, originZ = 0;  // the light map window's first corner
};

// The shapes and sprites of one pass at night value `night` and `hour`, frame step `dt`, for
// `lights` near the eye of `view`; beams stop at the built-up cells of `cells` and at streets that
// the lamp map `lamps` shows lit. Updates the process's per-vehicle beam smoothing. Sprites use
// particle style `glowStyle`; `lampsMasked` tells whether a unit's model has lamp masks (front,
// or rear when `rear`), so it needs no sprites.
VehicleLightPlan planVehicleLights(const std::vector<VehicleLightSource>& lights, const BuiltUpState& cells,
                                   const LampMapState& lamps, const render::SceneView& view, float dt, float night,
                                   float hour, int glowStyle,
                                   const std::function<bool(const render::ObjectData&, bool rear)>& lampsMasked);

// Forgets the per-vehicle beam smoothing (tests start from fresh vehicles).
void resetVehicleBeams();

// The light map pass's program sources (vertex, fragment), for the 3D renderer's programs.
const char* vehicleLightVertexSource();
const char* vehicleLightFragmentSource();

// Renders `shapes` additively into rows 0..2047 of the light-map target and points the view's car
// map at it. False (the view untouched) when the pass is not available: the program does not
// build or there is no target, which is warned about once for the process.
bool renderVehicleLights(Display& display, const std::vector<LightShape>& shapes, float originX, float originZ,
                         render::SceneView& view);

// The whole pass: the grid's vehicles from the simulation, the plan, the render; the sprites go
// to `sprites`.
void vehicleLightPass(Display& display, script::VM& vm, GridObj& grid, LampMapState& lamps, render::SceneView& view,
                      int glowStyle, float night, float hour, std::vector<render::ParticleSprite>& sprites);

// --- Street lamps of a map ----------------------------------------------------------------------

// Appends the lamp lights of `item` (one per lamp head of its model, in order) to `out`.
// `lampFlags`, when given, holds per template entry whether it is a street lamp (1) or not (0).
void itemLampLights(const GridObj& grid, std::uint32_t item, const std::vector<std::uint8_t>* lampFlags,
                    std::vector<LampLight>& out);
// The lamp lights of all items of the grid's map, in item order.
std::vector<LampLight> collectLampLights(const GridObj& grid);

// How a lamp-map update went.
enum class LampMapUpdate { Unchanged, Area, All };

// Uploads the lamp map into the light-map target's upper half: all of it (after clearing the half)
// or the rows of `area`; sets the state's texture. Nothing without a target.
void uploadLampMap(Display& display, LampMapState& state, const TexelArea& area, bool all);

// Brings the grid's lamp map up to date: unchanged when its stamps and texture are current, a
// repaint of the rows around changed lamps, or a full rebuild (new map, no texture yet, a lamp
// outside the height range). Uploads what changed when `display` has the light-map target, and
// logs the update.
LampMapUpdate updateLampMap(Display& display, const GridObj& grid, LampMapState& state);

// --- Glow sprites --------------------------------------------------------------------------------

// The glow sprites' texture: 64 x 64 white texels whose alpha falls from a bright core to 0 at the
// edge circle, with its mip chain.
void makeGlowTexture(render::Image& out);

// A point-sprite glow material for the particle list (two-sided, additive by alpha, the particle
// program) with `texture` as its only texture.
void makeGlowMaterial(render::GpuMaterial& out, std::uint32_t texture);

} // namespace vesk::engine
