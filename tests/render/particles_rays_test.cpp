// Particle quads and the ray-query scene on the recording device.
#include "render/gpu/device.h"
#include "render/renderer_3d.h"
#include "tests/support/recording_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace gpu = vesk::render::gpu;
using vesk::render::DrawItem;
using vesk::render::GpuMaterial;
using vesk::render::GpuMesh;
using vesk::render::MeshData;
using vesk::render::ParticleDrawList;
using vesk::render::ParticleSprite;
using vesk::render::Renderer3D;
using vesk::render::SceneView;
using vesk::render::SkinLayout;
using vesk::render::Vec3;
using vesk::test::RecordingDevice;

namespace {

// Declares the uniforms that the draw tests read back by name. The main functions are empty
// because the tests check recorded state and buffers, not shaded pixels.
const char* const kParticleVertex = R"(#version 330 core
struct VeskMaterial { vec4 emission; vec4 ambient; vec4 diffuse; vec4 specular; float shininess; };
uniform mat4 vesk_ModelViewMatrix;
uniform mat4 vesk_ProjectionMatrix;
uniform mat4 vesk_ModelViewProjectionMatrix;
uniform VeskMaterial vesk_FrontMaterial;
uniform mat4 matrix;
void main() {}
)";
const char* const kParticleFragment = "#version 330 core\nuniform float vesk_AlphaRef;\nout vec4 o;\nvoid main() {}\n";

// Puts a recording device under a real Renderer3D, so a test calls the renderer and then compares
// the calls, draws and buffers the device noted.
class RendererRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        rec = vesk::test::installRecordingDevice();
        std::string error;
        // A fatal failure here makes GoogleTest skip the test body, while TearDown still runs.
        ASSERT_TRUE(r.init(&error)) << error;
        program = r.linkProgram(kParticleVertex, kParticleFragment, &error);
        ASSERT_NE(program, 0u) << error;
        // Drops the calls made by init and linking, so tests can demand an empty or exact call
        // list.
        rec->calls.clear();
    }
    void TearDown() override { gpu::setDevice(nullptr); }

    RecordingDevice* rec = nullptr;
    Renderer3D r;
    unsigned program = 0;
};

// Adds a list with two styles: 0 blends plainly and 1 carries 0x80, which the tests expect to give
// the other pair of blend factors.
class ParticleTest : public RendererRecordingTest {
protected:
    void SetUp() override {
        RendererRecordingTest::SetUp();
        // Both materials share one program in both entries, so a change of style alone gives no
        // reason to switch programs. The single useProgram expected below depends on this.
        for (GpuMaterial* m : {&plain, &additive}) {
            m->programs[0] = {0, program};
            m->programs[1] = {4, program};
        }
        // The differing texture numbers show which style a recorded draw came from.
        plain.textures = {41};
        additive.textures = {42};
        list.styles = {{&plain, 0}, {&additive, 0x80}};
        view.eye = {0, 0, 0};
    }

    static ParticleSprite sprite(Vec3 at, int style = 0) {
        ParticleSprite p;
        p.position = at;
        p.size = 1;
        p.style = style;
        return p;
    }
    struct Corner {
        float x, y, z, u, v;
        uint8_t rgba[4];
        float normal[3];
    };
    // Decodes the particle vertex buffer at 36 bytes per vertex: position at 0, normal at 12,
    // texture coordinates at 24 and four colour bytes at 32. It reads the whole buffer, so the
    // size of the result also tells how many quads were uploaded, at four corners each. A change
    // to the vertex format has to be mirrored here.
    std::vector<Corner> corners() const {
        const auto& bytes = rec->buffers.at(r.particleVertices);
        std::vector<Corner> out(bytes.size() / 36);
        for (size_t i = 0; i < out.size(); ++i) {
            const uint8_t* v = bytes.data() + 36 * i;
            float f[8];
            std::memcpy(f, v, 32);
            out[i] = {f[0], f[1], f[2], f[6], f[7], {v[32], v[33], v[34], v[35]}, {f[3], f[4], f[5]}};
        }
        return out;
    }

    GpuMaterial plain, additive;
    ParticleDrawList list;
    SceneView view;
};

} // namespace

// With size 1 the corners lie 1 from the centre on both axes, so size is half the edge. A quarter
// turn takes corner 0 from (1, 1) to (-1, 1). Stretching by 2 along x makes that half-length 1 + 2
// = 3 and leaves the other at 1. A stretch pointing along the line to the eye has no sideways
// direction on screen, so the plain facing quad is expected.
TEST_F(ParticleTest, CameraFacingAndStretchedCorners) {
    struct Case {
        const char* name;
        float rotation;
        Vec3 stretch;
        float want[4][3];  // the four corners around (0, 0, -10)
    } cases[] = {
        {"facing", 0, {}, {{1, 1, -10}, {-1, 1, -10}, {-1, -1, -10}, {1, -1, -10}}},
        {"turned", float(M_PI / 2), {}, {{-1, 1, -10}, {-1, -1, -10}, {1, -1, -10}, {1, 1, -10}}},
        {"stretched", 0, {2, 0, 0}, {{3, -1, -10}, {3, 1, -10}, {-3, 1, -10}, {-3, -1, -10}}},
        {"stretch at the eye", 0, {0, 0, 2}, {{1, 1, -10}, {-1, 1, -10}, {-1, -1, -10}, {1, -1, -10}}},
    };
    for (const Case& c : cases) {
        list.particles = {sprite({0, 0, -10})};
        list.particles[0].rotation = c.rotation;
        list.particles[0].stretch = c.stretch;
        // The colour is packed as 0xAARRGGBB but stored as red, green, blue, alpha, so 0x80112233
        // becomes 11 22 33 80.
        list.particles[0].color = 0x80112233;
        r.drawParticles(view, list);
        const auto got = corners();
        ASSERT_EQ(got.size(), 4u) << c.name;
        // Texture coordinates belong to the corner index, not to its place on screen, so they stay
        // the same when the quad turns or stretches.
        const float uv[4][2] = {{1, 0}, {0, 0}, {0, 1}, {1, 1}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(got[size_t(i)].x, c.want[i][0], 1e-5) << c.name << " corner " << i;
            EXPECT_NEAR(got[size_t(i)].y, c.want[i][1], 1e-5) << c.name << " corner " << i;
            EXPECT_NEAR(got[size_t(i)].z, c.want[i][2], 1e-5) << c.name << " corner " << i;
            EXPECT_EQ(got[size_t(i)].u, uv[i][0]);
            EXPECT_EQ(got[size_t(i)].v, uv[i][1]);
            EXPECT_EQ(std::vector<uint8_t>(got[size_t(i)].rgba, got[size_t(i)].rgba + 4),
                      (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x80}));
            EXPECT_EQ(std::vector<float>(got[size_t(i)].normal, got[size_t(i)].normal + 3),
                      (std::vector<float>{0, 1, 0}));
        }
    }
}

TEST_F(ParticleTest, RunsOfOneStyleAndTheirBlendFactors) {
    list.particles = {sprite({0, 0, -5}), sprite({0, 0, -6}), sprite({0, 0, -7}, 1), sprite({0, 0, -8})};
    // A scale other than 1 makes the emission check below meaningful: 0.5 would come back as 1.5
    // if it were applied to particles.
    view.emissionScale = 3;
    plain.emission[0] = 0.5f;
    r.drawParticles(view, list);
    ASSERT_EQ(rec->draws.size(), 3u) << "a style split by another is drawn as two runs";
    // Count and first are in indices, six per quad: the run of two takes 0 to 11, the next quad
    // starts at 12 and the last at 18.
    const int counts[3][2] = {{12, 0}, {6, 12}, {6, 18}};
    const int blend[3][2] = {{2, 3}, {1, 1}, {2, 3}};
    for (size_t i = 0; i < 3; ++i) {
        const auto& d = rec->draws[i];
        EXPECT_EQ(d.count, counts[i][0]);
        EXPECT_EQ(d.first, counts[i][1]);
        EXPECT_TRUE(d.indexed);
        EXPECT_TRUE(d.blend);
        EXPECT_FALSE(d.depthWrite);
        EXPECT_FALSE(d.culling);
        EXPECT_EQ(d.blendSrc, blend[i][0]);
        EXPECT_EQ(d.blendDst, blend[i][1]);
        EXPECT_EQ(d.textures.at(0).texture, i == 1 ? 42u : 41u);
        EXPECT_EQ(d.uniforms.at("vesk_AlphaRef")[0], 0.001f);
        EXPECT_EQ(d.uniforms.at("vesk_FrontMaterial.emission")[0], i == 1 ? 0.0f : 0.5f)
            << "each style's own colours, not scaled";
        EXPECT_EQ(d.layout, r.particleLayout);
    }
    // The quads' indices: 4q, 4q + 1, 4q + 2, 4q, 4q + 2, 4q + 3.
    EXPECT_EQ(rec->draws[2].indices, (std::vector<uint32_t>{12, 13, 14, 12, 14, 15}));
    EXPECT_EQ(r.particleCapacity, 4u);
    EXPECT_EQ(rec->count("useProgram"), 1) << "one program, made current once";
    EXPECT_EQ(rec->calls.back(), "bindVertexLayout 0");
    EXPECT_FALSE(rec->dynamicBuffers.at(r.particleIndices));
    EXPECT_TRUE(rec->dynamicBuffers.at(r.particleVertices));

    // The capacity doubles; the index buffer is only refilled when it grows.
    list.particles.push_back(sprite({0, 0, -9}));
    rec->calls.clear();
    r.drawParticles(view, list);
    EXPECT_EQ(r.particleCapacity, 8u);
    // Five particles exceed the capacity of 4, which becomes 8, and 8 quads * 6 indices * 4 bytes
    // = 192.
    EXPECT_EQ(rec->count("bufferData " + std::to_string(r.particleIndices) + " 192 static"), 1);
    rec->calls.clear();
    r.drawParticles(view, list);
    EXPECT_EQ(rec->count("bufferData " + std::to_string(r.particleIndices)), 0);
}

// Pass 4 drops the additive particle before quads are built: 8 corners are two quads, and the
// second draw starts at index 6, not 12. The two remaining particles still form separate runs.
TEST_F(ParticleTest, ShadowPasses) {
    list.particles = {sprite({0, 0, -5}), sprite({0, 0, -6}, 1), sprite({0, 0, -7})};
    view.pass = 8 | 4;
    r.drawParticles(view, list);
    EXPECT_TRUE(rec->calls.empty()) << "bit 0x8 draws no particles";

    view.pass = 4;
    r.drawParticles(view, list);
    ASSERT_EQ(rec->draws.size(), 2u) << "only plain-blended styles cast";
    for (const auto& d : rec->draws) {
        EXPECT_FALSE(d.blend);
        EXPECT_TRUE(d.depthWrite);
        EXPECT_EQ(d.count, 6);
        EXPECT_EQ(d.uniforms.at("vesk_AlphaRef")[0], 0.2f);
    }
    EXPECT_EQ(rec->draws[1].first, 6);
    EXPECT_EQ(corners().size(), 8u);
}

// Styles 2 and 3 exist but lack a material or a program, while 9 and -1 fall outside the
// four-entry list. Only the last particle can be drawn.
TEST_F(ParticleTest, RunsWithoutMaterialProgramOrStyleAreSkipped) {
    GpuMaterial none;
    list.styles.push_back({nullptr, 0});
    list.styles.push_back({&none, 0});
    list.particles = {sprite({0, 0, -5}, 2), sprite({0, 0, -5}, 3), sprite({0, 0, -5}, 9), sprite({0, 0, -5}, -1),
                      sprite({0, 0, -5})};
    r.drawParticles(view, list);
    ASSERT_EQ(rec->draws.size(), 1u);
    EXPECT_EQ(rec->draws[0].first, 12) << "after the two built quads without a program";
    EXPECT_EQ(rec->draws[0].count, 6);
}

TEST_F(ParticleTest, ParticlesFollowTheBlendedListWithHookDataMasked) {
    list.particles = {sprite({0, 0, -5})};
    view.particles = &list;
    r.drawList(view, {});
    ASSERT_EQ(rec->draws.size(), 1u);
    const auto at = [&](const std::string& line) {
        // A line that was never recorded gives the length of the call list. A missing mask-off or
        // draw therefore fails the comparisons, but a missing mask-on would pass, which is why its
        // count is checked as well.
        return std::find(rec->calls.begin(), rec->calls.end(), line) - rec->calls.begin();
    };
    EXPECT_LT(at("attachmentColorMask 0"), at("drawElements 0 6 0"));
    EXPECT_LT(at("drawElements 0 6 0"), at("attachmentColorMask 1"));
    EXPECT_EQ(rec->count("attachmentColorMask 1"), 1);
}

// The mesh has a layout and a part with indices, so the absent capability is what must stop the
// build, before any device call or cache entry.
TEST_F(RendererRecordingTest, RaySceneWithoutRayQueriesBuildsNothing) {
    GpuMesh mesh;
    mesh.layout = 5;
    mesh.parts.resize(1);
    mesh.parts[0].indexCount = 3;
    std::vector<DrawItem> items(1);
    items[0].mesh = &mesh;
    EXPECT_FALSE(r.buildRayScene(items));
    EXPECT_TRUE(rec->calls.empty());
    EXPECT_TRUE(r.blasCache.empty());
}

TEST_F(RendererRecordingTest, RaySceneKeepsOneStructurePerMeshAndMaterialList) {
    rec->caps.rayQueries = true;
    MeshData md;
    md.positions = {-1, 0, 0, 1, 0, 0, 0, 1, 0};
    md.indices = {0, 1, 2, 0, 1, 2};
    md.parts = {{0, 3, 0, 3, 0, 0}};
    GpuMesh mesh = r.upload(md, SkinLayout{});
    // Part i uses material i; the eighth is skinned.
    for (int i = 1; i < 8; ++i) {
        mesh.parts.push_back(mesh.parts[0]);
        mesh.parts.back().material = i;
        // The copies use the second triangle, so a range with firstIndex 0 can only be part 0.
        mesh.parts.back().firstIndex = 3;
    }
    // Material 0 is traced for part 0, so the chunks alone must exclude this part.
    mesh.parts[7].material = 0;
    mesh.parts[7].chunks.resize(1);
    std::vector<GpuMaterial> materials(7);
    materials[0].flags = 0x4000;
    materials[0].textures = {33};
    // Colours are clamped and rounded to bytes with red lowest: 0.5 gives 0x80, 1.2 gives 0xFF and
    // -0.1 gives 0, packed as 0xFF00FF80 with full alpha.
    materials[0].diffuse[0] = 0.5f, materials[0].diffuse[1] = 1.2f, materials[0].diffuse[2] = -0.1f;
    // Materials 1 to 6 each carry a single reason to be left out, so losing any one check adds a
    // range and fails the test.
    materials[1].flags = 0x1;
    materials[2].flags = 0x8000;
    materials[3].flags = 0x4000000;
    materials[4].surfaceClass = 6;
    materials[5].surfaceClass = 8;
    materials[6].surfaceClass = 9;
    std::vector<GpuMaterial> noTexture(1);  // diffuse 0.8: 204

    std::vector<DrawItem> items(6);
    for (DrawItem& it : items) {
        it.mesh = &mesh;
        it.materials = &materials;
    }
    for (int i = 0; i < 16; ++i) items[1].transform.m[i] = float(i + 1);
    // The same mesh with another material list needs its own structure, because the ranges,
    // texture slots and colours come from the materials.
    items[2].materials = &noTexture;
    items[3].materialOverride = 0;
    items[4].surfaceClass = 8;
    items[5].mesh = nullptr;

    rec->calls.clear();
    ASSERT_TRUE(r.buildRayScene(items));
    ASSERT_EQ(rec->count("createBlas"), 2);
    ASSERT_EQ(rec->scene.size(), 3u) << "no instance for an override or class 8";
    const unsigned first = rec->scene[0].blas;
    EXPECT_EQ(rec->scene[1].blas, first);
    EXPECT_NE(rec->scene[2].blas, first);
    EXPECT_EQ(rec->calls[0], "createBlas " + std::to_string(first) + " " + std::to_string(mesh.vertexBuffer) + " 60 3 " +
                                 std::to_string(mesh.indexBuffer) + " 1");
    const auto* ranges = rec->blasRanges(first);
    ASSERT_TRUE(ranges);
    ASSERT_EQ(ranges->size(), 1u) << "blended, decal, non-casting, class 6/8/9 and skinned parts left out";
    EXPECT_EQ((*ranges)[0].firstIndex, 0u);
    EXPECT_EQ((*ranges)[0].indexCount, 3);
    EXPECT_EQ((*ranges)[0].textureSlot, 33);
    EXPECT_EQ(uint32_t((*ranges)[0].material), 0xFF00FF80u);
    const auto* plain = rec->blasRanges(rec->scene[2].blas);
    ASSERT_TRUE(plain);
    // Part 0 uses the list's only entry and parts 1 to 6 fall back to the default. Part 7 stays
    // out because it is skinned, whatever its material.
    ASSERT_EQ(plain->size(), 7u) << "without a list entry the default material is traced";
    EXPECT_EQ((*plain)[0].textureSlot, 0);
    EXPECT_EQ(uint32_t((*plain)[0].material), 0xFFCCCCCCu);
    // The 16 values are stored by column and the instance takes three rows of four, so row 0 is
    // elements 0, 4, 8 and 12. The bottom row 4, 8, 12, 16 is dropped.
    const float rows[12] = {1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    EXPECT_EQ(std::vector<float>(rec->scene[1].transform, rec->scene[1].transform + 12),
              std::vector<float>(rows, rows + 12));

    // Later frames only rebuild the instances.
    rec->calls.clear();
    ASSERT_TRUE(r.buildRayScene(items));
    EXPECT_EQ(rec->count("createBlas"), 0);
    EXPECT_EQ(rec->calls, std::vector<std::string>{"buildScene 3"});

    // Destroying the mesh has to release the structures of both material lists, since the cache
    // holds one entry for each.
    r.destroy(mesh);
    EXPECT_EQ(rec->count("destroyBlas"), 2);
    EXPECT_TRUE(r.blasCache.empty());
    EXPECT_FALSE(rec->blasRanges(first));
}

// A mesh whose only part is blended gets a cache entry of 0 instead of a structure. The scene is
// still built, with no instances, and the call succeeds. Destroying the mesh must remove the entry
// without passing 0 to destroyBlas.
TEST_F(RendererRecordingTest, RaySceneRemembersMeshesWithNothingToTrace) {
    rec->caps.rayQueries = true;
    MeshData md;
    md.positions = {-1, 0, 0, 1, 0, 0, 0, 1, 0};
    md.indices = {0, 1, 2};
    md.parts = {{0, 3, 0, 3, 0, 0}};
    GpuMesh mesh = r.upload(md, SkinLayout{});
    std::vector<GpuMaterial> blended(1);
    blended[0].flags = 0x1;
    std::vector<DrawItem> items(1);
    items[0].mesh = &mesh;
    items[0].materials = &blended;
    rec->calls.clear();
    // The second frame goes through the cached 0 and must record the same single call as the
    // first.
    for (int frame = 0; frame < 2; ++frame) ASSERT_TRUE(r.buildRayScene(items));
    EXPECT_EQ(rec->calls, (std::vector<std::string>{"buildScene 0", "buildScene 0"}));
    ASSERT_EQ(r.blasCache.size(), 1u);
    EXPECT_EQ(r.blasCache.begin()->second, 0u);
    r.destroy(mesh);
    EXPECT_TRUE(r.blasCache.empty());
    EXPECT_EQ(rec->count("destroyBlas"), 0);
}
