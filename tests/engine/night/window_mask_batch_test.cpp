// Window masks of building models whose files lie in a game's archive: the batch on worker
// threads, the single request and the cache they share.
#include "core/vfs.h"
#include "engine/night/window_masks.h"
#include "render/model_files.h"
#include "tests/engine/night/fixture.h"
#include "tests/engine/scene_world.h"
#include "tests/support/log_capture.h"
#include "tests/support/model_file_builder.h"

#include <gtest/gtest.h>

#include <memory>

namespace vesk::test {
namespace {

// A one-quad model file whose material has a diffuse and a specular map.
std::string buildingObject(const std::string& specular) {
    MaterialRecord m;
    m.name = "Facade";
    TextureEntry diffuse;
    // Texture names in a model file start with a slash, while the archive entries of the tests
    // below have none, so the lookup has to match "/metro/b/diffuse.dds" to "metro/b/diffuse.dds".
    diffuse.name = "/metro/b/diffuse.dds";
    TextureEntry shine;
    // Only this entry sets a tag; the diffuse entry keeps the default one, and the tag is what
    // tells the two maps apart.
    shine.tag = 0x02013130;
    shine.name = specular;
    m.textures = {diffuse, shine};
    return bytesText(quadsObjectFile({m}));
}

// Glass windows whose places depend on `seed`, so that each map gives its own mask.
std::string windowSpecular(int seed) {
    return bytesText(nightDdsBytes(64, 64, [seed](int x, int y) {
        // Seed 1 gives panes of 5 x 7 texels (columns 5 to 9, rows 3 to 9) in each 16 x 16 tile.
        // The remainders by 3 and by 4 together repeat only after 12 seeds, so the seeds used here
        // all differ.
        const bool glass = (x % 16) >= 4 + seed % 3 && (x % 16) < 10 && (y % 16) >= 3 && (y % 16) < 9 + seed % 4;
        return glass ? Rgb{255, 255, 255} : Rgb{10, 10, 10};
    }));
}

// Grey 30 is 0.118 of full brightness, below the 0.22 that the analysis needs before it looks for
// glass, so this map never gives a mask.
std::string dullSpecular() { return bytesText(nightDdsBytes(64, 64, [](int, int) { return Rgb{30, 30, 30}; })); }

// One bright square of 32 x 32 = 1024 texels, far over the limit of 6 % of the map (245 of 4096)
// for a single window.
std::string hugeAreaSpecular() {
    return bytesText(nightDdsBytes(64, 64, [](int x, int y) {
        return x >= 8 && x < 40 && y >= 8 && y < 40 ? Rgb{255, 255, 255} : Rgb{};
    }));
}

// The model data sits on the heap, so its address stays the same when the struct moves into a
// vector; batchOf and maskOf hand out that address.
struct LoadedModel {
    std::unique_ptr<render::ObjectData> data = std::make_unique<render::ObjectData>();
    std::string path;
};

// Reads the model and its files through the world's virtual file system. A failed load is reported
// but does not stop the test, so the caller may go on with an incomplete model.
LoadedModel loadModel(SceneWorld& world, const std::string& path) {
    LoadedModel m;
    m.path = path;
    const render::ModelFileReader read = [&world](const std::string& p, std::vector<std::uint8_t>& bytes) {
        return world.vm().vfs.read(p, bytes);
    };
    std::string error;
    EXPECT_TRUE(render::loadObject(path, read, *m.data, &error)) << path << ": " << error;
    return m;
}

// The list borrows the models' data, so the vector passed in must outlive every use of the list.
std::vector<std::pair<const render::ObjectData*, std::string>> batchOf(const std::vector<LoadedModel>& models) {
    std::vector<std::pair<const render::ObjectData*, std::string>> list;
    for (const LoadedModel& m : models) list.emplace_back(m.data.get(), m.path);
    return list;
}

// Makes the single request for the first material. The result is a texture number that is also the
// key into the fake device's textures, and 0 means that there is no mask.
int maskOf(SceneWorld& world, const LoadedModel& m) {
    return engine::buildingWindowMask(*world.display, world.vm(), m.data->materials.at(0), m.path, &m.data->mesh, 0);
}

// Five models go in, but only three maps are analysed: h1 and h4 share one, and the prop is no
// building. The dull map of h3 is analysed and yields nothing, so three analyses make two
// textures.
TEST(WindowMaskBatch, AnalysesEachMapOnceAndThenServesTheCache) {
    SceneWorld world("", {
                             {"metro/b/diffuse.dds", bytesText(nightDdsBytes(4, 4, [](int, int) { return Rgb{}; }))},
                             {"metro/b/batch1.dds", windowSpecular(1)},
                             {"metro/b/batch2.dds", windowSpecular(2)},
                             {"metro/b/batch3.dds", dullSpecular()},
                             {"metro/b/batch4.dds", windowSpecular(4)},
                             {"metro/objects/buildings/h1.object", buildingObject("/metro/b/batch1.dds")},
                             {"metro/objects/buildings/h2.object", buildingObject("/metro/b/batch2.dds")},
                             {"metro/objects/buildings/h3.object", buildingObject("/metro/b/batch3.dds")},
                             {"metro/objects/buildings/h4.object", buildingObject("/metro/b/batch1.dds")},
                             {"metro/objects/props/p.object", buildingObject("/metro/b/batch4.dds")},
                         });
    std::vector<LoadedModel> models;
    for (const char* path : {"metro/objects/buildings/h1.object", "metro/objects/buildings/h2.object",
                             "metro/objects/buildings/h3.object", "metro/objects/buildings/h4.object",
                             "metro/objects/props/p.object"})
        models.push_back(loadModel(world, path));
    // The model must really have kept both maps; with the specular entry lost, every mask would be
    // 0 for another reason than the one tested.
    ASSERT_EQ(models[0].data->materials.at(0).textures.size(), 2u);

    // Textures are counted from here, since the world may have created some of its own.
    const std::size_t texturesBefore = world.device->textures.size();
    const std::string first = logOf([&] { engine::prepareWindowMasks(*world.display, world.vm(), batchOf(models)); });
    // The batch writes one summary line however many maps it went through.
    EXPECT_EQ(occurrences(first, "night lights: "), 1u) << first;
    EXPECT_TRUE(has(first, "night lights: 3 window masks in ")) << first;
    EXPECT_EQ(world.device->textures.size(), texturesBefore + 2);

    const int h1 = maskOf(world, models[0]);
    EXPECT_NE(h1, 0);
    EXPECT_NE(maskOf(world, models[1]), 0);
    EXPECT_NE(maskOf(world, models[1]), h1);
    EXPECT_EQ(maskOf(world, models[2]), 0);
    EXPECT_EQ(maskOf(world, models[3]), h1);  // the same maps: one analysis, one texture
    // Stops the test here if the number is unknown to the device, because the lookup below would
    // throw.
    ASSERT_TRUE(world.device->textures.count(static_cast<unsigned>(h1)));
    const auto& levels = world.device->textures.at(static_cast<unsigned>(h1)).images;
    EXPECT_EQ(levels.size(), 7u);  // 64 x 64 down to 1 x 1
    EXPECT_EQ(levels.at({0, 0}).width, 64);

    const std::string second = logOf([&] { engine::prepareWindowMasks(*world.display, world.vm(), batchOf(models)); });
    // The second batch still holds h3, so the empty log shows that a map without a mask is
    // remembered too and not analysed again.
    EXPECT_EQ(second, "");
    // The unchanged count also covers the single requests above: they were answered with the
    // batch's textures and uploaded nothing.
    EXPECT_EQ(world.device->textures.size(), texturesBefore + 2);

    // A model outside "/buildings/" gets no mask and leaves no cache entry for its maps.
    EXPECT_EQ(maskOf(world, models[4]), 0);
    // The same model data under a path inside "/buildings/". Had the refusal above been stored for
    // the map, this request would get 0 as well.
    LoadedModel asBuilding;
    asBuilding.path = "metro/objects/buildings/p.object";
    asBuilding.data = std::make_unique<render::ObjectData>(*models[4].data);
    EXPECT_NE(maskOf(world, asBuilding), 0);
    EXPECT_EQ(world.device->textures.size(), texturesBefore + 3);
}

TEST(WindowMaskBatch, OneWorkerAndEightWorkersMakeTheSameMasks) {
    std::vector<std::pair<std::string, std::string>> files = {
        {"metro/b/diffuse.dds", bytesText(nightDdsBytes(4, 4, [](int, int) { return Rgb{}; }))}};
    const int count = 6;
    for (int i = 0; i < count; ++i)
        for (const char* set : {"one", "eight"}) {
            // Both sets hold the same pictures under different names; with shared names the second
            // batch would be served from the cache and the comparison would prove nothing.
            const std::string specular = "/metro/b/" + std::string(set) + std::to_string(i) + ".dds";
            files.emplace_back(specular.substr(1), windowSpecular(i));
            files.emplace_back("metro/objects/buildings/" + std::string(set) + std::to_string(i) + ".object",
                               buildingObject(specular));
        }
    SceneWorld world("", files);
    std::vector<LoadedModel> one, eight;
    for (int i = 0; i < count; ++i) {
        one.push_back(loadModel(world, "metro/objects/buildings/one" + std::to_string(i) + ".object"));
        eight.push_back(loadModel(world, "metro/objects/buildings/eight" + std::to_string(i) + ".object"));
    }
    const std::string log = logOf([&] {
        // The last argument is the number of workers. Both batches run inside one log capture,
        // hence the two summary lines expected below.
        engine::prepareWindowMasks(*world.display, world.vm(), batchOf(one), 1);
        engine::prepareWindowMasks(*world.display, world.vm(), batchOf(eight), 8);
    });
    EXPECT_EQ(occurrences(log, "night lights: 6 window masks in "), 2u) << log;
    for (int i = 0; i < count; ++i) {
        const int a = maskOf(world, one[static_cast<std::size_t>(i)]);
        const int b = maskOf(world, eight[static_cast<std::size_t>(i)]);
        ASSERT_NE(a, 0) << i;
        ASSERT_NE(b, 0) << i;
        // Equal numbers would mean one shared texture, compared with itself.
        ASSERT_NE(a, b) << i;
        const auto& ta = world.device->textures.at(static_cast<unsigned>(a)).images;
        const auto& tb = world.device->textures.at(static_cast<unsigned>(b)).images;
        ASSERT_EQ(ta.size(), tb.size()) << i;
        // Compares the uploaded bytes at each mip level, so a worker that disturbed another's
        // buffers would show at any size.
        for (const auto& [level, image] : ta) EXPECT_EQ(image.bytes, tb.at(level).bytes) << i << " level " << level.second;
    }
}

// The two maps have the same pixels and differ only in their names, so the name alone decides
// whether the oversized area stays.
TEST(WindowMaskBatch, MapsNamedWindowKeepLargeAreas) {
    SceneWorld world("", {
                             {"metro/b/diffuse.dds", bytesText(nightDdsBytes(4, 4, [](int, int) { return Rgb{}; }))},
                             {"metro/b/shopwindow_big.dds", hugeAreaSpecular()},
                             {"metro/b/shop_big.dds", hugeAreaSpecular()},
                             {"metro/objects/buildings/kept.object", buildingObject("/metro/b/shopwindow_big.dds")},
                             {"metro/objects/buildings/dropped.object", buildingObject("/metro/b/shop_big.dds")},
                         });
    // No batch runs first, so the single request does the analysis itself. The temporary model
    // lives until the end of the statement, long enough for the borrowed data.
    EXPECT_NE(maskOf(world, loadModel(world, "metro/objects/buildings/kept.object")), 0);
    EXPECT_EQ(maskOf(world, loadModel(world, "metro/objects/buildings/dropped.object")), 0);
}

} // namespace
} // namespace vesk::test
