// The timeline tables and the recording operations of the editing tools.
#include "engine/map/timeline.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/runtime/chunk_bytes.h"
#include "engine/map/grid_object.h"
#include "engine/map/neighbours.h"
#include "script/binding.h"
#include "script/vm.h"

#include <exception>
#include <map>
#include <memory>
#include <mutex>

namespace vesk::engine {

using script::Value;

namespace {

// Keyed by the object's address; the object id guards against a new object at the address of
// one whose entries outlived it (an object of another class than TimelineObj).
// std::map: entries stay at their address while others come and go.
struct TimelineEntry {
    std::uint64_t objectId = 0;
    std::shared_ptr<TimelineData> data = std::make_shared<TimelineData>();
};
// Never destroyed: timeline objects may die after static destruction has begun.
std::map<const script::Object*, TimelineEntry>& timelineTable() {
    static auto* table = new std::map<const script::Object*, TimelineEntry>;
    return *table;
}
// Kept apart from the actions so that forgetTimelineGroupState can drop the recording state and
// leave the recorded actions alone.
struct GroupEntry {
    std::uint64_t objectId = 0;
    TimelineGroupState state;
};
std::map<const script::Object*, GroupEntry>& groupTable() {
    static auto* table = new std::map<const script::Object*, GroupEntry>;
    return *table;
}

// Fires "onChange" while holding the timeline, whose handlers may release it.

bool extrasDiffer(const GridData::Item& item) {
    // Compares with the values an Action starts with (angle 0, offsets 0, scale 1), so an item
    // still at these values gets no extras action.
    return item.angle != 0.0f || item.offsetX != 0.0f || item.offsetZ != 0.0f || !(item.scale == 1.0f);
}

// The pointer is borrowed from the grid and holds only while grid->data stays the same; callers
// fetch it again after anything that fires an event.
const GridData* gridMap(GridObj* grid) { return grid && grid->data ? grid->data.get() : nullptr; }

// The action names its item by a snapshot of template, position and rotation. The item's index is
// not stored.
Action itemAction(std::uint32_t kind, const GridData& map, unsigned item, std::uint32_t mask = kSnapshotMask) {
    Action a(kind);
    a.item = timelineItemSnapshot(map, item, mask);
    return a;
}

// Needs item below map.items.size(): the snapshot checks the index itself, but the direct read of
// map.items here does not.
Action extrasAction(const GridData& map, unsigned item) {
    Action a = itemAction(kActionExtras, map, item);
    const GridData::Item& it = map.items[item];
    a.angle = it.angle;
    a.offsetX = it.offsetX;
    a.offsetZ = it.offsetZ;
    a.scale = it.scale;
    return a;
}

Action createAction(const GridData& map, unsigned item) {
    Action a = itemAction(kActionCreate, map, item, kCreateSnapshotMask);
    // Links count from 1, with 0 for none: link 5 means items[4]. A link past the end leaves
    // `linked` with an empty templateName, which also reads as no parent.
    const std::uint32_t link = map.items[item].link;
    if (link != 0 && link <= map.items.size()) a.linked = timelineItemSnapshot(map, link - 1, kSnapshotMask);
    return a;
}

} // namespace

namespace {

// Every field but the children.
void copyFields(Action& to, const Action& from) {
    // A field added to Action must be added here too, or copies silently lose it. The children are
    // left to cloneChildren.
    to.kind = from.kind;
    to.item = from.item;
    to.linked = from.linked;
    to.groupName = from.groupName;
    to.brushKind = from.brushKind;
    to.brushSize = from.brushSize;
    to.brushAmount = from.brushAmount;
    to.brushPoints = from.brushPoints;
    to.waterX = from.waterX;
    to.waterZ = from.waterZ;
    to.waterSet = from.waterSet;
    to.newName = from.newName;
    to.variation = from.variation;
    to.angle = from.angle;
    to.offsetX = from.offsetX;
    to.offsetZ = from.offsetZ;
    to.scale = from.scale;
    to.payload = from.payload;
}

// Keeps a stack of list pairs still to be copied instead of recursing. Actions are appended in
// source order, so newest first is preserved, and the queued pointers stay good because std::list
// never moves its elements.
void cloneChildren(const ActionList& from, ActionList& to) {
    std::vector<std::pair<const ActionList*, ActionList*>> work{{&from, &to}};
    while (!work.empty()) {
        // Taken by value, since pop_back destroys the pair on the stack.
        const auto [source, target] = work.back();
        work.pop_back();
        for (const Action& a : *source) {
            copyFields(target->emplace_back(), a);
            if (!a.children.empty()) work.emplace_back(&a.children, &target->back().children);
        }
    }
}

} // namespace

Action::Action(const Action& other) { *this = other; }

Action& Action::operator=(const Action& other) {
    if (this == &other) return *this;
    ActionList copy;  // made first: `other` may lie inside this action's own subtree
    cloneChildren(other.children, copy);
    // Runs while the old children still exist, because `other` may be one of them; replacing the
    // children has to stay the last step.
    copyFields(*this, other);
    children = std::move(copy);  // the old children are released each without recursion
    return *this;
}

Action::~Action() {
    // Flatten the subtree into one list level by level; each action then dies childless.
    ActionList pending;
    pending.splice(pending.end(), children);
    while (!pending.empty()) {
        // With children B (holding C) and D, the list goes from B, D to B, D, C before B is
        // popped, so B's own destructor finds nothing to walk. Splicing relinks nodes and
        // allocates nothing.
        pending.splice(pending.end(), pending.front().children);
        pending.pop_front();
    }
}

TimelineObj::~TimelineObj() {
    timelineTable().erase(this);
    groupTable().erase(this);
}

// A stale entry, recognised by its object id, is replaced by an empty one here, so callers never
// see another object's actions. The scratch table for null is emptied on each call, so nothing
// written to it lasts.
TimelineData& timelineDataOf(script::Object* timeline) {
    if (!timeline) {
        static TimelineData scratch;
        scratch.clear();
        return scratch;
    }
    TimelineEntry& e = timelineTable()[timeline];
    if (e.objectId != timeline->id) e = TimelineEntry{timeline->id};
    return *e.data;
}

// The reference points into the table and dies when forgetTimelineGroupState erases the entry.
// Code that fires an event has to call this again afterwards rather than keep using the old
// reference.
TimelineGroupState& timelineGroupState(script::Object* timeline) {
    if (!timeline) {
        static TimelineGroupState scratch;
        scratch = {};
        return scratch;
    }
    GroupEntry& e = groupTable()[timeline];
    if (e.objectId != timeline->id) e = GroupEntry{timeline->id, {}};
    return e.state;
}

// The next timelineGroupState call makes a fresh, closed state. A group action already in the
// timeline stays there but receives no further actions.
void forgetTimelineGroupState(script::Object* timeline) { groupTable().erase(timeline); }

std::uint32_t timelineCurrentDay(script::VM& vm, script::Object* timeline) {
    if (!timeline) return 0;
    const Value v = storedMember(vm, timeline, u"currentDay");
    if (v.is(script::Tag::Undefined)) return 0;
    const std::int32_t day = vm.toInt(v);
    // The test comes before the cast because a negative day would otherwise turn into a huge
    // unsigned one: -1 would become 4294967295.
    return day < 1 ? 0 : static_cast<std::uint32_t>(day);
}

script::Object* playerTimeline(script::VM& vm, script::Object* owner) {
    if (!owner) return nullptr;
    const Value v = storedMember(vm, owner, u"timeline");
    if (!v.is(script::Tag::Object)) return nullptr;
    script::Object* timeline = v.objectPtr();
    return timeline && !timeline->destroyed ? timeline : nullptr;
}

// An open group is looked up under the day it was begun on, not the current one: begun on day 3,
// it still collects actions after currentDay moves to 4. It must also be the front action of that
// day. If it is not, the group counts as gone, the state is closed and recording falls back to the
// current day, whose list is created when absent.
ActionList& timelineTargetList(script::VM& vm, script::Object* timeline, TimelineGroupState& state) {
    TimelineData& data = timelineDataOf(timeline);
    if (state.open) {
        const auto it = data.find(state.day);
        if (it != data.end() && !it->second.empty() && it->second.front().kind == kActionGroup)
            return it->second.front().children;
    }
    state.open = false;
    state.depth = 0;
    return data[timelineCurrentDay(vm, timeline)];
}

// Every recorder that adds a single action ends here. Clearing brushOpen first means that any
// action recorded between two brush points ends the stroke.
void timelineRecordAction(script::VM& vm, script::Object* timeline, Action&& action) {
    if (!timeline) return;
    TimelineGroupState& state = timelineGroupState(timeline);
    state.brushOpen = false;
    timelineTargetList(vm, timeline, state).push_front(std::move(action));
    // Read after timelineTargetList, which may just have closed a lost group. Inside an open group
    // the event waits for timelineEndGroup.
    if (!state.open) timelineFireChange(vm, timeline);
}

// An index past the end gives a default snapshot, which callers can tell by its empty
// templateName. Only the flag bits in `mask` are kept.
ItemSnapshot timelineItemSnapshot(const GridData& map, unsigned item, std::uint32_t mask) {
    ItemSnapshot s;
    if (item >= map.items.size()) return s;
    const GridData::Item& it = map.items[item];
    if (it.templateIndex < map.templateNames.size()) s.templateName = map.templateNames[it.templateIndex];
    s.x = static_cast<std::uint16_t>(it.x);
    s.height = mapHeightOf(map, it.height);
    s.z = static_cast<std::uint16_t>(it.z);
    s.rotation = it.rotation;
    s.flags = it.flags & mask;
    return s;
}

// Only the outermost begin creates a group action; a nested one just raises the depth and its name
// is dropped. The stored name is cut to 31 bytes.
void timelineBeginGroup(script::VM& vm, script::Object* timeline, const std::string& name) {
    if (!timeline) return;
    TimelineGroupState& state = timelineGroupState(timeline);
    state.brushOpen = false;
    if (state.open) {
        ++state.depth;
        return;
    }
    Action group(kActionGroup);
    group.groupName = name.substr(0, 31);
    // Read once, before the event: a handler may change currentDay, and state.day must name the
    // day that really holds the group.
    const std::uint32_t day = timelineCurrentDay(vm, timeline);
    timelineDataOf(timeline)[day].push_front(std::move(group));
    timelineFireChange(vm, timeline);
    TimelineGroupState& after = timelineGroupState(timeline);  // handlers may have reset it
    after.open = true;
    after.depth = 0;
    after.day = day;
}

// Undoes one begin. For begin, begin, end, end the depth goes 0, 1, 0, and the second end closes
// the group. An end with no group open returns without an event.
void timelineEndGroup(script::VM& vm, script::Object* timeline) {
    if (!timeline) return;
    TimelineGroupState& state = timelineGroupState(timeline);
    state.brushOpen = false;
    if (state.depth > 0) {
        --state.depth;
        return;
    }
    if (!state.open) return;
    state.open = false;
    TimelineData& data = timelineDataOf(timeline);
    const auto it = data.find(state.day);
    // A group that received no actions is taken out again, together with its day when nothing else
    // is left there, so an operation that changed nothing leaves no trace in the timeline.
    if (it != data.end() && !it->second.empty() && it->second.front().kind == kActionGroup &&
        it->second.front().children.empty()) {
        it->second.pop_front();
        if (it->second.empty()) data.erase(it);
    }
    timelineFireChange(vm, timeline);
}

TimelineGroupScope::TimelineGroupScope(script::VM& vm, script::Object* timeline, const std::string& name)
    : vm_(vm), timeline_(timeline), uncaught_(std::uncaught_exceptions()) {
    timelineBeginGroup(vm, timeline, name);
}

TimelineGroupScope::~TimelineGroupScope() noexcept(false) {
    // Compared with the count at construction, not with zero: a scope opened while another
    // exception is already unwinding still ends normally when nothing new was thrown inside it.
    if (std::uncaught_exceptions() <= uncaught_) {
        timelineEndGroup(vm_, timeline_.get());
        return;
    }
    // An exception leaving a destructor during unwinding would end the program through
    // std::terminate, so it is logged here instead.
    try {
        timelineEndGroup(vm_, timeline_.get());
    } catch (const std::exception& e) {
        logWrite(LogLevel::Error, formatString("timeline: closing a group after a failure: %s", e.what()));
    } catch (...) {
        logWrite(LogLevel::Error, "timeline: closing a group after a failure");
    }
}

// Searches the table rather than calling timelineGroupState, so that closing a brush never creates
// an entry. An entry with another object's id is left alone.
void timelineCloseBrush(script::Object* timeline) {
    if (!timeline) return;
    const auto it = groupTable().find(timeline);
    if (it != groupTable().end() && it->second.objectId == timeline->id) it->second.state.brushOpen = false;
}

// Appends the point to the newest action when that is a matching stroke still open, and otherwise
// starts a new brush action. Only the start of a stroke can fire onChange; added points are
// silent.
void timelineRecordBrush(script::VM& vm, script::Object* timeline, int kind, int size, int x, int amount, int z) {
    if (!timeline) return;
    TimelineGroupState& state = timelineGroupState(timeline);
    ActionList& list = timelineTargetList(vm, timeline, state);
    const BrushPoint point{static_cast<std::int16_t>(x), static_cast<std::int16_t>(z)};
    if (state.brushOpen && !list.empty()) {
        Action& last = list.front();
        // The arguments are narrowed as they were when stored: an amount of 70000 is kept as 4464,
        // and comparing the raw value would start a new action for every point. The size test caps
        // a stroke at 65535 points.
        if (last.kind == kActionBrush && last.brushKind == static_cast<std::uint8_t>(kind) &&
            last.brushSize == static_cast<std::uint8_t>(size) && last.brushAmount == static_cast<std::int16_t>(amount) &&
            last.brushPoints.size() <= 65534) {
            last.brushPoints.push_back(point);
            return;
        }
    }
    Action brush(kActionBrush);
    brush.brushKind = static_cast<std::uint8_t>(kind);
    brush.brushSize = static_cast<std::uint8_t>(size);
    brush.brushAmount = static_cast<std::int16_t>(amount);
    brush.brushPoints.push_back(point);
    timelineRecordAction(vm, timeline, std::move(brush));
    // Set last and on a freshly fetched state: timelineRecordAction clears the flag, and its
    // handlers may have dropped the old state.
    timelineGroupState(timeline).brushOpen = true;
}

// Records the create first, then a variation and extras where the item has them, so a replay from
// the back of the list makes the item before changing it. Each step may fire an event, hence the
// repeated lookups and bounds checks.
void timelineRecordCreate(script::VM& vm, script::Object* timeline, GridObj* grid, unsigned item) {
    const GridData* map = gridMap(grid);
    if (!timeline || !map || item >= map->items.size()) return;
    timelineRecordAction(vm, timeline, createAction(*map, item));
    map = gridMap(grid);  // handlers of the event may have replaced the map
    if (!map || item >= map->items.size()) return;
    if (map->items[item].aux != 0) timelineRecordVariation(vm, timeline, grid, item, map->items[item].aux);
    map = gridMap(grid);
    if (!map || item >= map->items.size()) return;
    if (extrasDiffer(map->items[item])) timelineRecordAction(vm, timeline, extrasAction(*map, item));
}

// Builds all actions before storing the first, so the map is read with no handler running in
// between, and the whole batch fires at most one event. Indices that are negative, out of range or
// of removed items are skipped.
void timelineRecordCreateMany(script::VM& vm, script::Object* timeline, GridObj* grid, const std::vector<int>& items) {
    const GridData* map = gridMap(grid);
    if (!timeline || !map) return;
    std::vector<Action> batch;
    for (const int index : items) {
        if (index < 0 || static_cast<std::size_t>(index) >= map->items.size()) continue;
        const auto i = static_cast<unsigned>(index);
        const GridData::Item& it = map->items[i];
        if (it.removed) continue;
        batch.push_back(createAction(*map, i));
        if (it.aux != 0) {
            Action v = itemAction(kActionVariation, *map, i);
            v.variation = it.aux;
            batch.push_back(std::move(v));
        }
        if (extrasDiffer(it)) batch.push_back(extrasAction(*map, i));
    }
    if (batch.empty()) return;
    TimelineGroupState& state = timelineGroupState(timeline);
    state.brushOpen = false;
    ActionList& list = timelineTargetList(vm, timeline, state);
    // The batch is oldest first and push_front turns it round: create 4, variation 4, create 9
    // ends with create 9 at the front, and replay from the back starts with create 4.
    for (Action& a : batch) list.push_front(std::move(a));
    if (!state.open) timelineFireChange(vm, timeline);
}

// The snapshot is taken from the map as it is now, so call this while the item is still in place
// at its index.
void timelineRecordDelete(script::VM& vm, script::Object* timeline, GridObj* grid, unsigned item) {
    const GridData* map = gridMap(grid);
    if (!timeline || !map || item >= map->items.size()) return;
    timelineRecordAction(vm, timeline, itemAction(kActionDelete, *map, item));
}

void timelineRecordName(script::VM& vm, script::Object* timeline, GridObj* grid, unsigned item, const std::string& name) {
    const GridData* map = gridMap(grid);
    if (!timeline || !map || item >= map->items.size()) return;
    Action a = itemAction(kActionRename, *map, item);
    a.newName = name;
    timelineRecordAction(vm, timeline, std::move(a));
}

void timelineRecordVariation(script::VM& vm, script::Object* timeline, GridObj* grid, unsigned item,
                             unsigned variation) {
    const GridData* map = gridMap(grid);
    if (!timeline || !map || item >= map->items.size()) return;
    Action a = itemAction(kActionVariation, *map, item);
    a.variation = variation;
    timelineRecordAction(vm, timeline, std::move(a));
}

void timelineRecordPatch(script::VM& vm, script::Object* timeline, int x, int z, int width, int length,
                         const std::vector<short>& heights, const std::vector<unsigned short>& flags) {
    if (!timeline || width <= 0 || length <= 0) return;
    const std::size_t cells = static_cast<std::size_t>(width) * static_cast<std::size_t>(length);
    // Flags must cover as many entries as heights do, even though only the first width * length of
    // each are stored.
    if (heights.size() < cells || flags.size() < heights.size()) return;
    Action a(kActionPatch);
    // Four 16-bit numbers for the rectangle, then height and flags for each cell: a 3 by 2 patch
    // takes 8 + 4 * 6 = 32 bytes.
    a.payload.reserve(8 + 4 * cells);
    for (const int v : {x, z, width, length}) chunk::putU16(a.payload, static_cast<std::uint16_t>(v));
    for (std::size_t i = 0; i < cells; ++i) {
        chunk::putU16(a.payload, static_cast<std::uint16_t>(heights[i]));
        chunk::putU16(a.payload, flags[i]);
    }
    timelineRecordAction(vm, timeline, std::move(a));
}

void timelineRecordPayload(script::VM& vm, script::Object* timeline, std::uint32_t kind, Bytes payload) {
    if (!timeline) return;
    Action a(kind);
    a.payload = std::move(payload);
    timelineRecordAction(vm, timeline, std::move(a));
}

namespace {

struct RecordTable {
    std::mutex mutex;  // engines on two threads may register while another replays
    std::vector<TimelineRecord> rows;
};

RecordTable& recordTable() {
    static RecordTable t;
    return t;
}

} // namespace

void registerTimelineRecord(const TimelineRecord& record) {
    RecordTable& t = recordTable();
    const std::lock_guard lock(t.mutex);
    for (TimelineRecord& row : t.rows)
        if (row.kind == record.kind) {
            row = record;
            return;
        }
    t.rows.push_back(record);
}

bool timelineRecordRow(std::uint32_t kind, TimelineRecord& row) {
    RecordTable& t = recordTable();
    const std::lock_guard lock(t.mutex);
    for (const TimelineRecord& r : t.rows)
        if (r.kind == kind) {
            // Copied out under the lock, because a pointer into rows could dangle once another
            // thread registers a kind and the vector grows.
            row = r;
            return true;
        }
    return false;
}

void timelineRecordWater(script::VM& vm, script::Object* timeline, int x, int z, bool set) {
    if (!timeline) return;
    Action a(kActionWater);
    a.waterX = static_cast<std::uint16_t>(x);
    a.waterZ = static_cast<std::uint16_t>(z);
    a.waterSet = set ? 1 : 0;
    timelineRecordAction(vm, timeline, std::move(a));
}

// Callers store their change before calling this, so handlers already see it in the timeline.
void timelineFireChange(script::VM& vm, script::Object* timeline) {
    script::Ref<script::Object> keep(timeline);
    vm.fireEvent(timeline, u"onChange", {});
}

} // namespace vesk::engine
