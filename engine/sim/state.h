#pragma once
// The running simulation of one loaded map and the small helpers every part of it shares.
#include "core/bytes.h"
#include "engine/sim/citizen_records.h"
#include "engine/sim/field_slots.h"
#include "engine/sim/lane_graph.h"
#include "render/math.h"
#include "render/records.h"
#include "script/object.h"

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;
class ObjectObj;
class ColormapObj;
struct TrafficMaps;
struct SimSounds;
struct SimParticles;
struct SimFires;
struct PickMoverIndex;

// Sounds of a line vehicle (simSoundVehicleEvent).
enum class SimSoundEvent : std::int32_t { Announcement = 0, Bell = 1, DoorOpen = 2, DoorClose = 3 };

namespace sim {

// Run-time state of one lane node.
struct NodeRt {
    std::int32_t owner = -1;
    std::int32_t waiter = -1;
    std::uint32_t mark = 0;
    std::int32_t keep = -1;
};

// What driving reads of a lane node, copied from it: 16 bytes a node (see SimState::laneDrive).
struct LaneDrive {
    std::uint32_t flags = 0;
    float length = 0;
    float speed = 0;
    float curveSpeed = 0;
};

// One vehicle model, made from an item template (modelFor).
struct UnitModel {
    ObjectObj* templateObject = nullptr;
    float frontOffset = 0, rearOffset = 0;
    float frontAnchor = 0, rearAnchor = 0;
    float acceleration = 1, braking = 1, turning = 1, speed = 1;
    std::int32_t length = 1;
    std::int32_t capacity = 0;
    bool hasDisplayName = false;
    ColormapObj* colorMap = nullptr;
    std::array<float, 6> bounds{};  // min x, y, z, max x, y, z
};

// One unit of a consist.
struct Unit {
    std::int32_t model = -1;     // into SimState::models; negative: no model, 6 long
    std::uint8_t reversed = 0;   // drives backwards
    std::int32_t paint = 0;      // paint variant chosen at spawn, 0 none
    std::int32_t seed = 0;       // 15-bit random number drawn at spawn
};

// The lane nodes a mover follows, with the distance along the track at which each starts.
struct Track {
    std::vector<std::int32_t> nodes;
    std::vector<float> starts;  // ascending
    // The entries from `windowBase` on, copied beside the mover's other fields: its step reads
    // the few entries around its body and claims from here instead of from the two arrays, which
    // lie elsewhere in memory for every mover. Filled by the step (movers.cpp); entries appended
    // later leave it right, and a track replaced whole brings its own (empty) window. Whatever
    // changes entries in place clears it (windowCount 0).
    static constexpr int kWindow = 8;
    std::int32_t windowBase = 0;
    std::int32_t windowCount = 0;
    std::array<std::int32_t, kWindow> windowNodes{};
    std::array<float, kWindow> windowStarts{};
    // The entry at the end of the usable track (Mover::limit), copied the same way: a mover
    // standing in a queue asks every frame how far that lies.
    std::int32_t endIndex = -1;
    std::int32_t endNode = 0;
    float endStart = 0;
    std::size_t at(float distance) const;
    // The same index, found by looking forward from `from` first: a mover asks about distances
    // at or just past the nodes it holds, so this touches a few entries instead of the whole track.
    std::size_t at(float distance, std::size_t from) const;
};

// A mover slot: free for reuse, or active on its track.
enum class MoverState : std::uint8_t { Free = 0, Active = 1 };

// An agent that moves on lanes: a consist of units following a track of lane nodes, driving
// only on nodes it holds (see movers.h for the claim rules).
struct Mover {
    MoverState state = MoverState::Free;
    std::uint8_t lineVehicle = 0;
    std::uint8_t parked = 0;  // parked movers do not move
    std::uint8_t rail = 0;
    std::uint8_t backgroundCar = 0;
    std::uint8_t boat = 0;
    std::uint8_t aircraft = 0;
    std::uint8_t spare = 0;  // cleared when made; read by nothing here
    float doorPhase = -1.0f;
    std::vector<Unit> units;  // lead unit first
    Track track;              // passed entries are trimmed away
    float pos = 0;            // track distance of the lead unit's rear end
    float speed = 0;          // the mover advances 3 x speed world units per second
    float stuckTime = 0;      // seconds since the mover last made progress
    std::int32_t firstHeld = 0;  // first track index still held
    std::int32_t claimEnd = 0;   // one past the last claimed track index
    std::int32_t limit = -1;     // last usable track index, -1 the whole track
    std::int32_t bodyNodes = 0;  // junction-free nodes to hold behind a junction before entering it
    std::int32_t waitNode = -1;  // node where the mover is queued as waiter
    std::int32_t vehicle = -1;   // line vehicle record, -1 for none
    std::int32_t citizen = -1;
    std::uint16_t id = 0;
    std::uint8_t reckless = 0;  // drives to the end of its claims and crashes into what blocks it
    std::uint8_t crashed = 0;
    std::uint8_t testPinned = 0;  // parked across a line by the jam test; the relief never clears it
    std::uint8_t plow = 0;
    // Written every frame, so beside the fields above; those below are read on demand.
    float odometer = 0;
    float rotorPhase = 0;
    float rotor = -1.0f;
    render::Vec3 drift;         // crash offset added to the poses
    script::Ref<script::Object> controller;  // "gsGridVehicleController", made on demand
    FieldSlots slots;
};

// One line vehicle.
struct VehicleState {
    script::Ref<script::Object> object;  // "gsTransportVehicle"
    FieldSlots slots;
    std::int32_t line = -1;
    std::int32_t mover = -1;  // index into movers, -1 for none
    std::vector<Unit> units;  // the consist in running order; never stepped without a lead model
    std::int32_t prevStop = 0;       // where the current leg starts
    std::int32_t nextStop = 0;       // where the vehicle heads
    std::int32_t skipNodes = 0;      // nodes of the next leg already on the track
    std::vector<std::int32_t> extraNodes;  // run on straight past the platform, to reverse
    std::int32_t turnSteps = 0;      // lanes between the platform and where the next leg starts back
    float stopTime = 0;              // halted: time at the stop; broken: breakdown clock
    std::uint8_t halted = 0;
    float doorPhase = -1.0f;         // door animation position, -1 at rest
    float odometer = 0;              // 6 per lane node of each completed leg
    float attractiveness = 1.0f;
    std::int32_t aboard = 0;
    std::int32_t savedWord = 0;      // kept for the saved vehicle record
    std::int32_t capacity = 0;       // passengers of all unit models
    std::int32_t hold = 0;           // passengers on their way in; holds the vehicle at the stop
    std::int32_t alighted = 0;       // riders who got off at its stops; not saved
    std::uint8_t closedToBoarding = 0;  // nobody boards while set; not saved
    std::uint8_t breakdown = 0;      // drawn, until repaired
    std::uint8_t broken = 0;         // standing broken down
    float breakdownClock = 0;        // toward the next breakdown draw
    std::uint8_t spinUp = 0;         // helicopter waiting for its rotor
    std::uint8_t bellRung = 0;
    std::uint8_t announced = 0;
    // Jam relief (jam_relief.h).
    std::uint8_t jammed = 0;
    std::vector<std::int32_t> jamNodes;  // nodes carrying this vehicle's keep mark
    std::int32_t respawnStop = -1;   // where the vehicle comes back after the relief took it off
    float respawnWait = 0;
    float jamStood = 0;              // s stood with free road ahead
    float jamMark = 0;               // the mover's odometer when it last made progress
    std::uint8_t inRelief = 0;
    std::uint8_t jammedFired = 0;    // "onJammed" fired for this standstill
    float reliefTime = 0;            // s since the relief began or the vehicle last moved 1 unit
    float reliefTimer = 0;           // s to the next clearing
    float reliefOdometer = 0;
    std::int32_t reliefCleared = 0;  // cars turned or sent off in this relief
    std::uint8_t retired = 0;        // out of service for good; the record keeps its index
};

// One door item (level crossing): its barrier clips follow the trains on its own track lanes.
// Phase 0..1 plays the door-open clip (1: closed to the road), 0..-1 the door-close clip (-1:
// open to the road and idle).
struct DoorState {
    std::uint32_t item = 0;
    std::vector<std::int32_t> nodes;  // the item's own railway lane nodes
    render::Vec3 centre;
    float openStart = 0, openLength = 0, closeStart = 0, closeLength = 0;  // clip times of the template
    float phase = 0;
    float clip = -1;       // clip time to draw, -1 when no clip plays
    bool closed = false;   // closed to the road
    bool active = false;   // within range of the camera
    bool nearOnly = false; // item or template flag 0x4000000: closes only with the camera near
};

// One stop of one line, with the leg from it to the next stop.
struct LineStopState {
    std::int32_t item = -1;                   // the stop's map item
    script::Ref<script::Object> controller;   // the item's stop controller
    std::int32_t platform = -1;               // lane node where the line's vehicles halt
    std::int32_t altPlatform = -1;            // the platform of the other direction
    std::int32_t legStart = -1, legEnd = -1;  // lane nodes of the leg to the next stop
    std::vector<std::int32_t> legPath;        // as the lane search returns it (start not repeated)
    float legCost = 0;                        // 0 when unreachable
    std::uint8_t legReachable = 0;
    std::uint32_t temporary = 0;              // flags word; kTemporaryStopBit
    float timer = 0;
    std::int32_t boardedHere = 0;
    float saved = 0;
    std::int32_t dockedVehicle = -1;
    std::array<std::int32_t, 4> waiting{};  // all, then those in mood 1, 2 and 3
    std::int32_t totalWaited = 0;           // the boarders' waited visits, summed at boarding
    // Kept by the citizen simulation and the line path strips: transfer entries (into
    // SimState::lineStops), the stop's strip mesh and the hash of the leg it was made from.
    std::vector<std::uint64_t> transfers;
    std::shared_ptr<void> strip;
    std::uint64_t stripHash = 0;
};

// Bit 0 of a stop's flags word: added while the player points at it, not committed yet.
constexpr std::uint32_t kTemporaryStopBit = 1;
inline bool isTemporaryStop(const LineStopState& stop) { return (stop.temporary & kTemporaryStopBit) != 0; }

// The kind of vehicles a line runs. A type read from a file or set by a script is kept as given,
// also outside these values.
enum class LineType : std::int32_t { Bus = 0, Tram = 1, Metro = 2, Water = 3, Air = 4 };
// The type's bit in a line-type mask: bit (type mod 32).
inline std::uint32_t lineTypeBit(LineType type) { return 1u << (static_cast<std::uint32_t>(type) & 31u); }

// One transport line.
struct LineState {
    script::Ref<script::Object> object;  // "gsTransportLine"; null for a line without one
    LineType type = LineType::Bus;
    float interval = 0;
    std::int32_t savedWord = 0;
    float savedPercent = 0;
    std::uint8_t closed = 0;  // the last stop has a leg back to the first
    std::vector<LineStopState> stops;
    std::vector<std::int32_t> vehicles;
    std::int32_t firstEntry = 0;
    std::uint8_t deleted = 0;
    float averageWaiting = 0;  // riders' waited visits, averaged as they board
    // The line's path material and temporary-path material, one entry each once the line path
    // strips are drawn.
    std::vector<render::GpuMaterial> pathMaterial, tempPathMaterial;
};

// Per saved agent record: the mover made for it, -1 for none.
using SavedAgentRef = std::int32_t;

// A pending airplane route: arrival (landing entry, touchdown, roll end, stand) or departure
// (take-off exit, rotation, run start, stand), -1 when none, and its taxi path.
struct AirRoute {
    std::array<std::int32_t, 4> ids{-1, -1, -1, -1};
    std::vector<std::int32_t> nodes;
    std::uint64_t laneVersion = 0;  // the lane graph's version when the route was found
};

} // namespace sim

struct SimState {
    SimState() = default;
    SimState(const SimState&) = delete;
    SimState& operator=(const SimState&) = delete;
    // A moved-from state holds no vehicles, so its destructor lets go of nothing the new one owns.
    SimState(SimState&&) = default;
    ~SimState();

    LaneGraph graph;  // first, so a state serves where a lane graph is wanted
    std::vector<sim::NodeRt> nodeRt;
    // Beside the lane nodes, what the movers' step reads of each node it holds or tries, packed
    // four to a cache line: in dense traffic those reads are most of a step's memory traffic, and
    // the nodes themselves (136 bytes, split over two lines) no longer stay in the cache.
    // Valid for `laneDriveVersion` and the nodes below its size (sim::laneDriveOf looks past it
    // to the nodes); sim::refreshLaneDrive fills it, and nodes changed in place at run time
    // (inline nodes) update their entry.
    std::vector<sim::LaneDrive> laneDrive;
    std::vector<std::uint8_t> laneCrossed;  // beside each entry: 1 when the node has crossings
    std::uint64_t laneDriveVersion = ~std::uint64_t{0};

    std::vector<sim::UnitModel> models;
    std::map<std::string, std::int32_t> modelByName;  // -1: no usable template (warned once)

    std::vector<sim::LineState> lines;
    std::vector<sim::VehicleState> vehicles;
    std::vector<sim::Mover> movers;  // slots are reused through freeMovers
    std::vector<std::uint32_t> freeMovers;
    // Advanced wherever movers may be made, dropped, moved or given other units: by every frame and
    // by each change outside one (sim::moversChanged). Picking keeps its index of the movers
    // (engine/sim/pick_views.cpp) while the stamp stays; nothing in the simulation reads the index.
    std::uint64_t moverStamp = 0;
    std::shared_ptr<PickMoverIndex> pickMovers;
    std::vector<script::Ref<script::Object>> stopObjects;
    std::map<std::uint32_t, std::int32_t> stopByItem;
    script::Ref<script::Object> linesObject, vehiclesObject, citizensObject, charactersObject;
    GridObj* grid = nullptr;
    script::VM* vm = nullptr;
    std::uint32_t seed = 1;

    std::vector<std::uint32_t> roadStarts, roadEnds;
    std::vector<std::uint32_t> cargoTrainStarts, passengerTrainStarts, cargoTrainEnds, passengerTrainEnds;
    std::vector<std::uint32_t> boatStarts, boatEnds;
    std::uint32_t boatCount = 0;
    std::vector<std::uint32_t> airStarts, gateEnds, gateStarts, airEnds;
    std::uint32_t aircraftCount = 0;
    std::array<sim::AirRoute, 2> airRoutes;

    std::vector<sim::DoorState> doors;
    std::vector<std::uint32_t> freeInlineNodes;
    std::unordered_map<std::uint32_t, float> doorTimes;  // door item -> clip, -1 none

    std::int32_t followVehicle = -1;
    std::int32_t shotsLeft = 0;
    std::int32_t shotFrame = 0;
    std::string shotName = "follow-turn-";

    std::vector<std::vector<sim::Unit>> roadConsists;
    std::uint32_t loadedRoadVehicles = 0;
    std::uint32_t roadVehicles = 0, trainCount = 0, backgroundCars = 0, plowCount = 0;
    float roadSpeed = 1.0f, roadSpeedCleared = 1.0f;
    float citizenCarAverage = -1.0f;
    std::uint32_t spawnedCount = 0, despawnedCount = 0, stuckCount = 0;
    std::vector<std::uint64_t> lineStops;

    render::Vec3 viewPos;  // the last camera position the character collector saw
    bool viewPosKnown = false;
    std::vector<std::uint32_t> animalSpawns;  // map items waiting to become figures
    // Statistics counters of the debug log.
    std::int32_t tripCount = 0, boardedCount = 0, alightedCount = 0, carTrips = 0, parkedCount = 0,
                 unparkedCount = 0, doorWalks = 0, pathsAtCap = 0, pathsUnconnected = 0, breakdownCount = 0,
                 evacuatedCount = 0, replannedCount = 0;
    std::uint32_t crashCount = 0;
    std::int32_t pathCount = 0, pathsFailed = 0, blockedCells = 0, crossingCells = 0, pavementCells = 0, openCells = 0;
    std::int32_t utilityTrips = 0;

    // Trip counters per class: walks, drives, travels, can-travel and price-too-high, 7 each.
    std::array<std::uint32_t, 35> citizenStats{};
    bool citizensOn = false;  // set by the citizen loader; the citizens section is saved only then
    std::vector<sim::SavedAgentRef> loadedAgentRefs;
    std::vector<std::int32_t> loadedWalkerRefs;  // walker number of the loaded file - 1 -> walker row

    // Citizens and pedestrians (citizens.h). Rows are never erased; freed rows go on the free
    // lists and are reset when taken again.
    std::vector<sim::Citizen> citizens;
    std::vector<std::int32_t> freeCitizens;
    std::map<std::uint32_t, std::int32_t> citizenById;
    std::int32_t visitCursor = 0;
    float visitCarry = 0;
    // Per class: the model pools of the script API, free home and job slots (one entry per slot,
    // a map item each), citizens and jobless citizens.
    std::array<std::vector<sim::CharacterPoolEntry>, sim::kCitizenClasses> charPools;
    std::array<std::vector<sim::CarPoolEntry>, sim::kCitizenClasses> carPools;
    // Car pools of trips with a visit kind, under class + 7 x kind (kind 1..12).
    std::map<std::int32_t, std::vector<sim::CarPoolEntry>> visitCarPools;
    std::uint32_t poolsVersion = 0;  // the citizens object's "<poolsVersion>" the pools were built from
    std::array<std::vector<std::int32_t>, sim::kCitizenClasses> freeHomes, freeJobs;
    std::array<std::int32_t, sim::kCitizenClasses> classCount{}, joblessCount{};
    std::array<std::vector<std::int32_t>, sim::kTripKinds> destinations;
    std::int32_t walkTrips = 0, failedTrips = 0;
    std::array<float, 2> figureCarry{};
    std::array<std::int32_t, 2> figureCursor{};
    std::vector<sim::Walker> walkers;
    std::vector<std::int32_t> freeWalkers;
    // The walk grid: per map cell of walkWidth x walkLength, row-major.
    std::int32_t walkWidth = 0, walkLength = 0;
    std::vector<std::uint32_t> walkBits;
    std::vector<std::int32_t> walkCellHeight, walkLayerIndex;
    std::vector<std::vector<sim::WalkLayer>> walkLayers;  // at most 7 entries each
    std::int32_t walkLayerMax = 0;
    std::map<std::uint32_t, sim::ItemAccess> itemAccess;

    bool retired = false;
    // Side systems, each made by its step on first use; released first.
    std::shared_ptr<SimSounds> sounds;
    std::shared_ptr<SimParticles> particles;
    std::shared_ptr<SimFires> fires;
    std::shared_ptr<TrafficMaps> trafficMaps;
};

namespace sim {

// After movers were made, dropped, moved or given other units outside a frame: picking's index
// of them is made again before it is next used.
inline void moversChanged(SimState& state) { ++state.moverStamp; }
// The grid's simulation; null for a null grid or one without a simulation.
SimState* simOf(GridObj* grid);
// The line or line vehicle behind a transport object: null unless the object is linked to a
// live state and its index lies within the table. Valid while the grid keeps the state and the
// table is not changed.
LineState* lineOf(script::Object* obj);
VehicleState* vehicleOf(script::Object* obj);
// The object's line vehicle stands on a track.
bool vehicleSpawned(script::Object* obj);
// Drops a line vehicle object's link to its line object ("line"): the line object holds the
// vehicle object as a child, so the pair would otherwise keep itself alive.
void forgetLineLink(script::Object& vehicleObject);
// The grid's script field or variable converted; `deflt` when absent or undefined.
float fieldFloat(script::VM& vm, const script::Object* obj, std::u16string_view name, float deflt);
// A member as fieldFloat reads it (stored field value, else variable; resolved); none when absent,
// undefined or when reading it raises.
std::optional<script::Value> quietMember(script::VM& vm, const script::Object* obj, std::u16string_view name);
// A member that holds a number (int, float or bool), resolved; none when the object or member is
// absent, undefined or of any other kind, so that a string or an object never reads as a number.
std::optional<script::Value> numberMember(script::VM& vm, const script::Object* obj, std::u16string_view name);
// A member name with its hash worked out once, for readers that look the same name up on many
// objects (the name's text must outlive the key).
struct MemberKey {
    std::u16string_view text;
    std::size_t hash;
    explicit MemberKey(std::u16string_view name) : text(name), hash(script::U16Hash{}(name)) {}
};
// numberMember by a key made beforehand: the same answer, without copying or hashing the name.
std::optional<script::Value> numberMember(script::VM& vm, const script::Object* obj, const MemberKey& name);
// Where a reader last found one name among an object's variables (-1: not there), kept by a
// reader that asks the same objects for the same name on every call. It holds while the object's
// varStamp is `stamp` (stamps are never reused, so a hint left from another object never holds);
// an object with field values is always looked up anew.
struct MemberHint {
    std::uint64_t stamp = 0;
    std::int64_t pos = -1;
};
// numberMember through a hint: the same answer, the same slot resolved; the hint is brought up
// to date when it did not hold.
std::optional<script::Value> numberMember(script::VM& vm, const script::Object* obj, const MemberKey& name, MemberHint& hint);
// Whether the hint holds for the object: no field values, and the stamp it was taken at.
inline bool memberHintHolds(const script::Object* obj, const MemberHint& hint) {
    return obj->fieldValues.empty() && obj->varStamp == hint.stamp;
}
// The member where a holding hint points when it is a plain number (int, float or bool), which
// numberMember would answer as it stands; null otherwise. Lets a hot reader skip the call.
inline const script::Value* plainNumberAt(const script::Object* obj, const MemberHint& hint) {
    if (!memberHintHolds(obj, hint) || hint.pos < 0) return nullptr;
    const script::Value& v = obj->vars[static_cast<std::size_t>(hint.pos)].value;
    return v.is(script::Tag::Int) || v.is(script::Tag::Float) || v.is(script::Tag::Bool) ? &v : nullptr;
}
// Whether a holding hint found no such member, which numberMember answers as none.
inline bool memberAbsentAt(const script::Object* obj, const MemberHint& hint) {
    return memberHintHolds(obj, hint) && hint.pos < 0;
}
// The slot of a member as the readers above find it (stored field value, else variable), through
// a hint as numberMember's; null when the object has neither.
const script::Value* memberSlot(const script::Object* obj, const MemberKey& name, MemberHint& hint);
// fieldInt by a key made beforehand.
int fieldInt(script::VM& vm, const script::Object* obj, const MemberKey& name, int deflt);
// Element `index` of an array value that holds a number, as numberMember; none otherwise.
std::optional<script::Value> numberElement(script::VM& vm, const script::Value& array, std::int64_t index);
int fieldInt(script::VM& vm, const script::Object* obj, std::u16string_view name, int deflt);
// The simulation's one random generator: 0 .. 32767.
constexpr std::uint32_t kRndMul = 214013u, kRndAdd = 2531011u;
inline int rnd(SimState& state) {
    state.seed = state.seed * kRndMul + kRndAdd;
    return static_cast<int>((state.seed >> 16) & 0x7FFF);
}
// The generator moved on by some number of draws in one step: the seed after them is
// seed * mul + add (RndSkip{}.then() is one rnd call). Lets a caller that knows how many draws
// come before each of its own work any of them out without drawing the others.
struct RndSkip {
    std::uint32_t mul = 1, add = 0;
    std::uint32_t apply(std::uint32_t seed) const { return seed * mul + add; }
    RndSkip then() const { return {mul * kRndMul, add * kRndMul + kRndAdd}; }  // one draw more
};
// The number rnd returns for a seed it has just moved to.
inline int rndOf(std::uint32_t seed) { return static_cast<int>((seed >> 16) & 0x7FFF); }
inline float rndFloat(SimState& state, float lo, float hi) {
    const float r = static_cast<float>(rnd(state));
    return lo + (r / 32767.0f) * (hi - lo);
}
// Density settings: the environment override clamped to [0.25, 8], else the member when positive,
// else 1.
float densityOf(SimState& state, script::Object* obj, const char16_t* name);
float populationDensity(SimState& state);
float trafficDensity(SimState& state);
// World centre of a map item; the extents receive its footprint in cells along x and z.
render::Vec3 itemCentre(script::VM& vm, GridObj* grid, int item, int* outWidth, int* outLength);
// Index into models for a template name, -1 when it has no usable template.
int modelFor(script::VM& vm, GridObj* grid, SimState& state, const std::string& templateName);
// A colour of the model's colour map picked by `seed`; 0 without one.
unsigned paint(const SimState& state, int model, unsigned seed);
float unitLength(const SimState& state, const Unit& unit);
// The unit's model; null without one.
inline const UnitModel* unitModelOf(const SimState& state, const Unit& unit) {
    return unit.model >= 0 && static_cast<std::size_t>(unit.model) < state.models.size()
               ? &state.models[static_cast<std::size_t>(unit.model)]
               : nullptr;
}
// VESK_DEBUG_SIM, read once.
bool debugSim();
// The lane node at the mover's distance along its track (Track::at); -1 without a track.
inline int laneUnder(const Mover& mover) {
    if (mover.track.nodes.empty()) return -1;
    const std::size_t at = mover.track.at(mover.pos);
    return at < mover.track.nodes.size() ? mover.track.nodes[at] : -1;
}

} // namespace sim

// The cell flags of a map file's last terrain section that holds width x height cells; none
// when it has no such section.
std::optional<std::vector<std::uint16_t>> simTerrainFlags(const Bytes& file, int width, int height);

bool simIsTrainStation(const std::string& templateName);

namespace sim {
inline LaneNode& nodeAt(SimState& state, int node) { return state.graph.nodes[static_cast<std::size_t>(node)]; }
inline const LaneNode& nodeAt(const SimState& state, int node) {
    return state.graph.nodes[static_cast<std::size_t>(node)];
}

inline LaneDrive driveOfNode(const LaneNode& n) { return {n.flags, n.length, n.speed, n.curveSpeed}; }
inline bool sameDrive(const LaneDrive& a, const LaneDrive& b) {
    return a.flags == b.flags && std::bit_cast<std::uint32_t>(a.length) == std::bit_cast<std::uint32_t>(b.length) &&
           std::bit_cast<std::uint32_t>(a.speed) == std::bit_cast<std::uint32_t>(b.speed) &&
           std::bit_cast<std::uint32_t>(a.curveSpeed) == std::bit_cast<std::uint32_t>(b.curveSpeed);
}
// The node has a packed copy that is current: of the graph's version and inside the copy.
inline bool laneDriveCurrent(const SimState& state, std::size_t node) {
    return state.laneDriveVersion == state.graph.version && node < state.laneDrive.size();
}
// The driving fields of a node: the packed copy while it is current, else the node's own. A
// debug build checks the copy against the node, so a writer that forgets its entry shows at once.
[[gnu::always_inline]] inline LaneDrive laneDriveOf(const SimState& state, int node) {
    const auto i = static_cast<std::size_t>(node);
    if (laneDriveCurrent(state, i)) {
        assert(sameDrive(state.laneDrive[i], driveOfNode(state.graph.nodes[i])));
        return state.laneDrive[i];
    }
    return driveOfNode(state.graph.nodes[i]);
}
// Whether a node has crossings, from the byte beside its packed copy while that is current: the
// step asks it of every node it tries, and most have none, so their nodes are not read at all.
// Crossings change only with a new graph version.
[[gnu::always_inline]] inline bool laneCrossedOf(const SimState& state, int node) {
    const auto i = static_cast<std::size_t>(node);
    if (laneDriveCurrent(state, i)) {
        assert((state.laneCrossed[i] != 0) == !state.graph.nodes[i].crossings.empty());
        return state.laneCrossed[i] != 0;
    }
    return !state.graph.nodes[i].crossings.empty();
}
// After a node was changed in place: its packed copy, when it has a current one, follows.
inline void syncLaneDrive(SimState& state, int node) {
    const auto i = static_cast<std::size_t>(node);
    if (!laneDriveCurrent(state, i)) return;
    state.laneDrive[i] = driveOfNode(state.graph.nodes[i]);
    state.laneCrossed[i] = state.graph.nodes[i].crossings.empty() ? 0 : 1;
}
} // namespace sim

} // namespace vesk::engine
