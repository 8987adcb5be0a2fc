#pragma once
// Ground paint: the paint-edge records of a map, their map-file section and timeline bytes, and
// the painting of areas and brush shapes. BrushShape and the functions are declared with the map
// model that calls them (engine/map/neighbours.h) and defined in ground_paint.cpp.
#include "engine/map/neighbours.h"
