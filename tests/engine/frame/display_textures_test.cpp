// Device textures of script texture objects: the blank texture, loading DDS files, the default
// texture for bad files, parallel uploads and the GUI's render targets.
#include "engine/display.h"

#include "engine/frame/texture_decode.h"
#include "tests/engine/display_world.h"
#include "tests/support/dds_builder.h"

#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <system_error>
#include <vector>

using namespace vesk;
using test::has;
using test::logOf;
using test::occurrences;
using engine::TextureObj;
using test::DisplayWorld;

namespace {

// Describes a square DXT5 surface for the DDS builder. DXT5 packs each 4x4 block into 16 bytes, so
// dxt5(4, 1) carries 16 bytes of pixels and dxt5(8, 1) carries 64.
test::DdsShape dxt5(int size, int mips) {
    test::DdsShape s;
    s.width = s.height = size;
    s.mipCount = mips;
    s.fourCC = "DXT5";
    return s;
}

// Two separate objects, one with a name in angle brackets and one with an empty name, must come
// back with the same id, and that id is the one the display keeps in blankTexture. Neither lookup
// may count as a failed load, so the id is not 0.
TEST(DisplayTextures, NamesWithoutAFileShareOneTransparentTexture) {
    DisplayWorld w;
    auto a = w.looseTexture(u"<blank>");
    auto b = w.looseTexture(u"");
    const uint32_t id = w.display->texture(w.vm, a.get());
    ASSERT_NE(id, 0u);
    EXPECT_EQ(w.display->texture(w.vm, b.get()), id);
    EXPECT_EQ(w.display->blankTexture, id);
    EXPECT_EQ(a->deviceTexture, 0u) << "the shared texture is not the object's own";
    const auto& level = w.device->textures.at(id).images.at({0, 0});
    EXPECT_EQ(level.width, 1);
    EXPECT_EQ(level.height, 1);
    EXPECT_EQ(level.bytes, (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(DisplayTextures, ADdsFileGetsATextureAndItsBytes) {
    DisplayWorld w;
    const test::DdsShape shape = dxt5(8, 4);
    TextureObj* t = w.texture("tex/a.dds", test::buildDdsChain(shape));
    const uint32_t id = w.display->texture(w.vm, t);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(t->deviceTexture, id);
    EXPECT_EQ(w.display->texture(w.vm, t), id) << "a second call reuses it";
    int64_t sum = 0;
    // The sides are 8, 4, 2 and 1. The two smallest levels still fill a whole 4x4 block, so the
    // sum is 64 + 16 + 16 + 16 = 112 bytes. The max would first matter for a fifth level, where 8
    // >> 4 is 0.
    for (int l = 0; l < 4; ++l) sum += int64_t(test::ddsLevelBytes(shape, std::max(1, 8 >> l), std::max(1, 8 >> l)));
    // at() throws when the display recorded no size for the id, so a missing entry fails the test
    // instead of being compared as 0.
    EXPECT_EQ(w.display->textureBytes.at(id), sum);
    EXPECT_EQ(w.device->textures.at(id).images.size(), 4u);
    EXPECT_FALSE(t->isCube);
}

// Read together with the flat file above, which must leave isCube false: the flag has to follow
// the contents of the file, since the caller passes nothing that says which kind it is.
TEST(DisplayTextures, ACubeMapIsMarked) {
    DisplayWorld w;
    test::DdsShape shape = dxt5(4, 1);
    shape.cube = true;
    TextureObj* t = w.texture("tex/sky.dds", test::buildDdsChain(shape));
    ASSERT_NE(w.display->texture(w.vm, t), 0u);
    EXPECT_TRUE(t->isCube);
}

TEST(DisplayTextures, AMissingFileWarnsOnceAndUsesTheDefault) {
    DisplayWorld w;
    // The default is put in place before the first lookup because the fallback is resolved inside
    // the texture() call that fails.
    TextureObj* def = w.texture("textures/default.dds", test::buildDdsChain(dxt5(4, 1)));
    auto missing = w.looseTexture(u"x.dds");
    uint32_t first = 0, second = 0;
    const std::string log = logOf([&] {
        first = w.display->texture(w.vm, missing.get());
        // Both lookups share one captured log, so the count of exactly 1 below covers the second
        // call too. By then the object is already marked as failed and must get the default's id
        // again without a new warning.
        second = w.display->texture(w.vm, missing.get());
    });
    // The parentheses hold the reader's reason. A file that does not exist never reaches the
    // reader, so they stay empty here.
    EXPECT_EQ(occurrences(log, "[warn] Invalid texture file: 'x.dds' ()\n"), 1u) << log;
    EXPECT_NE(first, 0u);
    // The id belongs to the default object. The missing one keeps 0 in its own deviceTexture, so
    // ownership of the shared texture stays in one place.
    EXPECT_EQ(first, def->deviceTexture);
    EXPECT_EQ(second, first);
    EXPECT_TRUE(missing->failed);
    EXPECT_EQ(missing->deviceTexture, 0u) << "tried again silently next time";
}

TEST(DisplayTextures, ABadFileNamesTheReadersReason) {
    DisplayWorld w;
    test::DdsShape bad = dxt5(4, 1);
    // ATI2 is a block format outside the DXT family. The file is found and read, then refused
    // while decoding, which is what puts a reason into the warning.
    bad.fourCC = "ATI2";
    TextureObj* t = w.texture("tex/bad.dds", test::buildDdsChain(bad));
    // This world has no default texture either, so the lookup ends at 0.
    const std::string log = logOf([&] { EXPECT_EQ(w.display->texture(w.vm, t), 0u); });
    EXPECT_NE(log.find("[warn] Invalid texture file: 'tex/bad.dds' (DXTn texture format is not supported!)\n"),
              std::string::npos)
        << log;
}

// Zero is a regular answer of texture() when neither the file nor the default can be loaded, so
// callers have to cope with it. The last line checks that a later lookup gives the same answer.
TEST(DisplayTextures, NoDefaultTextureGivesZero) {
    DisplayWorld w;
    auto missing = w.looseTexture(u"x.dds");
    const std::string log = logOf([&] { EXPECT_EQ(w.display->texture(w.vm, missing.get()), 0u); });
    // The default texture's own object fails once as well; nothing loops.
    EXPECT_EQ(occurrences(log, "Invalid texture file: 'x.dds' ()"), 1u) << log;
    EXPECT_EQ(occurrences(log, "Invalid texture file: 'textures/default.dds' ()"), 1u) << log;
    EXPECT_EQ(w.display->texture(w.vm, missing.get()), 0u);
}

TEST(DisplayTextures, UploadBatchesOf64AndEachObjectOnce) {
    DisplayWorld w;
    std::vector<TextureObj*> list;
    for (int i = 0; i < 65; ++i) {
        TextureObj* t = w.texture("tex/t" + std::to_string(i) + ".dds", test::buildDdsChain(dxt5(4, 1)));
        list.push_back(t);
        // The repeat lands at index 4, so from t4 on, object t<i> sits at list[i + 1].
        if (i == 3) list.push_back(t);  // named twice
    }
    auto blank = w.looseTexture(u"<x>");
    list.push_back(blank.get());
    list.push_back(nullptr);
    // The list has 68 entries: 65 files, one repeat, one blank and one null. The last three drop
    // out, and the 65 that remain split into 64 + 1. The one left over is t64, found at list[65]
    // because of the repeat.
    const auto batches = engine::uploadBatches(list);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].size(), 64u);
    EXPECT_EQ(batches[1].size(), 1u);
    EXPECT_EQ(batches[1][0], list[65]);

    // Only the start of the line is compared, since the elapsed time after it differs from run to
    // run.
    const std::string log = logOf([&] { w.display->uploadTextures(w.vm, list); });
    EXPECT_NE(log.find("[info] textures: 65 decoded on worker threads and uploaded in "), std::string::npos) << log;
    // 65 and not 66 or 67: the repeated object is created once, and the blank one causes no
    // upload.
    EXPECT_EQ(w.device->count("createTexture"), 65);
    for (TextureObj* t : list) {
        // The null entry cannot be dereferenced, and the blank object has no device texture of its
        // own, so both are left out of this check.
        if (t && t != blank.get()) {
            EXPECT_NE(t->deviceTexture, 0u);
        }
    }
    // Decoded images wait here between the workers and the upload. None may be left once the call
    // has returned.
    EXPECT_TRUE(w.display->pendingImages.empty());
    EXPECT_TRUE(engine::uploadBatches(list).empty()) << "loaded textures are not pending";

    const std::string again = logOf([&] { w.display->uploadTextures(w.vm, list); });
    EXPECT_EQ(again.find("textures:"), std::string::npos) << "nothing pending, nothing logged";
}

TEST(DisplayTextures, UploadOfAMissingFileFallsBackLikeASingleLoad) {
    DisplayWorld w;
    TextureObj* def = w.texture("textures/default.dds", test::buildDdsChain(dxt5(4, 1)));
    auto missing = w.looseTexture(u"gone.dds");
    std::vector<TextureObj*> list{missing.get()};
    const std::string log = logOf([&] { w.display->uploadTextures(w.vm, list); });
    EXPECT_NE(log.find("[warn] Invalid texture file: 'gone.dds' ()"), std::string::npos) << log;
    // The default was not in the list. It gets loaded on the way because the one listed file is
    // missing, just as in a lookup through texture().
    EXPECT_NE(def->deviceTexture, 0u);
}

// Decode threads the system refuses leave their work to the calling thread.
TEST(DisplayTextures, RefusedDecodeThreadsDecodeOnTheCallingThread) {
    DisplayWorld w;
    for (int i = 0; i < 10; ++i) w.gui.put("tex/d" + std::to_string(i) + ".dds", test::buildDdsChain(dxt5(4, 1)));
    // The number of threads that may start before the system refuses: none, one or three. The ten
    // records must come out the same in each case.
    for (int allowed : {0, 1, 3}) {
        // Fresh records for each round, because the results of the round before are stored in
        // them. The vector has its full size from the start, so the pointers taken below stay
        // valid.
        std::vector<engine::DecodedImage> records(10);
        std::vector<engine::DecodedImage*> pointers;
        for (int i = 0; i < 10; ++i) {
            records[i].name = "tex/d" + std::to_string(i) + ".dds";
            pointers.push_back(&records[i]);
        }
        // The tenth record is renamed to a file that was never put in the folder, so one failure
        // is mixed in with nine good files.
        records[9].name = "tex/none.dds";
        int started = 0;
        // Stands in for starting a real thread. std::thread reports a refusal by throwing
        // std::system_error with this same error code, so decodeBatch meets what it would meet on
        // an exhausted system. A refused start is not counted in started.
        engine::ThreadStarter start = [&](std::function<void()> work) {
            if (started == allowed) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            ++started;
            return std::thread(std::move(work));
        };
        // With false as the fourth argument the file bytes are released after decoding; the next
        // test passes true and expects them to remain.
        engine::decodeBatch(w.gui.vfs, pointers, 8, false, start);
        for (int i = 0; i < 9; ++i) {
            EXPECT_TRUE(records[i].read && records[i].decoded) << allowed << " threads, record " << i;
            EXPECT_TRUE(records[i].bytes.empty()) << "bytes freed";
        }
        // read and decoded are separate results. A missing file sets neither, and it must not
        // disturb the records before it.
        EXPECT_FALSE(records[9].read);
        EXPECT_FALSE(records[9].decoded);
    }
}

TEST(DisplayTextures, KeepsTheBytesWhileUpscaledTexturesAreOn) {
    DisplayWorld w;
    w.gui.put("tex/k.dds", test::buildDdsChain(dxt5(4, 1)));
    engine::DecodedImage r;
    r.name = "tex/k.dds";
    std::vector<engine::DecodedImage*> one{&r};
    // True keeps the source bytes next to the decoded image. The upscale cache takes them as an
    // argument of loadCached, so dropping them here would leave it without a source.
    engine::decodeBatch(w.gui.vfs, one, 4, true);
    EXPECT_TRUE(r.decoded);
    EXPECT_FALSE(r.bytes.empty());
}

TEST(DisplayTargets, SizedByTheUiScaleAndGrownOnDemand) {
    DisplayWorld w;
    w.display->uiScale = 1.5f;
    auto t = w.looseTexture(u"<target>");
    t->isRenderTarget = true;
    t->width = 100;
    t->height = 50;
    // Passing 0, 0 asks for no particular size, so the object's own size times the UI scale
    // decides: 100 x 1.5 = 150 and 50 x 1.5 = 75.
    render::RenderTarget* target = w.display->renderTarget(t.get(), 0, 0);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->width, 150);
    EXPECT_EQ(target->height, 75);
    EXPECT_EQ(t->deviceTexture, target->color);
    EXPECT_EQ(w.display->renderTarget(t.get(), 10, 10), target) << "big enough: kept";
    // The id is copied before the next call, because growing replaces the target and the old one
    // must not be read afterwards.
    const unsigned oldColor = target->color;
    // Each side grows by itself. 200 is more than 150 and is taken, 10 is less than 75 and is
    // ignored, so the new target is 200x75.
    target = w.display->renderTarget(t.get(), 200, 10);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->width, 200);
    EXPECT_EQ(target->height, 75);
    EXPECT_EQ(w.device->textures.count(oldColor), 0u) << "the old target was destroyed";
    EXPECT_EQ(w.display->texture(w.vm, t.get()), target->color);

    auto huge = w.looseTexture(u"<huge>");
    huge->isRenderTarget = true;
    // Only the width is set. 100000 x 1.5 is cut to 8192, and the height, which nobody gave, comes
    // out as 1 so that the target still has a pixel.
    huge->width = 100000;
    target = w.display->renderTarget(huge.get(), 0, 0);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->width, 8192);
    EXPECT_EQ(target->height, 1);
}

TEST(DisplayTargets, AFailedTargetLogsOnceAndStaysNull) {
    DisplayWorld w;
    // The fake device refuses exactly this framebuffer size, 30x20.
    w.device->failFramebufferWidth = 30;
    w.device->failFramebufferHeight = 20;
    auto t = w.looseTexture(u"<target>");
    t->isRenderTarget = true;
    t->width = 30;
    t->height = 20;
    const std::string log = logOf([&] {
        EXPECT_EQ(w.display->renderTarget(t.get(), 0, 0), nullptr);
        EXPECT_EQ(w.display->renderTarget(t.get(), 0, 0), nullptr);
        // The device would accept 64x64, yet the answer stays null: the failure is remembered for
        // the object, whatever size is asked for next. That is what keeps a target drawn in each
        // frame from logging in each frame.
        EXPECT_EQ(w.display->renderTarget(t.get(), 64, 64), nullptr);
        EXPECT_EQ(w.display->texture(w.vm, t.get()), 0u);
    });
    EXPECT_EQ(occurrences(log, "[error] render target 30x20: framebuffer incomplete\n"), 1u) << log;
    // Dropping the targets also forgets the failure, so the same request for 64x64 succeeds
    // afterwards.
    w.display->dropGuiTargets();
    EXPECT_NE(w.display->renderTarget(t.get(), 64, 64), nullptr) << "dropped targets are made again";
}

// A script's texture target lives as long as the script holds it. When it lets go, the display's
// target for it goes too: a later change of the UI scale must not read the deleted object, and a
// new target texture (which may get the same address) gets a target of its own.
TEST(DisplayTargets, ATargetTextureTheScriptDropsTakesItsTargetAlong) {
    DisplayWorld w;
    engine::Display* display = w.installAsCurrent();
    script::Ref<script::Object> video = w.vm.newObject(w.vm.findClass("gsVideo"), nullptr);
    auto call = [&](script::Object* self, const char16_t* method, std::vector<script::Value> args = {}) {
        return w.vm.call(w.vm.getMember(script::Value::object(self), method), args);
    };
    // The baseline each round has to return to. A count that creeps up from round to round would
    // mean that targets outlive their textures.
    const std::size_t texturesBefore = w.device->textures.size();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        script::Value target = call(video.get(), u"new_textureTarget", {script::Value::integer(64), script::Value::integer(32)});
        ASSERT_TRUE(target.is(script::Tag::Object));
        script::Value texture = call(target.objectPtr(), u"getTexture");
        // A wrong object type gives null here, and the assertion then ends the test before t is
        // used.
        auto* t = dynamic_cast<TextureObj*>(texture.objectPtr());
        ASSERT_NE(t, nullptr);
        const unsigned drawn = display->texture(w.vm, t);  // as the GUI asks when it draws it
        EXPECT_NE(drawn, 0u);
        EXPECT_EQ(t->deviceTexture, drawn) << "a new object gets its own target, not a dead one's";
        EXPECT_GT(w.device->textures.size(), texturesBefore);
        // Both handles have to go, since the target object can hold the texture as well. From here
        // on t must not be used.
        texture = script::Value();
        target = script::Value();
        EXPECT_EQ(w.device->textures.size(), texturesBefore) << "the target went with its texture";
    }
    // A UI scale change drops the targets of the textures still alive; none of the dead ones.
    w.window->desktopWidth = 3840;
    w.window->desktopHeight = 2160;
    // Goes through whatever targets the display still has. One left over from the three rounds
    // would lead it to an object that no longer exists.
    display->applyDisplay(w.vm, true, 10, 10, true);
    EXPECT_EQ(display->uiScale, 2.0f);
}

} // namespace
