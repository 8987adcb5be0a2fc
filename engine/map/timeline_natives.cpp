// The "gsGridTimeline" natives: load and save the timeline beside a save game, replay days onto
// the map, ask whether days hold edits, list and undo the current day's edits, shift and clear.
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/runtime/chunk_bytes.h"
#include "engine/map/neighbours.h"
#include "engine/map/timeline.h"
#include "engine/map/timeline_replay.h"
#include "engine/registrations.h"
#include "script/binding.h"
#include "script/vm.h"

#include <algorithm>
#include <vector>

namespace vesk::engine {

using script::Value;

namespace {


// "currentDay" as the natives read it: undefined or absent is 0, a negative value names no
// stored day (its 32-bit pattern).
std::uint32_t currentDayOf(script::VM& vm, script::Object* timeline) {
    const Value v = storedMember(vm, timeline, u"currentDay");
    return v.isUndefined() ? 0 : static_cast<std::uint32_t>(vm.toInt(v));
}

// The highest stored day as a signed number, -1 without days.
std::int64_t highestDay(const TimelineData& data) {
    return data.empty() ? -1 : static_cast<std::int64_t>(static_cast<std::int32_t>(data.rbegin()->first));
}

std::size_t topLevelActions(const TimelineData& data) {
    std::size_t n = 0;
    for (const auto& [day, actions] : data) n += actions.size();
    return n;
}

Value loadFromFile(script::VM& vm, script::Object* self, int argc, const Value* args) {
    if (argc < 1) return Value::boolean(false);
    const std::string path = utf16ToUtf8(vm.resolvePath(vm.toStr(args[0]), self));
    Bytes bytes;
    if (!vm.vfs.read(path, bytes)) return Value::boolean(false);
    std::string damage;
    if (!readTimelineFile(vm, self, bytes, &damage)) return Value::boolean(false);
    const TimelineData& data = timelineDataOf(self);
    if (!damage.empty()) logWrite(LogLevel::Warn, "timeline " + path + ": damaged file, " + damage);
    logWrite(LogLevel::Info, formatString("timeline %s: %zu days with %zu actions, current day %u", path.c_str(), data.size(),
                                          topLevelActions(data), chunk::u32At(bytes, 12)));
    timelineFireChange(vm, self);
    return Value::boolean(true);
}

Value saveToFile(script::VM& vm, script::Object* self, int argc, const Value* args) {
    if (argc < 1) return Value::boolean(false);
    const std::string path = utf16ToUtf8(vm.toStr(args[0]));
    return Value::boolean(vm.vfs.write(path, writeTimelineFile(vm, self)));
}

Value applyChanges(script::VM& vm, script::Object* self, int argc, const Value* args) {
    if (argc < 3) return Value();
    return replayTimeline(vm, self, vm.toInt(args[0]), vm.toInt(args[1]), vm.toInt(args[2]));
}

Value checkDay(script::VM& vm, script::Object* self, int argc, const Value* args) {
    if (argc < 1) return Value::boolean(false);
    const std::int32_t d = vm.toInt(args[0]);
    if (d == 0) return Value::boolean(true);
    const TimelineData& data = timelineDataOf(self);
    if (argc < 2) {
        if (d < 0 || data.empty()) return Value::boolean(false);
        return Value::boolean(data.count(static_cast<std::uint32_t>(d)) != 0);
    }
    const std::int64_t m = std::min<std::int64_t>(highestDay(data), vm.toInt(args[1]));
    if (m < d) return Value::boolean(false);
    const auto it = data.lower_bound(static_cast<std::uint32_t>(std::max(d, 0)));
    return Value::boolean(it != data.end() && static_cast<std::int64_t>(it->first) <= m && !it->second.empty());
}

Value removeDay(script::VM& vm, script::Object* self, int, const Value*) {
    forgetTimelineGroupState(self);
    TimelineData& data = timelineDataOf(self);
    if (data.erase(currentDayOf(vm, self)) != 0) timelineFireChange(vm, self);
    return Value();
}

// Erases the action at `index` of the current day (a group with all it holds), and the day when
// it is then empty.
void eraseAction(script::VM& vm, script::Object* self, std::int64_t index) {
    TimelineData& data = timelineDataOf(self);
    const auto day = data.find(currentDayOf(vm, self));
    if (day == data.end() || index < 0 || static_cast<std::uint64_t>(index) >= day->second.size()) return;
    day->second.erase(std::next(day->second.begin(), static_cast<std::ptrdiff_t>(index)));
    if (day->second.empty()) data.erase(day);
    timelineFireChange(vm, self);
}

Value removeLastAction(script::VM& vm, script::Object* self, int, const Value*) {
    forgetTimelineGroupState(self);
    eraseAction(vm, self, 0);
    return Value();
}

Value removeAction(script::VM& vm, script::Object* self, int argc, const Value* args) {
    forgetTimelineGroupState(self);
    if (argc < 1) return Value();
    eraseAction(vm, self, vm.toInt(args[0]));
    return Value();
}

const char16_t* actionLabel(const Action& a) {
    switch (a.kind) {
    case kActionCreate:
    case kActionCreateLinked: return u"%!11";
    case kActionDelete: return u"%!12";
    case kActionBrush: {
        const int mode = a.brushKind & 0x3F;
        if (mode >= 1 && mode <= 8) return u"%!13";
        if (mode == 9) return u"%!14";
        if (mode >= 10 && mode <= 17) return u"%!15";
        if (mode >= 18 && mode <= 22) {
            static const char16_t* const labels[] = {u"%!16", u"%!17", u"%!18", u"%!19", u"%!20"};
            return labels[mode - 18];
        }
        return u"%!21";
    }
    case kActionWater: return a.waterSet ? u"%!22" : u"%!23";
    case kActionRename: return u"%!24";
    case kActionVariation: return u"%!25";
    case kActionPatch: return u"%!18";
    case kActionPaintEdges: return u"%!13";
    case kActionCurveName: return u"%!24";
    default: return u"";
    }
}

Value getActions(script::VM& vm, script::Object* self, int, const Value*) {
    Value out = Value::newArray();
    const TimelineData& data = timelineDataOf(self);
    const auto day = data.find(currentDayOf(vm, self));
    if (day == data.end()) return out;
    for (const Action& a : day->second)
        out.arrayObj()->elements.push_back(
            a.kind == kActionGroup ? Value::string(utf8ToUtf16(a.groupName)) : Value::string(std::u16string(actionLabel(a))));
    return out;
}

void shiftSnapshot(ItemSnapshot& s, int dx, int dz) {
    s.x = static_cast<std::uint16_t>(s.x + dx);
    s.z = static_cast<std::uint16_t>(s.z + dz);
}

void shiftAction(Action& a, int dx, int dz) {
    shiftSnapshot(a.item, dx, dz);
    if (!a.linked.templateName.empty()) shiftSnapshot(a.linked, dx, dz);
    switch (a.kind) {
    case kActionBrush: {
        const int scale = (a.brushKind & 0x40) ? 8 : 1;  // round brushes keep eighths of a cell
        for (BrushPoint& p : a.brushPoints) {
            p.x = static_cast<std::int16_t>(p.x + scale * dx);
            p.z = static_cast<std::int16_t>(p.z + scale * dz);
        }
        break;
    }
    case kActionWater:
        a.waterX = static_cast<std::uint16_t>(a.waterX + dx);
        a.waterZ = static_cast<std::uint16_t>(a.waterZ + dz);
        break;
    case kActionPatch:
        if (a.payload.size() >= 4) {
            const auto x = static_cast<std::uint16_t>(chunk::u16At(a.payload, 0) + dx);
            const auto z = static_cast<std::uint16_t>(chunk::u16At(a.payload, 2) + dz);
            a.payload[0] = static_cast<std::uint8_t>(x);
            a.payload[1] = static_cast<std::uint8_t>(x >> 8);
            a.payload[2] = static_cast<std::uint8_t>(z);
            a.payload[3] = static_cast<std::uint8_t>(z >> 8);
        }
        break;
    default: {
        // The owners' records: paint edges move with the cells; curve, curve name and building
        // payloads hold world positions.
        TimelineRecord row;
        if (timelineRecordRow(a.kind, row) && row.shift) row.shift(a.payload, dx, dz);
        break;
    }
    }
}

Value veskShift(script::VM& vm, script::Object* self, int argc, const Value* args) {
    if (argc < 2) return Value();
    const int dx = vm.toInt(args[0]), dz = vm.toInt(args[1]);
    forgetTimelineGroupState(self);
    // Groups nest as deep as a file holds: a list of our own instead of recursion.
    std::vector<ActionList*> pending;
    for (auto& [day, actions] : timelineDataOf(self)) pending.push_back(&actions);
    while (!pending.empty()) {
        ActionList* list = pending.back();
        pending.pop_back();
        for (Action& a : *list) {
            shiftAction(a, dx, dz);
            if (!a.children.empty()) pending.push_back(&a.children);
        }
    }
    timelineFireChange(vm, self);
    return Value();
}

Value clear(script::VM& vm, script::Object* self, int, const Value*) {
    forgetTimelineGroupState(self);
    timelineDataOf(self).clear();
    timelineFireChange(vm, self);
    return Value();
}

Value removeRedundantActions(script::VM&, script::Object*, int, const Value*) { return Value(); }

} // namespace

void registerTimelineNatives(script::VM& vm) {
    script::ClassInfo* cls = vm.findClass("gsGridTimeline");
    if (cls) {
        cls->factory = [](const script::ClassInfo* c) -> script::Ref<script::Object> {
            return script::Ref<TimelineObj>(new TimelineObj(c));
        };
        // Recording, the natives and the file read the day as the timeline's variable.
        addVariableField(cls, u"currentDay", FieldType::Int);
    }
    implement(vm, "gsGridTimeline", u"loadFromFile", loadFromFile);
    implement(vm, "gsGridTimeline", u"saveToFile", saveToFile);
    implement(vm, "gsGridTimeline", u"applyChanges", applyChanges);
    implement(vm, "gsGridTimeline", u"checkDay", checkDay);
    implement(vm, "gsGridTimeline", u"removeDay", removeDay);
    implement(vm, "gsGridTimeline", u"removeLastAction", removeLastAction);
    implement(vm, "gsGridTimeline", u"removeAction", removeAction);
    implement(vm, "gsGridTimeline", u"getActions", getActions);
    if (cls) addMethod(cls, u"veskShift", 2, 2);
    implement(vm, "gsGridTimeline", u"veskShift", veskShift);
    implement(vm, "gsGridTimeline", u"clear", clear);
    implement(vm, "gsGridTimeline", u"removeRedundantActions", removeRedundantActions);
}

} // namespace vesk::engine
