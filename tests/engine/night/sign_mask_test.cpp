// Signs and clocks at night: which props glow, the board of a sign found from its faces, the
// white face of a clock, and the cached masks of models.
#include "engine/night/window_masks.h"
#include "engine/night/mask_raster.h"
#include "engine/night/sign_direction.h"
#include "render/model_files.h"
#include "tests/engine/night/fixture.h"
#include "tests/engine/scene_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace vesk::test {
namespace {

TEST(SignTemplate, NameRules) {
    struct Case {
        const char* name;
        bool sign;
        int glow;
    } cases[] = {
        {"metro/objects/ad-props/billboard_01", true, 0},
        {"metro/objects/ad-props/graffiti_wall", false, 0},
        {"props/CasinoSign_big", true, 0},
        {"props/market_sign", false, 0},
        {"props/WallSign", true, 0},
        {"props/sign", false, 0},
        {"grocerysign", true, 0},
        {"props/beergardensign_2.object", true, 0},
        {"townhall_clock", false, 5},
        {"clocktower/base", false, 0},
        {"props/Station_CLOCK.object", false, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(engine::isSignTemplate(c.name), c.sign) << c.name;
        EXPECT_EQ(engine::propGlowKind(c.name), c.glow) << c.name;
    }
}

// Five quads facing +x, 1.5 high and 0.2 deep (area 0.3 each), on the texture's upper right.
std::vector<NightQuad> poleQuads(int count) {
    std::vector<NightQuad> quads;
    for (int i = 0; i < count; ++i) {
        const float x = 3.0f + 0.01f * static_cast<float>(i);
        quads.push_back({{{{x, 0, -0.1f}, {x, 0, 0.1f}, {x, 1.5f, 0.1f}, {x, 1.5f, -0.1f}}},
                         {1, 0, 0},
                         {{{0.5f, 0}, {1, 0}, {1, 0.5f}, {0.5f, 0.5f}}}});
    }
    return quads;
}

// Marked texels of a 16 x 16 sign mask per quarter: upper left, upper right, lower left, lower
// right (rows 0-7 are "upper").
std::array<int, 4> markedQuarters(const render::Image& mask) {
    std::array<int, 4> count{};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (maskByte(mask, x, y, 2) == 255) ++count[(y >= 8 ? 2 : 0) + (x >= 8 ? 1 : 0)];
    return count;
}

std::array<int, 4> signQuarters(const render::MeshData& mesh, int material = 0) {
    render::Image mask;
    int count = 0;
    if (!engine::makeSignMask(mesh, material, 16, 16, mask, &count)) return {};
    return markedQuarters(mask);
}

TEST(SignMask, TheDirectionOfMostAreaWins) {
    // A board of area 2 on the upper left beats a pole of 1.5; a board of 1.4 does not.
    NightMesh board;
    board.part(0, {uprightQuad(0, 0, 2, 1, 0, {0, 0, 0.5f, 0.5f})}).part(0, poleQuads(5));
    EXPECT_EQ(signQuarters(board.mesh), (std::array<int, 4>{64, 0, 0, 0}));
    NightMesh small;
    small.part(0, {uprightQuad(0, 0, 1.4f, 1, 0, {0, 0, 0.5f, 0.5f})}).part(0, poleQuads(5));
    EXPECT_EQ(signQuarters(small.mesh), (std::array<int, 4>{0, 64, 0, 0}));

    // Both sides of a two-sided board count: 2 + 2 beats a pole of 3, one side alone does not.
    NightMesh twoSided;
    twoSided.part(0, {uprightQuad(0, 0, 2, 1, 0, {0, 0, 0.5f, 0.5f})})
        .part(0, {uprightQuad(0, 0, 2, 1, 0, {0, 0, 0.5f, 0.5f})}, true)
        .part(0, poleQuads(10));
    EXPECT_EQ(signQuarters(twoSided.mesh), (std::array<int, 4>{64, 0, 0, 0}));
    NightMesh oneSided;
    oneSided.part(0, {uprightQuad(0, 0, 2, 1, 0, {0, 0, 0.5f, 0.5f})}).part(0, poleQuads(10));
    EXPECT_EQ(signQuarters(oneSided.mesh), (std::array<int, 4>{0, 64, 0, 0}));
}

TEST(SignMask, OnlyLargeEnoughFacesOfTheMaterial) {
    // Aligned faces: the board (2), another material's board (0.5), triangles of 0.04 (under 4 %
    // of the 2.98 aligned in all) and of 0.2.
    NightMesh sign;
    sign.part(0, {uprightQuad(0, 0, 2, 1, 0, {0, 0, 0.5f, 0.5f})})
        .part(1, {uprightQuad(0, 2, 1, 2.5f, 0, {0, 0.5f, 0.5f, 1})})
        .part(0, {uprightQuad(5, 0, 5.4f, 0.2f, 0, {0.5f, 0.5f, 0.75f, 1})})
        .part(0, {uprightQuad(6, 0, 6.8f, 0.5f, 0, {0.75f, 0.5f, 1, 1})})
        .part(0, poleQuads(5));
    EXPECT_EQ(signQuarters(sign.mesh, 0), (std::array<int, 4>{64, 0, 0, 32}));
    EXPECT_EQ(signQuarters(sign.mesh, 1), (std::array<int, 4>{0, 0, 64, 0}));

    render::MeshData noUv = sign.mesh;
    noUv.uv0.pop_back();
    render::Image untouched;
    int count = -1;
    EXPECT_FALSE(engine::makeSignMask(noUv, 0, 16, 16, untouched, &count));
    EXPECT_FALSE(engine::makeSignMask(render::MeshData{}, 0, 16, 16, untouched, nullptr));
    EXPECT_TRUE(untouched.levels.empty());

    // Broken corners are left out, never rasterised.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    NightMesh broken = sign;
    broken.part(0, {uprightQuad(nan, 0, 1, 1, 0, {0.5f, 0, 1, 0.5f}), uprightQuad(0, 0, 1, 1, 0, {0.5f, nan, 1, 0.5f}),
                    uprightQuad(0, 0, 1, 1, 0, {-3e38f, 0, 3e38f, 0.5f})});
    EXPECT_EQ(signQuarters(broken.mesh, 0), (std::array<int, 4>{64, 0, 0, 32}));
}

// The sign mask as the plain pass makes it: each face's support summed over every face in turn,
// the first face of the most support taking the direction, then its aligned faces of the
// material and at least 4 % of that support rasterised.
bool plainSignMask(const render::MeshData& mesh, int material, int width, int height, render::Image& out, int& found) {
    namespace nm = engine::nightmask;
    struct Face {
        std::uint32_t a, b, c;
        render::Vec3 normal;
        float area;
        int material;
    };
    std::vector<Face> faces;
    nm::forEachPartTriangle(mesh, [&](const render::MeshPart& part, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        const render::Vec3 cr = nm::maskEdgeCross(nm::maskVertex(mesh, a), nm::maskVertex(mesh, b), nm::maskVertex(mesh, c));
        const float length = render::len(cr);
        if (!(length >= 1e-8f) || !std::isfinite(length)) return;
        faces.push_back({a, b, c, {cr.x / length, cr.y / length, cr.z / length}, 0.5f * length, part.material});
    });
    found = 0;
    if (faces.empty()) return false;
    float best = -1;
    render::Vec3 dominant;
    for (const Face& r : faces) {
        float support = 0;
        for (const Face& f : faces)
            if (std::fabs(render::dot(f.normal, r.normal)) > 0.9f) support += f.area;
        if (support > best) {
            best = support;
            dominant = r.normal;
        }
    }
    Bytes mask(static_cast<std::size_t>(width) * height * 4, 0);
    for (const Face& f : faces) {
        if (f.material != material || std::fabs(render::dot(f.normal, dominant)) < 0.9f || f.area < 0.04f * best) continue;
        nm::rasteriseUvTriangle(mesh, f.a, f.b, f.c, width, height, -0.01f, [&](int x, int y, float, float, float) {
            std::uint8_t& red = mask[(static_cast<std::size_t>(y) * width + x) * 4 + 2];
            if (red == 0) red = 255, ++found;
        });
    }
    if (found == 0) return false;
    nm::storeMask(out, width, height, std::move(mask), 0);
    return true;
}

TEST(SignMask, ManyFacedModelsGetThePlainPassesMask) {
    // Strips of triangles sharing edges (each shares two corners with the one before), in random
    // directions, in a few directions with repeated faces, and on a coarse lattice; face counts
    // around and off multiples of the eight measured at once, and larger ones.
    int made = 0, compared = 0;
    for (int seed = 0; seed < 120; ++seed) {
        std::mt19937 rng(static_cast<unsigned>(seed));
        std::uniform_real_distribution<float> coord(-1, 1);
        const int faces = 1 + seed % 17 + (seed % 5 == 0 ? 300 + seed : 0);
        const int kind = seed % 3;
        render::MeshData mesh;
        for (int i = 0; i < faces + 2; ++i) {
            float x = coord(rng), y = coord(rng), z = coord(rng);
            if (kind == 1) (rng() % 2 ? x : z) = 0.5f;
            if (kind == 2) x = std::round(4 * x) / 4, y = std::round(4 * y) / 4, z = std::round(4 * z) / 4;
            mesh.positions.insert(mesh.positions.end(), {x, y, z});
            mesh.uv0.insert(mesh.uv0.end(), {(coord(rng) + 1) / 2, (coord(rng) + 1) / 2});
        }
        for (int i = 0; i < faces; ++i) {
            const auto v = static_cast<std::uint32_t>(i);
            mesh.indices.insert(mesh.indices.end(), {v, v + 1, v + 2});
            if (kind == 1 && i % 4 == 0) mesh.indices.insert(mesh.indices.end(), {v, v + 1, v + 2});
        }
        const auto count = static_cast<std::uint32_t>(mesh.indices.size()), half = count / 6 * 3;
        mesh.parts.push_back({0, 0, 0, half, 0, 0});
        mesh.parts.push_back({0, 0, half, count - half, 1, 0});
        for (int material = 0; material < 2; ++material) {
            render::Image fast, plain;
            int fastCount = -1, plainCount = -1;
            const bool madeFast = engine::makeSignMask(mesh, material, 48, 32, fast, &fastCount);
            const bool madePlain = plainSignMask(mesh, material, 48, 32, plain, plainCount);
            ASSERT_EQ(madeFast, madePlain) << "seed " << seed << " material " << material;
            EXPECT_EQ(fastCount, plainCount) << "seed " << seed << " material " << material;
            EXPECT_EQ(fast.levels, plain.levels) << "seed " << seed << " material " << material;
            made += madeFast;
            ++compared;
        }
    }
    EXPECT_GT(made, compared / 2);
}

// Unit normals as the sign mask makes them (a vector over its float length) and areas.
struct SignNormals {
    std::vector<float> x, y, z, area;

    void add(double dx, double dy, double dz, float a) {
        const render::Vec3 v{static_cast<float>(dx), static_cast<float>(dy), static_cast<float>(dz)};
        const float length = render::len(v);
        x.push_back(v.x / length);
        y.push_back(v.y / length);
        z.push_back(v.z / length);
        area.push_back(a);
    }
    engine::nightmask::SignFaces faces() const { return {x.data(), y.data(), z.data(), area.data(), x.size()}; }
};

TEST(SignMask, BoundedDirectionSearchPicksThePlainPassesFace) {
    // Normals in random directions, in a few directions with tiny jitter, repeated, opposite,
    // with signed zeros, on the rim of each other's cone, on a lattice, in symmetric sets whose
    // supports tie, with areas of one size or of wildly different sizes, and large enough to
    // overflow a float sum, and normals off unit length.
    const double rim = std::acos(static_cast<double>(0.9f));
    struct Case {
        const char* name;
        std::function<void(std::mt19937&, int, SignNormals&)> make;
    } cases[] = {
        {"random", [](std::mt19937& rng, int n, SignNormals& s) {
             std::normal_distribution<double> g;
             std::uniform_real_distribution<float> a(0.01f, 2);
             for (int i = 0; i < n; ++i) s.add(g(rng), g(rng), g(rng), a(rng));
         }},
        {"few directions, jittered", [](std::mt19937& rng, int n, SignNormals& s) {
             std::normal_distribution<double> g;
             double base[5][3];
             for (auto& b : base) b[0] = g(rng), b[1] = g(rng), b[2] = g(rng);
             for (int i = 0; i < n; ++i) {
                 const double* b = base[rng() % 5];
                 const double j = rng() % 3 == 0 ? 0 : 1e-7 * g(rng);
                 s.add(b[0] + j, b[1] - j, b[2], 1.0f);
             }
         }},
        {"repeated and opposite, signed zeros", [](std::mt19937& rng, int n, SignNormals& s) {
             const double dirs[6][3] = {{0.0, 1, 0}, {-0.0, -1, 0}, {1, 0.0, -0.0}, {-1, -0.0, 0.0}, {0.6, 0.8, 0}, {-0.6, -0.8, -0.0}};
             for (int i = 0; i < n; ++i) {
                 const double* d = dirs[rng() % 6];
                 s.add(d[0], d[1], d[2], 0.5f);
             }
         }},
        {"on the rim of the cone", [rim](std::mt19937& rng, int n, SignNormals& s) {
             std::uniform_real_distribution<double> turn(0, 6.283185307179586);
             for (int i = 0; i < n; ++i) {
                 const double offset = rim + 1e-7 * (static_cast<int>(rng() % 21) - 10);
                 const double angle = i % 3 == 0 ? 0 : offset, around = turn(rng);
                 s.add(std::sin(angle) * std::cos(around), std::sin(angle) * std::sin(around), std::cos(angle),
                       static_cast<float>(1 + rng() % 4));
             }
         }},
        // Normals close about one direction whose cones only just miss (or only just hold) a
        // heavy set of equal normals, beside a set that wins with less (or more) than both: a
        // bound that counts the wrong side of the rim drops the winner.
        {"heavy normals just outside a cone", [rim](std::mt19937& rng, int n, SignNormals& s) {
             std::normal_distribution<double> jitter(0, 1e-6);
             for (int i = 0; i < n / 3; ++i) s.add(1, 0, 0, 1.5f);
             for (int i = 0; i < n / 3; ++i) s.add(jitter(rng), jitter(rng), 1, 0.9f);
             for (int i = static_cast<int>(s.x.size()); i < n; ++i) s.add(std::sin(rim + 2e-4), 0, std::cos(rim + 2e-4), 1.0f);
         }},
        {"heavy normals just inside a cone", [rim](std::mt19937& rng, int n, SignNormals& s) {
             std::normal_distribution<double> jitter(0, 1e-6);
             for (int i = 0; i < n / 3; ++i) s.add(jitter(rng), jitter(rng), 1, 0.9f);
             for (int i = 0; i < n / 3; ++i) s.add(1, 0, 0, 1.5f);
             for (int i = static_cast<int>(s.x.size()); i < n; ++i) s.add(0, std::sin(rim - 2e-4), std::cos(rim - 2e-4), 1.0f);
         }},
        {"lattice", [](std::mt19937& rng, int n, SignNormals& s) {
             for (int i = 0; i < n; ++i)
                 s.add(static_cast<int>(rng() % 5) - 2, static_cast<int>(rng() % 5) - 2, static_cast<int>(rng() % 4) + 1,
                       static_cast<float>(rng() % 3 + 1) * 0.25f);
         }},
        {"symmetric ties", [](std::mt19937&, int n, SignNormals& s) {
             for (int i = 0; i < n; ++i) {
                 const int k = i % 6;
                 s.add(k / 2 == 0 ? (k % 2 ? -1 : 1) : 0, k / 2 == 1 ? (k % 2 ? -1 : 1) : 0, k / 2 == 2 ? (k % 2 ? -1 : 1) : 0, 1.0f);
             }
         }},
        {"areas of every size", [](std::mt19937& rng, int n, SignNormals& s) {
             std::normal_distribution<double> g;
             for (int i = 0; i < n; ++i)
                 s.add(g(rng), g(rng) * 0.2, 1, std::ldexp(1.0f + static_cast<float>(rng() % 1000) / 1000, static_cast<int>(rng() % 60) - 28));
         }},
        {"float sums that overflow", [](std::mt19937& rng, int n, SignNormals& s) {
             std::normal_distribution<double> g;
             for (int i = 0; i < n; ++i) s.add(g(rng) * 0.1, g(rng) * 0.1, 1, 1e36f);
         }},
        // Normals twice or just over unit length: the plain pass's products reach 0.9 at wider
        // angles than the directions' cones.
        {"normals off unit length", [](std::mt19937& rng, int n, SignNormals& s) {
             std::normal_distribution<double> g;
             for (int i = 0; i < n; ++i) {
                 s.add(g(rng), g(rng), g(rng), static_cast<float>(1 + i % 7));
                 const float scale = i % 2 ? 2.0f : 1.0001f;
                 s.x.back() *= scale, s.y.back() *= scale, s.z.back() *= scale;
             }
         }},
    };
    for (const Case& c : cases)
        for (const int n : {1, 7, 256, 257, 300, 1000, 3001}) {
            std::mt19937 rng(static_cast<unsigned>(n) * 31u + 7u);
            SignNormals normals;
            c.make(rng, n, normals);
            float bounded = -7, plain = -7;
            const std::ptrdiff_t face = engine::nightmask::signDominantFace(normals.faces(), bounded);
            const std::ptrdiff_t plainFace = engine::nightmask::signDominantFaceAllPairs(normals.faces(), plain);
            EXPECT_EQ(face, plainFace) << c.name << ", " << n << " faces";
            EXPECT_EQ(bounded, plain) << c.name << ", " << n << " faces";
        }
    // Beyond 2^24 u faces in random directions and on a lattice: the bounded search, not the
    // plain pass, still has to pick the same face.
    for (const int which : {0, 6}) {
        std::mt19937 rng(99);
        SignNormals normals;
        cases[which].make(rng, 17000, normals);
        float bounded = -7, plain = -7;
        const std::ptrdiff_t face = engine::nightmask::signDominantFace(normals.faces(), bounded);
        EXPECT_EQ(face, engine::nightmask::signDominantFaceAllPairs(normals.faces(), plain)) << cases[which].name;
        EXPECT_EQ(bounded, plain) << cases[which].name;
    }
    float untouched = -7;
    EXPECT_EQ(engine::nightmask::signDominantFace({}, untouched), -1);
    EXPECT_EQ(untouched, -7);
}

TEST(GlowMask, ClockFacesAreTheWhiteTexels) {
    // White face, pale yellow, dark red case; the fourth texel lies outside the triangles.
    const Rgb colours[4] = {{255, 250, 240}, {255, 230, 150}, {120, 20, 20}, {255, 250, 240}};
    const render::Image diffuse = nightImage(4, 1, [&](int x, int) { return colours[x]; });
    NightMesh clock;
    clock.part(0, {uprightQuad(0, 0, 1, 1, 0, {0, 0, 0.75f, 1})});
    render::Image mask;
    int count = 0;
    ASSERT_TRUE(engine::makePropGlowMask(clock.mesh, 0, 5, diffuse, mask, &count));
    EXPECT_EQ(count, 1);
    const int expected[4] = {255, 0, 0, 0};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(maskByte(mask, x, 0, 2), expected[x]) << x;
    EXPECT_EQ(mask.mipCount, 3);

    ASSERT_TRUE(engine::makePropGlowMask(clock.mesh, 0, 3, diffuse, mask, &count));
    EXPECT_EQ(count, 3);
    render::Image untouched;
    EXPECT_FALSE(engine::makePropGlowMask(clock.mesh, 1, 5, diffuse, untouched, &count));
    EXPECT_EQ(count, 0);
}

TEST(SignMask, ModelMasksAreSizedByTheTextureAndCached) {
    DdsShape tall;
    tall.width = 1024;
    tall.height = 4096;
    tall.mipCount = 13;
    tall.fourCC = "DXT1";
    NightMesh board;
    board.part(0, {uprightQuad(0, 0, 2, 1, 0, {0, 0, 0.5f, 0.5f})}).part(1, {uprightQuad(0, 1, 2, 2, 0, {0.5f, 0.5f, 1, 1})});
    const std::string file =
        nightObjectFile(board.mesh, {nightMaterial("Painted_Logo", "/metro/s/tall.dds"), nightMaterial("Board", "/metro/s/tall.dds")});
    SceneWorld world("", {{"metro/s/tall.dds", bytesText(buildDdsChain(tall))},
                          {"metro/s/dark.dds", bytesText(nightDdsBytes(8, 8, [](int, int) { return Rgb{20, 0, 0}; }))},
                          {"metro/objects/ad-props/board.object", file},
                          {"metro/objects/props/clock.object",
                           nightObjectFile(board.mesh, {nightMaterial("Face", "/metro/s/dark.dds"),
                                                        nightMaterial("Case", "/metro/s/dark.dds")})}});
    const std::string path = "metro/objects/ad-props/board.object";
    const render::ObjectData& model = keptNightModel(world.vm(), path);
    ASSERT_EQ(model.materials.size(), 2u);

    EXPECT_EQ(engine::signMask(*world.display, world.vm(), model, 0, path), 0);  // painted-on signage
    const int other = engine::signMask(*world.display, world.vm(), model, 1, path);
    ASSERT_NE(other, 0);
    const auto& level0 = world.device->textures.at(static_cast<unsigned>(other)).images.at({0, 0});
    EXPECT_EQ(level0.width, 128);
    EXPECT_EQ(level0.height, 512);
    EXPECT_EQ(engine::signMask(*world.display, world.vm(), model, 1, path), other);
    EXPECT_EQ(engine::signMask(*world.display, world.vm(), model, 1, "metro/objects/props/bench"), 0);
    // The painted material left no entry: renamed, it is analysed.
    const_cast<render::ObjectData&>(model).materials[0].name = "Logo";
    EXPECT_NE(engine::signMask(*world.display, world.vm(), model, 0, path), 0);

    // Glow kinds are given in every case, also when the mask turns out empty.
    const render::ObjectData& clock = keptNightModel(world.vm(), "metro/objects/props/clock.object");
    int kind = 7;
    EXPECT_EQ(engine::propGlowMask(*world.display, world.vm(), clock, 0, "metro/objects/props/bench", kind), 0);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(engine::propGlowMask(*world.display, world.vm(), clock, 0, "metro/objects/props/townhall_clock", kind), 0);
    EXPECT_EQ(kind, 5);
}

} // namespace
} // namespace vesk::test
