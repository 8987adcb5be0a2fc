// The timeline file: a 16-byte header (magic, size - 8, day count, current day), then one chunk
// per non-empty day holding that day's action records, newest first. Groups nest their
// children's records; both directions walk the nesting with an explicit stack, so a deeply
// nested file cannot exhaust the call stack.
#include "core/format.h"
#include "core/text.h"
#include "engine/runtime/chunk_bytes.h"
#include "engine/map/timeline.h"
#include "script/binding.h"
#include "script/vm.h"

#include <algorithm>

namespace vesk::engine {

using chunk::beginChunk;
using chunk::endChunk;
using chunk::putF32;
using chunk::putU16;
using chunk::putU32;
using chunk::putU8;
using chunk::u16At;
using chunk::u32At;
using chunk::u8At;
using script::Value;

namespace {

constexpr std::size_t kNameField = 32;
constexpr std::size_t kSnapshotSize = 44;

// Name bytes cut to 32 and zero-filled to 32 (no terminating zero for 32 bytes or more).
void putName32(Bytes& out, const std::string& name) {
    const std::size_t n = std::min(name.size(), kNameField);
    out.insert(out.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n));
    out.insert(out.end(), kNameField - n, 0);
}

void putSnapshot(Bytes& out, const ItemSnapshot& s) {
    putName32(out, s.templateName);
    putU16(out, s.x);
    putU16(out, static_cast<std::uint16_t>(s.height));
    putU16(out, s.z);
    putU16(out, s.rotation);
    putU32(out, s.flags);
}

// Bytes from `pos` up to the first zero byte, at most 32, and not past `end`.
std::string name32At(ByteView b, std::size_t pos, std::size_t end) {
    std::string s;
    end = std::min({end, b.size(), pos + kNameField});
    for (std::size_t i = pos; i < end && b[i] != 0; ++i) s.push_back(static_cast<char>(b[i]));
    return s;
}

ItemSnapshot snapshotAt(ByteView b, std::size_t pos) {
    ItemSnapshot s;
    s.templateName = name32At(b, pos, b.size());
    s.x = u16At(b, pos + 32);
    s.height = static_cast<std::int16_t>(u16At(b, pos + 34));
    s.z = u16At(b, pos + 36);
    s.rotation = u16At(b, pos + 38);
    s.flags = u32At(b, pos + 40);
    return s;
}

// A create is tagged by whether it carries the linked snapshot, also one read as 0x07081030: a
// 0x07081030 record without it would read the next record's bytes as its linked item.
std::uint32_t recordTag(const Action& a) {
    if (a.kind != kActionCreate && a.kind != kActionCreateLinked) return a.kind;
    return a.linked.templateName.empty() ? kActionCreate : kActionCreateLinked;
}

// The payload of every kind but a group.
void putPayload(Bytes& out, const Action& a) {
    switch (a.kind) {
    case kActionCreate:
    case kActionCreateLinked:
        putSnapshot(out, a.item);
        if (!a.linked.templateName.empty()) putSnapshot(out, a.linked);
        break;
    case kActionDelete: putSnapshot(out, a.item); break;
    case kActionBrush:
        putU8(out, a.brushKind);
        putU8(out, a.brushSize);
        putU16(out, static_cast<std::uint16_t>(std::min<std::size_t>(a.brushPoints.size(), 0xFFFF)));
        putU16(out, static_cast<std::uint16_t>(a.brushAmount));
        putU16(out, 0);
        for (std::size_t i = 0; i < a.brushPoints.size() && i < 0xFFFF; ++i) {
            putU16(out, static_cast<std::uint16_t>(a.brushPoints[i].x));
            putU16(out, static_cast<std::uint16_t>(a.brushPoints[i].z));
        }
        break;
    case kActionWater:
        putU16(out, a.waterX);
        putU16(out, 0);
        putU16(out, a.waterZ);
        putU16(out, a.waterSet);
        break;
    case kActionRename:
        putSnapshot(out, a.item);
        out.insert(out.end(), a.newName.begin(), a.newName.end());
        out.insert(out.end(), (a.newName.size() / 4 + 1) * 4 - a.newName.size(), 0);
        break;
    case kActionVariation:
        putSnapshot(out, a.item);
        putU32(out, a.variation);
        break;
    case kActionExtras:
        putSnapshot(out, a.item);
        putF32(out, a.angle);
        putF32(out, a.offsetX);
        putF32(out, a.offsetZ);
        putF32(out, a.scale);
        break;
    default: out.insert(out.end(), a.payload.begin(), a.payload.end()); break;
    }
}

// Fills a non-group action of `kind` from its payload [p, end).
void readPayload(ByteView b, std::size_t p, std::size_t end, Action& a) {
    switch (a.kind) {
    case kActionCreate: a.item = snapshotAt(b, p); break;
    case kActionCreateLinked:
        a.item = snapshotAt(b, p);
        a.linked = snapshotAt(b, p + kSnapshotSize);
        break;
    case kActionDelete: a.item = snapshotAt(b, p); break;
    case kActionBrush: {
        a.brushKind = u8At(b, p);
        a.brushSize = u8At(b, p + 1);
        const std::uint16_t count = u16At(b, p + 2);
        a.brushAmount = static_cast<std::int16_t>(u16At(b, p + 4));
        for (std::size_t q = p + 8; q + 4 <= end && a.brushPoints.size() < count; q += 4)
            a.brushPoints.push_back({static_cast<std::int16_t>(u16At(b, q)), static_cast<std::int16_t>(u16At(b, q + 2))});
        break;
    }
    case kActionWater:
        a.waterX = u16At(b, p);
        a.waterZ = u16At(b, p + 4);
        a.waterSet = static_cast<std::uint8_t>(u16At(b, p + 6));
        break;
    case kActionRename:
    case kActionRenameOld: {
        a.item = snapshotAt(b, p);
        for (std::size_t q = p + kSnapshotSize; q < end && b[q] != 0; ++q) a.newName.push_back(static_cast<char>(b[q]));
        if (a.kind == kActionRenameOld) {
            a.newName = cp1252ToUtf8(a.newName);
            a.kind = kActionRename;
        }
        break;
    }
    case kActionVariation:
        a.item = snapshotAt(b, p);
        a.variation = u32At(b, p + 44);
        break;
    case kActionExtras: {
        a.item = snapshotAt(b, p);
        float* values[] = {&a.angle, &a.offsetX, &a.offsetZ, &a.scale};
        for (std::size_t i = 0; i < 4; ++i)
            if (p + 48 + 4 * i <= end) *values[i] = chunk::f32At(b, p + 44 + 4 * i);
        break;
    }
    default: a.payload.assign(b.begin() + static_cast<std::ptrdiff_t>(p), b.begin() + static_cast<std::ptrdiff_t>(end)); break;
    }
}

} // namespace

void writeTimelineAction(Bytes& out, const Action& action) {
    struct OpenGroup {
        const Action* group;
        ActionList::const_iterator next;
        std::size_t lengthPos;
    };
    std::vector<OpenGroup> open;
    auto start = [&](const Action& a) {
        const std::size_t lengthPos = beginChunk(out, recordTag(a));
        if (a.kind == kActionGroup) {
            putName32(out, a.groupName);
            open.push_back({&a, a.children.begin(), lengthPos});
            return;
        }
        putPayload(out, a);
        endChunk(out, lengthPos);
    };
    start(action);
    while (!open.empty()) {
        OpenGroup& top = open.back();
        if (top.next == top.group->children.end()) {
            endChunk(out, top.lengthPos);
            open.pop_back();
            continue;
        }
        start(*top.next++);  // may grow `open`: `top` is not used after this
    }
}

namespace {

// The payload bytes a record of `kind` needs for its fixed fields; 0 for the kinds without.
std::size_t fixedPayload(std::uint32_t kind) {
    switch (kind) {
    case kActionGroup: return kNameField;
    case kActionCreate:
    case kActionDelete:
    case kActionRename:
    case kActionRenameOld:
    case kActionExtras: return kSnapshotSize;
    case kActionCreateLinked: return 2 * kSnapshotSize;
    case kActionVariation: return kSnapshotSize + 4;
    case kActionBrush:
    case kActionWater: return 8;
    default: return 0;
    }
}

// Keeps the first damage found: one line is enough to tell a damaged file.
void noteDamage(std::string* damage, const std::string& what) {
    if (damage && damage->empty()) *damage = what;
}

} // namespace

void readTimelineActions(const Bytes& bytes, std::size_t begin, std::size_t end, ActionList& into,
                         std::string* damage) {
    const ByteView b(bytes);
    struct Level {
        ActionList* into;
        std::uint64_t pos;
        std::size_t end;
    };
    std::vector<Level> levels{{&into, begin, std::min(end, bytes.size())}};
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.pos + 8 > level.end) {
            if (level.pos < level.end)
                noteDamage(damage, formatString("%zu stray bytes at byte %llu",
                                                static_cast<std::size_t>(level.end - level.pos),
                                                static_cast<unsigned long long>(level.pos)));
            levels.pop_back();
            continue;
        }
        const auto q = static_cast<std::size_t>(level.pos);
        const std::uint64_t length = u32At(b, q + 4);
        const std::size_t payload = q + 8;
        const auto payloadEnd = static_cast<std::size_t>(std::min<std::uint64_t>(payload + length, level.end));
        if (payload + length > level.end)
            noteDamage(damage, formatString("record 0x%08x at byte %zu runs past the end of its %s", u32At(b, q), q,
                                            levels.size() > 1 ? "group" : "day"));
        else if (length < fixedPayload(u32At(b, q)))
            noteDamage(damage, formatString("record 0x%08x at byte %zu holds %llu bytes, too few for its fields",
                                            u32At(b, q), q, static_cast<unsigned long long>(length)));
        level.pos = payload + length;
        ActionList& list = *level.into;
        list.emplace_back(u32At(b, q));
        Action& a = list.back();
        if (a.kind == kActionGroup) {
            a.groupName = name32At(b, payload, payloadEnd);
            levels.push_back({&a.children, std::uint64_t{payload} + kNameField, payloadEnd});  // `level` is stale now
        } else {
            readPayload(b, payload, payloadEnd, a);
        }
    }
}

Bytes writeTimelineFile(script::VM& vm, script::Object* timeline) {
    Bytes out;
    const TimelineData& data = timelineDataOf(timeline);
    putU32(out, kTimelineMagic);
    putU32(out, 0);
    putU32(out, data.empty() ? 0 : data.rbegin()->first + 1);
    std::int32_t current = 0;
    if (timeline) {
        const Value v = storedMember(vm, timeline, u"currentDay");
        if (!v.is(script::Tag::Undefined)) current = vm.toInt(v);
    }
    putU32(out, static_cast<std::uint32_t>(current));
    for (const auto& [day, actions] : data) {
        if (actions.empty()) continue;
        const std::size_t lengthPos = beginChunk(out, kTimelineDayTag);
        putU32(out, day);
        putU32(out, 0);
        for (const Action& a : actions) writeTimelineAction(out, a);
        endChunk(out, lengthPos);
    }
    chunk::patchU32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
    return out;
}

bool readTimelineFile(script::VM& vm, script::Object* timeline, const Bytes& bytes, std::string* damage) {
    if (damage) damage->clear();
    if (bytes.size() < 16 || u32At(bytes, 0) != kTimelineMagic) return false;
    TimelineData& data = timelineDataOf(timeline);
    data.clear();
    forgetTimelineGroupState(timeline);
    const std::uint64_t declared = std::uint64_t{u32At(bytes, 4)} + 8;
    if (declared > bytes.size())
        noteDamage(damage, formatString("cut short: the header gives %llu bytes, the file holds %zu",
                                        static_cast<unsigned long long>(declared), bytes.size()));
    else if (declared < bytes.size())
        noteDamage(damage, formatString("the header gives %llu bytes, the file holds %zu",
                                        static_cast<unsigned long long>(declared), bytes.size()));
    const auto end = static_cast<std::size_t>(std::min<std::uint64_t>(declared, bytes.size()));
    std::uint64_t p = 16;
    if (end >= 24) {
        while (p + 8 <= end) {
            const auto at = static_cast<std::size_t>(p);
            const std::uint64_t next = p + 8 + u32At(bytes, at + 4);
            const auto chunkEnd = static_cast<std::size_t>(std::min<std::uint64_t>(next, end));
            if (next > end)
                noteDamage(damage, formatString("chunk 0x%08x at byte %zu runs past the end", u32At(bytes, at), at));
            if (u32At(bytes, at) == kTimelineDayTag && chunkEnd >= at + 16)
                readTimelineActions(bytes, at + 16, chunkEnd, data[u32At(bytes, at + 8)], damage);
            else if (u32At(bytes, at) == kTimelineDayTag)
                noteDamage(damage, formatString("day chunk at byte %zu holds %zu bytes, too few for its day", at,
                                                chunkEnd - at - 8));
            p = next;
        }
    }
    if (p < end)
        noteDamage(damage, formatString("%zu stray bytes at byte %llu", static_cast<std::size_t>(end - p),
                                        static_cast<unsigned long long>(p)));
    if (timeline) {
        timeline->var(u"currentDay") = Value::integer(static_cast<std::int32_t>(u32At(bytes, 12)));
    }
    return true;
}

} // namespace vesk::engine
