#pragma once
// What the night masks call in later subsystems: declared here, defined where the subsystem keeps
// them (each defining file includes this header).
#include "render/math.h"
#include "render/renderer_2d.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vesk::render {
class Renderer3D;
struct ObjectData;
}

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class Display;
class GridObj;

// --- Core ----------------------------------------------------------------------------------------

// The display's 2D renderer, which turns mask images into textures (engine/frame/display.cpp).
render::Renderer2D& maskRenderer(Display& display);
// Runs `hook` when the current display closes, its GPU objects going with it; does nothing when
// no display is open (engine/frame/display.cpp).
void whenDisplayCloses(std::function<void()> hook);
// Runs `hook` when `display` closes, while its device still lives (engine/frame/display.cpp).
void whenThisDisplayCloses(Display& display, std::function<void()> hook);
// The display's 3D renderer, which makes the light-map target (engine/frame/display.cpp).
render::Renderer3D& nightRenderer3D(Display& display);
// The display window's size in pixels, the viewport a light-map pass restores; 0 x 0 without a
// window (engine/frame/display.cpp).
void nightWindowSize(Display& display, int& width, int& height);

// --- Map model -----------------------------------------------------------------------------------

// The grid's process-wide serial, never reused: the key of per-grid night state
// (engine/map/grid_object.cpp).
std::uint64_t nightGridSerial(const GridObj& grid);
// Whether VESK_DEBUG_ITEM_CACHES asks item caches to check their incremental updates, and the
// report of one such check under the cache's name (engine/map/item_stamps.cpp).
bool nightDebugItemCaches();
void nightItemCacheChecked(const char* cache, bool same);

// --- Map rendering (engine/maprender) ------------------------------------------------------------

// A grid's map and terrain cache as the night-light pass reads them.
struct NightMapInfo {
    std::uint64_t generation = 0;  // the grid's map generation
    std::uint64_t stamp = 0;       // its item change stamp
    int cellsX = 0, cellsZ = 0;    // map size in cells
    float cellSize = 3.0f;         // world units per cell
    int divisionCells = 16;        // the terrain cache's division size in cells
    std::uint32_t items = 0;       // item count, removed items included
    int templateEntries = 0;       // template entries of the terrain cache
    std::uint32_t viewMode = 0;    // the view mode the map renderer recorded
};
// False when the grid has no map or no terrain cache.
bool nightMapInfo(const GridObj& grid, NightMapInfo& out);

// A template entry of the grid's terrain cache.
struct NightTemplateInfo {
    std::string name;                           // the template object's model path
    const render::ObjectData* model = nullptr;  // null: none
    std::uint32_t flags = 0;                    // the template's item flags
    int width = 1, length = 1;                  // cells
};
// False when the entry is out of range or has no template record.
bool nightTemplateInfo(const GridObj& grid, int entry, NightTemplateInfo& out);

// One item of the grid's map.
struct NightItemInfo {
    bool removed = true;
    int entry = -1;               // its template entry in the terrain cache; negative: unresolved
    std::uint32_t flags = 0;      // the item's flags
    int cellX = 0, cellZ = 0;     // its origin cell
    int sizeX = 1, sizeZ = 1;     // its footprint in cells (the template's width and length turned)
    int division = -1;            // the division holding it; negative: none
    render::Mat4 transform;       // the division's transform times the item's placement (division >= 0)
};
// False when `item` is out of range or the grid has no map or terrain cache.
bool nightItemInfo(const GridObj& grid, std::uint32_t item, NightItemInfo& out);

// The items changed since change stamp `since` (ascending): false when the terrain cache resolves
// fewer templates than the map names or the change log cannot answer; then rebuild from all items.
bool nightItemsTouchedSince(const GridObj& grid, std::uint64_t since, std::vector<std::uint32_t>& items);

// --- Scene (engine/scene) ------------------------------------------------------------------------

// The sky's day-night cycle: whether it runs, its night value 0..1 and the hour of day.
struct NightSky {
    bool cycle = false;
    float night = 0;
    float hour = 12;
};
NightSky nightSkyOf(script::Object* sky);

// --- Simulation (engine/sim) ---------------------------------------------------------------------

// One vehicle's lamps, as the simulation hands them to the vehicles' light map.
struct VehicleLightSource {
    render::Vec3 frontPoint, rearPoint;  // world points at the leading and trailing end
    render::Vec3 frontDir, rearDir;      // direction of travel at the first and last unit
    float halfWidth = 0;                 // the first unit's lamp half width
    float frontHeight = 0;               // lamp heights above the points
    float rearHeight = 0.8f;
    float speed = 0;                     // below 0.5 the rear lamps show at full size (stopping)
    std::int32_t slot = 0;               // the vehicle's index, which the beam smoothing follows
    std::uint32_t hash = 0;              // seeds the vehicle's switch-on threshold
    const render::ObjectData* frontModel = nullptr;
    const render::ObjectData* rearModel = nullptr;
    std::uint8_t frontReversed = 0, rearReversed = 0;
    bool rail = false;  // no headlight beam
    bool tall = false;  // a longer beam
};
// The lamp band of a vehicle model in its own coordinates (front towards -z): lamp near z, lamp
// far z, half width (at least 0.3), base y and height (at least 0.1); measured once per model data
// (engine/sim/vehicle_lights.cpp).
const float* lightFrame(const render::ObjectData& model);
// Empties `out`, then appends the driving, visible vehicles of the grid's simulation whose front
// point lies within `radius` of `eye`; nothing without a simulation (engine/sim).
void simVehicleLights(GridObj* grid, const render::Vec3& eye, float radius, std::vector<VehicleLightSource>& out);

// --- GUI controls, text and input ---------------------------------------------------------------

// A glyph of a bitmap font, all in fractions of its page's width and height.
struct SignGlyph {
    float left = 0, top = 0, width = 0, height = 0;
    float xOffset = 0, yOffset = 0, advance = 0;
};

// A bitmap font as the sign atlas reads it (engine/gui/font.cpp).
struct SignFontFace {
    const void* font = nullptr;  // the VM's font object; null when it has no glyph records
    float lineHeight = 0;        // a fraction of the page height
    // The glyph of a code unit (the font's first for one it lacks); false for a font without any.
    bool glyph(char16_t c, SignGlyph& out) const;
};

// The font `name` of `vm` (getFont), loaded on first request.
SignFontFace signFontFace(script::VM& vm, const std::u16string& name);

} // namespace vesk::engine
