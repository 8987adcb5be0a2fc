// The paint-edge readers on arbitrary bytes: the map-file section reader and the timeline record's
// apply never read outside their range and keep only usable edges (a cell inside the map, one or
// two lines, combine 0 or 1, kind 0..7, finite floats); what they keep is written back and read to
// the same bytes. Byte 0 picks the reader (even: section, odd: timeline record), bytes 1 and 2
// the map's width and height (1..64); the rest is its input.
#include "engine/map/grid.h"
#include "engine/tools/laying/ground_paint.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace vesk;

namespace {

void checkPaintEdges(const engine::GridData& map) {
    for (const auto& [key, e] : map.paintEdges) {
        if (static_cast<int>(key & 0xFFFF) >= map.width || static_cast<int>(key >> 16) >= map.height) std::abort();
        if ((e.lines != 1 && e.lines != 2) || e.combine > 1 || e.kind > 7) std::abort();
        for (const float v : {e.a1, e.b1, e.c1, e.a2, e.b2, e.c2})
            if (!std::isfinite(v)) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const Bytes input(data + 3, data + size);
    engine::GridData map;
    map.width = 1 + data[1] % 64;
    map.height = 1 + data[2] % 64;
    map.heights.assign(map.cells(), 0);
    map.cellFlags.assign(map.cells(), 0);
    if (data[0] % 2 == 0) {
        // The range may run past the bytes: the reader stops at the bytes it was given.
        engine::parsePaintEdgeSection(input, 0, input.size() + (data[0] & 0x80 ? 7 : 0), map);
        checkPaintEdges(map);
        Bytes first;
        engine::writePaintEdgeSection(map, first);
        engine::GridData back = map;
        back.paintEdges.clear();
        engine::parsePaintEdgeSection(first, 8, first.size(), back);
        Bytes second;
        engine::writePaintEdgeSection(back, second);
        if (first != second) std::abort();
        return 0;
    }
    // An edge outside the record's rectangle must survive the apply.
    const std::uint32_t outsideKey = static_cast<std::uint32_t>(map.height - 1) << 16 | static_cast<std::uint32_t>(map.width - 1);
    map.paintEdges[outsideKey] = engine::PaintEdge{.kind = 7, .a1 = 1};
    int x = 0, z = 0, w = 0, h = 0;
    if (!engine::applyPaintEdgeAction(map, input, x, z, w, h)) {
        if (input.size() >= 12 || map.paintEdges.size() != 1) std::abort();
        return 0;
    }
    checkPaintEdges(map);
    const bool outsideCovered = map.width - 1 >= x && map.width - 1 < x + w && map.height - 1 >= z && map.height - 1 < z + h;
    if (!outsideCovered && !map.paintEdges.count(outsideKey)) std::abort();
    // Recording the rectangle and applying that record to a copy rebuilds the same edges.
    const Bytes again = engine::paintEdgeActionBytes(map, x, z, w, h);
    engine::GridData copy = map;
    int cx, cz, cw, ch;
    if (!engine::applyPaintEdgeAction(copy, again, cx, cz, cw, ch) || cx != x || cz != z || cw != w || ch != h) std::abort();
    if (engine::paintEdgeActionBytes(copy, x, z, w, h) != again) std::abort();
    return 0;
}
