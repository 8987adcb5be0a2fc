#pragma once
// A real engine with a 16 x 16 map whose west half (x < 8) is water, a map view ("gsGridPlayer")
// editing it with a timeline, and item templates made by the start script, so that their
// "onCreateInstance" handlers are script handlers. The script counts the view's "onTryApplyTool",
// the timeline's "onChange" and every "onCreateInstance".
#include "engine/gui/control.h"
#include "engine/map/timeline.h"
#include "engine/tools/modes.h"
#include "tests/engine/item_game.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::test {

// Template indices of ToolGame::standardMap, in the order of its name list.
enum ToolTemplate : std::uint16_t { kHouse = 0, kPond = 1, kYielding = 2, kTunnel = 3, kBridge = 4, kAttach = 5, kFerry = 6 };

struct ToolGame : ItemGame {
    static constexpr int kSide = 16;

    explicit ToolGame(const std::string& extra = "")
        : ItemGame("$g = new_grid(this);\n$g.setSize(16, 16);\n"
                   "$mv = new_gridPlayer(this);\n$mv.grid = $g;\n"
                   "$tl = new_gridTimeline(this);\n$tl.grid = $g;\n$mv.timeline = $tl;\n"
                   "$tries = 0; $changes = 0; $created = 0;\n"
                   "event $mv.onTryApplyTool :: () { $tries = $tries + 1; };\n"
                   "event $tl.onChange :: () { $changes = $changes + 1; };\n" +
                   templateLines() + extra) {
        for (const std::string& e : errors) ADD_FAILURE() << e;
    }
    // The start script installed the templates' handlers, so each holds the root object: destroying
    // the root drops them, or root and templates would keep each other alive past the engine.
    ~ToolGame() {
        if (engine && engine->root) vm().destroy(engine->root.get());
    }
    // name, type, flags, width, length; each counts its "onCreateInstance" in $created.
    static std::string templateLines() {
        const struct {
            const char* name;
            int type;
            const char* flags;
            int width, length;
        } rows[] = {{"house", 20, "0", 1, 1},        {"pond", 16, "0", 2, 2},     {"yielding", 20, "0x200000", 1, 1},
                    {"tunnel", 20, "0x8000", 1, 1}, {"bridge", 20, "0x4000", 1, 1}, {"attach", 20, "2", 1, 1},
                    {"ferry", 17, "0x2000", 2, 2}};
        std::string out;
        for (const auto& r : rows) {
            const std::string v = std::string("$") + r.name;
            out += v + " = $g.loadGridObject(\"" + r.name + "\", \"/t/a.object\");\n" + v + ".type = " +
                   std::to_string(r.type) + "; " + v + ".flags = " + r.flags + "; " + v + ".width = " +
                   std::to_string(r.width) + "; " + v + ".length = " + std::to_string(r.length) + "; " + v +
                   ".height = 1;\nevent " + v + ".onCreateInstance :: ($c) { $created = $created + 1; };\n";
        }
        return out;
    }
    engine::GridData& standardMap(std::vector<Item> items = {}) {
        engine::GridData& m = build({"house", "pond", "yielding", "tunnel", "bridge", "attach", "ferry"}, std::move(items));
        for (int z = 0; z < m.height; ++z)
            for (int x = 0; x < m.width; ++x) {
                std::uint16_t& f = m.cellFlags[static_cast<std::size_t>(z) * m.width + x];
                f = static_cast<std::uint16_t>(x < 8 ? f | engine::kCellWater : f & ~engine::kCellWater);
            }
        return m;
    }
    script::Object* view() { return var(u"mv"); }
    engine::ControlObj* control() { return dynamic_cast<engine::ControlObj*>(view()); }
    script::Object* timeline() { return var(u"tl"); }
    engine::ToolState& state() { return *engine::toolState(view()); }
    int number(const char16_t* name) { return vm().resolve(engine->root->var(name)).toInt(); }
    // Items not removed and not previews.
    std::vector<std::uint32_t> placedItems() {
        std::vector<std::uint32_t> out;
        for (std::uint32_t i = 0; i < map().items.size(); ++i)
            if (!map().items[i].removed && !(map().items[i].flags & engine::kItemTemp)) out.push_back(i);
        return out;
    }
    // The top-level actions of the timeline's current day, oldest first.
    std::vector<const engine::Action*> actions() {
        std::vector<const engine::Action*> out;
        for (const auto& [day, list] : engine::timelineDataOf(timeline()))
            for (auto a = list.rbegin(); a != list.rend(); ++a) out.push_back(&*a);
        return out;
    }
};

} // namespace vesk::test
