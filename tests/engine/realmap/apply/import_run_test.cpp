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
#include "tests/support/import_run_game.h"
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
    const std::vector<test::RunTemplate> templates = test::importRunTemplates();
    test::writeImportRunGame(wholeFrames, templates,
                             test::importRunScript(templates, {.lat = extract.lat, .lon = extract.lon, .more = true}, user));
    test::writeImportRunGame(slicedFrames, templates,
                             test::importRunScript(templates, {.lat = extract.lat, .lon = extract.lon, .budget = "0"}, user));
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
    const long curves = test::importRunNumberAfter(log, "] osm: applied: ");
    EXPECT_GT(test::importRunNumberBefore(log, " road pieces, 0 blocks without, "), 0);  // the blocks where streets leave the map
    EXPECT_GT(curves, 0);
    EXPECT_EQ(static_cast<long>(map.curves.size()), curves);
    const long objects = test::importRunNumberBefore(log, " objects on the timeline in ");
    EXPECT_EQ(static_cast<long>(map.items.size()), objects);
    int withEvents = 0;
    for (const engine::GridData::Item& item : map.items) {
        const std::string& name = map.templateNames.at(item.templateIndex);
        withEvents += name == "house01" || name == "street-light01";
    }
    const std::string created = " calls, " + std::to_string(withEvents) + " created\n";
    EXPECT_THAT(first.out, HasSubstr(created));
    EXPECT_EQ(test::importRunMapSections(saved), test::importRunMapSections(test::readFile(user / "reloaded.grid")));
    // The saved timeline replayed onto a new map gives the same ground, paint and curves. (Not all
    // items: a replayed create replaces the items it conflicts with, and the import sets
    // neighbours such as bays, row houses and fence pieces whose turned rectangles touch.)
    std::map<std::uint32_t, std::string> replayed = test::importRunMapSections(test::readFile(user / "replayed.grid"));
    std::map<std::uint32_t, std::string> imported = test::importRunMapSections(saved);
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
    EXPECT_GT(test::importRunNumberAfter(second.out, "[script] applied 5 1.000 after "), 20);
    EXPECT_THAT(second.out, HasSubstr(created));
    // The status after each call: ground (phase 1), buildings and furnishing, trees, applied.
    EXPECT_THAT(second.out, HasSubstr("[script] steps 4.5 4.7 4.8 5.0\n"));
    EXPECT_EQ(server.totalHits(), hits);
    EXPECT_EQ(test::readFile(user / "import.grid"), saved);
    EXPECT_EQ(test::readFile(user / "import.timeline"), timeline);
}
