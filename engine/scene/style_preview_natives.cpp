// The style preview: a small picture of a real scene (or the saved one, or the menu background)
// drawn through the colour style the option screens ask for, into a texture object the scripts
// show. The capture itself is a step of the style passes (frame_style.cpp).
#include "core/folder_below.h"
#include "engine/display.h"
#include "engine/gui/texture_registry.h"
#include "engine/runtime/host.h"
#include "engine/registrations.h"
#include "engine/scene/frame_style.h"
#include "engine/scene/style_state.h"
#include "engine/scene/viewport_scene.h"
#include "render/gpu/device.h"
#include "render/png_decode.h"
#include "render/png_write.h"
#include "script/binding.h"
#include "script/vm.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vesk::engine {

using script::Object;
using script::Value;

namespace {

constexpr char kPictureName[] = "style-preview.png";
// Pictures from files and the output for the scripts keep the top row at v = 0.
constexpr float kFileCorners[4][4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}};
// The menu layers are drawn a little wider than the picture, as the menus show them.
constexpr float kMenuCorners[4][4] = {{-0.0625f, 0, 0, 1}, {1.0625f, 0, 0, 1}, {1.0625f, 1, 0, 1}, {-0.0625f, 1, 0, 1}};


// Writes the capture as the saved picture in `folder`: top row first, opaque. A failed write is
// not reported.
void savePicture(StylePreview& p, const std::filesystem::path& folder) {
    if (!p.capture.framebuffer) return;
    const size_t row = size_t(kPreviewWidth) * 4;
    std::vector<uint8_t> pixels(row * kPreviewHeight), upright(pixels.size());
    render::gpu::dev()->readPixels(p.capture.framebuffer, 0, 0, kPreviewWidth, kPreviewHeight, pixels.data());
    for (int y = 0; y < kPreviewHeight; ++y)
        std::copy_n(pixels.begin() + std::ptrdiff_t(y * row), row,
                    upright.begin() + std::ptrdiff_t((kPreviewHeight - 1 - y) * row));
    for (size_t i = 3; i < upright.size(); i += 4) upright[i] = 255;
    const Bytes png = render::encodePng(upright.data(), kPreviewWidth, kPreviewHeight);
    // Written beside and renamed over it, so a failed write keeps the previous picture; nothing
    // planted at either name is written through.
    if (!folder.empty()) replaceFileBelow(folder, kPictureName, png);
}

// The saved picture in `folder` as a device texture, or 0. A link or FIFO at its name is refused.
unsigned loadPicture(Display& display, const std::filesystem::path& folder) {
    Bytes file, rgba;
    int width = 0, height = 0;
    if (folder.empty() || !readFileBelow(folder, kPictureName, file) || !texup::decodePng(file, rgba, width, height))
        return 0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
    return display.renderer2d.createTextureBGRA(rgba.data(), width, height);
}

// Draws the game's animated menu background into the capture target; false when a layer, the
// program or the target is missing.
bool drawMenuLayers(Display& display, script::VM& vm, StylePreview& p) {
    if (!p.menuTried) {
        p.menuTried = true;
        p.menuProgram = loadPostProgram(display, vm, "menulayers.fragment");
    }
    unsigned layers[8];
    for (int i = 0; i < 8; ++i) {
        const std::u16string name = u"metro/ui/menus/animation/layer_" + std::u16string(1, char16_t(u'1' + i)) + u".dds";
        script::Ref<TextureObj> texture = getTexture(vm, name);
        // A missing file gives the default texture's object, not one of this name.
        layers[i] = texture && texture->name == name ? display.texture(vm, texture.get()) : 0;
        if (!layers[i]) return false;
    }
    if (!p.menuProgram || !ensurePlainTarget(display, p.capture, kPreviewWidth, kPreviewHeight)) return false;
    bindPass(p.capture, kPreviewWidth, kPreviewHeight);
    const float custom0[4] = {0, 0, 0, 0};
    display.renderer3d.drawQuad(p.menuProgram, layers, 8, custom0, kMenuCorners, nullptr, nullptr, nullptr, false,
                                nullptr);
    return true;
}

void renderPreview(Display& display, script::VM& vm, StylePreview& p) {
    auto* texture = dynamic_cast<TextureObj*>(p.texture.get());
    if (!texture || stylePasses().styleOff) return;
    if (!loadStylePrograms(display, vm)) return;
    if (!ensurePlainTarget(display, p.output, kPreviewWidth, kPreviewHeight)) return;
    if (!p.captured && !p.loadTried) {
        p.loadTried = true;
        p.savedTexture = loadPicture(display, host().dataFolder);
    }
    if (!p.captured && p.savedTexture) {
        if (!ensurePlainTarget(display, p.capture, kPreviewWidth, kPreviewHeight)) return;
        bindPass(p.capture, kPreviewWidth, kPreviewHeight);
        drawGrade(display, p.savedTexture, colorStyle(0), 0, 0, 0, kFileCorners);
    } else if (!p.captured && !drawMenuLayers(display, vm, p)) {
        return;
    }
    bindPass(p.output, kPreviewWidth, kPreviewHeight);
    drawGrade(display, p.capture.color, colorStyle(p.style), vignetteStrength(p.vignette),
              grainStrength(p.grain) * 1.5f, 0, kFileCorners);
    render::gpu::dev()->bindFramebuffer(0);
    texture->deviceTexture = p.output.color;
    texture->width = kPreviewWidth;
    texture->height = kPreviewHeight;
}

// Lives as long as the native's body in one VM: when that VM drops its functions, the texture
// object it made leaves the preview, so no later VM (or the process's exit) meets it.
struct PreviewLifetime {
    const script::VM* vm = nullptr;
    ~PreviewLifetime() {
        StylePreview& p = stylePreview();
        if (p.textureVm != vm) return;
        p.texture = nullptr;
        p.textureVm = nullptr;
    }
};

} // namespace

void stylePreviewFrame(Display& display, script::VM& vm) {
    StylePreview& p = stylePreview();
    if (p.saveRequested) {
        p.saveRequested = false;
        const std::filesystem::path& folder = host().dataFolder;
        if (!folder.empty()) {
            savePicture(p, folder);
            if (p.savedTexture) render::gpu::dev()->destroyTexture(p.savedTexture);
            p.savedTexture = 0;
            p.loadTried = false;
        }
    }
    if (p.countdown >= 0) {
        if (p.countdown++ < 4) return;
        // No scene was captured within five frames: show the saved picture or the menu instead.
        p.countdown = -1;
        p.renderRequested = true;
    }
    if (p.renderRequested && p.texture) {
        p.renderRequested = false;
        renderPreview(display, vm, p);
    }
}

void registerStylePreviewNatives(script::VM& vm) {
    auto lifetime = std::make_shared<PreviewLifetime>();
    lifetime->vm = &vm;
    implementGlobal(
        vm, u"veskStylePreview",
        [lifetime](script::VM& vm, Object*, int argc, const Value* argv) {
            StylePreview& p = stylePreview();
            if (!p.texture || p.textureVm != &vm) {
                const script::ClassInfo* cls = vm.findClass("gsTextureVariant_OGL");
                if (!cls) return Value::null();
                p.texture = vm.newObject(cls, nullptr);
                p.textureVm = &vm;
            }
            p.style = vm.toInt(argv[0]);
            p.vignette = vm.toInt(argv[1]);
            p.grain = vm.toInt(argv[2]);
            if (argc >= 4 && vm.truthy(argv[3])) {
                p.countdown = 0;
                p.captured = false;
            }
            p.renderRequested = true;
            return Value::object(p.texture.get());
        },
        3, 4);
}

} // namespace vesk::engine
