#include "script/object.h"

#include <algorithm>
#include <atomic>

namespace vesk::script {

namespace {

template <typename Entry>
const Entry* findInChain(const ClassInfo* c, std::u16string_view name,
                         U16Map<Entry> ClassInfo::*table) {
    for (; c; c = c->parent) {
        const auto& t = c->*table;
        auto it = t.find(name);
        if (it != t.end()) return &it->second;
    }
    return nullptr;
}

// Removes `child` from `list` (first occurrence); true when it was there.
bool eraseChild(std::vector<Ref<Object>>& list, const Object* child) {
    auto it = std::find_if(list.begin(), list.end(),
                           [child](const Ref<Object>& r) { return r.get() == child; });
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

} // namespace

const FieldInfo* ClassInfo::findField(std::u16string_view name) const {
    return findInChain(this, name, &ClassInfo::fields);
}
const MethodInfo* ClassInfo::findMethod(std::u16string_view name) const {
    return findInChain(this, name, &ClassInfo::methods);
}
const EventInfo* ClassInfo::findEvent(std::u16string_view name) const {
    return findInChain(this, name, &ClassInfo::events);
}

bool ClassInfo::isA(const ClassInfo* other) const {
    if (!other) return false;
    for (const ClassInfo* c = this; c; c = c->parent)
        if (c == other) return true;
    return false;
}

namespace {
std::atomic<std::uint64_t> lastVarStamp{0};
std::uint64_t nextVarStamp() { return lastVarStamp.fetch_add(1, std::memory_order_relaxed) + 1; }
} // namespace

Object::Object(const ClassInfo* c) : cls(c), varStamp(nextVarStamp()) {}

Object::~Object() {
    // Children that outlive this object (others still own them) must not reach it any more.
    for (const Ref<Object>& child : children)
        if (child->parent == this) child->parent = nullptr;
}

void Object::tick(VM& vm, float dt) { tickChildren(vm, this, dt); }

void Object::onDestroy(VM&) {}

Value* Object::findVar(std::u16string_view name) {
    auto it = varIndex.find(name);
    return it == varIndex.end() ? nullptr : &vars[it->second].value;
}

std::int64_t Object::varPosition(std::u16string_view name) const {
    auto it = varIndex.find(name);
    return it == varIndex.end() ? -1 : static_cast<std::int64_t>(it->second);
}

Value& Object::var(const std::u16string& name) {
    auto [it, added] = varIndex.try_emplace(name, static_cast<std::uint32_t>(vars.size()));
    if (added) {
        try {
            vars.push_back(Variable{name, Value()});
        } catch (...) {
            varIndex.erase(it);
            throw;
        }
        varStamp = nextVarStamp();
    }
    return vars[it->second].value;
}

bool Object::removeVar(const std::u16string& name) {
    auto it = varIndex.find(name);
    if (it == varIndex.end()) return false;
    std::uint32_t pos = it->second;
    varIndex.erase(it);
    varStamp = nextVarStamp();
    for (auto& [n, p] : varIndex)
        if (p > pos) --p;
    // Erasing last: the released value may free records, never this object's tables.
    vars.erase(vars.begin() + pos);
    return true;
}

void Object::addChild(const Ref<Object>& childRef) {
    Object* child = childRef.get();
    if (!child || child->parent == this) return;
    for (const Object* a = this; a; a = a->parent)
        if (a == child) return;  // would make the object its own ancestor
    Ref<Object> keep = childRef;  // the old parent's count goes before ours is taken
    if (Object* old = child->parent) {
        child->parent = nullptr;
        eraseChild(old->children, child);
    }
    child->parent = this;
    children.push_back(std::move(keep));
}

void Object::removeChild(Object* child) {
    if (!child) return;
    auto it = std::find_if(children.begin(), children.end(),
                           [child](const Ref<Object>& r) { return r.get() == child; });
    if (it == children.end()) return;
    Ref<Object> keep = *it;  // the element's count may be the last one
    child->parent = nullptr;
    children.erase(it);
}

void tickChildren(VM& vm, Object* obj, float dt) {
    if (!obj || obj->children.empty()) return;
    const std::vector<Ref<Object>> snapshot = obj->children;
    for (const Ref<Object>& child : snapshot) {
        if (child->destroyed || child->parent != obj || !child->enabled()) continue;
        child->tick(vm, dt);
    }
}

} // namespace vesk::script
