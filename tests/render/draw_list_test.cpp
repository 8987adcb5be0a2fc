// Draw lists on the recording device: list choice and order, per-draw state and uniforms, skinned
// palettes, caster culling, program setup once per list and the pipeline-gathering order.
#include "render/gpu/device.h"
#include "render/renderer_3d.h"
#include "tests/support/recording_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace gpu = vesk::render::gpu;
using vesk::render::DrawItem;
using vesk::render::GpuMaterial;
using vesk::render::GpuMesh;
using vesk::render::Mat4;
using vesk::render::MeshData;
using vesk::render::ParticleDrawList;
using vesk::render::Renderer3D;
using vesk::render::SceneView;
using vesk::render::SkinLayout;
using vesk::test::RecordingDevice;

namespace {

// A scene program's declarations as the combiner's translated texts have them.
const char* const kSceneVertex = R"(#version 330 core
struct VeskMaterial { vec4 emission; vec4 ambient; vec4 diffuse; vec4 specular; float shininess; };
struct VeskProducts { vec4 ambient; vec4 diffuse; vec4 specular; };
uniform mat4 vesk_ModelViewMatrix;
uniform mat4 vesk_ProjectionMatrix;
uniform mat4 vesk_ModelViewProjectionMatrix;
uniform mat3 vesk_NormalMatrix;
uniform VeskMaterial vesk_FrontMaterial;
uniform VeskProducts vesk_FrontLightProduct[8];
uniform mat4 matrix;
uniform mat4 bones[48];
void main() {}
)";
// The body uses only `colorize`, yet the tests read the other uniforms too. They depend on the
// recording device listing what is declared; a real driver may drop uniforms that have no effect.
const char* const kSceneFragment = R"(#version 330 core
uniform float vesk_AlphaRef;
uniform vec4 colorize;
uniform vec4 custom4;
uniform vec4 vesk_WindowOn;
uniform sampler2D vesk_WindowMask;
uniform vec4 vesk_Cabin;
uniform vec4 vesk_CabinUpper;
out vec4 o;
void main() { o = colorize; }
)";

// The tests share one pattern: build materials with `material`, put the linked program in with
// `useScene`, wrap them in items, call `drawList`, then read `rec->draws` for the state and
// uniforms of each draw and `rec->calls` for the order of device calls.
class DrawListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before `init` and `linkProgram`, which need an installed device to build
        // programs on.
        rec = vesk::test::installRecordingDevice();
        std::string error;
        ASSERT_TRUE(r.init(&error)) << error;
        program = r.linkProgram(kSceneVertex, kSceneFragment, &error);
        ASSERT_NE(program, 0u) << error;
        // One triangle per part, all parts over the same vertices.
        MeshData m;
        m.positions = {-1, 0, 0, 1, 0, 0, 0, 1, 0};
        m.indices = {0, 1, 2, 0, 1, 2};
        // Both parts use vertices 0 to 2 but take indices 0 to 2 and 3 to 5, with materials 0 and
        // 1. One item of this mesh therefore gives two draws, unless a pass or an override leaves
        // a part out.
        m.parts = {{0, 3, 0, 3, 0, 0}, {0, 3, 3, 3, 1, 0}};
        mesh = r.upload(m, SkinLayout{});
        // Drops what set-up recorded, so counts and searches in the tests cover their own calls
        // only.
        rec->calls.clear();
        rec->draws.clear();
    }
    void TearDown() override {
        // The mesh goes first, while the device that holds its buffers is still installed.
        // Removing the device then leaves `rec` dangling.
        r.destroy(mesh);
        gpu::setDevice(nullptr);
    }

    // A material tagged by its diffuse red, drawn by the scene program in `pass`.
    static GpuMaterial material(float tag, uint32_t flags = 0, int pass = 0, unsigned prog = ~0u) {
        GpuMaterial m;
        m.flags = flags;
        m.diffuse[0] = tag;
        // ~0u stands for "the fixture's program", which a static function cannot reach; `useScene`
        // fills it in later. Passing 0 leaves the slot empty, and a colour pass then draws with
        // the built-in program.
        if (prog != 0) m.programs[0] = {pass, prog};
        return m;
    }
    // Must run before the list is drawn, or the placeholder ~0u would be taken for a program
    // number. Slots with another value, empty ones included, keep it.
    void useScene(std::vector<GpuMaterial>& list) {
        for (GpuMaterial& m : list)
            for (auto& slot : m.programs)
                if (slot.program == ~0u) slot.program = program;
    }
    // An item of the fixture's mesh at (x, y, z).
    DrawItem item(const std::vector<GpuMaterial>* list, float x, float y, float z) const {
        // The item holds pointers to the mesh and to the caller's vector, so both must outlive it.
        // In return, a later edit of a material shows in the next `drawList` without building the
        // item again.
        DrawItem it;
        it.mesh = &mesh;
        it.materials = list;
        // Matrices are column-major, so elements 12 to 14 are the translation.
        it.transform.m[12] = x;
        it.transform.m[13] = y;
        it.transform.m[14] = z;
        return it;
    }
    // The diffuse tags of the draws in order.
    std::vector<float> tags() const {
        std::vector<float> out;
        for (const auto& d : rec->draws) {
            auto it = d.uniforms.find("vesk_FrontMaterial.diffuse");
            // A draw whose program has no such uniform gives -1, as with the built-in program,
            // which calls its diffuse colour `uMatDiffuse`. No draw is skipped, so positions match
            // `rec->draws`.
            out.push_back(it == d.uniforms.end() ? -1.0f : it->second[0]);
        }
        return out;
    }
    // How often the uniform has been set since the program was linked. Clearing `calls` or `draws`
    // does not reset it, so a second list adds to the count. -1 means the program has no such
    // uniform, unlike 0 for one never set.
    int sets(unsigned prog, const std::string& name) const {
        for (const auto& u : rec->program(prog)->uniforms)
            if (u.name == name) return u.sets;
        return -1;
    }

    // Borrowed: the device belongs to the global slot and dies in TearDown.
    RecordingDevice* rec = nullptr;
    Renderer3D r;
    unsigned program = 0;
    GpuMesh mesh;
};

// One triangle in one part of material 0.
MeshData triangle() {
    MeshData m;
    m.positions = {-1, 0, 0, 1, 0, 0, 0, 1, 0};
    m.indices = {0, 1, 2};
    m.parts = {{0, 3, 0, 3, 0, 0}};
    return m;
}

// Parts of the fixture mesh use materials 0 and 1; a single-part mesh keeps tests readable.
GpuMesh onePart(Renderer3D& r) { return r.upload(triangle(), SkinLayout{}); }

} // namespace

TEST_F(DrawListTest, BlendedListSortsFarToNearKeepingOrderAndDecalsBehindTheirTwin) {
    GpuMesh single = onePart(r);
    std::vector<GpuMaterial> blendA{material(0.1f, 0x1)}, blendB{material(0.2f, 0x1)}, far{material(0.3f, 0x1)},
        decal{material(0.4f, 0x8000)};
    for (auto* l : {&blendA, &blendB, &far, &decal}) useScene(*l);
    // The item at distance 20 comes first. The three at distance 10 keep their item order, 0.1
    // before 0.2, except that the decal moves from second to last. It has to be painted after the
    // surfaces it lies on.
    std::vector<DrawItem> items = {item(&blendA, 0, 0, -10), item(&decal, 0, 0, -10), item(&blendB, 0, 0, -10),
                                   item(&far, 0, 0, -20)};
    // With the one-part mesh an item is exactly one draw, and a list with a single material is
    // enough.
    for (auto& i : items) i.mesh = &single;
    SceneView view;
    r.drawList(view, items);
    EXPECT_EQ(tags(), (std::vector<float>{0.3f, 0.1f, 0.2f, 0.4f}));
    for (const auto& d : rec->draws) {
        EXPECT_TRUE(d.blend);
        EXPECT_FALSE(d.depthWrite);
        // Blended parts drop only texels that are nearly clear; the alpha-tested list below uses
        // 0.2.
        EXPECT_EQ(d.uniforms.at("vesk_AlphaRef")[0], 0.001f);
    }
    // Blended and decal parts are pushed towards the eye.
    EXPECT_EQ(rec->count("polygonOffset 1 -2.000000 -2.000000"), 4);
    // TearDown destroys only the fixture's own mesh, so each further upload is released by its
    // test.
    r.destroy(single);
}

TEST_F(DrawListTest, AlphaTestedClassNineEndsLastInItsOrder) {
    GpuMesh single = onePart(r);
    auto nine = [&](float tag) {
        GpuMaterial m = material(tag, 0x2);
        m.surfaceClass = 9;
        return std::vector<GpuMaterial>{m};
    };
    std::vector<GpuMaterial> e = nine(0.1f), g = nine(0.3f), f{material(0.2f, 0x2)}, h{material(0.4f, 0x2)};
    for (auto* l : {&e, &f, &g, &h}) useScene(*l);
    std::vector<DrawItem> items = {item(&e, 0, 0, -30), item(&f, 0, 0, -5), item(&g, 0, 0, -8), item(&h, 0, 0, -40)};
    for (auto& i : items) i.mesh = &single;
    SceneView view;
    r.drawList(view, items);
    // Class 9 forms a second group, each group running far to near: first h at 40 and f at 5 (0.4,
    // 0.2), then e at 30 and g at 8 (0.1, 0.3).
    EXPECT_EQ(tags(), (std::vector<float>{0.4f, 0.2f, 0.1f, 0.3f}));
    EXPECT_EQ(rec->draws.front().uniforms.at("vesk_AlphaRef")[0], 0.2f);
    EXPECT_TRUE(rec->draws.front().depthWrite);

    // In a caster pass the order stays by distance.
    for (auto* l : {&e, &f, &g, &h}) (*l)[0].programs[0].pass = 4;
    // The recording grows over successive lists, so it is emptied before each new check.
    rec->draws.clear();
    view.pass = 4;
    r.drawList(view, items);
    // Distance alone now decides: 40, 30, 8, 5 gives 0.4, 0.1, 0.3, 0.2.
    EXPECT_EQ(tags(), (std::vector<float>{0.4f, 0.1f, 0.3f, 0.2f}));
    r.destroy(single);
}

// A caster pass has no fallback: a part without a slot for that pass is left out. A colour pass
// draws such a part with the built-in program instead.
TEST_F(DrawListTest, ProgramChoiceInCasterAndColourPasses) {
    // The first material has no program at all, the second has one for pass 4 only.
    std::vector<GpuMaterial> list{material(0.1f, 0, 0, 0), material(0.2f, 0, 4)};
    useScene(list);
    std::vector<DrawItem> items{item(&list, 0, 0, -5)};
    SceneView view;
    view.pass = 4;
    r.drawList(view, items);
    ASSERT_EQ(rec->draws.size(), 1u) << "the part without a caster program is not drawn";
    EXPECT_EQ(rec->draws[0].program, program);
    EXPECT_TRUE(rec->draws[0].depthWrite);
    EXPECT_FALSE(rec->draws[0].blend);

    rec->draws.clear();
    view.pass = 0;
    r.drawList(view, items);
    ASSERT_EQ(rec->draws.size(), 2u);
    EXPECT_EQ(rec->draws[0].program, r.builtin) << "no colour program: the built-in one";
    EXPECT_EQ(rec->draws[1].program, r.builtin) << "a slot of another pass does not count";

    // Caster passes also skip decals, non-casters, and (in caster mode 1) plain solid parts.
    for (uint32_t flags : {0x8000u, 0x4000000u}) {
        // Both materials do have a caster program, so an empty result can come only from the flag.
        std::vector<GpuMaterial> skip{material(0.1f, flags, 4), material(0.2f, flags, 4)};
        useScene(skip);
        std::vector<DrawItem> one{item(&skip, 0, 0, -5)};
        rec->draws.clear();
        view.pass = 4;
        r.drawList(view, one);
        EXPECT_TRUE(rec->draws.empty()) << std::hex << flags;
    }
    std::vector<GpuMaterial> modes{material(0.1f, 0, 4), material(0.2f, 0x1, 4)};
    useScene(modes);
    std::vector<DrawItem> one{item(&modes, 0, 0, -5)};
    rec->draws.clear();
    view.casterMode = 1;
    r.drawList(view, one);
    // Mode 1 drops the part without flags and keeps the blended one (flag 0x1), though both have a
    // caster program.
    EXPECT_EQ(tags(), std::vector<float>{0.2f});
}

TEST_F(DrawListTest, ItemAlphaMovesOpaquePartsToTheBlendedList) {
    std::vector<GpuMaterial> list{material(0.1f), material(0.2f)};
    list[0].ambient[3] = 1;
    useScene(list);
    std::vector<DrawItem> items{item(&list, 0, 0, -5)};
    // Neither material has a blending flag, so the item's alpha below 1 is what moves the parts to
    // the blended list, with blending on and depth writes off.
    items[0].alpha = 0.5f;
    SceneView view;
    r.drawList(view, items);
    ASSERT_EQ(rec->draws.size(), 2u);
    for (const auto& d : rec->draws) {
        EXPECT_TRUE(d.blend);
        EXPECT_FALSE(d.depthWrite);
        // The material's ambient alpha times the item's: 1 x 0.5. The second material keeps its
        // default alpha, so this check also relies on that default being 1.
        EXPECT_EQ(d.uniforms.at("vesk_FrontMaterial.ambient")[3], 0.5f);
        EXPECT_EQ(d.uniforms.at("vesk_AlphaRef")[0], 0.001f);
    }
}

TEST_F(DrawListTest, BlendFactorsAndPolygonOffsetByMaterial) {
    // Flag 0x80 alone selects the pair 1, 1, but together with 0x80000 the pair is 4, 5, so
    // 0x80000 takes precedence. A depth offset of 1.5 gives 3.0, twice its value, in place of the
    // -2 used for blended parts without one. The alpha-tested row uses its pair without any
    // polygon offset.
    struct Case {
        uint32_t flags;
        float depthOffset;
        int src, dst;
        const char* offset;
    } cases[] = {
        {0x1, 0, 2, 3, "polygonOffset 1 -2.000000 -2.000000"},
        {0x1 | 0x100, 0, 2, 1, "polygonOffset 1 -2.000000 -2.000000"},
        {0x1 | 0x80, 0, 1, 1, "polygonOffset 1 -2.000000 -2.000000"},
        {0x1 | 0x40000, 0, 4, 0, "polygonOffset 1 -2.000000 -2.000000"},
        {0x1 | 0x80000 | 0x80, 0, 4, 5, "polygonOffset 1 -2.000000 -2.000000"},
        {0x1, 1.5f, 2, 3, "polygonOffset 1 3.000000 3.000000"},
        {0x2 | 0x80, 0, 1, 1, "polygonOffset 0 0.000000 0.000000"},
    };
    for (const Case& c : cases) {
        std::vector<GpuMaterial> list{material(0.1f, c.flags), material(0.2f, c.flags)};
        list[0].depthOffset = list[1].depthOffset = c.depthOffset;
        useScene(list);
        std::vector<DrawItem> items{item(&list, 0, 0, -5)};
        rec->draws.clear();
        // The call counts below are per row, so the calls are emptied as well as the draws.
        rec->calls.clear();
        r.drawList(SceneView{}, items);
        ASSERT_EQ(rec->draws.size(), 2u);
        EXPECT_EQ(rec->draws[0].blendSrc, c.src) << std::hex << c.flags;
        EXPECT_EQ(rec->draws[0].blendDst, c.dst) << std::hex << c.flags;
        // Turning blending on sets the pair 2, 3. Another pair costs one more call, shared by both
        // parts, and one to restore, which makes 3.
        EXPECT_EQ(rec->count("blendFunc"), c.src == 2 && c.dst == 3 ? 1 : 3) << "blending on, the pair once, restored";
        // The offset is sent once for each of the two parts, even though the value repeats.
        EXPECT_EQ(rec->count(c.offset), 2) << std::hex << c.flags;
        // The list ends with no vertex layout bound and blending off, so state does not leak into
        // whatever is drawn next.
        EXPECT_EQ(rec->calls.back(), "bindVertexLayout 0");
        EXPECT_FALSE(rec->blendOn());
    }
}

TEST_F(DrawListTest, OverrideReplacesOnlySelectedParts) {
    // The mesh has two parts, so the third material can be reached only through the override. Part
    // 0 carries the flag and part 1 the target mark, which lets each selection pick a different
    // part.
    std::vector<GpuMaterial> list{material(0.1f, 0x400000), material(0.2f), material(0.3f)};
    list[1].overrideTarget = 1;
    useScene(list);
    std::vector<DrawItem> items{item(&list, 0, 0, -5)};
    items[0].materialOverride = 2;
    r.drawList(SceneView{}, items);
    // One tag, not two: with an override set, the part that is not selected is not drawn at all.
    EXPECT_EQ(tags(), std::vector<float>{0.3f}) << "select 0: parts with flag 0x400000";
    rec->draws.clear();
    items[0].overrideSelect = 1;
    r.drawList(SceneView{}, items);
    EXPECT_EQ(tags(), std::vector<float>{0.3f}) << "select 1: parts marked as override targets";
    rec->draws.clear();
    // Selection 1 still applies, so part 1 is the one drawn. Index 9 lies beyond the three
    // materials, and the default material has no program of its own.
    items[0].materialOverride = 9;
    r.drawList(SceneView{}, items);
    ASSERT_EQ(rec->draws.size(), 1u);
    EXPECT_EQ(rec->draws[0].program, r.builtin) << "an override out of range draws the default material";
}

TEST_F(DrawListTest, SkinnedPaletteGivesIdentityPastTheItemsBones) {
    MeshData m = triangle();
    // Each vertex uses bones 0 to 3, so the chunk needs four matrices, while the item below brings
    // only two.
    m.boneIndices = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};
    m.boneWeights.assign(12, 0.25f);
    GpuMesh skinned = r.upload(m, SkinLayout{});
    ASSERT_EQ(skinned.parts[0].chunks.size(), 1u);
    std::vector<GpuMaterial> list{material(0.1f)};
    useScene(list);
    auto bones = std::make_shared<std::vector<Mat4>>(2);
    (*bones)[0].m[12] = 5;
    (*bones)[1].m[13] = 7;
    std::vector<DrawItem> items{item(&list, 0, 0, -5)};
    items[0].mesh = &skinned;
    items[0].bones = bones;
    r.drawList(SceneView{}, items);
    ASSERT_EQ(rec->draws.size(), 1u);
    const auto& u = rec->draws[0].uniforms;
    const Mat4 one;
    const std::vector<float> identity(one.m, one.m + 16);
    EXPECT_EQ(u.at("bones[0]"), std::vector<float>((*bones)[0].m, (*bones)[0].m + 16));
    EXPECT_EQ(u.at("bones[1]"), std::vector<float>((*bones)[1].m, (*bones)[1].m + 16));
    // Slots 2 and 3 have no bone in the item. Without a value they would keep whatever an earlier
    // draw left there and bend the mesh by it.
    EXPECT_EQ(u.at("bones[2]"), identity);
    EXPECT_EQ(u.at("bones[3]"), identity);
    EXPECT_EQ(u.count("bones[4]"), 0u) << "as many matrices as the chunk has bones";
    r.destroy(skinned);
}

TEST_F(DrawListTest, CasterCullingUsesCascadesAndBoneSpheres) {
    MeshData m = triangle();
    // All three vertices hang on bone 0 with full weight, so one matrix moves the whole triangle.
    m.boneIndices = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    m.boneWeights = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    GpuMesh skinned = r.upload(m, SkinLayout{});
    GpuMesh single = onePart(r);
    std::vector<GpuMaterial> list{material(0.1f, 0, 4)};
    useScene(list);
    SceneView view;
    view.pass = 4;
    view.cascadeCount = 1;  // the cascade's box is |x| <= 1, |y| <= 1
    // The limit lies between 12 and 13 from the centre, well beyond the box: at 5 the triangle
    // covers x from 4 to 6 and is still drawn. The skinned item at 50 has a bone that moves it by
    // -50, back to 0, so culling by the item's position alone would lose its shadow.
    struct Case {
        float x;
        bool skinnedBack;  // skinned, with a bone that moves it back by 50
        bool drawn;
    } cases[] = {{5, false, true}, {50, false, false}, {50, true, true}, {-12, false, true}, {-13, false, false}};
    for (const Case& c : cases) {
        std::vector<DrawItem> items{item(&list, c.x, 0, 0)};
        items[0].mesh = &single;
        if (c.skinnedBack) {
            items[0].mesh = &skinned;
            auto bones = std::make_shared<std::vector<Mat4>>(1);
            (*bones)[0].m[12] = -50;
            items[0].bones = bones;
        }
        rec->draws.clear();
        r.drawList(view, items);
        EXPECT_EQ(rec->draws.size(), c.drawn ? 1u : 0u) << c.x << (c.skinnedBack ? " skinned" : "");
    }
    // Cascades do not cull colour passes.
    list[0].programs[0].pass = 0;
    // `cascadeCount` stays 1, so the far item at 500 is kept because of the pass and not for want
    // of a cascade.
    view.pass = 0;
    std::vector<DrawItem> farAway{item(&list, 500, 0, 0)};
    farAway[0].mesh = &single;
    rec->draws.clear();
    r.drawList(view, farAway);
    EXPECT_EQ(rec->draws.size(), 1u);
    r.destroy(skinned);
    r.destroy(single);
}

TEST_F(DrawListTest, ShadowOnlyItemsAndNullMeshes) {
    std::vector<GpuMaterial> list{material(0.1f, 0, 4), material(0.2f, 0, 4)};
    useScene(list);
    std::vector<DrawItem> items{item(&list, 0, 0, -5), item(&list, 0, 0, -6)};
    items[0].shadowOnly = 1;
    items[1].mesh = nullptr;
    SceneView view;
    r.drawList(view, items);
    // The first item is left out as shadow-only and the second for its null mesh.
    EXPECT_TRUE(rec->draws.empty());
    view.pass = 4;
    r.drawList(view, items);
    // Both draws are the two parts of the first item; the null mesh is skipped in this pass too.
    EXPECT_EQ(rec->draws.size(), 2u);
}

TEST_F(DrawListTest, SetupOncePerProgramPerList) {
    std::vector<GpuMaterial> scene{material(0.1f), material(0.2f)}, plain{material(0.3f, 0, 0, 0), material(0.3f, 0, 0, 0)};
    useScene(scene);
    // The item with the built-in program stands between the two scene items, so the scene program
    // is left and taken up again within one list.
    std::vector<DrawItem> items{item(&scene, 0, 0, -5), item(&plain, 0, 0, -6), item(&scene, 0, 0, -7)};
    r.drawList(SceneView{}, items);
    // Three items of two parts each.
    EXPECT_EQ(rec->draws.size(), 6u);
    EXPECT_EQ(sets(program, "vesk_ProjectionMatrix"), 1);
    // Two of the three items use this program, and the two parts of an item share its matrices.
    // The four material sets below are 2 items x 2 parts.
    EXPECT_EQ(sets(program, "vesk_ModelViewMatrix"), 2) << "matrices per item";
    EXPECT_EQ(sets(program, "vesk_FrontMaterial.diffuse"), 4) << "materials per draw";
    r.drawList(SceneView{}, items);
    EXPECT_EQ(sets(program, "vesk_ProjectionMatrix"), 2);
    // The program is stamped with the number of the list that set it up. A stamp that differs from
    // the running count makes the next list repeat the set-up, which is why the projection count
    // rose to 2.
    EXPECT_EQ(r.locs(program).setupPass, r.drawLists);
}

TEST_F(DrawListTest, PassStateBindsShadowAndLampMapsAndCullsFront) {
    SceneView view;
    view.pass = 2;
    view.shadowMap = 71;
    view.carMap = 72;
    view.cullFront = 1;
    // The item list is empty on purpose: the pass state is set and restored even when nothing is
    // drawn.
    r.drawList(view, {});
    const std::vector<std::string> want = {"cullFace 1", "bindTexture 7 71", "bindTexture 6 72"};
    // `std::search` looks for an unbroken run, so the three calls must follow each other directly
    // and in this order.
    EXPECT_TRUE(std::search(rec->calls.begin(), rec->calls.end(), want.begin(), want.end()) != rec->calls.end());
    EXPECT_EQ(rec->calls.back(), "bindVertexLayout 0");
    EXPECT_EQ(rec->count("cullFace 0"), 1) << "back faces again at the end";
}

TEST_F(DrawListTest, NightWindowsOfAPassengerVehicle) {
    std::vector<GpuMaterial> list{material(0.1f), material(0.2f)};
    useScene(list);
    for (GpuMaterial& m : list) {
        m.nightKind = 1;
        m.windowMask = 77;
        // Two textures take units 0 and 1, which puts the window mask on unit 2.
        m.textures = {10, 11};
        m.cabin[0] = 0.25f;
        m.cabin[1] = 0.5f;
    }
    // The second material differs from the first in its kind only, so the differences between the
    // two draws come from that.
    list[1].nightKind = 0;
    std::vector<DrawItem> items{item(&list, 0, 0, -5)};
    items[0].windowLight = 0.7f;
    items[0].cabinZ = 3;
    items[0].cabinW = 4;
    r.drawList(SceneView{}, items);
    ASSERT_EQ(rec->draws.size(), 2u);
    const auto& lit = rec->draws[0];
    EXPECT_EQ(lit.uniforms.at("vesk_WindowOn"), std::vector<float>(4, 0.7f));
    EXPECT_EQ(lit.uniforms.at("vesk_WindowMask")[0], 2.0f) << "the unit after the material's two textures";
    // The first two values come from the material, the last two from the item.
    EXPECT_EQ(lit.uniforms.at("vesk_Cabin"), (std::vector<float>{0.25f, 0.5f, 3, 4}));
    const auto mask = std::find_if(lit.textures.begin(), lit.textures.end(), [](const auto& t) { return t.unit == 2; });
    ASSERT_NE(mask, lit.textures.end());
    EXPECT_EQ(mask->texture, 77u);
    // A plain kind stays dark while the first night factor is 0.
    EXPECT_EQ(rec->draws[1].uniforms.at("vesk_WindowOn"), std::vector<float>(4, 0.0f));
    // With the windows dark the mask sampler is parked on unit 6, the same unit that idle samplers
    // of the built-in program point at.
    EXPECT_EQ(rec->draws[1].uniforms.at("vesk_WindowMask")[0], 6.0f);
}

TEST_F(DrawListTest, ColorizeAndCustomFromTheItem) {
    std::vector<GpuMaterial> list{material(0.1f), material(0.2f)};
    useScene(list);
    list[0].custom[4][2] = 8;
    list[0].custom[4][3] = 9;
    MeshData md = triangle();
    // Packed as alpha, red, green, blue: 0x80, 0xFF, 0x40, 0x00. `colorize` takes them as red,
    // green, blue, alpha, hence 1, 64/255, 0, 128/255.
    md.parts[0].color = 0x80FF4000;
    GpuMesh coloured = r.upload(md, SkinLayout{});
    std::vector<DrawItem> items{item(&list, 0, 0, -5)};
    items[0].mesh = &coloured;
    // An item colour of 1 in all four channels leaves the part's colour unchanged.
    items[0].color[0] = items[0].color[1] = items[0].color[2] = items[0].color[3] = 1;
    // Replaces only the first two components: 6 and 7 come from the item, 8 and 9 stay from the
    // material.
    items[0].custom4FromItem = 1;
    items[0].custom4X = 6;
    items[0].custom4Y = 7;
    r.drawList(SceneView{}, items);
    ASSERT_EQ(rec->draws.size(), 1u);
    const auto& u = rec->draws[0].uniforms;
    EXPECT_EQ(u.at("colorize"), (std::vector<float>{1.0f, 64 / 255.0f, 0.0f, 128 / 255.0f}));
    EXPECT_EQ(u.at("custom4"), (std::vector<float>{6, 7, 8, 9}));
    EXPECT_EQ(u.at("matrix")[14], -5.0f);
    r.destroy(coloured);
}

TEST_F(DrawListTest, DrawGathersPipelinesFirstInTheDevicesOrder) {
    std::vector<GpuMaterial> list{material(0.1f), material(0.2f)};
    useScene(list);
    std::vector<DrawItem> items{item(&list, 0, 0, -5)};
    GpuMaterial particleMaterial = material(0.5f);
    particleMaterial.programs[0].program = program;
    ParticleDrawList particles;
    // The style holds a pointer to the material and the view a pointer to the list, so both locals
    // must live until the last `draw`.
    particles.styles = {{&particleMaterial, 0}};
    particles.particles.resize(1);
    SceneView view;
    view.particles = &particles;
    // Reduces the recording to the calls whose order matters. Draws lose their arguments, while
    // the other calls keep theirs, so that setAsyncPipelines 0 and 1 can be told apart.
    const auto order = [&] {
        std::vector<std::string> out;
        for (const std::string& c : rec->calls) {
            const std::string name = c.substr(0, c.find(' '));
            if (name == "setAsyncPipelines" || name == "canCollectPipelines" || name == "beginPipelineCollect" ||
                name == "endPipelineCollect" || name == "drawElements")
                out.push_back(name == "drawElements" ? "draw" : c);
        }
        return out;
    };
    rec->caps.collectPipelines = true;
    r.draw(view, items);
    // Two draws between begin and end are the mesh parts of the gathering run. The three after it
    // are the same parts again and the particle.
    EXPECT_EQ(order(), (std::vector<std::string>{"setAsyncPipelines 1", "canCollectPipelines", "beginPipelineCollect",
                                                 "draw", "draw", "endPipelineCollect", "draw", "draw", "draw",
                                                 "setAsyncPipelines 0"}))
        << "the gathering run draws no particles";

    rec->calls.clear();
    vesk::render::gWaitForPipelines = 1;
    rec->caps.collectPipelines = false;
    r.draw(view, items);
    // Reset before the check: this is a global and would otherwise carry over into later tests.
    vesk::render::gWaitForPipelines = 0;
    // Waiting turns asynchronous building off from the start. The device is still asked whether it
    // can gather, and its refusal means that the list runs only once.
    EXPECT_EQ(order(), (std::vector<std::string>{"setAsyncPipelines 0", "canCollectPipelines", "draw", "draw", "draw",
                                                 "setAsyncPipelines 0"}));
}

TEST_F(DrawListTest, BuiltinProgramMapsTakeUnitsInOrder) {
    // A map gets a unit only if its flag is set, and units are handed out without gaps, so the
    // same map can sit on different units. Idle 2D samplers point at 6 and the idle cube sampler
    // at 8, since OpenGL does not allow samplers of different types on one unit in a draw.
    struct Case {
        uint32_t flags;
        uint32_t envMap;
        std::vector<std::pair<std::string, float>> samplers;  // sampler → unit
        int uFlags;
    } cases[] = {
        // Diffuse at 0, then the normal map at 1 and the environment map at 2; the rest idle.
        {0x4000 | 0x8 | 0x2000, 90,
         {{"uDiffuseMap", 0}, {"uNormalMap", 1}, {"uEnvMap", 2}, {"uSpecularMap", 6}, {"uAoMap", 6}},
         0x4000 | 0x8 | 0x2000},
        // Without an environment map the reflection flag is dropped and the cube sampler idles.
        {0x10 | 0x2000, 0, {{"uSpecularMap", 0}, {"uDiffuseMap", 6}, {"uEnvMap", 8}}, 0x10},
        {0, 0, {{"uDiffuseMap", 6}, {"uIlluminationMap", 6}, {"uEnvMap", 8}}, 0},
    };
    for (const Case& c : cases) {
        // Default materials have no program in their slots, so both parts go to the built-in one.
        std::vector<GpuMaterial> list(2);
        for (GpuMaterial& m : list) {
            m.flags = c.flags;
            m.envMap = c.envMap;
            m.textures = {51, 52};
            m.diffuse[3] = 0.8f;
        }
        std::vector<DrawItem> items{item(&list, 0, 0, -5)};
        items[0].alpha = 0.5f;
        rec->draws.clear();
        r.drawList(SceneView{}, items);
        ASSERT_EQ(rec->draws.size(), 2u);
        const auto& d = rec->draws[0];
        EXPECT_EQ(d.program, r.builtin);
        for (const auto& [name, unit] : c.samplers) EXPECT_EQ(d.uniforms.at(name)[0], unit) << name;
        // In the second case 0x10 | 0x2000 arrives as 0x10, because there is no environment map to
        // reflect.
        EXPECT_EQ(d.uniforms.at("uFlags")[0], float(c.uFlags));
        // 0.8 from the material x 0.5 from the item.
        EXPECT_FLOAT_EQ(d.uniforms.at("uMatDiffuse")[3], 0.4f) << "diffuse alpha times the item's";
        for (const auto& t : d.textures) {
            if (t.unit == 0) {
                EXPECT_EQ(t.texture, 51u);
            } else if (t.unit == 1) {
                EXPECT_EQ(t.texture, 52u);
            } else if (t.unit == 2) {
                EXPECT_EQ(t.texture, 90u);
                EXPECT_TRUE(t.cube);
            }
        }
    }
}
