#pragma once
// The transport lines' path strips, drawn in the viewport pass. Main thread only.
#include "engine/sim/state.h"
#include "render/math.h"
#include "render/records.h"

#include <memory>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class Display;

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

} // namespace vesk::engine
