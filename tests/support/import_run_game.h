#pragma once
// A synthetic game for whole imports through `vesk-tool run`: item templates (a model file and the
// script that gives each its size, type and, for road pieces, flags and connections), a start
// script that imports an area from the services, applies it frame by frame and saves the map and
// the timeline, and one of the game's own maps for the furnishing's square and yard templates.
// Also readers of what such a run leaves: the sections of a saved map and numbers in the log.
#include "tests/support/game_folder.h"
#include "tests/support/grid_file_builder.h"
#include "tests/support/temp_dir.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

// An item template of the synthetic game.
struct RunTemplate {
    std::string name;
    int width, length, type;
    int flags = 0, connections = 0, edges = 0;  // edges: the piece's sides on the map's edge
};

// The templates the import's phases look for by name, and the buildings of the catalogue. Road and
// rail blocks only as far as streets leaving the map need them: the end on the map's edge, open
// inwards, and a straight piece behind it (rails connect in the second byte).
inline std::vector<RunTemplate> importRunTemplates() {
    return {
        {"road-end-edge", 4, 4, 2, 0x40000, 4, 64}, {"road-straight", 4, 4, 2, 0, 68},
        {"rail-end-edge", 4, 4, 5, 0x40000, 0x400, 64}, {"rail-straight", 4, 4, 5, 0, 0x4400},
        // street lamps, signs, lights and signposts
        {"street-light01", 1, 1, 20}, {"old-streetlamp", 1, 1, 20}, {"street-light-large", 1, 1, 20},
        {"traffic-sign01", 1, 1, 20}, {"traffic-sign02", 1, 1, 20}, {"traffic-sign03", 1, 1, 20},
        {"traffic-sign04", 1, 1, 20}, {"traffic-sign05", 1, 1, 20}, {"traffic-sign07", 1, 1, 20},
        {"traffic-sign08", 1, 1, 20}, {"traffic-sign09", 1, 1, 20}, {"traffic-sign10", 1, 1, 20},
        {"traffic-sign11", 1, 1, 20}, {"traffic-sign13", 1, 1, 20}, {"traffic-lights01", 1, 1, 20},
        {"traffic-lights02", 1, 1, 20}, {"signpost", 1, 1, 20},
        // street furniture and advertising
        {"pbench-01", 1, 1, 20}, {"street-litterbin", 1, 1, 20}, {"litterbin-01", 1, 1, 20},
        {"bicycle-holder-01", 1, 1, 20}, {"mailbox01", 1, 1, 20}, {"phone-booth", 1, 1, 20},
        {"street-ad-01", 1, 1, 20}, {"wallad-01", 1, 1, 20}, {"ad-pole", 1, 1, 20}, {"cityad-02", 1, 1, 20},
        {"street-railing", 1, 1, 20},
        // fences and yards
        {"garden-fence", 1, 1, 20}, {"plank-fence2", 1, 1, 20}, {"iron-fence", 1, 1, 20},
        {"chainlink-fence", 1, 1, 20}, {"farm-fence", 1, 1, 20}, {"brick-wall", 1, 1, 20},
        {"hedge-single-01", 1, 1, 20}, {"gardenbench", 1, 1, 20}, {"gardenswing", 1, 1, 20},
        {"garden-shed", 1, 1, 20}, {"doghouse", 1, 1, 20}, {"gnome", 1, 1, 20}, {"flowerbed-01", 1, 1, 20},
        {"sandbox", 1, 1, 20}, {"trash-container", 1, 1, 20},
        // places, car parks and beaches
        {"parking-space", 1, 1, 20}, {"parking-sign", 1, 1, 20}, {"marketumbrella", 1, 1, 20},
        {"markettableset", 1, 1, 20}, {"kiosk-02", 1, 1, 20}, {"public-toilet", 1, 1, 20},
        // statues
        {"standing-statue", 1, 1, 20}, {"sculpture-01", 1, 1, 20}, {"obelisk", 1, 1, 20},
        // trees and bushes
        {"tree1", 1, 1, 19}, {"tree2", 1, 1, 19}, {"tree5", 1, 1, 19}, {"street-tree", 1, 1, 19}, {"bush1", 1, 1, 19},
        // buildings
        {"house01", 3, 3, 20}, {"house02", 2, 3, 20}, {"cityhouse01", 2, 3, 20}, {"office01", 4, 4, 20},
        {"shed01", 3, 2, 20}, {"barn01", 1, 1, 20},
    };
}

inline const char* const kImportRunCatalogue =
    "map[\"residential\", [\"house01\", \"house02\"], \"blockhouses\", [\"cityhouse01\"],"
    " \"commercial\", [\"office01\"], \"industry\", [\"shed01\"], \"farm\", [\"barn01\"]]";
inline const char* const kImportRunPlants = "[\"tree1\", \"tree2\", \"tree5\", \"bush1\"]";

// What the start script imports and how it applies it.
struct ImportRunOptions {
    double lat = 0, lon = 0;  // the area's centre
    int size = 160;           // cells of the square map
    int flags = 63;           // the import's options
    const char* budget = "100";  // seconds of work a frame
    // After the first import: replay the saved timeline onto a new map and save that, then import
    // the area once more onto a new map and save that.
    bool more = false;
    // After the reload: load the reloaded save and save it again, as "resaved.grid".
    bool resave = false;
};

// The start script: loads the templates into a fresh map of the area's size, starts the import,
// waits for it, applies it frame by frame noting each new state and step of the import's status,
// saves the map and the timeline, and loads the saved map and saves it again.
inline std::string importRunScript(const std::vector<RunTemplate>& templates, const ImportRunOptions& o,
                                   const TempDir& user) {
    const std::string n = std::to_string(o.size), flags = std::to_string(o.flags), budget = o.budget;
    std::string s = "init_userdata(\"" + user.path().string() + "\");\n$g = new_grid(this);\n$g.setSize(" + n + ", " + n + ");\n";
    for (const RunTemplate& t : templates)
        s += "$g.loadGridObject(\"" + t.name + "\", \"/metro/osm/" + t.name + ".object\");\n";
    char place[96];
    std::snprintf(place, sizeof place, "veskOsmPlaceArea(%.9f, %.9f);\n", o.lat, o.lon);
    s += "$mv = new_gridPlayer(this);\n$mv.grid = $g;\n"
         "$tl = new_gridTimeline(this);\n$tl.grid = $g;\n$mv.timeline = $tl;\n"
         "$created = 0;\n"
         "event $g.getGridObject(\"house01\").onCreateInstance :: ($c) { $created = $created + 1; }\n"
         "event $g.getGridObject(\"street-light01\").onCreateInstance :: ($c) { $created = $created + 1; }\n"
         "$catalogue = " + std::string(kImportRunCatalogue) + ";\n$plants = " + kImportRunPlants + ";\n" + place +
         "veskOsmAreaSize(" + n + ", " + n + ", 1);\n"
         "print(\"import \" + veskOsmImportStart(" + n + ", " + n + ", " + flags + "));\n"
         "thread :: {\n"
         "  while (veskOsmImportStatus()[0] == 1) { skip_frame; }\n"
         "  $s = veskOsmImportStatus();\n"
         "  print(\"imported \" + $s[0] + \" '\" + $s[3] + \"'\");\n"
         "  $calls = 0;\n  $steps = \"\";\n  $last = \"\";\n  $done = false;\n"
         "  while (!$done) {\n"
         "    $done = $g.veskOsmApply($mv, $catalogue, $plants, " + budget + ");\n"
         "    $calls = $calls + 1;\n"
         "    $s = veskOsmImportStatus();\n"
         "    $step = \"\" + $s[0] + \".\" + $s[1];\n"
         "    if ($step != $last) { $steps = $steps + \" \" + $step; $last = $step; }\n"
         "    if (!$done) { skip_frame; }\n"
         "  }\n"
         "  print(\"applied \" + $s[0] + \" \" + $s[2] + \" after \" + $calls + \" calls, \" + $created + \" created\");\n"
         "  print(\"steps\" + $steps);\n"
         "  print(\"save \" + $g.saveToFile(\"userdata/import.grid\") + \" \" + $tl.saveToFile(\"userdata/import.timeline\"));\n"
         "  print(\"reload \" + $g.loadFromFile(\"userdata/import.grid\") + \" \" + $g.saveToFile(\"userdata/reloaded.grid\"));\n"
         "  ";
    if (o.resave)
        s += "print(\"resave \" + $g.loadFromFile(\"userdata/reloaded.grid\") + \" \" + $g.saveToFile(\"userdata/resaved.grid\"));\n  ";
    if (o.more)
        s += "$g.setSize(1, 1);\n  $g.setSize(" + n + ", " + n + ");\n"
             "  $replay = new_gridTimeline(this);\n  $replay.grid = $g;\n"
             "  print(\"replay \" + $replay.loadFromFile(\"userdata/import.timeline\"));\n"
             "  $replay.applyChanges(0, 0, 0);\n"
             "  print(\"replayed \" + $g.saveToFile(\"userdata/replayed.grid\"));\n  "
             "$g.setSize(1, 1);\n  $g.setSize(" + n + ", " + n + ");\n  $tl.clear();\n"
             "  print(\"import again \" + veskOsmImportStart(" + n + ", " + n + ", " + flags + "));\n"
             "  while (veskOsmImportStatus()[0] == 1) { skip_frame; }\n"
             "  while (!$g.veskOsmApply($mv, $catalogue, $plants, " + budget + ")) { skip_frame; }\n"
             "  print(\"save again \" + $g.saveToFile(\"userdata/again.grid\") + \" \" + $tl.saveToFile(\"userdata/again.timeline\"));\n  ";
    s += "quit();\n};\n";
    return s;
}

// One of the game's own maps, which the furnishing takes square and yard templates from: a paved
// court of 36 x 18 cells walled in by one-cell barns, with trees and bushes in it.
inline std::string importRunCourtMap() {
    constexpr int kW = 40, kL = 22;
    std::vector<std::pair<std::int16_t, std::uint16_t>> cells(kW * kL, {512, 0});
    std::vector<GridItemRecord> items;
    for (int z = 1; z <= kL - 2; ++z)
        for (int x = 1; x <= kW - 2; ++x) {
            if (x >= 2 && x <= kW - 3 && z >= 2 && z <= kL - 3)
                cells[static_cast<std::size_t>(z * kW + x)].second = 8 | 2;  // painted whole, paint 2
            else
                items.push_back({.templateIndex = 0, .x = static_cast<std::int16_t>(x), .height = 512, .z = static_cast<std::int16_t>(z)});
        }
    for (int k = 0; k < 8; ++k)
        items.push_back({.templateIndex = static_cast<std::uint16_t>(1 + k % 2), .rotation = static_cast<std::uint8_t>(k % 4),
                         .x = static_cast<std::int16_t>(4 + 4 * k), .height = 512, .z = static_cast<std::int16_t>(k % 2 ? 5 : 15)});
    return gridFile({.width = kW, .height = kL},
                    {gridTerrain(cells), gridItemSection({"barn01", "tree1", "bush1"}, items, std::vector<std::string>(items.size()))});
}

// The game: the start script, one model and script per template, and a map of its own.
inline void writeImportRunGame(const GameFolder& game, const std::vector<RunTemplate>& templates, const std::string& init) {
    GsArchive metro;
    metro.stored("scripts/init.script", init);
    metro.stored("maps/berlin.grid", importRunCourtMap());
    for (const RunTemplate& t : templates) {
        metro.stored("osm/" + t.name + ".object", "no model");
        metro.stored("osm/" + t.name + ".script",
                     "this.width = " + std::to_string(t.width) + ";\nthis.length = " + std::to_string(t.length) +
                         ";\nthis.type = " + std::to_string(t.type) + ";\nthis.flags = " + std::to_string(t.flags) +
                         ";\nthis.connections = " + std::to_string(t.connections) +
                         ";\nthis.connections2 = " + std::to_string(t.edges) + ";\n");
    }
    game.archive("metro.gs", metro);
}

inline constexpr std::uint32_t kImportRunTerrainTag = 0x07010000;

// The sections of a map file by tag, after its 32-byte header. The cell cover bits (8 to 11 and 14)
// of the terrain section are left out: loading clears them and only the map renderer's cover pass
// makes them again.
inline std::map<std::uint32_t, std::string> importRunMapSections(const std::string& file) {
    std::map<std::uint32_t, std::string> out;
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, file.data() + at, 4);
        return v;
    };
    for (std::size_t p = 32; p + 8 <= file.size();) {
        const std::size_t end = std::min<std::size_t>(p + 8 + u32(p + 4), file.size());
        std::string payload = file.substr(p + 8, end - p - 8);
        if (u32(p) == kImportRunTerrainTag)
            for (std::size_t c = 3; c < payload.size(); c += 4) payload[c] = static_cast<char>(payload[c] & ~0x4F);
        out[u32(p)] = payload;
        p = end;
    }
    return out;
}

// The number that `text` follows in the log, or -1.
inline long importRunNumberAfter(const std::string& log, const std::string& text) {
    const std::size_t at = log.find(text);
    return at == std::string::npos ? -1 : std::strtol(log.c_str() + at + text.size(), nullptr, 10);
}

// The number that `text` comes right after in the log, or -1.
inline long importRunNumberBefore(const std::string& log, const std::string& text) {
    std::size_t at = log.find(text);
    if (at == std::string::npos) return -1;
    while (at > 0 && log[at - 1] >= '0' && log[at - 1] <= '9') --at;
    return std::strtol(log.c_str() + at, nullptr, 10);
}

} // namespace vesk::test
