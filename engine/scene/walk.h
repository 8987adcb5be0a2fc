#pragma once
// The walk over a scene's script objects at the start of a viewport pass, and the consist
// preview that draws a vehicle object with its trailers as one row. Main thread only.
#include "render/records.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vesk::script {
class VM;
class Object;
struct ClassInfo;
}

namespace vesk::engine {

class Display;
class GridObj;

// Draws the object with the trailers listed in its variable "trailers" (found among the named
// objects of MAIN.grid), scaled down so the row fits about where the object alone stands.
// False when it has no trailer that resolves: nothing was drawn.
bool addConsistItems(Display& display, script::VM& vm, script::Object* object, std::vector<render::DrawItem>& items);

// Items from position `from` on take the tint (0xAARRGGBB) as their colour and surface class 8,
// as every model object of a scene does.
void tintSceneItems(std::vector<render::DrawItem>& items, std::size_t from, std::uint32_t tint);

// Walks the children of `object` (not the object itself), depth first in list order: the
// visible maps, the visible suns, the last enabled sky met (visible or not, under visible
// parents) and the draw items of the visible model objects. Uploads meshes and builds materials
// on an object's first draw.
void collectSceneObjects(Display& display, script::VM& vm, script::Object* object, std::vector<render::DrawItem>& items,
                         std::vector<script::Object*>& suns, std::vector<GridObj*>& maps, script::Object*& sky,
                         const script::ClassInfo* skyClass, const script::ClassInfo* sunClass);

} // namespace vesk::engine
