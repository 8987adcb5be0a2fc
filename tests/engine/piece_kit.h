#pragma once
// An invented set of road, alley, track and tram piece templates, made on a real grid through
// "loadGridObject" with the script fields the piece model reads. Only the fields a piece names
// are set, so a template can also stand for one without any.
#include "script/vm.h"
#include "tests/engine/scripted_game.h"

#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

// One script field of a piece template: name and value (integers stay integers).
struct PieceField {
    std::u16string name;
    script::Value value;
};
inline PieceField pf(const char16_t* name, double v) {
    const auto i = static_cast<std::int32_t>(v);
    return {name, static_cast<double>(i) == v ? script::Value::integer(i) : script::Value::number(static_cast<float>(v))};
}

// Registers a template `name` with the grid of `game` ("$g") and sets the given fields.
inline script::Value addPieceTemplate(ScriptedGame& game, const std::string& name, const std::vector<PieceField>& fields) {
    const std::u16string n(name.begin(), name.end());
    const script::Value obj =
        game.call(u"loadGridObject", {script::Value::string(n), script::Value::string(u"/t/a.object")});
    for (const PieceField& f : fields) game.vm().setMember(obj, f.name, f.value);
    return obj;
}

// The kit: road types 1 (alley), 2 (with a gentle slope) and 5; track 9; a bridge span and a
// crossing of road 2.
struct PieceKitRow {
    const char* name;
    std::vector<PieceField> fields;
};
inline std::vector<PieceKitRow> pieceKit() {
    return {
        {"alley_straight", {pf(u"type", 1), pf(u"connections", 0x11), pf(u"flags", 8)}},
        {"road_slope", {pf(u"type", 2), pf(u"width", 4), pf(u"length", 4), pf(u"connections", 0x11), pf(u"flags", 0x28)}},
        {"road_edge", {pf(u"type", 2), pf(u"width", 4), pf(u"length", 4), pf(u"connections", 0x11),
                       pf(u"connections2", 65), pf(u"flags", 0x40008)}},
        {"road_end", {pf(u"type", 2), pf(u"width", 4), pf(u"length", 4), pf(u"connections", 0x10), pf(u"flags", 8)}},
        {"road_straight", {pf(u"type", 2), pf(u"width", 4), pf(u"length", 4), pf(u"connections", 0x11), pf(u"flags", 8)}},
        {"road_bend", {pf(u"type", 2), pf(u"width", 4), pf(u"length", 4), pf(u"connections", 0x14), pf(u"flags", 8)}},
        {"road_tee", {pf(u"type", 2), pf(u"width", 4), pf(u"length", 4), pf(u"connections", 0x15), pf(u"flags", 8)}},
        {"road_cross", {pf(u"type", 2), pf(u"width", 4), pf(u"length", 4), pf(u"connections", 0x55), pf(u"flags", 8)}},
        {"road_bridge", {pf(u"type", 2), pf(u"width", 4), pf(u"length", 4), pf(u"connections", 0x11),
                         pf(u"flags", 0x4000)}},
        {"road_crossing", {pf(u"type", 2), pf(u"width", 4), pf(u"length", 4), pf(u"connections", 0x11000044u),
                           pf(u"flags", 0x1000)}},
        {"avenue_straight", {pf(u"type", 5), pf(u"width", 4), pf(u"length", 4), pf(u"connections", 0x1100), pf(u"flags", 8)}},
        {"track_straight", {pf(u"type", 9), pf(u"width", 1), pf(u"length", 4), pf(u"offsetx", 1),
                            pf(u"connections", 0x11000000u), pf(u"flags", 8)}},
    };
}
inline void addPieceKit(ScriptedGame& game) {
    for (const PieceKitRow& row : pieceKit()) addPieceTemplate(game, row.name, row.fields);
}

} // namespace vesk::test
