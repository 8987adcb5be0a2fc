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

// Advances and gathers the scene's live particles into `list`, up to its cap. `direction` is the
// target minus the eye (not normalised); `diagonalTangent` the tangent of half the view's
// diagonal. Not built yet: adds nothing.
void collectParticles(Display& display, script::VM& vm, script::Object* scene, const render::Vec3& eye,
                      const render::Vec3& direction, const render::Mat4& viewProjection, float diagonalTangent,
                      render::ParticleDrawList& list);
// Makes sure every style of the list has its program and texture for `passKey`. Not built yet:
// does nothing.
void prepareParticlePrograms(Display& display, script::VM& vm, const render::ParticleDrawList& list,
                             std::uint32_t passKey);

} // namespace vesk::engine
