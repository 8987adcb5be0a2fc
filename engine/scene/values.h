#pragma once
// Reading the script values the scene's natives and state are given.
#include "script/value.h"

namespace vesk::engine {

// An int or a float.
inline bool isNumber(const script::Value& v) { return v.is(script::Tag::Int) || v.is(script::Tag::Float); }

// The object a value holds, or null.
inline script::Object* objectOf(const script::Value& v) {
    return v.is(script::Tag::Object) ? v.objectPtr() : nullptr;
}

} // namespace vesk::engine
