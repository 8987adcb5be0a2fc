#pragma once
// The piece kit, a tree (type 19) and the ToolGame templates on a flat 64 x 64 map of 3-unit cells
// (world -96..96), with the map view's camera looking straight down on the point the pointer is
// moved to, so that the curve tool's handlers see the pointer where a user puts it. Each game
// starts the curve tool's drawing state afresh and leaves no highlight behind.
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/tools/curve_road/checks.h"
#include "engine/tools/curve_road/tool.h"
#include "tests/engine/curve_maps.h"
#include "tests/engine/tools/object_tool_game.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

inline std::vector<ScriptTemplate> curveToolTemplates() {
    std::vector<ScriptTemplate> out = pieceKitTemplates();
    out.push_back({"tree", "type = 19; width = 1; length = 1; height = 1; flags = 0", ""});
    return out;
}

struct CurveToolGame : ObjectToolGame {
    explicit CurveToolGame(const std::string& extra = "") : ObjectToolGame(curveToolTemplates(), extra) {
        engine::curveToolState() = engine::CurveToolState{};
        lay({}, {});
    }
    ~CurveToolGame() {
        if (grid()) engine::clearCurveHighlight(grid());  // the highlight record holds no grid past the game
        engine::curveToolState() = engine::CurveToolState{};
    }
    engine::CurveToolState& tool() { return engine::curveToolState(); }
    // A fresh 64 x 64 map with these templates, items and curves.
    engine::GridData& lay(std::vector<std::string> names, std::vector<Item> items, std::vector<Curve> curves = {}) {
        grid()->data.reset();
        engine::GridData& m = build(std::move(names), std::move(items));
        m.cellSize = 3.0f;
        m.curves = std::move(curves);
        return m;
    }
    void setMode(int mode, int kind = 0) {
        tool().toolMode = mode;
        tool().curveKind = kind;
    }
    // The pointer moves over world (x, z).
    void move(float x, float z) {
        lookDownAt(view(), x, z);
        engine::curveToolPreview(vm(), control(), grid(), 5, 5);
    }
    void click(float x, float z) {
        lookDownAt(view(), x, z);
        engine::curveToolClick(vm(), control(), grid(), 5, 5);
    }
    // The log of a click.
    std::string clickLog(float x, float z) {
        testing::internal::CaptureStderr();
        click(x, z);
        return testing::internal::GetCapturedStderr();
    }
    int batchDepth() { return static_cast<int>(engine::gridEditState(vm(), grid()).depth); }
    // The template name of the live item at cell (x, z), empty when none.
    std::string liveTemplateAt(int x, int z) {
        for (const Item& it : map().items)
            if (!it.removed && it.x == x && it.z == z) return map().templateNames[it.templateIndex];
        return "";
    }
    std::size_t liveItems() {
        std::size_t n = 0;
        for (const Item& it : map().items) n += it.removed ? 0 : 1;
        return n;
    }
};

} // namespace vesk::test
