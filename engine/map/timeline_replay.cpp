// Replay of recorded days onto the map of the timeline's grid.
#include "engine/map/timeline_replay.h"

#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/runtime/chunk_bytes.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_edits.h"
#include "engine/map/item_shapes.h"
#include "engine/map/neighbours.h"
#include "engine/map/terrain_brushes.h"
#include "script/binding.h"
#include "script/vm.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vesk::engine {

using script::Value;

namespace {

constexpr std::uint32_t kLevels = 0x8;                 // the item levels the ground: its cells are marked
constexpr std::uint32_t kPreviewItem = 0x500000;       // GRID_ITEM_TEMP and hidden
constexpr std::uint32_t kBelongs = 0x2000000;          // belongs to the item it links to
constexpr std::uint32_t kMarkedDemolish = 0x10000000;  // by a preview
constexpr std::uint32_t kMarkedDelete = 0x20000000;    // by a previewed delete
// Bounds the link walks below, so links that form a ring still come to an end.
constexpr int kMaxLinkSteps = 32;

// Follows links while the item belongs to its parent; at most 32 moves.
std::uint32_t rootOf(TimelineReplay& r, std::uint32_t item) {
    const GridData& map = *r.grid->data;
    for (int step = 0; step < kMaxLinkSteps; ++step) {
        // Links are one-based: 0 means none and a link of 5 names items[4], hence the test against
        // the item count and the step down by one.
        const GridData::Item& it = map.items[item];
        if (!(gridItemShape(r.vm, r.grid, item).flags & kBelongs) || it.link == 0 || it.link > map.items.size()) break;
        item = it.link - 1;
    }
    return item;
}

// Puts the item on the map first and then judges it in place against its neighbours. Depending on
// its type, either the new item is withdrawn on a conflict or the older ones give way. A preview
// goes the same road with a hidden temporary item, but marks what it would displace instead of
// removing it. Callers must hold a grid with data, which applyTimelineAction checks.
void applyCreate(TimelineReplay& r, const Action& a, bool preview) {
    GridObj* grid = r.grid;
    int parent = -1;
    if (!a.linked.templateName.empty()) {
        // A create that names a parent is dropped whole when no item matches that parent, before
        // anything is added to the map.
        parent = findSnapshotItem(r, a.linked, false);
        if (parent < 0) return;
        // An optional parent hands the link on to its own parent; a link beyond the items ends the walk.
        for (int step = 0; step < kMaxLinkSteps; ++step) {
            const GridData::Item& p = grid->data->items[static_cast<std::size_t>(parent)];
            if (!(gridItemShape(r.vm, grid, static_cast<std::uint32_t>(parent)).flags & kItemOptional) || p.link == 0 ||
                p.link > grid->data->items.size())
                break;
            parent = static_cast<int>(p.link - 1);
        }
    }
    const ItemSnapshot& s = a.item;
    // The cast reads the low 16 bits as signed, so 0xFFFF becomes -1 rather than a cell far off
    // the map.
    const int x = static_cast<std::int16_t>(s.x), z = static_cast<std::int16_t>(s.z);
    const std::int32_t n = gridEditAddItem(r.vm, grid, s.templateName, x, s.height, z, s.rotation,
                                           s.flags | (preview ? kPreviewItem : 0u), parent, true);
    if (n < 0) {
        // The insert reports true on the first sight of a name, so a day with hundreds of creates
        // of one unknown template logs a single line per replay.
        if (r.unknownTemplates.insert(s.templateName).second)
            logWrite(LogLevel::Warn, formatString("timeline: Unknown object: %s", s.templateName.c_str()));
        return;
    }
    const auto item = static_cast<std::uint32_t>(n);
    GridData& map = *grid->data;
    const ItemShape shape = gridItemShape(r.vm, grid, item);
    const int w = shape.sizeX, l = shape.sizeZ;
    // The whole footprint has to lie on the map, since the loop indexes cellFlags without further
    // checks. With a width of 12, an item 3 cells wide at x = 10 ends at 13 and marks nothing.
    if ((shape.flags & kLevels) && x >= 0 && z >= 0 && x + w <= map.width && z + l <= map.height) {
        for (int cz = z; cz < z + l; ++cz)
            for (int cx = x; cx < x + w; ++cx) {
                std::uint16_t& f = map.cellFlags[static_cast<std::size_t>(cz) * static_cast<std::size_t>(map.width) +
                                                 static_cast<std::size_t>(cx)];
                // The real create clears the mark that a preview may have set on these cells. A
                // preview leaves built-up cells as they are.
                if (!preview) f &= static_cast<std::uint16_t>(~kCellMark);
                else if (!(f & kCellBuiltUp)) f |= kCellMark;
            }
        // The bounds are inclusive: x = 10 with w = 3 reports columns 10 to 12.
        gridEditCellsChanged(grid, x, z, x + w - 1, z + l - 1, false);
    }
    // Type 0 and types from 19 up, kTypeBuilding excepted, yield to what already stands there.
    // Types 1 to 18 and kTypeBuilding go to the other branch and displace it.
    if (shape.type == 0 || (shape.type >= 19 && shape.type != kTypeBuilding)) {
        if (preview) {
            gridEditRemoveItem(r.vm, grid, item);  // such items are not shown in advance
            return;
        }
        // The first conflict takes the new item off the map again and returns, so no creation
        // event is queued for it.
        for (std::uint32_t k : gridItemsNear(r.vm, grid, x, z, x + w - 1, z + l - 1))
            if (gridItemsConflict(r.vm, grid, k, item)) {
                gridEditRemoveItem(r.vm, grid, item);
                return;
            }
    } else {
        // Conflicts are settled between roots. Pieces that share the new item's root do not
        // displace each other, and a conflict with one piece of another assembly condemns that
        // assembly's root. The set keeps a root once, however many of its pieces are hit.
        const std::uint32_t root = rootOf(r, item);
        std::set<std::uint32_t> replaced;
        // A copy, so the comparisons below do not depend on the item's place in the vector.
        const GridData::Item created = map.items[item];
        const GridEditState& state = gridEditState(r.vm, grid);
        for (std::uint32_t k : gridItemsNear(r.vm, grid, x, z, x + w - 1, z + l - 1)) {
            if (k == item) continue;
            const GridData::Item& other = map.items[k];
            // An exact twin: same template, cell, height and rotation. The snapshot's rotation is
            // cut to its low two bits, so 5 compares as 1.
            const bool duplicate = other.templateIndex == created.templateIndex && other.x == created.x &&
                                   other.z == created.z && other.height == created.height &&
                                   other.rotation == (s.rotation & 3);
            // Hidden items are passed over unless they are exact twins. That lets a real create
            // replace the hidden item left by its own preview.
            if (duplicate ||
                (!(itemShapeOf(state, other).flags & kItemHidden) && gridItemsConflict(r.vm, grid, k, item))) {
                const std::uint32_t kr = rootOf(r, k);
                if (kr != root) replaced.insert(kr);
            }
        }
        // Removal waits until the scan is over, so the loop above sees the map unchanged while it
        // gathers victims.
        for (std::uint32_t victim : replaced) {
            // A victim may already be flagged as removed, in which case its slot still exists but
            // there is nothing left to do.
            if (map.items[victim].removed) continue;
            const ItemShape vs = gridItemShape(r.vm, grid, victim);
            if (!preview) {
                // The event goes out for items that carry a preview's demolition mark. It is
                // queued before the removal because queueItemEvent looks up the controller through
                // the item's index.
                if (vs.flags & kMarkedDemolish) queueItemEvent(r, victim, u"forcedDemolish");
                gridEditRemoveItem(r.vm, grid, victim);
            } else if (!(vs.flags & (kItemOptional | kMarkedDelete))) {
                GridData::Item& v = map.items[victim];
                v.flags |= kMarkedDemolish;
                // Each marked item adds its centre, weighted by its footprint, to the sums
                // replayTimeline divides by the weight. World x is counted from the middle of the
                // map: on a 256 wide map with cells of 8 units, a 4 x 4 item at x = 100 is centred
                // at (100 + 2 - 128) * 8 = -208, which adds 16 * -208 = -3328. Heights are in
                // 1/256 of a cell, so 512 is two cells up.
                const float area = static_cast<float>(vs.sizeX) * static_cast<float>(vs.sizeZ);
                r.weight += area;
                r.sum[0] += area * map.cellSize * static_cast<float>(v.x + (vs.sizeX >> 1) - (map.width >> 1));
                r.sum[1] += area * map.cellSize * static_cast<float>(mapHeightOf(map, v.height)) / 256.0f;
                r.sum[2] += area * map.cellSize * static_cast<float>(v.z + (vs.sizeZ >> 1) - (map.height >> 1));
            }
        }
    }
    // The creation event goes to the template object, not the grid, with the item's controller as
    // its argument. It is queued rather than fired because the edit batch is still open.
    const auto t = grid->templateObjects.find(s.templateName);
    if (t == grid->templateObjects.end() || !t->second) return;
    const std::u16string event = preview ? u"onConstructInstance" : u"onCreateInstance";
    if (!hasEventHandler(t->second.get(), event)) return;
    if (script::Ref<script::Object> controller = gridItemController(r.vm, grid, item))
        r.pendingEvents.push_back(PendingEvent{t->second, event, Value::object(controller.get())});
}

// Sets or clears water on one cell. The cell is judged by four height entries, its own and those
// one step right, below and diagonal, so the last column and the last row are refused.
void applyWater(TimelineReplay& r, const Action& a) {
    const GridData& map = *r.grid->data;
    const int x = static_cast<std::int16_t>(a.waterX), z = static_cast<std::int16_t>(a.waterZ);
    if (x < 0 || z < 0 || x + 1 >= map.width || z + 1 >= map.height || map.heights.size() != map.cells()) return;
    const auto h = [&](int cx, int cz) {
        return map.heights[static_cast<std::size_t>(cz) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(cx)];
    };
    const std::int16_t corners[4] = {h(x, z), h(x + 1, z), h(x, z + 1), h(x + 1, z + 1)};
    // A single corner holding 0x7FFF rules the cell out, whatever the other three are.
    if (std::find(std::begin(corners), std::end(corners), std::int16_t{0x7FFF}) != std::end(corners)) return;
    // At least one corner must be at -321 or lower: corners -100, -200, -330 and -50 pass, while a
    // lowest corner of -320 does not.
    if (*std::min_element(std::begin(corners), std::end(corners)) > -321) return;
    gridSetWaterFlag(r.grid, x, z, a.waterSet != 0);
}

// The payload starts with four 16-bit words: x, z, width and length. Then comes one 4-byte entry
// per cell, row by row, with the height first and the flags second. A 2 x 3 patch therefore needs
// 8 + 24 = 32 bytes; a shorter payload changes nothing.
void applyPatch(TimelineReplay& r, const Action& a) {
    const Bytes& p = a.payload;
    if (p.size() < 8) return;
    const int x = static_cast<std::int16_t>(chunk::u16At(p, 0)), z = static_cast<std::int16_t>(chunk::u16At(p, 2));
    const std::uint64_t width = chunk::u16At(p, 4), length = chunk::u16At(p, 6);
    // 64-bit: 32768 x 32768 cells would wrap a 32-bit size to 8.
    if (p.size() < 8 + 4 * width * length) return;
    GridData& map = *r.grid->data;
    if (map.heights.size() != map.cells() || map.cellFlags.size() != map.cells()) return;
    for (std::uint64_t row = 0; row < length; ++row)
        for (std::uint64_t col = 0; col < width; ++col) {
            const std::int64_t cx = x + static_cast<std::int64_t>(col), cz = z + static_cast<std::int64_t>(row);
            // Cells off the map are skipped, but the entry is computed from row and column, so the
            // rest stays aligned. With x = -2 and a width of 5, columns 0 and 1 are dropped and
            // column 2, at byte 16 of the first row, lands in map column 0.
            if (cx < 0 || cz < 0 || cx >= map.width || cz >= map.height) continue;
            const std::size_t entry = static_cast<std::size_t>(8 + 4 * (row * width + col));
            const std::size_t cell = static_cast<std::size_t>(cz) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(cx);
            map.heights[cell] = static_cast<std::int16_t>(chunk::u16At(p, entry));
            // The two masks are complements, so every flag bit comes from exactly one side: 0xDF40
            // keeps the map's bits and 0x20BF takes the patch's. A cell of 0xFFFF patched with 0
            // ends as 0xDF40. A bit added to one mask must leave the other.
            map.cellFlags[cell] = static_cast<std::uint16_t>((map.cellFlags[cell] & 0xDF40) | (chunk::u16At(p, entry + 2) & 0x20BF));
        }
    // The reported area is one cell wider on each side than the patch: columns 10 to 13 are
    // reported as 9 to 14.
    gridEditCellsChanged(r.grid, x - 1, z - 1, static_cast<int>(x + static_cast<std::int64_t>(width)),
                         static_cast<int>(z + static_cast<std::int64_t>(length)), true);
}

// Every kind but groups.
void applyOne(TimelineReplay& r, const Action& a, bool preview) {
    GridObj* grid = r.grid;
    switch (a.kind) {
    case kActionCreate:
    case kActionCreateLinked: applyCreate(r, a, preview); return;
    case kActionDelete: {
        const int i = findSnapshotItem(r, a.item, false);
        if (i < 0) return;
        // A previewed delete leaves the item standing and sets its mark, which applyCreate reads
        // to leave it out of the demolition centre.
        if (!preview) gridEditRemoveItem(r.vm, grid, static_cast<std::uint32_t>(i));
        else grid->data->items[static_cast<std::size_t>(i)].flags |= kMarkedDelete;
        return;
    }
    case kActionBrush: replayTimelineBrush(r, a, preview); return;
    default: break;
    }
    // The kinds below have no preview form and take effect on their real day alone.
    if (preview) return;
    GridData& map = *grid->data;
    switch (a.kind) {
    case kActionWater: applyWater(r, a); break;
    case kActionRename: {
        // Rename, variation and extras look their item up strictly, by height and the belongs bit
        // too, whereas delete accepts the first loose match.
        const int i = findSnapshotItem(r, a.item, true);
        if (i < 0) break;
        // The name list may be shorter than the item list; it is grown first so that index i
        // exists.
        if (map.itemNames.size() < map.items.size()) map.itemNames.resize(map.items.size());
        map.itemNames[static_cast<std::size_t>(i)] = a.newName;
        queueItemEvent(r, static_cast<unsigned>(i), u"objectRenamed");
        break;
    }
    case kActionVariation: {
        const int i = findSnapshotItem(r, a.item, true);
        if (i < 0) break;
        map.items[static_cast<std::size_t>(i)].aux = a.variation;
        gridEditItemChanged(grid, static_cast<std::uint32_t>(i));
        break;
    }
    case kActionExtras: {
        const int i = findSnapshotItem(r, a.item, true);
        if (i < 0) break;
        GridData::Item& it = map.items[static_cast<std::size_t>(i)];
        // Angle and both offsets stand or fall together: an offsetX of 3.0 resets all three to 0.
        // A NaN offset fails its comparison and does the same. The scale is judged separately and
        // falls back to 1 outside 0.1 to 10.
        const bool placed = std::isfinite(a.angle) && std::abs(a.offsetX) < 3.0f && std::abs(a.offsetZ) < 3.0f;
        it.angle = placed ? a.angle : 0.0f;
        it.offsetX = placed ? a.offsetX : 0.0f;
        it.offsetZ = placed ? a.offsetZ : 0.0f;
        it.scale = std::isfinite(a.scale) && a.scale >= 0.1f && a.scale <= 10.0f ? a.scale : 1.0f;
        gridEditItemChanged(grid, static_cast<std::uint32_t>(i));
        break;
    }
    case kActionPatch: applyPatch(r, a); break;
    default: {
        // The curves', paint edges' and procedural buildings' records, by their owners' rows.
        TimelineRecord row;
        // A kind without a row, or with a row that has no apply function, is passed over silently.
        if (timelineRecordRow(a.kind, row) && row.apply) row.apply(r.vm, grid, a.payload);
        break;
    }
    }
}

} // namespace

bool hasEventHandler(script::Object* object, const std::u16string& event) {
    if (!object) return false;
    const auto it = object->handlers.find(event);
    // An entry whose handler list is empty counts as no handler.
    return it != object->handlers.end() && !it->second.empty();
}

void queueItemEvent(TimelineReplay& replay, unsigned item, const std::u16string& event) {
    // Asks for the handler first, so no controller is fetched for an event that nobody hears. A
    // null grid ends here as well.
    if (!hasEventHandler(replay.grid, event)) return;
    if (script::Ref<script::Object> controller = gridItemController(replay.vm, replay.grid, item))
        replay.pendingEvents.push_back(
            PendingEvent{script::Ref<script::Object>(replay.grid), event, Value::object(controller.get())});
}

int findSnapshotItem(TimelineReplay& replay, const ItemSnapshot& snapshot, bool strict) {
    GridObj* grid = replay.grid;
    if (!grid || !grid->data) return -1;
    const GridData& map = *grid->data;
    // Returns the first match in the order gridItemsAt gives, so of several equal items in a cell
    // the earliest listed one is taken.
    for (std::uint32_t i : gridItemsAt(replay.vm, grid, static_cast<std::int16_t>(snapshot.x), static_cast<std::int16_t>(snapshot.z))) {
        const GridData::Item& item = map.items[i];
        // The index is checked against the name table before it is used. Names are compared rather
        // than indices, since the snapshot carries a name.
        if (item.templateIndex >= map.templateNames.size() || map.templateNames[item.templateIndex] != snapshot.templateName ||
            item.rotation != (snapshot.rotation & 3))
            continue;
        if (strict && (mapHeightOf(map, item.height) != snapshot.height ||
                       (gridItemShape(replay.vm, grid, i).flags & kBelongs) != (snapshot.flags & kBelongs)))
            continue;
        return static_cast<int>(i);
    }
    return -1;
}

void applyTimelineAction(TimelineReplay& replay, const Action& action, bool preview) {
    // Groups nest as deep as a file holds: their children are walked with a stack of our own.
    using Walk = std::pair<ActionList::const_reverse_iterator, ActionList::const_reverse_iterator>;
    std::vector<Walk> stack;
    const auto one = [&](const Action& a) {
        // Groups count as actions themselves, so a group of three adds four to the counter.
        ++(preview ? replay.previewCount : replay.appliedCount);
        // Lists are walked from back to front, here and in replayTimeline: a group stored as c, b,
        // a is applied as a, b, c. A nested group runs to its end before its next sibling, because
        // its walk lies on top of the stack.
        if (a.kind == kActionGroup) stack.emplace_back(a.children.rbegin(), a.children.rend());
        else if (replay.grid && replay.grid->data) applyOne(replay, a, preview);
    };
    one(action);
    while (!stack.empty()) {
        Walk& top = stack.back();
        if (top.first == top.second) {
            stack.pop_back();
            continue;
        }
        const Action& next = *top.first;
        // The iterator must advance before the call: `one` may push another walk, which can move
        // the vector's storage and leave `top` dangling. `next` refers into the action list and
        // stays valid.
        ++top.first;
        one(next);
    }
}

Value replayTimeline(script::VM& vm, script::Object* timeline, int from, int to, int previewDays) {
    if (!timeline) return Value();
    const Value member = storedMember(vm, timeline, u"grid");
    GridObj* grid = member.is(script::Tag::Object) ? asGrid(member.objectPtr()) : nullptr;
    const TimelineData& data = timelineDataOf(timeline);
    if (!grid || !grid->data || data.empty()) return Value();
    // Keeps the grid alive to the end of the call, since the event handlers fired below run script
    // that could drop other references to it.
    const script::Ref<script::Object> holdGrid(grid);
    const std::int64_t highest = static_cast<std::int32_t>(data.rbegin()->first);
    // A negative start becomes 0 and the end is cut to the highest stored day. If nothing is left
    // between them, the call returns undefined without opening a batch.
    const std::int64_t first = std::max(from, 0), last = std::min<std::int64_t>(highest, to), P = previewDays;
    if (first > last) return Value();

    // Only the days that do something: stored days in range, the days whose preview day is
    // stored, and day 1, which previews days 1 to 1 + P. Every day in range is below 2^31 here
    // (a higher day would make `highest` negative), and sums are taken in 64 bits.
    std::set<std::int64_t> steps;
    // With P = 3, a range of 5 to 6 and stored days 5, 8 and 9, day 5 enters for itself and for
    // the preview of 8, and day 6 for the preview of 9 although nothing is stored on it.
    for (const auto& [day, actions] : data) {
        const std::int64_t d = day;
        if (d >= first && d <= last) steps.insert(d);
        if (P != 0 && d - P >= std::max<std::int64_t>(first, 2) && d - P <= last) steps.insert(d - P);
    }
    if (P != 0 && first <= 1 && last >= 1) steps.insert(1);

    const auto started = std::chrono::steady_clock::now();
    const std::size_t itemsBefore = grid->data->items.size();
    TimelineReplay replay(vm, grid);
    // No script runs until the batch has closed (events are queued), so the day lists stay put.
    const TimelineData& days = data;
    {
        // The inner scope matters: the batch closes at its brace, before the pending events are
        // fired.
        GridEditBatch batch(vm, grid);
        const auto applyDay = [&](std::int64_t day, bool preview) {
            const auto it = days.find(static_cast<std::uint32_t>(day));
            if (it == days.end()) return;
            for (auto a = it->second.rbegin(); a != it->second.rend(); ++a) applyTimelineAction(replay, *a, preview);
        };
        // The set is ordered, so days run in ascending order. Each day's previews come before its
        // own real actions.
        for (const std::int64_t i : steps) {
            if (P != 0 && i != 0) {
                // Day 1 previews its whole window and each later day just the one day that enters
                // it. With P = 3, step 1 previews days 1 to 4 and step 2 previews day 5, so
                // consecutive steps do not preview a day twice.
                const std::int64_t start = i == 1 ? 1 : i + P, stop = std::min(highest, i + P);
                if (start <= stop)
                    for (auto it = days.lower_bound(static_cast<std::uint32_t>(std::max<std::int64_t>(start, 0)));
                         it != days.end() && static_cast<std::int64_t>(it->first) <= stop; ++it)
                        if (static_cast<std::int64_t>(it->first) >= start) applyDay(it->first, true);
            }
            applyDay(i, false);
        }
    }
    // Small replays of up to 20 actions and previews stay out of the log.
    if (replay.appliedCount + replay.previewCount > 20) {
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        logWrite(LogLevel::Info, formatString("timeline: days %d..%d applied, %zu actions + %zu previews, %zu items added, %.0f ms",
                                              static_cast<int>(first), static_cast<int>(last),
                                              static_cast<std::size_t>(replay.appliedCount),
                                              static_cast<std::size_t>(replay.previewCount),
                                              grid->data ? grid->data->items.size() - itemsBefore : std::size_t{0}, ms));
    }
    // An earlier handler may have destroyed a later target, so each one is tested just before its
    // event. The queue belongs to this call, so a replay started by a handler fills its own.
    for (PendingEvent& e : replay.pendingEvents)
        if (e.target && !e.target->destroyed) vm.fireEvent(e.target.get(), e.event, {e.argument});
    replay.pendingEvents.clear();
    // The area-weighted mean: an item of area 4 at x = 10 and one of area 12 at x = 30 give (40 +
    // 360) / 16 = 25. A zero weight means that no preview marked anything, and the division is
    // avoided.
    if (replay.weight > 0.0f)
        return Value::vector(replay.sum[0] / replay.weight, replay.sum[1] / replay.weight, replay.sum[2] / replay.weight);
    return Value();
}

} // namespace vesk::engine
