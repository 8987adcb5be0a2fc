/*
 * Answers walk map queries from the words stored on the template object itself, and otherwise
 * passes the query to the installed hook, or returns null when there is none.
 */
#include "engine/objects/walk_maps.h"

#include "engine/objects/object_obj.h"

namespace vesk::engine::sim {

std::function<const std::vector<std::uint32_t>*(script::VM&, ObjectObj*, int, int)> templateWalkMapOverride;

void setPortWalkMap(ObjectObj* templateObject, const std::vector<std::uint32_t>& words) {
    if (!templateObject) return;
    templateObject->portWalkMap = words;
    templateObject->hasPortWalkMap = true;
}

const std::vector<std::uint32_t>* templateWalkMap(script::VM& vm, ObjectObj* templateObject, int width, int length) {
    // A stored map that is too small is passed over: a 3 x 2 template needs at least 6 words.
    // Multiplying as size_t keeps large sizes from overflowing int.
    if (templateObject && templateObject->hasPortWalkMap && width > 0 && length > 0 &&
        templateObject->portWalkMap.size() >= static_cast<std::size_t>(width) * static_cast<std::size_t>(length))
        return &templateObject->portWalkMap;
    return templateWalkMapOverride ? templateWalkMapOverride(vm, templateObject, width, length) : nullptr;
}

} // namespace vesk::engine::sim
