// The terrain tool modes of the map view: shift (2), level (3), soften (4), water (13), trees (14),
// pavement (15), field (16) and ruin (19), and the script global "veskBrushShape".
//
// Two brush engines: the round engine ("veskRoundBrushes" not 0, the default) places the brush
// at eighths of a cell in the current brush shape and leaves the edits to the map's round brush;
// the cell engine works on whole cells around the picked cell. Trees always use the cell engine.
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_edits.h"
#include "engine/map/item_shapes.h"
#include "engine/map/terrain_brushes.h"
#include "engine/map/timeline.h"
#include "engine/objects/members.h"
#include "engine/registrations.h"
#include "engine/runtime/settings.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/laying/ground_paint.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/picking.h"
#include "engine/tools/laying/terrain.h"
#include "engine/tools/modes.h"
#include "script/binding.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <numbers>
#include <utility>

namespace vesk::engine {

namespace {

// Turns pointer events of the terrain modes into edits of the map's heights, cell flags and tree
// items, and keeps the highlighted cells in step. registerTerrainTools ties each mode to its
// handlers: brush modes edit while the pointer moves, and drag modes save the terrain at the press
// and rebuild it from that copy on each move. Handlers share two stores, the ToolState (button,
// hover cell, hoverAux) and the TerrainToolMemory (last brush position, line, saved patches). A
// move must drop the old highlight before it stores the new position, because the old cells are
// found from that position. Finish handlers write outstanding timeline records and clear the
// highlight.
constexpr int kShiftMode = 2, kLevelMode = 3, kSoftenMode = 4, kWaterMode = 13, kTreeMode = 14;
constexpr int kPavementMode = 15, kFieldMode = 16, kRuinMode = 19;
// Bit of a cell's flag word that marks it highlighted. It shares the word with the ground bits, so
// code that rewrites a word has to set this bit afterwards.
constexpr std::uint16_t kSelectedCell = 0x4000;
constexpr std::int32_t kWaterSurface = -320;
constexpr std::uint32_t kShiftModifier = 0x100;
constexpr std::size_t kKeptTerrainPatches = 32;
// Stands for "no position". brushPosValid tests against -1e8 instead of comparing for equality, so
// arithmetic on the value cannot make it look valid by a rounding error.
constexpr float kNoBrushPos = -1e9f;

} // namespace

// Held by the view's tool state, so it goes with the view: a later view at the same address, with
// the same object number in another VM, starts without this one's track and saved terrain.
struct TerrainToolMemory {
    // A control's brush between events.
    struct BrushTrack {
        // In cells, not world units, and in steps of an eighth: 52.625 lies five eighths into cell
        // 52.
        float lastPos[2] = {kNoBrushPos, kNoBrushPos};  // below -1e8: none
        // Copy of lastPos made at the press. The round engine stamps a whole drag here, however
        // far the pointer travels.
        float pressPos[2] = {0, 0};
        bool lineActive = false;
        float lineAnchor[2] = {0, 0};
        std::int32_t lineRect[4] = {0, 0, -1, -1};  // min x, min z, max x, max z; empty when max < min
    };
    // A saved rectangle of terrain, and the map it was taken on: restored onto that map only, so a
    // grid that loaded another map meanwhile is never written with the old rectangle's cells.
    struct Patch {
        std::int32_t x = 0, z = 0, width = 0, height = 0;
        std::vector<std::int16_t> heights;
        std::vector<std::uint16_t> flags;
        std::vector<std::uint8_t> inside;  // 1 where the cell lies in the map (only those were saved)
        // Weak, so that a saved patch does not keep an unloaded map alive. Once that map is gone,
        // lock() gives null and restoreTerrainPatch does nothing.
        std::weak_ptr<const GridData> map;
    };

    BrushTrack track;
    // Newest at the back: the back entry belongs to the latest press, which is the one that moves
    // and cancel restore.
    std::deque<Patch> patches;
};

namespace {

using BrushTrack = TerrainToolMemory::BrushTrack;
using TerrainPatch = TerrainToolMemory::Patch;

// Creates the memory on first use, so the accessors below can hand out references without a null
// check. The const_cast allows this creation from const callers such as terrainPatchCount.
TerrainToolMemory& terrainMemoryOf(const script::Object* view) {
    std::shared_ptr<TerrainToolMemory>& memory = toolState(const_cast<script::Object*>(view))->terrain;
    if (!memory) memory = std::make_shared<TerrainToolMemory>();
    return *memory;
}

BrushTrack& brushTrackOf(const script::Object* view) { return terrainMemoryOf(view).track; }

std::deque<TerrainPatch>& terrainPatchesOf(const script::Object* view) { return terrainMemoryOf(view).patches; }

bool brushPosValid(const float p[2]) { return p[0] >= -1e8f && p[1] >= -1e8f; }

bool insideMap(const GridData& map, long x, long z) { return x >= 0 && z >= 0 && x < map.width && z < map.height; }

// Row by row index, z * width + x. It does no range check, so callers test insideMap or clamp
// first: on a map 100 wide, x = -1 in row 3 would give 299, the last cell of row 2.
std::size_t terrainCell(const GridData& map, long x, long z) {
    return static_cast<std::size_t>(z) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(x);
}

// A member of the map view as an int; missing or undefined counts 0.
int viewInt(script::VM& vm, script::Object* view, const char16_t* name) {
    const std::optional<script::Value> v = templateMember(vm, view, name);
    return v ? vm.toInt(*v) : 0;
}

struct BrushMembers {
    int mode = 0;
    int size = 0;     // 0..60
    int variant = 0;  // 0..7
};

// Reads the members afresh on each call, so a script can change them between events. The limits
// matter to later packing: a size of at most 60 fits below the factor 64 of the timeline's stamp
// size, and a variant of 0..7 fits the low three flag bits.
BrushMembers brushMembers(script::VM& vm, script::Object* view) {
    BrushMembers m;
    m.mode = viewInt(vm, view, u"editMode");
    m.size = std::clamp(viewInt(vm, view, u"toolSize"), 0, 60);
    m.variant = viewInt(vm, view, u"toolMode") & 7;
    return m;
}

// The brush mode of a step and its value (the level target): 19 level and 21 soften while
// pressed; pavement variant + 1, or 9 erasing with the alternate flag; field variant + 10, or 18
// erasing; 0 for none.
int brushModeOf(const BrushMembers& m, const ToolState& s, int& value) {
    value = 0;
    // A level brush without the button falls through to 0, so hovering edits nothing. The target
    // in hoverAux was taken while the button was up and stays fixed for the stroke.
    if (m.mode == kLevelMode && s.leftPressed) {
        value = s.hoverAux;
        return 19;
    }
    if (m.mode == kSoftenMode && s.leftPressed) return 21;
    // With the button down, variants 0..7 give 1..8, which leaves 9 free as the eraser; fields use
    // 10..17 and 18 in the same way.
    if (m.mode == kPavementMode) return s.leftPressed ? m.variant + 1 : s.areaDrag ? 9 : 0;
    if (m.mode == kFieldMode) return s.leftPressed ? m.variant + 10 : s.areaDrag ? 18 : 0;
    return 0;
}

bool roundBrushes(script::VM& vm) { return settingNumber(vm, u"veskRoundBrushes", 1) != 0; }

// Half away from zero, for positions and weights; far values are clamped first.
int roundAway(double v) {
    // Only NaN differs from itself. It has to go first, since clamp would pass it through and its
    // conversion to int is undefined; the clamp then keeps infinities and far values inside the
    // range of int.
    if (!(v == v)) return 0;
    return static_cast<int>(std::lround(std::clamp(v, -2.0e9, 2.0e9)));
}

int floorCell(double v) {
    if (!(v == v)) return 0;
    return static_cast<int>(std::floor(std::clamp(v, -2.0e9, 2.0e9)));
}

int ceilCell(double v) {
    if (!(v == v)) return 0;
    return static_cast<int>(std::ceil(std::clamp(v, -2.0e9, 2.0e9)));
}

// The height rounded to a multiple of 128: the level target of a hover.
std::int32_t levelTarget(std::int32_t h) { return (h + 64) & ~127; }

// The drag amount of the pointer's rise since the press: a multiple of 128, up raises.
std::int32_t dragAmount(const ToolState& s, float y) { return roundAway((s.pressY - y) * 16.384 + 64) & ~127; }

// Sets the flag bit and the entry in highlightedCells together, so both describe the same cells.
// Cells off the map are ignored, which lets callers pass a brush that hangs over the border.
void selectBrushCell(GridObj* grid, int x, int z) {
    if (!grid || !grid->data || !insideMap(*grid->data, x, z)) return;
    GridData& map = *grid->data;
    if (map.cellFlags.size() != map.cells()) return;
    map.cellFlags[terrainCell(map, x, z)] |= kSelectedCell;
    grid->highlightedCells.insert(static_cast<std::uint32_t>(terrainCell(map, x, z)));
}

// Unselects the square of `side` cells whose first cell is (x, z).
void unselectSquare(script::VM& vm, GridObj* grid, int x, int z, int side) { gridUnselectArea(vm, grid, x, z, side, side); }

// Unselects the line's cells and empties its rectangle, to (at, at) .. (-1, -1).
void unselectLine(script::VM& vm, GridObj* grid, BrushTrack& t, std::int32_t at) {
    // The test skips an empty rectangle, whose width would otherwise come out zero or negative.
    if (t.lineRect[2] >= t.lineRect[0] && t.lineRect[3] >= t.lineRect[1])
        gridUnselectArea(vm, grid, t.lineRect[0], t.lineRect[1], t.lineRect[2] - t.lineRect[0] + 1,
                         t.lineRect[3] - t.lineRect[1] + 1);
    // lineStep passes a huge start value so that its min and max calls can grow the rectangle from
    // nothing. With -1 as the maximum, the rectangle counts as empty until a cell is added.
    t.lineRect[0] = t.lineRect[1] = at;
    t.lineRect[2] = t.lineRect[3] = -1;
}

// The round engine's previous highlight: the square of side ceil(2r) + 3 around lastPos.
void unselectRoundBrush(script::VM& vm, GridObj* grid, const BrushTrack& t, double r) {
    // Has to run while lastPos still holds the old position. With r = 0.5 at 10.0 it clears cells
    // 8..11, one more on each side than cells 9 and 10, which the brush touches.
    if (!brushPosValid(t.lastPos)) return;
    unselectSquare(vm, grid, floorCell(t.lastPos[0] - r - 1), floorCell(t.lastPos[1] - r - 1), ceilCell(2 * r) + 3);
}

// The band of half-width r from a to p: corners a + w, p + w, p - w, a - w.
PaintPolygons lineBand(const float a[2], const float p[2], double r) {
    double dx = double{p[0]} - a[0], dz = double{p[1]} - a[1];
    const double length = std::sqrt(dx * dx + dz * dz);
    // Too short to give a direction, so +x is taken instead of dividing by almost zero. The band
    // then has next to no area, which is why terrainBrushFinish uses a disc for such lines.
    if (length < 0.001) {
        dx = 1;
        dz = 0;
    } else {
        dx /= length;
        dz /= length;
    }
    // The direction turned by a right angle and scaled to r. From (2, 2) to (6, 2) with r = 0.5 it
    // is (0, 0.5), and the corners are (2, 2.5), (6, 2.5), (6, 1.5) and (2, 1.5).
    const double wx = -dz * r, wz = dx * r;
    return {{{a[0] + wx, a[1] + wz}, {p[0] + wx, p[1] + wz}, {p[0] - wx, p[1] - wz}, {a[0] - wx, a[1] - wz}}};
}

// Describes the cursor either by circle or by polygon and clears the other, so that no remains of
// the last shape stay behind. The clip gets the same generation number as the highlight it belongs
// to.
void setBrushCursor(GridObj* grid, int shape, double x, double z, double r) {
    ++grid->highlightGeneration;
    grid->highlightClipPolygon.clear();
    if (shape == 0) {
        grid->highlightClipCentre[0] = static_cast<float>(x);
        grid->highlightClipCentre[1] = static_cast<float>(z);
        grid->highlightClipRadius = static_cast<float>(r);
    } else {
        grid->highlightClipRadius = 0;
        for (const auto& [px, pz] : BrushShape{shape, x, z, r, {}}.outline())
            grid->highlightClipPolygon.push_back({static_cast<float>(px), static_cast<float>(pz)});
    }
    grid->highlightClipGeneration = grid->highlightGeneration;
}

// A straight-line step of the pavement and field modes: highlights the band from the anchor.
void lineStep(script::VM& vm, GridObj* grid, BrushTrack& t, ToolState& s, const float p[2], double r) {
    GridData& map = *grid->data;
    // The first step of a line fixes its anchor; later steps only swing the band's far end.
    // Nothing is painted here: terrainBrushFinish paints from lineAnchor to lastPos.
    if (!t.lineActive) {
        t.lineActive = true;
        t.lineAnchor[0] = p[0];
        t.lineAnchor[1] = p[1];
    }
    // The old band is cleared as a whole, because a swinging line can leave cells far from the new
    // one. The start value prepares lineRect for the min and max below.
    unselectLine(vm, grid, t, 0x40000000);
    const PaintPolygons band = lineBand(t.lineAnchor, p, r);
    for (const CellCover& c : paintAreaCells(map.width, map.height, band)) {
        selectBrushCell(grid, c.x, c.z);
        t.lineRect[0] = std::min(t.lineRect[0], c.x);
        t.lineRect[1] = std::min(t.lineRect[1], c.z);
        t.lineRect[2] = std::max(t.lineRect[2], c.x);
        t.lineRect[3] = std::max(t.lineRect[3], c.z);
    }
    ++grid->highlightGeneration;
    grid->highlightClipRadius = 0;
    grid->highlightClipPolygon.clear();
    for (const auto& [x, z] : band[0]) grid->highlightClipPolygon.push_back({static_cast<float>(x), static_cast<float>(z)});
    grid->highlightClipGeneration = grid->highlightGeneration;
    t.lastPos[0] = p[0];
    t.lastPos[1] = p[1];
    s.hoverX = floorCell(p[0]);
    s.hoverZ = floorCell(p[1]);
}

void roundBrushMove(script::VM& vm, ControlObj* control, GridObj* grid, float px, float py) {
    script::Object* view = toolObjectOf(control);
    ToolState& s = *toolState(view);
    BrushTrack& t = brushTrackOf(view);
    const ToolPick pick = toolPick(vm, control, px, py, false);
    if (!pick.hit) return;
    GridData& map = *grid->data;
    const double c = map.cellSize;
    // World coordinates have their origin at the map's centre, so half the map size is added. With
    // width 100, cell size 16 and point.x 41 this is 52.5625 cells, times 8 is 420.5, rounded 421,
    // giving 52.625.
    float p[2] = {static_cast<float>(std::round((map.width / 2.0 + pick.point.x / c) * 8) * 0.125),
                  static_cast<float>(std::round((map.height / 2.0 + pick.point.z / c) * 8) * 0.125)};
    // Ignores moves below a quarter cell on both axes, which would stamp the same place again. A
    // hoverX of -1 lets the step through regardless, so a stroke can begin without movement.
    if (std::abs(p[0] - t.lastPos[0]) < 0.25f && std::abs(p[1] - t.lastPos[1]) < 0.25f && s.hoverX != -1) return;
    const BrushMembers m = brushMembers(vm, view);
    const double r = m.size + 0.5;
    GridEditBatch batch(vm, grid);
    unselectRoundBrush(vm, grid, t, r);
    const bool painting = m.mode == kPavementMode || m.mode == kFieldMode;
    // A line can start only on the step where hoverX is still -1, so pressing the modifier in
    // mid-stroke does not turn a freehand stroke into a line. After that lineActive alone keeps it
    // going, since lineStep sets hoverX.
    if (painting && s.leftPressed &&
        (t.lineActive || (s.hoverX == -1 && (brushShape() == 3 || (inputModifiers() & kShiftModifier))))) {
        lineStep(vm, grid, t, s, p, r);
        return;
    }
    int value = 0;
    const int brush = brushModeOf(m, s, value);
    // Shape 3 asks for straight lines and has no stamp of its own here, so everything else in the
    // step treats it as the round shape 0.
    const int shape = brushShape() == 3 ? 0 : brushShape();
    // Only a step that continues a stroke is joined to lastPos; otherwise the stroke would be
    // drawn across from wherever the pointer was before.
    const bool continues = brushPosValid(t.lastPos) && s.hoverX != -1;
    script::Object* timeline = playerTimeline(vm, view);
    // Shape and size in one number: shape 2 with size 5 gives 133. The size stays below 64, so the
    // two do not overlap.
    const int stampSize = shape * 64 + m.size;
    // Pavement hands the whole stretch from lastPos to the brush in one call, so it needs no
    // intermediate stamps. The timeline gets both ends, in eighths of a cell (52.625 becomes 421),
    // and the added 64 tells round records from those of the cell engine.
    if (brush >= 1 && brush <= 9) {
        gridRoundBrush(grid, brush, static_cast<float>(r), p[0], p[1], 0, false, shape, continues ? t.lastPos : nullptr);
        const float* first = continues ? t.lastPos : p;
        timelineRecordBrush(vm, timeline, brush + 64, stampSize, roundAway(8.0 * first[0]), 2, roundAway(8.0 * first[1]));
        timelineRecordBrush(vm, timeline, brush + 64, stampSize, roundAway(8.0 * p[0]), 2, roundAway(8.0 * p[1]));
    } else if (brush != 0) {
        int steps = 1;
        if (continues) {
            const double distance = std::hypot(double{p[0]} - t.lastPos[0], double{p[1]} - t.lastPos[1]);
            // Stamps at most a quarter cell apart, so a fast pointer leaves no gaps: a distance of
            // 3.1 gives 12.4, hence 13 steps. The limit of 400 bounds the work of one event, and
            // beyond 100 cells the spacing grows.
            steps = std::clamp(ceilCell(4 * distance), 1, 400);
        }
        // Counts from 1, because the stamp at lastPos was already made by the previous step. Each
        // stamp is recorded with its own position, so the record follows the same sequence as the
        // edit.
        for (int i = 1; i <= steps; ++i) {
            float at[2] = {p[0], p[1]};
            if (steps > 1) {
                at[0] = t.lastPos[0] + (p[0] - t.lastPos[0]) * static_cast<float>(i) / static_cast<float>(steps);
                at[1] = t.lastPos[1] + (p[1] - t.lastPos[1]) * static_cast<float>(i) / static_cast<float>(steps);
            }
            gridRoundBrush(grid, brush, static_cast<float>(r), at[0], at[1], value, false, shape, nullptr);
            timelineRecordBrush(vm, timeline, brush + 64, stampSize, roundAway(8.0 * at[0]), value, roundAway(8.0 * at[1]));
        }
    }
    const BrushShape outline{shape, p[0], p[1], r, {}};
    const int x0 = std::max(0, floorCell(p[0] - r)), x1 = std::min(map.width - 1, floorCell(p[0] + r));
    const int z0 = std::max(0, floorCell(p[1] - r)), z1 = std::min(map.height - 1, floorCell(p[1] + r));
    for (int i = z0; i <= z1; ++i)
        for (int j = x0; j <= x1; ++j) {
            // The point of the cell nearest to the brush centre: for cell 10 and a centre at 12.3
            // that is 11. A cell is thus highlighted as soon as the brush reaches its edge, not
            // only when its middle is covered.
            const double nearX = std::clamp(double{p[0]}, double(j), j + 1.0), nearZ = std::clamp(double{p[1]}, double(i), i + 1.0);
            if (outline.normalizedDistance(nearX, nearZ) < 1) selectBrushCell(grid, j, i);
        }
    setBrushCursor(grid, shape, p[0], p[1], r);
    // Stored only after the stamps and the unselect, which both still needed the previous
    // position.
    t.lastPos[0] = p[0];
    t.lastPos[1] = p[1];
    s.hoverX = floorCell(p[0]);
    s.hoverZ = floorCell(p[1]);
    // Takes the level target only while the button is up; updating it during a stroke would make
    // the brush chase the heights it has just written. The clamp is needed because a position near
    // the far border can round to the map's width.
    if (!s.leftPressed && map.width > 0 && map.height > 0 && map.heights.size() == map.cells()) {
        const int hx = std::clamp(roundAway(p[0]), 0, map.width - 1), hz = std::clamp(roundAway(p[1]), 0, map.height - 1);
        s.hoverAux = levelTarget(map.heights[terrainCell(map, hx, hz)]);
    }
}

void cellBrushMove(script::VM& vm, ControlObj* control, GridObj* grid, float px, float py) {
    script::Object* view = toolObjectOf(control);
    ToolState& s = *toolState(view);
    const ToolPick pick = toolPick(vm, control, px, py, false);
    // Does nothing until the pointer enters another cell, so resting on one cell does not soften
    // it again and again.
    if (!pick.hit || (pick.cellX == s.hoverX && pick.cellZ == s.hoverZ)) return;
    GridData& map = *grid->data;
    if (map.heights.size() != map.cells() || map.cellFlags.size() != map.cells()) return;
    const int x = pick.cellX, z = pick.cellZ;
    const BrushMembers m = brushMembers(vm, view);
    const int size = m.size;
    GridEditBatch batch(vm, grid);
    if (s.hoverX != -1) unselectSquare(vm, grid, s.hoverX - size, s.hoverZ - size, 2 * size + 1);
    if (m.mode == kSoftenMode && s.leftPressed) toolSoftenArea(grid, x, z, size);
    if (script::Object* timeline = playerTimeline(vm, view)) {
        int value = 0;
        if (const int kind = brushModeOf(m, s, value)) timelineRecordBrush(vm, timeline, kind, size, x, value, z);
    }
    // Softening is left out because toolSoftenArea reports its own height change.
    const bool heightChanged = m.mode == kLevelMode && s.leftPressed;
    if (heightChanged) gridSquareBrush(grid, 19, size, x, z, s.hoverAux);
    for (int e = -size; e <= size; ++e)
        for (int i = -size; i <= size; ++i) {
            const long cx = long{x} + i, cz = long{z} + e;
            // The radius is size + 1, which keeps small brushes square: at size 2 the corner gives
            // 8, within 9, so all 25 cells count. At size 3 the corner gives 18, beyond 16, and is
            // dropped.
            if (!insideMap(map, cx, cz) || i * i + e * e > (size + 1) * (size + 1)) continue;
            const std::size_t at = terrainCell(map, cx, cz);
            std::uint16_t f = map.cellFlags[at];
            bool written = true;
            // The mask 0xFFD0 clears 0x2F, the variant together with the pavement bit 0x08 and the
            // field bit 0x20, so a cell does not end up as both. Pavement variant 3 on a field
            // cell leaves 0x0B in those bits.
            if (m.mode == kPavementMode && s.leftPressed) f = s.areaDrag ? f & 0xFFD0 : (f & 0xFFD0) | 0x08 | m.variant;
            else if (m.mode == kFieldMode && s.leftPressed) f = s.areaDrag ? f & 0xFFD0 : (f & 0xFFD0) | 0x20 | m.variant;
            else if (m.mode == kPavementMode && s.areaDrag) f &= 0xFFF0;
            else if (m.mode == kFieldMode && s.areaDrag) f &= 0xFFD8;
            else written = false;
            // A cell painted or erased as a whole must not keep the edge that an earlier partial
            // paint stored for it. The key is z in the upper 16 bits and x in the lower.
            if (written && m.mode == kPavementMode) map.paintEdges.erase(static_cast<std::uint32_t>(cz << 16 | cx));
            map.cellFlags[at] = f;
            // Comes after the flags are written, because f was read earlier and would wipe out the
            // highlight bit. In tree mode this highlight is all the loop does.
            selectBrushCell(grid, static_cast<int>(cx), static_cast<int>(cz));
        }
    ++grid->highlightGeneration;
    gridEditCellsChanged(grid, x - size - 1, z - size - 1, x + size + 2, z + size + 2, heightChanged);
    s.hoverX = x;
    s.hoverZ = z;
    if (!s.leftPressed && insideMap(map, x, z)) s.hoverAux = levelTarget(map.heights[terrainCell(map, x, z)]);
}

// Chooses the engine on each move. terrainDragMove also comes here while the button is up, so drag
// modes share the brush highlight.
void terrainBrushMove(script::VM& vm, ControlObj* control, GridObj* grid, float x, float y) {
    if (!grid || !grid->data) return;
    if (roundBrushes(vm) && toolEditMode(vm, toolObjectOf(control)) != kTreeMode) roundBrushMove(vm, control, grid, x, y);
    else cellBrushMove(vm, control, grid, x, y);
}

// Freehand strokes are already in the map by now and only need their record closed and their
// highlight cleared. A straight line is painted and recorded here, all at once.
bool terrainBrushFinish(script::VM& vm, ControlObj* control, GridObj* grid) {
    if (!grid || !grid->data) return true;
    script::Object* view = toolObjectOf(control);
    ToolState& s = *toolState(view);
    BrushTrack& t = brushTrackOf(view);
    GridData& map = *grid->data;
    script::Object* timeline = playerTimeline(vm, view);
    if (timeline) timelineCloseBrush(timeline);
    const BrushMembers m = brushMembers(vm, view);
    const double r = m.size + 0.5;
    const bool round = roundBrushes(vm) && m.mode != kTreeMode;
    GridEditBatch batch(vm, grid);
    if (round && t.lineActive) {
        t.lineActive = false;
        unselectLine(vm, grid, t, 0);
        const double dx = double{t.lastPos[0]} - t.lineAnchor[0], dz = double{t.lastPos[1]} - t.lineAnchor[1];
        PaintPolygons polygon;
        // 0.0625 is a quarter cell squared. A line that short is painted as a disc of the brush's
        // radius, so a plain click still leaves a mark.
        if (dx * dx + dz * dz < 0.0625) polygon = {BrushShape{0, t.lastPos[0], t.lastPos[1], r, {}}.outline()};
        else polygon = lineBand(t.lineAnchor, t.lastPos, r);
        // Starts inverted, so that x1 < x0 still means "nothing changed" at the test below, and
        // neither a notice nor a timeline group is made for an empty paint.
        int x0 = 0x40000000, z0 = 0x40000000, x1 = -1, z1 = -1;
        if (m.mode == kPavementMode) {
            paintArea(map, polygon, m.variant, x0, z0, x1, z1);
        } else if (map.cellFlags.size() == map.cells()) {
            const BrushShape area{4, 0, 0, 0, polygon[0]};
            for (const CellCover& c : paintAreaCells(map.width, map.height, polygon)) {
                std::uint16_t& f = map.cellFlags[terrainCell(map, c.x, c.z)];
                // A field takes whole cells, so the cell's centre decides, unlike paintArea, which
                // is given the polygon itself. Water cells stay as they are.
                if (!area.polyContains(c.x + 0.5, c.z + 0.5) || (f & kCellWater)) continue;
                // The mask also clears 0x2000 besides the variant and both ground bits. Since
                // those bits are zero afterwards, adding the variant and 0x20 cannot carry into
                // others.
                f = static_cast<std::uint16_t>((f & 0xDFD0) + m.variant + 0x20);
                map.paintEdges.erase(static_cast<std::uint32_t>(c.z) << 16 | static_cast<std::uint32_t>(c.x));
                x0 = std::min(x0, c.x);
                z0 = std::min(z0, c.z);
                x1 = std::max(x1, c.x);
                z1 = std::max(z1, c.z);
            }
        }
        if (x1 >= x0 && z1 >= z0) {
            gridEditCellsChanged(grid, x0 - 1, z0 - 1, x1 + 1, z1 + 1, false);
            if (timeline) {
                // The cells and their paint edges form one group, so that they belong to a single
                // timeline entry. Both are read after painting and therefore hold the new state.
                timelineBeginGroup(vm, timeline, m.mode == kPavementMode ? "%!13" : "%!15");
                std::vector<short> heights;
                std::vector<unsigned short> flags;
                for (int z = z0; z <= z1; ++z)
                    for (int x = x0; x <= x1; ++x) {
                        heights.push_back(map.heights[terrainCell(map, x, z)]);
                        flags.push_back(map.cellFlags[terrainCell(map, x, z)]);
                    }
                timelineRecordPatch(vm, timeline, x0, z0, x1 - x0 + 1, z1 - z0 + 1, heights, flags);
                timelineRecordPaintEdges(vm, timeline, map, x0, z0, x1 - x0 + 1, z1 - z0 + 1);
                timelineEndGroup(vm, timeline);
            }
        }
    }
    if (round) {
        // The highlight goes first, as it is located through lastPos. Resetting lastPos then keeps
        // the next stroke from being joined to the end of this one.
        unselectRoundBrush(vm, grid, t, r);
        t.lastPos[0] = t.lastPos[1] = kNoBrushPos;
    } else {
        unselectSquare(vm, grid, s.hoverX - m.size, s.hoverZ - m.size, 2 * m.size + 2);
    }
    return true;
}

// Drops a line that is still being drawn without painting it. The line flag is reset even when no
// map is loaded, so a later stroke does not continue from the old anchor.
void terrainBrushCancel(script::VM& vm, ControlObj* control, GridObj* grid) {
    BrushTrack& t = brushTrackOf(toolObjectOf(control));
    t.lineActive = false;
    if (!grid || !grid->data) return;
    GridEditBatch batch(vm, grid);
    unselectLine(vm, grid, t, 0);
}

// The rectangle may hang over the border. Cells outside keep their place in the arrays with inside
// 0, so the index stays e * width + i. The caller must have checked that heights and flags match
// the map's size.
TerrainPatch takeTerrainPatch(const std::shared_ptr<GridData>& map, int x, int z, int width, int height) {
    TerrainPatch p;
    p.x = x;
    p.z = z;
    p.width = width;
    p.height = height;
    p.map = map;
    const std::size_t cells = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    p.heights.assign(cells, 0);
    p.flags.assign(cells, 0);
    p.inside.assign(cells, 0);
    for (int e = 0; e < height; ++e)
        for (int i = 0; i < width; ++i) {
            const long cx = long{x} + i, cz = long{z} + e;
            if (!insideMap(*map, cx, cz)) continue;
            const std::size_t k = static_cast<std::size_t>(e) * width + i;
            p.heights[k] = map->heights[terrainCell(*map, cx, cz)];
            p.flags[k] = map->cellFlags[terrainCell(*map, cx, cz)];
            p.inside[k] = 1;
        }
    return p;
}

// Puts the patch back and marks its cells changed; nothing when the grid holds another map than
// the one the patch was taken on.
void restoreTerrainPatch(GridObj* grid, const TerrainPatch& p) {
    // An expired map locks to null, which cannot equal the grid's loaded map, so one comparison
    // covers both a replaced and a destroyed map.
    if (!grid->data || p.map.lock() != grid->data) return;
    GridData& map = *grid->data;
    for (int e = 0; e < p.height; ++e)
        for (int i = 0; i < p.width; ++i) {
            const std::size_t k = static_cast<std::size_t>(e) * p.width + i;
            if (!p.inside[k]) continue;
            map.heights[terrainCell(map, long{p.x} + i, long{p.z} + e)] = p.heights[k];
            map.cellFlags[terrainCell(map, long{p.x} + i, long{p.z} + e)] = p.flags[k];
        }
    gridEditCellsChanged(grid, p.x - 1, p.z - 1, p.x + p.width, p.z + p.height, true);
}

void terrainDragPress(script::VM& vm, ControlObj* control, GridObj* grid) {
    script::Object* view = toolObjectOf(control);
    ToolState& s = *toolState(view);
    // Zero means "no change so far": terrainDragFinish writes no record for a press without a
    // drag.
    s.hoverAux = 0;
    if (!grid || !grid->data) return;
    GridData& map = *grid->data;
    if (map.heights.size() != map.cells() || map.cellFlags.size() != map.cells()) return;
    BrushTrack& t = brushTrackOf(view);
    const BrushMembers m = brushMembers(vm, view);
    int x, z, side;
    if (roundBrushes(vm)) {
        const double r = m.size + 0.5;
        t.pressPos[0] = t.lastPos[0];
        t.pressPos[1] = t.lastPos[1];
        // One cell more on each side than the highlight. With r = 0.5 at 10.0 the patch covers
        // cells 7..12.
        x = floorCell(t.lastPos[0] - r - 2);
        z = floorCell(t.lastPos[1] - r - 2);
        side = ceilCell(2 * r) + 5;
    } else {
        x = s.hoverX - m.size;
        z = s.hoverZ - m.size;
        // One row and column beyond the brush's 2 * size + 1 cells, because a cell's far corners
        // take their heights from the next cells. With size 1 at cell 10 it spans 9..12.
        side = 2 * m.size + 2;
    }
    std::deque<TerrainPatch>& queue = terrainPatchesOf(view);
    queue.push_back(takeTerrainPatch(grid->data, x, z, side, side));
    // A finished drag leaves its patch in the queue and only cancel removes one, so without this
    // limit the queue would grow with every press.
    if (queue.size() > kKeptTerrainPatches) queue.pop_front();
}

void treeGrowth(script::VM& vm, ControlObj* control, GridObj* grid, std::int32_t amount);

// While pressed, each move puts the saved terrain back and applies the full amount since the
// press. Moves therefore do not add up, and returning the pointer to its start undoes the edit. A
// rise of 50 gives 819.2 + 64, rounded to 883 and cut to 768.
void terrainDragMove(script::VM& vm, ControlObj* control, GridObj* grid, float x, float y) {
    script::Object* view = toolObjectOf(control);
    ToolState& s = *toolState(view);
    if (!s.leftPressed) {
        terrainBrushMove(vm, control, grid, x, y);
        return;
    }
    if (!grid || !grid->data) return;
    GridData& map = *grid->data;
    if (map.heights.size() != map.cells() || map.cellFlags.size() != map.cells()) return;
    const std::int32_t amount = dragAmount(s, y);
    // Kept for terrainDragFinish, which records this last amount as a single stamp.
    s.hoverAux = amount;
    const BrushMembers m = brushMembers(vm, view);
    if (m.mode == kTreeMode) {
        treeGrowth(vm, control, grid, amount);
        // Trees work in increments: no patch is restored for them, so the start is moved up to
        // here and the next move brings only its own rise. Without this, the same rise would be
        // applied again on each move.
        s.pressY = y;
        return;
    }
    std::deque<TerrainPatch>& queue = terrainPatchesOf(view);
    GridEditBatch batch(vm, grid);
    // Must come before the brush. Without it the new amount would land on top of that of the
    // previous move.
    if (!queue.empty()) restoreTerrainPatch(grid, queue.back());
    if (roundBrushes(vm)) {
        const BrushTrack& t = brushTrackOf(view);
        gridRoundBrush(grid, m.mode == kShiftMode ? 20 : 22, static_cast<float>(m.size + 0.5), t.pressPos[0], t.pressPos[1],
                       amount, false, brushShape(), nullptr);
        // The hover stays at the press point, so the highlight and the record refer to the place
        // being edited and not to the pointer.
        s.hoverX = floorCell(t.pressPos[0]);
        s.hoverZ = floorCell(t.pressPos[1]);
        return;
    }
    const int px = s.pressHover[0], pz = s.pressHover[2], size = m.size;
    gridSquareBrush(grid, m.mode == kShiftMode ? 20 : 22, size, px, pz, amount);
    // Ruin changes no height here, so only shift reports one.
    gridEditCellsChanged(grid, px - size - 1, pz - size - 1, px + size + 2, pz + size + 2, m.mode == kShiftMode);
    s.hoverX = px;
    s.hoverZ = pz;
}

bool terrainDragFinish(script::VM& vm, ControlObj* control, GridObj* grid) {
    if (!grid) return true;
    script::Object* view = toolObjectOf(control);
    ToolState& s = *toolState(view);
    BrushTrack& t = brushTrackOf(view);
    const BrushMembers m = brushMembers(vm, view);
    const int kind = m.mode == kShiftMode ? 20 : 22;
    const std::int32_t amount = s.hoverAux;
    script::Object* timeline = playerTimeline(vm, view);
    if (roundBrushes(vm)) {
        const int shape = brushShape() == 3 ? 0 : brushShape();
        // Moves record nothing themselves, so the whole drag becomes one record, made from the
        // press point and the final amount. A drag that ended at zero left the terrain as it was
        // and is not recorded.
        if (amount != 0 && timeline)
            timelineRecordBrush(vm, timeline, kind + 64, m.size + shape * 64, roundAway(8.0 * t.pressPos[0]), amount,
                                roundAway(8.0 * t.pressPos[1]));
        if (grid->data) {
            GridEditBatch batch(vm, grid);
            unselectRoundBrush(vm, grid, t, m.size + 0.5);
        }
        t.lastPos[0] = t.lastPos[1] = kNoBrushPos;
    } else {
        if (amount != 0 && timeline) timelineRecordBrush(vm, timeline, kind, m.size, s.hoverX, amount, s.hoverZ);
        if (grid->data) unselectSquare(vm, grid, s.hoverX - m.size, s.hoverZ - m.size, 2 * m.size + 2);
    }
    return true;
}

void terrainDragCancel(script::VM& vm, ControlObj* control, GridObj* grid) {
    script::Object* view = toolObjectOf(control);
    ToolState& s = *toolState(view);
    std::deque<TerrainPatch>& queue = terrainPatchesOf(view);
    // Only a press that is still held has a patch to undo; without the button the back entry
    // belongs to an earlier, finished drag. It is removed once restored.
    if (s.leftPressed && !queue.empty() && grid && grid->data) {
        GridEditBatch batch(vm, grid);
        restoreTerrainPatch(grid, queue.back());
        queue.pop_back();
    }
    s.hoverAux = 0;
}

// The tree template's name: the member "idName" of the view's "toolObject"; empty without.
std::string treeTemplateName(script::VM& vm, script::Object* view) {
    const std::optional<script::Value> object = templateMember(vm, view, u"toolObject");
    if (!object || !object->is(script::Tag::Object) || !object->objectPtr()) return {};
    const std::optional<script::Value> name = templateMember(vm, object->objectPtr(), u"idName");
    return name ? vm.resolve(*name).toUtf8() : std::string();
}

bool treeInWindow(script::VM& vm, GridObj* grid, int x, int z, int side) {
    for (std::uint32_t item : gridGetObjects(vm, grid, x, z, side, side))
        if (gridItemShape(vm, grid, item).type == 19) return true;
    return false;
}

// Plants or removes trees at random in a disc around the press cell: a positive amount plants, a
// negative one removes. Each cell draws its own chance, so repeated moves thicken or thin the wood
// gradually.
void treeGrowth(script::VM& vm, ControlObj* control, GridObj* grid, std::int32_t amount) {
    script::Object* view = toolObjectOf(control);
    ToolState& s = *toolState(view);
    GridData& map = *grid->data;
    const BrushMembers m = brushMembers(vm, view);
    const int size = m.size, px = s.pressHover[0], pz = s.pressHover[2];
    const std::string name = treeTemplateName(vm, view);
    script::Object* timeline = playerTimeline(vm, view);
    GridEditBatch batch(vm, grid);
    for (int e = -size; e <= size; ++e)
        for (int i = -size; i <= size; ++i) {
            const int x = px + i, z = pz + e;
            if (i * i + e * e > size * size || !insideMap(map, x, z)) continue;
            // Skips cells with the pavement bit 0x08, the field bit 0x20 or the bit 0x1000, both
            // for planting and for removal.
            if (map.cellFlags[terrainCell(map, x, z)] & 0x1028) continue;
            int strength;
            if (size > 0) {
                const double d = i * i + e * e;
                // Strong in the middle and weak at the rim: an amount of 1280 gives 1249 at the
                // centre and 31 at the edge. The division needs size > 0, hence the other branch
                // for a single cell.
                strength = roundAway((0.5 * std::sin((d / (double(size) * size) + 0.4) * std::numbers::pi) + 0.5) * amount);
            } else {
                // Larger than both random ranges below, so on a single cell any upward drag passes
                // the planting draw and any downward drag the removal draw.
                strength = amount > 0 ? 65535 : amount < 0 ? -65535 : 0;
            }
            if (strength < 1) {
                // The chance is -strength in 1024, so -512 removes in about half of the cells. At
                // strength 0 the test holds for each draw, and nothing happens.
                if ((std::rand() & 0x3FF) >= -strength) continue;
                for (std::uint32_t item : gridGetObjects(vm, grid, x, z, 1, 1)) {
                    if (gridItemShape(vm, grid, item).type != 19) continue;
                    // Recorded before the removal, while the item number still refers to the tree.
                    // The break allows one tree per cell and move, and also leaves a list that the
                    // removal has made out of date.
                    timelineRecordDelete(vm, timeline, grid, item);
                    gridEditRemoveItem(vm, grid, item);
                    break;
                }
                continue;
            }
            // The chance is strength in 16384, so planting is sixteen times less likely than
            // removal at equal strength: 1249 plants in about 8 of 100 cells.
            if ((std::rand() & 0x3FFF) >= strength) continue;
            if ((map.cellFlags[terrainCell(map, x, z)] & kCellWater) || name.empty()) continue;
            const int g = std::rand();
            // Keeps trees apart. Usually no other tree may stand in the 5 by 5 cells around, but
            // one draw in eight asks only for 3 by 3, which breaks up an even spacing.
            if ((g & 7) == 0 ? treeInWindow(vm, grid, x - 1, z - 1, 3) : treeInWindow(vm, grid, x - 2, z - 2, 5)) continue;
            const auto corner = [&](int cx, int cz) {
                // In the last row or column x + 1 or z + 1 lies off the map; the clamp then reuses
                // the border height.
                return std::int32_t{map.heights[terrainCell(map, std::clamp(cx, 0, map.width - 1), std::clamp(cz, 0, map.height - 1))]};
            };
            const int height = (corner(x, z) + corner(x + 1, z) + corner(x, z + 1) + corner(x + 1, z + 1)) / 4;
            const std::int32_t added = gridEditAddItem(vm, grid, name, x, height, z, std::rand() & 3, 0, -1, false);
            if (added < 0) continue;
            const std::uint32_t item = static_cast<std::uint32_t>(added);
            // The conflict test needs an existing item, so the tree is added first and taken out
            // again if it collides. Only trees that stay are recorded.
            if (gridCheckConflict(vm, grid, item, {})) {
                gridEditRemoveItem(vm, grid, item);
                continue;
            }
            grid->data->items[item].flags |= 0x200000;
            gridEditItemChanged(grid, item);
            timelineRecordCreate(vm, timeline, grid, item);
        }
    s.hoverX = px;
    s.hoverZ = pz;
}

// Opens a timeline group that gathers the single tree records of all moves until treeBrushFinish
// closes it. No terrain patch is taken, as trees change no heights.
void treePress(script::VM& vm, ControlObj* control, GridObj*) {
    if (script::Object* timeline = playerTimeline(vm, toolObjectOf(control))) timelineBeginGroup(vm, timeline, "%1");
}

bool treeBrushFinish(script::VM& vm, ControlObj* control, GridObj* grid) {
    script::Object* view = toolObjectOf(control);
    script::Object* timeline = playerTimeline(vm, view);
    // The group was opened by the press, so it is ended only while the button still counts as
    // down.
    if (toolState(view)->leftPressed && timeline) timelineEndGroup(vm, timeline);
    return terrainBrushFinish(vm, control, grid);
}

// All four corners of the cell (x, z) at or above the water surface; false off the map.
bool cellAboveWater(const GridData& map, int x, int z) {
    // The far corners belong to the next row and column, so the map's last row and column give
    // false too. Callers therefore test these bounds themselves before they read false as "below
    // the surface".
    if (!insideMap(map, x, z) || !insideMap(map, long{x} + 1, long{z} + 1)) return false;
    // One corner below is enough: heights -320, -320, -320 and -321 give false, while four times
    // -320 counts as above.
    for (const auto& [cx, cz] : {std::pair{x, z}, std::pair{x + 1, z}, std::pair{x, z + 1}, std::pair{x + 1, z + 1}})
        if (map.heights[terrainCell(map, cx, cz)] < kWaterSurface) return false;
    return true;
}

void waterMove(script::VM& vm, ControlObj* control, GridObj* grid, float px, float py) {
    script::Object* view = toolObjectOf(control);
    ToolState& s = *toolState(view);
    const ToolPick pick = toolPick(vm, control, px, py, false);
    if (!pick.hit || (pick.cellX == s.hoverX && pick.cellZ == s.hoverZ)) return;
    const GridData& map = *grid->data;
    if (map.heights.size() != map.cells()) return;
    GridEditBatch batch(vm, grid);
    if (s.hoverX != -1) gridUnselectArea(vm, grid, s.hoverX, s.hoverZ, 1, 1);
    // Only cells with all four corners on the map are highlighted. The last argument is true for
    // cells wholly at or above the surface, the ones waterFinish will not change.
    if (insideMap(map, pick.cellX, pick.cellZ) && insideMap(map, long{pick.cellX} + 1, long{pick.cellZ} + 1))
        gridSelectArea(vm, grid, pick.cellX, pick.cellZ, 1, 1, cellAboveWater(map, pick.cellX, pick.cellZ));
    s.hoverX = pick.cellX;
    s.hoverZ = pick.cellZ;
}

bool waterFinish(script::VM& vm, ControlObj* control, GridObj* grid) {
    script::Object* view = toolObjectOf(control);
    const ToolState& s = *toolState(view);
    if (!grid || !grid->data || s.hoverX < 0 || s.hoverZ < 0) return true;
    const GridData& map = *grid->data;
    if (map.heights.size() != map.cells() || map.cellFlags.size() != map.cells()) return true;
    const int x = s.hoverX, z = s.hoverZ;
    const int size = brushMembers(vm, view).size;
    GridEditBatch batch(vm, grid);
    if (insideMap(map, x, z) && insideMap(map, long{x} + 1, long{z} + 1) && !cellAboveWater(map, x, z)) {
        // Each click toggles: a dry cell gets water and a water cell loses it. The new state is
        // worked out once, so the record and the map agree.
        const bool water = !(map.cellFlags[terrainCell(map, x, z)] & kCellWater);
        timelineRecordWater(vm, playerTimeline(vm, view), x, z, water);
        gridSetWaterFlag(grid, x, z, water);
    }
    unselectSquare(vm, grid, x - size, z - size, 2 * size + 2);
    return true;
}

void terrainToolIdle(script::VM&, ControlObj*, GridObj*) {}

} // namespace

// Softens the square around (x, z) and reports the height change itself, so callers need not. A
// negative n is ignored, while 0 still works on the single cell.
void toolSoftenArea(GridObj* grid, int x, int z, int n) {
    if (!grid || !grid->data || n < 0) return;
    gridSquareBrush(grid, 21, n, x, z, 0);
    gridEditCellsChanged(grid, x - n, z - n, x + n + 1, z + n + 1, true);
}

std::size_t terrainPatchCount(const script::Object* mapView) { return terrainPatchesOf(mapView).size(); }

void registerTerrainTools(script::VM& vm) {
    implementGlobal(
        vm, u"veskBrushShape",
        [](script::VM& v, script::Object*, int argc, const script::Value* argv) {
            // Without an argument the call only reads. The value returned is the shape in force
            // after any change, so a script sees what its request led to.
            if (argc >= 1) setBrushShape(v.toInt(argv[0]));
            return script::Value::integer(brushShape());
        },
        0, 1);
    ToolMode brush;
    brush.move = terrainBrushMove;
    brush.finish = terrainBrushFinish;
    brush.cancel = terrainBrushCancel;
    ToolMode drag;
    drag.move = terrainDragMove;
    drag.finish = terrainDragFinish;
    drag.cancel = terrainDragCancel;
    drag.press = terrainDragPress;
    ToolMode trees;
    // Trees share the drag's move, which branches to treeGrowth, but have their own press and
    // finish because they record item changes in a group and not one terrain stamp.
    trees.move = terrainDragMove;
    trees.finish = treeBrushFinish;
    trees.cancel = terrainToolIdle;
    trees.press = treePress;
    ToolMode water;
    water.move = waterMove;
    water.finish = waterFinish;
    // Moving in water mode only highlights and the map is changed at the finish, so a cancel has
    // no edit to take back.
    water.cancel = terrainToolIdle;
    for (int mode : {kLevelMode, kSoftenMode, kPavementMode, kFieldMode}) registerToolMode(mode, brush);
    registerToolMode(kShiftMode, drag);
    registerToolMode(kRuinMode, drag);
    registerToolMode(kTreeMode, trees);
    registerToolMode(kWaterMode, water);
}

} // namespace vesk::engine
