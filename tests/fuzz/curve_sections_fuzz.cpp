// The curve and procedural-building decoders on arbitrary bytes: the two section readers and the
// two timeline record decoders never read outside their range; whatever they accept is usable
// (finite values within 1e6, at least 3 corners) and written back, reads to the same bytes.
// Byte 0 picks the decoder (0 curve section, 1 curve action, 2 building section, 3 building
// record); the rest is its input.
#include "engine/buildings/record.h"
#include "engine/curves/sections.h"
#include "engine/curves/record_values.h"
#include "engine/map/grid.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace vesk;

namespace {

void checkCurve(const engine::GridData::CurveRoad& c) {
    for (const float v : {c.startPoint[0], c.startPoint[1], c.startPoint[2], c.startDir[0], c.startDir[1], c.endPoint[0],
                          c.endPoint[1], c.endPoint[2], c.endDir[0], c.endDir[1], c.startHandle, c.endHandle})
        if (!engine::recordValueUsable(v)) std::abort();
    if (c.kind < 0 || c.kind > 255) std::abort();
    for (const auto& s : c.stops)
        if (!engine::recordValueUsable(s.position) || (s.side != 1 && s.side != -1)) std::abort();
}

void checkBuilding(const engine::GridData::ProcBuilding& b) {
    if (b.corners.size() < 3 || b.kind > 0x7F || !engine::procBuildingValuesUsable(b)) std::abort();
}

// The section written from `map` by `write`, read back by `parse` and written again is the same.
template <typename Write, typename Parse>
void roundTrip(const engine::GridData& map, Write write, Parse parse) {
    Bytes first;
    write(map, first);
    engine::GridData back;
    parse(first, 8, first.size(), back);
    Bytes second;
    write(back, second);
    if (first != second) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const Bytes input(data + 1, data + size);
    engine::GridData map;
    switch (data[0] % 4) {
    case 0: {
        // The range may run past the bytes: the reader must then read nothing.
        const std::size_t end = input.size() + (data[0] & 0x80 ? 3 : 0);
        engine::parseCurveSection(input, 0, end, map);
        if (end > input.size() && !map.curves.empty()) std::abort();
        for (const auto& c : map.curves) checkCurve(c);
        roundTrip(map, engine::writeCurveSection, engine::parseCurveSection);
        break;
    }
    case 1: {
        engine::GridData::CurveRoad curve;
        bool added = false;
        if (!engine::curveFromActionBytes(input, curve, added)) break;
        checkCurve(curve);
        const Bytes again = engine::curveActionBytes(curve, added);
        engine::GridData::CurveRoad back;
        bool addedBack = !added;
        if (!engine::curveFromActionBytes(again, back, addedBack) || addedBack != added ||
            engine::curveActionBytes(back, added) != again)
            std::abort();
        break;
    }
    case 2:
        engine::parseProcBuildingSection(input, 0, input.size() + (data[0] & 0x80 ? 5 : 0), map);
        for (const auto& b : map.procBuildings) checkBuilding(b);
        roundTrip(map, engine::writeProcBuildingSection, engine::parseProcBuildingSection);
        break;
    default: {
        engine::GridData::ProcBuilding b;
        const std::size_t length = engine::procBuildingFromRecord(input.data(), input.size(), b);
        if (length > input.size()) std::abort();
        engine::GridData::ProcBuilding exact;
        if (!engine::procBuildingFromBytes(input, exact)) break;
        checkBuilding(exact);
        if (length != input.size()) std::abort();
        // The written record may differ from the input (a passage flag with no passages is
        // dropped); from there on it is stable.
        const Bytes again = engine::procBuildingBytes(exact);
        engine::GridData::ProcBuilding back;
        if (!engine::procBuildingFromBytes(again, back) || engine::procBuildingBytes(back) != again) std::abort();
        break;
    }
    }
    return 0;
}
