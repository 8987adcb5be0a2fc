#pragma once
// What the simulation calls in the floors above it, declared here and defined where those keep
// them (each defining file includes this header). Three calls are left, each reaching data that
// only an upper floor holds, in the middle of a step of the simulation's own:
// - the traffic maps stamp their trodden grid into the ground surface map of the grid's terrain
//   cache, which the map renderer owns (gridGroundSurface, surfaceMapTrodden);
// - the citizens' step advances a walker's character animation, which lives in the skinned
//   character of the model's template object in the scene's models (animateSimWalker).
// The frame's side steps, the line vehicles' sound events and the world sounds' natives step are
// installed from above instead (engine/sim/side_systems.h).
#include "engine/sim/state.h"

#include <cstdint>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;
struct SurfaceMap;

// --- Map rendering (engine/maprender) -----------------------------------------------------------

// The ground surface map of the grid's terrain cache; null without a terrain cache or surface map.
// `texels` tells whether it has a trodden layer to write (engine/maprender/terrain_cache.cpp).
SurfaceMap* gridGroundSurface(GridObj* grid, bool& texels);
// Copies the inclusive cell rectangle x0..x1, z0..z1 of a byte grid (row length `stride`, cell 0 at
// the world origin given) into the surface map's trodden layer (engine/maprender/surface_map.cpp).
void surfaceMapTrodden(SurfaceMap& map, const std::uint8_t* grid, int stride, float originX, float originZ, int x0,
                       int z0, int x1, int z1);

// --- Character animation (engine/scene) ---------------------------------------------------------

// Advances a walker's animation by dt toward animation `id` at `rate` when its model's template
// object carries a skinned character; false, and nothing changed, otherwise
// (engine/scene/models/walker_animation.cpp).
bool animateSimWalker(script::VM& vm, const sim::UnitModel& model, sim::WalkerAnimation& anim, int id, float dt, float rate);

} // namespace vesk::engine
