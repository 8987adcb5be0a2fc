/*
 * Gives both collector functions empty bodies: the draw list comes back unchanged and no program
 * or texture is prepared.
 */
#include "engine/particles/particle_collector.h"

namespace vesk::engine {

void collectParticles(Display&, script::VM&, script::Object*, const render::Vec3&, const render::Vec3&,
                      const render::Mat4&, float, render::ParticleDrawList&) {}

void prepareParticlePrograms(Display&, script::VM&, const render::ParticleDrawList&, std::uint32_t) {}

} // namespace vesk::engine
