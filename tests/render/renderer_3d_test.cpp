// The scene renderer on the recording device: program builds and their location tables, the
// per-pass uniforms, mesh upload with the skinned split, render targets, splatting and read-back.
#include "render/renderer_3d.h"

#include "render/gpu/device.h"
#include "render/shader_hook.h"
#include "tests/support/recording_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace gpu = vesk::render::gpu;
namespace loc = vesk::render::loc;
using vesk::render::GpuMesh;
using vesk::render::MeshData;
using vesk::render::MeshPart;
using vesk::render::Renderer3D;
using vesk::render::RenderTarget;
using vesk::render::SceneLight;
using vesk::render::SceneView;
using vesk::render::SkinLayout;
using vesk::render::TargetFormat;
using vesk::test::RecordingDevice;

namespace {

// Unlike the 2D fixture, this one only runs init; no frame or target is begun, so tests bind the
// program they examine themselves.
class Renderer3DTest : public ::testing::Test {
protected:
    void SetUp() override {
        rec = vesk::test::installRecordingDevice();
        std::string error;
        ASSERT_TRUE(r.init(&error)) << error;
    }
    void TearDown() override { gpu::setDevice(nullptr); }

    // An empty result means that no value was recorded under that name, whether the program lacks
    // the uniform or nobody set it. Tests use that to show that something was left alone. The
    // program itself has to exist.
    std::vector<float> uniform(unsigned program, const std::string& name) const {
        const auto* v = rec->program(program)->value(name);
        return v ? *v : std::vector<float>{};
    }

    RecordingDevice* rec = nullptr;
    Renderer3D r;
};

// A scene program text that uses the given built-in names, in the game's dialect.
const char* const kFixedVertex = "void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; }";
// Uses built-ins that the translation renames to vesk_LightSource and vesk_Fog, which is how the
// tests below can read them as uniforms. The word timer also serves as the text a failing build is
// triggered on.
const char* const kFixedFragment =
    "uniform float timer;\nuniform vec4 vesk_CarLight;\nvoid main() { gl_FragColor = gl_LightSource[7].diffuse * gl_Fog.color * timer; }";

TEST_F(Renderer3DTest, InitBuildsTheBuiltinProgram) {
    EXPECT_NE(r.builtin, 0u);
    EXPECT_NE(r.builtinLocs.lightPos, -1);
    EXPECT_NE(r.builtinLocs.alphaRef, -1);
    auto failing = std::make_unique<RecordingDevice>();
    // A name found in the built-in program, so its build fails and init has to report an error
    // text.
    failing->failBuildText = "uShininess";
    gpu::setDevice(std::move(failing));
    Renderer3D broken;
    std::string error;
    EXPECT_FALSE(broken.init(&error));
    EXPECT_NE(error, "");
}

TEST_F(Renderer3DTest, BuildsTranslateThenLinkWithTheSceneInputs) {
    // The counter is global and other tests raise it too, so only the difference counts.
    const int linked = vesk::render::gProgramsLinked;
    std::string error;
    const unsigned p = r.buildProgram(kFixedVertex, kFixedFragment, &error, true, 0);
    ASSERT_NE(p, 0u) << error;
    EXPECT_EQ(vesk::render::gProgramsLinked, linked + 1);
    const auto* prog = rec->program(p);
    // The order sets the input each name is bound to. Colour sits between texture coordinates 2
    // and 3, and moving a name here would shift the inputs away from the uploaded vertex layout.
    EXPECT_EQ(prog->bindingNames,
              (std::vector<std::string>{"vesk_Vertex", "vesk_Normal", "vesk_MultiTexCoord0", "vesk_MultiTexCoord1",
                                        "vesk_MultiTexCoord2", "vesk_Color", "vesk_MultiTexCoord3", "vesk_MultiTexCoord4"}));
    // With the fourth argument true the scene's own main is renamed, so that the hook code can
    // wrap around it.
    EXPECT_NE(prog->fragment.find("void vesk_main()"), std::string::npos);
    // The blocking build goes through the same queue call as the split one further down.
    EXPECT_EQ(rec->count("queueProgram"), 1);

    const size_t calls = rec->calls.size();
    // A built-in the translation does not know ends the build before the device sees it: 0 comes
    // back with the reason, and no program is queued.
    EXPECT_EQ(r.buildProgram(kFixedVertex, "void main() { gl_FragColor = gl_TexCoord[0]; }", &error, false, 0), 0u);
    EXPECT_EQ(error, "unsupported built-in gl_TexCoord");
    EXPECT_EQ(rec->countSince(calls, "queueProgram"), 0);

    // Now the translation succeeds and the device refuses the program, so the error must be the
    // device's own log.
    rec->failBuildText = "timer";
    rec->failBuildLog = "link failed here";
    EXPECT_EQ(r.buildProgram(kFixedVertex, kFixedFragment, &error, false, 0), 0u);
    EXPECT_EQ(error, "link failed here");
    rec->failBuildText.clear();

    // Queueing and finishing are separate steps. The number from queueProgram only goes into
    // finishProgram, and the program to use is the one that returns.
    const unsigned queued = r.queueProgram(kFixedVertex, kFixedFragment, &error, false, 1);
    ASSERT_NE(queued, 0u);
    const unsigned finished = r.finishProgram(queued, &error);
    ASSERT_NE(finished, 0u);
    // The function is in the text because the last argument was 1.
    EXPECT_NE(rec->program(finished)->fragment.find("float vesk_sunVisible()"), std::string::npos);

    const unsigned post = r.buildPostHookProgram("varying vec4 texCoord;\nvoid main() { texCoord = gl_MultiTexCoord0; gl_Position = gl_Vertex; }",
                                                 &error);
    ASSERT_NE(post, 0u) << error;
    // Only the vertex text comes from the caller; the fragment side is the shared post hook text,
    // taken over unchanged.
    EXPECT_EQ(rec->program(post)->fragment, vesk::render::postHookFragment());
}

TEST_F(Renderer3DTest, FixedSamplersAreSetOnceAfterLinking) {
    const unsigned previous = r.builtin;
    // Setting a sampler needs its program to be current, so linkProgram has to switch programs.
    // The test makes one current first to see that it comes back.
    rec->useProgram(previous);
    const unsigned p = r.linkProgram("uniform sampler2D vesk_TopMap;\nuniform samplerCube vesk_EnvMap;\n",
                                     "uniform sampler2D vesk_FootAtlas;\n", nullptr);
    ASSERT_NE(p, 0u);
    // These are fixed texture units. hookState binds the environment map to unit 8 and the foot
    // atlas to unit 12, so the two places must agree.
    EXPECT_EQ(uniform(p, "vesk_EnvMap"), std::vector<float>{8});
    EXPECT_EQ(uniform(p, "vesk_TopMap"), std::vector<float>{11});
    EXPECT_EQ(uniform(p, "vesk_FootAtlas"), std::vector<float>{12});
    EXPECT_EQ(rec->currentProgram(), previous);
    // Without either of the two marker samplers nothing is set.
    const unsigned q = r.linkProgram("uniform sampler2D vesk_TopMap;\n", "", nullptr);
    EXPECT_TRUE(uniform(q, "vesk_TopMap").empty());
}

TEST_F(Renderer3DTest, LocationTables) {
    // Surface class and lane cells are looked up only in programs that declare vesk_HookOn or
    // vesk_PostInvViewProj. The third program declares both names but neither marker, so its
    // entries must stay -1.
    struct Case {
        const char* declarations;
        bool hookNames;
    } cases[] = {
        {"uniform float vesk_HookOn;\nuniform int vesk_SurfaceClass;\nuniform vec4 vesk_LaneCells;\n", true},
        {"uniform mat4 vesk_PostInvViewProj;\nuniform int vesk_SurfaceClass;\nuniform vec4 vesk_LaneCells;\n", true},
        {"uniform int vesk_SurfaceClass;\nuniform vec4 vesk_LaneCells;\n", false},
    };
    for (const Case& c : cases) {
        const unsigned p = r.linkProgram(c.declarations, "uniform vec4 vesk_SignT2;\nuniform mat4 vesk_FrontLightProduct;\n", nullptr);
        const auto& l = r.locs(p);
        EXPECT_EQ(l.locations[loc::kSurfaceClass] != -1, c.hookNames) << c.declarations;
        EXPECT_EQ(l.locations[loc::kLaneCells] != -1, c.hookNames) << c.declarations;
        // Numbered names take consecutive entries: vesk_SignT2 is found at kSignT + 2.
        EXPECT_NE(l.locations[loc::kSignT + 2], -1);
        // These entries must read -1 in all three programs.
        for (int i = 134; i < 140; ++i) EXPECT_EQ(l.locations[i], -1);
        // The table is built once per program and kept, so a second request gives the very same
        // object.
        EXPECT_EQ(&r.locs(p), &l);
    }
    // Array entries are worked out from the offset to the group's first one: kLightSpotCos + 3
    // names element 3. Struct fields are grouped by field, not by light.
    EXPECT_EQ(vesk::render::programLocName(loc::kLightSpotCos + 3), "vesk_LightSource[3].spotCosCutoff");
    EXPECT_EQ(vesk::render::programLocName(loc::kProductSpecular + 7), "vesk_FrontLightProduct[7].specular");
    EXPECT_EQ(vesk::render::programLocName(loc::kSignD + 1), "vesk_SignD1");
    EXPECT_EQ(vesk::render::programLocName(loc::kCabinUpper), "vesk_CabinUpper");
}

// Builds a view whose results are easy to work out. Light i sits at (i, 1, 2) with i as its red
// diffuse, and the view moves x by 10, so light 7 must turn up at x 17 in eye space.
SceneView viewWithLights(size_t count) {
    SceneView view;
    view.view.m[12] = 10;  // eye space = world + (10, 0, 0)
    view.proj.m[0] = 2;
    view.proj.m[5] = 4;
    view.proj.m[8] = 0.5f;
    for (size_t i = 0; i < count; ++i) {
        SceneLight light;
        light.position = {static_cast<float>(i), 1, 2};
        light.diffuse[0] = static_cast<float>(i);
        view.lights.push_back(light);
    }
    return view;
}

TEST_F(Renderer3DTest, SetupProgramSetsThePassUniforms) {
    std::string error;
    const unsigned p = r.buildProgram(kFixedVertex, kFixedFragment, &error, false, 0);
    ASSERT_NE(p, 0u);
    // setupProgram writes to the current program, so it has to be bound first.
    rec->useProgram(p);
    // Ten lights for eight slots: slot 7 is the last one filled, and lights 8 and 9 are left out.
    SceneView view = viewWithLights(10);
    view.time = 3;
    view.carMap = 0;
    view.carLight[2] = 5;
    r.setupProgram(view, p);
    EXPECT_EQ(uniform(p, "vesk_LightSource[7].position"), (std::vector<float>{17, 1, 2, 1}));
    EXPECT_EQ(uniform(p, "vesk_LightSource[7].diffuse"), (std::vector<float>{7, 0, 0, 0}));
    // A cutoff of 180 degrees marks a light without a cone, and -1 is its cosine.
    EXPECT_EQ(uniform(p, "vesk_LightSource[7].spotCutoff"), std::vector<float>{180});
    EXPECT_EQ(uniform(p, "vesk_LightSource[7].spotCosCutoff"), std::vector<float>{-1});
    // With fog off, start and end lie far beyond any scene and the scale is 0, so a program that
    // still computes fog gets none.
    EXPECT_EQ(uniform(p, "vesk_Fog.start"), std::vector<float>{1e30f});
    EXPECT_EQ(uniform(p, "vesk_Fog.end"), std::vector<float>{1e30f});
    EXPECT_EQ(uniform(p, "vesk_Fog.scale"), std::vector<float>{0});
    EXPECT_EQ(uniform(p, "vesk_Fog.density"), std::vector<float>{1});
    EXPECT_EQ(uniform(p, "timer"), std::vector<float>{3});
    EXPECT_EQ(uniform(p, "texture5"), std::vector<float>{});  // not declared by this program
    const auto inverse = uniform(p, "vesk_ViewInverse");
    ASSERT_EQ(inverse.size(), 16u);
    // The view is a pure shift by 10, so its inverse shifts by -10.
    EXPECT_EQ(inverse[12], -10);
    // Not a full matrix but four numbers: 1 / 2 and 1 / 4 from the two scales, then 0.5, which
    // matches m[8].
    EXPECT_EQ(uniform(p, "vesk_ProjInverse"), (std::vector<float>{0.5f, 0.25f, 0.5f, 0}));
    // Without a car map the car light is sent as zeros, whatever the view holds; the 5 set above
    // must not get through.
    EXPECT_EQ(uniform(p, "vesk_CarLight"), (std::vector<float>{0, 0, 0, 0}));

    view.fog = 1;
    view.fogStart = 10;
    view.fogEnd = 30;
    r.setupProgram(view, p);
    // The scale is 1 / (end - start) = 1 / 20 = 0.05.
    EXPECT_EQ(uniform(p, "vesk_Fog.scale"), std::vector<float>{0.05f});
    EXPECT_EQ(uniform(p, "vesk_Fog.end"), std::vector<float>{30});
}

TEST_F(Renderer3DTest, SetupProgramWithoutLightsSetsNone) {
    const unsigned p = r.buildProgram(kFixedVertex, kFixedFragment, nullptr, false, 0);
    rec->useProgram(p);
    r.setupProgram(viewWithLights(0), p);
    // An empty value shows that the slots were not written at all, not that they were set to zero.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(uniform(p, vesk::render::programLocName(loc::kLightPosition + i)).empty());
}

TEST_F(Renderer3DTest, HookSwitchByPass) {
    const unsigned p = r.linkProgram("uniform float vesk_HookOn;\nuniform vec3 vesk_HookEye;\n", "", nullptr);
    rec->useProgram(p);
    // The switch is on only when the view has hooks and the pass is not a shadow pass. Passes 4
    // and 8 turn it off even with hooks set.
    struct Case {
        uint8_t hooks;
        int pass;
        float on;
    } cases[] = {{1, 0, 1}, {0, 0, 0}, {1, 4, 0}, {1, 8, 0}};  // no hook asks for shadow passes here
    // The same program is used for all cases, so a value that was not sent again would show the
    // previous case's result.
    for (const Case& c : cases) {
        SceneView view;
        view.hooks = c.hooks;
        view.pass = c.pass;
        view.eye = {1, 2, 3};
        r.setupProgram(view, p);
        EXPECT_EQ(uniform(p, "vesk_HookOn"), std::vector<float>{c.on}) << c.pass;
    }
    EXPECT_EQ(uniform(p, "vesk_HookEye"), (std::vector<float>{1, 2, 3}));
}

TEST_F(Renderer3DTest, HookStateBindsMapsAndModValues) {
    const unsigned p = r.linkProgram("uniform vec4 myTint;\nuniform sampler2D myNoise;\nuniform float vesk_HookOn;\n",
                                     "uniform vec4 vesk_SurfaceMapRect;\n", nullptr);
    rec->useProgram(p);
    // One name the program declares and one it does not. Both lists are global, which is why they
    // are cleared again right after the call.
    vesk::render::shaderHookUniforms()["myTint"] = {1, 2, 3, 4};
    vesk::render::shaderHookUniforms()["otherTint"] = {5, 6, 7, 8};
    // The entry carries the sampler's name, its file, the texture unit 13 and the texture 77. The
    // sampler must be given 13 and the texture bound there.
    vesk::render::shaderHookTextures().push_back({"myNoise", "noise.dds", 13, 77, true});
    SceneView view;
    view.envMap = 40;
    view.surfaceMap = 41;
    view.footAtlas = 42;
    view.surfaceMapRect[2] = 0.5f;
    r.hookState(view, p);
    vesk::render::shaderHookUniforms().clear();
    vesk::render::shaderHookTextures().clear();
    EXPECT_EQ(uniform(p, "myTint"), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(uniform(p, "myNoise"), std::vector<float>{13});
    EXPECT_EQ(rec->textureAt(13), 77u);
    EXPECT_EQ(rec->textureAt(8), 40u);
    EXPECT_EQ(rec->textureAt(12), 42u);
    EXPECT_EQ(uniform(p, "vesk_SurfaceMapRect"), (std::vector<float>{0, 0, 0.5f, 0}));
    // An unknown name is remembered as -1, so the device need not be asked for it again on the
    // next pass.
    EXPECT_EQ(r.locs(p).extra.at("otherTint"), -1);

    // The post pass: its own matrices and fog scaled only for fog mode 1.
    const unsigned post = r.linkProgram("", "uniform mat4 vesk_PostViewProj;\nuniform mat4 vesk_PostInvViewProj;\n"
                                            "struct F { vec4 color; float density; float start; float end; float scale; };\n"
                                            "uniform F vesk_Fog;\n", nullptr);
    view.fog = 2;
    view.fogStart = 0;
    view.fogEnd = 10;
    r.postHookState(view, post);
    // postHookState makes its program current itself, whereas the program for hookState was bound
    // beforehand by the test.
    EXPECT_EQ(rec->currentProgram(), post);
    EXPECT_EQ(uniform(post, "vesk_Fog.scale"), std::vector<float>{0});
    EXPECT_EQ(uniform(post, "vesk_PostViewProj").size(), 16u);
    // Mode 2 above left the scale at 0 with the same range. Mode 1 gives 1 / (10 - 0) = 0.1.
    view.fog = 1;
    r.postHookState(view, post);
    EXPECT_EQ(uniform(post, "vesk_Fog.scale"), std::vector<float>{0.1f});
}

TEST_F(Renderer3DTest, FallbackUsesTheFirstEightLights) {
    rec->useProgram(r.builtin);
    r.setupFallback(viewWithLights(10));
    // The built-in program also holds eight lights, so the count is cut from 10 to 8 and must not
    // run past the array.
    EXPECT_EQ(uniform(r.builtin, "uLightCount"), std::vector<float>{8});
    // Here the position has three components. It is in eye space as well: 7 + 10 = 17.
    EXPECT_EQ(uniform(r.builtin, "uLightPos[7]"), (std::vector<float>{17, 1, 2}));
    EXPECT_TRUE(uniform(r.builtin, "uFogParams")[1] == 0);
    EXPECT_EQ(uniform(r.builtin, "uAlphaRef"), std::vector<float>{0.2f});
    EXPECT_EQ(uniform(r.builtin, "uDebug"), std::vector<float>{0});
    // A count of 0 has to be sent, or the 8 lights of the previous call would still be lit.
    r.setupFallback(viewWithLights(0));
    EXPECT_EQ(uniform(r.builtin, "uLightCount"), std::vector<float>{0});
}

// Mirrors the bytes upload writes per vertex: 3 + 3 + 2 + 2 + 4 floats are 56 bytes and the colour
// makes 60. A change to the uploaded layout has to be made here too.
struct SceneVertex {
    float pos[3], normal[3], uv0[2], uv1[2], tangent[4];
    uint32_t color;
};
// Guards the memcpy below: padding would shift every vertex after the first.
static_assert(sizeof(SceneVertex) == 60);

// The count follows from the buffer's size, so the copy cannot run past the uploaded bytes.
std::vector<SceneVertex> vertices(const RecordingDevice& d, const GpuMesh& m) {
    const auto& bytes = d.buffers.at(m.vertexBuffer);
    std::vector<SceneVertex> out(bytes.size() / 60);
    std::memcpy(out.data(), bytes.data(), out.size() * 60);
    return out;
}

// Most streams are shorter than the four positions, to show what each missing value is replaced
// by. The expected values cover the vertices, the index clean-up and the bounding spheres.
TEST_F(Renderer3DTest, UploadWritesInterleavedVertices) {
    MeshData m;
    m.positions = {0, 0, 0, 2, 0, 0, 0, 4, 0, 9, 9, 9};
    m.normals = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
    m.uv0 = {0.5f, 0.25f, 1, 1, 0, 1, 0, 0};
    m.uv1 = {7, 8};  // only the first vertex has a second set
    m.tangents = {0.5f, 0, 0, -1};
    m.colors = {0x11223344};
    m.indices = {0, 1, 2, 0, 1, 7};  // the second triangle names a vertex that does not exist
    // The second part starts at index 3 and claims 30 indices, of which only 3 exist.
    m.parts = {{0, 0, 0, 3, 2, 0xFF00FF00}, {0, 0, 3, 30, 1, 0}};
    const GpuMesh g = r.upload(m, SkinLayout{});
    const auto v = vertices(*rec, g);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].uv1[0], 7);
    // Vertex 1 has no second set, so its own first set (1, 1) is used.
    EXPECT_EQ(v[1].uv1[0], 1);  // the first set stands in
    // The direction is scaled to the 16-bit range while the handedness in the fourth component
    // stays -1.
    EXPECT_EQ(v[0].tangent[0], 0.5f * 32767.0f);
    EXPECT_EQ(v[0].tangent[3], -1);
    EXPECT_EQ(v[1].tangent[0], 1.0f);  // the default, stored as is
    EXPECT_EQ(v[0].color, 0x11223344u);
    // Vertices without a colour are opaque white, so multiplying by it changes nothing.
    EXPECT_EQ(v[1].color, 0xFFFFFFFFu);
    EXPECT_EQ(g.vertexCount, 4u);
    // A mesh without bone data gets no skin buffer, and its layout has six attributes where a
    // skinned one has eight.
    EXPECT_EQ(g.skinBuffer, 0u);
    EXPECT_EQ(rec->layouts.at(g.layout).attributes.size(), 6u);
    EXPECT_EQ(rec->layouts.at(g.layout).indexBuffer, g.indexBuffer);
    EXPECT_FALSE(rec->dynamicBuffers.at(g.vertexBuffer));
    ASSERT_EQ(g.parts.size(), 2u);
    EXPECT_EQ(g.parts[0].material, 2);
    // The centre is the middle of the part's box: x runs from 0 to 2 and y from 0 to 4, giving (1,
    // 2). The radius reaches the corners, sqrt(1 + 4).
    EXPECT_FLOAT_EQ(g.parts[0].center.x, 1);
    EXPECT_FLOAT_EQ(g.parts[0].center.y, 2);
    EXPECT_FLOAT_EQ(g.parts[0].radius, std::sqrt(5.0f));
    // The part's range is clamped to the six indices; its bad triangle is drawn as nothing.
    EXPECT_EQ(g.parts[1].indexCount, 3u);
    // Those two vertices are 2 apart, hence 1. Vertex 2 belongs to the other part, and the index 7
    // must not be looked up.
    EXPECT_FLOAT_EQ(g.parts[1].radius, 1.0f);  // over vertices 0 and 1 only
    const auto& idx = rec->buffers.at(g.indexBuffer);
    std::vector<uint32_t> indices(idx.size() / 4);
    std::memcpy(indices.data(), idx.data(), idx.size());
    // The bad triangle becomes 0 0 0, which covers no area. Replacing it and not removing it keeps
    // the index positions, and with them the ranges of the other parts.
    EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2, 0, 0, 0}));
    // The whole mesh's sphere spans all four vertices.
    EXPECT_FLOAT_EQ(g.center.x, 4.5f);

    // An empty mesh still gets a layout, so it can be passed on like any other, and a radius of 0.
    GpuMesh empty = r.upload(MeshData{}, SkinLayout{});
    EXPECT_NE(empty.layout, 0u);
    EXPECT_EQ(empty.radius, 0);
}

// A chain of triangles (k, k+1, k+2) whose vertex v is bound to bone v alone.
MeshData boneChain(int vertexCount) {
    // n vertices give n - 2 triangles, each needing three consecutive bones, so neighbouring
    // triangles share two. That makes the place where a palette fills up easy to work out.
    MeshData m;
    for (int v = 0; v < vertexCount; ++v) {
        m.positions.insert(m.positions.end(), {static_cast<float>(v), static_cast<float>(v % 2), 0});
        m.boneIndices.insert(m.boneIndices.end(), {static_cast<uint16_t>(v), 0, 0, 0});
        m.boneWeights.insert(m.boneWeights.end(), {1, 0, 0, 0});
    }
    for (int k = 0; k + 2 < vertexCount; ++k)
        m.indices.insert(m.indices.end(), {static_cast<uint32_t>(k), static_cast<uint32_t>(k + 1), static_cast<uint32_t>(k + 2)});
    // One part over all the triangles, with material 3 as a value to find again after the upload.
    m.parts = {{0, 0, 0, static_cast<uint32_t>(m.indices.size()), 3, 0}};
    return m;
}

// Eight floats per vertex. In the palette layout the first four are the weights, scaled by 32767,
// and the last four the slots in the chunk's palette. Only for meshes that have a skin buffer.
std::vector<float> skinOf(const RecordingDevice& d, const GpuMesh& g) {
    const auto& bytes = d.buffers.at(g.skinBuffer);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

TEST_F(Renderer3DTest, SkinnedPartsSplitAtThePaletteSize) {
    const GpuMesh g = r.upload(boneChain(60), SkinLayout{48, true});
    ASSERT_EQ(g.parts.size(), 1u);
    const auto& chunks = g.parts[0].chunks;
    // 60 vertices make 58 triangles. Triangles 0 to 45 use bones 0 to 47 and fill the palette of
    // 48; triangle 46 needs bone 48 and starts the second chunk. That leaves 12 triangles with
    // bones 46 to 59.
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].bones.size(), 48u);
    EXPECT_EQ(chunks[0].indexCount, 46u * 3);
    EXPECT_EQ(chunks[1].firstIndex, 46u * 3);
    EXPECT_EQ(chunks[1].bones.front(), 46);
    EXPECT_EQ(chunks[1].bones.back(), 59);
    // Vertices 46 and 47 sit on both sides of the border: stored twice.
    EXPECT_EQ(g.vertexCount, 62u);
    EXPECT_EQ(g.parts[0].material, 3);
    EXPECT_EQ(rec->layouts.at(g.layout).attributes.size(), 8u);
    const auto skin = skinOf(*rec, g);
    ASSERT_EQ(skin.size(), 62u * 8);
    // Vertex 48 of the rebuilt mesh is source vertex 46 again, in slot 0 of the second palette.
    EXPECT_EQ(std::vector<float>(skin.begin() + 48 * 8, skin.begin() + 49 * 8),
              (std::vector<float>{32767, 0, 0, 0, 0, 0, 0, 0}));
    // Entry 4 is the slot of the first influence.
    EXPECT_EQ(skin[47 * 8 + 4], 47);  // vertex 47 in the first chunk: slot 47
}

TEST_F(Renderer3DTest, SkinnedInfluencesBeyondThePalette) {
    // One triangle with twelve influences, more bones than a small palette can hold. Vertex 0 uses
    // bones 0 to 3, vertex 1 bones 4 to 7, and vertex 2 the rest.
    MeshData m;
    m.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    m.indices = {0, 1, 2};
    m.parts = {{0, 0, 0, 3, 0, 0}};
    for (uint16_t b = 0; b < 12; ++b) m.boneIndices.push_back(b);
    m.boneWeights = {0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.5f, 0.5f, 0, 0};
    m.boneIndices[9] = 8;  // two influences of the third vertex share bone 8

    // A palette of 4: the triangle keeps its first four bones; the rest weigh nothing.
    GpuMesh small = r.upload(m, SkinLayout{4, true});
    auto skin = skinOf(*rec, small);
    EXPECT_EQ(small.parts[0].chunks.size(), 1u);
    EXPECT_EQ(small.parts[0].chunks[0].bones, (std::vector<uint16_t>{0, 1, 2, 3}));
    // Vertex 1 uses bones 4 to 7, none of which got a place, so its weights and slots are all
    // zero.
    EXPECT_EQ(std::vector<float>(skin.begin() + 8, skin.begin() + 16), (std::vector<float>(8, 0)));
    EXPECT_EQ(skin[3], 0.25f * 32767);
    // Vertex 0's fourth influence: weight at entry 3, slot at entry 7.
    EXPECT_EQ(skin[7], 3);

    // Eight slot weights: slots 8 and up are dropped, equal slots add up.
    GpuMesh wide = r.upload(m, SkinLayout{48, false});
    skin = skinOf(*rec, wide);
    // Bones 4 to 7 have slots 4 to 7, so the weights land in the upper half: 0.25 x 32767 =
    // 8191.75.
    EXPECT_EQ(std::vector<float>(skin.begin() + 8, skin.begin() + 16),
              (std::vector<float>{0, 0, 0, 0, 8191.75f, 8191.75f, 8191.75f, 8191.75f}));
    // Vertex 2 has its whole weight on bone 8, which gets slot 8 and so falls outside the eight
    // stored.
    EXPECT_EQ(std::vector<float>(skin.begin() + 16, skin.begin() + 24), (std::vector<float>(8, 0)));

    // A triangle naming a vertex that does not exist is skipped.
    m.indices = {0, 1, 2, 0, 1, 3};
    m.parts[0].indexCount = 6;
    GpuMesh skipped = r.upload(m, SkinLayout{48, true});
    // In a skinned part the bad triangle is left out and the index count shrinks, whereas an
    // unskinned part keeps its place with zeros.
    EXPECT_EQ(skipped.parts[0].indexCount, 3u);
    EXPECT_EQ(skipped.vertexCount, 3u);
    // A part running past the index list is clamped to it.
    m.parts[0].firstIndex = 3;
    // From index 3 only three indices remain, and they are the bad triangle, so nothing is left to
    // draw.
    m.parts[0].indexCount = 1000;
    GpuMesh clamped = r.upload(m, SkinLayout{48, true});
    EXPECT_EQ(clamped.parts[0].indexCount, 0u);
}

// A skinned mesh whose vertex v sits at x = v and is bound to the four bones `bonesOf(v)` with
// weights 0.4, 0.3, 0.2 and 0.1, the given triangles making one part.
template <typename BonesOf>
MeshData skinnedTriangles(int vertexCount, const std::vector<uint32_t>& indices, BonesOf bonesOf) {
    MeshData m;
    for (int v = 0; v < vertexCount; ++v) {
        // x holds the source vertex number, so the check below can tell where a vertex came from
        // after the split has reordered and copied it.
        m.positions.insert(m.positions.end(), {static_cast<float>(v), 0, 0});
        const std::array<uint16_t, 4> bones = bonesOf(v);
        m.boneIndices.insert(m.boneIndices.end(), bones.begin(), bones.end());
        // Four different weights, so that two influences swapped during the split are noticed.
        m.boneWeights.insert(m.boneWeights.end(), {0.4f, 0.3f, 0.2f, 0.1f});
    }
    m.indices = indices;
    m.parts = {{0, 0, 0, static_cast<uint32_t>(indices.size()), 0, 0}};
    return m;
}

// Reads an uploaded skinned mesh back and checks it draws what the source drew: every source
// triangle exactly once, each chunk within `maxBones` bones, the chunks covering the part in
// order, and every vertex's weights naming the same bones through its chunk's palette. Returns
// the triangles of each chunk as source vertex numbers.
std::vector<std::vector<std::array<uint32_t, 3>>> splitTrianglesOf(const RecordingDevice& d, const GpuMesh& g,
                                                                   const MeshData& src, size_t maxBones) {
    std::vector<std::vector<std::array<uint32_t, 3>>> out;
    const auto& vb = d.buffers.at(g.vertexBuffer);
    const auto& ib = d.buffers.at(g.indexBuffer);
    std::vector<uint32_t> indices(ib.size() / 4);
    std::memcpy(indices.data(), ib.data(), ib.size());
    // Read once for the whole mesh; the chunks' indices count over all uploaded vertices, not from
    // the start of each chunk.
    const std::vector<float> skin = skinOf(d, g);
    EXPECT_EQ(g.parts.size(), 1u);
    // EXPECT does not end the function, so this return keeps the code below from reading a part
    // that is not there.
    if (g.parts.empty()) return out;
    // Where the next chunk has to start. Each chunk moves it to its own end, so a gap or an
    // overlap shows up at the following chunk, and the last one must end where the part does.
    uint32_t next = g.parts[0].firstIndex;
    std::vector<std::array<uint32_t, 3>> drawn;
    for (const auto& chunk : g.parts[0].chunks) {
        EXPECT_EQ(chunk.firstIndex, next);
        EXPECT_LE(chunk.bones.size(), maxBones);
        next = chunk.firstIndex + chunk.indexCount;
        out.emplace_back();
        for (uint32_t i = chunk.firstIndex; i + 2 < next; i += 3) {
            std::array<uint32_t, 3> tri{};
            for (int c = 0; c < 3; ++c) {
                const uint32_t v = indices[i + static_cast<uint32_t>(c)];
                float x;
                // Position comes first in the 60 byte vertex, so its first float is the x that
                // holds the source number. Floats hold whole numbers of this size exactly.
                std::memcpy(&x, vb.data() + 60 * size_t{v}, 4);
                const auto s = static_cast<uint32_t>(x);
                tri[static_cast<size_t>(c)] = s;
                for (size_t k = 0; k < 4; ++k) {
                    const size_t slot = static_cast<size_t>(skin[8 * size_t{v} + 4 + k]);
                    // An exact comparison works because both sides are the same weight times
                    // 32767.
                    EXPECT_EQ(skin[8 * size_t{v} + k], src.boneWeights[4 * s + k] * 32767.0f) << "vertex " << s;
                    if (slot >= chunk.bones.size()) {
                        ADD_FAILURE() << "vertex " << s << " slot " << slot << " past the palette";
                        // Goes on to the next influence, as reading bones[slot] would run past the
                        // palette.
                        continue;
                    }
                    // The number of a slot may differ from chunk to chunk; what has to match is
                    // the bone it leads to.
                    EXPECT_EQ(chunk.bones[slot], src.boneIndices[4 * s + k]) << "vertex " << s << " influence " << k;
                }
            }
            out.back().push_back(tri);
            drawn.push_back(tri);
        }
    }
    EXPECT_EQ(next, g.parts[0].firstIndex + g.parts[0].indexCount);
    std::vector<std::array<uint32_t, 3>> expected;
    for (size_t i = 0; i + 2 < src.indices.size(); i += 3)
        expected.push_back({src.indices[i], src.indices[i + 1], src.indices[i + 2]});
    // The split may reorder triangles, so both lists are sorted. The corners within a triangle are
    // not, so a turned triangle still fails the test.
    std::sort(expected.begin(), expected.end());
    std::sort(drawn.begin(), drawn.end());
    EXPECT_EQ(drawn, expected);
    return out;
}

TEST_F(Renderer3DTest, SkinnedChunksGatherScatteredTriangles) {
    // Triangles taking turns between two bone sets that do not fit one palette of 4: each set
    // becomes one chunk holding its triangles in source order, not one chunk per triangle.
    {
        std::vector<uint32_t> indices;
        for (uint32_t t = 0; t < 10; ++t) {
            // Even triangles start at 0, 2, 4, 6, 8 and odd ones at 12, 14, 16, 18, 20. Neighbours
            // in a set share a vertex, and the two sets share none.
            const uint32_t base = (t % 2) * 12 + (t / 2) * 2;
            indices.insert(indices.end(), {base, base + 1, base + 2});
        }
        const MeshData m = skinnedTriangles(24, indices, [](int v) {
            // Vertices below 12 use bones 0 to 3 and the others 10 to 13, so each set fills a
            // palette of 4 by itself.
            const uint16_t b = v < 12 ? 0 : 10;
            return std::array<uint16_t, 4>{b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2),
                                           static_cast<uint16_t>(b + 3)};
        });
        const GpuMesh g = r.upload(m, SkinLayout{4, true});
        const auto chunks = splitTrianglesOf(*rec, g, m, 4);
        ASSERT_EQ(chunks.size(), 2u);
        EXPECT_EQ(g.parts[0].chunks[0].bones, (std::vector<uint16_t>{0, 1, 2, 3}));
        EXPECT_EQ(g.parts[0].chunks[1].bones, (std::vector<uint16_t>{10, 11, 12, 13}));
        ASSERT_EQ(chunks[0].size(), 5u);
        // Triangle t of the first chunk starts at vertex 2t, which shows that the source order was
        // kept.
        for (uint32_t t = 0; t < 5; ++t) EXPECT_EQ(chunks[0][t][0], 2 * t) << t;
        ASSERT_EQ(chunks[1].size(), 5u);
        EXPECT_EQ(chunks[1][4][0], 20u);
        // Each used vertex is stored once, as no vertex is drawn by both chunks.
        EXPECT_EQ(g.vertexCount, 22u);
    }
    // A shuffled 24 x 24 vertex grid skinned to a 6 x 6 bone grid (each vertex the four bones
    // around it): chunks of 16 bones cover it in a handful of draws, every triangle kept whole.
    {
        constexpr int kSide = 24, kBones = 6;
        std::vector<std::array<uint32_t, 3>> cells;
        for (uint32_t z = 0; z + 1 < kSide; ++z)
            for (uint32_t x = 0; x + 1 < kSide; ++x) {
                // Each grid cell gives two triangles: 23 x 23 x 2 = 1058.
                const uint32_t a = z * kSide + x;
                cells.push_back({a, a + kSide, a + 1});
                cells.push_back({a + 1, a + kSide, a + kSide + 1});
            }
        // A fixed seed, so a failing run can be repeated. The shuffling takes away the closeness
        // in the source order that would make the split easy.
        std::shuffle(cells.begin(), cells.end(), std::mt19937(11));
        std::vector<uint32_t> indices;
        for (const auto& c : cells) indices.insert(indices.end(), c.begin(), c.end());
        const MeshData m = skinnedTriangles(kSide * kSide, indices, [](int v) {
            // Scales 0 to 23 onto the bone cells 0 to 4. The last column gives 23 x 5 / 23 = 5 and
            // is held to 4, because b + 1 and b + kBones must still be inside the bone grid.
            const int bx = std::min(v % kSide * (kBones - 1) / (kSide - 1), kBones - 2);
            const int bz = std::min(v / kSide * (kBones - 1) / (kSide - 1), kBones - 2);
            const auto b = static_cast<uint16_t>(bz * kBones + bx);
            return std::array<uint16_t, 4>{b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + kBones),
                                           static_cast<uint16_t>(b + kBones + 1)};
        });
        const GpuMesh g = r.upload(m, SkinLayout{16, true});
        const auto chunks = splitTrianglesOf(*rec, g, m, 16);
        // 36 bones over palettes of 16 need at least three.
        EXPECT_GE(chunks.size(), 3u);
        // Chunks overlap along their borders, so more than the minimum is fine. The upper bound
        // catches a split that scatters neighbouring triangles over many chunks.
        EXPECT_LE(chunks.size(), 12u);
    }
}

TEST_F(Renderer3DTest, SkinnedSplitOfTrianglesThatShareNoBonesStaysLinear) {
    // Every triangle brings twelve bones of its own to a palette of 8, so no two triangles can
    // share a chunk. Looking for partners among all triangles left, chunk after chunk, would be
    // quadratic (2e8 looks here, about a minute in the sanitizer build); the split must still
    // finish in well under that with one chunk each.
    constexpr uint32_t kTriangles = 20000;
    std::vector<uint32_t> indices(3 * kTriangles);
    // No vertex is used twice, so the triangles have no corners in common either.
    for (uint32_t i = 0; i < indices.size(); ++i) indices[i] = i;
    const MeshData m = skinnedTriangles(static_cast<int>(3 * kTriangles), indices, [](int v) {
        // The cast wraps at 65536, so from vertex 16384 on the bone numbers start again at 0. The
        // twelve bones of one triangle still differ from each other, which is what overfills the
        // palette.
        const auto b = static_cast<uint16_t>(4 * v);
        return std::array<uint16_t, 4>{b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2),
                                       static_cast<uint16_t>(b + 3)};
    });
    const auto start = std::chrono::steady_clock::now();
    const GpuMesh g = r.upload(m, SkinLayout{8, true});
    // A wide limit: it is meant to tell a quadratic search from a linear one, not to measure
    // speed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    ASSERT_EQ(g.parts.size(), 1u);
    EXPECT_EQ(g.parts[0].chunks.size(), kTriangles);
    // With one chunk per triangle and no shared corners, 60000 vertices go in and 60000 come out;
    // none is copied.
    EXPECT_EQ(g.vertexCount, 3 * kTriangles);
    EXPECT_EQ(g.parts[0].indexCount, 3 * kTriangles);
}

TEST_F(Renderer3DTest, DestroyFreesEverythingOnce) {
    GpuMesh g = r.upload(boneChain(5), SkinLayout{});
    // Two entries, one under this mesh's layout and one under a layout it does not own. Only the
    // first may go when the mesh is destroyed.
    r.blasCache[{g.layout, nullptr}] = 900;
    r.blasCache[{g.layout + 1000, nullptr}] = 901;
    r.destroy(g);
    EXPECT_EQ(rec->count("destroyBlas"), 1);
    // The vertex, index and skin buffers.
    EXPECT_EQ(rec->count("destroyBuffer"), 3);
    EXPECT_EQ(rec->count("destroyVertexLayout"), 1);
    EXPECT_EQ(r.blasCache.size(), 1u);
    // destroy resets the mesh, and the second call relies on that: with no handles left it must
    // not free anything again.
    EXPECT_EQ(g.layout, 0u);
    EXPECT_TRUE(g.parts.empty());
    r.destroy(g);
    EXPECT_EQ(rec->count("destroyBuffer"), 3);
}

TEST_F(Renderer3DTest, SceneTargets) {
    // The checks go through a plain target, a multisampled one, one with a depth texture and a
    // shadow map, and then destroy the multisampled one while the plain one is still alive.
    RenderTarget single;
    ASSERT_TRUE(r.makeSceneTarget(single, 64, 32, 0, false, TargetFormat::Rgba16F, true));
    EXPECT_NE(single.depth, 0u);
    EXPECT_TRUE(gpu::isRenderbuffer(single.depth));
    EXPECT_EQ(rec->textures.at(single.color).images.at({0, 0}).format, gpu::Format::Rgba16F);
    // The hook data is the framebuffer's second colour image. It is created filled with zeros,
    // four bytes for each of the 64 x 32 pixels.
    EXPECT_EQ(rec->framebuffers.at(single.framebuffer).second, single.hookData);
    EXPECT_EQ(rec->textures.at(single.hookData).images.at({0, 0}).bytes, std::vector<uint8_t>(64 * 32 * 4, 0));

    RenderTarget multi;
    ASSERT_TRUE(r.makeSceneTarget(multi, 64, 32, 4, false, TargetFormat::Rgba8, true));
    // With multisampling the depth belongs to the multisampled side, and the resolved side has
    // none.
    EXPECT_EQ(multi.depth, 0u);
    EXPECT_EQ(rec->renderbuffers.at(multi.msaaDepth).samples, 4);
    EXPECT_EQ(rec->framebuffers.at(multi.msaaFramebuffer).second, multi.msaaHookData);
    const size_t before = rec->calls.size();
    r.resolve(multi);
    // The scissor also cuts blits, so a box left over from earlier drawing would resolve only part
    // of the image.
    EXPECT_EQ(rec->calls[before], "setScissorTest 0");
    EXPECT_EQ(rec->calls[before + 1], "blitFramebuffer " + std::to_string(multi.msaaFramebuffer) + " " +
                                          std::to_string(multi.framebuffer) + " 0 0 64 32 0 0 64 32 color");
    // The second colour image needs a copy of its own, as the blit above moves only the first.
    EXPECT_EQ(rec->countSince(before, "blitAttachment"), 1);

    // blitToBack at y 0 fills the top rows of a 600 pixel high window.
    r.blitToBack(single, 10, 0, 64, 32, 600);
    // y counts from the top of the window: the rows go from 600 - 0 - 32 = 568 to 600, the columns
    // from 10 to 74.
    EXPECT_EQ(rec->calls.back(), "blitFramebuffer " + std::to_string(single.framebuffer) + " 0 0 0 64 32 10 568 74 600 color");

    RenderTarget withDepthTexture;
    ASSERT_TRUE(r.makeSceneTarget(withDepthTexture, 16, 16, 0, true, TargetFormat::Rgba8, false));
    EXPECT_EQ(rec->textures.at(withDepthTexture.depthTexture).sampling.minFilter, 0);

    RenderTarget shadow;
    ASSERT_TRUE(r.makeDepthTarget(shadow, 128, 128));
    const auto& s = rec->textures.at(shadow.depth).sampling;
    EXPECT_EQ(s.depthCompare, 1);
    EXPECT_EQ(s.wrapS, 2);
    // A shadow target only has depth, so its framebuffer has no colour image.
    EXPECT_EQ(rec->framebuffers.at(shadow.framebuffer).color, 0u);

    r.destroyTarget(multi);
    EXPECT_EQ(multi.framebuffer, 0u);
    // Destroying one target must leave the images of another alone.
    EXPECT_FALSE(rec->textures.count(single.hookData) == 0);
    const size_t destroyed = rec->calls.size();
    // The first call reset the handles, so the second must not reach the device.
    r.destroyTarget(multi);
    EXPECT_EQ(rec->calls.size(), destroyed);
}

TEST_F(Renderer3DTest, TargetFailures) {
    // The first three cases each break one thing: framebuffers of this size, framebuffers with
    // four samples, and attachments. The last three must succeed: missing support for multiple
    // targets is no error, and a failure set for 8 samples does not concern a target with 4.
    struct Case {
        int failWidth, failSamples;
        bool multipleTargets, failAttach;
        int samples;
        bool ok;
    } cases[] = {
        {64, 0, true, false, 0, false},  {0, 4, true, false, 4, false}, {0, 0, true, true, 0, false},
        {0, 0, false, false, 4, true},   {0, 0, true, false, 4, true},  {0, 8, true, false, 4, true},
    };
    for (const Case& c : cases) {
        // The device is shared by all cases, so each switch is set again for each case, including
        // those that turn a failure off.
        rec->failFramebufferWidth = c.failWidth;
        rec->failFramebufferHeight = c.failWidth ? 32 : 0;
        rec->failFramebufferSamples = c.failSamples;
        rec->caps.multipleTargets = c.multipleTargets;
        rec->failAttachments = c.failAttach;
        RenderTarget t;
        EXPECT_EQ(r.makeSceneTarget(t, 64, 32, c.samples, false, TargetFormat::Rgba8, true), c.ok)
            << c.failWidth << " " << c.failSamples << " " << c.multipleTargets << c.failAttach << " " << c.samples;
        // Also called after a failed make, so destroyTarget has to cope with a target that was
        // only partly built.
        r.destroyTarget(t);
    }
}

TEST_F(Renderer3DTest, SplatAddsIntoTheTopRows) {
    RenderTarget t;
    ASSERT_TRUE(r.makeTarget(t, 32, 16, TargetFormat::Rgba16F, false, true));
    GpuMesh g = r.upload(boneChain(5), SkinLayout{});
    r.splat(t, r.builtin, g, 800, 600, 4);
    ASSERT_EQ(rec->draws.size(), 1u);
    const auto& d = rec->draws[0];
    EXPECT_TRUE(d.indexed);
    EXPECT_EQ(d.framebuffer, t.framebuffer);
    // Only the first 4 of the 16 rows may be touched, over the full width of the target.
    EXPECT_EQ(std::vector<int>(d.scissor, d.scissor + 4), (std::vector<int>{0, 0, 32, 4}));
    EXPECT_TRUE(d.scissorTest);
    // Source and destination are both taken in full, so overlapping parts add up. The depth test
    // has to be off, or hidden parts would be missing from the sum.
    EXPECT_EQ(d.blendSrc, 1);
    EXPECT_EQ(d.blendDst, 1);
    EXPECT_FALSE(d.depthTest);
    // splat puts back what the caller draws with next: the window framebuffer, a viewport of the
    // size passed in, no blending, and the depth test on.
    EXPECT_EQ(rec->boundFramebuffer(), 0u);
    EXPECT_EQ(std::vector<int>(rec->viewportRect(), rec->viewportRect() + 4), (std::vector<int>{0, 0, 800, 600}));
    EXPECT_FALSE(rec->blendOn());
    EXPECT_TRUE(rec->depthTestOn());
    // More rows than the target has are cut to its height of 16.
    r.splat(t, r.builtin, g, 800, 600, 99);
    EXPECT_EQ(rec->draws[1].viewport[3], 16);
}

TEST_F(Renderer3DTest, RedReadBack) {
    const unsigned tex = rec->createTexture(false, 1);
    rec->textures[tex].red = {0.5f, 0.25f};
    // The 9 is a marker: as long as no result is ready, takeRed must return false and leave the
    // vector as it is.
    std::vector<float> out{9};
    EXPECT_FALSE(r.takeRed(tex, out));
    r.queueRed(tex, 2, 1);
    // The read is queued but not complete, so the answer is still false and nothing waits for it.
    EXPECT_FALSE(r.takeRed(tex, out));
    EXPECT_EQ(out, std::vector<float>{9});
    rec->completeReads();
    EXPECT_TRUE(r.takeRed(tex, out));
    EXPECT_EQ(out, (std::vector<float>{0.5f, 0.25f}));
    std::vector<float> now;
    // Reads at once, with no queue. Three values are asked for and the device holds two, so the
    // last one stays 0.
    r.readRed(tex, 3, 1, now);
    EXPECT_EQ(now, (std::vector<float>{0.5f, 0.25f, 0}));
}

} // namespace
