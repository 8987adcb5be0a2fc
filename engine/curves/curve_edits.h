#pragma once
// The one way curve roads change: applyCurveEdit adds or removes one curve inside a map edit
// batch. Main thread only.
#include "engine/map/grid.h"

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;

// Adds the curve (unless the list holds the same curve, by sameCurve), or removes the same
// curves, inside a batch of its own. Nothing without a map.
void applyCurveEdit(script::VM& vm, GridObj* grid, const GridData::CurveRoad& curve, bool add);

} // namespace vesk::engine
