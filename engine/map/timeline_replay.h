#pragma once
// Replay of the player's timeline onto the map of its grid: recorded days applied in recording
// order inside one edit batch, optionally with previews of the days that follow. Actions find
// their items by snapshot, never by index. Main thread only.
#include "engine/map/timeline.h"
#include "script/value.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace vesk::engine {

// An event fired once the replay's batch has closed.
struct PendingEvent {
    script::Ref<script::Object> target;
    std::u16string event;
    script::Value argument;  // the item's controller object
};

// The state of one applyChanges call.
struct TimelineReplay {
    TimelineReplay(script::VM& v, GridObj* g) : vm(v), grid(g) {}
    script::VM& vm;
    GridObj* grid;
    float weight = 0.0f;                // areas of the items previews marked for demolition
    float sum[3] = {0.0f, 0.0f, 0.0f};  // their area-weighted centres (world units)
    std::vector<PendingEvent> pendingEvents;
    std::set<std::string> unknownTemplates;  // reported in this call
    std::uint64_t appliedCount = 0;
    std::uint64_t previewCount = 0;
};

// The whole applyChanges call: days from..to for real, with previews of the next previewDays.
// Returns the centre of the previews' marked demolitions as a vector, else undefined.
script::Value replayTimeline(script::VM& vm, script::Object* timeline, int from, int to, int previewDays);
// Applies one action (a group with all it holds, without recursion).
void applyTimelineAction(TimelineReplay& replay, const Action& action, bool preview);
// The index of the item a snapshot names (strict: also height and flag bit 25), or -1.
int findSnapshotItem(TimelineReplay& replay, const ItemSnapshot& snapshot, bool strict);
// Queues the event on the grid object with the item's controller, when the grid handles it.
void queueItemEvent(TimelineReplay& replay, unsigned item, const std::u16string& event);
// Whether the object has at least one script handler of the event.
bool hasEventHandler(script::Object* object, const std::u16string& event);
// A brush action: round brushes through gridRoundBrush, square brushes by their own cell loops.
void replayTimelineBrush(TimelineReplay& replay, const Action& brush, bool preview);

} // namespace vesk::engine
