// Emission timing, the random source and spawning of particles.
#include "core/env_var.h"
#include "engine/curves/math.h"
#include "engine/curves/mesh_writing.h"
#include "engine/objects/members.h"
#include "engine/particles/particles.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace vesk::engine {

using render::Vec3;
using script::Object;
using script::Tag;
using script::Value;
using script::VM;

namespace {

constexpr float kTwoPi = 6.2831855f;
// One sequence serves all emitters, so a draw added anywhere shifts the values that later ones
// get.
std::uint32_t particleRngState = 20111;

// Sources are resolved at each call, so script changes take effect at once. No terms give 0, which
// suits a sum but not a factor.
float termSum(VM& vm, const std::vector<ParticleTerm>& terms) {
    float sum = 0;
    for (const ParticleTerm& t : terms) sum += t.weight * vm.toFloat(vm.resolve(t.source));
    return sum;
}

// The side axis of a direction: across it in the ground plane unless it is nearly vertical.
Vec3 emitterSideAxis(const Vec3& d) {
    // Both forms are at right angles to d. The first shrinks to zero length as d nears the
    // vertical, hence the switch; straight up gives (0, 0, -1).
    return normalised(std::fabs(d.y) < 0.9f ? Vec3{-d.z, 0, d.x} : Vec3{0, d.z, -d.y});
}

// The found flag tells a stored zero vector from a member that is missing or of another type.
Vec3 storedVectorMember(VM& vm, Object* obj, const char16_t* name, bool& found) {
    std::optional<Value> v = templateMember(vm, obj, name);
    found = v && v->is(Tag::Vector);
    return found ? Vec3{v->component(0), v->component(1), v->component(2)} : Vec3{};
}

} // namespace

ParticleStats& particleStats() {
    static ParticleStats stats;
    return stats;
}

bool particlesSwitchedOff() {
    static const bool off = envVar("VESK_NO_PARTICLES") != nullptr;
    return off;
}

// Converting a NaN or out-of-range float to an integer is undefined, so those cases are settled
// before the cast. The rest is cut toward zero: -2.7 becomes -2.
std::int32_t boundedCount(float x, std::int32_t limit) {
    if (std::isnan(x)) return 0;
    const float bound = static_cast<float>(limit);
    if (x >= bound) return limit;
    if (x <= -bound) return -limit;
    return static_cast<std::int32_t>(x);
}

std::uint32_t particleColorByte(float v) {
    // The negated test also sends NaN to 0.
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return static_cast<std::uint32_t>(std::lroundf(v));
}

std::uint32_t mixParticleColor(std::uint32_t birth, std::uint32_t death, float c) {
    // NaN falls to 0 here and yields the birth colour. Each byte is mixed alone: from 255 to 0 at
    // 0.25 gives 191.
    if (!(c > 0)) c = 0;
    if (c > 1) c = 1;
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float b = static_cast<float>((birth >> shift) & 0xFF), e = static_cast<float>((death >> shift) & 0xFF);
        out |= particleColorByte(b * (1 - c) + e * c) << shift;
    }
    return out;
}

std::uint32_t particleRandomState() {
    // The product needs 64 bits before the remainder. A state of 0 would stay 0 for good, so the
    // seed must not be a multiple of the modulus. The first state after the seed is 970778081.
    particleRngState = static_cast<std::uint32_t>(std::uint64_t{particleRngState} * 48271u % 2147483647u);
    return particleRngState;
}

// Subtracting 1 lets the result reach 0, and the largest states round up to exactly 1 as floats,
// so the range includes both ends. The first value after a reset is about 0.452.
float particleRandom() { return static_cast<float>(particleRandomState() - 1) * (1.0f / 2147483648.0f); }

void resetParticleRandom() { particleRngState = 20111; }

// Terms can bring this to zero or below, so callers check it or raise it before dividing.
float emitterDensity(VM& vm, ParticleEmitterObj& emitter) { return emitter.density + termSum(vm, emitter.densityTerms); }

std::int32_t emitterEmitCount(VM& vm, ParticleEmitterObj& e, float& timer, float dt) {
    // A minOnTime of -1 selects steady emission, where timer holds the time not yet used.
    // Otherwise timer is the state of an on and off cycle: negative while off, positive while on,
    // 0 before the first start.
    if (e.minOnTime == -1.0f) {
        if (!e.autoemit) return 0;
        const float r = emitterDensity(vm, e);
        if (r <= 0) return 0;
        timer += dt;
        const float step = 1.0f / r;
        std::int32_t n = 0;
        // Density 4 with 0.6 seconds gathered emits 2 and keeps 0.1. When the cap stops the loop,
        // the remaining time stays in timer for later calls.
        while (n < kMaxEmitCount && timer >= step) {
            timer -= step;
            ++n;
        }
        return n;
    }
    // Starts at a random place between a full off phase and a full on phase, so emitters with
    // equal settings do not pulse together.
    if (timer == 0) timer = particleRandom() * (e.maxOnTime + e.maxOffTime) - e.maxOffTime;
    if (timer < 0) {
        timer += dt;
        // The call that ends the off phase only draws the length of the on phase; emission begins
        // with the next one.
        if (timer >= 0) timer = e.minOnTime + particleRandom() * (e.maxOnTime - e.minOnTime);
        return 0;
    }
    if (timer > 0) {
        if (!e.autoemit) return 0;
        const float r = emitterDensity(vm, e);
        if (!(r > 0)) return 0;
        // Both truncations stay floats: the difference is bounded, not each count (a huge rate
        // would otherwise clamp both to the same bound and emit nothing).
        const float before = std::trunc(r * timer);
        // Emits one particle for each whole step the remaining time crosses. At density 10, going
        // from 0.55 to 0.35 seconds takes the count from 5 to 3, so 2 come out.
        timer -= dt;
        const float after = std::trunc(r * timer);
        if (timer <= 0) timer = -(e.minOffTime + particleRandom() * (e.maxOffTime - e.minOffTime));
        return std::max(boundedCount(before - after), 0);
    }
    return 0;  // a NaN timer
}

std::uint32_t ParticleEngineObj::emitterSlot(ParticleEmitterObj* emitter) {
    // The next free index is the current size, so the map and the list must grow together. A known
    // emitter gets its old slot back.
    auto [it, fresh] = emitterIndex.try_emplace(emitter, static_cast<std::uint32_t>(emitters.size()));
    if (fresh) emitters.emplace_back(emitter);
    return it->second;
}

// False means no particle was added: there is no engine, the emitter is a contrail, or the cap is
// reached. The point must already be in world space, as orientation turns only the direction.
bool spawnParticle(VM& vm, ParticleEngineObj* engine, ParticleEmitterObj& e, const Vec3& spawnPoint,
                   const render::Mat4& orientation, const Vec3& ownerVel) {
    if (!engine || e.isContrail) return false;
    if (engine->particles.size() >= kMaxParticles) {
        ++engine->dropped;
        return false;
    }
    // The order of the draws in this function is part of the result: moving one changes which
    // particles a given seed produces. The optional steps below draw only when they apply.
    const float s = particleRandom(), a = particleRandom(), f = particleRandom();
    const float speedSum = termSum(vm, e.speedTerms);

    const Vec3 d = e.direction;
    const Vec3 p = emitterSideAxis(d);
    const float theta = e.minParticleAngle + a * (e.maxParticleAngle - e.minParticleAngle);
    const float phi = f * kTwoPi;
    // Tilts the direction by theta and turns it around the axis by phi; theta 0 leaves it as it
    // is.
    const Vec3 v = add(scaled(d, std::cos(theta)),
                       scaled(add(scaled(cross(p, d), std::cos(phi)), scaled(p, std::sin(phi))), std::sin(theta)));
    const float* m = orientation.m;
    const Vec3 u{m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z,
                 m[2] * v.x + m[6] * v.y + m[10] * v.z};

    Vec3 point = spawnPoint;
    // Places the particle on the rim of a circle across its flight direction, with planeSize as
    // the radius, not within the disc.
    if (e.planeSize != 0) {
        const Vec3 q = emitterSideAxis(u);
        const Vec3 w = cross(u, q);
        const float psi = kTwoPi * particleRandom();
        point = add(point, scaled(add(scaled(q, std::cos(psi)), scaled(w, std::sin(psi))), e.planeSize));
    }
    if (e.emitBox.x != 0 || e.emitBox.y != 0 || e.emitBox.z != 0) {
        const float rx = particleRandom(), ry = particleRandom(), rz = particleRandom();
        // The box holds half extents along the world axes: a draw of 0.25 with x = 4 moves the
        // point by -2.
        point = add(point, {(2 * rx - 1) * e.emitBox.x, (2 * ry - 1) * e.emitBox.y, (2 * rz - 1) * e.emitBox.z});
    }
    const float l = particleRandom(), o = particleRandom();

    std::uint32_t birth = 0xFFFFFFFFu, death = 0xFFFFFFFFu;
    if (!e.colorRanges.empty()) {
        const ColorRange& range = e.colorRanges[particleRandomState() % static_cast<std::uint32_t>(e.colorRanges.size())];
        birth = range.birth;
        death = range.death;
    }
    // The sum is a factor on the alpha byte, so an empty list must be skipped or its 0 would make
    // the particle transparent.
    if (!e.alphaTerms.empty()) {
        const float alphaSum = termSum(vm, e.alphaTerms);
        birth = (birth & 0x00FFFFFFu) | particleColorByte(static_cast<float>(birth >> 24) * alphaSum) << 24;
        death = (death & 0x00FFFFFFu) | particleColorByte(static_cast<float>(death >> 24) * alphaSum) << 24;
    }
    const float h = particleRandom();

    Particle& pt = engine->particles.emplace_back();
    pt.emitter = engine->emitterSlot(&e);
    const float speed = e.minParticleSpeed + s * (e.maxParticleSpeed - e.minParticleSpeed) + speedSum;
    // The emitter's ownerVelocity is the share of the owner's motion passed on, added in world
    // space after the rotation.
    pt.velocity = add(scaled(u, speed), scaled(ownerVel, e.ownerVelocity));
    pt.position = point;
    // Copied from here on, so later changes to these emitter settings reach new particles only.
    // Texture, blend, stretch and range are read through the emitter slot when drawing.
    pt.gravitation = e.gravitation;
    pt.airResist = e.particleAirResist;
    pt.life = e.minParticleLife + l * (e.maxParticleLife - e.minParticleLife);
    pt.orient = e.minParticleOrient + o * (e.maxParticleOrient - e.minParticleOrient);
    pt.size = e.particleSize;
    pt.scaleRate = e.scaleRate;
    pt.scaleStart = e.scaleStart;
    pt.scaleEnd = e.scaleEnd;
    pt.birthColor = birth;
    pt.deathColor = death;
    pt.fromEmitting = e.isEmitting ? 1 : 0;
    pt.land = e.land;
    pt.flutter = e.flutter;
    pt.phase = h * kTwoPi;
    return true;
}

Vec3 emitterParentOrigin(VM& vm, ParticleEmitterObj& emitter) {
    Object* parent = emitter.parent;
    if (!parent) return {};
    // Looked up in this VM at every call: a class pointer kept across VMs would outlive its VM.
    if (const script::ClassInfo* scene = vm.findClass("gsScene"); scene && parent->cls->isA(scene)) return {};
    // Nested emitters add their positions without any rotation: one at (1, 0, 0) under an object
    // at (10, 0, 0) gives children the origin (11, 0, 0).
    if (auto* up = dynamic_cast<ParticleEmitterObj*>(parent)) return add(emitterParentOrigin(vm, *up), up->position);
    bool found = false;
    const Vec3 global = storedVectorMember(vm, parent, u"globalPos", found);
    if (found) return global;
    return storedVectorMember(vm, parent, u"position", found);
}

ParticleEngineObj* sceneParticleEngine(VM& vm, Object* scene) {
    if (!scene || scene->destroyed) return nullptr;
    std::optional<Value> held = templateMember(vm, scene, u"particleEngine");
    auto* engine = held && held->is(Tag::Object) ? dynamic_cast<ParticleEngineObj*>(held->objectPtr()) : nullptr;
    return engine && !engine->destroyed ? engine : nullptr;
}

void emitBurst(VM& vm, ParticleEmitterObj& emitter, std::int32_t n) {
    const script::ClassInfo* sceneClass = vm.findClass("gsScene");
    Object* scene = &emitter;
    while (scene && !(sceneClass && scene->cls->isA(sceneClass))) scene = scene->parent;
    ParticleEngineObj* engine = sceneParticleEngine(vm, scene);
    if (!engine || n <= 0) return;
    n = std::min(n, kMaxEmitCount);
    const Vec3 origin = add(emitterParentOrigin(vm, emitter), emitter.position);
    const render::Mat4 identity;
    const EmitPosition atOrigin{};
    // An emitter without emit positions still emits once, at its origin. With several, each
    // position gets the full n: 3 positions and n = 5 make 15 particles.
    const std::size_t count = std::max<std::size_t>(emitter.emitPositions.size(), 1);
    for (std::size_t k = 0; k < count; ++k) {
        const EmitPosition& at = emitter.emitPositions.empty() ? atOrigin : emitter.emitPositions[k];
        const Vec3 point = at.relative ? add(origin, at.offset) : at.offset;
        // A refusal would hold for the remaining particles too, so the whole burst ends there.
        for (std::int32_t i = 0; i < n; ++i)
            if (!spawnParticle(vm, engine, emitter, point, identity, {})) return;
    }
}

void ParticleEmitterObj::tick(VM& vm, float dt) {
    // Emitters owned by the simulation and contrails do not advance cycleTimer here. The base tick
    // below runs in either case.
    if (!particlesSwitchedOff() && !isContrail && dt > 0 && !simOwned) {
        if (const std::int32_t n = emitterEmitCount(vm, *this, cycleTimer, dt); n != 0) emitBurst(vm, *this, n);
    }
    Object::tick(vm, dt);
}

} // namespace vesk::engine
