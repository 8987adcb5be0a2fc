#pragma once
// An invented set of road, alley, track and tram piece templates, made on a real grid through
// "loadGridObject" with the script fields the piece model reads. Only the fields a piece names
// are set, so a template can also stand for one without any.
#include "script/vm.h"
#include "tests/engine/scripted_game.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

// One script field of a piece template: name and value (integers stay integers).
struct PieceField {
    std::u16string name;
    script::Value value;
};
// Whole numbers up to 0xFFFFFFFF are stored as the int of their 32 bits (connection masks).
inline PieceField pf(const char16_t* name, double v) {
    if (v == std::trunc(v) && v >= -2147483648.0 && v <= 4294967295.0)
        return {name, script::Value::integer(static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(v))))};
    return {name, script::Value::number(static_cast<float>(v))};
}

// Registers a template `name` with the grid of `game` ("$g") and sets the given fields.
inline script::Value addPieceTemplate(ScriptedGame& game, const std::string& name, const std::vector<PieceField>& fields) {
    const std::u16string n(name.begin(), name.end());
    const script::Value obj =
        game.call(u"loadGridObject", {script::Value::string(n), script::Value::string(u"/t/a.object")});
    for (const PieceField& f : fields) game.vm().setMember(obj, f.name, f.value);
    return obj;
}

// The kit. Roads: alleys (type 1, one-cell blocks), type 2 with ends, bends, junctions,
// diagonals, a map-edge straight, a slope, a level crossing, bridge and tunnel spans and ends;
// raised roads (type 4, which are bridge pieces); avenues (type 5, byte 1). Track 9 (byte 3) and
// tram tracks 10 to 12 (bytes 0 to 2), with their ends, crossings and a slope. Each row names only the fields it sets.
struct PieceKitRow {
    const char* name;
    std::vector<PieceField> fields;
};
inline std::vector<PieceKitRow> pieceKit() {
    // A 4 x 4 piece of `type` with these connections and flags.
    auto block = [](int type, double connections, double flags, std::vector<PieceField> more = {}) {
        std::vector<PieceField> f{pf(u"type", type), pf(u"width", 4), pf(u"length", 4), pf(u"connections", connections),
                                  pf(u"flags", flags)};
        f.insert(f.end(), more.begin(), more.end());
        return f;
    };
    return {
        {"alley_end", {pf(u"type", 1), pf(u"connections", 0x10), pf(u"flags", 8)}},
        {"alley_straight", {pf(u"type", 1), pf(u"connections", 0x11), pf(u"flags", 8)}},
        {"alley_bend", {pf(u"type", 1), pf(u"connections", 0x14), pf(u"flags", 8)}},
        {"alley_tee", {pf(u"type", 1), pf(u"connections", 0x15), pf(u"flags", 8)}},
        {"road_slope", block(2, 0x11, 0x28)},
        {"road_edge", block(2, 0x11, 0x40008, {pf(u"connections2", 65)})},
        {"road_end", block(2, 0x10, 8)},
        {"road_straight", block(2, 0x11, 8)},
        {"road_bend", block(2, 0x14, 8)},
        {"road_tee", block(2, 0x15, 8)},
        {"road_cross", block(2, 0x55, 8)},
        {"road_diag_end", block(2, 0x08, 8, {pf(u"diagonals", 0)})},
        {"road_diag", block(2, 0x88, 8)},
        {"road_bridge", block(2, 0x11, 0x4000)},
        {"road_span", block(2, 0x11, 0x4000, {pf(u"connections2", 0x11), pf(u"height", 0.5)})},
        {"road_bridge_ramp", block(2, 0x10, 0x4080, {pf(u"connections2", 0x10)})},
        {"road_bridge_end", block(2, 0x11, 0x4080, {pf(u"connections2", 0x10)})},
        {"road_tube", block(2, 0x11, 0x8000, {pf(u"connections2", 0x11)})},
        {"road_tunnel_ramp", block(2, 0x10, 0x8080, {pf(u"connections2", 0x10)})},
        {"road_tunnel_end", block(2, 0x11, 0x8080, {pf(u"connections2", 0x10)})},
        {"road_crossing", block(2, 0x11000044u, 0x1000)},
        {"raised_end", block(4, 0x10, 0x4000)},
        {"raised_straight", block(4, 0x11, 0x4000)},
        {"avenue_end", block(5, 0x1000, 8)},
        {"avenue_straight", block(5, 0x1100, 8)},
        {"avenue_branch", block(5, 0x1108, 8)},
        {"avenue_cross", block(5, 0x5500, 8)},
        {"track_straight", {pf(u"type", 9), pf(u"width", 1), pf(u"length", 4), pf(u"offsetx", 1),
                            pf(u"connections", 0x11000000u), pf(u"flags", 8)}},
        {"track_bend", {pf(u"type", 9), pf(u"width", 4), pf(u"length", 4), pf(u"connections", 0x18000000u), pf(u"flags", 8)}},
        {"track_diag", {pf(u"type", 9), pf(u"width", 4), pf(u"length", 4), pf(u"connections", 0x88000000u), pf(u"flags", 8)}},
        {"tram_straight", {pf(u"type", 10), pf(u"width", 4), pf(u"length", 4), pf(u"connections", 0x11), pf(u"flags", 4)}},
        {"tram_avenue", {pf(u"type", 11), pf(u"width", 4), pf(u"length", 4), pf(u"connections", 0x1100), pf(u"flags", 4)}},
        {"tram_boulevard", {pf(u"type", 12), pf(u"width", 4), pf(u"length", 4), pf(u"connections", 0x110000), pf(u"flags", 4)}},
        // Track ends and the edge straight at the north-west corner; the short crossing piece
        // that fills two cells beside an avenue that tracks cross.
        {"track_end", block(9, 0x10000000u, 8)},
        {"track_edge", block(9, 0x11000000u, 0x40008, {pf(u"connections2", 65)})},
        {"track_gate", {pf(u"type", 9), pf(u"width", 1), pf(u"length", 2), pf(u"offsetx", 1),
                        pf(u"connections", 0x11000000u), pf(u"flags", 0x1000)}},
        {"avenue_tracks", block(5, 0x1100, 0x1008)},
        // A road that carries tram tracks (variation 1), a steep road no tram can follow
        // (variation 2); tram ends, slopes and crossings.
        {"road_tramway", block(2, 0x11, 0xC, {pf(u"variation", 1)})},
        {"road_steep", block(2, 0x11, 0x48, {pf(u"variation", 2)})},
        {"tram_end", block(10, 0x10, 4)},
        {"tram_slope", block(10, 0x11, 0x24)},
        {"tram_crossing", block(10, 0x11, 0x1004)},
        // Edge pieces of a road along the north edge, from the north-west corner east; its west
        // end is a stub in the east half of its block.
        {"road_corner_end", block(2, 0x04, 0x40008, {pf(u"connections2", 65)})},
        {"road_edge_straight", block(2, 0x44, 0x40008, {pf(u"connections2", 1)})},
        {"road_edge_west_end", block(2, 0x40, 0x40008, {pf(u"connections2", 1), pf(u"width", 2), pf(u"offsetx", 2)})},
        // Wide roads (type 6, byte 2) and a raised slope.
        {"wide_end", block(6, 0x100000, 8)},
        {"wide_bend", block(6, 0x140000, 8)},
        {"raised_slope", block(4, 0x11, 0x4020)},
        // An avenue that also opens a small road to the north (bytes 0 and 1), reaching 4 cells
        // north into the next block.
        {"avenue_joint", block(5, 0x101, 8, {pf(u"length", 8), pf(u"offsetz", -4)})},
    };
}
inline void addPieceKit(ScriptedGame& game) {
    for (const PieceKitRow& row : pieceKit()) addPieceTemplate(game, row.name, row.fields);
}

} // namespace vesk::test
