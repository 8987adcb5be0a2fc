// materials, windowmask, lamps and vehiclelamps on a game folder of archives: what they print,
// the previews they write and their exit codes.
#include "tests/engine/night/fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/png_reference.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using testing::HasSubstr;

std::string nightText(const ModelBytes& b) { return std::string(b.begin(), b.end()); }

// A material file with the given texture entries (a tag and a name each).
std::string nightMaterialFile(const std::string& name, const std::vector<std::pair<std::uint32_t, std::string>>& textures) {
    MaterialRecord m;
    m.name = name;
    for (const auto& [tag, path] : textures) {
        TextureEntry e;
        e.tag = tag;
        e.name = path;
        m.textures.push_back(e);
    }
    return nightText(materialFile(m));
}

constexpr std::uint32_t kDiffuseTag = 0x02013110, kSpecularTag = 0x02013130, kNormalTag = 0x02013120,
                        kIlluminationTag = 0x02013140, kAoTag = 0x02013150;

// Windows of 4 x 4 texels on a 64 x 32 specular map, as a building has them.
std::string windowSpecular() {
    return nightText(nightDdsBytes(64, 32, [](int x, int y) {
        const bool glass = (x % 8) >= 2 && (x % 8) < 6 && (y % 8) >= 2 && (y % 8) < 6;
        return glass ? Rgb{255, 255, 255} : Rgb{30, 30, 30};
    }));
}

// The box bus with a white head lamp on its front and a band of windows on its side.
std::string busDiffuse() {
    return nightText(nightDdsBytes(128, 64, [](int x, int y) {
        const float dx = static_cast<float>(x) + 0.5f - 8, dy = static_cast<float>(y) + 0.5f - 21;
        return dx * dx + dy * dy <= 9 ? Rgb{240, 240, 240} : Rgb{101, 151, 201};
    }));
}
std::string busSpecular(const std::vector<std::array<int, 4>>& panes) {
    return nightText(nightDdsBytes(128, 64, [&](int x, int y) {
        for (const auto& p : panes)
            if (x >= p[0] && x < p[2] && y >= p[1] && y < p[3]) return Rgb{255, 255, 255};
        return Rgb{0, 0, 0};
    }));
}

// A flat panel facing -z that carries the whole texture.
render::MeshData nightPanel() {
    NightMesh m;
    m.part(0, {NightQuad{{{{-1, 1, 0}, {1, 1, 0}, {1, 0, 0}, {-1, 0, 0}}}, {0, 0, -1}, {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}}});
    return m.mesh;
}

// A lamp post 4 high with one shade whose underside is at 3.8.
render::MeshData nightLampPost() {
    NightMesh m;
    m.part(0, {uprightQuad(-0.05f, 0, 0.05f, 4, 0)});
    m.part(0, {downSquare(0.4f, 3.8f, 0.2f, 0.3f)});
    return m.mesh;
}

struct NightGameFolder {
    GameFolder game;
    TempDir out;

    NightGameFolder() {
        // Texture names hold 32 bytes: the models name theirs relative to their own folder.
        // Two decks of windows on the side (y 0.8..1.4 and 2.0..2.6) joined by a narrow pane.
        const std::string deckSpecular = busSpecular({{10, 50, 118, 56}, {10, 37, 118, 43}, {120, 37, 124, 56}});
        game.archive("metro.gs",
                     GsArchive()
                         .stored("objects/vehicles/bus/bus.dds", busDiffuse())
                         .stored("objects/vehicles/bus/bus_shine.dds", deckSpecular)
                         .stored("objects/vehicles/bus/TramBus.object",
                                 nightObjectFile(busMesh(), {nightMaterial("Body", "bus.dds", "bus_shine.dds")}))
                         .stored("objects/vehicles/bus-12/bus12.dds",
                                 nightText(nightDdsBytes(512, 256, [](int x, int y) {
                                     return x >= 17 && x < 29 && y >= 150 && y < 162 ? Rgb{255, 153, 38} : Rgb{60, 60, 60};
                                 })))
                         .stored("objects/vehicles/bus-12/bus12.object",
                                 nightObjectFile(nightPanel(), {nightMaterial("Sign", "bus12.dds")}))
                         .stored("objects/props/streetlamp.object",
                                 nightObjectFile(nightLampPost(), {nightMaterial("Post", "/metro/props/grey.dds")}))
                         .stored("props/grey.dds", nightText(nightDdsBytes(8, 8, [](int, int) { return Rgb{90, 90, 90}; })))
                         .stored("x/shine.dds", windowSpecular())
                         .stored("x/plain.dds", nightText(nightDdsBytes(64, 32, [](int, int) { return Rgb{101, 151, 201}; })))
                         .stored("x/window.material",
                                 nightMaterialFile("Wall", {{kDiffuseTag, "/metro/x/plain.dds"}, {kSpecularTag, "/metro/x/shine.dds"}}))
                         .stored("x/plain.material", nightMaterialFile("Plain", {{kDiffuseTag, "/metro/x/plain.dds"}}))
                         .stored("x/big.material", nightMaterialFile("Big", {{kDiffuseTag, "/metro/x/a.dds"},
                                                                             {kNormalTag, "/metro/x/b.dds"},
                                                                             {kSpecularTag, "/metro/x/c.dds"},
                                                                             {kIlluminationTag, "/metro/x/d.dds"},
                                                                             {kAoTag, "/metro/x/e.dds"}}))
                         .stored("x/broken.object", "not a model")
                         .stored("x/notes.txt", "not counted"));
    }
    ChildResult run(const std::string& command, std::vector<std::string> args, const ChildOptions& opts = {}) const {
        args.insert(args.begin(), {command, game.root().string()});
        return runTool(args, opts);
    }
};

std::vector<std::uint8_t> decodedPng(const std::filesystem::path& path, int& width, int& height) {
    const std::string bytes = readFile(path);
    std::vector<std::uint8_t> rgba;
    std::string error;
    EXPECT_TRUE(libpngDecodeRgba(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), rgba, width, height, &error))
        << path << ": " << error;
    return rgba;
}

std::array<int, 4> pixelAt(const std::vector<std::uint8_t>& rgba, int width, int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    if (at + 3 >= rgba.size()) return {-1, -1, -1, -1};
    return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

TEST(NightMaskCommands, MaterialsCountsTexturesPerMaterial) {
    const NightGameFolder f;
    const ChildResult r = f.run("materials", {});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "5 textures: metro/x/big.material / Big: metro/x/a.dds metro/x/c.dds metro/x/b.dds metro/x/d.dds metro/x/e.dds\n"
                     "7 files\n"
                     "1 textures: 3 materials\n"
                     "2 textures: 2 materials\n"
                     "5 textures: 1 materials\n");
    // A file that does not load counts, and is named on standard error with the reason.
    EXPECT_EQ(r.err, "[info] vfs: 1 archives, 14 records\nmetro/x/broken.object: not an .object file\n");
}

TEST(NightMaskCommands, WindowMaskPrintsAndPaints) {
    const NightGameFolder f;
    const std::filesystem::path png = f.out / "wall.png";
    const ChildResult r = f.run("windowmask", {"metro/x/window.material", png.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "texture 0: metro/x/plain.dds\n"
                     "texture 1: metro/x/shine.dds\n"
                     "specular metro/x/shine.dds: 32 windows, 0 rejected, glass > 0.40, 25.0 % of the texture\n");
    int w = 0, h = 0;
    const std::vector<std::uint8_t> rgba = decodedPng(png, w, h);
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 32);
    // Between the windows only the diffuse shows, at 0.35: (101, 151, 201) gives (35, 52, 70).
    EXPECT_EQ(pixelAt(rgba, w, 0, 0), (std::array<int, 4>{35, 52, 70, 255}));
    // A window texel is lit in one of the three colours over the same diffuse.
    const std::array<int, 4> lit = pixelAt(rgba, w, 3, 3);
    EXPECT_GT(lit[0] + lit[1] + lit[2], 35 + 52 + 70);

    const std::string unwritable = (f.out / "no/such/folder/x.png").string();
    const std::string cannotWrite = "windowmask: cannot write " + unwritable + ": No such file or directory\n";
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* out;
        const char* err;
    } cases[] = {
        {{"metro/x/missing.material", png.string()}, 1, "", "metro/x/missing.material: cannot load\n"},
        {{"metro/x/plain.material", png.string()}, 1, "texture 0: metro/x/plain.dds\nno specular or diffuse map (flags 0x4000)\n", ""},
        {{"metro/x/window.material", unwritable}, 1, nullptr, cannotWrite.c_str()},
        // Maps that the material names but the game lacks: exit 1 and no line of its own.
        {{"metro/x/big.material", png.string()}, 1,
         "texture 0: metro/x/a.dds\ntexture 1: metro/x/c.dds\ntexture 2: metro/x/b.dds\ntexture 3: metro/x/d.dds\ntexture 4: metro/x/e.dds\n", ""},
        {{"metro/x/window.material"}, 2, "", nullptr},
    };
    for (const Case& c : cases) {
        const ChildResult e = f.run("windowmask", c.args);
        EXPECT_EQ(e.exitCode, c.exit) << c.args[0];
        if (c.out) EXPECT_EQ(e.out, c.out) << c.args[0];
        // The log's own line about the scan comes first.
        if (c.err) EXPECT_EQ(e.err, "[info] vfs: 1 archives, 14 records\n" + std::string(c.err)) << c.args[0];
    }
    EXPECT_EQ(runTool({"materials"}).exitCode, 2);
}

TEST(NightMaskCommands, LampsReportHeadsAndDrawViews) {
    const NightGameFolder f;
    const ChildResult plain = f.run("lamps", {"metro/objects/props/streetlamp.object", "metro/x/none.object",
                                              "metro/objects/vehicles/bus-12/bus12.object"});
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.out, "metro/objects/props/streetlamp.object: lamp name yes, bounds y 0.00..4.00, 8 vertices\n"
                         "  head (0.40, 3.75, 0.20)\n"
                         "metro/x/none.object: file not found\n"
                         "metro/objects/vehicles/bus-12/bus12.object: lamp name no, bounds y 0.00..1.00, 4 vertices\n");
    EXPECT_TRUE(std::filesystem::is_empty(f.out.path()));

    ChildOptions view;
    view.env["VESK_LAMP_VIEW"] = f.out.path().string();
    const ChildResult drawn = f.run("lamps", {"metro/objects/props/streetlamp.object"}, view);
    EXPECT_EQ(drawn.exitCode, 0) << drawn.err;
    int w = 0, h = 0;
    const std::vector<std::uint8_t> rgba = decodedPng(f.out / "streetlamp.object.png", w, h);
    ASSERT_EQ(w, 512);
    ASSERT_EQ(h, 256);
    // Scale 4.2: the head (0.4, 3.75, 0.2) is at column 139, row 27 in front and row 133 on top.
    EXPECT_EQ(pixelAt(rgba, w, 139, 27), (std::array<int, 4>{230, 0, 0, 255}));
    EXPECT_EQ(pixelAt(rgba, w, 256 + 139, 133), (std::array<int, 4>{230, 0, 0, 255}));
    EXPECT_EQ(pixelAt(rgba, w, 5, 5), (std::array<int, 4>{255, 255, 255, 255}));
    // The pole's edge at x = 0.05 (column 129) is grey at y = 1 (row 194); the shade's underside
    // faces down: orange along y = 3.8 (row 24).
    EXPECT_EQ(pixelAt(rgba, w, 129, 194), (std::array<int, 4>{90, 90, 90, 255}));
    EXPECT_EQ(pixelAt(rgba, w, 132, 24), (std::array<int, 4>{255, 140, 0, 255}));

    // A view that cannot be written says why, and the command still ends with 0.
    ChildOptions missing;
    missing.env["VESK_LAMP_VIEW"] = (f.out / "none").string();
    const ChildResult unwritten = f.run("lamps", {"metro/objects/props/streetlamp.object"}, missing);
    EXPECT_EQ(unwritten.exitCode, 0) << unwritten.err;
    EXPECT_THAT(unwritten.out, HasSubstr("streetlamp.object: lamp name yes"));
    EXPECT_EQ(unwritten.err, "[info] vfs: 1 archives, 14 records\nlamps: cannot write " + (f.out / "none/streetlamp.object.png").string() +
                                 ": No such file or directory\n");

    EXPECT_EQ(f.run("lamps", {}).exitCode, 2);
}

TEST(NightMaskCommands, VehicleLampsReportAndPreview) {
    const NightGameFolder f;
    const ChildResult r = f.run("vehiclelamps", {f.out.path().string(), "metro/objects/vehicles/bus/TramBus.object",
                                                 "metro/x/none.object", "metro/objects/vehicles/bus-12/bus12.object",
                                                 "metro/objects/props/streetlamp.object"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::regex expected(
        "metro/objects/vehicles/bus/TramBus.object / Body: 1 front, 0 rear lamp areas\n"
        "  3 window areas, 0 windscreen texels, band y [0-9]\\.[0-9]{2}\\.\\.[0-9]\\.[0-9]{2}, upper deck "
        "[0-9]\\.[0-9]{2}\\.\\.[0-9]\\.[0-9]{2}\n"
        "metro/x/none.object: file not found\n"
        "metro/objects/vehicles/bus-12/bus12.object / Sign: 0 front, 0 rear lamp areas\n"
        "  display 0: texels 17\\.\\.29 x 150\\.\\.162, aspect 1\\.00, colour 1\\.00 0\\.60 0\\.15\n"
        "  display 1: texels 162\\.\\.177 x 168\\.\\.181, aspect 1\\.15, colour 1\\.00 1\\.00 1\\.00\n"
        "metro/objects/props/streetlamp.object / Post: 0 front, 0 rear lamp areas\n");
    EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out << r.err;

    int w = 0, h = 0;
    const std::vector<std::uint8_t> bus = decodedPng(f.out / "TramBus.object-0.png", w, h);
    ASSERT_EQ(w, 128);
    ASSERT_EQ(h, 64);
    // The head lamp: red byte 0.9 on all three channels over 0.45 of the white diffuse.
    EXPECT_EQ(pixelAt(bus, w, 8, 21), (std::array<int, 4>{255, 255, 255, 255}));
    // A plain texel: 0.45 of (101, 151, 201).
    EXPECT_EQ(pixelAt(bus, w, 60, 20), (std::array<int, 4>{45, 67, 90, 255}));
    // A lit window: blue 0.6 more.
    EXPECT_EQ(pixelAt(bus, w, 50, 52), (std::array<int, 4>{45, 67, 243, 255}));
    EXPECT_TRUE(std::filesystem::exists(f.out / "bus12.object-0.png"));
    EXPECT_FALSE(std::filesystem::exists(f.out / "streetlamp.object-0.png"));

    // A folder that does not exist: each mask says it cannot be written, and the command ends with 0.
    const std::string none = (f.out / "none").string();
    const ChildResult unwritten = f.run("vehiclelamps", {none, "metro/objects/vehicles/bus/TramBus.object"});
    EXPECT_EQ(unwritten.exitCode, 0) << unwritten.err;
    EXPECT_THAT(unwritten.out, HasSubstr("TramBus.object / Body: 1 front"));
    EXPECT_EQ(unwritten.err, "[info] vfs: 1 archives, 14 records\nvehiclelamps: cannot write " + none +
                                 "/TramBus.object-0.png: No such file or directory\n");

    EXPECT_EQ(f.run("vehiclelamps", {f.out.path().string()}).exitCode, 2);
}

} // namespace
} // namespace vesk::test
