#pragma once
// The conflict check of placed items and the turning of connection masks: rotateConnections and
// gridCheckConflict, declared with the map model that calls them (engine/map/neighbours.h) and
// defined in conflict_check.cpp.
#include "engine/map/neighbours.h"
