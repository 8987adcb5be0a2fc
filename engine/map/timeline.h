#pragma once
// The player's edit timeline: day by day, the edits recorded by the tools, newest first. The
// actions and the recording state live in two process-wide tables keyed by the timeline script
// object; an entry dies with its object, so a later object at the same address starts empty.
// Main thread only. Every operation accepts a null timeline and then does nothing.
#include "core/bytes.h"
#include "engine/map/grid.h"
#include "script/object.h"
#include "script/value.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;

// Action kinds (also the record tags of the timeline file).
constexpr std::uint32_t kActionGroup = 0x07081010;
constexpr std::uint32_t kActionCreate = 0x07081020;
constexpr std::uint32_t kActionCreateLinked = 0x07081030;  // read from files; a create
constexpr std::uint32_t kActionDelete = 0x07081040;
constexpr std::uint32_t kActionBrush = 0x07081050;
constexpr std::uint32_t kActionWater = 0x07081060;
constexpr std::uint32_t kActionRenameOld = 0x07081070;  // read only: name in Windows-1252
constexpr std::uint32_t kActionRename = 0x07081071;
constexpr std::uint32_t kActionVariation = 0x07081080;
constexpr std::uint32_t kActionPatch = 0x07081090;
constexpr std::uint32_t kActionCurve = 0x070810A0;
constexpr std::uint32_t kActionExtras = 0x070810B0;
constexpr std::uint32_t kActionPaintEdges = 0x070810C0;
constexpr std::uint32_t kActionCurveName = 0x070810D0;
constexpr std::uint32_t kActionProcBuilding = 0x070810E0;

// Snapshot flag masks: the created item of a create action, and everywhere else.
constexpr std::uint32_t kCreateSnapshotMask = 0x42000000;
constexpr std::uint32_t kSnapshotMask = 0x02000000;

// An item named by template, origin, rotation and height (map units, independent of baseHeight).
struct ItemSnapshot {
    std::string templateName;  // empty when the item's template index is outside the list
    std::uint16_t x = 0;
    std::int16_t height = 0;
    std::uint16_t z = 0;
    std::uint16_t rotation = 0;
    std::uint32_t flags = 0;  // already masked
};

// One brush application: cells, or eighths of a cell for round brushes (kind bit 0x40).
struct BrushPoint {
    std::int16_t x = 0;
    std::int16_t z = 0;
};

struct Action {
    std::uint32_t kind = 0;
    ItemSnapshot item;
    ItemSnapshot linked;  // create: the parent item; empty templateName = none
    std::string groupName;
    std::list<Action> children;  // newest first
    std::uint8_t brushKind = 0;
    std::uint8_t brushSize = 0;
    std::int16_t brushAmount = 0;
    std::vector<BrushPoint> brushPoints;
    std::uint16_t waterX = 0;
    std::uint16_t waterZ = 0;
    std::uint8_t waterSet = 0;
    std::string newName;  // UTF-8
    std::uint32_t variation = 0;
    float angle = 0.0f;
    float offsetX = 0.0f;
    float offsetZ = 0.0f;
    float scale = 1.0f;
    Bytes payload;  // patch, curve, paint edges, curve name, procedural building, unknown kinds

    Action() = default;
    explicit Action(std::uint32_t k) : kind(k) {}
    Action(Action&&) noexcept = default;
    Action& operator=(Action&&) noexcept = default;
    // Copies, and releases, walk nested groups without recursion, so a group nested as deep as a
    // file allows cannot exhaust the stack.
    Action(const Action& other);
    Action& operator=(const Action& other);
    ~Action();
};

using ActionList = std::list<Action>;
// Day number -> that day's actions, newest first (replay walks a list from the back).
using TimelineData = std::map<std::uint32_t, ActionList>;

struct TimelineGroupState {
    bool open = false;      // a group action is open and receives the following actions
    std::int32_t depth = 0;  // begins nested inside the open group
    std::uint32_t day = 0;   // the day the open group was recorded under
    bool brushOpen = false;  // the newest brush action may take further points
};

// The native object of "gsGridTimeline": its entries in the two tables die with it.
class TimelineObj : public script::Object {
public:
    explicit TimelineObj(const script::ClassInfo* cls) : script::Object(cls) {}
    ~TimelineObj() override;
};

// The timeline `owner` works for: its variable "timeline" when that is a live object, else null.
script::Object* playerTimeline(script::VM& vm, script::Object* owner);

// Fires the timeline's "onChange" event (the timeline is kept alive through its handlers).
void timelineFireChange(script::VM& vm, script::Object* timeline);
void timelineBeginGroup(script::VM& vm, script::Object* timeline, const std::string& name);
void timelineEndGroup(script::VM& vm, script::Object* timeline);
// A timeline group open for the length of a scope (nothing for a null timeline): begun now, ended
// when the scope ends, also when a script error unwinds through it, so that a failing "onChange"
// handler never leaves the group open. Holds the timeline alive meanwhile.
class TimelineGroupScope {
public:
    TimelineGroupScope(script::VM& vm, script::Object* timeline, const std::string& name);
    // While unwinding, a failure of the closing timelineEndGroup is logged, not thrown.
    ~TimelineGroupScope() noexcept(false);
    TimelineGroupScope(const TimelineGroupScope&) = delete;
    TimelineGroupScope& operator=(const TimelineGroupScope&) = delete;

private:
    script::VM& vm_;
    script::Ref<script::Object> timeline_;
    int uncaught_;
};
void timelineCloseBrush(script::Object* timeline);
void timelineRecordCreate(script::VM& vm, script::Object* timeline, GridObj* grid, unsigned item);
void timelineRecordCreateMany(script::VM& vm, script::Object* timeline, GridObj* grid, const std::vector<int>& items);
void timelineRecordDelete(script::VM& vm, script::Object* timeline, GridObj* grid, unsigned item);
void timelineRecordName(script::VM& vm, script::Object* timeline, GridObj* grid, unsigned item, const std::string& name);
void timelineRecordVariation(script::VM& vm, script::Object* timeline, GridObj* grid, unsigned item,
                             unsigned variation);
void timelineRecordBrush(script::VM& vm, script::Object* timeline, int kind, int size, int x, int amount, int z);
void timelineRecordPatch(script::VM& vm, script::Object* timeline, int x, int z, int width, int length,
                         const std::vector<short>& heights, const std::vector<unsigned short>& flags);
void timelineRecordWater(script::VM& vm, script::Object* timeline, int x, int z, bool set);
// A record of `kind` with an owner's payload (a kind of the record table below).
void timelineRecordPayload(script::VM& vm, script::Object* timeline, std::uint32_t kind, Bytes payload);

// One kind of record whose payload a floor above the map owns (the curves', the paint edges' and
// the procedural buildings'): each owner registers its rows, as it registers its map-file
// section, and records them with timelineRecordPayload. The replay and "veskShift" find a row by
// the record's kind; a kind without a row is kept in the timeline and its file, and replays as
// nothing.
struct TimelineRecord {
    std::uint32_t kind = 0;
    // Replays the payload onto the grid's map (the grid holds one; never in a preview).
    void (*apply)(script::VM& vm, GridObj* grid, const Bytes& payload) = nullptr;
    // Moves the payload's cells by (dx, dz); null when it holds world positions, which stay.
    void (*shift)(Bytes& payload, int dx, int dz) = nullptr;
};
// Adds the row, or replaces the row of its kind: registering the same rows again changes nothing.
// Process-wide, like the map-file sections.
void registerTimelineRecord(const TimelineRecord& record);
// The row of `kind`: false when none is registered.
bool timelineRecordRow(std::uint32_t kind, TimelineRecord& row);

// Inner operations shared with the timeline file, replay and natives.
// The timeline's actions, created empty on first use. Null timeline: a scratch table.
TimelineData& timelineDataOf(script::Object* timeline);
TimelineGroupState& timelineGroupState(script::Object* timeline);
void forgetTimelineGroupState(script::Object* timeline);
// Where the next action goes: the open group's children, else the current day's list.
ActionList& timelineTargetList(script::VM& vm, script::Object* timeline, TimelineGroupState& state);
void timelineRecordAction(script::VM& vm, script::Object* timeline, Action&& action);
ItemSnapshot timelineItemSnapshot(const GridData& map, unsigned item, std::uint32_t mask);
// The timeline's "currentDay" as recording reads it: absent, undefined or below 1 count as 0.
std::uint32_t timelineCurrentDay(script::VM& vm, script::Object* timeline);

// The timeline file: a 16-byte header and one chunk per non-empty day.
constexpr std::uint32_t kTimelineMagic = 0x07080000;
constexpr std::uint32_t kTimelineDayTag = 0x07081000;

Bytes writeTimelineFile(script::VM& vm, script::Object* timeline);
// Replaces the timeline's content by the file's and sets its "currentDay"; false (nothing
// changed) for a file shorter than 16 bytes or with another magic. A damaged file (cut short,
// lengths past their parents, stray bytes, records too short for their fields) is read as far as
// it holds, and the first damage found is described in `damage` (left empty for a sound file).
bool readTimelineFile(script::VM& vm, script::Object* timeline, const Bytes& bytes, std::string* damage = nullptr);
void writeTimelineAction(Bytes& out, const Action& action);
// Appends the actions of the records in [begin, end) to `into`, nested groups included; the
// first damage found goes to `damage` when it is still empty.
void readTimelineActions(const Bytes& bytes, std::size_t begin, std::size_t end, ActionList& into,
                         std::string* damage = nullptr);

} // namespace vesk::engine
