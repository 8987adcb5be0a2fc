#pragma once
// What the simulation calls in later subsystems: declared here, defined where the subsystem keeps
// them (each defining file includes this header).
#include "engine/sim/state.h"

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;
class Display;
class ObjectObj;
struct SurfaceMap;

// --- Map rendering (engine/maprender) -----------------------------------------------------------

// The ground surface map of the grid's terrain cache; null without a terrain cache or surface map.
// `texels` tells whether it has a trodden layer to write (engine/maprender/terrain_cache.cpp).
SurfaceMap* gridGroundSurface(GridObj* grid, bool& texels);
// Copies the inclusive cell rectangle x0..x1, z0..z1 of a byte grid (row length `stride`, cell 0 at
// the world origin given) into the surface map's trodden layer (engine/maprender/surface_map.cpp).
void surfaceMapTrodden(SurfaceMap& map, const std::uint8_t* grid, int stride, float originX, float originZ, int x0,
                       int z0, int x1, int z1);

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
// (engine/scene/models/walker_animation.cpp).
bool animateSimWalker(script::VM& vm, const sim::UnitModel& model, sim::WalkerAnimation& anim, int id, float dt, float rate);

// --- Characters on screen (engine/scene) --------------------------------------------------------

namespace sim {
// Records `eye` as the simulation's focus point and appends the draw items of the walkers seen
// through `viewProjection` within min(`maxDistance`, 350) of it (not those on a timed leg): skinned
// models posed within 300 units, at rest pose beyond. With VESK_STRIDE_SHOTS set, also takes the
// stride-shot series that follows one walking character (engine/scene/models/walker_animation.cpp).
void collectCharacters(Display& display, script::VM& vm, SimState& state, const render::Vec3& eye,
                       const render::Mat4& viewProjection, float maxDistance, std::vector<render::DrawItem>& items);
} // namespace sim

// --- Line path strips (engine/scene/models/line_paths.cpp) -----------------------------------------------

// Appends one draw item per visible line's leg whose start lies within `drawDistance` + 600 of
// `camera`: the leg's strip, built when its nodes or the line type changed and kept in the stop
// record, with the line's path material (temporary-path material next to a temporary stop).
// Nothing with VESK_HIDE_LINE_PATHS set.
void collectLinePaths(Display& display, script::VM& vm, SimState& state, const render::Vec3& camera, float drawDistance,
                      std::vector<render::DrawItem>& out);
// The strip of a stop's leg, 2 units wide: smoothed pieces for a boat leg of 16 nodes or more, one
// arc over the leg for a helicopter line (none when an end node is missing), else every lane node
// on its own. Empty when it has no vertices.
render::MeshData stripMeshData(const SimState& state, const sim::LineState& line, const sim::LineStopState& stop);
// stripMeshData uploaded through the display's renderer; null when empty.
std::shared_ptr<render::GpuMesh> buildStrip(Display& display, const SimState& state, const sim::LineState& line,
                                            const sim::LineStopState& stop);
// Adds a strip point: vertices left and right of `point` across `direction` (normals up, texture
// coordinates (0, v) and (1, v)); a point that `continues` the strip adds the two triangles that
// join it to the previous one.
void addStripPair(render::MeshData& mesh, const render::Vec3& point, const render::Vec3& direction, bool continues, float v);

// --- Vehicle drawing (engine/scene) --------------------------------------------------------------

// Appends the draw items of one vehicle unit of model object `object` at `world`: uploads its mesh
// and builds its material list, with the vehicle lamp masks, on the object's first use; a skinned
// model is posed at `animTime` of its first animation (no pose when it is negative). Nothing when
// the object has no model data (engine/scene/models/vehicle_unit_draw.cpp).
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

// --- The simulation's upper floors (engine/sim/citizens, transport, run) ------------------------

namespace sim {
// Ends a citizen's car trip: the car (mover m) leaves the lanes; the citizen parks it near its
// target when it may and walks the rest (`stuck`: the trip ends here, without parking)
// (engine/sim/citizens/population.cpp).
void carArrived(script::VM& vm, SimState& state, int m, bool stuck);
// A line runs unless its object's member "active" is present and false; a line without an
// object does not run (engine/sim/transport/line_vehicles.cpp).
bool lineActive(script::VM& vm, const LineState& line);
// True when the keep mark names another mover that is on the map, is a line vehicle and whose
// vehicle is in relief; canEnter refuses such a node (engine/sim/transport/jam_relief.cpp).
bool keptFor(const SimState& state, const NodeRt& rt, int mover);
// One spawn attempt of an airplane: finds (or keeps pending) an arrival or a departure route and
// spawns on it once its map nodes are free. Draws from the simulation's generator
// (engine/sim/transport/aircraft.cpp).
void stepAircraft(script::VM& vm, SimState& state);
// The aircraft's flight is over: stuck more than 60 s, or within 5 track nodes of its end, slower
// than 0.1 and either higher than 20 or stuck more than 6 s (engine/sim/transport/aircraft.cpp).
bool aircraftDone(const SimState& state, const Mover& mover);
// Turns the line into a deleted line: riders and waiters give up, its vehicles are retired, its
// stops, vehicles and object go; its index stays (engine/sim/transport/line_edit.cpp).
void lineDeleted(script::VM& vm, SimState& state, int line);
// Takes the line vehicle out of service for good: off the map without an event, its mover slot
// and the lane nodes it kept freed, off its line's list, its object released. Its index stays
// (engine/sim/transport/line_edit.cpp).
void retireVehicle(script::VM& vm, SimState& state, int vehicle);
} // namespace sim

// The camera to the pose of the mover's first unit; nothing without a model or a track
// (engine/sim/run/frame.cpp).
void cameraToMover(script::VM& vm, const SimState& state, const sim::Mover& mover);

} // namespace vesk::engine
