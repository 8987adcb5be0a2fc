// The texture, render-target and effect natives: the DDS and BMP files "saveToFile" writes (with
// ImageMagick and the engine's DDS reader as readers), the video object's factories and the
// viewport's effect list.
#include "engine/gui/texture_natives.h"

#include "core/text.h"
#include "core/vfs.h"
#include "engine/gui/texture_registry.h"
#include "render/image.h"
#include "script/heap.h"
#include "tests/engine/control_world.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace vesk;
using engine::TextureObj;
using script::Object;
using script::Tag;
using script::Value;

namespace {

// A script world whose "user" folder under a temporary directory backs the "userdata/" paths, so a
// test can build a texture, run a native on it and read the written file back from disk. The
// helpers chain: make gives the object, texture fills it, saved calls the native through call and
// waits for the write.
struct TextureWorld : test::ControlWorld {
    test::TempDir dir;
    TextureWorld() {
        // The userdata root lies one level below dir, so a path that climbs out with ".." would
        // land in dir itself, where a test can look for it. The folder exists before the VFS is
        // pointed at it.
        std::filesystem::create_directories(dir / "user");
        vm().vfs.initUserdata(dir / "user");
    }
    // Calls the bound native `method` of the object's class chain.
    Value call(Object* self, const char16_t* method, std::vector<Value> args = {}) {
        // The lookup uses the object's runtime class, and the body then gets the VM, the receiver,
        // the argument count and a pointer to the first argument. args is taken by value, so that
        // array lives until the native returns.
        const script::MethodInfo* m = self->cls->findMethod(method);
        EXPECT_TRUE(m && m->body) << utf16ToUtf8(method);
        return m->body(vm(), self, int(args.size()), args.data());
    }
    // Hides ControlWorld::make, which gives controls; a test that needs a control has to write the
    // qualified name.
    script::Ref<Object> make(const char* cls) { return vm().newObject(vm().findClass(cls), nullptr); }
    // A texture with pixels in memory, as "renderMap" leaves it.
    script::Ref<TextureObj> texture(int w, int h, Bytes pixels) {
        // Width, height and pixels are stored without being compared, so a test can build a
        // texture whose buffer does not fit its size. The pointer t borrows from o, and the
        // returned Ref takes its own hold before o is released.
        script::Ref<Object> o = make("gsTextureVariant_OGL");
        auto* t = dynamic_cast<TextureObj*>(o.get());
        EXPECT_NE(t, nullptr);
        t->width = w;
        t->height = h;
        t->pixels = std::move(pixels);
        return script::Ref<TextureObj>(t);
    }
    // Strips the nine characters of "userdata/" by length alone: "userdata/a.dds" is read back as
    // user/a.dds. The returned text therefore means something only for paths with that prefix;
    // callers that pass other paths look at result instead. A path shorter than nine characters
    // would make substr throw.
    std::string saved(TextureObj* t, const std::string& vpath, Value* result = nullptr) {
        const Value r = call(t, u"saveToFile", {Value::string(utf8ToUtf16(vpath))});
        if (result) *result = r;
        // Has to come before the read, or the file could still be missing or incomplete.
        Vfs::waitForWrites();
        return test::readFile(dir / "user" / vpath.substr(std::strlen("userdata/")));
    }
};

// Reads four bytes as a little-endian number, highest byte first: 01 00 18 00 gives 0x00180001.
// The cast to an unsigned byte keeps values above 127 from being sign-extended over the other
// bits. The caller makes sure that at + 4 does not pass the end.
std::uint32_t u32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | std::uint8_t(b[at + std::size_t(i)]);
    return v;
}

// Four bytes per pixel, starting 11, 48, 85, 122. The step 37 is odd, so the values repeat only
// after 256 bytes, and a swapped channel, row or pixel shows up in a comparison.
Bytes gradient(int w, int h) {
    Bytes p(std::size_t(w) * std::size_t(h) * 4);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = std::uint8_t(i * 37 + 11);
    return p;
}

// The whole file is built by hand and compared at once: 128 header bytes, then levels of 16, 8 and
// 4 bytes, 156 in all.
TEST(TextureSave, DdsOfFourByOneByteForByte) {
    TextureWorld w;
    // Pixels (B, G, R, A): the first two average to the second level's first pixel, and so on.
    const Bytes pixels = {200, 100, 0, 255, 200, 100, 0, 255, 200, 200, 10, 0, 200, 200, 11, 1};
    script::Ref<TextureObj> t = w.texture(4, 1, pixels);
    Value result;
    const std::string file = w.saved(t.get(), "userdata/a.dds", &result);
    ASSERT_TRUE(result.is(Tag::Bool) && result.asBool());

    // Starts as zeros, so each header field that is not put below is required to be zero too.
    std::string expected(128, '\0');
    auto put = [&expected](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) expected[at + std::size_t(i)] = char(v >> (8 * i));
    };
    std::memcpy(expected.data(), "DDS ", 4);
    put(4, 124);
    put(8, 0x00021007);
    // A DDS header holds the height before the width, the reverse of the arguments to texture().
    put(12, 1);
    put(16, 4);
    // The colour masks are little-endian, so red, 0x00FF0000, is the third byte of a pixel and
    // blue the first. This matches the B, G, R, A order in memory, which is why the pixels can
    // follow the header unchanged.
    put(28, 3);
    put(76, 32);
    put(80, 0x41);
    put(88, 32);
    put(92, 0x00FF0000);
    put(96, 0x0000FF00);
    put(100, 0x000000FF);
    put(104, 0xFF000000);
    put(108, 0x0040100A);
    expected.append(pixels.begin(), pixels.end());
    // Level 1 (2x1): rows repeat (height 1), so each byte is (2a + 2b + 3) >> 2.
    const unsigned char level1[] = {200, 100, 0, 255, 200, 200, 11, 1};
    // The second pixel shows the rounding: 10 and 11 give (20 + 22 + 3) >> 2 = 11, and alpha 0 and
    // 1 give (0 + 2 + 3) >> 2 = 1.
    expected.append(std::begin(level1), std::end(level1));
    // Level 2 (1x1) from level 1: (2*200 + 2*200 + 3) >> 2 = 200, (200 + 400 + 3) >> 2 = 150 ...
    const unsigned char level2[] = {200, 150, 6, 128};
    // The last two bytes are (0 + 22 + 3) >> 2 = 6 and (510 + 2 + 3) >> 2 = 128. They come from
    // the already rounded level 1, not from the original pixels.
    expected.append(std::begin(level2), std::end(level2));
    EXPECT_EQ(file, expected);

    // The same bytes go through the engine's reader, so writer and reader must agree on the
    // layout. The level count is asserted first because the levels are then indexed.
    render::Image image;
    std::string error;
    ASSERT_TRUE(render::parseDds(asBytes(file), image, &error)) << error;
    ASSERT_EQ(image.mipCount, 3);
    EXPECT_EQ(image.levels[0], pixels);
    EXPECT_EQ(image.levels[1], Bytes(std::begin(level1), std::end(level1)));
    EXPECT_EQ(image.levels[2], Bytes(std::begin(level2), std::end(level2)));
}

// A 2x2 level shrinks to one pixel, so each wanted value is (a + b + c + d + 3) >> 2. For 100,
// 100, 200, 200 that is 603 >> 2 = 150; for four times 255 it is 1023 >> 2 = 255, which still fits
// a byte although the sum does not.
TEST(TextureSave, MipLevelsRoundTheAverage) {
    const struct Case {
        Bytes level;  // 2x2, one byte used per pixel, the other three 0
        unsigned want;
    } cases[] = {
        {{200, 0, 0, 0, 200, 0, 0, 0, 200, 0, 0, 0, 200, 0, 0, 0}, 200},
        {{100, 0, 0, 0, 100, 0, 0, 0, 200, 0, 0, 0, 200, 0, 0, 0}, 150},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, 1},  // (1 + 3) >> 2 rounds up
        {{255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0}, 255},
    };
    for (const Case& c : cases) {
        const Bytes out = engine::mipLevel(c.level, 2, 2);
        ASSERT_EQ(out.size(), 4u);
        EXPECT_EQ(out[0], c.want);
        // A channel of zeros gives (0 + 3) >> 2 = 0, so neither the rounding nor the neighbouring
        // channel leaks into it.
        EXPECT_EQ(out[1], 0);
    }
}

TEST(TextureSave, LevelCountsAndTheEngineReaderReadsEveryLevel) {
    TextureWorld w;
    // Each side is halved, rounded down and held at 1 until both are 1: 5x3, 2x1, 1x1 makes three
    // levels, and 1x7, 1x3, 1x1 makes three as well. The longer side decides the count.
    const struct Case {
        int w, h, levels;
    } cases[] = {{1, 1, 1}, {4, 1, 3}, {5, 3, 3}, {1, 7, 3}, {16, 16, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const Bytes pixels = gradient(c.w, c.h);
        script::Ref<TextureObj> t = w.texture(c.w, c.h, pixels);
        const std::string file = w.saved(t.get(), "userdata/t.dds");
        // Stops the case here if the header is incomplete, since u32 below indexes into it.
        ASSERT_GE(file.size(), 128u);
        EXPECT_EQ(u32(file, 28), std::uint32_t(c.levels));
        render::Image image;
        std::string error;
        ASSERT_TRUE(render::parseDds(asBytes(file), image, &error)) << error;
        ASSERT_EQ(image.mipCount, c.levels);
        EXPECT_EQ(image.levels[0], pixels);
        Bytes level = pixels;
        // Each level is computed from the one before, because the rounding adds up from level to
        // level. mipLevel takes the size of its source, so lw and lh are halved only after the
        // call.
        for (int l = 1, lw = c.w, lh = c.h; l < c.levels; ++l) {
            level = engine::mipLevel(level, lw, lh);
            lw = std::max(1, lw / 2);
            lh = std::max(1, lh / 2);
            EXPECT_EQ(image.levels[std::size_t(l)], level) << "level " << l;
        }
        // Nothing after the last (1x1) level.
        std::size_t total = 128;
        // For 5x3 this is 128 + 60 + 8 + 4 = 200 bytes.
        for (const Bytes& b : image.levels) total += b.size();
        EXPECT_EQ(file.size(), total);
    }
}

// Three pixels of three bytes make 9 bytes, padded to 12 per row; two rows are 24, and with 54
// bytes of headers the file has 78.
TEST(TextureSave, BmpRowsPaddingAndCase) {
    TextureWorld w;
    const Bytes pixels = gradient(3, 2);
    script::Ref<TextureObj> t = w.texture(3, 2, pixels);
    // The extension is matched without regard to case, and the file keeps the name as it was
    // given.
    const std::string file = w.saved(t.get(), "userdata/Map.BMP");
    ASSERT_EQ(file.size(), 54u + 24u);
    EXPECT_EQ(file.substr(0, 2), "BM");
    EXPECT_EQ(u32(file, 2), 78u);
    EXPECT_EQ(u32(file, 10), 54u);
    EXPECT_EQ(u32(file, 14), 40u);
    EXPECT_EQ(u32(file, 18), 3u);
    EXPECT_EQ(u32(file, 22), 2u);
    // Two 16-bit fields are read as one number: the lower half is 1 and the upper half 24.
    EXPECT_EQ(u32(file, 26), 1u | 24u << 16);  // planes, bits per pixel
    EXPECT_EQ(u32(file, 30), 0u);
    EXPECT_EQ(u32(file, 34), 24u);
    EXPECT_EQ(u32(file, 38), 1024u);
    EXPECT_EQ(u32(file, 42), 1024u);
    // Rows are stored in the texture's own order and alpha is left out. Pixel (1, 1) starts at
    // byte 16 of the texture and at 54 + 12 + 3 = 69 in the file.
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x)
            for (int b = 0; b < 3; ++b)
                EXPECT_EQ(std::uint8_t(file[54 + std::size_t(y) * 12 + std::size_t(x) * 3 + std::size_t(b)]),
                          pixels[std::size_t(y * 3 + x) * 4 + std::size_t(b)]);
        // The three bytes that fill a row up from 9 to 12 must be zero.
        EXPECT_EQ(file.substr(54 + std::size_t(y) * 12 + 9, 3), std::string(3, '\0'));
    }
    // A short or other extension gives a DDS.
    for (const char* name : {"userdata/b", "userdata/bmp", "userdata/x.bmpx"})
        EXPECT_EQ(w.saved(t.get(), name).substr(0, 4), "DDS ") << name;
}

// An outside reader guards against the engine's writer and reader sharing one mistake. Both files
// are checked for their size, but only the BMP is compared pixel by pixel. The test needs
// ImageMagick's identify and convert under /usr/bin.
TEST(TextureSave, ImageMagickReadsBothFiles) {
    TextureWorld w;
    const Bytes pixels = gradient(5, 3);
    script::Ref<TextureObj> t = w.texture(5, 3, pixels);
    w.saved(t.get(), "userdata/p.bmp");
    w.saved(t.get(), "userdata/p.dds");
    const std::filesystem::path bmp = w.dir / "user/p.bmp", dds = w.dir / "user/p.dds";
    for (const auto& file : {bmp, dds}) {
        const test::ChildResult r = test::runChild({"/usr/bin/identify", file.string()});
        EXPECT_EQ(r.exitCode, 0) << file << r.err;
        EXPECT_NE(r.out.find("5x3"), std::string::npos) << r.out;
    }
    // ImageMagick shows a bottom-up BMP with its last row on top: row r of its decode is stored
    // row 2 - r.
    const std::filesystem::path raw = w.dir / "p.rgb";
    // The "rgb:" prefix asks for bare samples with no header, one byte each at depth 8, so 5x3
    // gives exactly 45 bytes.
    const test::ChildResult r =
        test::runChild({"/usr/bin/convert", bmp.string(), "-depth", "8", "rgb:" + raw.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string decoded = test::readFile(raw);
    ASSERT_EQ(decoded.size(), 5u * 3u * 3u);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            // Texture row 0 is the last decoded row: its first pixel is at (2 * 5 + 0) * 3 = 30.
            // The decode is R, G, B and the texture B, G, R, A, so the outer two channels are
            // compared crosswise.
            const std::size_t at = (std::size_t(2 - y) * 5 + std::size_t(x)) * 3;
            const std::size_t from = (std::size_t(y) * 5 + std::size_t(x)) * 4;
            EXPECT_EQ(std::uint8_t(decoded[at]), pixels[from + 2]);  // red
            EXPECT_EQ(std::uint8_t(decoded[at + 1]), pixels[from + 1]);
            EXPECT_EQ(std::uint8_t(decoded[at + 2]), pixels[from]);
        }
}

TEST(TextureSave, NoPixelsAndRefusedPaths) {
    TextureWorld w;
    // A 2x2 texture needs 16 bytes, so 15 is the closest miss. The zero and negative sizes come
    // with a filled buffer, so the size itself has to be refused.
    const struct Case {
        const char* name;
        int width, height;
        std::size_t bytes;
    } cases[] = {
        {"no pixels", 2, 2, 0},
        {"too few pixels", 2, 2, 15},
        {"zero width", 0, 2, 16},
        {"negative height", 2, -1, 16},
        // width x height x 4 wraps to 0 in 32 bits; it must not pass the size check.
        {"huge size", 0x40000000, 4, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script::Ref<TextureObj> t = w.texture(c.width, c.height, Bytes(c.bytes, 7));
        // Starts as true, so the undefined checked below must come from the native.
        Value result = Value::boolean(true);
        const std::string log = test::logOf([&] { w.saved(t.get(), "userdata/n.dds", &result); });
        EXPECT_TRUE(result.isUndefined());
        EXPECT_TRUE(test::has(log, "texture saveToFile userdata/n.dds: no pixels on the CPU (only renderMap "
                                   "textures can be saved)"))
            << log;
    }
    EXPECT_FALSE(std::filesystem::exists(w.dir / "user/n.dds"));

    // One pixel with its four bytes passes the size check, which leaves the path as the only
    // reason to fail. The two failures differ for a script: no pixels gives undefined, a refused
    // path gives false.
    script::Ref<TextureObj> t = w.texture(1, 1, Bytes(4, 9));
    for (const char* outside : {"maps/out.dds", "../out.dds", "userdata/../out.bmp"}) {
        Value result;
        test::logOf([&] { w.saved(t.get(), outside, &result); });
        ASSERT_TRUE(result.is(Tag::Bool)) << outside;
        EXPECT_FALSE(result.asBool()) << outside;
    }
    // This is where "../out.dds" would land if it were resolved from the user folder.
    EXPECT_FALSE(std::filesystem::exists(w.dir / "out.dds"));
}

TEST(TextureNatives, TargetsEffectsAndTextures) {
    TextureWorld w;
    // Both video classes must offer the same factories, and both hand out the "_OGL" classes.
    for (const char* videoClass : {"gsVideo", "gsVideo_OGL"}) {
        SCOPED_TRACE(videoClass);
        script::Ref<Object> video = w.make(videoClass);
        // A missing size argument counts as 256, each on its own, so one argument of 64 gives
        // 64x256. A third argument is ignored.
        const struct Case {
            std::vector<Value> args;
            int width, height;
        } sizes[] = {{{}, 256, 256}, {{Value::integer(64)}, 64, 256},
                     {{Value::integer(64), Value::integer(32), Value::integer(9)}, 64, 32}};
        for (const Case& c : sizes) {
            const Value target = w.call(video.get(), u"new_textureTarget", c.args);
            ASSERT_TRUE(target.is(Tag::Object));
            EXPECT_EQ(target.objectPtr()->cls->name, "gsTextureTarget_OGL");
            // The target keeps one texture and returns that object on each call; a script may hold
            // on to it.
            const Value first = w.call(target.objectPtr(), u"getTexture");
            const Value again = w.call(target.objectPtr(), u"getTexture");
            ASSERT_TRUE(first.is(Tag::Object));
            EXPECT_EQ(first.objectPtr(), again.objectPtr());
            auto* t = dynamic_cast<TextureObj*>(first.objectPtr());
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->width, c.width);
            EXPECT_EQ(t->height, c.height);
            EXPECT_TRUE(t->isRenderTarget);
            EXPECT_EQ(t->name, u"<render target>");
            // The UI natives' "resetTexture" does nothing (the line panels replace it).
            EXPECT_TRUE(w.call(target.objectPtr(), u"resetTexture").isUndefined());
        }
        // The size is read as integers with the fraction dropped, so 512.7 reads back as 512, not
        // 513.
        const Value shadow = w.call(video.get(), u"new_shadowEffect", {Value::integer(1024), Value::number(512.7f)});
        ASSERT_TRUE(shadow.is(Tag::Object));
        Object* s = shadow.objectPtr();
        EXPECT_EQ(s->cls->name, "gsShadowEffect_OGL");
        EXPECT_EQ(s->var(u"<width>").toInt(), 1024);
        EXPECT_EQ(s->var(u"<height>").toInt(), 512);
        EXPECT_EQ(w.vm().getMember(shadow, u"maxDistance").toFloat(), -1.0f);
        const Value bloom = w.call(video.get(), u"new_bloomEffect");
        EXPECT_EQ(bloom.objectPtr()->cls->name, "gsBloomEffect_OGL");
        // findVar gives null for a variable that was not set, so this checks that no "<width>"
        // exists at all when the factory gets no arguments, rather than that it is zero.
        EXPECT_EQ(bloom.objectPtr()->findVar(u"<width>"), nullptr);
        EXPECT_EQ(w.vm().getMember(bloom, u"scale").toFloat(), 0.5f);
        EXPECT_EQ(w.vm().getMember(bloom, u"lightness").toFloat(), 0.9f);
        EXPECT_EQ(w.vm().getMember(bloom, u"saturation").toFloat(), 1.0f);
        EXPECT_EQ(w.vm().getMember(bloom, u"saturationWeight").toFloat(), 1.0f);
        const Value shader = w.call(video.get(), u"new_shaderEffect", {Value::integer(3)});
        EXPECT_EQ(shader.objectPtr()->cls->name, "gsShaderEffect_OGL");
        EXPECT_EQ(shader.objectPtr()->var(u"<width>").toInt(), 3);

        const Value byDefault = w.call(video.get(), u"new_texture");
        const Value named = w.call(video.get(), u"new_texture", {Value::string(u"textures/missing.dds")});
        ASSERT_TRUE(byDefault.is(Tag::Object) && named.is(Tag::Object));
        EXPECT_EQ(byDefault.objectPtr(), named.objectPtr());  // a name that does not load: the default's
    }
}

TEST(TextureNatives, ViewportEffectList) {
    TextureWorld w;
    // The qualified call reaches the base's make, which gives a ControlObj.
    script::Ref<engine::ControlObj> viewport = w.ControlWorld::make("gsViewPort");
    ASSERT_TRUE(viewport);
    script::Ref<Object> a = w.make("gsBloomEffect_OGL"), b = w.make("gsShaderEffect_OGL");
    // Returns a copy of the current list, so it is called again after each change. An absent and
    // an undefined variable both come back as empty; where the difference matters, the test looks
    // at the variable itself.
    auto effects = [&]() -> std::vector<Value> {
        const Value* v = viewport->findVar(u"<effects>");
        return v && v->is(Tag::Array) ? v->arrayObj()->elements : std::vector<Value>();
    };

    // Removing from a viewport that has no list yet leaves the variable present but undefined.
    w.call(viewport.get(), u"removeEffect", {Value::object(a.get())});
    ASSERT_NE(viewport->findVar(u"<effects>"), nullptr);
    EXPECT_TRUE(viewport->findVar(u"<effects>")->isUndefined());

    // addEffect neither drops duplicates nor checks the type: a, b, a, 5 and null all stay, in
    // that order.
    w.call(viewport.get(), u"addEffect", {Value::object(a.get())});
    w.call(viewport.get(), u"addEffect", {Value::object(b.get())});
    w.call(viewport.get(), u"addEffect", {Value::object(a.get())});
    w.call(viewport.get(), u"addEffect", {Value::integer(5)});
    w.call(viewport.get(), u"addEffect", {Value::null()});
    ASSERT_EQ(effects().size(), 5u);
    EXPECT_EQ(effects()[2].objectPtr(), a.get());

    // Both entries of a go in one call, which leaves b, 5 and null.
    w.call(viewport.get(), u"removeEffect", {Value::object(a.get())});
    ASSERT_EQ(effects().size(), 3u);
    EXPECT_EQ(effects()[0].objectPtr(), b.get());
    // No heap object: every element that holds none goes.
    w.call(viewport.get(), u"removeEffect", {Value::null()});
    // The number 5 goes along with null, since neither holds an object, and only b is left.
    ASSERT_EQ(effects().size(), 1u);
    EXPECT_EQ(effects()[0].objectPtr(), b.get());

    // Clearing removes the variable itself, unlike the removal at the start, which left it
    // undefined.
    w.call(viewport.get(), u"clearEffects");
    EXPECT_EQ(viewport->findVar(u"<effects>"), nullptr);
}

} // namespace
