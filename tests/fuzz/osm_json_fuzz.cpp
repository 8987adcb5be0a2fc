// The map module's JSON reader on arbitrary bytes in a buffer of exactly their size: it never
// reads past the end, stops within the input, and its member lookups work on whatever tree it
// built. Whatever it built is then classified as a map-data answer for a 64 x 64 grid of the
// seeds' area with every option, twice, to the same record.
#include "engine/realmap/classification.h"
#include "engine/realmap/json.h"
#include "tests/support/overpass_builder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

void walkOsmJson(const vesk::engine::OsmJson& v) {
    for (const auto& item : v.items()) walkOsmJson(item);
    for (const auto& [key, member] : v.members()) {
        (void)vesk::engine::osmJsonString(v, std::string(key));
        (void)vesk::engine::osmJsonNumber(v, std::string(key), 0);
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

    const vesk::test::OverpassGrid grid = vesk::test::osmFuzzSeedGrid();
    std::string digests[2];
    for (std::string& digest : digests) {
        vesk::engine::ImportData data;
        data.width = grid.request.width;
        data.length = grid.request.length;
        data.flags = grid.request.flags;
        vesk::engine::OsmWorkingLists lists;
        vesk::engine::osmClassifyElements(data, root, grid.request, lists);
        digest = vesk::test::importDigest(data, lists);
    }
    if (digests[0] != digests[1]) std::abort();
    return 0;
}
