#pragma once
// A map for the steps along the streets: hand-made curves given in cell coordinates, an import
// record of the map's size, and the things placed read back by name and position.
#include "engine/map/grid.h"
#include "tests/engine/curve_maps.h"
#include "tests/engine/osm_apply_world.h"
#include "tests/engine/realmap/osm_furnish_world.h"
#include "tests/support/import_record_builder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::test {

struct OsmStreetWorld : OsmApplyWorld {
    ImportRecordBuilder record;

    explicit OsmStreetWorld(int width = 64, int length = 64)
        : OsmApplyWorld(OsmWorldShape{width, length, OsmGround::Flat, -1}), record(width, length) {
        state.data = record.record;
    }

    // World coordinates of a cell position (cells may be fractional).
    float worldX(double cellX) { return static_cast<float>((cellX - shape.width / 2.0) * map().cellSize); }
    float worldZ(double cellZ) { return static_cast<float>((cellZ - shape.length / 2.0) * map().cellSize); }

    // A straight curve between two cell positions at world height y; returns its index.
    int street(double x0, double z0, double x1, double z1, int kind = 0, std::uint8_t flags = 0, float y = 0) {
        map().curves.push_back(straightCurve(worldX(x0), worldZ(z0), worldX(x1), worldZ(z1), kind, flags, y));
        return static_cast<int>(map().curves.size()) - 1;
    }
    // A straight curve leaving the cell position (x, z) at `degrees` (0 along +x, 90 along +z)
    // for `length` world units.
    int arm(double x, double z, float degrees, float length, int kind = 0, std::uint8_t flags = 0) {
        map().curves.push_back(armCurve(worldX(x), worldZ(z), degrees, length, kind, flags));
        return static_cast<int>(map().curves.size()) - 1;
    }
    // Cells x0..x1 by z0..z1 of class `cls`.
    void mark(int x0, int z0, int x1, int z1, engine::OsmCellClass cls) {
        for (int z = z0; z <= z1; ++z)
            for (int x = x0; x <= x1; ++x) cell(x, z) = static_cast<std::uint8_t>(cls);
    }
    std::vector<FurnishedThing> things() { return furnishedThings(*this); }
};

inline std::vector<FurnishedThing> thingsNamed(const std::vector<FurnishedThing>& all, const std::string& prefix) {
    std::vector<FurnishedThing> out;
    for (const FurnishedThing& t : all)
        if (t.name.rfind(prefix, 0) == 0) out.push_back(t);
    return out;
}

} // namespace vesk::test
