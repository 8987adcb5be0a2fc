// The crossing pieces placed into the barrier gaps on a real engine's grid: turned and shifted to
// the crossing, the terrain shaped to the rail height around them with one timeline patch, the
// cells under them marked as rail; and the rails debug picture, read back and checked by pngcheck.
#include "core/bytes.h"
#include "engine/curves/profile.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/timeline.h"
#include "engine/realmap/import_data.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/level_crossings.h"
#include "render/png_decode.h"
#include "tests/engine/curve_maps.h"
#include "tests/engine/osm_apply_world.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using engine::OsmLevelCrossing;

constexpr const char* kCrossPiece = "track_double_cross_small";

// A 64 x 64 sloped map that knows the 5 x 5 crossing piece.
struct PieceWorld : OsmApplyWorld {
    explicit PieceWorld(OsmGround ground = OsmGround::Sloped) : OsmApplyWorld({64, 64, ground, -1}) { thing(kCrossPiece, 5, 5); }
    void place(const std::vector<OsmLevelCrossing>& crossings) {
        engine::osmPlaceCrossingPieces(vm(), grid(), state, crossings);
    }
    int heightAt(int c, int r) { return map().heights[static_cast<std::size_t>(r * 64 + c)]; }
    int patches() {
        int n = 0;
        for (const auto& [day, actions] : engine::timelineDataOf(state.timeline.get()))
            for (const engine::Action& a : actions) n += a.kind == engine::kActionPatch ? 1 : 0;
        return n;
    }
};

// A crossing at world (x, z), rail height y, rails `degrees` from +z towards +x.
OsmLevelCrossing pieceCrossing(float x, float z, float y, double degrees) {
    const double a = degrees * 3.14159265358979323846 / 180.0;
    return {x, y, z, static_cast<float>(std::sin(a)), 0.0f, static_cast<float>(std::cos(a))};
}

TEST(OsmCrossingPieces, TurnedAndShiftedToTheRails) {
    struct Case {
        const char* name;
        OsmLevelCrossing crossing;
        int x, z;  // item cell
        unsigned rotation;
        float fine;
        float offsetX, offsetZ;
    };
    const Case cases[] = {
        // Cell position 32.5: the item cell 30.5 rounds away from zero to 31, 1.5 units back.
        {"along +z", pieceCrossing(1.5f, 1.5f, 2.0f, 0), 31, 31, 2, 0.0f, -1.5f, -1.5f},
        {"30 degrees", pieceCrossing(0.0f, 0.0f, 2.0f, 30), 30, 30, 2, 0.5235988f, 0.0f, 0.0f},
        {"along +x", pieceCrossing(-3.0f, 0.0f, 2.0f, 90), 29, 30, 3, 0.0f, 0.0f, 0.0f},
        {"along -z", pieceCrossing(0.0f, 4.0f, 2.0f, 180), 30, 31, 0, 0.0f, 0.0f, 1.0f},
        {"along -x", pieceCrossing(0.0f, 0.0f, 2.0f, -90), 30, 30, 1, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PieceWorld w;
        w.place({c.crossing});
        ASSERT_EQ(w.state.items.size(), 1u);
        const Item& item = w.item(w.state.items[0]);
        EXPECT_EQ(item.x, c.x);
        EXPECT_EQ(item.z, c.z);
        EXPECT_EQ(item.rotation % 4, c.rotation);
        EXPECT_NEAR(item.angle, c.fine, 1e-5f);
        EXPECT_NEAR(item.offsetX, c.offsetX, 1e-4f);
        EXPECT_NEAR(item.offsetZ, c.offsetZ, 1e-4f);
        EXPECT_EQ(w.itemHeight(w.state.items[0]), static_cast<int>(std::lround(2.0 * 256.0 / 3.0)));
    }
}

TEST(OsmCrossingPieces, TerrainSquareAtRailHeightAndRailCells) {
    PieceWorld w;
    // A building beside the piece (outside its block 30..34) holds the terrain of cell (35, 32).
    w.map().cellFlags[32 * 64 + 35] |= engine::kCellHeightFixed;
    const std::vector<std::int16_t> before = w.map().heights;
    w.place({pieceCrossing(0, 0, 2.0f, 0)});
    const int target = static_cast<int>(std::lround((2.0 - 0.25) * 256.0 / 3.0));
    // Height points within 7 units across and along: columns and rows 30..34 (-6..6 units).
    for (int r = 30; r <= 34; ++r)
        for (int c = 30; c <= 34; ++c) EXPECT_EQ(w.heightAt(c, r), target) << c << "," << r;
    // 9 units out: a third of the way back (w = 1/3, eased 7/27).
    for (const int r : {31, 33}) {
        const double old = before[static_cast<std::size_t>(r * 64 + 29)];
        EXPECT_EQ(w.heightAt(29, r), static_cast<int>(std::lround(old + (target - old) * 7.0 / 27.0)));
    }
    EXPECT_EQ(w.heightAt(35, 32), before[32 * 64 + 35]) << "the building's cell keeps its terrain";
    EXPECT_EQ(w.heightAt(28, 32), before[32 * 64 + 28]) << "12 units out: past the 3-unit blend";
    EXPECT_EQ(w.heightAt(27, 32), before[32 * 64 + 27]) << "15 units out";
    // Rail cells: centres within 7 of the crossing along and across the rails.
    std::vector<std::string> rails;
    for (int r = 30; r <= 33; ++r)
        for (int c = 30; c <= 33; ++c) rails.push_back(std::to_string(c) + "," + std::to_string(r));
    EXPECT_EQ(w.cellsOf(7), rails);
    EXPECT_EQ(w.patches(), 1);
    EXPECT_EQ(engine::gridEditState(w.vm(), w.grid()).depth, 0);
}

// The blend reaches 3 units past the 7 of the square: moved 1 unit west, the crossing blends the
// column 8 units out (w = 2/3, eased 20/27) and leaves the one 11 units out.
TEST(OsmCrossingPieces, TheBlendEndsThreeUnitsPastTheSquare) {
    PieceWorld w;
    const std::vector<std::int16_t> before = w.map().heights;
    w.place({pieceCrossing(-1.0f, 0, 2.0f, 0)});
    const int target = static_cast<int>(std::lround((2.0 - 0.25) * 256.0 / 3.0));
    const double old = before[32 * 64 + 29];
    EXPECT_EQ(w.heightAt(29, 32), static_cast<int>(std::lround(old + (target - old) * 20.0 / 27.0)));
    EXPECT_EQ(w.heightAt(28, 32), before[32 * 64 + 28]);
}

// Half a unit east, the column 9.5 units out lies 2.5 past the square: inside the blend, with
// w = 1/6 (eased 2/27).
TEST(OsmCrossingPieces, TheBlendTakesPointsUpToThreeUnitsPastTheSquare) {
    PieceWorld w;
    const std::vector<std::int16_t> before = w.map().heights;
    w.place({pieceCrossing(0.5f, 0, 2.0f, 0)});
    const int target = static_cast<int>(std::lround((2.0 - 0.25) * 256.0 / 3.0));
    const double old = before[32 * 64 + 29];
    const int blended = static_cast<int>(std::lround(old + (target - old) * 2.0 / 27.0));
    ASSERT_NE(blended, static_cast<int>(old)) << "the slope gives this point no height to blend";
    EXPECT_EQ(w.heightAt(29, 32), blended);
    EXPECT_EQ(w.heightAt(28, 32), before[32 * 64 + 28]) << "12.5 units out";
}

TEST(OsmCrossingPieces, SkippedCrossingsChangeNothing) {
    struct Case {
        const char* name;
        OsmLevelCrossing crossing;
    };
    const Case cases[] = {
        {"item cell in column 0", pieceCrossing(-90.0f, 0.0f, 2.0f, 0)},
        {"item cell in row 0", pieceCrossing(0.0f, -90.0f, 2.0f, 0)},
        {"block reaching the far edge", pieceCrossing(87.0f, 0.0f, 2.0f, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PieceWorld w;
        const std::string before = w.snapshot();
        const std::vector<std::int16_t> heights = w.map().heights;
        w.place({c.crossing});
        EXPECT_EQ(w.snapshot(), before);
        EXPECT_EQ(w.map().heights, heights);
        EXPECT_EQ(w.patches(), 0);
    }
    // An unknown piece: no item, nothing counted, no patch.
    OsmApplyWorld bare({64, 64, OsmGround::Sloped, -1});
    engine::osmPlaceCrossingPieces(bare.vm(), bare.grid(), bare.state, {pieceCrossing(0, 0, 2.0f, 0)});
    EXPECT_TRUE(bare.state.items.empty());
    EXPECT_TRUE(bare.cellsOf(7).empty());
}

TEST(OsmCrossingPieces, TwoCrossingsShareOnePatch) {
    PieceWorld w;
    const std::vector<std::int16_t> before = w.map().heights;
    w.place({pieceCrossing(-7.5f, 0, 2.0f, 0), pieceCrossing(7.5f, 0, 3.0f, 0)});
    EXPECT_EQ(w.state.items.size(), 2u);
    EXPECT_EQ(w.patches(), 1);
    // The point at world (0, -9) lies 2 units beyond both squares (eased weight 7/27): the later
    // blend starts from the height the earlier one left.
    const double eased = 7.0 / 27.0;
    const double t1 = std::lround((2.0 - 0.25) * 256.0 / 3.0), t2 = std::lround((3.0 - 0.25) * 256.0 / 3.0);
    const double old = before[29 * 64 + 32];
    const double first = std::lround(old + (t1 - old) * eased);
    EXPECT_EQ(w.heightAt(32, 29), static_cast<int>(std::lround(first + (t2 - first) * eased)));
    std::size_t payload = 0;
    for (const auto& [day, actions] : engine::timelineDataOf(w.state.timeline.get()))
        for (const engine::Action& a : actions)
            if (a.kind == engine::kActionPatch) payload = a.payload.size();
    // Columns 27..37 and rows 29..35: both squares with their blend.
    EXPECT_EQ(payload, 8u + 4u * 11u * 7u);
}

TEST(OsmCrossingPieces, HeightsHeldAtTheRangeEnds) {
    PieceWorld w(OsmGround::Flat);
    w.place({pieceCrossing(0, 0, 400.0f, 0)});
    EXPECT_EQ(w.heightAt(32, 32), 32767);
    EXPECT_EQ(w.heightAt(30, 34), 32767);
}

TEST(OsmCrossingPieces, MapWithoutTerrainStillGetsThePiece) {
    PieceWorld w(OsmGround::None);
    w.place({pieceCrossing(0, 0, 2.0f, 0)});
    ASSERT_EQ(w.state.items.size(), 1u);
    EXPECT_EQ(w.item(w.state.items[0]).x, 30);
    EXPECT_EQ(w.cellsOf(7).size(), 16u);
    EXPECT_TRUE(w.map().heights.empty());
    EXPECT_EQ(w.patches(), 0);
}

// --- Rails debug picture ----------------------------------------------------------------------------

struct RailsPixel {
    int r, g, b, a;
    bool operator==(const RailsPixel&) const = default;
};

RailsPixel railsPixelAt(const Bytes& rgba, int width, int c, int r) {
    const std::size_t at = (static_cast<std::size_t>(r) * static_cast<std::size_t>(width) + static_cast<std::size_t>(c)) * 4;
    return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

TEST(OsmRailsPicture, LayersReadBackFromTheFile) {
    // 40 x 30 cells of 3 units; world x = (c - 20) * 3, z = (r - 15) * 3.
    engine::GridData map = curveMap(40, 30, 3.0f);
    Curve ground = straightCurve(-45, -30, 45, -30, engine::kCurveDoubleTrack);  // row 5
    Curve bridge = straightCurve(-45, 0, 45, 0, engine::kCurveDoubleTrack);      // row 15
    bridge.level = 1;
    Curve tram = straightCurve(-45, 15, 45, 15, engine::kCurveTramTrack);  // row 20
    Curve road = straightCurve(-45, 30, 45, 30, engine::kCurveSmallRoad);  // row 25
    map.curves = {ground, bridge, tram, road};
    engine::ImportData data;
    data.waterCells.assign(40 * 30, 0);
    for (int r = 0; r < 30; ++r) data.waterCells[static_cast<std::size_t>(r * 40 + 35)] = 1;  // column 35
    engine::OsmRoad railway;
    railway.kind = engine::OsmRoadKind::Rail;
    railway.line = {{2.0, 8.0}, {10.0, 8.0}};
    engine::OsmRoad street;  // not a railway: not drawn
    street.kind = engine::OsmRoadKind::Street;
    street.line = {{2.0, 10.0}, {10.0, 10.0}};
    data.roads = {railway, street};
    data.stations = {{0.5, 0.5, "corner"}, {30.0, 12.0, "middle"}};

    TempDir dir;
    const std::filesystem::path file = dir / "rails.png";
    engine::osmWriteRailsDebugImage(map, data, file.string());
    const std::string text = readFile(file);
    Bytes rgba;
    int width = 0, height = 0;
    std::string error;
    ASSERT_TRUE(engine::texup::decodePng(asBytes(text), rgba, width, height, &error)) << error;
    ASSERT_EQ(width, 40);
    ASSERT_EQ(height, 30);
    const std::vector<std::uint8_t> pixels = engine::osmRailsDebugPixels(map, data);
    EXPECT_EQ(rgba, Bytes(pixels.begin(), pixels.end()));

    const RailsPixel background{20, 30, 20, 255}, water{40, 60, 140, 255}, imported{120, 110, 30, 255},
        red{255, 40, 40, 255}, orange{255, 160, 40, 255}, grey{110, 110, 110, 255}, station{40, 230, 60, 255};
    EXPECT_EQ(railsPixelAt(rgba, 40, 25, 2), background);
    EXPECT_EQ(railsPixelAt(rgba, 40, 35, 2), water);
    // The railway one pixel to the right of its cells: columns 3..11 of row 8.
    EXPECT_EQ(railsPixelAt(rgba, 40, 2, 8), background);
    for (int c = 3; c <= 11; ++c) EXPECT_EQ(railsPixelAt(rgba, 40, c, 8), imported) << c;
    EXPECT_EQ(railsPixelAt(rgba, 40, 5, 10), background) << "other roads are not drawn";
    EXPECT_EQ(railsPixelAt(rgba, 40, 20, 5), red);
    EXPECT_EQ(railsPixelAt(rgba, 40, 20, 15), orange);
    EXPECT_EQ(railsPixelAt(rgba, 40, 20, 20), grey);
    EXPECT_EQ(railsPixelAt(rgba, 40, 20, 25), grey);
    EXPECT_EQ(railsPixelAt(rgba, 40, 35, 5), red) << "curves over water";
    // The corner station's block is clipped to columns and rows 0..3; the other is whole.
    for (int r = 0; r <= 4; ++r)
        for (int c = 0; c <= 4; ++c) EXPECT_EQ(railsPixelAt(rgba, 40, c, r) == station, c <= 3 && r <= 3) << c << "," << r;
    for (int r = 9; r <= 15; ++r)
        for (int c = 27; c <= 33; ++c) EXPECT_EQ(railsPixelAt(rgba, 40, c, r), station) << c << "," << r;

    // pngcheck accepts the file.
    const ChildResult check = runChild({"/usr/bin/pngcheck", file.string()});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

TEST(OsmRailsPicture, PlainPictureAndWrongMask) {
    engine::GridData map = curveMap(8, 6, 3.0f);
    engine::ImportData data;
    data.waterCells.assign(7, 1);  // not W x H: no water drawn
    const std::vector<std::uint8_t> pixels = engine::osmRailsDebugPixels(map, data);
    ASSERT_EQ(pixels.size(), 8u * 6u * 4u);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        EXPECT_EQ(pixels[i], 20);
        EXPECT_EQ(pixels[i + 1], 30);
        EXPECT_EQ(pixels[i + 2], 20);
        EXPECT_EQ(pixels[i + 3], 255);
    }
}

TEST(OsmRailsPicture, UnwritablePathWritesNothing) {
    TempDir dir;
    engine::GridData map = curveMap(8, 6, 3.0f);
    const engine::ImportData data;
    const std::filesystem::path missing = dir / "no such folder" / "rails.png";
    engine::osmWriteRailsDebugImage(map, data, missing.string());
    EXPECT_FALSE(std::filesystem::exists(missing));
    engine::osmWriteRailsDebugImage(map, data, dir.path().string());  // a folder
    EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
}

} // namespace
} // namespace vesk::test
