#pragma once
// What the furnishing tests read back from the test world: the placed things by name and where
// their centres stand (cells), rectangles as outlines, and a street for the street-point index.
#include "engine/realmap/import_data.h"
#include "engine/realmap/build/furnishing_phase.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/place_rules.h"
#include "tests/engine/curve_maps.h"
#include "tests/engine/osm_apply_world.h"
#include "tests/support/import_record_builder.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

// One placed thing as the furnishing tests see it.
struct FurnishedThing {
    std::string name;
    double x = 0, z = 0;  // the centre, cells (trees: their cell's centre)
    int rotation = 0;
};

// The things of the apply state's list, in order of placing. The centre comes back from the
// corner cell, the footprint (`sizes`, 1 x 1 when absent) and the offset.
inline std::vector<FurnishedThing> furnishedThings(OsmApplyWorld& w, const std::map<std::string, std::pair<int, int>>& sizes = {}) {
    std::vector<FurnishedThing> out;
    const float cs = w.map().cellSize;
    for (std::int32_t index : w.state.items) {
        const Item& i = w.item(index);
        FurnishedThing t;
        t.name = w.map().templateNames.at(i.templateIndex);
        t.rotation = i.rotation;
        int sx = 1, sz = 1;
        if (auto it = sizes.find(t.name); it != sizes.end()) {
            sx = it->second.first;
            sz = it->second.second;
            if (i.rotation % 2 == 1) std::swap(sx, sz);
        }
        t.x = i.x + sx * 0.5 + static_cast<double>(i.offsetX) / cs;
        t.z = i.z + sz * 0.5 + static_cast<double>(i.offsetZ) / cs;
        out.push_back(t);
    }
    return out;
}

// The things of one template name, in order of placing.
inline std::vector<FurnishedThing> furnishedNamed(OsmApplyWorld& w, const std::string& name) {
    std::vector<FurnishedThing> out;
    for (const FurnishedThing& t : furnishedThings(w))
        if (t.name == name) out.push_back(t);
    return out;
}

inline int furnishedCount(const std::vector<FurnishedThing>& things, const std::string& name) {
    int n = 0;
    for (const FurnishedThing& t : things) n += t.name == name ? 1 : 0;
    return n;
}

// The axis-aligned rectangle (x0, z0) - (x1, z1), counter-clockwise.
inline std::vector<engine::OsmPoint> furnishRect(double x0, double z0, double x1, double z1) {
    return {{x0, z0}, {x1, z0}, {x1, z1}, {x0, z1}};
}

// Fills the street-point index from one street along x at cell row `cellZ` of the world's map
// (kind 0: half width 2 cells at cell size 3). The index is process-wide: end with
// furnishClearStreets().
inline void furnishStreetAlongX(OsmApplyWorld& w, double cellZ, int kind = 0) {
    engine::GridData map = w.map();
    const float cs = map.cellSize;
    const float z = static_cast<float>((cellZ - map.height / 2.0) * cs);
    map.curves.push_back(
        straightCurve(static_cast<float>(-map.width / 2.0 * cs), z, static_cast<float>(map.width / 2.0 * cs), z, kind));
    engine::osmRebuildStreetIndex(map);
}
inline void furnishClearStreets(OsmApplyWorld& w) {
    engine::GridData map = w.map();
    map.curves.clear();
    engine::osmRebuildStreetIndex(map);
}

// A W x L test world with an import record of its size and the furnishing phase's working data
// over them; the street-point index is emptied on the way in and out.
struct FurnishWorld : OsmApplyWorld {
    ImportRecordBuilder record;
    engine::OsmFurnishing phase{vm(), grid(), state, {}, {}, engine::osmPathPaintContext(map(), state)};

    explicit FurnishWorld(int width = 64, int length = 64, std::vector<std::pair<std::string, std::string>> files = {})
        : OsmApplyWorld(OsmWorldShape{width, length}, std::move(files)), record(width, length) {
        state.data = record.record;
        furnishClearStreets(*this);
    }
    ~FurnishWorld() { furnishClearStreets(*this); }
};

} // namespace vesk::test
