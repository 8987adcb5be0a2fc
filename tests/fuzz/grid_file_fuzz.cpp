// Map-file reader and writers on arbitrary bytes, raw or wrapped by the test builder into a
// well-formed header and sections: the reader never reads out of bounds; a map it accepts keeps
// the model's invariants, and the engine's own file of it reads back to the same map.
#include "engine/map/grid_file.h"
#include "tests/support/grid_file_builder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace vesk;

namespace {

std::string asFile(const std::uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    if (size < 4 || (data[0] & 1)) return raw;
    // Small maps with the rest of the input split between the terrain and the item section.
    test::GridHeader h{.width = data[1] % 24, .height = data[2] % 24, .baseHeight = static_cast<std::uint16_t>(data[3] << 4)};
    const std::string body = raw.substr(4);
    const std::size_t cut = std::min(body.size(), static_cast<std::size_t>(h.width * h.height * 4));
    return test::gridFile(h, {test::gridChunk(0x07010000, body.substr(0, cut)), test::gridChunk(0x07020000, body.substr(cut))});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file = asFile(data, size);
    const Bytes bytes(file.begin(), file.end());
    // The reader makes every cell the header asks for (up to 32767 x 32767 by design): keep the
    // fuzzer's inputs to maps it can hold.
    if (bytes.size() >= 16) {
        const std::uint64_t w = bytes[8] | bytes[9] << 8 | bytes[10] << 16 | std::uint64_t{bytes[11]} << 24;
        const std::uint64_t h = bytes[12] | bytes[13] << 8 | bytes[14] << 16 | std::uint64_t{bytes[15]} << 24;
        if (w <= 32767 && h <= 32767 && w * h > (1u << 22)) return 0;
    }
    engine::GridData map;
    std::string error;
    if (!engine::parseGridFile(bytes, map, &error)) {
        if (error != "not a grid file" && error != "bad map size" && error != "terrain section missing") std::abort();
        return 0;
    }
    if (map.heights.size() != map.cells() || map.cellFlags.size() != map.cells()) std::abort();
    std::size_t live = 0;
    for (const engine::GridData::Item& item : map.items) {
        if (item.link > map.items.size()) std::abort();
        if (item.removed) continue;
        ++live;
        if (item.templateIndex >= map.templateNames.size()) std::abort();
    }
    const Bytes whole = engine::gridFileOf(map);
    engine::GridData back;
    if (!engine::parseGridFile(whole, back, &error)) std::abort();
    if (back.heights != map.heights || back.items.size() != live || back.width != map.width) std::abort();
    for (std::size_t i = 0; i < map.cells(); ++i)
        if (back.cellFlags[i] != (map.cellFlags[i] & engine::kStoredCellFlags)) std::abort();
    return 0;
}
