// The generation run of the texture-upscale cache on synthetic game folders: what it makes and
// counts, the order it takes textures in, stopping, failures, and what a reader sees while its
// workers run. These tests also run under ThreadSanitizer (make tsan).
#include "core/vfs.h"
#include "engine/night/texture_upscale.h"
#include "tests/support/temp_dir.h"
#include "tests/support/upscale_game.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

using namespace vesk;
using engine::texup::Kind;

namespace {

struct GenGame {
    test::GameFolder game;
    test::TempDir cache;
    Vfs vfs;

    explicit GenGame(const test::GsArchive& archive) {
        game.archive("metro.gs", archive);
        vfs.gameRoot = game.root();
        vfs.rescan();
    }
    std::vector<std::string> lines;
    bool run(engine::texup::Progress& p, const engine::texup::GenerateOptions& o = {}) {
        return engine::texup::generate(vfs, cache.path(), o, p, [this](const std::string& l) { lines.push_back(l); });
    }
    std::string source(const std::string& path) {
        Bytes b;
        EXPECT_TRUE(vfs.read(path, b)) << path;
        return std::string(b.begin(), b.end());
    }
    std::string cached(const std::string& path) { return test::readFile(cache / path); }
    bool logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

} // namespace

TEST(UpscaleGenerate, MakesStampsAndCompletesThenFindsItUpToDate) {
    GenGame g(test::upscaleThreeTextures());
    engine::texup::Progress first;
    EXPECT_TRUE(g.run(first));
    EXPECT_TRUE(first.done.load());
    EXPECT_EQ(first.total.load(), 3);
    EXPECT_EQ(first.made.load(), 3);
    EXPECT_EQ(first.processed.load(), 3);
    EXPECT_EQ(first.finished.size(), 3u);
    EXPECT_EQ(g.lines.front(), "texture upscale: 3 textures, scanning materials");
    EXPECT_TRUE(std::regex_match(g.lines.at(1), std::regex("texture upscale: 1 material textures \\([0-9]+ ms\\)")))
        << g.lines.at(1);

    const std::pair<const char*, Kind> files[] = {
        {"metro/objects/a.dds", Kind::Colour}, {"metro/objects/b.dds", Kind::Normal}, {"metro/objects/c.dds", Kind::Colour}};
    std::uint64_t before = 0, after = 0;
    for (const auto& [path, kind] : files) {
        const std::string src = g.source(path), copy = g.cached(path);
        std::uint64_t stamp = 0;
        bool external = true;
        ASSERT_TRUE(engine::texup::readStamp(ByteView(reinterpret_cast<const std::uint8_t*>(copy.data()), copy.size()),
                                             stamp, &external)) << path;
        EXPECT_EQ(stamp, test::cacheSourceStamp(std::vector<std::uint8_t>(src.begin(), src.end()))) << path;
        EXPECT_FALSE(external) << path;
        EXPECT_EQ(static_cast<Kind>(copy[48]), kind) << path;
        before += src.size() - 128;
        after += copy.size() - 128;
        // The doubled top level, then the source's own level.
        EXPECT_EQ(copy.size() - 128, 5 * (src.size() - 128)) << path;
    }
    EXPECT_EQ(first.bytesBefore.load(), before);
    EXPECT_EQ(first.bytesAfter.load(), after);

    const std::string signature = engine::texup::installSignature(g.vfs);
    EXPECT_TRUE(std::regex_match(signature, std::regex("v3-r2-[0-9a-f]{16}"))) << signature;
    EXPECT_EQ(g.cached("complete.txt"), signature + "\n3 textures\n");
    EXPECT_TRUE(engine::texup::cacheComplete(g.cache.path(), signature));

    // A second run finds everything current and makes nothing; forced, it remakes all three.
    engine::texup::Progress second;
    EXPECT_TRUE(g.run(second));
    EXPECT_EQ(second.made.load(), 0);
    EXPECT_EQ(second.upToDate.load(), 3);
    EXPECT_EQ(g.cached("complete.txt"), signature + "\n3 textures\n");
    engine::texup::GenerateOptions force;
    force.force = true;
    engine::texup::Progress third;
    EXPECT_TRUE(g.run(third, force));
    EXPECT_EQ(third.made.load(), 3);
    EXPECT_EQ(third.upToDate.load(), 0);

    // An archive with a new time is another installation.
    const std::filesystem::path archive = g.game / "metro.gs";
    std::filesystem::last_write_time(archive, std::filesystem::last_write_time(archive) + std::chrono::seconds(5));
    Vfs again;
    again.gameRoot = g.game.root();
    again.rescan();
    EXPECT_FALSE(engine::texup::cacheComplete(g.cache.path(), engine::texup::installSignature(again)));
}

// One worker takes the list in order: the listed names present in the game (each once, under
// the prefix) first, then the index's other textures.
TEST(UpscaleGenerate, ListedNamesGoFirstOnce) {
    struct Case {
        const char* name;
        std::string only;
        std::vector<std::string> list;
        std::vector<std::string> made;
        bool completes;
    };
    const Case cases[] = {
        {"listed first", "", {"metro/objects/c.dds", "metro/missing.dds", "metro/objects/c.dds", "metro/objects/b.dds"},
         {"metro/objects/c.dds", "metro/objects/b.dds", "metro/objects/a.dds"}, true},
        {"no list", "", {}, {"metro/objects/a.dds", "metro/objects/b.dds", "metro/objects/c.dds"}, true},
        {"prefix", "metro/objects/b", {"metro/objects/c.dds", "metro/objects/b.dds"}, {"metro/objects/b.dds"}, false},
        {"prefix is case-sensitive", "Metro/", {}, {}, false},
    };
    for (const Case& c : cases) {
        GenGame g(test::upscaleThreeTextures());
        engine::texup::GenerateOptions o;
        o.onlyPrefix = c.only;
        o.explicitList = c.list;
        o.workers = 1;
        engine::texup::Progress p;
        EXPECT_TRUE(g.run(p, o)) << c.name;
        EXPECT_EQ(p.finished, c.made) << c.name;
        EXPECT_EQ(p.total.load(), static_cast<int>(c.made.size())) << c.name;
        EXPECT_EQ(std::filesystem::exists(g.cache / "complete.txt"), c.completes) << c.name;
    }
}

// The owner stops the run while the materials are scanned: the workers take nothing, the run
// ends with `done` and writes no completion file.
TEST(UpscaleGenerate, StopDuringTheScanEndsTheRunWithoutCompletion) {
    GenGame g(test::upscaleThreeTextures());
    engine::texup::Progress p;
    const bool ok = engine::texup::generate(g.vfs, g.cache.path(), {}, p, [&](const std::string& line) {
        g.lines.push_back(line);
        if (line.ends_with("scanning materials")) p.stop.store(true);
    });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(p.done.load());
    EXPECT_EQ(p.total.load(), 3);
    EXPECT_EQ(p.processed.load(), 0);
    EXPECT_TRUE(g.lines.back().starts_with("texture upscale: 0 material textures (")) << g.lines.back();
    EXPECT_FALSE(std::filesystem::exists(g.cache / "complete.txt"));
    EXPECT_FALSE(std::filesystem::exists(g.cache / "metro"));
}

TEST(UpscaleGenerate, WorkerCountFromTheOptionAndTheHardware) {
    struct Case {
        std::int32_t requested;
        unsigned hardware;
        int workers;
    };
    const Case cases[] = {{0, 2, 1}, {0, 1, 1}, {0, 0, 1}, {0, 3, 2}, {0, 8, 7}, {-4, 16, 15}, {1, 16, 1}, {6, 2, 6}};
    for (const Case& c : cases)
        EXPECT_EQ(engine::texup::workerCount(c.requested, c.hardware), c.workers) << c.requested << " " << c.hardware;
}

// A texture whose cache file cannot be written fails; the others are made, the completion file
// still counts them, and the run reports the failure.
TEST(UpscaleGenerate, AFailedTextureStillCompletesTheRun) {
    GenGame g(test::upscaleThreeTextures());
    std::filesystem::create_directories(g.cache / "metro/objects/b.dds/in-the-way");
    engine::texup::Progress p;
    EXPECT_FALSE(g.run(p));
    EXPECT_EQ(p.failed.load(), 1);
    EXPECT_EQ(p.made.load(), 2);
    EXPECT_EQ(p.processed.load(), 3);
    EXPECT_TRUE(g.logged("texture upscale: failed metro/objects/b.dds"));
    EXPECT_EQ(g.cached("complete.txt"), engine::texup::installSignature(g.vfs) + "\n2 textures\n");
    EXPECT_TRUE(std::filesystem::is_directory(g.cache / "metro/objects/b.dds"));
}

// Textures that are not read, parsed or classified count as skipped, silently.
TEST(UpscaleGenerate, UnusableTexturesAreSkipped) {
    GenGame g(test::GsArchive()
                  .stored("objects/tiny.dds", test::upscaleTexture(8, 8, 40, 5, 9, 7))  // below 16 texels
                  .stored("objects/BAD.DDS", "DDS not really")       // does not parse
                  .stored("sky/cloud.dds", test::upscaleTexture(16, 16, 80, 5, 18, 7))  // a folder never upscaled
                  .stored("objects/ok.dds", test::upscaleTexture(16, 16, 120, 5, 27, 7)));
    engine::texup::Progress p;
    EXPECT_TRUE(g.run(p));
    EXPECT_EQ(p.total.load(), 4);
    EXPECT_EQ(p.skipped.load(), 3);
    EXPECT_EQ(p.made.load(), 1);
    EXPECT_EQ(g.lines.size(), 2u);
    EXPECT_EQ(g.cached("complete.txt"), engine::texup::installSignature(g.vfs) + "\n1 textures\n");
}

// A reader polling while four workers run: under the progress lock the counts always add up,
// and without it `processed` never passes `total`.
TEST(UpscaleGenerate, AReaderSeesConsistentCountsDuringTheRun) {
    test::GsArchive a;
    for (int i = 0; i < 48; ++i)
        a.stored("objects/t" + std::to_string(i) + ".dds", test::upscaleTexture(32, 32, i * 40, 5, i * 9, 7));
    a.stored("objects/small.dds", test::upscaleTexture(4, 4, 0, 5, 0, 7));
    GenGame g(a);
    engine::texup::GenerateOptions o;
    o.workers = 4;
    engine::texup::Progress p;
    int samples = 0, bad = 0, made = 0;
    std::thread reader([&] {
        while (!p.done.load()) {
            const int processed = p.processed.load(), total = p.total.load();
            if (processed > total) ++bad;
            {
                std::lock_guard<std::mutex> lock(p.lock);
                const int sum = p.made.load() + p.upToDate.load() + p.skipped.load() + p.failed.load();
                if (sum != p.processed.load() || p.made.load() != static_cast<int>(p.finished.size())) ++bad;
                made = p.made.load();
            }
            ++samples;
            std::this_thread::yield();
        }
    });
    EXPECT_TRUE(g.run(p, o));
    reader.join();
    EXPECT_GT(samples, 0);
    EXPECT_EQ(bad, 0);
    EXPECT_LE(made, 48);
    EXPECT_EQ(p.made.load(), 48);
    EXPECT_EQ(p.skipped.load(), 1);
    EXPECT_EQ(p.processed.load(), 49);
}
