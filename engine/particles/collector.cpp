/*
 * Culls, fades and sorts a scene's live particles into a draw list, then finds the programs that
 * the list's styles need. Collection makes one pass over the particles, settles each emitter's
 * material at its first particle, and appends the survivors sorted by distance. The materials sit
 * in one cache tied to a single display, and the list holds plain pointers into it, so a list must
 * be used before that display closes or another one takes over the cache. Program preparation
 * reads the styles of a filled list, so it has to follow collection.
 */
#include "engine/particles/collector.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/display.h"
#include "engine/particles/neighbours.h"
#include "engine/particles/particles.h"
#include "engine/runtime/vec3_ops.h"
#include "script/vm.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

namespace vesk::engine {

using render::GpuMaterial;
using render::Vec3;

namespace {

constexpr const char* kParticleShader = "shaders/particles/particles.shader";

// Materials by (texture object, material flags), made on first use. The programs and textures
// they hold belong to the display that drew them, so the whole cache goes when it closes; no
// draw list outlives the pass that filled it.
struct ParticleMaterials {
    // The key is only the texture's address and does not keep the object alive; null is a valid
    // key too. The texture handle is set again at each use, so an entry stands only for the state
    // its flags give.
    std::map<std::pair<const script::Object*, std::uint32_t>, std::unique_ptr<GpuMaterial>> byKey;
    Display* hookedDisplay = nullptr;
};
ParticleMaterials& particleMaterials() {
    static ParticleMaterials cache;
    return cache;
}

GpuMaterial& particleMaterial(Display& display, const script::Object* texture, std::uint32_t flags) {
    ParticleMaterials& cache = particleMaterials();
    // Only one display owns the cache at a time. Switching to another clears it, which ends all
    // material pointers handed out before.
    if (cache.hookedDisplay != &display) {
        cache.byKey.clear();
        cache.hookedDisplay = &display;
        display.closeHooks.push_back([](Display& closing) {
            ParticleMaterials& c = particleMaterials();
            // A display that has lost the cache to another still carries its hook, and closing it
            // must not clear the new owner's materials.
            if (c.hookedDisplay != &closing) return;
            c.byKey.clear();
            c.hookedDisplay = nullptr;
        });
    }
    std::unique_ptr<GpuMaterial>& slot = cache.byKey[{texture, flags}];
    if (!slot) {
        auto m = std::make_unique<GpuMaterial>();
        m->flags = flags | render::kMatTwoSided;
        m->shader = kParticleShader;
        // Additive materials take their brightness from emission alone, so lighting does not
        // change them; the others take half from ambient and half from diffuse and emit nothing.
        const bool additive = (flags & (render::kMatSourceOne | render::kMatDestOne)) != 0;
        const float lit[4] = {0.5f, 0.5f, 0.5f, 1}, black[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1};
        std::copy(additive ? black : lit, (additive ? black : lit) + 4, m->ambient);
        std::copy(additive ? black : lit, (additive ? black : lit) + 4, m->diffuse);
        std::copy(additive ? white : black, (additive ? white : black) + 4, m->emission);
        std::copy(black, black + 4, m->specular);
        m->shininess = 1;
        slot = std::move(m);
    }
    return *slot;
}

// What one emitter of the engine's table gives its particles in this call.
struct EmitterDraw {
    std::int32_t style = -1;  // -1 not looked at yet, -2 not drawn
    float maxDistance = 0;
    float stretch = 0;
};

// Sorting these small keys spares moving whole sprites around; index is the sprite's place in the
// unsorted array.
struct SpriteKey {
    float distance2;
    std::uint32_t index;
};

bool debugParticlesSet() {
    static const bool set = envVar("VESK_DEBUG_PARTICLES") != nullptr;
    return set;
}

bool debugParticleSizes() {
    static const bool two = [] {
        const char* v = envVar("VESK_DEBUG_PARTICLES");
        return v && std::atoi(v) == 2;
    }();
    return two;
}

} // namespace

void collectParticles(Display& display, script::VM& vm, script::Object* scene, const Vec3& eye,
                      const Vec3& direction, const render::Mat4& viewProjection, float viewTan,
                      render::ParticleDrawList& list) {
    ParticleEngineObj* engine = sceneParticleEngine(vm, scene);
    if (!engine || engine->particles.empty() || particlesSwitchedOff()) return;
    const auto start = std::chrono::steady_clock::now();
    Vec3 view = direction;
    // A zero direction stays zero, and the test against it below then rejects all particles.
    if (const float l = len(view); l > 0) view = scaled(view, 1 / l);
    list.particles.reserve(list.particles.size() + engine->particles.size());
    std::vector<EmitterDraw> emitters(engine->emitters.size());
    // Emitters that share a material share one style. The map lives for this call only, so a
    // second call on the same list adds its own styles.
    std::map<const GpuMaterial*, std::int32_t> styleOf;
    std::vector<SpriteKey> keys;
    keys.reserve(engine->particles.size());
    std::vector<render::ParticleSprite> sprites;
    sprites.reserve(engine->particles.size());

    // Sprites too large for their distance fade out before they fill the view. With viewTan 1 and
    // size 2, k is 0.25: at distance 4 the fade is 0 and the particle is dropped, and from about
    // 5.66 on it is fully opaque.
    const float k = 0.25f * viewTan * viewTan;
    const float g = std::max(viewTan, 1.0f);
    const float* vp = viewProjection.m;
    for (const Particle& p : engine->particles) {
        EmitterDraw& rec = emitters[p.emitter];
        if (rec.style == -1) {
            ParticleEmitterObj& e = *engine->emitters[p.emitter];
            // Particles of a destroyed or hidden emitter are skipped here but stay in the engine.
            if (e.destroyed || !(e.flags & script::Object::kVisible)) {
                rec.style = -2;
            } else {
                const std::uint32_t matFlags = e.particleBlend == 2 ? 0x4280u : e.particleBlend == 4 ? 0x4300u : 0x4200u;
                GpuMaterial& m = particleMaterial(display, e.texture.get(), matFlags);
                m.textures = {e.texture ? textureHandle(display, vm, e.texture.get()) : 0u};
                m.textureIsCube = {0};
                auto [it, fresh] = styleOf.try_emplace(&m, static_cast<std::int32_t>(list.styles.size()));
                if (fresh)
                    list.styles.push_back({&m, e.particleBlend == 2 ? 0x80 : e.particleBlend == 4 ? 0x100 : 0});
                rec = {it->second, e.maxDistance, e.stretch};
            }
        }
        if (rec.style < 0) continue;

        const Vec3 d = sub(p.position, eye);
        // Written as a negated test so that a NaN position is rejected together with those behind
        // the eye.
        if (!(dot(d, view) > 0)) continue;
        float s = p.size;
        // Growth runs from scaleStart to scaleEnd and then holds. Size 2, rate 0.5, start 1 and
        // end 3 give 3 at age 2 and 4 from age 3 on.
        if (p.age > p.scaleStart) s = p.size * (1 + p.scaleRate * (std::min(p.scaleEnd, p.age) - p.scaleStart));
        const float d2 = dot(d, d);
        // Past this, NaN or infinite distances would break the sort's ordering.
        if (!std::isfinite(d2) || k * d2 <= s * s) continue;
        float fade = std::min(k * d2 / (s * s) - 1, 1.0f);
        const Vec3 t = rec.stretch != 0 ? scaled(p.velocity, rec.stretch) : Vec3{};
        // A stretched particle can be longer than its size, so culling uses the larger of the two.
        const float e = std::max(len(t), s);

        const float cx = vp[0] * p.position.x + vp[4] * p.position.y + vp[8] * p.position.z + vp[12];
        const float cy = vp[1] * p.position.x + vp[5] * p.position.y + vp[9] * p.position.z + vp[13];
        const float cw = vp[3] * p.position.x + vp[7] * p.position.y + vp[11] * p.position.z + vp[15];
        // Clip-space test with a margin, so a sprite whose centre is off screen but whose edge may
        // reach in is kept. With cw 10, e 2 and g 1 the limit is 15 instead of 10.
        const float band = cw + 1.5f * e * g;
        if (cx < -band - e || cx > band + e || cy < -band - e || cy > band + e) continue;

        if (rec.maxDistance != 0) {
            const float dist = std::sqrt(d2);
            if (dist >= rec.maxDistance) continue;
            // Fades over the last tenth of the range: with a limit of 100, distance 90 gives 1 and
            // 95 gives 0.5. A limit of 0 means none.
            fade = std::min({fade, (rec.maxDistance - dist) / rec.maxDistance * 10, 1.0f});
        }
        const float u = p.age / p.life;
        // Landed particles fade over the last third of their life; at nine tenths of it the factor
        // is 0.3.
        if (p.landed) fade = std::min((1 - u) * 3, fade);

        std::uint32_t color = mixParticleColor(p.birthColor, p.deathColor, u);
        const std::uint32_t alpha = particleColorByte(static_cast<float>(color >> 24) * fade);
        if (alpha == 0) continue;
        color = (color & 0x00FFFFFFu) | alpha << 24;
        float size = s;
        // The debug look replaces size and colour only after culling and fading, so it shows just
        // the particles that would be drawn anyway.
        if (debugParticleSizes()) {
            size = 3 * s;
            color = 0xFFFF00FFu;
        }
        keys.push_back({d2, static_cast<std::uint32_t>(sprites.size())});
        sprites.push_back({p.position, size, p.orient, color, rec.style, t});
    }
    // Particles at equal distance may come out in either order, since std::sort is not stable.
    std::sort(keys.begin(), keys.end(), [](const SpriteKey& a, const SpriteKey& b) { return a.distance2 > b.distance2; });
    for (const SpriteKey& key : keys) list.particles.push_back(sprites[key.index]);

    ParticleStats& stats = particleStats();
    stats.collectMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    stats.drawn += static_cast<std::int32_t>(list.particles.size());
    // Calls are counted only while debugging, and the sums are divided by the same 300 and reset
    // together. The engine's dropped count is not reset here and stays a running total.
    if (debugParticlesSet() && ++stats.calls % 300 == 0) {
        logWrite(LogLevel::Info,
                 formatString("particles: %zu live, %zu systems, %d drawn/frame, %d emitters near/frame, sim %.3f ms, "
                              "collect %.3f ms, %zu dropped at the cap",
                              engine->particles.size(), engine->emitters.size(), stats.drawn / 300,
                              stats.emittersNear / 300, stats.simMs / 300, stats.collectMs / 300,
                              static_cast<std::size_t>(engine->dropped)));
        stats.simMs = stats.collectMs = 0;
        stats.calls = stats.drawn = stats.emittersNear = 0;
    }
}

void prepareParticlePrograms(Display& display, script::VM& vm, const render::ParticleDrawList& list,
                             std::uint32_t passKey) {
    for (const render::ParticleStyle& style : list.styles) {
        const GpuMaterial* m = style.material;
        // Additive styles share one program under key 0 whatever the pass, so a change of pass key
        // costs them no new lookup.
        const std::int32_t env = style.flags != 0 ? 0 : static_cast<std::int32_t>(passKey);
        if (!m) continue;
        if (std::any_of(std::begin(m->programs), std::end(m->programs), [env](const auto& slot) { return slot.pass == env; }))
            continue;
        const std::uint32_t program =
            combinerProgram(display, vm, kParticleShader, m->flags & ~render::kMatTwoSided, static_cast<std::uint32_t>(env));
        // Newest first: the entries move back one place, the last falls off, and the new one takes
        // the front. This writes through a pointer to const, so the slots are a cache the material
        // lets const users change.
        std::move_backward(std::begin(m->programs), std::end(m->programs) - 1, std::end(m->programs));
        m->programs[0] = {env, program};
        if (debugParticlesSet())
            logWrite(LogLevel::Info, formatString("particles: material 0x%x env 0x%x: program %u, texture %u", m->flags,
                                                  static_cast<std::uint32_t>(env), program,
                                                  m->textures.empty() ? 0u : m->textures.front()));
    }
}

} // namespace vesk::engine
