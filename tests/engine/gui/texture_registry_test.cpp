// The texture registry over a fixture file system: one object per name, sizes from the DDS
// header, the shared default texture for everything that is not a DDS file.
#include "engine/gui/texture_registry.h"

#include "core/text.h"
#include "script/script_error.h"
#include "tests/engine/gui_world.h"
#include "tests/support/dds_builder.h"
#include "tests/support/png_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesk;
using engine::getTexture;
using engine::textureIfLoaded;
using engine::TextureObj;
using test::GuiWorld;

namespace {

using test::ddsHeader;

// A PNG of more than 128 bytes (noise does not compress), so only its magic tells it apart.
std::vector<std::uint8_t> png(int w, int h) {
    // Four bytes per pixel. The product is taken before the shift, so each byte is bits 13 to 20
    // of k times the constant, which scatters neighbouring values.
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
    for (std::size_t k = 0; k < rgba.size(); ++k) rgba[k] = std::uint8_t(k * 2654435761u >> 13);
    std::vector<std::uint8_t> out = test::encodePngRgba(w, h, rgba);
    EXPECT_GE(out.size(), 128u);
    return out;
}

// Overwrites the first four bytes of its own copy and leaves the rest, so a file can be wrong in
// its magic alone. The buffer needs at least four bytes.
std::vector<std::uint8_t> withMagic(std::vector<std::uint8_t> b, const char* magic) {
    for (int k = 0; k < 4; ++k) b[k] = std::uint8_t(magic[k]);
    return b;
}

// The world of the table below: two real DDS files, a default texture of 8x8 and bad files.
void fillTextures(GuiWorld& w) {
    // Its 8x8 size differs from the other files', so a size check alone already tells the default
    // texture from a real one.
    w.put("textures/default.dds", ddsHeader(8, 8));
    w.put("tex/a.dds", ddsHeader(4, 2));
    w.put("tex/wide.dds", ddsHeader(1024, 1));
    // One byte less than the 128 of a full DDS header, with the magic and the size fields intact,
    // so only the length can be the reason to refuse it.
    std::vector<std::uint8_t> shortHeader = ddsHeader(4, 2);
    shortHeader.resize(127);
    w.put("tex/short.dds", shortHeader);
    // This file and the next have a full header and the right magic; only a side that is not
    // positive rules them out.
    w.put("tex/zero.dds", ddsHeader(0, 4));
    w.put("tex/negative.dds", ddsHeader(4, -2));
    w.put("tex/magic.dds", withMagic(ddsHeader(4, 2), "DDS\t"));
    w.put("tex/b.png", png(4, 8));
}

TEST(TextureRegistry, NamesGiveTheirHeaderSizeOrTheDefaultTexture) {
    GuiWorld w;
    fillTextures(w);
    const struct {
        std::u16string name;
        std::u16string objectName;  // the name of the object handed out
        int width, height;
    } cases[] = {
        {u"tex/a.dds", u"tex/a.dds", 4, 2},
        {u"tex/wide.dds", u"tex/wide.dds", 1024, 1},
        {u"", u"textures/default.dds", 8, 8},
        {u"textures/default.dds", u"textures/default.dds", 8, 8},
        {u"tex/missing.dds", u"textures/default.dds", 8, 8},
        {u"tex/b.png", u"textures/default.dds", 8, 8},
        {u"tex/short.dds", u"textures/default.dds", 8, 8},
        {u"tex/zero.dds", u"textures/default.dds", 8, 8},
        {u"tex/negative.dds", u"textures/default.dds", 8, 8},
        {u"tex/magic.dds", u"textures/default.dds", 8, 8},
        {u"TEX/A.DDS", u"textures/default.dds", 8, 8},  // names are not folded
        {u"/tex/a.dds", u"textures/default.dds", 8, 8}, // nor is a leading slash dropped
    };
    // The Ref returned here ends with the statement, so the bare pointer relies on the registry
    // keeping the object alive.
    TextureObj* defaultTexture = getTexture(*w.vm, u"").get();
    for (const auto& c : cases) {
        SCOPED_TRACE(utf16ToUtf8(c.name));
        script::Ref<TextureObj> t = getTexture(*w.vm, c.name);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->name, c.objectName);
        EXPECT_EQ(t->width, c.width);
        EXPECT_EQ(t->height, c.height);
        EXPECT_EQ(t->ddsHeight, c.height);
        // Checks identity in both directions: a bad name must give the shared object, and a good
        // one must not.
        EXPECT_EQ(t.get() == defaultTexture, c.objectName == u"textures/default.dds");
        // A fallback is not entered under the name that was asked for. After "tex/b.png" is
        // requested, textureIfLoaded still gives null for it, while "tex/a.dds" and
        // "textures/default.dds" are found under their own names.
        EXPECT_EQ(textureIfLoaded(c.name) != nullptr, c.name == c.objectName);
        EXPECT_EQ(getTexture(*w.vm, c.name).get(), t.get()) << "a second request gives the same object";
    }
}

// No default file is put here, so the registry has to make the default object without a header to
// read, and gives it 1x1 rather than 0x0.
TEST(TextureRegistry, MissingDefaultFileStillGivesOneDefaultObjectOfOnePixel) {
    GuiWorld w;
    w.put("tex/bad.png", png(4, 8));
    script::Ref<TextureObj> a = getTexture(*w.vm, u"tex/missing.dds");
    script::Ref<TextureObj> b = getTexture(*w.vm, u"tex/bad.png");
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a->name, u"textures/default.dds");
    EXPECT_EQ(a->width, 1);
    EXPECT_EQ(a->height, 1);
    // The default is registered under its own name even though no such file exists; the name that
    // led to it is not.
    EXPECT_EQ(textureIfLoaded(u"textures/default.dds"), a.get());
    EXPECT_EQ(textureIfLoaded(u"tex/missing.dds"), nullptr);
}

// Success is remembered and failure is not. A registered name keeps its object and size whatever
// happens to the file, while a name that fell back to the default is looked up again on the next
// request.
TEST(TextureRegistry, HeaderOfARegisteredNameIsReadOnceAndAMissingNameIsTriedAgain) {
    GuiWorld w;
    w.put("tex/a.dds", ddsHeader(4, 2));
    script::Ref<TextureObj> first = getTexture(*w.vm, u"tex/a.dds");
    w.put("tex/a.dds", ddsHeader(64, 64));  // not looked at again
    EXPECT_EQ(getTexture(*w.vm, u"tex/a.dds").get(), first.get());
    EXPECT_EQ(first->width, 4);
    // Even without its file the name still gives the first object.
    w.remove("tex/a.dds");
    EXPECT_EQ(getTexture(*w.vm, u"tex/a.dds").get(), first.get());

    // This request falls back because the file is not there yet; the same name succeeds below once
    // it has been put.
    EXPECT_EQ(getTexture(*w.vm, u"tex/late.dds")->name, u"textures/default.dds");
    w.put("tex/late.dds", ddsHeader(16, 4));
    script::Ref<TextureObj> late = getTexture(*w.vm, u"tex/late.dds");
    EXPECT_EQ(late->name, u"tex/late.dds");
    EXPECT_EQ(late->width, 16);
}

// The requests are made in a different order from the expected one, so the order of loading cannot
// pass for the sorted one. Names compare by character code, which puts "B" (66) before "a" (97)
// and "b" (98).
TEST(TextureRegistry, ForEachVisitsInNameOrder) {
    GuiWorld w;
    for (const char* name : {"b.dds", "a.dds", "B.dds", "textures/default.dds"}) w.put(name, ddsHeader(2, 2));
    getTexture(*w.vm, u"b.dds");
    getTexture(*w.vm, u"a.dds");
    getTexture(*w.vm, u"B.dds");
    getTexture(*w.vm, u"nothing.dds");  // the default
    std::vector<std::string> seen;
    // The default is visited once, under its own name, and "nothing.dds" does not appear.
    engine::forEachTexture([&](TextureObj* t) { seen.push_back(utf16ToUtf8(t->name)); });
    EXPECT_EQ(seen, (std::vector<std::string>{"B.dds", "a.dds", "b.dds", "textures/default.dds"}));
}

TEST(TextureRegistry, ClassFactoryAndFields) {
    GuiWorld w;
    w.put("tex/a.dds", ddsHeader(4, 2));
    // Creating the class directly goes around getTexture, so the object starts blank and the
    // registry does not know it. The Ref held here accounts for the count of 1.
    script::Ref<script::Object> made = w.vm->newObject(w.vm->findClass("gsTextureVariant_OGL"), nullptr);
    auto* blank = dynamic_cast<TextureObj*>(made.get());
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->count, 1);
    EXPECT_TRUE(blank->name.empty());
    EXPECT_EQ(blank->width, 0);
    EXPECT_EQ(blank->deviceTexture, 0u);
    EXPECT_FALSE(blank->isRenderTarget);
    EXPECT_TRUE(blank->pixels.empty());
    EXPECT_EQ(textureIfLoaded(u""), nullptr) << "made by the factory, not registered";

    script::Ref<TextureObj> t = getTexture(*w.vm, u"tex/a.dds");
    // Scripts see the size through the VM's member lookup, so the fields must reflect the values
    // in the C++ object. They are read-only on the class, so a script cannot put them out of step
    // with the pixels.
    const script::Value v = script::Value::object(t.get());
    EXPECT_EQ(w.vm->getMember(v, u"width").asInt(), 4);
    EXPECT_EQ(w.vm->getMember(v, u"height").asInt(), 2);
    EXPECT_TRUE(w.vm->findClass("gsTextureVariant_OGL")->findField(u"width")->readOnly);
}

// Without the GUI bindings there is no texture class to make even the default object from, so the
// request raises an error instead of returning null.
TEST(TextureRegistry, WithoutTheTextureClassRaisesError18) {
    GuiWorld w(/*bindGui=*/false);
    // A try block rather than a throw assertion, because both the code and the text are checked.
    // FAIL leaves the test if nothing is thrown.
    try {
        getTexture(*w.vm, u"");
        FAIL() << "no error";
    } catch (const script::ScriptError& e) {
        EXPECT_EQ(e.code(), 18);
        EXPECT_STREQ(e.what(), "internal: texture class missing");
    }
    // The failed request must not leave an entry behind.
    EXPECT_EQ(textureIfLoaded(u"textures/default.dds"), nullptr);
}

TEST(TextureRegistry, EntriesGoWithTheirVm) {
    {
        // The inner block ends this world, and its VM with it, before the second one starts.
        // textureIfLoaded takes no VM, so an entry that stayed behind would be visible to the next
        // world.
        GuiWorld first;
        first.put("tex/a.dds", ddsHeader(4, 2));
        getTexture(*first.vm, u"tex/a.dds");
        ASSERT_NE(textureIfLoaded(u"tex/a.dds"), nullptr);
    }
    EXPECT_EQ(textureIfLoaded(u"tex/a.dds"), nullptr);
    GuiWorld second;
    second.put("tex/a.dds", ddsHeader(8, 2));
    // A width of 8 instead of 4 shows that the header was read anew for the second VM.
    EXPECT_EQ(getTexture(*second.vm, u"tex/a.dds")->width, 8);
    // No default file was put in this world, so its default is the 1x1 object.
    EXPECT_EQ(getTexture(*second.vm, u"")->width, 1);
}

} // namespace
