// Boat wakes: each tick a boat's contrail emitter records where it would emit into a ring of 16
// points; each frame a visible ring becomes a flat strip drawn with the contrail's material.
#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/display.h"
#include "engine/objects/model_obj.h"
#include "engine/particles/neighbours.h"
#include "engine/particles/sim_particles.h"
#include "engine/sim/unit_poses.h"
#include "engine/runtime/vec3_ops.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vesk::engine {

using render::Vec3;
using script::VM;

namespace {

// One bit for each of the 16 ring slots; a wake with all of them set is logged as standing still.
constexpr std::uint32_t kAllStill = 0xFFFF;

// VESK_TEST_WAKE: the wake drawn from both sides, 8 times wider, with a timing that shows every
// point, raised by the variable's number.
const char* testWake() {
    // Read once, at the first call, so a later change to the environment has no effect. Null means
    // the test drawing is off.
    static const char* const value = envVar("VESK_TEST_WAKE");
    return value;
}

bool testWakePlain() {
    static const bool on = envVar("VESK_TEST_WAKE_PLAIN") != nullptr;
    return on;
}

std::int64_t& wakeEmissions() {
    static std::int64_t count = 0;
    return count;
}

std::int64_t& wakeCollections() {
    static std::int64_t count = 0;
    return count;
}

// Unit direction of a segment; (0, 0, 1) for one too short to have a direction.
Vec3 segmentDirection(const Vec3& from, const Vec3& to) {
    const Vec3 d = sub(to, from);
    const float l = len(d);
    return l > 1e-5f ? scaled(d, 1 / l) : Vec3{0, 0, 1};
}

// The strip of a wake with two or more points: two vertices per point, left and right of the
// path, transparent where the boat stood still.
render::MeshData wakeStrip(const BoatWake& w, float halfWidth) {
    // Needs at least two points, since the first two are read before the loop; collectBoatWakes
    // skips shorter wakes.
    const char* const test = testWake();
    const int n = w.count;
    render::MeshData mesh;
    // The first point has no incoming segment, so it borrows its outgoing one, and the last point
    // keeps its incoming one. Both ends are then cut square to the path.
    Vec3 previous = segmentDirection(w.point(0), w.point(1));
    float bound = 0;
    for (int k = 0; k < n; ++k) {
        const Vec3 p = w.point(k);
        Vec3 d = previous;
        if (k < n - 1) {
            d = segmentDirection(p, w.point(k + 1));
            const std::uint32_t b = static_cast<std::uint32_t>(2 * k);
            // Joins this point's vertex pair to the next one: k = 1 gives the triangles 2, 3, 4
            // and 4, 3, 5. The last point adds no indices, so none refers past the final pair.
            mesh.indices.insert(mesh.indices.end(), {b, b + 1, b + 2, b + 2, b + 1, b + 3});
            if (test) mesh.indices.insert(mesh.indices.end(), {b, b + 2, b + 1, b + 2, b + 3, b + 1});
        }
        // Keeps the strip's width through bends. On a straight run the dot product is 1, s is half
        // of halfWidth and the sum has length 2, giving halfWidth. At a level right angle s is
        // halfWidth and the sum 1.41 long, which reaches the outer corner. A full reversal gives a
        // zero sum and pinches the strip to a point.
        const float s = halfWidth * (1 - 0.5f * dot(previous, d));
        const Vec3 sum = add(previous, d);
        const Vec3 offset = scaled(Vec3{sum.z, 0, -sum.x}, s);
        // The still bits are kept by ring slot, not by age, so point k has to be mapped back. With
        // head 3 and 16 points, k = 0 gives -13, and the added 16 turns that into slot 3, the
        // oldest. Without it the remainder stays negative and the shift below is undefined.
        const int slot = ((w.head + k - n) % BoatWake::kPoints + BoatWake::kPoints) % BoatWake::kPoints;
        const std::uint32_t color = (w.stillMask >> slot) & 1 ? 0x00FFFFFFu : 0xFFFFFFFFu;
        const float raise = test ? static_cast<float>(std::atof(test)) : 0.0f;
        int side = 0;
        for (const Vec3& v : {add(p, offset), sub(p, offset)}) {
            mesh.positions.insert(mesh.positions.end(), {v.x, v.y + raise, v.z});
            mesh.normals.insert(mesh.normals.end(), {0, 1, 0});
            mesh.uv0.insert(mesh.uv0.end(), {static_cast<float>(side++), static_cast<float>(k)});
            mesh.colors.push_back(color);
        }
        previous = d;
    }
    // The points are in world space and the box is centred on the origin, so the bound is the
    // largest coordinate on any axis, not the strip's own extent.
    for (const float c : mesh.positions) bound = std::max(bound, std::fabs(c));
    render::MeshPart part;
    part.vertexCount = static_cast<std::uint32_t>(2 * n);
    part.indexCount = static_cast<std::uint32_t>(mesh.indices.size());
    mesh.parts.push_back(part);
    mesh.radius = bound;
    mesh.boundsMin = {-bound, -bound, -bound};
    mesh.boundsMax = {bound, bound, bound};
    return mesh;
}

void recordWakePoint(BoatWake& w, const Vec3& point) {
    // The still bit goes with the slot about to be written, and the distance is taken to the
    // newest point, so both must be worked out before head and count move. The bit is cleared as
    // well as set because a full ring reuses the slot of its oldest point. The first point of a
    // ring counts as moving.
    const std::uint32_t bit = 1u << w.head;
    if (w.count > 0 && distSq(point, w.point(w.count - 1)) < 1)
        w.stillMask |= bit;
    else
        w.stillMask &= ~bit;
    w.points[static_cast<std::size_t>(w.head)] = point;
    w.head = (w.head + 1) % BoatWake::kPoints;
    if (w.count < BoatWake::kPoints) ++w.count;
}

} // namespace

void stepBoatWakes(VM& vm, SimState& state, SimParticles& particles, float dt) {
    const Vec3 eye = state.viewPos;
    for (std::size_t m = 0; m < state.movers.size(); ++m) {
        const sim::Mover& mover = state.movers[m];
        const sim::UnitModel* model =
            mover.units.empty() ? nullptr : sim::unitModelOf(state, mover.units.front());
        // Erasing the entry makes a boat that becomes active again start a fresh ring, not a strip
        // stretched from its old place. A non-null model also proves that units is not empty,
        // which the front() calls below rely on.
        if (mover.state != sim::MoverState::Active || mover.parked || mover.track.nodes.empty() || !model) {
            particles.wakes.erase(m);
            continue;
        }
        TemplateEmitters& record = unitModelEmitters(particles, state, static_cast<std::size_t>(mover.units.front().model));
        if (record.contrails.empty()) continue;
        ParticleEmitterObj* contrail = record.contrails.front().get();
        const sim::PlacedPose pose = sim::unitPose(state, mover, mover.units.front(), mover.pos);
        BoatWake& w = particles.wakes[m];
        // Points, timer and mesh belong to one model and one emitter; a change of either starts
        // the wake over.
        if (w.templateObject != model->templateObject || w.contrail != contrail) {
            w = BoatWake{};
            w.templateObject = model->templateObject;
            w.contrail = contrail;
        }
        const float range = contrail->maxDistance > 0 ? contrail->maxDistance : 400.0f;
        // Out of range the ring and its timer are frozen, not erased, so a boat that comes back
        // goes on from its old points.
        if (distSq(pose.pos, eye) > range * range) continue;
        // Advances the wake's own timer, not the emitter's cycleTimer, so each boat keeps its own
        // rhythm.
        const std::int32_t n = emitterEmitCount(vm, *contrail, w.timer, dt);
        if (n <= 0) continue;
        const Vec3 point = transformedPoint(sim::poseMatrix(pose), contrail->position);
        // A broken offset from the scripts would spread into the strip and its bound.
        if (!finiteParticleVec(point)) continue;
        if (debugParticles() && wakeEmissions()++ % 25 == 0)
            logWrite(LogLevel::Info,
                     formatString("particles: wake emit %zu: boat %.0f from eye, point %.0f, localPos %.1f %.1f %.1f", m,
                                  static_cast<double>(len(sub(pose.pos, eye))), static_cast<double>(len(sub(point, eye))),
                                  static_cast<double>(contrail->position.x), static_cast<double>(contrail->position.y),
                                  static_cast<double>(contrail->position.z)));
        // All n points of a tick share one position, so the second and later ones are marked
        // still. More than 16 would only overwrite the ring again.
        for (std::int32_t k = 0; k < std::min(n, BoatWake::kPoints); ++k) recordWakePoint(w, point);
        // The floor keeps the divisions below finite when the script terms bring the density to
        // zero or less.
        const float density = std::max(emitterDensity(vm, *contrail), 0.001f);
        const Display* shown = display();
        const float t = shown ? shown->effectClock : 0.0f;
        const float count = static_cast<float>(w.count);
        // With density 2, 10 points and a clock of 100 this gives 103, 0.5 and 95: the clock plus
        // the time to fill the 6 free slots, the time per point, and the clock less the time the
        // 10 points span.
        w.wakeTiming = {(16 - count) / density + t, 1 / density, t - count / density, 0};
        w.lastPoint = point;
        w.meshDirty = w.count >= 2;
    }
}

void logBoatWakes(VM& vm, const SimState& state, const SimParticles& particles) {
    int moving = 0;
    for (const auto& [m, w] : particles.wakes) {
        if (w.count >= 2 && (w.stillMask & kAllStill) != kAllStill) ++moving;
        if (!w.contrail) continue;
        logWrite(LogLevel::Info,
                 formatString("particles:   wake of mover %zu: %d points, last point %.0f from eye, density %.2f, "
                              "maxDistance %.0f, planeSize %.1f",
                              m, w.count, static_cast<double>(len(sub(w.lastPoint, state.viewPos))),
                              static_cast<double>(emitterDensity(vm, *w.contrail)),
                              static_cast<double>(w.contrail->maxDistance), static_cast<double>(w.contrail->planeSize)));
    }
    const int v = state.followVehicle;
    if (v >= 0 && static_cast<std::size_t>(v) < state.vehicles.size())
        logWrite(LogLevel::Info, formatString("particles:   followed vehicle mover %d", state.vehicles[static_cast<std::size_t>(v)].mover));
    logWrite(LogLevel::Info, formatString("particles: %zu boat wakes, %d with moving points", particles.wakes.size(), moving));
}

void collectBoatWakes(Display& display, VM& vm, SimState& state, const Vec3& eye, float drawDistance,
                      std::vector<render::DrawItem>& items) {
    if (!state.particles || particlesSwitchedOff()) return;
    const std::int64_t call = ++wakeCollections();
    for (auto& [m, w] : state.particles->wakes) {
        // Distance is measured to the newest point alone, so a long wake vanishes as a whole once
        // its boat end is too far away.
        if (!w.contrail || w.count < 2 || distSq(w.lastPoint, eye) > drawDistance * drawDistance) continue;
        const script::Value held = vm.resolve(vm.getMember(script::Value::object(w.contrail), u"material"));
        if (!held.is(script::Tag::Object) || !held.objectPtr()) continue;
        script::Object* materialObject = held.objectPtr();
        // Converted again only when the script holds a different material object.
        if (w.materials.empty() || w.materialObject.get() != materialObject) {
            w.materials = {scriptMaterial(display, vm, materialObject)};
            w.materialObject = script::Ref<script::Object>(materialObject);
        }
        render::GpuMaterial& material = w.materials.front();
        // Copied for each draw, since the timing changes with new points while the material is
        // kept. The test values must come after it to override it.
        std::copy(w.wakeTiming.begin(), w.wakeTiming.end(), material.custom[0]);
        if (testWake()) {
            material.custom[0][0] = 1e6f;
            material.custom[0][1] = 0;
            material.custom[0][2] = -1e6f;
            material.ambient[3] = material.diffuse[3] = 1;
        }
        // Assigning to the vector may invalidate the reference taken above, so the code after this
        // goes through w.materials again.
        if (testWakePlain() && !material.shader.empty()) w.materials = {render::GpuMaterial{}};
        if (debugParticles() && call % 120 == 0)
            logWrite(LogLevel::Info,
                     formatString("particles: draw wake %zu: %d points, %.0f from eye, step %.2f, still %04x, y %.2f, "
                                  "eye y %.1f, custom0 %.2f %.2f %.2f, timer %.2f, flags %08x",
                                  m, w.count, static_cast<double>(len(sub(w.lastPoint, eye))),
                                  static_cast<double>(len(sub(w.point(w.count - 1), w.point(w.count - 2)))), w.stillMask,
                                  static_cast<double>(w.lastPoint.y), static_cast<double>(eye.y),
                                  static_cast<double>(w.wakeTiming[0]), static_cast<double>(w.wakeTiming[1]),
                                  static_cast<double>(w.wakeTiming[2]), static_cast<double>(display.effectClock),
                                  w.materials.front().flags));
        // Several new points between two frames cost a single upload.
        if (w.meshDirty || !w.mesh) {
            const float halfWidth = w.contrail->planeSize * (testWake() ? 8.0f : 1.0f);
            w.mesh = ownUploadedMesh(display, display.renderer3d.upload(wakeStrip(w, halfWidth), render::SkinLayout{48, true}));
            w.meshDirty = false;
        }
        render::DrawItem item;
        // The item points into the wake's own mesh and materials, so the entry must not be erased
        // or rebuilt before the items are drawn.
        item.mesh = w.mesh.get();
        item.materials = &w.materials;
        std::fill(std::begin(item.color), std::end(item.color), 1.0f);
        items.push_back(std::move(item));
    }
}

} // namespace vesk::engine
