/*
 * Writes the simulation's agents, pedestrians, lines and citizens into the chunks of a map save.
 * Saved things refer to each other by 1-based numbers, with 0 for none, so buildSaveCache first
 * numbers lanes, agents and walkers, and the section writers then look the numbers up in that
 * shared SaveCache. Records of the loaded file that no live object took over are numbered after
 * the live ones and copied with their links translated. simSaveWriter is the entry: the agents
 * section builds a fresh cache, the other sections reuse the one of the same save or build it if
 * there is none, and the citizens section drops it.
 */
#include "engine/sim/save.h"

#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/runtime/chunk_bytes.h"
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_file.h"
#include "engine/map/grid_object.h"
#include "engine/objects/model_obj.h"
#include "script/vm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vesk::engine::sim {

using chunk::beginChunk;
using chunk::endChunk;
using chunk::patchU32;
using chunk::putF32;
using chunk::putU16;
using chunk::putU32;
using chunk::putU8;
using chunk::u16At;
using chunk::u32At;

namespace {

// The most lane ids one agent record lists, and the longest chain of loaded records followed.
constexpr std::size_t kMaxListedIds = 60000;
constexpr std::size_t kMaxChainWalk = 256;

// One entry per simulation state, by address. An entry is trusted only for the state it was built
// for (`owner`) and only in the save that built it (`serial`): a state that died and a new one at
// its address never share tables.
// Never destroyed: states that die during exit still find it.
std::map<const SimState*, SaveCache>& saveCaches() {
    static auto* caches = new std::map<const SimState*, SaveCache>;
    return *caches;
}

// Erases the entries whose state is gone or whose owner no longer matches the key. The loop
// continues from what erase returns, since the erased iterator cannot be advanced.
void dropDeadEntries() {
    auto& caches = saveCaches();
    for (auto it = caches.begin(); it != caches.end();) {
        const std::shared_ptr<SimState> owner = it->second.owner.lock();
        it = owner && owner.get() == it->first ? std::next(it) : caches.erase(it);
    }
}

// Bounds-checked lookup with a signed index, so that -1 for "none" and an index past the end both
// give nullptr. The pointer goes into the vector and dies when the vector grows.
template <typename T>
const T* at(const std::vector<T>& v, std::int64_t i) {
    return i >= 0 && static_cast<std::uint64_t>(i) < v.size() ? &v[static_cast<std::size_t>(i)] : nullptr;
}

// The saved reference of a map item, where 0 means none. The table of the save decides, and it may
// itself give 0; an item past its end falls back to its index plus one, so item 6 becomes 7.
std::uint32_t savedItemIndex(const SaveCache& cache, std::int64_t item) {
    if (item < 0) return 0;
    if (static_cast<std::uint64_t>(item) < cache.itemRefs.size()) return cache.itemRefs[static_cast<std::size_t>(item)];
    return static_cast<std::uint32_t>(item + 1);
}

// Units of a mover are numbered in a row, and the first one stands for the whole consist. An
// unsaved mover has an empty list, so a reference to it becomes 0.
std::uint32_t firstAgentNumber(const SaveCache& cache, std::int64_t mover) {
    const std::vector<std::uint32_t>* numbers = at(cache.agentNumbers, mover);
    return numbers && !numbers->empty() ? numbers->front() : 0;
}

// Number 0 means that the old record was not carried over. Links then end there, and writeList
// leaves the entry out.
std::uint32_t renumbered(const std::map<std::uint32_t, std::uint32_t>& map, std::uint32_t old) {
    const auto it = map.find(old);
    return it == map.end() ? 0 : it->second;
}

// At least 1, also for a unit without a model or with a length of zero or less, because the body
// word of a record must not be 0.
std::int32_t modelLengthWord(const SimState& state, const Unit& unit) {
    const UnitModel* m = unitModelOf(state, unit);
    return std::max(m ? m->length : 1, 1);
}

// Collects from the loaded file what a new save may have to carry over: the place, name and next
// link of each agent and walker record, the number lists, and the agents that line vehicles name.
// Records are pushed in file order, so entry j is the record that the file refers to as j + 1.
// Without a file everything stays empty.
void readLoadedFile(SaveCache& cache) {
    if (!cache.fileBytes) return;
    const ByteView file(*cache.fileBytes);
    const std::size_t extent = fileExtent(file);
    // 32 bytes in front of the sections and 8 for one chunk header: below 40 there is no section
    // to walk.
    if (extent < 40) return;
    ChunkWalk sections(file, 32, extent);
    for (ChunkRef section; sections.next(section);) {
        const std::uint32_t nameCount = section.size() >= 4 ? u32At(file, section.payload) : 0;
        if (section.tag == kLinesSectionTag) {
            // The start is held to the section's end, so a section shorter than its 16 header
            // bytes gives an empty walk instead of a start beyond the end.
            ChunkWalk lines(file, std::min(section.payload + 16, section.end), section.end);
            for (ChunkRef line; lines.next(line);) {
                if (line.tag != kLineTag) continue;
                ChunkWalk subs(file, std::min(line.payload + kLineFixed, line.end), line.end);
                for (ChunkRef v; subs.next(v);)
                    if (v.tag == kLineVehicleTag && v.size() >= 12) cache.loaded.lineVehicleAgents.push_back(u32At(file, v.payload));
            }
        } else if (section.tag == kPedestriansSectionTag || section.tag == kAgentsSectionTag) {
            // Both sections have the same shape: 8 header bytes, a name table, the records and
            // then number lists. Only the tags differ, and that only agents have a next link.
            const bool agents = section.tag == kAgentsSectionTag;
            std::vector<std::string> names;
            ChunkWalk subs(file, std::min(section.payload + 8, section.end), section.end);
            for (ChunkRef c; subs.next(c);) {
                if (c.tag == (agents ? kAgentNamesTag : kWalkerNamesTag)) {
                    // Names are resolved as the records are met, so the table has to come before
                    // them; a record in front of it keeps an empty name.
                    names = readStringList(file, c.payload, c.end, nameCount);
                } else if (c.tag == (agents ? kAgentTag : kWalkerTag)) {
                    LoadedRecord r;
                    // The range starts at the chunk header, 8 bytes before the payload, since
                    // copyRecord copies header and payload together.
                    r.begin = c.begin;
                    r.end = c.end;
                    const std::uint16_t name = c.size() < 12 ? 0 : u16At(file, c.payload);
                    if (name < names.size()) r.name = names[name];
                    // The word at 16 is the number of the consist's next unit, at the place where
                    // writeAgentsSection puts it; 0 ends the chain.
                    if (agents && c.size() >= 28) r.next = u32At(file, c.payload + 16);
                    (agents ? cache.loaded.agents : cache.loaded.walkers).push_back(std::move(r));
                } else if (agents && c.tag == kTrainListTag) {
                    cache.loaded.trains = readU32List(file, c.payload, c.end);
                } else if (agents && c.tag == kAircraftListTag) {
                    cache.loaded.aircraft = readU32List(file, c.payload, c.end);
                } else if (agents && c.tag == kBoatListTag) {
                    cache.loaded.boats = readU32List(file, c.payload, c.end);
                } else if (!agents && c.tag == kFlyingListTag) {
                    cache.loaded.flying = readU32List(file, c.payload, c.end);
                } else if (!agents && c.tag == kGroundListTag) {
                    cache.loaded.ground = readU32List(file, c.payload, c.end);
                }
            }
        }
    }
}

// Gives each lane node the id under which a record can name it. Water lanes are matched by their
// end points, paths of items get an id from the item's reference and the path's index. What stays
// 0 has no id: moverSaved refuses a mover on such a node unless it is a runtime lane, which is
// written out in full.
void numberLaneNodes(const GridObj& grid, const SimState& state, SaveCache& cache) {
    const LaneGraph& graph = state.graph;
    cache.laneIds.assign(graph.nodes.size(), 0);
    if (graph.waterLanes > 0 && grid.data) {
        std::vector<LaneNode> lattice;
        // The lattice is built anew from the map, because the ids follow its order and not the
        // order of the graph's nodes.
        waterLattice(*grid.data, grid.data->cellFlags, lattice);
        std::map<std::array<long, 4>, std::uint32_t> byEnds;
        // End points are compared in eighths of a unit, so that tiny float differences still
        // match: 1.25 and 1.26 both give 10.
        auto key = [](const LaneNode& n) {
            return std::array<long, 4>{std::lround(8 * n.p0.x), std::lround(8 * n.p0.z), std::lround(8 * n.p1.x),
                                       std::lround(8 * n.p1.z)};
        };
        // Ids run backwards through the lattice: of three lanes the first gets kWaterLaneId + 2
        // and the last kWaterLaneId. Of two lanes with the same ends the later one wins.
        for (std::size_t i = 0; i < lattice.size(); ++i)
            byEnds[key(lattice[i])] = kWaterLaneId + static_cast<std::uint32_t>(lattice.size() - 1 - i);
        // The water lanes are taken to be the first waterLanes nodes of the graph. A node without
        // a match keeps id 0.
        for (std::size_t n = 0; n < graph.waterLanes && n < graph.nodes.size(); ++n)
            if (auto it = byEnds.find(key(graph.nodes[n])); it != byEnds.end()) cache.laneIds[n] = it->second;
    }
    for (std::size_t i = 0; i < graph.itemNodes.size(); ++i) {
        std::uint32_t r = static_cast<std::uint32_t>(i + 1);
        if (i < cache.itemRefs.size()) {
            r = cache.itemRefs[i];
            // An item without a saved reference leaves its paths at 0, as no id built on it could
            // be resolved.
            if (r == 0) continue;
        }
        const std::vector<int>& paths = graph.itemNodes[i];
        // The path index fills the low 8 bits: path 5 of reference 3 is 3 * 256 + 5 = 773. Path
        // 256 would give 1024, which is path 0 of reference 4, hence the limit.
        for (std::size_t p = 0; p < std::min<std::size_t>(256, paths.size()); ++p)
            if (paths[p] >= 0 && static_cast<std::size_t>(paths[p]) < cache.laneIds.size())
                cache.laneIds[static_cast<std::size_t>(paths[p])] = r * 256 + static_cast<std::uint32_t>(p);
    }
}

// Needs the lane ids, so numberLaneNodes has to run first. Every node of the track must be
// nameable, by id or as a runtime lane, because the record lists lanes and one that cannot be
// named would break the path. A refused mover gets no numbers and references to it are saved as 0.
bool moverSaved(const SimState& state, const SaveCache& cache, const Mover& mv) {
    if (mv.state != MoverState::Active || mv.track.nodes.empty() || mv.units.empty()) return false;
    for (const int node : mv.track.nodes) {
        const LaneNode* n = at(state.graph.nodes, node);
        if (!n) return false;
        if (cache.laneIds[static_cast<std::size_t>(node)] == 0 && !(n->flags & kLaneRuntime)) return false;
    }
    return true;
}

// A record shorter than 12 bytes reads as naming the first entry of the name table it is saved
// with (readLoadedFile): it brings no name of its own into that table, or the next save would
// write the table without it.
bool holdsItsName(const LoadedRecord& r) { return r.end - r.begin >= 8 + 12; }

} // namespace

// Reads the idName member of the model's script template. The result is empty for an index out of
// range, a model without a template or a template without that member, and records then use the
// empty name.
std::string modelIdName(script::VM& vm, const std::vector<UnitModel>& models, int model) {
    const UnitModel* m = at(models, model);
    if (!m || !m->templateObject) return {};
    const std::optional<script::Value> name = templateMember(vm, m->templateObject, u"idName");
    return name ? utf16ToUtf8(vm.toStr(*name)) : std::string();
}

std::size_t saveCacheSize() { return saveCaches().size(); }

void forgetSaveCache(const SimState* state) { saveCaches().erase(state); }

// Nullptr tells the caller to build anew, also when the entry is a leftover of an earlier save:
// movers and walkers may have changed since, and its numbers would no longer fit.
SaveCache* currentSaveCache(const SimState& state) {
    auto& caches = saveCaches();
    const auto it = caches.find(&state);
    if (it == caches.end() || it->second.serial != gridSaveSerial() || it->second.owner.lock().get() != &state) return nullptr;
    return &it->second;
}

// Decides what is saved and under which number. The order matters: item references before lane
// ids, lane ids before the movers are judged, live numbers before carried ones. Records hold no
// number of their own, their position is it, so the section writers must go through the same lists
// in the same order.
SaveCache& buildSaveCache(script::VM& vm, GridObj& grid, const std::shared_ptr<SimState>& shared) {
    dropDeadEntries();
    const SimState& state = *shared;
    SaveCache& cache = saveCaches()[&state];
    // The entry may still hold the tables of an earlier save, and the lists below are appended to.
    cache = SaveCache{};
    cache.owner = shared;
    cache.serial = gridSaveSerial();
    if (grid.data) cache.itemRefs = savedItemRefs(*grid.data);
    numberLaneNodes(grid, state, cache);

    // Numbers start at 1 and count units, not movers: movers of three and one units get 1 to 3 and
    // 4, and the first carried record then gets 5.
    std::uint32_t next = 1;
    cache.agentNumbers.assign(state.movers.size(), {});
    for (std::size_t m = 0; m < state.movers.size(); ++m) {
        const Mover& mv = state.movers[m];
        if (!moverSaved(state, cache, mv)) continue;
        for (const Unit& u : mv.units) {
            cache.agentNumbers[m].push_back(next++);
            // The name table is written in front of the records, so each name a record will use
            // has to be in it by then. The calls while writing only find the index again.
            internName(cache.agentNames, modelIdName(vm, state.models, u.model));
        }
    }
    std::uint32_t nextWalker = 1;
    cache.walkerNumbers.assign(state.walkers.size(), 0);
    // Walkers that are not active or have no model keep 0: no record is written for them and
    // references to them come out as none.
    for (std::size_t w = 0; w < state.walkers.size(); ++w)
        if (state.walkers[w].active == 1 && state.walkers[w].model >= 0) cache.walkerNumbers[w] = nextWalker++;

    // The offsets of the loaded records point into these bytes, so the cache holds on to them
    // until the records are copied.
    cache.fileBytes = grid.fileBytes;
    readLoadedFile(cache);

    const std::size_t loadedAgents = cache.loaded.agents.size();
    std::vector<std::uint8_t> taken(loadedAgents, 0);
    // Marks a record and the units linked behind it as replaced, so that no part of a consist is
    // carried over without its head. Entry 3 with next 5 leads to entry 4, because links are
    // 1-based. A link past the end stops the walk, and so does a record already taken, which also
    // ends a circular chain.
    auto takeChain = [&](std::size_t j) {
        for (std::size_t walked = 0; walked < kMaxChainWalk && j < loadedAgents && !taken[j]; ++walked) {
            taken[j] = 1;
            const std::uint32_t n = cache.loaded.agents[j].next;
            if (n == 0) break;
            j = n - 1;
        }
    };
    // A record with a non-negative reference has a live counterpart in the state; carrying it over
    // as well would save it twice.
    for (std::size_t j = 0; j < loadedAgents; ++j)
        if (j < state.loadedAgentRefs.size() && state.loadedAgentRefs[j] >= 0) takeChain(j);
    // The lines section is written from the live lines alone, so the old agents of line vehicles
    // are dropped even without a live reference; carried over, they would belong to no line.
    for (const std::uint32_t a : cache.loaded.lineVehicleAgents)
        if (a >= 1 && a <= loadedAgents) takeChain(a - 1);
    // The rest is carried over behind the live agents. With seven live units, old record 4 (entry
    // 3) as the first carried one becomes number 8, and agentRenumber maps 4 to 8 for the links
    // and lists.
    for (std::size_t j = 0; j < loadedAgents; ++j) {
        if (taken[j]) continue;
        cache.carriedAgents.push_back(j);
        cache.agentRenumber[static_cast<std::uint32_t>(j + 1)] = next++;
        if (holdsItsName(cache.loaded.agents[j])) internName(cache.agentNames, cache.loaded.agents[j].name);
    }
    // Walkers work the same way, but stand alone, so there are no chains to follow.
    for (std::size_t j = 0; j < cache.loaded.walkers.size(); ++j) {
        if (j < state.loadedWalkerRefs.size() && state.loadedWalkerRefs[j] >= 0) continue;
        cache.carriedWalkers.push_back(j);
        cache.walkerRenumber[static_cast<std::uint32_t>(j + 1)] = nextWalker++;
    }
    return cache;
}

namespace {

// A carried-over record copied whole with the fields given patched where they lie inside it.
void copyRecord(const SaveCache& cache, const LoadedRecord& r, std::uint16_t name,
                const std::vector<std::pair<std::size_t, std::uint32_t>>& words, Bytes& out) {
    // Carried records exist only if readLoadedFile had a file, so the bytes are there. The offsets
    // in `words` count from the payload, after the 8 header bytes.
    const Bytes& file = *cache.fileBytes;
    const std::size_t start = out.size();
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(r.begin), file.begin() + static_cast<std::ptrdiff_t>(r.end));
    // A record cut by its section keeps its cut size in its length word.
    patchU32(out, start + 4, static_cast<std::uint32_t>(r.end - r.begin - 8));
    const std::size_t payload = start + 8, size = r.end - r.begin - 8;
    // The name index is the first word of the payload, low byte first. It is always replaced,
    // since the new name table has its own order.
    if (size >= 2) {
        out[payload] = static_cast<std::uint8_t>(name);
        out[payload + 1] = static_cast<std::uint8_t>(name >> 8);
    }
    // A word that does not fit wholly into a cut record is skipped; writing it would run into the
    // bytes after the record.
    for (const auto& [off, value] : words)
        if (size >= off + 4) patchU32(out, payload + off, value);
}

// Joins the live numbers with the loaded ones in their new numbering. Loaded entries whose record
// was not carried over fall out, so with live {1}, loaded {2, 5} and only 5 mapped to 9 the list
// is {1, 9}. The count is taken after that.
void writeList(std::uint32_t tag, const std::vector<std::uint32_t>& live, const std::vector<std::uint32_t>& loaded,
               const std::map<std::uint32_t, std::uint32_t>& renumber, Bytes& out) {
    std::vector<std::uint32_t> all = live;
    for (const std::uint32_t old : loaded)
        if (const std::uint32_t n = renumbered(renumber, old)) all.push_back(n);
    const std::size_t len = beginChunk(out, tag);
    putU32(out, static_cast<std::uint32_t>(all.size()));
    for (const std::uint32_t n : all) putU32(out, n);
    endChunk(out, len);
}

void putVec3(Bytes& out, const render::Vec3& v) {
    putF32(out, v.x);
    putF32(out, v.y);
    putF32(out, v.z);
}

// Writes a runtime lane in full, as it has no id that the map could give back. Its two end
// directions are stored as quaternions.
void writeInlineNode(const LaneNode& n, Bytes& out) {
    const std::size_t len = beginChunk(out, kInlineNodeTag);
    putU32(out, n.flags & ~kLaneRemoved);
    putU32(out, static_cast<std::uint32_t>(n.cellX));
    putU32(out, static_cast<std::uint32_t>(n.cellZ));
    putVec3(out, n.p0);
    for (const float f : directionQuat(n.t0)) putF32(out, f);
    putVec3(out, n.p1);
    for (const float f : directionQuat(n.t1)) putF32(out, f);
    putF32(out, n.length);
    putF32(out, n.speed);
    putF32(out, n.curveSpeed);
    putU32(out, 0);
    endChunk(out, len);
}

// The route of a moving consist from track index `e` to the end, packed; false when a step
// cannot be packed.
bool packRoute(const SimState& state, const Track& track, std::size_t e, std::vector<std::uint8_t>& codes, float& time) {
    std::vector<int> links;
    time = 0;
    for (std::size_t i = e; i + 1 < track.nodes.size(); ++i) {
        const LaneNode* from = at(state.graph.nodes, track.nodes[i]);
        const LaneNode* to = at(state.graph.nodes, track.nodes[i + 1]);
        if (!from || !to) return false;
        // A step is stored as the index of the next node among the successors of the current one:
        // with successors {7, 9}, going to 9 is link 1. If the graph no longer links the two
        // nodes, the route cannot be expressed and the function gives up.
        const auto it = std::find(from->next.begin(), from->next.end(), track.nodes[i + 1]);
        if (it == from->next.end()) return false;
        links.push_back(static_cast<int>(it - from->next.begin()));
        // Time counts the lanes entered, not the one at `e`. Lanes with speed 0 add nothing, which
        // avoids the division by zero.
        if (to->speed != 0) time += to->length / to->speed;
    }
    return packLaneSteps(links, codes);
}

} // namespace

// Writes the live agents, then the carried ones, in the order in which buildSaveCache numbered
// them; another order would make links, lists, lines and citizens point at wrong agents. The lists
// come last and name just the first unit of each consist.
void writeAgentsSection(script::VM& vm, const SimState& state, SaveCache& cache, Bytes& out) {
    (void)vm;
    const std::size_t section = beginChunk(out, kAgentsSectionTag);
    std::uint32_t total = static_cast<std::uint32_t>(cache.carriedAgents.size());
    for (const auto& numbers : cache.agentNumbers) total += static_cast<std::uint32_t>(numbers.size());
    // These two words are the 8 header bytes registered in kLayouts. The names must be complete
    // here, before the first record.
    putU32(out, static_cast<std::uint32_t>(cache.agentNames.names.size()));
    putU32(out, total);
    std::size_t len = beginChunk(out, kAgentNamesTag);
    writeNameTable(cache.agentNames.names, out);
    endChunk(out, len);

    std::vector<std::uint32_t> trains, aircraft, boats;
    for (std::size_t m = 0; m < state.movers.size(); ++m) {
        const std::vector<std::uint32_t>& numbers = cache.agentNumbers[m];
        if (numbers.empty()) continue;
        const Mover& mv = state.movers[m];
        if (mv.rail == 1) trains.push_back(numbers.front());
        if (mv.aircraft == 1) aircraft.push_back(numbers.front());
        if (mv.boat == 1) boats.push_back(numbers.front());
        const Track& track = mv.track;
        const std::size_t units = mv.units.size();
        std::vector<float> rear(units);
        std::vector<std::size_t> first(units);
        for (std::size_t u = 0; u < units; ++u) {
            // Each unit lies its own length behind the one ahead: position 50 with following units
            // of 12 and 10 gives 50, 38 and 28. A unit may hang out behind the start of the track;
            // its lane is then looked up at 0, while rear keeps the negative value.
            rear[u] = u == 0 ? mv.pos : rear[u - 1] - unitLength(state, mv.units[u]);
            first[u] = track.at(std::max(rear[u], 0.0f));
        }
        // Cannot wrap around: moverSaved lets no mover with an empty track through.
        const std::size_t last = track.nodes.size() - 1;
        // `e` is the last lane listed by id; the route chunk covers what follows. claimEnd is
        // exclusive, so with the head on index 2, claimEnd 5 and last index 9, lanes 3 and 4 are
        // listed and 5 steps are left for the route.
        std::size_t e = first[0];
        if (!mv.parked && mv.claimEnd > static_cast<std::int32_t>(first[0]))
            e = std::min(static_cast<std::size_t>(mv.claimEnd - 1), last);
        // -1 stands for a parked mover, 0 for no packed route, and a positive value counts the
        // lanes after `e`.
        std::int32_t steps = -1;
        std::vector<std::uint8_t> codes;
        float time = 0;
        if (!mv.parked) {
            steps = 0;
            if (e < last) {
                if (packRoute(state, track, e, codes, time)) {
                    steps = static_cast<std::int32_t>(last - e);
                } else {
                    // A route that cannot be packed is not lost: with `e` at the end, its lanes
                    // are listed one by one instead, up to kMaxListedIds. packRoute may have left
                    // partial values, so they are cleared.
                    codes.clear();
                    time = 0;
                    e = last;
                }
            }
        }
        const VehicleState* vehicle = at(state.vehicles, mv.vehicle);
        const LineState* line = vehicle ? at(state.lines, vehicle->line) : nullptr;
        const std::int32_t lineType = line ? static_cast<std::int32_t>(line->type) : -1;

        for (std::size_t u = 0; u < units; ++u) {
            const Unit& unit = mv.units[u];
            // Inline lanes are numbered per record. laneId hands out kInlineLaneId plus the
            // position in this list, and the nodes are written after the ids in the same order, so
            // the list must not be sorted or thinned out.
            std::vector<int> inlineNodes;
            auto laneId = [&](int node) -> std::uint32_t {
                const std::uint32_t id = cache.laneIds[static_cast<std::size_t>(node)];
                if (id != 0 || !(state.graph.nodes[static_cast<std::size_t>(node)].flags & kLaneRuntime)) return id;
                inlineNodes.push_back(node);
                return kInlineLaneId + static_cast<std::uint32_t>(inlineNodes.size() - 1);
            };
            const std::uint32_t firstId = laneId(track.nodes[first[u]]);
            // 0 when the unit stands on the first lane of its track and nothing lies behind it.
            const std::uint32_t prevId = first[u] == 0 ? 0 : laneId(track.nodes[first[u] - 1]);
            std::vector<std::uint32_t> ids;
            // Lists the lanes after the unit's own up to `e`. For a following unit this includes
            // the lanes between it and the head.
            if (!mv.parked)
                for (std::size_t i = first[u] + 1; i <= e && ids.size() < kMaxListedIds; ++i) ids.push_back(laneId(track.nodes[i]));
            const std::uint32_t k = static_cast<std::uint32_t>(ids.size());

            // A parked or rail mover gives each unit the body count of the whole mover. Otherwise
            // the head of a normal mover and both ends of a line vehicle of type 2 or higher use
            // it, and the remaining units use the length of their model.
            std::int32_t body;
            const bool head = u == 0, tail = u + 1 == units;
            if (mv.parked || mv.rail) body = mv.bodyNodes;
            else if (mv.lineVehicle && lineType >= 2) body = head || tail ? mv.bodyNodes : modelLengthWord(state, unit);
            else if (mv.lineVehicle) body = modelLengthWord(state, unit);
            else body = head ? mv.bodyNodes : modelLengthWord(state, unit);
            // Written as 16 bits below, so it is held to that range and never 0.
            body = std::clamp(body, 1, 0xFFFF);
            // Room for twice the body plus 4, or for the listed lanes if there are more, rounded
            // up to an even number: body 3 gives 10, and 15 lanes with that body give 16. The cap
            // is the largest even 16-bit value, above kMaxListedIds, so the list fits.
            std::uint32_t slots = std::max<std::uint32_t>(2 * static_cast<std::uint32_t>(body) + 4, k);
            slots = std::min<std::uint32_t>((slots + 1) & ~1u, 0xFFFE);

            // For the head, its own lane and those listed. For a following unit, the number of
            // lanes to the unit ahead, at least 1 when both share a lane: indices 7 and 4 give 3.
            std::int32_t span = 1;
            if (!mv.parked) {
                if (head) span = static_cast<std::int32_t>(k) + 1;
                else span = std::max<std::int32_t>(static_cast<std::int32_t>(first[u - 1]) - static_cast<std::int32_t>(first[u]), 1);
            }
            // The halted and broken bits go on the first unit alone, while the bits taken from the
            // mover or its line are repeated on each unit.
            std::uint32_t flags = 0;
            if (unit.reversed) flags |= 0x2;
            if (mv.lineVehicle) flags |= 0x200;
            if (head && vehicle && vehicle->halted) flags |= 0x400;
            if (mv.reckless) flags |= 0x800;
            if (lineType == 3) flags |= 0x1000;
            if (mv.parked && mv.citizen >= 0) flags |= 0x2000;
            if (head && vehicle && vehicle->broken) flags |= 0x10000;
            if (mv.crashed) flags |= 0x40000;

            const std::size_t record = beginChunk(out, kAgentTag);
            putU16(out, internName(cache.agentNames, modelIdName(vm, state.models, unit.model)));
            putU16(out, static_cast<std::uint16_t>(slots));
            putU16(out, static_cast<std::uint16_t>(body));
            putU16(out, 0);
            putU16(out, static_cast<std::uint16_t>(std::min<std::uint32_t>(k, 0xFFFF)));
            // Only the low 16 bits are kept; if they are 0, the mover's id takes their place.
            const std::uint16_t seed = static_cast<std::uint16_t>(unit.seed);
            putU16(out, seed != 0 ? seed : mv.id);
            // Distance into the lane in 16.16 fixed point: 1.5 becomes 98304. It is negative for a
            // unit behind the start of the track, -0.25 giving -16384. The clamp comes before the
            // cast because converting a double outside the integer's range is undefined.
            const float into = rear[u] - track.starts[first[u]];
            const double fixed = std::trunc(static_cast<double>(into) * 65536.0);
            putU32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::clamp(fixed, -2147483648.0, 2147483647.0))));
            // Links to the next unit and to the head, the words at 16 and 20 of the payload that
            // are read and patched for carried records. The last unit has no next, and neither a
            // head nor a rail unit names a head.
            putU32(out, tail ? 0 : cache.agentNumbers[m][u + 1]);
            putU32(out, head || mv.rail ? 0 : cache.agentNumbers[m][0]);
            putF32(out, mv.speed);
            putU32(out, 0);
            putF32(out, mv.stuckTime);
            putU32(out, 0);
            putU32(out, 0);
            putU32(out, static_cast<std::uint32_t>(mv.parked ? 0 : span - 1));
            putU32(out, static_cast<std::uint32_t>(span));
            putU32(out, 0);
            putU32(out, mv.parked ? 0xFFFFFFFFu : 0);
            putU32(out, static_cast<std::uint32_t>(head ? steps : -1));
            putU32(out, flags);
            putU32(out, firstId);
            putU32(out, prevId);
            putVec3(out, mv.drift);
            for (const std::uint32_t id : ids) putU32(out, id);
            for (const int node : inlineNodes) writeInlineNode(state.graph.nodes[static_cast<std::size_t>(node)], out);
            // The route is kept once per consist, with its head; the other units write an empty
            // path chunk.
            if (head && steps >= 1) writePathChunk(out, static_cast<std::uint32_t>(steps), codes, time);
            else writePathChunk(out, 0, {}, 0);
            endChunk(out, record);
        }
    }
    // Carried records follow in the order of carriedAgents, the order of their new numbers.
    for (const std::size_t j : cache.carriedAgents) {
        const LoadedRecord& r = cache.loaded.agents[j];
        const Bytes& file = *cache.fileBytes;
        const std::size_t payload = r.begin + 8, size = r.end - payload;
        // Links still use the numbering of the loaded file. They are translated, and a link to a
        // record that was not carried over becomes 0; a record too short for a link counts as
        // having none.
        const std::uint32_t next = size >= 20 ? u32At(file, payload + 16) : 0;
        const std::uint32_t head = size >= 24 ? u32At(file, payload + 20) : 0;
        copyRecord(cache, r, holdsItsName(r) ? internName(cache.agentNames, r.name) : 0,
                   {{16, renumbered(cache.agentRenumber, next)}, {20, renumbered(cache.agentRenumber, head)}}, out);
    }
    writeList(kTrainListTag, trains, cache.loaded.trains, cache.agentRenumber, out);
    writeList(kAircraftListTag, aircraft, cache.loaded.aircraft, cache.agentRenumber, out);
    writeList(kBoatListTag, boats, cache.loaded.boats, cache.agentRenumber, out);
    endChunk(out, section);
}

namespace {

// The 2-bit walk value of quarter cell (x, z) on layer `layer`; 0 outside the grid or its decks.
int savedWalkClass(const SimState& state, std::int64_t x, std::int64_t z, int layer) {
    // Each cell has 4 x 4 quarters with 2 bits each in one word. Quarter (6, 9) lies in column 1
    // of row 2, slot 2 + 4 * 1 = 6, so its value is in bits 12 and 13.
    if (x < 0 || z < 0 || x >= 4 * std::int64_t{state.walkWidth} || z >= 4 * std::int64_t{state.walkLength}) return 0;
    const std::size_t cell = static_cast<std::size_t>((z / 4) * state.walkWidth + x / 4);
    const int slot = static_cast<int>((x % 4) + 4 * (z % 4));
    std::uint32_t word = 0;
    if (layer == 0) {
        if (cell >= state.walkBits.size()) return 0;
        word = state.walkBits[cell];
    } else {
        // Layer 0 is the ground with its own table; layer 1 is the first entry of the cell's list.
        // A cell without decks, or with fewer than asked for, gives 0.
        const std::int32_t index = cell < state.walkLayerIndex.size() ? state.walkLayerIndex[cell] : -1;
        const std::vector<WalkLayer>* list = at(state.walkLayers, index);
        if (!list || list->size() < static_cast<std::size_t>(layer)) return 0;
        word = (*list)[static_cast<std::size_t>(layer) - 1].bits;
    }
    return static_cast<int>((word >> (2 * slot)) & 3u);
}

// trunc(v) held within T's range (NaN: 0): a walker far off the map must not overflow the conversion.
template <typename T>
T truncWithin(double v) {
    constexpr double kLow = static_cast<double>(std::numeric_limits<T>::min());  // -2^(bits - 1), exact
    // The negated comparison also catches NaN, which then fails the second one and gives 0.
    if (!(v > kLow)) return v <= kLow ? std::numeric_limits<T>::min() : T{0};
    // Compared with 2^(bits - 1), which is exact, and not with the maximum: that of 64 bits has no
    // exact double and would round up to a value that overflows.
    if (v >= -kLow) return std::numeric_limits<T>::max();
    return static_cast<T>(std::trunc(v));
}

// The walker record of a live walker row.
WalkerRecord liveWalkerRecord(const SimState& state, const Walker& w, std::uint16_t name, float cell, int mapWidth, int mapHeight) {
    WalkerRecord r;
    r.name = name;
    r.animal = w.kind == 0 ? 0 : w.homeBlock;
    r.position = w.pos;
    r.heading = w.heading;
    // Height in 1/256 of a cell: 1.5 with a cell size of 3 gives 128.
    r.h = truncWithin<std::int32_t>(static_cast<double>(w.pos.y) * 256.0 / cell);
    r.anchorH = static_cast<std::uint32_t>(r.h);
    // A loaded walker's cursor is 1, on its way from the path's first point: it is saved from the
    // point it walks from, so that a save of a map just loaded writes the walk it read.
    const std::size_t from = w.path.empty() ? 0 : std::min<std::size_t>(w.pathPos > 0 ? w.pathPos - 1 : 0, w.path.size() - 1);
    std::int64_t x, z;
    int layer = 0;
    if (!w.path.empty()) {
        const WalkPos p = w.path[from];
        x = walkPosX(p), z = walkPosY(p), layer = walkPosLayer(p);
    } else {
        // Without a path the quarter cell comes from the position, with the origin in the middle
        // of the map: x = 6, cell size 3 and width 100 give (50 + 2) * 4 = 208.
        x = truncWithin<std::int64_t>((static_cast<double>(mapWidth) / 2 + static_cast<double>(w.pos.x) / cell) * 4);
        z = truncWithin<std::int64_t>((static_cast<double>(mapHeight) / 2 + static_cast<double>(w.pos.z) / cell) * 4);
        layer = static_cast<int>(z / 8192);
        z %= 8192;
    }
    r.walkClass = savedWalkClass(state, x, z, layer);
    r.x = static_cast<std::uint32_t>(x);
    r.z = static_cast<std::uint32_t>(z);
    // Walkers of kind 1 save their goal in these words instead of where they are. The walk value
    // above is still that of their place, so this has to come after it.
    if (w.kind == 1) {
        r.x = static_cast<std::uint32_t>(w.goalX);
        r.anchorH = static_cast<std::uint32_t>(w.goalHeight);
        r.z = static_cast<std::uint32_t>(w.goalY);
    }
    // A positive timer counts as moving, a negative one only while path points are left; with
    // timer 0 the velocity stays zero.
    const bool moving = w.timer > 0 || (w.timer < 0 && w.pathPos < w.path.size());
    if (moving) r.velocity = {w.speed * std::sin(w.heading), 0, w.speed * std::cos(w.heading)};
    if (w.kind == 0 && w.timer < 0 && !w.path.empty()) {
        // Turns the rest of the path into step codes, starting at the point saved as x and z, so
        // that the steps continue from there.
        for (std::size_t i = from; i + 1 < w.path.size(); ++i) {
            const int dx = walkPosX(w.path[i + 1]) - walkPosX(w.path[i]), dz = walkPosY(w.path[i + 1]) - walkPosY(w.path[i]);
            // A step of +1 in x reads [2][1] and gives 0, a step of +1 in z reads [1][2] and gives
            // 1. The middle entry, no step at all, is no code.
            static constexpr int kCodeOf[3][3] = {{7, 2, 6}, {3, -1, 1}, {5, 0, 4}};  // [dx + 1][dz + 1]
            // The range tests must come before the table access. A step that has no code ends the
            // list, since the steps after it would start from a wrong place.
            if (dx < -1 || dx > 1 || dz < -1 || dz > 1 || kCodeOf[dx + 1][dz + 1] < 0) break;
            r.walk.push_back(kCodeOf[dx + 1][dz + 1]);
        }
    }
    return r;
}

} // namespace

// Writes live walkers, then carried ones, as numbered in the cache. The names are gathered in a
// pass of their own, because the table and both counts precede the records.
void writePedestriansSection(script::VM& vm, GridObj& grid, const SimState& state, SaveCache& cache, Bytes& out) {
    NameTable names;
    std::uint32_t live = 0;
    // The cache may stem from an earlier section of this save, so the loop keeps to the shorter of
    // the two lists.
    for (std::size_t w = 0; w < state.walkers.size() && w < cache.walkerNumbers.size(); ++w)
        if (cache.walkerNumbers[w]) {
            internName(names, modelIdName(vm, state.models, state.walkers[w].model));
            ++live;
        }
    for (const std::size_t j : cache.carriedWalkers) internName(names, cache.loaded.walkers[j].name);
    const std::size_t section = beginChunk(out, kPedestriansSectionTag);
    putU32(out, static_cast<std::uint32_t>(names.names.size()));
    putU32(out, live + static_cast<std::uint32_t>(cache.carriedWalkers.size()));
    const std::size_t len = beginChunk(out, kWalkerNamesTag);
    writeNameTable(names.names, out);
    endChunk(out, len);
    const float cell = grid.data ? laneCellSize(*grid.data) : 3.0f;
    const int width = grid.data ? grid.data->width : 0, height = grid.data ? grid.data->height : 0;
    std::vector<std::uint32_t> flying, ground;
    for (std::size_t w = 0; w < state.walkers.size() && w < cache.walkerNumbers.size(); ++w) {
        if (!cache.walkerNumbers[w]) continue;
        const Walker& walker = state.walkers[w];
        writeWalkerRecord(liveWalkerRecord(state, walker, internName(names, modelIdName(vm, state.models, walker.model)), cell,
                                           width, height),
                          out);
        // Kinds 1 and 2 are also listed by number, behind the records; kind 0 is in no list.
        if (walker.kind == 1) flying.push_back(cache.walkerNumbers[w]);
        if (walker.kind == 2) ground.push_back(cache.walkerNumbers[w]);
    }
    for (const std::size_t j : cache.carriedWalkers)
        copyRecord(cache, cache.loaded.walkers[j], internName(names, cache.loaded.walkers[j].name), {}, out);
    writeList(kFlyingListTag, flying, cache.loaded.flying, cache.walkerRenumber, out);
    writeList(kGroundListTag, ground, cache.loaded.ground, cache.walkerRenumber, out);
    endChunk(out, section);
}

// Writes the lines from the live state alone, nothing is carried over. The first pass gathers
// names and counts and must skip the same lines as the second, or the header would not match the
// records.
void writeLinesSection(script::VM& vm, const SimState& state, SaveCache& cache, Bytes& out) {
    NameTable names;
    std::uint32_t savedLines = 0, vehicles = 0;
    for (const LineState& line : state.lines) {
        if (line.deleted) continue;
        ++savedLines;
        // Counts each vehicle entry of the line, also one whose index finds no state, since a
        // record is written for it too.
        vehicles += static_cast<std::uint32_t>(line.vehicles.size());
        for (const std::int32_t v : line.vehicles)
            if (const VehicleState* vehicle = at(state.vehicles, v))
                for (const Unit& u : vehicle->units) internName(names, modelIdName(vm, state.models, u.model));
    }
    // Four words follow as the 16 header bytes that readLoadedFile skips and kLayouts registers;
    // the line count sits at byte 4.
    const std::size_t section = beginChunk(out, kLinesSectionTag);
    putU32(out, static_cast<std::uint32_t>(names.names.size()));
    putU32(out, savedLines);
    putU32(out, vehicles);
    putU32(out, static_cast<std::uint32_t>(state.lineStops.size()));
    std::size_t len = beginChunk(out, kLineNamesTag);
    writeNameTable(names.names, out);
    endChunk(out, len);
    for (const LineState& line : state.lines) {
        if (line.deleted) continue;
        const std::size_t record = beginChunk(out, kLineTag);
        putF32(out, line.interval);
        putU32(out, static_cast<std::uint32_t>(line.type));
        putU32(out, static_cast<std::uint32_t>(line.savedWord));
        putU32(out, static_cast<std::uint32_t>(line.vehicles.size()));
        putU32(out, static_cast<std::uint32_t>(line.stops.size()));
        putF32(out, line.savedPercent);
        // Ticket price and passenger count live in the line's script object and not in LineState;
        // a line without an object saves 0 for both.
        putF32(out, line.object ? fieldFloat(vm, line.object.get(), u"ticketPrice", 0) : 0.0f);
        putU32(out, static_cast<std::uint32_t>(line.object ? fieldInt(vm, line.object.get(), u"passengersTransported", 0) : 0));
        putU8(out, line.closed);
        putU8(out, 0);
        putU16(out, 0);
        for (const LineStopState& stop : line.stops) {
            len = beginChunk(out, kLineStopTag);
            putU32(out, savedItemIndex(cache, stop.item));
            putU32(out, stop.temporary);
            putF32(out, stop.timer);
            putU32(out, static_cast<std::uint32_t>(stop.boardedHere));
            putF32(out, stop.saved);
            endChunk(out, len);
        }
        for (const std::int32_t index : line.vehicles) {
            const VehicleState* v = at(state.vehicles, index);
            // An index without a vehicle is written as a default one, so that the vehicle count
            // stays true and the vehicles after it keep the numbers citizens use.
            static const VehicleState kNone;
            const VehicleState& vehicle = v ? *v : kNone;
            len = beginChunk(out, kLineVehicleTag);
            // The agent number comes first, where readLoadedFile looks for it; 0 when the mover
            // was not saved.
            putU32(out, v ? firstAgentNumber(cache, vehicle.mover) : 0);
            putU32(out, vehicle.prevStop >= 0 ? static_cast<std::uint32_t>(vehicle.prevStop + 1) : 0);
            putU32(out, vehicle.nextStop >= 0 ? static_cast<std::uint32_t>(vehicle.nextStop + 1) : 0);
            const LineStopState* next = at(line.stops, vehicle.nextStop);
            // Set only if the next stop itself names this vehicle as docked; having the stop as
            // its target is not enough.
            putU32(out, v && next && next->dockedVehicle == index ? static_cast<std::uint32_t>(vehicle.nextStop + 1) : 0);
            putF32(out, vehicle.stopTime);
            putU32(out, 0);
            putU32(out, 0);
            putU32(out, static_cast<std::uint32_t>(vehicle.capacity));
            putU32(out, static_cast<std::uint32_t>(vehicle.aboard));
            putU32(out, static_cast<std::uint32_t>(vehicle.hold));
            putF32(out, vehicle.attractiveness);
            putF32(out, vehicle.odometer);
            putU32(out, static_cast<std::uint32_t>(vehicle.units.size()));
            putU8(out, 0);
            putU16(out, 0);
            putU8(out, vehicle.breakdown);
            putU32(out, static_cast<std::uint32_t>(vehicle.savedWord));
            for (std::size_t u = 0; u < vehicle.units.size(); ++u) {
                // A unit without model names the empty name, never another model's.
                putU16(out, internName(names, modelIdName(vm, state.models, vehicle.units[u].model)));
                // The first unit is written as not reversed, whatever its flag says.
                putU8(out, u == 0 ? 0 : vehicle.units[u].reversed);
                putU8(out, 0);
            }
            endChunk(out, len);
        }
        endChunk(out, record);
    }
    endChunk(out, section);
}

// Writes the active citizens with their references turned into saved numbers. It needs the cache
// of the same save, or walkers and agents would be looked up under numbers the other sections did
// not use.
void writeCitizensSection(const SimState& state, SaveCache& cache, Bytes& out) {
    int active = 0, waiting = 0, riding = 0;
    for (const Citizen& c : state.citizens) {
        if (c.active != 1) continue;
        ++active;
        waiting += c.waitStop >= 0;
        riding += c.vehicle >= 0;
    }
    // Vehicles are numbered by their position in the lines section, through the lines that are not
    // deleted: after a line with two vehicles, the next line starts at 3. An entry without a state
    // uses up a number as well, just as it gets a record there.
    std::vector<std::uint32_t> vehicleNumbers(state.vehicles.size(), 0);
    std::uint32_t nextVehicle = 1;
    for (const LineState& line : state.lines) {
        if (line.deleted) continue;
        for (const std::int32_t v : line.vehicles) {
            const std::uint32_t n = nextVehicle++;
            if (v >= 0 && static_cast<std::size_t>(v) < vehicleNumbers.size()) vehicleNumbers[static_cast<std::size_t>(v)] = n;
        }
    }
    const std::size_t section = beginChunk(out, kCitizensSectionTag);
    putU32(out, static_cast<std::uint32_t>(active));
    // The count and these words form the header in front of the first citizen, registered as 144
    // bytes in kLayouts; a change in their number has to be made there too.
    for (const std::uint32_t word : state.citizenStats) putU32(out, word);
    for (const Citizen& c : state.citizens) {
        if (c.active != 1) continue;
        const std::size_t record = beginChunk(out, kCitizenTag);
        putU32(out, c.flags & ~0x100u);
        putU32(out, c.id);
        putU32(out, c.plan);
        putU32(out, c.usedTransport);
        putU32(out, static_cast<std::uint32_t>(c.countdown));
        putU32(out, static_cast<std::uint32_t>(c.waited));
        // An index of -1 finds nothing and an unsaved walker has number 0, so both come out as
        // none.
        const std::uint32_t* walker = at(cache.walkerNumbers, c.walker);
        putU32(out, walker ? *walker : 0);
        putU32(out, firstAgentNumber(cache, c.mover));
        putU32(out, c.waitStop >= 0 ? static_cast<std::uint32_t>(c.waitStop) + 1 : 0);
        const std::uint32_t* vehicle = at(vehicleNumbers, c.vehicle);
        putU32(out, vehicle ? *vehicle : 0);
        for (const std::int32_t item : {c.home, c.workplace, c.start, c.target}) putU32(out, savedItemIndex(cache, item));
        putU32(out, static_cast<std::uint32_t>(std::max(c.charEntry, 0)));
        // Other negative values are brought to -1, the one value saved for no entry.
        putU32(out, static_cast<std::uint32_t>(c.carEntry < 0 ? -1 : c.carEntry));
        if (c.hasRoute == 1 && !c.route.empty()) {
            const std::size_t route = beginChunk(out, kRouteTag);
            putF32(out, c.routeValue);
            putU32(out, static_cast<std::uint32_t>(c.route.size()));
            putU32(out, static_cast<std::uint32_t>(c.routePos));
            // Route entries are saved plus one, so an entry of -1 becomes 0.
            for (const std::int32_t e : c.route) putU32(out, static_cast<std::uint32_t>(e) + 1);
            endChunk(out, route);
        }
        endChunk(out, record);
    }
    endChunk(out, section);

    // From here on only the log line is prepared. Agents are counted by unit, moving and parked by
    // mover, so the two need not add up to the first number.
    int liveAgents = 0, moving = 0, parked = 0;
    for (std::size_t m = 0; m < cache.agentNumbers.size() && m < state.movers.size(); ++m) {
        if (cache.agentNumbers[m].empty()) continue;
        liveAgents += static_cast<int>(cache.agentNumbers[m].size());
        (state.movers[m].parked ? parked : moving) += 1;
    }
    int walkers = 0;
    for (const std::uint32_t n : cache.walkerNumbers) walkers += n != 0;
    std::size_t lines = 0;
    for (const LineState& line : state.lines) lines += line.deleted == 0;
    logWrite(LogLevel::Info,
             formatString("sim: saved %d agents (%d moving vehicles incl. line vehicles, %d parked) + %zu as loaded, %d "
                          "pedestrians + %zu as loaded, %zu lines, %d citizens (%d waiting, %d riding)",
                          liveAgents, moving, parked, cache.carriedAgents.size(), walkers, cache.carriedWalkers.size(), lines,
                          active, waiting, riding));
}

// Writes one section into `out`, replacing its content. False means that nothing was written and
// `out` is untouched: no simulation, a foreign tag, or citizens that are switched off.
bool simSaveWriter(script::VM& vm, GridObj* grid, std::uint32_t tag, Bytes& out) {
    if (!grid || !grid->simulation) return false;
    if (tag != kAgentsSectionTag && tag != kPedestriansSectionTag && tag != kLinesSectionTag && tag != kCitizensSectionTag)
        return false;
    // Holds the state for the whole write, since script values are read meanwhile and the cache
    // does not keep it alive.
    const std::shared_ptr<SimState> state = grid->simulation;
    if (tag == kCitizensSectionTag && !state->citizensOn) return false;
    out.clear();
    if (tag == kAgentsSectionTag) {
        // Agents always get a fresh cache, even if this save has one already, so that the numbers
        // match the state as it is now.
        writeAgentsSection(vm, *state, buildSaveCache(vm, *grid, state), out);
        return true;
    }
    // The other sections take the numbers the agents section gave out. If one comes first, it
    // builds the cache itself by the same rules.
    SaveCache* cache = currentSaveCache(*state);
    if (!cache) cache = &buildSaveCache(vm, *grid, state);
    if (tag == kPedestriansSectionTag) writePedestriansSection(vm, *grid, *state, *cache, out);
    else if (tag == kLinesSectionTag) writeLinesSection(vm, *state, *cache, out);
    else {
        writeCitizensSection(*state, *cache, out);
        // The tables are given back here. With citizens switched off this is not reached, and the
        // entry stays until the next build replaces it or it is dropped or forgotten.
        saveCaches().erase(state.get());
    }
    return true;
}

void registerSimSections() {
    // Header bytes in front of the first chunk, where the record count sits, the counted tag.
    struct Layout {
        std::uint32_t tag;
        const char* name;
        GridSection::Records records;
    };
    // The figures must match the writers: agents and pedestrians start with a name count and then
    // the record count, 8 bytes with the count at 4, lines have two words more, and citizens start
    // with the record count itself.
    static constexpr Layout kLayouts[] = {{kAgentsSectionTag, "agents", {8, 4, kAgentTag}},
                                          {kPedestriansSectionTag, "pedestrians", {8, 4, kWalkerTag}},
                                          {kLinesSectionTag, "lines", {16, 4, kLineTag}},
                                          {kCitizensSectionTag, "citizens", {144, 0, kCitizenTag}}};
    for (const Layout& l : kLayouts)
        registerGridSection({.tag = l.tag,
                             .name = l.name,
                             .records = l.records,
                             .writeFromGrid = simSaveWriter,
                             .appendWhenMissing = [](const GridData*) { return true; }});
}

} // namespace vesk::engine::sim
