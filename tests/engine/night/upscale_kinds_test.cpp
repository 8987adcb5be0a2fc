// Texture classification for the upscaler: material roles gathered from the game's model files,
// and the size, prefix, folder and name rules.
#include "engine/night/texture_upscale.h"

#include "core/vfs.h"
#include "tests/support/bytes_text.h"
#include "tests/support/dds_builder.h"
#include "tests/support/game_folder.h"
#include "tests/support/model_file_builder.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace vesk;
using engine::texup::Kind;

namespace {

constexpr std::uint32_t kDiffuseTag = 0x02013110, kNormalTag = 0x02013120, kSpecularTag = 0x02013130,
                        kIllumTag = 0x02013140, kAoTag = 0x02013150;

test::TextureEntry kindsEntry(std::uint32_t tag, std::string name, std::uint8_t a = 0, std::uint8_t b = 0) {
    test::TextureEntry e;
    e.tag = tag;
    e.name = std::move(name);
    e.modeA = a;
    e.modeB = b;
    return e;
}

test::MaterialRecord kindsMaterial(std::vector<test::TextureEntry> textures) {
    static int counter = 0;
    test::MaterialRecord m;
    m.name = "m" + std::to_string(counter++);
    m.textures = std::move(textures);
    return m;
}

std::string kindsText(const test::ModelBytes& b) { return std::string(b.begin(), b.end()); }

// A texture of that size as parseDds reads it (DXT1 keeps the fixture small).
render::Image kindsImage(int w, int h, int mips = 1, bool cube = false) {
    test::DdsShape s;
    s.width = w;
    s.height = h;
    s.mipCount = mips;
    s.fourCC = "DXT1";
    s.cube = cube;
    render::Image image;
    EXPECT_TRUE(render::parseDds(test::buildDdsChain(s), image, nullptr));
    return image;
}

// The role table of a game whose archive "models.gs" holds the given files.
engine::texup::RoleTable rolesOf(const test::GsArchive& archive, const std::atomic<bool>* cancel = nullptr) {
    test::GameFolder game;
    game.archive("models.gs", archive);
    Vfs vfs;
    vfs.gameRoot = game.root();
    vfs.rescan();
    const render::ModelFileReader read = [&](const std::string& path, std::vector<std::uint8_t>& out) {
        return vfs.read(path, out);
    };
    return engine::texup::scanRoles(vfs, read, cancel);
}

// Materials that name shared textures in several roles (names with a leading '/' are not
// resolved against the material's folder).
test::GsArchive roleFixture() {
    test::GsArchive a;
    // A plain material: base, specular map and normal map.
    a.stored("a/plain.material",
             kindsText(test::materialFile(kindsMaterial({kindsEntry(kDiffuseTag, "/objects/shared/skin.dds"),
                                                         kindsEntry(kSpecularTag, "/objects/shared/shine.dds"),
                                                         kindsEntry(kNormalTag, "/objects/shared/bump.dds")}))));
    // The same base texture alpha-tested elsewhere: merged to alpha-tested.
    a.stored("b/cutout.MATERIAL",
             kindsText(test::materialFile(kindsMaterial({kindsEntry(kDiffuseTag, "/objects/shared/skin.dds", 0, 1)}))));
    // One texture named as specular map here and as base texture below: merged to mask.
    a.stored("c/one.material",
             kindsText(test::materialFile(kindsMaterial({kindsEntry(kSpecularTag, "/objects/shared/twice.dds")}))));
    a.stored("c/two.material",
             kindsText(test::materialFile(kindsMaterial({kindsEntry(kDiffuseTag, "/objects/shared/twice.dds")}))));
    // A normal-map entry without a name keeps its slot: the illumination map after it stays a
    // mask and the empty name records nothing; the AO map after it is a mask too.
    a.stored("d/gap.material",
             kindsText(test::materialFile(kindsMaterial({kindsEntry(kNormalTag, ""),
                                                         kindsEntry(kIllumTag, "/objects/shared/glow.dds"),
                                                         kindsEntry(kAoTag, "/objects/shared/ao.dds")}))));
    // A model whose part names a texture whose own name reads as a normal map: the role decides.
    a.stored("e/car.object",
             kindsText(test::quadsObjectFile({kindsMaterial({kindsEntry(kDiffuseTag, "/addons/car/body_n.dds")}),
                                              kindsMaterial({kindsEntry(kDiffuseTag, "/fonts/role.dds")}),
                                              kindsMaterial({kindsEntry(kDiffuseTag, "/objects/lower.dds")})})));
    // Not a model file: passed over without harm.
    a.stored("f/broken.material", "not a material");
    return a;
}

} // namespace

TEST(UpscaleKinds, NamesOfEveryValue) {
    const std::pair<int, const char*> cases[] = {{0, "skip"},  {1, "colour"}, {2, "alpha-tested"}, {3, "normal"},
                                                 {4, "mask"},  {5, "ui"},     {6, "skip"},         {255, "skip"}};
    for (const auto& [value, name] : cases)
        EXPECT_STREQ(engine::texup::kindName(static_cast<Kind>(value)), name) << value;
}

TEST(UpscaleKinds, RolesFromMaterialAndModelFiles) {
    const engine::texup::RoleTable roles = rolesOf(roleFixture());
    const std::map<std::string, Kind> expected = {
        {"objects/shared/skin.dds", Kind::AlphaTested}, {"objects/shared/shine.dds", Kind::Mask},
        {"objects/shared/bump.dds", Kind::Normal},      {"objects/shared/twice.dds", Kind::Mask},
        {"objects/shared/glow.dds", Kind::Mask},        {"objects/shared/ao.dds", Kind::Mask},
        {"addons/car/body_n.dds", Kind::Colour},        {"fonts/role.dds", Kind::Colour},
        {"objects/lower.dds", Kind::Colour},
    };
    EXPECT_EQ(roles, expected);
}

TEST(UpscaleKinds, ScanStopsWhenCancelled) {
    std::atomic<bool> cancel{true};
    EXPECT_TRUE(rolesOf(roleFixture(), &cancel).empty());
}

TEST(UpscaleKinds, ClassificationRules) {
    const engine::texup::RoleTable roles = rolesOf(roleFixture());
    struct Case {
        const char* path;
        int w, h;
        bool ui;
        Kind expected;
    };
    const Case cases[] = {
        // Size limits: 2048 only under the illustration and loading/animation folders.
        {"location-data/illustrations/tall.dds", 16, 2048, true, Kind::Ui},
        {"metro/ui/loading/wide.dds", 2048, 16, true, Kind::Ui},
        {"addons/pack/objects/tall.dds", 16, 2048, true, Kind::Skip},
        {"addons/pack/objects/wide.dds", 1025, 64, true, Kind::Skip},
        {"addons/pack/objects/edge.dds", 1024, 16, true, Kind::Colour},
        {"location-data/illustrations/small.dds", 15, 15, true, Kind::Skip},
        {"addons/pack/objects/thin.dds", 64, 15, true, Kind::Skip},
        // Prefixes and folders that are never upscaled, even with a role.
        {"textures/any/objects/a.dds", 64, 64, true, Kind::Skip},
        {"effects/objects/a.dds", 64, 64, true, Kind::Skip},
        {"metro/fonts/a.dds", 64, 64, true, Kind::Skip},
        {"metro/maps/objects/a.dds", 64, 64, true, Kind::Skip},
        {"userdata/objects/a.dds", 64, 64, true, Kind::Skip},
        {"vesk-tmr/objects/a.dds", 64, 64, true, Kind::Skip},
        {"memory/objects/a.dds", 64, 64, true, Kind::Skip},
        {"fonts/role.dds", 64, 64, true, Kind::Skip},
        {"addons/pack/sky/clouds.dds", 64, 64, true, Kind::Skip},
        {"addons/pack/particles/smoke.dds", 64, 64, true, Kind::Skip},
        {"addons/pack/objects/selection.dds", 64, 64, true, Kind::Skip},
        // A role entry decides over the name rules; its lookup keeps the case.
        {"objects/shared/skin.dds", 64, 64, true, Kind::AlphaTested},
        {"objects/shared/twice.dds", 64, 64, true, Kind::Mask},
        {"addons/car/body_n.dds", 64, 64, true, Kind::Colour},
        {"Objects/Lower.dds", 64, 64, true, Kind::Skip},
        // Interface pictures, on and off.
        {"metro/ui/button.dds", 64, 64, true, Kind::Ui},
        {"metro/ui/button.dds", 64, 64, false, Kind::Skip},
        {"addons/bus/icon.dds", 64, 64, false, Kind::Skip},
        {"addons/bus/render.dds", 64, 64, true, Kind::Ui},
        {"addons/bus/bus_render.dds", 64, 64, false, Kind::Skip},
        {"addons/bus/bus-icon.dds", 64, 64, true, Kind::Ui},
        {"addons/people/portraits/p1.dds", 64, 64, true, Kind::Ui},
        {"metro/company-logos/c.dds", 64, 64, true, Kind::Ui},
        // Name rules on the lower-cased path.
        {"addons/pack/objects/wall_n.dds", 64, 64, true, Kind::Normal},
        {"addons/pack/objects/wall-NORMAL.dds", 64, 64, true, Kind::Normal},
        {"addons/pack/objects/wall_nrm.dds", 64, 64, true, Kind::Normal},
        {"addons/pack/objects/wall_n.png.dds", 64, 64, true, Kind::Colour},
        {"addons/water/water-nice.dds", 64, 64, true, Kind::Normal},
        {"addons/pack/objects/wall_spec.dds", 64, 64, true, Kind::Mask},
        {"addons/pack/objects/wall_illumination.dds", 64, 64, true, Kind::Mask},
        {"addons/pack/objects/wall-ao.dds", 64, 64, true, Kind::Mask},
        {"metro/illumination/windows.dds", 64, 64, true, Kind::Mask},
        {"Addons/Pack/Objects/Body.DDS", 64, 64, true, Kind::Colour},
        {"metro/graphics/board.dds", 64, 64, true, Kind::Colour},
        {"metro/objects/bench.dds", 64, 64, true, Kind::Colour},
        {"objects/bench.dds", 64, 64, true, Kind::Skip},
        {"addons/bench.dds", 64, 64, true, Kind::Colour},
        {"metro/other/bench.dds", 64, 64, true, Kind::Skip},
        {"n.dds", 64, 64, true, Kind::Skip},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine::texup::classify(c.path, roles, kindsImage(c.w, c.h), c.ui), c.expected)
            << c.path << " " << c.w << "x" << c.h << (c.ui ? " ui" : "");
}

TEST(UpscaleKinds, CubesAndLevelLessImagesAreSkipped) {
    engine::texup::RoleTable roles{{"objects/shared/skin.dds", Kind::Colour}};
    EXPECT_EQ(engine::texup::classify("objects/shared/skin.dds", roles, kindsImage(64, 64, 1, true), true), Kind::Skip);
    render::Image empty;
    empty.width = empty.height = 64;
    EXPECT_EQ(engine::texup::classify("objects/shared/skin.dds", roles, empty, true), Kind::Skip);
}
