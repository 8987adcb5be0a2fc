#include "script/heap.h"

#include "script/object.h"
#include "script/thread.h"

#include <cstring>

namespace vesk::script {

void releaseBackToFront(std::vector<Value>& v) noexcept {
    while (!v.empty()) v.pop_back();
}

ArrayObj::~ArrayObj() { releaseBackToFront(elements); }

MapObj::~MapObj() {
    while (!pairs.empty()) {
        pairs.back().value = Value();
        pairs.pop_back();
    }
}

MacroObj::~MacroObj() { releaseBackToFront(captured); }

Env::~Env() = default;

ThreadObj::~ThreadObj() {
    result = Value();
    while (!contexts.empty()) contexts.pop_back();
    while (!frames.empty()) frames.pop_back();  // each frame: env, this, code
    stack.clear();
}

void ValueStack::grow() {
    const std::size_t n = size();
    const std::size_t cap = n < 16 ? 32 : n * 2;
    auto* fresh = static_cast<Value*>(::operator new(cap * sizeof(Value)));
    // A Value is its tag and payload bytes: moving one is a byte copy that leaves no owner behind.
    if (n) std::memcpy(static_cast<void*>(fresh), static_cast<const void*>(data_), n * sizeof(Value));
    ::operator delete(data_);
    data_ = fresh;
    end_ = fresh + n;
    cap_ = fresh + cap;
}

namespace {

// Identity key of a category-5 key: null 0, an object its id, any other record its address.
std::uint64_t identityKey(const Value& v) {
    switch (v.tag()) {
    case Tag::Null: return 0;
    case Tag::Object: return v.objectPtr()->id;
    default: return v.isCounted() ? reinterpret_cast<std::uintptr_t>(v.heapObj()) : 0;
    }
}

bool keyLess(const Value& a0, const Value& b0) {
    // Read each reference once; its own record stays its identity key.
    Value ga, gb;
    const Value& a = a0.is(Tag::Reference) ? (ga = a0.got()) : a0;
    const Value& b = b0.is(Tag::Reference) ? (gb = b0.got()) : b0;
    std::uint8_t ca = a.category(), cb = b.category();
    if ((ca == 2 || ca == 3) && (cb == 2 || cb == 3)) {
        if (ca == 2 && cb == 2) return a.toInt() < b.toInt();
        return a.toFloat() < b.toFloat();
    }
    // std::u16string compares char16_t as unsigned code units.
    if (ca == 4 && cb == 4) return a.str() < b.str();
    if (ca == 5 && cb == 5) return identityKey(a0) < identityKey(b0);
    return ca < cb;
}

} // namespace

bool mapKeyLess(const Value& a, const Value& b) {
    // Fast paths for the common keys; the general rule handles everything else.
    if (a.tag() == b.tag()) {
        if (a.is(Tag::Int)) return a.asInt() < b.asInt();
        if (a.is(Tag::String)) return a.str() < b.str();
    }
    return keyLess(a, b);
}

std::size_t MapObj::lowerBound(const Value& key) const {
    std::size_t first = 0, n = pairs.size();
    while (n > 0) {
        std::size_t half = n / 2;
        if (mapKeyLess(pairs[first + half].key, key)) {
            first += half + 1;
            n -= half + 1;
        } else {
            n = half;
        }
    }
    return first;
}

Value* MapObj::find(const Value& key) {
    std::size_t i = lowerBound(key);
    if (i < pairs.size() && !mapKeyLess(key, pairs[i].key)) return &pairs[i].value;
    return nullptr;
}

Value& MapObj::at(const Value& key) {
    std::size_t i = lowerBound(key);
    if (i < pairs.size() && !mapKeyLess(key, pairs[i].key)) return pairs[i].value;
    auto it = pairs.insert(pairs.begin() + static_cast<std::ptrdiff_t>(i), MapPair{key, Value()});
    return it->value;
}

bool MapObj::erase(const Value& key) {
    std::size_t i = lowerBound(key);
    if (i < pairs.size() && !mapKeyLess(key, pairs[i].key)) {
        pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    return false;
}

} // namespace vesk::script
