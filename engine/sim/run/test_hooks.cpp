// The simulation's test hooks, driven by environment switches: the view point of a run without a
// window, the camera following a vehicle or looking at an item, the test line, the terminus test,
// the timed save and the scenario calls.
#include "engine/sim/run/test_hooks.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "core/vfs.h"
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_edits.h"
#include "engine/sim/transport/line_edit.h"
#include "engine/sim/transport/line_stops.h"
#include "engine/sim/transport/line_vehicles.h"
#include "engine/sim/run/simulation.h"
#include "engine/sim/unit_poses.h"
#include "script/vm.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vesk::engine {

using script::Value;


// Goes through the script's own setCameraPos, so it does nothing when there is no MAIN object. A
// standard exception from the script is dropped, since a failed camera move must not stop the
// frame that asked for it.
void moveCamera(script::VM& vm, float x, float z) {
    Value* main = vm.findGlobal(u"MAIN");
    if (!main) return;
    try {
        const Value ui = vm.getMember(*main, u"$gameUI");
        vm.call(vm.getMember(ui, u"setCameraPos"), {Value::number(x), Value::number(z), Value::boolean(true)});
    } catch (const std::exception&) {
    }
}

// Centres on the mover's first unit at the mover's current position. The early return covers
// movers that cannot be placed: no units, no model for the first one, or no track.
void cameraToMover(script::VM& vm, const SimState& state, const sim::Mover& mv) {
    if (mv.units.empty() || !sim::unitModelOf(state, mv.units.front()) || mv.track.nodes.empty()) return;
    const sim::PlacedPose pose = sim::unitPose(state, mv, mv.units.front(), mv.pos);
    moveCamera(vm, pose.pos.x, pose.pos.z);
}

namespace {

// Process-wide hook counters, never reset.
struct HookCounters {
    // Calls of runTestHooks counted for each switch. A counter advances only while its switch is
    // set, so the delays run from the first call with the switch present.
    std::uint64_t camera = 0, terminus = 0, testLine = 0, saveAt = 0, scenario = 0;
};
// The hooks compare a counter with == and therefore fire once per process, even when another map
// is installed later.
HookCounters g_counters;

// Runs on every call without a counter, so the camera keeps following. When both switches are set
// the boat is handled last and its camera move is the final one.
void followHooks(script::VM& vm, SimState& state) {
    if (const char* follow = envVar("VESK_DEBUG_FOLLOW")) {
        // The value is a line type with an optional number of vehicles to skip: "1:2" picks the
        // third active vehicle on lines of type 1. atoi stops at the colon by itself.
        const int type = std::atoi(follow);
        const char* colon = std::strchr(follow, ':');
        int skip = colon ? std::atoi(colon + 1) : 0;
        bool done = false;
        // The done flag ends this outer loop, since the break below leaves only the vehicle loop.
        for (std::size_t l = 0; l < state.lines.size() && !done; ++l) {
            if (state.lines[l].type != type) continue;
            for (const int v : state.lines[l].vehicles) {
                if (v < 0 || static_cast<std::size_t>(v) >= state.vehicles.size()) continue;
                const int m = state.vehicles[static_cast<std::size_t>(v)].mover;
                if (m < 0 || static_cast<std::size_t>(m) >= state.movers.size() || state.movers[static_cast<std::size_t>(m)].state != sim::MoverState::Active)
                    continue;
                // Counts down only for vehicles that passed the checks above, so vehicles without
                // an active mover do not use up the skip count.
                if (skip-- > 0) continue;
                state.followVehicle = v;
                cameraToMover(vm, state, state.movers[static_cast<std::size_t>(m)]);
                done = true;
                break;
            }
        }
    }
    if (const char* boat = envVar("VESK_DEBUG_FOLLOW_BOAT")) {
        // The value is the number of active boats to pass over, so "0" follows the first one in
        // mover order.
        int skip = std::atoi(boat);
        for (const sim::Mover& mv : state.movers) {
            if (mv.state != sim::MoverState::Active || !mv.boat || mv.units.empty()) continue;
            if (skip-- > 0) continue;
            cameraToMover(vm, state, mv);
            break;
        }
    }
}

// Searching backwards from position 0 can only match at the very start, so the rest of the text is
// not scanned.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// An item or template index out of range gives an empty name, which matches none of the stop
// keywords.
std::string itemTemplateName(const GridData& map, std::uint32_t item) {
    if (item >= map.items.size()) return {};
    const GridData::Item& it = map.items[item];
    return it.templateIndex < map.templateNames.size() ? map.templateNames[it.templateIndex] : std::string();
}

// Builds a whole line through the script panel and lineAddStop: first the line, then its stops,
// then one vehicle, and last the active flag. A standard exception at any step skips the remaining
// steps and is logged as a warning; what was built until then stays.
void testLine(script::VM& vm, GridObj* grid, SimState& state, int type) {
    // The clamped value only chooses the default model and the stop keyword; createLine receives
    // the type as given.
    const int clamped = std::clamp(type, 0, 2);
    const char* modelEnv = envVar("VESK_TEST_LINE_MODEL");
    const std::string model = modelEnv ? modelEnv : (clamped == 0 ? "bus01" : clamped == 1 ? "tram-01" : "metro-01");
    try {
        Value* mainPtr = vm.findGlobal(u"MAIN");
        const Value main = mainPtr ? *mainPtr : Value();
        const Value panel = vm.getMember(main, u"$linepanel");
        const Value line = vm.call(vm.getMember(panel, u"createLine"), {Value::integer(type)});
        // Takes the last line in the state as the one createLine has just added, so nothing may
        // add another line in between.
        const int i = static_cast<int>(state.lines.size()) - 1;
        const char* keyword = clamped == 0 ? "stop_bus" : clamped == 1 ? "stop_tram" : "station_metro";
        const bool stationsOnly = envVar("VESK_TEST_LINE_STATIONS") != nullptr;
        const char* items = envVar("VESK_TEST_LINE_ITEMS");
        int added = 0;
        // Train stations count as stops for type 1 only, in addition to items whose name starts
        // with the keyword.
        auto isStation = [&](const std::string& name) { return type == 1 && simIsTrainStation(name); };
        if (!items) {
            // The items are copied first because lineAddStop receives the state by reference, and
            // a change to stopByItem would disturb a loop running over it.
            std::vector<std::uint32_t> candidates;
            for (const auto& [item, stop] : state.stopByItem) candidates.push_back(item);
            for (const std::uint32_t item : candidates) {
                // stopByItem is checked against the current map data, as an item may be out of
                // range or marked removed.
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
            // Adds the first item again to close the round: "12,40,7" gives 12, 40, 7, 12. This
            // closing stop is not part of the logged count.
            if (first >= 0) sim::lineAddStop(vm, grid, state, i, first, false);
        }
        // An extra report for station lines: finds a platform for each station track and searches
        // a path between every two of them.
        if (stationsOnly && sim::debugSim()) {
            std::vector<std::pair<std::uint32_t, int>> platforms;
            for (const auto& [item, stop] : state.stopByItem) {
                if (!grid->data) break;
                const std::string name = itemTemplateName(*grid->data, item);
                if (name != "station-track" && name != "terminal-track") continue;
                // The line and stop are temporary and are never stored in the state; stopPlatforms
                // needs them to fill in the platform, the only result read here.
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
                    // Both directions are searched, as a path from a to b does not imply one back.
                    // Five platforms on different items mean 20 searches.
                    if (a.first == b.first) continue;
                    float time = 0;
                    if (!state.graph.search(a.second, b.second, true, path, time)) continue;
                    // Counts every reachable pair but lists only the first 12 to keep the log line
                    // short.
                    if (++reachable <= 12) list += formatString(" %u>%u(%d)", a.first, b.first, static_cast<int>(time));
                }
            logWrite(LogLevel::Info, formatString("test: %zu station platforms, %d reachable pairs:%s", platforms.size(), reachable,
                                                  list.c_str()));
        }
        const Value gridValue = vm.getMember(main, u"$grid");
        const Value vehicle = vm.call(vm.getMember(gridValue, u"getGridObject"), {Value::string(model.c_str())});
        vm.call(vm.getMember(line, u"addVehicle"), {vehicle});
        // Set after the stops and the vehicle are in place, and only when createLine returned an
        // object.
        if (line.is(script::Tag::Object) && line.objectPtr()) putMember(vm, line.objectPtr(), u"active", Value::boolean(true));
        logWrite(LogLevel::Info, formatString("test: line %d (type %d) with %d stops and a %s", i, type, added, model.c_str()));
        if (envVar("VESK_DEBUG_LEGS") && i >= 0 && static_cast<std::size_t>(i) < state.lines.size())
            sim::relinkLine(vm, grid, state, state.lines[static_cast<std::size_t>(i)]);
    } catch (const std::exception& e) {
        logWrite(LogLevel::Warn, formatString("test: line failed: %s", e.what()));
    }
}

// Times the script's save call and then checks at once whether the save can be listed and read.
// The checks also run when the call threw, in which case the timing line is missing from the log.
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
    // A name may hold a folder itself: "a/b" is looked for as leaf "b" in the listing of
    // "userdata/saves/a".
    const std::string path = "userdata/saves/" + name;
    const std::size_t slash = path.rfind('/');
    const std::string leaf = path.substr(slash + 1);
    bool listed = false;
    for (const std::string& dir : vm.vfs.listDirs(path.substr(0, slash))) listed = listed || dir == leaf;
    Bytes bytes;
    const bool reads = vm.vfs.read(path + "/game.campaign", bytes);
    // The note about a package still being written helps to read a "missing" result, because file
    // writes can still be pending at this point.
    logWrite(LogLevel::Info, formatString("test: right after the save: listed %s, %s/game.campaign %s (%zu bytes)%s",
                                          listed ? "yes" : "no", path.c_str(), reads ? "reads" : "missing", bytes.size(),
                                          pendingFileWrites.load() > 0 ? ", package still being written" : ""));
}

// Takes a comma-separated list of names, each with an optional whole number: "start,wave=3" calls
// start(0) and then wave(3). Empty entries are passed over.
void scenarioCalls(script::VM& vm, const std::string& list) {
    Value* main = vm.findGlobal(u"MAIN");
    if (!main) return;
    std::size_t at = 0;
    // When no comma is left, the end is held at the list's size and at becomes size + 1, which
    // ends the loop. Starting exactly at the size is allowed for substr and gives an empty entry.
    while (at <= list.size()) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string entry = list.substr(at, comma - at);
        at = comma + 1;
        if (entry.empty()) continue;
        const std::size_t eq = entry.find('=');
        const std::string name = entry.substr(0, eq);
        const int value = eq == std::string::npos ? 0 : std::atoi(entry.c_str() + eq + 1);
        logWrite(LogLevel::Info, formatString("test: calling scenario function %s(%d)", name.c_str(), value));
        // Caught for each entry, so one failing function does not keep the later ones from being
        // called.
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
    // An unset switch or a value without a colon does not advance the counter.
    if (!value || !std::strchr(value, ':')) return false;
    const long long n = std::atoll(value);
    rest = std::strchr(value, ':') + 1;
    // "300:test" returns true on the 300th counted call and on no other. The counter is raised
    // before it is compared, so a count of zero or less never matches.
    return ++counter == static_cast<std::uint64_t>(std::max(n, 0LL));
}

// VESK_TEST_VIEW_POINT ("x,z" in world units; any other value, "centre" for one, the map's
// centre): a run without a window gets the view point a drawn frame would record, on the ground
// there, so that walks near it search paths and the effects near it run. A camera that draws
// the walkers moves it on as usual.
void testViewPoint(GridObj* grid, SimState& state) {
    // Acts only until a view point is known, so one already recorded is not overwritten.
    if (state.viewPosKnown || !grid->data) return;
    const char* value = envVar("VESK_TEST_VIEW_POINT");
    if (!value) return;
    const GridData& map = *grid->data;
    float x = 0, z = 0;
    // Both numbers must be read; with only one the centre is used instead of a half-read point.
    if (std::strchr(value, ',') && std::sscanf(value, "%f,%f", &x, &z) != 2) x = z = 0;
    // The number format also accepts infinity and NaN, which would spoil the cell calculation
    // below.
    if (!std::isfinite(x) || !std::isfinite(z)) x = z = 0;
    float y = 0;
    // The cell stays a float until the range test has passed, as converting a huge value to an
    // integer is undefined. With a width of 64 and a cell size of 8, x = 10 gives cell 33.
    const float cx = std::floor(x / map.cellSize + static_cast<float>(map.width) / 2);
    const float cz = std::floor(z / map.cellSize + static_cast<float>(map.height) / 2);
    if (cx >= 0 && cz >= 0 && cx < static_cast<float>(map.width) && cz < static_cast<float>(map.height)) {
        const std::size_t i = static_cast<std::size_t>(cz) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(cx);
        // Heights are stored in 1/256 of a cell size: a value of 512 with a cell size of 8 gives y
        // = 16. Outside the map y stays 0.
        if (i < map.heights.size()) y = static_cast<float>(map.heights[i]) * map.cellSize / 256;
    }
    state.viewPos = {x, y, z};
    state.viewPosKnown = true;
    logWrite(LogLevel::Info, formatString("sim: test view point at %.1f, %.1f, %.1f", x, y, z));
}

} // namespace

// The view point and the following run on every call, then the counted hooks in a fixed order.
// After the terminus test the code asks the grid for its simulation again instead of relying on
// the state passed in.
void runTestHooks(script::VM& vm, GridObj* grid, SimState& state) {
    testViewPoint(grid, state);
    followHooks(vm, state);
    // The counter is the last condition, so it moves only while the switch has a value. The camera
    // jumps on the 30th such call.
    if (const char* camera = envVar("VESK_DEBUG_CAMERA"); camera && camera[0] && ++g_counters.camera == 30) {
        const int item = std::atoi(camera);
        if (item >= 0 && grid->data && static_cast<std::size_t>(item) < grid->data->items.size()) {
            const render::Vec3 c = sim::itemCentre(vm, grid, item, nullptr, nullptr);
            moveCamera(vm, c.x, c.z);
        }
    }
    // Removes the items of every stop from the third on, to test a line cut back to its first
    // stops. It needs a valid line index and at least three stops.
    if (const char* terminus = envVar("VESK_TEST_TERMINUS"); terminus && ++g_counters.terminus == 300) {
        const long long index = std::atoll(terminus);
        if (index >= 0 && static_cast<std::size_t>(index) < state.lines.size() &&
            state.lines[static_cast<std::size_t>(index)].stops.size() >= 3) {
            // The item numbers are copied before the edit, because removing items changes the very
            // stop list they come from.
            std::vector<int> items;
            const auto& stops = state.lines[static_cast<std::size_t>(index)].stops;
            for (std::size_t s = 2; s < stops.size(); ++s)
                if (stops[s].item >= 0) items.push_back(stops[s].item);
            // All removals go into one edit between begin and end.
            gridEditBegin(vm, grid);
            for (int item : items) gridEditRemoveItem(vm, grid, static_cast<std::uint32_t>(item));
            gridEditEnd(vm, grid);
            // Looked up anew because the edit can change or replace the simulation. A missing
            // simulation or line is logged as 0 stops.
            SimState* now = sim::simOf(grid);
            const std::size_t kept = now && static_cast<std::size_t>(index) < now->lines.size()
                                         ? now->lines[static_cast<std::size_t>(index)].stops.size()
                                         : 0;
            logWrite(LogLevel::Info, formatString("sim: test terminus: line %zu keeps %zu stops", static_cast<std::size_t>(index), kept));
        }
    }
    if (const char* line = envVar("VESK_TEST_LINE"); line && ++g_counters.testLine == 60)
        if (SimState* now = sim::simOf(grid)) testLine(vm, grid, *now, std::atoi(line));
    // Shared by both calls below; countedCall fills it again for each, and it is used only when
    // that call returned true. If both fire together, the save comes before the scenario calls.
    std::string rest;
    if (countedCall(envVar("VESK_DEBUG_SAVE_AT"), g_counters.saveAt, rest)) saveTest(vm, rest);
    if (countedCall(envVar("VESK_TEST_SCENARIO_CALL"), g_counters.scenario, rest)) scenarioCalls(vm, rest);
}

} // namespace vesk::engine
