#pragma once
// Writing the simulation's four map-file sections (agents, pedestrians, lines, citizens) when a
// map is saved. One save fixes the numbers the sections share (agent, walker and vehicle numbers,
// saved item indices, lane ids) in a save cache entry per simulation state, and writes the
// loaded file's agent and walker records that the running simulation never took over again.
//
// Main thread only, inside the map writer.
#include "core/bytes.h"
#include "engine/sim/save_format.h"
#include "engine/sim/state.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;

namespace sim {

// A record of the loaded file: the whole chunk [begin, end) and its model name.
struct LoadedRecord {
    std::size_t begin = 0, end = 0;
    std::string name;
    std::uint32_t next = 0;  // agent records: the next unit's number
};

struct SaveCache {
    std::weak_ptr<SimState> owner;  // the state the entry was built for
    std::uint64_t serial = 0;       // the save it was built in
    std::vector<std::uint32_t> itemRefs;
    std::vector<std::uint32_t> laneIds;
    std::vector<std::vector<std::uint32_t>> agentNumbers;  // per mover slot, one per unit
    std::vector<std::uint32_t> walkerNumbers;
    NameTable agentNames;
    std::shared_ptr<const Bytes> fileBytes;
    struct Loaded {
        std::vector<LoadedRecord> agents, walkers;
        std::vector<std::uint32_t> trains, aircraft, boats;
        std::vector<std::uint32_t> flying, ground;
        std::vector<std::uint32_t> lineVehicleAgents;
    } loaded;
    std::vector<std::size_t> carriedAgents, carriedWalkers;
    std::map<std::uint32_t, std::uint32_t> agentRenumber, walkerRenumber;
};

// Registers the four sections' rows with the map file (the simulation's loader reads them; the
// map reader checks their records against the counts; simSaveWriter writes them).
void registerSimSections();
// The rows' writer: the whole section of `tag` in `out` and true, or false to decline.
bool simSaveWriter(script::VM& vm, GridObj* grid, std::uint32_t tag, Bytes& out);

// Creates or rebuilds the entry of the grid's state for the current save.
SaveCache& buildSaveCache(script::VM& vm, GridObj& grid, const std::shared_ptr<SimState>& state);
// The entry of the state when it was built in the current save; null otherwise.
SaveCache* currentSaveCache(const SimState& state);
// Drops the state's entry; a dying state calls it, so that no later state at its address finds it.
void forgetSaveCache(const SimState* state);
// Entries in the cache (tests).
std::size_t saveCacheSize();

void writeAgentsSection(script::VM& vm, const SimState& state, SaveCache& cache, Bytes& out);
void writePedestriansSection(script::VM& vm, GridObj& grid, const SimState& state, SaveCache& cache, Bytes& out);
void writeLinesSection(script::VM& vm, const SimState& state, SaveCache& cache, Bytes& out);
void writeCitizensSection(const SimState& state, SaveCache& cache, Bytes& out);

// The "idName" of the model's template object as UTF-8; empty for none.
std::string modelIdName(script::VM& vm, const std::vector<UnitModel>& models, int model);

} // namespace sim

} // namespace vesk::engine
