#pragma once
// Particle emitters and engines: the script objects behind "gsParticleEmitter" (and its derived
// classes) and "gsParticleEngine", the live particle record, the subsystem's random source and
// the one routine that creates a particle. Main thread only.
#include "render/math.h"
#include "script/object.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

// An engine holds at most this many live particles; spawns beyond it are counted in `dropped`.
inline constexpr std::size_t kMaxParticles = 24000;
// No single emission (a call's count, a burst, a trail step) asks for more than this.
inline constexpr std::int32_t kMaxEmitCount = 100000;

// A script-driven modifier: weight times the float of the source, resolved at every read.
struct ParticleTerm {
    float weight = 0;
    script::Value source;  // kept as the script passed it (a macro or reference, typically)
};

// Relative offsets are added to the emitter's origin; others are world points.
struct EmitPosition {
    render::Vec3 offset;
    bool relative = true;
};

// 0xAARRGGBB colours at birth and at the end of life.
struct ColorRange {
    std::uint32_t birth = 0;
    std::uint32_t death = 0;
};

class ParticleEmitterObj : public script::Object {
public:
    explicit ParticleEmitterObj(const script::ClassInfo* cls) : script::Object(cls) {}

    // Emits by its own timing (unless owned by the simulation), then ticks the children.
    void tick(script::VM& vm, float dt) override;

    bool active = true;         // kept for the scripts only
    bool autoemit = false;      // false: emits only on demand (bursts)
    bool sortParticles = false; // kept for the scripts only; drawing always sorts
    float planeSize = 0;        // radius of the spawn ring across the direction
    float particleSize = 1;
    float particleAirResist = 0.1f;
    float density = 20;         // particles per second; the count of a burst child
    float ownerVelocity = 1;
    float maxDistance = 0;      // 0: drawn at any distance
    std::int32_t particleBlend = 1;  // 2 additive, 4 additive by alpha, else alpha blending
    std::uint32_t conditions = 0;
    render::Vec3 gravitation{0, -9.81f, 0};
    render::Vec3 direction{0, 1, 0};  // unit length, or zero
    float minParticleSpeed = 3, maxParticleSpeed = 10;
    float minParticleAngle = 0, maxParticleAngle = 0.5f;
    float minParticleOrient = 0, maxParticleOrient = 6.2831855f;
    float minParticleLife = 5, maxParticleLife = 7;
    float minOnTime = -1, maxOnTime = -1;  // minOnTime exactly -1: continuous emission
    float minOffTime = -1, maxOffTime = -1;
    float scaleRate = 0, scaleStart = 0, scaleEnd = 1000;
    std::vector<ColorRange> colorRanges;
    std::vector<EmitPosition> emitPositions;  // empty: the emitter's origin
    std::vector<ParticleTerm> densityTerms, speedTerms, alphaTerms;
    script::Ref<script::Object> texture;  // the registry's texture object, or null
    render::Vec3 position;                // relative to the parent chain
    float cycleTimer = 0;  // on/off phase (sign) or rate accumulator; see emitterEmitCount
    render::Vec3 emitBox;  // half-extents of random offsets
    float stretch = 0;
    bool simOwned = false;  // listed by a grid: its own tick never emits
    std::vector<std::string> treeKinds;
    float land = 0;     // seconds a landed particle rests; 0: never lands
    float flutter = 0;  // sideways flutter, units per second
    bool isEmitting = false;  // "gsEmittingParticleEmitter" or derived
    bool isContrail = false;  // "gsBoatContrain" or derived: never creates particles
};

// One live particle: everything its motion needs, copied from the emitter at birth.
struct Particle {
    render::Vec3 position;
    render::Vec3 velocity;
    render::Vec3 gravitation;
    float airResist = 0;
    float life = 0;  // after landing: the rest time
    float age = 0;   // after landing: time on the ground
    float orient = 0;
    float size = 0;
    float scaleRate = 0, scaleStart = 0, scaleEnd = 0;
    std::uint32_t birthColor = 0, deathColor = 0;
    float emitAccum = 0;          // trail children's accumulator
    std::uint32_t emitter = 0;    // index into the engine's emitter table
    std::uint8_t fromEmitting = 0;
    std::uint8_t landed = 0;
    float groundY = -1e30f;
    float land = 0;
    float flutter = 0;
    float phase = 0;
};

class ParticleEngineObj : public script::Object {
public:
    explicit ParticleEngineObj(const script::ClassInfo* cls) : script::Object(cls) {}

    // Drops the particles of destroyed emitters, moves the rest by timeSpeed x dt, then ticks the
    // children with the unscaled dt.
    void tick(script::VM& vm, float dt) override;

    // The emitter's place in `emitters`, appending it on first use.
    std::uint32_t emitterSlot(ParticleEmitterObj* emitter);

    float timeSpeed = 1;
    render::Vec3 windVelocity;
    // Flat records: removal moves the last one into the hole, appends are amortized O(1).
    std::vector<Particle> particles;
    std::vector<script::Ref<ParticleEmitterObj>> emitters;  // indexed by Particle::emitter
    // Inverse of `emitters`; the table's references keep every key alive until the purge.
    std::unordered_map<const ParticleEmitterObj*, std::uint32_t> emitterIndex;
    std::uint64_t dropped = 0;  // spawns refused at kMaxParticles; never reset
};

// Counters of the particle work of the last frames, shared with the simulation's particles.
struct ParticleStats {
    double simMs = 0;
    std::int32_t emittersNear = 0;
    std::int32_t drawn = 0;
    double collectMs = 0;
    std::int32_t calls = 0;
};
ParticleStats& particleStats();

// A count asked for as a float (rate x time, a density): 0 for NaN, clamped to
// [-limit, limit] before it is truncated toward zero.
std::int32_t boundedCount(float x, std::int32_t limit = kMaxEmitCount);

// The colour at fraction c (clamped to [0, 1]) from `birth` to `death`, byte by byte, rounded.
std::uint32_t mixParticleColor(std::uint32_t birth, std::uint32_t death, float c);
// A colour byte from a float: NaN gives 0, others clamp to [0, 255] and round.
std::uint32_t particleColorByte(float v);

// Draws from the process-wide minimal-standard generator (x 48271 mod 2^31 - 1, seeded 20111):
// (state - 1) x 2^-31 in float, so [0, 1] with 1 only by rounding.
float particleRandom();
// Advances the generator and returns its raw state.
std::uint32_t particleRandomState();
// Puts the generator back to its first state (tests).
void resetParticleRandom();

// `density` plus the density terms.
float emitterDensity(script::VM& vm, ParticleEmitterObj& emitter);
// How many particles to emit now, advancing `timer` (the caller's timing state) by dt.
std::int32_t emitterEmitCount(script::VM& vm, ParticleEmitterObj& emitter, float& timer, float dt);
// Appends one particle to `engine` (may be null). False when nothing was made: no engine, a
// contrail emitter, or a full engine (counted in its `dropped`).
bool spawnParticle(script::VM& vm, ParticleEngineObj* engine, ParticleEmitterObj& emitter, const render::Vec3& point,
                   const render::Mat4& orientation, const render::Vec3& ownerVel);
// What the emitter's parent chain adds to its `position`.
render::Vec3 emitterParentOrigin(script::VM& vm, ParticleEmitterObj& emitter);
// The live engine held by the scene's member "particleEngine", or null.
ParticleEngineObj* sceneParticleEngine(script::VM& vm, script::Object* scene);
// n particles at every emit position, into the engine of the emitter's scene; stops once the
// engine is full.
void emitBurst(script::VM& vm, ParticleEmitterObj& emitter, std::int32_t n);

// No component is NaN or infinite.
bool finiteParticleVec(const render::Vec3& v);

// VESK_NO_PARTICLES, read once per process.
bool particlesSwitchedOff();

} // namespace vesk::engine
