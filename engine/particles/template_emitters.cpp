// The emitters that vehicle models and map-item templates carry as children: run at every unit of
// every mover with the vehicle's condition flags, and at every map item whose template has any.
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_shapes.h"
#include "engine/map/item_stamps.h"
#include "engine/objects/model_obj.h"
#include "engine/particles/sim_particles.h"
#include "engine/sim/unit_poses.h"
#include "engine/runtime/vec3_ops.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {

using render::Vec3;
using script::Object;
using script::VM;

namespace {

constexpr float kItemHalfPi = 1.5707964f;
constexpr float kItemPi = 3.1415927f;

// The gate for what the mover pass later does without checks: it indexes the track's nodes and
// uses the first unit's model directly. The order matters too, since units.front() is only valid
// once the list is known to be filled.
bool templateMoverPlaced(const SimState& state, const sim::Mover& m) {
    return m.state == sim::MoverState::Active && !m.parked && !m.track.nodes.empty() && !m.units.empty() &&
           sim::unitModelOf(state, m.units.front()) != nullptr;
}

const sim::VehicleState* emitterLineVehicle(const SimState& state, const sim::Mover& m) {
    if (m.lineVehicle != 1 || m.vehicle < 0 || static_cast<std::size_t>(m.vehicle) >= state.vehicles.size()) return nullptr;
    return &state.vehicles[static_cast<std::size_t>(m.vehicle)];
}

bool moverIsHelicopter(const SimState& state, const sim::Mover& m) {
    if (m.aircraft) return true;
    const sim::VehicleState* v = emitterLineVehicle(state, m);
    return v && v->line >= 0 && static_cast<std::size_t>(v->line) < state.lines.size() &&
           state.lines[static_cast<std::size_t>(v->line)].type == sim::LineType::Air;
}

// The lane node under the mover, or null when its track names no node of the graph.
const LaneNode* emitterNodeUnder(const SimState& state, const sim::Mover& m) {
    // track.at turns the position into an index into the nodes, so the track must not be empty.
    const int node = m.track.nodes[m.track.at(m.pos)];
    return node >= 0 && static_cast<std::size_t>(node) < state.graph.nodes.size() ? &sim::nodeAt(state, node) : nullptr;
}

// The vehicle's condition flags at one unit.
std::uint32_t vehicleConditionFlags(const SimState& state, const sim::Mover& m, const sim::UnitModel& model, bool helicopter) {
    std::uint32_t flags = m.crashed ? kVehicleCrashed : 0;
    const sim::VehicleState* v = emitterLineVehicle(state, m);
    if (v && v->broken) flags |= kVehicleBroken;
    // A resting vehicle needs a faster rotor to raise dust and, with no known spin, counts as
    // stopped. A rotor of 3 passes in motion (3 > 1) but not at rest (3 > 5 fails); a negative
    // rotor takes the default, 12 or 0.
    const bool resting = m.crashed || (v && (v->halted || v->broken));
    const float threshold = resting ? 5.0f : 1.0f, defaultSpin = resting ? 0.0f : 12.0f;
    if (!helicopter) return flags;
    const float spin = m.rotor >= 0 ? m.rotor : defaultSpin;
    if (!(spin > threshold)) return flags;
    // The stretch of track searched runs from pos - rearOffset to pos + frontOffset + rearOffset,
    // cut to the track's ends. With pos 10, front 6 and rear 4 that is 6 to 20. It is measured
    // from the mover's position for every unit, so units differ here only by their model's
    // offsets.
    const std::size_t first = m.track.at(std::max(m.pos - model.rearOffset, 0.0f));
    const std::size_t last = std::min(m.track.at(m.pos + model.frontOffset + model.rearOffset), m.track.nodes.size() - 1);
    for (std::size_t i = first; i <= last; ++i) {
        const int node = m.track.nodes[i];
        if (node >= 0 && static_cast<std::size_t>(node) < state.graph.nodes.size() &&
            (sim::nodeAt(state, node).flags & kLaneDust)) {
            flags |= kVehicleHelicopterDust;
            break;
        }
    }
    return flags;
}

TemplateEmitters& itemTemplateRecord(SimParticles& particles, Object* templateObject) {
    // The record is made on first use. References into a std::map survive later insertions, so a
    // record stays usable while other templates are added.
    TemplateEmitters& record = particles.templateEmitters[templateObject];
    if (!record.collected) collectTemplateEmitters(record, templateObject);
    return record;
}

// The item's template when the item is live and that template has emitters; null otherwise.
// `known` caches the answer per template-name index (0 unknown, 1 none, 2 emitters).
Object* emittingTemplate(GridObj* grid, SimParticles& particles, std::uint32_t item, std::vector<std::uint8_t>* known,
                         std::vector<Object*>* templates) {
    const GridData& map = *grid->data;
    if (item >= map.items.size()) return nullptr;
    const GridData::Item& it = map.items[item];
    if (it.removed || it.templateIndex >= map.templateNames.size()) return nullptr;
    // known and templates are passed together or both left null. The cache spares a lookup by name
    // for each item in full scans; edit lists go without it.
    if (known && (*known)[it.templateIndex] != 0) return (*known)[it.templateIndex] == 2 ? (*templates)[it.templateIndex] : nullptr;
    Object* templateObject = itemTemplateObject(grid, it.templateIndex);
    const bool emits = !itemTemplateRecord(particles, templateObject).emitters.empty();
    if (known) {
        (*known)[it.templateIndex] = emits ? 2 : 1;
        (*templates)[it.templateIndex] = templateObject;
    }
    return emits ? templateObject : nullptr;
}

std::vector<ItemEmitters> allEmittingItems(GridObj* grid, SimParticles& particles) {
    const GridData& map = *grid->data;
    std::vector<std::uint8_t> known(map.templateNames.size(), 0);
    std::vector<Object*> templates(map.templateNames.size(), nullptr);
    std::vector<ItemEmitters> out;
    // Walking the items by number gives the ascending order that merging edits relies on. Timers
    // start empty and get their slots when the item first comes within reach.
    for (std::uint32_t i = 0; i < map.items.size(); ++i)
        if (Object* t = emittingTemplate(grid, particles, i, &known, &templates)) out.push_back(ItemEmitters{i, t, {}});
    return out;
}

// Timers are left out because a freshly scanned list has none; lists of different length compare
// unequal.
bool sameItemTemplates(const std::vector<ItemEmitters>& a, const std::vector<ItemEmitters>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ItemEmitters& x, const ItemEmitters& y) {
        return x.item == y.item && x.templateObject == y.templateObject;
    });
}

void updateItemList(GridObj* grid, SimParticles& particles) {
    const auto follow = [&](const std::vector<std::uint32_t>& touched) {
        std::vector<ItemEmitters> fresh;
        for (const std::uint32_t item : touched)
            if (Object* t = emittingTemplate(grid, particles, item, nullptr, nullptr)) fresh.push_back(ItemEmitters{item, t, {}});
        // An edited item that still emits keeps its timers, so touching it doesn't restart its
        // emission. If the new template has another number of emitters, runItemTemplateEmitters
        // resizes them before use.
        particles.itemEmitters = mergeTouchedEntries(
            std::move(particles.itemEmitters), touched, std::move(fresh),
            [](ItemEmitters& gone, ItemEmitters& replacement) { replacement.timers = std::move(gone.timers); });
        if (gridDebugItemCaches())
            gridItemCacheChecked("particle items", sameItemTemplates(particles.itemEmitters, allEmittingItems(grid, particles)));
    };
    if (followItemEdits(grid, particles.itemsEpoch, particles.itemsStamp, follow)) return;
    const std::uint64_t epoch = grid->mapGeneration, stamp = grid->itemStamp;

    // From here on the list is rebuilt. Timers are moved out by item number first, because the
    // assignment below drops the old entries.
    std::map<std::uint32_t, std::vector<float>> oldTimers;
    for (ItemEmitters& entry : particles.itemEmitters) oldTimers[entry.item] = std::move(entry.timers);
    particles.itemsEpoch = epoch;
    particles.itemsStamp = stamp;
    particles.itemEmitters = allEmittingItems(grid, particles);
    for (ItemEmitters& entry : particles.itemEmitters)
        if (auto kept = oldTimers.find(entry.item); kept != oldTimers.end()) entry.timers = std::move(kept->second);
    if (!debugParticles()) return;
    logWrite(LogLevel::Info, formatString("particles: %zu items with emitters", particles.itemEmitters.size()));
    const GridData& map = *grid->data;
    for (std::size_t k = 0; k < std::min<std::size_t>(particles.itemEmitters.size(), 40); ++k) {
        const std::uint32_t item = particles.itemEmitters[k].item;
        logWrite(LogLevel::Info, formatString("particles:   item %u %s", item,
                                              map.templateNames[map.items[item].templateIndex].c_str()));
    }
}

// The item's placement: turned about y by its free angle and quarter turns plus a half turn.
render::Mat4 emittingItemTransform(const GridData::Item& item, const Vec3& centre) {
    const int quarter = item.rotation & 3;
    float c = 0, s = 0;
    // The table holds exact values where cos and sin would leave rounding remnants. The half turn
    // is included: quarter 1 is 90 + 180 = 270 degrees, so c = 0 and s = -1.
    if (item.angle == 0.0f) {
        static constexpr float kCos[4] = {-1, 0, 1, 0}, kSin[4] = {0, -1, 0, 1};
        c = kCos[quarter];
        s = kSin[quarter];
    } else {
        const float theta = item.angle + static_cast<float>(quarter) * kItemHalfPi + kItemPi;
        c = std::cos(theta);
        s = std::sin(theta);
    }
    render::Mat4 t;
    // Each inner row is one column of the matrix. For c = 0, s = -1 the local point (1, 0, 0)
    // lands at centre + (0, 0, 1).
    const float columns[4][4] = {{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {centre.x, centre.y, centre.z, 1}};
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) t.at(row, col) = columns[col][row];
    return t;
}

} // namespace

Object* itemTemplateObject(const GridObj* grid, std::size_t templateIndex) {
    const auto found = grid->templateObjects.find(grid->data->templateNames[templateIndex]);
    return found == grid->templateObjects.end() ? nullptr : found->second.get();
}

void runMoverTemplateEmitters(VM& vm, GridObj* grid, SimState& state, SimParticles& particles,
                              ParticleEngineObj* engine, float dt) {
    if (particles.moverEmitters.size() < state.movers.size()) particles.moverEmitters.resize(state.movers.size());
    const bool underground = sim::fieldInt(vm, grid, u"viewMode", 254) == static_cast<std::int32_t>(kViewUnderground);
    const Vec3 eye = state.viewPos;
    for (std::size_t m = 0; m < state.movers.size(); ++m) {
        const sim::Mover& mover = state.movers[m];
        MoverEmitters& entry = particles.moverEmitters[m];
        if (!templateMoverPlaced(state, mover)) {
            // Forgetting the template makes the timers start afresh when the mover is placed
            // again, as a first template that isn't null then differs from the stored one.
            entry.templateObject = nullptr;
            continue;
        }
        const Object* first = sim::unitModelOf(state, mover.units.front())->templateObject;
        // Only the first unit's template is compared; a change further back shows up at most as a
        // different timer count below.
        if (entry.templateObject != first) {
            entry.templateObject = first;
            entry.timers.clear();
        }
        float reach = 0;
        std::size_t total = 0;
        for (const sim::Unit& unit : mover.units) {
            if (!sim::unitModelOf(state, unit)) continue;
            const TemplateEmitters& record = unitModelEmitters(particles, state, static_cast<std::size_t>(unit.model));
            reach = std::max(reach, record.reach);
            total += record.emitters.size();
        }
        if (!(reach > 0)) continue;
        const LaneNode* node = emitterNodeUnder(state, mover);
        if (!node || (underground && !(node->flags & kLaneTunnel))) continue;
        // A cheap test before any pose is computed: p0 stands in for the mover, which may be
        // further along the node, so the node's length and a margin widen the limit. Reach 100 and
        // length 30 give 150, compared as squares.
        const float cull = reach + node->length + 20;
        if (!(distSq(node->p0, eye) < cull * cull)) continue;
        const bool helicopter = moverIsHelicopter(state, mover);
        // Resizing keeps the timers already running at the front and zeroes the added ones.
        if (entry.timers.size() != total) entry.timers.resize(total, 0.0f);

        std::size_t k = 0;
        float d = mover.pos;
        for (std::size_t u = 0; u < mover.units.size(); ++u) {
            const sim::Unit& unit = mover.units[u];
            // Each unit after the first sits its own length further back: with pos 100 and lengths
            // 12, 10 and 8, d is 100, 90, 82. This comes before the model test so that a unit
            // without a model still takes up its room.
            if (u > 0) d -= sim::unitLength(state, unit);
            const sim::UnitModel* model = sim::unitModelOf(state, unit);
            if (!model) continue;
            TemplateEmitters& record = unitModelEmitters(particles, state, static_cast<std::size_t>(unit.model));
            if (record.emitters.empty()) continue;
            const sim::PlacedPose pose = sim::unitPose(state, mover, unit, d);
            const std::uint32_t flags = vehicleConditionFlags(state, mover, *model, helicopter);
            const Vec3 velocity = scaled(pose.dir, 3 * mover.speed);
            emitTemplateEmitters(vm, engine, record, entry.timers.data() + k, sim::poseMatrix(pose), velocity, dt,
                                 len(sub(pose.pos, eye)), flags);
            // Steps over the unit's whole slice, whether or not its emitters ran, so each unit
            // finds its own timers next tick.
            k += record.emitters.size();
        }
    }
}

void runItemTemplateEmitters(VM& vm, GridObj* grid, SimState& state, SimParticles& particles,
                             ParticleEngineObj* engine, float dt) {
    // Runs ahead of the view test, so the list keeps following edits while the underground view
    // suppresses the emission.
    updateItemList(grid, particles);
    if (particles.itemEmitters.empty() || sim::fieldInt(vm, grid, u"viewMode", 254) == static_cast<std::int32_t>(kViewUnderground)) return;
    const std::uint32_t flags = static_cast<std::uint32_t>(sim::fieldInt(vm, grid, u"effectConditions", 0));
    // Keeps this map alive through the loop, even if the grid is given another one meanwhile.
    const std::shared_ptr<GridData> hold = grid->data;
    const Vec3 eye = state.viewPos;
    for (ItemEmitters& entry : particles.itemEmitters) {
        if (entry.item >= hold->items.size() || hold->items[entry.item].removed) continue;
        TemplateEmitters& record = particles.templateEmitters[entry.templateObject];
        const Vec3 centre = sim::itemCentre(vm, grid, static_cast<int>(entry.item), nullptr, nullptr);
        const float distance = len(sub(centre, eye));
        // The limit is strict: at reach 120 an item 120 away is skipped, and a reach of 0 lets
        // none through. Timers stand still while an item is out of reach.
        if (!(distance < record.reach)) continue;
        if (entry.timers.size() != record.emitters.size()) entry.timers.resize(record.emitters.size(), 0.0f);
        emitTemplateEmitters(vm, engine, record, entry.timers.data(), emittingItemTransform(hold->items[entry.item], centre), {},
                             dt, distance, flags);
    }
}

} // namespace vesk::engine
