#pragma once
// The particle systems' share of a viewport pass: the live particles of a scene and the programs
// their styles need. Main thread only.
#include "render/math.h"
#include "render/records.h"

#include <cstdint>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class Display;

// Appends the visible live particles of the scene's engine to `list`, farthest first, with the
// styles they use; moves nothing and caps nothing. `direction` is the target minus the eye (not
// normalised); `diagonalTangent` the tangent of half the view's diagonal. A scene without a live
// engine with particles (or VESK_NO_PARTICLES) leaves the list and the statistics alone.
void collectParticles(Display& display, script::VM& vm, script::Object* scene, const render::Vec3& eye,
                      const render::Vec3& direction, const render::Mat4& viewProjection, float diagonalTangent,
                      render::ParticleDrawList& list);
// Makes sure every style's material has its program for the pass cached (additive styles use
// pass key 0); a fifth key drops the oldest.
void prepareParticlePrograms(Display& display, script::VM& vm, const render::ParticleDrawList& list,
                             std::uint32_t passKey);

} // namespace vesk::engine
