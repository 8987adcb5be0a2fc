#pragma once
// The conflict check of placed items: gridCheckConflict, declared with the map model that calls
// it (engine/map/neighbours.h) and defined in conflict_check.cpp.
#include "engine/map/neighbours.h"
