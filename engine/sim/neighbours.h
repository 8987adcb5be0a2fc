#pragma once
// What the simulation calls in later subsystems: declared here, defined where the subsystem keeps
// them (each defining file includes this header).
#include "engine/sim/sim_state.h"

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;
class Display;
class ObjectObj;

// --- Particles (engine/particles) ----------------------------------------------------------------

// Once per frame (engine/particles/sim_particles.cpp); the call is also recorded (sim_calls.h).
void simParticlesTick(script::VM& vm, GridObj* grid, SimState& state, float dt);
// Appends one draw item per visible boat wake within `drawDistance` of `eye`
// (engine/particles/boat_wakes.cpp).
void collectBoatWakes(Display& display, script::VM& vm, SimState& state, const render::Vec3& eye, float drawDistance,
                      std::vector<render::DrawItem>& items);

// --- Character animation (engine/scene) ---------------------------------------------------------

// Advances a walker's animation by dt toward animation `id` at `rate` when its model's template
// object carries a skinned character; false, and nothing changed, otherwise
// (engine/scene/walker_animation.cpp).
bool animateSimWalker(script::VM& vm, const sim::UnitModel& model, sim::WalkerAnimation& anim, int id, float dt, float rate);

// --- Vehicle drawing (engine/scene) --------------------------------------------------------------

// Appends the draw items of one vehicle unit of model object `object` at `world`: uploads its mesh
// and builds its material list, with the vehicle lamp masks, on the object's first use; a skinned
// model is posed at `animTime` of its first animation (no pose when it is negative). Nothing when
// the object has no model data (engine/scene/vehicle_unit_draw.cpp).
void appendVehicleUnitItems(Display& display, script::VM& vm, ObjectObj* object, const render::Mat4& world,
                            float animTime, std::vector<render::DrawItem>& items);

// --- Sound (engine/sound) ------------------------------------------------------------------------

// The world sounds' natives, a step of the simulation's registration (engine/sound/sim_sounds.cpp).
// Nothing is bound yet.
void registerSimSoundNatives(script::VM& vm);

// Once per frame (engine/sound/sim_sounds.cpp; with 0 in a paused frame). Not built yet: the call is recorded (sim_calls.h).
void simSoundsTick(script::VM& vm, GridObj* grid, SimState& state, float dt);
// Plays a line vehicle's sound. Not built yet: the call is recorded with the event as its step.
void simSoundVehicleEvent(script::VM& vm, SimState& state, int vehicle, SimSoundEvent event);

} // namespace vesk::engine
