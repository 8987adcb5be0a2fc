#pragma once
// Track crossing pieces derived from the game's own track templates.
#include <string>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;

// Called after each item template is loaded: derives the crossing pieces whose base pieces are
// now loaded. Not built yet: does nothing.
void portCrossingTemplates(script::VM& vm, GridObj* grid, const std::string& templateId);

} // namespace vesk::engine
