#include "engine/scene/viewport_scene.h"

#include "engine/display.h"
#include "engine/gui/control.h"
#include "engine/gui/texture_natives.h"
#include "engine/gui/texture_registry.h"
#include "render/gpu/device.h"
#include "script/heap.h"
#include "script/vm.h"

namespace vesk::engine {

using script::Tag;
using script::Value;

void renderViewportScene(Display& display, script::VM& vm, ControlObj* viewport, const ViewOverride*) {
    const Value* effects = viewport ? viewport->findVar(u"<effects>") : nullptr;
    render::gpu::Device* device = render::gpu::dev();
    if (!effects || !effects->is(Tag::Array) || !device) return;
    const auto clear = static_cast<std::uint32_t>(vm.toInt(vm.getMember(Value::object(viewport), u"clearColor")));
    const auto channel = [clear](int shift) { return float((clear >> shift) & 0xFFu) / 255.0f; };
    const std::vector<Value> list = effects->arrayObj()->elements;  // a copy: the loop calls out
    for (const Value& effect : list) {
        TextureObj* texture = targetEffectTexture(effect);
        render::RenderTarget* target = texture ? display.renderTarget(texture, 0, 0) : nullptr;
        if (!target) continue;
        device->bindFramebuffer(target->framebuffer);
        device->setScissorTest(false);
        device->viewport(0, 0, target->width, target->height);
        device->clear(true, true, channel(16), channel(8), channel(0), channel(24), 1.0f);
        device->bindFramebuffer(0);
    }
}

void initEffectFields(script::Object* effect) {
    if (!effect) return;
    const std::string& name = effect->cls->name;
    if (name == "gsShadowEffect_OGL") {
        effect->fieldValues[u"maxDistance"] = Value::number(-1.0f);
    } else if (name == "gsBloomEffect_OGL") {
        effect->fieldValues[u"scale"] = Value::number(0.5f);
        effect->fieldValues[u"saturation"] = Value::number(1.0f);
        effect->fieldValues[u"lightness"] = Value::number(0.9f);
        effect->fieldValues[u"saturationWeight"] = Value::number(1.0f);
    }
}

} // namespace vesk::engine
