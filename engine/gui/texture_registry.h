#pragma once
// The texture registry: one script texture object ("gsTextureVariant_OGL") per texture name, made
// on first request after a look at the file's DDS header only; the display reads and uploads the
// pixels when something first draws with it. Names that do not lead to a DDS file share the
// object of "textures/default.dds". Main thread only; no lock.
#include "core/bytes.h"
#include "script/object.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class TextureObj : public script::Object {
public:
    explicit TextureObj(const script::ClassInfo* cls) : script::Object(cls) {}
    // Tells the display, which may hold a render target for the object, that it is gone.
    ~TextureObj() override;

    std::u16string name;             // registry key; the display loads the file of this name
    std::int32_t width = 0;          // pixels (script field "width")
    std::int32_t height = 0;         // pixels (script field "height")
    std::uint32_t deviceTexture = 0; // made by the display on first draw; 0 while none
    bool isRenderTarget = false;     // the colour texture of a render target
    Bytes pixels;                    // blue, green, red, alpha per pixel, when kept in memory

    // The display's own state of the object.
    std::int32_t ddsHeight = 0;      // height in the file's DDS header when registered
    bool isCube = false;             // the loaded image is a six-face cube map
    bool failed = false;             // a bad file was reported once
    bool upscaled = false;           // the image came from the upscale cache
};

// The texture object of `name` (empty: "textures/default.dds"), never null. An unknown name whose
// file is missing, shorter than 128 bytes, not "DDS " or of a non-positive size gets the default
// texture's object and no entry of its own (the next request reads its header again). The
// default texture always gets an entry, 1x1 when its file is bad too. Raises script error 18
// "internal: texture class missing" when the class makes no TextureObj.
script::Ref<TextureObj> getTexture(script::VM& vm, std::u16string name);
// The registered object of exactly `name`, or null; never creates an entry, never falls back.
TextureObj* textureIfLoaded(const std::u16string& name);
// Every registered object, in name order (UTF-16 code unit by code unit).
void forEachTexture(const std::function<void(TextureObj*)>& fn);

// The width and height of a DDS header (bytes 16-19 and 12-15, signed), when `head` is at least
// 128 bytes, begins with "DDS " and both are positive.
bool ddsHeaderSize(ByteView head, std::int32_t& width, std::int32_t& height);

// Installs the factory of "gsTextureVariant_OGL" and its read-only fields "width" and "height".
// Registry entries belong to the VM whose class made them: they are dropped, with the fonts of
// that VM, when its classes go, so a later VM in the process never meets objects of a dead one.
void registerTextureClass(script::VM& vm);

} // namespace vesk::engine
