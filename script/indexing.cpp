// Element access of arrays and maps. Every check happens before anything changes.
#include "script/vm.h"

#include <new>

namespace vesk::script {

namespace {

// The container read through a reference; error 8 unless it is an array or a map.
Value container(const Value& c) {
    Value v = c.is(Tag::Reference) ? c.refObj()->getter() : c;
    if (!v.is(Tag::Array) && !v.is(Tag::Map)) throw ScriptError::notIndexable();
    return v;
}

} // namespace

Value VM::indexGet(const Value& c0, const Value& index) {
    Value c = container(c0);
    if (c.is(Tag::Map)) {
        Value key = resolve(index);
        Value* slot = c.mapObj()->find(key);
        if (!slot) throw ScriptError::mapIndex(key);
        return deref(*slot);
    }
    std::int32_t i = toInt(index);
    const std::vector<Value>& e = c.arrayObj()->elements;
    std::int64_t n = static_cast<std::int64_t>(e.size());
    std::int64_t k = i < 0 ? i + n : i;
    if (k < 0 || k >= n) throw ScriptError::arrayIndex(i);
    return deref(e[static_cast<std::size_t>(k)]);
}

void VM::growArray(ArrayObj* a, std::int64_t index, std::int64_t length) {
    // A script's store at a huge index must not take the process down: growth is bounded and
    // an allocation failure becomes a script error.
    if (length > kMaxArrayLength) throw ScriptError::arrayIndex(index);
    try {
        a->elements.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        throw ScriptError::arrayIndex(index);
    } catch (const std::length_error&) {
        throw ScriptError::arrayIndex(index);
    }
}

void VM::indexSet(const Value& c0, const Value& index, const Value& value) {
    Value c = container(c0);
    if (c.is(Tag::Map)) {
        Value key = resolve(index);
        Value v = deref(value);  // read before the slot exists: the getter may change the map
        MapObj* m = c.mapObj();
        if (m->size() >= kMaxMapPairs && !m->find(key)) fail("Map too large");
        storeSlot(m->at(key), v);
        return;
    }
    std::int32_t i = toInt(index);
    ArrayObj* a = c.arrayObj();
    std::int64_t n = static_cast<std::int64_t>(a->elements.size());
    std::int64_t k = i < 0 ? i + n : i;
    if (k < 0) throw ScriptError::arrayIndex(i);
    Value v = deref(value);
    if (k >= n) growArray(a, i, k + 1);
    storeSlot(a->elements[static_cast<std::size_t>(k)], v);
}

bool VM::indexDefined(const Value& c0, const Value& index) {
    Value c = container(c0);
    if (c.is(Tag::Map)) {
        Value key = resolve(index);
        return c.mapObj()->find(key) != nullptr;
    }
    std::int32_t i = toInt(index);
    const std::vector<Value>& e = c.arrayObj()->elements;
    std::int64_t n = static_cast<std::int64_t>(e.size());
    std::int64_t k = i < 0 ? i + n : i;
    if (k < 0 || k >= n) return false;
    return !deref(e[static_cast<std::size_t>(k)]).isUndefined();
}

} // namespace vesk::script
