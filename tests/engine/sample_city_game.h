#pragma once
// The sample game's city (its streets, lines, tram, living citizens and trees, with what the
// options add) under a start script that only makes the grid and loads its templates, with the
// city's map file kept whole for tests that damage or patch it.
#include "engine/map/grid_file.h"
#include "engine/map/grid_object.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/city_map_builder.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::test {

struct SampleCityGame : ScriptedGame {
    struct Parts {
        GameFiles files;
        std::string loads, map;
    };
    static Parts parts(const CityMapOptions& options = sampleCityOptions()) {
        Parts p{syntheticCityGame(options, "unused"), {}, {}};
        p.loads = takeCityTemplateLoads(p.files) + "$g.timeSpeed = 4;\n";
        for (const auto& [path, content] : p.files)
            if (path == "maps/city.grid") p.map = content;
        return p;
    }
    explicit SampleCityGame(const Parts& p = parts()) : ScriptedGame(p.loads, p.files), map(p.map) {}
    std::string map;  // the city's map file, whole
    // Loads the bytes as "loadFromFile" does (from an in-memory file); false when refused.
    bool load(const Bytes& bytes) {
        vm().vfs.write("memory/city.grid", bytes);
        return call(u"loadFromFile", {script::Value::string(u"memory/city.grid")}).toBool();
    }
    // What "saveToFile" would write now.
    Bytes save() {
        Bytes out;
        EXPECT_TRUE(engine::savedGridFile(vm(), *grid(), out));
        return out;
    }
};

} // namespace vesk::test
