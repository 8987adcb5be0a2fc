#pragma once
// The ground geometry of one curve junction: a tiled carriageway surface with pavements, kerbs,
// tram rails, crossings and edge lines, or for an alley junction a tiled surface with a paved
// border. Appends to a MeshData, never changes what is in it; any thread.
#include "engine/curves/junctions.h"
#include "engine/curves/planar_uv.h"
#include "render/records.h"

namespace vesk::engine {

// Layers, each at most one part: surface, pavements, tram rails, markings (road junctions) or
// surface, border (alley junctions, kind 3). A material below 0 switches its layer off; without a
// pavement material a road junction gets only its surface; an invalid fit gives no surface.
void buildJunctionMesh(const CurveJunction& junction, int surfaceMaterial, const PlanarUV& surfaceFit,
                       int pavementMaterial, render::MeshData& mesh, int markingMaterial, int tramMaterial);

} // namespace vesk::engine
