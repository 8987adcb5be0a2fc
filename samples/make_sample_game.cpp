// Writes the generated part of the sample game as loose files below a folder: the city's map with
// its street, tram and house templates, the vehicle and walker models, the shader family, sounds
// and a bitmap font. The build lays them beside the hand-written files of samples/game and packs
// the whole (pack_sample.cpp).
//   vesk_make_sample_game <folder>
//
// Every file comes from the builders that the tests use for the same formats, so the sample game
// is what the tests prove the engine reads.
#include "tests/support/city_map_builder.h"
#include "tests/support/font_builder.h"
#include "tests/support/grid_file_builder.h"
#include "tests/support/model_file_builder.h"
#include "tests/support/shader_family.h"
#include "tests/support/wav_builder.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using vesk::test::GameFiles;

constexpr int kStreets = 4;    // each way: a map of 20 x 20 cells of 6 units
constexpr float kCellSize = 6;
constexpr int kMapCells = 5 * kStreets;

// The world point of a map position given in cells from the map's corner.
float worldOf(float cells) { return (cells - static_cast<float>(kMapCells) * 0.5f) * kCellSize; }

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A curved small road in the south-west block and a curved tram track in the north-east one;
// neither joins the street grid, they show the curve pieces and their lanes.
std::string curveSection() {
    vesk::test::GridCurveRecord road;
    road.startPoint[0] = worldOf(3.2f);
    road.startPoint[2] = worldOf(13.5f);
    road.startDir[0] = 1;
    road.startDir[1] = 0;
    road.endPoint[0] = worldOf(6.5f);
    road.endPoint[2] = worldOf(16.8f);
    road.endDir[0] = 0;
    road.endDir[1] = 1;
    road.startHandle = road.endHandle = 10;
    road.kindWord = 0;  // small road
    road.name = "Crescent";
    vesk::test::GridCurveRecord tram = road;
    tram.startPoint[0] = worldOf(13.2f);
    tram.startPoint[2] = worldOf(3.5f);
    tram.endPoint[0] = worldOf(16.5f);
    tram.endPoint[2] = worldOf(6.8f);
    tram.kindWord = 9;  // tram track
    tram.name = "Loop";
    return vesk::test::gridCurveSection({road, tram});
}

// Procedural buildings on the blocks' free ground: square and L-shaped footprints of a few floors.
std::string buildingSection() {
    std::vector<vesk::test::GridBuildingRecord> records;
    const float blocks[][2] = {{8.3f, 13.3f}, {13.3f, 13.3f}, {8.3f, 3.3f}, {3.3f, 8.3f}, {13.3f, 8.6f}};
    for (std::size_t i = 0; i < std::size(blocks); ++i) {
        const float x0 = worldOf(blocks[i][0]), z0 = worldOf(blocks[i][1]);
        const float w = 12 + 3 * static_cast<float>(i % 3);
        vesk::test::GridBuildingRecord b;
        b.type = static_cast<std::uint8_t>(i % 4);
        b.height = 9 + 4 * static_cast<float>(i % 3);
        b.roofHeight = i % 2 == 0 ? 3.0f : 0.0f;
        if (i % 2 == 0)
            b.corners = {{x0, z0}, {x0 + w, z0}, {x0 + w, z0 + w}, {x0, z0 + w}};
        else
            b.corners = {{x0, z0}, {x0 + w, z0}, {x0 + w, z0 + w / 2}, {x0 + w / 2, z0 + w / 2}, {x0 + w / 2, z0 + w}, {x0, z0 + w}};
        b.frontX = x0 + w / 2;
        b.frontZ = z0;
        records.push_back(b);
    }
    return vesk::test::gridBuildingSection(records);
}

// A box of the given size standing on the ground, its sides in `body` and its roof in `roof`.
std::vector<std::uint8_t> boxModel(const std::string& name, float width, float height, float length,
                                   vesk::test::MaterialRecord body, vesk::test::MaterialRecord roof) {
    vesk::test::ModelObject o;
    o.name = name;
    const float x = width / 2, z = length / 2;
    struct Face {
        float corners[4][3];
        float normal[3];
    };
    const Face sides[] = {{{{-x, 0, z}, {x, 0, z}, {x, height, z}, {-x, height, z}}, {0, 0, 1}},
                          {{{x, 0, -z}, {-x, 0, -z}, {-x, height, -z}, {x, height, -z}}, {0, 0, -1}},
                          {{{x, 0, z}, {x, 0, -z}, {x, height, -z}, {x, height, z}}, {1, 0, 0}},
                          {{{-x, 0, -z}, {-x, 0, z}, {-x, height, z}, {-x, height, -z}}, {-1, 0, 0}}};
    const Face top{{{-x, height, z}, {x, height, z}, {x, height, -z}, {-x, height, -z}}, {0, 1, 0}};
    auto addFace = [&](const Face& f) {
        const auto first = static_cast<std::uint32_t>(o.mesh.vertices.size());
        const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int k = 0; k < 4; ++k) {
            vesk::test::ModelVertex v;
            for (int a = 0; a < 3; ++a) {
                v.pos[a] = f.corners[k][a];
                v.normal[a] = f.normal[a];
            }
            v.uv[0] = uv[k][0];
            v.uv[1] = uv[k][1];
            o.mesh.vertices.push_back(v);
        }
        for (std::uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) o.mesh.indices.push_back(first + k);
    };
    for (const Face& f : sides) addFace(f);
    body.counts[0] = 0;
    body.counts[1] = 16;
    body.counts[2] = 0;
    body.counts[3] = 24;
    addFace(top);
    roof.counts[0] = 16;
    roof.counts[1] = 4;
    roof.counts[2] = 24;
    roof.counts[3] = 6;
    o.mesh.parts = {body, roof};
    return vesk::test::objectFile(o);
}

vesk::test::MaterialRecord paint(const std::string& name, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    vesk::test::MaterialRecord m;
    m.name = name;
    m.diffuse[0] = r;
    m.diffuse[1] = g;
    m.diffuse[2] = b;
    m.diffuse[3] = 255;
    m.ambient[0] = m.ambient[1] = m.ambient[2] = 64;
    m.ambient[3] = 255;
    return m;
}

// A mono 16-bit sound of `seconds`: a sum of tones, each (frequency, amplitude), fading out with
// the time constant `decay` (0: steady, for loops).
std::string tone(double seconds, std::vector<std::pair<double, double>> partials, double decay) {
    vesk::test::WavPcm16 wav;
    wav.sampleRate = 22050;
    const auto count = static_cast<std::size_t>(seconds * wav.sampleRate);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / wav.sampleRate;
        double v = 0;
        for (const auto& [frequency, amplitude] : partials) v += amplitude * std::sin(2 * std::numbers::pi * frequency * t);
        if (decay > 0) v *= std::exp(-t / decay);
        wav.samples.push_back(static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32000)));
    }
    return text(vesk::test::buildWav(wav));
}

GameFiles sampleFiles() {
    vesk::test::CityMapOptions o;
    o.streets = kStreets;
    o.seed = 3;
    o.lines = 1;
    o.busesPerLine = 2;
    o.cars = 10;
    o.parked = 3;
    o.citizens = 16;
    o.living = true;  // homes, offices and shops; the start script fills the pools
    o.trams = 2;
    o.trees = 30;
    o.moreSections = {curveSection(), buildingSection()};
    GameFiles files;
    // The city's own start script is the test city's; the sample game has a hand-written one.
    for (auto& file : vesk::test::syntheticCityGame(o, "sample"))
        if (file.first != "metro/scripts/init.script") files.push_back(std::move(file));

    // A model for every template: boxes for the vehicles, the walker, buildings and trees, a flat
    // plate of asphalt for every street and track piece. A skinned figure with its walk beside.
    struct Box {
        const char* name;
        float width, height, length;
        vesk::test::MaterialRecord body, roof;
    };
    const Box boxes[] = {
        {"car", 1.8f, 1.5f, 4, paint("car body", 40, 90, 200), paint("car roof", 30, 60, 150)},
        {"bus", 2.5f, 3, 6, paint("bus body", 200, 40, 30), paint("bus roof", 230, 230, 230)},
        {"tram", 2.4f, 3.4f, 6, paint("tram body", 240, 200, 40), paint("tram roof", 90, 90, 90)},
        {"walker", 0.6f, 1.8f, 0.4f, paint("coat", 120, 60, 40), paint("hair", 40, 30, 20)},
        {"office", 5, 12, 5, paint("glass", 120, 160, 190), paint("roof", 80, 80, 80)},
        {"shop", 5, 4, 5, paint("shopfront", 210, 120, 60), paint("roof", 80, 80, 80)},
        {"house", 5, 7, 5, paint("plaster", 220, 210, 180), paint("roof tiles", 160, 60, 40)},
        {"tree", 1.5f, 6, 1.5f, paint("bark", 90, 60, 30), paint("leaves", 50, 140, 40)},
    };
    const Box plate{"", kCellSize, 0.05f, kCellSize, paint("kerb", 150, 150, 150), paint("asphalt", 70, 70, 75)};
    for (auto& [path, content] : files) {
        if (!path.starts_with("metro/city/") || !path.ends_with(".object")) continue;
        const std::string name = path.substr(11, path.size() - 11 - 7);
        const Box* box = &plate;
        for (const Box& b : boxes)
            if (name == b.name) box = &b;
        content = text(boxModel(name, box->width, box->height, box->length, box->body, box->roof));
    }
    const vesk::test::SkinnedFixture walker = vesk::test::twoBoneFixture(1.0f);
    files.emplace_back("metro/people/walker.object", text(walker.object));
    files.emplace_back("metro/people/walker.skeleton", text(walker.skeleton));
    files.emplace_back("metro/people/walk.animation", text(walker.animation));

    for (const auto& [path, content] : vesk::test::shaderFamily())
        if (!path.starts_with("metro/scripts/")) files.emplace_back(path, content);

    files.emplace_back("metro/sounds/bell.wav", tone(1.2, {{880, 0.5}, {1320, 0.25}, {2200, 0.1}}, 0.35));
    files.emplace_back("metro/sounds/engine.wav", tone(2.0, {{55, 0.4}, {110, 0.2}, {165, 0.1}}, 0));

    files.emplace_back("fonts/sample/normal.font",
                       text(vesk::test::GameFontFile().floatGlyphs(vesk::test::gridTable(0.0625f, 0.0625f)).bytes()));
    return files;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: vesk_make_sample_game <folder>\n", stderr);
        return 2;
    }
    const fs::path folder = argv[1];
    for (const auto& [path, content] : sampleFiles()) {
        const fs::path file = folder / path;
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        std::ofstream out(file, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        if (ec || !out) {
            std::fprintf(stderr, "vesk_make_sample_game: cannot write %s\n", file.string().c_str());
            return 1;
        }
    }
    return 0;
}
