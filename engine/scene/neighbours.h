#pragma once
// What the scene pass calls in later subsystems: declared here, defined where the subsystem keeps
// them (each defining file includes this header).
#include "render/math.h"
#include "render/records.h"

#include <cstdint>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class Display;
class GridObj;

// --- Map rendering (engine/maprender) ------------------------------------------------------------

// Appends the grid's draw items for one view: terrain, items, overlays, curved roads, the ground
// picture and procedural buildings. `farDistance` is the view's far plane times `viewScale`;
// `cornerFactor` is the distance to a far frustum corner over the distance along the view axis
// (engine/maprender/map_collector.cpp).
void collectGrid(Display& display, script::VM& vm, GridObj* grid, const render::Vec3& camera,
                 const render::Mat4& viewProjection, float farDistance, float viewScale, float detailScale,
                 std::vector<render::DrawItem>& out, float cornerFactor);
// The grid's surface map for shader hooks: the class-map texture, the mapping (origin x,
// origin z, 1 / (width * texel size), 1 / (height * texel size)) and, when `heightTexture` is not
// null, the top-map texture. False with nothing written when the grid has no cache, no surface
// map, or the surface map was not uploaded yet (engine/maprender/terrain_cache.cpp).
bool gridSurfaceMap(GridObj* grid, std::uint32_t& texture, float mapping[4], std::uint32_t* heightTexture);
// Appends the glow sprites of the lit lamps (and their style) to `particles` and refills the night
// light points of lights near the camera (extraNightLights, emptied first in any case; engine/maprender/traffic_lights.cpp).
void addTrafficLights(Display& display, script::VM& vm, const std::vector<GridObj*>& maps,
                      const render::SceneView& view, render::ParticleDrawList& particles);

} // namespace vesk::engine
