#pragma once
// The terrain tool modes of the map view (registered by registerTerrainTools, engine/registrations.h)
// and the softening the laying tools apply around new pieces. Main thread only.

#include <cstddef>

namespace vesk::script {
class Object;
}

namespace vesk::engine {

class GridObj;

// Smooths the heights of the cells within n of (x, z) (offsets -n..n+1, corner distance at most
// n, unlocked cells): each becomes the integer mean of itself and its four neighbours as they
// were before. Marks the cells changed for the open batch; nothing without a map.
void toolSoftenArea(GridObj* grid, int x, int z, int n);

// How many terrain patches the map view's shift and ruin drags keep for restoring (at most 32).
std::size_t terrainPatchCount(const script::Object* mapView);

} // namespace vesk::engine
