#pragma once
// The state-machine file: states and transitions of one machine, little-endian chunks of
// records. Pure reader: bytes in, record and error text out; touches nothing else.
//
//   0  u32 magic 0x05000000
//   4  u32 length L: the parse extent is 8 + L bytes, never beyond the bytes given
//   8  chunks: u32 tag (any), u32 length n, n bytes of records (u32 tag, u32 length m, m bytes)
//
// State record (0x05010100, m >= 44): name[32] (cp1252, to the first zero), u32 flags,
// f32 time-out (taken with the timed flag), 4 unread bytes.
// Transition record (0x05020100, m >= 48): event[32] (empty: the automatic event), u32 flags,
// u32 sequence, u16 source index, u16 target index, 4 unread bytes, then sub-records to the end
// of the record: 0x05020101 condition text, 0x05020102 action text (cp1252, to the first zero;
// a later one replaces an earlier one).
// A chunk or record that would pass its container ends the scan of that container; short or
// unknown records are skipped.
#include "core/bytes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::engine {

inline constexpr std::uint32_t kMachineMagic = 0x05000000;
inline constexpr std::uint32_t kMachineStateTag = 0x05010100;
inline constexpr std::uint32_t kMachineTransitionTag = 0x05020100;
inline constexpr std::uint32_t kMachineConditionTag = 0x05020101;
inline constexpr std::uint32_t kMachineActionTag = 0x05020102;

// Flag bits of a state.
inline constexpr std::uint32_t kStateAutomatic = 1;  // on entry, try its automatic ("") transitions
inline constexpr std::uint32_t kStateTimed = 2;      // queue "timeout" after the time-out
inline constexpr std::uint32_t kStateInitial = 4;    // candidate for reset
inline constexpr std::uint32_t kStateFinal = 8;      // entering it ends the machine
// Flag bit of a transition: go back along the return chain instead of to the target.
inline constexpr std::uint32_t kTransitionReturn = 1;

inline constexpr int kNoState = -1;

struct MachineState {
    std::u16string name;
    std::uint32_t flags = 0;
    float timeout = 0.0f;        // seconds; meaningful with kStateTimed
    int returnLink = kNoState;   // state this one was entered from while on the return chain
};

// A compiled condition or action: an offset into the machine object's code and its local count.
struct MachineFragment {
    std::uint32_t offset = 0;
    std::uint16_t localCount = 0;
    bool compiled = false;
};

struct MachineTransition {
    std::u16string event;  // empty: the automatic event
    std::uint32_t flags = 0;
    std::uint32_t sequence = 0;  // tried in ascending order
    int source = kNoState;       // kNoState: applies while the machine has no current state
    int target = kNoState;       // kNoState: the machine stops
    std::u16string conditionText;  // a script expression
    std::u16string actionText;     // script statements
    bool hasCondition = false;
    bool hasAction = false;
    MachineFragment condition;
    MachineFragment action;
};

struct MachineFile {
    // File order; a state record whose name was seen before merges into that state.
    std::vector<MachineState> states;
    // Stably sorted by ascending sequence; source and target index `states`.
    std::vector<MachineTransition> transitions;
};

// Reads a whole file. False with "not a state machine" (and `out` empty) when the bytes are
// shorter than 8 or lack the magic; any other content reads as far as it is whole.
bool readStateMachineFile(ByteView bytes, MachineFile& out, std::string* error = nullptr);

} // namespace vesk::engine
