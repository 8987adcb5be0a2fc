// Writes the generated part of the sample game as loose files below a folder: the city's map with
// its street, tram and house templates, the vehicle, building, lamp and walker models with their
// textures, a citizen figure with its skeleton and idle animation, the shader family, sounds and a
// bitmap font. The build lays them beside the hand-written files of samples/game and packs the
// whole (pack_sample.cpp).
//   vesk_make_sample_game <folder>
//
// Every file comes from the builders that the tests use for the same formats, so the sample game
// is what the tests prove the engine reads.
#include "tests/support/city_map_builder.h"
#include "tests/support/dds_builder.h"
#include "tests/support/font_builder.h"
#include "tests/support/grid_file_builder.h"
#include "tests/support/model_file_builder.h"
#include "tests/support/shader_family.h"
#include "tests/support/wav_builder.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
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
    const float blocks[][2] = {{8.3f, 13.3f}, {13.3f, 13.3f}, {8.3f, 3.3f}, {3.3f, 3.3f}};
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

// Texture entries of a material, by their tags.
constexpr std::uint32_t kDiffuseMap = 0x02013110, kSpecularMap = 0x02013130, kIlluminationMap = 0x02013140;

vesk::test::MaterialRecord textured(vesk::test::MaterialRecord m, const std::vector<std::pair<std::uint32_t, std::string>>& maps) {
    for (const auto& [tag, name] : maps) {
        vesk::test::TextureEntry e;
        e.tag = tag;
        e.name = name;
        m.textures.push_back(e);
    }
    return m;
}

struct Rgb {
    std::uint8_t r, g, b;
};

// An uncompressed 32-bit DDS texture of one level, texel (x, y) from `colour` (rows from the top).
std::string ddsTexture(int width, int height, const std::function<Rgb(int, int)>& colour) {
    std::vector<std::uint8_t> bgra;
    bgra.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb c = colour(x, y);
            bgra.insert(bgra.end(), {c.b, c.g, c.r, 255});
        }
    vesk::test::DdsShape shape;
    shape.width = width;
    shape.height = height;
    return text(vesk::test::buildDds(shape, bgra));
}

bool inside(int x, int y, int x0, int y0, int x1, int y1) { return x >= x0 && x < x1 && y >= y0 && y < y1; }
bool inDisc(int x, int y, float cx, float cy, float r) {
    const float dx = static_cast<float>(x) + 0.5f - cx, dy = static_cast<float>(y) + 0.5f - cy;
    return dx * dx + dy * dy <= r * r;
}

// One quad of a mesh: corners counter-clockwise seen from outside, its normal, the UV of each
// corner; `bone` set gives every corner one influence of weight 1 on that bone.
void addQuad(vesk::test::ModelMesh& mesh, const float corners[4][3], const float normal[3], const float uv[4][2], int bone = -1) {
    const auto first = static_cast<std::uint32_t>(mesh.vertices.size());
    for (int k = 0; k < 4; ++k) {
        vesk::test::ModelVertex v;
        for (int a = 0; a < 3; ++a) {
            v.pos[a] = corners[k][a];
            v.normal[a] = normal[a];
        }
        v.uv[0] = uv[k][0];
        v.uv[1] = uv[k][1];
        mesh.vertices.push_back(v);
        if (bone >= 0) mesh.influences.push_back({static_cast<std::uint16_t>(bone), 1.0f});
    }
    for (std::uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) mesh.indices.push_back(first + k);
}

// The six faces of the box from `lo` to `hi`, each carrying the whole texture.
void addBox(vesk::test::ModelMesh& mesh, const float lo[3], const float hi[3], int bone = -1) {
    const float x0 = lo[0], y0 = lo[1], z0 = lo[2], x1 = hi[0], y1 = hi[1], z1 = hi[2];
    const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    const float faces[6][4][3] = {{{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}},
                                  {{x1, y0, z0}, {x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}},
                                  {{x1, y0, z1}, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}},
                                  {{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}},
                                  {{x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {x0, y1, z0}},
                                  {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}}};
    const float normals[6][3] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    for (int f = 0; f < 6; ++f) addQuad(mesh, faces[f], normals[f], uv, bone);
}

// A bus or tram body of width x height x length standing on the ground, its front at -z, drawn
// with one material. Texture layout (u, v): the front face at [0, 0.25] x [0, 0.5] and the rear
// face at [0.25, 0.5] x [0, 0.5], u growing with x and v with depth below the roof; both sides
// at [0, 1] x [0.5, 1], u along the body from the front; the roof at [0.5, 1] x [0, 0.5]. The end
// faces are split at x = 0 and half height, so that the body has vertices there.
std::vector<std::uint8_t> vehicleModel(const std::string& name, float width, float height, float length,
                                       vesk::test::MaterialRecord material) {
    vesk::test::ModelObject o;
    o.name = name;
    vesk::test::ModelMesh& m = o.mesh;
    const float x = width / 2, z = length / 2;
    for (const float end : {-z, z}) {
        const float n[3] = {0, 0, end < 0 ? -1.0f : 1.0f};
        const float u0 = end < 0 ? 0.0f : 0.25f;
        const float xs[3] = {-x, 0, x}, ys[3] = {0, height / 2, height};
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                const float a = xs[i], b = xs[i + 1], c = ys[j], d = ys[j + 1];
                auto uv = [&](float px, float py, float out[2]) {
                    out[0] = u0 + (px + x) / width * 0.25f;
                    out[1] = (height - py) / height * 0.5f;
                };
                float corners[4][3] = {{a, c, end}, {b, c, end}, {b, d, end}, {a, d, end}};
                if (end < 0) std::swap(corners[1], corners[3]);  // counter-clockwise seen from outside
                float uvs[4][2];
                for (int k = 0; k < 4; ++k) uv(corners[k][0], corners[k][1], uvs[k]);
                addQuad(m, corners, n, uvs);
            }
    }
    auto sideUv = [&](float pz, float py, float out[2]) {
        out[0] = (pz + z) / length;
        out[1] = 0.5f + (height - py) / height * 0.5f;
    };
    for (const float side : {-x, x}) {
        const float n[3] = {side < 0 ? -1.0f : 1.0f, 0, 0};
        float corners[4][3] = {{side, 0, -z}, {side, 0, z}, {side, height, z}, {side, height, -z}};
        if (side > 0) std::swap(corners[1], corners[3]);  // counter-clockwise seen from outside
        float uvs[4][2];
        for (int k = 0; k < 4; ++k) sideUv(corners[k][2], corners[k][1], uvs[k]);
        addQuad(m, corners, n, uvs);
    }
    const float up[3] = {0, 1, 0};
    const float roof[4][3] = {{-x, height, z}, {x, height, z}, {x, height, -z}, {-x, height, -z}};
    const float roofUv[4][2] = {{0.5f, 0.5f}, {1, 0.5f}, {1, 0}, {0.5f, 0}};
    addQuad(m, roof, up, roofUv);
    material.counts[0] = 0;
    material.counts[1] = static_cast<std::uint32_t>(m.vertices.size());
    material.counts[2] = 0;
    material.counts[3] = static_cast<std::uint32_t>(m.indices.size());
    m.parts = {material};
    return vesk::test::objectFile(o);
}

// The texture of a vehicle in that layout, 256 x 128 texels: the body colour, a dark windscreen
// and two white head lamps on the front, two red tail lamps on the rear, a band of dark windows
// along the sides and dark destination displays of (x0, y0, x1, y1) texels each. A side window
// bay that a display reaches into is body panel instead. Its specular map marks the windscreen
// and the side windows as glass.
struct VehicleLook {
    Rgb body;
    int lampRow;                                // texel row of the lamps' centres
    std::vector<std::array<int, 4>> displays;   // the displays' texels
    int windowTop, windowBottom;                // the side windows' rows
};

bool inDisplay(const VehicleLook& look, int x, int y) {
    for (const auto& d : look.displays)
        if (inside(x, y, d[0], d[1], d[2], d[3])) return true;
    return false;
}

bool vehicleGlass(const VehicleLook& look, int x, int y) {
    if (inside(x, y, 6, 8, 58, 28)) return true;  // windscreen
    if (y < 64 || y < look.windowTop || y >= look.windowBottom) return false;
    if (x < 24 || x >= 248 || (x - 24) % 22 >= 18) return false;
    const int bay = x - (x - 24) % 22;
    for (const auto& d : look.displays)
        if (d[0] < bay + 18 && d[2] > bay && d[1] < look.windowBottom && d[3] > look.windowTop) return false;
    return true;
}

std::string vehicleDiffuse(const VehicleLook& look) {
    return ddsTexture(256, 128, [&](int x, int y) {
        if (inDisplay(look, x, y)) return Rgb{18, 18, 18};
        if (vehicleGlass(look, x, y)) return Rgb{40, 52, 64};
        const float row = static_cast<float>(look.lampRow);
        if (inDisc(x, y, 12, row, 3.5f) || inDisc(x, y, 52, row, 3.5f)) return Rgb{245, 245, 240};
        if (inDisc(x, y, 76, row, 3.5f) || inDisc(x, y, 116, row, 3.5f)) return Rgb{220, 20, 20};
        if (y < 64 && x < 128) return Rgb{70, 70, 74};  // the ends: grille and bumper grey
        return look.body;
    });
}

std::string vehicleSpecular(const VehicleLook& look) {
    return ddsTexture(256, 128, [&](int x, int y) {
        return vehicleGlass(look, x, y) ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
    });
}

// A building's facade, 64 x 64 texels of 8 x 8 bays with a window of 4 x 4 in each: the diffuse
// wall with dark windows, the specular map with the glass, the illumination map with some
// windows lit.
std::string facadeDiffuse(Rgb wall) {
    return ddsTexture(64, 64, [&](int x, int y) {
        const bool window = x % 8 >= 2 && x % 8 < 6 && y % 8 >= 2 && y % 8 < 6;
        return window ? Rgb{50, 60, 75} : Rgb{static_cast<std::uint8_t>(wall.r - (y % 8 == 7 ? 20 : 0)), wall.g, wall.b};
    });
}
std::string facadeSpecular() {
    return ddsTexture(64, 64, [](int x, int y) {
        const bool window = x % 8 >= 2 && x % 8 < 6 && y % 8 >= 2 && y % 8 < 6;
        return window ? Rgb{255, 255, 255} : Rgb{30, 30, 30};
    });
}
std::string facadeIllumination() {
    return ddsTexture(64, 64, [](int x, int y) {
        const bool window = x % 8 >= 2 && x % 8 < 6 && y % 8 >= 2 && y % 8 < 6;
        const bool lit = ((x / 8) * 5 + (y / 8) * 3) % 4 == 0;
        return window && lit ? Rgb{255, 220, 150} : Rgb{0, 0, 0};
    });
}

// A street lamp 4 high: a post and a shade whose underside, at 3.8, carries the glass.
std::vector<std::uint8_t> lampModel(vesk::test::MaterialRecord material) {
    vesk::test::ModelObject o;
    o.name = "streetlamp";
    vesk::test::ModelMesh& m = o.mesh;
    const float post[4][3] = {{-0.05f, 0, 0}, {0.05f, 0, 0}, {0.05f, 4, 0}, {-0.05f, 4, 0}};
    const float front[3] = {0, 0, 1};
    const float postUv[4][2] = {{0, 1}, {0.25f, 1}, {0.25f, 0}, {0, 0}};
    addQuad(m, post, front, postUv);
    const float down[3] = {0, -1, 0};
    const float shade[4][3] = {{0.1f, 3.8f, -0.1f}, {0.7f, 3.8f, -0.1f}, {0.7f, 3.8f, 0.5f}, {0.1f, 3.8f, 0.5f}};
    const float glassUv[4][2] = {{0.5f, 0}, {1, 0}, {1, 1}, {0.5f, 1}};
    addQuad(m, shade, down, glassUv);
    material.counts[1] = static_cast<std::uint32_t>(m.vertices.size());
    material.counts[3] = static_cast<std::uint32_t>(m.indices.size());
    m.parts = {material};
    return vesk::test::objectFile(o);
}

// A citizen figure 1.8 high of boxes on two bones: the legs on "root", the body, arms and head on
// "body" (at hip height), with an idle animation of 4 s in which the body sways a little.
struct CitizenFigure {
    std::vector<std::uint8_t> object, skeleton, idle;
};

CitizenFigure citizenFigure() {
    vesk::test::ModelObject o;
    o.name = "citizen";
    struct Part {
        float lo[3], hi[3];
        int bone;
    };
    const Part parts[] = {{{-0.18f, 0, -0.1f}, {-0.03f, 0.9f, 0.1f}, 0},       {{0.03f, 0, -0.1f}, {0.18f, 0.9f, 0.1f}, 0},
                          {{-0.22f, 0.9f, -0.13f}, {0.22f, 1.52f, 0.13f}, 1}, {{-0.32f, 0.95f, -0.08f}, {-0.22f, 1.5f, 0.08f}, 1},
                          {{0.22f, 0.95f, -0.08f}, {0.32f, 1.5f, 0.08f}, 1},   {{-0.11f, 1.56f, -0.11f}, {0.11f, 1.8f, 0.11f}, 1}};
    for (const Part& p : parts) addBox(o.mesh, p.lo, p.hi, p.bone);
    vesk::test::MaterialRecord coat = paint("coat", 90, 70, 120);
    coat.counts[1] = static_cast<std::uint32_t>(o.mesh.vertices.size());
    coat.counts[3] = static_cast<std::uint32_t>(o.mesh.indices.size());
    o.mesh.parts = {coat};
    o.mesh.influencesPerVertex = 1;
    vesk::test::SkeletonBone root{"root", -1, {0, 0, 0}};
    vesk::test::SkeletonBone body{"body", 0, {0, 0.9f, 0}};
    std::vector<vesk::test::AnimationKey> sway(5);
    for (int k = 0; k < 5; ++k) {
        sway[static_cast<std::size_t>(k)].translation[1] = 0.9f;
        sway[static_cast<std::size_t>(k)].translation[0] = k % 2 == 1 ? (k == 1 ? 0.03f : -0.03f) : 0.0f;
    }
    const std::vector<vesk::test::AnimationKey> still(2);
    return {vesk::test::objectFile(o), vesk::test::skeletonFile({root, body}),
            vesk::test::animationFile(4.0f, {{"root", still}, {"body", sway}})};
}

GameFiles sampleFiles() {
    vesk::test::CityMapOptions o = vesk::test::sampleCityOptions();
    static_assert(kStreets == 4, "the sample city's streets");
    o.moreSections = {curveSection(), buildingSection()};
    GameFiles files;
    // The city's own start script is the test city's; the sample game has a hand-written one.
    for (auto& file : vesk::test::syntheticCityGame(o, "sample"))
        if (file.first != "metro/scripts/init.script") files.push_back(std::move(file));

    // A model for every template: boxes for the car, the walkers and the trees, a flat plate of
    // asphalt for every street and track piece.
    struct Box {
        const char* name;
        float width, height, length;
        vesk::test::MaterialRecord body, roof;
    };
    const Box boxes[] = {
        {"car", 1.8f, 1.5f, 4, paint("car body", 40, 90, 200), paint("car roof", 30, 60, 150)},
        {"walker", 0.6f, 1.8f, 0.4f, paint("coat", 120, 60, 40), paint("hair", 40, 30, 20)},
        {"tree", 1.5f, 6, 1.5f, paint("bark", 90, 60, 30), paint("leaves", 50, 140, 40)},
    };
    const Box plate{"", kCellSize, 0.05f, kCellSize, paint("kerb", 150, 150, 150), paint("asphalt", 70, 70, 75)};

    // The bus and the tram, the houses, offices and shops have folders of their own below
    // metro/objects, with their textures beside them (a model names its textures relative to its
    // own folder); the start script loads them by name.
    struct Moved {
        const char* name;
        std::string folder, file;
    };
    const Moved moved[] = {{"bus", "metro/objects/vehicles/bus-12/", "bus12"},
                           {"tram", "metro/objects/vehicles/tram-05/", "tram05"},
                           {"house", "metro/objects/buildings/", "house"},
                           {"office", "metro/objects/buildings/", "office"},
                           {"shop", "metro/objects/buildings/", "shop"}};
    // What the templates carry besides their lanes and places: the vehicles' engine sound, the
    // houses' hum and a chimney's smoke.
    const std::string engineSound =
        "$engine = new_sound(this);\n$engine.load(\"/metro/sounds/engine.wav\");\n$engine.maxDistance = 150;\n"
        "this.engineSound = $engine;\n";
    const std::string houseExtra =
        "$hum = new_sound(this);\n$hum.load(\"/metro/sounds/house.wav\");\n$hum.maxDistance = 150;\nthis.engineSound = $hum;\n"
        "$smoke = new_particleEmitter(this);\n$smoke.position = vector(1.5, 7.5, 1.5);\n$smoke.autoemit = true;\n"
        "$smoke.density = 3;\n$smoke.maxDistance = 300;\n$smoke.minParticleSpeed = 0.5;\n$smoke.maxParticleSpeed = 1;\n"
        "$smoke.gravitation = vector(0, 0.3, 0);\n$smoke.minParticleLife = 4;\n$smoke.maxParticleLife = 6;\n";
    GameFiles out;
    for (auto& [path, content] : files) {
        if (!path.starts_with("metro/city/")) {
            out.emplace_back(std::move(path), std::move(content));
            continue;
        }
        const std::string leaf = path.substr(11);
        const std::size_t dot = leaf.rfind('.');
        const std::string name = leaf.substr(0, dot), extension = leaf.substr(dot);
        std::string target = path;
        for (const Moved& m : moved)
            if (name == m.name) {
                target = m.folder + m.file + extension;
                if (extension == ".script") content += name == "house" ? houseExtra : name == "bus" || name == "tram" ? engineSound : "";
            }
        if (target != path && extension == ".object") continue;  // made below, with its textures
        if (extension == ".object" && target == path) {
            const Box* box = &plate;
            for (const Box& b : boxes)
                if (name == b.name) box = &b;
            content = text(boxModel(name, box->width, box->height, box->length, box->body, box->roof));
        }
        out.emplace_back(std::move(target), std::move(content));
    }
    files = std::move(out);
    // The map keeps a pedestrian of a model the test city lacks on purpose; the sample game has it.
    files.emplace_back("metro/city/ghost.object", text(boxModel("ghost", 0.6f, 1.8f, 0.4f, paint("sheet", 230, 230, 240),
                                                                paint("sheet", 230, 230, 240))));
    files.emplace_back("metro/city/ghost.script", "this.speed = 1.2;\n");

    // The vehicles: lamps, windscreen, side windows and destination displays where the engine's
    // sign table has those of bus 12 and tram 5 at this size: the bus's front display with its
    // route board and its side display, the tram's front display (its roof panel gets no sign).
    const VehicleLook bus{{190, 45, 35}, 50, {{7, 75, 34, 81}, {81, 84, 88, 90}}, 72, 92};
    const VehicleLook tram{{235, 190, 40}, 40, {{14, 48, 22, 54}}, 70, 94};
    const struct {
        const Moved& where;
        const VehicleLook& look;
        float width, height, length;
    } vehicles[] = {{moved[0], bus, 2.5f, 3, 6}, {moved[1], tram, 2.4f, 3.4f, 6}};
    for (const auto& v : vehicles) {
        const std::string f = v.where.folder + v.where.file;
        files.emplace_back(f + ".dds", vehicleDiffuse(v.look));
        files.emplace_back(f + "_spec.dds", vehicleSpecular(v.look));
        const vesk::test::MaterialRecord body = textured(paint("body", 255, 255, 255), {{kDiffuseMap, v.where.file + ".dds"},
                                                                                         {kSpecularMap, v.where.file + "_spec.dds"}});
        files.emplace_back(f + ".object", text(vehicleModel(v.where.file, v.width, v.height, v.length, body)));
    }

    // The buildings: facades with windows (diffuse, specular and illumination maps), as the
    // models' materials and as material files of their own.
    const struct {
        const Moved& where;
        Rgb wall;
        float width, height;
        vesk::test::MaterialRecord roof;
    } buildings[] = {{moved[2], {220, 205, 170}, 5, 7, paint("roof tiles", 160, 60, 40)},
                     {moved[3], {130, 150, 170}, 5, 12, paint("roof", 80, 80, 80)},
                     {moved[4], {210, 140, 90}, 5, 4, paint("roof", 80, 80, 80)}};
    for (const auto& b : buildings) {
        const std::string f = b.where.folder + b.where.file;
        files.emplace_back(f + ".dds", facadeDiffuse(b.wall));
        files.emplace_back(f + "_spec.dds", facadeSpecular());
        files.emplace_back(f + "_illum.dds", facadeIllumination());
        const vesk::test::MaterialRecord facade =
            textured(paint("facade", 255, 255, 255), {{kDiffuseMap, b.where.file + ".dds"},
                                                      {kSpecularMap, b.where.file + "_spec.dds"},
                                                      {kIlluminationMap, b.where.file + "_illum.dds"}});
        files.emplace_back(f + ".object", text(boxModel(b.where.file, b.width, b.height, b.width, facade, b.roof)));
        files.emplace_back(f + ".material", text(vesk::test::materialFile(facade)));
    }

    // A street lamp: a grey post and the glass under its shade.
    files.emplace_back("metro/objects/props/streetlamp.dds", ddsTexture(32, 32, [](int x, int) {
                           return x < 16 ? Rgb{90, 90, 95} : Rgb{250, 245, 220};
                       }));
    files.emplace_back("metro/objects/props/streetlamp.object",
                       text(lampModel(textured(paint("lamp", 255, 255, 255), {{kDiffuseMap, "streetlamp.dds"}}))));

    // A citizen figure where the passenger atlas looks for citizen models: a character folder
    // whose script names its skeleton and idle animation.
    const CitizenFigure figure = citizenFigure();
    const std::string people = "metro/objects/characters/people/citizen/";
    files.emplace_back(people + "citizen.object", text(figure.object));
    files.emplace_back(people + "citizen.skeleton", text(figure.skeleton));
    files.emplace_back(people + "idle.animation", text(figure.idle));
    files.emplace_back(people + "citizen.script",
                       "function setup() {\n  loadSkeleton(\"citizen.skeleton\");\n  loadAnimation(\"idle\", \"idle.animation\");\n}\n");

    for (const auto& [path, content] : vesk::test::shaderFamily())
        if (!path.starts_with("metro/scripts/")) files.emplace_back(path, content);

    files.emplace_back("metro/sounds/bell.wav", tone(1.2, {{880, 0.5}, {1320, 0.25}, {2200, 0.1}}, 0.35));
    // Quiet loops: four vehicles and two dozen houses play theirs at once.
    files.emplace_back("metro/sounds/engine.wav", tone(2.0, {{55, 0.2}, {110, 0.1}, {165, 0.05}}, 0));
    files.emplace_back("metro/sounds/house.wav", tone(1.0, {{330, 0.015}, {495, 0.0075}}, 0));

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
