#pragma once
// Finished import records (engine::ImportData) as the import thread hands them to the applier,
// built cell by cell: terrain, water, shore distances, surface codes, paved areas, beaches,
// buildings, roads, tree cells and an aerial picture. Per-cell layers are made full size on
// their first use. Also a stand-in for the import thread's other published states.
#include "engine/realmap/import_data.h"
#include "engine/realmap/state.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

struct ImportRecordBuilder {
    std::shared_ptr<engine::ImportData> record = std::make_shared<engine::ImportData>();

    ImportRecordBuilder(int width, int length, int flags = 0) {
        record->width = width;
        record->length = length;
        record->flags = flags;
        record->centreLat = 52.5;
        record->centreLon = 13.4;
    }
    std::size_t cell(int x, int z) const { return static_cast<std::size_t>(z) * record->width + x; }
    std::size_t cells() const { return static_cast<std::size_t>(record->width) * record->length; }

    template <typename T>
    std::vector<T>& layer(std::vector<T>& list, T fill = T{}) {
        if (list.empty()) list.assign(cells(), fill);
        return list;
    }
    ImportRecordBuilder& centre(double lat, double lon) {
        record->centreLat = lat;
        record->centreLon = lon;
        return *this;
    }
    // Every cell's terrain height (grid height units).
    ImportRecordBuilder& terrain(int height) {
        record->terrainHeights.assign(cells(), static_cast<std::int16_t>(height));
        return *this;
    }
    ImportRecordBuilder& terrainAt(int x, int z, int height) {
        layer(record->terrainHeights)[cell(x, z)] = static_cast<std::int16_t>(height);
        return *this;
    }
    ImportRecordBuilder& water(int x, int z) {
        layer(record->waterCells)[cell(x, z)] = 1;
        return *this;
    }
    ImportRecordBuilder& waterRect(int x0, int z0, int x1, int z1) {
        for (int z = z0; z <= z1; ++z)
            for (int x = x0; x <= x1; ++x) water(x, z);
        return *this;
    }
    ImportRecordBuilder& river(int x, int z, float distance) {
        layer(record->riverDistance, 0.0f)[cell(x, z)] = distance;
        return *this;
    }
    // A cell whose centre lies inside a green area.
    ImportRecordBuilder& green(int x, int z) {
        layer(record->greenCells)[cell(x, z)] = 1;
        return *this;
    }
    // A traffic node at a cell position: 22 signal, 23 stop sign, 24 give-way sign.
    ImportRecordBuilder& trafficNode(double x, double z, int kind) {
        record->trafficNodes.push_back({x, z, kind});
        return *this;
    }
    ImportRecordBuilder& surface(int x, int z, int code) {
        layer(record->surfaceCells)[cell(x, z)] = static_cast<std::uint8_t>(code);
        return *this;
    }
    // A paved area of one ring (cell units) with its kind word (bits 0-2 paint, 0x100 street strip).
    ImportRecordBuilder& paved(std::vector<engine::OsmPoint> ring, int kind, std::string label = "?") {
        engine::OsmPavedArea area;
        area.rings.push_back(std::move(ring));
        area.kind = kind;
        record->pavedAreas.push_back(std::move(area));
        record->pavedAreaLabels.push_back(std::move(label));
        return *this;
    }
    // An axis-aligned rectangle x0..x1 by z0..z1 in cell units.
    static std::vector<engine::OsmPoint> rect(double x0, double z0, double x1, double z1) {
        return {{x0, z0}, {x1, z0}, {x1, z1}, {x0, z1}};
    }
    ImportRecordBuilder& beach(std::vector<engine::OsmPoint> outline) {
        record->beaches.push_back(std::move(outline));
        return *this;
    }
    // A barrier line (cell units).
    ImportRecordBuilder& barrier(std::vector<engine::OsmPoint> line, engine::OsmBarrierKind kind) {
        record->barriers.push_back({std::move(line), kind});
        return *this;
    }
    ImportRecordBuilder& building(std::vector<engine::OsmPoint> outline) {
        engine::OsmBuilding b;
        b.outline = std::move(outline);
        b.isWay = 1;
        record->buildings.push_back(std::move(b));
        return *this;
    }
    // A footprint with every field as given (zone, id, row, landmark kinds).
    ImportRecordBuilder& building(engine::OsmBuilding b) {
        record->buildings.push_back(std::move(b));
        return *this;
    }
    ImportRecordBuilder& station(double x, double z, std::string name) {
        record->stations.push_back({x, z, std::move(name)});
        return *this;
    }
    ImportRecordBuilder& road(engine::OsmRoadKind kind, std::vector<engine::OsmPoint> line, bool bridge = false) {
        engine::OsmRoad r;
        r.kind = kind;
        r.bridge = bridge ? 1 : 0;
        r.line = std::move(line);
        record->roads.push_back(std::move(r));
        return *this;
    }
    ImportRecordBuilder& tree(int x, int z, engine::OsmTreeKind kind) {
        record->trees.push_back({x, z, kind});
        return *this;
    }
    // A furniture point: kind and sub as the classification gives them, height in metres (0: none).
    ImportRecordBuilder& furniture(double x, double z, int kind, int sub = 0, double height = 0) {
        record->furniturePoints.push_back({x, z, kind, sub, height});
        return *this;
    }
    ImportRecordBuilder& sight(double x, double z, int weight) {
        record->sights.push_back({x, z, weight});
        return *this;
    }
    // A place of `kind` (0 square, 1 car park, 2 marketplace, ...) with its outline in cells.
    ImportRecordBuilder& area(std::vector<engine::OsmPoint> outline, int kind, int sub = 0, std::string name = {}) {
        engine::OsmArea a;
        a.outline = std::move(outline);
        a.kind = kind;
        a.sub = sub;
        a.name = std::move(name);
        record->areas.push_back(std::move(a));
        return *this;
    }
    ImportRecordBuilder& metresPerCell(double metres) {
        record->metresPerCell = metres;
        return *this;
    }
    // A picture of one colour, B, G, R, A per pixel.
    ImportRecordBuilder& satellite(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
        record->satelliteWidth = width;
        record->satelliteHeight = height;
        record->satellite.clear();
        for (int i = 0; i < width * height; ++i) record->satellite.insert(record->satellite.end(), {b, g, r, 255});
        return *this;
    }
    // An aerial picture of four colours (0xRRGGBB), one per quarter: north-west, north-east,
    // south-west, south-east; the picture's first row is the north edge of the area.
    ImportRecordBuilder& satelliteQuarters(int width, int height, const std::array<std::uint32_t, 4>& rgb) {
        record->satelliteWidth = width;
        record->satelliteHeight = height;
        record->satellite.clear();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint32_t c = rgb[static_cast<std::size_t>((y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0))];
                record->satellite.insert(record->satellite.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                                                                   static_cast<std::uint8_t>(c >> 16), 255});
            }
        return *this;
    }
};

// Publishes an import state (step 0, progress 0, no message) as the import thread or the applier
// would, without a record of its own.
inline void publishImportState(engine::OsmImportState state) {
    engine::OsmState& s = engine::osmState();
    std::lock_guard<std::mutex> hold(s.importMutex);
    s.importState = state;
    s.importStep = 0;
    s.importProgress = 0;
    s.importMessage.clear();
}

} // namespace vesk::test
