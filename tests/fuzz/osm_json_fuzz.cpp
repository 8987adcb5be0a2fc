// The map module's JSON reader on arbitrary bytes in a buffer of exactly their size: it never
// reads past the end, stops within the input, and its member lookups work on whatever tree it
// built.
#include "engine/realmap/osm_json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void walkOsmJson(const vesk::engine::OsmJson& v) {
    for (const auto& item : v.items) walkOsmJson(item);
    for (const auto& [key, member] : v.members) {
        (void)vesk::engine::osmJsonString(v, key);
        (void)vesk::engine::osmJsonNumber(v, key, 0);
        walkOsmJson(member);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<char[]> exact(new char[size]);
    if (size) std::memcpy(exact.get(), data, size);
    vesk::engine::OsmJsonReader reader;
    reader.cur = exact.get();
    reader.end = exact.get() + size;
    vesk::engine::OsmJson root;
    vesk::engine::osmJsonParse(root, reader, 0);
    if (reader.cur < exact.get() || reader.cur > reader.end) std::abort();
    walkOsmJson(root);
    return 0;
}
