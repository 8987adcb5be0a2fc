// Curve ends are not built yet: no two curves count as the same.
#include "engine/curves/curve_ends.h"

namespace vesk::engine {

bool sameCurve(const GridData::CurveRoad&, const GridData::CurveRoad&) { return false; }

} // namespace vesk::engine
