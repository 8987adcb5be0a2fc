// The simulation's walkers animated through the character animation of the scene pass.
#include "engine/objects/object_obj.h"
#include "engine/scene/skinning.h"
#include "engine/sim/neighbours.h"

namespace vesk::engine {

// Returns false with anim untouched when the unit has no template object or its model is not
// skinned.
bool animateSimWalker(script::VM& vm, const sim::UnitModel& model, sim::WalkerAnimation& anim, int id, float dt, float rate) {
    if (!model.templateObject || !isSkinnedModel(vm, model.templateObject)) return false;
    // Both brace lists are filled by position, so their order must match the field order of the
    // two structs. The state is copied back because animateCharacter works on the local copy.
    CharacterAnimation character{anim.current, anim.previous, anim.time, anim.previousTime, anim.blend, anim.rate, anim.previousRate};
    animateCharacter(vm, model.templateObject, character, id, dt, rate);
    anim = {character.current, character.previous, character.time, character.previousTime, character.blend, character.rate,
            character.previousRate};
    return true;
}

} // namespace vesk::engine
