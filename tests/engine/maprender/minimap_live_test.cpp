// The minimap texture on the OpenGL device of the test X server (llvmpipe): "renderMap" uploads
// the picture, and what the device reads back of it equals the pixel words.
#include "engine/display.h"
#include "engine/gui/texture_registry.h"
#include "engine/maprender/minimap.h"
#include "render/gpu/device.h"
#include "tests/engine/item_game.h"
#include "tests/engine/minimap_fixture.h"
#include "tests/platform/live_window.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk;
using script::Value;

namespace {

class LiveMinimap : public test::LiveWindowTest {};

TEST_F(LiveMinimap, TextureReadBackEqualsThePixelWords) {
    {
        auto display = std::make_unique<engine::Display>();
        std::string error;
        ASSERT_TRUE(display->open(desc(320, 240), false, &error)) << error;
        engine::installDisplay(std::move(display));
    }
    {
        // The game and the texture live in an inner block, so they are gone before the device is
        // taken away below.
        test::ItemGame g("$g = new_grid(this);\n$g.setSize(200, 120);\n");
        test::MiniMap rich = test::richMiniMap();
        // Templates marked as not present are left out, so the game meets map items whose template
        // it does not know.
        for (const test::MiniTemplate& t : rich.templates)
            if (t.present) g.tpl(t.name, test::Tpl{.width = t.width, .length = t.length, .type = t.type, .flags = t.flags});
        // The map is copied, while the simulation is moved out of the fixture and must not be read
        // from it afterwards.
        g.grid()->data = std::make_shared<engine::GridData>(rich.map);
        g.grid()->simulation = std::make_shared<engine::SimState>(std::move(rich.sim));
        script::Ref<script::Object> o = g.vm().newObject(g.vm().findClass("gsTextureVariant_OGL"), nullptr);
        auto* t = dynamic_cast<engine::TextureObj*>(o.get());
        ASSERT_NE(t, nullptr);
        for (const int side : {256, 256, 128}) {  // made, updated, made anew
            g.call(u"renderMap", {Value::object(t), Value::integer(side), Value::integer(side), Value::integer(254)});
            ASSERT_NE(t->deviceTexture, 0u);
            ASSERT_EQ(t->width, side);
            // The expected words come from a separate render of the same grid at the same size, so
            // the test checks the upload and the read back, not the picture itself.
            const std::vector<std::uint32_t> want = engine::renderGridThumbnail(g.vm(), *g.grid(), *g.grid()->data, side, side);
            std::vector<float> red(want.size());
            render::gpu::dev()->readTexture(t->deviceTexture, side, side, red.data());
            int wrong = 0;
            // The device returns red as a float from 0 to 1, while the word holds it in bits 16 to
            // 23. Rounding undoes the scaling: 128 / 255 = 0.50196 comes back as 128, where
            // cutting off could give 127.
            for (std::size_t i = 0; i < want.size(); ++i)
                if (std::lround(red[i] * 255.0f) != static_cast<long>((want[i] >> 16) & 255u)) ++wrong;
            EXPECT_EQ(wrong, 0) << side;
        }
    }
    // The device goes while its window's context still exists.
    render::gpu::setDevice(nullptr);
    engine::installDisplay(nullptr);
}

} // namespace
