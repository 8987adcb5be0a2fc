#pragma once
// A grid object on a display of the recording device, for the map renderer's tests: install a
// map, build its terrain cache, and add item templates with one-triangle models and colour maps.
#include "engine/display.h"
#include "engine/map/colormap.h"
#include "engine/map/grid_object.h"
#include "engine/maprender/render_cache.h"
#include "engine/objects/model_obj.h"
#include "render/model_files.h"
#include "tests/engine/display_world.h"
#include "tests/engine/terrain_fixture.h"
#include "tests/support/log_capture.h"

#include <memory>
#include <string>
#include <vector>

namespace vesk::test {

struct CacheWorld {
    DisplayWorld world;
    engine::Display* display = nullptr;
    script::ClassInfo gridClass{"gsGrid"};
    script::ClassInfo objectClass{"gsObject"};
    script::ClassInfo mapClass{"gsColorMap"};
    script::Ref<engine::GridObj> grid{new engine::GridObj(&gridClass)};
    std::vector<script::Ref<script::Object>> keep;

    CacheWorld() { display = world.installAsCurrent(); }
    script::VM& vm() { return world.vm; }
    void install(engine::GridData map) {
        grid->data = std::make_shared<engine::GridData>(std::move(map));
        ++grid->mapGeneration;
    }
    std::string ensure() {
        return logOf([&] { engine::ensureGridCache(*display, vm(), grid.get()); });
    }
    engine::TerrainCache& cache() { return *grid->renderCache; }
    // A template object with a one-triangle model of `materials` materials.
    engine::ObjectObj* templateObject(const std::string& name, int materials = 1) {
        auto* o = new engine::ObjectObj(&objectClass);
        keep.emplace_back(o);
        render::ObjectData model;
        model.mesh = triangleMesh();
        model.materials.resize(static_cast<std::size_t>(materials));
        o->model = std::make_shared<render::ObjectData>(std::move(model));
        o->modelPath = "t/" + name + ".object";
        grid->templateObjects[name] = o;
        return o;
    }
    engine::ColormapObj* colorMap(std::vector<std::uint32_t> pixels) {
        auto* c = new engine::ColormapObj(&mapClass);
        keep.emplace_back(c);
        c->pixels = std::move(pixels);
        return c;
    }
};

} // namespace vesk::test
