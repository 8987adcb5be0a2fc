// A map-data answer of arbitrary bytes taken as far as an import takes it: read as a document
// (a tree budget of 1 MiB), classified and post-processed for a 64 x 64 grid around the seeds'
// area, published as ready and applied by the grid method "veskOsmApply" on a fresh 64 x 64 map
// with a few templates, call after call with a budget of 5 ms. Whatever the answer, the apply
// finishes within 2000 calls and no call runs longer than 2 s (the budget is checked between
// steps, so a step that hangs is a finding), and the apply state is gone afterwards.
// Run with -detect_leaks=0: the one engine of the process lives until the end by design.
#include "engine/engine.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/realmap/apply/applier.h"
#include "engine/realmap/classification.h"
#include "engine/realmap/import_finish.h"
#include "engine/realmap/json.h"
#include "script/vm.h"
#include "tests/support/game_folder.h"
#include "tests/support/overpass_builder.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace vesk;
using script::Value;

namespace {

constexpr int kApplySize = 64;

// One engine for the process: a grid, a control with a timeline, templates of each kind the
// phases look for by type, a building catalogue and the plants.
struct ApplyHarness {
    test::GameFolder game;
    test::TempDir user;
    std::unique_ptr<engine::Engine> engine;
    ApplyHarness() {
        const std::string init =
            "init_userdata(\"" + user.path().string() +
            "\");\n$g = new_grid(this);\n$g.setSize(64, 64);\n$mv = new_gridPlayer(this);\n$mv.grid = $g;\n"
            "$tl = new_gridTimeline(this);\n$tl.grid = $g;\n$mv.timeline = $tl;\n"
            "$catalogue = map[\"residential\", [\"house\", \"block\"], \"commercial\", [\"office\"]];\n"
            "$plants = [\"tree1\", \"bush1\"];\n";
        test::GsArchive scripts;
        scripts.stored("scripts/init.script", init);
        game.archive("metro.gs", scripts);
        test::GsArchive models;
        models.stored("a.object", "m");
        game.archive("t.gs", models);
        engine = std::make_unique<engine::Engine>(game.root(), user.path());
        engine->onPrint = [](const std::string&) {};
        engine->onError = [](const std::string&) {};
        engine->init(u"metro/scripts/init.script");
        struct Tpl {
            const char16_t* name;
            int width, length, type;
        };
        for (const Tpl& t : {Tpl{u"house", 1, 1, 20}, Tpl{u"block", 3, 2, 20}, Tpl{u"office", 4, 4, 20},
                             Tpl{u"tree1", 1, 1, 19}, Tpl{u"bush1", 1, 1, 19}, Tpl{u"street-light01", 1, 1, 20},
                             Tpl{u"pbench-01", 1, 1, 20}, Tpl{u"garden-fence", 1, 1, 20}}) {
            const Value obj = call(u"loadGridObject", {Value::string(t.name), Value::string(u"/t/a.object")});
            vm().setMember(obj, u"width", Value::integer(t.width));
            vm().setMember(obj, u"length", Value::integer(t.length));
            vm().setMember(obj, u"type", Value::integer(t.type));
        }
    }
    script::VM& vm() { return *engine->vm; }
    Value var(const char16_t* name) { return *engine->root->findVar(name); }
    Value call(const char16_t* method, std::vector<Value> args) {
        return vm().call(vm().getMember(var(u"g"), method), args);
    }
    // A fresh, flat map of the grid's size (a new map generation) and an empty timeline.
    void freshMap() {
        call(u"setSize", {Value::integer(1), Value::integer(1)});
        call(u"setSize", {Value::integer(kApplySize), Value::integer(kApplySize)});
        vm().call(vm().getMember(var(u"tl"), u"clear"), {});
        engine::GridData& map = *engine::asGrid(var(u"g").objectPtr())->data;
        map.cellSize = 2.5f;
        map.heights.assign(map.cells(), 0);
        map.cellFlags.assign(map.cells(), 0);
    }
};

ApplyHarness& harness() {
    static ApplyHarness* h = new ApplyHarness;
    return *h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ApplyHarness& h = harness();
    engine::OsmJson root;
    if (engine::osmJsonParseDocument(root, reinterpret_cast<const char*>(data), size, std::size_t{1} << 20) !=
        engine::OsmJsonDocument::Whole)
        return 0;  // the import ends there with its message

    // The import thread's steps after the fetch, without heights.
    const test::OverpassGrid grid = test::osmFuzzSeedGrid();
    auto record = std::make_shared<engine::ImportData>();
    record->width = grid.request.width;
    record->length = grid.request.length;
    record->flags = grid.request.flags & ~0x40;  // the map is fresh anyway
    record->centreLat = 52.5;
    record->centreLon = 13.4;
    record->waterCells.assign(static_cast<std::size_t>(record->width * record->length), 0);
    engine::OsmWorkingLists lists;
    engine::osmClassifyElements(*record, root, grid.request, lists);
    root = engine::OsmJson();
    engine::osmPostProcess(*record, lists, {});
    engine::osmSettleBuildingZones(*record, lists);
    engine::osmBuildingRows(*record);

    h.freshMap();
    engine::osmPublishImport(record);
    const Value control = h.var(u"mv"), catalogue = h.var(u"catalogue"), plants = h.var(u"plants");
    bool done = false;
    for (int calls = 0; calls < 2000 && !done; ++calls) {
        const auto t0 = std::chrono::steady_clock::now();
        done = h.vm().truthy(h.call(u"veskOsmApply", {control, catalogue, plants, Value::number(0.005f)}));
        if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(2)) __builtin_trap();
    }
    if (!done || engine::osmApplySlot()) __builtin_trap();
    return 0;
}
