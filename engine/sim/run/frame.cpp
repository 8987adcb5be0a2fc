// The simulation's frame: the time speed, sub-steps of doors, citizens, traffic and lines, the
// once-per-frame side systems, the test hooks driven by environment switches, and the statistics
// log of VESK_DEBUG_SIM.
#include "engine/sim/run/frame.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "core/vfs.h"
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_edits.h"
#include "engine/sim/building_pass.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/transport/doors.h"
#include "engine/sim/transport/jam_relief.h"
#include "engine/sim/transport/line_edit.h"
#include "engine/sim/transport/line_stops.h"
#include "engine/sim/transport/line_vehicles.h"
#include "engine/sim/movers.h"
#include "engine/sim/neighbours.h"
#include "engine/sim/calls.h"
#include "engine/sim/run/simulation.h"
#include "engine/sim/transport/snowplows.h"
#include "engine/sim/traffic.h"
#include "engine/sim/traffic_maps.h"
#include "engine/sim/unit_poses.h"
#include "engine/sim/citizens/walk_cells.h"
#include "script/vm.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace vesk::engine {

using script::Value;
using sim::nodeAt;

void moveCamera(script::VM& vm, float x, float z) {
    Value* main = vm.findGlobal(u"MAIN");
    if (!main) return;
    try {
        const Value ui = vm.getMember(*main, u"$gameUI");
        vm.call(vm.getMember(ui, u"setCameraPos"), {Value::number(x), Value::number(z), Value::boolean(true)});
    } catch (const std::exception&) {
    }
}

void cameraToMover(script::VM& vm, const SimState& state, const sim::Mover& mv) {
    if (mv.units.empty() || !sim::unitModelOf(state, mv.units.front()) || mv.track.nodes.empty()) return;
    const sim::PlacedPose pose = sim::unitPose(state, mv, mv.units.front(), mv.pos);
    moveCamera(vm, pose.pos.x, pose.pos.z);
}

namespace {

// Process-wide hook and statistics counters, never reset.
struct TickCounters {
    std::uint64_t camera = 0, terminus = 0, testLine = 0, saveAt = 0, scenario = 0, statistics = 0;
};
TickCounters g_counters;


void followHooks(script::VM& vm, SimState& state) {
    if (const char* follow = envVar("VESK_DEBUG_FOLLOW")) {
        const int type = std::atoi(follow);
        const char* colon = std::strchr(follow, ':');
        int skip = colon ? std::atoi(colon + 1) : 0;
        bool done = false;
        for (std::size_t l = 0; l < state.lines.size() && !done; ++l) {
            if (state.lines[l].type != type) continue;
            for (const int v : state.lines[l].vehicles) {
                if (v < 0 || static_cast<std::size_t>(v) >= state.vehicles.size()) continue;
                const int m = state.vehicles[static_cast<std::size_t>(v)].mover;
                if (m < 0 || static_cast<std::size_t>(m) >= state.movers.size() || state.movers[static_cast<std::size_t>(m)].state != sim::MoverState::Active)
                    continue;
                if (skip-- > 0) continue;
                state.followVehicle = v;
                cameraToMover(vm, state, state.movers[static_cast<std::size_t>(m)]);
                done = true;
                break;
            }
        }
    }
    if (const char* boat = envVar("VESK_DEBUG_FOLLOW_BOAT")) {
        int skip = std::atoi(boat);
        for (const sim::Mover& mv : state.movers) {
            if (mv.state != sim::MoverState::Active || !mv.boat || mv.units.empty()) continue;
            if (skip-- > 0) continue;
            cameraToMover(vm, state, mv);
            break;
        }
    }
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string itemTemplateName(const GridData& map, std::uint32_t item) {
    if (item >= map.items.size()) return {};
    const GridData::Item& it = map.items[item];
    return it.templateIndex < map.templateNames.size() ? map.templateNames[it.templateIndex] : std::string();
}

void testLine(script::VM& vm, GridObj* grid, SimState& state, int type) {
    const int clamped = std::clamp(type, 0, 2);
    const char* modelEnv = envVar("VESK_TEST_LINE_MODEL");
    const std::string model = modelEnv ? modelEnv : (clamped == 0 ? "bus01" : clamped == 1 ? "tram-01" : "metro-01");
    try {
        Value* mainPtr = vm.findGlobal(u"MAIN");
        const Value main = mainPtr ? *mainPtr : Value();
        const Value panel = vm.getMember(main, u"$linepanel");
        const Value line = vm.call(vm.getMember(panel, u"createLine"), {Value::integer(type)});
        const int i = static_cast<int>(state.lines.size()) - 1;
        const char* keyword = clamped == 0 ? "stop_bus" : clamped == 1 ? "stop_tram" : "station_metro";
        const bool stationsOnly = envVar("VESK_TEST_LINE_STATIONS") != nullptr;
        const char* items = envVar("VESK_TEST_LINE_ITEMS");
        int added = 0;
        auto isStation = [&](const std::string& name) { return type == 1 && simIsTrainStation(name); };
        if (!items) {
            std::vector<std::uint32_t> candidates;
            for (const auto& [item, stop] : state.stopByItem) candidates.push_back(item);
            for (const std::uint32_t item : candidates) {
                if (!grid->data || item >= grid->data->items.size() || grid->data->items[item].removed) continue;
                const std::string name = itemTemplateName(*grid->data, item);
                const bool station = isStation(name);
                if (stationsOnly && !station) continue;
                if ((startsWith(name, keyword) || station) && sim::lineAddStop(vm, grid, state, i, static_cast<int>(item), false) >= 0)
                    ++added;
            }
        } else if (items[0]) {
            int first = -1;
            for (const char* p = items; *p;) {
                const int item = std::atoi(p);
                if (first < 0 && item >= 0) first = item;
                if (sim::lineAddStop(vm, grid, state, i, item, false) >= 0) ++added;
                const char* comma = std::strchr(p, ',');
                if (!comma) break;
                p = comma + 1;
            }
            if (first >= 0) sim::lineAddStop(vm, grid, state, i, first, false);
        }
        if (stationsOnly && sim::debugSim()) {
            std::vector<std::pair<std::uint32_t, int>> platforms;
            for (const auto& [item, stop] : state.stopByItem) {
                if (!grid->data) break;
                const std::string name = itemTemplateName(*grid->data, item);
                if (name != "station-track" && name != "terminal-track") continue;
                sim::LineState scratch;
                scratch.type = 1;
                sim::LineStopState at;
                at.item = static_cast<std::int32_t>(item);
                sim::stopPlatforms(vm, grid, state, scratch, at);
                if (at.platform >= 0) platforms.emplace_back(item, at.platform);
            }
            int reachable = 0;
            std::string list;
            std::vector<int> path;
            for (const auto& a : platforms)
                for (const auto& b : platforms) {
                    if (a.first == b.first) continue;
                    float time = 0;
                    if (!state.graph.search(a.second, b.second, true, path, time)) continue;
                    if (++reachable <= 12) list += formatString(" %u>%u(%d)", a.first, b.first, static_cast<int>(time));
                }
            logWrite(LogLevel::Info, formatString("test: %zu station platforms, %d reachable pairs:%s", platforms.size(), reachable,
                                                  list.c_str()));
        }
        const Value gridValue = vm.getMember(main, u"$grid");
        const Value vehicle = vm.call(vm.getMember(gridValue, u"getGridObject"), {Value::string(model.c_str())});
        vm.call(vm.getMember(line, u"addVehicle"), {vehicle});
        if (line.is(script::Tag::Object) && line.objectPtr()) putMember(vm, line.objectPtr(), u"active", Value::boolean(true));
        logWrite(LogLevel::Info, formatString("test: line %d (type %d) with %d stops and a %s", i, type, added, model.c_str()));
        if (envVar("VESK_DEBUG_LEGS") && i >= 0 && static_cast<std::size_t>(i) < state.lines.size())
            sim::relinkLine(vm, grid, state, state.lines[static_cast<std::size_t>(i)]);
    } catch (const std::exception& e) {
        logWrite(LogLevel::Warn, formatString("test: line failed: %s", e.what()));
    }
}

void saveTest(script::VM& vm, const std::string& name) {
    Value* main = vm.findGlobal(u"MAIN");
    if (!main) return;
    try {
        const auto t0 = std::chrono::steady_clock::now();
        vm.call(vm.getMember(vm.getMember(*main, u"$main"), u"saveGameData"), {Value::string(name.c_str())});
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        logWrite(LogLevel::Info, formatString("test: saveGameData(\"%s\") took %.0f ms on the main thread", name.c_str(), ms));
    } catch (const std::exception&) {
    }
    const std::string path = "userdata/saves/" + name;
    const std::size_t slash = path.rfind('/');
    const std::string leaf = path.substr(slash + 1);
    bool listed = false;
    for (const std::string& dir : vm.vfs.listDirs(path.substr(0, slash))) listed = listed || dir == leaf;
    Bytes bytes;
    const bool reads = vm.vfs.read(path + "/game.campaign", bytes);
    logWrite(LogLevel::Info, formatString("test: right after the save: listed %s, %s/game.campaign %s (%zu bytes)%s",
                                          listed ? "yes" : "no", path.c_str(), reads ? "reads" : "missing", bytes.size(),
                                          pendingFileWrites.load() > 0 ? ", package still being written" : ""));
}

void scenarioCalls(script::VM& vm, const std::string& list) {
    Value* main = vm.findGlobal(u"MAIN");
    if (!main) return;
    std::size_t at = 0;
    while (at <= list.size()) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string entry = list.substr(at, comma - at);
        at = comma + 1;
        if (entry.empty()) continue;
        const std::size_t eq = entry.find('=');
        const std::string name = entry.substr(0, eq);
        const int value = eq == std::string::npos ? 0 : std::atoi(entry.c_str() + eq + 1);
        logWrite(LogLevel::Info, formatString("test: calling scenario function %s(%d)", name.c_str(), value));
        try {
            vm.call(vm.getMember(vm.getMember(*main, u"$scenario"), u"callFunction"),
                    {Value::string(name.c_str()), Value::integer(value)});
        } catch (const std::exception&) {
            logWrite(LogLevel::Warn, formatString("test: %s failed", name.c_str()));
        }
    }
}

// "N:rest" -> N, the text after the first ':'.
bool countedCall(const char* value, std::uint64_t& counter, std::string& rest) {
    if (!value || !std::strchr(value, ':')) return false;
    const long long n = std::atoll(value);
    rest = std::strchr(value, ':') + 1;
    return ++counter == static_cast<std::uint64_t>(std::max(n, 0LL));
}

// VESK_TEST_VIEW_POINT ("x,z" in world units; any other value, "centre" for one, the map's
// centre): a run without a window gets the view point a drawn frame would record, on the ground
// there, so that walks near it search paths and the effects near it run. A camera that draws
// the walkers moves it on as usual.
void testViewPoint(GridObj* grid, SimState& state) {
    if (state.viewPosKnown || !grid->data) return;
    const char* value = envVar("VESK_TEST_VIEW_POINT");
    if (!value) return;
    const GridData& map = *grid->data;
    float x = 0, z = 0;
    if (std::strchr(value, ',') && std::sscanf(value, "%f,%f", &x, &z) != 2) x = z = 0;
    if (!std::isfinite(x) || !std::isfinite(z)) x = z = 0;
    float y = 0;
    const float cx = std::floor(x / map.cellSize + static_cast<float>(map.width) / 2);
    const float cz = std::floor(z / map.cellSize + static_cast<float>(map.height) / 2);
    if (cx >= 0 && cz >= 0 && cx < static_cast<float>(map.width) && cz < static_cast<float>(map.height)) {
        const std::size_t i = static_cast<std::size_t>(cz) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(cx);
        if (i < map.heights.size()) y = static_cast<float>(map.heights[i]) * map.cellSize / 256;
    }
    state.viewPos = {x, y, z};
    state.viewPosKnown = true;
    logWrite(LogLevel::Info, formatString("sim: test view point at %.1f, %.1f, %.1f", x, y, z));
}

void testHooks(script::VM& vm, GridObj* grid, SimState& state) {
    testViewPoint(grid, state);
    followHooks(vm, state);
    if (const char* camera = envVar("VESK_DEBUG_CAMERA"); camera && camera[0] && ++g_counters.camera == 30) {
        const int item = std::atoi(camera);
        if (item >= 0 && grid->data && static_cast<std::size_t>(item) < grid->data->items.size()) {
            const render::Vec3 c = sim::itemCentre(vm, grid, item, nullptr, nullptr);
            moveCamera(vm, c.x, c.z);
        }
    }
    if (const char* terminus = envVar("VESK_TEST_TERMINUS"); terminus && ++g_counters.terminus == 300) {
        const long long index = std::atoll(terminus);
        if (index >= 0 && static_cast<std::size_t>(index) < state.lines.size() &&
            state.lines[static_cast<std::size_t>(index)].stops.size() >= 3) {
            std::vector<int> items;
            const auto& stops = state.lines[static_cast<std::size_t>(index)].stops;
            for (std::size_t s = 2; s < stops.size(); ++s)
                if (stops[s].item >= 0) items.push_back(stops[s].item);
            gridEditBegin(vm, grid);
            for (int item : items) gridEditRemoveItem(vm, grid, static_cast<std::uint32_t>(item));
            gridEditEnd(vm, grid);
            SimState* now = sim::simOf(grid);
            const std::size_t kept = now && static_cast<std::size_t>(index) < now->lines.size()
                                         ? now->lines[static_cast<std::size_t>(index)].stops.size()
                                         : 0;
            logWrite(LogLevel::Info, formatString("sim: test terminus: line %zu keeps %zu stops", static_cast<std::size_t>(index), kept));
        }
    }
    if (const char* line = envVar("VESK_TEST_LINE"); line && ++g_counters.testLine == 60)
        if (SimState* now = sim::simOf(grid)) testLine(vm, grid, *now, std::atoi(line));
    std::string rest;
    if (countedCall(envVar("VESK_DEBUG_SAVE_AT"), g_counters.saveAt, rest)) saveTest(vm, rest);
    if (countedCall(envVar("VESK_TEST_SCENARIO_CALL"), g_counters.scenario, rest)) scenarioCalls(vm, rest);
}

// One box per unit: the mover, its centre, direction and half length.
struct UnitBox {
    int mover;
    render::Vec3 centre, dir;
    float half;
};

void addBoxes(const SimState& state, int m, std::vector<UnitBox>& boxes) {
    const sim::Mover& mv = state.movers[static_cast<std::size_t>(m)];
    float at = mv.pos;
    for (std::size_t i = 0; i < mv.units.size(); ++i) {
        const sim::UnitModel* model = sim::unitModelOf(state, mv.units[i]);
        if (i > 0) at -= model ? model->frontOffset + model->rearOffset : 6.0f;
        if (!model || mv.parked) continue;
        const sim::PlacedPose pose = sim::unitPose(state, mv, mv.units[i], at);
        const float shift = (model->frontOffset - model->rearOffset) / 2;
        boxes.push_back({m, {pose.pos.x + pose.dir.x * shift, pose.pos.y + pose.dir.y * shift, pose.pos.z + pose.dir.z * shift},
                         pose.dir, (model->frontOffset + model->rearOffset) / 2});
    }
}

int overlappingPairs(const SimState& state) {
    std::vector<UnitBox> boxes;
    for (const sim::VehicleState& v : state.vehicles) {
        if (v.mover < 0 || static_cast<std::size_t>(v.mover) >= state.movers.size()) continue;
        const sim::Mover& mv = state.movers[static_cast<std::size_t>(v.mover)];
        if (mv.state == sim::MoverState::Active && !mv.track.nodes.empty()) addBoxes(state, v.mover, boxes);
    }
    for (std::size_t m = 0; m < state.movers.size(); ++m) {
        const sim::Mover& mv = state.movers[m];
        if (mv.state == sim::MoverState::Active && !mv.lineVehicle && !mv.track.nodes.empty()) addBoxes(state, static_cast<int>(m), boxes);
    }
    // Quadratic, but only every 600th frame with the debug switch on.
    int pairs = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i)
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            const UnitBox &a = boxes[i], &b = boxes[j];
            if (a.mover == b.mover) continue;
            const render::Vec3 d{b.centre.x - a.centre.x, b.centre.y - a.centre.y, b.centre.z - a.centre.z};
            if (std::fabs(d.x) > 12 || std::fabs(d.y) > 2 || std::fabs(d.z) > 12) continue;
            const float along = std::fabs(a.dir.x * d.x + a.dir.y * d.y + a.dir.z * d.z);
            const float across = std::sqrt(std::max(0.0f, d.x * d.x + d.y * d.y + d.z * d.z - along * along));
            if (along < (a.half + b.half) * 0.8f && across < 1.2f) ++pairs;
        }
    return pairs;
}

// Why a mover waits: behind a vehicle, at a crossing, at a marker or before a junction.
int waitClass(const SimState& state, int m) {
    const sim::Mover& mv = state.movers[static_cast<std::size_t>(m)];
    const int n = mv.track.nodes[static_cast<std::size_t>(mv.claimEnd)];
    const int owner = state.nodeRt[static_cast<std::size_t>(n)].owner;
    if (owner >= 0 && owner != m) return 0;
    const LaneNode& node = nodeAt(state, n);
    for (int next : node.next) {
        const int o = state.nodeRt[static_cast<std::size_t>(next)].owner;
        if (o >= 0 && o != m) return 1;
    }
    auto marked = [&](int k) { return state.nodeRt[static_cast<std::size_t>(k)].mark == 1 && !(nodeAt(state, k).flags & kLaneRefused); };
    if (marked(n)) return 2;
    for (int next : node.next)
        if (marked(next)) return 2;
    return 3;
}

bool claimsWithinUsable(const sim::Mover& mv) {
    return !mv.track.nodes.empty() && mv.claimEnd >= 0 && mv.claimEnd <= sim::lastUsable(mv);
}

struct PedestrianTally {
    int visible = 0, hidden = 0, overWater = 0, unwalkable = 0, walking = 0;
};

// The citizens' pedestrians (walkers that are not figures): shown (not timed) or hidden, those
// shown over water or on a quarter cell of the walk surface that is not walkable, and those
// walking a path. Each shown one over water is logged.
PedestrianTally tallyPedestrians(const SimState& state) {
    PedestrianTally n;
    const GridData* map = state.grid ? state.grid->data.get() : nullptr;
    const float s = state.graph.cellSize;
    for (const sim::Walker& w : state.walkers) {
        if (!w.active || w.kind != 0) continue;
        if (w.timer < 0 && w.pathPos < w.path.size()) n.walking += 1;
        if (w.timer > 0) {
            n.hidden += 1;
            continue;
        }
        n.visible += 1;
        if (!map) continue;
        const auto qx = static_cast<std::int32_t>(std::floor((w.pos.x / s + map->width * 0.5f) * 4));
        const auto qz = static_cast<std::int32_t>(std::floor((w.pos.z / s + map->height * 0.5f) * 4));
        const std::size_t at = w.path.empty() ? 0 : std::min<std::size_t>(w.pathPos, w.path.size() - 1);
        const std::uint32_t layer = w.path.empty() ? 0u : static_cast<std::uint32_t>(sim::walkPosLayer(w.path[at]));
        const std::uint32_t r = static_cast<std::uint32_t>(qz) | layer << 13;
        if (r <= 0x1FFF && map->width > 0 && map->height > 0) {
            const int cx = std::clamp(qx / 4, 0, map->width - 1), cz = std::clamp(qz / 4, 0, map->height - 1);
            const std::size_t cell = static_cast<std::size_t>(cz) * static_cast<std::size_t>(map->width) + static_cast<std::size_t>(cx);
            if (cell < map->cellFlags.size() && (map->cellFlags[cell] & kCellWater)) {
                const int citizen = w.citizen;
                const std::uint32_t flags =
                    citizen >= 0 && static_cast<std::size_t>(citizen) < state.citizens.size() ? state.citizens[static_cast<std::size_t>(citizen)].flags : 0;
                logWrite(LogLevel::Info, formatString("sim: over water at (%.1f, %.1f, %.1f) q (%d, %d) citizen %d state %x path %zu/%zu",
                                                      double(w.pos.x), double(w.pos.y), double(w.pos.z), qx, static_cast<int>(r), citizen,
                                                      flags, static_cast<std::size_t>(w.pathPos), w.path.size()));
                n.overWater += 1;
            }
        }
        const int z = static_cast<int>(r & 0x1FFF), l = static_cast<std::int32_t>(r) >> 13;
        bool bad;
        if (qx < 0 || qx >= 4 * state.walkWidth || z >= 4 * state.walkLength) bad = true;
        else if (r <= 0x1FFF) bad = sim::walkValueAt(state, qx, z, 0) == 0;
        else bad = l <= 0 || sim::walkValueAt(state, qx, z, l) == 0;
        n.unwalkable += bad;
    }
    return n;
}

void logStatistics(SimState& state) {
    logWrite(LogLevel::Info,
             formatString("sim: traffic %d road (%d citizen cars, avg %.0f; %d background at density %.2f), %d trains, %d boats (cap %d), "
                          "%d aircraft (runway entries %zu, gates %zu/%zu, exits %zu); %d spawned, %d despawned (%d stuck); "
                          "%d overlapping pairs",
                          static_cast<int>(state.roadVehicles), static_cast<int>(state.roadVehicles - state.backgroundCars),
                          double(state.citizenCarAverage), static_cast<int>(state.backgroundCars), double(sim::trafficDensity(state)),
                          static_cast<int>(state.trainCount), static_cast<int>(state.boatCount),
                          static_cast<int>(std::sqrt(static_cast<double>(state.boatStarts.size()))), static_cast<int>(state.aircraftCount),
                          state.airStarts.size(), state.gateEnds.size(), state.gateStarts.size(), state.airEnds.size(),
                          static_cast<int>(state.spawnedCount), static_cast<int>(state.despawnedCount), static_cast<int>(state.stuckCount),
                          overlappingPairs(state)));
    if (sim::g_railShareWaits != 0)
        logWrite(LogLevel::Info, formatString("sim: trams and trains waited for each other on shared track %d times",
                                              static_cast<int>(sim::g_railShareWaits)));
    for (const sim::Mover& mv : state.movers) {
        if (mv.state != sim::MoverState::Active || !mv.aircraft || mv.units.empty() || !sim::unitModelOf(state, mv.units.front()) || mv.track.nodes.empty()) continue;
        const sim::PlacedPose pose = sim::unitPose(state, mv, mv.units.front(), mv.pos);
        const std::size_t size = mv.track.nodes.size();
        const std::size_t at = mv.track.starts.empty() ? 0 : mv.track.at(mv.pos);
        logWrite(LogLevel::Info, formatString("sim: aircraft at (%.0f, %.0f, %.0f), speed %.1f, %zu of %zu nodes left", double(pose.pos.x),
                                              double(pose.pos.y), double(pose.pos.z), double(mv.speed), size - 1 - at, size));
    }
    int held = 0, parked = 0;
    std::string passengers;
    for (const sim::VehicleState& v : state.vehicles) {
        held += v.hold;
        passengers += formatString(" %d/%d", v.aboard, v.capacity);
    }
    for (const sim::Mover& mv : state.movers)
        if (mv.state != sim::MoverState::Free) parked += mv.parked;
    const sim::CitizenCounts people = sim::countCitizens(state);
    const PedestrianTally shown = tallyPedestrians(state);
    logWrite(LogLevel::Info,
             formatString("sim: citizens %d (idle %d, walk %d, drive %d, travel %d, other %d); %d trips, %d boarded (%d door walks, "
                          "%d now reserved), %d alighted, %d cars; pedestrians %d drawn + %d off screen; passengers%s; parked: %d now, "
                          "%d parked, %d taken again; %d utility trips; %d breakdowns, %d evacuated, %d replanned; animals %d flying, "
                          "%d on the ground (%zu spawn points)",
                          people.citizens, people.states[0], people.states[1], people.states[2], people.states[3], people.states[4],
                          state.tripCount, state.boardedCount, state.doorWalks, held, state.alightedCount, state.carTrips, shown.visible,
                          shown.hidden, passengers.c_str(), parked, state.parkedCount, state.unparkedCount, state.utilityTrips,
                          state.breakdownCount, state.evacuatedCount, state.replannedCount, people.flying, people.figures,
                          state.animalSpawns.size()));
    logWrite(LogLevel::Info, formatString("sim: pedestrians shown %d: %d over water cells, %d on unwalkable quarter cells", shown.visible,
                                          shown.overWater, shown.unwalkable));
    logWrite(LogLevel::Info,
             formatString("sim: %d pedestrians walking a path; %d paths (%d failed: %d at the search cap, %d without a connection), "
                          "path q-cells: %d pavement, %d crossing, %d open, %d blocked",
                          shown.walking, state.pathCount, state.pathsFailed, state.pathsAtCap, state.pathsUnconnected, state.pavementCells,
                          state.crossingCells, state.openCells, state.blockedCells));
    long long marks = 0;
    for (const sim::NodeRt& rt : state.nodeRt) marks += rt.mark;
    int waits[4] = {0, 0, 0, 0};
    for (std::size_t m = 0; m < state.movers.size(); ++m) {
        const sim::Mover& mv = state.movers[m];
        if (mv.state == sim::MoverState::Active && !mv.parked && mv.stuckTime >= 10 && claimsWithinUsable(mv)) ++waits[waitClass(state, static_cast<int>(m))];
    }
    logWrite(LogLevel::Info,
             formatString("sim: %d marked nodes; waiting > 10 s: %d behind a vehicle, %d at a crossing, %d at a marker, %d before a junction",
                          static_cast<int>(marks), waits[0], waits[1], waits[2], waits[3]));
    for (const sim::DoorState& door : state.doors) {
        if (!door.active) continue;
        std::string holders, waiting;
        for (int node : door.nodes) {
            if (node < 0 || static_cast<std::size_t>(node) >= state.nodeRt.size()) continue;
            const int owner = state.nodeRt[static_cast<std::size_t>(node)].owner;
            if (owner < 0 || static_cast<std::size_t>(owner) >= state.movers.size()) continue;
            const sim::Mover& mv = state.movers[static_cast<std::size_t>(owner)];
            holders += formatString(" %d(%s%s v%.1f wait %.0f)", owner, mv.rail ? "train" : "car", mv.state == sim::MoverState::Free ? " dead" : "",
                                    double(mv.speed), double(mv.stuckTime));
        }
        for (std::size_t m = 0; m < state.movers.size(); ++m) {
            const sim::Mover& mv = state.movers[m];
            if (mv.state != sim::MoverState::Active || mv.parked || mv.rail || !claimsWithinUsable(mv) || mv.speed > 0.1f) continue;
            const int n = mv.track.nodes[static_cast<std::size_t>(mv.claimEnd)];
            auto isDoor = [&](int k) { return std::find(door.nodes.begin(), door.nodes.end(), k) != door.nodes.end(); };
            if (isDoor(n)) continue;
            const auto& next = nodeAt(state, n).next;
            if (std::any_of(next.begin(), next.end(), isDoor)) waiting += " " + std::to_string(m);
        }
        logWrite(LogLevel::Info, formatString("sim: door item %u phase %.2f clip %.2f; track held by%s; cars waiting:%s", door.item,
                                              double(door.phase), double(door.clip), holders.empty() ? " nobody" : holders.c_str(),
                                              waiting.empty() ? " none" : waiting.c_str()));
    }
}

// The number of sub-steps minus one; -1 when 5 x dt does not fit an int (also NaN and infinities).
int extraSubSteps(float dt) {
    const double scaled = 5.0 * static_cast<double>(dt);
    if (!std::isfinite(scaled) || scaled >= 2147483648.0 || scaled <= -2147483649.0) return -1;
    return static_cast<int>(scaled);
}

} // namespace

void stepAnimatedParts(SimState& state, float dt) {
    // A frame time that is not finite would leave every rotor at NaN for good.
    sim::recordSimCall("stepAnimatedParts", dt);
    if (!std::isfinite(dt)) return;
    for (std::size_t i = 0; i < state.movers.size(); ++i) {
        // Each consist is a block of its own: asked for a few movers ahead, so the loop does not
        // wait on memory for every mover when there are many.
        if (i + 4 < state.movers.size() && !state.movers[i + 4].units.empty()) __builtin_prefetch(state.movers[i + 4].units.data());
        sim::Mover& mv = state.movers[i];
        if (mv.state != sim::MoverState::Active || mv.parked || mv.units.empty()) continue;
        const sim::UnitModel* m = sim::unitModelOf(state, mv.units.front());
        if (!m) continue;
        float r = mv.rotor;
        if (m->frontAnchor >= 0.11f || m->rearAnchor >= 0.11f) {
            const float v = mv.speed;
            r = v <= 6 ? std::min(6.0f, 2 * v) : 2 * v - 6;
        } else {
            const sim::VehicleState* vehicle =
                mv.lineVehicle == 1 && mv.vehicle >= 0 && static_cast<std::size_t>(mv.vehicle) < state.vehicles.size()
                    ? &state.vehicles[static_cast<std::size_t>(mv.vehicle)]
                    : nullptr;
            const sim::LineState* line = vehicle && vehicle->line >= 0 && static_cast<std::size_t>(vehicle->line) < state.lines.size()
                                             ? &state.lines[static_cast<std::size_t>(vehicle->line)]
                                             : nullptr;
            const bool stopping = mv.crashed || (vehicle && (vehicle->halted || vehicle->broken));
            if (vehicle && vehicle->halted && !vehicle->broken && !mv.crashed && line && line->type == 4) {
                r = vehicle->spinUp == 1 ? std::min(std::max(0.0f, r) + 3 * dt, 12.0f) : std::max(r - 6 * dt, 0.0f);
            } else if (stopping) {
                r = r < 0 ? 0 : r * std::exp2(-dt);
            } else {
                r = r < 0 ? 12 : std::min(12.0f, r + dt);
            }
        }
        mv.rotorPhase += dt * r;
        mv.rotor = r;
    }
}

void tickSimulation(script::VM& vm, GridObj* grid, float dt) {
    SimState* found = sim::simOf(grid);
    if (!found || dt <= 0) return;
    // Held for the frame: a script run by a step may install another map.
    const std::shared_ptr<SimState> hold = grid->simulation;
    SimState& state = *hold;
    const std::optional<Value> speedMember = templateMember(vm, grid, u"timeSpeed");
    const float speed = speedMember ? vm.toFloat(*speedMember) : 1.0f;
    const float scaled = dt * speed;
    if (scaled <= 0) {
        sim::stepDoors(state, 0);
        simSoundsTick(vm, grid, state, 0);
        return;
    }
    runSimulationFrame(vm, grid, state, scaled);
}

void runSimulationFrame(script::VM& vm, GridObj* grid, SimState& state, float scaled) {
    // Picks between frames see the movers where this frame leaves them.
    sim::moversChanged(state);
    if (grid) testHooks(vm, grid, state);
    sim::stepJamTest(vm, state, scaled);
    const int extra = extraSubSteps(scaled);
    if (extra >= 0) {
        const float sub = scaled / static_cast<float>(extra + 1);
        for (int i = 0; i <= extra; ++i) {
            sim::stepDoors(state, sub);
            sim::stepCitizens(vm, state, sub);
            sim::stepTraffic(vm, state, sub);
            for (std::size_t l = 0; l < state.lines.size(); ++l)
                if (sim::lineActive(vm, state.lines[l])) sim::stepLine(vm, state, state.lines[l], sub);
        }
    }
    sim::stepBuildingPass(vm, grid, state, scaled);
    stepAnimatedParts(state, scaled);
    sim::syncVehicleFields(state);
    sim::syncCharacterFields(state);
    simSoundsTick(vm, grid, state, scaled);
    simParticlesTick(vm, grid, state, scaled);
    stepSnowplows(vm, grid, state, scaled);
    simTrafficMapsTick(vm, grid, state, scaled);
    if (sim::debugSim() && ++g_counters.statistics % 600 == 0) logStatistics(state);
}

} // namespace vesk::engine
