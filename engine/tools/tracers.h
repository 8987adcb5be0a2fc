#pragma once
// Tracer controls: GUI controls that follow a point of the world. The GUI pass places them and
// lets an organizer lay them out. Not built yet: nothing is placed.
#include "script/object.h"

#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class ControlObj;

// The tracer controls of the current view, in the order they were placed.
struct TracerViews {
    std::vector<script::Ref<script::Object>> tracers;
};

// Places one tracer control over its world target; nothing for other controls.
void placeTracer(script::VM& vm, ControlObj* control, TracerViews& views);
// Lays out the tracers of a "gsTracerOrganizer": depth order and the "<veskDepth>", "<veskScale>"
// and "<veskBlur>" variables the GUI pass applies.
void organizeTracers(script::VM& vm, ControlObj* control, TracerViews& views);

} // namespace vesk::engine
