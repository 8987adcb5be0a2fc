// Model objects and their scene natives, the model cache, model and script materials, companion
// scripts and object transforms, on a fixture game with a display on the recording device.
#include "core/text.h"
#include "core/vfs.h"
#include "engine/gui/texture_registry.h"
#include "engine/objects/model_obj.h"
#include "engine/scene/models/draw.h"
#include "engine/scene/models/materials.h"
#include "render/model_files.h"
#include "script/vm.h"
#include "tests/engine/scene_world.h"
#include "tests/support/child_process.h"
#include "tests/support/dds_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/model_file_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using render::GpuMaterial;
using render::MaterialDef;
using script::Object;
using script::Ref;
using script::Tag;
using script::Value;
using test::has;
using test::occurrences;
using testing::ElementsAre;

// Builds small model files in memory and follows them until they can be drawn. loadObjectCached
// parses a path once and shares the result, loadFromFile puts that model on an ObjectObj and runs
// its companion script, and prepareObjectDraw makes the mesh and materials on the device.
// Materials come from a model's MaterialDef through objectMaterial, or from a script object
// through scriptMaterial; an owner's variable named after a material puts a script override in
// between. Results are read from the returned structs, the captured log, script output and the
// recording device's tables.
test::MaterialRecord part(const char* name) {
    test::MaterialRecord r;
    r.name = name;
    return r;
}

std::string cubeTexture() {
    test::DdsShape shape;
    shape.width = shape.height = 2;
    shape.cube = true;
    return test::bytesText(test::buildDdsChain(shape));
}
std::string flatTexture() {
    test::DdsShape shape;
    shape.width = shape.height = 2;
    return test::bytesText(test::buildDdsChain(shape));
}

// The contents cover the loader's cases: box has a companion that prints and handles onLoaded, two
// has no companion, and bad has a companion but no valid model. sky.dds is a cube map under a name
// other than envmap.dds, and flat.dds is no cube at all, which lets the tests tell the name, the
// kind and the flag apart.
const std::vector<std::pair<std::string, std::string>> kModelFiles = {
    {"models/box.object", test::bytesText(test::quadsObjectFile({part("paint"), part("glass")}))},
    {"models/box.script", "print(\"companion box\");\nevent this.onLoaded :: () { print(\"loaded\"); }\n"},
    {"models/two.object", test::bytesText(test::quadsObjectFile({part("other")}))},
    {"models/bad.object", "not a model"},
    {"models/bad.script", "print(\"companion bad\");\n"},
    {"textures/envmap.dds", cubeTexture()},
    {"textures/flat.dds", flatTexture()},
    {"textures/sky.dds", cubeTexture()},
};

struct ObjectWorld : test::SceneWorld {
    ObjectWorld() : SceneWorld("", kModelFiles) {}
    // Children of the root object: the VM clears the handlers of what it reaches at exit, so
    // objects whose companion scripts handle their own events do not keep themselves alive.
    Ref<Object> make(const char* cls) { return vm().newObject(vm().findClass(cls), game.engine->root.get()); }
    Value call(Object* o, const char16_t* method, std::vector<Value> args = {}) {
        return vm().call(vm().getMember(Value::object(o), method), args);
    }
    void set(Object* o, const char16_t* name, const Value& v) { vm().setMember(Value::object(o), name, v); }
    Value get(Object* o, const char16_t* name) { return vm().getMember(Value::object(o), name); }
    static Value str(const char* s) { return Value::string(utf8ToUtf16(s)); }
    std::uint32_t textureHandle(const char* name) {
        return display->texture(vm(), getTexture(vm(), utf8ToUtf16(name)).get());
    }
};

TEST(ModelCache, OnePointerPerPathAndFailuresRemembered) {
    ObjectWorld w;
    Vfs& vfs = w.vm().vfs;
    ASSERT_TRUE(vfs.write("memory/m/a.object", test::quadsObjectFile({part("first")})));
    auto a = loadObjectCached(w.vm(), "memory/m/a.object");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->materials.at(0).name, "first");
    // The file changes; the cache does not read it again.
    ASSERT_TRUE(vfs.write("memory/m/a.object", test::quadsObjectFile({part("second")})));
    // The pointers are equal, so callers that load one path share one model, and a change to it
    // would reach them all.
    EXPECT_EQ(loadObjectCached(w.vm(), "memory/m/a.object"), a);
    EXPECT_EQ(a->materials.at(0).name, "first");
    // Another spelling is another entry and another read.
    ASSERT_TRUE(vfs.write("memory/m/A.object", test::quadsObjectFile({part("upper")})));
    auto upper = loadObjectCached(w.vm(), "memory/m/A.object");
    ASSERT_NE(upper, nullptr);
    EXPECT_NE(upper, a);
    EXPECT_EQ(upper->materials.at(0).name, "upper");

    // The failure is cached as well: the file is written right after, yet the second call returns
    // null and logs nothing, because it does not look again.
    std::string log = test::logOf([&] { EXPECT_EQ(loadObjectCached(w.vm(), "memory/m/late.object"), nullptr); });
    EXPECT_EQ(occurrences(log, "[warn] object memory/m/late.object: file not found\n"), 1u) << log;
    ASSERT_TRUE(vfs.write("memory/m/late.object", test::quadsObjectFile({part("late")})));
    log = test::logOf([&] { EXPECT_EQ(loadObjectCached(w.vm(), "memory/m/late.object"), nullptr); });
    EXPECT_EQ(log, "");
    log = test::logOf([&] { EXPECT_EQ(loadObjectCached(w.vm(), "models/bad.object"), nullptr); });
    EXPECT_EQ(occurrences(log, "[warn] object models/bad.object: not an .object file\n"), 1u) << log;
}

TEST(ObjectMaterial, ColoursFromTheByteFactors) {
    ObjectWorld w;
    struct Case {
        const char* name;
        std::uint32_t flags;
        std::uint8_t opacity, specularLevel, glossiness, selfIllumination, reflection;
        float alpha;
        float specular[3];
        float shininess;
        // This column is the factor expected on the def's emission, not an emission value.
        float emission;
        float reflectionOut;
    };
    // Opacity 255 counts as 1, and opacity or specular level 128 as one half, so specular 0.8
    // becomes 0.4. With flag 0x10 the def's specular colour is replaced by a grey one step below
    // the level: 128 gives 127/255, 255 gives 254/255. Glossiness 0 gives a shininess of 1 and not
    // 0. Self-illumination 5 gives a factor of 0.5, while reflection 51 is 51/255 = 0.2.
    const Case cases[] = {
        {"opacity 128 halves alpha", 0, 128, 0, 0, 0, 0, 0.5f, {0, 0, 0}, 1.0f, 0, 0},
        {"opacity 255 leaves alpha", 0, 255, 0, 0, 0, 0, 1.0f, {0, 0, 0}, 1.0f, 0, 0},
        {"opacity 0 clears alpha", 0, 0, 0, 0, 0, 0, 0.0f, {0, 0, 0}, 1.0f, 0, 0},
        {"specular level scales", 0, 255, 128, 0, 0, 0, 1.0f, {0.4f, 0.3f, 0.2f}, 1.0f, 0, 0},
        {"specular map sets 127/255", 0x10, 255, 128, 0, 0, 0, 1.0f, {127 / 255.f, 127 / 255.f, 127 / 255.f}, 1.0f, 0, 0},
        {"specular map at 255 is 254/255", 0x10, 255, 255, 0, 0, 0, 1.0f, {254 / 255.f, 254 / 255.f, 254 / 255.f}, 1.0f, 0, 0},
        {"glossiness and self-illumination", 0, 255, 0, 40, 5, 51, 1.0f, {0, 0, 0}, 40.0f, 0.5f, 0.2f},
    };
    for (const Case& c : cases) {
        MaterialDef def;
        def.name = c.name;
        def.flags = c.flags;
        // The fourth values of specular and emission, 0.9 and 0.7, must come out unscaled, as
        // their factors apply to the three colour channels.
        const float diffuse[4] = {0.1f, 0.2f, 0.3f, 1.0f}, specular[4] = {0.8f, 0.6f, 0.4f, 0.9f},
                    emission[4] = {1.0f, 0.5f, 0.25f, 0.7f};
        std::copy(diffuse, diffuse + 4, def.diffuse);
        std::copy(specular, specular + 4, def.specular);
        std::copy(emission, emission + 4, def.emission);
        def.opacity = c.opacity;
        def.specularLevel = c.specularLevel;
        def.glossiness = c.glossiness;
        def.selfIllumination = c.selfIllumination;
        def.reflection = c.reflection;
        const GpuMaterial m = objectMaterial(*w.display, w.vm(), nullptr, def);
        EXPECT_EQ(m.flags, c.flags) << c.name;
        EXPECT_FLOAT_EQ(m.diffuse[3], c.alpha) << c.name;
        EXPECT_FLOAT_EQ(m.diffuse[0], 0.1f) << c.name;
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(m.specular[i], c.specular[i]) << c.name << " " << i;
            EXPECT_FLOAT_EQ(m.emission[i], emission[i] * c.emission) << c.name << " " << i;
        }
        EXPECT_FLOAT_EQ(m.specular[3], 0.9f) << c.name;
        EXPECT_FLOAT_EQ(m.emission[3], 0.7f) << c.name;
        EXPECT_FLOAT_EQ(m.shininess, c.shininess) << c.name;
        EXPECT_FLOAT_EQ(m.reflection, c.reflectionOut) << c.name;
        EXPECT_EQ(m.programs[0].pass, -1) << c.name;
    }
}

TEST(ObjectMaterial, TexturesAndTheEnvironmentMap) {
    ObjectWorld w;
    struct Case {
        const char* name;
        std::uint32_t flags;
        const char* path;
        bool envMap;
    };
    const Case cases[] = {
        {"reflection with a cube envmap", 0x2000, "textures/envmap.dds", true},
        {"no reflection flag", 0, "textures/envmap.dds", false},
        {"another cube map", 0x2000, "textures/sky.dds", false},
        {"a flat map of another name", 0x2000, "textures/flat.dds", false},
    };
    for (const Case& c : cases) {
        MaterialDef def;
        def.flags = c.flags;
        def.textures = {"textures/flat.dds", c.path, "textures/missing.dds"};
        const GpuMaterial m = objectMaterial(*w.display, w.vm(), nullptr, def);
        // A texture that cannot be found keeps its slot, so the sizes stay 3 and an index still
        // means the same texture.
        ASSERT_EQ(m.textures.size(), 3u) << c.name;
        ASSERT_EQ(m.textureIsCube.size(), 3u) << c.name;
        EXPECT_EQ(m.textures[0], w.textureHandle("textures/flat.dds")) << c.name;
        EXPECT_EQ(m.textures[1], w.textureHandle(c.path)) << c.name;
        EXPECT_NE(m.textures[1], 0u) << c.name;
        EXPECT_EQ(m.textureIsCube[1], std::string(c.path) != "textures/flat.dds" ? 1 : 0) << c.name;
        EXPECT_EQ(m.textureIsCube[0], 0) << c.name;
        // The environment map needs both the 0x2000 flag and the name envmap.dds: sky.dds is a
        // cube too and is refused.
        EXPECT_EQ(m.envMap, c.envMap ? m.textures[1] : 0u) << c.name;
    }
}

TEST(ObjectMaterial, OwnerOverridesOneMaterial) {
    ObjectWorld w;
    Ref<Object> owner = w.make("gsObject");
    Ref<Object> variant = w.make("gsMaterialVariant");
    // The override's flags replace the def's and are not merged: 0x10 from the def is gone from
    // the 0x4001 expected below.
    variant->var(u"flags") = Value::integer(0x4001);
    variant->var(u"<shader>") = Value::string(u"shaders/t/x.shader");
    // Parameters go by type: a quaternion fills four values, a vector three with a 0 after them,
    // and a string is passed over and leaves zeros.
    variant->var(u"<param2>") = Value::quat(1, 2, 3, 4);
    variant->var(u"<param5>") = Value::vector(5, 6, 7);
    variant->var(u"<param6>") = Value::string(u"text");
    variant->var(u"diffuse") = Value::integer(0);  // colours are never overridden here
    owner->var(u"<material:paint>") = Value::object(variant.get());
    owner->var(u"<material:glass>") = Value::integer(3);  // not an object: ignored

    MaterialDef paint, glass;
    paint.name = "paint";
    paint.flags = 0x10;
    paint.diffuse[0] = 0.5f;
    glass.name = "glass";
    glass.flags = 0x1;
    const GpuMaterial p = objectMaterial(*w.display, w.vm(), owner.get(), paint);
    const GpuMaterial g = objectMaterial(*w.display, w.vm(), owner.get(), glass);
    EXPECT_EQ(p.flags, 0x4001u);
    EXPECT_EQ(p.shader, "shaders/t/x.shader");
    EXPECT_FLOAT_EQ(p.diffuse[0], 0.5f);
    EXPECT_THAT(std::vector<float>(p.custom[2], p.custom[2] + 4), ElementsAre(1, 2, 3, 4));
    EXPECT_THAT(std::vector<float>(p.custom[5], p.custom[5] + 4), ElementsAre(5, 6, 7, 0));
    EXPECT_THAT(std::vector<float>(p.custom[6], p.custom[6] + 4), ElementsAre(0, 0, 0, 0));
    EXPECT_EQ(g.flags, 0x1u);
    EXPECT_EQ(g.shader, "");
    EXPECT_EQ(objectMaterial(*w.display, w.vm(), nullptr, paint).flags, 0x10u);
}

TEST(ScriptMaterial, VariablesAndDefaults) {
    ObjectWorld w;
    const GpuMaterial none = scriptMaterial(*w.display, w.vm(), nullptr);
    EXPECT_FLOAT_EQ(none.ambient[0], 128 / 255.f);
    EXPECT_FLOAT_EQ(none.diffuse[2], 128 / 255.f);
    EXPECT_FLOAT_EQ(none.diffuse[3], 1.0f);
    EXPECT_FLOAT_EQ(none.shininess, 1.0f);

    Ref<Object> bare = w.make("gsMaterialVariant");
    const GpuMaterial b = scriptMaterial(*w.display, w.vm(), bare.get());
    EXPECT_EQ(b.flags, 0u);
    EXPECT_FLOAT_EQ(b.ambient[1], 128 / 255.f);
    EXPECT_FLOAT_EQ(b.specular[0], 0.0f);
    EXPECT_FLOAT_EQ(b.specular[3], 1.0f);
    EXPECT_FLOAT_EQ(b.shininess, 0.0f);  // no "glossiness": 0, not 1
    EXPECT_TRUE(b.textures.empty());

    Ref<Object> m = w.make("gsMaterialVariant");
    w.set(m.get(), u"flags", Value::integer(0x2001));
    // Read as ARGB: alpha 0x80, red 0xFF, green 0x40, blue 0. The cast is there because script
    // integers are signed 32-bit.
    w.set(m.get(), u"diffuse", Value::integer(static_cast<std::int32_t>(0x80FF4000u)));
    w.set(m.get(), u"illumination", Value::integer(0xFF0000FF));
    w.set(m.get(), u"glossiness", Value::integer(12));
    w.set(m.get(), u"reflection", Value::number(0.25f));
    w.set(m.get(), u"depthOffset", Value::number(-2));
    w.call(m.get(), u"setShader", {ObjectWorld::str("/shaders/glass.shader")});
    w.call(m.get(), u"setTexture", {Value::integer(3), ObjectWorld::str("textures/flat.dds")});
    w.call(m.get(), u"setTexture", {Value::integer(5), ObjectWorld::str("textures/sky.dds")});
    w.call(m.get(), u"setShaderParams", {Value::integer(7), Value::quat(9, 8, 7, 6)});
    const GpuMaterial s = scriptMaterial(*w.display, w.vm(), m.get());
    // The two setTexture calls on slots 3 and 5 leave the flags alone. Setting slot 0 would have
    // added 0x4000, as the setter test below shows.
    EXPECT_EQ(s.flags, 0x2001u);
    EXPECT_FLOAT_EQ(s.diffuse[0], 1.0f);
    EXPECT_FLOAT_EQ(s.diffuse[1], 64 / 255.f);
    EXPECT_FLOAT_EQ(s.diffuse[3], 128 / 255.f);
    EXPECT_FLOAT_EQ(s.emission[2], 1.0f);
    EXPECT_FLOAT_EQ(s.emission[0], 0.0f);
    EXPECT_FLOAT_EQ(s.ambient[0], 128 / 255.f);
    EXPECT_FLOAT_EQ(s.shininess, 12.0f);
    EXPECT_FLOAT_EQ(s.reflection, 0.25f);
    EXPECT_FLOAT_EQ(s.depthOffset, -2.0f);
    EXPECT_EQ(s.shader, "shaders/glass.shader");
    // The list runs up to the highest slot used, here 5, and the unused slots in between hold 0 so
    // that an index stays a slot number.
    ASSERT_EQ(s.textures.size(), 6u);
    EXPECT_THAT(std::vector<std::uint32_t>(s.textures.begin(), s.textures.begin() + 3), ElementsAre(0, 0, 0));
    EXPECT_EQ(s.textures[3], w.textureHandle("textures/flat.dds"));
    EXPECT_EQ(s.textures[4], 0u);
    EXPECT_EQ(s.textures[5], w.textureHandle("textures/sky.dds"));
    EXPECT_THAT(s.textureIsCube, ElementsAre(0, 0, 0, 0, 0, 1));
    // Here sky.dds does become the environment map under flag 0x2000; the name envmap.dds is
    // required by objectMaterial, not by scriptMaterial.
    EXPECT_EQ(s.envMap, s.textures[5]);
    EXPECT_THAT(std::vector<float>(s.custom[7], s.custom[7] + 4), ElementsAre(9, 8, 7, 6));

    // Only slot 3: four entries, the first three 0.
    Ref<Object> slot3 = w.make("gsMaterialVariant");
    slot3->var(u"<texture3>") = ObjectWorld::str("textures/flat.dds");
    EXPECT_EQ(scriptMaterial(*w.display, w.vm(), slot3.get()).textures.size(), 4u);
}

TEST(MaterialVariantNatives, SettersOfTheOverrideObject) {
    ObjectWorld w;
    Ref<Object> m = w.make("gsMaterialVariant");
    // The four calls that follow are refused without leaving a variable: texture slots 7 and -1,
    // parameter 8, and a vector where a quaternion is needed. Slot 7 is refused for a texture
    // though parameter 7 is valid.
    const std::size_t before = m->vars.size();
    w.call(m.get(), u"setTexture", {Value::integer(7), ObjectWorld::str("a.dds")});
    w.call(m.get(), u"setTexture", {Value::integer(-1), ObjectWorld::str("a.dds")});
    w.call(m.get(), u"setShaderParams", {Value::integer(2), Value::vector(1, 2, 3)});
    w.call(m.get(), u"setShaderParams", {Value::integer(8), Value::quat(1, 2, 3, 4)});
    EXPECT_EQ(m->vars.size(), before);

    // Setting slot 0 also switches on flag 0x4000, and creates the flags variable if there is
    // none.
    w.call(m.get(), u"setTexture", {Value::integer(0), ObjectWorld::str("textures/flat.dds")});
    EXPECT_EQ(m->findVar(u"flags")->asInt(), 0x4000);
    EXPECT_EQ(m->findVar(u"<texture0>")->str(), u"textures/flat.dds");
    m->var(u"flags") = Value::integer(1);
    // The flag is added to the ones present, 1 | 0x4000 = 0x4001, and a number given as a texture
    // name is stored as its text.
    w.call(m.get(), u"setTexture", {Value::integer(0), Value::integer(5)});
    EXPECT_EQ(m->findVar(u"flags")->asInt(), 0x4001);
    EXPECT_EQ(m->findVar(u"<texture0>")->str(), u"5");
    EXPECT_EQ(w.get(m.get(), u"flags").asInt(), 0x4001);

    w.call(m.get(), u"setShader", {ObjectWorld::str("/shaders/a.shader")});
    EXPECT_EQ(m->findVar(u"<shader>")->str(), u"shaders/a.shader");
    w.call(m.get(), u"setShader", {ObjectWorld::str("//shaders/a.shader")});
    EXPECT_EQ(m->findVar(u"<shader>")->str(), u"/shaders/a.shader");

    // shaderParams is parameter 0 under another name: unset it reads as a zero quaternion, a
    // vector assigned to it is ignored, and a write through setShaderParams with index 0 shows up
    // in it.
    const Value zero = w.get(m.get(), u"shaderParams");
    ASSERT_TRUE(zero.is(Tag::Quat));
    EXPECT_EQ(zero.component(3), 0.0f);
    w.set(m.get(), u"shaderParams", Value::vector(1, 1, 1));
    EXPECT_EQ(m->findVar(u"<param0>"), nullptr);
    w.set(m.get(), u"shaderParams", Value::quat(1, 2, 3, 4));
    EXPECT_EQ(w.get(m.get(), u"shaderParams").component(3), 4.0f);
    w.call(m.get(), u"setShaderParams", {Value::integer(0), Value::quat(5, 6, 7, 8)});
    EXPECT_EQ(w.get(m.get(), u"shaderParams").component(0), 5.0f);
}

TEST(SceneNatives, SceneFieldsCameraPositionsSunAndReset) {
    ObjectWorld w;
    Ref<Object> scene = w.make("gsScene");
    EXPECT_EQ(w.get(scene.get(), u"veskLightDesaturate").asFloat(), 0.0f);
    EXPECT_EQ(w.get(scene.get(), u"veskLightScale").asFloat(), 1.0f);
    EXPECT_EQ(w.get(scene.get(), u"veskFogTint").asInt(), 0);
    // Assigned values are converted to the member's type: the integer 3 is stored as a float, and
    // 2.75 given to the integer tint is cut to 2.
    w.set(scene.get(), u"veskLightScale", Value::integer(3));
    ASSERT_TRUE(scene->findVar(u"veskLightScale")->is(Tag::Float));
    EXPECT_EQ(scene->findVar(u"veskLightScale")->asFloat(), 3.0f);
    EXPECT_EQ(w.get(scene.get(), u"veskLightScale").asFloat(), 3.0f);
    w.set(scene.get(), u"veskLightTint", Value::number(2.75f));
    EXPECT_TRUE(scene->findVar(u"veskLightTint")->is(Tag::Int));
    EXPECT_EQ(w.get(scene.get(), u"veskLightTint").asInt(), 2);

    Ref<Object> cam = w.make("gsFixedCamera");
    w.set(cam.get(), u"position", Value::vector(0, 10, 0));
    w.set(cam.get(), u"offset", Value::vector(0, 0, 20));
    // Worked out on reading as position plus offset, z = 0 + 20 here, so changing the offset to 30
    // shows at the next read. The look position is the plain position.
    Value eye = w.get(cam.get(), u"veskEyePosition");
    EXPECT_EQ(eye.component(2), 20.0f);
    EXPECT_EQ(w.get(cam.get(), u"veskLookPosition").component(1), 10.0f);
    w.set(cam.get(), u"offset", Value::vector(0, 0, 30));
    EXPECT_EQ(w.get(cam.get(), u"veskEyePosition").component(2), 30.0f);
    // Being derived, the eye position is read-only: the assignment throws, and the value read
    // afterwards is the same.
    EXPECT_THROW(w.set(cam.get(), u"veskEyePosition", Value::vector(1, 1, 1)), script::ScriptError);
    EXPECT_EQ(w.get(cam.get(), u"veskEyePosition").component(2), 30.0f);

    // reset: nothing on a plain camera, the smoothed state of a floating one.
    const std::size_t vars = cam->vars.size();
    w.call(cam.get(), u"reset");
    EXPECT_EQ(cam->vars.size(), vars);
    Ref<Object> floating = w.make("gsFloatingCamera");
    w.set(floating.get(), u"offset", Value::vector(0, 0, 7));
    // On a floating camera the reset copies the current offset into the smoothed one, so <offset>
    // is 7 without any frame having run.
    w.call(floating.get(), u"reset");
    ASSERT_NE(floating->findVar(u"<offset>"), nullptr);
    EXPECT_EQ(floating->findVar(u"<offset>")->component(2), 7.0f);

    Ref<Object> sun = w.make("gsSun");
    w.call(sun.get(), u"generateMesh");
    ASSERT_NE(sun->findVar(u"<mesh>"), nullptr);
    EXPECT_TRUE(sun->findVar(u"<mesh>")->asBool());
}

TEST(ObjectNatives, LoadFromFileRunsTheCompanionAndKeepsTheOldModelOnFailure) {
    ObjectWorld w;
    Ref<Object> obj = w.make("gsObject");
    auto* o = dynamic_cast<ObjectObj*>(obj.get());
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->tint, 0xFFFFFFFFu);
    EXPECT_TRUE(w.call(obj.get(), u"loadFromFile", {ObjectWorld::str("models/box.object")}).asBool());
    // The companion's body runs before the loaded event, so the handler it installs is in place in
    // time. Both lines are printed during loadFromFile.
    EXPECT_THAT(w.game.printed, ElementsAre("companion box", "loaded"));
    ASSERT_NE(o->model, nullptr);
    EXPECT_EQ(o->model, loadObjectCached(w.vm(), "models/box.object"));
    const auto box = o->model;

    std::string log = test::logOf([&] {
        // The leading slash makes the path start at the root; without it, it would be looked up
        // next to the object's script. The companion runs even though the model cannot be parsed,
        // and so it still changes the object's script file.
        EXPECT_FALSE(w.call(obj.get(), u"loadFromFile", {ObjectWorld::str("/models/bad.object")}).asBool());
    });
    EXPECT_TRUE(has(log, "object models/bad.object: not an .object file")) << log;
    EXPECT_THAT(w.game.printed, ElementsAre("companion box", "loaded", "companion bad"));
    EXPECT_EQ(o->model, box);

    // Relative to the object's own script file, which the companion made "models/bad.script".
    EXPECT_TRUE(w.call(obj.get(), u"loadFromFile", {ObjectWorld::str("two.object")}).asBool());
    EXPECT_EQ(o->model->materials.at(0).name, "other");

    w.call(obj.get(), u"colorize", {Value::integer(static_cast<std::int32_t>(0x80FF0000u))});
    EXPECT_EQ(o->tint, 0x80FF0000u);
    EXPECT_THAT(w.game.errors, ElementsAre());
}

TEST(ObjectNatives, GetMaterialKeepsOneOverridePerName) {
    ObjectWorld w;
    Ref<Object> obj = w.make("gsObject");
    EXPECT_TRUE(w.call(obj.get(), u"getMaterial", {ObjectWorld::str("paint")}).is(Tag::Null));  // no model yet
    ASSERT_TRUE(w.call(obj.get(), u"loadFromFile", {ObjectWorld::str("models/box.object")}).asBool());
    const Value paint = w.call(obj.get(), u"getMaterial", {ObjectWorld::str("paint")});
    ASSERT_TRUE(paint.is(Tag::Object));
    EXPECT_EQ(paint.objectPtr()->cls->name, "gsMaterialVariant");
    // The first call makes the override and later ones hand back the same object, so settings made
    // through separate calls add up on it.
    EXPECT_EQ(w.call(obj.get(), u"getMaterial", {ObjectWorld::str("paint")}).objectPtr(), paint.objectPtr());
    EXPECT_NE(w.call(obj.get(), u"getMaterial", {ObjectWorld::str("glass")}).objectPtr(), paint.objectPtr());
    auto* o = dynamic_cast<ObjectObj*>(obj.get());
    // A new override starts with the flags of the model's material, so making one does not by
    // itself change them.
    EXPECT_EQ(paint.objectPtr()->findVar(u"flags")->asInt(), static_cast<std::int32_t>(o->model->materials[0].flags));
    // Names are matched with case, and a miss is silent unless the debug switch of the tests below
    // is set.
    std::string log = test::logOf([&] {
        EXPECT_TRUE(w.call(obj.get(), u"getMaterial", {ObjectWorld::str("Paint")}).is(Tag::Null));
    });
    EXPECT_FALSE(has(log, "getMaterial")) << log;

    // The override reaches the object's materials when they are built.
    w.set(paint.objectPtr(), u"flags", Value::integer(0x4000));
    ASSERT_TRUE(prepareObjectDraw(*w.display, w.vm(), *o));
    ASSERT_EQ(o->materials->size(), 2u);
    EXPECT_EQ((*o->materials)[0].flags, 0x4000u);
    // Glass has an override by now too, but it still carries the model's flags, so this check
    // compares equal.
    EXPECT_EQ((*o->materials)[1].flags, o->model->materials[1].flags);
}

// The DISABLED_ prefix keeps gtest from running this in a normal run; the next test starts it in a
// child process with the debug switch set.
TEST(ObjectNatives, DISABLED_GetMaterialDebugLine) {
    ObjectWorld w;
    Ref<Object> obj = w.make("gsObject");
    ASSERT_TRUE(w.call(obj.get(), u"loadFromFile", {ObjectWorld::str("models/box.object")}).asBool());
    dynamic_cast<ObjectObj*>(obj.get())->modelPath = "models/box.object";
    const std::string log = test::logOf([&] { w.call(obj.get(), u"getMaterial", {ObjectWorld::str("steel")}); });
    EXPECT_TRUE(has(log, "[info] getMaterial(\"steel\") on models/box.object: not among \"paint\" \"glass\"\n")) << log;
}

TEST(ObjectNatives, GetMaterialDebugLineWithTheSwitch) {
    test::ChildOptions o;
    // The switch is set in the child's environment alone, so the miss that the test above expects
    // to be silent stays silent in this process.
    o.env["VESK_DEBUG_MATERIALS"] = "";
    const test::ChildResult r = test::runTestInChild("ObjectNatives.DISABLED_GetMaterialDebugLine", o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // gtest can exit with 0 when a filter matches nothing, so the summary line proves that the
    // test did run.
    EXPECT_TRUE(has(r.out, "[  PASSED  ] 1 test.")) << r.out;
}

TEST(ObjectNatives, UploadedMeshesAreReleasedWithTheirModel) {
    ObjectWorld w;
    Ref<Object> obj = w.make("gsObject");
    auto* o = dynamic_cast<ObjectObj*>(obj.get());
    EXPECT_FALSE(prepareObjectDraw(*w.display, w.vm(), *o));
    ASSERT_TRUE(w.call(obj.get(), u"loadFromFile", {ObjectWorld::str("models/box.object")}).asBool());
    ASSERT_TRUE(prepareObjectDraw(*w.display, w.vm(), *o));
    // A copy of the handles: the mesh object is gone after the next load, while the test still
    // needs to look them up in the device's tables.
    const render::GpuMesh first = *o->gpuMesh;
    ASSERT_NE(first.vertexBuffer, 0u);
    EXPECT_EQ(w.device->buffers.count(first.vertexBuffer), 1u);
    EXPECT_EQ(w.device->layouts.count(first.layout), 1u);

    // Another model: the old mesh's buffers and layout go at once.
    ASSERT_TRUE(w.call(obj.get(), u"loadFromFile", {ObjectWorld::str("/models/two.object")}).asBool());
    // Both are dropped with the model, so prepareObjectDraw has to run again before the object can
    // be drawn.
    EXPECT_EQ(o->gpuMesh, nullptr);
    EXPECT_EQ(o->materials, nullptr);
    EXPECT_EQ(w.device->buffers.count(first.vertexBuffer), 0u);
    EXPECT_EQ(w.device->buffers.count(first.indexBuffer), 0u);
    EXPECT_EQ(w.device->layouts.count(first.layout), 0u);

    // A failed load keeps the mesh of the model that stays.
    ASSERT_TRUE(prepareObjectDraw(*w.display, w.vm(), *o));
    const render::GpuMesh second = *o->gpuMesh;
    EXPECT_FALSE(w.call(obj.get(), u"loadFromFile", {ObjectWorld::str("/models/bad.object")}).asBool());
    EXPECT_EQ(w.device->buffers.count(second.vertexBuffer), 1u);

    // The object dies: its mesh goes with it. (The scheduler lets go of the finished threads of
    // the companion scripts, which ran with the object as "this".)
    w.vm().destroy(obj.get());
    // The test lets go of its own reference before runThreads, whose cleanup then frees the
    // object; o must not be used from here on.
    obj = Ref<Object>();
    w.vm().runThreads(0);
    EXPECT_EQ(w.device->buffers.count(second.vertexBuffer), 0u);
    EXPECT_EQ(w.device->layouts.count(second.layout), 0u);
}

TEST(ObjectTransform, PositionOrientationAndScale) {
    ObjectWorld w;
    Ref<Object> obj = w.make("gsObject");
    render::Mat4 m = objectTransform(w.vm(), obj.get());
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.m[i], render::Mat4::identity().m[i]) << i;
    // A scale of 0 counts as 1, as an integer here and as a float further down, so it does not
    // shrink the object to nothing.
    w.set(obj.get(), u"scale", Value::integer(0));
    EXPECT_EQ(objectTransform(w.vm(), obj.get()).m[0], 1.0f);
    w.set(obj.get(), u"scale", Value::integer(2));
    w.set(obj.get(), u"position", Value::vector(1, 2, 3));
    const float h = std::sqrt(0.5f);
    w.set(obj.get(), u"orientation", Value::quat(0, h, 0, h));  // 90 degrees about y: x -> -z
    // Elements 0 to 2 are the image of the x axis, here -z at scale 2, and 8 to 10 that of z. The
    // position sits in 12 to 14 and is not scaled.
    m = objectTransform(w.vm(), obj.get());
    EXPECT_NEAR(m.m[0], 0, 1e-6f);
    EXPECT_NEAR(m.m[2], -2, 1e-6f);
    EXPECT_NEAR(m.m[5], 2, 1e-6f);
    EXPECT_NEAR(m.m[8], 2, 1e-6f);
    EXPECT_EQ(m.m[12], 1);
    EXPECT_EQ(m.m[13], 2);
    EXPECT_EQ(m.m[14], 3);
    // Members of other types count as absent; objects without them too.
    w.set(obj.get(), u"scale", Value::number(0.0f));
    w.set(obj.get(), u"position", Value::integer(5));
    m = objectTransform(w.vm(), obj.get());
    // The orientation is still set, so the check uses element 5: the turn about y leaves it alone.
    EXPECT_NEAR(m.m[5], 1, 1e-6f);
    EXPECT_EQ(m.m[12], 0);
    Ref<Object> plain = w.vm().newObject(nullptr, nullptr);
    EXPECT_EQ(objectTransform(w.vm(), plain.get()).m[0], 1.0f);
    EXPECT_EQ(objectTransform(w.vm(), nullptr).m[15], 1.0f);
}

TEST(CompanionScripts, PathRules) {
    struct Case {
        const char16_t* model;
        const char16_t* companion;
    };
    // The text from the last dot on is replaced, and .script is added when there is no dot. Folder
    // names are not treated apart: in models.v2/box the last dot is in the folder, so the result
    // is models.script.
    const Case cases[] = {
        {u"models/box.object", u"models/box.script"},
        {u"models.v2/box", u"models.script"},
        {u"models/box", u"models/box.script"},
        {u"a.b/c.d.object", u"a.b/c.d.script"},
        {u"", u".script"},
    };
    for (const Case& c : cases) EXPECT_EQ(companionScriptPath(c.model), c.companion) << utf16ToUtf8(c.model);
}

} // namespace
} // namespace vesk::engine
