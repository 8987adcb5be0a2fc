#pragma once
// What the real-world map calls in later subsystems, and the map module's natives in the applier
// above it: declared here, defined where the subsystem keeps them (each defining file includes
// this header).
#include <cstdint>

namespace vesk::script {
class Object;
class Value;
class VM;
}

namespace vesk::engine {

// --- GUI -----------------------------------------------------------------------------------------

// The device texture number, width and height of a script texture object, to read and update;
// false when `object` is not one (engine/gui/texture_registry.cpp).
struct TextureSlot {
    std::uint32_t* texture = nullptr;
    std::int32_t* width = nullptr;
    std::int32_t* height = nullptr;
};
bool textureSlotOf(script::Object* object, TextureSlot& slot);

// --- The applier (engine/realmap/apply) ---------------------------------------------------------

class GridObj;

// The body of "veskOsmApply" on `grid` (null when the receiver is not a grid): starts an apply
// of the ready record or resumes the running one. `control` is the first argument, resolved.
// True when the import is finished or there is nothing to apply. A call for another grid or map
// than the apply's own ends the apply in state 3 "map changed"; an exception out of a phase ends
// it in state 3 with the exception's text. Either way the timeline group is closed and the
// simulation hold released (engine/realmap/apply/applier.cpp).
bool osmApplyCall(script::VM& vm, GridObj* grid, const script::Value& control, const script::Value& buildingCatalogue,
                  const script::Value& plantTemplates, double budget);
// Ends a running apply of this VM without finishing it (a cancel, or the engine going away):
// closes its timeline group, releases the simulation hold of its grid, frees the state and sets
// the import state to 0 (idle). False when no apply of this VM runs (engine/realmap/apply/applier.cpp).
bool osmAbandonApply(script::VM& vm);

} // namespace vesk::engine
