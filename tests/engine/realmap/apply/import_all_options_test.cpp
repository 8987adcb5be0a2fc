// A whole import with every option on, through `vesk-tool run`: a small synthetic area served on
// the loopback server with a street carrying a tram, a roundabout, a lake with a street bridged
// over it and a beach on its shore, a river bridged by two streets, a railway crossing a street at
// grade, a large building with a footpath through it, a playground, a market, houses by the streets
// and trees. The saved map is read back and checked as a player would see it; the grid-road mode
// imports the same area as road blocks.
#include "core/bytes.h"
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "engine/map/grid.h"
#include "engine/map/grid_file.h"
#include "tests/support/bytes_text.h"
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/import_run_game.h"
#include "tests/support/map_tiles.h"
#include "tests/support/overpass_builder.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace vesk;
using testing::HasSubstr;
using testing::Not;

namespace {

constexpr double kAreaLat = 52.52, kAreaLon = 13.40;
constexpr int kAreaSize = 128;

using Pt = engine::OsmPoint;

// The lake, in cells.
constexpr double kLakeX0 = 8, kLakeX1 = 48, kLakeZ0 = 100, kLakeZ1 = 106;
// Places where streets of the answer meet, in cells.
const std::vector<Pt> kJunctions = {{30, 40}, {64, 40}, {30, 80}};

// The area, in cells of the 128 x 128 map (x east, z south); the streets run on past the map.
std::string allOptionsAnswer() {
    const test::OverpassGrid grid = test::OverpassGrid::at(kAreaLat, kAreaLon, 3.0, kAreaSize, kAreaSize, 0xFF);
    test::OverpassAnswer a(grid);
    const test::OverpassTags street = {{"highway", "residential"}};
    const auto named = [](const char* name) { return test::OverpassTags{{"highway", "residential"}, {"name", name}}; };
    // The main street with a tram along it, across the whole map.
    a.way(1, {{-10, 40}, {30, 40}, {64, 40}, {82, 40}, {138, 40}}, named("Hauptstrasse"));
    a.way(2, {{-10, 40}, {30, 40}, {64, 40}, {82, 40}, {138, 40}}, {{"railway", "tram"}});
    // A street from the north edge over the river to a roundabout, two streets leaving it east and
    // south, and one joining it from the west.
    a.way(3, {{64, -10}, {64, 40}, {64, 56}}, named("Querstrasse"));
    a.way(25, {{64, 56}, {64, 64}}, {{"highway", "residential"}, {"name", "Querstrasse"}, {"bridge", "yes"}, {"layer", "1"}});
    a.way(26, {{64, 64}, {64, 72}}, named("Querstrasse"));
    a.way(4, {{64, 72}, {72, 80}, {64, 88}, {56, 80}, {64, 72}},
          {{"highway", "residential"}, {"junction", "roundabout"}, {"oneway", "yes"}});
    a.way(5, {{72, 80}, {100, 80}, {138, 80}}, named("Bahnhofstrasse"));
    a.way(6, {{64, 88}, {64, 138}}, street);
    a.way(14, {{30, 80}, {56, 80}}, street);
    // A street south from the main street, bridged over the river and the lake.
    a.way(7, {{30, 40}, {30, 57}}, named("Seeweg"));
    a.way(15, {{30, 57}, {30, 65}}, {{"highway", "residential"}, {"name", "Seeweg"}, {"bridge", "yes"}, {"layer", "1"}});
    a.way(27, {{30, 65}, {30, 80}, {30, 99}}, named("Seeweg"));
    a.way(8, {{30, 99}, {30, 107}}, {{"highway", "residential"}, {"name", "Seeweg"}, {"bridge", "yes"}, {"layer", "1"}});
    a.way(9, {{30, 107}, {30, 138}}, named("Seeweg"));
    a.way(10, {{kLakeX0, kLakeZ0}, {kLakeX1, kLakeZ0}, {kLakeX1, kLakeZ1}, {kLakeX0, kLakeZ1}, {kLakeX0, kLakeZ0}},
          {{"natural", "water"}});
    a.way(11, {{8, 93}, {26, 93}, {26, 100}, {8, 100}, {8, 93}}, {{"natural", "beach"}});
    // A river across the map, bridged by two streets.
    a.way(18, {{-10, 62}, {138, 58}}, {{"waterway", "river"}, {"width", "12"}});
    // A railway from inside the map to its south edge, across the street east of the roundabout.
    a.way(12, {{100, 66}, {100, 80}, {100, 138}}, {{"railway", "rail"}});
    a.node(13, {100, 80}, {{"railway", "level_crossing"}, {"crossing:barrier", "full"}});
    // A large block of flats north of the main street with a footpath through it.
    // (A footway shorter than the street's sidewalk band, 9 m, would be left out as a sidewalk.)
    a.way(20, {{70, 12}, {94, 12}, {94, 28}, {70, 28}, {70, 12}}, {{"building", "apartments"}, {"building:levels", "4"}});
    a.way(21, {{82, 40}, {82, 30}}, {{"highway", "footway"}});
    a.way(22, {{82, 30}, {82, 10}}, {{"highway", "footway"}, {"tunnel", "building_passage"}});
    a.way(23, {{82, 10}, {82, 4}}, {{"highway", "footway"}});
    // A playground and a market.
    a.way(30, {{40, 8}, {58, 8}, {58, 26}, {40, 26}, {40, 8}}, {{"leisure", "playground"}});
    a.way(31, {{8, 8}, {26, 8}, {26, 30}, {8, 30}, {8, 8}}, {{"amenity", "marketplace"}, {"name", "Wochenmarkt"}});
    // Houses along the streets, two of them drawn into the main street's edge.
    std::uint64_t id = 40;
    for (const Pt& c : std::vector<Pt>{{38, 48}, {46, 48}, {54, 48}, {106, 86}, {114, 86}, {106, 72}, {40, 43}, {50, 44}})
        a.way(id++, {{c.x - 3, c.z - 3}, {c.x + 3, c.z - 3}, {c.x + 3, c.z + 3}, {c.x - 3, c.z + 3}, {c.x - 3, c.z - 3}},
              {{"building", "house"}});
    // Trees.
    for (const Pt& t : std::vector<Pt>{{110, 16}, {116, 22}, {120, 12}, {44, 70}, {50, 74}})
        a.node(id++, t, {{"natural", "tree"}});
    return a.text();
}

// The game's templates: those of every import, and what the places, the beach and the level
// crossing look for.
std::vector<test::RunTemplate> allOptionsTemplates() {
    std::vector<test::RunTemplate> t = test::importRunTemplates();
    const std::vector<test::RunTemplate> more = {
        {"track_double_cross_small", 5, 5, 20}, {"marketstand01", 2, 2, 20}, {"marketstand02", 2, 2, 20},
        {"marketstand03", 2, 2, 20}, {"marketstand04", 2, 2, 20}, {"marketbasket01", 1, 1, 20},
        {"marketbasket02", 1, 1, 20}, {"marketsign", 1, 1, 20}, {"merry-go-round", 3, 3, 20}, {"sandpile", 2, 2, 20},
        {"kiosk-03", 2, 2, 20}, {"tent", 3, 3, 20}, {"motorboat-01a", 2, 4, 20}, {"motorboat-02", 2, 4, 20},
    };
    t.insert(t.end(), more.begin(), more.end());
    return t;
}

// Road blocks for every joint of a street network in one class, besides the end on the map's
// edge and the straight piece of every import: ends, corners, T-junctions and crossings, and the
// same along diagonals, from straight to diagonal (both hands) and a straight arm between two
// diagonals, as a roundabout needs.
std::vector<test::RunTemplate> roadBlockTemplates() {
    return {
        {"road-end", 4, 4, 2, 0, 0x04},           {"road-corner", 4, 4, 2, 0, 0x14},
        {"road-t", 4, 4, 2, 0, 0x54},             {"road-cross", 4, 4, 2, 0, 0x55},
        {"road-diagonal-end", 4, 4, 2, 0, 0x02},  {"road-diagonal", 4, 4, 2, 0, 0x22},
        {"road-diagonal-corner", 4, 4, 2, 0, 0x0A}, {"road-bend-left", 4, 4, 2, 0, 0x09},
        {"road-bend-right", 4, 4, 2, 0, 0x12},    {"road-roundabout-arm", 4, 4, 2, 0, 0x29},
    };
}

const std::set<std::string> kBuildingTemplates = {"house01", "house02", "cityhouse01", "office01", "shed01", "barn01"};

struct World {
    double x, z;
};

World worldOf(const engine::GridData& map, double cellX, double cellZ) {
    return {(cellX - map.width / 2.0) * map.cellSize, (cellZ - map.height / 2.0) * map.cellSize};
}

bool isStreetKind(int kind) { return kind >= 0 && kind <= 3; }

// The cell rectangle of an item: its origin and its template's size, turned.
struct CellRect {
    int x0, z0, x1, z1;  // inclusive
};

CellRect itemCells(const engine::GridData::Item& item, const test::RunTemplate& t) {
    const bool turned = item.rotation % 2 == 1;
    const int w = turned ? t.length : t.width, l = turned ? t.width : t.length;
    return {item.x, item.z, item.x + w - 1, item.z + l - 1};
}

double pointSegment(double px, double pz, double ax, double az, double bx, double bz) {
    const double dx = bx - ax, dz = bz - az, len2 = dx * dx + dz * dz;
    const double t = len2 > 0 ? std::clamp(((px - ax) * dx + (pz - az) * dz) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(px - ax - t * dx, pz - az - t * dz);
}

bool insidePolygon(const std::vector<std::pair<float, float>>& ring, double x, double z) {
    bool in = false;
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        const double xi = ring[i].first, zi = ring[i].second, xj = ring[j].first, zj = ring[j].second;
        if ((zi > z) != (zj > z) && x < (xj - xi) * (z - zi) / (zj - zi) + xi) in = !in;
    }
    return in;
}

double polygonDistance(const std::vector<std::pair<float, float>>& ring, double x, double z) {
    if (insidePolygon(ring, x, z)) return 0;
    double best = 1e30;
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++)
        best = std::min(best, pointSegment(x, z, ring[j].first, ring[j].second, ring[i].first, ring[i].second));
    return best;
}

// What a saved map shows wrong, one line per fault: a building on a street, something other than
// a bridge on water, a street end that meets no other street.
struct MapFaults {
    std::vector<std::string> buildingsOnStreets, onWater, looseStreetEnds;
    int streetCurves = 0, bridgeCurves = 0, junctionsMet = 0;
};

MapFaults mapFaults(const engine::GridData& map, const std::vector<test::RunTemplate>& templates) {
    MapFaults f;
    const auto templateOf = [&](const engine::GridData::Item& item) -> const test::RunTemplate* {
        const std::string& name = map.templateNames.at(item.templateIndex);
        for (const test::RunTemplate& t : templates)
            if (t.name == name) return &t;
        return nullptr;
    };
    const auto water = [&](int x, int z) {
        return x >= 0 && z >= 0 && x < map.width && z < map.height &&
               (map.cellFlags[static_cast<std::size_t>(z * map.width + x)] & 0x2000) != 0;
    };
    const auto cellOf = [&](double wx, double wz, int& x, int& z) {
        x = static_cast<int>(std::floor(wx / map.cellSize + map.width / 2.0));
        z = static_cast<int>(std::floor(wz / map.cellSize + map.height / 2.0));
    };
    char line[200];

    std::vector<std::vector<engine::CurveSample>> samples(map.curves.size());
    for (std::size_t i = 0; i < map.curves.size(); ++i) samples[i] = engine::sampleCurve(map.curves[i], 1.0f);

    // Buildings: no cell centre of a game building, and no point of a procedural building's
    // outline outside its passages, lies under a street.
    for (std::size_t i = 0; i < map.curves.size(); ++i) {
        const engine::GridData::CurveRoad& c = map.curves[i];
        if (!isStreetKind(c.kind)) continue;
        ++f.streetCurves;
        f.bridgeCurves += c.level == 1;
        const double hw = engine::curveProfile(c.kind).halfWidth;
        for (const engine::GridData::Item& item : map.items) {
            const test::RunTemplate* t = templateOf(item);
            if (!t || !kBuildingTemplates.count(t->name)) continue;
            const CellRect r = itemCells(item, *t);
            const World lo = worldOf(map, r.x0, r.z0), hi = worldOf(map, r.x1 + 1, r.z1 + 1);
            for (const engine::CurveSample& s : samples[i]) {
                const double dx = std::max({lo.x - s.position.x, 0.0, s.position.x - hi.x});
                const double dz = std::max({lo.z - s.position.z, 0.0, s.position.z - hi.z});
                if (std::hypot(dx, dz) < hw - 0.01) {
                    std::snprintf(line, sizeof line, "%s at cells %d,%d under curve %zu (kind %d) at world %.1f,%.1f",
                                  t->name.c_str(), item.x, item.z, i, c.kind, s.position.x, s.position.z);
                    f.buildingsOnStreets.push_back(line);
                    break;
                }
            }
        }
        for (std::size_t b = 0; b < map.procBuildings.size(); ++b) {
            const engine::GridData::ProcBuilding& p = map.procBuildings[b];
            for (const engine::CurveSample& s : samples[i]) {
                if (polygonDistance(p.corners, s.position.x, s.position.z) >= hw - 0.01) continue;
                bool throughPassage = false;
                for (const auto& g : p.passages)
                    throughPassage |= pointSegment(s.position.x, s.position.z, g.x0, g.z0, g.x1, g.z1) <= g.halfWidth + 0.01 + hw;
                if (throughPassage) continue;
                std::snprintf(line, sizeof line, "procedural building %zu under curve %zu (kind %d) at world %.1f,%.1f", b, i,
                              c.kind, s.position.x, s.position.z);
                f.buildingsOnStreets.push_back(line);
                break;
            }
        }
    }

    // Water: no item but the boats that the beach puts off its shore, no procedural building and
    // no curve but a bridge.
    for (const engine::GridData::Item& item : map.items) {
        const test::RunTemplate* t = templateOf(item);
        if (!t || t->name.rfind("motorboat", 0) == 0) continue;
        const CellRect r = itemCells(item, *t);
        for (int z = r.z0; z <= r.z1; ++z)
            for (int x = r.x0; x <= r.x1; ++x)
                if (water(x, z)) {
                    std::snprintf(line, sizeof line, "%s at cells %d,%d", t->name.c_str(), item.x, item.z);
                    f.onWater.push_back(line);
                    z = r.z1, x = r.x1;
                }
    }
    for (std::size_t b = 0; b < map.procBuildings.size(); ++b)
        for (const auto& [wx, wz] : map.procBuildings[b].corners) {
            int x, z;
            cellOf(wx, wz, x, z);
            if (water(x, z)) {
                std::snprintf(line, sizeof line, "procedural building %zu", b);
                f.onWater.push_back(line);
                break;
            }
        }
    for (std::size_t i = 0; i < map.curves.size(); ++i) {
        if (map.curves[i].level == 1) continue;
        for (const engine::CurveSample& s : samples[i]) {
            int x, z;
            cellOf(s.position.x, s.position.z, x, z);
            if (water(x, z)) {
                std::snprintf(line, sizeof line, "curve %zu (kind %d, level %d) at world %.1f,%.1f", i, map.curves[i].kind,
                              map.curves[i].level, s.position.x, s.position.z);
                f.onWater.push_back(line);
                break;
            }
        }
    }

    // Street ends: each one is shared with another street curve or abuts a road block (flag bits 0
    // and 1). Footpaths are a network of their own that stops at the street's edge: a footpath end
    // is shared with another footpath, lies at a street's edge, or is the footpath's far end north
    // of the block of flats.
    struct End {
        double x, z;
        std::size_t curve;
    };
    std::vector<End> ends;
    for (std::size_t i = 0; i < map.curves.size(); ++i) {
        const engine::GridData::CurveRoad& c = map.curves[i];
        if (!isStreetKind(c.kind)) continue;
        if (!(c.flags & 1)) ends.push_back({c.startPoint[0], c.startPoint[2], i});
        if (!(c.flags & 2)) ends.push_back({c.endPoint[0], c.endPoint[2], i});
    }
    const World footpathEnd = worldOf(map, 82, 4);
    const auto kindOf = [&](const End& e) { return map.curves[e.curve].kind; };
    const auto streetEdgeDistance = [&](const End& e) {
        double best = 1e30;
        for (std::size_t i = 0; i < map.curves.size(); ++i) {
            if (map.curves[i].kind > 2) continue;
            float distance = 0, arc = 0;
            engine::curveNearest(samples[i], static_cast<float>(e.x), static_cast<float>(e.z), distance, arc);
            best = std::min(best, static_cast<double>(std::abs(distance) - engine::curveProfile(map.curves[i].kind).halfWidth));
        }
        return best;
    };
    for (const End& e : ends) {
        int shared = 0;
        for (const End& o : ends)
            shared += o.curve != e.curve && (kindOf(o) == 3) == (kindOf(e) == 3) && std::hypot(o.x - e.x, o.z - e.z) < 0.01;
        if (shared > 0) continue;
        if (kindOf(e) == 3 && (std::hypot(e.x - footpathEnd.x, e.z - footpathEnd.z) < map.cellSize ||
                               streetEdgeDistance(e) < 1.5 + 2 * map.cellSize))
            continue;
        std::snprintf(line, sizeof line, "curve %zu (kind %d) ends alone at world %.1f,%.1f (%.1f from a street's edge)", e.curve,
                      map.curves[e.curve].kind, e.x, e.z, streetEdgeDistance(e));
        f.looseStreetEnds.push_back(line);
    }
    // At each junction of the answer, three or more street ends meet at one point near it.
    for (const Pt& j : kJunctions) {
        const World w = worldOf(map, j.x, j.z);
        for (const End& e : ends) {
            if (kindOf(e) == 3 || std::hypot(e.x - w.x, e.z - w.z) > 4 * map.cellSize) continue;
            int meeting = 0;
            for (const End& o : ends) meeting += kindOf(o) != 3 && std::hypot(o.x - e.x, o.z - e.z) < 0.01;
            if (meeting >= 3) {
                ++f.junctionsMet;
                break;
            }
        }
    }
    return f;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

struct AllOptionsRun {
    test::TempDir work, user;
    test::TileServer server;
    std::filesystem::path services;

    AllOptionsRun() {
        server.put("/interpreter", test::bytesOf(allOptionsAnswer()));
        server.setDefault(test::magickTile("png", 256, {128, 0, 0}));  // terrarium tiles of 0 m; aerial tiles
        std::string s = "street " + server.base() + "\naerial " + server.base() + "\nelevation " + server.base() + "\n";
        for (int k = 1; k <= 5; ++k) s += "overpass" + std::to_string(k) + " " + server.base() + "/interpreter\n";
        services = test::writeFile(work / "services.txt", s + "connect-timeout 5000\n");
    }
    test::ChildResult run(const std::vector<test::RunTemplate>& templates, bool gridRoads) {
        test::GameFolder game;
        test::writeImportRunGame(game, templates,
                                 test::importRunScript(templates,
                                                       {.lat = kAreaLat, .lon = kAreaLon, .size = kAreaSize, .flags = 0xFF,
                                                        .resave = true},
                                                       user));
        test::ChildOptions o;
        o.env["VESK_OSM_SERVICES"] = services.string();
        o.env["VESK_DEBUG_OSM"] = "1";
        if (gridRoads) o.env["VESK_OSM_GRID"] = "1";
        o.timeoutSeconds = 300;
        return test::runTool({"run", game.root().string(), "2000000", user.path().string()}, o);
    }
};

void expectCleanRun(const test::ChildResult& r) {
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char* sanitizer : {"Sanitizer", "runtime error"}) EXPECT_THAT(r.out + r.err, Not(HasSubstr(sanitizer)));
    EXPECT_THAT(r.out, HasSubstr("[script] import true\n[script] imported 2 ''\n[script] applied 5 1.000 after 1 calls, "));
    EXPECT_THAT(r.out, HasSubstr("[script] save true true\n[script] reload true true\n[script] resave true true\n"));
}

} // namespace

TEST(OsmImportAllOptions, EveryKindBuiltNothingOnStreetsOrWaterStreetsMeetAndTheSaveHolds) {
    AllOptionsRun area;
    ASSERT_TRUE(area.server.running());
    const std::vector<test::RunTemplate> templates = allOptionsTemplates();
    const test::ChildResult r = area.run(templates, false);
    const std::string log = r.out + r.err;
    expectCleanRun(r);

    // The summary line of each kind, with what it counts.
    EXPECT_EQ(test::importRunNumberBefore(log, " tram lines, "), 1) << log;
    EXPECT_GE(test::importRunNumberAfter(log, " tram lines, "), 1) << "street curves with tram tracks";
    EXPECT_EQ(test::importRunNumberBefore(log, " bridge runs\n"), 3);
    EXPECT_THAT(log, HasSubstr("] osm: roundabout at world "));
    EXPECT_THAT(log, HasSubstr(", 4 arms\n"));
    EXPECT_EQ(test::importRunNumberAfter(log, "] osm: level crossings: "), 1) << "with barriers";
    EXPECT_EQ(test::importRunNumberBefore(log, " level crossing pieces placed\n"), 1);
    EXPECT_GE(test::importRunNumberBefore(log, " procedural buildings, "), 1);
    EXPECT_THAT(log, HasSubstr("] osm: passage from "));
    EXPECT_GE(test::importRunNumberBefore(log, " passages\n"), 1) << "passages of the procedural building";
    EXPECT_EQ(test::importRunNumberAfter(log, "] osm: places: "), 1) << "markets";
    EXPECT_EQ(test::importRunNumberBefore(log, " playgrounds, "), 1);
    EXPECT_GT(test::importRunNumberAfter(log, "] osm: shore: "), 0) << "water cells";
    EXPECT_EQ(test::importRunNumberBefore(log, " beaches, "), 1);
    EXPECT_GT(test::importRunNumberBefore(log, " on beaches\n"), 0);
    EXPECT_GT(test::importRunNumberBefore(log, " trees\n"), 0);

    // The saved map as a player sees it.
    const std::string saved = test::readFile(area.user / "import.grid");
    engine::GridData map;
    ASSERT_TRUE(engine::parseGridFile(asBytes(saved), map));
    const MapFaults f = mapFaults(map, templates);
    EXPECT_GT(f.streetCurves, 10);
    EXPECT_GE(f.bridgeCurves, 3);
    int tramCurves = 0, railCurves = 0, crossingPieces = 0;
    for (const engine::GridData::CurveRoad& c : map.curves) {
        tramCurves += (c.flags & 4) != 0;
        railCurves += c.kind == 6;
    }
    for (const engine::GridData::Item& item : map.items)
        crossingPieces += map.templateNames.at(item.templateIndex) == "track_double_cross_small";
    EXPECT_EQ(tramCurves, test::importRunNumberAfter(log, " tram lines, "));
    EXPECT_GE(railCurves, 2) << "the railway on both sides of the level crossing";
    EXPECT_EQ(crossingPieces, 1);
    EXPECT_TRUE(f.buildingsOnStreets.empty()) << joined(f.buildingsOnStreets);
    EXPECT_TRUE(f.onWater.empty()) << joined(f.onWater);
    EXPECT_TRUE(f.looseStreetEnds.empty()) << joined(f.looseStreetEnds);
    EXPECT_EQ(f.junctionsMet, static_cast<int>(kJunctions.size()));

    // Loaded again, the map saves as it was saved (less the cover bits that only drawing makes),
    // and that save loads and saves the same bytes.
    const std::string reloaded = test::readFile(area.user / "reloaded.grid");
    const std::map<std::uint32_t, std::string> before = test::importRunMapSections(saved);
    const std::map<std::uint32_t, std::string> after = test::importRunMapSections(reloaded);
    for (const auto& [tag, payload] : before) {
        const auto again = after.find(tag);
        EXPECT_TRUE(again != after.end() && again->second == payload) << "section " << std::hex << tag;
    }
    EXPECT_EQ(before.size(), after.size());
    EXPECT_EQ(test::readFile(area.user / "resaved.grid"), reloaded);
}

// The same area as road blocks: with a block for every joint of the network, every block gets a
// piece.
TEST(OsmImportAllOptions, GridRoadsGiveEveryBlockAPiece) {
    AllOptionsRun area;
    ASSERT_TRUE(area.server.running());
    std::vector<test::RunTemplate> templates = allOptionsTemplates();
    const std::vector<test::RunTemplate> blocks = roadBlockTemplates();
    templates.insert(templates.end(), blocks.begin(), blocks.end());
    const test::ChildResult r = area.run(templates, true);
    const std::string log = r.out + r.err;
    expectCleanRun(r);
    int curves = -1, pieces = -1, without = -1;
    const std::size_t at = log.find("] osm: applied: ");
    ASSERT_NE(at, std::string::npos) << log;
    std::sscanf(log.c_str() + at, "] osm: applied: %d curves, %d road pieces, %d blocks without", &curves, &pieces, &without);
    EXPECT_EQ(curves, 0);
    EXPECT_GT(pieces, 20) << log;
    EXPECT_EQ(without, 0) << log;
}
