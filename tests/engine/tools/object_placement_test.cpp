// The parts of object templates: what a template's "onPlace" lists for a preview item is laid
// through the road and track block layers or added as linked previews, turned with the item, with
// the map view's tool members set while a block is laid and restored after.
#include "core/log.h"
#include "engine/map/grid_edit.h"
#include "engine/tools/object_placement.h"
#include "engine/tools/preview.h"
#include "tests/engine/tools/object_tool_game.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vesk;
using namespace vesk::test;

namespace {

// The templates of these tests and the parts their scripts list.
std::vector<ScriptTemplate> placementTemplates() {
    return {
        // Seven values: one group, a road block of kind 5 with tool type 2, and two left over.
        {"depot", "width = 8; length = 8; type = 20; height = 1", "0x20005, 0, 0.5, 0, 0x11, 9, 4"},
        // A track block (kind 9), an int kind that lays nothing but sets the tool type, a track
        // block of kind 8 (tool mode unchanged).
        {"yard", "width = 4; length = 4; type = 20; height = 1", "9, 1, -1.0, 2, 0x01, 0x30000, 0, 0, 0, 0, 8, 0, 0.25, 0, 0x04"},
        // An object part, a part naming no template, and a second object part.
        {"hall", "width = 6; length = 4; type = 20; height = 1", "\"kiosk\", 1, 0, 2, 1, \"nowhere\", 0, 0, 0, 0, \"kiosk\", 0, 1, 0, 0"},
        {"kiosk", "width = 2; length = 1; type = 20; height = 1", ""},
        // Lists its parts, then fails with a C++ exception (the native is replaced by the test).
        {"broken", "width = 4; length = 4; type = 20; height = 1", ""},
    };
}

const char* kBrokenOnPlace =
    "event $broken.onPlace :: ($parts, $x, $y, $z, $r) { appendParts($parts, array[5, 0, 0, 0, 0x11, \"kiosk\", 0, 0, 0, 0]); "
    "audio_speakers(); };\n";

// Adds a preview of `name` and places its parts inside one edit batch, as the place tool's move
// handler does; returns the preview.
std::uint32_t previewWithParts(ObjectToolGame& g, const char* name, int x, int z, int rotation) {
    engine::GridEditBatch batch(g.vm(), g.grid());
    const int p = engine::toolAddPreview(g.vm(), g.view(), g.grid(), name, x, 512, z, rotation, 0, -1);
    EXPECT_GE(p, 0) << name;
    engine::placeObject(g.vm(), g.control(), g.grid(), static_cast<std::uint32_t>(p));
    return static_cast<std::uint32_t>(p);
}

TEST(ObjectPlacement, BlockPartsAreLaidTurnedWithTheToolMembersOfTheirKind) {
    ObjectToolGame g(placementTemplates());
    g.standardMap();
    RecordedBlockLayers layers;
    const struct Case {
        const char* name;
        int x, z, rotation;
        std::vector<LaidBlock> want;
    } cases[] = {
        // Turned once, (dx, dz) = (0, 0) on an 8 x 8 item is (x, z + 4); 0x11 turned is 0x44;
        // 0.5 units above the item's level 512.
        {"depot", 4, 2, 1, {{true, 4, 6, 0x44, -1, 640, 3, 2}}},
        {"depot", 4, 2, 0, {{true, 4, 2, 0x11, -1, 640, 3, 2}}},
        {"depot", 4, 2, 2, {{true, 8, 6, 0x11, -1, 640, 3, 2}}},
        {"depot", 4, 2, 3, {{true, 8, 2, 0x44, -1, 640, 3, 2}}},
        // Kind 9 sets tool mode 6; kind 8 leaves the mode but the tool type of the kind before it
        // (3) was replaced by its own (0).
        {"yard", 9, 9, 0, {{false, 10, 11, 0x01, 9, 256, 6, 0}, {false, 9, 9, 0x04, 8, 576, 6, 0}}},
        {"yard", 9, 9, 1, {{false, 11, 8, 0x40, 9, 256, 6, 0}, {false, 9, 9, 0x01, 8, 576, 6, 0}}},
    };
    for (const Case& c : cases) {
        g.setViewInt(u"toolMode", 1);
        g.setViewInt(u"toolType", 7);
        layers.laid.clear();
        previewWithParts(g, c.name, c.x, c.z, c.rotation);
        EXPECT_EQ(layers.laid, c.want) << c.name << " turned " << c.rotation;
        EXPECT_EQ(g.viewInt(u"toolMode"), 1) << c.name;
        EXPECT_EQ(g.viewInt(u"toolType"), 7) << c.name;
        engine::toolClearPreview(g.vm(), g.view(), g.grid());
    }
    for (const std::string& e : g.errors) ADD_FAILURE() << e;
}

TEST(ObjectPlacement, ObjectPartsBecomeAttachedPreviewsOfTheItem) {
    // A 6 x 4 hall at (8, 6) lists the 2 x 1 kiosk at (1, 2) turned once and at (0, 0) one unit
    // up; the part of no template is left out. Turned, each kiosk keeps its place on the hall:
    // the hall's footprint is 4 x 6 turned once or three times, and a turned kiosk 1 x 2.
    struct Want {
        int x, z, rotation, level;
    };
    const struct Case {
        int rotation;
        Want kiosks[2];
    } cases[] = {
        {0, {{9, 8, 1, 512}, {8, 6, 0, 768}}},
        {1, {{10, 9, 2, 512}, {8, 10, 1, 768}}},
        {2, {{11, 7, 3, 512}, {12, 9, 2, 768}}},
        {3, {{9, 7, 0, 512}, {11, 6, 3, 768}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        ObjectToolGame g(placementTemplates());
        g.standardMap();
        const std::uint32_t hall = previewWithParts(g, "hall", 8, 6, c.rotation);
        ASSERT_EQ(g.state().previewItems.size(), 3u);
        for (int i = 0; i < 2; ++i) {
            const Want& want = c.kiosks[i];
            const engine::GridData::Item& part = g.map().items[g.state().previewItems[static_cast<std::size_t>(i + 1)]];
            EXPECT_EQ(g.map().templateNames[part.templateIndex], "kiosk");
            EXPECT_EQ(std::make_tuple(int{part.x}, int{part.z}, int{part.rotation}, int{engine::mapHeightOf(g.map(), part.height)}),
                      std::make_tuple(want.x, want.z, want.rotation, want.level))
                << i;
            EXPECT_EQ(part.flags & (engine::kItemTemp | 0x2000000u), engine::kItemTemp | 0x2000000u) << i;
            EXPECT_EQ(part.link, hall + 1) << i;
        }
    }
}

TEST(ObjectPlacement, AFailingOnPlaceGivesOneErrorAndNoParts) {
    ObjectToolGame g(placementTemplates(), kBrokenOnPlace);
    engine::implementGlobal(g.vm(), u"audio_speakers", [](script::VM&, script::Object*, int, const script::Value*) -> script::Value {
        throw std::runtime_error("the parts broke");
    });
    g.standardMap();
    RecordedBlockLayers layers;
    g.setViewInt(u"toolMode", 2);
    std::uint32_t p = 0;
    const std::string log = logOf([&] { p = previewWithParts(g, "broken", 9, 9, 0); });
    EXPECT_EQ(occurrences(log, "onPlace broken: the parts broke"), 1u) << log;
    EXPECT_EQ(occurrences(log, "[error]"), 1u) << log;
    EXPECT_TRUE(layers.laid.empty());
    EXPECT_EQ(g.state().previewItems, (std::vector<std::uint32_t>{p}));
    EXPECT_FALSE(g.map().items[p].removed);
    EXPECT_EQ(g.viewInt(u"toolMode"), 2);
}

TEST(ObjectPlacement, DISABLED_MissingBlockLayersWarnOnce) {
    if (!test::isChildProcess()) return;
    ObjectToolGame g(placementTemplates());
    g.standardMap();
    engine::toolBlocks() = {};  // as before the laying tools register theirs
    previewWithParts(g, "depot", 4, 2, 0);
    previewWithParts(g, "yard", 9, 9, 0);
    previewWithParts(g, "depot", 4, 2, 1);
}

TEST(ObjectPlacement, MissingBlockLayersWarnOncePerProcess) {
    const ChildResult r = runTestInChild("ObjectPlacement.DISABLED_MissingBlockLayersWarnOnce");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(occurrences(r.err, "[warn] placeObject: no road block tool registered, the parts of depot are left out"), 1u)
        << r.err;
    EXPECT_EQ(occurrences(r.err, "placeObject: no "), 1u) << r.err;
}

} // namespace
