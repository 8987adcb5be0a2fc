// The readers of the saved simulation sections on arbitrary bytes: the agents sections with their
// records, inline nodes and path chunks, path decoding over a small lane graph, name tables and
// counted lists. Nothing reads out of bounds, loops without end or allocates beyond what the
// bytes allow, whatever the counts and lengths say.
#include "engine/sim/lane_graph.h"
#include "engine/sim/save_format.h"
#include "engine/sim/transport/load.h"

#include <cstddef>
#include <cstdint>

using namespace vesk::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vesk::Bytes file(data, data + size);
    std::optional<sim::ChunkRef> lines;
    const std::vector<sim::SavedAgent> agents = sim::readSavedAgents(
        file, [](const std::string& name) { return static_cast<std::int32_t>(name.size() % 3) - 1; }, &lines);
    if (agents.size() > size / 8) __builtin_trap();
    if (lines && (lines->end > size || lines->payload > lines->end)) __builtin_trap();
    // Four nodes in a ring with a shortcut: out-links 0 and 1 exist, the rest do not.
    LaneGraph graph;
    graph.nodes.resize(4);
    for (int i = 0; i < 4; ++i) graph.nodes[static_cast<std::size_t>(i)].next = {(i + 1) % 4, (i + 2) % 4};
    std::size_t keys = 0;
    for (const sim::SavedAgent& a : agents) {
        keys += a.keys.size() + a.nodes.size() + a.codes.size();
        std::vector<int> path;
        sim::decodePath(graph, a, 0, path);
        if (path.size() > 64 * a.codes.size()) __builtin_trap();  // at most 8 steps a code
    }
    if (keys > size) __builtin_trap();
    const std::int64_t count = size > 0 ? data[0] * 1000 : 0;
    if (sim::readStringList(file, 0, size, count).size() > size) __builtin_trap();
    if (sim::readU32List(file, 0, size).size() > size / 4) __builtin_trap();
    return 0;
}
