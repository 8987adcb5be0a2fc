// Vehicle lamp levels, the hour curves of the night values, and the lamp map's layout, painting
// and per-grid state.
#include "engine/display.h"
#include "engine/map/grid_object.h"
#include "engine/night/light_map.h"
#include "engine/night/lights.h"
#include "render/image.h"
#include "render/math.h"
#include "render/records.h"
#include "script/object.h"
#include "tests/engine/display_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace vesk::engine {
namespace {

// Mixes to all ones: the largest 24-bit value, so the latest switch-on threshold.
constexpr std::uint32_t kLatestLampKey = 0xD5F9EFC4u;

// The keys' thresholds lie from 0.12 to 0.55 and each lamp ramps from 0 to 1 over the next 0.03 of
// night. So 0.12 is the last value at which all keys are exactly off, and 0.55 + 0.03 = 0.58 the
// first at which all are exactly on.
TEST(VehicleLightLevels, EveryKeyIsOffAtDuskAndOnAtNight) {
    const std::uint32_t keys[] = {0, 1, 2, 3, 12345, 0xFFFFFFFFu, kLatestLampKey};
    for (std::uint32_t key : keys) {
        SCOPED_TRACE(key);
        EXPECT_EQ(vehicleLightsOn(key, 0.0f), 0.0f);
        EXPECT_EQ(vehicleLightsOn(key, 0.12f), 0.0f);
        EXPECT_EQ(vehicleLightsOn(key, 0.58f), 1.0f);
        // The level may depend on nothing but its two arguments; a random or stateful threshold
        // would make lamps flicker from pass to pass.
        EXPECT_EQ(vehicleLightsOn(key, 0.33f), vehicleLightsOn(key, 0.33f));
        EXPECT_EQ(vehicleLightsOn(key, std::numeric_limits<float>::quiet_NaN()), 0.0f) << "not a level the drawing takes as on";
    }
}

// The assertions on nightLightMix24 come first because the expected thresholds hold only if these
// two keys really mix to the two ends of the 24-bit range.
TEST(VehicleLightLevels, ThresholdsSpreadBetweenTheEarliestAndLatestKey) {
    ASSERT_EQ(nightLightMix24(0), 0u);
    EXPECT_NEAR(vehicleLightsOn(0, 0.135f), 0.5f, 1e-6f) << "threshold 0.12, halfway up the 0.03 ramp";
    ASSERT_EQ(nightLightMix24(kLatestLampKey), 0xFFFFFFu);
    EXPECT_EQ(vehicleLightsOn(kLatestLampKey, 0.5f), 0.0f);
    // The tolerance is wider than for key 0: float rounding near 0.565 is a few 1e-8, and dividing
    // by the 0.03 ramp magnifies it to about 1e-6.
    EXPECT_NEAR(vehicleLightsOn(kLatestLampKey, 0.565f), 0.5f, 1e-4f) << "threshold 0.55";
    // Keys 1 and 2 have thresholds of about 0.296 and 0.471.
    EXPECT_EQ(vehicleLightsOn(1, 0.33f), 1.0f);
    // At night 0.33 key 1 is past the end of its ramp (0.296 + 0.03 = 0.326) while key 2 has not
    // reached the start of its own, so two vehicles differ at the same moment.
    EXPECT_EQ(vehicleLightsOn(2, 0.33f), 0.0f);
}

// The curves are periodic over 24 hours: 42.25 - 24 and -5.75 + 24 both give 18.25 and so the same
// share. An hour that is not finite cannot be wrapped and must still give a usable number; for the
// windows that is the midnight value 0.15.
TEST(NightHourCurves, ValuesAtTableHours) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The curve is a function pointer, so that one table and one loop serve all three curves.
    struct Case {
        const char* name;
        float (*curve)(float);
        float hour, value;
    };
    const Case cases[] = {
        {"windows at 18:15", windowShareAt, 18.25f, 0.505f},
        {"windows at midnight", windowShareAt, 0.0f, 0.15f},
        {"windows at 24:00 wraps to midnight", windowShareAt, 24.0f, 0.15f},
        {"windows at 21:00", windowShareAt, 21.0f, 0.58f},
        {"windows a day later", windowShareAt, 42.25f, 0.505f},
        {"windows a negative hour", windowShareAt, -5.75f, 0.505f},
        {"windows not a number", windowShareAt, nan, 0.15f},
        {"windows an infinite hour", windowShareAt, inf, 0.15f},
        {"shops at 18:15", shopShareAt, 18.25f, 0.90f},
        {"shops at 1:30", shopShareAt, 1.5f, 0.385f},
        {"shops not a number", shopShareAt, nan, 0.45f},
        {"market at 7:00", marketLightAt, 7.0f, 0.9f - 0.05f / 3.0f},
        {"market at noon", marketLightAt, 12.0f, 0.0f},
        {"market at 23:00", marketLightAt, 23.0f, 0.0f},
        {"market not a number", marketLightAt, nan, 0.0f},
    };
    // A NaN result fails here too, because no comparison with NaN holds.
    for (const Case& c : cases) EXPECT_NEAR(c.curve(c.hour), c.value, 1e-5f) << c.name;
}

// The window and lamp factors follow the night value, the two shares follow the hour. The first
// two rows show it: with the same hour 18.25 the shares stay at 0.505 and 0.90 while the factors
// rise from 0.
TEST(NightHourCurves, NightValuesOfAPass) {
    struct Case {
        float night, hour;
        float window, windowShare, shop, lampFactor;
    };
    const Case cases[] = {
        {0.1f, 18.25f, 0.0f, 0.505f, 0.90f, 0.0f},
        {0.5f, 18.25f, 0.6372f, 0.505f, 0.90f, 1.231f / 1.9f},
        {1.0f, 3.0f, 1.0f, 0.0475f, 0.32f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.night);
        const NightValues v = nightValuesAt(c.night, c.hour);
        EXPECT_NEAR(v.window, c.window, 1e-3f);
        EXPECT_NEAR(v.windowShare, c.windowShare, 1e-5f);
        EXPECT_NEAR(v.shop, c.shop, 1e-5f);
        EXPECT_NEAR(v.lampFactor, c.lampFactor, 1e-3f);
    }
    // NaN night value: nothing lit rather than NaN handed to the shaders.
    const NightValues nan = nightValuesAt(std::numeric_limits<float>::quiet_NaN(), 12.0f);
    // The hour passed is a valid one, so the zeros can come only from how the NaN night value is
    // handled.
    EXPECT_EQ(nan.window, 0.0f);
    EXPECT_EQ(nan.lampFactor, 0.0f);
}

// Stepping the base in 16s keeps it steady while vehicles move up and down a little; it is rounded
// downwards, so it stays at least 4 below the lowest shape.
TEST(VehicleLightShapes, TheBaseIsTheLowestHeightLess4InStepsOf16) {
    struct Case {
        std::vector<float> heights;
        float base;
    };
    // Traced: 5 - 4 = 1 gives 0, 25 - 4 = 21 gives 16, and 20 - 4 = 16 stays 16. Below zero the
    // rounding must be a floor and not a cut toward zero: 3 - 4 = -1 gives -16, and -30 - 4 = -34
    // gives -48. An empty list gives 0.
    const Case cases[] = {{{5, 12}, 0}, {{25, 40}, 16}, {{3}, -16}, {{20}, 16}, {{-30, 100}, -48}, {{}, 0}};
    for (const Case& c : cases) {
        std::vector<LightShape> shapes;
        for (float h : c.heights) shapes.push_back(LightShape{.height = h});
        // The label is the first height; the empty case has none to read, so it prints -1.
        EXPECT_EQ(lightShapesBase(shapes), c.base) << (c.heights.empty() ? -1.0f : c.heights[0]);
    }
}

// The live test compares the pixels drawn on the GPU with lightShapeWeight, so these hand-worked
// values are the reference for both.
TEST(VehicleLightShapes, BeamAndDiscWeights) {
    // The half-width grows from w0 to w1 along the beam: 10 along a length of 20 it is 1 + 4 x 0.5
    // = 3. Hence 3.1 across lies outside, and 1.05 across is 0.35 of the half-width.
    const LightShape beam{.length = 20, .w0 = 1, .w1 = 5, .intensity = 2};
    // A shape without a length is a disc of radius w0. Its weight is intensity x (1 - (d /
    // w0)^2)^2, so at 1.6 of 3.2 it is 0.75 squared, 0.5625 of the intensity.
    const LightShape disc{.w0 = 3.2f, .intensity = 0.5f};
    struct Case {
        const char* name;
        // A reference to one of the two shapes above, which must outlive the table.
        const LightShape& shape;
        float along, across, weight;
    };
    const Case cases[] = {
        {"beam on its axis, half way", beam, 10, 0, 2.0f * std::pow(0.5f, 1.6f)},
        {"beam behind its origin", beam, -1, 0, 0},
        {"beam past its end", beam, 21, 0, 0},
        {"beam beside its cone", beam, 10, 3.1f, 0},
        {"beam fading in over its first tenth", beam, 1, 0, 2.0f * 0.5f * std::pow(0.95f, 1.6f)},
        {"beam at 0.35 of its half-width", beam, 10, 1.05f, 2.0f * (0.7f + 0.3f * (1 - 0.35f * 0.35f)) * std::pow(0.5f, 1.6f)},
        {"disc centre", disc, 0, 0, 0.5f},
        {"disc half way out", disc, 0, 1.6f, 0.5f * 0.5625f},
        {"disc edge", disc, 3.2f, 0, 0},
    };
    for (const Case& c : cases) EXPECT_NEAR(lightShapeWeight(c.shape, c.along, c.across), c.weight, 1e-5f) << c.name;
}

TEST(VehicleLightShapes, PointsInTheWidenedFrustum) {
    // Identity view, a projection that maps (x, y, z) to clip (x, y, _, z): w is the depth ahead.
    render::SceneView view;
    render::Mat4 proj;
    // These two entries make clip w equal to z instead of the constant 1 of an identity matrix.
    proj.at(3, 2) = 1.0f;
    proj.at(3, 3) = 0.0f;
    view.proj = proj;
    struct Case {
        render::Vec3 p;
        bool in;
    };
    // At depth 10 a point may lie up to about 13 off the axis, 1.3 times w, where the exact
    // frustum would stop at 10. The point 0.1 ahead is on the axis and still rejected, so there is
    // a least depth as well; a point behind the eye has a negative w.
    const Case cases[] = {
        {{0, 0, 10}, true},   {{12.9f, 0, 10}, true}, {{13.1f, 0, 10}, false}, {{0, -12.9f, 10}, true},
        {{0, 13.1f, 10}, false}, {{0, 0, 0.1f}, false}, {{0, 0, -10}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pointInView(view, c.p), c.in) << c.p.x << ", " << c.p.y << ", " << c.p.z;
}

// Both fades are smoothsteps, t x t x (3 - 2t). The distance fade runs from 1 at 520 to 0 at 650,
// so 600 gives t = 50 / 130.
TEST(VehicleLightShapes, FadesWithDistanceAndWindowEdge) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NEAR(beamDistanceFade(600.0f), 0.33f, 1e-4f) << "smoothstep of 50 / 130";
    EXPECT_EQ(beamDistanceFade(650.0f), 0.0f);
    EXPECT_EQ(beamDistanceFade(520.0f), 1.0f);
    // The edge fade rises from 0 at 40 to 1 at 90: t = (60 - 40) / 50 = 0.4, and 0.16 x 2.2 =
    // 0.352.
    EXPECT_NEAR(beamEdgeFade(60.0f), 0.352f, 1e-6f);
    EXPECT_EQ(beamEdgeFade(40.0f), 0.0f);
    EXPECT_EQ(beamEdgeFade(90.0f), 1.0f);
    // A plain clamp could let NaN through into the beam's strength, so the result is pinned to 0.
    EXPECT_EQ(beamEdgeFade(nan), 0.0f);
}

// Unlike a vehicle's ramp, which starts at its threshold, a stand's ramp is centred on it: for key
// 0 the level is 0 at 0.05, a half at 0.1 and 1 at 0.15.
TEST(VehicleLightShapes, MarketStandsFollowCurveCAndTheirKey) {
    // Key 0 has the earliest threshold, 0.1: fully on from c = 0.15.
    EXPECT_EQ(marketStandLevel(0, marketLightAt(7.0f), 1.0f), 1.0f);
    EXPECT_EQ(marketStandLevel(0, marketLightAt(7.0f), 0.25f), 0.25f) << "times the dusk ramp";
    EXPECT_EQ(marketStandLevel(0, marketLightAt(12.0f), 1.0f), 0.0f);
    EXPECT_EQ(marketStandLevel(0, 0.05f, 1.0f), 0.0f);
    EXPECT_NEAR(marketStandLevel(0, 0.1f, 1.0f), 0.5f, 1e-6f);
    // The latest key's threshold is 0.95: still off at the evening peak of 0.9.
    EXPECT_EQ(marketStandLevel(kLatestLampKey, marketLightAt(18.0f), 1.0f), 0.0f);
}

// The window is 960 wide, so its origin lies 480 before the centre and is then moved down to a
// multiple of the texel, 960 / 2048 = 0.46875. Without that step the lights' edges would crawl
// over the texels as the camera moves.
TEST(VehicleLightShapes, TheWindowCentresWhereTheViewMeetsTheGround) {
    struct Case {
        const char* name;
        render::Vec3 eye, backward;
        float originX, originZ;
    };
    // At 45 degrees from height 100 the view meets the ground at z = 20 - 100 = -80; -560 is not a
    // whole number of texels and goes down to -560.15625. The shallow view would need 1000 units
    // to reach the ground and stops at 800 along the ray, z = 796, which gives 315.9375.
    const Case cases[] = {
        {"looking straight down", {0, 100, 0}, {0, 1, 0}, -480.0f, -480.0f},
        {"looking down at 45 degrees", {10, 100, 20}, {0, 0.70710678f, 0.70710678f}, -470.15625f, -560.15625f},
        {"looking level: 200 ahead", {0, 50, 0}, {-1, 0, 0}, -280.3125f, -480.0f},
        {"a shallow view stops 800 ahead", {0, 100, 0}, {0, 0.1f, -0.99498744f}, -480.0f, 315.9375f},
    };
    for (const Case& c : cases) {
        render::SceneView view;
        view.eye = c.eye;
        // Elements 2, 6 and 10 are the third row of the column-major view matrix, the camera's
        // backward axis; the looking direction is its negative.
        view.view.m[2] = c.backward.x;
        view.view.m[6] = c.backward.y;
        view.view.m[10] = c.backward.z;
        float x = 0, z = 0;
        carMapOrigin(view, x, z);
        EXPECT_FLOAT_EQ(x, c.originX) << c.name;
        EXPECT_FLOAT_EQ(z, c.originZ) << c.name;
    }
}

// A lamp map over a map of `cells` x `cells` cells of 3 units (divisions of 16 cells).
LampMapState lampMapWith(std::vector<LampLight> lights, int cells = 64) {
    // The lights must be set before the layout, because layoutLampMap derives the height range
    // (base and span) from them.
    LampMapState s;
    s.lights = std::move(lights);
    layoutLampMap(s, cells, cells, 3.0f, 16);
    return s;
}

// World x of the centre of texel column j (z likewise with the row).
float texelCentreX(const LampMapState& s, int j) {
    // The transform holds the map's corner, hence the half texel. For the default map column 40 is
    // at -96 + 40.5 x 1.5 = -35.25.
    return s.transform[0] + (static_cast<float>(j) + 0.5f) * s.texelX;
}
float texelCentreZ(const LampMapState& s, int i) {
    return s.transform[1] + (static_cast<float>(i) + 0.5f) * s.texelZ;
}

// Four bytes a texel, in the order blue, green, red, height. The pointer goes stale when the
// pixels are laid out anew.
const std::uint8_t* texelAt(const LampMapState& s, int j, int i) {
    return &s.pixels[(static_cast<std::size_t>(i) * s.width + j) * 4];
}

// Two texels a cell, at least 16 and at most 2048 a side; the texel size is then the map's extent
// over that count. For 4 cells 8 becomes 16 and 12 / 16 = 0.75, while 3000 cells would need 6000
// and are cut to 2048. The origin is minus half the extent.
TEST(LampMapLayout, SizeTexelsAndOriginFollowTheMap) {
    struct Case {
        int cellsX, cellsZ;
        float cellSize;
        int width, height;
        float texelX, originX, originZ;
    };
    const Case cases[] = {
        {64, 48, 3.0f, 128, 96, 1.5f, -96.0f, -72.0f},
        {1000, 1000, 3.0f, 2000, 2000, 1.5f, -1500.0f, -1500.0f},
        {4, 4, 3.0f, 16, 16, 0.75f, -6.0f, -6.0f},    // smaller than one division
        {3000, 8, 3.0f, 2048, 16, 9000.0f / 2048, -4500.0f, -12.0f},
        {0, 0, 3.0f, 16, 16, 0.0f, 0.0f, 0.0f},  // no cells: a blank 16 x 16 map
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cellsX << " x " << c.cellsZ);
        LampMapState s;
        layoutLampMap(s, c.cellsX, c.cellsZ, c.cellSize, 16);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.height, c.height);
        EXPECT_FLOAT_EQ(s.texelX, c.texelX);
        EXPECT_FLOAT_EQ(s.transform[0], c.originX);
        EXPECT_FLOAT_EQ(s.transform[1], c.originZ);
        EXPECT_EQ(s.pixels.size(), static_cast<std::size_t>(c.width) * c.height * 4);
        paintLampMap(s, 0, 0, s.width - 1, s.height - 1);  // must not trip over a zero extent
    }
}

TEST(LampMapPainting, OneLampLightsADiscOf14Units) {
    // A blank map lends its geometry: the lamp must stand exactly on a texel centre, and the texel
    // grid does not depend on the lamps.
    LampMapState probe = lampMapWith({});
    const float x = texelCentreX(probe, 40), z = texelCentreZ(probe, 30);
    LampMapState s = lampMapWith({{x, 6.0f, z, 7}});
    // The range starts 30 below the lowest lamp and ends 30 above the highest, but is never
    // narrower than 120: a single lamp would need just 60.
    EXPECT_FLOAT_EQ(s.base, -24.0f);
    EXPECT_FLOAT_EQ(s.span, 120.0f);
    paintLampMap(s, 0, 0, s.width - 1, s.height - 1);
    const std::uint8_t* under = texelAt(s, 40, 30);
    EXPECT_EQ(under[2], 189) << "red c(1)";
    EXPECT_EQ(under[1], 156) << "green c(0.78)";
    EXPECT_EQ(under[0], 109) << "blue c(0.5)";
    // Height byte: (6 + 24) / 120 x 255 = 63.75, rounded to 64.
    EXPECT_EQ(under[3], 64) << "(6 - base) / span of 255";
    for (int i = 0; i < s.height; ++i)
        for (int j = 0; j < s.width; ++j) {
            const float dx = texelCentreX(s, j) - x, dz = texelCentreZ(s, i) - z;
            // Texels inside the radius are skipped here; from 14 units on all four bytes must be
            // zero, the height byte included.
            if (dx * dx + dz * dz < 14.0f * 14.0f) continue;
            const std::uint8_t* t = texelAt(s, j, i);
            ASSERT_EQ(t[0] | t[1] | t[2] | t[3], 0) << "texel " << j << ", " << i;
        }
    EXPECT_GT(texelAt(s, 40 + 8, 30)[2], 0) << "12 units away is still lit";
}

TEST(LampMapPainting, CloseLampsSaturateAndHeightsSetTheRange) {
    LampMapState probe = lampMapWith({});
    const float x = texelCentreX(probe, 40), z = texelCentreZ(probe, 30);
    // The third lamp sets the top of the range. It stands 60 units away, far beyond the 14 that a
    // lamp reaches, so it adds no light at row 30.
    LampMapState s = lampMapWith({{x - 0.5f, 6.0f, z, 1}, {x + 0.5f, 6.0f, z, 2}, {x, 156.0f, z + 60.0f, 3}});
    EXPECT_FLOAT_EQ(s.base, 6.0f - 30.0f);
    EXPECT_FLOAT_EQ(s.span, 150.0f + 60.0f);
    paintLampMap(s, 0, 0, s.width - 1, s.height - 1);
    EXPECT_EQ(texelAt(s, 40, 30)[2], 255) << "two lamps 1 unit apart sum beyond the limit";
    EXPECT_EQ(texelAt(s, 40, 30)[3], 36) << "30 / 210 of 255";
    // 60 units are 40 texels of 1.5, so the lamp is at row 30 + 40 = 70.
    EXPECT_EQ(texelAt(s, 40, 70)[3], 219) << "the highest lamp: 180 / 210 of 255";
}

TEST(LampMapPainting, ARepaintedAreaMatchesAFullPaintAndLeavesTheRestAlone) {
    LampMapState probe = lampMapWith({});
    const float x = texelCentreX(probe, 40), z = texelCentreZ(probe, 30);
    LampMapState before = lampMapWith({{x, 6.0f, z, 1}, {x + 20.0f, 9.0f, z + 3.0f, 2}});
    paintLampMap(before, 0, 0, before.width - 1, before.height - 1);

    // Move the second lamp and repaint only a rectangle around both of its places.
    LampMapState edited = before;
    // The move changes z and not the height, so base and span stay right and the untouched texels
    // keep their meaning.
    edited.lights[1].z += 6.0f;
    // The second lamp is near column 53 and goes from row 32 to row 36. With a reach of 9.3 texels
    // both places need columns 45 to 62 and rows 23 to 45, all inside. The first lamp's disc also
    // reaches into the rectangle, up to column 49, so the repaint has to add it again.
    paintLampMap(edited, 45, 20, 70, 45);
    LampMapState fresh = before;
    fresh.lights = edited.lights;
    std::fill(fresh.pixels.begin(), fresh.pixels.end(), 0);
    paintLampMap(fresh, 0, 0, fresh.width - 1, fresh.height - 1);
    for (int i = 0; i < edited.height; ++i)
        for (int j = 0; j < edited.width; ++j) {
            // The bounds given to paintLampMap are inclusive on both sides.
            const bool inside = j >= 45 && j <= 70 && i >= 20 && i <= 45;
            const std::uint8_t* want = inside ? texelAt(fresh, j, i) : texelAt(before, j, i);
            const std::uint8_t* got = texelAt(edited, j, i);
            for (int k = 0; k < 4; ++k) ASSERT_EQ(got[k], want[k]) << "texel " << j << ", " << i << " byte " << k;
        }
}

// Turning 1e30, an infinity or NaN into a texel index by a plain cast is undefined in C++, so such
// lamps have to be caught while they are still floats.
TEST(LampMapPainting, LampsFarOutsideOrNotANumberPaintNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    LampMapState s = lampMapWith({{1e30f, 6.0f, 0.0f, 1}, {0.0f, 6.0f, -1e30f, 2}, {nan, 6.0f, 0.0f, 3},
                                  {0.0f, nan, 0.0f, 4}, {0.0f, 6.0f, std::numeric_limits<float>::infinity(), 5}});
    // The rectangle overshoots the map by at least 10 on every side; unclipped it would write
    // outside the pixel buffer.
    paintLampMap(s, -10, -10, s.width + 10, s.height + 10);  // also clipped to the map
    for (std::uint8_t b : s.pixels) ASSERT_EQ(b, 0);
}

TEST(LampMapEdits, TheDirtyAreaOfAMovedLampRepaintsAllThatChanged) {
    LampMapState probe = lampMapWith({});
    const float x = texelCentreX(probe, 40), z = texelCentreZ(probe, 30);
    const std::vector<LampLight> before = {{x, 6.0f, z, 1}, {x + 20.0f, 9.0f, z + 3.0f, 2}, {x, 7.0f, z + 40.0f, 3}};
    std::vector<LampLight> after = before;
    // The moved lamp passes from row 32 to about row 27, so its old and new discs overlap and one
    // band has to cover both.
    after[1].x += 5.0f;
    after[1].z -= 8.0f;
    LampMapState edited = lampMapWith(before);
    paintLampMap(edited, 0, 0, edited.width - 1, edited.height - 1);
    const std::vector<LampLight> changed = changedLampLights(before, after);
    // One move counts twice: the old place must be darkened and the new one lit.
    ASSERT_EQ(changed.size(), 2u);
    const TexelArea area = lampMapDirtyArea(edited, changed);
    EXPECT_LT(area.r1 - area.r0, 40) << "a band around the lamp, not the map";
    // paintLampMap reads the lights from the state, so the new list must be in place before the
    // repaint.
    edited.lights = after;
    paintLampMap(edited, area.c0, area.r0, area.c1, area.r1);

    LampMapState fresh = lampMapWith(after);
    paintLampMap(fresh, 0, 0, fresh.width - 1, fresh.height - 1);
    // The whole buffers can be compared because the lamps' heights are the same in both lists, and
    // with them base and span.
    EXPECT_EQ(edited.pixels, fresh.pixels);
}

TEST(LampMapEdits, DirtyAreasAreClippedToTheMap) {
    const LampMapState s = lampMapWith({});  // 128 x 128 texels of 1.5 from -96
    struct Case {
        const char* name;
        std::vector<LampLight> changed;
        int c0, r0, c1, r1;
    };
    // The margin is 14 units plus one texel, 15.5 / 1.5 = 10.33 texels. The centre lamp is at 96 /
    // 1.5 = 64, so 53.67 to 74.33 gives 53 to 74. A lamp far outside is clamped to the last column
    // rather than dropped, and an empty list gives an end before the start, so loops over it do
    // nothing.
    const Case cases[] = {
        {"a lamp at the centre", {{0, 6, 0, 1}}, 53, 53, 74, 74},
        {"two lamps span the box", {{0, 6, 0, 1}, {30, 6, -30, 2}}, 53, 33, 94, 74},
        {"a lamp in the corner", {{-96, 6, -96, 1}}, 0, 0, 10, 10},
        {"a lamp far outside", {{1e30f, 6, 0, 1}}, 127, 53, 127, 74},
        {"no lamps", {}, 0, 0, -1, -1},
    };
    for (const Case& c : cases) {
        const TexelArea a = lampMapDirtyArea(s, c.changed);
        EXPECT_EQ(a.c0, c.c0) << c.name;
        EXPECT_EQ(a.r0, c.r0) << c.name;
        EXPECT_EQ(a.c1, c.c1) << c.name;
        EXPECT_EQ(a.r1, c.r1) << c.name;
    }
}

// The lists are compared as multisets in both directions. Item numbers do not matter, since a lamp
// of another item at the same place leaves the picture as it was.
TEST(LampMapEdits, ChangedLightsComparePositionsOnly) {
    const LampLight p{1, 2, 3, 7}, q{4, 5, 6, 8}, pOfOther{1, 2, 3, 9};
    EXPECT_TRUE(changedLampLights(std::vector{p, q}, std::vector{q, pOfOther}).empty()) << "order and items ignored";
    // Lamps at one place add up, so losing one of two equal lamps does change the picture.
    EXPECT_EQ(changedLampLights(std::vector{p, p}, std::vector{p}).size(), 1u) << "a duplicate counts";
    EXPECT_EQ(changedLampLights({}, std::vector{p, q}).size(), 2u);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN equals nothing and can upset a sorted comparison; it must count as one change and not
    // spoil the match of p.
    EXPECT_EQ(changedLampLights(std::vector{LampLight{nan, 0, 0, 1}, p}, std::vector{p}).size(), 1u);
}

// The lights and the fresh records are both in item order, so this is a merge: records of touched
// items drop out into `removed` and the fresh ones take their places.
TEST(LampMapEdits, MergingPutsTouchedItemsRecordsInItemOrder) {
    const std::vector<LampLight> lights = {{0, 0, 0, 1}, {1, 0, 0, 2}, {2, 0, 0, 2}, {3, 0, 0, 5}};
    struct Case {
        const char* name;
        std::vector<std::uint32_t> touched;
        std::vector<LampLight> fresh;
        std::vector<std::uint32_t> items;  // of the merged list, in order
        std::size_t removed;
    };
    // A touched item need not have had lamps before or have any now. In the fourth case items 0
    // and 1 are touched: 0 gains a record, 1 loses its only one, so one record is removed.
    const Case cases[] = {
        {"an item loses its lamps", {2}, {}, {1, 5}, 2},
        {"an item gains lamps", {3}, {{9, 0, 0, 3}}, {1, 2, 2, 3, 5}, 0},
        {"lamps after the last", {6, 7}, {{9, 0, 0, 6}, {9, 0, 0, 7}}, {1, 2, 2, 5, 6, 7}, 0},
        {"lamps before the first", {0, 1}, {{9, 0, 0, 0}}, {0, 2, 2, 5}, 1},
        {"an item replaced", {2}, {{9, 0, 0, 2}}, {1, 2, 5}, 2},
    };
    for (const Case& c : cases) {
        std::vector<LampLight> removed;
        const std::vector<LampLight> merged = mergeLampLights(lights, c.touched, c.fresh, removed);
        std::vector<std::uint32_t> items;
        for (const LampLight& l : merged) items.push_back(l.item);
        EXPECT_EQ(items, c.items) << c.name;
        EXPECT_EQ(removed.size(), c.removed) << c.name;
    }
}

TEST(GlowTexture, AWhiteDiscWithASoftEdgeAndItsMips) {
    render::Image glow;
    makeGlowTexture(glow);
    ASSERT_EQ(glow.width, 64);
    ASSERT_EQ(glow.height, 64);
    // 64 halves down to 1 in six steps, which makes seven levels.
    ASSERT_EQ(glow.mipCount, 7);
    const Bytes& top = glow.levels[0];
    ASSERT_EQ(top.size(), 64u * 64u * 4u);
    auto alpha = [&](int j, int i) { return top[(static_cast<std::size_t>(i) * 64 + j) * 4 + 3]; };
    struct Case {
        int j, i, alpha;
    };
    // The centre lies between texels 31 and 32, so texel 31 is half a texel off it. (47, 31) is
    // 15.5 texels out along the row and (40, 40) about 12 out along the diagonal, so a square
    // falloff would not match.
    const Case cases[] = {{31, 31, 255}, {47, 31, 19}, {40, 40, 47}, {0, 0, 0}, {63, 31, 0}};
    for (const Case& c : cases) EXPECT_EQ(alpha(c.j, c.i), c.alpha) << c.j << ", " << c.i;
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 64; ++j) {
            ASSERT_EQ(alpha(j, i), alpha(63 - j, i)) << j << ", " << i;
            // Together with the mirror test above, this symmetry about the diagonal also proves
            // that top and bottom match.
            ASSERT_EQ(alpha(j, i), alpha(i, j)) << j << ", " << i;
            const std::uint8_t* t = &top[(static_cast<std::size_t>(i) * 64 + j) * 4];
            // The bitwise and is 255 only if all three bytes are. The colour stays white where
            // alpha is 0, so filtering brings no dark fringe to the edge.
            ASSERT_EQ(t[0] & t[1] & t[2], 255) << "white";
        }
}

// A state found by address alone would hand the second grid the first one's lamps and texture, so
// the storage is reused on purpose to force the same address.
TEST(LampMapStates, ANewGridAtTheOldAddressStartsAfresh) {
    script::ClassInfo gridClass{"gsGrid"};
    alignas(GridObj) unsigned char storage[sizeof(GridObj)];
    auto* first = new (storage) GridObj(&gridClass);
    LampMapState& old = lampMapStateOf(*first);
    old.generation = 1;
    old.stamp = 0;
    old.texture = 5;
    old.lights = {{1, 2, 3, 0}};
    EXPECT_EQ(&lampMapStateOf(*first), &old) << "one state per grid";
    // Placement new has no matching delete, so the destructor is called by hand; the reference
    // `old` is not used after this.
    first->~GridObj();

    auto* second = new (storage) GridObj(&gridClass);
    const LampMapState& fresh = lampMapStateOf(*second);
    EXPECT_EQ(fresh.generation, LampMapState::kNone);
    EXPECT_EQ(fresh.texture, 0u);
    EXPECT_TRUE(fresh.lights.empty());
    second->~GridObj();
}


TEST(LightMapTarget, MadeOncePerDisplayAndForgottenWhenItCloses) {
    script::ClassInfo gridClass{"gsGrid"};
    // The grid outlives both displays, so its lamp map state can be checked after the first one
    // closes.
    script::Ref<GridObj> grid(new GridObj(&gridClass));
    {
        test::DisplayWorld w;
        render::RenderTarget* target = lightMapTarget(*w.display);
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(lightMapTarget(*w.display), target) << "made once";
        EXPECT_EQ(target->width, 2048);
        // Two halves of 2048 rows: the vehicles' lights in the first, the lamp map from row 2048
        // on.
        EXPECT_EQ(target->height, 4096);
        EXPECT_EQ(target->depth, 0u);
        ASSERT_EQ(w.device->textures.count(target->color), 1u);
        const auto& images = w.device->textures.at(target->color).images;
        ASSERT_FALSE(images.empty());
        EXPECT_EQ(images.begin()->second.format, render::gpu::Format::Rgba16F);
        // Stands in for an upload: a lamp map counts as uploaded when its state holds the target's
        // texture.
        lampMapStateOf(*grid).texture = target->color;
    }
    // Texture names are plain numbers that a new device can give out again, so a stale one could
    // pass for an upload that was not made there.
    EXPECT_EQ(lampMapStateOf(*grid).texture, 0u) << "the lamp map must upload itself to the next display";
    test::DisplayWorld next;
    render::RenderTarget* target = lightMapTarget(*next.display);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(next.device->textures.count(target->color), 1u) << "made again on the new device";
}

} // namespace
} // namespace vesk::engine
