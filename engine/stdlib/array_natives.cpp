/*
 * Lets scripts remove, splice and shuffle array elements and erase map keys. Each native reads its
 * first argument through readArg and tests its tag before touching the container; array work then
 * goes to the plain vector helpers. The natives index argv without looking at argc, because
 * registration checks the count against the coreNatives table before a body runs.
 */
#include "engine/stdlib/array_natives.h"

#include "script/heap.h"
#include "script/script_error.h"

#include <algorithm>
#include <utility>

namespace vesk::engine {

using script::Tag;
using script::Value;

bool eraseElement(std::vector<Value>& elements, std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= elements.size()) return false;
    // Taken out before the vector changes, released after: the element's release may free
    // records that lead back here, but never with the vector half moved.
    Value removed = std::move(elements[static_cast<std::size_t>(index)]);
    elements.erase(elements.begin() + index);
    return true;
}

std::size_t spliceElements(std::vector<Value>& elements, std::int32_t start, std::int32_t count) {
    // 64-bit: count + start must not wrap for extreme ints.
    std::int64_t first = std::max<std::int64_t>(start, 0);
    // A negative start eats into the count: start -2 with count 5 on ten elements gives first 0
    // and n 3, so positions 0 to 2 go.
    std::int64_t n = static_cast<std::int64_t>(count) + std::min<std::int64_t>(start, 0);
    n = std::min<std::int64_t>(n, static_cast<std::int64_t>(elements.size()) - first);
    // A start beyond the end has made n negative by now, so no iterator past the end is formed.
    if (n <= 0) return 0;
    auto begin = elements.begin() + first;
    // Holds the removed values until return, so they are released only after the erase.
    std::vector<Value> removed(std::make_move_iterator(begin), std::make_move_iterator(begin + n));
    elements.erase(begin, begin + n);
    return static_cast<std::size_t>(n);
}

void shuffleElements(std::vector<Value>& elements, RandomSource& source) {
    for (std::size_t i = elements.size(); i >= 2; --i) {
        std::size_t j = wideDraw(source) % i;
        std::swap(elements[i - 1], elements[j]);
    }
}

Value nativeArrayErase(NativeServices&, int, const Value* argv) {
    Value array = readArg(argv[0]);
    if (!array.is(Tag::Array)) return {};  // the index is then not read
    std::int32_t index = readArg(argv[1]).toInt();
    eraseElement(array.arrayObj()->elements, index);
    return {};
}

Value nativeArraySplice(NativeServices&, int, const Value* argv) {
    Value array = readArg(argv[0]);
    // Unlike its siblings, this one treats a wrong type as an error.
    if (!array.is(Tag::Array)) throw script::ScriptError::invalidArguments();
    std::int32_t start = readArg(argv[1]).toInt();
    std::int32_t count = readArg(argv[2]).toInt();
    // The numbers are read before the elements are reached, since a reference's getter may run
    // script.
    spliceElements(array.arrayObj()->elements, start, count);
    return array;
}

Value nativeArrayShuffle(NativeServices& s, int, const Value* argv) {
    Value array = readArg(argv[0]);
    if (array.is(Tag::Array)) shuffleElements(array.arrayObj()->elements, *s.random);
    return {};
}

Value nativeMapErase(NativeServices&, int, const Value* argv) {
    Value map = readArg(argv[0]);
    if (!map.is(Tag::Map)) return {};
    Value key = readArg(argv[1]);
    map.mapObj()->erase(key);
    return {};
}

} // namespace vesk::engine
