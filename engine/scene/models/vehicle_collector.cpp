#include "engine/scene/models/vehicle_collector.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/display.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_shapes.h"
#include "engine/night/lights.h"
#include "engine/night/sign_atlas.h"
#include "engine/objects/model_obj.h"
#include "engine/particles/sim_particles.h"
#include "engine/scene/models/line_paths.h"
#include "engine/scene/models/vehicle_unit_draw.h"
#include "engine/scene/models/walker_animation.h"
#include "engine/scene/models/plow_parts.h"
#include "engine/sim/state.h"
#include "engine/sim/unit_poses.h"
#include "engine/sim/vehicle_order.h"
#include "script/script_error.h"
#include "script/vm.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace vesk::engine {

namespace {

using script::Value;

// Lane flag of a node under ground; view mode 0x180 shows only units on such lanes.
constexpr std::uint32_t kVehicleTunnelLane = kLaneTemplateBit15;

// The shown passenger fill per mover slot, eased toward the vehicle's load. Grows with zeros,
// never shrinks; lives for the process (main thread only).
std::vector<float>& passengerFills() {
    static std::vector<float> fills;
    return fills;
}

// VESK_TEST_PASSENGERS: a fill forced on every line vehicle, clamped to 0..1; negative: none.
float forcedPassengerFill() {
    static const float forced = [] {
        const char* v = envVar("VESK_TEST_PASSENGERS");
        if (!v) return -1.0f;
        float f = 0;
        if (std::sscanf(v, "%f", &f) != 1 || !std::isfinite(f)) f = 0;
        return std::clamp(f, 0.0f, 1.0f);
    }();
    return forced;
}

// The fill a vehicle's load aims at: quarters, at least a quarter with anyone aboard.
float targetFill(int passengers, int capacity) {
    if (passengers < 1) return 0.0f;
    const float fill = capacity < 1 ? 0.0f : std::clamp(float(passengers) / float(capacity), 0.0f, 1.0f);
    return std::max(0.25f, std::ceil(fill * 4 - 0.0001f) / 4);
}

render::DrawItem::Sign signOf(script::VM& vm, const std::u16string& text) {
    const SignSlot slot = signText(vm, text);
    return {float(slot.strip), slot.smallWidth, slot.largeWidth};
}

// The three destination signs: the whole destination, the number with the short destination, the
// number alone.
struct VehicleSigns {
    float lineNumber = 0;
    render::DrawItem::Sign signs[3];
};

VehicleSigns destinationSigns(script::VM& vm, int number, const std::u16string& destination) {
    VehicleSigns out;
    out.lineNumber = float(number);
    std::u16string shortText = destination;
    if (shortText.size() > 12) shortText = shortText.substr(0, 11) + u".";
    while (shortText.size() >= 2 && shortText[shortText.size() - 2] == u' ') shortText.erase(shortText.size() - 2, 1);
    std::u16string numberText;
    for (char c : std::to_string(number)) numberText.push_back(char16_t(c));
    out.signs[0] = signOf(vm, destination);
    out.signs[1] = signOf(vm, shortText.empty() ? numberText : numberText + u" " + shortText);
    out.signs[2] = signOf(vm, numberText);
    return out;
}

// A line's member read as a script reads `line.$index` (a property's getter runs); 0 or empty when
// reading or converting it raises.
int lineMemberInt(script::VM& vm, script::Object* line, std::u16string_view name) {
    try {
        return vm.toInt(vm.resolve(vm.getMember(Value::object(line), name)));
    } catch (const script::ScriptError&) {
        return 0;
    }
}

std::u16string lineMemberText(script::VM& vm, script::Object* line, std::u16string_view name) {
    try {
        const Value v = vm.resolve(vm.getMember(Value::object(line), name));
        return v.isUndefined() ? std::u16string() : vm.toStr(v);
    } catch (const script::ScriptError&) {
        return {};
    }
}

// The line number and signs of a line vehicle's line: no signs unless the line's "$index" is above 0.
VehicleSigns lineSigns(script::VM& vm, const SimState& state, const sim::VehicleState& vehicle) {
    VehicleSigns none;
    if (vehicle.line < 0 || std::size_t(vehicle.line) >= state.lines.size()) return none;
    const sim::LineState& line = state.lines[std::size_t(vehicle.line)];
    if (!line.object) return none;
    const int number = lineMemberInt(vm, line.object.get(), u"$index");
    if (number <= 0) return none;
    std::u16string destination = lineMemberText(vm, line.object.get(), u"$name");
    if (destination.empty() && !line.stops.empty() && line.stops.back().controller)
        if (const std::optional<Value> name = sim::quietMember(vm, line.stops.back().controller.get(), u"name"))
            destination = vm.toStr(*name);
    return destinationSigns(vm, number, destination);
}

// The colour a unit is tinted with: the line's "color" for a line vehicle, else its paint.
std::uint32_t unitColour(script::VM& vm, const SimState& state, const sim::VehicleState* vehicle, const sim::Unit& unit) {
    if (vehicle && vehicle->line >= 0 && std::size_t(vehicle->line) < state.lines.size()) {
        const sim::LineState& line = state.lines[std::size_t(vehicle->line)];
        if (line.object)
            if (const std::optional<Value> colour = sim::numberMember(vm, line.object.get(), u"color"))
                return std::uint32_t(vm.toInt(*colour));
    }
    return std::uint32_t(unit.paint);
}

// What the lights step wrote for a vehicle, the same for all its units but the end codes.
struct VehicleLights {
    bool on = false;  // the lights step runs
    float level = 0;  // t
    bool interior = false;
    std::uint32_t hash = 0;
    bool passengers = false;  // line number, signs and fill are written
    VehicleSigns signs;
    float fill = 0;
};

struct CollectorPass {
    Display& display;
    script::VM& vm;
    SimState& state;
    const render::Vec3& eye;
    const render::Mat4& viewProjection;
    float maxDistance;
    bool underground;
    double time;  // the steady clock in seconds, once per call
    std::vector<render::DrawItem>& items;
};

bool onTunnelLane(const SimState& state, const sim::Mover& mover, float distance) {
    const std::int32_t id = mover.track.nodes[mover.track.at(distance)];
    if (id < 0 || std::size_t(id) >= state.graph.nodes.size()) return false;
    return (state.graph.nodes[std::size_t(id)].flags & kVehicleTunnelLane) != 0;
}

// Outside the view: behind the camera by more than 20, or well beyond the clip square.
bool clippedAway(const render::Mat4& vp, const render::Vec3& p) {
    const float* m = vp.m;
    const float w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    if (w < -20) return true;
    const float x = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
    const float y = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
    const float bound = std::fabs(w) * 0.1f + 20 + w;
    return std::fabs(x) > bound || std::fabs(y) > bound;
}

// The light code of one unit: 0 dark; else 10 + 4 x front code + rear code (+ 100 with interior
// lights) + 0.9 x level.
float unitLightCode(const VehicleLights& lights, const sim::Mover& mover, std::size_t index, const sim::Unit& unit) {
    int front = 0, rear = 0;
    if (lights.level > 0.01f) {
        const bool lead = index == 0, last = index + 1 == mover.units.size();
        const int tail = mover.speed < 0.5f ? 3 : 2;
        if (lead) (unit.reversed ? rear : front) = 1;
        if (last) (unit.reversed ? front : rear) = tail;
    }
    const float m = std::max(lights.interior ? 0.02f : 0.0f, lights.level);
    if (!(m > 0.01f) || (front == 0 && rear == 0 && !lights.interior)) return 0.0f;
    return 10.0f + 4.0f * float(front) + float(rear) + (lights.interior ? 100.0f : 0.0f) + 0.9f * std::min(m, 1.0f);
}

// The vehicle's lights, passengers and signs; `easeFill` moves the shown fill toward the load (the
// lead unit does, once per call).
VehicleLights vehicleLights(CollectorPass& pass, std::size_t slot, const sim::Mover& mover, const sim::VehicleState* vehicle,
                            bool easeFill) {
    VehicleLights lights;
    if (!vehicleCycleOn() || mover.parked || mover.boat || mover.aircraft) return lights;
    lights.on = true;
    lights.hash = vehicleLightHash(mover, slot);
    const float night = vehicleNight01();
    lights.level = night > 0 ? vehicleLightsOn(lights.hash, night) : 0.0f;
    lights.interior = mover.lineVehicle || mover.rail;
    if (!vehicle) return lights;
    lights.passengers = true;
    std::vector<float>& fills = passengerFills();
    if (fills.size() <= slot) fills.resize(slot + 1, 0.0f);
    float& fill = fills[slot];
    if (easeFill) {
        const float forced = forcedPassengerFill();
        const float target = forced >= 0 ? forced : targetFill(vehicle->aboard, vehicle->capacity);
        fill += std::min(1.0f, pass.vm.frameDt * 0.8f) * (target - fill);
        if (std::fabs(target - fill) < 0.01f) fill = target;
    }
    lights.fill = fill;
    lights.signs = lineSigns(pass.vm, pass.state, *vehicle);
    return lights;
}

void writeUnitParameters(render::DrawItem& item, std::uint32_t colour, const VehicleLights& lights, float lightCode,
                         const sim::Mover& mover) {
    if (colour != 0) {
        item.color[0] = float((colour >> 16) & 0xFFu) / 255.0f;
        item.color[1] = float((colour >> 8) & 0xFFu) / 255.0f;
        item.color[2] = float(colour & 0xFFu) / 255.0f;
    }
    if (lights.on) {
        item.windowLight = lightCode;
        item.cabinW = lights.interior ? 0.5f + 0.5f * lights.level : 0.0f;
        item.cabinUpperZ = float(lights.hash >> 16) / 65536.0f;
        if (lights.passengers) {
            item.signParam = lights.signs.lineNumber;
            std::copy(std::begin(lights.signs.signs), std::end(lights.signs.signs), std::begin(item.signs));
            item.cabinZ = lights.fill;
        }
    }
    item.custom4FromItem = 1;
    item.custom4X = mover.rotorPhase;
    item.custom4Y = mover.rotor;
    item.surfaceClass = 7;  // the animated-part mask of vehicles
    item.hookItem = mover.parked ? 1.0f : 0.0f;
}

void collectMover(CollectorPass& pass, std::size_t slot, const sim::VehicleState* vehicle) {
    const sim::Mover& mover = pass.state.movers[slot];
    if (mover.state != sim::MoverState::Active || mover.track.nodes.empty()) return;
    const float maxSq = pass.maxDistance * pass.maxDistance;
    bool lightsDone = false;
    VehicleLights lights;
    float d = mover.pos;
    for (std::size_t i = 0; i < mover.units.size(); ++i) {
        const sim::Unit& unit = mover.units[i];
        if (i > 0) d -= sim::unitLength(pass.state, unit);
        const sim::UnitModel* model = sim::unitModelOf(pass.state, unit);
        if (!model) continue;
        const sim::PlacedPose pose = sim::unitPose(pass.state, mover, unit, d);
        const float dx = pose.pos.x - pass.eye.x, dy = pose.pos.y - pass.eye.y, dz = pose.pos.z - pass.eye.z;
        if (dx * dx + dy * dy + dz * dz > maxSq) continue;
        if (pass.underground && !onTunnelLane(pass.state, mover, d)) continue;
        if (clippedAway(pass.viewProjection, pose.pos)) continue;
        if (!model->templateObject || !model->templateObject->model) continue;
        // Worked out for the first unit drawn; only the lead unit eases the fill.
        if (!lightsDone) {
            lights = vehicleLights(pass, slot, mover, vehicle, i == 0);
            lightsDone = true;
        }
        const float animTime = vehicle ? vehicle->doorPhase : mover.doorPhase;
        const std::size_t first = pass.items.size();
        appendVehicleUnitItems(pass.display, pass.vm, model->templateObject, sim::poseMatrix(pose), animTime, pass.items);
        const std::uint32_t colour = unitColour(pass.vm, pass.state, vehicle, unit);
        const float lightCode = lights.on ? unitLightCode(lights, mover, i, unit) : 0.0f;
        for (std::size_t k = first; k < pass.items.size(); ++k)
            writeUnitParameters(pass.items[k], colour, lights, lightCode, mover);
        if (i == 0 && mover.plow) collectPlowParts(pass.display, *model, pose, pass.time, pass.items);
    }
}

// The jam test's screenshot series: a shot every 12th call (every 4th for a "halt-" series).
void serveScreenshotSeries(Display& display, SimState& state) {
    if (state.shotsLeft <= 0) return;
    ++state.shotFrame;
    const int every = state.shotName.rfind("halt-", 0) == 0 ? 4 : 12;
    if (state.shotFrame % every != 0) return;
    const int count = state.shotsLeft--;
    display.screenshotPath = state.shotName + std::to_string(16 - count) + ".png";
}

// --- The vehicle line-up (VESK_TEST_LINEUP) ----------------------------------------------------------

// The line-up's place and look: x, z, passenger fill and turn in degrees.
struct LineupSetting {
    bool on = false;
    float x = 0, z = 0, fill = 1, angle = 90;
};

const LineupSetting& lineupSetting() {
    static const LineupSetting setting = [] {
        LineupSetting s;
        const char* v = envVar("VESK_TEST_LINEUP");
        if (!v) return s;
        s.on = true;
        if (std::sscanf(v, "%f,%f,%f,%f", &s.x, &s.z, &s.fill, &s.angle) < 4) {}  // missing values keep their defaults
        return s;
    }();
    return setting;
}

struct LineupEntry {
    script::Ref<script::Object> object;  // held: the list outlives the grid that loaded it
    render::Mat4 world;
};

struct Lineup {
    bool built = false;
    std::vector<LineupEntry> entries;
};

// Never destroyed: its references must not be dropped after the VM is gone at exit.
Lineup& vehicleLineup() {
    static Lineup* const lineup = new Lineup;
    return *lineup;
}

// The line-up row of a vehicle model path: 0 bus, 1 tram, 2 metro; -1 for none. The row comes from
// the first folder below the game's vehicle folder or an add-on pack folder.
int lineupRow(const std::string& path) {
    std::size_t below = std::string::npos;
    for (const char* folder : {"metro/objects/vehicles/", "/vehiclepacks/"})
        if (const std::size_t at = path.find(folder); at != std::string::npos) {
            below = at + std::strlen(folder);
            break;
        }
    if (below == std::string::npos) return -1;
    const std::size_t end = path.find('/', below);
    if (end == std::string::npos) return -1;  // a file, not a folder, below it
    const std::string_view name(path.data() + below, end - below);
    if (name.starts_with("bus") || name.starts_with("double-decker")) return 0;
    if (name.starts_with("tram")) return 1;
    if (name.starts_with("metro")) return 2;
    return -1;
}

// The model's extents along x (width) and z (depth).
std::pair<float, float> lineupExtents(const render::MeshData& mesh) {
    float lo[2] = {0, 0}, hi[2] = {0, 0};
    for (std::size_t i = 0; i + 2 < mesh.positions.size(); i += 3)
        for (int a = 0; a < 2; ++a) {
            const float v = mesh.positions[i + std::size_t(2 * a)];
            if (i == 0 || v < lo[a]) lo[a] = v;
            if (i == 0 || v > hi[a]) hi[a] = v;
        }
    return {hi[0] - lo[0], hi[1] - lo[1]};
}

float lineupGround(const GridData& map, float x, float z) {
    if (map.width < 1 || map.height < 1 || map.heights.size() < map.cells()) return 0;
    const auto clampCell = [](float f, std::int32_t n) {
        if (!(f >= 0)) return 0;
        return int(std::min(f, float(n - 1)));
    };
    const int cx = clampCell(std::floor(x / map.cellSize + float(map.width) / 2), map.width);
    const int cz = clampCell(std::floor(z / map.cellSize + float(map.height) / 2), map.height);
    return float(map.heights[std::size_t(cz) * std::size_t(map.width) + std::size_t(cx)]) * map.cellSize / 256.0f;
}

void buildLineup(GridObj& grid, Lineup& lineup) {
    const LineupSetting& s = lineupSetting();
    std::vector<std::pair<std::string, ObjectObj*>> rows[3];
    for (const auto& [name, object] : grid.templateObjects) {
        auto* model = dynamic_cast<ObjectObj*>(object.get());
        if (!model || !model->model || model->model->mesh.positions.size() < 50 * 3) continue;
        const int row = lineupRow(model->modelPath);
        if (row >= 0) rows[row].emplace_back(model->modelPath, model);
    }
    const float a = s.angle * 3.14159265f / 180.0f;
    const float sa = std::sin(a), ca = std::cos(a);
    static const char* const kRowNames[3] = {"bus", "tram", "metro"};
    for (int r = 0; r < 3; ++r) {
        std::stable_sort(rows[r].begin(), rows[r].end(), [](const auto& p, const auto& q) { return p.first < q.first; });
        const float z = s.z + float(r - 1) * 40;
        float x = s.x - 120;
        for (const auto& [path, model] : rows[r]) {
            const auto [width, depth] = lineupExtents(model->model->mesh);
            const float step = (depth * std::fabs(sa) + width * std::fabs(ca) + (std::fabs(ca) > 0.5f ? 1.0f : 0.0f)) * 0.5f + 1.5f;
            x += step;
            render::Mat4 world;
            world.at(0, 0) = ca, world.at(0, 2) = sa;
            world.at(2, 0) = -sa, world.at(2, 2) = ca;
            world.at(0, 3) = x;
            world.at(1, 3) = lineupGround(*grid.data, x, z);
            world.at(2, 3) = z;
            lineup.entries.push_back({script::Ref<script::Object>(model), world});
            logWrite(LogLevel::Info, formatString("lineup: x %6.1f z %4.0f  %s", double(x), double(z), path.c_str()));
            x += step;
        }
        logWrite(LogLevel::Info, formatString("lineup: %zu %s parts in a row at z %.0f", rows[r].size(), kRowNames[r], double(z)));
    }
}

void collectLineup(Display& display, script::VM& vm, GridObj* grid, std::vector<render::DrawItem>& items) {
    if (!lineupSetting().on) return;
    Lineup& lineup = vehicleLineup();
    if (!lineup.built && grid && grid->data) {
        lineup.built = true;
        buildLineup(*grid, lineup);
    }
    static const char16_t* const kDestinations[8] = {u"Hauptbahnhof", u"Stadtplatz", u"Zoo",      u"Museumsinsel",
                                                     u"Ostkreuz",     u"Breitenbachplatz", u"Messe Nord / ICC", u"Rathaus"};
    for (std::size_t i = 0; i < lineup.entries.size(); ++i) {
        const LineupEntry& entry = lineup.entries[i];
        const std::size_t first = items.size();
        appendVehicleUnitItems(display, vm, static_cast<ObjectObj*>(entry.object.get()), entry.world, -1.0f, items);
        const VehicleSigns signs = destinationSigns(vm, int(i * 37 % 199) + 1, kDestinations[i % 8]);
        const float random = float(i) * 0.618034f - std::floor(float(i) * 0.618034f);
        for (std::size_t k = first; k < items.size(); ++k) {
            render::DrawItem& item = items[k];
            item.windowLight = 116.9f;
            item.cabinW = 1.0f;
            item.cabinUpperZ = random;
            item.signParam = signs.lineNumber;
            std::copy(std::begin(signs.signs), std::end(signs.signs), std::begin(item.signs));
            item.cabinZ = lineupSetting().fill;
        }
    }
}

} // namespace

void collectSimVehicles(Display& display, script::VM& vm, GridObj* grid, const render::Vec3& eye,
                        const render::Mat4& viewProjection, float drawDistance, std::vector<render::DrawItem>& items) {
    collectLineup(display, vm, grid, items);
    SimState* state = sim::simOf(grid);
    if (!state) return;
    sim::collectCharacters(display, vm, *state, eye, viewProjection, drawDistance, items);
    collectLinePaths(display, vm, *state, eye, drawDistance, items);
    collectBoatWakes(display, vm, *state, eye, drawDistance, items);
    serveScreenshotSeries(display, *state);
    const double time = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    CollectorPass pass{display, vm, *state, eye, viewProjection, drawDistance,
                       grid->viewMode == kViewUnderground, time, items};
    forEachVehicleMover(*state, [&](std::size_t slot, const sim::VehicleState* vehicle) { collectMover(pass, slot, vehicle); });
}

} // namespace vesk::engine
