// The particle engine's tick: dropping destroyed emitters, then moving, ageing, landing and
// removing particles in sub-steps, with the trails and bursts of emitting emitters.
#include "engine/curves/mesh_writing.h"
#include "engine/particles/particles.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::engine {

using render::Vec3;
using script::VM;

namespace {

// Sub-steps of one tick at most: a huge time step from the scripts stays a bounded amount of work.
constexpr std::int32_t kMaxParticleSubSteps = 1000;

void purgeDestroyedEmitters(ParticleEngineObj& engine) {
    if (std::none_of(engine.emitters.begin(), engine.emitters.end(), [](const auto& e) { return e->destroyed; }))
        return;
    constexpr std::uint32_t kGone = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> renumber(engine.emitters.size(), kGone);
    std::vector<script::Ref<ParticleEmitterObj>> live;
    engine.emitterIndex.clear();
    for (std::size_t k = 0; k < engine.emitters.size(); ++k) {
        if (engine.emitters[k]->destroyed) continue;
        renumber[k] = static_cast<std::uint32_t>(live.size());
        engine.emitterIndex[engine.emitters[k].get()] = renumber[k];
        live.push_back(std::move(engine.emitters[k]));
    }
    std::erase_if(engine.particles, [&](const Particle& p) { return renumber[p.emitter] == kGone; });
    for (Particle& p : engine.particles) p.emitter = renumber[p.emitter];
    engine.emitters = std::move(live);
}

// The child emitters of `owner` that emit from its particles: trails (autoemit) or bursts.
template <typename Fn>
void forEachChildEmitter(ParticleEmitterObj& owner, bool trails, Fn&& fn) {
    for (std::size_t k = 0; k < owner.children.size(); ++k) {
        auto* child = dynamic_cast<ParticleEmitterObj*>(owner.children[k].get());
        if (child && !child->destroyed && child->autoemit == trails) fn(*child);
    }
}

// Spawns up to n particles of `child` at a parent particle; stops once the engine is full. The
// parent's position and velocity come by value: spawning may move the particle store.
void spawnFromParticle(VM& vm, ParticleEngineObj& engine, ParticleEmitterObj& child, std::int32_t n, const Vec3 at,
                       const Vec3 velocity) {
    const render::Mat4 identity;
    for (std::int32_t k = 0; k < n; ++k)
        if (!spawnParticle(vm, &engine, child, at, identity, velocity)) return;
}

void moveParticles(VM& vm, ParticleEngineObj& engine, float total) {
    const std::int32_t steps = std::max(boundedCount(total / 0.2f + 0.99f, kMaxParticleSubSteps), 1);
    const float h = total / static_cast<float>(steps);
    std::vector<Particle>& ps = engine.particles;  // appended to while walked: index access only
    for (std::int32_t step = 0; step < steps; ++step) {
        for (std::size_t i = 0; i < ps.size();) {
            ps[i].age += h;
            ParticleEmitterObj* owner =
                ps[i].fromEmitting == 1 && ps[i].emitter < engine.emitters.size() ? engine.emitters[ps[i].emitter].get()
                                                                                  : nullptr;
            if (ps[i].life > ps[i].age) {
                if (!ps[i].landed) {
                    Particle& p = ps[i];
                    const Vec3 v = p.velocity;
                    p.position = add(p.position, scaled(v, h));
                    p.velocity = add(v, scaled(sub(p.gravitation, scaled(sub(v, engine.windVelocity), p.airResist)), h));
                    if (p.flutter > 0) {
                        const float t = p.age + p.phase;
                        p.position.x += std::cos(2.3f * t + p.phase) * p.flutter * h;
                        p.position.z += std::sin(1.7f * t) * p.flutter * h;
                        p.orient += 2 * std::sin(1.3f * t) * h;
                    }
                    if (p.land > 0 && p.groundY >= p.position.y) {
                        const std::uint32_t color = mixParticleColor(p.birthColor, p.deathColor, p.age / p.life);
                        p.birthColor = p.deathColor = color;
                        p.position.y = p.groundY;
                        p.landed = 1;
                        p.age = 0;
                        p.life = p.land;
                    } else if (owner) {
                        forEachChildEmitter(*owner, true, [&](ParticleEmitterObj& child) {
                            const float r = emitterDensity(vm, child);
                            if (!(r > 0)) return;
                            ps[i].emitAccum += h;
                            // All that are due at once: a loop of single steps never ends once
                            // 1/r is lost in the accumulator's rounding.
                            const std::int32_t n = std::max(boundedCount(std::floor(ps[i].emitAccum * r)), 0);
                            ps[i].emitAccum -= static_cast<float>(n) / r;
                            spawnFromParticle(vm, engine, child, n, ps[i].position, ps[i].velocity);
                        });
                    }
                }
                // A NaN or infinity from the scripts' vectors would spread to drawing and sorting.
                if (!finiteParticleVec(ps[i].position) || !finiteParticleVec(ps[i].velocity)) {
                    ps[i] = ps.back();
                    ps.pop_back();
                    continue;
                }
                ++i;
                continue;
            }
            if (owner) {
                forEachChildEmitter(*owner, false, [&](ParticleEmitterObj& child) {
                    const std::int32_t n = boundedCount(emitterDensity(vm, child));
                    spawnFromParticle(vm, engine, child, n, ps[i].position, ps[i].velocity);
                });
            }
            ps[i] = ps.back();
            ps.pop_back();
        }
    }
}

} // namespace

bool finiteParticleVec(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

void ParticleEngineObj::tick(VM& vm, float dt) {
    purgeDestroyedEmitters(*this);
    const float total = timeSpeed * dt;
    // A non-finite total (a NaN or infinite time speed) moves nothing.
    if (std::isfinite(total) && total > 0 && !particles.empty()) moveParticles(vm, *this, total);
    Object::tick(vm, dt);
}

} // namespace vesk::engine
