#pragma once
// Placing a map file's saved traffic and transport lines on a new simulation.
#include "core/bytes.h"
#include "engine/sim/save_format.h"
#include "engine/sim/state.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;
struct SimState;

namespace sim {

// One agent record of the agents section as read: one unit of a saved consist.
struct SavedAgent {
    std::int32_t model = -1;      // through the section's name table; -1 outside it
    std::int32_t bodyNodes = 1;   // values below 2 count as 1
    std::uint16_t seed = 0;
    float offset = 0;             // into the first track node
    float speed = 0;
    std::uint32_t flags = 0;
    std::uint32_t firstKey = 0, prevKey = 0;
    std::uint32_t next = 0;       // 1-based record of the next unit, 0 for the last
    std::uint32_t head = 0;       // 1-based record of the head, 0 for a head
    render::Vec3 drift;
    std::vector<LaneNode> nodes;  // the record's own run-time nodes
    std::int32_t steps = 0;       // path steps still to decode; -1 parked
    std::vector<std::uint32_t> keys;
    std::uint32_t codeCount = 0, codeStart = 0;
    std::vector<std::uint32_t> codes;
    std::size_t unusableFloats = 0;  // saved floats the simulation cannot use, replaced or their node lost
    bool nodesUsable = true;         // false: a run-time node's position or cap is unusable; not placed
};

// The agent record at `payload` .. `end` of `bytes`; names map name indices to unit models.
SavedAgent readSavedAgent(ByteView bytes, std::size_t payload, std::size_t end, const std::vector<std::int32_t>& names);

// Every agent record of the file's agents sections, in file order; `lines` (when given) receives
// the last lines section. `modelOf` turns a name of a section's name table into a unit model.
std::vector<SavedAgent> readSavedAgents(ByteView file, const std::function<std::int32_t(const std::string&)>& modelOf,
                                        std::optional<ChunkRef>* lines = nullptr);

// Fills the transport and traffic of a freshly built state from the map file's bytes.
void loadTransport(script::VM& vm, GridObj* grid, SimState& state, const Bytes& file);
// Places the consists of the agent records; refs gets one mover index (or -1) per record.
void loadTraffic(script::VM& vm, SimState& state, const std::vector<SavedAgent>& agents, std::vector<SavedAgentRef>& refs);
// Appends the lanes of the head's saved path code that start at `node`; false when a code names a
// successor the node does not have.
bool decodePath(const LaneGraph& graph, const SavedAgent& head, int node, std::vector<int>& path);

// A test stand-in called after the saved sections are read, when installed.
extern std::function<void(script::VM&, GridObj*, SimState&, const Bytes&)> loadTransportOverride;

} // namespace sim

} // namespace vesk::engine
