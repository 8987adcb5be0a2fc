// The simulation's two scans of outside files on arbitrary bytes: the terrain section of a map
// file and the named points of a model file. Neither reads out of bounds, loops without end or
// allocates beyond what the file's size allows.
#include "engine/objects/template_paths.h"
#include "engine/sim/state.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vesk::Bytes file(data, data + size);
    const int side = size > 0 ? data[0] % 24 : 0;
    if (auto flags = vesk::engine::simTerrainFlags(file, side, side + 1))
        if (flags->size() != static_cast<std::size_t>(side) * static_cast<std::size_t>(side + 1)) __builtin_trap();
    for (const auto& point : vesk::engine::scanModelPoints(file))
        if (point.name.size() > 31) __builtin_trap();
    return 0;
}
