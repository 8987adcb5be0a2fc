#pragma once
// The tool game of game.h with its map view in one of the area template modes, a fresh
// template state, and the pointer put over a cell by a top-down camera (the view's point (5, 5)).
#include "engine/gui/key_codes.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/template_tools.h"
#include "tests/engine/tools/game.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::test {

constexpr std::int32_t kTemplateLeft = 0x8F;
constexpr int kSelectAreaMode = 64;
constexpr int kPlaceTemplateMode = 65;

struct TemplateGame : ToolGame {
    explicit TemplateGame(int mode, const std::string& extra = "") : ToolGame(extra) {
        // The template state is one per process: every test starts from an empty one.
        engine::templateToolState() = engine::TemplateToolState{};
        engine::g_modifiers = 0;
        vm().setMember(script::Value::object(view()), u"editMode", script::Value::integer(mode));
        // The file system writes into existing folders only.
        for (const char* folder : {"templates", "shots", "my.templates"}) std::filesystem::create_directories(user / folder);
    }
    ~TemplateGame() {
        engine::templateToolState() = engine::TemplateToolState{};
        engine::g_modifiers = 0;
    }
    // A fresh flat map of side x side cells (heights 0) with the tool game's templates and these items.
    // Template names beyond the tool game's seven come after them (indices 7 on).
    engine::GridData& sizedMap(int side, std::vector<Item> items = {}, std::vector<std::string> more = {}) {
        grid()->data.reset();
        std::vector<std::string> names{"house", "pond", "yielding", "tunnel", "bridge", "attach", "ferry"};
        names.insert(names.end(), more.begin(), more.end());
        engine::GridData& m = build(std::move(names), std::move(items));
        if (m.width != side) {
            m.width = m.height = side;
            m.heights.assign(std::size_t(side) * side, 0);
            m.cellFlags.assign(std::size_t(side) * side, 0);
        }
        return m;
    }
    void pointAt(int x, int z) { lookDownAtCell(view(), x, z); }
    void moveTo(int x, int z) {
        pointAt(x, z);
        control()->mouseMove(vm(), 5, 5, 0, 0, 0);
    }
    // Left press over one cell and release over another, with Shift held at the press when `shift`.
    void drag(int x0, int z0, int x1, int z1, bool shift = false) {
        moveTo(x0, z0);
        engine::g_modifiers = shift ? 0x100 : 0;
        control()->mouseDown(vm(), 5, 5, kTemplateLeft, 0);
        pointAt(x1, z1);
        control()->mouseMove(vm(), 5, 5, 0, 0, 1);
        control()->mouseUp(vm(), 5, 5, kTemplateLeft, 0);
        engine::g_modifiers = 0;
    }
    void click(int x, int z) { drag(x, z, x, z); }
    script::Value global(const char16_t* name, std::vector<script::Value> args) {
        return vm().call(*vm().findGlobal(name), args);
    }
    void setHeights(int x0, int z0, int x1, int z1, std::int16_t h) {
        for (int z = z0; z <= z1; ++z)
            for (int x = x0; x <= x1; ++x) map().heights[std::size_t(z) * std::size_t(map().width) + std::size_t(x)] = h;
    }
    std::int16_t heightAt(int x, int z) { return map().heights[std::size_t(z) * std::size_t(map().width) + std::size_t(x)]; }
};

} // namespace vesk::test
