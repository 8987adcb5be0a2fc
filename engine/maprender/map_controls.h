#pragma once
// The map controls of the GUI: "gsMapCtrl" draws a map image centred on a followed world point,
// "gsMapItemCtrl" pins sit on their parent map at the map position of a world point, and
// "gsMapViewportCtrl" outlines on its parent map the ground a viewport's camera sees. A world
// ground point (x, z) maps to the control pixel
//   mx = (0.5 - scale * (x - Tx) / zoom) * width, my = (0.5 - scale * (z - Tz) / zoom) * height
// with T the followed point. Main thread (GUI pass and script natives).
#include "script/value.h"

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class Display;
class ControlObj;

// True for a "gsMapViewportCtrl" (which draws its camera footprint itself); false otherwise.
bool drawMapFootprint(Display& display, script::VM& vm, ControlObj* control);
// Positions a "gsMapItemCtrl" over its map from its world target; nothing for other controls.
void placeMapPin(script::VM& vm, ControlObj* control);
// For a "gsMapCtrl": the four floats that map its image, and true; false for other controls.
bool mapImageParams(script::VM& vm, ControlObj* control, float params[4]);

// The gsMapCtrl natives "worldToMapPosition" and "mapToWorldPosition".
script::Value worldToMapPositionNative(script::VM& vm, script::Object* self, int argc, const script::Value* args);
script::Value mapToWorldPositionNative(script::VM& vm, script::Object* self, int argc, const script::Value* args);

} // namespace vesk::engine
