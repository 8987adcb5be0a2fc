#pragma once
// Whether the sound layer writes its debug log lines: soundDebug, declared with the map model that
// calls it (engine/map/neighbours.h) and defined in sounds.cpp.
#include "engine/map/neighbours.h"
