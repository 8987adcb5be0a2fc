#pragma once
// A small town for the citizen tests, loaded the way a script loads a map: item templates from
// their companion scripts (houses, an office, a bus stop, a figure item, a road cell with one lane,
// a tower of three homes, the walker and car models), then "loadFromFile" of a 16 x 16 map with
// the items and simulation sections given.
#include "engine/map/grid_object.h"
#include "engine/sim/state.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/sim_sections_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::test {

using engine::SimState;

// Template indices of the town's item section.
enum TownTemplate : std::uint16_t { kTownHouse = 0, kTownOffice = 1, kTownBusStop = 2, kTownFigure = 3, kTownRoad = 4, kTownTower = 5 };

// A town map: 16 x 16 flat cells (deep water where asked), the items given and the sections after.
struct TownMap {
    std::vector<GridItemRecord> items;
    std::vector<int> waterCells;
    std::vector<std::string> sections;
};

inline std::string townMapFile(const TownMap& t) {
    std::vector<std::pair<std::int16_t, std::uint16_t>> cells(16 * 16, {512, 0});
    // Deep enough that the loader keeps the water flag.
    for (const int c : t.waterCells) cells[static_cast<std::size_t>(c)] = {-1000, 0x2000};
    std::vector<std::string> all{gridTerrain(cells), gridItemSection({"house", "office", "busstop", "figure", "road", "tower"}, t.items, {})};
    all.insert(all.end(), t.sections.begin(), t.sections.end());
    GridHeader h;
    h.width = 16;
    h.height = 16;
    return gridFile(h, all);
}

inline GridItemRecord townItem(std::uint16_t templ, std::int16_t x, std::int16_t z) {
    GridItemRecord r;
    r.templateIndex = templ;
    r.x = x;
    r.z = z;
    r.height = 512;
    return r;
}

// The templates: a house of 1 home of class 0, an office of 2 jobs of class 0, a bus stop, a
// figure item (type 22), a road cell with one lane, the walker model "walker" (speed 0.1) and
// the car model "car". `extra` runs before the map is loaded.
struct Town {
    ScriptedGame g;
    Town(const TownMap& map, const std::string& extra = "")
        : g("$g = new_grid(this);\n"
            "$g.loadGridObject(\"house\", \"/metro/m/house.object\");\n"
            "$g.loadGridObject(\"office\", \"/metro/m/office.object\");\n"
            "$g.loadGridObject(\"busstop\", \"/metro/m/busstop.object\");\n"
            "$g.loadGridObject(\"figure\", \"/metro/m/figure.object\");\n"
            "$g.loadGridObject(\"road\", \"/metro/m/road.object\");\n"
            "$g.loadGridObject(\"walker\", \"/metro/m/walker.object\");\n"
            "$g.loadGridObject(\"car\", \"/metro/m/car.object\");\n"
            "$g.loadGridObject(\"tower\", \"/metro/m/tower.object\");\n" +
                extra + "print(\"load \" + $g.loadFromFile(\"maps/a.grid\"));\n",
            {{"maps/a.grid", townMapFile(map)},
             {"metro/m/house.object", "no model"},
             {"metro/m/house.script", "this.addHomePlaces(0, 1);\n"},
             {"metro/m/office.object", "no model"},
             {"metro/m/office.script", "this.addWorkPlaces(0, 2);\n"},
             {"metro/m/busstop.object", "no model"},
             {"metro/m/busstop.script", "this.flags = 8192;\nthis.type = 2;\n"},
             {"metro/m/figure.object", "no model"},
             {"metro/m/figure.script", "this.type = 22;\n"},
             {"metro/m/road.object", "no model"},
             {"metro/m/road.script",
              "this.addPath(\"a\", 256, vector(-1.5, 0, 0), quat(0, 0, 0, 1), vector(1.5, 0, 0), quat(0, 0, 0, 1));\n"},
             {"metro/m/walker.object", "no model"},
             {"metro/m/walker.script", "this.speed = 0.1;\n"},
             {"metro/m/tower.object", "no model"},
             {"metro/m/tower.script", "this.addHomePlaces(0, 3);\n"},
             {"metro/m/car.object", "no model"}}) {}
    // The grid's simulation; the script's errors fail the test when the map did not load.
    SimState& s() {
        SimState* state = engine::sim::simOf(g.grid());
        if (!state) {
            std::string all;
            for (const std::string& e : g.errors) all += e + "\n";
            ADD_FAILURE() << "the town has no simulation: " << all;
            static SimState none;
            return none;
        }
        return *state;
    }
    const engine::sim::Citizen& citizen(int i) { return s().citizens.at(static_cast<std::size_t>(i)); }
};

// A walker of the model named first in its section, at walk cell (x, y) with the codes given.
inline SimWalker townWalker(std::uint32_t x, std::uint32_t y, const std::vector<int>& codes, std::uint32_t steps) {
    SimWalker w;
    w.x = x;
    w.z = y;
    w.storedHeading = 1.0f;
    w.path.steps = steps;
    w.path.codeCount = static_cast<std::uint32_t>(codes.size());
    w.path.words = simWalkCodeWords(codes);
    return w;
}

inline std::string walkersSection(const std::vector<std::string>& names, const std::vector<SimWalker>& walkers,
                           const std::vector<std::uint32_t>& flying = {}) {
    std::vector<std::string> records;
    for (const SimWalker& w : walkers) records.push_back(simWalker(w));
    return simPedestriansSection(names, records, flying, {});
}

// Two houses, an office, a stop on a one-stop bus line with one bus, and two road cells with a
// parked and a driving car; two walkers, and the citizens given.
struct Citizenry {
    Town town;
    explicit Citizenry(const std::vector<SimCitizen>& citizens, const std::string& extra = "")
        : town(map(citizens), extra) {}
    static TownMap map(const std::vector<SimCitizen>& citizens) {
        std::vector<std::string> records;
        for (const SimCitizen& c : citizens) records.push_back(simCitizen(c));
        SimAgentRecord parked, driving;
        parked.firstKey = 5 * 256;  // item 4: the first road cell's lane
        parked.steps = -1;
        driving.firstKey = 6 * 256;
        driving.steps = 0;
        SimLineRecord line;
        SimStopRecord stop;
        stop.item = 4;  // saved item index: the stop is item 3
        line.stops = {stop};
        SimVehicleRecord bus;
        bus.units = {{0, 0}};
        line.vehicles = {bus};
        return {{townItem(kTownHouse, 1, 1), townItem(kTownHouse, 3, 1), townItem(kTownOffice, 5, 1), townItem(kTownBusStop, 7, 1),
                          townItem(kTownRoad, 2, 6), townItem(kTownRoad, 6, 6)},
                {},
                {simAgentsSection({"car"}, 2, {simAgentRecord(parked), simAgentRecord(driving)}),
                             walkersSection({"walker"}, {townWalker(4, 4, {}, 0), townWalker(12, 4, {}, 0)}),
                             simLinesSection({"car"}, {line}, 1), simCitizensSection(records, {7, 0, 0, 9})}};
    }
};

inline SimCitizen townCitizen(std::uint32_t id, std::uint32_t home) {
    SimCitizen c;
    c.id = id;
    c.home = home;
    c.charEntry = 0;
    return c;
}

} // namespace vesk::test
