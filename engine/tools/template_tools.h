#pragma once
// Area templates: tool mode 64 chooses a rectangle of a map and the objects in it, the chosen area
// is saved as three files sharing one stem (the map part, a 128 x 128 DDS preview and a ".info"
// description), and tool mode 65 stamps a loaded template back onto a map. One process-wide state
// serves both modes and the scripts' natives. Main thread only; no locks.
#include "core/bytes.h"
#include "engine/map/grid_edit.h"
#include "script/value.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class ControlObj;
class GridObj;
struct GridData;

constexpr int kSelectAreaMode = 64;
constexpr int kPlaceTemplateMode = 65;

// A rectangle of `width` x `length` cells from (x, z); empty (cleared) when either is below 1.
CellRect cellRectOfSize(int x, int z, int width, int length);
inline int cellRectWidth(const CellRect& r) { return r.empty() ? 0 : r.maxX - r.minX + 1; }
inline int cellRectLength(const CellRect& r) { return r.empty() ? 0 : r.maxZ - r.minZ + 1; }

// What the template tools share. Item indices name items of one map only: the selection keeps
// the grid (serial) and map generation it was made on, the marks those they were put on; on any
// other map the lists hold no objects.
struct TemplateToolState {
    std::shared_ptr<GridData> currentTemplate;  // the loaded template ("veskSetTemplate")
    std::string templateName;
    std::vector<std::uint32_t> selectedObjects;     // chosen roots, in order of choosing, no repeats
    std::vector<std::uint32_t> highlightedObjects;  // selected by the last refresh
    CellRect dragRect;  // the open drag of mode 64
    CellRect shownRect; // cells the last refresh marked
    CellRect area;      // the selected area
    bool additive = false;  // Shift was held at the last press in mode 64
    CellRect placeRect; // the rectangle mode 65 marked last
    std::uint64_t selectionGrid = 0, selectionMapGeneration = 0;
    std::uint64_t marksGrid = 0, marksMapGeneration = 0;
};

// The one state, created empty on first use; lives until exit.
TemplateToolState& templateToolState();
// Whether the selection's item indices were chosen on the grid's current map.
bool templateSelectionOn(const GridObj* grid);

// Takes the marks of the last refresh off (when they were put on this grid's map) and marks the
// area with the open drag as selected cells and the chosen objects with their linked items.
void templateRefreshSelection(script::VM& vm, GridObj* grid);
// The roots (no link, not removed, no preview) whose whole cell rectangle lies in `rect`, ascending.
std::vector<std::uint32_t> templateAreaObjects(script::VM& vm, GridObj* grid, const CellRect& rect);
// The given items and those linked to them (through chains that ascend), ascending; indices out
// of range, removed items and previews are left out.
std::vector<std::uint32_t> templateExpandObjects(const GridData& map, const std::vector<std::uint32_t>& items);

// The files of a template whose map part is at `path`: the stem is the path without the extension
// of its last component.
std::string templateStem(std::string_view path);
// The display name of a template read from `path` ("…/Harbour.tmrtpl/template.grid" -> "Harbour").
std::string templateNameOf(std::string_view path);
// The base height of the samples x0 … x0 + width, z0 … z0 + length that lie in the map: their
// integer mean + 64 with the low seven bits cleared; 512 when none lies in the map.
int templateBaseHeight(const GridData& map, int x0, int z0, int width, int length);
// A height re-based by a template, kept where 16 bits hold it safely (±28,672).
std::int16_t clampTemplateHeight(int height);

// The description file, CR LF lines; package names are written as script strings.
std::string templateDescription(int width, int length, std::size_t objects, bool terrain,
                                const std::set<std::string>& packages);
// A 128 x 128 preview file: the DDS header and the pixels (0xAARRGGBB words, top row first).
Bytes templatePreviewDds(const std::vector<std::uint32_t>& pixels);
// The body of gsGrid "veskSaveTemplate" (path [, terrain]): writes the selection's area as a
// template; true when the map part was accepted for writing.
script::Value saveAreaTemplate(script::VM& vm, script::Object* self, int argc, const script::Value* argv);
// The display's capture callback: a 128 x 128 preview of the centred square of an RGBA frame,
// written at `path`. A frame without pixels writes nothing.
void templatePreviewCapture(script::VM& vm, const std::string& path, const std::uint8_t* rgba, int width, int height);

// Mode 65: replaces the marks of placeRect by the cells of `rect` (conflict colour when outside).
void templateShowPlacement(script::VM& vm, GridObj* grid, const CellRect& rect, bool outside);
// The roots of the items covering the rectangle, each once, in order of first appearance.
std::vector<std::uint32_t> templateReplacedItems(script::VM& vm, GridObj* grid, const CellRect& rect);
// The move handler of mode 65: marks where the loaded template would go and what it replaces.
void templatePlacementMove(script::VM& vm, ControlObj* mapView, GridObj* grid, float x, float y);
// The release handler of mode 65: places the loaded template where the pointer is.
void templatePlace(script::VM& vm, ControlObj* mapView, GridObj* grid, float x, float y);

} // namespace vesk::engine
