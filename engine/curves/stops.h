#pragma once
// Stops on curve roads and their anchor items: the stop template's name, its sideways offset, the
// cell of the map item that represents it, and the map's set of such items. Main thread only.
#include "engine/map/neighbours.h"

#include <string>

namespace vesk::engine {

// refreshCurveAnchors: declared with the map model that calls them (engine/map/neighbours.h).

// "stop_tram0<d>_<size>" or "stop_bus0<d>_<size>"; a tram stop on a small road is always
// "stop_tram01_small".
std::string stopTemplateName(const GridData::CurveRoad::Stop& stop, int curveKind);
// Sideways distance of the stop's template from the centre line.
float curveStopOffset(int curveKind, int stopType);
// The origin cell and orientation (1: the curve runs more along z) of the stop's anchor item.
void stopAnchor(const GridData& map, const GridData::CurveRoad& curve, const GridData::CurveRoad::Stop& stop,
                int& cellX, int& cellY, int& orientation);

} // namespace vesk::engine
