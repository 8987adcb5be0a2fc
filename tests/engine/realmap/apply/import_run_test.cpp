// The whole import through `vesk-tool run`: a game whose start script imports the area of a real
// map extract from the loopback server, applies it frame by frame and saves the map and the
// timeline; a second run imports the same area from the answer cache.
#include "core/bytes.h"
#include "engine/map/grid.h"
#include "engine/map/grid_file.h"
#include "engine/map/timeline.h"
#include "tests/engine/realmap/osm_extracts.h"
#include "tests/support/bytes_text.h"
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/grid_file_builder.h"
#include "tests/support/map_tiles.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace vesk;
using testing::HasSubstr;
using testing::Not;

namespace {

// An item template of the synthetic game: a model file and the script that gives its size, type
// and, for road pieces, its flags and connections.
struct RunTemplate {
    const char* name;
    int width, length, type;
    int flags = 0, connections = 0, edges = 0;  // edges: the piece's sides on the map's edge
};

// The templates the import's phases look for by name, and the buildings of the catalogue.
const RunTemplate kRunTemplates[] = {
    // blocks of 4 x 4 cells where streets and rails leave the map: the end on the map's edge,
    // open inwards, and a straight piece behind it (rails connect in the second byte)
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

constexpr std::uint32_t kRunTerrainTag = 0x07010000;

const char* const kRunCatalogue =
    "map[\"residential\", [\"house01\", \"house02\"], \"blockhouses\", [\"cityhouse01\"],"
    " \"commercial\", [\"office01\"], \"industry\", [\"shed01\"], \"farm\", [\"barn01\"]]";
const char* const kRunPlants = "[\"tree1\", \"tree2\", \"tree5\", \"bush1\"]";

// The start script: loads the templates into a fresh map of the area's size, starts the import,
// waits for it, applies it frame by frame noting each new state and step of the import's status,
// saves the map and the timeline, and loads the saved map and saves it again; with `more` it then
// replays the saved timeline onto a new map and saves that, and imports the area once more onto
// a new map and saves that.
std::string importRunScript(const test::ConvertedExtract& extract, int size, const test::TempDir& user, const char* budget,
                            bool more) {
    const std::string n = std::to_string(size);
    std::string s = "init_userdata(\"" + user.path().string() + "\");\n$g = new_grid(this);\n$g.setSize(" + n + ", " + n + ");\n";
    for (const RunTemplate& t : kRunTemplates)
        s += std::string("$g.loadGridObject(\"") + t.name + "\", \"/metro/osm/" + t.name + ".object\");\n";
    char place[96];
    std::snprintf(place, sizeof place, "veskOsmPlaceArea(%.9f, %.9f);\n", extract.lat, extract.lon);
    s += "$mv = new_gridPlayer(this);\n$mv.grid = $g;\n"
         "$tl = new_gridTimeline(this);\n$tl.grid = $g;\n$mv.timeline = $tl;\n"
         "$created = 0;\n"
         "event $g.getGridObject(\"house01\").onCreateInstance :: ($c) { $created = $created + 1; }\n"
         "event $g.getGridObject(\"street-light01\").onCreateInstance :: ($c) { $created = $created + 1; }\n"
         "$catalogue = " + std::string(kRunCatalogue) + ";\n$plants = " + kRunPlants + ";\n" + place +
         "veskOsmAreaSize(" + n + ", " + n + ", 1);\n"
         "print(\"import \" + veskOsmImportStart(" + n + ", " + n + ", 63));\n"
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
    if (more)
        s += "$g.setSize(1, 1);\n  $g.setSize(" + n + ", " + n + ");\n"
             "  $replay = new_gridTimeline(this);\n  $replay.grid = $g;\n"
             "  print(\"replay \" + $replay.loadFromFile(\"userdata/import.timeline\"));\n"
             "  $replay.applyChanges(0, 0, 0);\n"
             "  print(\"replayed \" + $g.saveToFile(\"userdata/replayed.grid\"));\n  "
             "$g.setSize(1, 1);\n  $g.setSize(" + n + ", " + n + ");\n  $tl.clear();\n"
             "  print(\"import again \" + veskOsmImportStart(" + n + ", " + n + ", 63));\n"
             "  while (veskOsmImportStatus()[0] == 1) { skip_frame; }\n"
             "  while (!$g.veskOsmApply($mv, $catalogue, $plants, " + budget + ")) { skip_frame; }\n"
             "  print(\"save again \" + $g.saveToFile(\"userdata/again.grid\") + \" \" + $tl.saveToFile(\"userdata/again.timeline\"));\n  ";
    s += "quit();\n};\n";
    return s;
}

// One of the game's own maps, which the furnishing takes square and yard templates from: a paved
// court of 36 x 18 cells (about the size of the larger yard behind the extract's house rows)
// walled in by one-cell barns, with trees and bushes in it.
std::string importRunCourtMap() {
    constexpr int kW = 40, kL = 22;
    std::vector<std::pair<std::int16_t, std::uint16_t>> cells(kW * kL, {512, 0});
    std::vector<test::GridItemRecord> items;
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
    return test::gridFile({.width = kW, .height = kL},
                          {test::gridTerrain(cells), test::gridItemSection({"barn01", "tree1", "bush1"}, items,
                                                                           std::vector<std::string>(items.size()))});
}

// The game: the start script, one model and script per template, and a map of its own.
void writeImportRunGame(const test::GameFolder& game, const std::string& init) {
    test::GsArchive metro;
    metro.stored("scripts/init.script", init);
    metro.stored("maps/berlin.grid", importRunCourtMap());
    for (const RunTemplate& t : kRunTemplates) {
        metro.stored(std::string("osm/") + t.name + ".object", "no model");
        metro.stored(std::string("osm/") + t.name + ".script",
                     "this.width = " + std::to_string(t.width) + ";\nthis.length = " + std::to_string(t.length) +
                         ";\nthis.type = " + std::to_string(t.type) + ";\nthis.flags = " + std::to_string(t.flags) +
                         ";\nthis.connections = " + std::to_string(t.connections) +
                         ";\nthis.connections2 = " + std::to_string(t.edges) + ";\n");
    }
    game.archive("metro.gs", metro);
}

// The kinds of a saved timeline's actions, oldest first, each run of one kind written once with
// its length ("patch", "curve x12", ...), groups as "{name: ...}". The variation and placement
// extras that follow a create belong to it and are left out.
std::string importRunTimelineOutline(const Bytes& file) {
    const auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 | static_cast<std::uint32_t>(file[at + 3]) << 24);
    };
    const auto kindName = [](std::uint32_t kind) -> std::string {
        switch (kind) {
        case engine::kActionCreate: return "create";
        case engine::kActionDelete: return "delete";
        case engine::kActionPatch: return "patch";
        case engine::kActionPaintEdges: return "paint edges";
        case engine::kActionCurve: return "curve";
        case engine::kActionProcBuilding: return "building";
        default: {
            char text[16];
            std::snprintf(text, sizeof text, "%08X", kind);
            return text;
        }
        }
    };
    std::function<std::string(const engine::ActionList&)> outline = [&](const engine::ActionList& newestFirst) {
        std::vector<const engine::Action*> actions;
        for (const engine::Action& a : newestFirst)
            if (a.kind != engine::kActionExtras && a.kind != engine::kActionVariation) actions.insert(actions.begin(), &a);
        std::string out;
        for (std::size_t i = 0; i < actions.size();) {
            const engine::Action& a = *actions[i];
            if (!out.empty()) out += ", ";
            if (a.kind == engine::kActionGroup) {
                out += "{" + a.groupName + ": " + outline(a.children) + "}";
                ++i;
                continue;
            }
            std::size_t run = 1;
            while (i + run < actions.size() && actions[i + run]->kind == a.kind) ++run;
            out += kindName(a.kind) + (run > 1 ? " x" + std::to_string(run) : "");
            i += run;
        }
        return out;
    };
    if (file.size() < 16 || u32(0) != engine::kTimelineMagic) return "not a timeline";
    std::string out;
    for (std::size_t p = 16; p + 16 <= file.size();) {
        const std::size_t end = std::min<std::size_t>(p + 8 + u32(p + 4), file.size());
        if (u32(p) == engine::kTimelineDayTag) {
            engine::ActionList day;
            engine::readTimelineActions(file, p + 16, end, day);
            out += "day " + std::to_string(u32(p + 8)) + ": " + outline(day) + "\n";
        }
        p = end;
    }
    return out;
}

// The sections of a map file by tag, after its 32-byte header. The cell cover bits (8 to 11 and 14)
// of the terrain section are left out: loading clears them and only the map renderer's cover pass
// makes them again.
std::map<std::uint32_t, std::string> importRunMapSections(const std::string& file) {
    std::map<std::uint32_t, std::string> out;
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, file.data() + at, 4);
        return v;
    };
    for (std::size_t p = 32; p + 8 <= file.size();) {
        const std::size_t end = std::min<std::size_t>(p + 8 + u32(p + 4), file.size());
        std::string payload = file.substr(p + 8, end - p - 8);
        if (u32(p) == kRunTerrainTag)
            for (std::size_t c = 3; c < payload.size(); c += 4) payload[c] = static_cast<char>(payload[c] & ~0x4F);
        out[u32(p)] = payload;
        p = end;
    }
    return out;
}

// The number that `text` follows in the log, or -1.
long importRunNumberAfter(const std::string& log, const std::string& text) {
    const std::size_t at = log.find(text);
    return at == std::string::npos ? -1 : std::strtol(log.c_str() + at + text.size(), nullptr, 10);
}

// The number that `text` comes right after in the log, or -1.
long importRunNumberBefore(const std::string& log, const std::string& text) {
    std::size_t at = log.find(text);
    if (at == std::string::npos) return -1;
    while (at > 0 && log[at - 1] >= '0' && log[at - 1] <= '9') --at;
    return std::strtol(log.c_str() + at, nullptr, 10);
}

} // namespace

// West Oakland rather than the smaller extract: only it has a furniture point, car parks, a
// terrace and traffic signals, so that every summary line of the furnishing counts something.
TEST(OsmImportRun, ARealExtractImportedAppliedAndSavedThenAgainFromTheCache) {
    const std::string file = "West-Oakland.osm.bz2";
    ASSERT_TRUE(std::filesystem::exists(test::kOsmnxExtracts + file)) << "scripts/setup-deps installs python-osmnx-doc";
    test::TempDir work;
    const test::ConvertedExtract extract = test::convertExtract(file, work.path());
    ASSERT_GT(extract.buildings, 0);

    test::TileServer server;
    ASSERT_TRUE(server.running());
    server.put("/interpreter", test::bytesOf(extract.answer));
    server.setDefault(test::magickTile("png", 256, {128, 0, 0}));  // terrarium tiles of 0 m
    std::string services = "street " + server.base() + "\naerial " + server.base() + "\nelevation " + server.base() + "\n";
    for (int k = 1; k <= 5; ++k) services += "overpass" + std::to_string(k) + " " + server.base() + "/interpreter\n";
    const std::filesystem::path servicesFile = test::writeFile(work / "services.txt", services + "connect-timeout 5000\n");

    // The first game applies the import with a budget of 100 s a frame (one call even on a loaded
    // machine under the sanitizers), the second with none, so that every resumable phase stops
    // after each item.
    test::TempDir user;
    test::GameFolder wholeFrames, slicedFrames;
    writeImportRunGame(wholeFrames, importRunScript(extract, 160, user, "100", true));
    writeImportRunGame(slicedFrames, importRunScript(extract, 160, user, "0", false));
    test::ChildOptions o;
    o.env["VESK_OSM_SERVICES"] = servicesFile.string();
    o.env["VESK_DEBUG_OSM"] = "1";
    o.timeoutSeconds = 300;
    const auto run = [&](const test::GameFolder& game) {
        return test::runTool({"run", game.root().string(), "2000000", user.path().string()}, o);
    };

    const test::ChildResult first = run(wholeFrames);
    const std::string log = first.out + first.err;
    EXPECT_EQ(first.exitCode, 0) << log;
    for (const char* sanitizer : {"Sanitizer", "runtime error"}) EXPECT_THAT(log, Not(HasSubstr(sanitizer)));
    EXPECT_THAT(first.out, HasSubstr("[script] import true\n[script] imported 2 ''\n[script] applied 5 1.000 after 1 calls, "));
    EXPECT_THAT(first.out, HasSubstr("[script] steps 5.0\n"));
    EXPECT_THAT(first.out, HasSubstr("[script] save true true\n[script] reload true true\n"
                                     "[script] replay true\n[script] replayed true\n"
                                     "[script] import again true\n[script] save again true true\n"));
    EXPECT_GT(server.hits("/interpreter"), 0);

    // Every phase's summary line of the first import, in the order the phases write them.
    const std::size_t firstStart = log.find("] osm: the whole area's ");
    const std::string firstLog = log.substr(0, log.find("] osm: the whole area's ", firstStart + 1));
    const char* const phaseLines[] = {
        "] osm: import data: 21 roads, 22 buildings, 10 trees, 2 areas, 1 furniture points, ",  // the import
        "] osm: 1 areas painted with exact edges (",                                              // 1 ground paint
        "] osm: streets: ",                                                                      // 2 streets
        "] osm: 0 procedural buildings, 0 footprints filled with several buildings, ",            // 3 buildings
        "] osm: templates from berlin.grid: 1 squares, 1 yards\n",                              // 4 furnishing
        "] osm: 0 of 1 furniture points placed\n",
        "] osm: people: ",
        "] osm: places: ",
        " things filling squares, ",
        " squares furnished, 30 parking bays, 1 ways into car parks, 1 parking signs\n",
        " street lamps\n",
        " railings along streets by the water\n",
        " traffic lights, ",
        "] osm: advertising: ",
        "] osm: fences: ",
        " from a template of berlin.grid (",
        " yards furnished (1 from the game's maps, ",
        " things floating\n",
        " pockets of plain ground paved (",
        " grass slivers by the yards' paving closed\n",
        "] osm: placed: ",
        "] osm: trees slice ",                                                                    // 5 trees
        " objects on the timeline in ",                                                           // 6 finish
        "] osm: their creation events after ",
        "] osm: applied: ",
        "] osm: the simulation took in the import in ",
    };
    std::size_t from = 0;
    for (const char* line : phaseLines) {
        const std::size_t at = firstLog.find(line, from);
        EXPECT_NE(at, std::string::npos) << line << "\n" << firstLog;
        if (at != std::string::npos) from = at;
    }

    // The saved map holds what the import made and reloads as it was saved.
    const std::string saved = test::readFile(user / "import.grid");
    engine::GridData map;
    ASSERT_TRUE(engine::parseGridFile(asBytes(saved), map));
    const long curves = importRunNumberAfter(log, "] osm: applied: ");
    EXPECT_GT(importRunNumberBefore(log, " road pieces, 0 blocks without, "), 0);  // the blocks where streets leave the map
    EXPECT_GT(curves, 0);
    EXPECT_EQ(static_cast<long>(map.curves.size()), curves);
    const long objects = importRunNumberBefore(log, " objects on the timeline in ");
    EXPECT_EQ(static_cast<long>(map.items.size()), objects);
    int withEvents = 0;
    for (const engine::GridData::Item& item : map.items) {
        const std::string& name = map.templateNames.at(item.templateIndex);
        withEvents += name == "house01" || name == "street-light01";
    }
    const std::string created = " calls, " + std::to_string(withEvents) + " created\n";
    EXPECT_THAT(first.out, HasSubstr(created));
    EXPECT_EQ(importRunMapSections(saved), importRunMapSections(test::readFile(user / "reloaded.grid")));
    // The saved timeline replayed onto a new map gives the same ground, paint and curves. (Not all
    // items: a replayed create replaces the items it conflicts with, and the import sets
    // neighbours such as bays, row houses and fence pieces whose turned rectangles touch.)
    std::map<std::uint32_t, std::string> replayed = importRunMapSections(test::readFile(user / "replayed.grid"));
    std::map<std::uint32_t, std::string> imported = importRunMapSections(saved);
    for (const std::uint32_t itemTag : {0x07020000u, 0x07F10000u}) {
        EXPECT_TRUE(replayed.erase(itemTag) && imported.erase(itemTag)) << std::hex << itemTag;
    }
    EXPECT_EQ(replayed, imported);
    // The second import of the run, on a new map, keeps nothing of the first.
    EXPECT_EQ(test::readFile(user / "again.grid"), saved);
    EXPECT_EQ(test::readFile(user / "again.timeline"), test::readFile(user / "import.timeline"));

    // One group holds the import: the ground of phase 1, the streets and their ground, the ground
    // the furnishing painted, and the creation of every item.
    const std::string timeline = test::readFile(user / "import.timeline");
    EXPECT_EQ(importRunTimelineOutline(Bytes(timeline.begin(), timeline.end())),
              "day 0: {%9 OpenStreetMap: patch, paint edges, curve x" + std::to_string(curves) +
                  ", patch x2, paint edges, create x" + std::to_string(objects) + "}\n");

    // Again, from the answer and tile caches and in slices: no request, the same map and timeline.
    const int hits = server.totalHits();
    const test::ChildResult second = run(slicedFrames);
    EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
    for (const char* sanitizer : {"Sanitizer", "runtime error"}) EXPECT_THAT(second.out + second.err, Not(HasSubstr(sanitizer)));
    EXPECT_THAT(second.out, HasSubstr("[script] imported 2 ''\n[script] applied 5 1.000 after "));
    EXPECT_GT(importRunNumberAfter(second.out, "[script] applied 5 1.000 after "), 20);
    EXPECT_THAT(second.out, HasSubstr(created));
    // The status after each call: ground (phase 1), buildings and furnishing, trees, applied.
    EXPECT_THAT(second.out, HasSubstr("[script] steps 4.5 4.7 4.8 5.0\n"));
    EXPECT_EQ(server.totalHits(), hits);
    EXPECT_EQ(test::readFile(user / "import.grid"), saved);
    EXPECT_EQ(test::readFile(user / "import.timeline"), timeline);
}
