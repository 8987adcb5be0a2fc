// Script value conversions of arbitrary UTF-16 text: the number reads never fail, and a map keyed
// by the texts and their numbers stays ordered with no two equivalent keys.
#include "script/heap.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace vesk::script;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));

    Value s = Value::string(text);
    (void)s.toBool();
    std::int32_t i = s.toInt();
    float f = s.toFloat();
    std::u16string exported = s.exportSource();
    if (exported.size() < 2 || exported.front() != u'"' || exported.back() != u'"') std::abort();

    Value m = Value::newMap();
    MapObj& map = *m.mapObj();
    map.at(s) = Value::integer(1);
    map.at(Value::integer(i)) = Value::integer(2);
    map.at(Value::number(f)) = Value::integer(3);
    for (std::size_t k = 0; k < text.size() && k < 64; ++k)
        map.at(Value::string(text.substr(k, 3))) = Value::integer(4);
    const MapPair* previous = nullptr;
    for (const MapPair& p : map) {
        if (previous && !mapKeyLess(previous->key, p.key)) std::abort();
        previous = &p;
    }
    (void)m.toString();
    (void)m.exportSource();
    return 0;
}
