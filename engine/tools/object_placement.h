#pragma once
// The parts of an object template: roads, tracks and further objects that its script's "onPlace"
// lists for a preview item, laid through the block layers of the track tools and added as linked
// previews; the "onCreateInstance" event of newly placed items; two script-member helpers of the
// object tools. Main thread only, inside an edit batch of the caller.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class ControlObj;
class GridObj;

// One block kind of a template's parts list (the low 16 bits of an int kind): laid by the road
// or the track layer, with "toolMode" set to toolMode meanwhile (-1: left as it is).
struct PartBlockKind {
    int kind;
    bool road;
    int toolMode;
};
// The kind's record; null for a kind that lays nothing.
const PartBlockKind* partBlockKind(int kind);
// The corner of a part of partWidth x partLength cells at offset (dx, dz) in the own frame of a
// width x length piece at (x, z) turned `rotation` quarter turns; blocks are 4 x 4.
std::pair<std::int64_t, std::int64_t> partCorner(std::int64_t x, std::int64_t z, int width, int length, int rotation,
                                                 std::int64_t dx, std::int64_t dz, int partWidth, int partLength);

// Asks the template of preview item `item` for its parts and places them: blocks through
// toolBlocks() (with the control's "toolType" and, by block kind, "toolMode" set while they are
// laid, both restored afterwards), objects as previews of the control linked to the item. A
// script error in "onPlace" is logged and leaves the item without parts.
void placeObject(script::VM& vm, ControlObj* control, GridObj* grid, std::uint32_t item);
// Fires "onCreateInstance" on the template of each listed item that is placed, not a preview and
// not covered, with its item controller; a failing handler is logged and the next item follows.
void fireOnCreateInstance(script::VM& vm, GridObj* grid, const std::vector<std::uint32_t>& items);
// The object's member "idName" as UTF-8; empty when absent.
std::string objectIdName(script::VM& vm, script::Object* object);
// Sets the object's variable `name` (made when absent) to an int.
void setMemberInt(script::Object* object, const std::u16string& name, int value);

} // namespace vesk::engine
