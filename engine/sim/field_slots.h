#pragma once
// Cached member slots of a script object for the per-frame pose writes.
#include "script/object.h"

#include <cstdint>

namespace vesk::engine::sim {

// Where an object's pose members live, so that per-frame writes need no name lookup. Valid for
// the object whose id is `stamp`; the pointers to variables also only while the object's set of
// variables has the stamp `varStamp` (a new variable may move them).
struct FieldSlots {
    std::uint64_t stamp = 0;
    std::uint64_t varStamp = 0;
    script::Value* position = nullptr;
    script::Value* globalPos = nullptr;
    script::Value* orientation = nullptr;
    script::Value* model = nullptr;
    script::Value* instance = nullptr;
};

} // namespace vesk::engine::sim
