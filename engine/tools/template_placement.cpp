// Tool mode 65: the loaded area template follows the pointer and is stamped into the map on
// release, replacing what stands there, in one edit batch and one timeline group.
#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_edits.h"
#include "engine/map/timeline.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/object_placement.h"
#include "engine/tools/paint_edge_records.h"
#include "engine/tools/picking.h"
#include "engine/tools/template_tools.h"
#include "engine/tools/modes.h"
#include "engine/tools/preview.h"
#include "script/vm.h"

#include <algorithm>

namespace vesk::engine {

namespace {

constexpr int kPlacementRootSteps = 32;
// Exact complement of kKeptCellFlags below, so each flag bit comes from either the template or the
// map. It has the same value as kTemplateCellFlags, which filters the flags on saving; a change to
// one concerns all three.
constexpr std::uint16_t kPlacedCellFlags = 0x20BF;  // what a template's cell brings
constexpr std::uint16_t kKeptCellFlags = 0xDF40;    // what the map's cell keeps under it
constexpr std::uint32_t kPlacedItemFlagMask = 0xFFAFFCFF;  // without selected, marked, preview, covered
// Must equal the marker that buildTemplate fills in when a template is saved without terrain.
constexpr std::int16_t kNoPlacedHeight = -32768;

bool placementDebugTools() {
    // Read once, on the first call; later changes to the environment have no effect.
    static const bool on = envVar("VESK_DEBUG_TOOLS") != nullptr;
    return on;
}

// Whether a template of w x l cells at (ox, oz) keeps its last terrain sample inside the map.
bool templateFits(const GridData& map, int ox, int oz, int w, int l) {
    // The template writes samples ox to ox + w inclusive. On a map 257 samples wide, 64 cells fit
    // up to ox = 192, where the last sample is 256.
    return ox >= 0 && oz >= 0 && ox + w < map.width && oz + l < map.height;
}

// Writes the template's terrain and ground paint at (ox, oz) and records them on the timeline.
void stampTerrain(script::VM& vm, GridObj* grid, script::Object* timeline, const GridData& tmpl, int ox, int oz,
                  int base) {
    // Nothing below checks bounds, so the caller must have passed templateFits. Map and patch are
    // filled in the same loop, so the timeline gets the values that were really written, after
    // clamping.
    GridData& map = *grid->data;
    const int w = tmpl.width - 1, l = tmpl.height - 1;
    std::vector<short> patchHeights(tmpl.cells());
    std::vector<unsigned short> patchFlags(tmpl.cells());
    for (int r = 0; r <= l; ++r)
        for (int c = 0; c <= w; ++c) {
            const std::size_t from = std::size_t(r) * std::size_t(tmpl.width) + std::size_t(c);
            const std::size_t to = std::size_t(oz + r) * std::size_t(map.width) + std::size_t(ox + c);
            // Undoes the re-basing of buildTemplate: a saved 572 on a base of 768 becomes 828.
            const std::int16_t height = clampTemplateHeight(tmpl.heights[from] + base - 512);
            map.heights[to] = height;
            patchHeights[from] = height;
            const std::uint16_t flags = tmpl.cellFlags[from] & kPlacedCellFlags;
            // Heights are written for every sample, flags and paint only for the w x l cells. The
            // far row and column belong to neighbouring cells, whose flags stay; the patch records
            // them as they stand.
            if (c < w && r < l) {
                map.cellFlags[to] = std::uint16_t((map.cellFlags[to] & kKeptCellFlags) | flags);
                patchFlags[from] = flags;
                const std::uint32_t key = std::uint32_t(oz + r) << 16 | std::uint32_t(ox + c);
                // Erased first, so that a cell without an edge in the template does not keep the
                // map's old one.
                map.paintEdges.erase(key);
                if (const auto edge = tmpl.paintEdges.find(std::uint32_t(r) << 16 | std::uint32_t(c));
                    edge != tmpl.paintEdges.end())
                    map.paintEdges[key] = edge->second;
            } else {
                patchFlags[from] = map.cellFlags[to] & kPlacedCellFlags;
            }
        }
    // One further on each side, because a sample on the border also shapes the cells just outside
    // the template.
    gridEditCellsChanged(grid, ox - 1, oz - 1, ox + w + 1, oz + l + 1, true);
    timelineRecordPatch(vm, timeline, ox, oz, w + 1, l + 1, patchHeights, patchFlags);
    timelineRecordPaintEdges(vm, timeline, map, ox, oz, w, l);
}

// Adds the template's items at (ox, oz), raised by `offset`; items whose parent was not added are
// left out. Returns the new indices in template order, and the roots among them in `roots`.
std::vector<std::uint32_t> stampItems(script::VM& vm, GridObj* grid, const GridData& tmpl, int ox, int oz, int offset,
                                      std::vector<std::uint32_t>& roots) {
    // Maps a template item to its new map index, with -1 for items not added.
    std::vector<std::int32_t> added(tmpl.items.size(), -1);
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < tmpl.items.size(); ++i) {
        const GridData::Item& item = tmpl.items[i];
        if (item.templateIndex >= tmpl.templateNames.size()) continue;
        int parent = -1;
        if (item.link != 0) {
            // Link 3 means the item at position 2. A parent has to come before its children in the
            // template, and when it was skipped its whole subtree is skipped with it.
            if (item.link > tmpl.items.size() || added[item.link - 1] < 0) continue;
            parent = added[item.link - 1];
        }
        const std::int32_t index =
            gridEditAddItem(vm, grid, tmpl.templateNames[item.templateIndex], item.x + ox,
                            clampTemplateHeight(item.height + offset), item.z + oz, item.rotation,
                            item.flags & kPlacedItemFlagMask, parent, false);
        if (index < 0 || !grid->data || std::size_t(index) >= grid->data->items.size()) continue;
        added[i] = index;
        // Taken anew after each add, because a growing item array would invalidate references from
        // before it.
        GridData& map = *grid->data;
        GridData::Item& placed = map.items[std::size_t(index)];
        // These fields have no parameter in gridEditAddItem, so they are copied in afterwards.
        placed.aux = item.aux;
        placed.angle = item.angle;
        placed.offsetX = item.offsetX;
        placed.offsetZ = item.offsetZ;
        placed.scale = item.scale;
        if (i < tmpl.itemNames.size() && !tmpl.itemNames[i].empty()) {
            // The name list may be shorter than the item list; it grows only when there is a name
            // to store.
            if (map.itemNames.size() <= std::size_t(index)) map.itemNames.resize(std::size_t(index) + 1);
            map.itemNames[std::size_t(index)] = tmpl.itemNames[i];
        }
        out.push_back(std::uint32_t(index));
        if (item.link == 0) roots.push_back(std::uint32_t(index));
    }
    return out;
}

} // namespace

// Moves the highlight from the rectangle in placeRect to `rect`; an empty `rect` only clears it.
// placeRect is the sole record of what is highlighted, so it is overwritten last, after the old
// area has been unselected from it.
void templateShowPlacement(script::VM& vm, GridObj* grid, const CellRect& rect, bool outside) {
    TemplateToolState& t = templateToolState();
    {
        GridEditBatch batch(vm, grid);
        if (!t.placeRect.empty())
            gridUnselectArea(vm, grid, t.placeRect.minX, t.placeRect.minZ, cellRectWidth(t.placeRect),
                             cellRectLength(t.placeRect));
        if (!rect.empty()) gridSelectArea(vm, grid, rect.minX, rect.minZ, cellRectWidth(rect), cellRectLength(rect), outside);
    }
    if (placementDebugTools()) {
        const CellRect& o = t.placeRect;
        logWrite(LogLevel::Info,
                 formatString("template tool: shown %d,%d %dx%d -> %d,%d %dx%d, %zu items highlighted",
                              o.empty() ? 0 : o.minX, o.empty() ? 0 : o.minZ, cellRectWidth(o), cellRectLength(o),
                              rect.empty() ? 0 : rect.minX, rect.empty() ? 0 : rect.minZ, cellRectWidth(rect),
                              cellRectLength(rect), grid->selectedItems.size()));
    }
    t.placeRect = rect;
}

// The standing items a template at `rect` would replace, as link roots: three hits on parts of one
// object give a single entry. Removed and preview items are passed over. The result is a copy, so
// callers may edit the map while walking it.
std::vector<std::uint32_t> templateReplacedItems(script::VM& vm, GridObj* grid, const CellRect& rect) {
    std::vector<std::uint32_t> out;
    if (!grid || !grid->data || rect.empty()) return out;
    for (std::uint32_t item : gridGetObjects(vm, grid, rect.minX, rect.minZ, cellRectWidth(rect), cellRectLength(rect))) {
        const GridData& map = *grid->data;
        if (item >= map.items.size()) continue;
        const std::uint32_t root = itemLinkRoot(map, item, kPlacementRootSteps);
        const GridData::Item& it = map.items[root];
        if (it.removed || (it.flags & kItemTemp)) continue;
        if (std::find(out.begin(), out.end(), root) == out.end()) out.push_back(root);
    }
    return out;
}

// Centres the template on the cell under the pointer and marks the items it would replace. When
// the pointer misses the map, the last position stays shown.
void templatePlacementMove(script::VM& vm, ControlObj* view, GridObj* grid, float x, float y) {
    TemplateToolState& t = templateToolState();
    const ToolPick pick = toolPick(vm, view, x, y, true);
    if (!pick.hit || !t.currentTemplate || !grid->data) return;
    const GridData& tmpl = *t.currentTemplate;
    const int w = tmpl.width - 1, l = tmpl.height - 1;
    // The halves round down: 5 cells reach from 2 before the pointer's cell to 2 after it, 4 cells
    // from 2 before to 1 after.
    const int ox = pick.cellX - w / 2, oz = pick.cellZ - l / 2;
    // Still on the same cell, so the highlighting is not redone for each small pointer movement.
    if (!t.placeRect.empty() && t.placeRect.minX == ox && t.placeRect.minZ == oz) return;
    const CellRect rect = cellRectOfSize(ox, oz, w, l);
    templateShowPlacement(vm, grid, rect, !templateFits(*grid->data, ox, oz, w, l));
    {
        GridEditBatch batch(vm, grid);
        for (std::uint32_t item : templateReplacedItems(vm, grid, rect)) gridSetSelected(vm, grid, item, true, true);
    }
    ToolState& s = *toolState(toolObjectOf(view));
    s.hoverX = pick.cellX;
    s.hoverZ = pick.cellZ;
}

// Stamps the template on release. The move comes first so that placeRect matches the release
// point; if that pick misses, the last shown position is used. A template that does not fit
// changes nothing and stays highlighted.
void templatePlace(script::VM& vm, ControlObj* view, GridObj* grid, float x, float y) {
    templatePlacementMove(vm, view, grid, x, y);
    TemplateToolState& t = templateToolState();
    // Held: a handler below may load another template meanwhile.
    const std::shared_ptr<const GridData> held = t.currentTemplate;
    if (!held || t.placeRect.empty() || !grid->data) return;
    const GridData& tmpl = *held;
    const int ox = t.placeRect.minX, oz = t.placeRect.minZ;
    const int w = tmpl.width - 1, l = tmpl.height - 1;
    if (!templateFits(*grid->data, ox, oz, w, l)) return;
    // Empties placeRect, which is why the origin was copied out above. It runs before the edits,
    // so no highlight remains on the area being changed.
    templateShowPlacement(vm, grid, CellRect{}, false);

    // A copy, since it is used again in the log line after the script handlers have run.
    const std::string name = t.templateName;
    script::Object* timeline = playerTimeline(vm, toolObjectOf(view));
    if (timeline) timelineBeginGroup(vm, timeline, "%9 " + name);
    std::vector<std::uint32_t> placed, roots;
    std::size_t replaced = 0;
    {
        GridEditBatch batch(vm, grid);
        for (std::uint32_t item : templateReplacedItems(vm, grid, cellRectOfSize(ox, oz, w, l))) {
            gridSetSelected(vm, grid, item, false, false);
            // The list was made before the loop, so an item may already be gone when its turn
            // comes.
            if (grid->data->items[item].removed) continue;
            // Recorded before the removal, while the item still stands in the map.
            timelineRecordDelete(vm, timeline, grid, item);
            gridEditRemoveItem(vm, grid, item);
            ++replaced;
        }
        // Measured before stampTerrain overwrites these same samples; terrain and items must both
        // be raised from this one value.
        const int base = templateBaseHeight(*grid->data, ox, oz, w, l);
        if (!tmpl.heights.empty() && tmpl.heights[0] != kNoPlacedHeight) stampTerrain(vm, grid, timeline, tmpl, ox, oz, base);
        // Items move with the ground: one saved at 1152 from a base of 640 lands at 1152 + 768 -
        // 512 = 1408 on a base of 768, 128 higher than it stood, like the terrain.
        placed = stampItems(vm, grid, tmpl, ox, oz, base - int(tmpl.baseHeight), roots);
    }
    // Every added item is recorded, children included, once the batch has closed but still inside
    // the group, so that deletions, terrain and creations form one timeline step.
    for (std::uint32_t item : placed) timelineRecordCreate(vm, timeline, grid, item);
    if (timeline) timelineEndGroup(vm, timeline);
    // Only roots are announced, and only after the group has ended, so edits made by a handler do
    // not fall into it.
    fireOnCreateInstance(vm, grid, roots);
    logWrite(LogLevel::Info, formatString("template %s placed at %d,%d (%dx%d), %zu objects replaced", name.c_str(), ox,
                                          oz, w, l, replaced));
}

} // namespace vesk::engine
