#pragma once
// The texture, render-target and effect natives of the window's video object and the viewport
// controls, and the two file layouts in which "saveToFile" writes a texture's pixels.
#include "core/bytes.h"
#include "script/object.h"

#include <cstdint>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

// Pixels are 4 bytes each (blue, green, red, alpha), row after row from the first row; `pixels`
// holds at least width x height x 4 bytes and both sides are positive.

// A DDS file of 32-bit BGRA with the full mip chain down to 1x1, each level box-filtered from the
// one before it (rounded, edges repeated).
Bytes textureDds(ByteView pixels, std::int32_t width, std::int32_t height);
// The mip level made from `level` (width x height): half the size, at least 1 on each side.
Bytes mipLevel(ByteView level, std::int32_t width, std::int32_t height);
// A bottom-up 24-bit BMP whose rows are the pixels' rows in stored order.
Bytes textureBmp(ByteView pixels, std::int32_t width, std::int32_t height);

// A new "gsTextureVariant_OGL" object made a render target of that size, or null when the class
// makes none.
script::Ref<script::Object> newTargetTexture(script::VM& vm, std::int32_t width, std::int32_t height);

class TextureObj;
// The texture of a render-target effect: `effect` is an object of class "gsTextureTarget_OGL"
// whose "<texture>" holds a texture object; else null.
TextureObj* targetEffectTexture(const script::Value& effect);

// The video object's "new_texture", "new_textureTarget" and effect factories, "getTexture" and
// "resetTexture" of render targets, and "saveToFile" of textures.
void registerTextureNatives(script::VM& vm);
// "addEffect", "removeEffect" and "clearEffects" of "gsViewPort".
void registerViewportEffectNatives(script::VM& vm);

} // namespace vesk::engine
