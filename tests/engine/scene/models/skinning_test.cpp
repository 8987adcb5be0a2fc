// Skeletal animation: animation-name ids, skeleton slots, pose sampling, character walk cycles,
// skinned draw items on the recording device, and the skeleton natives on a fixture game.
#include "core/text.h"
#include "engine/objects/model_obj.h"
#include "engine/scene/models/skinning.h"
#include "render/model_files.h"
#include "script/script_error.h"
#include "script/vm.h"
#include "tests/engine/scene_world.h"
#include "tests/support/log_capture.h"
#include "tests/support/model_file_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using script::Object;
using script::Ref;
using script::Tag;
using script::Value;
using test::occurrences;

// An animation of one track per name holding the bone at a constant translation.
std::shared_ptr<render::AnimationData> steadyAnimation(float duration, const std::vector<std::pair<std::string, float>>& xs) {
    auto a = std::make_shared<render::AnimationData>();
    a->duration = duration;
    for (const auto& [name, x] : xs) {
        render::AnimTrack track;
        track.name = name;
        render::AnimKey key;
        key.translation = {x, 0, 0};
        key.scale = {1, 1, 1};
        // Both keys are the same, so the bone stays at x whatever time is sampled, and a test's
        // result depends on the slots and weights alone.
        track.keys = {key, key};
        a->tracks.push_back(track);
    }
    return a;
}

// One root bone at the origin whose bind matrix is the identity.
render::SkeletonData oneBone() {
    render::SkeletonData s;
    render::Bone bone;
    bone.name = "root";
    bone.scale = {1, 1, 1};
    s.bones.push_back(bone);
    // With an identity inverse bind matrix, the palette matrix is the bone's own matrix, so the
    // tests can read the bone's x translation straight from m[12].
    s.inverseBind.push_back(render::Mat4{});
    return s;
}

// Builds a slot for the one-bone skeleton. boneTracks has one entry per bone giving the index of
// its track, so {0} drives "root" from the first track; -1 would mean that the bone has no track.
AnimationSlot slotOf(std::shared_ptr<render::AnimationData> animation, std::int32_t order) {
    AnimationSlot slot;
    slot.boneTracks = {0};
    // The length must be read before the next line moves the pointer away, because `animation` is
    // null after that.
    slot.length = animation->duration;
    slot.animation = std::move(animation);
    slot.order = order;
    return slot;
}

// Checks the two-way table between names and ids. The empty name has id 0, which the character
// code also uses for "no animation", so real names must get ids above 0.
TEST(AnimationNames, IdsAreStableAndUnknownIdsAreEmpty) {
    EXPECT_EQ(animNameId(""), 0);
    const int walk = animNameId("names-test-walk");
    const int idle = animNameId("names-test-idle");
    EXPECT_GT(walk, 0);
    EXPECT_NE(walk, idle);
    EXPECT_EQ(animNameId("names-test-walk"), walk);
    EXPECT_EQ(animName(walk), "names-test-walk");
    // Held as a reference on purpose: the 200 names added next would leave it dangling if the
    // table moved its strings as it grew.
    const std::string& kept = animName(walk);
    for (int i = 0; i < 200; ++i) animNameId("names-test-grow-" + std::to_string(i));
    EXPECT_EQ(kept, "names-test-walk");  // the reference survives growth
    // Ids that were not handed out, negative ones and one far past the end included, must give the
    // empty name and not index outside the table.
    for (int id : {0, -1, -1000, 1 << 30}) EXPECT_EQ(animName(id), "") << id;
}

// samplePose takes layers of slot, weight and time. The contributing layer with the lowest order
// sets the bone outright and its weight is ignored; a later one blends over that result by its own
// weight.
TEST(SamplePose, LayersApplyInSlotOrderAndSkipSilentOnes) {
    const render::SkeletonData skeleton = oneBone();
    AnimationSlot first = slotOf(steadyAnimation(1, {{"root", 10}}), 0);
    AnimationSlot second = slotOf(steadyAnimation(1, {{"root", 20}}), 1);
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        float firstWeight, secondWeight;
        bool firstEnabled;
        float x;
    };
    // In the first case x starts at 10 from the first slot and moves 70 % of the way to 20: 10 +
    // 0.7 * 10 = 17. When the first slot is silent, the second becomes the one that sets outright,
    // so x is 20 and not 14. The NaN weight compares unequal to zero, so its layer still counts,
    // and as the setting layer it gives a clean 10.
    const Case cases[] = {
        {"the first sets outright, the second blends 70 %", 0.3f, 0.7f, true, 17.0f},
        {"weight 0 leaves the other layer's result", 0.0f, 0.7f, true, 20.0f},
        {"a disabled slot leaves the other layer's result", 0.3f, 0.7f, false, 20.0f},
        {"no layer contributes: the bind pose", 0.0f, 0.0f, true, 0.0f},
        {"NaN is not zero", nan, 0.0f, true, 10.0f},
    };
    for (const Case& c : cases) {
        // The slots are shared by the cases and the layers point at them, so the flag has to be
        // written anew each round.
        first.enabled = c.firstEnabled;
        // Given in the reverse order: the slots' order decides.
        const auto palette = samplePose(skeleton, {{&second, c.secondWeight, 0}, {&first, c.firstWeight, 0}});
        // One matrix per bone. This has to stop the test before the next line indexes the palette.
        ASSERT_EQ(palette->size(), 1u) << c.name;
        EXPECT_NEAR((*palette)[0].m[12], c.x, 1e-5) << c.name;
    }
}

// A model object whose variable "skeleton" holds a skeleton object with slots "a" and "b" of one
// second each (one bone "root" held at x 1 and x 2).
struct CharacterWorld : test::SceneWorld {
    Ref<Object> object;
    // A plain pointer: the local reference `made` ends with the constructor, and nothing in this
    // struct holds a reference to the skeleton itself.
    SkeletonObj* skeleton = nullptr;
    int a = 0, b = 0;
    CharacterWorld() {
        object = vm().newObject(vm().findClass("gsObject"), game.engine->root.get());
        Ref<Object> made = vm().newObject(vm().findClass("gsSkeleton"), object.get());
        skeleton = dynamic_cast<SkeletonObj*>(made.get());
        EXPECT_NE(skeleton, nullptr);
        object->var(u"skeleton") = Value::object(made.get());
        skeleton->skeleton = std::make_shared<render::SkeletonData>(oneBone());
        skeleton->slots["char-a"] = slotOf(steadyAnimation(1, {{"root", 1}}), 0);
        skeleton->slots["char-b"] = slotOf(steadyAnimation(1, {{"root", 2}}), 1);
        // The slots were written directly and not through loadAnimation, so the version must be
        // raised by hand; slotById caches its lookups and uses the version to notice changes. One
        // step covers both slots.
        ++skeleton->slotsVersion;
        a = animNameId("char-a");
        b = animNameId("char-b");
    }
    ObjectObj* obj() { return static_cast<ObjectObj*>(object.get()); }
};

// slotById turns an animation id into a slot through a cache. The first lookup builds that cache
// while "char-late" is still missing, so the later hit shows that a raised version makes it look
// again.
TEST(SkeletonSlots, SlotLoadedAfterTheCacheWasBuiltIsFound) {
    CharacterWorld w;
    const int late = animNameId("char-late");
    EXPECT_EQ(w.skeleton->slotById(late), nullptr);
    // The addresses are compared, so the lookup must return the slot inside the skeleton's own map
    // and not a copy.
    EXPECT_EQ(w.skeleton->slotById(w.a), &w.skeleton->slots["char-a"]);
    w.skeleton->slots["char-late"] = slotOf(steadyAnimation(1, {}), 2);
    ++w.skeleton->slotsVersion;
    EXPECT_EQ(w.skeleton->slotById(late), &w.skeleton->slots["char-late"]);
    EXPECT_EQ(w.skeleton->slotById(0), nullptr);
    EXPECT_EQ(w.skeleton->slotById(-3), nullptr);
}

// modelSkeleton reads the object's "skeleton" variable and accepts nothing but a live skeleton
// object. A null object, an integer in the variable and a destroyed skeleton must each give null.
TEST(SkeletonSlots, ModelSkeletonNeedsALiveSkeletonObject) {
    CharacterWorld w;
    EXPECT_EQ(modelSkeleton(w.vm(), w.obj()), w.skeleton);
    EXPECT_EQ(modelSkeleton(w.vm(), nullptr), nullptr);
    EXPECT_FALSE(isSkinnedModel(w.vm(), w.obj()));  // no model with bone indices
    w.obj()->var(u"skeleton") = Value::integer(3);
    EXPECT_EQ(modelSkeleton(w.vm(), w.obj()), nullptr);
    // The variable is put back before the skeleton is destroyed, so that the null below comes from
    // the destruction and not from the integer left by the previous step.
    w.obj()->var(u"skeleton") = Value::object(w.skeleton);
    w.vm().destroy(w.skeleton);
    EXPECT_EQ(modelSkeleton(w.vm(), w.obj()), nullptr);
    // Without a skeleton there is no pose at all. This differs from a skeleton whose animation id
    // has no slot, which still gives the bind pose.
    EXPECT_EQ(poseCharacter(w.vm(), w.obj(), CharacterAnimation{}), nullptr);
}

// Follows one character through a start, a switch, a return in mid-fade and an unknown id.
// animateCharacter takes the wanted animation, the seconds passed and the rate, and keeps its
// state in the CharacterAnimation: the current and previous ids, a time for each and the blend
// weight of the current one.
TEST(CharacterAnimation, SwitchingFadesAndTurningBackSwaps) {
    CharacterWorld w;
    CharacterAnimation c;
    // Starting from no animation there is nothing to fade from, so the blend is 1 at once and the
    // time is simply the step of 0.1.
    EXPECT_FALSE(animateCharacter(w.vm(), w.obj(), c, w.a, 0.1f, 1.0f));
    EXPECT_EQ(c.current, w.a);
    EXPECT_EQ(c.previous, 0);
    EXPECT_FLOAT_EQ(c.blend, 1.0f);
    EXPECT_FLOAT_EQ(c.time, 0.1f);

    // A step of 0 seconds shows the switch alone: "a" becomes the previous animation and keeps its
    // time of 0.1, while "b" starts at 0 with a tiny weight of 0.001.
    EXPECT_FALSE(animateCharacter(w.vm(), w.obj(), c, w.b, 0.0f, 1.0f));
    EXPECT_EQ(c.current, w.b);
    EXPECT_EQ(c.previous, w.a);
    EXPECT_FLOAT_EQ(c.time, 0.0f);
    EXPECT_FLOAT_EQ(c.previousTime, 0.1f);
    EXPECT_FLOAT_EQ(c.blend, 0.001f);

    // The blend grows by 2 per second, so 0.001 + 0.25 * 2 = 0.501 and a whole fade lasts about
    // half a second. The outgoing animation keeps running meanwhile: 0.1 + 0.25 = 0.35.
    animateCharacter(w.vm(), w.obj(), c, w.b, 0.25f, 1.0f);
    EXPECT_FLOAT_EQ(c.blend, 0.501f);
    EXPECT_FLOAT_EQ(c.previousTime, 0.35f);
    EXPECT_FLOAT_EQ(c.time, 0.25f);
    // Mid-fade, the pose lies between the two animations.
    const auto mid = poseCharacter(w.vm(), w.obj(), c);
    ASSERT_NE(mid, nullptr);
    EXPECT_GT((*mid)[0].m[12], 1.0f);
    EXPECT_LT((*mid)[0].m[12], 2.0f);

    // Back to "a" before the fade ended: the two change places.
    animateCharacter(w.vm(), w.obj(), c, w.a, 0.0f, 1.0f);
    // The times travel with their animations, so "a" goes on from 0.35 and does not restart. The
    // weight is mirrored as well: "a" had 1 - 0.501 = 0.499 as the previous animation and keeps
    // that share as the current one, so the pose does not jump.
    EXPECT_EQ(c.current, w.a);
    EXPECT_EQ(c.previous, w.b);
    EXPECT_FLOAT_EQ(c.time, 0.35f);
    EXPECT_FLOAT_EQ(c.previousTime, 0.25f);
    EXPECT_FLOAT_EQ(c.blend, 1.0f - 0.501f);

    // Another 0.3 seconds would bring the blend to 0.499 + 0.6, which is capped at 1. The fade is
    // then over, and the previous id is cleared so that "b" no longer affects the pose.
    animateCharacter(w.vm(), w.obj(), c, w.a, 0.3f, 1.0f);
    EXPECT_EQ(c.previous, 0);
    EXPECT_FLOAT_EQ(c.blend, 1.0f);
    EXPECT_NEAR((*poseCharacter(w.vm(), w.obj(), c))[0].m[12], 1.0f, 1e-6);

    // An id without a slot: no animation to advance, full weight.
    EXPECT_FALSE(animateCharacter(w.vm(), w.obj(), c, animNameId("char-none"), 0.1f, 1.0f));
    EXPECT_EQ(c.previous, 0);
    EXPECT_FLOAT_EQ(c.blend, 1.0f);
    EXPECT_NEAR((*poseCharacter(w.vm(), w.obj(), c))[0].m[12], 0.0f, 1e-6);  // the bind pose
}

// The sign of the rate chooses the mode and its size the speed: a negative rate still plays
// forwards but stops at the end, a positive one loops. The result tells whether this step reached
// the end of the animation.
TEST(CharacterAnimation, NegativeRateHoldsTheEndAndLoopsWrap) {
    CharacterWorld w;
    CharacterAnimation once;
    EXPECT_FALSE(animateCharacter(w.vm(), w.obj(), once, w.a, 0.6f, -1.0f));
    // 0.6 + 0.6 = 1.2 passes the length of 1, so the time is held at 1 and the call reports the
    // end.
    EXPECT_TRUE(animateCharacter(w.vm(), w.obj(), once, w.a, 0.6f, -1.0f));
    EXPECT_FLOAT_EQ(once.time, 1.0f);
    // Once held, further steps must neither move the time nor stop reporting the end.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(animateCharacter(w.vm(), w.obj(), once, w.a, 0.6f, -1.0f));
        EXPECT_FLOAT_EQ(once.time, 1.0f);
    }
    CharacterAnimation loop;
    animateCharacter(w.vm(), w.obj(), loop, w.a, 0.6f, 1.0f);
    // The same 1.2 wraps when looping and leaves 0.2, and the wrap is reported in the same way as
    // the end.
    EXPECT_TRUE(animateCharacter(w.vm(), w.obj(), loop, w.a, 0.6f, 1.0f));
    EXPECT_NEAR(loop.time, 0.2f, 1e-6);
    // An overshoot of a whole range or more holds the end.
    EXPECT_TRUE(animateCharacter(w.vm(), w.obj(), loop, w.a, 5.0f, 1.0f));
    // 0.2 + 5 = 5.2 lies 4.2 past the end, more than one whole range. The time is therefore held
    // at 1 even though the rate asks for a loop; a plain remainder would give 0.2.
    EXPECT_FLOAT_EQ(loop.time, 1.0f);
}

// A skinned object on the recording device: the model of the two-bone fixture and a skeleton.
struct SkinnedWorld : test::SceneWorld {
    // Loaded once per world and shared by the objects that make() returns. The initializer may
    // call loadModel because that function reads no other member of this struct.
    std::shared_ptr<render::ObjectData> model = loadModel(test::twoBoneFixture(1).object);
    Ref<Object> make() {
        // No parent is given, so the returned reference is what keeps the object alive; the buffer
        // tests rely on the object dying when that reference goes.
        Ref<Object> o = vm().newObject(vm().findClass("gsObject"), nullptr);
        auto* obj = static_cast<ObjectObj*>(o.get());
        obj->model = model;
        return o;
    }
    std::shared_ptr<render::ObjectData> loadModel(const std::vector<uint8_t>& bytes) {
        auto data = std::make_shared<render::ObjectData>();
        // The reader ignores the path and gives the same bytes for whatever file is asked for. It
        // holds `bytes` by reference, so it must not outlive this call.
        const render::ModelFileReader read = [&bytes](const std::string&, std::vector<uint8_t>& out) {
            out = bytes;
            return true;
        };
        EXPECT_TRUE(render::loadObject("m.object", read, *data));
        return data;
    }
    // Returns a copy of the handles the device holds right now, so that sets taken at different
    // moments can be compared.
    std::set<unsigned> liveBuffers() const {
        std::set<unsigned> s;
        for (const auto& [handle, bytes] : device->buffers) s.insert(handle);
        return s;
    }
};

// collectSkinned appends to the list the draw items of one object and uploads its meshes on first
// use. The steps below share one object, so each starts from the uploads that the one before left
// behind.
TEST(CollectSkinned, OneItemWithThePaletteAndSkinnedMaterials) {
    SkinnedWorld w;
    Ref<Object> o = w.make();
    auto* obj = static_cast<ObjectObj*>(o.get());
    // Two identity matrices, one per bone of the fixture. The test compares the pointers, so the
    // item must share this palette and not copy it.
    auto bones = std::make_shared<const std::vector<render::Mat4>>(2);
    render::Mat4 world;
    world.m[12] = 7;
    std::vector<render::DrawItem> items;
    collectSkinned(*w.display, w.vm(), obj, world, bones, items, 0, 0.5f);
    ASSERT_EQ(items.size(), 1u);
    const render::DrawItem& item = items[0];
    EXPECT_EQ(item.bones, bones);
    EXPECT_EQ(item.transform.m[12], 7.0f);
    EXPECT_EQ(item.alpha, 0.5f);
    for (float c : item.color) EXPECT_EQ(c, 1.0f);
    EXPECT_EQ(item.surfaceClass, -1);
    EXPECT_EQ(item.materialOverride, -1);
    for (const auto& sign : item.signs) EXPECT_EQ(sign.entry, -1.0f);
    ASSERT_NE(item.materials, nullptr);
    ASSERT_EQ(item.materials->size(), 1u);
    EXPECT_EQ((*item.materials)[0].meshFlags, 0x100);
    ASSERT_NE(item.mesh, nullptr);
    EXPECT_NE(item.mesh->skinBuffer, 0u);

    // The next draw reuses the upload.
    const int uploads = w.device->count("createBuffer");
    std::vector<render::DrawItem> again;
    collectSkinned(*w.display, w.vm(), obj, world, nullptr, again, 0, 1.0f);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].mesh, item.mesh);
    EXPECT_EQ(w.device->count("createBuffer"), uploads);

    // Level of detail 1 draws the second mesh when the model has one, level 0 the first.
    auto twoMeshes = std::make_shared<render::ObjectData>(*w.model);
    twoMeshes->hasSecondMesh = true;
    twoMeshes->secondMesh = twoMeshes->mesh;
    obj->model = twoMeshes;
    std::vector<render::DrawItem> lods;
    // The order 1, 0, 1 shows that both levels stay uploaded side by side: returning to level 1
    // must give the same mesh as the first time.
    for (int lod : {1, 0, 1}) collectSkinned(*w.display, w.vm(), obj, world, nullptr, lods, lod, 1.0f);
    ASSERT_EQ(lods.size(), 3u);
    EXPECT_NE(lods[0].mesh, lods[1].mesh);
    EXPECT_EQ(lods[0].mesh, lods[2].mesh);
    EXPECT_EQ(lods[0].mesh, obj->skinned->meshes[1].get());
    // The flag is cleared on the same model object, so this is not a change of model. Asking for
    // level 1 must then fall back to the first mesh, although a second one was uploaded earlier.
    obj->model->hasSecondMesh = false;
    lods.clear();
    collectSkinned(*w.display, w.vm(), obj, world, nullptr, lods, 1, 1.0f);
    ASSERT_EQ(lods.size(), 1u);
    EXPECT_EQ(lods[0].mesh, obj->skinned->meshes[0].get());

    // Nothing for a null object or one without a model.
    std::vector<render::DrawItem> none;
    collectSkinned(*w.display, w.vm(), nullptr, world, nullptr, none, 0, 1.0f);
    Ref<Object> empty = w.vm().newObject(w.vm().findClass("gsObject"), nullptr);
    collectSkinned(*w.display, w.vm(), static_cast<ObjectObj*>(empty.get()), world, nullptr, none, 0, 1.0f);
    EXPECT_TRUE(none.empty());
}

TEST(CollectSkinned, ChangedModelReplacesTheMeshesAndPartlessMeshesAddNothing) {
    SkinnedWorld w;
    Ref<Object> o = w.make();
    auto* obj = static_cast<ObjectObj*>(o.get());
    std::vector<render::DrawItem> items;
    // Buffers that exist before the first draw are not the mesh's, so they are left out of the
    // comparisons below.
    const std::set<unsigned> before = w.liveBuffers();
    collectSkinned(*w.display, w.vm(), obj, render::Mat4{}, nullptr, items, 0, 1.0f);
    const std::set<unsigned> first = w.liveBuffers();
    ASSERT_GT(first.size(), before.size());

    // A model with bone indices but no parts: uploaded, no draw item.
    auto partless = std::make_shared<render::ObjectData>(*w.model);
    // Clearing the parts leaves the rest of the mesh as it was, so there is still something to
    // upload but nothing to draw.
    partless->mesh.parts.clear();
    obj->model = partless;
    items.clear();
    collectSkinned(*w.display, w.vm(), obj, render::Mat4{}, nullptr, items, 0, 1.0f);
    EXPECT_TRUE(items.empty());
    const std::set<unsigned> second = w.liveBuffers();
    // What is in `first` but not in `before` came with the old mesh and must be gone. Handles are
    // compared by number, so one that was given out a second time would count as still live.
    for (unsigned h : first) {
        if (!before.count(h)) {
            EXPECT_FALSE(second.count(h)) << "old buffer " << h << " still live";
        }
    }
    EXPECT_GT(second.size(), before.size());  // the new mesh is uploaded
}

// The GPU buffers must live exactly as long as their object, and what was worked out for a dead
// object must not turn up on a new one.
TEST(CollectSkinned, ADeadObjectLeavesNoBufferAndANewOneStartsClean) {
    SkinnedWorld w;
    const std::set<unsigned> before = w.liveBuffers();
    // Made outside the inner block so that it outlives the object. The object names it in a
    // variable for the material "skin", and its "<shader>" value must then appear in the draw
    // item's material.
    Ref<Object> variant = w.vm().newObject(w.vm().findClass("gsMaterialVariant"), nullptr);
    variant->var(u"<shader>") = Value::string(u"shaders/special.shader");
    {
        Ref<Object> o = w.make();
        o->var(u"<material:skin>") = Value::object(variant.get());
        std::vector<render::DrawItem> items;
        collectSkinned(*w.display, w.vm(), static_cast<ObjectObj*>(o.get()), render::Mat4{}, nullptr, items, 0, 1.0f);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ((*items[0].materials)[0].shader, "shaders/special.shader");
        EXPECT_GT(w.liveBuffers().size(), before.size());
    }
    // The sets must be equal and not just of equal size: the mesh's buffers are gone and the
    // earlier ones are untouched.
    EXPECT_EQ(w.liveBuffers(), before);
    // Objects made now (at the old address or not) have their own materials.
    for (int i = 0; i < 4; ++i) {
        // A new object may get the memory of the dead one, so a cache keyed by address would hand
        // it the special shader. Several rounds make such a reuse more likely to show.
        Ref<Object> o = w.make();
        std::vector<render::DrawItem> items;
        collectSkinned(*w.display, w.vm(), static_cast<ObjectObj*>(o.get()), render::Mat4{}, nullptr, items, 0, 1.0f);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ((*items[0].materials)[0].shader, "") << i;
    }
    EXPECT_EQ(w.liveBuffers(), before);
}

// The skeleton natives on a fixture game: a model, its skeleton and animations beside it.
std::vector<std::pair<std::string, std::string>> skinFiles() {
    const test::SkinnedFixture f = test::twoBoneFixture(1);
    test::AnimationKey turned;
    turned.translation[1] = 1;
    // The rotation is a quaternion with w last. Half of 90 degrees is 45, whose sine and cosine
    // are both the square root of 0.5, so this is a quarter turn about y.
    turned.rotation[1] = std::sqrt(0.5f);
    turned.rotation[3] = std::sqrt(0.5f);
    // Starts as a copy, then takes the identity rotation and a height of 3, so it differs clearly
    // from `turned`.
    test::AnimationKey tall = turned;
    tall.rotation[1] = 0;
    tall.rotation[3] = 1;
    tall.translation[1] = 3;
    // tall.animation names "top" twice and also a bone "tail" that the skeleton lacks, which tests
    // how tracks are matched to bones. The two tags begin with zero bytes, so their length is
    // given explicitly; without it the strings would be empty. With 4 tag bytes and 60 zeros, each
    // of these files is 64 bytes long.
    return {
        {"models/man/man.object", test::bytesText(f.object)},
        {"models/man/man.skeleton", test::bytesText(f.skeleton)},
        {"models/man/walk.animation", test::bytesText(f.animation)},
        {"models/man/turn.animation", test::bytesText(test::animationFile(2, {{"top", {turned, turned}}}))},
        {"anims/tall.animation", test::bytesText(test::animationFile(4, {{"top", {tall, tall}}, {"top", {}}, {"tail", {}}}))},
        {"models/man/bad.skeleton", "not a skeleton"},
        {"models/man/bad.animation", "not an animation"},
        // The tag, then zeros: the size word says the data ends at byte 8.
        {"models/man/zeros.skeleton", std::string("\0\0\x20\x02", 4) + std::string(60, '\0')},
        {"models/man/zeros.animation", std::string("\0\0\x30\x02", 4) + std::string(60, '\0')},
    };
}

// The animation paths are relative to the skeleton's own folder. "a_turn" is loaded first and also
// sorts first by name, so it has order 0 and is the one poseFirstAnimation picks.
const char* const kSkinScript =
    "$man = new_object(this);\n"
    "$man.loadFromFile(\"models/man/man.object\");\n"
    "$skel = $man.loadSkeleton(\"models/man/man.skeleton\");\n"
    "$skel.loadAnimation(\"a_turn\", \"turn.animation\");\n"
    "$skel.loadAnimation(\"walk\", \"walk.animation\");\n"
    "$skel.playAnimation(\"a_turn\", 2);\n";

struct SkinScriptWorld : test::SceneWorld {
    SkinScriptWorld() : SceneWorld(kSkinScript, skinFiles()) {}
    // Gives null when the variable holds no such object, so the tests assert on it before using
    // it.
    ObjectObj* man() { return dynamic_cast<ObjectObj*>(game.var(u"man")); }
    SkeletonObj* skel() { return dynamic_cast<SkeletonObj*>(game.var(u"skel")); }
    Value call(Object* o, const char16_t* method, std::vector<Value> args) { return game.call(o, method, std::move(args)); }
    static Value str(const char* s) { return Value::string(utf8ToUtf16(s)); }
};

TEST(SkeletonNatives, AScriptGivesAnObjectASkeletonAndPlaysAnAnimation) {
    SkinScriptWorld w;
    // The message part runs only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(w.game.errors.empty()) << w.game.errors.front();
    ASSERT_NE(w.man(), nullptr);
    ASSERT_NE(w.skel(), nullptr);
    EXPECT_EQ(modelSkeleton(w.vm(), w.man()), w.skel());
    EXPECT_TRUE(isSkinnedModel(w.vm(), w.man()));
    EXPECT_EQ(w.skel()->path, "models/man/man.skeleton");
    ASSERT_EQ(w.skel()->slots.size(), 2u);
    const AnimationSlot& turn = w.skel()->slots.at("a_turn");
    EXPECT_EQ(turn.speed, 2.0f);
    EXPECT_EQ(turn.order, 0);
    EXPECT_EQ(turn.length, 2.0f);
    // The skeleton's bones are "root" and "top". The file has no track for "root", hence -1, and
    // "top" uses track 0.
    EXPECT_EQ(turn.boneTracks, (std::vector<std::int32_t>{-1, 0}));
    EXPECT_EQ(w.skel()->slots.at("walk").order, 1);
    // One step for each of the two loads; playing an animation changes its slot but does not raise
    // the version.
    EXPECT_EQ(w.skel()->slotsVersion, 2);

    // The first slot by name is "a_turn".
    const auto pose = poseFirstAnimation(w.vm(), w.man(), 0.25f);
    ASSERT_NE(pose, nullptr);
    ASSERT_EQ(pose->size(), 2u);
    // "top" turned by the keyed rotation about its joint at y 1: its bone matrix times the
    // inverse bind matrix.
    const render::AnimKey& key = turn.animation->tracks.at(0).keys.at(0);
    render::Mat4 want;
    // The inverse bind matrix takes a vertex from the model into the bone's space and the local
    // matrix puts it back, turned. The parent adds nothing, because "root" has no track and stays
    // at the identity.
    render::matMul(want, render::boneLocal(key.translation, key.rotation, key.scale), w.skel()->skeleton->inverseBind.at(1));
    const render::Mat4& top = (*pose)[1];
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(top.m[k], want.m[k], 1e-5) << k;
    // The sign depends on the matrix convention, so only the size is checked here: the sine of 90
    // degrees is 1, and the cosine in m[0] is 0.
    EXPECT_NEAR(std::fabs(top.m[2]), 1.0f, 1e-5);  // a quarter turn about y
    EXPECT_NEAR(top.m[0], 0.0f, 1e-5);
    const render::Mat4& root = (*pose)[0];
    EXPECT_NEAR(root.m[0], 1.0f, 1e-6);
    EXPECT_NEAR(root.m[12], 0.0f, 1e-6);

    EXPECT_EQ(poseFirstAnimation(w.vm(), nullptr, 0), nullptr);
    w.skel()->slots.clear();
    EXPECT_EQ(poseFirstAnimation(w.vm(), w.man(), 0), nullptr);
}

// A missing file is silent and returns the skeleton the object already has. A malformed one gives
// undefined and one warning, and leaves the old skeleton in place.
TEST(SkeletonNatives, LoadSkeletonMissingMalformedAndShared) {
    SkinScriptWorld w;
    ASSERT_NE(w.skel(), nullptr);
    Value result;
    std::string log = test::logOf([&] { result = w.call(w.man(), u"loadSkeleton", {SkinScriptWorld::str("models/man/none.skeleton")}); });
    EXPECT_EQ(log, "");
    ASSERT_TRUE(result.is(Tag::Object));
    EXPECT_EQ(result.objectPtr(), w.skel());

    log = test::logOf([&] { result = w.call(w.man(), u"loadSkeleton", {SkinScriptWorld::str("models/man/bad.skeleton")}); });
    EXPECT_EQ(occurrences(log, "[warn] skeleton models/man/bad.skeleton: not a .skeleton file\n"), 1u) << log;
    EXPECT_TRUE(result.isUndefined());
    // The failure is remembered, so a second try gives the same result without another warning.
    log = test::logOf([&] { result = w.call(w.man(), u"loadSkeleton", {SkinScriptWorld::str("models/man/bad.skeleton")}); });
    EXPECT_EQ(log, "");
    EXPECT_TRUE(result.isUndefined());
    EXPECT_EQ(modelSkeleton(w.vm(), w.man()), w.skel());

    // A fresh object without a skeleton: the missing file gives its (undefined) variable.
    Ref<Object> other = w.vm().newObject(w.vm().findClass("gsObject"), w.game.engine->root.get());
    EXPECT_TRUE(w.call(other.get(), u"loadSkeleton", {SkinScriptWorld::str("none.skeleton")}).isUndefined());
    result = w.call(other.get(), u"loadSkeleton", {SkinScriptWorld::str("models/man/man.skeleton")});
    auto* second = result.is(Tag::Object) ? dynamic_cast<SkeletonObj*>(result.objectPtr()) : nullptr;
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, w.skel());
    // The loaded data is shared between the two objects, but each has a skeleton object of its
    // own, with its own slots and parent. Playing an animation on one therefore does not touch the
    // other.
    EXPECT_EQ(second->skeleton, w.skel()->skeleton);
    EXPECT_TRUE(second->slots.empty());
    EXPECT_EQ(second->parent, other.get());
    EXPECT_EQ(modelSkeleton(w.vm(), static_cast<ObjectObj*>(other.get())), second);
}

// A damaged file that still loads (as empty here) is named once with its fault.
TEST(SkeletonNatives, DamagedFilesLoadWithTheirFaultNamedOnce) {
    SkinScriptWorld w;
    ASSERT_NE(w.skel(), nullptr);
    Value result;
    std::string log = test::logOf([&] { result = w.call(w.man(), u"loadSkeleton", {SkinScriptWorld::str("models/man/zeros.skeleton")}); });
    EXPECT_EQ(occurrences(log, "[warn] skeleton models/man/zeros.skeleton: damaged file, the header gives 8 bytes, "
                               "the file holds 64\n"), 1u) << log;
    auto* zeros = result.is(Tag::Object) ? dynamic_cast<SkeletonObj*>(result.objectPtr()) : nullptr;
    ASSERT_NE(zeros, nullptr);
    EXPECT_TRUE(zeros->skeleton->bones.empty());
    // The path is resolved beside the file of the damaged skeleton, hence models/man in the
    // warning. The slot is created although the skeleton has no bones.
    log = test::logOf([&] { w.call(zeros, u"loadAnimation", {SkinScriptWorld::str("idle"), SkinScriptWorld::str("zeros.animation")}); });
    EXPECT_EQ(occurrences(log, "[warn] animation models/man/zeros.animation: damaged file, the header gives 8 bytes, "
                               "the file holds 64\n"), 1u) << log;
    EXPECT_EQ(zeros->slots.count("idle"), 1u);
    log = test::logOf([&] { w.call(w.man(), u"loadSkeleton", {SkinScriptWorld::str("models/man/zeros.skeleton")}); });
    EXPECT_EQ(log, "") << "the file is read once";
    log = test::logOf([&] { w.call(w.man(), u"loadSkeleton", {SkinScriptWorld::str("models/man/man.skeleton")}); });
    EXPECT_EQ(log, "") << "a sound file loads without a word";
}

TEST(SkeletonNatives, AnimationPathsReloadCropEnableAndConversions) {
    SkinScriptWorld w;
    SkeletonObj* s = w.skel();
    ASSERT_NE(s, nullptr);
    auto str = SkinScriptWorld::str;
    // A leading slash reads from the root; the first track of a bone wins, unknown bones are ignored.
    w.call(s, u"loadAnimation", {str("tall"), str("/anims/tall.animation"), Value::integer(kAnimDontLoop)});
    ASSERT_EQ(s->slots.count("tall"), 1u);
    EXPECT_EQ(s->slots.at("tall").boneTracks, (std::vector<std::int32_t>{-1, 0}));
    EXPECT_EQ(s->slots.at("tall").flags, kAnimDontLoop);
    EXPECT_EQ(s->slots.at("tall").order, 2);
    // A failed file logs once and changes nothing.
    const int version = s->slotsVersion;
    std::string log = test::logOf([&] { w.call(s, u"loadAnimation", {str("walk"), str("bad.animation")}); });
    EXPECT_EQ(occurrences(log, "[warn] animation models/man/bad.animation: not an .animation file\n"), 1u) << log;
    log = test::logOf([&] { w.call(s, u"loadAnimation", {str("walk"), str("bad.animation")}); });
    EXPECT_EQ(log, "");
    EXPECT_EQ(s->slotsVersion, version);

    // Reloading keeps the slot's place and resets its state.
    w.call(s, u"stopAnimation", {str("walk")});
    w.call(s, u"disableAnimation", {str("walk")});
    w.call(s, u"cropAnimation", {str("walk"), Value::number(0.5f), Value::number(0.25f)});
    EXPECT_EQ(s->slots.at("walk").speed, 0.0f);
    EXPECT_FALSE(s->slots.at("walk").enabled);
    EXPECT_EQ(s->slots.at("walk").start, 0.5f);
    EXPECT_EQ(s->slots.at("walk").length, 0.25f);
    w.call(s, u"loadAnimation", {str("walk"), str("walk.animation")});
    // Refers to the slot inside the map, so the later calls show through it. It must not be used
    // after "walk" is unloaded below.
    const AnimationSlot& walk = s->slots.at("walk");
    EXPECT_EQ(walk.order, 1);
    EXPECT_EQ(walk.speed, 1.0f);
    EXPECT_TRUE(walk.enabled);
    EXPECT_EQ(walk.start, 0.0f);
    EXPECT_EQ(walk.length, 1.0f);
    // Just the reload raised the version: the failed load, stopping, disabling and cropping left
    // it alone.
    EXPECT_EQ(s->slotsVersion, version + 1);

    struct Crop {
        float start, length, wantStart, wantLength;
    };
    // The animation lasts 1 second. A start of 5 is cut to 1, which leaves no length; a negative
    // length becomes 0; and -1 with 9 becomes the whole range from 0 to 1. The third case also
    // shows that a crop is measured against the whole animation and not against the crop before
    // it.
    for (const Crop& c : {Crop{5, 1, 1, 0}, Crop{0.25f, -1, 0.25f, 0}, Crop{-1, 9, 0, 1}, Crop{0.5f, 0.25f, 0.5f, 0.25f}}) {
        w.call(s, u"cropAnimation", {str("walk"), Value::number(c.start), Value::number(c.length)});
        EXPECT_EQ(walk.start, c.wantStart) << c.start << " " << c.length;
        EXPECT_EQ(walk.length, c.wantLength) << c.start << " " << c.length;
    }

    w.call(s, u"enableAnimation", {str("walk"), Value::boolean(false)});
    EXPECT_FALSE(walk.enabled);
    // Without the second argument the call enables the slot.
    w.call(s, u"enableAnimation", {str("walk")});
    EXPECT_TRUE(walk.enabled);

    // Unknown names do nothing, without converting their arguments.
    w.game.errors.clear();
    w.call(s, u"playAnimation", {str("nothing"), Value(), Value()});
    EXPECT_TRUE(w.game.errors.empty());
    try {
        w.call(s, u"playAnimation", {str("walk"), Value::number(3), Value()});
        ADD_FAILURE() << "an undefined loop argument raises";
    } catch (const script::ScriptError& e) {
        EXPECT_STREQ(e.what(), "Cannot read valueless variant!");
    }
    // The arguments are converted in turn, and the speed was already stored when the loop argument
    // raised, so the new speed stays.
    EXPECT_EQ(walk.speed, 3.0f);

    w.call(s, u"unloadAnimation", {str("walk")});
    EXPECT_EQ(s->slots.count("walk"), 0u);
    EXPECT_EQ(s->slotsVersion, version + 2);
    // The version goes up even though there is no slot left to remove.
    w.call(s, u"unloadAnimation", {str("walk")});
    EXPECT_EQ(s->slotsVersion, version + 3);
}

} // namespace
} // namespace vesk::engine
