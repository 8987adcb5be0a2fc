// Curve and junction meshes drawn for real (OpenGL on llvmpipe): a four-arm junction of small
// roads with its curves, every material a flat colour, seen straight down through an orthographic
// camera by the built-in program, and the colours read back across each arm.
#include "engine/curves/ends.h"
#include "engine/curves/junctions.h"
#include "engine/curves/mesh.h"
#include "engine/curves/junction_mesh.h"
#include "engine/curves/planar_uv.h"
#include "tests/engine/curve_maps.h"
#include "tests/engine/top_down_draw.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using test::Rgb;

constexpr int kSize = 256;
// The camera looks down on the junction centre, the map's middle (maps are centred on the
// origin). A pixel is a quarter unit and pixel centres lie on the quarter-unit lattice: pixel
// (i, j), rows from the bottom, shows world x = kCentre - 32 + i / 4, z = kCentre + 32 - j / 4.
constexpr float kCentre = 0.0f;
constexpr float kPixelsPerUnit = 4.0f;
constexpr float kArmLength = 22.0f;

enum Material { kSurface, kMarking, kPavement, kTram, kMaterialCount };
constexpr Rgb kColours[kMaterialCount] = {
    {0x33, 0x66, 0x99}, {0xFF, 0xFF, 0xFF}, {0xCC, 0x99, 0x33}, {0x99, 0x00, 0x66}};
constexpr Rgb kClear = {0x10, 0x20, 0x30};

PlanarUV tileFit() {
    PlanarUV f;
    f.uOffset = 0.5f, f.dUdx = 1.0f / 12, f.vOffset = 0.5f, f.dVdz = 1.0f / 12;
    f.minX = f.minZ = -6, f.maxX = f.maxZ = 6;
    f.valid = true;
    return f;
}

class LiveCurveMeshes : public test::LiveTopDown {
protected:
    LiveCurveMeshes() : test::LiveTopDown(kSize) {}

    // Draws `data` straight down on the map's middle, cleared to kClear; pixels rows from the
    // bottom, also saved as <name>.png. Orthographic over 64 units, shifted half a pixel so that
    // pixel centres fall on the lattice.
    std::vector<std::uint8_t> drawTopDown(const render::MeshData& data, const std::string& name) {
        std::vector<render::GpuMaterial> materials;
        for (const Rgb& c : kColours) materials.push_back(test::flatMaterial(c));
        return test::LiveTopDown::drawTopDown(data, materials, kCentre, kCentre, kSize / kPixelsPerUnit / 2,
                                              0.5f / kPixelsPerUnit, kClear, name);
    }

    // The colour at the pixel whose centre is world (x, z), which must lie on the lattice.
    static Rgb colourAt(const std::vector<std::uint8_t>& px, float x, float z) {
        const float i = (x - kCentre + 32) * kPixelsPerUnit, j = (kCentre + 32 - z) * kPixelsPerUnit;
        EXPECT_EQ(i, std::round(i)) << "x " << x << " is not on a pixel centre";
        EXPECT_EQ(j, std::round(j)) << "z " << z << " is not on a pixel centre";
        if (!(i >= 0 && i < kSize && j >= 0 && j < kSize)) {
            ADD_FAILURE() << "(" << x << ", " << z << ") is outside the target";
            return {-1, -1, -1};
        }
        const std::uint8_t* at = &px[(static_cast<std::size_t>(j) * kSize + static_cast<std::size_t>(i)) * 4];
        return {at[0], at[1], at[2]};
    }

};

TEST_F(LiveCurveMeshes, JunctionWithItsCurvesShowsCarriagewayPavementAndGround) {
    GridData map = test::curveMap(64, 64, 3.0f);
    const float arms[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (const auto& a : arms)
        map.curves.push_back(
            test::straightCurve(kCentre, kCentre, kCentre + a[0] * kArmLength, kCentre + a[1] * kArmLength));
    const std::vector<CurveJunction> junctions = findCurveJunctions(map);
    ASSERT_EQ(junctions.size(), 1u);
    ASSERT_EQ(junctions[0].arms.size(), 4u);
    // The arms' middles lie past the junction, on the curves' own meshes.
    ASSERT_LT(junctions[0].radius + 2, kArmLength / 2);

    render::MeshData all;
    for (std::size_t i = 0; i < map.curves.size(); ++i) {
        float trimStart = 0, trimEnd = 0;
        curveTrims(junctions, static_cast<int>(i), trimStart, trimEnd);
        buildCurveMesh(map.curves[i], curveFreeEnds(map, map.curves[i]), kSurface, kMarking, kPavement, all, kTram,
                       trimStart, trimEnd, false, false);
    }
    buildJunctionMesh(junctions[0], kSurface, tileFit(), kPavement, all, kMarking, kTram);
    const std::vector<std::uint8_t> px = drawTopDown(all, "curve_junction_top_down");

    // Across each arm at its middle: the carriageway runs to 3 off the centre line (edge lines at
    // 2.52 to 2.81), the pavement to 6, then bare ground. Every pixel centre at least 2 pixels
    // from those edges, leaving out the centre dashes, shows its layer's colour exactly.
    const float edges[] = {-6, -3, -2.81f, -2.52f, 2.52f, 2.81f, 3, 6};
    const auto expected = [](float d) {
        const float a = std::fabs(d);
        return a < 2.52f ? kColours[kSurface] : a < 3 ? kColours[kMarking] : a < 6 ? kColours[kPavement] : kClear;
    };
    for (const GridData::CurveRoad& c : map.curves) {
        const float dx = c.startDir[0], dz = c.startDir[1];
        const float mx = kCentre + dx * kArmLength / 2, mz = kCentre + dz * kArmLength / 2;
        const float sx = -dz, sz = dx;  // across the arm
        SCOPED_TRACE("arm toward (" + std::to_string(dx) + ", " + std::to_string(dz) + ") " + pngPath);
        for (const float d : {-7.0f, -4.5f, -1.5f, 1.5f, 4.5f, 7.0f})
            EXPECT_EQ(colourAt(px, mx + d * sx, mz + d * sz), expected(d)) << "at " << d;
        int checked = 0;
        for (int k = -40; k <= 40; ++k) {
            const float d = static_cast<float>(k) / kPixelsPerUnit;
            bool nearEdge = std::fabs(d) < 0.6f;  // the centre dashes
            for (const float e : edges) nearEdge = nearEdge || std::fabs(d - e) < 2 / kPixelsPerUnit;
            if (nearEdge) continue;
            EXPECT_EQ(colourAt(px, mx + d * sx, mz + d * sz), expected(d)) << "at " << d;
            ++checked;
        }
        EXPECT_GT(checked, 50);
    }
    // The junction's own surface covers its centre.
    EXPECT_EQ(colourAt(px, kCentre, kCentre), kColours[kSurface]) << pngPath;
}

} // namespace
} // namespace vesk::engine
