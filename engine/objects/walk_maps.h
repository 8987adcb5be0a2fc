#pragma once
// The walk maps of item templates, read by the citizen simulation from each template's bitmap.
#include <cstdint>
#include <functional>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {
class ObjectObj;
}

namespace vesk::engine::sim {

// width x length words, one per template cell in rows of `width`, each holding the 16 two-bit
// walk values of the cell's 4 x 4 sub-cells (column c, row r at bits 2 * (c + 4 * r)); null when
// the template has no usable bitmap. Owned here; valid while the template object lives. A walk
// map given by setPortWalkMap answers first when it holds width x length words.
const std::vector<std::uint32_t>* templateWalkMap(script::VM& vm, ObjectObj* templateObject, int width, int length);

// Gives a template object the walk map the engine made for it, replacing an earlier one. The
// words live on the object itself, so they end with it and never pass to a later object.
void setPortWalkMap(ObjectObj* templateObject, const std::vector<std::uint32_t>& words);

// Template bitmaps are not read yet: templateWalkMap gives null unless a test installs this.
extern std::function<const std::vector<std::uint32_t>*(script::VM&, ObjectObj*, int, int)> templateWalkMapOverride;

} // namespace vesk::engine::sim
