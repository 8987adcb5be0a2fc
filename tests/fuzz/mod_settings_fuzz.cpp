// Mod settings reader on arbitrary bytes: must return true or false with an error text, never crash,
// read out of bounds or recurse without bound.
#include "core/mod_settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Every value reached must carry a type the reader can produce.
size_t walk(const vesk::engine::JsonValue& v, size_t depth) {
    using Type = vesk::engine::JsonValue::Type;
    if (depth > vesk::engine::kJsonMaxDepth + 1 || static_cast<int>(v.type) < 0 || static_cast<int>(v.type) > 5)
        std::abort();
    size_t n = 1;
    if (v.type == Type::Array)
        for (const auto& item : v.items) n += walk(item, depth + 1);
    if (v.type == Type::Object)
        for (const auto& m : v.members) n += walk(m.second, depth + 1);
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    vesk::engine::JsonValue v;
    std::string error;
    if (vesk::engine::readJsonText(text, v, &error)) {
        walk(v, 0);
        (void)v.find("enabled");
    } else if (error.empty() || error.find(" at line ") == std::string::npos) {
        std::abort();  // every parse failure names its line
    }
    return 0;
}
