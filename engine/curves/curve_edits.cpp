// Curve edits are not built yet: a curve edit changes nothing.
#include "engine/curves/curve_edits.h"

namespace vesk::engine {

void applyCurveEdit(script::VM&, GridObj*, const GridData::CurveRoad&, bool) {}

} // namespace vesk::engine
