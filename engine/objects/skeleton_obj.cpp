// Skeleton objects and the animation-name ids.
#include "engine/objects/skeleton_obj.h"

#include "engine/objects/model_obj.h"
#include "script/vm.h"

#include <deque>
#include <mutex>
#include <unordered_map>

namespace vesk::engine {

using script::Tag;
using script::Value;

namespace {

// Names by id (a deque, so references to names survive growth) and ids by name. Only grows.
struct AnimNameTable {
    std::mutex mutex;
    // Entry 0 is the empty name from the start, so the first real name gets id 1 and animName has
    // an entry to return for ids it does not know.
    std::deque<std::string> names{std::string()};
    std::unordered_map<std::string, int> ids;
};

AnimNameTable& animNames() {
    static AnimNameTable table;
    return table;
}

} // namespace

int animNameId(const std::string& name) {
    if (name.empty()) return 0;
    AnimNameTable& table = animNames();
    std::lock_guard<std::mutex> lock(table.mutex);
    // The size before the append is the index the new name will get, so id and position agree as
    // long as both steps stay under one lock. With "" and "walk" stored, "run" gets 2, while
    // asking for "walk" again inserts nothing and returns 1.
    auto [it, added] = table.ids.emplace(name, static_cast<int>(table.names.size()));
    if (added) table.names.push_back(name);
    return it->second;
}

const std::string& animName(int id) {
    AnimNameTable& table = animNames();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (id <= 0 || static_cast<std::size_t>(id) >= table.names.size()) return table.names.front();
    return table.names[static_cast<std::size_t>(id)];
}

AnimationSlot* SkeletonObj::slotById(int id) {
    if (id <= 0) return nullptr;
    const auto index = static_cast<std::size_t>(id);
    // The cached pointers lead into the nodes of `slots`, so any code that erases a slot must
    // raise slotsVersion, or a dangling pointer is returned here. An id beyond the cached range
    // also forces a rebuild, even at an unchanged version.
    if (cacheVersion == slotsVersion && index < slotCache.size()) return slotCache[index];
    slotCache.assign(index + 1, nullptr);
    // Fills every id up to the requested one, names without a slot included: after a request for
    // id 5, ids 1 to 5 are answered without a map search.
    for (std::size_t k = 1; k <= index; ++k) {
        auto it = slots.find(animName(static_cast<int>(k)));
        slotCache[k] = it == slots.end() ? nullptr : &it->second;
    }
    cacheVersion = slotsVersion;
    return slotCache[index];
}

SkeletonObj* modelSkeleton(script::VM& vm, ObjectObj* object) {
    if (!object) return nullptr;
    const Value* held = object->findVar(u"skeleton");
    if (!held) return nullptr;
    const Value v = vm.resolve(*held);
    if (!v.is(Tag::Object) || !v.objectPtr()) return nullptr;
    auto* skeleton = dynamic_cast<SkeletonObj*>(v.objectPtr());
    // A destroyed skeleton can still be held by the variable, so its flag is checked as well as
    // its type.
    return skeleton && !skeleton->destroyed ? skeleton : nullptr;
}

} // namespace vesk::engine
