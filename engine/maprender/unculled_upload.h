#pragma once
// Uploading the map-wide meshes (ground picture, curved roads) so that the renderer never culls
// them: they span the whole map, so a bounding sphere would only cost tests.
#include "render/records.h"

namespace vesk::engine {

class Display;

// Uploads with the skin layout {48, indexed} and sets the bounding radius of the mesh and of every
// part with indices to 1000000.
render::GpuMesh uploadUnculled(Display& display, const render::MeshData& mesh);

} // namespace vesk::engine
