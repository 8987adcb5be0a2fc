// The simulation's particle tick: its gates and test hooks, and the template emitters that every
// vehicle and item pass shares.
#include "engine/particles/sim_particles.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_edits.h"
#include "engine/map/item_stamps.h"
#include "engine/objects/members.h"
#include "engine/objects/model_obj.h"
#include "engine/sim/calls.h"
#include "engine/runtime/vec3_ops.h"
#include "script/vm.h"

#include <chrono>
#include <cstdlib>

namespace vesk::engine {

using render::Vec3;
using script::Object;
using script::VM;

namespace {

// The fire hook: VESK_TEST_FIRE names an item; on the 60th tick a "fire-medium" item is placed
// beside it, as the simulation's building fires place theirs.
void runTestFire(VM& vm, GridObj* grid, SimParticles& particles) {
    static const char* const value = envVar("VESK_TEST_FIRE");
    if (!value || !*value || particles.testFireDone || !grid || !grid->data) return;
    // The counter goes up after the comparison: the first 59 counted calls see 0 to 58 and return,
    // the 60th sees 59 and goes on. The done flag is set before the item number is checked, so an
    // out-of-range number uses up the only try.
    if (particles.testFireTicks++ != 59) return;
    particles.testFireDone = true;
    const int n = std::atoi(value);
    // The map is held and the item copied, so both stay usable whatever the edits below do to the
    // item list.
    const std::shared_ptr<GridData> map = grid->data;
    if (n < 0 || static_cast<std::size_t>(n) >= map->items.size()) return;
    const GridData::Item item = map->items[static_cast<std::size_t>(n)];
    const int x = item.x - 1, z = item.z - 1;
    gridEditBegin(vm, grid);
    const std::int32_t added = gridEditAddItem(vm, grid, "fire-medium", x, mapHeightOf(*map, item.height), z, 0,
                                               0x40000000u, -1, false);
    gridEditEnd(vm, grid);
    logWrite(LogLevel::Info, formatString("particles: test fire at item %d (%d,%d): new item %d", n, x, z, added));
}

void logFollowedVehicle(const SimState& state) {
    static std::int64_t occasions = 0;
    const int v = state.followVehicle;
    if (v < 0 || static_cast<std::size_t>(v) >= state.vehicles.size()) return;
    // Counts the calls with a valid followed vehicle and lets through the 1st, 31st, 61st and so
    // on. The mover is checked only afterwards, so an inactive one on such a call costs that log
    // line.
    if (occasions++ % 30 != 0) return;
    const sim::VehicleState& vehicle = state.vehicles[static_cast<std::size_t>(v)];
    if (vehicle.mover < 0 || static_cast<std::size_t>(vehicle.mover) >= state.movers.size()) return;
    const sim::Mover& mover = state.movers[static_cast<std::size_t>(vehicle.mover)];
    if (mover.state != sim::MoverState::Active) return;
    logWrite(LogLevel::Info,
             formatString("particles: followed vehicle %d: halted %d spinUp %d stopTime %.1f rotor %.2f speed %.2f "
                          "broken %d",
                          v, vehicle.halted, vehicle.spinUp, static_cast<double>(vehicle.stopTime),
                          static_cast<double>(mover.rotor), static_cast<double>(mover.speed), vehicle.broken));
}

} // namespace

bool debugParticles() {
    static const bool on = envVar("VESK_DEBUG_PARTICLES") != nullptr;
    return on;
}

// Treats p as a point with w = 1 and does no perspective divide. With unturned axes and a
// translation of (10, 0, 5) in m[12] to m[14], the point (1, 2, 3) becomes (11, 2, 8).
Vec3 transformedPoint(const render::Mat4& t, const Vec3& p) {
    const float* m = t.m;
    return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
            m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

bool followItemEdits(const GridObj* grid, std::uint64_t epoch, std::uint64_t& stamp,
                     const std::function<void(const std::vector<std::uint32_t>&)>& apply) {
    // On both false returns the stamp is untouched and apply has not run, so the caller must
    // rebuild and store the new epoch and stamp itself.
    if (epoch != grid->mapGeneration) return false;
    if (stamp == grid->itemStamp) return true;
    std::vector<std::uint32_t> touched;
    if (!gridItemsTouchedSince(grid, stamp, touched)) return false;
    stamp = grid->itemStamp;
    apply(touched);
    return true;
}

Object* findScene(VM& vm, Object* obj) {
    // Looked up in this VM at every call: a class pointer kept for the process would outlive the
    // VM it came from.
    const script::ClassInfo* sceneClass = vm.findClass("gsScene");
    if (!sceneClass) return nullptr;
    while (obj && !obj->cls->isA(sceneClass)) obj = obj->parent;
    return obj;
}

void collectTemplateEmitters(TemplateEmitters& record, Object* templateObject) {
    // Set even for a null template, so its empty record counts as done and isn't collected again
    // at each lookup.
    record.collected = true;
    record.emitters.clear();
    record.contrails.clear();
    record.reach = 0;
    record.source = script::Ref<Object>(templateObject);
    if (!templateObject) return;
    for (const script::Ref<Object>& child : templateObject->children) {
        auto* e = dynamic_cast<ParticleEmitterObj*>(child.get());
        if (!e || e->destroyed) continue;
        // Contrails stay out of both the emitter list and the reach: they take no timer slot, and
        // a template with nothing else keeps reach 0.
        if (e->isContrail) {
            record.contrails.emplace_back(e);
            continue;
        }
        record.emitters.emplace_back(e);
        record.reach = std::max(record.reach, e->maxDistance);
    }
}

TemplateEmitters& unitModelEmitters(SimParticles& particles, const SimState& state, std::size_t model) {
    // Grows to the full model count in one go, so references handed out earlier stay valid until
    // state.models itself grows. The model index must be below that count.
    if (particles.modelEmitters.size() < state.models.size()) particles.modelEmitters.resize(state.models.size());
    TemplateEmitters& record = particles.modelEmitters[model];
    if (!record.collected) collectTemplateEmitters(record, state.models[model].templateObject);
    return record;
}

void emitTemplateEmitters(VM& vm, ParticleEngineObj* engine, TemplateEmitters& record, float* timers,
                          const render::Mat4& transform, const Vec3& ownerVelocity, float dt, float distance,
                          std::uint32_t flags) {
    for (std::size_t i = 0; i < record.emitters.size(); ++i) {
        ParticleEmitterObj& e = *record.emitters[i];
        // Conditions are needed bits: 0x10001 against flags 0x10000 leaves 0x1 and the emitter is
        // skipped, while 0 needs nothing. A skipped emitter still owns slot i in timers, and that
        // timer stands still.
        if (e.destroyed || !(e.maxDistance > distance) || (e.conditions & ~flags) != 0) continue;
        ++particleStats().emittersNear;
        // One count serves every position: a count of 2 with three emit positions makes six
        // spawnParticle calls.
        const std::int32_t n = emitterEmitCount(vm, e, timers[i], dt);
        if (n <= 0) continue;
        auto emitAt = [&](const Vec3& point) {
            for (std::int32_t k = 0; k < n; ++k) spawnParticle(vm, engine, e, point, transform, ownerVelocity);
        };
        if (e.emitPositions.empty()) {
            emitAt(transformedPoint(transform, e.position));
            continue;
        }
        // A relative offset is added in the template's own space and then placed by the transform;
        // any other offset is already the final point and ignores the owner's placement.
        for (const EmitPosition& at : e.emitPositions)
            emitAt(at.relative ? transformedPoint(transform, add(e.position, at.offset)) : at.offset);
    }
}

void simParticlesTick(VM& vm, GridObj* grid, SimState& state, float dt) {
    sim::recordSimCall("simParticlesTick", dt);
    if (particlesSwitchedOff()) return;
    if (!state.particles) state.particles = std::make_shared<SimParticles>();
    SimParticles& particles = *state.particles;

    runTestFire(vm, grid, particles);
    // The test fire has run by now, so ticks with dt 0 count towards its 60. The negated
    // comparison also turns away NaN.
    if (!(dt > 0)) return;

    Object* scene = findScene(vm, grid);
    // A null grid ends here, since findScene returns null for it; the code below uses the grid
    // without checking it.
    if (!scene || scene->destroyed) return;
    ParticleEngineObj* engine = sceneParticleEngine(vm, scene);
    if (!engine || !state.viewPosKnown) return;

    // Has to come before the item pass, which reads effectConditions in this same tick. Bit 0 is
    // added to the bits already there.
    if (envVar("VESK_TEST_FIREWORKS"))
        putMember(vm, grid, u"effectConditions", script::Value::integer(sim::fieldInt(vm, grid, u"effectConditions", 0) | 1));
    if (debugParticles()) logFollowedVehicle(state);

    const auto start = std::chrono::steady_clock::now();
    runMoverTemplateEmitters(vm, grid, state, particles, engine, dt);
    if (grid->data) runItemTemplateEmitters(vm, grid, state, particles, engine, dt);
    runListedVehicleEmitters(vm, grid, state, particles, engine, dt);
    if (grid->data) runListedTreeEmitters(vm, grid, state, particles, engine, dt);
    stepBoatWakes(vm, state, particles, dt);
    if (debugParticles()) {
        static std::int64_t summaries = 0;
        if (summaries++ % 120 == 0) {
            logBoatWakes(vm, state, particles);
            logWrite(LogLevel::Info, formatString("particles: %zu live in the scene's engine, %llu refused at the cap",
                                                  engine->particles.size(), static_cast<unsigned long long>(engine->dropped)));
        }
    }
    const auto spent = std::chrono::steady_clock::now() - start;
    // Adds to a running total in milliseconds: 2,500,000 ns adds 2.5. The debug logging above is
    // within the measured span.
    particleStats().simMs += static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()) / 1e6;
}

} // namespace vesk::engine
