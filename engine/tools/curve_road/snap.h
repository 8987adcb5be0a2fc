// Where the end of a curve road being drawn snaps: road ends, free curve ends, ramp ports, the
// map border, curve meeting points, curve middles and straight road blocks, in that order.
#pragma once

#include "engine/tools/curve_road/tool_state.h"

namespace vesk::script { class VM; }

namespace vesk::engine {

class ControlObj;
class GridObj;

// The snap for the picked ground point p, read from the drawing state and the grid's map; the
// empty snap when nothing is near. Changes nothing.
CurveSnap findCurveSnap(script::VM& vm, ControlObj* control, GridObj* grid, render::Vec3 p);

} // namespace vesk::engine
