// The debug lines of the night masks, written only with VESK_DEBUG_NIGHT set (read once per
// process, so the masks are made in a child of their own).
#include "engine/night/window_masks.h"
#include "render/model_files.h"
#include "tests/engine/night/fixture.h"
#include "tests/engine/scene_world.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace vesk::test {
namespace {

// A lamp post 4 high with a shade at (1, 1) whose underside (at 3.95) is drawn on the texture's left
// half.
render::MeshData debugLampMesh() {
    NightMesh m;
    // The post's UVs, 0.9 to 0.92, span 7.2 to 7.36 texels on an 8 x 8 texture and so miss the
    // texel centre at 7.5. Only the shade contributes glass: half of the 64 texels, the 32 in the
    // expected log.
    m.part(0, {uprightQuad(-0.05f, 0, 0.05f, 4, 0, {0.9f, 0.9f, 0.92f, 0.92f}),
               downSquare(1, 3.95f, 1, 0.3f, {0, 0, 0.5f, 1})});
    return m.mesh;
}

// The DISABLED_ prefix keeps a normal run from picking this up; the test below starts it by name.
// The guard makes it pass without doing anything if disabled tests are run in the parent process.
TEST(NightDebug, DISABLED_LinesChild) {
    if (!isChildProcess()) return;
    const std::string dark = bytesText(nightDdsBytes(8, 8, [](int, int) { return Rgb{20, 20, 20}; }));
    const std::string white = bytesText(nightDdsBytes(8, 8, [](int, int) { return Rgb{250, 250, 250}; }));
    NightMesh wall;
    // The quad maps the whole texture once, with v growing upwards, so on a 64-texel map row y
    // lies at height y / 8.
    wall.part(0, {uprightQuad(0, 0, 8, 8, 0)});
    SceneWorld world("", {
                             {"metro/d/dark.dds", dark},
                             {"metro/d/white.dds", white},
                             {"metro/d/shine.dds", bytesText(nightDdsBytes(64, 64, [](int x, int y) {
                                  // Two 6 x 6 squares: rows 4 to 9 lie at heights 0.5 to 1.25 and
                                  // rows 50 to 55 at 6.25 to 7. Together they cover 72 of 4096
                                  // texels, the 1.8 % in the expected log.
                                  const bool glass = x >= 4 && x < 10 && ((y >= 4 && y < 10) || (y >= 50 && y < 56));
                                  return glass ? Rgb{255, 255, 255} : Rgb{10, 10, 10};
                              }))},
                             {"metro/d/dull.dds", bytesText(nightDdsBytes(64, 64, [](int, int) { return Rgb{20, 20, 20}; }))},
                             {"metro/objects/buildings/dbg.object",
                              nightObjectFile(wall.mesh, {nightMaterial("Wall", "/metro/d/dark.dds", "/metro/d/shine.dds")})},
                             {"metro/objects/buildings/dull.object",
                              nightObjectFile(wall.mesh, {nightMaterial("Wall", "/metro/d/dark.dds", "/metro/d/dull.dds")})},
                             {"metro/objects/props/dbglamp.object",
                              nightObjectFile(debugLampMesh(), {nightMaterial("Glass", "/metro/d/dark.dds")})},
                             {"metro/objects/ad-props/dbgsign.object",
                              nightObjectFile(wall.mesh, {nightMaterial("Board", "/metro/d/dark.dds")})},
                             {"metro/objects/props/dbgclock.object",
                              nightObjectFile(wall.mesh, {nightMaterial("Face", "/metro/d/white.dds")})},
                         });
    // Models are loaded before the capture starts, so the captured text comes from the mask calls
    // alone. The references stay valid as more models are added, because each is held by its own
    // pointer.
    const render::ObjectData& building = keptNightModel(world.vm(), "metro/objects/buildings/dbg.object");
    const render::ObjectData& dull = keptNightModel(world.vm(), "metro/objects/buildings/dull.object");
    const render::ObjectData& lamp = keptNightModel(world.vm(), "metro/objects/props/dbglamp.object");
    const render::ObjectData& sign = keptNightModel(world.vm(), "metro/objects/ad-props/dbgsign.object");
    const render::ObjectData& clock = keptNightModel(world.vm(), "metro/objects/props/dbgclock.object");
    const std::string lines = logOf([&] {
        // Only this building is in the list, which is why the summary line counts 1 window mask;
        // the dull one is requested separately below.
        engine::prepareWindowMasks(*world.display, world.vm(), {{&building, "metro/objects/buildings/dbg.object"}});
        engine::buildingWindowMask(*world.display, world.vm(), dull.materials[0], "metro/objects/buildings/dull.object",
                                   &dull.mesh, 0);
        engine::lampGlassMask(*world.display, world.vm(), lamp, 0, "metro/objects/props/dbglamp.object");
        engine::signMask(*world.display, world.vm(), sign, 0, "metro/objects/ad-props/dbgsign.object");
        int kind = 0;
        engine::propGlowMask(*world.display, world.vm(), clock, 0, "metro/objects/props/dbgclock.object", kind);
    });
    // Standard output is how the lines reach the parent. They contain percent signs, so they must
    // be passed as an argument and never as the format string.
    std::printf("%s", lines.c_str());
}

TEST(NightDebug, EachMaskLogsWhatItFound) {
    ChildOptions options;
    // Set for the child alone: this process may already have read the variable.
    options.env["VESK_DEBUG_NIGHT"] = "1";
    // The name must match the child test's suite and name, prefix included, so rename both
    // together.
    const ChildResult r = runTestInChild("NightDebug.DISABLED_LinesChild", options);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The summary entry stops after "in ", leaving the rest of that line unchecked. The sign and
    // the clock face each map a full 8 x 8 texture, hence 64 texels.
    const char* expected[] = {
        // On a wall 8 high the lower window lies below shop height.
        "[info] night: windows metro/d/shine.dds (metro/objects/buildings/dbg.object): 2 windows (1 shop, 2 placed on "
        "the near model), 0 rejected, glass > 0.40, 1.8 % \n",
        "[info] night lights: 1 window masks in ",
        "[info] night: windows metro/d/dull.dds (metro/objects/buildings/dull.object): 0 windows (0 shop, 0 placed on "
        "the near model), 0 rejected, glass > 0.00, 0.0 % no glass in the specular map\n",
        "[info] night: lamp metro/objects/props/dbglamp.object: 1 heads (1.000000, 3.900000, 1.000000)\n",
        "[info] night: lamp glass metro/objects/props/dbglamp.object / Glass: 32 texels\n",
        "[info] night: sign metro/objects/ad-props/dbgsign.object / Board: 64 texels\n",
        "[info] night: glow metro/objects/props/dbgclock.object / Face (kind 5): 64 texels\n",
    };
    // Each line is looked up in the whole output, so order and extra lines don't matter, and a
    // missing line doesn't stop the remaining checks.
    for (const char* line : expected) EXPECT_TRUE(has(r.out, line)) << line << "\n--- got:\n" << r.out;
}

} // namespace
} // namespace vesk::test
