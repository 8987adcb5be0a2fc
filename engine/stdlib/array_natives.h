#pragma once
// Array and map functions of the script standard library. They change the shared array or map
// in place, so every holder sees the change.
#include "engine/stdlib/native_services.h"

#include <cstdint>
#include <vector>

namespace vesk::engine {

// Removes the element at `index` when it lies in range; false otherwise.
bool eraseElement(std::vector<script::Value>& elements, std::int32_t index);

// Removes `count` elements from `start` on; a negative start shortens the run by the part that
// lies before position 0. Nothing happens when the run is empty. Returns the number removed.
std::size_t spliceElements(std::vector<script::Value>& elements, std::int32_t start, std::int32_t count);

// For i from k down to 2: j = wide draw mod i, exchange positions i - 1 and j. 2 * (k - 1)
// draws for k >= 2 elements, none for fewer.
void shuffleElements(std::vector<script::Value>& elements, RandomSource& source);

script::Value nativeArrayErase(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeArraySplice(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeArrayShuffle(NativeServices& s, int argc, const script::Value* argv);
script::Value nativeMapErase(NativeServices& s, int argc, const script::Value* argv);

} // namespace vesk::engine
