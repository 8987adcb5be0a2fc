// Vehicle lamp masks: head and tail lamps on the end faces of a box bus, cabin windows from its
// specular map with their glass codes and deck bands, destination signs of the known textures,
// and the cached masks that vehicle materials receive.
#include "engine/night/vehicle_lamps.h"
#include "render/model_files.h"
#include "tests/engine/night/fixture.h"
#include "tests/engine/scene_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

struct TexelRect {
    int x0, y0, x1, y1;  // x1, y1 exclusive
    Rgb colour;
};

// A 128 x 64 bus texture: dark grey with the given rectangles painted over it.
render::Image busTexture(const std::vector<TexelRect>& rects, int width = 128, int height = 64) {
    return nightImage(width, height, [&](int x, int y) {
        Rgb c{40, 40, 40};
        for (const TexelRect& r : rects)
            if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1) c = r.colour;
        return c;
    });
}

// A disc of texels around (cx, cy) in a 128 x 64 texture.
render::Image busTextureWithDisc(float cx, float cy, float radius, Rgb colour) {
    return nightImage(128, 64, [&](int x, int y) {
        const float dx = static_cast<float>(x) + 0.5f - cx, dy = static_cast<float>(y) + 0.5f - cy;
        return dx * dx + dy * dy <= radius * radius ? colour : Rgb{40, 40, 40};
    });
}

// A specular map of the bus: black with glass rectangles.
render::Image busGlass(const std::vector<std::array<int, 4>>& panes, int width = 128, int height = 64) {
    return specularWith(width, height, 0, 255, panes);
}

constexpr Rgb kWhite{240, 240, 240};
constexpr Rgb kRed{200, 30, 30};

struct LampRun {
    bool made = false;
    engine::VehicleLampInfo info;
    render::Image mask;
};

LampRun runBus(const render::Image& diffuse, const render::Image* specular, bool rail = false,
               const std::string& path = "metro/objects/vehicles/bus/bus.dds", const render::MeshData& mesh = busMesh()) {
    LampRun run;
    run.made = engine::makeVehicleLampMask(mesh, 0, diffuse, specular, run.mask, &run.info, rail, path);
    return run;
}

TEST(VehicleLampMask, HeadAndTailLampsOnTheEndFaces) {
    // Front face: columns 0..31, rows 0..31; its lamp zone is rows 13..28. The rear face is
    // columns 32..63 with the same rows.
    struct Case {
        const char* name;
        std::vector<TexelRect> rects;
        int front, rear;
    } cases[] = {
        {"dark grille only", {{2, 16, 30, 26, {20, 20, 20}}}, 0, 0},
        {"lamps of 30 and 6 texels", {{4, 18, 10, 23, kWhite}, {20, 20, 23, 22, kWhite}}, 1, 0},
        {"lamps of 30 and 8 texels", {{4, 18, 10, 23, kWhite}, {20, 20, 24, 22, kWhite}}, 2, 0},
        {"a light bar", {{5, 20, 20, 22, kWhite}}, 0, 0},
        {"a red area in front", {{6, 18, 11, 23, kRed}}, 0, 0},
        {"a red tail lamp", {{40, 18, 45, 23, kRed}}, 0, 1},
        {"a white area at the rear", {{40, 18, 45, 23, kWhite}}, 0, 0},
        {"a lamp above the lamp zone", {{4, 4, 10, 9, kWhite}}, 0, 0},
    };
    for (const Case& c : cases) {
        const LampRun run = runBus(busTexture(c.rects), nullptr);
        EXPECT_EQ(run.info.front, c.front) << c.name;
        EXPECT_EQ(run.info.rear, c.rear) << c.name;
        EXPECT_EQ(run.made, c.front + c.rear > 0) << c.name;
        EXPECT_EQ(run.info.windows, 0) << c.name;
    }

    // A white disc: one front lamp, red byte 255 on it and on the ring around it, in its zone only.
    const LampRun disc = runBus(busTextureWithDisc(8, 21, 3, kWhite), nullptr);
    ASSERT_TRUE(disc.made);
    EXPECT_EQ(disc.info.front, 1);
    EXPECT_EQ(disc.mask.width, 128);
    EXPECT_EQ(disc.mask.height, 64);
    EXPECT_EQ(maskByte(disc.mask, 8, 21, 2), 255);
    EXPECT_EQ(maskByte(disc.mask, 11, 21, 2), 255);  // the ring
    EXPECT_EQ(maskByte(disc.mask, 12, 21, 2), 0);
    EXPECT_EQ(maskByte(disc.mask, 8, 21, 1), 0);
    EXPECT_EQ(maskByte(disc.mask, 8, 21, 0), 0);

    const LampRun tail = runBus(busTexture({{40, 18, 45, 23, kRed}}), nullptr);
    EXPECT_EQ(maskByte(tail.mask, 42, 20, 1), 255);
    EXPECT_EQ(maskByte(tail.mask, 42, 20, 2), 0);

    // Bytes 1 to 3 keep their maximum down the mip chain, byte 0 is averaged.
    const render::Image frontPane = busGlass({{2, 2, 14, 13}});
    const LampRun both = runBus(busTexture({{40, 18, 45, 23, kRed}, {2, 2, 14, 13, kWhite}}), &frontPane);
    ASSERT_TRUE(both.made);
    ASSERT_GE(both.mask.mipCount, 2);
    const Bytes& l0 = both.mask.levels[0];
    const Bytes& l1 = both.mask.levels[1];
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            for (int k = 0; k < 4; ++k) {
                int v[4];
                for (int i = 0; i < 4; ++i)
                    v[i] = l0[((static_cast<std::size_t>(2 * y + i / 2)) * 128 + static_cast<std::size_t>(2 * x + i % 2)) * 4 + k];
                const int expected = k == 0 ? (v[0] + v[1] + v[2] + v[3] + 2) >> 2 : std::max({v[0], v[1], v[2], v[3]});
                ASSERT_EQ(l1[(static_cast<std::size_t>(y) * 64 + x) * 4 + k], expected) << x << "," << y << " byte " << k;
            }
}

TEST(VehicleLampMask, WindowsFromTheSpecularMap) {
    // The side face: columns 0..127, rows 32..63; n = 8192 texels.
    struct Case {
        const char* name;
        std::vector<std::array<int, 4>> panes;
        int windows;
    } cases[] = {
        {"1.6 %: a window", {{20, 40, 30, 53}}, 1},
        {"15.9 %: too large", {{10, 40, 110, 53}}, 0},
        {"two 0.2 % panes 2 texels apart", {{20, 44, 24, 48}, {26, 44, 30, 48}}, 2},
        {"one 0.2 % pane alone", {{20, 44, 24, 48}}, 0},
        {"two 0.2 % panes far apart", {{20, 44, 24, 48}, {60, 44, 64, 48}}, 0},
        {"a 0.2 % pane beside a window", {{20, 40, 30, 53}, {32, 44, 36, 48}}, 2},
        {"a thin strip", {{20, 44, 60, 46}}, 0},
    };
    for (const Case& c : cases) {
        const render::Image glass = busGlass(c.panes);
        const LampRun run = runBus(busTexture({}), &glass);
        EXPECT_EQ(run.info.windows, c.windows) << c.name;
        EXPECT_EQ(run.made, c.windows > 0) << c.name;
        if (c.windows > 0) EXPECT_EQ(maskByte(run.mask, c.panes[0][0] + 1, c.panes[0][1] + 1, 0), 255) << c.name;
    }

    // Without a specular map the same texture gives no windows.
    EXPECT_FALSE(runBus(busTexture({}), nullptr).made);
}

TEST(VehicleLampMask, GlassCodesOfTheEndFaces) {
    // A pane on the rear face (132 texels) and on the side.
    const render::Image rearGlass = busGlass({{38, 2, 49, 14}, {20, 40, 30, 53}});
    const LampRun bus = runBus(busTexture({}), &rearGlass, false);
    const LampRun tram = runBus(busTexture({}), &rearGlass, engine::isRailVehicleName("City TRAM 4"));
    ASSERT_TRUE(bus.made);
    ASSERT_TRUE(tram.made);
    EXPECT_EQ(maskByte(bus.mask, 40, 5, 3), 0x20);
    EXPECT_EQ(maskByte(bus.mask, 40, 5, 0), 255);
    EXPECT_EQ(bus.info.endGlass, 0);
    EXPECT_EQ(maskByte(tram.mask, 40, 5, 3), 0x80);
    EXPECT_EQ(maskByte(tram.mask, 40, 5, 0), 128);  // dimmed at the very end of the body
    EXPECT_EQ(tram.info.endGlass, 132);
    EXPECT_EQ(maskByte(tram.mask, 22, 45, 3), 0);  // side windows carry no code

    // Front glass: code 0xFF on rail and road vehicles alike.
    const render::Image frontGlass = busGlass({{6, 2, 17, 14}});
    for (bool rail : {false, true}) {
        const LampRun run = runBus(busTexture({}), &frontGlass, rail);
        EXPECT_EQ(maskByte(run.mask, 8, 5, 3), 0xFF) << rail;
        EXPECT_EQ(run.info.endGlass, 132) << rail;
    }

    struct Name {
        const char* name;
        bool rail;
    } names[] = {{"TRAM", true}, {"Metro_2", true}, {"freight train", true}, {"bus-12", false}, {"", false}, {"tr am", false}};
    for (const Name& n : names) EXPECT_EQ(engine::isRailVehicleName(n.name), n.rail) << n.name;
}

TEST(VehicleLampMask, TwoDecksGetTwoBandsAndDarkBetween) {
    // Lower windows at y 0.8..1.4, upper ones at 2.0..2.6, and a tall narrow pane joining them.
    const render::Image glass = busGlass({{10, 50, 118, 56}, {10, 37, 118, 43}, {120, 37, 124, 56}});
    const LampRun run = runBus(busTexture({}), &glass);
    ASSERT_TRUE(run.made);
    EXPECT_EQ(run.info.windows, 3);
    EXPECT_GT(run.info.cabinLow, 0.7f);
    EXPECT_LT(run.info.cabinHigh, 1.45f);
    EXPECT_LT(run.info.cabinLow, run.info.cabinHigh);
    EXPECT_GT(run.info.upperLow, 1.9f);
    EXPECT_LT(run.info.upperHigh, 2.7f);
    EXPECT_LT(run.info.upperLow, run.info.upperHigh);
    EXPECT_EQ(maskByte(run.mask, 121, 46, 0), 0);    // between the decks
    EXPECT_EQ(maskByte(run.mask, 121, 53, 0), 255);  // lower deck
    EXPECT_EQ(maskByte(run.mask, 121, 39, 0), 255);  // upper deck
    EXPECT_EQ(maskByte(run.mask, 50, 52, 0), 255);

    // One band of windows: one deck.
    const render::Image single = busGlass({{10, 46, 118, 56}});
    const LampRun one = runBus(busTexture({}), &single);
    EXPECT_GT(one.info.cabinHigh, one.info.cabinLow);
    EXPECT_EQ(one.info.upperLow, 0.0f);
    EXPECT_EQ(one.info.upperHigh, 0.0f);
}

TEST(VehicleLampMask, FixedLampsOfTramOne) {
    const render::Image plain = busTexture({}, 512, 256);
    const LampRun run = runBus(plain, nullptr, true, "metro/objects/vehicles/tram-01/tram01.dds", busMesh());
    ASSERT_TRUE(run.made);
    EXPECT_EQ(run.info.front, 3);
    EXPECT_EQ(maskByte(run.mask, 158, 127, 2), 255);  // (0.3096 w, 0.498 h)
    EXPECT_EQ(maskByte(run.mask, 349, 170, 2), 255);  // (0.6826 w, 0.666 h)
    EXPECT_EQ(maskByte(run.mask, 158, 133, 2), 0);    // outside the radius of 4.5 texels
}

// A flat panel facing -z that carries the whole texture (u along +x, v down), and optionally
// the same texture area again on a panel facing +z.
render::MeshData signPanel(bool mirroredCopy, std::array<float, 4> uv = {0, 0, 1, 1}) {
    NightMesh m;
    std::vector<NightQuad> quads;
    const auto quad = [&](float z, float nz) {
        return NightQuad{{{{-1, 1, z}, {1, 1, z}, {1, 0, z}, {-1, 0, z}}},
                         {0, 0, nz},
                         {{{uv[0], uv[1]}, {uv[2], uv[1]}, {uv[2], uv[3]}, {uv[0], uv[3]}}}};
    };
    quads.push_back(quad(0, -1));
    if (mirroredCopy) quads.push_back(quad(0.5f, 1));
    m.part(0, quads);
    m.mesh.boundsMin = {-1, 0, 0};
    m.mesh.boundsMax = {1, 1, 0.5f};
    return m.mesh;
}

render::Image signTexture(int width, int height, Rgb panel) {
    return nightImage(width, height, [&](int x, int y) {
        const int rx = x * 512 / width, ry = y * 256 / height;
        return rx >= 17 && rx < 29 && ry >= 150 && ry < 162 ? panel : Rgb{60, 60, 60};
    });
}

TEST(DestinationSigns, PlacedFromTheTable) {
    const std::string bus12 = "metro/objects/vehicles/bus-12/bus12.dds";
    const LampRun run = runBus(signTexture(512, 256, {255, 153, 38}), nullptr, false, bus12, signPanel(false));
    ASSERT_TRUE(run.made);
    ASSERT_EQ(run.info.signCount, 2);
    const engine::DestinationSign& s = run.info.signs[0];
    EXPECT_FLOAT_EQ(s.rect[0], 17.0f / 512);
    EXPECT_FLOAT_EQ(s.rect[1], 150.0f / 256);
    EXPECT_FLOAT_EQ(s.rect[2], 29.0f / 512);
    EXPECT_FLOAT_EQ(s.rect[3], 162.0f / 256);
    EXPECT_FLOAT_EQ(s.aspect, 1.0f);
    EXPECT_FLOAT_EQ(s.boardU0, 15.0f / 512);
    EXPECT_FLOAT_EQ(s.boardU1, 68.0f / 512);
    EXPECT_FLOAT_EQ(s.boardAspect, 53.0f / 12);
    EXPECT_TRUE(s.flipS);  // u grows to the right of a viewer in front, against the face's own run
    EXPECT_FALSE(s.flipT);
    EXPECT_FALSE(s.rotated);
    EXPECT_FALSE(s.mirrored);
    EXPECT_EQ(s.style, 0);
    EXPECT_NEAR(s.color[0], 1.0f, 1e-6);
    EXPECT_NEAR(s.color[1], 0.6f, 1e-6);
    EXPECT_NEAR(s.color[2], 38.0f / 255, 1e-6);
    const engine::DestinationSign& second = run.info.signs[1];
    EXPECT_FLOAT_EQ(second.rect[0], 162.0f / 512);
    EXPECT_FLOAT_EQ(second.boardU1, 0.0f);
    EXPECT_NEAR(second.color[0], 1.0f, 1e-6);  // grey (60) scaled up to full

    struct Case {
        const char* name;
        std::string path;
        int width, height;
        bool mirroredCopy;
        std::array<float, 4> uv;
        int signs;
        float x0;
    } cases[] = {
        {"upper-case path", "METRO/Objects/Vehicles/Bus-12/BUS12.dds", 512, 256, false, {0, 0, 1, 1}, 2, 17.0f / 512},
        {"other texture", "metro/objects/vehicles/bus-99/bus99.dds", 512, 256, false, {0, 0, 1, 1}, 0, 0},
        {"a 1024 level analysed at 512", bus12, 1024, 512, false, {0, 0, 1, 1}, 2, 17.0f / 512},
        {"a 256 level halves the rows", bus12, 256, 128, false, {0, 0, 1, 1}, 2, 8.0f / 256},
        {"centres on no triangle", bus12, 512, 256, false, {0.5f, 0, 1, 1}, 0, 0},
        {"three rows", "metro/objects/vehicles/tram-04/tram_04.dds", 512, 256, false, {0, 0, 1, 1}, 3, 452.0f / 512},
    };
    for (const Case& c : cases) {
        render::Image diffuse = c.width == 1024 ? nightImage(nightDdsChain(1024, 512, 2, [](int, int, int) { return Rgb{90, 90, 90}; }))
                                                : signTexture(c.width, c.height, {200, 200, 200});
        const LampRun r = runBus(diffuse, nullptr, false, c.path, signPanel(false, c.uv));
        EXPECT_EQ(r.info.signCount, c.signs) << c.name;
        EXPECT_EQ(r.made, c.signs > 0) << c.name;
        if (c.signs > 0) EXPECT_FLOAT_EQ(r.info.signs[0].rect[0], c.x0) << c.name;
    }

    const LampRun mirrored = runBus(signTexture(512, 256, {255, 255, 255}), nullptr, false, bus12, signPanel(true));
    ASSERT_EQ(mirrored.info.signCount, 2);
    EXPECT_TRUE(mirrored.info.signs[0].mirrored);

    const LampRun black = runBus(signTexture(512, 256, {0, 0, 0}), nullptr, false, bus12, signPanel(false));
    ASSERT_EQ(black.info.signCount, 2);
    for (float c : black.info.signs[0].color) EXPECT_EQ(c, 0.0f);

    // A printed plate keeps its plain colour.
    const LampRun plate = runBus(busTexture({}, 512, 256), nullptr, false, "metro/objects/vehicles/bus-03/bus03.dds", signPanel(false));
    ASSERT_EQ(plate.info.signCount, 1);
    EXPECT_EQ(plate.info.signs[0].style, 2);
    EXPECT_NEAR(plate.info.signs[0].color[0], 40.0f / 255, 1e-6);
}

TEST(DestinationSigns, SlantedPanelOfTramSix) {
    const std::string tram6 = "metro/objects/vehicles/tram-06/tram06.dds";
    const LampRun run = runBus(busTexture({}, 512, 256), nullptr, true, tram6, signPanel(false));
    ASSERT_EQ(run.info.signCount, 1);
    const engine::DestinationSign& s = run.info.signs[0];
    EXPECT_NEAR(s.slant, 0.50615f, 1e-4);
    EXPECT_FLOAT_EQ(s.slantScale, 0.5f);
    EXPECT_FLOAT_EQ(s.rect[0], 466.0f / 512);
    EXPECT_FLOAT_EQ(s.rect[1], 98.0f / 256);
    EXPECT_FLOAT_EQ(s.rect[2], 40.0f / 1024);
    EXPECT_FLOAT_EQ(s.rect[3], 8.0f / 1024);
    EXPECT_FLOAT_EQ(s.aspect, 5.0f);
    EXPECT_FALSE(s.rotated);
    EXPECT_FALSE(s.mirrored);

    // On a 4 x 2 level the slanted panel covers no texel centre: the centre texel gives the
    // colour.
    const render::Image tiny = nightImage(4, 2, [](int x, int y) { return x == 3 && y == 0 ? Rgb{200, 100, 50} : Rgb{10, 10, 10}; });
    const LampRun small = runBus(tiny, nullptr, true, tram6, signPanel(false));
    ASSERT_EQ(small.info.signCount, 1);
    EXPECT_NEAR(small.info.signs[0].color[0], 1.0f, 1e-6);
    EXPECT_NEAR(small.info.signs[0].color[1], 0.5f, 1e-6);
    EXPECT_NEAR(small.info.signs[0].color[2], 0.25f, 1e-6);
}

TEST(DestinationSigns, WindowLightUnderThePanelIsCleared) {
    // A window band across the first sign and its board (columns 15..67, rows 149..162 cleared).
    const render::Image glass = specularWith(512, 256, 0, 255, {{0, 140, 101, 171}});
    const LampRun run = runBus(signTexture(512, 256, {255, 255, 255}), &glass, false,
                               "metro/objects/vehicles/bus-12/bus12.dds", signPanel(false));
    ASSERT_EQ(run.info.signCount, 2);
    EXPECT_EQ(run.info.windows, 1);
    EXPECT_EQ(maskByte(run.mask, 40, 155, 0), 0);
    EXPECT_EQ(maskByte(run.mask, 15, 149, 0), 0);
    EXPECT_EQ(maskByte(run.mask, 67, 162, 0), 0);
    for (auto [x, y] : {std::pair{68, 155}, {14, 155}, {40, 148}, {40, 163}}) EXPECT_GT(maskByte(run.mask, x, y, 0), 0) << x << "," << y;
}

TEST(DestinationSigns, UpperDeckLightStaysOffUnderTheSign) {
    // At 512 x 256 the side face holds rows 128..255 (y 3 at the top). A lower deck at y 0.8..1.4
    // and an upper one at 2.0..2.7 whose glass runs behind the double-decker's front sign and
    // board (columns 9..77, rows 144..156).
    const render::Image glass = specularWith(512, 256, 0, 255, {{40, 200, 470, 220}, {5, 140, 470, 170}});
    const LampRun run = runBus(busTexture({}, 512, 256), &glass, false,
                               "metro/objects/vehicles/double-decker/double-decker.dds");
    ASSERT_EQ(run.info.signCount, 1);
    ASSERT_GT(run.info.upperHigh, 0.0f);
    EXPECT_GT(run.info.upperLow, run.info.cabinHigh);
    EXPECT_EQ(maskByte(run.mask, 40, 150, 0), 0);  // under the board
    EXPECT_EQ(maskByte(run.mask, 20, 150, 0), 0);  // under the panel
    EXPECT_EQ(maskByte(run.mask, 100, 150, 0), 255);
    EXPECT_EQ(maskByte(run.mask, 100, 210, 0), 255);
}

TEST(VehicleLamps, MaterialFieldsFromTheInfo) {
    engine::VehicleLampInfo info;
    info.cabinLow = 0.8f;
    info.cabinHigh = 1.4f;
    info.upperLow = 2.0f;
    info.upperHigh = 2.6f;
    info.signCount = 2;
    engine::DestinationSign& a = info.signs[0];
    a.rect[0] = 0.1f, a.rect[1] = 0.2f, a.rect[2] = 0.3f, a.rect[3] = 0.4f;
    a.flipS = true;
    a.aspect = 2.5f;
    a.style = 1;
    a.rotated = true;
    a.mirrored = true;
    a.color[0] = 0.5f, a.color[1] = 0.6f, a.color[2] = 0.7f;
    a.boardU0 = 0.11f, a.boardU1 = 0.22f, a.boardAspect = 3.0f;
    a.numberLast = true;
    engine::DestinationSign& b = info.signs[1];
    b.flipT = true;
    b.slant = 0.5f;
    b.slantScale = 0.25f;
    b.boardU1 = 0.9f;
    b.boardAspect = 5.0f;
    info.signs[2].style = 2;  // not valid: not copied

    render::GpuMaterial m;
    engine::applyVehicleLamps(m, info);
    EXPECT_EQ(m.cabin[0], 0.8f);
    EXPECT_EQ(m.cabin[1], 1.4f);
    EXPECT_EQ(m.cabinUpper[0], 2.0f);
    EXPECT_EQ(m.cabinUpper[1], 2.6f);
    EXPECT_EQ(m.signCount, 2);
    const std::vector<float> expected[2][4] = {
        {{0.1f, 0.2f, 0.3f, 0.4f}, {1, 0, 2.5f, 31}, {0.5f, 0.6f, 0.7f, 0}, {0.11f, 0.22f, 3.0f, 1}},
        {{0, 0, 0, 0}, {0, 1, 1, 0}, {1.0f, 0.6f, 0.15f, 0.5f}, {-1, 0.9f, 0.25f, 0}},
    };
    for (int k = 0; k < 2; ++k) {
        const float* got[4] = {m.signA[k], m.signB[k], m.signC[k], m.signD[k]};
        for (int v = 0; v < 4; ++v)
            EXPECT_EQ(std::vector<float>(got[v], got[v] + 4), expected[k][v]) << "sign " << k << " vector " << "ABCD"[v];
    }
    EXPECT_EQ(m.signB[2][3], 0.0f);
}

TEST(VehicleLamps, CachedPerModelAndMaterial) {
    // Material 0: the bus with two head lamps; material 1: a roof with nothing on it.
    render::MeshData mesh = busMesh(0);
    NightMesh roof;
    roof.mesh = mesh;
    roof.part(1, {downSquare(0, 3, 0, 1)});
    const std::string lamps = bytesText(nightDdsBytes(128, 64, [](int x, int y) {
        const bool lamp = (x >= 4 && x < 10 && y >= 18 && y < 23) || (x >= 20 && x < 26 && y >= 18 && y < 23);
        return lamp ? kWhite : Rgb{40, 40, 40};
    }));
    const std::string plain = bytesText(nightDdsBytes(128, 64, [](int, int) { return Rgb{40, 40, 40}; }));
    SceneWorld world("", {
                             {"userdata/bus/bus.dds", lamps},
                             {"userdata/bus/roof.dds", plain},
                             {"metro/objects/vehicles/bus/bus.object",
                              nightObjectFile(roof.mesh, {nightMaterial("Body", "/userdata/bus/bus.dds"),
                                                          nightMaterial("Roof", "/userdata/bus/roof.dds")})},
                         });
    const render::ObjectData& bus = keptNightModel(world.vm(), "metro/objects/vehicles/bus/bus.object");
    ASSERT_EQ(bus.materials.size(), 2u);

    const std::size_t before = world.device->textures.size();
    const engine::VehicleLampInfo sum = engine::vehicleLamps(*world.display, world.vm(), bus);
    EXPECT_EQ(sum.front, 2);
    EXPECT_EQ(sum.rear, 0);
    EXPECT_EQ(sum.windows, 0);
    EXPECT_EQ(world.device->textures.size(), before + 1);

    // Found in the cache: the same id and info, no new texture, even with the texture gone.
    std::filesystem::remove(world.game.user.path() / "bus" / "bus.dds");
    engine::VehicleLampInfo info;
    info.rear = 7;
    const std::uint32_t id = engine::vehicleLampMask(*world.display, world.vm(), bus, 0, &info);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(info.front, 2);
    EXPECT_EQ(info.rear, 0);
    EXPECT_EQ(engine::vehicleLampMask(*world.display, world.vm(), bus, 1, nullptr), 0u);
    EXPECT_EQ(engine::vehicleLampMask(*world.display, world.vm(), bus, 5, &info), 0u);
    EXPECT_EQ(info.front, 0);
    EXPECT_EQ(world.device->textures.size(), before + 1);
}

} // namespace
} // namespace vesk::test
