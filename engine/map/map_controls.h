#pragma once
// What the GUI pass asks of the map's controls: the map viewport's ground footprint, map pins
// placed over their world target and the image mapping of map controls. Not built yet: no
// control is a map control.
namespace vesk::script {
class VM;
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

} // namespace vesk::engine
