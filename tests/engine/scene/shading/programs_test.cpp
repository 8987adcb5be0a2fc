// Scene program variants, their build records and the batched preparation of a pass's programs,
// on the recording device.
#include "engine/scene/shading/programs.h"

#include "engine/scene/shading/combiner.h"
#include "render/shader_hook.h"
#include "tests/engine/scene_world.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using render::DrawItem;
using render::GpuMaterial;
using test::has;
using test::occurrences;

// Checks how scene materials get their programs: a shader name and masked flags select a variant,
// the pass key decides whether its plain program or a ray program is wanted, and the result is
// cached on the material under that key. Most tests drive this through a fresh ProgramWorld, whose
// recording device logs program builds, and then compare the log, the cached slots, the variant's
// own record and the captured warnings. Variants outlive a single preparation, so later calls in a
// test depend on what earlier ones built or failed. Tests that need process-wide switches or hooks
// run in child processes started by the last test.
constexpr char kVertex[] = "void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; }\n";

// Shaders that tell material flag 0x10 apart; "cube" samples a cube map, "untranslatable" names
// a built-in the translation refuses, the default shader carries a marker a test can fail on.
const std::vector<std::pair<std::string, std::string>> kShaders = {
    {"shaders/t/plain.shader", "this.matMask = 0x10;\nthis.vertexComponent = \"plain.vertex\";\n"
                               "this.fragmentComponent = \"plain.fragment\";\n"},
    {"shaders/t/plain.vertex", kVertex},
    {"shaders/t/plain.fragment", "uniform float timer;\nvoid main() { gl_FragColor = vec4(timer); }\n"},
    {"shaders/t/cube.shader", "this.vertexComponent = \"plain.vertex\";\nthis.fragmentComponent = \"cube.fragment\";\n"},
    {"shaders/t/cube.fragment",
     "uniform samplerCube envMap;\nvoid main() { gl_FragColor = textureCube(envMap, vec3(0.0, 0.0, 1.0)); }\n"},
    {"shaders/t/untranslatable.shader",
     "this.vertexComponent = \"plain.vertex\";\nthis.fragmentComponent = \"texcoord.fragment\";\n"},
    {"shaders/t/texcoord.fragment", "void main() { gl_FragColor = gl_TexCoord[0]; }\n"},
    {"shaders/default/default.shader",
     "this.vertexComponent = \"/shaders/t/plain.vertex\";\nthis.fragmentComponent = \"default.fragment\";\n"},
    {"shaders/default/default.fragment", "uniform float defaultMark;\nvoid main() { gl_FragColor = vec4(defaultMark); }\n"},
};

// Has neither ray bit, 0x40000000 nor 0x20000000, so preparing with this key asks for plain
// programs only.
constexpr std::uint32_t kKey = 0x100;

// The program slots keep their defaults, so a new material has no key cached and its first
// preparation has to resolve a program.
GpuMaterial material(const std::string& shader, std::uint32_t flags = 0) {
    GpuMaterial m;
    m.shader = shader;
    m.flags = flags;
    return m;
}

// The item keeps only a pointer, so the list must be a named object that outlives every prepare
// call using the item; a temporary would leave it dangling. Preparation writes the program slots
// through this pointer even where the list is const, which is how the tests read results back from
// their own lists.
DrawItem itemOf(const std::vector<GpuMaterial>& list) {
    DrawItem item;
    item.materials = &list;
    return item;
}

// Builds a scene world whose files are just kShaders. Its helpers let a test prepare draw items,
// look up the variant behind a shader and flags, and read the builds so far as a short string.
struct ProgramWorld : test::SceneWorld {
    ProgramWorld() : SceneWorld("", kShaders) {}
    void prepare(const std::vector<DrawItem>& items, std::uint32_t key) {
        prepareScenePrograms(*display, vm(), items.data(), items.data() + items.size(), key);
    }
    // Looks the variant up the way preparation is expected to reach it, so a test can compare the
    // variant's stored programs and failure marks with what the materials cached.
    CombinerVariant* variant(const std::u16string& shader, std::uint32_t flags) {
        return combinerVariant(vm(), getCombiner(vm(), shader), flags, 0, 0);
    }
    // "Q" per program queued at the device, "F" per program finished, in call order.
    std::string buildOrder() const {
        // The string covers every call since the device was created, so tests take a copy first
        // and expect that copy plus a suffix. Calls of other kinds are ignored.
        std::string order;
        for (const std::string& call : device->calls) {
            if (call.rfind("queueProgram", 0) == 0) order += 'Q';
            else if (call.rfind("finishProgram", 0) == 0) order += 'F';
        }
        return order;
    }
};

// Flags 0x1, 0x2 and 0x4 all lie outside the shader's mask 0x10 and so reduce to 0, and a leading
// slash names the same shader. Three materials therefore share one variant and cost a single "QF".
TEST(ScenePrograms, OneVariantIsQueuedOnceAndFinishedOnce) {
    ProgramWorld w;
    const std::vector<GpuMaterial> list = {material("shaders/t/plain.shader", 0x1),
                                           material("/shaders/t/plain.shader", 0x2),
                                           material("shaders/t/plain.shader", 0x4)};
    const std::string before = w.buildOrder();
    w.prepare({itemOf(list)}, kKey);
    EXPECT_EQ(w.buildOrder(), before + "QF");
    const std::uint32_t program = list[0].programs[0].program;
    EXPECT_NE(program, 0u);
    for (const GpuMaterial& m : list) {
        EXPECT_EQ(m.programs[0].pass, static_cast<std::int32_t>(kKey));
        EXPECT_EQ(m.programs[0].program, program);
        // A pass of -1 marks a slot that holds no key; one preparation may fill only the first
        // slot.
        EXPECT_EQ(m.programs[1].pass, -1);
    }
    // Asking with flags 0 finds the same variant, which shows the flags were masked before the
    // lookup.
    EXPECT_EQ(w.variant(u"shaders/t/plain.shader", 0)->program, program);

    // Everything cached: a second preparation builds nothing.
    w.prepare({itemOf(list)}, kKey);
    EXPECT_EQ(w.buildOrder(), before + "QF");
}

TEST(ScenePrograms, TwoVariantsAreQueuedTogetherThenFinished) {
    ProgramWorld w;
    // Flags 0 and 0x10 differ inside the mask, so the plain shader yields two variants, and the
    // cube shader in the other list adds a third.
    const std::vector<GpuMaterial> a = {material("shaders/t/plain.shader", 0)};
    const std::vector<GpuMaterial> b = {material("shaders/t/plain.shader", 0x10), material("shaders/t/cube.shader")};
    const std::string before = w.buildOrder();
    w.prepare({itemOf(a), itemOf(b), itemOf(a)}, kKey);
    // All queueing comes before the first finish, across both items and not just within one list.
    // Finishing each program as it is queued would read "QFQFQF".
    EXPECT_EQ(w.buildOrder(), before + "QQQFFF");
    EXPECT_NE(a[0].programs[0].program, b[0].programs[0].program);
    EXPECT_NE(b[1].programs[0].program, 0u);
    // The list named twice was visited once: its material cached the key once.
    EXPECT_EQ(a[0].programs[1].pass, -1);
}

TEST(ScenePrograms, FourKeysPerMaterialMostRecentFirst) {
    ProgramWorld w;
    std::vector<GpuMaterial> list = {material("shaders/t/plain.shader")};
    GpuMaterial& m = list[0];
    // The slots are filled by hand with programs 100 to 103, numbers no build supplied, so a
    // rebuilt or moved entry would show up in the checks.
    const std::int32_t keys[4] = {0x11, 0x22, 0x33, 0x44};
    for (int i = 0; i < 4; ++i) m.programs[i] = {keys[i], 100u + static_cast<std::uint32_t>(i)};

    // A key already in slot 2 is not pending and keeps the order.
    const std::string before = w.buildOrder();
    w.prepare({itemOf(list)}, 0x33);
    EXPECT_EQ(w.buildOrder(), before);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m.programs[i].pass, keys[i]) << i;
        EXPECT_EQ(m.programs[i].program, 100u + static_cast<std::uint32_t>(i)) << i;
    }

    // A fifth key goes first and the oldest falls out.
    w.prepare({itemOf(list)}, 0x55);
    // 0x55 enters slot 0 and the others shift down by one, which pushes 0x44 out of slot 3. A hit,
    // as with 0x33 above, does not reorder, so "oldest" goes by insertion and not by last use.
    EXPECT_EQ(m.programs[0].pass, 0x55);
    EXPECT_NE(m.programs[0].program, 0u);
    EXPECT_EQ(m.programs[1].pass, 0x11);
    EXPECT_EQ(m.programs[2].pass, 0x22);
    EXPECT_EQ(m.programs[3].pass, 0x33);
}

// Items without a material list are skipped, and an empty item range is accepted; neither may
// reach the device.
TEST(ScenePrograms, NothingToPrepare) {
    ProgramWorld w;
    const std::string before = w.buildOrder();
    std::vector<DrawItem> items(3);  // no materials
    w.prepare(items, kKey);
    w.prepare({}, kKey);
    EXPECT_EQ(w.buildOrder(), before);
}

TEST(ScenePrograms, AFailedPlainBuildWarnsOnceAndRetiresTheVariant) {
    ProgramWorld w;
    // The failure is tied to text found only in the default shader's fragment, and an empty shader
    // name selects that shader. Both materials below share its one variant, hence a single warning
    // for two materials.
    w.device->failBuildText = "defaultMark";
    w.device->failBuildLog = "0:2(7): error: refused";
    const std::vector<GpuMaterial> list = {material(""), material("", 0x8)};
    std::string log = test::logOf([&] { w.prepare({itemOf(list)}, kKey); });
    EXPECT_EQ(occurrences(log, "[warn] shader variant default 0x0/0x100: 0:2(7): error: refused\n"), 1u) << log;
    EXPECT_EQ(occurrences(log, "shader variant"), 1u) << log;
    for (const GpuMaterial& m : list) {
        // A failure is cached like a success, with the key and program 0, so drawing can tell
        // "tried and failed" from "not prepared yet".
        EXPECT_EQ(m.programs[0].pass, static_cast<std::int32_t>(kKey));
        EXPECT_EQ(m.programs[0].program, 0u);
    }
    CombinerVariant* v = w.variant(u"", 0);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->failed);
    // A variant whose plain program failed is no longer handed out, so callers must be ready for
    // null here as well as for a missing shader.
    EXPECT_EQ(chooseSceneVariant(w.vm(), "", 0, kKey, 0, -1).first, nullptr);

    // Never built again, for any key, through either door.
    const std::string before = w.buildOrder();
    log = test::logOf([&] {
        // Keys 0x200 and 0x300 are new, so the material's cached 0x100 entry cannot answer them;
        // only the failure mark on the variant prevents another build and another warning.
        w.prepare({itemOf(list)}, 0x200);
        EXPECT_EQ(materialProgram(*w.display, w.vm(), "", 0, 0x300, 0, -1), 0u);
        EXPECT_EQ(combinerProgram(*w.display, w.vm(), "", 0, 0x300), 0u);
    });
    EXPECT_EQ(log, "");
    EXPECT_EQ(w.buildOrder(), before);
    // The new key still takes slot 0, although no build was attempted for it.
    EXPECT_EQ(list[0].programs[0].pass, 0x200);
}

// Translation refuses gl_TexCoord before anything is handed to the device, so neither a queue nor
// a finish is logged. The warning has the same form as for a failed build, and the material ends
// with program 0.
TEST(ScenePrograms, AnUntranslatableVariantFailsAtTheQueue) {
    ProgramWorld w;
    const std::vector<GpuMaterial> list = {material("shaders/t/untranslatable.shader")};
    const std::string before = w.buildOrder();
    const std::string log = test::logOf([&] { w.prepare({itemOf(list)}, kKey); });
    EXPECT_EQ(occurrences(log, "shader variant shaders/t/untranslatable.shader 0x0/0x100: unsupported built-in "
                               "gl_TexCoord\n"),
              1u)
        << log;
    EXPECT_EQ(w.buildOrder(), before);
    EXPECT_EQ(list[0].programs[0].program, 0u);
}

// The mode is a sum: 1 for ray shadows, which also need the shadow map bit 0x2 in the key, and 2
// for ray reflections, which need a fragment that samples a cube map or, with a suitable hook, a
// surface class from 3 to 5. Key 0x60000002 on the cube shader meets both conditions and gives 1 +
// 2 = 3.
TEST(SceneVariants, RayModes) {
    ProgramWorld w;
    struct Case {
        const char* name;
        const char* shader;
        std::uint32_t key;
        std::int32_t surfaceClass;
        std::uint32_t mode;
    };
    const Case cases[] = {
        {"ray shadows without a shadow map", "shaders/t/plain.shader", 0x40000000, -1, 0},
        {"ray shadows with a shadow map", "shaders/t/plain.shader", 0x40000002, -1, 1},
        {"reflections, no cube map, overlay class", "shaders/t/plain.shader", 0x20000000, 8, 0},
        {"reflections, no cube map, class 4 without hooks", "shaders/t/plain.shader", 0x20000000, 4, 0},
        {"reflections of a cube-map fragment", "shaders/t/cube.shader", 0x20000000, -1, 2},
        {"both", "shaders/t/cube.shader", 0x60000002, -1, 3},
        {"no ray bits", "shaders/t/cube.shader", 0x2, -1, 0},
    };
    // Each case is asked twice, the second time with 0x60000000 masked out of the key, so
    // 0x60000002 becomes 0x2. Both answers must be the same variant object.
    for (const Case& c : cases) {
        auto [variant, mode] = chooseSceneVariant(w.vm(), c.shader, 0, c.key, 0, c.surfaceClass);
        ASSERT_NE(variant, nullptr) << c.name;
        EXPECT_EQ(mode, c.mode) << c.name;
        // The ray bits pick a program of the variant, not another variant.
        EXPECT_EQ(variant, chooseSceneVariant(w.vm(), c.shader, 0, c.key & 0x9FFFFFFFu, 0, c.surfaceClass).first)
            << c.name;
    }
    // An unknown shader name gives null; it does not fall back to the default shader.
    EXPECT_EQ(chooseSceneVariant(w.vm(), "shaders/t/missing.shader", 0, 0, 0, -1).first, nullptr);
}

TEST(SceneVariants, RayProgramsAndTheirFallback) {
    ProgramWorld w;
    // Ray shadows plus the shadow map bit give mode 1, so the program belongs in rayPrograms[1],
    // beside the plain one and not in place of it.
    const std::uint32_t rayKey = 0x40000002;
    const std::uint32_t rays = materialProgram(*w.display, w.vm(), "shaders/t/plain.shader", 0, rayKey, 0, -1);
    const std::uint32_t plain = materialProgram(*w.display, w.vm(), "shaders/t/plain.shader", 0, 0x2, 0, -1);
    ASSERT_NE(rays, 0u);
    ASSERT_NE(plain, 0u);
    EXPECT_NE(rays, plain);
    CombinerVariant* v = w.variant(u"shaders/t/plain.shader", 0);
    EXPECT_EQ(v->rayPrograms[1], rays);
    EXPECT_EQ(v->program, plain);

    // A failing ray build warns once and falls back to the variant's plain program.
    w.device->failBuildText = "vesk_sunVisible";
    w.device->failBuildLog = "no rays here";
    std::string log = test::logOf([&] {
        EXPECT_EQ(materialProgram(*w.display, w.vm(), "shaders/t/plain.shader", 0x10, rayKey, 0, -1),
                  materialProgram(*w.display, w.vm(), "shaders/t/plain.shader", 0x10, 0x2, 0, -1));
    });
    EXPECT_EQ(occurrences(log, "[warn] shader variant shaders/t/plain.shader 0x10/0x40000002 with rays 1: no rays "
                               "here\n"),
              1u)
        << log;
    CombinerVariant* masked = w.variant(u"shaders/t/plain.shader", 0x10);
    // Failure is kept per ray mode, so a refused ray build leaves the variant usable with its
    // plain program.
    EXPECT_TRUE(masked->rayFailed[1]);
    EXPECT_FALSE(masked->failed);
    EXPECT_NE(masked->program, 0u);

    // A batch takes the plain program for a failed ray mode without queueing the ray build again.
    const std::vector<GpuMaterial> list = {material("shaders/t/plain.shader", 0x10)};
    const std::string before = w.buildOrder();
    log = test::logOf([&] { w.prepare({itemOf(list)}, rayKey); });
    EXPECT_EQ(log, "");
    EXPECT_EQ(w.buildOrder(), before);
    EXPECT_EQ(list[0].programs[0].program, masked->program);
}

// Calls the recording step directly on a bare variant, with no world or device. Mode 0 writes the
// plain program and modes 1 to 3 the ray slots; program 0 means failure and logs the given text.
// An empty shader name is printed as "default", and flags and key in hex, so 0xABC appears as
// 0xabc.
TEST(SceneVariants, RecordingBuildResults) {
    CombinerVariant v;
    std::string log = test::logOf([&] {
        recordVariantProgram(v, 0, 7, "", "a.shader", 1, 2);
        recordVariantProgram(v, 2, 9, "", "a.shader", 1, 2);
    });
    EXPECT_EQ(log, "");
    EXPECT_EQ(v.program, 7u);
    EXPECT_EQ(v.rayPrograms[2], 9u);
    log = test::logOf([&] {
        recordVariantProgram(v, 3, 0, "bad ray", "", 0x4000, 0x60000002);
        recordVariantProgram(v, 0, 0, "bad plain", "s.shader", 0xABC, 0x1);
    });
    EXPECT_EQ(log, "[warn] shader variant default 0x4000/0x60000002 with rays 3: bad ray\n"
                   "[warn] shader variant s.shader 0xabc/0x1: bad plain\n");
    EXPECT_TRUE(v.rayFailed[3]);
    EXPECT_TRUE(v.failed);
    // The failed plain result replaces the 7 recorded earlier, so no stale program stays behind
    // the failure mark.
    EXPECT_EQ(v.program, 0u);
}

// The switches are read once per process: these run in children.
TEST(SceneProgramsChild, DISABLED_NoShaderBatch) {
    ProgramWorld w;
    // Flags 0 and 0x1 mask to the same variant and 0x10 to another, so three materials need two
    // builds, and the third reuses the first one's program.
    const std::vector<GpuMaterial> list = {material("shaders/t/plain.shader", 0), material("shaders/t/plain.shader", 0x10),
                                           material("shaders/t/plain.shader", 0x1)};
    const std::string before = w.buildOrder();
    w.prepare({itemOf(list)}, kKey);
    // Built one by one as each material is visited: no queue runs ahead of its finish.
    EXPECT_EQ(w.buildOrder(), before + "QFQF");
    for (const GpuMaterial& m : list) {
        EXPECT_EQ(m.programs[0].pass, static_cast<std::int32_t>(kKey));
        EXPECT_NE(m.programs[0].program, 0u);
    }
    EXPECT_EQ(list[0].programs[0].program, list[2].programs[0].program);
}

// With the combiner off, neither a named shader nor the default one is built. Preparation still
// caches the key with program 0, and the direct calls return null or 0.
TEST(SceneProgramsChild, DISABLED_NoCombiner) {
    ProgramWorld w;
    const std::vector<GpuMaterial> list = {material("shaders/t/plain.shader"), material("")};
    const std::string before = w.buildOrder();
    w.prepare({itemOf(list)}, kKey);
    EXPECT_EQ(w.buildOrder(), before);
    for (const GpuMaterial& m : list) {
        EXPECT_EQ(m.programs[0].pass, static_cast<std::int32_t>(kKey));
        EXPECT_EQ(m.programs[0].program, 0u);
    }
    EXPECT_EQ(chooseSceneVariant(w.vm(), "", 0, kKey, 0, -1).first, nullptr);
    EXPECT_EQ(combinerProgram(*w.display, w.vm(), "shaders/t/cube.shader", 0, kKey), 0u);
}

// A surface hook that samples the environment map asks reflections of materials of classes 3 to
// 5. Hooks stay registered for the process, hence the child.
TEST(SceneProgramsChild, DISABLED_HookReadingTheEnvironmentMap) {
    ProgramWorld w;
    render::ShaderHook hook;
    hook.function = "shine";
    hook.name = "test/shine.glsl";
    // Reading vesk_EnvMap in the hook source is what counts here: the plain shader samples no cube
    // map itself, and without hooks class 4 gets mode 0 in RayModes.
    hook.source = "vec4 shine(vec4 c, VeskSurface s) { return c + texture(vesk_EnvMap, s.normal); }\n";
    render::addShaderHook(hook);
    ASSERT_TRUE(render::hooksReadEnvMap());
    // The values include both edges of the range, 2 and 6 just outside 3 to 5, as well as -1.
    for (std::int32_t surfaceClass : {-1, 2, 3, 4, 5, 6, 8}) {
        const bool expected = surfaceClass >= 3 && surfaceClass <= 5;
        EXPECT_EQ(chooseSceneVariant(w.vm(), "shaders/t/plain.shader", 0, 0x20000000, 0, surfaceClass).second,
                  expected ? 2u : 0u)
            << surfaceClass;
    }
}

// GoogleTest skips tests prefixed DISABLED_ in an ordinary run, so the three above take effect
// only through this one, each in its own process. The hook test needs no variable, so its entry is
// empty and no environment is set.
TEST(SceneProgramsChild, Switches) {
    for (const auto& [test, variable] : {std::pair{"NoShaderBatch", "VESK_NO_SHADER_BATCH"},
                                         std::pair{"NoCombiner", "VESK_NO_COMBINER"},
                                         std::pair{"HookReadingTheEnvironmentMap", ""}}) {
        test::ChildOptions o;
        if (*variable) o.env[variable] = "";
        const test::ChildResult r = test::runTestInChild(std::string("SceneProgramsChild.DISABLED_") + test, o);
        EXPECT_EQ(r.exitCode, 0) << test << "\n" << r.out << r.err;
        // The exit code alone is not enough: GoogleTest also returns 0 when a filter matches no
        // test, so a renamed child test would go unnoticed without this check.
        EXPECT_TRUE(has(r.out, "[  PASSED  ] 1 test.")) << r.out;
    }
}

} // namespace
} // namespace vesk::engine
