// The texture, render-target and effect natives, and the DDS and BMP files of "saveToFile".
#include "engine/gui/texture_natives.h"

#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/gui/neighbours.h"
#include "engine/gui/texture_registry.h"
#include "render/image.h"
#include "script/binding.h"
#include "script/heap.h"
#include "script/vm.h"

#include <algorithm>
#include <cstring>

namespace vesk::engine {

using script::Object;
using script::Tag;
using script::Value;
using script::VM;

namespace {

// Sizes come from scripts: every byte count is worked out in 64 bits.
std::uint64_t pixelBytes(std::int32_t width, std::int32_t height) {
    // The detour through uint32 stops a negative side from being sign-extended to 64 bits. A size
    // such as 20000 x 30000 needs 2,400,000,000 bytes, which a signed 32-bit product could not
    // hold.
    return std::uint64_t(std::uint32_t(width)) * std::uint64_t(std::uint32_t(height)) * 4u;
}

std::uint32_t levelCount(std::int32_t width, std::int32_t height) {
    // Counts the halvings of the longer side down to 1, plus the full-size level: 256 x 64 gives
    // 9, and 5 x 3 gives 3 (5, 2, 1). This agrees with the loops in textureDds, where the shorter
    // side stays at 1 once it gets there.
    std::uint32_t larger = std::uint32_t(std::max(width, height)), count = 1;
    while (larger >= 2) {
        larger >>= 1;
        ++count;
    }
    return count;
}

Value makeTextureTarget(VM& vm, std::int32_t width, std::int32_t height) {
    script::Ref<Object> target = vm.newObject(vm.findClass("gsTextureTarget_OGL"), nullptr);
    script::Ref<Object> made = newTargetTexture(vm, width, height);
    // The target object owns its texture through this variable; getTexture of the target and
    // targetEffectTexture both read it back under the same name.
    target->var(u"<texture>") = made ? Value::object(made.get()) : Value::null();
    return Value::object(target.get());
}

Value saveToFile(VM& vm, Object* self, const Value& pathArg) {
    const std::string path = utf16ToUtf8(vm.toStr(pathArg));
    auto* texture = dynamic_cast<TextureObj*>(self);
    // Establishes what textureDds and textureBmp rely on: positive sides and enough bytes for the
    // full-size level. Without that the writers would read past the end of the pixels. A script
    // gets an undefined value here, as opposed to the boolean that reports the outcome of the
    // write.
    if (!texture || texture->width <= 0 || texture->height <= 0 ||
        texture->pixels.size() < pixelBytes(texture->width, texture->height)) {
        logWrite(LogLevel::Warn,
                 formatString("texture saveToFile %s: no pixels on the CPU (only renderMap textures can be saved)",
                              path.c_str()));
        return Value();
    }
    // Only the last four characters decide the format. A path shorter than that leaves the
    // extension empty and so gets a DDS file, as does each ending other than .bmp.
    std::string extension = path.size() >= 4 ? path.substr(path.size() - 4) : std::string();
    // Lowers ASCII letters only, independent of the locale, so "SHOT.BMP" is written as a BMP too.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    const Bytes bytes = extension == ".bmp" ? textureBmp(texture->pixels, texture->width, texture->height)
                                            : textureDds(texture->pixels, texture->width, texture->height);
    return Value::boolean(vm.vfs.write(path, bytes));
}

// The effect factories: one body, bound once per class.
NativeFn effectFactory(const char* className) {
    // The lambda keeps the bare pointer, so className must outlive the binding; the callers pass
    // string literals. The class itself is looked up at each call.
    return [className](VM& vm, Object*, int argc, const Value* argv) {
        script::Ref<Object> effect = vm.newObject(vm.findClass(className), nullptr);
        // A size variable is set only when its argument was passed, so an effect made without
        // arguments carries neither of them.
        if (argc >= 1) effect->var(u"<width>") = Value::integer(vm.toInt(argv[0]));
        if (argc >= 2) effect->var(u"<height>") = Value::integer(vm.toInt(argv[1]));
        return Value::object(effect.get());
    };
}

// A value read through its getter when it is a reference.
Value plain(const Value& v) { return v.is(Tag::Reference) ? v.got() : v; }

} // namespace

script::Ref<Object> newTargetTexture(VM& vm, std::int32_t width, std::int32_t height) {
    script::Ref<Object> made = vm.newObject(vm.findClass("gsTextureVariant_OGL"), nullptr);
    if (auto* texture = dynamic_cast<TextureObj*>(made.get())) {
        texture->width = width;
        texture->height = height;
        // The object is not entered in the texture registry, so the render targets can share this
        // name without colliding, and getTexture will not hand one out.
        texture->name = u"<render target>";
        texture->isRenderTarget = true;
    }
    return made;
}

TextureObj* targetEffectTexture(const Value& effect) {
    // The class name has to match exactly; an object of a derived class is not accepted. The
    // returned pointer is borrowed and lives only as long as something, normally the effect's
    // variable, holds the texture.
    if (!effect.is(Tag::Object) || effect.objectPtr()->cls->name != "gsTextureTarget_OGL") return nullptr;
    const Value* held = effect.objectPtr()->findVar(u"<texture>");
    return held && held->is(Tag::Object) ? dynamic_cast<TextureObj*>(held->objectPtr()) : nullptr;
}

Bytes mipLevel(ByteView level, std::int32_t width, std::int32_t height) {
    const std::int32_t w = std::max(1, width / 2), h = std::max(1, height / 2);
    Bytes out(pixelBytes(w, h));
    const std::size_t row = std::size_t(width) * 4;
    for (std::int32_t y = 0; y < h; ++y) {
        // The clamp matters when a side is 1: both source rows are then row 0, and the average is
        // taken over the same texels twice. With an odd side such as 5 the result has 2 rows made
        // from source rows 0 to 3, and the last one is not sampled.
        const std::size_t y0 = std::size_t(std::min(2 * y, height - 1)) * row;
        const std::size_t y1 = std::size_t(std::min(2 * y + 1, height - 1)) * row;
        std::uint8_t* dst = out.data() + std::size_t(y) * std::size_t(w) * 4;
        for (std::int32_t x = 0; x < w; ++x) {
            const std::size_t x0 = std::size_t(std::min(2 * x, width - 1)) * 4;
            const std::size_t x1 = std::size_t(std::min(2 * x + 1, width - 1)) * 4;
            for (std::size_t b = 0; b < 4; ++b) {
                // Adding 3 before the shift rounds the average up: 1, 0, 0, 0 gives (1 + 3) >> 2 =
                // 1. The largest sum, 4 x 255 + 3 = 1023, still shifts down to 255, so the byte
                // cannot overflow.
                const unsigned sum = unsigned(level[y0 + x0 + b]) + level[y0 + x1 + b] + level[y1 + x0 + b] +
                                     level[y1 + x1 + b] + 3u;
                *dst++ = static_cast<std::uint8_t>(sum >> 2);
            }
        }
    }
    return out;
}

Bytes textureDds(ByteView pixels, std::int32_t width, std::int32_t height) {
    const std::uint32_t levels = levelCount(width, height);
    // Starts at the 128 bytes that the magic and header take up, then adds each level. For 4 x 2
    // that is 32 + 8 + 4 bytes of pixels, 172 in total.
    std::uint64_t total = 128;
    for (std::int32_t w = width, h = height;; w = std::max(1, w / 2), h = std::max(1, h / 2)) {
        total += pixelBytes(w, h);
        if (w == 1 && h == 1) break;
    }
    // Made at its whole size and filled in place (appending after a 128-byte header sets off a
    // false out-of-bounds alarm in GCC 12).
    Bytes out(total, 0);
    render::DdsHeader header;
    header.flags = 0x00021007;
    header.height = std::uint32_t(height);
    header.width = std::uint32_t(width);
    header.levels = levels;
    header.formatFlags = 0x41;
    header.bits = 32;
    // The masks apply to a little-endian 32-bit word, so blue in the lowest mask is the first byte
    // in memory. That matches the stored pixel order, and the levels can be copied without
    // swizzling.
    header.masks[0] = 0x00FF0000;
    header.masks[1] = 0x0000FF00;
    header.masks[2] = 0x000000FF;
    header.masks[3] = 0xFF000000;
    header.caps = 0x0040100A;
    render::writeDdsHeader(header, out.data());
    // Takes exactly the full-size level, since the caller's buffer may be longer than width x
    // height x 4.
    Bytes level(pixels.begin(), pixels.begin() + std::ptrdiff_t(pixelBytes(width, height)));
    std::size_t at = 128;
    // Each level is written before the 1x1 test, so the smallest one is included. The halving is
    // the same as in the sizing loop above, which keeps the write position in step with the
    // computed total.
    for (std::int32_t w = width, h = height;;) {
        if (at + level.size() > out.size()) out.resize(at + level.size());
        if (!level.empty()) std::memcpy(out.data() + at, level.data(), level.size());
        at += level.size();
        if (w == 1 && h == 1) break;
        // Has to come before w and h are halved, because mipLevel expects the size of the level it
        // reads.
        level = mipLevel(level, w, h);
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
    }
    out.resize(at);
    return out;
}

Bytes textureBmp(ByteView pixels, std::int32_t width, std::int32_t height) {
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16.
    const std::uint64_t rowLength = (std::uint64_t(std::uint32_t(width)) * 3 + 3) / 4 * 4;
    const std::uint64_t imageSize = rowLength * std::uint64_t(std::uint32_t(height));
    // The 54 bytes are the 14-byte file header and the 40-byte info header. Zero filling also
    // supplies the row padding and the header fields not stored below.
    Bytes out(54 + imageSize, 0);
    out[0] = 'B';
    out[1] = 'M';
    storeLe32(out.data() + 2, std::uint32_t(54 + imageSize));
    storeLe32(out.data() + 10, 54);
    storeLe32(out.data() + 14, 40);
    storeLe32(out.data() + 18, std::uint32_t(width));
    // A positive height marks the rows as running bottom-up, so a viewer shows the first stored
    // row at the bottom; nothing is flipped here.
    storeLe32(out.data() + 22, std::uint32_t(height));
    storeLe16(out.data() + 26, 1);
    storeLe16(out.data() + 28, 24);
    storeLe32(out.data() + 34, std::uint32_t(imageSize));
    storeLe32(out.data() + 38, 1024);
    storeLe32(out.data() + 42, 1024);
    for (std::uint64_t y = 0; y < std::uint64_t(height); ++y) {
        const std::uint8_t* src = pixels.data() + y * std::uint64_t(width) * 4;
        std::uint8_t* dst = out.data() + 54 + y * rowLength;
        // Copies blue, green and red, which is the order BMP uses as well, and drops the alpha
        // byte.
        for (std::int32_t x = 0; x < width; ++x, src += 4, dst += 3) std::memcpy(dst, src, 3);
    }
    return out;
}

void registerTextureNatives(VM& vm) {
    // The effect settings the shadow and bloom passes read as the effect's variables: their
    // declared fields read and write those variables, with these defaults until one is set.
    const struct {
        const char* className;
        const char16_t* name;
        float fallback;
    } effectSettings[] = {
        {"gsShadowEffect_OGL", u"maxDistance", -1.0f}, {"gsBloomEffect_OGL", u"scale", 0.5f},
        {"gsBloomEffect_OGL", u"saturation", 1.0f},    {"gsBloomEffect_OGL", u"lightness", 0.9f},
        {"gsBloomEffect_OGL", u"saturationWeight", 1.0f},
    };
    // Classes that this VM does not define are passed over, here and in the bindings below, so the
    // function can run with only part of them present.
    for (const auto& e : effectSettings)
        if (script::ClassInfo* cls = vm.findClass(e.className))
            addVariableField(cls, e.name, FieldType::Float, Value::number(e.fallback));
    if (vm.findClass("gsTextureVariant_OGL"))
        implement(vm, "gsTextureVariant_OGL", u"saveToFile",
                  [](VM& vm, Object* self, int, const Value* argv) { return saveToFile(vm, self, argv[0]); });

    for (const char* video : {"gsVideo_OGL", "gsVideo"}) {
        if (!vm.findClass(video)) continue;
        implement(vm, video, u"new_texture", [](VM& vm, Object*, int argc, const Value* argv) {
            // Without an argument the name stays empty, which getTexture turns into the default
            // texture.
            const std::u16string name = argc >= 1 ? vm.resolvePath(vm.toStr(argv[0]), nullptr) : std::u16string();
            script::Ref<TextureObj> texture = getTexture(vm, name);
            return Value::object(texture.get());
        });
        implement(vm, video, u"new_shadowEffect", effectFactory("gsShadowEffect_OGL"));
        implement(vm, video, u"new_bloomEffect", effectFactory("gsBloomEffect_OGL"));
        implement(vm, video, u"new_shaderEffect", effectFactory("gsShaderEffect_OGL"));
        implement(vm, video, u"new_textureTarget", [](VM& vm, Object*, int argc, const Value* argv) {
            // Each side defaults to 256 on its own: one argument of 512 gives a 512 x 256 target.
            const std::int32_t width = argc >= 1 ? vm.toInt(argv[0]) : 256;
            const std::int32_t height = argc >= 2 ? vm.toInt(argv[1]) : 256;
            return makeTextureTarget(vm, width, height);
        });
    }

    if (vm.findClass("gsTextureTarget_OGL")) {
        implement(vm, "gsTextureTarget_OGL", u"getTexture", [](VM&, Object* self, int, const Value*) {
            const Value* texture = self->findVar(u"<texture>");
            return texture ? *texture : Value();
        });
        // Accepts the call and does nothing; the target keeps its texture.
        implement(vm, "gsTextureTarget_OGL", u"resetTexture", [](VM&, Object*, int, const Value*) { return Value(); });
    }
}

void registerViewportEffectNatives(VM& vm) {
    if (!vm.findClass("gsViewPort")) return;
    implement(vm, "gsViewPort", u"addEffect", [](VM&, Object* self, int, const Value* argv) {
        Value& effects = self->var(u"<effects>");
        // The list is created by the first addEffect and again by the first one after
        // clearEffects, which removes the variable altogether.
        if (!effects.is(Tag::Array)) effects = Value::newArray();
        // The value behind a reference is stored, not the reference, so later changes to the
        // script's variable do not alter the list and removeEffect can compare objects.
        effects.arrayObj()->elements.push_back(plain(argv[0]));
        return Value();
    });
    implement(vm, "gsViewPort", u"removeEffect", [](VM&, Object* self, int, const Value* argv) {
        Value& effects = self->var(u"<effects>");
        if (!effects.is(Tag::Array)) return Value();
        const Value effect = plain(argv[0]);
        const script::HeapObj* held = effect.isCounted() ? effect.heapObj() : nullptr;
        auto& list = effects.arrayObj()->elements;
        // Entries match by heap object identity, not by content. An effect that was added twice is
        // in the list twice, and one call removes both.
        std::erase_if(list, [held](const Value& v) {
            const script::HeapObj* other = v.isCounted() ? v.heapObj() : nullptr;
            return other == held;
        });
        return Value();
    });
    implement(vm, "gsViewPort", u"clearEffects", [](VM&, Object* self, int, const Value*) {
        self->removeVar(u"<effects>");
        return Value();
    });
}

} // namespace vesk::engine
