/*
 * Turns the bytes of a machine file into states and transitions that refer to each other by index.
 * One bounds-checked scanner walks chunks, records and sub-records alike and hands each whole
 * payload to a callback, so the readers check only a record's minimum length. Transitions are
 * first noted with the raw record numbers they carry and resolved after the scan, because a
 * transition may come before the states it refers to and state records of one name share a state.
 * Sorting by sequence comes last.
 */
#include "engine/runtime/state_machine_file.h"

#include "core/text.h"
#include "engine/runtime/chunk_bytes.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace vesk::engine {

namespace {

constexpr std::size_t kNameBytes = 32;
constexpr std::size_t kStateMinLength = 44;
constexpr std::size_t kTransitionMinLength = 48;

using chunk::f32At;
using chunk::u16At;
using chunk::u32At;

// Code page 1252 text of at most `size` bytes, ending at the first zero byte.
std::u16string cp1252Text(ByteView b, std::size_t pos, std::size_t size) {
    std::u16string out;
    // The size test comes before the read, so a name that fills all 32 bytes needs no terminator.
    for (std::size_t i = 0; i < size && b[pos + i] != 0; ++i) out += cp1252ToUtf16(b[pos + i]);
    return out;
}

// One record of a chunk: its tag and the bounds of its payload.
struct Record {
    std::uint32_t tag;
    std::size_t begin;
    std::size_t size;
};

// Calls `visit` for each record that lies whole inside [begin, end); stops at the first one
// that would pass `end`. All arithmetic is 64-bit, so a huge length cannot wrap.
template <typename Visit>
void scanRecords(ByteView b, std::size_t begin, std::size_t end, Visit&& visit) {
    std::size_t pos = begin;
    // pos never passes end, so the unsigned difference cannot wrap. A tail of fewer than 8 bytes
    // cannot hold a header and is ignored.
    while (end - pos >= 8) {
        const std::uint32_t tag = u32At(b, pos);
        const std::uint64_t size = u32At(b, pos + 4);
        // With 20 bytes left, a payload of 12 fits exactly, while 13 ends the scan.
        if (size > end - pos - 8) return;
        visit(Record{tag, pos + 8, static_cast<std::size_t>(size)});
        pos += 8 + static_cast<std::size_t>(size);
    }
}

// A transition record as read, before its state indexes are resolved.
struct NotedTransition {
    MachineTransition t;
    std::uint16_t sourceRecord;
    std::uint16_t targetRecord;
};

} // namespace

bool readStateMachineFile(ByteView bytes, MachineFile& out, std::string* error) {
    out = MachineFile{};
    if (bytes.size() < 8 || u32At(bytes, 0) != kMachineMagic) {
        if (error) *error = "not a state machine";
        return false;
    }
    // A length of 100 in a 60-byte file gives min(108, 60) = 60. The sum is taken in 64 bits, so a
    // length near the 32-bit limit cannot wrap to a small extent.
    const std::size_t extent =
        static_cast<std::size_t>(std::min<std::uint64_t>(8 + std::uint64_t{u32At(bytes, 4)}, bytes.size()));

    std::unordered_map<std::u16string, int> byName;
    std::vector<int> stateOfRecord;  // one entry per state record, merged or not
    std::vector<NotedTransition> noted;

    auto readState = [&](const Record& r) {
        if (r.size < kStateMinLength) return;
        std::u16string name = cp1252Text(bytes, r.begin, kNameBytes);
        const std::uint32_t flags = u32At(bytes, r.begin + 32);
        const float timeout = f32At(bytes, r.begin + 36);
        // The size passed here is the index the new state gets from the push_back below; a name
        // already known keeps its first index.
        auto [it, fresh] = byName.try_emplace(name, static_cast<int>(out.states.size()));
        if (fresh) {
            MachineState s;
            s.name = std::move(name);
            s.flags = flags;
            s.timeout = (flags & kStateTimed) ? timeout : 0.0f;
            out.states.push_back(std::move(s));
        } else {
            MachineState& s = out.states[static_cast<std::size_t>(it->second)];
            s.flags |= flags;
            // A later record without the timed flag leaves an earlier time-out alone, although its
            // flags are still added.
            if (flags & kStateTimed) s.timeout = timeout;
        }
        // Records named A, B, A give 0, 1, 0, so record number 2 in a transition means state 0. A
        // record that is too short has returned above and takes no number.
        stateOfRecord.push_back(it->second);
    };

    auto readTransition = [&](const Record& r) {
        if (r.size < kTransitionMinLength) return;
        NotedTransition n;
        n.t.event = cp1252Text(bytes, r.begin, kNameBytes);
        n.t.flags = u32At(bytes, r.begin + 32);
        n.t.sequence = u32At(bytes, r.begin + 36);
        n.sourceRecord = u16At(bytes, r.begin + 40);
        n.targetRecord = u16At(bytes, r.begin + 42);
        scanRecords(bytes, r.begin + kTransitionMinLength, r.begin + r.size, [&](const Record& sub) {
            if (sub.tag == kMachineConditionTag) {
                n.t.conditionText = cp1252Text(bytes, sub.begin, sub.size);
                n.t.hasCondition = true;
            } else if (sub.tag == kMachineActionTag) {
                n.t.actionText = cp1252Text(bytes, sub.begin, sub.size);
                n.t.hasAction = true;
            }
        });
        noted.push_back(std::move(n));
    };

    scanRecords(bytes, 8, extent, [&](const Record& chunk) {
        scanRecords(bytes, chunk.begin, chunk.begin + chunk.size, [&](const Record& r) {
            if (r.tag == kMachineStateTag) readState(r);
            else if (r.tag == kMachineTransitionTag) readTransition(r);
        });
    });

    // A record number past the last state becomes kNoState: as a source it matches the idle
    // machine, as a target it stops the machine.
    auto stateAt = [&](std::uint16_t record) {
        return record < stateOfRecord.size() ? stateOfRecord[record] : kNoState;
    };
    out.transitions.reserve(noted.size());
    for (NotedTransition& n : noted) {
        n.t.source = stateAt(n.sourceRecord);
        n.t.target = stateAt(n.targetRecord);
        out.transitions.push_back(std::move(n.t));
    }
    // The sort must be stable so that transitions of equal sequence are still tried in file order.
    std::stable_sort(out.transitions.begin(), out.transitions.end(),
                     [](const MachineTransition& a, const MachineTransition& b) { return a.sequence < b.sequence; });
    return true;
}

} // namespace vesk::engine
