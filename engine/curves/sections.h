#pragma once
// The map-file section of curved roads (tag 0x07F00000) and the curve records of the edit
// timeline. Readers never read outside the range given and never reserve from counts in the
// bytes; a record holding a float that is not finite or beyond +-1e6 is dropped (the section
// reader logs one warning with their count) and refused by the action decoder.
#include "core/bytes.h"
#include "engine/map/neighbours.h"

#include <cstddef>

namespace vesk::engine {

// parseCurveSection, writeCurveSection, curveActionBytes and curveFromActionBytes: declared with the map
// model that calls them (engine/map/neighbours.h).

// True when the section reader would keep the record: every float finite and within +-1e6.
bool curveRecordUsable(const GridData::CurveRoad& curve);

} // namespace vesk::engine
