#pragma once
// Curve ends and their neighbours.
#include "engine/map/grid.h"

namespace vesk::engine {

// Same geometry and kind; names are not compared.
bool sameCurve(const GridData::CurveRoad& a, const GridData::CurveRoad& b);

} // namespace vesk::engine
