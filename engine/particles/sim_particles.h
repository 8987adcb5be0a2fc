#pragma once
// The simulation's particles: the emitters of vehicle and item templates, the emitters a script
// lists for all vehicles or all trees, and boat wakes, all driven by simParticlesTick once per
// simulation tick and spawned into the engine of the grid's scene. Main thread only.
#include "engine/particles/particles.h"
#include "engine/sim/state.h"
#include "render/math.h"
#include "render/records.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vesk::engine {

class Display;
class GridObj;

// Condition flags of a vehicle, as the game's GRIDVEHICLE_* constants.
inline constexpr std::uint32_t kVehicleHelicopterDust = 0x1;
inline constexpr std::uint32_t kVehicleBroken = 0x10000;
inline constexpr std::uint32_t kVehicleCrashed = 0x40000;
// Lane flags the emitters look at: the helicopter landing dust and the tunnel of a tunnel item.
inline constexpr std::uint32_t kLaneDust = 0x40;
inline constexpr std::uint32_t kLaneTunnel = 0x800000;

// The particle emitters among one template object's children, collected once. The references
// keep a destroyed emitter readable; it is skipped by its destroyed flag.
struct TemplateEmitters {
    bool collected = false;
    std::vector<script::Ref<ParticleEmitterObj>> emitters;  // child order
    std::vector<script::Ref<ParticleEmitterObj>> contrails;  // "gsBoatContrain": they make wakes
    float reach = 0;  // the largest maxDistance among `emitters`
    // Keeps the template alive while records are keyed by its address.
    script::Ref<script::Object> source;
};

// One mover's emission timers: one per emitter of every unit with a model, in unit order.
struct MoverEmitters {
    const script::Object* templateObject = nullptr;  // of the first unit's model; null: none this tick
    std::vector<float> timers;
};

// A map item whose template has emitters.
struct ItemEmitters {
    std::uint32_t item = 0;
    const script::Object* templateObject = nullptr;
    std::vector<float> timers;  // one per emitter of the template
};

// A tree of the map, for the script-listed tree emitters.
struct TreeSpot {
    render::Vec3 position;  // the item's world centre
    float height = 0;       // the model box's maximum y
    float crownRadius = 0;  // the largest |x| or |z| of the model box
    std::uint32_t model = 0;  // into SimParticles::treeModels
    std::uint32_t item = 0;
};

// The wake of one boat: a ring of the last 16 points its contrail emitted at.
struct BoatWake {
    static constexpr int kPoints = 16;
    const script::Object* templateObject = nullptr;  // first unit's template when last reset
    ParticleEmitterObj* contrail = nullptr;          // held by the template's TemplateEmitters
    std::array<render::Vec3, kPoints> points{};
    std::uint32_t stillMask = 0;  // bit k: point k lies within 1 unit of the one written before it
    std::int32_t head = 0;        // slot the next point overwrites
    std::int32_t count = 0;       // valid points
    float timer = 0;
    bool meshDirty = false;
    std::array<float, 4> wakeTiming{};  // the material's "custom0"
    render::Vec3 lastPoint;
    std::shared_ptr<render::GpuMesh> mesh;  // released through the display's 3D renderer
    std::vector<render::GpuMaterial> materials;
    script::Ref<script::Object> materialObject;  // what `materials` was built from

    // Point k in age order: 0 the oldest, count - 1 the newest.
    const render::Vec3& point(int k) const { return points[static_cast<std::size_t>((head - count + k + 2 * kPoints) % kPoints)]; }
};

// Timers of the script-listed vehicle emitters are keyed by (mover index, position in the list);
// both halves have 32 bits, so no list length makes two pairs share a key.
inline std::uint64_t listedEmitterKey(std::size_t mover, std::size_t position) {
    return (static_cast<std::uint64_t>(mover) << 32) | static_cast<std::uint32_t>(position);
}

// The particle state of one simulation, made by its first simParticlesTick.
struct SimParticles {
    SimParticles() {
        vehicleTimers.max_load_factor(1);
        wakes.max_load_factor(1);
    }

    std::vector<TemplateEmitters> modelEmitters;  // indexed like SimState::models; never shrinks
    // Item templates by identity (a null template has its own, empty record): O(log n) lookups.
    std::map<const script::Object*, TemplateEmitters> templateEmitters;
    std::vector<MoverEmitters> moverEmitters;  // indexed like SimState::movers; never shrinks
    std::vector<ItemEmitters> itemEmitters;    // ascending by item
    std::uint64_t itemsEpoch = ~std::uint64_t{0}, itemsStamp = ~std::uint64_t{0};
    std::unordered_map<std::uint64_t, float> vehicleTimers;  // listedEmitterKey -> accumulator
    std::vector<TreeSpot> trees;  // ascending by item
    std::vector<std::string> treeModels;
    std::uint64_t treesEpoch = ~std::uint64_t{0}, treesStamp = ~std::uint64_t{0};
    std::int32_t testFireTicks = 0;
    bool testFireDone = false;
    std::unordered_map<std::size_t, BoatWake> wakes;  // by mover index
};

// --- Shared by the emitter passes -----------------------------------------------------------------

// The object or its nearest ancestor of class "gsScene" (or derived); null when none.
script::Object* findScene(script::VM& vm, script::Object* obj);
// Fills `record` from the template's particle-emitter children (nothing for a null template).
void collectTemplateEmitters(TemplateEmitters& record, script::Object* templateObject);
// The emitters of unit model `model` (>= 0), collected on first use.
TemplateEmitters& unitModelEmitters(SimParticles& particles, const SimState& state, std::size_t model);
// Runs the record's emitters at one placement; `timers` holds one timer per entry of `emitters`.
void emitTemplateEmitters(script::VM& vm, ParticleEngineObj* engine, TemplateEmitters& record, float* timers,
                          const render::Mat4& transform, const render::Vec3& ownerVelocity, float dt, float distance,
                          std::uint32_t flags);
// The point `transform` (column-major) maps p to.
render::Vec3 transformedPoint(const render::Mat4& transform, const render::Vec3& p);
// VESK_DEBUG_PARTICLES, read once per process.
bool debugParticles();

// Once per simulation frame, a step of the simulation's frame that the engine's
// installEngineHooks installs; the call is also recorded (engine/sim/calls.h).
void simParticlesTick(script::VM& vm, GridObj* grid, SimState& state, float dt);

// --- The passes of simParticlesTick, in their order -----------------------------------------------

// Emitters of the movers' unit-model templates, with the vehicles' condition flags.
void runMoverTemplateEmitters(script::VM& vm, GridObj* grid, SimState& state, SimParticles& particles,
                              ParticleEngineObj* engine, float dt);
// Emitters of the map items' templates, with the grid's "effectConditions"; needs a loaded map.
void runItemTemplateEmitters(script::VM& vm, GridObj* grid, SimState& state, SimParticles& particles,
                             ParticleEngineObj* engine, float dt);
// The grid's "veskVehicleEmitters" at the rear of the nearest road vehicles.
void runListedVehicleEmitters(script::VM& vm, GridObj* grid, SimState& state, SimParticles& particles,
                              ParticleEngineObj* engine, float dt);
// The grid's "veskTreeEmitters" in the crowns of the nearest trees; needs a loaded map.
void runListedTreeEmitters(script::VM& vm, GridObj* grid, SimState& state, SimParticles& particles,
                           ParticleEngineObj* engine, float dt);
// Records the boats' wake points.
void stepBoatWakes(script::VM& vm, SimState& state, SimParticles& particles, float dt);
// The debug summary of the wakes.
void logBoatWakes(script::VM& vm, const SimState& state, const SimParticles& particles);
// Appends one draw item per visible boat wake within `drawDistance` of `eye` (the viewport pass).
void collectBoatWakes(Display& display, script::VM& vm, SimState& state, const render::Vec3& eye, float drawDistance,
                      std::vector<render::DrawItem>& items);

// Follows one edit of the items in a list ascending by `item`: old entries of untouched items stay,
// those of touched items go, and `fresh` (ascending: the touched items that belong in the list)
// comes in; a fresh entry for an item that had an old one gets takeOver(old, fresh) first.
// O(old + fresh + old x log touched).
template <typename Entry, typename TakeOver>
std::vector<Entry> mergeTouchedEntries(std::vector<Entry>&& old, const std::vector<std::uint32_t>& touched,
                                       std::vector<Entry>&& fresh, TakeOver takeOver) {
    std::vector<Entry> out;
    out.reserve(old.size() + fresh.size());
    std::size_t next = 0;
    for (Entry& entry : old) {
        while (next < fresh.size() && fresh[next].item < entry.item) out.push_back(std::move(fresh[next++]));
        if (!std::binary_search(touched.begin(), touched.end(), entry.item)) {
            out.push_back(std::move(entry));
            continue;
        }
        if (next < fresh.size() && fresh[next].item == entry.item) takeOver(entry, fresh[next]);
    }
    for (; next < fresh.size(); ++next) out.push_back(std::move(fresh[next]));
    return out;
}

// Brings a list derived from the grid's items (made at item-list `epoch`, change `stamp`) up to
// date through the grid's edit history when it can: apply(touched) gets the items touched since,
// ascending. True when the list is current afterwards; false: rebuild it from every item.
bool followItemEdits(const GridObj* grid, std::uint64_t epoch, std::uint64_t& stamp,
                     const std::function<void(const std::vector<std::uint32_t>&)>& apply);

// The trees' kind decision of one template: 1 not a tree, 2 a tree (then model, height, radius).
struct TreeKind {
    int kind = 1;
    std::uint32_t model = 0;
    float height = 0, crownRadius = 0;
};
// A tree's model name is looked up in `models` and appended when absent. `templateIndex` must be a
// valid template-name index of the grid's map.
TreeKind classifyTreeTemplate(script::VM& vm, GridObj* grid, std::vector<std::string>& models, std::size_t templateIndex);
// The grid's template object of a valid template-name index of its map; null when it has none.
script::Object* itemTemplateObject(const GridObj* grid, std::size_t templateIndex);

} // namespace vesk::engine
