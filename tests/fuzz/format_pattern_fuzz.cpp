// Text patterns and the string functions on arbitrary UTF-16 text: expansion never fails for
// plain arguments, stays bounded, and an escaped text expands back to itself.
#include "engine/stdlib/format_pattern.h"
#include "engine/stdlib/string_natives.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

using namespace vesk::engine;
using vesk::script::Value;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));

    const Value args[] = {
        Value::integer(std::numeric_limits<std::int32_t>::min()), Value::number(-1.5f),
        Value::string(u"t%0x"), Value(), Value::null(), Value::vector(1, 2, 3),
        Value::number(std::numeric_limits<float>::infinity()), Value::number(NAN),
        Value::number(3.4e38f), Value::integer(1234567),
    };
    std::u16string out = formatPattern(text, args, 10);
    // Each directive adds at most one number of up to 65535 padded units or one argument text.
    if (out.size() > text.size() * (65536 + 64)) std::abort();
    if (formatPattern(escapePattern(text), args, 10) != text) std::abort();

    std::u16string half = text.substr(0, text.size() / 2), rest = text.substr(text.size() / 2);
    (void)replaceAll(text, half.substr(0, 3), rest.substr(0, 5));
    (void)trimFirstLines(text, static_cast<std::int32_t>(size % 7) - 1);
    (void)substring(text, static_cast<std::int32_t>(size % 11) - 3, static_cast<std::int32_t>(size % 5) - 1);
    if (lowerCase(text).size() != text.size() || upperCase(text).size() != text.size()) std::abort();
    return 0;
}
