// Upscaled textures through a fake cache: switching them on and off, the cache job's thread, the
// few swaps per frame and the progress readout.
#include "engine/display.h"

#include "engine/runtime/host.h"
#include "tests/engine/display_world.h"
#include "tests/support/child_process.h"
#include "tests/support/dds_builder.h"
#include "tests/support/temp_dir.h"

#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace vesk;
using test::has;
using test::logOf;
using engine::TextureObj;
using script::Value;
using test::DisplayWorld;

namespace {

// A cache that holds upscaled copies of the names in `cached` and whose generation reports the
// names of `toMake` as made, then waits until the test releases it or the job stops.
class FakeCache : public engine::texup::Backend {
public:
    // A hit needs a listed name and a source that is not empty. The copy is 8x8 with 4 bytes a
    // pixel, 256 bytes in all, while the fixture's originals have 16, so the byte count tells a
    // test which of the two is on the device.
    bool loadCached(const std::filesystem::path& root, const std::string& name, ByteView source,
                    render::Image& out) override {
        // generate adds to cached on the job's thread while the display asks here, so both take
        // the same lock.
        std::lock_guard<std::mutex> lock(m_);
        // Noted before the lookup, so a wrong cache folder shows up even when the name is not
        // found.
        roots.insert(root.string());
        if (!cached.count(name) || source.empty()) return false;
        out = render::Image();
        out.width = out.height = 8;
        out.mipCount = 1;
        out.levels.push_back(Bytes(8 * 8 * 4, 0x7F));
        return true;
    }
    std::string installSignature(const Vfs&) override { return "sig"; }
    // The signature must be the one installSignature gave out. A caller that passes another one
    // gets an incomplete cache even with complete set.
    bool cacheComplete(const std::filesystem::path&, const std::string& signature) override {
        return complete && signature == "sig";
    }
    // Plays a run that is stuck halfway: it publishes its results, then stays alive so that the
    // test can look at a running job.
    bool generate(const Vfs&, const std::filesystem::path&, const engine::texup::GenerateOptions& options,
                  engine::texup::Progress& p, const std::function<void(const std::string&)>& log) override {
        {
            std::lock_guard<std::mutex> lock(m_);
            ++generateCalls;
            firstNames = options.explicitList;
            workers = options.workers;
            // The names become loadable before they are listed in p.finished below. In the other
            // order the display could take a finished name and find no copy for it.
            for (const std::string& n : toMake) cached.insert(n);
        }
        // The total is twice the number processed, which makes the progress readout 50 percent.
        p.total.store(static_cast<int32_t>(toMake.size()) * 2);
        p.processed.store(static_cast<int32_t>(toMake.size()));
        p.made.store(static_cast<int32_t>(toMake.size()));
        {
            // The finished list has a lock of its own, because the display takes names out of it
            // while the job is running.
            std::lock_guard<std::mutex> lock(p.lock);
            p.finished.insert(p.finished.end(), toMake.begin(), toMake.end());
        }
        // Logged before reported_ is set, so a test that has returned from waitUntilReported finds
        // this line in its capture.
        log("texture upscale: fake run");
        // wait_for gives the lock up while it sleeps, which lets loadCached and release in. The
        // loop ends after 4000 turns of 5 ms, about 20 seconds, so a test that never releases the
        // run cannot hang for good.
        std::unique_lock<std::mutex> lock(m_);
        reported_ = true;
        cv_.notify_all();
        // The stop flag comes without a notification: look at it every few milliseconds.
        for (int i = 0; i < 4000 && !released_ && !p.stop.load(); ++i)
            cv_.wait_for(lock, std::chrono::milliseconds(5));
        // Set for a stopped run as well as for a released one; waitForDone polls this flag.
        p.done.store(true);
        return true;
    }

    // After this returns, firstNames, workers and generateCalls can be read without the lock:
    // generate wrote them before it set reported_ and does not touch them again. The assertion
    // ends just this helper, not the test that called it.
    void waitUntilReported() {
        std::unique_lock<std::mutex> lock(m_);
        ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(20), [&] { return reported_; }));
    }
    void release() {
        std::lock_guard<std::mutex> lock(m_);
        released_ = true;
        cv_.notify_all();
    }

    std::set<std::string> cached;
    // Fill this before the first sync, since generate reads it on the job's thread.
    std::vector<std::string> toMake;
    bool complete = false;
    int generateCalls = 0;
    std::vector<std::string> firstNames;
    int workers = 0;
    std::set<std::string> roots;

private:
    std::mutex m_;
    std::condition_variable cv_;
    // Neither flag is ever set back, so one FakeCache is good for one run.
    bool reported_ = false;
    bool released_ = false;
};

class DisplayUpscale : public ::testing::Test {
protected:
    void SetUp() override {
        // The host record is shared by the whole process, so each test sets its own data folder
        // here and TearDown clears it again.
        engine::host().dataFolder = dir.path() / "data";
        w.gui.vfs.gameRoot = dir.path() / "game";
        std::filesystem::create_directories(w.gui.vfs.gameRoot);
        w.display->upscaleBackend = &cache;
    }
    void TearDown() override {
        w.display->upscaleJob.reset();  // joins the thread before the fake goes
        engine::host().dataFolder.clear();
    }
    // Loaded texture objects tex/<prefix><i>.dds, 4x4 DXT5 of 16 bytes.
    std::vector<TextureObj*> loaded(const std::string& prefix, int count) {
        test::DdsShape s;
        s.width = s.height = 4;
        s.fourCC = "DXT5";
        std::vector<TextureObj*> out;
        for (int i = 0; i < count; ++i) {
            TextureObj* t = w.texture("tex/" + prefix + std::to_string(i) + ".dds", test::buildDdsChain(s));
            // The lookup puts the original on the device. Swapping acts on textures that are
            // already loaded, so the counts in the tests rest on this step.
            EXPECT_NE(w.display->texture(w.vm, t), 0u);
            out.push_back(t);
        }
        return out;
    }
    // Needs an existing job. It gives up after 2000 turns of 5 ms, about 10 seconds.
    void waitForDone() {
        for (int i = 0; i < 2000 && !w.display->upscaleJob->progress.done.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(w.display->upscaleJob->progress.done.load());
    }

    test::TempDir dir;
    DisplayWorld w;
    // Destroyed before w because it is declared after it, while the display in w still points to
    // it. TearDown therefore ends the job first.
    FakeCache cache;
};

TEST_F(DisplayUpscale, NoDataFolderKeepsItOff) {
    // Takes away the folder that SetUp provided. The setting asks for upscaling, but there is
    // nowhere to keep a cache, so no job may be started and the readout stays at -1.
    engine::host().dataFolder.clear();
    w.setting(u"veskTextureUpscale", Value::integer(1));
    w.display->syncTextureUpscale(w.vm);
    EXPECT_FALSE(w.display->upscaleOn);
    EXPECT_EQ(w.display->upscaleJob, nullptr);
    EXPECT_EQ(w.display->textureUpscaleProgress(), -1);
}

TEST_F(DisplayUpscale, OnSwapsCachedCopiesOffSwapsOnlyThoseBack) {
    std::vector<TextureObj*> t = loaded("s", 3);
    // s2 has no copy, so it has to keep its original through both switches.
    cache.cached = {"tex/s0.dds", "tex/s1.dds"};
    const int reusedBefore = w.device->count("reuseTexture");
    w.setting(u"veskTextureUpscale", Value::integer(1));
    std::string log = logOf([&] {
        // This one call swaps the copies that exist already and starts the job for the rest. The
        // wait after it makes sure the job's own lines are in the log too.
        w.display->syncTextureUpscale(w.vm);
        cache.waitUntilReported();
    });
    EXPECT_TRUE(w.display->upscaleOn);
    EXPECT_TRUE(has(log, "[info] upscaled textures on: 2 textures swapped in ")) << log;
    EXPECT_TRUE(t[0]->upscaled && t[1]->upscaled && !t[2]->upscaled);
    // 8 x 8 x 4 = 256 bytes for the copy, against 16 for the untouched DXT5 block of s2.
    EXPECT_EQ(w.display->textureBytes.at(t[0]->deviceTexture), 256);
    EXPECT_EQ(w.display->textureBytes.at(t[2]->deviceTexture), 16);
    EXPECT_EQ(w.device->count("reuseTexture") - reusedBefore, 2);
    EXPECT_TRUE(has(log, "[info] upscaled textures: making the cache in " +
                             (engine::host().dataFolder / "texture-cache" / "x2").string()))
        << log;
    EXPECT_TRUE(has(log, "[info] texture upscale: fake run")) << log;
    EXPECT_EQ(cache.roots, std::set<std::string>{(engine::host().dataFolder / "texture-cache" / "x2").string()});
    EXPECT_EQ(cache.firstNames, std::vector<std::string>{"tex/s2.dds"}) << "textures not upscaled yet go first";
    EXPECT_GE(cache.workers, 1);

    w.setting(u"veskTextureUpscale", Value::integer(0));
    // Nothing released the fake run, so switching off has to stop it, hence "(stopped)" in the
    // summary. It reports 0 made because toMake is empty.
    log = logOf([&] { w.display->syncTextureUpscale(w.vm); });
    EXPECT_FALSE(w.display->upscaleOn);
    EXPECT_TRUE(has(log, "[info] upscaled textures off: 2 textures swapped in ")) << log;
    EXPECT_TRUE(has(log, "[info] upscaled textures: 0 made, 0 up to date, 0 skipped, 0 failed (stopped)")) << log;
    // Two swaps on and two back make 4. A fifth would mean that s2 was uploaded again without
    // need.
    EXPECT_EQ(w.device->count("reuseTexture") - reusedBefore, 4);
    EXPECT_FALSE(t[0]->upscaled || t[1]->upscaled);
    EXPECT_EQ(w.display->textureBytes.at(t[0]->deviceTexture), 16);
    EXPECT_EQ(w.display->upscaleJob, nullptr);
}

TEST_F(DisplayUpscale, FinishedNamesAreSwappedSixAFrame) {
    std::vector<TextureObj*> t = loaded("n", 10);
    for (int i = 0; i < 10; ++i) cache.toMake.push_back("tex/n" + std::to_string(i) + ".dds");
    // Made by the run but not in use by any object, so it has nothing to swap.
    cache.toMake.push_back("tex/not-loaded.dds");
    w.setting(u"veskTextureUpscale", Value::integer(1));
    logOf([&] {
        w.display->syncTextureUpscale(w.vm);
        cache.waitUntilReported();
    });
    // The job is handed the ten loaded names; the unloaded one is not among them.
    EXPECT_EQ(cache.firstNames.size(), 10u);
    // 11 of 22 processed.
    EXPECT_EQ(w.display->textureUpscaleProgress(), 50);
    // Finished names wait for the next sync, so the count starts here, before any of them is
    // swapped.
    const int before = w.device->count("reuseTexture");
    w.display->syncTextureUpscale(w.vm);
    // The unloaded name is taken first (from the back) and counts as one of the six.
    EXPECT_EQ(w.device->count("reuseTexture") - before, 5);
    // 11 names less the six of the last frame leave five, all of them loaded: 5 + 5 = 10.
    w.display->syncTextureUpscale(w.vm);
    EXPECT_EQ(w.device->count("reuseTexture") - before, 10);
    for (TextureObj* x : t) EXPECT_TRUE(x->upscaled);
    w.display->syncTextureUpscale(w.vm);
    EXPECT_EQ(w.device->count("reuseTexture") - before, 10) << "nothing left";
    ASSERT_NE(w.display->upscaleJob, nullptr) << "the builder still runs";

    const std::string log = logOf([&] {
        cache.release();
        waitForDone();
    });
    EXPECT_TRUE(has(log, "[info] upscaled textures: 11 made, 0 up to date, 0 skipped, 0 failed\n")) << log;
    // The readout ends as soon as the run is done, although the job object is still there. The
    // sync below is what collects it.
    EXPECT_EQ(w.display->textureUpscaleProgress(), -1);
    w.display->syncTextureUpscale(w.vm);
    EXPECT_EQ(w.display->upscaleJob, nullptr);
    EXPECT_TRUE(w.display->upscaleOn) << "the feature stays on";
}

TEST_F(DisplayUpscale, TenNamesAtOnceTakeTwoFrames) {
    loaded("m", 10);
    for (int i = 0; i < 10; ++i) cache.toMake.push_back("tex/m" + std::to_string(i) + ".dds");
    w.setting(u"veskTextureUpscale", Value::integer(1));
    logOf([&] {
        w.display->syncTextureUpscale(w.vm);
        cache.waitUntilReported();
    });
    const int before = w.device->count("reuseTexture");
    w.display->syncTextureUpscale(w.vm);
    // Without an unloaded name in the list all six places go to real swaps, which leaves four for
    // the second frame.
    EXPECT_EQ(w.device->count("reuseTexture") - before, 6);
    w.display->syncTextureUpscale(w.vm);
    EXPECT_EQ(w.device->count("reuseTexture") - before, 10);
}

TEST_F(DisplayUpscale, ACompleteCacheEndsTheJobAtTheNextCollection) {
    // The job still starts, finds the cache complete and ends without calling generate.
    cache.complete = true;
    w.setting(u"veskTextureUpscale", Value::integer(1));
    const std::string log = logOf([&] {
        w.display->syncTextureUpscale(w.vm);
        waitForDone();
    });
    EXPECT_FALSE(has(log, "making the cache")) << log;
    EXPECT_EQ(cache.generateCalls, 0);
    EXPECT_EQ(w.display->textureUpscaleProgress(), -1);
    ASSERT_NE(w.display->upscaleJob, nullptr);
    w.display->syncTextureUpscale(w.vm);
    EXPECT_EQ(w.display->upscaleJob, nullptr);
}

TEST_F(DisplayUpscale, ProgressPercent) {
    // The percentage is cut, not rounded: 2 x 100 / 3 gives 66. A total of 0 or less gives 0,
    // which also avoids the division. 99 is the ceiling, for 200 of 200 as well as for 30 of 10,
    // since a job that is not done must not look finished.
    const struct {
        int total, processed, expected;
    } cases[] = {{0, 0, 0}, {-5, 3, 0}, {200, 50, 25}, {3, 2, 66}, {200, 200, 99}, {10, 30, 99}};
    for (const auto& c : cases) {
        w.display->upscaleJob = std::make_unique<engine::UpscaleJob>();
        w.display->upscaleJob->progress.total = c.total;
        w.display->upscaleJob->progress.processed = c.processed;
        EXPECT_EQ(w.display->textureUpscaleProgress(), c.expected) << c.total << " " << c.processed;
    }
    // done outweighs the counters, which still say 30 of 10 from the last case.
    w.display->upscaleJob->progress.done = true;
    EXPECT_EQ(w.display->textureUpscaleProgress(), -1);
}

// Child body: one sync with the setting given in the first argument-less way, the environment
// from the parent.
TEST(DisplayUpscaleChild, DISABLED_Sync) {
    // The DISABLED_ prefix keeps this out of ordinary runs; the test below starts it by name in a
    // process of its own.
    test::TempDir dir;
    DisplayWorld w;
    FakeCache cache;
    // A complete cache lets the job end at once, without the fake's long wait.
    cache.complete = true;
    w.display->upscaleBackend = &cache;
    engine::host().dataFolder = dir.path();
    w.gui.vfs.gameRoot = dir.path();
    const char* setting = std::getenv("TEST_UPSCALE_SETTING");
    w.setting(u"veskTextureUpscale", Value::integer(setting ? std::atoi(setting) : 0));
    w.display->syncTextureUpscale(w.vm);
    // The leading newline puts the result on a line of its own amid the test framework's output.
    std::printf("\nupscaleOn=%d\n", int(w.display->upscaleOn));
    // cache is destroyed before w at the end of the test, so the job that uses it has to end here.
    w.display->upscaleJob.reset();
}

TEST(DisplayUpscaleSwitch, TheEnvironmentOverridesTheSetting) {
    // A null env stands for an unset variable, the one state in which the setting decides. An
    // empty value counts as set.
    const struct {
        const char* env;
        const char* setting;
        const char* expected;
    } cases[] = {
        {"0", "1", "upscaleOn=0"},
        {"1", "0", "upscaleOn=1"},
        {"", "1", "upscaleOn=0"},  // atoi of an empty value is 0
        {nullptr, "1", "upscaleOn=1"},
        {nullptr, "0", "upscaleOn=0"},
    };
    for (const auto& c : cases) {
        test::ChildOptions o;
        if (c.env) {
            o.env["VESK_TEXTURE_UPSCALE"] = std::string(c.env);
        } else {
            // Removes the variable for the child, so a value in the environment of the test run
            // itself cannot leak into this case.
            o.env["VESK_TEXTURE_UPSCALE"] = std::nullopt;
        }
        o.env["TEST_UPSCALE_SETTING"] = std::string(c.setting);
        auto r = test::runTestInChild("DisplayUpscaleChild.DISABLED_Sync", o);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(has(r.out, c.expected)) << (c.env ? c.env : "(unset)") << " / " << c.setting << ": " << r.out;
    }
}

} // namespace
