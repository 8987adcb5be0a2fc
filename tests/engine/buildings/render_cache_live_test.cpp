// One real draw of the procedural-building render cache on llvmpipe: a plaster house, a castle and
// a church seen from straight above, drawn from the draw list that collectProcBuildings fills.
#include "engine/buildings/render_cache.h"

#include "engine/display.h"
#include "engine/map/grid_object.h"
#include "render/gpu/device.h"
#include "render/png_write.h"
#include "tests/engine/building_fixture.h"
#include "tests/engine/gui_world.h"
#include "tests/platform/live_window.h"
#include "tests/support/live_gl_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

constexpr int kSize = 240;             // pixels a side
constexpr float kHalfSpan = 60;        // world units from the centre to the image's edge
constexpr std::uint32_t kClear = 0xFF00FF;

struct Footprint {
    float x0, z0, x1, z1;
};

class LiveProcBuildings : public test::LiveWindowTest {
protected:
    void TearDown() override {
        // Cache, device and window go in that order: the cache's textures and buffers belong to
        // the device, whose context lives in the display's window.
        dropProcBuildingRenderCache();
        if (target.framebuffer && display()) display()->renderer3d.destroyTarget(target);
        render::gpu::setDevice(nullptr);
        installDisplay(nullptr);
    }

    // A top-down orthographic view over x, z in [-60, 60]: screen right is +x, screen up is -z.
    static render::SceneView topDown() {
        render::SceneView view;
        constexpr float eye = 200;
        view.view = render::Mat4{};
        view.view.at(1, 1) = 0;
        view.view.at(2, 2) = 0;
        view.view.at(1, 2) = -1;
        view.view.at(2, 1) = 1;
        view.view.at(2, 3) = -eye;
        constexpr float n = 1, f = 500;
        view.proj = render::Mat4{};
        view.proj.at(0, 0) = 1 / kHalfSpan;
        view.proj.at(1, 1) = 1 / kHalfSpan;
        view.proj.at(2, 2) = -2 / (f - n);
        view.proj.at(2, 3) = -(f + n) / (f - n);
        view.eye = {0, eye, 0};
        render::SceneLight light;
        light.position = {0.3f, 1, 0.2f};
        for (int i = 0; i < 3; ++i) light.diffuse[i] = 0.8f, light.ambient[i] = 0.2f;
        light.diffuse[3] = light.ambient[3] = 1;
        view.lights = {light};
        for (int i = 0; i < 3; ++i) view.lightModelAmbient[i] = 0.3f;
        view.lightModelAmbient[3] = 1;
        return view;
    }

    // Draws the items and returns the pixels, bottom row first; saved as <name>.png to look at.
    std::vector<std::uint8_t> draw(const std::vector<render::DrawItem>& items, const std::string& name) {
        render::Renderer3D& r3 = display()->renderer3d;
        r3.begin(&target, 0, 0, kSize, kSize, kClear, true, 0, kSize);
        r3.draw(topDown(), items);
        r3.end(kSize, kSize);
        return test::readTargetSaved(target.framebuffer, kSize, kSize, name);
    }

    // Whether the pixel whose centre lies nearest the world point (x, z) shows the clear colour.
    static bool clearAt(const std::vector<std::uint8_t>& px, float x, float z) {
        const int col = static_cast<int>(std::floor((x / kHalfSpan + 1) / 2 * kSize));
        const int row = static_cast<int>(std::floor((-z / kHalfSpan + 1) / 2 * kSize));  // from the bottom
        if (col < 0 || row < 0 || col >= kSize || row >= kSize) return true;
        const std::uint8_t* p = &px[static_cast<std::size_t>(row * kSize + col) * 4];
        return p[0] == 0xFF && p[1] == 0x00 && p[2] == 0xFF;
    }

    render::RenderTarget target;
};

TEST_F(LiveProcBuildings, AHouseACastleAndAChurchSeenFromAbove) {
    auto owned = std::make_unique<Display>();
    std::string error;
    ASSERT_TRUE(owned->open(desc(kSize, kSize), false, &error)) << error;
    installDisplay(std::move(owned));
    Display& d = *display();
    ASSERT_TRUE(d.renderer3d.makeTarget(target, kSize, kSize, render::TargetFormat::Rgba8, true, true));

    const Footprint house{-45, -45, -35, -37}, castle{-10, -20, 10, -10}, church{15, 20, 35, 30};
    test::GuiWorld world;
    script::ClassInfo cls{"gsGrid"};
    script::Ref<GridObj> grid{new GridObj(&cls)};
    grid->data = std::make_shared<GridData>();
    grid->mapGeneration = 1;
    grid->data->procBuildings = {
        test::rectangle(house.x0, house.z0, house.x1 - house.x0, house.z1 - house.z0, 1, 8),
        test::rectangle(castle.x0, castle.z0, castle.x1 - castle.x0, castle.z1 - castle.z0, 6, 10),
        test::rectangle(church.x0, church.z0, church.x1 - church.x0, church.z1 - church.z0, 7, 8, 0),
    };
    std::vector<render::DrawItem> items;
    collectProcBuildings(d, *world.vm, *grid, items);
    ASSERT_EQ(items.size(), 3u);  // the house, the castle and the church lie in three divisions

    const std::vector<std::uint8_t> first = draw(items, "proc_buildings_top");
    for (const Footprint& f : {house, castle, church}) {
        const float w = f.x1 - f.x0, h = f.z1 - f.z0;
        const float inside[5][2] = {{0.5f, 0.5f}, {0.2f, 0.2f}, {0.8f, 0.2f}, {0.2f, 0.8f}, {0.8f, 0.8f}};
        for (const auto& [a, b] : inside)
            EXPECT_FALSE(clearAt(first, f.x0 + a * w, f.z0 + b * h)) << f.x0 << "," << f.z0 << " at " << a << "," << b;
        // Beyond the box grown by 5: eight points around it, and a little further out.
        for (float grow : {5.5f, 7.0f}) {
            const float gx0 = f.x0 - grow, gx1 = f.x1 + grow, gz0 = f.z0 - grow, gz1 = f.z1 + grow;
            const float ring[8][2] = {{gx0, gz0}, {gx1, gz0}, {gx0, gz1}, {gx1, gz1},
                                      {(gx0 + gx1) / 2, gz0}, {(gx0 + gx1) / 2, gz1},
                                      {gx0, (gz0 + gz1) / 2}, {gx1, (gz0 + gz1) / 2}};
            for (const auto& [x, z] : ring) EXPECT_TRUE(clearAt(first, x, z)) << f.x0 << "," << f.z0 << " at " << x << "," << z;
        }
    }
    EXPECT_TRUE(first == draw(items, "proc_buildings_top_again"));
}

} // namespace
} // namespace vesk::engine
