#pragma once
// A real engine's 64 x 64 grid with item templates made through "loadGridObject", and a map of
// chosen templates and items put in place of the loaded one.
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_shapes.h"
#include "tests/engine/scripted_game.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

using Item = engine::GridData::Item;

struct Tpl {
    int width = 1, length = 1, type = 20;
    std::uint32_t flags = 0;
    int height = 1;  // whole units
    int connections = 0;
    bool isSwitch = false;
    int negHeight = 0;
};

// A 64 x 64 map; templates are made by name and the map is replaced by `build`.
struct ItemGame : ScriptedGame {
    explicit ItemGame(const std::string& init = "$g = new_grid(this);\n$g.setSize(64, 64);\n",
                      std::vector<std::pair<std::string, std::string>> files = {})
        : ScriptedGame(init, withTemplateModel(std::move(files))) {}
    static std::vector<std::pair<std::string, std::string>> withTemplateModel(
        std::vector<std::pair<std::string, std::string>> files) {
        files.emplace_back("t/a.object", "m");
        return files;
    }
    script::Value tpl(const std::string& name, const Tpl& t) {
        const std::u16string n(name.begin(), name.end());
        const script::Value obj = call(u"loadGridObject", {script::Value::string(n), script::Value::string(u"/t/a.object")});
        vm().setMember(obj, u"width", script::Value::integer(t.width));
        vm().setMember(obj, u"length", script::Value::integer(t.length));
        vm().setMember(obj, u"type", script::Value::integer(t.type));
        vm().setMember(obj, u"flags", script::Value::integer(static_cast<std::int32_t>(t.flags)));
        vm().setMember(obj, u"height", script::Value::integer(t.height));
        vm().setMember(obj, u"connections", script::Value::integer(t.connections));
        vm().setMember(obj, u"negHeight", script::Value::integer(t.negHeight));
        if (t.isSwitch) obj.objectPtr()->var(u"veskSwitch") = script::Value::integer(1);
        objects[name] = obj;
        return obj;
    }
    // A fresh map object (so the item index is rebuilt) with these templates and items.
    engine::GridData& build(std::vector<std::string> names, std::vector<Item> items, int baseHeight = 512) {
        auto map = grid()->data ? std::make_shared<engine::GridData>(*grid()->data) : std::make_shared<engine::GridData>();
        if (map->width == 0) {
            map->width = map->height = 64;
            map->heights.assign(64 * 64, 0);
            map->cellFlags.assign(64 * 64, 0);
        }
        map->templateNames = std::move(names);
        map->items = std::move(items);
        map->itemNames.assign(map->items.size(), "");
        map->baseHeight = static_cast<std::uint16_t>(baseHeight);
        grid()->data = map;
        return *map;
    }
    engine::GridData& map() { return *grid()->data; }
    bool conflict(std::uint32_t a, std::uint32_t b) { return engine::gridItemsConflict(vm(), grid(), a, b); }
    std::map<std::string, script::Value> objects;

    // The world point at the centre of cell (x, z) of the current map, at height 0.
    std::pair<float, float> cellCentre(int x, int z) {
        const float cs = map().cellSize;
        return {(static_cast<float>(x) + 0.5f - static_cast<float>(map().width) / 2) * cs,
                (static_cast<float>(z) + 0.5f - static_cast<float>(map().height) / 2) * cs};
    }
    // Gives the map view `view` what a script gives it: a fixed camera looking straight down on
    // world (x, z) from `height` above, and a 10 x 10 viewport at the desktop origin, so that the
    // view's point (5, 5) looks along the vertical through (x, z). Later calls move the camera.
    void lookDownAt(script::Object* view, float x, float z, float height = 100) {
        const script::Value v = script::Value::object(view);
        script::Value camera = vm().resolve(vm().getMember(v, u"camera"));
        if (!camera.is(script::Tag::Object)) {
            camera = vm().call(*vm().findGlobal(u"new_fixedCamera"), {script::Value::object(engine->root.get())});
            const script::Value viewport = vm().call(*vm().findGlobal(u"new_viewport"), {script::Value::null()});
            vm().setMember(viewport, u"width", script::Value::number(10));
            vm().setMember(viewport, u"height", script::Value::number(10));
            vm().setMember(v, u"camera", camera);
            vm().setMember(v, u"viewport", viewport);
        }
        // A quarter turn about x takes the camera's -z (its line of sight) to -y.
        vm().setMember(camera, u"orientation", script::Value::quat(-0.70710678f, 0, 0, 0.70710678f));
        vm().setMember(camera, u"offset", script::Value::vector(0, 0, height));
        vm().setMember(camera, u"position", script::Value::vector(x, 0, z));
    }
    void lookDownAtCell(script::Object* view, int x, int z) {
        const auto [wx, wz] = cellCentre(x, z);
        lookDownAt(view, wx, wz);
    }
};

inline Item at(std::uint16_t t, int x, int z, int height = 512, std::uint32_t flags = 0, std::uint32_t link = 0, int rotation = 0) {
    Item i;
    i.templateIndex = t;
    i.x = static_cast<std::int16_t>(x);
    i.z = static_cast<std::int16_t>(z);
    i.height = static_cast<std::int16_t>(height);
    i.flags = flags;
    i.link = link;
    i.rotation = static_cast<std::uint8_t>(rotation);
    return i;
}

} // namespace vesk::test
